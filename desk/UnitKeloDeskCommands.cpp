/*
 * Carries out the main window's commands: reading and writing the device list as a KFA file,
 * emptying it, settings, the change between the two desks, the info texts and printing of the
 * device tree. InstallDeskCommands connects the actions to plain functions that take the form, and
 * fills the hooks through which other code opens files and function-area windows. The KFA reader
 * and writer reach the grid through an adapter; row 0 is kept apart and devices start at row 1. A
 * file that replaces the list needs a fixed order: close the function-area windows, clear the
 * list, read, rebuild the tree. Events can run in the middle of a command, so flags on the form
 * and AppTerminating hold off a second run.
 */
#include "UnitKeloDeskCommands.h"

#include "SafeFiles.h"
#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloEditISettings.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloCycleTabList.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDeskTools.h"
#include "UnitKeloDevListLayout.h"
#include "UnitKeloIBISCl.h"
#include "UnitKeloIni.h"
#include "UnitKeloKfaFile.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitKeloWorkersDesk.h"
#include "UnitKeloQ60Windows.h"
#include "Dialogs.h"
#include "DynLib.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <set>

// Created by InstallDeskCommands as a child of the main window and set back to null when it is
// destroyed, so users test it first.
TFormKeloEditISettings *FormKeloEditISettings = nullptr;
// When set, the device tree is printed into a PDF file of this name; this goes before the question
// whether a printer is installed.
std::string PrintToFileName;

namespace {

// fromStdString reads the bytes as UTF-8, so texts passed here have to be UTF-8 as well.
QString Q(const std::string &S)
{
    return QString::fromStdString(S);
}

// The folder part with a closing slash: "/data/a.kfa" gives "/data/", "/a.kfa" gives "/" without
// doubling it, and a bare "a.kfa" gives an empty string.
std::string FolderOf(const std::string &FileName)
{
    std::string f = std::filesystem::path(FileName).parent_path().string();
    if (!f.empty() && f.back() != '/')
        f += '/';
    return f;
}

// The device list of the main window as the KFA reader and writer see it.
class TFormKfaList : public TKfaDeviceList {
public:
    // The form is borrowed, not owned; an adapter is made for one read or write and must not
    // outlive the window.
    explicit TFormKfaList(TFormKeloDevList *Form) : form_(Form) {}
    int RowCount() const override { return form_->SortGridDeviceList->rowCount(); }
    std::string Cell(int Row, int Col) const override { return form_->CellText(Row, Col); }
    TKeloDevice *Object(int Row) const override { return form_->RowObject(Row); }
    // Uses DeviceRunningNumber as the row of the new device. With the number at 0 the grid does
    // not grow first: the number becomes 1, and row 1 is used, added if the grid has just one row.
    // The next device grows the grid by one and takes row 2. Number and rows must therefore be
    // reset together, or rows are skipped or overwritten.
    int AddRow(TKeloDevice *Device) override
    {
        QTableWidget *g = form_->SortGridDeviceList;
        if (form_->DeviceRunningNumber > 0)
            g->setRowCount(g->rowCount() + 1);
        form_->DeviceRunningNumber = uint16_t(form_->DeviceRunningNumber + 1);
        const int row = form_->DeviceRunningNumber;
        if (g->rowCount() <= row)
            g->setRowCount(row + 1);
        // Fresh items in every KFA column; SetCell writes into existing items and skips a cell
        // that has none. The grid owns the items and deletes those they replace.
        for (int c = 0; c < KfaColumnCount; ++c)
            g->setItem(row, c, new QTableWidgetItem());
        // The device's address travels as an integer in the first cell, under the same role the
        // tree nodes use. The cell does not own the device.
        g->item(row, 0)->setData(DevTreeDeviceRole, QVariant::fromValue(quintptr(Device)));
        return row;
    }
    void SetCell(int Row, int Col, const std::string &Text) override
    {
        // A cell outside the grid or without an item yields null and is passed over silently.
        if (QTableWidgetItem *it = form_->SortGridDeviceList->item(Row, Col))
            it->setText(Q(Text));
    }
    // Ties a function area read from the file to a live port, looked up by the port name stored
    // with its analyzer. Without an analyzer or a known port of that name, both devices are left
    // as they were read.
    void SerialFARead(TKeloFACom *FA, TKeloAnaCom *Analyzer) override
    {
        if (!Analyzer)
            return;
        TKeloQ60ComPort *port = FindQ60ComPort(Analyzer->Info.PortName.str());
        if (!port)
            return;
        // The area measures over its analyzer's port, as after a search.
        FA->Port = port;
        // Area and analyzer must share one port object, and the form's current port follows, so
        // the area read last decides which one is current.
        Analyzer->Port = port;
        form_->CurrentComPort = port;
        TComLineSettings settings;
        GetIbisLineSettings(settings);
        int code = 0;
        // Neither an exception nor the returned code undoes the assignments above: the port stays
        // attached even if it did not open, and reading the file goes on.
        try {
            port->OpenWithSettings(settings, code);
        } catch (const std::exception &) {
            // A port that cannot be opened now is opened again by the FA window.
        }
    }

private:
    TFormKeloDevList *form_;
};

// The caption is built anew from prefix, program title and message text, so a former file name is
// never left standing in it.
void SetFileCaption(TFormKeloDevList *Form, const std::string &FileName)
{
    Form->setWindowTitle(
        Q(CaptionPrefix + DevListConstTexts.ProgramTitle + DevListMsg(58) + FileName));
}

// Puts the file into the name box and makes its folder the start folder of the next file dialog.
// Signals are blocked meanwhile, so that listeners do not take this for a choice of the user.
void RememberFile(TFormKeloDevList *Form, const std::string &FileName)
{
    QComboBox *box = Form->ComboBoxFAFileName;
    const QSignalBlocker block(box);
    // Entry 0 is kept blank: choosing it is how the user asks for a new, empty list. The first
    // file thus lands at index 1.
    if (box->count() == 0)
        box->addItem("");
    // The search is exact and respects case, so a file opened twice keeps its one entry while a
    // path in other capitals gets its own.
    int i = box->findText(Q(FileName));
    if (i < 0) {
        box->addItem(Q(FileName));
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
    if (KeloIni)
        KeloIni->LastFAFileFolder = FolderOf(FileName);
}

// Returns the chosen path, or an empty string when the user cancels.
std::string AskKfaFileName(TFormKeloDevList *Form, bool Save)
{
    // Comes before the folder is read below, as the dialog starts in that folder.
    EnsureLastFAFileFolder();
    const QString filter = "KELO FA description files (*.KFA *.kfa);;All files (*)";
    const QString folder = KeloIni ? Q(KeloIni->LastFAFileFolder) : QString();
    QString name = Save ? QFileDialog::getSaveFileName(Form, Q(DevListMsg(62)), folder, filter)
                        : QFileDialog::getOpenFileName(Form, Q(DevListMsg(64)), folder, filter);
    // The test ignores case: "plant" becomes "plant.KFA" while "plant.kfa" stays as typed. A
    // cancelled dialog must stay empty and gets no ending.
    if (Save && !name.isEmpty() && !name.toUpper().endsWith(".KFA"))
        name += ".KFA";
    return name.toStdString();
}

bool CloseFAWindows(TFormKeloDevList *Form)
{
    // The closing is a hook; while none is set there is nothing to close and the answer is true.
    // False means that windows stayed open, and callers must then leave the device list alone,
    // because those windows show its devices.
    return !TFormKeloDevList::CloseAllFAWindows || TFormKeloDevList::CloseAllFAWindows(Form);
}

// The device list's cells: greyed rows of devices that are not valid, blue virtual
// CAN sensors, the kind's picture and colour in the description column, and the full
// address column that holds data for the program but shows nothing.
class TDeviceListDelegate : public QStyledItemDelegate {
public:
    // The grid becomes the parent and deletes the delegate, since setItemDelegate takes no
    // ownership.
    TDeviceListDelegate(TFormKeloDevList *Form) : QStyledItemDelegate(Form->SortGridDeviceList), form_(Form) {}

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        // Row 0 holds no device and keeps the standard look.
        if (Index.row() == 0) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        QStyleOptionViewItem opt = Option;
        initStyleOption(&opt, Index);
        const bool selected = opt.state & QStyle::State_Selected;
        const TKeloDevice *obj = form_->RowObject(Index.row());
        QColor text = opt.palette.color(QPalette::Text);
        // Colours are settled in steps, later ones winning: first validity and selection, then the
        // device kind in column 1, last the hidden column 9. An unselected function area or
        // analyzer that is not valid is thus grey in its row but keeps its kind's colour in column
        // 1.
        if (obj && obj->Valid) {
            const auto *sen = dynamic_cast<const TKeloSenCan *>(obj);
            if (sen && sen->NoPartnerSync)
                text = selected ? Qt::white : QColor(0, 0, 255);
            else if (selected)
                text = opt.palette.color(QPalette::HighlightedText);
        } else {
            text = selected ? Qt::white : QColor(128, 128, 128);
        }
        if (Index.column() == 1 && !selected && obj) {
            if (dynamic_cast<const TKeloFA *>(obj))
                text = QColor(0, 0, 128);
            else if (dynamic_cast<const TKeloAna *>(obj))
                text = QColor(8, 72, 72);
        }
        // Text in the background's own colour: the cell looks empty, selected or not, while its
        // content stays readable for the program.
        if (Index.column() == 9)
            text = selected ? opt.palette.color(QPalette::Highlight) : opt.palette.color(QPalette::Base);
        // Both roles are set because the style draws selected cells with HighlightedText; with
        // Text alone the chosen colour would be lost on selection.
        opt.palette.setColor(QPalette::Text, text);
        opt.palette.setColor(QPalette::HighlightedText, text);
        if (Index.column() == 1 && obj) {
            // The numbers are private to this class and must match those tested in NodeOfKind; 0
            // finds no picture.
            const int kind = dynamic_cast<const TKeloAna *>(obj)   ? 1
                             : dynamic_cast<const TKeloSen *>(obj) ? 2
                             : dynamic_cast<const TKeloFA *>(obj)  ? 3
                                                                   : 0;
            if (QTreeWidgetItem *node = NodeOfKind(kind))
                opt.icon = node->icon(0);
            // Space for the picture is reserved even when the tree has no node of this kind, so
            // the texts of the column stay aligned.
            opt.features |= QStyleOptionViewItem::HasDecoration;
            opt.decorationSize = QSize(16, 16);
        }
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        // The style is called directly because the base class's paint would build its option
        // afresh from the model, without the picture and colours set here.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, Painter, w);
    }

    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        // The picture is added in paint and unknown to the base class, so its room is added here:
        // 16 pixels for the icon and 10 for spacing. Without it, columns sized to their contents
        // would cut the description.
        QSize size = QStyledItemDelegate::sizeHint(Option, Index);
        if (Index.column() == 1 && Index.row() > 0)
            size.rwidth() += 26;   // the picture before the text, with its spacing
        return size;
    }

private:
    // The picture the tree uses for a device of that kind.
    QTreeWidgetItem *NodeOfKind(int Kind) const
    {
        // Walks the tree from the top and takes the first match. Nodes without a device hold a
        // null pointer, on which dynamic_cast gives null, so they match no kind.
        for (QTreeWidgetItemIterator it(form_->TreeNTDev); *it; ++it) {
            auto *d = reinterpret_cast<TKeloDevice *>((*it)->data(0, DevTreeDeviceRole).value<quintptr>());
            if ((Kind == 1 && dynamic_cast<TKeloAna *>(d)) || (Kind == 2 && dynamic_cast<TKeloSen *>(d)) ||
                (Kind == 3 && dynamic_cast<TKeloFA *>(d)))
                return *it;
        }
        return nullptr;
    }
    TFormKeloDevList *form_;
};

} // namespace

// ---------------------------------------------------------------------------
// KFA

bool WriteKfaFileOfList(TFormKeloDevList *Form, const std::string &FileName)
{
    // The wait cursor is taken back before any box opens, on success and failure alike; each
    // override needs exactly one restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const bool ok = WriteKfaFile(FileName, TFormKfaList(Form), error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        // After a failed write the caption names no file, and the name box and last folder stay
        // unchanged.
        Form->setWindowTitle(Q(CaptionPrefix + DevListConstTexts.ProgramTitle));
        ShowWarningMsg(DevListMsg(57) + FileName + "\n" + error);
        return false;
    }
    SetFileCaption(Form, FileName);
    RememberFile(Form, FileName);
    return true;
}

void ActionWriteFAFileExecute(TFormKeloDevList *Form)
{
    // An empty list may show an empty cell or a single blank in its first device row; both count
    // as nothing to write.
    const std::string first = Form->CellText(1, 1);
    if (first.empty() || first == " ") {
        ShowInfoMsg(DevListMsg(63));
        return;
    }
    const std::string name = AskKfaFileName(Form, true);
    if (name.empty())
        return;
    // Lets the closed dialog vanish from the screen before the write holds up the event loop.
    QCoreApplication::processEvents();
    WriteKfaFileOfList(Form, name);
}

bool ReadKfaFileIntoList(TFormKeloDevList *Form, const std::string &FileName)
{
    // Does not clear the list; callers that replace it do so first. KfaReading turns away a second
    // read that could start from the events handled below. The result tells whether the file's
    // header matched, so it is true even when a later error was reported.
    if (AppTerminating || Form->KfaReading)
        return false;
    // A name that does not exist ends quietly with false; a box appears just for something that
    // exists but is no regular file.
    if (const std::string why = NotARegularFile(FileName); !why.empty()) {
        // A pipe, a folder or a device of that name is none to read, and the box says so.
        std::error_code ec;
        if (std::filesystem::exists(FileName, ec))
            ShowErrorMsg(DevListMsg(61) + FileName + "\n" + why);
        return false;
    }
    // Set before the first event can run and cleared last; each path from here on must reach the
    // end of the function, or later reads would be refused.
    Form->KfaReading = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Form->DisableAllActions();
    TFormKfaList list(Form);
    const TKfaReadResult result = ReadKfaDevices(FileName, list);
    // Two failures are told apart: with an error text the box names the file, without one it names
    // the KFA version text.
    if (!result.HeaderMatched) {
        if (!result.Error.empty())
            ShowErrorMsg(DevListMsg(61) + FileName);
        else
            ShowErrorMsg(DevListMsg(60) + DevListConstTexts.KfaVersionText + ")");
    } else {
        RememberFile(Form, FileName);
        SetFileCaption(Form, FileName);
        // With a matching header an error is a warning only: the file counts as opened and the
        // devices in the list are shown.
        if (!result.Error.empty())
            ShowWarningMsg(result.Error);
        if (!AppTerminating) {
            // A tree part is rebuilt only if the file held devices of that bus; the other part
            // keeps what it shows.
            if (result.SerialDevicesRead)
                Form->BuildComTreePart();
            if (result.CanDevicesRead)
                Form->BuildCanTreePart();
            // The tree's texts read in full, as after a search.
            Form->PanelLeftResize();
            QCoreApplication::processEvents();
            // More than one row means at least one device below row 0.
            if (Form->SortGridDeviceList->rowCount() > 1) {
                Form->SortGridDeviceList->setCurrentCell(1, 1);
                Form->ShowDeviceProperties(1);
            }
        }
    }
    // Asked again, because the events handled above may have begun to end the program, and its
    // windows should then be left alone.
    if (!AppTerminating) {
        Form->SelectFirstRow();
        Form->UpdateActions();
        FillWorkersFAList(Form);
        Form->RefreshWorkersMenu();
    }
    QApplication::restoreOverrideCursor();
    Form->KfaReading = false;
    return result.HeaderMatched;
}

bool OpenKfaFile(TFormKeloDevList *Form, const std::string &FileName)
{
    // The file is checked before anything is closed or cleared, so a wrong name costs the user
    // neither windows nor devices. This refusal shows no message.
    std::error_code ec;
    if (FileName.empty() || !std::filesystem::is_regular_file(FileName, ec) || AppTerminating)
        return false;
    // Windows, not registry entries: an area may stand in more than one entry.
    std::set<const void *> windows;
    for (TKeloFA *fa : FARegistry)
        if (fa && fa->Window)
            windows.insert(fa->Window);
    // Counted before the closing, since afterwards the registry no longer tells which windows were
    // open. Two areas sharing one window count as 1.
    const int open = int(windows.size());
    if (!CloseFAWindows(Form)) {
        ShowInfoMsg(DevListMsg(98) + FileName);
        return false;
    }
    bool closed = true;
    Form->ClearDeviceList(closed);
    const bool read = ReadKfaFileIntoList(Form, FileName);
    // The windows showed the devices the file replaces; the user learns where they went.
    if (read && open > 0)
        Form->StatusPanels[0]->setText(Q(std::to_string(open) + " function area window" + (open == 1 ? "" : "s") +
                                         " closed: the devices were read anew from " + FileName));
    return read;
}

void ActionReadFAFileExecute(TFormKeloDevList *Form)
{
    // While the CAN receiver is waiting, the command is ignored, before any dialog opens.
    if (CanReceiver && CanReceiver->IsWaiting())
        return;
    const std::string name = AskKfaFileName(Form, false);
    if (name.empty())
        return;
    QCoreApplication::processEvents();
    OpenKfaFile(Form, name);
}

void ComboBoxFAFileNameChange(TFormKeloDevList *Form)
{
    if (AppTerminating)
        return;
    const std::string text = Form->ComboBoxFAFileName->currentText().toStdString();
    // A string comparison: the empty text and a single blank are not greater than " " and lead to
    // a new list, while a path such as "/data/a.kfa" is greater and is opened.
    if (text > " ") {
        std::error_code ec;
        if (std::filesystem::is_regular_file(text, ec)) {
            if (CloseFAWindows(Form)) {
                bool closed = true;
                Form->ClearDeviceList(closed);
                ReadKfaFileIntoList(Form, text);
            }
        } else {
            ShowInfoMsg(DevListMsg(98) + text);
        }
    } else {
        ActionNewExecute(Form);
    }
}

// ---------------------------------------------------------------------------
// New, settings, desk

void InitializeDevListAndTree(TFormKeloDevList *Form)
{
    // If the windows stay open nothing is touched, as they still use the devices of the list.
    if (!CloseFAWindows(Form))
        return;
    bool closed = true;
    Form->ClearDeviceList(closed);
    Form->ResetTree();
    // After the reset, only the buses switched on in the settings get their part of the tree;
    // without settings there is neither.
    if (KeloIni && KeloIni->InterrogateCom)
        Form->BuildComTreePart();
    if (KeloIni && KeloIni->InterrogateCAN)
        Form->BuildCanTreePart();
}

void ActionNewExecute(TFormKeloDevList *Form)
{
    // Guards against a second run while one is under way, and against emptying the list under a
    // running search that fills it.
    if (Form->NewRunning || Form->SearchRunning)
        return;
    Form->NewRunning = true;
    Form->DisableAllActions();
    InitializeDevListAndTree(Form);
    Form->UpdateActions();
    ClearWorkersFAList(Form);
    Form->RefreshWorkersMenu();
    // On the workers' desk the panel is visible only while the list holds a function area, so an
    // emptied list hides it.
    if (KeloIni && KeloIni->UseingWorkersDesk)
        Form->PanelWorkersFAList->setVisible(Form->FirstFAInDeviceList() != nullptr);
    Form->NewRunning = false;
}

void ActionEditISettingsExecute(TFormKeloDevList *Form)
{
    if (!KeloIni || !FormKeloEditISettings)
        return;
    // Noted before the dialog runs, to see afterwards whether the user changed the rate.
    const int canRate = KeloIni->CANBaudRate;
    int result = FormKeloEditISettings->exec();
    QCoreApplication::processEvents();
    // 1 means accepted and mrInterrogate accepted with a new search; all other results leave the
    // window as it is.
    if (result != 1 && result != TFormKeloEditISettings::mrInterrogate)
        return;
    if (IsCanOpen() && KeloIni->CANBaudRate != canRate) {
        ShowInfoMsg("CAN baud rate has been changed; a device rescan is mandatory and will happen automatically "
                    "after you press the OK button.");
        // The order matters: the threads are told to halt before the interface goes away, and
        // released before it is opened with the new rate.
        CanThreadsHalt = true;
        CloseCanInterface();
        CanThreadsHalt = false;
        // The receiver is looked up at each call, since it may not exist when frames arrive.
        OpenCanInterface(nullptr, false, [] {
            if (CanReceiver)
                CanReceiver->DispatchFrames();
        });
        // Turns a plain OK into a search, as the box above has announced.
        result = TFormKeloEditISettings::mrInterrogate;
    }
    // The check marks follow the settings. setChecked does not emit triggered, so the toggle
    // commands connected to these actions do not run.
    Form->Action(ActionToggleComUsage)->setChecked(KeloIni->InterrogateCom);
    Form->Action(ActionToggleCANUsage)->setChecked(KeloIni->InterrogateCAN);
    if (result == TFormKeloEditISettings::mrInterrogate) {
        Form->ActionInterrogateDeviceListExecute();
    } else {
        Form->UpdateActions();
        Form->RefreshWorkersMenu();
    }
}

void ActionToggleDeskModeExecute(TFormKeloDevList *Form)
{
    // The panel's visibility is the state of the mode. Qt reports a panel as not visible while its
    // window is hidden, so a call before the main window shows goes to the workers' desk.
    if (Form->PanelWorkersDesk->isVisible()) {
        Form->ToolBarMain->show();
        Form->PanelAdvancedDesk->show();
        Form->PanelWorkersDesk->hide();
        if (KeloIni)
            KeloIni->UseingWorkersDesk = false;
        Form->PanelLeftResize();
        if (Form->TreeNTDev->isVisible() && Form->TreeNTDev->isEnabled())
            Form->TreeNTDev->setFocus();
        Form->UpdateActions();
    } else {
        Form->ToolBarMain->hide();
        Form->PanelAdvancedDesk->hide();
        Form->PanelWorkersDesk->show();
        Form->PanelWorkersFAList->setVisible(Form->FirstFAInDeviceList() != nullptr);
        if (KeloIni)
            KeloIni->UseingWorkersDesk = true;
        // Laid out after the panels are shown or hidden, so that it works with the panels this
        // mode uses.
        LayoutWorkersDesk(Form);
        Form->UpdateActions();
        Form->RefreshWorkersMenu();
    }
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// About, info, print

std::string AboutText()
{
    const std::string nl = "\n\n";
    std::string t = "\tQ60Desk - KELO device desk\n" + std::string(33, '_') + nl;
    t += "\t Program Version :  " + ExeProductVersion + " " + nl;
    t += "\t Release Date :  " + DateTimeText(ExeFileTime) + nl;
    // The definition file lies beside the program or in the data folder, depending on where the
    // application data is kept.
    const std::string folder = IsAppDataInExeDir() ? ExeFolder : DataFolder;
    TDateTime defTime = GetFileDateTime(folder + ExeBaseName + ".kuc");
    // A time of 0 means no such file: ".kuc" is tried first, then ".kut". If both are missing, the
    // line shows the version without a date.
    if (defTime == 0)
        defTime = GetFileDateTime(folder + ExeBaseName + ".kut");
    t += "\t KUC-Version :  " + DefinitionVersion + "  " +
         (defTime != 0 ? DateTimeText(defTime) : std::string()) + "  " + nl;
    if (IsCanOpen()) {
        // The library that was loaded for the configured name: its own file, and that file's date.
        const std::string library = SharedObjectName(CanLibraryName);
        const std::string folder = CanLibraryFolder.empty() ? ExeFolder : IncludeTrailingPathDelimiter(CanLibraryFolder);
        const TDateTime libraryTime = GetFileDateTime(folder + library);
        t += "\t CAN-DLL :  " + library + "  " + (libraryTime != 0 ? DateTimeText(libraryTime) : std::string()) +
             "  " + nl;
    }
    const std::string language = KeloIni ? KeloIni->LanguageFileName : std::string();
    t += "\t Language :  " + (language.empty() ? std::string("English (built-in texts)") : language) + nl;
    t += "\t OS-Version :  " + GetWindowsVersionText() + nl;
    t += "\t Application Data Directory :  " + DataFolder + nl;
    // The two escapes are the UTF-8 bytes of the accent. An escape takes in all hex digits that
    // follow, so the text after it must not begin with a digit or a letter from a to f.
    t += "\t User\xC2\xB4s Document Directory :  " + DocsFolder;
    return t;
}

void ActionShowAboutExecute(TFormKeloDevList *)
{
    ShowMessageForm("Norvane Kessom", "\t " + DevListConstTexts.ProgramTitle, AboutText());
}

// Gathers the text from the selected tree node: empty without a selection, just the node's caption
// when it carries no device.
std::string DiagnosticInfoText(TFormKeloDevList *Form)
{
    QTreeWidgetItem *node = Form->TreeNTDev->currentItem();
    if (!node)
        return std::string();
    const std::string nl = "\n\r";
    std::string t = nl + node->text(0).toStdString() + nl;
    auto *obj = reinterpret_cast<TKeloDevice *>(node->data(0, DevTreeDeviceRole).value<quintptr>());
    if (!obj)
        return t;
    // A device of none of the tested classes is shown under the base name.
    const char *cls = dynamic_cast<TKeloFACan *>(obj)   ? "TKeloFACan"
                      : dynamic_cast<TKeloFACom *>(obj) ? "TKeloFACom"
                      : dynamic_cast<TKeloSenCan *>(obj) ? "TKeloSenCan"
                      : dynamic_cast<TKeloSenCom *>(obj) ? "TKeloSenCom"
                      : dynamic_cast<TKeloAnaCan *>(obj) ? "TKeloAnaCan"
                      : dynamic_cast<TKeloAnaCom *>(obj) ? "TKeloAnaCom"
                                                         : "TKeloDevice";
    t += nl + cls + "  [" + obj->Info.PortName.str() + "]" + nl;
    if (auto *fa = dynamic_cast<TKeloFACan *>(obj)) {
        t += nl + DevListMsg(42);
        // Sensor positions run from 1 to 32 but are printed counted from 0 in hex: position 1 as
        // 0, position 32 as 1F. Free positions are left out.
        for (int p = 1; p <= 32; ++p)
            if (TKeloSenCan *s = fa->GetSenCan(p))
                t += nl + HexByte(unsigned(p - 1)) + DevListMsg(43) + FormatDeviceIdBytes(s->Info.Id);
        t += nl + nl + DevListMsg(44) + BoolToTrueFalse(fa->Window != nullptr) + nl + DevListMsg(45) +
             BoolToTrueFalse(fa->Graph != nullptr) + nl;
        // Lists the used slots of the whole registry, not those of this area alone.
        for (int i = 0; i < FARegistrySize; ++i)
            if (FARegistry[i])
                t += nl + HexByte(unsigned(i)) + DevListMsg(46);
    } else if (auto *sen = dynamic_cast<TKeloSenCan *>(obj)) {
        t += nl + DevListMsg(47) + std::to_string(sen->FramesPerCycle) + nl + DevListMsg(48) +
             BoolToTrueFalse(sen->NoPartnerSync);
    } else if (dynamic_cast<TKeloAnaCom *>(obj) && Form->CurrentComPort) {
        // This is the form's current port, not one asked of the analyzer.
        t += nl + "Port: " + Form->CurrentComPort->Port();
    }
    return t;
}

bool PrintDeviceTree(TFormKeloDevList *Form, QPrinter &Printer)
{
    QTreeWidget *tree = Form->TreeNTDev;
    // False here, or when the painter cannot start on the printer, tells the caller that nothing
    // was printed.
    if (tree->topLevelItemCount() == 0)
        return false;
    // The whole tree, not only what the panel shows: lay it out at its full height for the picture.
    int height = 0;
    // A node inside a closed branch has no rectangle and a height of 0; it is counted with the
    // font height plus 2 instead. The sum is thus at least what the rows need.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        height += std::max(tree->visualItemRect(*it).height(), tree->fontMetrics().height() + 2);
    const QSize saved = tree->size();
    // The frame on both sides and 4 spare pixels are added, so that no scroll bar appears in the
    // picture.
    tree->resize(std::max(saved.width(), 300), height + 2 * tree->frameWidth() + 4);
    const QPixmap picture = tree->grab();
    // Set back right after the grab, before the page is painted, so the panel keeps its size on
    // every way out.
    tree->resize(saved);
    // With the full page the origin is the corner of the paper, so the distances below count from
    // the paper's edge, not from the margins.
    Printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&Printer))
        return false;
    // Dots per millimetre: 600 dpi give about 23.6, so the 120 mm wide picture takes about 2835
    // dots. The height keeps the proportions: a picture of 300 by 600 pixels becomes 240 mm high.
    const double perMm = Printer.resolution() / 25.4;
    const double width = 120 * perMm;
    const QRectF target(57 * perMm, 20 * perMm, width, width * picture.height() / std::max(1, picture.width()));
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
    painter.end();
    return true;
}

// Without a printer the picture goes into a PDF file in the documents folder, written whole
// or not at all, and the user is told where it is.
void SaveDeviceTreeWithoutPrinter(TFormKeloDevList *Form, QPrinter &Printer)
{
    const std::string file = DocsFolder + "KELO-Device-Tree.pdf";
    std::error_code ec;
    // An error is not examined here; if the folder is missing, creating the file below fails and
    // is reported.
    std::filesystem::create_directories(DocsFolder, ec);
    TReplacementFile pdf(file);
    if (pdf.Ok()) {
        // The printer opens the temporary file by its name, so our own hold on it has to end
        // first.
        pdf.CloseForOthers();
        Printer.setOutputFormat(QPrinter::PdfFormat);
        Printer.setOutputFileName(Q(pdf.TempName()));
        // The commit happens only after the tree was painted. The painter has ended by then, so
        // the PDF is complete before it takes its final name.
        if (PrintDeviceTree(Form, Printer) && pdf.Commit()) {
            ShowInfoMsg("No printer is installed: the device tree was saved as " + file + ".");
            return;
        }
    }
    ShowErrorMsg("No printer is installed, and the device tree could not be saved as " + file +
                 (pdf.Reason().empty() ? std::string(".") : ": " + pdf.Reason() + "."));
}

void ActionPrintExecute(TFormKeloDevList *Form)
{
    QWidget *focus = QApplication::focusWidget();
    // The form's own note of the tree's focus counts too, even if another widget holds the focus
    // at this moment.
    if (focus == Form->TreeNTDev || Form->Rules.TreeHasFocus) {
        if (Form->TreeNTDev->topLevelItemCount() == 0 || !AskYesNo(DevListMsg(34)))
            return;
        QPrinter printer(QPrinter::HighResolution);
        // A given file name goes first; only without one is the list of printers asked, and an
        // empty list leads to the PDF in the documents folder.
        if (!PrintToFileName.empty()) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(Q(PrintToFileName));
        } else if (QPrinterInfo::availablePrinters().isEmpty()) {
            SaveDeviceTreeWithoutPrinter(Form, printer);
            return;
        }
        PrintDeviceTree(Form, printer);
    } else if (focus == Form->SortGridDeviceList) {
        ShowMessage("Printing of KELO device list ...\n\r... not implemented in current Version.");
    } else if (focus == Form->SortGridProperties) {
        ShowMessage("Printing of KELO device property list ...\n\r... not implemented in current Version.");
    }
}

bool OtherInstanceRunning()
{
    if (FindWindowByClass("TFormKeloDevList") == 0)
        return false;
    ShowInfoMsg("Q60Desk already running.");
    // From here on reading a KFA file and the name box's handling return at once.
    AppTerminating = true;
    return true;
}

// ---------------------------------------------------------------------------

void InstallDeskCommands(TFormKeloDevList *Form)
{
    // Meant to run once for a window: connections are added without looking for existing ones, so
    // after a second call a command such as printing would run twice.
    auto *tools = new TKeloDeskTools(Form);
    tools->ConnectActions();
    if (!FormKeloEditISettings)
        FormKeloEditISettings = new TFormKeloEditISettings(Form);
    // The settings dialog dies with its parent window; the pointer is cleared so that the settings
    // command sees null and returns.
    QObject::connect(FormKeloEditISettings, &QObject::destroyed, [] { FormKeloEditISettings = nullptr; });

    // The window's own first handlers of these actions are replaced by the full commands.
    for (TDevListAction a : {ActionNew, ActionToggleComUsage, ActionToggleCANUsage})
        QObject::disconnect(Form->Action(a), &QAction::triggered, Form, nullptr);
    // Connects with the form as context, so the connection ends with it. The disconnect above
    // removes everything that has the form as receiver and must therefore stay before these calls,
    // or it would take the new commands away again.
    auto on = [Form](TDevListAction A, void (*F)(TFormKeloDevList *)) {
        QObject::connect(Form->Action(A), &QAction::triggered, Form, [Form, F] { F(Form); });
    };
    on(ActionNew, ActionNewExecute);
    on(ActionToggleComUsage, ToggleComUsage);
    on(ActionToggleCANUsage, ToggleCanUsage);
    on(ActionWriteFAFile, ActionWriteFAFileExecute);
    on(ActionReadFAFile, ActionReadFAFileExecute);
    on(ActionEditISettings, ActionEditISettingsExecute);
    on(ActionToggleDeskMode, ActionToggleDeskModeExecute);
    on(ActionShowAbout, ActionShowAboutExecute);
    on(ActionPrint, ActionPrintExecute);
    on(ActionRestoreDefaultLayout, RestoreDefaultLayout);
    // True stands for the layout kept on exit, false for the one stored by hand; storing below
    // uses the same values.
    on(ActionLoadLastLayout, [](TFormKeloDevList *F) { RestoreLayout(F, true); });
    on(ActionLoadManuallyStoredLayout, [](TFormKeloDevList *F) { RestoreLayout(F, false); });
    on(ActionStoreLayoutOnExit, [](TFormKeloDevList *F) { StoreLayout(F, true); });
    on(ActionStoreLayoutManually, [](TFormKeloDevList *F) { StoreLayout(F, false); });
    // The element-combination list, without a target window.
    on(ActionShowCycleTabList, [](TFormKeloDevList *) {
        if (!KeloCycleTabs || KeloCycleTabs->Count() == 0) {
            // Asked for, an empty list says why it is empty.
            const std::string base = DataFolder + DefinitionBaseName;
            ShowInfoMsg(DefinitionFileMissing ? MissingDefinitionFileText(base)
                                              : "The definition file " + base + "." + DefinitionCodedExt +
                                                    " holds no element combinations.");
            return;
        }
        // A hook that delivers the window; while it is unset, or gives null, the command does
        // nothing.
        if (!CycleTabListWindow)
            return;
        if (TFormKeloCycleTabList *w = CycleTabListWindow()) {
            w->ShowCycleTabList(KeloCycleTabs, nullptr);
            w->show();
            w->raise();
        }
    });
    on(ActionOpenFAGraph, [](TFormKeloDevList *) {
        // The window has no parent to delete it, hence the attribute below that deletes it on
        // closing.
        auto *graph = new TFormKeloFAGraph(nullptr, nullptr, true);
        graph->setAttribute(Qt::WA_DeleteOnClose);
        QCoreApplication::processEvents();
        graph->ActionLoadSignalFileExecute();
    });
    QObject::connect(Form->MenuItemPrinterSetup, &QAction::triggered, Form, [Form] {
        QPrinter printer;
        QPageSetupDialog(&printer, Form).exec();
    });
    // The menu entry is found by its object name; if it is renamed, the command is silently left
    // unconnected.
    if (QAction *info = Form->PopupMenuDevTree->findChild<QAction *>("Info1"))
        QObject::connect(info, &QAction::triggered, Form, [Form] {
            const std::string text = DiagnosticInfoText(Form);
            if (!text.empty())
                ShowMessage(text);
        });
    // Only a choice of the user reads a file; the list clearing its selection does not.
    QObject::connect(Form->ComboBoxFAFileName, &QComboBox::activated, Form,
                     [Form] { ComboBoxFAFileNameChange(Form); });
    // Reads without clearing the list first, unlike opening through the menu or the name box.
    TFormKeloDevList::ReadKfaFileArgument = [](TFormKeloDevList *F, const std::string &FileName) {
        return ReadKfaFileIntoList(F, FileName);
    };
    // A signal file given at start (as the desktop passes an opened file) is loaded into a
    // graph window of its own, which the data module's timer shows once the main window is up.
    TFormKeloDevList::OpenSignalFileArgument = [](TFormKeloDevList *, const std::string &FileName) {
        auto *graph = new TFormKeloFAGraph(nullptr, nullptr, false);
        graph->setAttribute(Qt::WA_DeleteOnClose);
        // Without settings, the second argument is true, as when pointed charts are not preferred.
        if (!graph->LoadSignalFile(FileName, !(KeloIni && KeloIni->PreferPointedCharts))) {
            // The loading has said why; start-up goes on without the window.
            ArgumentGraphWindow = nullptr;
            // Closing also frees the window, which was set to delete itself on close.
            graph->close();
            return false;
        }
        ArgumentGraphWindow = graph;
        // The pointer is cleared only if it still means this window; a window opened later may
        // have taken its place.
        QObject::connect(graph, &QObject::destroyed, [graph] {
            if (ArgumentGraphWindow == graph)
                ArgumentGraphWindow = nullptr;
        });
        if (DataModulePubComp && DataModulePubComp->TimerShowChildForm) {
            QTimer *timer = DataModulePubComp->TimerShowChildForm;
            // Runs at the first timeout only. With the graph as context the connection vanishes if
            // the graph is deleted earlier, so the handler never meets a dead window.
            QObject::connect(
                timer, &QTimer::timeout, graph,
                [timer, graph] {
                    timer->stop();
                    graph->show();
                    graph->raise();
                },
                Qt::SingleShotConnection);
        } else {
            graph->show();
        }
        return true;
    };
    TFormKeloDevList::SaveMainWindowSettings = [](TFormKeloDevList *) {
        // Saves nothing yet: it sets the callback that stores the main window's settings when
        // OnSave is called.
        if (KeloIni)
            KeloIni->OnSave = [] { ::SaveMainWindowSettings(); };
    };
    Form->SortGridDeviceList->setItemDelegate(new TDeviceListDelegate(Form));
    BuildWorkersDesk(Form);
    // From the workers' desk, function areas open in desk mode.
    OpenWorkersFAWindow = [](TFormKeloDevList *, TKeloFA *FA) { OpenFAWindow(FA, true); };
    // What a layout keeps of a function-area window, and how it brings it back.
    FALayoutWindows.Describe = [](TKeloFA *FA, TFALayoutRecord &Record) {
        // Fills the record from the open window; false means that this area has no such window and
        // the record is untouched.
        auto *win = dynamic_cast<TFormKeloFAWin *>(FA->Window);
        if (!win)
            return false;
        // The window's own area, not its frame: the frame of a window just shown is not known
        // yet when the layout places it again, and a frame position then moves it each time.
        Record.Left = win->geometry().x();
        Record.Top = win->geometry().y();
        // The height is not kept, so Open leaves the height the window has.
        Record.Width = win->width();
        Record.DeskMode = win->DeskMode;
        Record.ValueShown = win->ValueColumnShown;
        Record.HexUnits = win->Bars.HexUnits;
        // A missing button counts as not checked; if neither 3 nor 1 is checked, the range is 2,
        // the same default that Open uses.
        Record.Range = win->SpeedButtonRange3 && win->SpeedButtonRange3->isChecked()   ? 3
                       : win->SpeedButtonRange1 && win->SpeedButtonRange1->isChecked() ? 1
                                                                                       : 2;
        return true;
    };
    FALayoutWindows.Open = [](TKeloFA *FA, const TFALayoutRequest &Request) {
        TFormKeloFAWin *win = OpenFAWindow(FA, Request.DeskMode);
        if (!win)
            return;
        // Layout values arrive as text. Only a text that is a whole number counts: "120" gives
        // 120, while an empty text or "120px" gives the default.
        auto number = [](const std::string &Text, int Default) {
            bool ok = false;
            const int v = QString::fromStdString(Text).toInt(&ok);
            return ok ? v : Default;
        };
        // The present area supplies the defaults, so a missing value leaves that side as it is.
        const QRect area = win->geometry();
        win->setGeometry(number(Request.LeftText, area.x()), number(Request.TopText, area.y()),
                         number(Request.WidthText, area.width()), area.height());
        QCoreApplication::processEvents();
        // The action toggles, so it runs only when the column is wanted and not yet shown;
        // otherwise it would hide it.
        if (number(Request.ValueText, 0) > 0 && !win->ValueColumnShown)
            win->ActionToggleValueExecute();
        if (number(Request.HexText, 0) > 0)
            win->ToggleValueUnits();
        // 1 and 3 choose their own buttons; any other number, such as 7, falls to range 2.
        const int range = number(Request.RangeText, 2);
        QToolButton *button = range == 1 ? win->SpeedButtonRange1 : range == 3 ? win->SpeedButtonRange3
                                                                               : win->SpeedButtonRange2;
        // Clicked instead of merely checked, so that the button's handlers run as they do for the
        // user. A missing or disabled button leaves the range unchanged.
        if (button && button->isEnabled())
            button->click();
    };
}
