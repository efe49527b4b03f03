#pragma once
// The controls of the wizard's quick-configuration page: the function areas with their
// addresses, door contacts and sensor assignment, the sensor addresses, the device, line,
// logger and CAN settings. Every handler writes its change at once into the configuration
// records; the read-out fills the controls from them (FillFromReadOut). The wizard owns the
// page and asks it for the addresses chosen when Next is pressed.

#include "UnitConfigReadOut.h"
#include "UnitQ60Configuration.h"
#include "UnitWizardFlow.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TQuickConfPage : public QWidget {
public:
    explicit TQuickConfPage(TQ60Configuration &Configuration, QWidget *Parent = nullptr);

    // Form state the page depends on (set by the wizard at its start).
    bool Expert = false;
    bool Ibis8N1 = false;
    bool Bluetooth = false;
    int BluetoothBaud = 38400;

    // The count group " Number of Function Areas" ("1 FA" .. "8 FAs", two columns).
    QGroupBox *NumFaRadioGroup = nullptr;
    int NumFaItemIndex() const;
    int NumFaItemCount() const;
    void SetNumFaItemIndex(int Index);
    QRadioButton *NumFaItem(int Index) const;

    QGroupBox *FaGroupBox = nullptr;
    std::array<QLabel *, 8> FAAddressLabel{};
    std::array<QComboBox *, 8> FAAddressComboBox{};
    std::array<QLabel *, 8> DoorLogicLabel{};
    std::array<QComboBox *, 8> DoorLogicComboBox{};
    std::array<QPushButton *, 8> DoorButton{};
    QLabel *SensorAddressLabel = nullptr;
    std::array<QComboBox *, 8> SensorAddressComboBox{};
    QWidget *AssignmentPanel = nullptr;
    // AssCheckBox[n - 1][m - 1] is Ass<n><m>CheckBox: area n, sensor m.
    std::array<std::array<QCheckBox *, 8>, 8> AssCheckBox{};
    QPushButton *HeightButton = nullptr;

    QGroupBox *DeviceGroupBox = nullptr;
    QComboBox *KeloAddressComboBox = nullptr;
    QComboBox *ProtocolComboBox = nullptr;
    QLabel *StatusIntervalLabel = nullptr;
    QSpinBox *StatusIntervalSpinEdit = nullptr;
    QGroupBox *ComGroupBox = nullptr;
    QLabel *ComSpeedLabel = nullptr;
    QComboBox *ComSpeedComboBox = nullptr;
    QLabel *BusModeLabel = nullptr;
    QComboBox *BusModeComboBox = nullptr;
    QLabel *DelayLabel = nullptr;
    QSpinBox *DelaySpinEdit = nullptr;
    QGroupBox *LoggerIntervalGroupBox = nullptr;
    QLabel *LoggerIntervalLabel = nullptr;
    QComboBox *LoggerIntervalComboBox = nullptr;
    QGroupBox *CanKeloBaudRateGroupBox = nullptr;
    QComboBox *CanKeloBaudRateComboBox = nullptr;
    QPushButton *UniversalRegistersButton = nullptr;
    QPushButton *ZoraveButton = nullptr;
    QPushButton *PWMButton = nullptr;

    // The read-only flag: more function areas than the page shows.
    bool ReadOnly() const { return FReadOnly; }
    int FunctionAreaCount() const { return FFunctionAreaCount; }
    int SensorsShown() const { return FSensorsShown; }

    // Fills the controls from the records after a read-out (its values V).
    void FillFromReadOut(const TReadOutValues &V);
    // What the page's lists hold for the step of the quick page.
    TQuickAddressInput AddressInput() const;

    // Handlers (the controls call them; data sets and tests may too).
    void NumFaRadioGroupClick();
    void FAAddressComboBoxClick(int Area);
    void DoorLogicComboBoxClick(int Area);
    void DoorButtonClick(int Area, Qt::KeyboardModifiers Keys);
    void AssCheckBoxClick(int Area, int Sensor);
    void SensorAddressComboBoxClick(int Sensor);
    void KeloAddressComboBoxClick();
    void StatusIntervalSpinEditChange();
    void ComSpeedComboBoxClick();
    void BusModeComboBoxClick();
    void DelaySpinEditChange();
    void ProtocolComboBoxClick();
    void CanKeloBaudRateComboBoxClick();
    void LoggerIntervalComboBoxClick();

    // The dialogs of the buttons, opened by their owners' units (null: nothing opens).
    std::function<void()> OnUniversalRegisters, OnPwm, OnHeightClasses, OnZorave;
    // The in/out, output and simulation dialogs of a door ("Input 1", "Input 2", "Output",
    // "Simulation"); true when the user pressed OK (the handler wrote the record).
    enum TDoorDialog { DoorInput1, DoorInput2, DoorOutput, DoorSimulation };
    std::function<bool(int Area, TDoorDialog Dialog)> OnDoorDialog;
    // The sensor-serial dialog: caption, mask text; on OK the dialog's text and identifier.
    std::function<bool(const std::string &Caption, const std::string &Mask, std::string &Text, uint32_t &Id)>
        OnSensorSerialDialog;

private:
    void BuildFaGroup();
    void BuildSettings();
    void SetReadOnlyLook(bool On);
    void RefillKeloAddresses(int Top);
    TQ60Configuration &FConfig;
    QButtonGroup *FNumFaButtons = nullptr;
    std::vector<QRadioButton *> FNumFaItems;
    bool FReadOnly = false;
    int FFunctionAreaCount = 1;
    int FSensorsShown = 8;
    int FHighestAssigned = 0;
    int FReadOutSensorCount = 0;
    bool FCanSensorBus = false;
    bool FTelematics = false;
    int FKeloAddressTop = 239;
};
