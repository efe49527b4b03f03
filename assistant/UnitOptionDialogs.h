#pragma once
// The small dialogs of the assistant that edit one group of values of the configuration
// image: inputs and outputs of a function area, door simulation, universal registers, PWM
// settings (with a drawing of the four signals), height classes and a sensor's serial
// number. The caller fills a dialog, shows it modally and takes the values back on OK; the
// dialogs themselves only keep their controls consistent. The Fill/Take helpers below are
// the bodies of the quick page's buttons, so the page only has to call them.

#include "UnitQ60Configuration.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// ---------------------------------------------------------------- plain rules

extern const char *const SensorSerialEmptyText;    // "Please provide a valid serial number !"
extern const char *const SensorSerialRangeText;    // year <= 15, sequence <= 16383
extern const char *const SensorSerialLogicalText;  // "... equal to logical address " + identifier

// The identifier of a serial text "yy sssss" (8 characters: two-digit year, blank, five-digit
// sequence): year << 14 | sequence. Raises std::runtime_error with the texts above.
uint32_t SensorSerialIdentifier(const std::string &Text);
// "yy sssss" of an identifier (year bits 14-17, sequence bits 0-13).
std::string SensorSerialText(uint32_t Identifier);

// The PWM settings of the parameter record: one period for all four signals, a pulse
// width and an offset each.
struct TPwmValues {
    uint16_t Period = 0;
    std::array<uint16_t, 4> PulseWidth{};
    std::array<uint16_t, 4> Offset{};
};
// Period of entry 0, pulse widths and offsets of the four entries.
TPwmValues ReadPwmValues(const TQ60Record &ConfigurationData);
// Pulse widths and offsets, and the one period into all four entries.
void WritePwmValues(TQ60Record &ConfigurationData, const TPwmValues &Values);

// The drawing of the four signals in a box of W x H pixels: each signal a polyline along its
// base line with one pulse per period; a white time mark per period with its label.
struct TPwmTimeMark {
    int X = 0;
    std::string Label;   // k x period + " µs"
};
struct TPwmDrawing {
    double Scale = 1;    // microseconds per pixel
    int PeriodPixels = 1;
    int Periods = 0;     // W div PeriodPixels + 1; n + 1 periods are drawn
    std::array<std::vector<std::pair<int, int>>, 4> Signals;
    std::vector<TPwmTimeMark> Marks;
};
TPwmDrawing PwmSignalDrawing(const TPwmValues &Values, int W, int H);

// "Height_Classes_ROM": a 16-bit number of classes, then 16 pairs {lower, upper} in cm.
struct THeightClasses {
    uint16_t Number = 0;
    std::array<std::pair<uint8_t, uint8_t>, 16> Pairs{};
};
THeightClasses ReadHeightClasses(const TQ60Record &Record);
void WriteHeightClasses(TQ60Record &Record, const THeightClasses &Classes);

// Input word of a function area: bits 0-7 channel, 8-15 the eight flags (door switch ...
// door delay), 16-23 chatter time 0-1, 24-31 chatter time 1-0. Output word: bits 0-3
// channel, bit 4 positive logic, 16-31 signal duration.
struct TInputOptions {
    uint8_t Channel = 0, Chatter01 = 0, Chatter10 = 0;
    uint8_t Flags = 0;   // bit 0 door switch .. bit 7 door delay
};
TInputOptions DecodeInputWord(uint32_t Word);
uint32_t EncodeInputWord(const TInputOptions &Options);
struct TOutputOptions {
    uint8_t Channel = 0;
    bool PositiveLogic = false;
    uint16_t Duration = 0;
};
TOutputOptions DecodeOutputWord(uint32_t Word);
uint32_t EncodeOutputWord(const TOutputOptions &Options);

// ---------------------------------------------------------------- dialogs

class TEinAusOptionenForm : public QDialog {
public:
    explicit TEinAusOptionenForm(QWidget *Parent = nullptr);
    enum TPage { EingangPage = 0, AusgangPage = 1 };
    void ShowPage(TPage Page);
    // Fill and read the page "Eingang" (with bit 15 the chatter time 1-0 counts tenths of a
    // second) and the page "Ausgang".
    void SetInput(const TInputOptions &Options);
    TInputOptions Input() const;
    void SetOutput(const TOutputOptions &Options);
    TOutputOptions Output() const;

    QTabWidget *PageControl = nullptr;
    QSpinBox *KanalEdit = nullptr;
    QSpinBox *Prellzeit01Edit = nullptr;
    QSpinBox *Prellzeit10Edit = nullptr;
    QCheckBox *CheckBoxDoorSwitch = nullptr;
    QCheckBox *CheckBoxClosingSignal = nullptr;
    QCheckBox *CheckBox50Percent = nullptr;
    QCheckBox *CheckBoxMotion = nullptr;
    QCheckBox *CheckBoxInvertLogic = nullptr;
    QCheckBox *CheckBoxLeftDoorLeaf = nullptr;
    QCheckBox *CheckBoxRightDoorLeaf = nullptr;
    QCheckBox *CheckBoxDoorDelay = nullptr;
    QSpinBox *AusKanalEdit = nullptr;
    QSpinBox *SignaldauerEdit = nullptr;
    QCheckBox *AusPositiveLogikCheckBox = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void ShowChatterUnit();
    std::array<QCheckBox *, 8> Flags() const;
};

class TSimulationForm : public QDialog {
public:
    explicit TSimulationForm(QWidget *Parent = nullptr);
    // Bits 16-23 and 24-31 of input 1, bits 16-23 of input 2.
    void SetWords(uint32_t Input1, uint32_t Input2);
    // The same words with the three values put back, their other bits kept.
    void TakeWords(uint32_t &Input1, uint32_t &Input2) const;

    QSpinBox *AfterEdit = nullptr;
    QSpinBox *ClosedEdit = nullptr;
    QSpinBox *CountdownEdit = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

class TUniversalRegistersForm : public QDialog {
public:
    explicit TUniversalRegistersForm(QWidget *Parent = nullptr);
    std::array<uint8_t, 16> Registers{};
    void SetRegisters(const std::array<uint8_t, 16> &Values);
    void Reg0EditChange(QSpinBox *Edit);

    std::array<QSpinBox *, 16> RegEdits{};
    std::array<QLabel *, 16> RegLabels{};
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

// The black box that draws the four PWM signals.
class TPwmSignalBox : public QWidget {
public:
    explicit TPwmSignalBox(QWidget *Parent = nullptr);
    TPwmValues Values;
    QSize sizeHint() const override { return {519, 111}; }

protected:
    void paintEvent(QPaintEvent *Event) override;
};

class TPWMForm : public QDialog {
public:
    explicit TPWMForm(QWidget *Parent = nullptr);
    // Period first, then pulse width and offset of each signal, so that the maxima follow.
    void SetValues(const TPwmValues &Values);
    TPwmValues Values() const;
    void PeriodeEditChange();
    void Pulsweite0EditChange();
    void Offset0EditChange();

    QSpinBox *PeriodeEdit = nullptr;
    std::array<QSpinBox *, 4> PulsweiteEdits{};
    std::array<QSpinBox *, 4> OffsetEdits{};
    TPwmSignalBox *SignalPaintBox = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void SetMaxima();
    void Repaint();
};

class THeightClassesForm : public QDialog {
public:
    explicit THeightClassesForm(QWidget *Parent = nullptr);
    // The number and the first 8 pairs; pairs above the number disabled.
    void SetClasses(const THeightClasses &Classes);
    // The number and the first 8 pairs put into Classes (pairs 9-16 kept).
    void TakeClasses(THeightClasses &Classes) const;
    void NumberSpinEditChange();

    QSpinBox *NumberSpinEdit = nullptr;
    std::array<QSpinBox *, 8> LowerSpinEdits{};
    std::array<QSpinBox *, 8> UpperSpinEdits{};
    QPushButton *OKButton = nullptr;
};

class TSensorSerialForm : public QDialog {
public:
    explicit TSensorSerialForm(QWidget *Parent = nullptr);
    void SetIdentifier(uint32_t Identifier);
    uint32_t Identifier() const { return FIdentifier; }
    // The text as typed, 8 characters with blanks where nothing was typed.
    std::string Text() const;
    void OKButtonClick();

    QLineEdit *AddressMaskEdit = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    uint32_t FIdentifier = 0;
};

// ---------------------------------------------------------------- the quick page's buttons

// "Register_ROM" into the dialog, shown; on OK back into the record. True on OK.
bool EditUniversalRegisters(TUniversalRegistersForm &Form, TQ60Record &Register_ROM);
// A PWM dialog made for this use from the parameter record in use; on OK pulse widths and
// offsets back and the period into all four entries.
bool EditPwmSettings(QWidget *Parent, TQ60Record &ConfigurationData);
// "Height_Classes_ROM" into the dialog; on OK the number and the 8 pairs back.
bool EditHeightClasses(THeightClassesForm &Form, TQ60Record &Height_Classes_ROM);

// The door dialogs of a function area (0..15): the in/out dialog on "Eingang" for input 1 or
// 2 ("Input 1 Configuration", "Input 2 Configuration"), on "Ausgang" for the output
// ("Output Configuration"), or the simulation dialog. On OK the word is written back: an
// input word whole, the output word anew, the simulation values into their bits.
enum TDoorDialogKind { DoorDialogInput1, DoorDialogInput2, DoorDialogOutput, DoorDialogSimulation };

// The dialogs that live for the whole run (made on first use) and the bodies of the quick
// page's buttons that open them.
class TOptionDialogs {
public:
    explicit TOptionDialogs(QWidget *Parent = nullptr) : FParent(Parent) {}
    ~TOptionDialogs();
    TSimulationForm &SimulationForm();
    TUniversalRegistersForm &UniversalRegistersForm();
    TEinAusOptionenForm &EinAusOptionenForm();
    THeightClassesForm &HeightClassesForm();

    bool EditRegisters(TQ60Configuration &C) { return EditUniversalRegisters(UniversalRegistersForm(), C.Register_ROM); }
    bool EditPwm(TQ60Configuration &C) { return EditPwmSettings(FParent, C.ConfigurationData()); }
    bool EditHeightClasses(TQ60Configuration &C) { return ::EditHeightClasses(HeightClassesForm(), C.Height_Classes_ROM); }
    bool EditDoor(TQ60Configuration &C, int Area, TDoorDialogKind Kind);
    // A sensor-serial dialog made for this use: Caption, the mask text; on OK its text and
    // identifier.
    bool EditSensorSerial(const std::string &Caption, const std::string &Mask, std::string &Text, uint32_t &Id);

    // Fill the door dialog and take its values back (what EditDoor does around showing it).
    void FillDoor(const TQ60Configuration &C, int Area, TDoorDialogKind Kind);
    void TakeDoor(TQ60Configuration &C, int Area, TDoorDialogKind Kind);

private:
    QWidget *FParent;
    std::unique_ptr<TSimulationForm> FSimulation;
    std::unique_ptr<TUniversalRegistersForm> FRegisters;
    std::unique_ptr<TEinAusOptionenForm> FEinAus;
    std::unique_ptr<THeightClassesForm> FHeight;
};
