#pragma once
// Coding of plain text files (the definition files) into files of salted,
// keyed records and back. Every text line becomes one record with its own
// length and checksum, so a damaged record is found when the file is decoded.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised when the destination file cannot be created; the text names the file
// and the system's reason, ErrorNo is the system's error number.
class EFCreateError : public std::runtime_error {
public:
    EFCreateError(const std::string &Text, int ErrorNo) : std::runtime_error(Text), ErrorNo(ErrorNo) {}
    int ErrorNo;
};

// Error codes of the two routines besides 0 (done) and the system's error
// numbers of the text file.
constexpr int TextCodingSourceMissing = 2;
constexpr int TextCodingShortWriteOrChecksum = 16;   // coder: short write; decoder: checksum
constexpr int TextCodingBadRecordLength = 17;        // record over the limit or cut off
constexpr int TextCodingShortRecordStart = 18;       // file ends after 1 to 3 bytes of a record
constexpr int TextCodingBadHeader = 19;              // no coded file of this suite
constexpr int TextCodingLineNotCodable = 20;         // coder: a line too long for a record, or holding a NUL

// The largest record the decoder accepts, in bytes.
constexpr int MaxCodedRecordLength = 4096;
// The longest line the coder takes, in the bytes it codes: its record then has no filler
// and is just as long as the decoder accepts.
constexpr int MaxCodedLineLength = MaxCodedRecordLength - 6;

// The largest plain or coded file the routines read. A definition file of the suite
// holds some kilobytes; one far beyond that is no definition file, and reading it
// would hold the program up for minutes. Such a file gives EFBIG; anything but a
// regular file (a folder: EISDIR, a pipe or a device: EINVAL) is never opened to read.
constexpr size_t MaxTextCodingFileBytes = size_t(16) << 20;

// The 30-byte key that codes and decodes definition files. It is a setting
// (key "CodingKey" in section "Definitions" of the program's ini file) whose
// default is the key the suite's files are coded with, so a maker can change
// it without a new build.
constexpr int TextFileCodingKeyLength = 30;
const std::string &DefaultTextFileCodingKey();
const std::string &TextFileCodingKey();
// Takes a key of exactly 30 Windows-1252 characters (given as UTF-8); any
// other key is refused with false and the current one stays.
bool SetTextFileCodingKey(const std::string &Key);

// Codes SourceFile into DestFile (created or replaced whole once complete; a link
// at its name is replaced, not followed). True and ErrorCode 0 on success; false
// with the code otherwise. Raises EFCreateError when DestFile cannot be created. Lines are coded in Windows-1252 unless the text
// holds a character that code page lacks; then its UTF-8 bytes are coded. A file the decoder
// could not give back whole is not coded, and DestFile is left as it is: a line longer than
// MaxCodedLineLength or holding a NUL byte gives TextCodingLineNotCodable, and Why (when
// given) names the file, the line and what is wrong with it.
bool EncodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode,
                    std::string *Why = nullptr);

// Decodes the coded file SourceFile into the text file DestFile (created or
// replaced as above), one CRLF line per record. True and ErrorCode 0 on success;
// false with the code otherwise (what was decoded before stays in DestFile).
// Raises EFCreateError when DestFile cannot be created.
bool DecodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode);

// The same into memory: the decoded text never lies on a disk in plain form.
bool DecodeTextFileToText(const std::string &SourceFile, std::string &Text, int &ErrorCode);
// Decodes the bytes of a coded file; on failure Text holds the lines before the
// damaged record.
bool DecodeTextBytes(std::string_view Coded, std::string &Text, int &ErrorCode);

// Why FileName is not read as a plain or coded file (not a regular file, or far
// larger than a definition file can be), naming it; '' when it would be read or
// does not exist.
std::string TextCodingFileProblem(const std::string &FileName);
