/*
 * Turns the record of an unfinished update into ini text and back. The writer gathers all values
 * in memory, converts the lines and only then replaces the file and flushes its folder. The reader
 * takes the same keys from the same two sections into a record of its own, which it hands over
 * once the checks have passed. Numbers are held to ranges, and byte tables travel as hexadecimal
 * text of a fixed length. A key renamed on one side must be renamed on the other.
 */
#include "UnitQ60UpdateResume.h"

#include "IniFiles.h"
#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnitNorvNumbers.h"

#include <cctype>
#include <filesystem>

namespace {

// Section names shared by writer and reader. A file kept under a different link section is
// refused, since the reader then finds no port.
const char *const Link = "Link";
const char *const Read = "ReadOut";

std::string Hex(const uint8_t *Bytes, size_t Count)
{
    std::string s;
    s.reserve(Count * 2);
    for (size_t i = 0; i < Count; ++i)
        s += ByteToHex2(Bytes[i]);
    return s;
}

// Exactly Count bytes of hexadecimal text, as Hex writes it.
bool Unhex(const std::string &Text, uint8_t *Bytes, size_t Count)
{
    // Tested first because the loop indexes Text up to 2 * Count - 1. It also refuses the empty
    // text read for a missing key; 8 bytes need exactly 16 digits.
    if (Text.size() != Count * 2)
        return false;
    for (size_t i = 0; i < Count; ++i) {
        uint8_t hi = 0, lo = 0;
        if (!HexDigitValue(Text[2 * i], hi) || !HexDigitValue(Text[2 * i + 1], lo))
            return false;
        // The first digit is the high half: "8F" gives 8 and 15, so 8 * 16 + 15 = 143.
        Bytes[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// Value may be overwritten even when the result is false, so it counts only after true.
bool Number(const TMemIniFile &Ini, const char *Section, const char *Key, int64_t Min, int64_t Max, int64_t &Value)
{
    if (!Ini.ValueExists(Section, Key))
        return false;
    // The default lies one below the range, so falling back to it fails the test below: with Min 1
    // it is 0.
    Value = Ini.ReadInteger(Section, Key, Min - 1);
    return Value >= Min && Value <= Max;
}

} // namespace

std::string Q60UpdateResumeFileName(const std::string &DataFolder, const std::string &PortName, int QueryAddress)
{
    // Characters other than letters and digits become "_", so a port given as a path stays one
    // file name: "/dev/ttyS0" becomes "_dev_ttyS0". The cast is needed because isalnum is
    // undefined for negative char values.
    std::string port;
    for (char c : PortName)
        port += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // DataFolder is joined as it is and must end in a delimiter.
    return DataFolder + "Q60_Update-unfinished-" + port + "-" + std::to_string(QueryAddress) + ".ini";
}

bool WriteQ60UpdateResume(const std::string &FileName, const TQ60UpdateResumeRecord &R, std::string &Error)
{
    TMemIniFile ini(std::string{});
    const TQ60ReadOut &o = R.ReadOut;
    ini.WriteString(Link, "Port", R.PortName);
    ini.WriteInteger(Link, "QueryAddress", R.QueryAddress);
    ini.WriteInteger(Link, "Address", R.Address);
    ini.WriteBool(Link, "IBIS", R.Ibis);
    ini.WriteBool(Link, "J1708", R.J1708);
    ini.WriteInteger(Link, "ASC0BaudRate", R.Asc0BaudRate);
    ini.WriteBool(Link, "KTLP", R.Ktlp);
    ini.WriteString(Read, "Product", o.ProductName);
    ini.WriteInteger(Read, "Year", o.DeviceNumber.Year);
    ini.WriteInteger(Read, "Serial", o.DeviceNumber.Serial);
    ini.WriteInteger(Read, "RunLevel", o.RunLevel);
    ini.WriteInteger(Read, "SectorFlagCount", o.SectorFlagCount);
    // The whole table is written, not just SectorFlagCount entries, because the reader accepts
    // only its full length.
    ini.WriteString(Read, "SectorFlags", Hex(o.SectorFlags.data(), o.SectorFlags.size()));
    ini.WriteInteger(Read, "SensorIdentityCount", o.SensorIdentityCount);
    // The second bound keeps the index inside the sensor table. Keys count from 1, so index 0 is
    // written as "Sensor1Product".
    for (int i = 0; i < o.SensorIdentityCount && i < int(o.Sensors.size()); ++i) {
        const std::string n = "Sensor" + std::to_string(i + 1);
        ini.WriteString(Read, n + "Product", o.Sensors[size_t(i)].ProductName.str());
        ini.WriteString(Read, n + "Firmware1", o.Sensors[size_t(i)].Firmware1.str());
        ini.WriteString(Read, n + "Firmware2", o.Sensors[size_t(i)].Firmware2.str());
        ini.WriteString(Read, n + "DeviceNumber", Hex(o.SensorDeviceNumbers[size_t(i)].data(), 8));
    }
    ini.WriteInteger(Read, "FeatureFlags", o.FeatureFlags);
    ini.WriteInteger(Read, "FACount", o.FACount);
    ini.WriteString(Read, "FAListA", Hex(o.FAListA.data(), o.FAListA.size()));
    ini.WriteString(Read, "FAListB", Hex(o.FAListB.data(), o.FAListB.size()));
    ini.WriteString(Read, "Config", Hex(o.Config.Bytes, sizeof o.Config.Bytes));
    TStringList lines;
    ini.GetStrings(lines);
    std::string bytes;
    for (int i = 0; i < lines.Count(); ++i)
        bytes += TextCodec::Utf8ToWin1252(lines[i]) + "\r\n";
    // Only a file of this program's own is replaced: a link, folder or pipe at the name is
    // someone else's and stays as it is. The update relies on the file once the analyzer is
    // erased, so it counts as written only once it and its folder entry are on the disk.
    std::string reason;
    if (!ReplaceOwnFile(FileName, bytes, reason)) {
        Error = FileName + ": " + reason;
        return false;
    }
    const std::string folder = std::filesystem::path(FileName).parent_path().string();
    // The new file already stands at its name here, so a false result from this step can leave it
    // there.
    if (!SyncFolder(folder, reason)) {
        Error = FileName + " cannot be flushed to the disk: " + reason;
        return false;
    }
    return true;
}

bool ReadQ60UpdateResume(const std::string &FileName, TQ60UpdateResumeRecord &R)
{
    std::error_code ec;
    // With ec, a failing lookup gives false instead of an exception, which the try block below
    // would not catch.
    if (!std::filesystem::is_regular_file(FileName, ec))
        return false;
    try {
        const TMemIniFile ini(FileName);
        // Filled in place of R, so that a refusal halfway leaves the caller's record untouched.
        TQ60UpdateResumeRecord r;
        TQ60ReadOut &o = r.ReadOut;
        int64_t v = 0;
        r.PortName = ini.ReadString(Link, "Port", "");
        if (r.PortName.empty() || !Number(ini, Link, "QueryAddress", 1, 239, v))
            return false;
        r.QueryAddress = int(v);
        if (!Number(ini, Link, "Address", 1, 255, v))
            return false;
        r.Address = uint8_t(v);
        // A missing flag reads as false and does not refuse the file, unlike a missing number.
        r.Ibis = ini.ReadBool(Link, "IBIS", false);
        r.J1708 = ini.ReadBool(Link, "J1708", false);
        r.Ktlp = ini.ReadBool(Link, "KTLP", false);
        // The limit is the largest uint32_t; reading into 64 bits lets a larger number be refused
        // instead of wrapping in the cast.
        if (!Number(ini, Link, "ASC0BaudRate", 0, 0xFFFFFFFFLL, v))
            return false;
        r.Asc0BaudRate = uint32_t(v);
        // Not stored in the file: a record that is accepted counts as identified.
        o.Identified = true;
        o.ProductName = ini.ReadString(Read, "Product", "");
        if (!Number(ini, Read, "Year", 0, 255, v))
            return false;
        o.DeviceNumber.Year = uint8_t(v);
        if (!Number(ini, Read, "Serial", 0, 65535, v))
            return false;
        o.DeviceNumber.Serial = uint16_t(v);
        if (!Number(ini, Read, "RunLevel", 0, 255, v))
            return false;
        o.RunLevel = uint8_t(v);
        if (!Number(ini, Read, "SectorFlagCount", 0, int64_t(o.SectorFlags.size()), v))
            return false;
        o.SectorFlagCount = int(v);
        if (!Unhex(ini.ReadString(Read, "SectorFlags", ""), o.SectorFlags.data(), o.SectorFlags.size()))
            return false;
        // Must precede the loop, which indexes Sensors up to this count.
        if (!Number(ini, Read, "SensorIdentityCount", 0, int64_t(o.Sensors.size()), v))
            return false;
        o.SensorIdentityCount = int(v);
        for (int i = 0; i < o.SensorIdentityCount; ++i) {
            const std::string n = "Sensor" + std::to_string(i + 1);
            o.Sensors[size_t(i)].ProductName = ini.ReadString(Read, n + "Product", "");
            o.Sensors[size_t(i)].Firmware1 = ini.ReadString(Read, n + "Firmware1", "");
            o.Sensors[size_t(i)].Firmware2 = ini.ReadString(Read, n + "Firmware2", "");
            if (!Unhex(ini.ReadString(Read, n + "DeviceNumber", ""), o.SensorDeviceNumbers[size_t(i)].data(), 8))
                return false;
        }
        if (!Number(ini, Read, "FeatureFlags", 0, 0xFFFFFFFFLL, v))
            return false;
        o.FeatureFlags = uint32_t(v);
        if (!Number(ini, Read, "FACount", 0, int64_t(o.FAListA.size()), v))
            return false;
        o.FACount = uint8_t(v);
        // A table of the wrong length or with a bad digit refuses the whole file; what was decoded
        // so far is dropped with r.
        if (!Unhex(ini.ReadString(Read, "FAListA", ""), o.FAListA.data(), o.FAListA.size()) ||
            !Unhex(ini.ReadString(Read, "FAListB", ""), o.FAListB.data(), o.FAListB.size()) ||
            !Unhex(ini.ReadString(Read, "Config", ""), o.Config.Bytes, sizeof o.Config.Bytes))
            return false;
        R = std::move(r);
        return true;
    } catch (const std::exception &) {
        // An exception while reading counts as a damaged file, so callers need to handle only
        // false.
        return false;
    }
}
