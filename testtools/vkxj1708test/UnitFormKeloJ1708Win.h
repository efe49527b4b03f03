#pragma once
// The main window of VkxJ1708Test: scans a J1708 bus for up to three analyzers
// through the VKX tunnel, then polls them with six J1587 requests or listens to the
// bus, and lists every answer as user information or hex bytes. The rules of the
// test (decoding of the scan answers, texts, colours) are plain functions so that
// they are tested alone.

#include "UnitFormKeloComTestWin.h"
#include "UnitFormKeloJ1708DoorControlWin.h"
#include "UnitKeloJ1708.h"

#include <QElapsedTimer>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// ---- the test's rules ----

struct TJ1708FaDoor {
    uint8_t DoorNumber = 0;
    uint8_t DoorLetter = 0;
};

// What the scan learnt of one analyzer. Texts are as the analyzer sent them
// (Windows-1252 bytes).
struct TJ1708AnalyzerInfo {
    bool Present = false;
    std::string ClassText;    // 3 characters
    std::string FirmwareName; // up to 64 characters
    std::string ProtocolText; // 2 characters
    uint8_t SensorCount = 0;
    uint8_t FaCount = 0;      // as reported (low 7 bits); at most 3 doors are kept
    std::array<TJ1708FaDoor, 3> Fas{};
};

struct TJ1708ScanResult {
    std::array<TJ1708AnalyzerInfo, 3> Analyzers; // analyzer numbers 1..3
    TJ1708DoorToAnalyzer DoorToAnalyzer{};       // doors 1..8, 0 = none
    uint8_t ProtocolType = J1708ProtocolTypeUnknown;
    bool Success = false;
    bool Done = false;                           // a scan has run
    uint8_t ReferenceMid = 0;                    // the analyzer that answered last

    void Clear();
    TJ1708FaCounts FaCounts() const;
    bool AnyPresent() const;
};

// Scan failures.
constexpr int32_t J1708ScanNoEcho = 0x600;
constexpr int32_t J1708ScanNoAnalyzer = 0x601;
constexpr int32_t J1708ScanMixedTypes = 0x602;

// Firmware names are read in eight pieces of eight bytes from this address on.
constexpr uint32_t J1708FirmwareNameAddress = 0x20000;
constexpr int J1708FirmwareNameReads = 8;
constexpr int J1708FirmwareNameReadSize = 8;

// "U" and a digit c gives c - 48 (as a byte), "X_" 9, "K_" 0, anything else 255.
uint8_t J1708ProtocolTypeOfText(std::string_view Text);
// Types 0..4 and 9 make an analyzer present.
bool J1708ProtocolTypeUsable(uint8_t Type);
// The protocol's name for the status dialog, e.g. "\"U2\"." or "unknown.".
std::string J1708ProtocolTypeStatusText(uint8_t Type);
// " O", " U", " X" or ''.
std::string J1708CaptionSuffix(uint8_t Type);
// The caption without a protocol suffix it may end in.
std::string J1708CaptionWithoutSuffix(std::string_view Caption);

// An "I" 2.0 answer in the tunnel (MID, 254, 170, 73, L, type, version, payload; no
// check byte). False when it is no such answer or too short. Otherwise the sending
// analyzer's entry (its presence excepted) and the door table are filled, the
// reference MID is the sender, and Number and Type say who answered with what.
bool DecodeJ1708IdentAnswer(std::string_view Received, TJ1708ScanResult &Scan, uint8_t &Number, uint8_t &Type);
// An "M" answer in the tunnel: the data bytes it carries (never more than it holds).
bool DecodeJ1708MemoryAnswer(std::string_view Received, std::string &Data);

// The text of the "Status info" dialog (UTF-8, lines ended by CR LF).
std::string J1708StatusText(const TJ1708ScanResult &Scan);

// Four characters per status byte: types 1..8 one per pair of bits from the lowest
// ("1" for a pair of 0), other types one per bit of the lowest four ("1" when set).
std::string J1708SensorStatesText(uint8_t Status, uint8_t Type);
// The user information of an answer (MID first, no check byte) with PID Pid:
// "MID:" and the content. GroupIndex picks the counting group of a PID 447 answer.
std::string J1708UserInfoText(std::string_view Received, uint16_t Pid, uint8_t Type, uint8_t PolledMid,
                              int GroupIndex = 0);
// The "On" or "Off" cell of a counting group: FA (types 1..8) or door number, ": ", count.
std::string J1708CountingCellText(uint8_t Type, uint8_t FaNumber, uint8_t DoorNumber, uint8_t Value);
// "#XX" per byte, and "#" with the check byte when WithCheckByte.
std::string J1708HexText(std::string_view Received, bool WithCheckByte, uint8_t CheckByte);
// Whether the answer reached its check byte (ended complete or with a wrong check byte).
bool J1708AnswerReachedCheckByte(const TJ1708Message &Msg);
// The time since the start as "hh:nn:ss:cc".
std::string J1708ElapsedText(int64_t Ms);
// A blank and two hex digits per byte, for the manual window's confirmation.
std::string J1708ConfirmationText(std::string_view Received);

// Colour of an answer by its receive error code; PID 234 answers are free text,
// so a template mismatch there keeps the window text colour.
enum TJ1708AnswerColour { jacWindowText, jacOlive, jacRed, jacFuchsia };
TJ1708AnswerColour J1708AnswerColour(uint8_t ErrorCode, uint16_t Pid);
// Red, green and blue from the least significant byte; window text gives -1.
int32_t J1708AnswerRGB(TJ1708AnswerColour Colour);

// Number of counting groups an answer of this protocol type shows: all 2 x FaCount
// with types 2 and 4, else the first.
int J1708ShownCountingGroups(uint8_t Type, int FaCount);

// ---- the window ----

class QCheckBox;
class QTimer;

class TFormKeloJ1708Win : public TFormKeloComTestWin {
    Q_OBJECT
public:
    explicit TFormKeloJ1708Win(QWidget *Parent = nullptr);
    ~TFormKeloJ1708Win() override;

    static TKeloTestToolIdentity J1708Identity();

    QCheckBox *CheckBoxPolling = nullptr;   // "Enable Continuous Polling"
    QCheckBox *CheckBoxHex = nullptr;       // "Show as Hex numbers"
    QAction *ActionPolling = nullptr;       // Ctrl+S
    QAction *ActionHex = nullptr;           // Ctrl+D
    QAction *ActionStatusInfo = nullptr;
    TFormKeloJ1708DoorControlWin *DoorControlWin = nullptr;

    TJ1708ScanResult Scan;

    // Reply time-outs of the manual commands in ms (the cold restart takes long).
    int DoorCommandTimeoutMs = 1000;
    int ClearCountTimeoutMs = 1000;
    int WarmRestartTimeoutMs = 1000;
    int ColdRestartTimeoutMs = 20000;

    // Runs one command of the manual window and returns what its confirmation shows.
    TJ1708CommandResult RunManualCommand(TJ1708ManualCommand Command, uint8_t Mid);
    // The "Status info" dialog.
    void ShowStatusInfo();
    // The grid's columns for the current polling, hex and desk settings.
    void BuildGridLayout();
    // The "Manual control" and "Status info" actions and the manual window's commands.
    void UpdateToolActions();
    // Whether user information (not hex) is shown.
    bool ShowsUserInfo() const;
    // The request in progress while polling (1..6), and the polled analyzer's MID.
    int PollRequest() const { return pollK_; }
    uint8_t PolledMid() const { return polledMid_; }

protected:
    TComLineSettings ToolLineSettings() const override;
    uint32_t ToolStart(TNorvComPort *Port) override;
    void ToolStop() override;
    std::string SavedPortName() const override;
    void LoadToolSettings() override;
    void StoreToolSettings() override;
    void ApplyAutoCommSettings() override;
    QWidget *CreateSecondWindow() override;
    QWidget *SecondWindow() const override { return DoorControlWin; }
    void AutoStopRun() override;
    void ListCleared() override;
    void hideEvent(QHideEvent *Event) override;
    // After the first activation, which may switch to the workers' desk layout.
    void showEvent(QShowEvent *Event) override;

private:
    enum TMode { jmIdle, jmScan, jmPolling, jmListening, jmManual };
    struct TPollRequest {
        std::string Text; // without check byte
        TJ1708AnswerTemplate Template;
    };

    // Opens the port as at a start and installs the answer handler and a time-out handler.
    void OpenJ1708Port(TNorvComPort *Port, int ReplyMs, std::function<void()> OnTimeout);
    // Appends the check byte, prepares the message record and sends it; true when the
    // whole message was written (the reply timer then runs).
    bool SendJ1708(const std::string &Text, const TJ1708AnswerTemplate &Template);
    void AnswerHandler();
    void MessageComplete();
    // Waits, processing events, until Done, the reply time-out, a stop or the program's end.
    void WaitForAnswer(const bool &Done);

    uint32_t RunScan();
    // One tunnelled request of the scan and its answer; false when it could not be sent.
    bool ScanRequest(uint8_t Number, const std::string &Datagram, char Expect);
    uint32_t ReadFirmwareName(uint8_t Number);

    void StartPolling();
    void SelectNextAnalyzer();
    void SendPollRequest();
    void PollTimeout();
    void PlacePollAnswer();
    void StartListening();
    void PlaceListenedMessage();
    // A cell of a row other than (or equal to) the current one, coloured by the answer.
    void PutCell(int Row, int Col, const std::string &Text, TJ1708AnswerColour Colour);
    // The row Offset rows below the cycle's first row, added when needed; -1 when the
    // list is too short to keep it.
    int CycleRow(int Offset);
    std::string RowText(int Row, char Separator) const;
    // Stops the run once the port's handlers have returned, then shows Warning when given.
    void StopFromHandler(const std::string &Warning);

    TMode mode_ = jmIdle;
    bool gridShowsUserInfo_ = true;     // the layout the grid was built for
    TNorvComPort *port_ = nullptr;      // the port of the last run or command
    bool runActive_ = false;            // a run has started and not yet stopped
    bool stopRequested_ = false;
    TJ1708Message msg_;
    bool timedOut_ = false;

    // Scan.
    uint8_t scanNumber_ = 0;
    char scanExpect_ = 0;
    bool scanGot_ = false;
    uint8_t scanType_ = J1708ProtocolTypeUnknown;
    std::string scanData_;

    // Polling.
    uint8_t pollAnalyzer_ = 3;
    uint8_t polledMid_ = 0;
    uint8_t polledFaCount_ = 0;
    uint8_t polledSensorCount_ = 0;
    TPollRequest requests_[6];
    int pollK_ = 1;
    int answers_ = 0;
    int rowOffset_ = 0;                 // rows of the cycle used by the request's answers
    int cycleRow_ = 1;

    // Listening.
    QElapsedTimer runClock_;
    QTimer *listenStopTimer_ = nullptr;

    // Manual commands.
    bool manualDone_ = false;
    std::string manualAnswer_;
};
