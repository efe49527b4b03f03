/*
 * Lets the user pick a signal file from a folder tree beside a sortable file table, with a box for
 * a typed name, path or pattern. The tree, the drive box and a typed folder all set CurrentFolder
 * and lead through DirectoryOutlineChange to RefreshFileList, which scans, sorts and fills the
 * table. Scanning runs in the GUI thread and handles events meanwhile, so a folder or filter
 * change can arrive in mid-scan; ScanRunning, CancelScan and the last scanned folder and filter
 * settle that. OpenHandling decides what the typed text means, and a chosen file closes the dialog
 * with its path in ChosenFileName.
 */
#include "UnitFormKeloOpenSigFile.h"

#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloSignalSeries.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// True from the start of a scan until RefreshFileList leaves its loop; unforced refreshes without
// a pattern return at once meanwhile.
bool ScanRunning = false;
// Set to ask the running scan to stop; the scan's callback reads it after handling events, and the
// rows of a stopped scan are dropped.
bool CancelScan = false;
int ScanWaitCount = 0;
// Together with LastScannedFilter this tells what the table was filled from. An unforced refresh
// does nothing while both still match, and clearing the folder forces a new scan.
std::string LastScannedFolder;
int LastScannedFilter = 0;
// Kept over scans, so a newly listed folder appears in the order the user chose last.
int LastSortColumn = 0;
TFormKeloOpenSigFile *FormKeloOpenSigFile = nullptr;

namespace {

// The position is the column number used throughout: 1 (size) and 2 (date) are treated specially
// when filling and sorting. Also the fallback when a caption label isn't found.
const char *const ColumnCaptions[12] = {"Name", "Size", "Date", "E", "V", "UD", "EL", "SE", "RL", "FD", "LT", "D"};
const char *const FilterListText =
    "norv Signalfiles  (*.sig),norv Signalfiles Version 1  (*.sig),norv Signalfiles Version 2  (*.sig),"
    "norv Signalfiles Version 3  (*.sig),norv Signalfiles Version 4  (*.sig),"
    "norv Signalfiles Version 5  (*.sig),norv DXR Signalfiles  (*.dxr),All Files  (*.*)";

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The folder tree keeps the name of a folder it scrolls to in sight. Qt's tree scrolls a
// column wider than its view to the column's start or to its middle, whatever the depth of
// the row, so a folder deep down beside long names stayed out of sight; here the row's name
// comes into view, whole when the view has room for it, else from its beginning.
class TFolderTree : public QTreeView {
public:
    using QTreeView::QTreeView;

    // The base class scrolls first, which settles the vertical position; the sideways position it
    // chose is then replaced.
    void scrollTo(const QModelIndex &Index, ScrollHint Hint = EnsureVisible) override
    {
        QTreeView::scrollTo(Index, Hint);
        ShowNameOf(Index);
    }

    // Scrolls sideways just far enough for the end of the name, but never past the row's branch
    // mark. In a view 140 wide, a row with its mark at 80 and its name ending at 184 gives 184 -
    // 140 = 44. If the name ends at 274, 134 is cut to 80 and the name shows from its beginning. A
    // name ending before 140 gives 0.
    void ShowNameOf(const QModelIndex &Index)
    {
        if (!Index.isValid())
            return;
        // Empty for a row the view hasn't laid out, for example below a collapsed folder; there is
        // nothing to scroll to then.
        const QRect cell = visualRect(Index);
        if (cell.isEmpty())
            return;
        QScrollBar *bar = horizontalScrollBar();
        // In the content's coordinates: the row's branch mark, and the end of its name.
        const int left = std::max(0, bar->value() + cell.left() - indentation());
        const int right = bar->value() + cell.left() + iconSize().width() + 2 * NameMargin +
                          fontMetrics().horizontalAdvance(Index.data().toString());
        bar->setValue(std::clamp(right - viewport()->width(), 0, left));
    }

private:
    static constexpr int NameMargin = 4;
};

} // namespace

// One dialog without a parent is made on first use and handed out again afterwards, so its folder,
// filter and sizes last from one showing to the next.
TFormKeloOpenSigFile *OpenSigFileDialog()
{
    if (!FormKeloOpenSigFile)
        FormKeloOpenSigFile = new TFormKeloOpenSigFile(nullptr);
    return FormKeloOpenSigFile;
}

TFormKeloOpenSigFile::TFormKeloOpenSigFile(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("FormKeloOpenSigFile");
    setWindowTitle("Open Signalfile");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(428, 266);
    setMinimumSize(428, 266);

    auto *outer = new QVBoxLayout(this);
    auto *splitter = new QSplitter(this);
    Splitter = splitter;
    auto *panelTree = new QWidget(splitter);
    panelTree->setObjectName("PanelTree");
    auto *treeLayout = new QVBoxLayout(panelTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    LMDDriveComboBox1 = new QComboBox(panelTree);
    LMDDriveComboBox1->setObjectName("LMDDriveComboBox1");
    // The file systems the user reaches: the root and the home folder.
    LMDDriveComboBox1->addItem("/");
    LMDDriveComboBox1->addItem(QDir::homePath());
    treeLayout->addWidget(LMDDriveComboBox1);
    FolderModel = new QFileSystemModel(this);
    // Folders only, so files never appear in the tree; they are listed by ScanSignalFolder in the
    // table.
    FolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    FolderModel->setRootPath("/");
    auto *folderTree = new TFolderTree(panelTree);
    DirectoryOutline = folderTree;
    DirectoryOutline->setObjectName("DirectoryOutline");
    DirectoryOutline->setIconSize(QSize(16, 16));
    DirectoryOutline->setModel(FolderModel);
    for (int c = 1; c < FolderModel->columnCount(); ++c)
        DirectoryOutline->hideColumn(c);
    DirectoryOutline->setHeaderHidden(true);
    // Folder names are shown whole; a long one makes the tree scroll sideways instead of
    // being cut to "...".
    DirectoryOutline->header()->setStretchLastSection(false);
    DirectoryOutline->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // The column grows as the model reads more folders, and the view when the dialog grows:
    // the folder shown keeps its name in sight.
    connect(DirectoryOutline->header(), &QHeaderView::sectionResized, this,
            [this, folderTree] { folderTree->ShowNameOf(DirectoryOutline->currentIndex()); });
    treeLayout->addWidget(DirectoryOutline);
    auto *panelList = new QWidget(splitter);
    panelList->setObjectName("PanelFileList");
    auto *listLayout = new QVBoxLayout(panelList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    SortGridFileList = new QTableWidget(1, 12, panelList);
    SortGridFileList->setObjectName("SortGridFileList");
    SortGridFileList->verticalHeader()->hide();
    SortGridFileList->verticalHeader()->setDefaultSectionSize(16);
    SortGridFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SortGridFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    SortGridFileList->setSelectionMode(QAbstractItemView::SingleSelection);
    SortGridFileList->setWordWrap(false);
    SortGridFileList->setTextElideMode(Qt::ElideRight);
    const int widths[12] = {93, 48, 85, 19, 19, 33, 23, 23, 23, 23, 23, 23};
    for (int c = 0; c < 12; ++c)
        SortGridFileList->setColumnWidth(c, widths[c]);
    listLayout->addWidget(SortGridFileList);
    splitter->addWidget(panelTree);
    splitter->addWidget(panelList);
    // Both sides widen with the dialog, the list twice as much as the tree.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({137, 269});
    panelTree->setMinimumWidth(80);
    outer->addWidget(splitter, 1);

    auto *grid = new QGridLayout;
    auto *nameLabel = new QLabel("File&name:", this);
    EditFileName = new QLineEdit(this);
    EditFileName->setObjectName("EditFileName");
    nameLabel->setBuddy(EditFileName);
    auto *filterLabel = new QLabel("Fil&ter:", this);
    ComboBoxFilter = new QComboBox(this);
    ComboBoxFilter->setObjectName("ComboBoxFilter");
    ComboBoxFilter->setMaxVisibleItems(13);
    filterLabel->setBuddy(ComboBoxFilter);
    CheckBoxPoints = new QCheckBox("&Points", this);
    CheckBoxPoints->setObjectName("CheckBoxPoints");
    ButtonOpen = new QPushButton("Open", this);
    ButtonOpen->setObjectName("ButtonOpen");
    // QDialog makes its buttons auto-default; switched off here and for Cancel, so that Enter
    // doesn't press a button besides what the name box and the list do with it.
    ButtonOpen->setAutoDefault(false);
    ButtonCancel = new QPushButton("Cancel", this);
    ButtonCancel->setObjectName("ButtonCancel");
    ButtonCancel->setAutoDefault(false);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(EditFileName, 0, 1);
    grid->addWidget(ButtonOpen, 0, 2);
    grid->addWidget(filterLabel, 1, 0);
    grid->addWidget(ComboBoxFilter, 1, 1);
    grid->addWidget(ButtonCancel, 1, 2);
    grid->addWidget(CheckBoxPoints, 2, 1);
    outer->addLayout(grid);
    // Hidden labels carry the filter list and the column captions as form texts. They must exist
    // before LoadFormTexts runs on the dialog, and are read back after it.
    LabelFilterList = new QLabel(FilterListText, this);
    LabelFilterList->setObjectName("LabelFilterList");
    LabelFilterList->hide();
    for (int i = 0; i < 12; ++i) {
        auto *l = new QLabel(ColumnCaptions[i], this);
        l->setObjectName(QString("Col%1").arg(i + 1));
        l->hide();
    }

    LoadFormTexts(KeloIni ? KeloIni->ProgLanguageFile : std::string(), this, nullptr, nullptr);
    // Split at commas, so a filter's text can't contain one. The position of an entry is the
    // filter number handed to the scan, which makes the order of the list binding.
    ComboBoxFilter->addItems(LabelFilterList->text().split(','));
    // Shows the DXR entry of the built-in list, while ActiveFilter starts at 0 below; ScanFilter
    // reconciles the two.
    ComboBoxFilter->setCurrentIndex(6);
    SetColumnHeaders();
    ChosenFileName.clear();
    std::string start = QCoreApplication::applicationDirPath().toStdString();
    CurrentFolder = start;
    ShowDriveOf(start);
    // Set before currentChanged is connected, so constructing the dialog starts no scan; the table
    // is first filled by showEvent or by an earlier folder or filter change.
    DirectoryOutline->setCurrentIndex(FolderModel->index(Q(start)));
    ActiveFilter = 0;
    CheckBoxPoints->setChecked(KeloIni && KeloIni->PreferPointedCharts);

    // Emitted for the user's choice only, so the setCurrentIndex in ShowDriveOf doesn't come back
    // here and move the tree a second time.
    connect(LMDDriveComboBox1, &QComboBox::textActivated, this, [this](const QString &drive) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        MoveTreeTo(drive.toStdString());
        QApplication::restoreOverrideCursor();
    });
    // The model reads and sorts the folders in the background: the folder shown is scrolled
    // into view again once the folders on its way have been read, and when they are sorted.
    connect(FolderModel, &QFileSystemModel::directoryLoaded, this, [this](const QString &Path) {
        const QString current = Q(CurrentFolder);
        // The slash is added so that whole folder names are compared: loading /data/a concerns
        // /data/a/x but not /data/ab. The root already ends in one.
        if (current == Path || current.startsWith(Path.endsWith('/') ? Path : Path + "/"))
            DirectoryOutline->scrollTo(DirectoryOutline->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
    connect(FolderModel, &QFileSystemModel::layoutChanged, this, [this] {
        DirectoryOutline->scrollTo(DirectoryOutline->currentIndex(), QAbstractItemView::EnsureVisible);
    });
    // The tree's current folder drives CurrentFolder, whether the user or MoveTreeTo changed it.
    // The handler runs inside setCurrentIndex, so the refresh has been run or refused when that
    // call returns.
    connect(DirectoryOutline->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &index) {
                CurrentFolder = FolderModel->filePath(index).toStdString();
                DirectoryOutlineChange();
            });
    connect(ComboBoxFilter, &QComboBox::activated, this, [this](int index) {
        ActiveFilter = index;
        DirectoryOutlineChange();
    });
    connect(SortGridFileList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column, false); });
    connect(SortGridFileList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem *item = SortGridFileList->item(row, 0)) {
            EditFileName->setText(item->text());
            OpenHandling();
        }
    });
    // Copies the selected file's name into the name box. Sorting and scanning also move the
    // current cell, so the box is left alone while it has the focus and the user may be typing.
    // Folders aren't copied, and an empty table's row has no item.
    connect(SortGridFileList, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        QTableWidgetItem *item = SortGridFileList->item(row, 0);
        if (!item || EditFileName->hasFocus())
            return;
        // With an error code, a file that has vanished or can't be read counts as no regular file
        // instead of throwing.
        std::error_code ec;
        if (fs::is_regular_file(fs::path(CurrentFolder) / item->text().toStdString(), ec))
            EditFileName->setText(item->text());
    });
    connect(EditFileName, &QLineEdit::returnPressed, this, [this] { OpenHandling(); });
    connect(ButtonOpen, &QPushButton::clicked, this, [this] { OpenHandling(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
    SortGridFileList->installEventFilter(this);
}

TFormKeloOpenSigFile::~TFormKeloOpenSigFile()
{
    // The global is reset so that OpenSigFileDialog makes a new dialog instead of returning a
    // deleted one.
    if (FormKeloOpenSigFile == this)
        FormKeloOpenSigFile = nullptr;
}

// Runs again at each showing, so caption labels changed in the meantime reach the table.
void TFormKeloOpenSigFile::SetColumnHeaders()
{
    QStringList headers;
    for (int i = 0; i < 12; ++i) {
        const auto *l = findChild<QLabel *>(QString("Col%1").arg(i + 1));
        headers << " " + (l ? l->text() : QString(ColumnCaptions[i]));
    }
    SortGridFileList->setHorizontalHeaderLabels(headers);
}

// Brings tree, drive box, table and working directory to a folder. A path that is no existing
// folder is ignored without a message.
void TFormKeloOpenSigFile::MoveTreeTo(const std::string &Folder)
{
    std::error_code ec;
    if (!fs::is_directory(Folder, ec))
        return;
    // The tree is asked for a plain path: /data/x/../sig/ becomes /data/sig/ and then /data/sig.
    // The root, a single character, keeps its slash.
    std::string normal = fs::path(Folder).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    // Comes before the current folder is set, since it decides which part of the file system the
    // tree shows.
    ShowDriveOf(normal);
    const QModelIndex index = FolderModel->index(Q(normal));
    if (index.isValid() && index != DirectoryOutline->currentIndex()) {
        DirectoryOutline->setCurrentIndex(index);   // runs the folder change
    } else {
        // Setting the folder that is already current emits no change, so the steps of the change
        // handler are done here by hand.
        CurrentFolder = Folder;
        DirectoryOutlineChange();
    }
    ShowCurrentFolder();
    // Changes the working directory of the whole process, so relative paths used elsewhere in the
    // program follow the folder chosen here.
    QDir::setCurrent(Q(Folder));
}

void TFormKeloOpenSigFile::ShowCurrentFolder()
{
    const QModelIndex current = DirectoryOutline->currentIndex();
    if (!current.isValid())
        return;
    // The view expands the folders on the way itself only while it is idle and shown; the
    // dialog is filled before it is shown, so they are expanded here, top first.
    std::vector<QModelIndex> way;
    // Collected from the current folder upwards and expanded in reverse: with root / and folder
    // /data/sig/a the way is a, sig, data, and data is expanded first. The current folder itself
    // is expanded too.
    for (QModelIndex i = current; i.isValid() && i != DirectoryOutline->rootIndex(); i = i.parent())
        way.push_back(i);
    for (auto i = way.rbegin(); i != way.rend(); ++i)
        DirectoryOutline->expand(*i);
    DirectoryOutline->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

void TFormKeloOpenSigFile::ShowDriveOf(const std::string &Folder)
{
    const QString home = QDir::homePath();
    const QString folder = Q(Folder);
    // The slash keeps a neighbour out: with home /home/user, /home/user/sig belongs to the home
    // entry but /home/user2 to the root. A home folder that is the root itself counts as the root
    // entry.
    const bool belowHome = home != "/" && (folder == home || folder.startsWith(home + "/"));
    const QString drive = belowHome ? home : QString("/");
    const int item = LMDDriveComboBox1->findText(drive);
    if (item >= 0)
        LMDDriveComboBox1->setCurrentIndex(item);
    // The tree shows just what lies below the chosen entry, so the folder must be inside it to be
    // seen.
    DirectoryOutline->setRootIndex(FolderModel->index(drive));
}

void TFormKeloOpenSigFile::SetDirectory(const std::string &Folder)
{
    MoveTreeTo(Folder);
}

bool TFormKeloOpenSigFile::GetPointsChecked() const
{
    return CheckBoxPoints->isChecked();
}

void TFormKeloOpenSigFile::SetPointsChecked(bool Value)
{
    CheckBoxPoints->setChecked(Value);
}

void TFormKeloOpenSigFile::SelectFilter(int Index)
{
    // Setting the index from code doesn't emit activated, so ActiveFilter and the refresh are
    // handled here as in the user's case.
    ComboBoxFilter->setCurrentIndex(Index);
    ActiveFilter = Index;
    DirectoryOutlineChange();
}

void TFormKeloOpenSigFile::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    if (!FSized) {
        FSized = true;
        // First showing only, so later ones keep the user's division. The tree gets 137 and the
        // list the rest: a splitter 700 wide gives 563, and below 406 the list still asks for 269.
        Splitter->setSizes({137, std::max(269, Splitter->width() - 137)});
    }
    ScanRunning = false;
    CancelScan = false;
    SetColumnHeaders();
    if (!ChosenFileName.empty())
        EditFileName->setText(Q(ChosenFileName));
    // Forced, because hideEvent emptied the table while LastScannedFolder still names the folder;
    // an unforced refresh would take the empty table for up to date.
    RefreshFileList("", true);
    // Scrolled to before the view had its size: again now that it has it.
    ShowCurrentFolder();
    EditFileName->setFocus();
    EditFileName->selectAll();
}

void TFormKeloOpenSigFile::hideEvent(QHideEvent *Event)
{
    SortGridFileList->clearContents();
    QDialog::hideEvent(Event);
}

// Asks a running scan to stop, then refreshes for the new folder or filter. If the scan is still
// marked as running, that refresh returns at once; the loop in RefreshFileList finds the changed
// CurrentFolder or filter and scans again itself.
void TFormKeloOpenSigFile::DirectoryOutlineChange()
{
    ScanWaitCount = 0;
    CancelScan = ScanRunning;
    // This can be called from the events handled inside a scan, which goes on only after this
    // method returns; the count therefore bounds the wait.
    while (ScanRunning && ScanWaitCount < 100000) {
        QCoreApplication::processEvents();
        ++ScanWaitCount;
    }
    RefreshFileList("", false);
}

int TFormKeloOpenSigFile::ScanFilter() const
{
    // The DXR entry the list shows chooses the DXR files, also before the user has chosen
    // any entry (the filter chosen last is the first one then, the old signal files).
    return ComboBoxFilter->currentIndex() == SigFilterDxr ? SigFilterDxr : ActiveFilter;
}

// Scans CurrentFolder until the table matches the folder and filter wanted. An empty Pattern
// without Force is skipped when nothing changed or a scan is under way. A pattern needs Force as
// well, since the loop wouldn't run for a folder and filter already listed.
void TFormKeloOpenSigFile::RefreshFileList(const std::string &Pattern, bool Force)
{
    if (!Force && Pattern.empty()) {
        if (ScanRunning || CancelScan)
            return;
        if (LastScannedFolder == CurrentFolder && LastScannedFilter == ScanFilter())
            return;
    }
    if (Force)
        LastScannedFolder.clear();
    SortGridFileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SortGridFileList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Events are handled during the scan; disabled, the table takes no clicks on rows about to be
    // replaced.
    SortGridFileList->setEnabled(false);
    // If folder B is picked while A is scanned, the rows of A are dropped, the condition still
    // differs and B is scanned next. Going back to the folder already listed ends the loop with
    // its rows untouched.
    while (LastScannedFolder != CurrentFolder || LastScannedFilter != ScanFilter()) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        ScanRunning = true;
        // Reset for each round, or the next scan would be stopped at its first callback.
        CancelScan = false;
        // Copies, because events handled in the scan can change both. The rows are recorded under
        // what was really scanned, not under what is wanted by then.
        const std::string folder = CurrentFolder;
        const int filter = ScanFilter();
        std::vector<TSigFileRow> rows = ScanSignalFolder(folder, filter, Pattern, [] {
            QCoreApplication::processEvents();
            return !CancelScan;
        });
        QApplication::restoreOverrideCursor();
        if (!CancelScan) {
            FRows = std::move(rows);
            SortByColumn(LastSortColumn, true);
            LastScannedFolder = folder;
            LastScannedFilter = filter;
        }
    }
    ScanRunning = false;
    CancelScan = false;
    SortGridFileList->setEnabled(true);
    SortGridFileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SortGridFileList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Sorts FRows in place, refills the table and remembers the column for later scans. AfterScan
// tells a refill from a click on a header: it alters how the date column is sorted and puts the
// current cell in column 0 instead of the clicked column.
void TFormKeloOpenSigFile::SortByColumn(int Column, bool AfterScan)
{
    if (Column < 0 || Column >= 12)
        return;
    SortSignalRows(FRows, Column, AfterScan && Column == 2);
    FillRows(FRows);
    LastSortColumn = Column;
    if (SortGridFileList->rowCount() > 0)
        SortGridFileList->setCurrentCell(0, AfterScan ? 0 : Column);
}

void TFormKeloOpenSigFile::FillRows(const std::vector<TSigFileRow> &Rows)
{
    SortGridFileList->clearContents();
    // At least one row remains; for an empty result it has no items, which is why the handlers
    // test item() for null.
    SortGridFileList->setRowCount(std::max<int>(1, static_cast<int>(Rows.size())));
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (int r = 0; r < static_cast<int>(Rows.size()); ++r) {
        const TSigFileRow &row = Rows[static_cast<size_t>(r)];
        for (int c = 0; c < 12; ++c) {
            QString text = Q(row.Columns[c]);
            // The size column is written from Number according to the kind of row: blank for a
            // folder, seconds for a signal file (75.26 becomes "75.3 s"), whole kB for other
            // files.
            if (c == 1) {
                if (row.Kind == TSigRowKind::Folder)
                    text.clear();
                else if (row.Kind == TSigRowKind::SignalFile)
                    text = QString::asprintf("%1.1f s", row.Number);
                else
                    text = Q(FormatThousands(row.Number, 0)) + " kB";
            }
            auto *item = new QTableWidgetItem(text);
            if (c == 0) {
                item->setData(Qt::UserRole, static_cast<int>(row.Kind));
                if (row.Kind == TSigRowKind::Folder)
                    item->setIcon(folderIcon);
                else if (row.Kind == TSigRowKind::SignalFile)
                    item->setIcon(fileIcon);
            }
            if (c == 1)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            SortGridFileList->setItem(r, c, item);
        }
    }
    // The widths set at creation suit their captions; a column whose names, dates or
    // figures are wider grows to show them whole (never narrower than it is).
    const QFontMetrics fm(SortGridFileList->font());
    // An icon size that was never set has a negative width; 22 is then taken, as for an icon of 16
    // plus the gap of 6.
    const int iconRoom = SortGridFileList->iconSize().width() > 0 ? SortGridFileList->iconSize().width() + 6 : 22;
    for (int c = 0; c < 12; ++c) {
        int need = 0;
        // Text width plus 10 for the margins, plus room for an icon: a file name 120 wide needs
        // 120 + 10 + 22 = 152 and widens the first column from 93, while one of 50 needs 82 and
        // leaves it.
        for (int r = 0; r < SortGridFileList->rowCount(); ++r)
            if (const QTableWidgetItem *item = SortGridFileList->item(r, c))
                need = std::max(need, fm.horizontalAdvance(item->text()) + 10 + (item->icon().isNull() ? 0 : iconRoom));
        if (need > SortGridFileList->columnWidth(c))
            SortGridFileList->setColumnWidth(c, need);
    }
}

// Carries out what ResolveOpenText makes of the name box relative to CurrentFolder. Changing
// folder or applying a pattern keeps the dialog open; OpenFile alone accepts it.
void TFormKeloOpenSigFile::OpenHandling()
{
    std::string result, folderPart;
    const std::string text = EditFileName->text().toStdString();
    switch (ResolveOpenText(text, CurrentFolder, result, folderPart)) {
    case TSigOpenAction::None:
        return;
    case TSigOpenAction::ChangeFolder:
        MoveTreeTo(result);
        return;
    case TSigOpenAction::Pattern:
        if (!folderPart.empty()) {
            MoveTreeTo(folderPart);
            QCoreApplication::processEvents();
        }
        // Forced, because moving the tree has normally just listed this folder without the
        // pattern, and it would count as up to date.
        RefreshFileList(result, true);
        return;
    case TSigOpenAction::OpenFile:
        // Stays set after the dialog closes and is offered again at the next showing. Cancelling
        // doesn't clear it, so a caller must go by the dialog's result.
        ChosenFileName = result;
        accept();
        return;
    }
}

void TFormKeloOpenSigFile::keyPressEvent(QKeyEvent *Event)
{
    const auto mods = Event->modifiers();
    if (Event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if (Event->key() == Qt::Key_F5) {
        // The empty pattern also lifts a pattern applied before: the whole folder is listed again.
        RefreshFileList("", true);
        return;
    }
    if ((mods & (Qt::AltModifier | Qt::ControlModifier)) && Event->key() == Qt::Key_N) {
        EditFileName->setFocus();
        return;
    }
    if ((mods & (Qt::AltModifier | Qt::ControlModifier)) && Event->key() == Qt::Key_T) {
        ComboBoxFilter->setFocus();
        return;
    }
    // The name box can pass Enter on after returnPressed has already run OpenHandling; QDialog
    // would then look for a default button to press.
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
        return;   // Enter belongs to the name box and the list
    QDialog::keyPressEvent(Event);
}

// Sees the table's keys before the table does: Enter opens the current row, a plain letter jumps
// to a name.
bool TFormKeloOpenSigFile::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == SortGridFileList && Event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(Event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Without an item, as in an empty folder, the text already in the name box is used.
            if (QTableWidgetItem *item = SortGridFileList->item(SortGridFileList->currentRow(), 0))
                EditFileName->setText(item->text());
            OpenHandling();
            return true;
        }
        if (ke->key() >= Qt::Key_A && ke->key() <= Qt::Key_Z && ke->modifiers() == Qt::NoModifier) {
            const QChar letter = QChar('A' + (ke->key() - Qt::Key_A));
            // Searches from the row below the current one to the end without wrapping round, so
            // pressing S repeatedly steps through the names starting with S and stays on the last.
            for (int r = SortGridFileList->currentRow() + 1; r < SortGridFileList->rowCount(); ++r) {
                const QTableWidgetItem *item = SortGridFileList->item(r, 0);
                if (item && item->text().toUpper().startsWith(letter)) {
                    SortGridFileList->setCurrentCell(r, 0);
                    break;
                }
            }
            // Taken even when no name matches, which keeps the table's own keyboard search out of
            // it.
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}
