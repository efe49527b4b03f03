#pragma once
// The program's own dialog for choosing a recorded signal file: a folder tree
// beside the list of the current folder's folders and files, with the key
// figures of every signal file, a name box that takes a file name, a folder or
// a pattern, the filter list and the chart-style choice "&Points".

#include "UnitKeloSigFileScan.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeView;

class TFormKeloOpenSigFile : public QDialog {
    Q_OBJECT
public:
    explicit TFormKeloOpenSigFile(QWidget *Parent = nullptr);
    ~TFormKeloOpenSigFile() override;

    // Moves the tree to Folder when it exists; nothing otherwise.
    void SetDirectory(const std::string &Folder);
    bool GetPointsChecked() const;
    void SetPointsChecked(bool Value);
    // Lists the current folder (Pattern: a typed pattern); without Force the
    // scan is left out when the folder and filter are those listed already.
    void RefreshFileList(const std::string &Pattern, bool Force);
    // The open handling of the name box's text.
    void OpenHandling();
    void SelectFilter(int Index);

    std::string CurrentFolder;
    std::string ChosenFileName;
    int ActiveFilter = 0;

    QComboBox *LMDDriveComboBox1 = nullptr;
    QTreeView *DirectoryOutline = nullptr;
    QTableWidget *SortGridFileList = nullptr;
    QLineEdit *EditFileName = nullptr;
    QComboBox *ComboBoxFilter = nullptr;
    QCheckBox *CheckBoxPoints = nullptr;
    QPushButton *ButtonOpen = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QLabel *LabelFilterList = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void DirectoryOutlineChange();
    void FillRows(const std::vector<TSigFileRow> &Rows);
    void SortByColumn(int Column, bool AfterScan);
    void SetColumnHeaders();
    void MoveTreeTo(const std::string &Folder);
    // The filter a scan lists by.
    int ScanFilter() const;
    // The drive box and the tree's top follow the folder: the home folder for a folder
    // below it, else the root.
    void ShowDriveOf(const std::string &Folder);
    // The tree's current folder open and in view: the folders on its way from the tree's
    // top expanded, it too, and scrolled to.
    void ShowCurrentFolder();

    QFileSystemModel *FolderModel = nullptr;
    class QSplitter *Splitter = nullptr;
    bool FSized = false;
    std::vector<TSigFileRow> FRows;
};

// Unit-wide scan state (there is one dialog).
extern bool ScanRunning;
extern bool CancelScan;
extern int ScanWaitCount;
extern std::string LastScannedFolder;
extern int LastScannedFilter;
extern int LastSortColumn;

// The one dialog of the program; created on first use when start-up has not made it.
extern TFormKeloOpenSigFile *FormKeloOpenSigFile;
TFormKeloOpenSigFile *OpenSigFileDialog();
