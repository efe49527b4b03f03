#pragma once
// The interrogation settings dialog: which interfaces, COM ports, link
// protocols, IBIS baud rates and device addresses the device search uses, and
// the CAN bit rate. The usage toggles write their settings at once; the rest
// is written on Ok and Apply by ApplyISettings, a plain function.

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class TKeloIni;

// What the dialog's controls hold when Ok or Apply is pressed.
struct TISettingsInput {
    std::string MinAddressText, MaxAddressText;
    std::vector<std::pair<std::string, bool>> Ports;   // name, checked
    std::vector<std::pair<std::string, bool>> Rates;   // right-aligned rate text, checked
    bool WithIbis = false, WithJ1708 = false;
    bool Vkx9600 = false, Vkx19200 = false, Vkx1200 = false;
    std::string CanRateText = "500";
};
// Writes the settings; raises with "Invalid minimum device address" or
// "Invalid maximum device address" (or the number conversion's text) before
// anything is written. A maximum below the minimum exchanges the two.
void ApplyISettings(const TISettingsInput &In, TKeloIni &Ini);

class TFormKeloEditISettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormKeloEditISettings(QWidget *Parent = nullptr);

    // Modal results: 1 Ok, 2 Cancel, 255 Apply (search at once).
    static constexpr int mrInterrogate = 255;

    // Rebuilds the lists and boxes from the settings (every activation).
    void FormActivate();
    void FormDeactivate();
    void UpdateControls();
    TISettingsInput ControlsInput() const;
    // Ok and Apply: applies; an invalid address shows the error and keeps the dialog open.
    bool ApplySettings();

    bool IbisAllowed = true;
    bool J1708Allowed = true;
    std::vector<std::string> Msgs;
    // Whether CAN access is running (the usage toggles need it); tests set it.
    bool CanOpen = false;

    QLabel *LabelCom, *LabelCan, *LabelComPorts, *LabelComFormat, *LabelComBaudRates, *LabelComDevAddrs,
        *LabelComMinDevAddr, *LabelComMaxDevAddr, *LabelVKXName, *LabelVKXBaudRate, *LabelBaud,
        *LabelCANBaudRateName, *LabelCANBaudRateUnit, *ImageCom, *ImageCan;
    QCheckBox *CheckBoxComUsage, *CheckBoxCANUsage, *CheckBoxComInterrogationWithIBIS,
        *CheckBoxComInterrogationWithJ1708, *VKX9600CheckBox, *VKX19200CheckBox, *VKX1200CheckBox;
    QListWidget *CheckListBoxComPorts, *CheckListBoxComBaudRates;
    QPushButton *ButtonAllComs, *ButtonAllComBaudRatesIBIS, *ButtonInterrogate, *ButtonOk, *ButtonCancel;
    QComboBox *ComboBoxComMinDevAddr, *ComboBoxComMaxDevAddr, *BaudrateComboBox;
    QAction *ActionToggleComUsage, *ActionToggleCANUsage, *ActionToggleComInterrogationWithIBIS,
        *ActionToggleComInterrogationWithJ1708;

    void ToggleComUsage();
    void ToggleCanUsage();

protected:
    void showEvent(QShowEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void FormCreate();
    void CheckListItemChanged(QListWidget *List, int Row, int WarningFirst);
    void VkxBoxClicked(QCheckBox *Box, int Rate);
    bool filling_ = false;
};
