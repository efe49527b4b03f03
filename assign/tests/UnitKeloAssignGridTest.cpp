// The assignment grid as data: its predicates over tables of grids, the default
// assignment and the drag-and-drop rules.
#include "UnitKeloAssignGrid.h"
#include "UnitNorvCAN.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The values are chosen so that number order and text order agree: the upper part is the value
// shifted right by 14 bits, the lower part the remaining 14 bits in decimal. DevC gives 03_01110,
// DevB 04_00291 and DevA 10_09715, which is why the connected list in ValidGrid runs C, B, A.
const uint32_t DevA = 0x2A5F3, DevB = 0x10123, DevC = 0x0C456;

// Builds one sensor as a search would leave it. DevNo is the sensor's own number and Node the
// address it answers under; ValidGrid passes the same value for both, and the cases that need a
// mismatch change FoundId or OriginalId afterwards. Assigned sets the InUse mark that the grid
// keeps on the sensor, apart from the text in the assigned column.
std::unique_ptr<TKeloSenQ60AssignObject> Found(uint32_t DevNo, uint32_t Node, bool Assigned)
{
    auto o = std::make_unique<TKeloSenQ60AssignObject>();
    o->OriginalId = DevNo;
    o->FoundId = Node;
    o->FirstId = DevNo;
    o->MarkUpdated();
    o->InUse = Assigned ? 1 : 0;
    return o;
}

// Two doors of 2 and 1 sensors; the analyzer configured for A, B, C at their device
// numbers; connected: C, B, A (sorted), all assigned as configured.
TKeloAssignGrid ValidGrid()
{
    TKeloAssignGrid g;
    g.HasAnalyzer = true;
    g.SensorCount = 3;
    g.DoorCount = 2;
    // The arguments are first row, door number, address and number of positions, so door 1 fills
    // rows 1 and 2 and door 2 fills row 3. The two counts must add up to SensorCount, here 3, and
    // the first rows must follow on without a gap.
    g.ShowDoor(1, 1, 0x21, 2);
    g.ShowDoor(3, 2, 0x22, 1);
    g.AnalyzerSensors = {{DevA, CanDevNoToText(DevA)}, {DevB, CanDevNoToText(DevB)}, {DevC, CanDevNoToText(DevC)}};
    const uint32_t rows[3] = {DevA, DevB, DevC};
    for (int r = 1; r <= 3; ++r) {
        g.Cells[size_t(r)][AssignColAddress] = CanNodeIdToHexText(rows[r - 1]);
        g.Cells[size_t(r)][AssignColAssigned] = CanDevNoToText(rows[r - 1]);
    }
    const uint32_t connected[3] = {DevC, DevB, DevA};
    for (int r = 1; r <= 3; ++r) {
        // The connected column is a list of its own: connected row 1 holds C while assignment row
        // 1 holds A, and only B stands in row 2 of both. Text and object are set together, because
        // a drag needs both.
        g.Cells[size_t(r)][AssignColConnected] = CanDevNoToText(connected[r - 1]);
        g.Connected[size_t(r)] = Found(connected[r - 1], connected[r - 1], true);
    }
    return g;
}

// One row of the truth table: a change made to ValidGrid, then the expected answers in the order
// any, complete, valid, matches, up to date, unwritten. The flags are plain bools in aggregate
// order, so a swapped pair compiles and shows up only as a failing case.
struct PredicateCase {
    const char *name;
    std::function<void(TKeloAssignGrid &)> change;
    bool any, complete, valid, matches, upToDate, unwritten;
};

class AssignPredicates : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(AssignPredicates, Table)
{
    const PredicateCase &c = GetParam();
    TKeloAssignGrid g = ValidGrid();
    // The change works on a grid built anew for this case, so no case sees what another did.
    // EXPECT rather than ASSERT lets one run report all six answers, which shows whether a change
    // moved one predicate or several.
    c.change(g);
    EXPECT_EQ(g.AnyRowAssigned(), c.any) << c.name;
    EXPECT_EQ(g.AssignmentComplete(), c.complete) << c.name;
    EXPECT_EQ(g.AnalyzerAssignmentValid(), c.valid) << c.name;
    EXPECT_EQ(g.GridMatchesAnalyzer(), c.matches) << c.name;
    EXPECT_EQ(g.AssignmentUpToDate(), c.upToDate) << c.name;
    EXPECT_EQ(g.HasUnwrittenChanges(), c.unwritten) << c.name;
}

// The cases separate predicates that would look alike on an untouched grid. Valid compares the
// analyzer's entries with the sensors that answered, matches compares the address column with the
// analyzer's entries, and complete also needs the InUse marks. Tests are named by index because
// GoogleTest takes only letters, digits and underscores in a parameter name; the readable name
// goes into the failure message.
INSTANTIATE_TEST_SUITE_P(
    Grid, AssignPredicates,
    ::testing::Values(
        PredicateCase{"written and matching", [](TKeloAssignGrid &) {}, true, true, true, true, true, false},
        PredicateCase{"no analyzer", [](TKeloAssignGrid &g) { g.HasAnalyzer = false; }, true, true, false, false,
                      false, false},
        PredicateCase{"no sensor positions", [](TKeloAssignGrid &g) { g.SensorCount = 0; }, false, false, false,
                      false, false, false},
        PredicateCase{"rows swapped by a detection",
                      [](TKeloAssignGrid &g) {
                          // Both columns are swapped together, so rows 1 and 2 hold B and A with
                          // the right address beside the number. The assignment therefore stays
                          // complete, and only the comparison with the analyzer's entries, still A
                          // then B, fails.
                          std::swap(g.Cells[1][AssignColAddress], g.Cells[2][AssignColAddress]);
                          std::swap(g.Cells[1][AssignColAssigned], g.Cells[2][AssignColAssigned]);
                      },
                      true, true, true, false, false, true},
        PredicateCase{"row 2 free again",
                      [](TKeloAssignGrid &g) {
                          g.Cells[2][AssignColAssigned].clear();
                          g.Connected[2]->InUse = 0;
                      },
                      true, false, true, false, false, false},
        PredicateCase{"connected entry not marked",
                      [](TKeloAssignGrid &g) { g.Connected[3]->InUse = 0; }, true, false, true, true, false, false},
        PredicateCase{"query not yet filled: ???",
                      [](TKeloAssignGrid &g) {
                          for (int r = 1; r <= 3; ++r)
                              g.Cells[size_t(r)][AssignColAddress] = g.Cells[size_t(r)][AssignColAssigned] = "???";
                      },
                      false, false, true, false, false, false},
        PredicateCase{"sensor A answers under another address",
                      [](TKeloAssignGrid &g) { g.Connected[3]->FoundId = 7; }, true, false, false, true, false,
                      false},
        PredicateCase{"analyzer reports another sensor for entry 3",
                      [](TKeloAssignGrid &g) { g.AnalyzerSensors[2].DevNoText = "01_00001"; }, true, true, false,
                      true, false, false},
        PredicateCase{"two entries configured for one sensor",
                      [](TKeloAssignGrid &g) { g.AnalyzerSensors[1] = g.AnalyzerSensors[0]; }, true, true, false,
                      false, false, true},
        PredicateCase{"an invalid connected object",
                      [](TKeloAssignGrid &g) { g.Connected[1]->OriginalId = 5; }, true, false, true, true, false,
                      false},
        PredicateCase{"an unwritten change stops at the first row without a node id",
                      [](TKeloAssignGrid &g) {
                          // Row 3 does differ from the analyzer, 9 against DevC, yet no unwritten
                          // change is expected: the comparison ends at row 1, whose address text
                          // is no node id. A half-filled grid must not be reported as edited.
                          g.Cells[1][AssignColAddress] = "???";
                          g.Cells[3][AssignColAddress] = CanNodeIdToHexText(9);
                      },
                      true, false, true, false, false, false}),
    [](const ::testing::TestParamInfo<PredicateCase> &i) { return "case" + std::to_string(i.index); });

TEST(AssignGrid, EachDoorRowCarriesItsDoorAndItsPositionWithinTheDoor)
{
    // Door and position numbers that differ, so that a swap of the two shows.
    TKeloAssignGrid g;
    // Rows 1 to 3 belong to door 2 and rows 4 and 5 to door 5. Door number and address text are
    // expected on a door's first row only, the address in decimal: 0x21 reads 33 and 0x30 reads
    // 48.
    g.ShowDoor(1, 2, 0x21, 3);
    g.ShowDoor(4, 5, 0x30, 2);
    struct Row {
        int door, position;
        const char *doorText, *faText, *positionText;
    } rows[] = {{2, 1, "2", "33", "1 of 3"}, {2, 2, "", "", "2 of 3"}, {2, 3, "", "", "3 of 3"},
                {5, 1, "5", "48", "1 of 2"}, {5, 2, "", "", "2 of 2"}};
    for (int r = 1; r <= 5; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const Row &want = rows[r - 1];
        // The row object packs the door into the upper 16 bits and the position into the lower 16.
        // Row 5 is door 5, position 2: 5 * 65536 + 2 = 327682.
        EXPECT_EQ(g.RowObject[size_t(r)], uint32_t(want.door) * 65536u + uint32_t(want.position));
        EXPECT_EQ(g.DoorOfRow(r), want.door);
        EXPECT_EQ(g.Cells[size_t(r)][AssignColDoor], want.doorText);
        EXPECT_EQ(g.Cells[size_t(r)][AssignColFAAddr], want.faText);
        EXPECT_EQ(g.Cells[size_t(r)][AssignColPosition], want.positionText);
        EXPECT_EQ(g.Cells[size_t(r)][AssignColAssigned], "???");
    }
    EXPECT_EQ(g.RowObject[6], 0u);
    // A door that would run past the last row stops there.
    g.ShowDoor(7, 3, 0x22, 4);
    // Door 3 asks for rows 7 to 10, but only 7 and 8 exist. Row 8 therefore holds position 2, and
    // asking for row 9 gives door 0, the answer for a row without a door.
    EXPECT_EQ(g.RowObject[8], 3u * 65536u + 2u);
    EXPECT_EQ(g.DoorOfRow(9), 0);
}

TEST(AssignGrid, DefaultAssignmentGivesTheRowsTheSensorsInListOrder)
{
    TKeloAssignGrid g;
    g.HasAnalyzer = true;
    g.SensorCount = 3;
    g.ShowDoor(1, 1, 0x21, 3);
    g.AnalyzerSensors = {{1, ""}, {2, ""}, {3, ""}};
    // The search's list arrives sorted by device-number text.
    TKeloSenQ60CanDevNoList list;
    // The numbers are given out of order on purpose: they read 01_00010, 01_00003 and 02_00001,
    // and Sort puts 01_00003 first. Row 1 must then get found[1], which proves that the rows
    // follow the sorted list and not the order of the search.
    const uint32_t found[3] = {(1u << 14) | 10, (1u << 14) | 3, (2u << 14) | 1};
    for (uint32_t f : found)
        list.AddSensor(CanDevNoToText(f), Found(f, f, false));
    list.Sort();
    g.ShowConnected(list);
    g.DoDefaultAssignment();
    EXPECT_EQ(g.Cells[1][AssignColAssigned], "01_00003");
    EXPECT_EQ(g.Cells[2][AssignColAssigned], "01_00010");
    EXPECT_EQ(g.Cells[3][AssignColAssigned], "02_00001");
    EXPECT_EQ(g.Cells[1][AssignColAddress], CanNodeIdToHexText(found[1]));
    EXPECT_TRUE(g.AssignmentComplete());
    EXPECT_TRUE(g.HasUnwrittenChanges());
    // Fewer sensors than rows: the last row stays empty.
    g.Connected[3].reset();
    g.Cells[3][AssignColConnected].clear();
    // With the third sensor gone, row 3 gets no device number and its address goes back to the
    // analyzer's own entry, 3. Without that the address of the earlier assignment would stay in a
    // row that no longer has a sensor.
    g.DoDefaultAssignment();
    EXPECT_EQ(g.Cells[3][AssignColAssigned], "");
    EXPECT_EQ(g.Cells[3][AssignColAddress], CanNodeIdToHexText(3));
    EXPECT_FALSE(g.AssignmentComplete());
    // Preparing a manual assignment frees every row and every sensor.
    g.PrepareManualAssignment();
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(g.Cells[size_t(r)][AssignColAssigned], "");
    // The InUse mark has to be cleared along with the texts. A sensor left marked would refuse to
    // be dragged, so the manual assignment could not begin.
    EXPECT_EQ(g.Connected[1]->InUse, 0);
    EXPECT_FALSE(g.AnyRowAssigned());
}

// One drag attempt: the cell, the three conditions the window passes in, and an optional change to
// the grid. Most cases leave change as nullptr, and calling an empty std::function throws, hence
// the test for it before the call.
struct DragCase {
    const char *name;
    int row, col;
    bool detection, queried, possible;
    std::function<void(TKeloAssignGrid &)> change;
    bool start;
};

class AssignDragStart : public ::testing::TestWithParam<DragCase> {};

TEST_P(AssignDragStart, Table)
{
    const DragCase &c = GetParam();
    TKeloAssignGrid g = ValidGrid();
    // ValidGrid marks all three sensors as assigned, and an assigned one cannot be dragged.
    // Freeing connected row 2 gives the table its one possible drag; the refused cases differ from
    // it in one condition each.
    g.Connected[2]->InUse = 0;   // B is free
    if (c.change)
        c.change(g);
    EXPECT_EQ(g.CanStartDrag(c.row, c.col, c.detection, c.queried, c.possible), c.start) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Grid, AssignDragStart,
    ::testing::Values(DragCase{"a free connected sensor", 2, AssignColConnected, false, true, true, nullptr, true},
                      DragCase{"an assigned sensor", 1, AssignColConnected, false, true, true, nullptr, false},
                      DragCase{"the assigned column", 2, AssignColAssigned, false, true, true, nullptr, false},
                      DragCase{"during a detection", 2, AssignColConnected, true, true, true, nullptr, false},
                      DragCase{"before a query", 2, AssignColConnected, false, false, true, nullptr, false},
                      DragCase{"assignment not possible", 2, AssignColConnected, false, true, false, nullptr, false},
                      DragCase{"an empty connected row", 5, AssignColConnected, false, true, true, nullptr, false},
                      DragCase{"the header row", 0, AssignColConnected, false, true, true, nullptr, false},
                      DragCase{"a text that is no device number", 2, AssignColConnected, false, true, true,
                               [](TKeloAssignGrid &g) { g.Cells[2][AssignColConnected] = "0x05"; }, false},
                      DragCase{"a text without object", 2, AssignColConnected, false, true, true,
                               [](TKeloAssignGrid &g) { g.Connected[2].reset(); }, false}),
    [](const ::testing::TestParamInfo<DragCase> &i) { return "case" + std::to_string(i.index); });

TEST(AssignGrid, DropTargetsAreTheAssignedCellsOfTheDoorRows)
{
    const TKeloAssignGrid g = ValidGrid();
    // The limit is the number of sensor positions, not the size of the grid: with 3 positions row
    // 3 takes a drop and row 4 does not. Rows 0, 8 and -1 check that the header and indexes beyond
    // the table are refused as well.
    const struct {
        int row, col;
        bool ok;
    } cases[] = {{1, AssignColAssigned, true},  {3, AssignColAssigned, true},  {4, AssignColAssigned, false},
                 {0, AssignColAssigned, false}, {2, AssignColAddress, false},  {2, AssignColConnected, false},
                 {8, AssignColAssigned, false}, {-1, AssignColAssigned, false}};
    for (const auto &c : cases)
        EXPECT_EQ(g.CanDropOn(c.row, c.col), c.ok) << c.row << "/" << c.col;
}

TEST(AssignGrid, ADropOntoAnOccupiedRowFreesItsSensorAndAssignsTheDraggedOne)
{
    TKeloAssignGrid g = ValidGrid();
    // Free B and take it out of row 2, then drop it onto row 1, which holds A.
    g.Connected[2]->InUse = 0;
    g.Cells[2][AssignColAssigned].clear();
    // The first argument is the connected row that is dragged, the second the row dropped on. B
    // replaces A in row 1, so A must lose its InUse mark, or it would belong to no row and yet
    // refuse to be dragged again.
    ASSERT_TRUE(g.Drop(2, 1, AssignColAssigned));
    EXPECT_EQ(g.Cells[1][AssignColAssigned], CanDevNoToText(DevB));
    EXPECT_EQ(g.Cells[1][AssignColAddress], CanNodeIdToHexText(DevB));
    EXPECT_EQ(g.Connected[2]->InUse, 1);
    EXPECT_EQ(g.Connected[3]->InUse, 0);   // A is free again (drawn in italics)
    EXPECT_FALSE(g.AssignmentComplete());
    // A onto row 2 completes a swapped assignment, which differs from the analyzer's.
    ASSERT_TRUE(g.CanStartDrag(3, AssignColConnected, false, true, true));
    ASSERT_TRUE(g.Drop(3, 2, AssignColAssigned));
    // The rows now hold B, A, C against the analyzer's A, B, C. Complete and up to date are
    // therefore different answers: all positions are filled, but the result still has to be
    // written.
    EXPECT_TRUE(g.AssignmentComplete());
    EXPECT_FALSE(g.AssignmentUpToDate());
    EXPECT_TRUE(g.HasUnwrittenChanges());
    // Not onto a row outside the door rows.
    EXPECT_FALSE(g.Drop(3, 4, AssignColAssigned));
}

} // namespace

TEST(AssignGrid, TheSensorsElementCount)
{
    const struct {
        std::vector<int> counts;
        bool ok;
        int count;
    } cases[] = {
        {{9, 9, 9}, true, 9}, {{4}, true, 4},        {{9, 8}, false, 0}, {{9, 0}, false, 0},
        {{}, false, 0},       {{0}, false, 0},       {{0, 0}, true, 0},
    };
    for (const auto &c : cases) {
        // The start value -1 is no count the table expects, so a call that succeeds without
        // setting its result fails the test. The count is checked only on success; {0, 0} succeeds
        // with 0, so the bool and not the number tells whether there is a common count.
        int count = -1;
        EXPECT_EQ(CommonSensorElementCount(c.counts, count), c.ok) << ::testing::PrintToString(c.counts);
        if (c.ok) {
            EXPECT_EQ(count, c.count) << ::testing::PrintToString(c.counts);
        }
    }
}
