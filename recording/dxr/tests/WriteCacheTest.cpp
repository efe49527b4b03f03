/*
 * Runs the write cache on real descriptors and checks what reaches them: the order of small and
 * large blocks, the failures of a short and of a refused write, and the end of its thread. Blocks
 * go in through putBlock and come out at writeToFile or when the cache is destroyed. The cache
 * does not close the descriptor here, so each test lets the cache go first and closes the
 * descriptor afterwards. The failure tests also catch standard output, because the error text is
 * part of what they expect.
 */
#include "WriteCache.h"

#include "DeviceNodeSupport.h"
#include "DxrTestUtil.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using dxrtest::StdoutPipe;
using dxrtest::TempDir;

namespace {

// Counts the entries of /proc/self/task, one for each thread of this process, leaving out "." and
// ".."; -1 if the directory cannot be opened.
int threadCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

using q60test::FileSizeLimit;

} // namespace

TEST(WriteCache, WritesEveryBlockInOrder)
{
    TempDir dir;
    std::string path = dir.file("blocks.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> expected;
    {
        WriteCache cache(fd);
        // Small blocks gather in the buffer; a large one goes straight through
        // after what is buffered.
        for (int i = 0; i < 1000; ++i) {
            // Sizes run from 1 to 300 and start over: i = 299 gives 300 bytes, i = 300 gives 1.
            // The fill is the low byte of i, so blocks that changed places would show.
            std::vector<uint8_t> block(static_cast<size_t>(1 + i % 300), static_cast<uint8_t>(i));
            ASSERT_TRUE(cache.putBlock(static_cast<int>(block.size()), block.data()));
            expected.insert(expected.end(), block.begin(), block.end());
            if (i == 500) {
                std::vector<uint8_t> big(200000, 0xEE);
                ASSERT_TRUE(cache.putBlock(static_cast<int>(big.size()), big.data()));
                expected.insert(expected.end(), big.begin(), big.end());
            }
        }
        EXPECT_TRUE(cache.writeToFile());
        EXPECT_FALSE(cache.hasFailed());
    }
    ::close(fd);
    EXPECT_EQ(dxrtest::readFile(path), expected);
}

TEST(WriteCache, ShortWriteIsReportedAndSticky)
{
    TempDir dir;
    std::string path = dir.file("short.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(100, 0x42);
    std::string printed;
    {
        WriteCache cache(fd);
        FileSizeLimit limit(12);
        StdoutPipe out;
        EXPECT_TRUE(cache.putBlock(100, block.data())); // buffered
        EXPECT_FALSE(cache.writeToFile());
        EXPECT_TRUE(cache.hasFailed());
        EXPECT_FALSE(cache.putBlock(10, block.data()));
        EXPECT_FALSE(cache.writeToFile());
        printed = out.finish();
    }
    ::close(fd);
    EXPECT_EQ(printed, "write error: only 12 out of 100written\n");
    // Read after the cache is gone: its destruction added nothing to the 12 bytes.
    EXPECT_EQ(dxrtest::readFile(path).size(), 12u);
}

TEST(WriteCache, FailedWriteIsReportedWithTheErrorNumber)
{
    // A full disk: a device of the test's own with the numbers of /dev/full, never the system's.
    TempDir dir;
    std::string why;
    if (!q60test::MakeDeviceNode(dir.file("full"), "/dev/full", why))
        GTEST_SKIP() << why;
    int fd = ::open(dir.file("full").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(64, 1);
    std::string printed;
    {
        WriteCache cache(fd);
        StdoutPipe out;
        // The 64 bytes are only buffered, so the full device shows first at writeToFile.
        EXPECT_TRUE(cache.putBlock(64, block.data()));
        EXPECT_FALSE(cache.writeToFile());
        EXPECT_FALSE(cache.putBlock(64, block.data()));
        printed = out.finish();
    }
    ::close(fd);
    EXPECT_EQ(printed, "write error: 28\n"); // ENOSPC
}

TEST(WriteCache, DestructionEndsTheWorkerThread)
{
    TempDir dir;
    int fd = ::open(dir.file("t.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int before = threadCount();
    auto *cache = new WriteCache(fd);
    EXPECT_EQ(threadCount(), before + 1);
    uint8_t byte = 1;
    cache->putBlock(1, &byte);
    // Nothing called writeToFile, so the destructor has to write the byte, and the descriptor must
    // still be open here.
    delete cache;
    EXPECT_EQ(threadCount(), before);
    ::close(fd);
    // What was still buffered reached the file.
    EXPECT_EQ(dxrtest::readFile(dir.file("t.bin")).size(), 1u);
}
