// The open-signal-file dialog on the offscreen platform: its list of a real
// folder, typed names and patterns, filters and the chosen file.

#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitFormKeloOpenSigFile.h"
#include "UnitKeloSignalHeader.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QTableWidget>
#include <QTreeView>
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

// At 1366 x 768 every figure the list shows is whole: a long name, the date and time, the
// length of the recording; none is cut to "...".
TEST(OpenSigFileDialog, EveryCellOfTheListShowsItsTextWhole)
{
    const fs::path dir = q60test::FreshTestFolder("KeloOpenSigFileWidths");
    fs::create_directories(dir / "Depot Nord, Bus 4711 rear door");
    TTestArea a = MakeArea(2, 12, 12000);
    auto h = CreateSignalHeader(3, a.FA.get(), true);
    q60test::WriteFile(dir / "Line 12 door 2 morning recording.sig",
                       std::string(reinterpret_cast<const char *>(h->HeaderBytes), 57) + std::string(240000, '\x02'));
    q60test::WriteFile(dir / "notes.txt", std::string(5000, 'x'));

    TFormKeloOpenSigFile d;
    d.SetDirectory(dir.string());
    d.SelectFilter(7);
    d.show();
    QTableWidget *g = d.SortGridFileList;
    ASSERT_GE(g->rowCount(), 3);
    const QFontMetrics fm(g->font());
    for (int r = 0; r < g->rowCount(); ++r)
        for (int c = 0; c < g->columnCount(); ++c) {
            const QTableWidgetItem *item = g->item(r, c);
            if (!item || item->text().isEmpty())
                continue;
            const int icon = item->icon().isNull() ? 0 : g->iconSize().width();
            EXPECT_LE(fm.horizontalAdvance(item->text()) + icon + 6, g->columnWidth(c))
                << "row " << r << " column " << c << ": " << item->text().toStdString();
        }
    // The widths of the captions stay as they were set.
    EXPECT_GE(g->columnWidth(3), 19);
    EXPECT_GE(g->columnWidth(0), 93);
}

// The folder tree shows a folder's name whole, however long, rather than cutting it to "...".
TEST(OpenSigFileDialog, FolderTreeShowsLongFolderNamesWhole)
{
    const fs::path dir = q60test::FreshTestFolder("KeloOpenSigFileTree");
    const std::string name = "Depot Nord recordings of line 12, December, rear doors";
    fs::create_directories(dir / name / "20261218");
    TFormKeloOpenSigFile d;
    d.SetDirectory((dir / name).string());
    d.show();
    QTreeView *tree = d.DirectoryOutline;
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString((dir / name).string()));
    ASSERT_TRUE(folder.isValid());
    // As soon as the dialog is up, the folder opened is the tree's current one, the folders
    // on its way and it expanded, its row in view and its name whole; the model reads the
    // folders in the background, so the state is waited for.
    std::string missing;
    const auto shown = [&] {
        if (tree->currentIndex() != folder)
            return (missing = "not the current folder"), false;
        for (QModelIndex i = folder; i.isValid() && i != tree->rootIndex(); i = i.parent())
            if (!tree->isExpanded(i))
                return (missing = model->filePath(i).toStdString() + " not expanded"), false;
        const QRect cell = tree->visualRect(folder);
        if (cell.isEmpty() || cell.top() < 0 || cell.bottom() > tree->viewport()->height())
            return (missing = "the row not in view"), false;
        if (cell.width() < tree->fontMetrics().horizontalAdvance(QString::fromStdString(name)))
            return (missing = "the name cut"), false;
        return true;
    };
    EXPECT_TRUE(q60test::PumpUntil(shown, 10000 * q60test::SlowdownFactor())) << missing;
    d.hide();
    fs::remove_all(dir);
}

// The name of the folder the dialog opens is readable in the tree as soon as the dialog is
// up, also for a folder deep down beside folders with long names (the tree opened scrolled
// sideways into the middle of the longest name, the opened one out of sight), and it stays
// so while the model reads the folders; the tree's pane widens with the dialog.
TEST(OpenSigFileDialog, OpenedFolderNameIsReadableAtOnceAndThePaneWidens)
{
    const fs::path dir = q60test::FreshTestFolder("KeloOpenSigFileDeep");
    const std::string longName = "Depot Nord recordings of line 12, December, rear doors of the spring series";
    const fs::path opened = dir / "recordings" / "norv-Haus" / "20261225";
    fs::create_directories(opened);
    fs::create_directories(dir / longName);
    fs::create_directories(dir / "recordings" / "norv-Haus" / (longName + " and the autumn ones"));
    q60test::WriteFile(opened / "0100001.DXR", std::string(64, 'x'));

    TFormKeloOpenSigFile d;
    d.SetDirectory(opened.string());
    d.show();
    QTreeView *tree = d.DirectoryOutline;
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString(opened.string()));
    ASSERT_TRUE(folder.isValid());
    // The row's name, beside its icon, lies inside the tree's view.
    std::string where;
    const auto readable = [&] {
        const QRect cell = tree->visualRect(folder);
        const int nameLeft = cell.left() + tree->iconSize().width();
        const int nameRight = cell.left() + tree->iconSize().width() + tree->fontMetrics().horizontalAdvance("20261225");
        where = "name from x " + std::to_string(nameLeft) + " to " + std::to_string(nameRight) + ", view " +
                std::to_string(tree->viewport()->width()) + " wide, row at y " + std::to_string(cell.top());
        return tree->currentIndex() == folder && !cell.isEmpty() && cell.top() >= 0 &&
               cell.bottom() <= tree->viewport()->height() && nameLeft >= 0 && nameRight <= tree->viewport()->width();
    };
    EXPECT_TRUE(q60test::PumpUntil(readable, 10000 * q60test::SlowdownFactor())) << where;
    // The folders read meanwhile widen the tree's column; the name stays in view.
    q60test::PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(readable()) << where;

    const int narrow = tree->width();
    d.resize(1000, 500);
    q60test::PumpUntil([] { return false; }, 50);
    EXPECT_GE(tree->width(), narrow + 150) << "the tree stays " << tree->width() << " wide in a dialog 1000 wide";
    EXPECT_TRUE(readable()) << where;
    d.hide();
    fs::remove_all(dir);
}

// Opened the first time on the documents folder below the home folder, the dialog shows that
// folder: the drive box on the home folder, the folder selected and in view in the tree, and
// the DXR files the filter list names, before the user has chosen a filter.
TEST(OpenSigFileDialog, FirstOpenShowsItsFolderAndTheDxrFilesThere)
{
    const fs::path home = QDir::homePath().toStdString();
    const fs::path top = home / ("KeloOpenSigFileDocs-" + std::to_string(QCoreApplication::applicationPid()));
    const fs::path dir = top / "Documents" / "norv-Haus" / "20261218";
    fs::create_directories(dir);
    for (int i = 0; i < 40; ++i)
        fs::create_directories(top / "Documents" / ("another folder " + std::to_string(i)));
    q60test::WriteFile(dir / "0100001.DXR", std::string(64, 'x'));
    q60test::WriteFile(dir / "old.sig", std::string(64, 'x'));

    TFormKeloOpenSigFile d;
    d.SetDirectory(dir.string());
    d.show();
    EXPECT_EQ(d.ComboBoxFilter->currentIndex(), 6);
    const auto names = ListedNames(d);
    EXPECT_NE(std::find(names.begin(), names.end(), "0100001.DXR"), names.end()) << ::testing::PrintToString(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), "old.sig"), names.end());
    EXPECT_EQ(d.LMDDriveComboBox1->currentText(), QDir::homePath());
    auto *model = qobject_cast<QFileSystemModel *>(d.DirectoryOutline->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->filePath(d.DirectoryOutline->currentIndex()).toStdString(), dir.string());
    // The folder's row comes into view once the model has read the folders on its way.
    EXPECT_TRUE(q60test::PumpUntil(
        [&] {
            const QRect r = d.DirectoryOutline->visualRect(d.DirectoryOutline->currentIndex());
            return !r.isEmpty() && r.top() >= 0 && r.bottom() <= d.DirectoryOutline->viewport()->height();
        },
        5000));
    d.hide();

    // Opened again, as the graph opens it (the folder with its slash) after it showed a folder
    // outside the home folder: the drive box and the tree follow the folder again.
    const fs::path outside = q60test::FreshTestFolder("KeloOpenSigFileOutside");
    ASSERT_NE(outside.string().rfind(QDir::homePath().toStdString() + "/", 0), 0u);
    d.SetDirectory(outside.string());
    d.show();
    EXPECT_EQ(d.LMDDriveComboBox1->currentText(), "/");
    d.hide();
    d.SetDirectory(dir.string() + "/");
    d.show();
    EXPECT_EQ(d.LMDDriveComboBox1->currentText(), QDir::homePath());
    EXPECT_EQ(model->filePath(d.DirectoryOutline->currentIndex()).toStdString(), dir.string());
    EXPECT_TRUE(q60test::PumpUntil(
        [&] {
            const QRect r = d.DirectoryOutline->visualRect(d.DirectoryOutline->currentIndex());
            return !r.isEmpty() && r.top() >= 0 && r.bottom() <= d.DirectoryOutline->viewport()->height();
        },
        10000 * q60test::SlowdownFactor()));
    d.hide();
    fs::remove_all(outside);
    fs::remove_all(top);
}
