#pragma once
// The assignment grid of the sensor assignment tool as data: one row per sensor
// position of the analyzer, door by door (rows 1..SensorCount), the node id and
// device-number text of the sensor assigned to each row, and the sensors really
// connected (column 5, rows 1..8) with their assignment marks. The predicates
// decide which actions are possible; the drag rules say where a connected
// sensor may be dragged from and dropped onto. Qt-free.

#include "UnitKeloCAN.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int AssignGridRows = 9;   // row 0 is the header
constexpr int AssignGridCols = 6;
constexpr int AssignColDoor = 0, AssignColFAAddr = 1, AssignColPosition = 2, AssignColAddress = 3,
              AssignColAssigned = 4, AssignColConnected = 5;

// The analyzer's side of the grid: what its configuration says of each sensor.
struct TAssignAnalyzerSensor {
    uint32_t ConfiguredAddress = 0;   // node id the analyzer listens to for this sensor
    std::string DevNoText;            // device-number text it reports for the sensor ('' when missing)
};

class TKeloAssignGrid {
public:
    TKeloAssignGrid();

    // The cell texts; row 0 holds the headers.
    std::array<std::array<std::string, AssignGridCols>, AssignGridRows> Cells{};
    // Door x 65536 + position within the door, per row (0 for none).
    std::array<uint32_t, AssignGridRows> RowObject{};
    // The connected sensor shown in column 5 of rows 1..8 (copies owned by the grid).
    std::array<std::unique_ptr<TKeloSenQ60AssignObject>, AssignGridRows> Connected{};

    bool HasAnalyzer = false;
    int SensorCount = 0;   // rows 1..SensorCount are door rows
    int DoorCount = 0;
    std::vector<TAssignAnalyzerSensor> AnalyzerSensors;   // entry i-1 for analyzer sensor i

    static int DoorOfRowObject(uint32_t Object) { return int(Object >> 16); }
    int DoorOfRow(int Row) const;
    uint32_t ConfiguredAddress(int Row) const;

    // Empties every cell of rows 1..8 and column 5 (the row objects stay).
    void ClearRows();
    void ClearConnected();
    // Door d's rows from Row on: positions 1..K of the door.
    void ShowDoor(int Row, int Door, uint8_t FAAddress, int K);
    // Column 5 from the list, at most eight entries; the objects are copied.
    void ShowConnected(const TKeloSenQ60CanDevNoList &List);
    // The connected entry (row 1..8) with that text; 0 when none.
    int FindConnected(const std::string &Text) const;

    // ---- predicates
    bool RowAssigned(int Row) const;
    bool AnyRowAssigned() const;
    bool AssignmentComplete() const;
    bool AnalyzerAssignmentValid() const;
    bool GridMatchesAnalyzer() const;
    bool AssignmentUpToDate() const;
    bool HasUnwrittenChanges() const;

    // ---- assignments
    // Column 3 := configured address, column 4 empty, no connected sensor marked.
    void PrepareManualAssignment();
    // PrepareManualAssignment, then the free connected sensors in list order into the rows.
    void DoDefaultAssignment();
    // Marks every connected entry whose text stands in column 4 of a door row.
    void MarkAssignedConnected();
    // Writes the connected entry Connected into Row (detection and drop).
    void AssignRow(int Row, int ConnectedRow);

    // ---- drag and drop
    // A drag may start from this cell: column 5 of rows 1..8, a valid device-number
    // text, an object whose mark is clear, no detection running, the system queried
    // and an assignment possible.
    bool CanStartDrag(int Row, int Col, bool DetectionRunning, bool SystemQueried, bool AssignmentPossible) const;
    // The drop target: column 4 of the door rows.
    bool CanDropOn(int Row, int Col) const;
    // The drop of the connected entry FromRow onto Row: frees the sensor that stood
    // there, assigns the dragged one. False when either end is not allowed.
    bool Drop(int FromRow, int Row, int Col);
};

// Text of a node id in column 3, or '' for none.
std::string AssignNodeText(uint32_t Node);

// The element count that the analyzer's sensors (1..n, one count each) all report, which
// the query takes as the elements per sensor; false when the counts differ, when there is
// no sensor, or when a single sensor reports none.
bool CommonSensorElementCount(const std::vector<int> &Counts, int &Count);
