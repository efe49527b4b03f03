#pragma once
// The telematics module's settings dialog "ZORAVE Settings" (opened from the quick page
// while the read-out found the telematics section) and the progress window of the module's
// software update. The dialog edits the sections "ZORAVE_ROM" and "OBC_Data_ROM" of the
// configuration, which the programming writes into the analyzer; its update button runs
// the module update (UnitTelematics.h). Shown without blocking; everything on the window
// thread.

#include "UnitTelematics.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// "ZORAVE Module Software Update": created for each update, freed when closed.
class TZmsUpdateForm : public QWidget {
    Q_OBJECT
public:
    TZmsUpdateForm();
    QLabel *ZmsNamesLabel = nullptr;
    QProgressBar *MainUpdProgressBar = nullptr;
    QLabel *ArrowImage = nullptr;
    QLabel *MainUpdReadyImage = nullptr;
    QPushButton *FinishButton = nullptr;
};

// What the dialog needs of the wizard.
struct TZoraveHost {
    TAnalyzerLink *Link = nullptr;
    TQ60Configuration *Configuration = nullptr;
    // The wizard's "&ZORAVE Settings..." and Next buttons: disabled while the dialog is open.
    std::function<void(bool Enabled)> EnableWizardButtons;
    // The wizard's busy flag and Exit button during a module update.
    std::function<void(bool Busy)> SetWizardBusy;
};

class TZoraveForm : public QDialog, private TZmsUpdateUi {
    Q_OBJECT
public:
    explicit TZoraveForm(QWidget *Parent = nullptr);
    ~TZoraveForm() override;

    TZoraveHost Host;
    // The update's waits (tests shorten them).
    TZmsTimings UpdateTimings;
    // The HEX file for an update; '' when cancelled. Default: the open-file dialog.
    std::function<std::string()> ChooseHexFile;

    // The quick page's button: fills the dialog from the sections, hides the modem groups
    // when the read-out found no modem settings, disables the wizard's buttons and shows
    // the dialog without blocking.
    void ZoraveButtonClick();
    // The dialog from the two sections, and back (also the data sets' way in and out).
    void FillFromConfiguration();
    void StoreToConfiguration();
    TZoraveSettings Settings() const;
    void SetSettings(const TZoraveSettings &S);
    void ShowModemGroups(bool Show);

    void OkButtonClick();
    void CancelButtonClick();
    void NetEditChange();
    TZmsUpdateResult ZmsUpdateButtonClick();
    // The progress window of the last update (null once it was closed).
    TZmsUpdateForm *UpdateForm() const { return FUpdateForm; }
    bool Stored() const { return FStored; }

    QLineEdit *ObcPhoneEdit = nullptr, *BasePhoneEdit = nullptr, *PINEdit = nullptr, *ServerEdit = nullptr,
              *GatewayEdit = nullptr, *UserEdit = nullptr, *PasswordEdit = nullptr, *AddrEdit = nullptr;
    QComboBox *NetworkComboBox = nullptr;
    QSpinBox *NetEdit = nullptr, *DevEdit = nullptr, *IntervalSpinEdit = nullptr, *ResponseDelaySpinEdit = nullptr,
             *RfChannelSpinEdit = nullptr, *SystemIdSpinEdit = nullptr, *InterfaceTimeoutSpinEdit = nullptr,
             *RfPacketSizeSpinEdit = nullptr, *CtsOnSpinEdit = nullptr, *CtsOffHysteresisSpinEdit = nullptr,
             *TransmitRetriesSpinEdit = nullptr, *BroadcastAttemptsSpinEdit = nullptr, *StopBitDelaySpinEdit = nullptr,
             *RangeRefreshSpinEdit = nullptr;
    // CheckBox1<k><b>: bit b of flag byte k (k = 1..3; byte 3 has bits 0-3).
    QCheckBox *FlagBoxes[3][8] = {};
    QGroupBox *IsmParametersGroup = nullptr, *IsmSettingsGroup = nullptr, *IsmFlagsGroup = nullptr,
              *ZmsGroup = nullptr;
    QPushButton *ZmsUpdateButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    void Leave(bool Store);
    // TZmsUpdateUi
    bool ConfirmReady(const std::string &Text) override;
    void Information(const std::string &Text) override;
    void Error(const std::string &Text) override;
    void Warning(const std::string &Text) override;
    bool AskContinue(const std::string &Text) override;
    std::string ChooseFile() override;
    void SetBusy(bool Busy) override;
    void ProgressStart(const std::string &Label) override;
    void ProgressMaximum(int Maximum) override;
    void ProgressStep() override;
    void ProgressFinish(bool Complete, const std::string &Label) override;
    void ProcessMessages() override;

    QSpinBox *ValueSpin(int Index) const;
    TZmsUpdateForm *FUpdateForm = nullptr;
    bool FStored = false;
    bool FUpdating = false;
};
