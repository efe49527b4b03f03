/*
 * Writes the sensors, the assignment of sensors to areas and the cycle table of a configuration
 * into value grids. A prepare function lays out the columns and the heading row; the matching fill
 * function then sets the row count and rewrites the data rows, so it runs after the prepare and
 * can be repeated for a new read-out. Row counts come from the parameter record and are capped,
 * which bounds the indexes handed to the record views. Record index i stands in grid row i + 1.
 */
#include "UnitDetailGrids.h"

#include <QHeaderView>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

void PrepareDetailGrid(TValueStringGrid &Grid, const std::vector<std::string> &Heads, const std::vector<int> &Widths)
{
    Grid.setColumnCount(static_cast<int>(Heads.size()));
    Grid.setRowCount(1);
    Grid.verticalHeader()->hide();
    Grid.horizontalHeader()->hide();
    Grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < static_cast<int>(Heads.size()); ++c) {
        Grid.SetCell(c, 0, Heads[static_cast<size_t>(c)]);
        Grid.item(0, c)->setFlags(Qt::ItemIsEnabled);
        Grid.item(0, c)->setBackground(Grid.palette().button());
        // Columns past the end of Widths take its last entry: {60} with three heads gives 60 three
        // times. Widths must not be empty.
        Grid.setColumnWidth(c, Widths[std::min(static_cast<size_t>(c), Widths.size() - 1)]);
    }
}

namespace {

void Put(TValueStringGrid &Grid, int Col, int Row, int Value, const std::string &Text)
{
    Grid.SetCellValue(Col, Row, Value);
    Grid.SetCell(Col, Row, Text);
}

void Put(TValueStringGrid &Grid, int Col, int Row, int Value) { Put(Grid, Col, Row, Value, std::to_string(Value)); }

// Digits is a minimum width: Hex(0x1F, 8) gives "$0000001F", Hex(5, 2) gives "$05".
std::string Hex(uint32_t V, int Digits)
{
    char t[16];
    std::snprintf(t, sizeof t, "$%0*X", Digits, V);
    return t;
}

int SensorRows(TQ60Configuration &C) { return std::min<int>(TConfigDataView(C.ConfigurationData()).SensorCount(), 16); }

} // namespace

void PrepareSensorGrid(TValueStringGrid &Grid)
{
    PrepareDetailGrid(Grid, {"Nr.", "Typ", "Adresse", "Gedreht", "FB 1", "Pos. 1", "FB 2", "Pos. 2", "FB 3", "Pos. 3"},
                      {40, 45, 95, 65, 50, 55, 50, 55, 50, 55});
}

void PrepareZuordnungGrid(TValueStringGrid &Grid)
{
    PrepareDetailGrid(Grid, {"Sensor"}, {60});
}

void PrepareUmlaufGrid(TValueStringGrid &Grid)
{
    PrepareDetailGrid(Grid, {"Nr.", "Element", "Sensor", "Pos. 1", "Pos. 2", "Pos. 3", "Pos. 4", "Umgebung", "Außen"},
                      {45, 65, 60, 55, 55, 55, 55, 80, 55});
}

void FillSensorGrid(TValueStringGrid &Grid, TQ60Configuration &C)
{
    const int rows = SensorRows(C);
    Grid.setRowCount(rows + 1);
    for (int s = 0; s < rows; ++s) {
        const int r = s + 1;
        TSensorConfigView v(C.Sensor_Config_ROM, s);
        Put(Grid, 0, r, r);
        Put(Grid, 1, r, v.TypeNo());
        Put(Grid, 2, r, static_cast<int>(v.Address()), Hex(v.Address(), 8));
        Put(Grid, 3, r, v.Turned() ? 1 : 0, v.Turned() ? "ja" : "nein");
        // Slot k fills columns 4 + 2k and 5 + 2k, so slot 2 ends in columns 8 and 9, the last two
        // that PrepareSensorGrid laid out.
        for (int k = 0; k < 3; ++k) {
            Put(Grid, 4 + 2 * k, r, v.AreaFunctionArea(k));
            Put(Grid, 5 + 2 * k, r, v.AreaNumber(k));
        }
    }
}

void FillZuordnungGrid(TValueStringGrid &Grid, TQ60Configuration &C)
{
    const int areas = std::min<int>(TConfigDataView(C.ConfigurationData()).FunctionAreaCount(), 16);
    const int rows = SensorRows(C);
    // The number of columns depends on the record, so the area headings are made at each fill;
    // PrepareZuordnungGrid supplies column 0 alone.
    Grid.setColumnCount(areas + 1);
    Grid.setRowCount(rows + 1);
    for (int f = 1; f <= areas; ++f) {
        Grid.SetCell(f, 0, "FB " + std::to_string(f));
        Grid.item(0, f)->setFlags(Qt::ItemIsEnabled);
        Grid.item(0, f)->setBackground(Grid.palette().button());
        Grid.setColumnWidth(f, 50);
    }
    for (int s = 0; s < rows; ++s) {
        const int r = s + 1;
        Put(Grid, 0, r, r);
        TSensorConfigView v(C.Sensor_Config_ROM, s);
        for (int f = 1; f <= areas; ++f) {
            int number = 0;
            bool named = false;
            // The first slot naming area f wins: slots (2, 5), (3, 1), (2, 7) as area and number
            // put 5 in column 2.
            for (int k = 0; k < 3 && !named; ++k)
                if (v.AreaFunctionArea(k) == f) {
                    named = true;
                    number = v.AreaNumber(k);
                }
            // A cell is written even when no slot names the area, which replaces the content of an
            // earlier fill. The empty text tells it from a slot with number 0, shown as "0".
            Put(Grid, f, r, named ? number : 0, named ? std::to_string(number) : std::string());
        }
    }
}

void FillUmlaufGrid(TValueStringGrid &Grid, TQ60Configuration &C)
{
    const int rows = std::min<int>(TConfigDataView(C.ConfigurationData()).TotalElementCount(), 256);
    Grid.setRowCount(rows + 1);
    for (int e = 0; e < rows; ++e) {
        const int r = e + 1;
        TCycleEntryView v(C.Cycle_Table_ROM, e);
        Put(Grid, 0, r, r);
        Put(Grid, 1, r, v.Element());
        Put(Grid, 2, r, v.Sensor());
        for (int p = 0; p < 4; ++p)
            Put(Grid, 3 + p, r, v.Position(p));
        // An entry takes 8 bytes and this byte lies at offset 6, so entry 3 is read at 30.
        const int env = C.Cycle_Table_ROM.U8(static_cast<uint32_t>(8 * e + 6));
        Put(Grid, 7, r, env, Hex(static_cast<uint32_t>(env), 2));
        Put(Grid, 8, r, v.OuterElement() ? 1 : 0, v.OuterElement() ? "ja" : "nein");
    }
}
