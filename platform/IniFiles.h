#pragma once
// Ini files with the semantics of the Windows profile files that the suite's
// files come from: sections in square brackets, "key=value" lines, section and
// key names compared without regard to case, the first match wins, values are
// taken as they stand (no quotes removed), the order of sections and keys is
// kept when writing. Files are read as UTF-8 or Windows-1252 with any line end
// and written in Windows-1252 with CRLF (in UTF-8 only when the text holds a
// character that Windows-1252 lacks, so that no value is lost); a file in UTF-16
// (with its byte order mark, as Windows editors save it) is written back in UTF-16. Not QSettings: QSettings reorders,
// escapes and quotes, which the Windows suite would not read back.

#include "Classes.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The text of an ini file's bytes, as the ini files read it: UTF-16 (little or big endian) after
// its byte order mark, else UTF-8 (a byte order mark dropped) or Windows-1252.
std::string IniFileText(std::string_view bytes);

// Raised by the write-through TIniFile when the file cannot be written; its
// text names the file, as the Windows suite's message does.
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName);
    virtual ~TCustomIniFile();

    const std::string &FileName() const { return fileName_; }

    std::string ReadString(const std::string &section, const std::string &ident,
                           const std::string &def) const;
    // A line break in the value is written as a blank: it would otherwise start
    // a new key or section in the file.
    void WriteString(const std::string &section, const std::string &ident, const std::string &value);
    // A value that is no integer (decimal, "$" or "0x" hexadecimal) gives def.
    int64_t ReadInteger(const std::string &section, const std::string &ident, int64_t def) const;
    void WriteInteger(const std::string &section, const std::string &ident, int64_t value);
    // "0" is false, any other integer true; a non-integer gives def. Written as "1"/"0".
    bool ReadBool(const std::string &section, const std::string &ident, bool def) const;
    void WriteBool(const std::string &section, const std::string &ident, bool value);
    // Accepts '.' or ',' as decimal separator; written with '.'.
    double ReadFloat(const std::string &section, const std::string &ident, double def) const;
    void WriteFloat(const std::string &section, const std::string &ident, double value);

    bool SectionExists(const std::string &section) const;
    bool ValueExists(const std::string &section, const std::string &ident) const;
    // Every value written for the key, in each section of that name, in the file's order
    // (ReadString gives the first): a file that names a key twice is then seen to.
    std::vector<std::string> ReadValues(const std::string &section, const std::string &ident) const;
    void ReadSection(const std::string &section, TStringList &keys) const;      // key names
    void ReadSections(TStringList &sections) const;
    void ReadSectionValues(const std::string &section, TStringList &lines) const; // "key=value"
    void EraseSection(const std::string &section);
    void DeleteKey(const std::string &section, const std::string &ident);

    // Writes pending changes; false when the file cannot be written (nothing
    // half-written is left: the file is replaced as a whole). Only a regular file
    // (or a link to one) is replaced; a device, a pipe or a folder stays untouched.
    virtual bool UpdateFile();
    // Why the last UpdateFile failed ('' after a success).
    const std::string &LastError() const { return lastError_; }
    // A link at the file's name is then read through but never written through: UpdateFile
    // leaves it as it is and fails, for a file a program makes where others may put a link.
    void LeaveLinks() { leaveLinks_ = true; }

protected:
    struct Data;
    std::unique_ptr<Data> d_;
    std::string fileName_;
    std::string lastError_;
    bool dirty_ = false;
    bool leaveLinks_ = false;
    virtual void Changed();
};

// Reads the whole file at construction; writes only in UpdateFile (and not in
// the destructor, so a failed run leaves the file as it was).
class TMemIniFile : public TCustomIniFile {
public:
    explicit TMemIniFile(std::string fileName);
    // Replaces the content with the given lines, as if read from a file.
    void SetStrings(const TStringList &lines);
    void GetStrings(TStringList &lines) const;
};

// Writes through: every write reaches the file at once, as the Windows
// profile routines do, and a write that cannot reach the file raises
// EIniFileException. Reads and writes first take up changes that another
// object or program made to the file since, so nothing written there is lost.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName);
protected:
    void Changed() override;
};
