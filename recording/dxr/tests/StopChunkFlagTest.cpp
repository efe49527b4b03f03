// The stop chunk's directory flag: only 1 announces a directory; any other value opens
// the file as one without a directory (its chunks in file order).
#include "FileBuilder.h"
#include "FileDecoder.h"

#include "DxrSample.h"
#include "DxrTestUtil.h"

#include <gtest/gtest.h>

using namespace dxrtest;

// One good recording is written once and kept in memory, and each case puts its own last byte on a
// fresh copy, so the flag is all that differs between the files opened.
TEST(StopChunkFlag, OnlyOneAnnouncesADirectory)
{
    TempDir dir;
    const std::string path = dir.file("flag.dxr");
    SampleRecords rec;
    {
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 3, 1)}));
        unsigned char image[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(b.writeCycle(1, 0, 0, image));
        ASSERT_TRUE(b.close());
    }
    const std::vector<uint8_t> good = readFile(path);
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(good.back(), 1) << "the flag is the stop chunk's last byte";
    struct {
        uint8_t flag;
        bool directory;
    } cases[] = {{1, true}, {0, false}, {2, false}, {0x7F, false}, {0x80, false}, {0xFF, false}};
    // The values 2 and 0x7F would pass for a directory under a plain non-zero test, and 0x80 and
    // 0xFF do so as well, negative if read as signed bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.flag));
        std::vector<uint8_t> bytes = good;
        bytes.back() = c.flag;
        writeFile(path, bytes);
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        EXPECT_EQ(d.hasDirectory(), c.directory);
        int count = 0;
        // The call must succeed exactly when the directory is there; the count itself is not
        // compared.
        EXPECT_EQ(d.getDirTypeCount(&count), c.directory);
    }
}
