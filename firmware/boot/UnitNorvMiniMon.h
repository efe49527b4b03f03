#pragma once
// TNorvComPortMiniMon: the serial link to an analyzer whose processor runs its
// bootstrap loader. It loads the 32-byte primary loader and the monitor
// ("MINIMON.HEX"), then speaks the monitor's command set: memory blocks and
// words with two acknowledgements (0xAA accepted, 0xEA completed) and an XOR
// checksum per block, routine calls with eight register words, and a few
// control commands. Every command is tried up to five times with a
// resynchronisation in between. On top: the bus registers, the flash driver
// ("AM29F200.HEX" at 0xE000), the flash chip's identification and the reads of
// sector 0 and of the two firmware-name blocks.
//
// Synchronous, on the GUI thread; protocol failures give false, port exceptions
// pass to the caller.

#include "UnitKeloQ60Map.h"
#include "UnitNorvComPort.h"

#include <cstdint>
#include <functional>
#include <string>

// Protocol bytes.
constexpr uint8_t MiniMonBootstrapZero = 0x00;
constexpr uint8_t MiniMonBootstrapId = 0xC5;
constexpr uint8_t MiniMonLoaderRunning = 0x01;
constexpr uint8_t MiniMonMonitorRunning = 0x03;
constexpr uint8_t MiniMonAck = 0xAA;
constexpr uint8_t MiniMonDone = 0xEA;
constexpr uint8_t MiniMonCmdSync = 0x93;
constexpr uint8_t MiniMonCmdReadBlock = 0x85;
constexpr uint8_t MiniMonCmdWriteBlock = 0x84;
constexpr uint8_t MiniMonCmdWriteWord = 0x82;
constexpr uint8_t MiniMonCmdChecksum = 0x33;
constexpr uint8_t MiniMonCmdState = 0x41;
constexpr uint8_t MiniMonCmdEndInit = 0x31;
constexpr uint8_t MiniMonCmdReset = 0x32;
constexpr uint8_t MiniMonCmdCall = 0x9F;

constexpr uint32_t MiniMonDriverAddress = 0xE000;
constexpr uint32_t MiniMonStateAddress = 0xFA60;
constexpr uint16_t MiniMonRegisterReadFailed = 4660;   // marker of an unread register
constexpr int MiniMonTries = 5;
constexpr int MiniMonRangeBlock = 1024;

extern const uint8_t MiniMonPrimaryLoader[32];

// The link's waits. Defaults are those of the device; tests may shorten them.
struct TMiniMonTimings {
    int ReadTimeoutMs = 1000;     // the port's total read time-out
    int RetryWaitMs = 500;        // after a failed try
    int ResyncWindowMs = 5000;    // how long resynchronisation tries
    int ResyncStepMs = 200;
    int DrainWindowMs = 1000;     // draining after a resynchronisation
    int CallTimeoutMs = 1000;
};
extern TMiniMonTimings MiniMonTimings;

using TMiniMonProgressEvent = std::function<void(uint32_t Total, intptr_t UserValue)>;

struct TMiniMonRegisters {
    uint16_t W[8] = {};
};

class TNorvComPortMiniMon : public TNorvComPort {
public:
    explicit TNorvComPortMiniMon(void *Owner = nullptr);

    // 8N1 at BaudRate, read time-outs 0/1000/0, buffers 32767/8191; opened at once.
    void Configure(const std::string &PortName, int BaudRate);

    bool SendBootstrapZero();
    bool SendPrimaryLoader();
    // Reads "MINIMON.HEX" from DeviceFileFolder; false, nothing sent, when it cannot be read.
    bool SendMonitor();
    // Reads one byte within the read time-out; false when none came.
    bool ReadAnswerByte(uint8_t &Byte);

    bool SendCommand(uint8_t Byte);
    bool ReadDoneByte(uint8_t &Byte);
    bool ExpectDone();

    bool ReadBlock(uint32_t Address, uint32_t Count, std::string &Data);
    bool ReadRange(uint32_t Start, uint32_t End, const TMiniMonProgressEvent &Progress, intptr_t UserValue,
                   uint32_t &Total, std::string &Data);
    bool WriteBlock(uint32_t Address, uint32_t Count, int &Code, const std::string &Data);
    bool ReadWord(uint32_t Address, uint16_t &Value);
    bool WriteWord(uint32_t Address, uint16_t Value);
    bool QueryState();
    bool EndInitialization();
    bool CallRoutine(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out);
    bool CallRoutineTimeout(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out, int TimeoutMs);
    bool ResetToNormalMode();
    bool Resynchronize();

    bool SetupBusRegisters(uint16_t &OldSyscon, uint16_t &OldBuscon0);
    bool LoadFlashDriver();
    bool ReadFlashId(uint16_t Bank, uint16_t &Word3, uint32_t &ChipId);
    bool ReadSector0Info(uint32_t ChipId, bool &CrcOk, TKeloQ60KernelInfo &KernelInfo, bool &KernelOk,
                         bool &SignatureOk);
    bool ReadFirmwareNames(bool &AdaptedCrcOk, bool &InherentCrcOk, std::string &AdaptedName,
                           std::string &InherentName);

    // Where the two device-side files are read from: the program's folder unless set.
    std::string DeviceFileFolder;
    static constexpr const char *MonitorFileName = "MINIMON.HEX";
    static constexpr const char *DriverFileName = "AM29F200.HEX";

private:
    // Reads exactly Count bytes within the read time-out.
    bool ReadExactly(int Count, std::string &Data);
    bool Try(const std::function<bool()> &Once);
    bool ReadBlockOnce(uint32_t Address, uint32_t Count, std::string &Data);
    bool WriteBlockOnce(uint32_t Address, uint32_t Count, int &Code, const std::string &Data);
    bool CallOnce(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out, int TimeoutMs);
    bool ReadDeviceFile(const char *Name, std::string &Data) const;
    void AbortAndClear();
    static std::string Address3(uint32_t Address);
    static std::string Word2(uint32_t Value);
};
