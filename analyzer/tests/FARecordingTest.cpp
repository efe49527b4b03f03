// A function area records cycles, door changes and temperatures into a real
// signal file, which is read back through the recording library.
#include "UnitKeloQ60Cl.h"
#include "Q60TestSupport.h"

#include "SignalHeaders.h"
#include "UnitKeloDxr.h"
#include "UnitKeloSignalHeader.h"
#include "dxr_kq60w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Number of elements in every recorded cycle. The arrays in Open, the literal 3 in its metadata
// call and the expected values in the tests all have to change with it.
constexpr int Elements = 3;

class FARecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = q60test::FreshTestFolder("farec");
        TKeloDevInfo info;
        info.Kind = KeloKindFA;
        fa_ = std::make_unique<TKeloFAQ60>(info);
        // In microseconds. Cycle n is stamped (n - 1) * 6000, so cycle 2 reads back as 6000.
        fa_->CycleTime = 6000;
        TKeloCycleTab &t = *fa_->CycleTab;
        t.ShortName = "F";
        t.SensorCount = 1;
        for (int p = 0; p < Elements; ++p) {
            // All three elements sit at address 0, so they belong to the single sensor announced
            // by SensorCount.
            t.Elems[size_t(p)].SetAddress(0);
            t.Elems[size_t(p)].SetFlags(0x17);
            t.Elems[size_t(p)].ElemNo = uint8_t(16 * p);
        }
        t.ElemCount = Elements;
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT leaves its file open. It is closed here, before its
        // folder is removed.
        if (builder_)
            CloseSignalFileBuilderHandle(builder_);
        // With an error code remove_all reports failure instead of throwing, so a folder left over
        // does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this method, and
    // the calling test goes on. The header is built from fa_, so SetUp must have filled it.
    void Open()
    {
        ASSERT_TRUE(OpenSignalFileBuilderHandle(file_().c_str(), "Q60Desk", "1.0.0", nullptr, "", builder_));
        auto h = CreateSignalHeader(5, fa_.get(), true);
        Sig5Header header{};
        // Copies as many bytes as the recording library's structure holds, so HeaderBytes must be
        // at least that long.
        std::memcpy(header.bytes, h->HeaderBytes, sizeof header.bytes);
        const char *sensors[] = {"RNGE7.08"};
        const char *names[] = {"EA", "EI", "EM"};
        int32_t colours[Elements] = {0xFF0000, 0xFF00FF, 0x008080};
        int32_t kinds[Elements] = {1, 2, 3};
        unsigned char groups[Elements] = {1, 1, 1};
        const char *products[] = {"RNGE7"};
        const char *ids[] = {"0x000101"};
        const char *firmware[] = {"V1.20"};
        RECORDING_METADATA m;
        createRecordingMetadataFromSig5Header(&header, &m, "Front door", sensors, names, colours, kinds, groups, 3,
                                              1, products, ids, firmware);
        ASSERT_NE(writeSignalFileMetadata(builder_, &m), 0);
    }
    std::string file_() const { return (dir_ / "rec.dxr").string(); }

    std::filesystem::path dir_;
    std::unique_ptr<TKeloFAQ60> fa_;
    void *builder_ = nullptr;
};

// Writes three cycles, two door changes and two temperatures, closes the file and checks what the
// decoder returns. Refused calls are mixed in to show that they leave no trace in the file.
TEST_F(FARecording, CyclesDoorChangesAndTemperaturesReadBack)
{
    Open();
    uint32_t cycles = 0;
    for (short c = 1; c <= 3; ++c) {
        // The tens carry the cycle and the units the element: cycle 2 holds 20, 21, 22. A mixed-up
        // order would show in the values read back.
        const short values[Elements] = {short(c * 10), short(c * 10 + 1), short(c * 10 + 2)};
        ASSERT_TRUE(fa_->RecordCycleValues(builder_, cycles, values));
        EXPECT_EQ(cycles, uint32_t(c));
    }
    EXPECT_FALSE(fa_->RecordDoorChange(builder_, 0x80000000u, 0));   // cycle 0 is no cycle
    ASSERT_TRUE(fa_->RecordDoorChange(builder_, 0x80000000u, 1));    // opened in cycle 1: time 0
    ASSERT_TRUE(fa_->RecordDoorChange(builder_, 3));                 // packed: closed in cycle 3
    // Sensors and cycles both count from 1, so sensor 0 is refused here and cycle 0 in the next
    // call.
    EXPECT_FALSE(fa_->RecordTemperature(builder_, 0, "15", 1));
    EXPECT_FALSE(fa_->RecordTemperature(builder_, 1, "15", 0));
    // The text is a hexadecimal signed byte: F6 is 246, which reads back as 246 - 256 = -10.
    ASSERT_TRUE(fa_->RecordTemperature(builder_, 1, "F6", 2));
    ASSERT_TRUE(fa_->RecordTemperature(builder_, 1, "xyz", 3));     // no hex byte: 0
    ASSERT_TRUE(CloseSignalFileBuilderHandle(builder_));

    void *d = openSignalFileDecoder(file_().c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA m;
    int count = 0;
    ASSERT_TRUE(readSignalFileMetadata(d, &m, &count));
    EXPECT_EQ(count, 3);
    // The door change refused for cycle 0 is not counted.
    EXPECT_EQ(getDoorStatusChangeCount(d), 2);
    int number = 0;
    long long stamp = -1;
    signed char temp = 0;
    // Asks for the first stored reading of sensor 1. The refused readings took no place, so this
    // is the one of cycle 2.
    ASSERT_TRUE(getTemperature(d, 1, 1, &number, &stamp, &temp));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(stamp, 6000);
    EXPECT_EQ(temp, -10);
    ASSERT_TRUE(getTemperature(d, 1, 2, &number, &stamp, &temp));
    EXPECT_EQ(number, 3);
    EXPECT_EQ(temp, 0);
    short values[Elements];
    unsigned char left = 0, right = 0;
    int read = 0;
    while (readNextCycle(d, values, &number, &stamp, &left, &right)) {
        ++read;
        EXPECT_EQ(number, read);
        EXPECT_EQ(stamp, (read - 1) * 6000);   // the first cycle is stamped 0
        EXPECT_EQ(values[2], read * 10 + 2);
        // Ends the loop if the decoder never reports the end of the file.
        ASSERT_LE(read, 3);
    }
    EXPECT_EQ(read, 3);
    closeSignalFileDecoder(d);
}

// Without an open file each record call reports success and does nothing. Even cycle 0 and sensor
// 0, refused when a file is open, pass here, and the cycle counter stays at 5.
TEST_F(FARecording, NothingOpenOrRefused)
{
    uint32_t cycles = 5;
    const short values[Elements] = {};
    EXPECT_TRUE(fa_->RecordCycleValues(nullptr, cycles, values));
    EXPECT_EQ(cycles, 5u);
    EXPECT_TRUE(fa_->RecordDoorChange(nullptr, 0x80000000u, 0));
    EXPECT_TRUE(fa_->RecordDoorChange(nullptr, 0u));
    EXPECT_TRUE(fa_->RecordTemperature(nullptr, 0, "", 0));

    // A stamp beyond 32 bits is outside the recording model.
    Open();
    fa_->CycleTime = 60000;
    cycles = 100000;   // 6e9 microseconds
    EXPECT_THROW(fa_->RecordCycleValues(builder_, cycles, values), std::overflow_error);
    // The counter must not move when the stamp is refused.
    EXPECT_EQ(cycles, 100000u);
    // Cycle 100001 starts after 100000 full cycles: 100000 * 60000 = 6e9, above the 32-bit limit
    // of 4294967295.
    EXPECT_THROW(fa_->RecordDoorChange(builder_, 0, 100001), std::overflow_error);
}

} // namespace
