#pragma once
// Files that others may have put in a program's way. Reading a file named from outside
// only when it is a regular file of a bounded size, never blocking on a pipe or a device;
// and writing a file through a fresh temporary name beside it, so that a kill, a full disk
// or a link planted at a predictable name costs neither the old file nor any other file.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

enum class TFileReadResult { Ok, Missing, NotRegular, TooLarge, Failed };

// Reads all of FileName into Bytes. Anything but a regular file (a folder, a pipe, a
// device, and a link as well unless FollowLinks) is refused without being opened for
// long, and so is a file of more than MaxSize bytes; Error then names the file and why.
TFileReadResult ReadRegularFile(const std::string &FileName, size_t MaxSize, std::string &Bytes,
                                std::string &Error, bool FollowLinks = true);

// The hand-over file of another program: read only when it is a regular file (not a
// link) of exactly Size bytes, and deleted once read. False, with Error naming the file
// and why, for anything else; such a file is left where it is.
bool TakeHandOverFile(const std::string &FileName, size_t Size, std::string &Bytes, std::string &Error);

// "a file", "a folder", "a named pipe", "a device", "a socket", "a link", or "not a regular
// file" for any other kind.
std::string FileKindText(mode_t Mode);
// '' when FileName (a link followed) is a regular file; else why not, naming it
// ("<name> does not exist", "<name> is a named pipe, not a file", ...). Looks, never opens.
std::string NotARegularFile(const std::string &FileName);

// Appends Bytes to FileName (a log), which is made (0666 less the umask) when nothing is there.
// Only a regular file is written: a link at that name (also one to nowhere), a pipe, a device
// or a folder is left as it is and never written through; false with Error naming the file
// and why ("<name> is a link, not a file").
bool AppendToRegularFile(const std::string &FileName, std::string_view Bytes, std::string &Error);

// A new content for Target, written under "<Target>.~<pid>.<random>" in the same folder,
// created exclusively (never through a link someone put there), flushed to the disk and
// renamed over Target only when complete. Target itself is never opened: a link in its
// place is replaced, not followed; a pipe, device or socket there is refused. Temporaries
// of the same target that a process no longer alive left behind are removed first.
class TReplacementFile {
public:
    // Mode < 0: a new file gets 0666 less the umask and an existing one keeps its mode;
    // otherwise the file gets Mode (less the umask).
    explicit TReplacementFile(std::string Target, int Mode = -1);
    ~TReplacementFile();   // removes the temporary file unless committed
    TReplacementFile(const TReplacementFile &) = delete;
    TReplacementFile &operator=(const TReplacementFile &) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string &Error() const { return error_; }   // names the file and why
    const std::string &Reason() const { return reason_; } // why alone
    int ErrorNo() const { return errorNo_; }               // the system's error number, 0 when none said it
    const std::string &TempName() const { return temp_; }

    bool Write(std::string_view Bytes);
    // For writers that open the temporary file by its name themselves.
    void CloseForOthers();
    // Flushes, closes and renames over Target; false with Error when any step failed.
    bool Commit();

private:
    bool Fail(const std::string &What, int Err);
    bool Fail(const std::string &What, const std::string &Why);
    std::string target_, temp_, error_, reason_;
    int errorNo_ = 0;
    int fd_ = -1;
    bool committed_ = false;
};

// Flushes Folder's entries (a file just renamed into it) to the disk; false with Reason (the
// system's) when that cannot be done. A replaced file is flushed itself before its rename.
bool SyncFolder(const std::string &Folder, std::string &Reason);

// Writes Bytes as the new content of FileName through a TReplacementFile.
bool ReplaceFileContents(const std::string &FileName, std::string_view Bytes, std::string &Error, int Mode = -1);

// A file a program makes at a name it is given (a log, a report, a result file) replaces only a
// regular file there: anything else at the name (a link, a folder, a pipe, a device) is someone
// else's and is left as it is. '' when nothing or a regular file is at FileName; else why not
// ("it is a link, not a file, and is left as it is"). Looks, never opens.
std::string NotAFileToReplace(const std::string &FileName);

// A new empty file in the place of FileName, open for writing (close-on-exec): made under a
// temporary name beside it and renamed over the name at once, so that it grows in place (a
// log written as a run goes) and is never written through a link someone put there. What
// NotAFileToReplace refuses is left as it is. The descriptor, or -1 with Reason saying why
// (the system's reason, or the kind of thing at the name).
int CreateFreshFile(const std::string &FileName, std::string &Reason);

// ReplaceFileContents for such a file: refused, and FileName left as it is, when anything but a
// regular file is at the name. Reason says why on failure.
bool ReplaceOwnFile(const std::string &FileName, std::string_view Bytes, std::string &Reason);

// Readies SocketPath for a socket that this process is to listen on: true when nothing
// is there, or a socket of this user that nobody listens on any more (its program was
// killed), which is removed. Anything else there (a socket in use, another user's, a
// file, a folder, a link) is left; false with Error naming it and why.
bool ClearStaleSocket(const std::string &SocketPath, std::string &Error);

// Removes the "<Target>.~<pid>.<n>" files beside Target that processes no longer alive
// left there (a write killed before its rename); files of live processes stay.
void RemoveStaleTemporaries(const std::string &Target);
