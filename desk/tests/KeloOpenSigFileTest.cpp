// The open-signal-file dialog on the offscreen platform: its list of a real
// folder, typed names and patterns, filters and the chosen file.

#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitFormKeloOpenSigFile.h"
#include "UnitKeloSignalHeader.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace graphtest;
namespace fs = std::filesystem;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("KeloOpenSigFileTest");

std::vector<std::string> ListedNames(const TFormKeloOpenSigFile &d)
{
    std::vector<std::string> names;
    for (int r = 0; r < d.SortGridFileList->rowCount(); ++r)
        if (const QTableWidgetItem *item = d.SortGridFileList->item(r, 0))
            names.push_back(item->text().toStdString());
    return names;
}

} // namespace

TEST(OpenSigFileDialog, ListsTheFolderAndResolvesTypedNames)
{
    const fs::path dir = q60test::FreshTestFolder("KeloOpenSigFile");
    fs::create_directories(dir / "sub");
    TTestArea a = MakeArea(2, 12, 12000);
    auto h = CreateSignalHeader(3, a.FA.get(), true);
    q60test::WriteFile(dir / "older.sig", std::string(reinterpret_cast<const char *>(h->HeaderBytes), 57) +
                                              std::string(2400, '\x02'));
    q60test::WriteFile(dir / "notes.txt", "text");

    TFormKeloOpenSigFile d;
    d.SetDirectory(dir.string());
    EXPECT_EQ(d.CurrentFolder, dir.string());
    d.SelectFilter(0);
    d.show();
    auto names = ListedNames(d);
    ASSERT_EQ(names.size(), 3u) << (names.empty() ? "" : names[0]);
    EXPECT_NE(std::find(names.begin(), names.end(), "(..)"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "older.sig"), names.end());
    // The signal file's row: 100 cycles of 12 ms.
    for (int r = 0; r < d.SortGridFileList->rowCount(); ++r)
        if (d.SortGridFileList->item(r, 0)->text() == "older.sig") {
            EXPECT_EQ(d.SortGridFileList->item(r, 1)->text().toStdString(), "1.0 s");
            EXPECT_EQ(d.SortGridFileList->item(r, 4)->text().toStdString(), " 3");
        }
    d.grab().save(QString::fromStdString((dir / "dialog.png").string()));

    // A pattern lists its matches and keeps the dialog open.
    d.EditFileName->setText("*.txt");
    d.OpenHandling();
    EXPECT_TRUE(d.isVisible());
    names = ListedNames(d);
    EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
    // A folder row moves the tree.
    d.EditFileName->setText("(sub)");
    d.OpenHandling();
    EXPECT_EQ(d.CurrentFolder, (dir / "sub").string());
    d.EditFileName->setText("(..)");
    d.OpenHandling();
    EXPECT_EQ(d.CurrentFolder, dir.string());
    // A file name closes the dialog with OK; no extension gives ".SIG".
    d.EditFileName->setText("rec");
    d.OpenHandling();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.ChosenFileName, (dir / "rec.SIG").string());
}
