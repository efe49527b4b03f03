// Signal headers of versions 1 to 5: byte layouts written through the setters
// and read back, refusals with their codes, headers built from function
// areas, and raw signal files written and read back.

#include "UnitKeloSignalHeader.h"

#include "UnitKeloClLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Passing no function area gives a header holding just its start byte, version and filled element
// table. The false argument asks for errors to be left in ErrorCode rather than thrown.
std::unique_ptr<TkeloSignalHeader> Empty(int Version)
{
    auto H = CreateSignalHeader(static_cast<uint8_t>(Version), nullptr, false);
    EXPECT_NE(H, nullptr) << Version;
    return H;
}

// Where each version keeps its fields.
struct Layout {
    // The offsets index HeaderBytes and ValueWidth is the number of bytes per sensor value.
    // MostSensors and MostElems are the largest counts the setters accept, and Size is what
    // GetHeaderSize reports.
    int Version;
    int Period, SensorCount, SensorValues, ValueWidth, Flags, ElemCount, Table;
    int MostSensors, MostElems, Size;
};
// The fields follow one another without gaps. For version 4 the values start at 7, so flags are at
// 7 + 4 * 2 = 15, the element count at 15 + 4 = 19, the table at 20, and the size is 20 + 2 * 44 =
// 108. Version 2 breaks the pattern: its 22 entries would end at 55, but its size stays 47.
const Layout Layouts[] = {
    {1, 3, 5, 6, 1, 8, 10, 11, 2, 18, 47},
    {2, 3, 5, 6, 1, 8, 10, 11, 2, 22, 47},
    {3, 3, 5, 6, 2, 10, 12, 13, 2, 22, 57},
    {4, 4, 6, 7, 2, 15, 19, 20, 4, 44, 108},
    {5, 4, 6, 7, 2, 23, 31, 32, 8, 88, 208},
};

// A function area whose first cycle table holds Sensors sensors (addresses
// Base, Base + 32, ...) with ElemsPerSensor elements each.
struct FAFixture {
    std::unique_ptr<TKeloFA> FA;
    explicit FAFixture(int Sensors, int ElemsPerSensor, uint16_t CycleTime = 20000, uint8_t Base = 0x20,
                       const char *ShortName = "F")
    {
        TKeloDevInfo Info;
        Info.Kind = KeloKindFA;
        FA = std::make_unique<TKeloFA>(Info);
        FA->CycleTime = CycleTime;
        // The cycle table already exists once the area is constructed; the fixture only fills it.
        TKeloCycleTab &T = *FA->CycleTab;
        T.ShortName = ShortName;
        T.BaseAddress = Base;
        T.SensorCount = static_cast<uint8_t>(Sensors);
        // p runs on across the sensors, so elements are grouped by sensor: with 4 per sensor,
        // element 2 of sensor 1 sits at position 6.
        int p = 0;
        for (int s = 0; s < Sensors; ++s)
            for (int e = 0; e < ElemsPerSensor; ++e, ++p) {
                // Addresses are single bytes: from base 0x20, five sensors reach 0xA0, while an
                // eighth would wrap round to 0.
                T.Elems[p].SetAddress(static_cast<uint8_t>(Base + 32 * s));
                // Only the sensor's first element decides its flags.
                T.Elems[p].SetFlags(static_cast<uint8_t>(e == 0 ? 0x81 + 2 * s : 0x7E));
                // Numbers restart for each sensor as 0, 16, 32 and so on, and stay distinct in a
                // byte for up to 16 elements.
                T.Elems[p].ElemNo = static_cast<uint8_t>(16 * e);
            }
        T.ElemCount = static_cast<uint16_t>(p);
    }
    // Lets a test alter the finished table to build areas the constructor would not produce.
    TKeloCycleTab &Tab() { return *FA->CycleTab; }
};

} // namespace

TEST(SignalHeaderLayoutTest, NewObjectIsZeroAndClearFillsOnlyTheElementTable)
{
    // A directly constructed header is all zero, even its version byte; the markers come from
    // CreateSignalHeader.
    TkeloSignalHeader_5 Fresh;
    for (uint8_t b : Fresh.HeaderBytes)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(Fresh.ErrorCode, 0);

    // From and To are inclusive. They match the table offset and size - 1, such as 20 and 107 for
    // version 4; version 2 stops at 46, short of the end of its 22 entries.
    struct Case {
        int Version, From, To;
    } const Cases[] = {{1, 11, 46}, {2, 11, 46}, {3, 13, 56}, {4, 20, 107}, {5, 32, 207}};
    for (auto const &C : Cases) {
        auto H = Empty(C.Version);
        EXPECT_EQ(H->GetVersion(), C.Version);
        EXPECT_EQ(H->HeaderBytes[0], 0xFF);
        EXPECT_EQ(H->HeaderBytes[1], C.Version);
        // The whole buffer is checked, so a fill that runs past To is caught as well.
        for (int i = 2; i < SignalHeaderBytes; ++i) {
            uint8_t const Want = (i >= C.From && i <= C.To) ? 0xFF : 0;
            ASSERT_EQ(H->HeaderBytes[i], Want) << "version " << C.Version << " byte " << i;
        }
    }
}

TEST(SignalHeaderLayoutTest, EveryFieldIsWrittenAtItsOffsetAndReadBack)
{
    for (auto const &L : Layouts) {
        SCOPED_TRACE("version " + std::to_string(L.Version));
        auto H = Empty(L.Version);
        EXPECT_EQ(H->GetHeaderSize(), L.Size);
        // Versions 1 to 3 hold a single character, given here in lower case to show that it is
        // stored in upper case.
        H->SetIdentifier(L.Version >= 4 ? "K7" : "k");
        // Two different bytes make a swapped byte order visible.
        H->SetSamplePeriod(0x1234);
        H->SetSensorCount(static_cast<uint8_t>(L.MostSensors));
        for (int s = 0; s < L.MostSensors; ++s) {
            // Each sensor gets its own value, and the two-byte values differ in both halves:
            // sensor 0 has 0x0102, sensor 7 has 0x0810.
            H->SetSensorValue(static_cast<uint8_t>(s), static_cast<uint16_t>(L.ValueWidth == 1 ? 0xA0 + s : 0x0102 * (s + 1)));
            H->SetSensorFlags(static_cast<uint8_t>(s), static_cast<uint8_t>(0x81 + 2 * s));
        }
        H->SetElemCount(static_cast<uint8_t>(L.MostElems));
        for (int e = 0; e < L.MostElems; ++e) {
            H->SetElemNumber(static_cast<uint8_t>(e), static_cast<uint8_t>(e * 2));
            // The extra % 4 keeps offsets within 0 to 96, because versions 3 and 4 refuse 128. In
            // version 5, element 5 therefore gets 32 * (5 % 8 % 4) = 32.
            H->SetElemSensorOffset(static_cast<uint8_t>(e), static_cast<uint8_t>(32 * (e % L.MostSensors % 4)));
        }
        // One check covers all the setters above, since an accepted call does not clear an earlier
        // code.
        ASSERT_EQ(H->ErrorCode, 0);

        // The raw bytes are compared as well as the getters; a setter and getter sharing the same
        // wrong offset would otherwise agree with each other.
        const uint8_t *B = H->HeaderBytes;
        if (L.Version >= 4) {
            EXPECT_EQ(B[2], 'K');
            EXPECT_EQ(B[3], '7');
            EXPECT_EQ(H->GetIdentifier(), "K7");
        } else {
            EXPECT_EQ(B[2], 'K');
            EXPECT_EQ(H->GetIdentifier(), "K");
        }
        EXPECT_EQ(B[L.Period], 0x12) << "high byte first";
        EXPECT_EQ(B[L.Period + 1], 0x34);
        EXPECT_EQ(H->GetSamplePeriod(), 0x1234);
        EXPECT_EQ(B[L.SensorCount], L.MostSensors);
        EXPECT_EQ(H->GetSensorCount(), L.MostSensors);
        for (int s = 0; s < L.MostSensors; ++s) {
            if (L.ValueWidth == 1) {
                EXPECT_EQ(B[L.SensorValues + s], 0xA0 + s);
                EXPECT_EQ(H->GetSensorValue(static_cast<uint8_t>(s)), 0xA0 + s);
            } else {
                int const V = 0x0102 * (s + 1);
                EXPECT_EQ(B[L.SensorValues + 2 * s], V >> 8);
                EXPECT_EQ(B[L.SensorValues + 2 * s + 1], V & 0xFF);
                EXPECT_EQ(H->GetSensorValue(static_cast<uint8_t>(s)), V);
            }
            EXPECT_EQ(B[L.Flags + s], 0x81 + 2 * s);
            EXPECT_EQ(H->GetSensorFlags(static_cast<uint8_t>(s)), 0x81 + 2 * s);
        }
        EXPECT_EQ(B[L.ElemCount], L.MostElems);
        EXPECT_EQ(H->GetElemCount(), L.MostElems);
        for (int e = 0; e < L.MostElems; ++e) {
            // Each table entry is a pair, number first and sensor offset second, so entry 3 of
            // version 5 lies at 32 + 6 = 38 and 39.
            EXPECT_EQ(B[L.Table + 2 * e], e * 2);
            EXPECT_EQ(B[L.Table + 2 * e + 1], 32 * (e % L.MostSensors % 4));
            EXPECT_EQ(H->GetElemNumber(static_cast<uint8_t>(e)), e * 2);
            EXPECT_EQ(H->GetElemSensorOffset(static_cast<uint8_t>(e)), 32 * (e % L.MostSensors % 4));
        }
        // Outside the version's range the getters give 0.
        EXPECT_EQ(H->GetSensorValue(static_cast<uint8_t>(L.MostSensors)), 0);
        EXPECT_EQ(H->GetSensorFlags(static_cast<uint8_t>(L.MostSensors)), 0);
        EXPECT_EQ(H->GetElemNumber(static_cast<uint8_t>(L.MostElems)), 0);
        EXPECT_EQ(H->GetElemSensorOffset(static_cast<uint8_t>(L.MostElems)), 0);
        // Nothing beyond the last table entry was touched.
        for (int i = L.Table + 2 * L.MostElems; i < SignalHeaderBytes; ++i)
            ASSERT_EQ(B[i], (L.Version <= 2 && i <= 46) || (L.Version == 3 && i <= 56) ? 0xFF : 0) << i;
    }
}

TEST(SignalHeaderLayoutTest, Version2TableRunsPastItsStoredHeader)
{
    auto H = Empty(2);
    // 20 is within version 2's limit of 22, so the count and the entries below are accepted
    // without an error.
    H->SetElemCount(20);
    H->SetElemNumber(18, 0x40);
    H->SetElemNumber(19, 0x50);
    EXPECT_EQ(H->ErrorCode, 0);
    EXPECT_EQ(H->GetHeaderSize(), 47);
    // Entry 18 starts at 11 + 36 = 47: already outside the stored 47 bytes.
    EXPECT_EQ(H->HeaderBytes[47], 0x40);
    // Entry 19 starts at 11 + 38 = 49. The setter and getter work on the full buffer and are not
    // bounded by GetHeaderSize.
    EXPECT_EQ(H->HeaderBytes[49], 0x50);
    EXPECT_EQ(H->GetElemNumber(19), 0x50);
}

TEST(SignalHeaderSetterTest, RefusedValuesStoreNothingAndSetTheirCode)
{
    // The code depends on the version as well as the field. Too many elements gives 24, 40 and 56
    // in versions 1 to 3 and 72 in both 4 and 5, whereas a bad sensor count gives 21 in versions 1
    // to 3. Many cases sit one step past a limit, such as index 18 where the last valid one is 17.
    struct Case {
        int Version;
        const char *What;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*Call)(TkeloSignalHeader &);
        int32_t Code;
    } const Cases[] = {
        {1, "identifier digit", [](TkeloSignalHeader &H) { H.SetIdentifier("1"); }, 19},
        {3, "empty identifier", [](TkeloSignalHeader &H) { H.SetIdentifier(""); }, 19},
        {4, "empty identifier", [](TkeloSignalHeader &H) { H.SetIdentifier(""); }, 65},
        {5, "second character", [](TkeloSignalHeader &H) { H.SetIdentifier("A-"); }, 67},
        {1, "period 0", [](TkeloSignalHeader &H) { H.SetSamplePeriod(0); }, 20},
        {3, "period 0", [](TkeloSignalHeader &H) { H.SetSamplePeriod(0); }, 20},
        {4, "period 0", [](TkeloSignalHeader &H) { H.SetSamplePeriod(0); }, 68},
        {2, "3 sensors", [](TkeloSignalHeader &H) { H.SetSensorCount(3); }, 21},
        {3, "0 sensors", [](TkeloSignalHeader &H) { H.SetSensorCount(0); }, 21},
        {4, "5 sensors", [](TkeloSignalHeader &H) { H.SetSensorCount(5); }, 69},
        {5, "9 sensors", [](TkeloSignalHeader &H) { H.SetSensorCount(9); }, 69},
        {1, "value index 2", [](TkeloSignalHeader &H) { H.SetSensorValue(2, 1); }, 22},
        {2, "value above a byte", [](TkeloSignalHeader &H) { H.SetSensorValue(0, 256); }, 22},
        {3, "value index 2", [](TkeloSignalHeader &H) { H.SetSensorValue(2, 1); }, 54},
        {4, "value index 4", [](TkeloSignalHeader &H) { H.SetSensorValue(4, 1); }, 70},
        {5, "value index 8", [](TkeloSignalHeader &H) { H.SetSensorValue(8, 1); }, 70},
        {1, "flags 0x85", [](TkeloSignalHeader &H) { H.SetSensorFlags(0, 0x85); }, 23},
        {1, "flags without bit 0", [](TkeloSignalHeader &H) { H.SetSensorFlags(0, 0x82); }, 23},
        {2, "flags 0x85", [](TkeloSignalHeader &H) { H.SetSensorFlags(0, 0x85); }, 39},
        {2, "flags index 2", [](TkeloSignalHeader &H) { H.SetSensorFlags(2, 0x01); }, 39},
        {3, "flags low bits 0", [](TkeloSignalHeader &H) { H.SetSensorFlags(0, 0xFC); }, 55},
        {4, "flags index 4", [](TkeloSignalHeader &H) { H.SetSensorFlags(4, 1); }, 71},
        {5, "flags index 8", [](TkeloSignalHeader &H) { H.SetSensorFlags(8, 1); }, 71},
        {1, "19 elements", [](TkeloSignalHeader &H) { H.SetElemCount(19); }, 24},
        {2, "23 elements", [](TkeloSignalHeader &H) { H.SetElemCount(23); }, 40},
        {3, "0 elements", [](TkeloSignalHeader &H) { H.SetElemCount(0); }, 56},
        {4, "45 elements", [](TkeloSignalHeader &H) { H.SetElemCount(45); }, 72},
        {5, "89 elements", [](TkeloSignalHeader &H) { H.SetElemCount(89); }, 72},
        {1, "number index 18", [](TkeloSignalHeader &H) { H.SetElemNumber(18, 1); }, 25},
        {2, "number index 22", [](TkeloSignalHeader &H) { H.SetElemNumber(22, 1); }, 41},
        {3, "number index 22", [](TkeloSignalHeader &H) { H.SetElemNumber(22, 1); }, 57},
        {4, "number index 44", [](TkeloSignalHeader &H) { H.SetElemNumber(44, 1); }, 73},
        {5, "number index 88", [](TkeloSignalHeader &H) { H.SetElemNumber(88, 1); }, 73},
        {1, "offset 16", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(0, 16); }, 26},
        {2, "offset index 22", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(22, 0); }, 42},
        {3, "offset 128", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(0, 128); }, 58},
        {4, "offset 128", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(0, 128); }, 74},
        {5, "offset 33", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(0, 33); }, 74},
        {5, "offset index 88", [](TkeloSignalHeader &H) { H.SetElemSensorOffset(88, 0); }, 74},
    };
    for (auto const &C : Cases) {
        // Each case needs a new header because ErrorCode would carry over from the case before.
        auto H = Empty(C.Version);
        uint8_t Before[SignalHeaderBytes];
        std::memcpy(Before, H->HeaderBytes, sizeof Before);
        C.Call(*H);
        EXPECT_EQ(H->ErrorCode, C.Code) << "version " << C.Version << ": " << C.What;
        // A refused second identifier character keeps the first one (tested below).
        if (C.Code != 67) {
            // The whole buffer is compared, so a refused index that still wrote beyond the header
            // would show up too.
            EXPECT_EQ(std::memcmp(Before, H->HeaderBytes, sizeof Before), 0)
                << "version " << C.Version << ": " << C.What << " stored something";
        }
    }
}

TEST(SignalHeaderSetterTest, AcceptedValuesLeaveAnEarlierCode)
{
    auto H = Empty(1);
    // ErrorCode is sticky: the valid call that follows stores its value but leaves 21 standing. A
    // caller can run several setters and check once at the end, but must not read the code as the
    // result of the last call.
    H->SetSensorCount(3);
    ASSERT_EQ(H->ErrorCode, 21);
    H->SetSensorCount(2);
    EXPECT_EQ(H->ErrorCode, 21);
    EXPECT_EQ(H->GetSensorCount(), 2);
}

TEST(SignalHeaderSetterTest, FlagPatternsOfEachVersion)
{
    // Accepted is indexed by version - 1. Later versions are more lenient: 0x21 is refused by
    // version 1 alone, 0x85 and 0x02 by versions 1 and 2, and 0x00, with both low bits clear, by
    // all but 4 and 5.
    struct Case {
        uint8_t Flags;
        bool Accepted[5];
    } const Cases[] = {
        {0x83, {true, true, true, true, true}},
        {0x85, {false, false, true, true, true}},
        {0x21, {false, true, true, true, true}},
        {0x02, {false, false, true, true, true}},
        {0x00, {false, false, false, true, true}},
    };
    for (auto const &C : Cases)
        for (int v = 1; v <= 5; ++v) {
            auto H = Empty(v);
            H->SetSensorFlags(1, C.Flags);
            // The cast to int prints the flags as a number; a uint8_t would be streamed as a
            // character.
            EXPECT_EQ(H->ErrorCode == 0, C.Accepted[v - 1]) << "version " << v << " flags " << int(C.Flags);
            if (C.Accepted[v - 1]) {
                EXPECT_EQ(H->GetSensorFlags(1), C.Flags);
            }
        }
}

TEST(SignalHeaderSetterTest, IdentifiersOfVersions4And5)
{
    auto H = Empty(5);
    H->SetIdentifier("a");
    EXPECT_EQ(H->ErrorCode, 0);
    EXPECT_EQ(H->HeaderBytes[2], 'A');
    EXPECT_EQ(H->HeaderBytes[3], 0);
    // Both identifier bytes are returned even when the second is zero, so the expected string
    // needs an explicit length; a plain "A" would compare unequal.
    EXPECT_EQ(H->GetIdentifier(), std::string("A\0", 2));

    H->SetIdentifier("#x"); // neither letter nor digit: ignored without an error
    EXPECT_EQ(H->ErrorCode, 0);
    EXPECT_EQ(H->HeaderBytes[2], 'A');

    // A digit may come first here, unlike in version 1, which refuses "1" with code 19.
    H->SetIdentifier("9Z");
    EXPECT_EQ(H->GetIdentifier(), "9Z");

    auto H4 = Empty(4);
    // The first character is stored before the second is checked, so this refusal leaves a
    // half-changed identifier behind.
    H4->SetIdentifier("B!");
    EXPECT_EQ(H4->ErrorCode, 67);
    EXPECT_EQ(H4->HeaderBytes[2], 'B') << "the first character is kept";
    EXPECT_EQ(H4->HeaderBytes[3], 0);
}

// ---- Built from a function area ---------------------------------------------

TEST(SignalHeaderFromFATest, Version5OfThreeSensors)
{
    // Three sensors with 4 elements each make 12 positions, so a cycle of 24000 gives a sample
    // period of 24000 / 12 = 2000. The lower-case name comes back in upper case.
    FAFixture F(3, 4, 24000, 0x20, "f");
    auto H = CreateSignalHeader(5, F.FA.get(), true);
    ASSERT_NE(H, nullptr);
    EXPECT_EQ(H->ErrorCode, 0);
    EXPECT_EQ(H->HeaderBytes[0], 0xFF);
    EXPECT_EQ(H->HeaderBytes[1], 5);
    EXPECT_EQ(H->GetIdentifier(), std::string("F\0", 2));
    EXPECT_EQ(H->GetSamplePeriod(), 2000);
    EXPECT_EQ(H->GetSensorCount(), 3);
    for (int s = 0; s < 3; ++s) {
        // The sensor values stay 0 when a header is built from an area.
        EXPECT_EQ(H->GetSensorValue(static_cast<uint8_t>(s)), 0);
        EXPECT_EQ(H->GetSensorFlags(static_cast<uint8_t>(s)), 0x81 + 2 * s) << "flags of the sensor's first element";
    }
    EXPECT_EQ(H->GetSensorFlags(3), 0);
    EXPECT_EQ(H->GetElemCount(), 12);
    for (int p = 0; p < 12; ++p) {
        // The offset is the element's address minus the table's base. Position 6 belongs to sensor
        // 1 at 0x40, so its offset is 0x40 - 0x20 = 32 and its number is 16 * 2 = 32.
        EXPECT_EQ(H->GetElemSensorOffset(static_cast<uint8_t>(p)), 32 * (p / 4));
        EXPECT_EQ(H->GetElemNumber(static_cast<uint8_t>(p)), 16 * (p % 4));
    }
    // Twelve entries take 24 bytes from offset 32, so the rest of the table, from 56 to 207, keeps
    // its 0xFF fill.
    for (int i = 32 + 24; i < 208; ++i)
        ASSERT_EQ(H->HeaderBytes[i], 0xFF) << i;
}

TEST(SignalHeaderFromFATest, SamplePeriodRoundsHalvesToEven)
{
    // The period is cycle time divided by element count. 25 / 10 = 2.5 goes down to 2 and 35 / 10
    // = 3.5 goes up to 4, both to the even neighbour, while 2.6 and 1.4 round as usual. 65535 with
    // one element is the largest period the field holds.
    struct Case {
        uint16_t CycleTime;
        int Elems;
        uint16_t Period;
    } const Cases[] = {{20000, 10, 2000}, {25, 10, 2}, {35, 10, 4}, {26, 10, 3}, {14, 10, 1}, {65535, 1, 65535}};
    for (auto const &C : Cases) {
        FAFixture F(1, C.Elems, C.CycleTime);
        auto H = CreateSignalHeader(4, F.FA.get(), false);
        EXPECT_EQ(H->GetSamplePeriod(), C.Period) << C.CycleTime << " / " << C.Elems;
    }
    // Too short a cycle for its elements rounds to period 0, which is refused.
    FAFixture F(1, 10, 4);
    // 4 / 10 = 0.4 rounds to 0, which the period setter refuses with 68.
    EXPECT_EQ(CreateSignalHeader(5, F.FA.get(), false)->ErrorCode, 68);
}

TEST(SignalHeaderFromFATest, AreasThatAVersionCannotHold)
{
    {
        // Three sensors exceed version 1's limit of two. The sensor count is set before the
        // elements, so the element count is still 0 and the table untouched when filling stops.
        FAFixture F(3, 2);
        auto H = CreateSignalHeader(1, F.FA.get(), false);
        EXPECT_EQ(H->ErrorCode, 21);
        EXPECT_EQ(H->GetElemCount(), 0) << "filling stops at the first error";
        EXPECT_EQ(H->HeaderBytes[11], 0xFF);
        try {
            // The same failure with the last argument true throws instead of returning a header
            // with its code.
            CreateSignalHeader(1, F.FA.get(), true);
            ADD_FAILURE() << "no ESignalHeaderError";
        } catch (const ESignalHeaderError &E) {
            EXPECT_EQ(std::string(E.what()),
                      "\r\nE15: Functionarea could not be represented by Signal-Fileheader Version 1.");
        }
    }
    {
        // 20 elements are too many for version 1, which takes 18, but fit version 2, which takes
        // 22.
        FAFixture F(2, 10); // 20 elements
        try {
            CreateSignalHeader(1, F.FA.get(), true);
            ADD_FAILURE() << "no ESignalHeaderError";
        } catch (const ESignalHeaderError &E) {
            std::string const M = E.what();
            // Just the code at the front and the version at the end are compared, leaving the
            // wording between them open.
            EXPECT_EQ(M.substr(0, 7), "\r\nE18: ");
            EXPECT_EQ(M.substr(M.size() - 2), "1.");
        }
        EXPECT_EQ(CreateSignalHeader(2, F.FA.get(), true)->ErrorCode, 0);
    }
    {
        FAFixture F(1, 3);
        // The count is cleared after building, so the area still has a table but no elements to
        // divide the cycle time by.
        F.Tab().ElemCount = 0;
        EXPECT_EQ(CreateSignalHeader(5, F.FA.get(), false)->ErrorCode, SigErrNoElements);
    }
    {
        // More positions than a byte can count: refused, not cut to 8 bits.
        FAFixture F(1, 1);
        // Cut to 8 bits, 300 would become 44, a count version 5 accepts, and the header would
        // silently describe the wrong number of elements.
        F.Tab().ElemCount = 300;
        EXPECT_EQ(CreateSignalHeader(5, F.FA.get(), false)->ErrorCode, 72);
    }
    {
        // An element below the table's base has no sensor offset.
        FAFixture F(2, 2, 20000, 0x40);
        // 0x30 lies 16 below the base 0x40. The refused offset is not written, so the entry still
        // reads as its 0xFF fill.
        F.Tab().Elems[3].SetAddress(0x30);
        auto H = CreateSignalHeader(5, F.FA.get(), false);
        EXPECT_EQ(H->ErrorCode, 74);
        EXPECT_EQ(H->GetElemSensorOffset(3), 0xFF);
    }
    {
        // A fifth sensor (offset 128) fits version 5 only.
        FAFixture F(5, 1);
        EXPECT_EQ(CreateSignalHeader(5, F.FA.get(), false)->ErrorCode, 0);
        // Version 4 stops at the sensor count, 5 against a limit of 4, before any offset is tried;
        // hence 69 and not 74.
        EXPECT_EQ(CreateSignalHeader(4, F.FA.get(), false)->ErrorCode, 69);
    }
    {
        // "%" is neither letter nor digit. Version 5 ignores it without an error and leaves both
        // identifier bytes 0, while version 3 refuses it with 19.
        FAFixture F(1, 2, 20000, 0, "%");
        auto H = CreateSignalHeader(5, F.FA.get(), true);
        EXPECT_EQ(H->ErrorCode, 0);
        EXPECT_EQ(H->HeaderBytes[2], 0);
        EXPECT_EQ(H->HeaderBytes[3], 0);
        EXPECT_EQ(CreateSignalHeader(3, F.FA.get(), false)->ErrorCode, 19);
    }
}

TEST(SignalHeaderFromFATest, NoAreaOrNoVersion)
{
    FAFixture F(1, 2);
    // An unknown version gives a null pointer and no exception, even with throwing requested, so
    // callers have to test the result.
    EXPECT_EQ(CreateSignalHeader(6, F.FA.get(), true), nullptr);
    EXPECT_EQ(CreateSignalHeader(0, nullptr, true), nullptr);
    // Having no area is not an error: the header comes back unfilled, with an element count of 0.
    auto H = CreateSignalHeader(3, nullptr, true);
    ASSERT_NE(H, nullptr);
    EXPECT_EQ(H->ErrorCode, 0);
    EXPECT_EQ(H->GetElemCount(), 0);
    delete F.FA->CycleTab;
    // The pointer is cleared after the delete so that the next call meets an area without a table,
    // not a freed one.
    F.FA->CycleTab = nullptr;
    EXPECT_EQ(CreateSignalHeader(5, F.FA.get(), true)->ErrorCode, 0);
    // Starting at -1 shows that the call itself writes the 0.
    int32_t Code = -1;
    auto H4 = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_4>(nullptr, Code);
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(H4->HeaderBytes[1], 4);
}

// ---- Raw signal files ---------------------------------------------------------

TEST(RawSignalFileHeaderTest, EveryVersionWrittenWithCyclesAndReadBack)
{
    for (int v = 1; v <= 5; ++v) {
        for (bool EightBit : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(v) + (EightBit ? " 8-bit" : " 16-bit"));
            // Two sensors with 3 elements each stay within the limits of all five versions, so one
            // area serves every pass.
            FAFixture F(2, 3, 6000);
            auto H = CreateSignalHeader(static_cast<uint8_t>(v), F.FA.get(), true);
            std::stringstream File(std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(WriteSignalHeader(File, *H));
            // The values mix both byte halves and the extremes. With 8 bits only the low byte
            // survives, so 0x0102 reads back as 2 and 0x8000 as 0.
            std::vector<uint16_t> Cycle{0x0102, 0x0304, 0xFFFF, 0, 7, 0x8000};
            ASSERT_TRUE(WriteSignalCycle(File, Cycle, EightBit));
            ASSERT_TRUE(WriteSignalCycle(File, Cycle, EightBit));
            std::string Bytes = File.str();
            // For version 4 this is 108 + 2 * 6 * 2 = 132 bytes with 16 bits and 108 + 12 = 120
            // with 8 bits.
            ASSERT_EQ(Bytes.size(), size_t(H->GetHeaderSize()) + 2 * 6 * (EightBit ? 1 : 2));
            if (!EightBit) {
                // Cycle values are stored low byte first, the opposite of the two-byte fields in
                // the header.
                EXPECT_EQ(uint8_t(Bytes[H->GetHeaderSize()]), 0x02) << "low byte first";
                EXPECT_EQ(uint8_t(Bytes[H->GetHeaderSize() + 1]), 0x01);
            }
            Bytes.push_back('\x55'); // a partial cycle is not counted
            // In version 4 with 16 bits, 133 - 108 leaves 25 bytes; at 12 bytes a cycle that is 2
            // whole cycles and one byte over.
            EXPECT_EQ(SignalFileCycleCount(int64_t(Bytes.size()), *H, EightBit), 2);

            std::istringstream In(Bytes, std::ios::binary);
            // Reading the header has to leave the stream exactly at the first cycle, because the
            // cycles are read from the same stream below.
            auto R = ReadSignalHeader(In);
            ASSERT_NE(R, nullptr);
            EXPECT_EQ(R->GetVersion(), v);
            // The comparison stops at the stored size, which is all that reached the file.
            EXPECT_EQ(std::memcmp(R->HeaderBytes, H->HeaderBytes, size_t(H->GetHeaderSize())), 0);
            EXPECT_EQ(R->GetElemCount(), 6);
            std::vector<uint16_t> Got;
            for (int c = 0; c < 2; ++c) {
                ASSERT_TRUE(ReadSignalCycle(In, R->GetElemCount(), EightBit, Got));
                for (size_t i = 0; i < Cycle.size(); ++i)
                    EXPECT_EQ(Got[i], EightBit ? (Cycle[i] & 0xFF) : Cycle[i]);
            }
            // One leftover byte is not enough for a third cycle, so the read reports failure.
            EXPECT_FALSE(ReadSignalCycle(In, R->GetElemCount(), EightBit, Got));
        }
    }
}

TEST(RawSignalFileHeaderTest, DamagedFilesAreRefused)
{
    FAFixture F(2, 3, 6000);
    auto H = CreateSignalHeader(4, F.FA.get(), true);
    // 108 is the full stored size of version 4, so the case cut to 107 bytes is short by exactly
    // one.
    std::string Good(reinterpret_cast<const char *>(H->HeaderBytes), 108);

    // Strings containing zero bytes are built with an explicit length, as a literal would end at
    // the first zero. The 300 bytes of padding exceed every header size, so those two cases fail
    // on their version and not on length. The short version 1 case has 2 + 44 = 46 of its 47
    // bytes.
    struct Case {
        const char *What;
        std::string Bytes;
    } const Cases[] = {
        {"empty", ""},
        {"one byte", "\xFF"},
        {"version 0", std::string("\xFF\x00", 2) + std::string(300, '\0')},
        {"version 6", std::string("\xFF\x06", 2) + std::string(300, '\0')},
        {"version 4 cut short", Good.substr(0, 107)},
        {"version 1 cut short", std::string("\xFF\x01", 2) + std::string(44, '\0')},
    };
    for (auto const &C : Cases) {
        std::istringstream In(C.Bytes, std::ios::binary);
        EXPECT_EQ(ReadSignalHeader(In), nullptr) << C.What;
    }

    // A header counting no elements has no cycles and reads none.
    TkeloSignalHeader_5 Zero;
    // The element count of 0 would make the cycle size 0, so the answer has to come without
    // dividing by it.
    EXPECT_EQ(SignalFileCycleCount(5000, Zero, false), 0);
    // 10 - 108 is negative; the count is 0 in that case.
    EXPECT_EQ(SignalFileCycleCount(10, *H, false), 0) << "shorter than the header";
    std::istringstream In(std::string(100, '\1'), std::ios::binary);
    // The marker value 9 shows whether a failed read touches the caller's vector.
    std::vector<uint16_t> V{9};
    EXPECT_FALSE(ReadSignalCycle(In, 0, false, V));
    // 60 values of 2 bytes need 120 bytes, but the stream holds 100.
    EXPECT_FALSE(ReadSignalCycle(In, 60, false, V)) << "file ends within the cycle";
    EXPECT_EQ(V, std::vector<uint16_t>{9}) << "values unchanged";
}
