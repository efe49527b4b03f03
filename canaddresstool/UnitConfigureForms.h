#pragma once
// The dialogs of the sensor configuration run: the manual configuration of one sensor
// (TConfigureForm) and, in production mode, the settings of the next sensors
// (TProductionForm). The run fills the present values in and reads the choices back.

#include <QDialog>

#include <array>
#include <istream>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TConfigureForm : public QDialog {
public:
    TConfigureForm(QWidget *Parent, bool Atmel, bool Automatic, bool RxyoAutomatic, bool Production, bool Rxyo,
                   bool ParamsComplete, uint8_t TableFlags, bool Advanced = false);

    // Present values ("Current Settings").
    QLabel *AddressLabel, *MSLabel, *BaudLabel, *SerialLabel, *TypeLabel, *SoftwareLabel, *ModeLabel, *RangeLabel;
    // Captions of the address row ("Address:" or "Serial No.:").
    QLabel *AddressCaption;
    // New values ("New Settings").
    QComboBox *AddressTypeComboBox, *AddressComboBox, *MSComboBox, *BaudComboBox, *ModeComboBox, *RangeComboBox;
    QLabel *SerialAddressLabel, *NewModeLabel, *ModeNALabel, *HRLabel, *RangeNALabel;
    QLineEdit *AddressMaskEdit;
    QGroupBox *CurrentParamsGroup, *NewParamsGroup;
    QLabel *NoteLabel;
    // Row r (1..4), column A/B: value (r - 1, 0/1); index 2 (r - 1) + column.
    std::array<QSpinBox *, 8> ParamEdits{}, NewParamEdits{};
    QPushButton *OkButton, *CancelButton;

    int HighestAddress() const { return FHighest; }
    bool ParamsComplete() const { return FParamsComplete; }
    bool Atmel() const { return FAtmel; }
    bool Rxyo() const { return FRxyo; }

    // Selects the entry of Address in the address choice, adding it when missing.
    void SelectAddress(int Address);
    void AddressTypeComboBoxClick();
    // The rules of OK; false (the error shown) keeps the dialog open.
    bool OkButtonClick();

protected:
    void showEvent(QShowEvent *Event) override;

private:
    bool FAtmel, FAutomatic, FRxyoAutomatic, FProduction, FRxyo, FParamsComplete;
    uint8_t FTableFlags;
    int FHighest;
};

// The entries of "Sensortypes.txt": every non-empty line without its line end (CR, LF or
// CR LF), read as UTF-8 or Windows-1252.
std::vector<std::string> ReadSensorTypeLines(std::istream &In);

class TProductionForm : public QDialog {
public:
    // Types: the lines of "Sensortypes.txt" in DataFolder (a missing file is no error).
    TProductionForm(QWidget *Parent, bool Rxyo, const std::string &DataFolder);

    QComboBox *TypeComboBox, *SyncComboBox, *BusComboBox;
    QGroupBox *AddressRadioGroup, *HeightRadioGroup;
    QButtonGroup *AddressButtons, *HeightButtons;
    QCheckBox *EightAddressesCheckBox;
    QPushButton *OkButton;

    // Rebuilds the address entries ("Master 1" .. or "Slave 1" .., 4 or 8).
    void SyncComboBoxClick();
    void AddressRadioGroupClick();
    int AddressIndex() const;
    void SetAddressIndex(int Index);
    int AddressCount() const;
    std::string AddressText(int Index) const;
    int HeightIndex() const;
    void SetHeightIndex(int Index);

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;

private:
    void SetAddressEntries(int Count, const std::string &Prefix);
    bool FRxyo;
    QLayout *FAddressLayout = nullptr;
};
