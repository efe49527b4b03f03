#pragma once
// Columns of a plain text that a label shows with its tab stops, as the signal graph's
// information box is shown: the tabs in front of each value are counted for the font the
// text is shown in, so that the values of a column start at one stop however wide the
// labels and the values before them are in that font.

#include <QFont>
#include <QFontMetrics>

#include <string>
#include <vector>

class TInfoColumns {
public:
    explicit TInfoColumns(const QFont &Font);

    // The distance of two tab stops in pixels (at least 1).
    int TabWidth() const { return Tab; }
    // Pixel width of a text without tabs.
    int Width(const std::string &Text) const;
    // The first stop right of the widest of Texts, and at least MinStops stops from the left.
    int StopAfter(const std::vector<std::string> &Texts, int MinStops) const;
    // The tabs that carry a text ending at X to the stop Column; one at least, so that a
    // value never touches the text before it.
    std::string TabsTo(int X, int Column) const;
    // Text, then each cell at its column: cell k at First + k x Step (both stops).
    std::string Row(const std::string &Text, const std::vector<std::string> &Cells, int First, int Step) const;

private:
    QFontMetrics Metrics;
    int Tab = 1;
};
