// Q60Desk's main window as a technician sees it at 1366 x 768 after a search
// found an analyzer: every control inside the window and apart from its
// neighbours, every text of the grids, the tree and the labels readable in full.
#include "DeskSimFixture.h"

#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("Q60DeskScreenTest");

QRect InForm(QWidget *Form, QWidget *W)
{
    return QRect(W->mapTo(Form, QPoint(0, 0)), W->size());
}

// Every text of the grid's visible columns fits its column, and the columns fit the view.
void ExpectGridReadable(QTableWidget *G, int Columns, const char *Name)
{
    const QFontMetrics fm(G->font());
    int right = 0;
    for (int c = 0; c < Columns; ++c) {
        right += G->columnWidth(c);
        for (int r = 0; r < G->rowCount(); ++r) {
            QTableWidgetItem *it = G->item(r, c);
            if (!it || it->text().isEmpty())
                continue;
            const QFontMetrics ifm(it->font());
            EXPECT_LE(ifm.horizontalAdvance(it->text()) + 6, G->columnWidth(c))
                << Name << " row " << r << " column " << c << ": " << it->text().toStdString();
        }
    }
    EXPECT_LE(right, G->viewport()->width()) << Name << ": columns run past the view";
}

} // namespace

TEST_F(DeskSim, MainWindowWithAFoundAnalyzerAt1366x768)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 5;
    KeloIni->ComMaxDevAddrInterrogation = 5;
    form->resize(1366, 768);
    ShowAndActivate();
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(form->DeviceRowCount(), 5);
    // A sensor row selected, as a technician would look at one.
    form->SortGridDeviceList->setCurrentCell(4, 1);
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1366, 768));
    shot.save(QCoreApplication::applicationDirPath() + "/Q60Desk-1366x768.png");

    QWidget *f = form.get();
    const QRect window = f->rect();
    const std::vector<QWidget *> controls = {
        form->menuBar(), form->ToolBarMain, form->ComboBoxFAFileName, form->LabelKeloWindows, form->TreeNTDev,
        form->SortGridDeviceList, form->ImageDevPropsIcon, form->LabelDevice, form->LabelPropsDevDesk,
        form->SortGridProperties, form->StatusBarDevList};
    for (QWidget *w : controls) {
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        EXPECT_TRUE(window.contains(InForm(f, w))) << w->objectName().toStdString() << " leaves the window";
        EXPECT_GT(w->width(), 0);
        EXPECT_GT(w->height(), 0);
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (!controls[i]->isAncestorOf(controls[j]) && !controls[j]->isAncestorOf(controls[i])) {
                EXPECT_FALSE(InForm(f, controls[i]).intersects(InForm(f, controls[j])))
                    << controls[i]->objectName().toStdString() << " overlaps "
                    << controls[j]->objectName().toStdString();
            }

    // Every tool button is on the bar, none pushed into an overflow menu, each showing its whole text.
    for (QAction *a : form->ToolBarMain->actions()) {
        if (a->isSeparator())
            continue;
        QWidget *w = form->ToolBarMain->widgetForAction(a);
        ASSERT_NE(w, nullptr) << a->objectName().toStdString();
        EXPECT_TRUE(w->isVisible()) << a->objectName().toStdString() << " is hidden in the overflow";
        if (auto *b = qobject_cast<QToolButton *>(w)) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << a->objectName().toStdString();
        }
        EXPECT_TRUE(form->ToolBarMain->rect().contains(QRect(w->pos(), w->size())))
            << a->objectName().toStdString();
    }
    // Labels and status panels show their whole text.
    for (QLabel *l : {form->LabelKeloWindows, form->LabelDevice, form->LabelPropsDevDesk, form->StatusPanels[0],
                      form->StatusPanels[1], form->StatusPanels[2]})
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->objectName().toStdString();

    ExpectGridReadable(form->SortGridDeviceList, DevListColumnCount, "device list");
    ExpectGridReadable(form->SortGridProperties, 1, "property keys");
    EXPECT_FALSE(form->SortGridDeviceList->horizontalScrollBar()->isVisible());

    // Each tree text fits beside its indentation, branch mark and icon.
    QTreeWidget *t = form->TreeNTDev;
    for (QTreeWidgetItemIterator it(t); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem *p = (*it)->parent(); p; p = p->parent())
            ++depth;
        const int needed = (depth + 1) * t->indentation() + t->iconSize().width() + 12 +
                           t->fontMetrics().horizontalAdvance((*it)->text(0));
        EXPECT_LE(needed, t->viewport()->width()) << (*it)->text(0).toStdString();
    }
}

TEST_F(DeskSim, ColoursFollowTheScreensColourDepth)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}));
    // The offscreen screen has more than 16 bits per pixel: the darker element colours.
    ASSERT_GE(QGuiApplication::primaryScreen()->depth(), 16);
    EXPECT_EQ(ElemColorEM, RGBColor(0xCD, 0xCD, 0x00));
    EXPECT_EQ(ElemColorT1, RGBColor(0x00, 0xCD, 0xCD));
    EXPECT_EQ(ElemColorF1, RGBColor(0x00, 0xCD, 0x00));
    const uint32_t panel = SharedPanelColor;
    form->ApplyScreenColours(24);
    EXPECT_EQ(SharedPanelColor, panel);

    // Few colours: the panels take the button face, the element colours stay as they are.
    const TColor em = ElemColorEM;
    form->ApplyScreenColours(8);
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(SharedPanelColor, RGBColor(uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue())));
    EXPECT_EQ(ElemColorEM, em);
    SharedPanelColor = panel;
}

TEST(DeskFileArgument, FirstParameterAsFile)
{
    const fs::path docs = FreshTestFolder("q60deskarg");
    const std::string savedDocs = DocsFolder;
    DocsFolder = docs.string() + "/";
    const fs::path existing = docs / "door1.kfa";
    WriteFile(existing, "[x]\r\n");
    struct Case {
        std::vector<std::string> Args;
        bool IsFile;
        std::string Name, Ext;
    };
    const std::vector<Case> cases = {
        {{"Q60Desk"}, false, "", ""},
        {{"Q60Desk", "-TEST"}, false, "", ""},
        {{"Q60Desk", "/M-"}, false, "", ""},
        {{"Q60Desk", "door2"}, true, DocsFolder + "door2", ""},
        {{"Q60Desk", "run.SIG", "-L"}, true, DocsFolder + "run.SIG", ".SIG"},
        {{"Q60Desk", "sub/run.dxr"}, true, "sub/run.dxr", ".dxr"},
        // An absolute path, as the desktop passes an opened file.
        {{"Q60Desk", existing.string()}, true, existing.string(), ".kfa"},
    };
    for (const Case &c : cases) {
        SetCommandLine(c.Args);
        std::string name, ext;
        EXPECT_EQ(TFormKeloDevList::GetFileArgument(name, ext), c.IsFile) << c.Args.back();
        EXPECT_EQ(name, c.Name) << c.Args.back();
        EXPECT_EQ(ext, c.Ext) << c.Args.back();
    }
    ResetCommandLine();
    DocsFolder = savedDocs;
    fs::remove_all(docs);
}
