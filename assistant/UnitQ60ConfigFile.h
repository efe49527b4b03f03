#pragma once
// The configuration file ".Q60": the kernel and parameter records of the current version
// pair, the section records in a fixed order, and the function areas' short names. The
// file carries no version of its own: it is read with the pair of the last read-out from
// an analyzer, and refused while that pair is not one of the two supported ones.
//
//   part 1  198 bytes (kernel 1.0 + parameters 1.2) or 214 (kernel 1.2 + parameters 1.3)
//   part 2  4186 bytes: the records of Q60ConfigFileRecords() in order, then 210 reserved
//   part 3  per function area: a 32-bit length (little-endian) and that many characters

#include "UnitQ60Configuration.h"

#include <stdexcept>
#include <string>
#include <vector>

class EQ60ConfigFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr size_t Q60ConfigFilePart2Size = 4186;
// A short name is a text of at most 255 characters.
constexpr uint32_t Q60ConfigFileMaxNameLength = 255;

// The records of part 2 in file order (the reserved block last).
std::vector<TQ60Record *> Q60ConfigFileRecords(TQ60Configuration &C);
// Size of part 1 for the configuration's version pair; 0 for a pair that is not supported.
size_t Q60ConfigFilePart1Size(const TQ60Configuration &C);

// Reads the file's bytes into the records of the current pair and the names of the
// function areas 1 .. `Function Area Count` (at most 16; names beyond are not read).
// Raises EQ60ConfigFileError, leaving the records unchanged, for a pair that is not
// supported, a file that is too short, or a name longer than 255 characters or than the
// rest of the file.
void ParseQ60ConfigFile(const std::string &Bytes, TQ60Configuration &C, std::vector<std::string> &Names);
// As above from a file; a file that cannot be opened or read raises EQ60ConfigFileError too.
void ReadQ60ConfigFile(const std::string &FileName, TQ60Configuration &C, std::vector<std::string> &Names);

// The file's bytes for the current pair and the given names (one per function area).
// Raises EQ60ConfigFileError for a pair that is not supported or a name above 255 characters.
std::string BuildQ60ConfigFile(const TQ60Configuration &C, const std::vector<std::string> &Names);
// Writes through a temporary file beside the target, so a failed write leaves no half file.
void WriteQ60ConfigFile(const std::string &FileName, const TQ60Configuration &C, const std::vector<std::string> &Names);
