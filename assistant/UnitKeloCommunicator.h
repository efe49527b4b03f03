#pragma once
// The assistant's link to one analyzer over one COM port: the communicator that sends VKX
// commands through a communication thread and takes the replies, the connect step (with
// the switch of the analyzer's port from IBIS or J1708 to VKX, baud-rate probing and the
// search for the analyzer's device address), and the requests the wizard makes of the
// analyzer: read memory (or the memory image handed over by the main program), write
// memory, erase a flash sector and set run level 3.
//
// Everything runs on the window thread; waits let the window process its messages.
// Every failure is raised as std::runtime_error with the text the wizard shows.

#include "UnitCommunicationThread.h"
#include "UnitKeloProtocol.h"   // with the VKX message classes of the CAN tools

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKeloCommunicator {
public:
    // Owns neither the thread nor the value, which is kept and not used.
    TKeloCommunicator(TCommunicationThread *Thread, intptr_t Value) : FThread(Thread), FValue(Value) {}
    void Send(TKeloMessage *Message, bool FreeAfter);
    // The next VKX message of any class; raises EMessageQueueException
    // "Timeout while getting message from queue" when none comes in time.
    std::unique_ptr<TMessage> Receive(int TimeoutMs);
    TCommunicationThread *Thread() const { return FThread; }
    intptr_t Value() const { return FValue; }

private:
    TCommunicationThread *FThread;
    intptr_t FValue;
};

// A progress bar as the link advances it.
class TLinkProgress {
public:
    virtual ~TLinkProgress() = default;
    virtual int Position() const = 0;
    virtual void SetPosition(int Position) = 0;
    virtual void SetMaximum(int) {}
};

// The link's waits; tests shorten them, the program keeps the defaults.
struct TLinkTimings {
    int AfterSendMs = 100;        // before the first receive of a reply
    int ReceiveMs = 500;          // per receive while waiting for the expected reply
    int RetryPauseMs = 1000;      // between two attempts of a read, write or erase
    int EraseFirstReceiveMs = 8000;
    int IbisAfterSwitchMs = 200;
    int J1708EchoMs = 50;
    int J1708AfterFrameMs = 200;
    int DebugOffWaitMs = 250;
    int RunLevelWaitMs = 500;
    int Attempts = 5;             // of a read, write or erase
};

// What the welcome page tells the connect step.
struct TConnectSettings {
    enum TSwitch { None, Ibis, J1708 };
    std::string PortName;          // "COM3"
    TSwitch Switch = None;
    bool Ibis8N1 = false;          // switch "IBIS8N1": the IBIS line at 8N1 instead of 7E2
    int SwitchAddress = 1;         // IBIS address (1..64 or 79) or J1708 analyzer number (1..3)
    std::string InitialBaud = "1200";   // the IBIS or J1708 line rate before the switch, or "Auto"
    uint32_t VkxBaudRate = 38400;
    // Without a switch: the device address the caller named (1..239); 0 asks the universal
    // address, which any analyzer on the line answers.
    int VkxAddress = 0;
    bool Logging = false;
    std::string LogFileName;
};

// The items of the initial baud-rate list; "Auto" probes the others in this order.
const std::vector<std::string> &InitialBaudItems();

// The 20-byte J1708 frame that switches analyzer Number (1..3) to VKX at Baud. The baud
// rate goes in 32 bits, low byte first, so that rates above 65535 arrive whole.
std::vector<uint8_t> BuildJ1708SwitchFrame(int Number, uint32_t Baud);

// Flash sector bounds of the analyzer for an address; false outside every sector.
bool Q60FlashSectorOf(uint32_t Address, uint32_t &Start, uint32_t &End);

class TAnalyzerLink;
// What a request that finds no link (Link nullptr, or closed) says: "No connection to the
// analyzer", with the link's ClosedBecause where it has one.
std::string NoConnectionText(const TAnalyzerLink *Link);

class TAnalyzerLink {
public:
    static constexpr uint8_t PcAddress = 254;
    static constexpr uint8_t BroadcastAddress = 255;
    static constexpr uint32_t MemoryImageSize = 196672;   // 0x30040
    static constexpr int32_t ReadFrameBytes = 185;
    static constexpr int32_t WriteFrameBytes = 184;

    TAnalyzerLink() = default;
    ~TAnalyzerLink();
    TAnalyzerLink(const TAnalyzerLink &) = delete;
    TAnalyzerLink &operator=(const TAnalyzerLink &) = delete;

    // Finds the analyzer and leaves the thread, the communicator and the device address set.
    void ConnectAnalyzer(const TConnectSettings &Settings);
    // Reads Count bytes in frames of at most 185 bytes (5 attempts), advancing ReadProgress.
    void ReadAnalyzerMemory(uint32_t Address, uint32_t Count, uint8_t *Buffer);
    // From the memory image when one is loaded (no port traffic), else from the analyzer.
    void ReadConfigMemory(uint32_t Address, uint32_t Count, uint8_t *Buffer);
    // Writes Count bytes in frames of at most 184 bytes, each acknowledged (5 attempts).
    void WriteAnalyzerMemory(uint32_t Address, uint32_t Count, const uint8_t *Data);
    // Erases the flash sector at Address; an erase the analyzer does not acknowledge
    // counts only when the sector then reads back erased.
    void EraseFlashSector(uint32_t Address);
    void SetRunLevel3();
    // Run level 0 without waiting for a reply (the reset on exit).
    void SendRunLevel0();
    // Frees the communicator and stops the thread (the end of the run).
    void Disconnect();
    // Talks to the analyzer at DeviceAddress through a thread of the caller's (one that
    // plays the line in a test) instead of a connection of its own; the caller keeps the
    // thread and frees it after Disconnect.
    void UseThread(TCommunicationThread *Thread, uint8_t DeviceAddress);

    bool Connected() const { return FThread != nullptr && FCommunicator != nullptr; }
    // Why the link was closed, where a person who meets it closed should read that; '' else.
    std::string ClosedBecause;
    uint8_t DeviceAddress() const { return FDeviceAddress; }
    TKeloCommunicator *Communicator() const { return FCommunicator.get(); }
    TRS232CommunicationThread *Thread() const { return FThread.get(); }
    // The VKX baud rate the link opened at (9600 after a J1708 switch on an echoing line).
    uint32_t VkxBaudRate() const { return FVkxBaud; }
    bool LineEchoes() const { return FEcho; }

    // The memory image of the "-C" file; byte k holds analyzer address k.
    std::vector<uint8_t> MemoryImage;
    bool ImageLoaded = false;

    TLinkTimings Timings;
    TLinkProgress *ReadProgress = nullptr;      // the read-out's bar
    TLinkProgress *ConfigProgress = nullptr;    // the programming's two bars
    TLinkProgress *TotalProgress = nullptr;
    // The programming run's image of the block 0x4000-0x5FFF; writes inside it are copied there.
    std::vector<uint8_t> *BlockImage = nullptr;
    // "Probing 1200 bps..." while probing; an empty text hides the label.
    std::function<void(const std::string &)> OnProbeText;
    // Hourglass on and off around the switch steps.
    std::function<void(bool)> OnBusy;

private:
    void TearDown();
    void Pause(int Ms);
    void CheckPort(const std::string &PortName, const TConnectSettings &Settings);
    void SwitchFromIbis(const TConnectSettings &Settings, const std::string &LineBaud);
    void SwitchFromJ1708(const TConnectSettings &Settings, uint32_t &VkxBaud);
    // Target: the analyzer's device address, or the universal address.
    bool FindAnalyzer(uint8_t Target);
    // Sends and waits for the first message Accept takes (100 ms, then 500 ms per receive).
    std::unique_ptr<TMessage> Request(TKeloMessage *Command, const std::function<bool(TMessage &)> &Accept,
                                      int FirstReceiveMs = -1);
    void Advance(TLinkProgress *Bar, int By);
    void CheckLink() const;

    std::unique_ptr<TRS232CommunicationThread> FThread;
    std::unique_ptr<TKeloCommunicator> FCommunicator;
    uint8_t FDeviceAddress = BroadcastAddress;
    uint32_t FVkxBaud = 38400;
    bool FEcho = false;
};
