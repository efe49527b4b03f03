/*
 * Lines up the values of a text in whatever font it is shown: the constructor measures one tab
 * stop, and the column positions and the number of tabs in a row follow from it.
 */
#include "UnitKeloInfoColumns.h"

#include <QRect>
#include <QString>

#include <algorithm>

namespace {

QRect Wide()
{
    return QRect(0, 0, 1 << 20, 1 << 10);
}

} // namespace

TInfoColumns::TInfoColumns(const QFont &Font) : Metrics(Font)
{
    // Measured as the label lays tabs out (the stops of Qt's expanded tabs follow from
    // the font), not assumed.
    const auto expanded = [this](const char *Text) {
        return Metrics.boundingRect(Wide(), Qt::TextExpandTabs | Qt::TextSingleLine, QString::fromLatin1(Text)).width();
    };
    // The difference cancels the width of "x"; the minimum of 1 keeps the divisions by Tab valid.
    Tab = std::max(1, expanded("\t\tx") - expanded("\tx"));
}

int TInfoColumns::Width(const std::string &Text) const
{
    return Metrics.horizontalAdvance(QString::fromStdString(Text));
}

int TInfoColumns::StopAfter(const std::vector<std::string> &Texts, int MinStops) const
{
    int widest = 0;
    for (const std::string &t : Texts)
        widest = std::max(widest, Width(t));
    // With Tab 80 and a widest text of 160, 160 / 80 + 1 = 3 gives 240, so even a text ending on a
    // stop gets a gap.
    return std::max(MinStops, widest / Tab + 1) * Tab;
}

std::string TInfoColumns::TabsTo(int X, int Column) const
{
    // Stops passed are subtracted: X 170, Column 240 and Tab 80 give 3 - 2 = 1 tab.
    const int tabs = std::max(1, Column / Tab - std::max(0, X) / Tab);
    return std::string(static_cast<size_t>(tabs), '\t');
}

std::string TInfoColumns::Row(const std::string &Text, const std::vector<std::string> &Cells, int First,
                              int Step) const
{
    std::string row = Text;
    int end = Width(Text);
    for (size_t k = 0; k < Cells.size(); ++k) {
        const int column = First + static_cast<int>(k) * Step;
        row += TabsTo(end, column) + Cells[k];
        end = column + Width(Cells[k]);
    }
    return row;
}
