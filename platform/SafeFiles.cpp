/*
 * Reads, appends to and replaces files by name, checking the kind of what stands there before
 * trusting its content or writing to it. Readers and the appender check again on the open
 * descriptor, since the name can change hands between two calls. Whole-file writers fill a
 * temporary file beside the target and rename it into place; its name carries the process id, by
 * which a later run recognises and removes leftovers. Failures come back as a result value plus a
 * text, and errno is read before any cleanup call can change it.
 */
#include "SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace {

// An error number of 0 is worded as EIO, so that a failure does not read as "Success".
std::string ErrText(int Err) { return std::strerror(Err != 0 ? Err : EIO); }

// Ignores SIGXFSZ while it lives: a write beyond the file-size limit then fails with
// EFBIG (and is cleaned up) instead of ending the program with a half-written file.
class FileSizeSignalIgnored {
public:
    // How a signal is handled is a setting of the whole process, so writes in other threads also
    // get EFBIG while an instance lives.
    FileSizeSignalIgnored()
    {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        // Remembers whether the old handling was really obtained; the destructor puts it back only
        // then, rather than installing an empty old_.
        saved_ = ::sigaction(SIGXFSZ, &ign, &old_) == 0;
    }
    ~FileSizeSignalIgnored()
    {
        if (saved_)
            ::sigaction(SIGXFSZ, &old_, nullptr);
    }
    // A copy would restore the old handling a second time, possibly while another instance still
    // counts on the signal being ignored.
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
    struct sigaction old_ {};
    bool saved_ = false;
};

// "log" gives "." and "log", "/log" gives "/" and "log", "/var/log" gives "/var" and "log". A path
// that ends in a slash gives an empty Name, which callers must expect.
void SplitPath(const std::string &Path, std::string &Folder, std::string &Name)
{
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) {
        Folder = ".";
        Name = Path;
    } else {
        Folder = slash == 0 ? "/" : Path.substr(0, slash);
        Name = Path.substr(slash + 1);
    }
}

// The process id of a temporary name "<Name>.~<pid>.<n>" of the target Name; 0 for
// any other name.
pid_t TemporaryOwner(const std::string &Entry, const std::string &Name)
{
    const std::string prefix = Name + ".~";
    // At least one character has to follow the prefix, so Entry[i] below starts inside the string.
    if (Entry.size() <= prefix.size() || Entry.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t i = prefix.size();
    long long pid = 0;
    const size_t digits = i;
    // The test on pid ends the loop as soon as the number passes INT_MAX, at most one digit too
    // far, so a long row of digits cannot overflow the long long.
    while (i < Entry.size() && Entry[i] >= '0' && Entry[i] <= '9' && pid <= INT_MAX)
        pid = pid * 10 + (Entry[i++] - '0');
    // The last test also steps over the dot, and refuses a name with nothing after it. For Name
    // "log", the entry "log.~12.ab" has its digits at 5 and 6 and its dot at 7, and yields 12 once
    // "ab" proves to be hexadecimal.
    if (i == digits || pid <= 0 || pid > INT_MAX || i >= Entry.size() || Entry[i] != '.' || ++i == Entry.size())
        return 0;
    // Must accept what RandomTail produces; a tail with other characters would make leftovers
    // unrecognisable to the cleanup.
    for (; i < Entry.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(Entry[i])))
            return 0;
    return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it exists
// but belongs to someone else, so only ESRCH counts as gone.
bool ProcessGone(pid_t Pid) { return ::kill(Pid, 0) != 0 && errno == ESRCH; }

std::string RandomTail()
{
    std::random_device rd;
    // Two draws of 32 bits fill the upper and the lower half, printed as 16 hexadecimal digits
    // with leading zeros; the buffer has room for these and the terminator.
    const unsigned long long v = (static_cast<unsigned long long>(rd()) << 32) ^ rd();
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", v);
    return b;
}

} // namespace

bool SyncFolder(const std::string &Folder, std::string &Reason)
{
    Reason.clear();
    // O_DIRECTORY makes the open fail for anything but a folder, and an empty name stands for the
    // current one.
    const int fd = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Reason = ErrText(errno);
        return false;
    }
    // A file system that keeps no record of a folder of its own to flush says EINVAL: its
    // names are as safe as they get once the file itself is on the disk.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    if (!synced)
        Reason = ErrText(errno);
    ::close(fd);
    return synced;
}

std::string FileKindText(mode_t Mode)
{
    if (S_ISREG(Mode))
        return "a file";
    if (S_ISDIR(Mode))
        return "a folder";
    if (S_ISFIFO(Mode))
        return "a named pipe";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "a device";
    if (S_ISSOCK(Mode))
        return "a socket";
    // Reached only with a mode from lstat, because stat reports the kind of what a link leads to.
    if (S_ISLNK(Mode))
        return "a link";
    return "not a regular file";
}

namespace {

// "a link, not a file", or "not a regular file" for a kind without a name of its own.
std::string KindThatIsNoFile(mode_t Mode)
{
    const std::string kind = FileKindText(Mode);
    // Relies on the fallback text of FileKindText being the only one that begins with "not";
    // NotAFileToReplace makes the same test, so a new kind's text must not begin that way.
    return kind.compare(0, 3, "not") == 0 ? kind : kind + ", not a file";
}

std::string NotRegularText(const std::string &FileName, mode_t Mode)
{
    return FileName + " is " + KindThatIsNoFile(Mode);
}

} // namespace

std::string NotARegularFile(const std::string &FileName)
{
    struct stat st {};
    // stat follows links, so a link to nowhere is reported as a name that does not exist.
    if (::stat(FileName.c_str(), &st) != 0)
        return FileName + (errno == ENOENT ? std::string(" does not exist") : ": " + ErrText(errno));
    return S_ISREG(st.st_mode) ? std::string() : NotRegularText(FileName, st.st_mode);
}

// The kind is checked by name and again on the descriptor, the size on the descriptor and again
// while the bytes arrive. Bytes is empty for every result but Ok, so a caller never holds part of
// a file.
TFileReadResult ReadRegularFile(const std::string &FileName, size_t MaxSize, std::string &Bytes, std::string &Error,
                                bool FollowLinks)
{
    Bytes.clear();
    Error.clear();
    auto notRegular = [&](mode_t Mode) {
        Error = NotRegularText(FileName, Mode);
        return TFileReadResult::NotRegular;
    };
    struct stat st {};
    if ((FollowLinks ? ::stat(FileName.c_str(), &st) : ::lstat(FileName.c_str(), &st)) != 0) {
        // Copied at once, because building the message may change errno and the value is needed
        // again for the result.
        const int err = errno;
        Error = FileName + (err == ENOENT ? std::string(" does not exist") : ": " + ErrText(err));
        return err == ENOENT ? TFileReadResult::Missing : TFileReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    // Opened without waiting and checked again once open: a pipe or a device put in the
    // file's place meanwhile would otherwise block the program or feed it for ever.
    const int fd = ::open(FileName.c_str(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (FollowLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int err = errno;
        Error = FileName + ": " + ErrText(err);
        // Without FollowLinks, O_NOFOLLOW answers ELOOP when a link has taken the name since lstat
        // looked, which is a wrong kind of thing rather than a failed read.
        return err == ELOOP ? TFileReadResult::NotRegular : TFileReadResult::Failed;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(st.st_mode);
    }
    // A file of exactly MaxSize bytes passes: with a limit of 100, 100 bytes are read and 101 are
    // refused before the first read.
    if (static_cast<unsigned long long>(st.st_size) > MaxSize) {
        ::close(fd);
        Error = FileName + " is larger than " + std::to_string(MaxSize) + " bytes";
        return TFileReadResult::TooLarge;
    }
    char buf[8192];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that arrives before any data is no error; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // Bytes was within MaxSize before this step, so it can exceed the limit by one buffer at
        // most before the file is refused.
        Bytes.append(buf, static_cast<size_t>(n));
        // The file may have grown since it was measured.
        if (Bytes.size() > MaxSize) {
            ::close(fd);
            Bytes.clear();
            Error = FileName + " is larger than " + std::to_string(MaxSize) + " bytes";
            return TFileReadResult::TooLarge;
        }
    }
    ::close(fd);
    // What arrived before the error is dropped, so a truncated content cannot be taken for the
    // whole.
    if (err != 0) {
        Bytes.clear();
        Error = FileName + " cannot be read: " + ErrText(err);
        return TFileReadResult::Failed;
    }
    return TFileReadResult::Ok;
}

// O_APPEND places every write at the end the file has at that moment, even when other processes
// add to it too. Empty Bytes still creates the file. After a failed write, the bytes already
// written stay in the file.
bool AppendToRegularFile(const std::string &FileName, std::string_view Bytes, std::string &Error)
{
    Error.clear();
    // Not blocking on a pipe, never following a link, and checked again once open.
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        // These are the errors that a link, a pipe without a reader and a folder give on such an
        // open. lstat then finds the kind for the message; if a regular file is there by now, the
        // system's own text is used.
        if ((err == ELOOP || err == ENXIO || err == EISDIR) && ::lstat(FileName.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode))
            Error = NotRegularText(FileName, st.st_mode);
        else
            Error = FileName + " cannot be opened: " + ErrText(err);
        return false;
    }
    struct stat st {};
    // A pipe that does have a reader opens without an error, so the successful open alone does not
    // prove a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Error = NotRegularText(FileName, st.st_mode);
        return false;
    }
    // Declared before the loop and alive until the function returns, so it covers every write.
    const FileSizeSignalIgnored noSignal;
    size_t done = 0;
    int err = 0;
    // write may take less than it is given: of 10 bytes it may take 4, and the next round offers
    // the remaining 6 from offset 4.
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a fixed error stands in and the loop ends
            // instead of spinning.
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close. An error from the loop came first and
    // is kept.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        Error = FileName + " cannot be written: " + ErrText(err);
        return false;
    }
    return true;
}

bool TakeHandOverFile(const std::string &FileName, size_t Size, std::string &Bytes, std::string &Error)
{
    struct stat before {};
    // A name that is missing or holds something other than a regular file falls through on
    // purpose: ReadRegularFile refuses it and words the reason.
    if (::lstat(FileName.c_str(), &before) == 0 && S_ISREG(before.st_mode) &&
        static_cast<unsigned long long>(before.st_size) != Size) {
        // Measured before reading: a file given by mistake is neither read whole nor deleted.
        Error = FileName + " holds " + std::to_string(before.st_size) + " bytes, not " + std::to_string(Size);
        Bytes.clear();
        return false;
    }
    // Size serves as the upper limit here, so a file that grew comes back as TooLarge; one that
    // shrank is caught by the comparison below.
    if (ReadRegularFile(FileName, Size, Bytes, Error, false) != TFileReadResult::Ok)
        return false;
    if (Bytes.size() != Size) {
        Error = FileName + " holds " + std::to_string(Bytes.size()) + " bytes, not " + std::to_string(Size);
        Bytes.clear();
        return false;
    }
    // Only the file that was read goes, not whatever took its name meanwhile.
    struct stat now {};
    // Device and inode together identify a file, whatever its name.
    if (::lstat(FileName.c_str(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino)
        ::unlink(FileName.c_str());
    return true;
}

std::string NotAFileToReplace(const std::string &FileName)
{
    struct stat st {};
    // Any lstat failure, not just a missing name, counts as no objection; the caller's own open or
    // rename then meets the real error and reports it.
    if (::lstat(FileName.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return std::string();
    const std::string kind = KindThatIsNoFile(st.st_mode);
    // The comma closes the inserted "not a file"; the fallback kind has no such insertion and
    // reads "it is not a regular file and is left as it is".
    return "it is " + kind + (kind.compare(0, 3, "not") == 0 ? "" : ",") + " and is left as it is";
}

int CreateFreshFile(const std::string &FileName, std::string &Reason)
{
    // Reason doubles as the verdict: empty means go on, and it stays empty up to a successful
    // return.
    Reason = FileName.empty() ? std::string("no file name") : NotAFileToReplace(FileName);
    if (!Reason.empty())
        return -1;
    RemoveStaleTemporaries(FileName);
    std::string temp;
    int fd = -1;
    // Only a name that is already taken is worth another random tail; any other error would come
    // back on each attempt and ends the function.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = FileName + ".~" + std::to_string(::getpid()) + "." + RandomTail();
        // O_EXCL guarantees that this call made the file, so an existing file or link at the
        // temporary name is neither opened nor followed.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            Reason = ErrText(errno);
            return -1;
        }
    }
    if (fd < 0) {
        Reason = "no temporary file could be made beside it";
        return -1;
    }
    // Whatever took the name since it was looked at is replaced, never opened.
    if (::rename(temp.c_str(), FileName.c_str()) != 0) {
        // Taken before close and unlink, which may set errno themselves.
        Reason = ErrText(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return -1;
    }
    // The descriptor belongs to the file and not to its name, so it stays valid across the rename.
    // The caller has to close it.
    return fd;
}

bool ReplaceOwnFile(const std::string &FileName, std::string_view Bytes, std::string &Reason)
{
    Reason = NotAFileToReplace(FileName);
    if (!Reason.empty())
        return false;
    TReplacementFile file(FileName);
    // Needs no check after construction: Write and Commit both return false once an error is
    // recorded, and the first reason is kept. On failure the destructor removes the temporary
    // file.
    const bool ok = file.Write(Bytes) && file.Commit();
    Reason = file.Reason();
    return ok;
}

bool ClearStaleSocket(const std::string &SocketPath, std::string &Error)
{
    Error.clear();
    sockaddr_un addr {};
    // The path must be shorter than the array because its terminating zero is stored as well; the
    // limit in the message is therefore one less than the array size.
    if (SocketPath.empty() || SocketPath.size() >= sizeof addr.sun_path) {
        Error = "\"" + SocketPath + "\" cannot name a socket (at most " + std::to_string(sizeof addr.sun_path - 1) +
                " characters)";
        return false;
    }
    struct stat st {};
    if (::lstat(SocketPath.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        Error = SocketPath + ": " + ErrText(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        Error = SocketPath + " is " + FileKindText(st.st_mode) + ", not a socket, and is left as it is";
        return false;
    }
    // Asked before connecting, so that another user's program is not contacted at all.
    if (st.st_uid != ::geteuid()) {
        Error = SocketPath + " is a socket of another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Only a refused connection tells that nobody listens; a listener of another kind
    // (a datagram or packet socket) answers with a wrong type and counts as in use.
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Error = SocketPath + ": " + ErrText(errno);
        return false;
    }
    const int connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Saved before close can overwrite it; it has a meaning only when connect failed.
    const int err = errno;
    ::close(fd);
    // The socket vanished between lstat and connect, which leaves the name as free as if it had
    // never been there.
    if (connected != 0 && err == ENOENT)
        return true;
    if (connected == 0 || err != ECONNREFUSED) {
        Error = SocketPath + " is in use by a running program";
        return false;
    }
    // Only the socket that was looked at goes, not whatever took its name meanwhile.
    struct stat now {};
    // If lstat fails here the name is tried anyway, and unlink below accepts that it has already
    // gone.
    if (::lstat(SocketPath.c_str(), &now) == 0 && (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        Error = SocketPath + " changed while it was looked at";
        return false;
    }
    if (::unlink(SocketPath.c_str()) != 0 && errno != ENOENT) {
        Error = SocketPath + " cannot be removed: " + ErrText(errno);
        return false;
    }
    return true;
}

// Works as far as it can and reports nothing, since a leftover that stays does not hinder the new
// write, which picks a random name of its own.
void RemoveStaleTemporaries(const std::string &Target)
{
    std::string folder, name;
    SplitPath(Target, folder, name);
    if (name.empty())
        return;
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const std::string entry = e->d_name;
        const pid_t owner = TemporaryOwner(entry, name);
        // Names with this process's own id stay too: another replacement of the same target may be
        // under way here.
        if (owner == 0 || owner == ::getpid() || !ProcessGone(owner))
            continue;
        const std::string path = folder + "/" + entry;
        struct stat st {};
        // Only this user's own files: a stranger's name in a shared folder is not ours to judge.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

// Leaves either an open temporary file or a recorded error, so callers ask Ok() or simply go on to
// Write.
TReplacementFile::TReplacementFile(std::string Target, int Mode) : target_(std::move(Target))
{
    if (target_.empty()) {
        Fail("Cannot write", "no file name");
        return;
    }
    struct stat st {};
    mode_t mode = Mode < 0 ? 0666 : static_cast<mode_t>(Mode);
    bool keepMode = false;
    // A link or a folder passes this check: the rename in Commit replaces the link itself, and the
    // system refuses to put a file over a folder.
    if (::lstat(target_.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && Mode < 0) {
            // The permission bits together with set-user-id, set-group-id and sticky; the file
            // type bits are masked out because they are no part of a mode to set.
            mode = st.st_mode & 07777;
            keepMode = true;
        } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // A pipe, device or socket in the file's place is never replaced by a file.
            Fail("Cannot write " + target_, "it is " + FileKindText(st.st_mode));
            return;
        }
    }
    RemoveStaleTemporaries(target_);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = target_ + ".~" + std::to_string(::getpid()) + "." + RandomTail();
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ < 0 && errno != EEXIST) {
            const int err = errno;
            // The name was not created by this object, so the destructor must not find it in temp_
            // and unlink it.
            temp_.clear();
            Fail("Cannot write " + target_, err);
            return;
        }
    }
    if (fd_ < 0) {
        // All 16 names were taken, so the last one belongs to someone else and is forgotten for
        // the same reason.
        temp_.clear();
        Fail("Cannot write " + target_, "no temporary file could be made beside it");
        return;
    }
    // The umask would narrow the mode of the file that is replaced.
    if (keepMode && ::fchmod(fd_, mode) != 0)
        Fail("Cannot write " + target_, errno);
}

// Also cleans up after a constructor or Commit that failed halfway. After a successful Commit the
// temporary name no longer exists and is not touched.
TReplacementFile::~TReplacementFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

bool TReplacementFile::Fail(const std::string &What, int Err)
{
    // Has to come before the call below, which fills error_ and would make this test fail. Number
    // and text thus both describe the first failure.
    if (error_.empty())
        errorNo_ = Err != 0 ? Err : EIO;
    return Fail(What, ErrText(Err));
}

// Returns false in every case, so that callers can write "return Fail(...)"; later failures do not
// replace the first.
bool TReplacementFile::Fail(const std::string &What, const std::string &Why)
{
    if (error_.empty()) {
        error_ = What + ": " + Why;
        reason_ = Why;
    }
    return false;
}

// Can be called repeatedly: each call continues where the last one ended, as the descriptor keeps
// its position.
bool TReplacementFile::Write(std::string_view Bytes)
{
    if (!Ok())
        return false;
    // The descriptor is gone after CloseForOthers or Commit, so a later Write is an error and not
    // a silent loss.
    if (fd_ < 0)
        return Fail("Cannot write " + target_, EBADF);
    const FileSizeSignalIgnored noSignal;
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t w = ::write(fd_, Bytes.data() + done, Bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without giving an error is reported as a full disk.
        if (w <= 0)
            return Fail("Cannot write " + target_, w < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(w);
    }
    return true;
}

void TReplacementFile::CloseForOthers()
{
    if (fd_ >= 0 && ::close(fd_) != 0)
        Fail("Cannot write " + target_, errno);
    // Cleared even when close failed, since the number may already be in use for another file.
    // temp_ stays, so Commit can open the file again by name.
    fd_ = -1;
}

bool TReplacementFile::Commit()
{
    if (!Ok())
        return false;
    int fd = fd_;
    // After CloseForOthers the file is opened again just to flush it; fsync covers the file's data
    // whoever wrote it, and a read-only descriptor is enough.
    if (fd < 0)
        fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // On the disk before it takes the name: a power cut then leaves the old or the new file.
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        // Closes only a descriptor opened here; fd_ is left to the destructor.
        if (fd >= 0 && fd != fd_)
            ::close(fd);
        return Fail("Cannot write " + target_, err);
    }
    const int closed = ::close(fd);
    const int closeErr = errno;
    // Done before the result is looked at, so the destructor does not close the same number a
    // second time.
    fd_ = -1;
    if (closed != 0)
        return Fail("Cannot write " + target_, closeErr);
    // On failure committed_ stays false, the old file is untouched and the destructor removes the
    // temporary one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return Fail("Cannot replace " + target_, errno);
    committed_ = true;
    std::string folder, name, ignored;
    SplitPath(target_, folder, name);
    // The outcome is ignored on purpose: the new content already stands under its name, so Commit
    // has succeeded either way.
    SyncFolder(folder, ignored);
    return true;
}

// Unlike ReplaceOwnFile, this replaces a link found at the name. Error is empty on success.
bool ReplaceFileContents(const std::string &FileName, std::string_view Bytes, std::string &Error, int Mode)
{
    TReplacementFile file(FileName, Mode);
    const bool ok = file.Write(Bytes) && file.Commit();
    Error = file.Error();
    return ok;
}
