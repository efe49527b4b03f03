#pragma once
// Function areas of known shape for the signal graph's tests: a serial area
// with an analyzer whose configuration record the test may fill, and a cycle
// table of so many sensors and elements.

#include "UnitKeloClLib.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace graphtest {

struct TTestArea {
    std::unique_ptr<TKeloAnaCom> Analyzer;
    std::unique_ptr<TKeloFACom> FA;
};

// Elements are spread evenly over the sensors, in sensor order; element p has
// element code 16 × (p mod 16), group number p + 1, flags Flags of its sensor.
inline TTestArea MakeArea(int Sensors, int Elements, uint16_t CycleTime, uint8_t Flags = 0x11,
                          const std::string &SensorTypes = "RNGE7.xx RNGE7.xx.180",
                          const std::string &ShortName = "A7", const std::string &Name = "Door A")
{
    TTestArea a;
    TKeloDevInfo info;
    info.Kind = KeloKindAnalyzer;
    info.PortName = "COM3";
    a.Analyzer = std::make_unique<TKeloAnaCom>(info);
    info.Kind = KeloKindFA;
    info.Id = 0x000205;
    info.TypeText = "Q60C";
    a.FA = std::make_unique<TKeloFACom>(info);
    a.FA->SetAnalyzerCom(a.Analyzer.get());
    a.FA->CycleTime = CycleTime;
    a.FA->RegistrySlot = 4;
    a.FA->SensorCount = static_cast<uint8_t>(Sensors);
    TKeloCycleTab &t = *a.FA->CycleTab;
    t.SensorCount = static_cast<uint8_t>(Sensors);
    t.ElemCount = static_cast<uint16_t>(Elements);
    t.BaseAddress = 0;
    t.ShortName = ShortName;
    t.Description = Name;
    if (!SensorTypes.empty())
        t.SensorTypes->Add(SensorTypes);
    const int perSensor = (Elements + Sensors - 1) / Sensors;
    for (int p = 0; p < Elements; ++p) {
        TKeloCycleTabElem *e = t.GetElem(p);
        const int s = p / perSensor;
        e->Address = static_cast<uint8_t>(32 * s);
        e->ElemNo = static_cast<uint8_t>(16 * (p % 16));
        e->Flags = s == 1 ? static_cast<uint8_t>(Flags | 0x80) : Flags;
        e->Group = static_cast<uint32_t>(p + 1);
    }
    return a;
}

// The texts between the tabs of the first line of Text that holds Label (the label's own
// text first; empty texts left out, trailing blanks cut).
inline std::vector<std::string> LineCells(const std::string &Text, const std::string &Label)
{
    for (const QString &line : QString::fromStdString(Text).split("\r\n")) {
        if (!line.contains(QString::fromStdString(Label)))
            continue;
        std::vector<std::string> cells;
        for (const QString &c : line.split('\t', Qt::SkipEmptyParts))
            if (!c.trimmed().isEmpty())
                cells.push_back(c.trimmed().toStdString());
        return cells;
    }
    return {};
}

// Where the cells of each line of Text start when a label in Font shows it: line by line,
// the x of every text that follows a tab (expanded as the label expands tabs).
inline std::vector<std::vector<int>> CellStarts(const std::string &Text, const QFont &Font)
{
    const QFontMetrics fm(Font);
    const QRect wide(0, 0, 1 << 20, 1 << 10);
    const auto width = [&](const QString &s) {
        return fm.boundingRect(wide, Qt::TextExpandTabs | Qt::TextSingleLine, s).width();
    };
    const int x = width("x");
    std::vector<std::vector<int>> lines;
    for (const QString &line : QString::fromStdString(Text).split("\r\n")) {
        std::vector<int> starts;
        for (qsizetype i = 1; i < line.size(); ++i)
            if (line[i - 1] == '\t' && line[i] != '\t')
                starts.push_back(width(line.left(i) + "x") - x);
        lines.push_back(starts);
    }
    return lines;
}

// What is out of line in the signal graph's information text as a label in Font shows it:
// every line's first value starts in one column, and every further value at a column of the
// sensor table's heading row (the line of "Sensor 1", "Sensor 2", ...); empty when all is.
inline std::string InfoColumnsProblem(const std::string &Text, const QFont &Font, const std::string &Heading)
{
    const std::vector<std::vector<int>> starts = CellStarts(Text, Font);
    const QStringList lines = QString::fromStdString(Text).split("\r\n");
    std::set<int> columns;
    int first = -1;
    for (qsizetype l = 0; l < lines.size(); ++l)
        if (lines[l].contains(QString::fromStdString(Heading + " 1")))
            columns.insert(starts[size_t(l)].begin(), starts[size_t(l)].end());
    if (columns.empty())
        return "no line of " + Heading + " 1";
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const std::vector<int> &s = starts[size_t(l)];
        const std::string text = lines[l].toStdString();
        const size_t colon = text.find(':');
        if (colon != std::string::npos && colon + 1 < text.size() && text.find('\t') == std::string::npos)
            return "\"" + text + "\": its value follows its label without a tab";
        if (s.empty())
            continue;
        if (first < 0)
            first = s[0];
        if (s[0] != first)
            return "\"" + text + "\": its value starts at x " + std::to_string(s[0]) + ", the others' at " +
                   std::to_string(first);
        for (size_t k = 1; k < s.size(); ++k)
            if (!columns.count(s[k]))
                return "\"" + text + "\": value " + std::to_string(k + 1) + " at x " + std::to_string(s[k]) +
                       ", in no column of the sensors";
    }
    if (*columns.begin() != first)
        return "the sensors' first column at x " + std::to_string(*columns.begin()) + ", the values at " +
               std::to_string(first);
    return "";
}

} // namespace graphtest
