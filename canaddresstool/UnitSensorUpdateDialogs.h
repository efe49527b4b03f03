#pragma once
// The six sensor update dialogs on the shared frame: microcontroller firmware, PLD,
// bus speed, distinct addresses, logical addresses and emulation offsets.

#include "UnitSensorUpdateForm.h"
#include "UnituCUpdate.h"

#include <memory>

class QLineEdit;
class QToolButton;

// A file-name field with a button that opens the file dialog.
class TFileOpenEdit : public QWidget {
public:
    TFileOpenEdit(QWidget *Parent, const QString &DialogCaption, const QString &Filter);
    QLineEdit *Edit() const { return FEdit; }
    void SetFileName(const std::string &Name);
    std::string FileName() const;

private:
    QLineEdit *FEdit;
    QToolButton *FButton;
};

class TuCUpdateForm : public TSensorUpdateForm {
public:
    TuCUpdateForm(QWidget *Parent, TCommunicationThread *CanThread);

    TFileOpenEdit *HexFileOpenEdit = nullptr;
    QLineEdit *SoftwareEdit = nullptr;
    QLineEdit *ConfigEdit = nullptr;
    QPushButton *UpdateButton = nullptr;
    // The boot loader's pause after the switch (tests shorten it).
    int BootModePauseMs = 1000;

    bool IsSector1Allowed() const;
    void HexFileOpenEditChange();
    void UpdateButtonClick();
    bool HasProgramData() const { return !FFirmware.ProgramData.empty(); }

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;
    std::pair<TMsgDlgType, std::string> FinalMessage(int Failures) const override;
    void UpdateButtons() override;
    void TicksChanged() override;

private:
    // A file with data in block 1 is refused as soon as a ticked sensor is not of the
    // Rxyo family, whenever the ticks change and again before the run.
    bool CheckBlock1(bool Show);
    THexFirmware FFirmware;
};

class TPldUpdateForm : public TSensorUpdateForm {
public:
    TPldUpdateForm(QWidget *Parent, TCommunicationThread *CanThread);

    TFileOpenEdit *VmeFileOpenEdit = nullptr;
    QPushButton *UpdateButton = nullptr;
    // Where libvme2 lies (the program's folder unless a test sets another).
    std::string ProgramFolder;

    void VmeFileOpenEditChange();
    void UpdateButtonClick();

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;
    std::pair<TMsgDlgType, std::string> FinalMessage(int Failures) const override;
    void UpdateButtons() override;

private:
    std::shared_ptr<std::vector<uint8_t>> FVmeData;
};

class TBusSpeedForm : public TSensorUpdateForm {
public:
    TBusSpeedForm(QWidget *Parent, TCommunicationThread *CanThread);
    QPushButton *Configure500Button = nullptr;
    QPushButton *Configure1000Button = nullptr;
    // Both buttons: Speed is the button's tag (500 or 1000).
    void Configure1000ButtonClick(int Speed);

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;
    std::pair<TMsgDlgType, std::string> FinalMessage(int Failures) const override;
};

class TDistinctAddressesForm : public TSensorUpdateForm {
public:
    TDistinctAddressesForm(QWidget *Parent, TCommunicationThread *CanThread);
    QPushButton *AssignButton = nullptr;
    void AssignButtonClick();

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;
};

class TLogicalAddressForm : public TSensorUpdateForm {
public:
    TLogicalAddressForm(QWidget *Parent, TCommunicationThread *CanThread);
    QPushButton *ConfigureButton = nullptr;
    QTimer ClickTimer;
    // Filled by the opener, entry i for the i-th row it adds.
    std::vector<uint8_t> TargetAddresses;
    std::vector<uint8_t> TargetMasterSlave;
    void ConfigureButtonClick();

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;
};

class TEmulationOffsetsForm : public TSensorUpdateForm {
public:
    // StandardOffset: the main window's emulation-offset value (switch "off", default 27).
    TEmulationOffsetsForm(QWidget *Parent, TCommunicationThread *CanThread, int StandardOffset);
    QPushButton *FillInButton = nullptr;
    void FillInButtonClick();

protected:
    std::string FourthText(const TSensorEntry &Entry) const override;

private:
    int FStandardOffset;
};
