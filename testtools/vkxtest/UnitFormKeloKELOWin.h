#pragma once
// VkxTest's main window: sweeps the device addresses of a COM port, asks each
// device for its identification, door data, counting results and status over
// VKX, and lists the decoded answers one row per address. The texts of the
// answers are built by the plain functions below.

#include "UnitFormKeloComTestWin.h"
#include "UnitKeloVkxTestCl.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QRadioButton;
class QSpinBox;
class QTimer;
class TFormVKXManualControlWindow;

// ---- answer texts -----------------------------------------------------------------

// " OK" when bits 0..3 are clear, else " ierr", " dfct", " sabo", " fmmt" for bits 0..3.
std::string VkxStatusFlagsText(uint16_t Value);
// "S1: <flags>, S2: ..., S4: <flags>" CR "S5: <flags>".
std::string VkxSystemStatusText(const std::array<uint16_t, 5> &Words);
// "D<fa>: <flags>" per FA, CR between.
std::string VkxCountingAnswerText(uint8_t Count, const std::array<uint8_t, 16> &FAs,
                                  const std::array<uint8_t, 16> &Status);
// "D<fa>: open|closed" per FA, CR between; with 'D' 2.0 " + result" when the FA's result byte is 2.
std::string VkxDoorAnswerText(uint8_t Version, uint8_t Count, const std::array<uint8_t, 16> &FAs,
                              const std::array<uint8_t, 16> &States, const std::array<uint8_t, 16> &Extra);
// "[E 1.0]" CR and the error text of the code (the second payload byte of 'E' 1.0, else the first).
std::string VkxErrorAnswerText(uint8_t Version, const std::string &Payload);
// "[<letter> <version>]" CR and the payload in hex.
std::string VkxOtherAnswerText(uint8_t Letter, uint8_t Version, const std::string &Payload);
// "<device number>: <name>", at most 48 characters.
std::string VkxIdentificationAnswerText(uint8_t Year, uint16_t Serial, const std::string &Name);
// A telematics master: system interface 6..11 of the name, or "ZORAVE" in it.
bool VkxIsTelematicsMaster(const std::string &Name);
// "KELO-<letter> v<major>.<minor>: Invalid function area count <count>".
std::string VkxInvalidFACountText(char Letter, uint8_t Version, int Count);

// The counting results of one function area, as the last counting answer gave them.
struct TVkxFAResults {
    uint8_t FA = 0;
    int Entries = 0;
    bool HeightClasses = false;
    std::array<TVkxCountingRecord, 16> Records{};
    bool Show = false;   // the door answer asks for them to be shown
};
// The "On" (boardings) or "Off" (alightings) text of the FAs that are to be shown; '' when none.
std::string VkxOnOffText(const std::vector<TVkxFAResults> &Results, bool Boardings);

// The next address of the sweep after Address.
int VkxNextSweepAddress(int Start, int Stop, int Address);
// The report: per grid row as many lines as its cell with the most lines; cells joined by ";".
std::string VkxReportText(const std::vector<std::vector<std::string>> &Rows);
// The number of lines of a cell text (lines are separated by CR).
int VkxCellLineCount(const std::string &Text);

constexpr int VkxTestMinAddress = 1;
constexpr int VkxTestMaxAddress = 239;

class TFormKeloKELOWin : public TFormKeloComTestWin {
    Q_OBJECT
public:
    explicit TFormKeloKELOWin(QWidget *Parent = nullptr);
    ~TFormKeloKELOWin() override;

    static TKeloTestToolIdentity VkxTestIdentity();

    QSpinBox *ComboBoxMinAddr = nullptr;    // "min. A."
    QSpinBox *ComboBoxMaxAddr = nullptr;    // "max. A."
    QCheckBox *CheckBoxEchoTest = nullptr;  // "EchoTest"
    QRadioButton *RadioButtonCounting = nullptr;  // "Query Counting Results"
    QRadioButton *RadioButtonStatus = nullptr;    // "Query System Status"
    QAction *ActionFocusMinAddr = nullptr;   // Ctrl+N
    QAction *ActionFocusMaxAddr = nullptr;   // Ctrl+H
    QAction *ActionEchoTest = nullptr;       // Ctrl+T
    QAction *ActionSwitchQueryMode = nullptr;
    QAction *ActionManualControl = nullptr;  // hidden: shows or hides the manual window
    QAction *ActionBaud = nullptr;           // Ctrl+B: nothing
    TFormVKXManualControlWindow *ManualWindow = nullptr;

    // Run state.
    bool SystemStatusMode = false;
    int CurrentAddress = 1;
    int RequestK = 1;
    uint8_t IdVersion = 0x11;
    int FACount = 0;
    bool FACountKnown = false;   // the identification of the current device was answered
    bool TelematicsMaster = false;
    bool AllFAsOfTypeH = false;
    std::vector<TVkxFAResults> FAResults;
    std::string ResultText;
    QColor ResultColor;
    bool AnswerReceived = false;
    std::string FatalErrorText;
    bool StartedOnce = false;
    bool RequestInFlight = false;

    // Column 1..3 headers for the mode and the state of the run.
    void UpdateHeaders();
    void SetQueryMode(bool SystemStatus);
    void SendRequest();
    void WriteResult();
    void ReplyTimeout();
    vkxtest::TUniversalKeloProtocol *Client() const;

    // Manual commands of the second window: takes the port as a start does, runs Body
    // with the client (nullptr when the port could not be taken), releases the port.
    void RunManualCommand(const std::function<void(vkxtest::TUniversalKeloProtocol *)> &Body,
                          const std::function<void(const TVkxDatagram &)> &OnDatagram);
    void UpdateManualControlEnabled();

protected:
    TComLineSettings ToolLineSettings() const override;
    uint32_t ToolStart(TNorvComPort *Port) override;
    void ToolStop() override;
    void ToolClosePort(TNorvComPort *Port) override;
    TComPortReceiverClass ToolReceiverClass() const override;
    std::string SavedPortName() const override;
    void LoadToolSettings() override;
    void StoreToolSettings() override;
    bool WantEchoTest() const override;
    void ApplyAnalyzerOption(const std::string &Port, int Address, int Baud, int Protocol) override;
    void ApplyAutoCommSettings() override;
    std::string ChooseAutoCommTargets(std::string &Said) override;
    std::string ReportText() const override;
    QWidget *CreateSecondWindow() override;
    QWidget *SecondWindow() const override;

private:
    void ConnectClient(vkxtest::TUniversalKeloProtocol *C);
    void SetResult(const std::string &Text, const QColor &Color);
    void Advance();
    void AfterReply();
    QColor WindowTextColor() const;
    QTimer *delayTimer_ = nullptr;
    QTimer *portCloseTimer_ = nullptr;
    TNorvComPort *closingPort_ = nullptr;
    bool switchingMode_ = false;
};
