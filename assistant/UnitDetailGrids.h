#pragma once
// The tables of the wizard's detail pages that show the records as read: the sensors with
// their type, address and areas ("SensorGrid"), the assignment of sensors to function
// areas ("ZuordnungGrid") and the cycle table ("UmlaufGrid"). Each cell holds the field's
// value and its text (value grid); row 0 holds the headings.

#include "UnitQ60Configuration.h"
#include "UnitValueStringGrid.h"

#include <string>
#include <vector>

// Headings in row 0 and column widths (the last width serves the columns beyond); the grids
// are read-only views.
void PrepareDetailGrid(TValueStringGrid &Grid, const std::vector<std::string> &Heads, const std::vector<int> &Widths);
void PrepareSensorGrid(TValueStringGrid &Grid);
void PrepareZuordnungGrid(TValueStringGrid &Grid);
void PrepareUmlaufGrid(TValueStringGrid &Grid);

// One row per sensor of the parameter record in use (at most 16): number, type, address in
// hexadecimal, turned, and the three area slots with their numbers.
void FillSensorGrid(TValueStringGrid &Grid, TQ60Configuration &C);
// One row per sensor, one column per function area: the sensor's number within the area
// where a slot names it, else empty.
void FillZuordnungGrid(TValueStringGrid &Grid, TQ60Configuration &C);
// One row per element of the cycle table (the parameter record's element count, at most
// 256): element, sensor, the four positions, the environment bits, the outer-element flag.
void FillUmlaufGrid(TValueStringGrid &Grid, TQ60Configuration &C);
