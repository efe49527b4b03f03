/*
 * Builds and drives the workers' desk inside the main window: six buttons on the left that act as
 * a two-level menu, and on the right either a banner or the list of function areas. One
 * TWorkersDesk object, a child of the form, holds the widgets and click handlers; the free
 * functions find it through Desk(), so BuildWorkersDesk has to run before they can show anything.
 * Form->WorkersMenuLevel remembers the menu on show, and a refresh builds it anew from
 * Form->Rules. The list is filled from the device tree, and each row carries its device's pointer,
 * which opening a row reads back.
 */
#include "UnitKeloWorkersDesk.h"

#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloDevList.h"
#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// Called by OpenSelected for each function area it opens; while it is empty, opening a row only
// selects the device.
std::function<void(TFormKeloDevList *, TKeloFA *)> OpenWorkersFAWindow;

namespace {

QString Q(const std::string &S)
{
    return QString::fromStdString(S);
}

// The low byte is red and the third one blue: 0x800000 becomes QColor(0, 0, 128), a dark blue.
QColor Bgr(uint32_t V)
{
    return QColor(int(V & 0xFF), int((V >> 8) & 0xFF), int((V >> 16) & 0xFF));
}

// These two roles keep the running group numbers that AddWorkersFARow gives a row, on columns 3
// and 5; odd numbers are the shaded ones.
constexpr int AnalyzerGroupRole = Qt::UserRole + 20;
constexpr int PortGroupRole = Qt::UserRole + 21;

struct TMenuItem {
    std::string Caption;
    int ImageIndex = 0;
    std::function<void()> OnClick;
    std::string Hint;
    // True for the entries a menu leaves at their defaults, which ShowMenu hides. Image 0 is a
    // valid picture, so the index alone cannot tell.
    bool Empty() const { return Caption.empty() && ImageIndex == 0 && !OnClick && Hint.empty(); }
};

// Takes the picture from the data module's image list when it has one at Index, else paints a
// rounded square with a mark on it.
QIcon DeskIcon(int Index)
{
    if (DataModulePubComp && Index >= 0 && Index < DataModulePubComp->LMDImageListSimpleDesk.Count())
        return QIcon(DataModulePubComp->LMDImageListSimpleDesk.Images[size_t(Index)]);
    static const QColor fills[] = {QColor(0x40, 0x60, 0xA0), QColor(0x20, 0x80, 0x60), QColor(0xA0, 0x60, 0x20),
                                   QColor(0x00, 0x00, 0x80), QColor(0x80, 0x40, 0xA0), QColor(0xC0, 0x20, 0x20),
                                   QColor(0x20, 0x60, 0xC0)};
    static const char *marks[] = {"\xE2\x9A\x99", "L", "C", "S", "E", "T", "F"};
    // Keeps every index inside the two tables: -1 takes entry 0 and 9 takes entry 6. Both tables
    // need the same seven entries.
    const int i = std::clamp(Index, 0, 6);
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fills[i]);
    p.setPen(fills[i].darker(140));
    p.drawRoundedRect(QRectF(1, 1, 38, 38), 7, 7);
    QFont f;
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, QString::fromUtf8(marks[i]));
    return QIcon(pm);
}

// The desk's widgets and menus, one per main window.
class TWorkersDesk : public QObject {
public:
    // The form owns this object as its QObject parent, and the object name is what Desk() searches
    // for, so the two strings must stay the same.
    explicit TWorkersDesk(TFormKeloDevList *Form) : QObject(Form), form(Form) { setObjectName("WorkersDesk"); }

    // Sees the events of the list panel, the grid, its viewport, the button panel and the desk
    // panel before they do. Returning true swallows an event; the others go on to their widget.
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        // The window's destructor has run (its widgets are going): nothing of it may be touched.
        if (FormKeloDevList != form)
            return false;
        // Banner and list share the right side, so one shows when the other does not. isVisibleTo
        // asks for the list panel's own state, which also holds while the whole desk is hidden.
        if (Watched == form->PanelWorkersFAList && (Event->type() == QEvent::Show || Event->type() == QEvent::Hide))
            banner->setVisible(!form->PanelWorkersFAList->isVisibleTo(form->PanelWorkersDesk));
        // Button heights come from the button panel and column widths from the grid's viewport, so
        // a resize of either needs a new layout, not just one of the desk.
        if ((Watched == form->PanelWorkersDesk || Watched == form->SortGridWorkersFAList->viewport() ||
             Watched == buttonPanel) &&
            Event->type() == QEvent::Resize)
            LayoutWorkersDesk(form);
        if (Watched == form->SortGridWorkersFAList && Event->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(Event);
            // Swallowed so that the table does not move its current cell; the first button is a
            // fair target because every menu fills that position.
            if (k->key() == Qt::Key_Tab) {
                buttons[0]->setFocus();
                return true;
            }
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_F9) {
                OpenSelected();
                return true;
            }
        }
        if (Watched == form->SortGridWorkersFAList &&
            (Event->type() == QEvent::KeyRelease || Event->type() == QEvent::MouseButtonRelease)) {
            form->UpdateActions();
            form->RefreshWorkersMenu();
        }
        return QObject::eventFilter(Watched, Event);
    }

    // Opens the rows from the topmost to the lowest selected one, or the current row when nothing
    // is selected. With rows 0 to 3 selected it opens 1, 2 and 3, as row 0 holds no device.
    void OpenSelected()
    {
        QTableWidget *g = form->SortGridWorkersFAList;
        // Start values beyond both ends, so that the first range replaces them.
        int top = g->rowCount(), bottom = 0;
        for (const QTableWidgetSelectionRange &r : g->selectedRanges()) {
            top = std::min(top, r.topRow());
            bottom = std::max(bottom, r.bottomRow());
        }
        // Without a current row this is -1, and the loop below does not run.
        if (g->selectedRanges().isEmpty())
            top = bottom = g->currentRow();
        for (int r = std::max(1, top); r <= bottom; ++r) {
            QTableWidgetItem *it = g->item(r, 1);
            // The number must go back to TKeloDevice *, the type it was stored from, before the
            // dynamic_cast. A row without data gives 0 and so a null pointer. The pointer is a
            // plain one: the device has to outlive its row.
            auto *fa = it ? dynamic_cast<TKeloFA *>(
                                reinterpret_cast<TKeloDevice *>(it->data(DevTreeDeviceRole).value<quintptr>()))
                          : nullptr;
            // The device is selected in the form first; its window opens only when that succeeded.
            if (fa && form->SelectDeviceRow(fa) && OpenWorkersFAWindow)
                OpenWorkersFAWindow(form, fa);
        }
    }

    // Puts a menu on the six buttons by position: entry i of both arrays belongs to button i.
    // Positions with an empty entry are hidden but keep their place.
    void ShowMenu(const std::array<TMenuItem, 6> &Items, const std::array<bool, 6> &Enabled)
    {
        for (int i = 0; i < 6; ++i) {
            QPushButton *b = buttons[size_t(i)];
            const TMenuItem &m = Items[size_t(i)];
            handlers[size_t(i)] = m.OnClick;
            if (m.Empty()) {
                b->hide();
                continue;
            }
            b->setText(Q(m.Caption));
            b->setIcon(DeskIcon(m.ImageIndex));
            b->setToolTip(Q(m.Hint));
            b->show();
            // While the actions are off (a search, a file read) every button is.
            b->setEnabled(Enabled[size_t(i)] && form->Rules.ActionsEnabled);
        }
    }

    // Adds the action's current shortcut in the platform's notation, so a changed shortcut shows
    // the next time the menu is built. An action without one gives empty brackets.
    std::string ItemCaption(int Text, TDevListAction A) const
    {
        const QString key = form->Action(A)->shortcut().toString(QKeySequence::NativeText);
        return DevListMsg(Text) + "  [" + key.toStdString() + "]";
    }

    // The entry triggers the form's own action instead of doing the work here, so button and
    // shortcut take the same path.
    TMenuItem Item(int Text, TDevListAction A, int Image) const
    {
        TFormKeloDevList *f = form;
        return {ItemCaption(Text, A), Image, [f, A] { f->Action(A)->trigger(); }, f->Action(A)->toolTip().toStdString()};
    }

    TMenuItem BackItem() const
    {
        TFormKeloDevList *f = form;
        return {DevListMsg(116) + "  [Esc]", 0, [f] { BackToWorkersMainMenu(f); }, ""};
    }

    // The first two entries trigger actions; the other four open sub-menus 1 to 4. The order must
    // match the enabled array in BackToWorkersMainMenu. Unlike in ItemCaption, the keys in the
    // captions are fixed text.
    std::array<TMenuItem, 6> MainMenu() const
    {
        TFormKeloDevList *f = form;
        auto hint = [f](TDevListAction A) { return f->Action(A)->toolTip().toStdString(); };
        return {{{"Settings  [D]", 0, [f] { f->Action(ActionEditISettings)->trigger(); }, hint(ActionEditISettings)},
                 {"Device List  [L]", 1, [f] { f->Action(ActionInterrogateDeviceList)->trigger(); },
                  hint(ActionInterrogateDeviceList)},
                 {"Operational Data  [C]", 2, [f] { ShowWorkersSubMenu(f, 1); }, ""},
                 {"Sensor Signals  [S]", 0, [f] { ShowWorkersSubMenu(f, 2); }, ""},
                 {"Edit  [E]", 5, [f] { ShowWorkersSubMenu(f, 3); }, ""},
                 {"Programming  [P]", 5, [f] { ShowWorkersSubMenu(f, 4); }, ""}}};
    }

    bool On(TDevListAction A) const { return form->Rules.Enabled[A]; }

    TFormKeloDevList *form;
    QWidget *left = nullptr, *mid = nullptr, *buttonPanel = nullptr;
    QLabel *banner = nullptr, *title = nullptr;
    // Both arrays run by button position; a click on button i calls handlers[i].
    std::array<QPushButton *, 6> buttons{};
    std::array<std::function<void()>, 6> handlers;
};

// Null until BuildWorkersDesk has run. TWorkersDesk declares no Q_OBJECT, so the search cannot
// tell it from another QObject by type: the name must stay unique among the form's direct
// children.
TWorkersDesk *Desk(TFormKeloDevList *Form)
{
    return Form->findChild<TWorkersDesk *>("WorkersDesk", Qt::FindDirectChildrenOnly);
}

QPixmap BannerPicture()
{
    QPixmap pm(900, 560);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 560);
    g.setColorAt(0, QColor(0, 0, 128));
    g.setColorAt(1, QColor(8, 72, 72));
    // A new pixmap's contents are undefined; the gradient covers all of it before the texts are
    // drawn.
    p.fillRect(pm.rect(), g);
    p.setPen(QColor(255, 255, 255, 220));
    QFont f("Times New Roman");
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 170, 900, 90), Qt::AlignCenter, "Q60Desk");
    f.setPixelSize(24);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 270, 900, 40), Qt::AlignCenter, "KELO passenger counting - workers' desk");
    return pm;
}

} // namespace

// Pure arithmetic on pixel sizes, without a widget. A client 1007 wide with a middle strip of 7
// gives a left column of 500; a panel 620 high with 6 buttons gives buttons of 103, a button font
// of 20 and a list font of 15.
TWorkersDeskMetrics WorkersDeskMetrics(int ClientWidth, int MidWidth, int PanelHeight, int ButtonCount, int GridWidth,
                                       int GridHeight)
{
    TWorkersDeskMetrics m;
    m.LeftWidth = (ClientWidth - MidWidth) / 2;
    m.ButtonHeight = ButtonCount > 0 ? PanelHeight / ButtonCount : 0;
    // The divisors change here, so the fonts step down slightly: a height of 500 gives 17 and 13,
    // 501 gives 16 and 12.
    if (PanelHeight > 500) {
        m.ButtonFont = PanelHeight / 31;
        m.ListFont = PanelHeight / 41;
    } else {
        m.ButtonFont = PanelHeight / 28;
        m.ListFont = PanelHeight / 38;
    }
    // A panel not laid out yet has a height of 0, and QFont takes no point size of 0.
    m.ButtonFont = std::max(m.ButtonFont, 4);
    m.ListFont = std::max(m.ListFont, 4);
    m.ColumnWidths[0] = 23;
    const int percent[4] = {8, 23, 20, 27};
    int used = 23;
    for (int c = 1; c <= 4; ++c) {
        m.ColumnWidths[size_t(c)] = GridWidth * percent[c - 1] / 100;
        used += m.ColumnWidths[size_t(c)];
    }
    // The last column takes what is left, rounding included, so the six add up to GridWidth. For
    // 600 the widths are 23, 48, 138, 120, 162 and 109. In a very narrow grid it turns negative
    // (-1 for 100), which the caller must limit.
    m.ColumnWidths[5] = GridWidth - used;
    m.RowHeight = GridHeight / 17;
    return m;
}

// Creates the widgets once; a second call finds the desk and returns. The list panel and its grid
// belong to the form already and are only moved into the new layouts.
void BuildWorkersDesk(TFormKeloDevList *Form)
{
    if (Desk(Form))
        return;
    auto *d = new TWorkersDesk(Form);
    QWidget *panel = Form->PanelWorkersDesk;
    // A widget accepts a new layout only when it has none. Deleting the old one leaves the widgets
    // it arranged alive.
    delete panel->layout();
    auto *h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    d->left = new QWidget(panel);
    d->left->setObjectName("PanelWorkersLeft");
    auto *lv = new QVBoxLayout(d->left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    auto *top = new QWidget(d->left);
    top->setObjectName("PanelWorkersLeftTop");
    top->setFixedHeight(2);
    lv->addWidget(top);
    d->title = new QLabel("Q60Desk", d->left);
    d->title->setObjectName("LabelKeloWindowsWorkersDesk");
    QFont tf("Times New Roman");
    tf.setPixelSize(21);
    d->title->setFont(tf);
    // A label does not paint its background by itself; without this the palette's Window colour
    // would not show.
    d->title->setAutoFillBackground(true);
    QPalette tp = d->title->palette();
    tp.setColor(QPalette::WindowText, Qt::white);
    tp.setColor(QPalette::Window, QColor(0, 0, 128));
    d->title->setPalette(tp);
    d->title->setContentsMargins(6, 2, 2, 2);
    lv->addWidget(d->title);
    d->buttonPanel = new QWidget(d->left);
    d->buttonPanel->installEventFilter(d);
    d->buttonPanel->setObjectName("PanelWorkersButtons");
    lv->addWidget(d->buttonPanel, 1);
    const QColor hover = Bgr(SharedPanelColor);
    // The buttons are in no layout: LayoutWorkersDesk places them, so that a hidden one leaves a
    // gap instead of moving the others.
    for (int i = 0; i < 6; ++i) {
        auto *b = new QPushButton(d->buttonPanel);
        b->setObjectName(QString("WorkersButton%1").arg(i + 1));
        b->setIconSize(QSize(40, 40));
        b->setStyleSheet(QString("QPushButton { text-align: left; padding-left: 12px; font-family: 'Times New Roman'; "
                                 "background-color: palette(button); border: 1px solid palette(mid); }"
                                 "QPushButton:hover, QPushButton:focus { background-color: %1; }"
                                 "QPushButton:disabled { color: palette(mid); }")
                             .arg(hover.name()));
        // Connected once for good; what the click does is looked up by position, as ShowMenu sets
        // it.
        QObject::connect(b, &QPushButton::clicked, d, [d, i] {
            if (d->handlers[size_t(i)])
                d->handlers[size_t(i)]();
        });
        d->buttons[size_t(i)] = b;
    }
    h->addWidget(d->left);
    d->mid = new QWidget(panel);
    d->mid->setObjectName("PanelWorkersMid");
    d->mid->setFixedWidth(7);
    h->addWidget(d->mid);

    auto *right = new QWidget(panel);
    auto *rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    d->banner = new QLabel(right);
    d->banner->setObjectName("ImageKeloBanner");
    d->banner->setPixmap(BannerPicture());
    d->banner->setScaledContents(true);
    d->banner->setMinimumSize(1, 1);
    // Without this the size of the picture would act as the label's size hint and push the columns
    // apart; the label takes the room it gets and scales the picture to it.
    d->banner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    rv->addWidget(d->banner, 1);
    rv->addWidget(Form->PanelWorkersFAList, 1);
    h->addWidget(right, 1);

    // The FA list panel: a top strip, the caption strip, the list and a right strip.
    QWidget *fl = Form->PanelWorkersFAList;
    delete fl->layout();
    auto *fv = new QVBoxLayout(fl);
    fv->setContentsMargins(0, 26, 5, 0);
    fv->setSpacing(0);
    auto *label = new QLabel("KELO function areas:", fl);
    label->setObjectName("LabelWorkersFAList");
    QFont lf("Arial");
    lf.setPixelSize(15);
    label->setFont(lf);
    fv->addWidget(label);
    QTableWidget *g = Form->SortGridWorkersFAList;
    fv->addWidget(g, 1);
    g->verticalHeader()->setDefaultSectionSize(18);
    g->setShowGrid(false);
    // OpenSelected opens everything between the first and last selected row, which is the
    // selection only as long as that is a single block.
    g->setSelectionMode(QAbstractItemView::ContiguousSelection);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The column widths add up to the viewport's width, so there is nothing to scroll sideways.
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont gf("Arial");
    gf.setPixelSize(12);
    g->setFont(gf);
    g->installEventFilter(d);
    // The viewport also changes its width when the vertical scroll bar comes or goes, without any
    // resize of the grid itself.
    g->viewport()->installEventFilter(d);
    QObject::connect(g, &QTableWidget::cellDoubleClicked, d, [d](int Row, int) {
        if (Row > 0)
            d->OpenSelected();
    });
    fl->installEventFilter(d);
    panel->installEventFilter(d);
    // The event filter only sees later changes, so the starting state is set by hand.
    d->banner->setVisible(!fl->isVisibleTo(panel));

    // The advanced desk's keys choose the sub-menu the workers' desk opens on.
    auto level = [Form](TDevListAction A, int L) {
        QObject::connect(Form->Action(A), &QAction::triggered, Form, [Form, L] { ShowWorkersSubMenu(Form, L); });
    };
    level(ActionCommuTestSelection, 1);
    level(ActionSensorSignalsSelection, 2);
    level(ActionConfToolSelection, 3);
    level(ActionAnaSoftwareDownloadSelection, 4);
    // Comes last, as it fills the buttons and finds the desk through Desk().
    BackToWorkersMainMenu(Form);
}

// Applies WorkersDeskMetrics to the widgets, on each resize the event filter reports. Does nothing
// before the desk is built or while the application ends.
void LayoutWorkersDesk(TFormKeloDevList *Form)
{
    TWorkersDesk *d = Desk(Form);
    if (!d || AppTerminating)
        return;
    QWidget *client = Form->centralWidget();
    QTableWidget *g = Form->SortGridWorkersFAList;
    // Always counts six buttons, whatever the menu shows, so that a button keeps its place and
    // height from one menu to the next.
    const TWorkersDeskMetrics m =
        WorkersDeskMetrics(client->width(), d->mid->width(), d->buttonPanel->height(), 6, g->viewport()->width(),
                           g->viewport()->height());
    // The button panel may still have its old width when the buttons are placed below; the resize
    // that follows brings the layout back here.
    d->left->setFixedWidth(std::max(m.LeftWidth, 1));
    int visible = 0;
    for (QPushButton *b : d->buttons)
        visible += b->isVisibleTo(d->buttonPanel) ? 1 : 0;
    for (int k = 0; k < 6; ++k) {
        QPushButton *b = d->buttons[size_t(k)];
        b->setGeometry(5, k * m.ButtonHeight, std::max(1, d->buttonPanel->width() - 5), m.ButtonHeight);
        QFont f("Times New Roman");
        f.setPointSize(m.ButtonFont);
        b->setFont(f);
    }
    (void)visible;
    // The limit of 1 catches the negative last column of a very narrow grid.
    for (int c = 0; c < 6; ++c)
        g->setColumnWidth(c, std::max(1, m.ColumnWidths[size_t(c)]));
    QFont lf("Arial");
    lf.setPointSize(m.ListFont);
    g->setFont(lf);
    // A grid less than 17 pixels high gives 0; the rows then keep the height they had.
    if (m.RowHeight > 0)
        g->verticalHeader()->setDefaultSectionSize(m.RowHeight);
    d->buttonPanel->setVisible(true);
}

// Sets the level to 0 even when no desk is built or in use, so that a desk shown later starts on
// the main menu.
void BackToWorkersMainMenu(TFormKeloDevList *Form)
{
    Form->WorkersMenuLevel = 0;
    TWorkersDesk *d = Desk(Form);
    if (!d || !(KeloIni && KeloIni->UseingWorkersDesk))
        return;
    // In the order of MainMenu. Sensor signals and programming are on as soon as one of the two
    // entries behind them is, so a sub-menu with something to offer can be reached.
    const std::array<bool, 6> enabled = {d->On(ActionEditISettings), d->On(ActionInterrogateDeviceList),
                                         d->On(ActionCommuTestAdv),
                                         d->On(ActionOpenFAGraph) || d->On(ActionOpenAllRelFAWins),
                                         d->On(ActionConfToolSelection),
                                         d->On(ActionAnaRunQ60_Update) || d->On(ActionAnaRunQ60_Boot)};
    d->ShowMenu(d->MainMenu(), enabled);
}

// Shows sub-menu 1 to 4 with its entries from the top and the way back at the bottom; any other
// level leads to the main menu.
void ShowWorkersSubMenu(TFormKeloDevList *Form, int Level)
{
    TWorkersDesk *d = Desk(Form);
    if (!d)
        return;
    // With none of its three tools available the edit menu does not open; level and buttons stay
    // as they are.
    if (Level == 3 && !(d->On(ActionAnaRunKeloAssign) || d->On(ActionAnaRunQ60_Assistant) ||
                        d->On(ActionSenRunKeloCanAddressTool)))
        return;
    // Stored before the check for the desk being in use, so a level chosen on the advanced desk is
    // there when the workers' desk comes up.
    Form->WorkersMenuLevel = uint8_t(Level);
    if (!(KeloIni && KeloIni->UseingWorkersDesk))
        return;
    // Starts with every entry empty and off, so positions a menu does not fill get hidden.
    std::array<TMenuItem, 6> items{};
    std::array<bool, 6> enabled{};
    switch (Level) {
    case 1:
        items = {d->Item(119, ActionCommunicationTestIBIS, 2), d->Item(120, ActionCommunicationTestJ1708, 2),
                 d->Item(124, ActionCommunicationTestKELO, 2)};
        // One rule covers all three tests, so they go on and off together.
        enabled = {d->On(ActionCommuTestAdv), d->On(ActionCommuTestAdv), d->On(ActionCommuTestAdv)};
        break;
    case 2:
        items = {d->Item(121, ActionOpenAllRelFAWins, 3), d->Item(122, ActionOpenFAGraph, 6)};
        enabled = {d->On(ActionOpenAllRelFAWins), d->On(ActionOpenFAGraph)};
        break;
    case 3:
        items = {d->Item(127, ActionAnaRunKeloAssign, 5), d->Item(128, ActionAnaRunQ60_Assistant, 5),
                 d->Item(129, ActionSenRunKeloCanAddressTool, 4)};
        enabled = {d->On(ActionAnaRunKeloAssign), d->On(ActionAnaRunQ60_Assistant),
                   d->On(ActionSenRunKeloCanAddressTool)};
        break;
    case 4:
        items = {d->Item(117, ActionAnaRunQ60_Update, 5), d->Item(118, ActionAnaRunQ60_Boot, 5)};
        enabled = {d->On(ActionAnaRunQ60_Update), d->On(ActionAnaRunQ60_Boot)};
        break;
    default:
        // This also puts the stored level back to 0, so a refresh does not return to the unknown
        // one.
        BackToWorkersMainMenu(Form);
        return;
    }
    // Always the sixth button, so the way back does not move with the number of entries.
    items[5] = d->BackItem();
    enabled[5] = Form->Rules.ActionsEnabled;
    d->ShowMenu(items, enabled);
}

// Builds the current menu again after the rules have changed, without leaving its level.
void RefreshWorkersDeskMenu(TFormKeloDevList *Form)
{
    if (!(KeloIni && KeloIni->UseingWorkersDesk) || !Desk(Form))
        return;
    if (Form->WorkersMenuLevel == 0)
        BackToWorkersMainMenu(Form);
    else
        ShowWorkersSubMenu(Form, Form->WorkersMenuLevel);
}

// What each button shows at the moment. isVisibleTo makes the answer independent of whether the
// window is on screen; without a desk all six states are defaults.
std::array<TWorkersButtonState, 6> WorkersButtonStates(TFormKeloDevList *Form)
{
    std::array<TWorkersButtonState, 6> s{};
    if (TWorkersDesk *d = Desk(Form))
        for (int i = 0; i < 6; ++i) {
            QPushButton *b = d->buttons[size_t(i)];
            s[size_t(i)] = {b->text().toStdString(), b->isVisibleTo(d->buttonPanel), b->isEnabled()};
        }
    return s;
}

// Empties the list down to row 0 and one blank row, which AddWorkersFARow recognises as free and
// fills first.
void ClearWorkersFAList(TFormKeloDevList *Form)
{
    QTableWidget *g = Form->SortGridWorkersFAList;
    for (int r = 1; r < g->rowCount(); ++r)
        for (int c = 0; c < g->columnCount(); ++c)
            delete g->takeItem(r, c);
    g->setRowCount(2);
    // Waiting events are handled here, so other handlers may run while the list is empty; a caller
    // should not rely on state it read before.
    QCoreApplication::processEvents();
}

// Fills the blank row 1 or appends a row. The shading depends on the row before, so rows have to
// be added in list order after ClearWorkersFAList.
void AddWorkersFARow(TFormKeloDevList *Form, TKeloFA *FA)
{
    if (AppTerminating || !FA)
        return;
    QTableWidget *g = Form->SortGridWorkersFAList;
    QTableWidgetItem *first = g->item(1, 1);
    // Column 1 always gets a number, so an empty text there means that the row is still free.
    if (first && !first->text().isEmpty())
        g->setRowCount(g->rowCount() + 1);
    const int row = g->rowCount() - 1;
    std::string devNo, software, address, baud;
    // An area with an analyzer of its own shows that one's data. Other areas show the form's CAN
    // analyzer, except a TKeloFACom without an analyzer, whose fields stay blank.
    if (auto *com = dynamic_cast<TKeloFACom *>(FA); com && com->AnalyzerCom()) {
        TKeloAnaCom *ana = com->AnalyzerCom();
        devNo = ana->Info.TypeText.str();
        software = ShownFirmwareName(ana->AdaptedFirmwareName);
        address = std::to_string(ana->Info.Id & 0xFF);
        baud = std::to_string(ana->Asc0BaudRate) + " Baud";
    } else if (auto *ana = dynamic_cast<TKeloQ60 *>(Form->CanAnalyzer); ana && !dynamic_cast<TKeloFACom *>(FA)) {
        devNo = ana->Info.TypeText.str();
        software = ShownFirmwareName(ana->AdaptedFirmwareName);
        if (ana->DeviceAddress != 0)
            address = std::to_string(ana->DeviceAddress);
        baud = std::to_string(KeloIni ? KeloIni->CANBaudRate : 500) + " kBaud";
    }
    const std::string texts[6] = {"", std::to_string(FA->Info.Id & 0xFF), FA->GetCycleTabName(), devNo, software,
                                  FA->Info.PortName.str()};
    // Groups: rows of one analyzer and rows of one port share their shading.
    static thread_local std::string lastDevNo, lastPort;
    static thread_local int anaGroup = 0, portGroup = 0;
    if (row == 1) {
        lastDevNo.clear();
        lastPort.clear();
        anaGroup = portGroup = 0;
    }
    // Compares with the row directly above only: types A, A, B, A give groups 1, 1, 2, 3, so the
    // third row is plain and the others are shaded. Row 1 opens a group even when its text is
    // empty.
    if (devNo.substr(0, 10) != lastDevNo || row == 1) {
        lastDevNo = devNo.substr(0, 10);
        ++anaGroup;
    }
    if (texts[5].substr(0, 5) != lastPort || row == 1) {
        lastPort = texts[5].substr(0, 5);
        ++portGroup;
    }
    const QColor window = QApplication::palette().color(QPalette::Base);
    const QColor anaShade = (anaGroup % 2) ? QColor(241, 243, 255) : window;
    QColor portShade = window;
    if (portGroup % 2) {
        // 2816 is 11 × 256, so it raises the green byte of the $BBGGRR colour by 11.
        const uint32_t c = SharedPanelColor + 2816;
        portShade = Bgr(c);
    }
    for (int c = 0; c < 6; ++c) {
        auto *it = new QTableWidgetItem(Q(texts[c]));
        it->setBackground(c == 5 ? portShade : anaShade);
        if (c == 0)
            it->setFlags(it->flags() & ~Qt::ItemIsSelectable);
        g->setItem(row, c, it);
    }
    // Cast to TKeloDevice * before it becomes a number, because the readers turn it back into
    // exactly that type.
    g->item(row, 1)->setData(DevTreeDeviceRole, QVariant::fromValue(quintptr(static_cast<TKeloDevice *>(FA))));
    g->item(row, 3)->setData(AnalyzerGroupRole, anaGroup);
    g->item(row, 5)->setData(PortGroupRole, portGroup);
    if (!address.empty())
        g->item(row, 3)->setToolTip(Q("Device address " + address));
    g->item(row, 4)->setToolTip(Q(software));
    if (!baud.empty())
        g->item(row, 5)->setToolTip(Q(baud));
}

// Rebuilds the list in the order of the device tree, taking only the function areas and giving
// each row the icon of its tree item.
void FillWorkersFAList(TFormKeloDevList *Form)
{
    ClearWorkersFAList(Form);
    for (QTreeWidgetItemIterator it(Form->TreeNTDev); *it; ++it) {
        auto *dev = reinterpret_cast<TKeloDevice *>((*it)->data(0, DevTreeDeviceRole).value<quintptr>());
        if (auto *fa = dynamic_cast<TKeloFA *>(dev)) {
            AddWorkersFARow(Form, fa);
            // The row just added is the last one.
            if (QTableWidgetItem *icon = Form->SortGridWorkersFAList->item(Form->SortGridWorkersFAList->rowCount() - 1, 0))
                icon->setIcon((*it)->icon(0));
        }
    }
    // Showing or hiding the panel also switches the banner, through the event filter.
    Form->PanelWorkersFAList->setVisible(Form->FirstFAInDeviceList() != nullptr);
}
