/*
 * Turns a configuration in memory into the bytes of a ".Q60" file and back. Both directions first
 * check the version pair, because it decides which kernel and parameter records take part, so the
 * versions must be set beforehand. Reading fills a copy of the configuration, which replaces the
 * caller's records and names only after a complete parse. Writing builds all bytes in memory
 * before a file is touched. Both walk the same record list, so the order of that list is part of
 * the file format.
 */
#include "UnitQ60ConfigFile.h"

#include "SafeFiles.h"
#include "TextCodec.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// No valid file comes near this; a larger one is not read into memory.
constexpr std::streamoff MaxFileSize = 1 << 20;

// Shows the derived RomDataVersion, not the version the device reported: kernel 1.2 with
// parameters 1.7 reads "1.2 / 1.3".
std::string PairText(const TQ60Configuration &C)
{
    return Q60VersionText(C.KernelDataVersion) + " / " + Q60VersionText(C.RomDataVersion);
}

// Has to come first: for another pair DeviceImmanent() and ConfigurationData() still return some
// record, and Q60ConfigFilePart1Size gives 0.
void CheckPair(const TQ60Configuration &C)
{
    if (!C.SupportedPair())
        throw EQ60ConfigFileError(
            "A configuration file can only be read after a configuration has been read from an analyzer "
            "with supported versions (kernel data 1.0 with parameters 1.2, or 1.2 with 1.3); the current "
            "versions are " + PairText(C) + ".");
}

int NameCount(const TQ60Configuration &C)
{
    return std::min<int>(TConfigDataView(const_cast<TQ60Record &>(C.ConfigurationData())).FunctionAreaCount(), 16);
}

} // namespace

// The pointers lead into C and are valid only as long as it lives. The record sizes must add up to
// Q60ConfigFilePart2Size, since ParseQ60ConfigFile checks the length once against that constant
// and then copies record by record.
std::vector<TQ60Record *> Q60ConfigFileRecords(TQ60Configuration &C)
{
    return {&C.Configuration_KELO_ROM, &C.Function_Area_ROM, &C.Sensor_Config_ROM, &C.Cycle_Table_ROM,
            &C.Sensor_Type_ROM,        &C.OBC_Data_ROM,      &C.Logger_Config_ROM, &C.Register_ROM,
            &C.BlockSignature,         &C.FirmwareName1,     &C.FirmwareName2,     &C.ZORAVE_ROM,
            &C.Height_Classes_ROM,     &C.Module_Name_ROM,   &C.PortPin_FA_ROM,    &C.Ext_Sen_Config_ROM,
            &C.Ext_Funct_Area_ROM,     &C.ConfigFileReserved};
}

// The sums, 198 and 214, must equal the sizes of the two records chosen for the pair: parsing
// starts part 2 at this value.
size_t Q60ConfigFilePart1Size(const TQ60Configuration &C)
{
    if (C.IsPair10With12())
        return 136 + 62;
    if (C.IsPair12With13())
        return 148 + 66;
    return 0;
}

void ParseQ60ConfigFile(const std::string &Bytes, TQ60Configuration &C, std::vector<std::string> &Names)
{
    CheckPair(C);
    const size_t part1 = Q60ConfigFilePart1Size(C);
    // For the pair 1.2 / 1.3 this is 214 + 4186 = 4400, the offset of the first name's length.
    const size_t head = part1 + Q60ConfigFilePart2Size;
    if (Bytes.size() < head)
        throw EQ60ConfigFileError("The configuration file is too short: " + std::to_string(Bytes.size()) +
                                  " bytes, at least " + std::to_string(head) + " expected for versions " + PairText(C) +
                                  ".");
    // Everything is read into a copy first: a damaged file leaves the records as they were.
    TQ60Configuration copy = C;
    const auto *p = reinterpret_cast<const uint8_t *>(Bytes.data());
    TQ60Record &kernel = copy.DeviceImmanent();
    TQ60Record &params = copy.ConfigurationData();
    kernel.Assign(p, kernel.Size());
    params.Assign(p + kernel.Size(), params.Size());
    size_t pos = part1;
    for (TQ60Record *r : Q60ConfigFileRecords(copy)) {
        r->Assign(p + pos, r->Size());
        pos += r->Size();
    }
    std::vector<std::string> names;
    // Taken from the copy, whose parameter record already comes from the file; C still holds the
    // old count.
    const int n = NameCount(copy);
    for (int i = 0; i < n; ++i) {
        // pos never passes the end of Bytes, so the unsigned difference cannot wrap.
        if (Bytes.size() - pos < 4)
            throw EQ60ConfigFileError("The configuration file ends before the name of function area " +
                                      std::to_string(i + 1) + ".");
        // Lowest byte first: 05 01 00 00 gives 261, which the limit of 255 then refuses.
        const uint32_t length = static_cast<uint32_t>(p[pos]) | static_cast<uint32_t>(p[pos + 1]) << 8 |
                                static_cast<uint32_t>(p[pos + 2]) << 16 | static_cast<uint32_t>(p[pos + 3]) << 24;
        pos += 4;
        // Compared with the bytes left instead of being added to pos, so a huge length cannot
        // overflow the test.
        if (length > Q60ConfigFileMaxNameLength || length > Bytes.size() - pos)
            throw EQ60ConfigFileError("The configuration file is damaged: the name of function area " +
                                      std::to_string(i + 1) + " claims " + std::to_string(length) + " characters, " +
                                      std::to_string(Bytes.size() - pos) + " bytes are left (at most 255 allowed).");
        names.push_back(TextCodec::ExternalToUtf8(std::string_view(Bytes.data() + pos, length)));
        pos += length;
    }
    // Bytes after the last name are ignored.
    C = copy;
    Names = std::move(names);
}

void ReadQ60ConfigFile(const std::string &FileName, TQ60Configuration &C, std::vector<std::string> &Names)
{
    // Checked before the file is opened, so an unsupported pair is reported ahead of any file
    // error.
    CheckPair(C);
    std::string bytes, error;
    // Even with 16 names of 255 characters the larger pair needs only 214 + 4186 + 16 * 259 = 8544
    // bytes, far below the limit of 1048576.
    switch (ReadRegularFile(FileName, static_cast<size_t>(MaxFileSize), bytes, error)) {
    case TFileReadResult::Ok:
        break;
    case TFileReadResult::TooLarge:
        throw EQ60ConfigFileError("\"" + FileName + "\" is no configuration file (size).");
    case TFileReadResult::NotRegular:
        throw EQ60ConfigFileError("\"" + FileName + "\" is no configuration file: " + error + ".");
    case TFileReadResult::Missing:
        throw EQ60ConfigFileError("Cannot open the configuration file \"" + FileName + "\".");
    case TFileReadResult::Failed:
        throw EQ60ConfigFileError("Cannot read the configuration file \"" + FileName + "\".");
    }
    ParseQ60ConfigFile(bytes, C, Names);
}

std::string BuildQ60ConfigFile(const TQ60Configuration &C, const std::vector<std::string> &Names)
{
    CheckPair(C);
    // The record list wants a non-const configuration; nothing is changed through it.
    auto &c = const_cast<TQ60Configuration &>(C);
    std::string out;
    auto put = [&out](const TQ60Record &r) { out.append(reinterpret_cast<const char *>(r.Data()), r.Size()); };
    put(c.DeviceImmanent());
    put(c.ConfigurationData());
    for (TQ60Record *r : Q60ConfigFileRecords(c))
        put(*r);
    // The number of names is not compared with the function area count. With a count of 3 and two
    // names, ParseQ60ConfigFile would refuse the result at area 3.
    for (const std::string &name : Names) {
        const std::string bytes = TextCodec::Utf8ToWin1252(name);
        // Limit and length field count Windows-1252 bytes, not UTF-8: "Tür" has 4 bytes in UTF-8
        // but is stored as 03 00 00 00 and 3 characters.
        if (bytes.size() > Q60ConfigFileMaxNameLength)
            throw EQ60ConfigFileError("The function area name \"" + name + "\" is longer than 255 characters.");
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(bytes.size() >> (8 * i) & 0xFF);
        out += bytes;
    }
    return out;
}

void WriteQ60ConfigFile(const std::string &FileName, const TQ60Configuration &C, const std::vector<std::string> &Names)
{
    // Built before the temporary file exists, so a refused pair or name leaves the disk untouched.
    const std::string bytes = BuildQ60ConfigFile(C, Names);
    // A fresh name beside the file: a fixed one could be a link someone put in a shared folder.
    TReplacementFile file(FileName);
    if (!file.Write(bytes) || !file.Commit())
        throw EQ60ConfigFileError("Cannot write the configuration file \"" + FileName + "\": " + file.Reason() + ".");
}
