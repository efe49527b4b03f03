#pragma once
// The main window of VkxIbisTest: sweeps the IBIS addresses of one bus, sends the
// eleven test telegrams to each, judges every answer against its pattern and lists
// it in one coloured row per address. The rules of the sweep (telegram table,
// address order, colours, timings) are plain functions so they are tested alone.

#include "UnitFormKeloComTestWin.h"
#include "UnitKeloIBISCl.h"

#include <cstdint>
#include <string>
#include <vector>

class QPushButton;
class TFormKeloIBISErrorControlWin;

// ---- the sweep's rules ----

constexpr int IbisTestTelegramCount = 11;
constexpr int IbisMinTestAddress = 1;
constexpr int IbisMaxTestAddress = 63;

struct TIbisTestTelegram {
    std::string Kind;    // the telegram's letters; the address digit follows
    std::string Pattern; // the answer pattern
    int WidthChars = 2;  // column width in characters "X" (plus 20 pixels)
};

// The telegram table, entries 1..11 (entry 0 unused), as at window creation.
struct TIbisTestTelegrams {
    TIbisTestTelegram Items[IbisTestTelegramCount + 1];
    TIbisTestTelegrams();
    // Entries 6 and 8: "bR" with its answer on a 2-wire bus, else "bS".
    void SetBus(bool TwoWireBus);
    const TIbisTestTelegram &operator[](int n) const { return Items[n]; }
};

// Font colour of an answer cell.
enum TIbisResultColour { ircWindowText, ircRed, ircOlive, ircFuchsia };
// From the answer's ErrorCode; an answer that never came is shown in window text.
TIbisResultColour IbisResultColour(uint8_t ErrorCode);
// Red, green and blue from the least significant byte; window text gives -1.
int32_t IbisResultRGB(TIbisResultColour Colour);

// The address after Address in a sweep from Start to Stop. When Stop is below
// Start the sweep wraps through 63: 64 and above become 1, and an address between
// Stop and Start becomes Start.
int NextIbisTestAddress(int Address, int Start, int Stop);

// Reply time-out in ms: trunc(factor x 100 x platform factor), but 1.5 x the time of
// nine characters (rounded) when that product is shorter than nine characters.
int IbisReplyTimeoutMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs);
// The pause behind an answer: trunc(CharTimeMs x factor x platform factor).
int IbisPauseMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs);

// The parameter of the switch "D": "start,stop"; a missing or invalid number
// (outside 1..255) counts as 1.
void ParseIbisAddressRange(const std::string &Text, int &Start, int &Stop);
// A typed address box text is acceptable when it is a number from 1 to 63.
bool IbisAddressTextAcceptable(const std::string &Text);

// The line of a manual reply: "FA n", with the expert switch " [interval ms]", ":",
// the answer text unless timed out, with the expert switch " (waited ms)".
std::string IbisManualReplyLine(int FunctionArea, bool Expert, int IntervalMs, bool TimedOut,
                                const std::string &AnswerText, uint32_t WaitedMs);

// The text table: VkxTest's, with the IBIS names in entries 19 and 26.
std::vector<std::string> IbisTestDefaultTexts();
// The identity of VkxIbisTest in the frame.
TKeloTestToolIdentity IbisTestIdentity();

class TFormKeloIBISWin : public TFormKeloComTestWin {
    Q_OBJECT
public:
    explicit TFormKeloIBISWin(QWidget *Parent = nullptr);
    ~TFormKeloIBISWin() override;

    // ---- The tool's controls ----
    QComboBox *ComboBoxBaudRate = nullptr;   // Ctrl+B
    QComboBox *ComboBoxMinAddr = nullptr;    // "min. A.", Ctrl+N
    QComboBox *ComboBoxMaxAddr = nullptr;    // "max. A.", Ctrl+H
    QCheckBox *CheckBoxEchoTest = nullptr;   // "EchoTest", Ctrl+T
    QCheckBox *CheckBoxKeloCntSimu = nullptr; // "KELOCntSimu", Ctrl+S
    QPushButton *ButtonManualControl = nullptr; // "Manual Control"
    QAction *ActionManualControl = nullptr;
    TFormKeloIBISErrorControlWin *FormKeloIBISErrorControlWin = nullptr;

    // ---- Run state ----
    TIbisTestTelegrams Telegrams;
    int CurrentAddress = 1;
    int CurrentTelegram = 1;         // 1..11
    int DataRows = 0;
    bool ManualCommand = false;      // a manual telegram is out
    bool ReplyReceived = false;
    bool ReplyTimedOut = false;
    bool ResultPending = false;      // a test telegram is out
    TIbisResultColour ManualReplyColour = ircWindowText;
    std::string RxText;
    TIbisTelegram Telegram;
    int ReplyTimeoutMs = 0;          // the reply timer's interval
    int PauseMs = 0;
    bool ResetErrors = false;        // auto communication: reset telegrams after the stop
    bool PauseEnded = false;
    bool PortClosed = false;

    int StartAddress() const;
    int StopAddress() const;
    int BaudRate() const;            // of the baud box, 1200 when it holds no rate
    // The item of the baud box whose rate Text names in decimal digits, exactly; -1 for none.
    int OfferedRateItem(const std::string &Text) const;
    std::string OfferedRatesText() const;   // "1200, 2400, ...": the box's rates
    // The IBIS part of a start: reply timer, receive handler, counting simulation, echo.
    // With Manual the port is only opened (no counting simulation, no first telegram).
    // 0 on success, else the failure code.
    uint32_t IbisStart(TNorvComPort *Port, bool Manual, bool OpenPort);
    // The IBIS part of a stop: waits for the answer in flight, unhooks and closes the port.
    void IbisStop();
    void SendCurrentTelegram();
    // The port's received-character handler while a run or manual command is on.
    void ReceiveHandler(int Count);
    void ReplyTimeout();
    // Feeds RxText into the telegram; true when the answer completed (or overflowed).
    bool ProcessRxText();
    void AnswerCompleted();
    void RecordResult(const std::string &Text, TIbisResultColour Colour);
    void Pause();
    void ShowManualControl();
    // Sends the reset telegram to each function area (the manual window's command);
    // the reply lines with their colours.
    void RunManualCommand(const std::vector<int> &FunctionAreas);
    // One manual telegram; false when it could not be tried.
    bool SendManualTelegram(const std::string &Kind, int Address, const std::string &Pattern,
                            std::string &AnswerText, uint32_t &WaitedMs);
    void UpdateManualControlEnabled();
    // The auto-communication log: one reply line (used by the manual window).
    void WriteAutoCommLine(const std::string &Text);
    bool AutoCommActive() const { return AutoComm.Active; }
    void FinishAutoCommAfterReset();

protected:
    TComLineSettings ToolLineSettings() const override;
    uint32_t ToolStart(TNorvComPort *Port) override;
    void ToolStop() override;
    void ToolClosePort(TNorvComPort *Port) override;
    TComPortReceiverClass ToolReceiverClass() const override;
    std::string SavedPortName() const override;
    void LoadToolSettings() override;
    void StoreToolSettings() override;
    void ApplyAnalyzerOption(const std::string &Port, int Address, int Baud, int Protocol) override;
    void ApplyAutoCommSettings() override;
    std::string ChooseAutoCommTargets(std::string &Said) override;
    std::string ToolAutoCommValueErrors() const override;
    QWidget *CreateSecondWindow() override;
    QWidget *SecondWindow() const override;
    void AutoStopRun() override;

private:
    void SetupGrid();
    void SetTelegramHeaders();
    void ApplySwitches();
    void ReportManualStartFailure(TNorvComPort *Port, uint32_t Code);
    TNorvComPort *port_ = nullptr;   // the port of the run or manual command
    // Appends to the auto-communication log; a failed write is shown with its reason.
    void WriteIbisLog(const std::string &Text);
    QTimer *delayTimer_ = nullptr;
    bool ibisStopping_ = false;
    bool inAnswer_ = false;
    TComErrors lineErrors_ = 0;
    QTimer *closeTimer_ = nullptr;
    bool handlerInstalled_ = false;
    bool firstRow_ = true;
    int savedMinAddr_ = 1;
    int savedMaxAddr_ = 1;
};
