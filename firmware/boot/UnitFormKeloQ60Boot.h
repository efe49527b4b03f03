#pragma once
// The boot dialog: the analyzer and the file, one row per flash sector with its
// check box, byte count, segment list and result, the progress of erasing,
// programming and verifying, the KELO address, and Program, Compare, Check, Abort.

#include "UnitKeloQ60Boot.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QScrollArea;
class QProgressBar;
class QPushButton;

class TFormKeloQ60Boot : public QDialog, public TKeloQ60BootView {
    Q_OBJECT
public:
    TFormKeloQ60Boot(const TBootDialogSetup &Setup, QWidget *Owner = nullptr);

    void SetSector(int Sector, bool Loaded, bool Enabled, uint32_t ByteCount,
                   const std::vector<std::string> &Segments) override;
    void SetProgramAllowed(bool Allowed) override;
    TBootChoice WaitForChoice() override;
    void Lock() override;
    void ShowErasure(const std::string &Text) override;
    void ShowProgram(const std::string &Text) override;
    void ShowVerify(const std::string &Text) override;
    void SetProgramBar(uint32_t Position, uint32_t Max) override;
    void SetVerifyBar(uint32_t Position, uint32_t Max) override;
    void SetSectorResult(int Sector, bool Ok, const std::string &Text) override;
    void CloseView() override;

    QLabel *LabelQ60Prod;
    QLabel *LabelQ60DevNo;
    QLabel *LabelQ60Firmw;
    QLabel *LabelQ60Firmw2;
    QLabel *LabelHexFileFolder;
    QLabel *LabelHexFileName;
    QLabel *LabelFlashEIdent;
    std::array<QCheckBox *, BootSectorCount> CheckBoxSect{};
    std::array<QLabel *, BootSectorCount> LabelSectBytes{};
    std::array<QListWidget *, BootSectorCount> ListSectSegments{};
    std::array<QLabel *, BootSectorCount> LabelSectDone{};
    QLabel *ErasureMsg;
    QLabel *ProgramMsg;
    QLabel *VerifyMsg;
    QProgressBar *ProgramBar;
    QProgressBar *VerifyBar;
    QLabel *KeloAddressLabel;
    QComboBox *KeloAddressComboBox;
    QPushButton *ButtonProgram;
    QPushButton *ButtonCompare;
    QPushButton *ButtonCheck;
    QPushButton *ButtonAbort;
    // Why "Program" is greyed, and what to do ('' while it is enabled).
    QLabel *LabelProgramHint;
    QScrollArea *SectorArea;
    // What keeps the chosen file from being programmed ('' when nothing does).
    void SetProgramBlockedReason(const std::string &Reason);

    // The caption of sector s's check box.
    static std::string SectorCaption(int Sector);

    // Gives each segment list the height of the lines its segments take.
    void FitSegmentLists();

protected:
    void reject() override;
    void closeEvent(QCloseEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    void Choose(TBootAction Action);
    void UpdateProgramButton();
    void ColourSector(int Sector);

    TBootDialogSetup setup_;
    bool programAllowed_ = false;
    std::string blockedReason_;
    bool waiting_ = false;
    TBootAction action_ = TBootAction::None;
    bool chosen_ = false;
};
