/*
 * Ties door rows to connected sensors through matching texts and node ids, with no stored link
 * between the two. ShowDoor and ShowConnected fill the two sides of the grid, and AssignRow joins
 * them by copying a sensor's text and node id into a door row and setting its InUse mark. The
 * predicates work their answer out anew from Cells, Connected and AnalyzerSensors on each call, so
 * cells and marks have to change together. Connected must be filled before sensors can be
 * assigned, since AssignRow does nothing for a row without an object.
 */
#include "UnitKeloAssignGrid.h"

#include "UnitNorvCAN.h"

#include <algorithm>

TKeloAssignGrid::TKeloAssignGrid() = default;

std::string AssignNodeText(uint32_t Node)
{
    return CanNodeIdToHexText(Node);
}

int TKeloAssignGrid::DoorOfRow(int Row) const
{
    if (Row < 1 || Row >= AssignGridRows)
        return 0;
    return DoorOfRowObject(RowObject[size_t(Row)]);
}

uint32_t TKeloAssignGrid::ConfiguredAddress(int Row) const
{
    // The limit is the number of analyzer entries, not the grid height: a door row without an
    // entry gives 0.
    if (Row < 1 || size_t(Row) > AnalyzerSensors.size())
        return 0;
    return AnalyzerSensors[size_t(Row - 1)].ConfiguredAddress;
}

void TKeloAssignGrid::ClearRows()
{
    for (int r = 1; r < AssignGridRows; ++r)
        for (auto &c : Cells[size_t(r)])
            c.clear();
    // The loop has already emptied the texts of column 5; this call is needed to drop the objects
    // behind them.
    ClearConnected();
}

void TKeloAssignGrid::ClearConnected()
{
    for (int r = 1; r < AssignGridRows; ++r) {
        Cells[size_t(r)][AssignColConnected].clear();
        Connected[size_t(r)].reset();
    }
}

void TKeloAssignGrid::ShowDoor(int Row, int Door, uint8_t FAAddress, int K)
{
    for (int j = 1; j <= K; ++j) {
        const int r = Row + j - 1;
        // A door that runs past the grid is cut off: Row 7 with K = 4 fills rows 7 and 8 only.
        if (r < 1 || r >= AssignGridRows)
            break;
        auto &row = Cells[size_t(r)];
        row[AssignColDoor] = j == 1 ? std::to_string(Door) : std::string();
        row[AssignColFAAddr] = j == 1 ? std::to_string(FAAddress) : std::string();
        row[AssignColPosition] = std::to_string(j) + " of " + std::to_string(K);
        row[AssignColAddress] = "???";
        row[AssignColAssigned] = "???";
        // Door 2, position 3 gives 2 * 65536 + 3 = 131075; shifting right by 16 bits returns door
        // 2. This lets DoorOfRow answer for the rows whose door cell is left blank.
        RowObject[size_t(r)] = uint32_t(Door) * 65536u + uint32_t(j);
    }
}

void TKeloAssignGrid::ShowConnected(const TKeloSenQ60CanDevNoList &List)
{
    ClearConnected();
    for (int i = 0; i < List.Count() && i < AssignGridRows - 1; ++i) {
        Cells[size_t(i + 1)][AssignColConnected] = List.Get(i);
        // An entry without a sensor object keeps its text but cannot be assigned or found by
        // FindConnected. Marks are set on the grid's copy, so the list's own object keeps its
        // InUse.
        if (const TKeloSenQ60AssignObject *o = List.Sensor(i))
            Connected[size_t(i + 1)] = std::make_unique<TKeloSenQ60AssignObject>(*o);
    }
}

int TKeloAssignGrid::FindConnected(const std::string &Text) const
{
    // Without this check an empty text would match an entry that has an object but a blank cell.
    if (Text.empty())
        return 0;
    for (int r = 1; r < AssignGridRows; ++r)
        if (Cells[size_t(r)][AssignColConnected] == Text && Connected[size_t(r)])
            return r;
    return 0;
}

bool TKeloAssignGrid::RowAssigned(int Row) const
{
    if (Row < 1 || Row >= AssignGridRows)
        return false;
    uint32_t node = 0;
    const auto &row = Cells[size_t(Row)];
    if (!HexTextToCanNodeId(row[AssignColAddress], node) || !IsCanDevNoText(row[AssignColAssigned]))
        return false;
    // The text alone does not prove an assignment: the same entry must be valid, marked and found
    // at the row's node id. Clearing the mark or changing the address cell therefore makes the row
    // unassigned, even though column 4 still shows the sensor.
    for (int r = 1; r < AssignGridRows; ++r) {
        const TKeloSenQ60AssignObject *o = Connected[size_t(r)].get();
        if (o && Cells[size_t(r)][AssignColConnected] == row[AssignColAssigned] && o->IsValid() && o->InUse != 0 &&
            o->FoundId == node)
            return true;
    }
    return false;
}

bool TKeloAssignGrid::AnyRowAssigned() const
{
    for (int r = 1; r <= SensorCount && r < AssignGridRows; ++r)
        if (RowAssigned(r))
            return true;
    return false;
}

bool TKeloAssignGrid::AssignmentComplete() const
{
    // A count beyond the eight door rows fails at once because not every position could be
    // checked; AnyRowAssigned just stops at the last row.
    if (SensorCount <= 0 || SensorCount >= AssignGridRows)
        return false;
    for (int r = 1; r <= SensorCount; ++r)
        if (!RowAssigned(r))
            return false;
    return true;
}

// Judges the analyzer's configuration against the connected sensors alone; columns 3 and 4 and the
// InUse marks play no part.
bool TKeloAssignGrid::AnalyzerAssignmentValid() const
{
    if (!HasAnalyzer || SensorCount <= 0 || AnalyzerSensors.empty())
        return false;
    // Two positions listening to one address hear one sensor twice and another never:
    // such a configuration is no valid assignment, however well each entry matches.
    std::vector<int> used;
    for (const TAssignAnalyzerSensor &s : AnalyzerSensors) {
        int found = 0;
        for (int r = 1; r < AssignGridRows && !found; ++r) {
            const TKeloSenQ60AssignObject *o = Connected[size_t(r)].get();
            if (o && !s.DevNoText.empty() && Cells[size_t(r)][AssignColConnected] == s.DevNoText &&
                o->FoundId == s.ConfiguredAddress)
                found = r;
        }
        if (!found || std::find(used.begin(), used.end(), found) != used.end())
            return false;
        used.push_back(found);
    }
    return true;
}

// Compares addresses with the configuration and checks only the form of the text in column 4.
// Whether that sensor is really connected is left to RowAssigned.
bool TKeloAssignGrid::GridMatchesAnalyzer() const
{
    if (!HasAnalyzer || SensorCount <= 0 || SensorCount >= AssignGridRows)
        return false;
    for (int r = 1; r <= SensorCount; ++r) {
        uint32_t node = 0;
        const auto &row = Cells[size_t(r)];
        if (!HexTextToCanNodeId(row[AssignColAddress], node) || node != ConfiguredAddress(r) ||
            !IsCanDevNoText(row[AssignColAssigned]))
            return false;
    }
    return true;
}

bool TKeloAssignGrid::AssignmentUpToDate() const
{
    // The three checks complement each other: the configuration fits the connected sensors, the
    // door rows are backed by connected sensors, and both name the same addresses.
    return AnalyzerAssignmentValid() && AssignmentComplete() && GridMatchesAnalyzer();
}

bool TKeloAssignGrid::HasUnwrittenChanges() const
{
    if (!HasAnalyzer || SensorCount <= 0)
        return false;
    for (int r = 1; r <= SensorCount && r < AssignGridRows; ++r) {
        uint32_t node = 0;
        const auto &row = Cells[size_t(r)];
        if (!HexTextToCanNodeId(row[AssignColAddress], node))
            break;
        // A differing address counts as a change only once column 4 names a sensor.
        if (IsCanDevNoText(row[AssignColAssigned]) && node != ConfiguredAddress(r))
            return true;
    }
    return false;
}

void TKeloAssignGrid::PrepareManualAssignment()
{
    for (int r = 1; r <= SensorCount && r < AssignGridRows; ++r) {
        Cells[size_t(r)][AssignColAddress] = AssignNodeText(ConfiguredAddress(r));
        Cells[size_t(r)][AssignColAssigned].clear();
    }
    // The marks must go along with the emptied column 4, or DoDefaultAssignment would pass over
    // these sensors as taken and CanStartDrag would refuse them.
    for (auto &o : Connected)
        if (o)
            o->InUse = 0;
}

void TKeloAssignGrid::DoDefaultAssignment()
{
    PrepareManualAssignment();
    // k never moves back: AssignRow marks entry k, so the search for the next row steps past it.
    // With three free sensors and four door rows, rows 1 to 3 take entries 1 to 3, and row 4 keeps
    // its configured address with column 4 empty.
    int k = 1;
    for (int r = 1; r <= SensorCount && r < AssignGridRows; ++r) {
        if (!Cells[size_t(r)][AssignColAssigned].empty())
            continue;
        // The connected list ends at its first entry without text or object.
        while (k < AssignGridRows && !Cells[size_t(k)][AssignColConnected].empty() && Connected[size_t(k)] &&
               Connected[size_t(k)]->InUse != 0)
            ++k;
        if (k >= AssignGridRows || Cells[size_t(k)][AssignColConnected].empty() || !Connected[size_t(k)])
            break;
        AssignRow(r, k);
    }
}

// Restores marks from the texts alone, without comparing node ids. It only sets marks; one that is
// already set stays.
void TKeloAssignGrid::MarkAssignedConnected()
{
    for (int k = 1; k < AssignGridRows; ++k) {
        if (!Connected[size_t(k)] || Cells[size_t(k)][AssignColConnected].empty())
            continue;
        for (int r = 1; r <= SensorCount && r < AssignGridRows; ++r)
            if (Cells[size_t(r)][AssignColAssigned] == Cells[size_t(k)][AssignColConnected])
                Connected[size_t(k)]->InUse = 1;
    }
}

// Sets the mark, text and address together because RowAssigned needs all three to agree. The
// sensor that Row held before is not released here; Drop does that first.
void TKeloAssignGrid::AssignRow(int Row, int ConnectedRow)
{
    if (Row < 1 || Row >= AssignGridRows || ConnectedRow < 1 || ConnectedRow >= AssignGridRows ||
        !Connected[size_t(ConnectedRow)])
        return;
    TKeloSenQ60AssignObject &o = *Connected[size_t(ConnectedRow)];
    o.InUse = 1;
    Cells[size_t(Row)][AssignColAssigned] = Cells[size_t(ConnectedRow)][AssignColConnected];
    Cells[size_t(Row)][AssignColAddress] = AssignNodeText(o.FoundId);
}

bool TKeloAssignGrid::CanStartDrag(int Row, int Col, bool DetectionRunning, bool SystemQueried,
                                   bool AssignmentPossible) const
{
    if (DetectionRunning || !SystemQueried || !AssignmentPossible)
        return false;
    if (Col != AssignColConnected || Row < 1 || Row >= AssignGridRows)
        return false;
    const TKeloSenQ60AssignObject *o = Connected[size_t(Row)].get();
    // The clear mark keeps a sensor that already has a row from being dragged to a second one.
    return o && IsCanDevNoText(Cells[size_t(Row)][AssignColConnected]) && o->InUse == 0;
}

bool TKeloAssignGrid::CanDropOn(int Row, int Col) const
{
    return Col == AssignColAssigned && Row >= 1 && Row <= SensorCount && Row < AssignGridRows;
}

bool TKeloAssignGrid::Drop(int FromRow, int Row, int Col)
{
    if (!CanDropOn(Row, Col) || FromRow < 1 || FromRow >= AssignGridRows || !Connected[size_t(FromRow)])
        return false;
    const std::string held = Cells[size_t(Row)][AssignColAssigned];
    if (!held.empty()) {
        uint32_t node = 0;
        const bool hasNode = HexTextToCanNodeId(Cells[size_t(Row)][AssignColAddress], node);
        for (int k = 1; k < AssignGridRows; ++k) {
            TKeloSenQ60AssignObject *o = Connected[size_t(k)].get();
            // The old sensor must be released before AssignRow overwrites the text and address
            // that identify it. A sensor dropped onto its own row is freed here and marked again
            // below.
            if (o && Cells[size_t(k)][AssignColConnected] == held && hasNode && o->FoundId == node && o->InUse != 0) {
                o->InUse = 0;
                break;
            }
        }
    }
    AssignRow(Row, FromRow);
    return true;
}

bool CommonSensorElementCount(const std::vector<int> &Counts, int &Count)
{
    // Count is written only on success: {12, 12} gives 12, while {12, 8} returns false and leaves
    // it untouched.
    if (Counts.empty() || (Counts.size() == 1 && Counts[0] == 0))
        return false;
    for (int c : Counts)
        if (c != Counts[0])
            return false;
    Count = Counts[0];
    return true;
}
