/*
 * Holds a 256 KB flash image in memory, indexed by flash address, and turns it into the HEX text
 * that the loader under test reads. A test calls Standard for a complete image, changes single
 * bytes through At, calls FixCrcs again and passes FullHex to WriteFile. The order matters,
 * because each sector checksum covers the bytes changed before it. Bytes that nothing sets stay
 * 0xFF, like erased flash.
 */
#pragma once
// Builds Q60 firmware images for tests: valid sector trailers with their
// checksums, kernel data, a configuration block, firmware name blocks, written
// out as Intel HEX files the way a firmware file holds them.

#include "UnitKeloQ60Map.h"
#include "UnitNorvHexFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace q60test {

inline uint32_t ZCrc(const uint8_t *p, size_t n)
{
    return uint32_t(crc32(0L, p, uInt(n)));
}

class FirmwareImage {
public:
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(0x40000, 0xFF);

    // Not range checked: the address must lie below 0x40000.
    uint8_t *At(uint32_t a) { return Bytes.data() + a; }

    // The texts are copied without a terminator and end in the zeros written first, so each must
    // be shorter than its field. The sector's checksum has to be renewed by FixCrcs afterwards.
    void Trailer(int Sector, const char *Name, uint8_t Major, uint8_t Minor, const char *Date = "Mar 4 2008",
                 const char *Time = "12:30:05", const char *Text = "KELO")
    {
        uint8_t *t = At(SectorTrailerStart(Sector));
        std::memset(t, 0, SectorTrailerSize);
        std::memcpy(t + TrailerNameOffset, Name, std::strlen(Name));
        t[TrailerVersionOffset] = Major;
        t[TrailerVersionOffset + 1] = Minor;
        std::memcpy(t + TrailerDateOffset, Date, std::strlen(Date));
        std::memcpy(t + TrailerTimeOffset, Time, std::strlen(Time));
        std::memcpy(t + TrailerTextOffset, Text, std::strlen(Text));
    }

    // The usual image: platform PMajor.PMinor, configuration ROM CMajor.CMinor,
    // kernel data 1.2 of a KELO-Q60CL, one function area with two sensors.
    void Standard(uint8_t PMajor = 5, uint8_t PMinor = 91, uint8_t CMajor = 1, uint8_t CMinor = 7)
    {
        // Sector 0 carries the platform version and sector 1 the name of the configuration
        // signature; the sectors other than 0 are version 1.0.
        for (int s = 0; s <= 6; ++s)
            Trailer(s, s == 1 ? "Q60Param" : "Q60Sector", s == 0 ? PMajor : 1, s == 0 ? PMinor : 0);
        TKeloQ60KernelInfo k;
        k.Version = 0x0102;
        k.ProductName = "KELO-Q60CL";
        k.Year = 8;
        k.SerialNumber = 1234;
        k.CpuName = "C167CR";
        k.CpuClock = 20000000;
        k.OscillatorClock = 3686400;
        k.SramSize = 256;
        k.RtcType = "";
        k.NvramSize = 0;
        k.SensorInterfaceType = "CAN";
        k.SystemInterfaceType = "ASC0-IBIS";
        EncodeKernelData(k, At(KernelDataAddress), KernelDataSize12);
        std::memset(At(PlatformDescriptionAddress), 0, PlatformDescriptionSize);
        // The blanks on both sides are deliberate: the evaluated description is expected without
        // them.
        std::memcpy(At(PlatformDescriptionAddress), "  Pelta platform 5.91  ", 23);
        // Configuration block: zeros, then the fields.
        std::memset(At(ConfigBlockStart), 0, ConfigTrailerStart - ConfigBlockStart);
        At(CfgConfigRomVersion)[0] = CMajor;
        At(CfgConfigRomVersion)[1] = CMinor;
        std::memcpy(At(CfgParameterSignature), "PARAM-A", 7);
        PutLE32(At(CfgAsc0BaudRate), 9600);
        *At(CfgAsc0DataBits) = 8;
        *At(CfgAsc0Parity) = 'N';
        *At(CfgAsc0StopBits) = 1;
        *At(CfgAsc0StartupProtocol) = 2;
        *At(CfgFunctionAreaCount) = 1;
        *At(CfgSensorCount) = 2;
        // Must equal the number of rows written to the cycle table below.
        PutLE16(At(CfgTotalElementCount), 3);
        PutLE16(At(CfgCanBaudRate), 125);
        std::memcpy(At(CfgModuleName), "Module 7 ", 9);
        PutLE16(At(CfgDeviceAddress), 1);
        uint8_t *fa = At(FunctionAreaEntriesAddress);
        fa[FAAddressOffset] = 0x21;
        fa[FAExtraByteOffset] = 7;
        PutLE16(fa + FACycleTimeOffset, 20000);
        fa[FASensorCountOffset] = 2;
        for (int s = 0; s < 2; ++s) {
            uint8_t *e = At(SensorEntriesAddress + SensorEntrySize * s);
            e[SenTypeOffset] = 1;
            PutLE32(e + SenAddressOffset, 0x100 + s);
            // An assignment is a pair of area number and place in that area: sensor 2 gets area 1,
            // place 2.
            e[SenAssignmentsOffset] = 1;
            e[SenAssignmentsOffset + 1] = uint8_t(s + 1);
        }
        // Each row is element number and sensor number: elements 1 and 2 belong to sensor 1,
        // element 3 to sensor 2.
        const uint8_t cycle[3][2] = {{1, 1}, {2, 1}, {3, 2}};
        for (int i = 0; i < 3; ++i) {
            At(CycleTableAddress + CycleTableEntrySize * i)[0] = cycle[i][0];
            At(CycleTableAddress + CycleTableEntrySize * i)[1] = cycle[i][1];
        }
        std::memcpy(At(SensorTypeSectionAddress), "RNGE7.08", 8);
        // Firmware names: the adapted block stays erased.
        std::memset(At(InherentNameAddress), 0, FirmwareNameFieldSize);
        const char *inherent = "S1_AQ60CL_P5_I2_CX";
        std::memcpy(At(InherentNameAddress), inherent, std::strlen(inherent));
        // The checksum covers the first 60 bytes of the name block, so it has to follow the name.
        PutLE32(At(InherentNameAddress + FirmwareNameCrcOffset), ZCrc(At(InherentNameAddress), 60));
        // Comes last, since it covers everything written above.
        FixCrcs();
    }

    // Each checksum runs from the start of the sector up to, but not including, its own field.
    // Call it after every change to sectors 0 to 6.
    void FixCrcs()
    {
        for (int s = 0; s <= 6; ++s) {
            const uint32_t start = Q60Sectors[s].Start;
            PutLE32(At(SectorCrcAddress(s)), ZCrc(At(start), SectorCrcAddress(s) - start));
        }
    }

    // Intel HEX text of [Start, End] in 32-byte records, with type-4 records.
    std::string Hex(const std::vector<std::pair<uint32_t, uint32_t>> &Ranges) const
    {
        std::string text;
        for (const auto &r : Ranges) {
            // No 16-bit upper address equals this value, so each range begins with its own type 4
            // record.
            uint32_t upper = 0xFFFFFFFF;
            for (uint32_t a = r.first; a <= r.second; a += 32) {
                // The upper address is checked only at the start of a record. A range must
                // therefore start at a multiple of 32, or a record could run across a 64 KB
                // border.
                if (a >> 16 != upper) {
                    upper = a >> 16;
                    const uint8_t u[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                    text += FormatHexRecord(0, 4, u, 2) + "\r\n";
                }
                // The last record is shortened to the end of the range: 0x0 to 0x23 gives 32 and 4
                // bytes.
                const uint32_t n = std::min<uint32_t>(32, r.second - a + 1);
                text += FormatHexRecord(uint16_t(a), 0, Bytes.data() + a, uint8_t(n)) + "\r\n";
            }
        }
        return text + ":00000001FF\r\n";
    }

    // Every firmware window: 0x00000-0x0DFFF and 0x10000-0x3FFFF.
    std::string FullHex() const { return Hex({{0x0, 0xDFFF}, {0x10000, 0x3FFFF}}); }
};

// Binary mode keeps the line ends as given. The temporary stream is closed at the end of its
// statement, so the file is complete when the path is returned, and the call can stand inside a
// load call.
inline std::string WriteFile(const std::string &Path, const std::string &Text)
{
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
}

} // namespace q60test
