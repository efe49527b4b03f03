/*
 * Asks which flash sectors to work on and what to do with them, then serves as the progress
 * display. The caller fills the rows through SetSector and permits programming through
 * SetProgramAllowed; WaitForChoice then shows the window and runs short event loops until a
 * button, Escape or the window's close box stores an action. The Program button always follows
 * from the ticks and programAllowed_, worked out in UpdateProgramButton. Lock, the Show and Set
 * methods and CloseView serve the time after the choice.
 */
#include "UnitFormKeloQ60Boot.h"

#include "ScreenFit.h"
#include "SysUtils.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

std::string TFormKeloQ60Boot::SectorCaption(int Sector)
{
    // A number outside the table keeps 0 for both ends instead of reading past the arrays.
    uint32_t start = 0, end = 0;
    const uint32_t starts[BootSectorCount] = {0x00000, 0x04000, 0x06000, 0x08000, 0x10000, 0x20000,
                                              0x30000, 0x40000, 0x50000, 0x60000, 0x70000};
    // The ranges are not contiguous: sector 3 ends at 0x0DFFF and sector 4 starts at 0x10000, so
    // 0x0E000 to 0x0FFFF belongs to no row.
    const uint32_t ends[BootSectorCount] = {0x03FFF, 0x05FFF, 0x07FFF, 0x0DFFF, 0x1FFFF, 0x2FFFF,
                                            0x3FFFF, 0x4FFFF, 0x5FFFF, 0x6FFFF, 0x7FFFF};
    if (Sector >= 0 && Sector < BootSectorCount) {
        start = starts[Sector];
        end = ends[Sector];
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "Sector %s%d: $%06X - $%06X", Sector < 10 ? "  " : "", Sector, start, end);
    return buf;
}

TFormKeloQ60Boot::TFormKeloQ60Boot(const TBootDialogSetup &Setup, QWidget *Owner) : QDialog(Owner), setup_(Setup)
{
    setObjectName("FormKeloQ60Boot");
    setWindowTitle("Booting of Q60 firmware");
    auto *top = new QVBoxLayout(this);
    LabelQ60Prod = new QLabel(Q(Setup.ProductText));
    LabelQ60DevNo = new QLabel(Q(Setup.DeviceNoText));
    LabelQ60Firmw = new QLabel(Q(Setup.FirmwareText));
    LabelQ60Firmw2 = new QLabel(Q(Setup.Firmware2Text));
    for (QLabel *l : {LabelQ60Prod, LabelQ60DevNo, LabelQ60Firmw, LabelQ60Firmw2})
        top->addWidget(l);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Programming Q60 firmware from"));
    LabelHexFileFolder = new QLabel(Q(ExtractFilePath(Setup.HexFileName)));
    LabelHexFileName = new QLabel(Q(ExtractFileName(Setup.HexFileName) + "."));
    fileRow->addWidget(LabelHexFileFolder);
    fileRow->addWidget(LabelHexFileName);
    fileRow->addStretch();
    top->addLayout(fileRow);
    char ident[64];
    // The mask holds the text to six digits: 0x01234567 shows as 234567.
    std::snprintf(ident, sizeof ident, "Flash EPROM identifier: %06X", Setup.ChipId & 0xFFFFFF);
    LabelFlashEIdent = new QLabel(ident);
    top->addWidget(LabelFlashEIdent);

    // The sectors scroll when their segments need more lines than the screen has room for,
    // so that the progress and the buttons below them stay in sight.
    auto *sectors = new QWidget;
    auto *grid = new QGridLayout(sectors);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int s = 0; s < BootSectorCount; ++s) {
        CheckBoxSect[s] = new QCheckBox(Q(SectorCaption(s)));
        CheckBoxSect[s]->setObjectName(QString("CheckBoxSect%1").arg(s));
        CheckBoxSect[s]->setFont(QFont("Monospace"));
        LabelSectBytes[s] = new QLabel;
        LabelSectBytes[s]->setFont(QFont("Monospace"));
        // The segments side by side, in as many lines as they need (FitSegmentLists), so
        // that no segment is cut off.
        ListSectSegments[s] = new QListWidget;
        ListSectSegments[s]->setFont(QFont("Monospace"));
        ListSectSegments[s]->setFlow(QListView::LeftToRight);
        ListSectSegments[s]->setWrapping(true);
        ListSectSegments[s]->setResizeMode(QListView::Adjust);
        ListSectSegments[s]->setSpacing(2);
        // One line high to begin with. The scroll bars are off, so FitSegmentLists has to make the
        // list high enough for all of its lines.
        ListSectSegments[s]->setFixedHeight(QFontMetrics(ListSectSegments[s]->font()).height() + 14);
        ListSectSegments[s]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ListSectSegments[s]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        LabelSectDone[s] = new QLabel;
        LabelSectDone[s]->setObjectName(QString("LabelSectDone%1").arg(s));
        LabelSectDone[s]->setAutoFillBackground(true);
        LabelSectDone[s]->setMinimumWidth(180);
        grid->addWidget(CheckBoxSect[s], s, 0);
        grid->addWidget(LabelSectBytes[s], s, 1);
        grid->addWidget(ListSectSegments[s], s, 2);
        grid->addWidget(LabelSectDone[s], s, 3);
        // s is captured by value, since the loop variable is gone when the signal arrives.
        connect(CheckBoxSect[s], &QCheckBox::toggled, this, [this, s] {
            ColourSector(s);
            UpdateProgramButton();
        });
        // Size class 0 has no rows 7 to 10. They are hidden, not left out, so the arrays stay
        // fully filled; the code that collects ticks skips hidden boxes.
        if (Setup.SizeClass == 0 && s >= 7) {
            CheckBoxSect[s]->hide();
            LabelSectBytes[s]->hide();
            ListSectSegments[s]->hide();
            LabelSectDone[s]->hide();
        }
    }
    grid->setColumnStretch(2, 1);
    // The empty row below the last sector takes the spare height, which keeps the sector rows
    // together at the top.
    grid->setRowStretch(BootSectorCount, 1);
    SectorArea = new QScrollArea;
    SectorArea->setWidget(sectors);
    SectorArea->setWidgetResizable(true);
    SectorArea->setFrameShape(QFrame::NoFrame);
    SectorArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    top->addWidget(SectorArea, 1);

    ErasureMsg = new QLabel;
    ProgramMsg = new QLabel;
    VerifyMsg = new QLabel;
    ProgramBar = new QProgressBar;
    VerifyBar = new QProgressBar;
    ProgramBar->setRange(0, 100);
    VerifyBar->setRange(0, 100);
    // Hidden until SetBar gets a first position.
    ProgramBar->hide();
    VerifyBar->hide();
    top->addWidget(ErasureMsg);
    top->addWidget(ProgramMsg);
    top->addWidget(ProgramBar);
    top->addWidget(VerifyMsg);
    top->addWidget(VerifyBar);

    auto *bottom = new QHBoxLayout;
    KeloAddressLabel = new QLabel("KELO Address:");
    KeloAddressLabel->setObjectName("KeloAddressLabel");
    KeloAddressComboBox = new QComboBox;
    KeloAddressComboBox->setObjectName("KeloAddressComboBox");
    for (int a = 1; a <= 239; ++a)
        KeloAddressComboBox->addItem(QString::number(a));
    // Entry 0 is address 1, so address 5 selects index 4. An address outside 1 to 239 selects
    // nothing, and WaitForChoice then reports 0.
    KeloAddressComboBox->setCurrentIndex(Setup.Address >= 1 && Setup.Address <= 239 ? Setup.Address - 1 : -1);
    KeloAddressComboBox->setEnabled(Setup.Expert);
    bottom->addWidget(KeloAddressLabel);
    bottom->addWidget(KeloAddressComboBox);
    bottom->addStretch();
    ButtonProgram = new QPushButton("&Program");
    ButtonCompare = new QPushButton("&Compare");
    ButtonCheck = new QPushButton("C&heck");
    ButtonAbort = new QPushButton("&Abort");
    ButtonProgram->setObjectName("ButtonProgram");
    ButtonCompare->setObjectName("ButtonCompare");
    ButtonCheck->setObjectName("ButtonCheck");
    ButtonAbort->setObjectName("ButtonAbort");
    for (QPushButton *b : {ButtonProgram, ButtonCompare, ButtonCheck, ButtonAbort}) {
        // With auto-default off, Enter does not press a button just because it has the focus;
        // UpdateProgramButton alone decides whether Enter means Program.
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    ButtonCompare->setVisible(Setup.Expert);
    ButtonCheck->setVisible(Setup.Expert);
    ButtonCompare->setEnabled(Setup.Expert);
    ButtonCheck->setEnabled(Setup.Expert);
    ButtonProgram->setEnabled(false);
    top->addLayout(bottom);
    LabelProgramHint = new QLabel;
    LabelProgramHint->setObjectName("LabelProgramHint");
    LabelProgramHint->setWordWrap(true);
    top->addWidget(LabelProgramHint);
    if (KeloIni && !KeloIni->ProgLanguageFile.empty())
        LoadFormCaptions(KeloIni->ProgLanguageFile, this);
    // Wide enough for a sector's segments side by side, as high as the screen allows with
    // the window's title bar above it (the sectors scroll).
    QSize size(1100, 720);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // Only the height gives way to the title bar: with 1280 x 700 available and a bar of 30,
        // the window becomes 1100 x 670.
        size = size.boundedTo(screen->availableGeometry().size() - QSize(0, titleBar));
    }
    resize(size);
    KeepFrameOnScreen(this);
    connect(ButtonProgram, &QPushButton::clicked, this, [this] { Choose(TBootAction::Program); });
    connect(ButtonCompare, &QPushButton::clicked, this, [this] { Choose(TBootAction::Compare); });
    connect(ButtonCheck, &QPushButton::clicked, this, [this] { Choose(TBootAction::Check); });
    // Abort, Escape and the close box all come back to the caller as the action None.
    connect(ButtonAbort, &QPushButton::clicked, this, [this] { Choose(TBootAction::None); });
}

void TFormKeloQ60Boot::SetSector(int s, bool Loaded, bool Enabled, uint32_t ByteCount,
                                 const std::vector<std::string> &Segments)
{
    if (s < 0 || s >= BootSectorCount)
        return;
    // Blocked so that the toggled handler does not run on a half-filled row; its two calls are
    // made once at the end instead.
    CheckBoxSect[s]->blockSignals(true);
    CheckBoxSect[s]->setChecked(Loaded);
    CheckBoxSect[s]->blockSignals(false);
    // Independent of the tick: a sector can be ticked and yet not be the user's to change.
    CheckBoxSect[s]->setEnabled(Enabled);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5u Bytes", ByteCount);
    LabelSectBytes[s]->setText(buf);
    LabelSectBytes[s]->setVisible(Loaded && !(setup_.SizeClass == 0 && s >= 7));
    ListSectSegments[s]->clear();
    for (const auto &seg : Segments)
        ListSectSegments[s]->addItem(Q(seg));
    ColourSector(s);
    UpdateProgramButton();
}

void TFormKeloQ60Boot::FitSegmentLists()
{
    for (QListWidget *list : ListSectSegments) {
        const int line = QFontMetrics(list->font()).height() + 14;
        int height = line;
        // An empty list, or one not on the screen, keeps a single line.
        if (list->count() > 0 && list->isVisible()) {
            // Lays the items out now, as the rectangles read below would otherwise belong to the
            // old width.
            list->doItemsLayout();
            const QRect last = list->visualRect(list->model()->index(list->count() - 1, 0));
            const QRect first = list->visualRect(list->model()->index(0, 0));
            // The distance from the first item's top to the last one's bottom, plus the frame
            // allowance in line. With a font height of 16, line is 30; items 16 high at tops 2, 22
            // and 42 end at 57, giving 57 - 2 + 30 - 16 = 69.
            height = std::max(line, last.bottom() - first.top() + line - first.height());
        }
        // Setting an unchanged height would only cause another round of layout.
        if (list->height() != height)
            list->setFixedHeight(height);
    }
}

void TFormKeloQ60Boot::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // SetSector does not fit the lists, so rows filled before the window appears get their height
    // here.
    FitSegmentLists();
}

void TFormKeloQ60Boot::resizeEvent(QResizeEvent *Event)
{
    QDialog::resizeEvent(Event);
    // A new width changes how the segments wrap, and with it the number of lines.
    FitSegmentLists();
}

void TFormKeloQ60Boot::ColourSector(int s)
{
    const bool on = CheckBoxSect[s]->isChecked();
    // Yellow marks a sector that is left out; an empty style sheet takes the colour away again.
    const QString style = on ? QString() : QString("background-color: yellow;");
    CheckBoxSect[s]->setStyleSheet(style);
    ListSectSegments[s]->setStyleSheet(style);
    LabelSectBytes[s]->setVisible(on && !(setup_.SizeClass == 0 && s >= 7));
}

void TFormKeloQ60Boot::SetProgramAllowed(bool Allowed)
{
    // Both setters work the button and hint out afresh, so they may be called in either order.
    programAllowed_ = Allowed;
    UpdateProgramButton();
}

void TFormKeloQ60Boot::SetProgramBlockedReason(const std::string &Reason)
{
    blockedReason_ = Reason;
    UpdateProgramButton();
}

void TFormKeloQ60Boot::UpdateProgramButton()
{
    bool any = false;
    // isHidden, not isVisible: before the dialog is shown no box is visible, though only the rows
    // hidden on purpose must be skipped.
    for (QCheckBox *b : CheckBoxSect)
        any = any || (b->isChecked() && !b->isHidden());
    const bool on = any && programAllowed_;
    ButtonProgram->setEnabled(on);
    // As the default button, Program answers Enter, but only while it can be pressed.
    ButtonProgram->setDefault(on);
    std::string hint;
    // A blocked file goes before missing ticks, since ticking sectors would not help there.
    if (!programAllowed_)
        hint = "Program is not possible: " +
               (blockedReason_.empty() ? std::string("the file cannot be programmed.") : blockedReason_) +
               " Abort, then press Connect and choose another file.";
    else if (!any)
        hint = "Tick the sectors to program.";
    LabelProgramHint->setText(Q(hint));
    LabelProgramHint->setVisible(!hint.empty());
}

void TFormKeloQ60Boot::Choose(TBootAction Action)
{
    // Just stores the answer; the loop in WaitForChoice picks it up on its next round.
    action_ = Action;
    chosen_ = true;
}

void TFormKeloQ60Boot::reject()
{
    // QDialog calls this for Escape. The base method is not called, so the window stays open, and
    // outside a wait the key has no effect.
    if (waiting_)
        Choose(TBootAction::None);
}

void TFormKeloQ60Boot::closeEvent(QCloseEvent *Event)
{
    if (waiting_) {
        Choose(TBootAction::None);
        // The window must outlive the wait, because WaitForChoice still reads its boxes; the
        // caller takes it down with CloseView.
        Event->ignore();
        return;
    }
    // The base handler calls reject(), which does nothing outside a wait, so a visible window
    // stays open here as well, for instance while sectors are being written.
    QDialog::closeEvent(Event);
}

TBootChoice TFormKeloQ60Boot::WaitForChoice()
{
    show();
    waiting_ = true;
    // Reset on entry, so that a button pressed before this wait is not taken as its answer.
    chosen_ = false;
    while (!chosen_) {
        // click() runs the handler at once, so chosen_ is already set when it returns.
        if (setup_.AutoExec && ButtonProgram->isEnabled())
            ButtonProgram->click();
        if (setup_.AutoExec && !ButtonProgram->isEnabled())
            Choose(TBootAction::None);   // nothing to program: an unattended run must not wait
        if (chosen_)
            break;
        // Events are handled for about 20 ms at a time, which keeps the window alive and lets a
        // button's answer end the wait soon after the click.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    waiting_ = false;
    TBootChoice c;
    c.Action = action_;
    // The ticks are reported for every action, None included, so the caller has to look at Action
    // first.
    for (int s = 0; s < BootSectorCount; ++s)
        c.Selected[s] = CheckBoxSect[s]->isChecked() && !CheckBoxSect[s]->isHidden();
    // The inverse of the index set in the constructor: index 4 is address 5, and no selection is
    // 0.
    c.Address = KeloAddressComboBox->currentIndex() >= 0 ? KeloAddressComboBox->currentIndex() + 1 : 0;
    return c;
}

void TFormKeloQ60Boot::Lock()
{
    // Abort is disabled too. SetSector, SetProgramAllowed and SetProgramBlockedReason can enable
    // Program again through UpdateProgramButton, so they belong before this call.
    for (QPushButton *b : {ButtonProgram, ButtonCompare, ButtonCheck, ButtonAbort})
        b->setEnabled(false);
    for (int s = 0; s < BootSectorCount; ++s) {
        CheckBoxSect[s]->setEnabled(false);
        ListSectSegments[s]->setEnabled(false);
    }
    KeloAddressComboBox->setEnabled(false);
}

void TFormKeloQ60Boot::ShowErasure(const std::string &Text) { ErasureMsg->setText(Q(Text)); }
void TFormKeloQ60Boot::ShowProgram(const std::string &Text) { ProgramMsg->setText(Q(Text)); }
void TFormKeloQ60Boot::ShowVerify(const std::string &Text) { VerifyMsg->setText(Q(Text)); }

namespace {
void SetBar(QProgressBar *Bar, uint32_t Position, uint32_t Max)
{
    Bar->show();
    // The product is formed in 64 bits, as 32 would overflow from a position of about 43 million.
    // 32768 of 131072 gives 25; a Max of 0 counts as finished and avoids a division by zero.
    Bar->setValue(Max == 0 ? 100 : static_cast<int>(uint64_t(Position) * 100 / Max));
}
} // namespace

void TFormKeloQ60Boot::SetProgramBar(uint32_t Position, uint32_t Max) { SetBar(ProgramBar, Position, Max); }
void TFormKeloQ60Boot::SetVerifyBar(uint32_t Position, uint32_t Max) { SetBar(VerifyBar, Position, Max); }

void TFormKeloQ60Boot::SetSectorResult(int s, bool Ok, const std::string &Text)
{
    if (s < 0 || s >= BootSectorCount)
        return;
    LabelSectDone[s]->setText(Q(Text));
    // The empty style sheet on success also clears the red of an earlier failure.
    LabelSectDone[s]->setStyleSheet(Ok ? QString() : QString("background-color: red; color: white;"));
}

void TFormKeloQ60Boot::CloseView()
{
    // Neither this nor hide() sets chosen_, so the call does not end a running WaitForChoice. The
    // object itself is not deleted.
    waiting_ = false;
    hide();
}
