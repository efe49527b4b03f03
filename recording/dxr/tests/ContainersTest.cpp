/*
 * Tests the in-memory helpers of the library: the growing list, the directory of chunk positions
 * by type, the sort comparators, the message hook and the queue. The expected values pin down
 * growth steps, ordering and the answers for missing entries. The hook is global to the process,
 * so the tests that set it also clear it before they end, and they collect its messages in one
 * shared vector that each empties first.
 */
#include "ArrayList.h"
#include "DxrMessages.h"
#include "DxrRecords.h"

#include "DxrTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

TEST(ArrayList, GrowsByDoublingFromZero)
{
    ArrayList<int> list(0);
    EXPECT_EQ(list.getCapacity(), 0);
    std::vector<int> capacities;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.addEntry(i * 10), i);
        capacities.push_back(list.getCapacity());
    }
    // From zero the capacity goes to 1 and then doubles whenever the list is full; the fourth
    // entry still fits in 4.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.getEntry(i), i * 10);
    // getEntry hands out a reference, so an entry can be changed in place.
    list.getEntry(2) = 99;
    EXPECT_EQ(list.getEntry(2), 99);
}

TEST(ArrayList, ClearRestoresTheInitialCapacity)
{
    ArrayList<int> list(3);
    for (int i = 0; i < 7; ++i)
        list.addEntry(i);
    // Seven entries take the capacity from 3 over 6 to 12.
    EXPECT_EQ(list.getCapacity(), 12);
    list.clear();
    EXPECT_EQ(list.getCapacity(), 3);
    EXPECT_EQ(list.getEntryCount(), 0);
    list.addEntry(5);
    EXPECT_EQ(list.getEntry(0), 5);
}

TEST(ArrayList, GetAllEntriesCopiesAtMostTheCount)
{
    ArrayList<int> list(2);
    list.addEntry(1);
    list.addEntry(2);
    list.addEntry(3);
    // The -7 is a guard: it must survive both copies. The second one fills only indexes 3 and 4
    // although the list has three entries.
    int buffer[6] = {0, 0, 0, 0, 0, -7};
    EXPECT_EQ(list.getAllEntries(5, buffer), 3);
    EXPECT_EQ(std::vector<int>(buffer, buffer + 6), (std::vector<int>{1, 2, 3, 0, 0, -7}));
    EXPECT_EQ(list.getAllEntries(2, buffer + 3), 2);
    EXPECT_EQ(buffer[3], 1);
    EXPECT_EQ(buffer[5], -7);
}

TEST(ArrayList, SortsWithTheIntComparator)
{
    ArrayList<int> list(1);
    for (int v : {300, 100, 200, INT_MIN, INT_MAX, -5})
        list.addEntry(v);
    list.sort(_compareInt);
    std::vector<int> sorted(6);
    list.getAllEntries(6, sorted.data());
    // Far-apart values must not overflow the comparison.
    EXPECT_EQ(sorted, (std::vector<int>{INT_MIN, -5, 100, 200, 300, INT_MAX}));
}

TEST(ChunkDirectory, KeepsTypesInFirstOrderAndSorts)
{
    ChunkDirectory dir;
    // The position comes first, then the type.
    dir.addEntry(40, 5);
    dir.addEntry(20, 3);
    dir.addEntry(10, 5);
    EXPECT_EQ(dir.getTypeCount(), 2);
    EXPECT_EQ(dir.getType(0), 5);
    EXPECT_EQ(dir.getType(1), 3);
    EXPECT_EQ(dir.getType(2), -1);
    EXPECT_EQ(dir.getPositionsCount(5), 2);
    EXPECT_EQ(dir.getPositionsCount(9), 0);
    EXPECT_EQ(dir.getTypeDirectory(9), nullptr);
    ASSERT_NE(dir.getTypeDirectory(3), nullptr);
    int positions[4] = {};
    EXPECT_EQ(dir.getPositions(5, 4, positions), 2);
    EXPECT_EQ(positions[0], 40);
    EXPECT_EQ(positions[1], 10);
    EXPECT_EQ(dir.getPositions(9, 4, positions), 0);
    EXPECT_FALSE(dir.sortPositions(9));

    // Sorts the types as well as the positions within each, and returns the number of types.
    EXPECT_EQ(dir.sortAll(), 2);
    int types[3] = {};
    EXPECT_EQ(dir.getTypes(3, types), 2);
    EXPECT_EQ(types[0], 3);
    EXPECT_EQ(types[1], 5);
    dir.getPositions(5, 4, positions);
    EXPECT_EQ(positions[0], 10);
    EXPECT_EQ(positions[1], 40);
}

TEST(Comparators, PrintTheirComparisons)
{
    int a = 7;
    int b = 3;
    TYPE_DIRECTORY x{0x20000, nullptr};
    TYPE_DIRECTORY y{0x10000, nullptr};
    // The directory comparator gets pointers to pointers, as a sort over an array of pointers
    // passes them.
    const TYPE_DIRECTORY *px = &x;
    const TYPE_DIRECTORY *py = &y;
    // Takes what is printed from here until finish, so both comparisons are made in between and
    // their results checked afterwards.
    dxrtest::StdoutPipe out;
    int r1 = _positionComparatorFunc(&a, &b);
    int r2 = _directoryComparatorFunc(&px, &py);
    std::string printed = out.finish();
    EXPECT_GT(r1, 0);
    EXPECT_GT(r2, 0);
    EXPECT_EQ(printed, "comparing position 7 against position 3\ncomparing dir for 131072 against dir for 65536\n");
}

namespace {
// The hook is a plain function pointer with no room for context, so the messages go to a global.
std::vector<std::string> g_boxes;
void recordBox(char const *text, char const *caption)
{
    g_boxes.push_back(std::string(caption) + ": " + text);
}
} // namespace

TEST(DxrMessages, SilentUntilAHookIsSet)
{
    g_boxes.clear();
    setDxrMessageBoxHook(nullptr);
    dxrMessageBox("dropped", "x");
    setDxrMessageBoxHook(recordBox);
    EXPECT_EQ(getDxrMessageBoxHook(), &recordBox);
    dxrMessageBox("decode full", "wrong type");
    setDxrMessageBoxHook(nullptr);
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"wrong type: decode full"}));
}

TEST(Fifo, EmptyQueueAnswersEmptyAndDiesQuietly)
{
    g_boxes.clear();
    setDxrMessageBoxHook(recordBox);
    {
        // The inner scope destroys the queue while the hook is still set, so a message from its
        // destructor would be recorded.
        Fifo<CHUNK_ENTRY *> queue;
        EXPECT_TRUE(queue.isEmpty());
        EXPECT_EQ(queue.getEntry(), nullptr);
    }
    setDxrMessageBoxHook(nullptr);
    EXPECT_TRUE(g_boxes.empty());
}
