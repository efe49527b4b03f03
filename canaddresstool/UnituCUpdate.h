#pragma once
// The sensors' microcontroller firmware update: the firmware file (Intel HEX) as the
// update reads it, and the worker that programs one sensor through its CAN boot loader.
//
// Flash block 1 (0x2000..0x3FFF) keeps the sensor's correction tables: it is never
// erased, and only a file meant for Rxyo sensors may carry data there. The 14 bytes at
// 0xF000 are the configuration header the worker writes into the sensor's EEPROM.

#include "UnitUpdateThread.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct THexFirmware {
    uint16_t StartAddress = 0;
    std::array<uint8_t, 14> ConfigHeader{};
    std::vector<uint8_t> ProgramData;
    // Some record lies in flash block 1.
    bool TouchesBlock1 = false;
};

constexpr uint16_t FirmwareHeaderAddress = 0xF000;
constexpr uint16_t FirmwareBlock1Start = 0x2000;
constexpr uint16_t FirmwareBlock1End = 0x3FFF;

// Reads the file; raises EUpdateError with the text of the first fault. Sector1Allowed
// says whether block 1 may carry data (every ticked sensor is an Rxyo sensor).
THexFirmware LoadHexFile(const std::string &FileName, bool Sector1Allowed);

// The text when a file that touches block 1 meets sensors that are not all of the Rxyo family.
extern const char *const Sector1Refused;

// Program data in pages of 128 bytes from the start address; pages that are all 0xFF are
// neither sent nor counted.
struct TFirmwarePage {
    uint16_t Start = 0;
    uint16_t End = 0;    // inclusive
    size_t Offset = 0;   // in the program data
    size_t Size = 0;
};
std::vector<TFirmwarePage> FirmwarePages(const std::vector<uint8_t> &ProgramData, uint16_t StartAddress);

class TuCUpdateThread : public TUpdateThread {
public:
    TuCUpdateThread(TCommunicationThread *CommThread, const std::array<uint8_t, 14> &ConfigHeader,
                    TUpdateSensor Sensor, uint16_t StartAddress, std::vector<uint8_t> ProgramData, uint8_t NNB,
                    uint8_t CRIS);

    uint8_t NNB() const { return FNNB; }
    uint8_t CRIS() const { return FCRIS; }
    // The boot loader needs a moment after the switch; tests shorten it.
    int BootModePauseMs = 1000;

protected:
    void DoUpdate() override;

private:
    void SetNodeNumberAndSegment();
    void EnterBootMode();
    void SelectNode();
    void WriteRegister(TMessage *Command, const std::string &Task, const std::string &NoReply,
                       const std::string &WrongReply);
    void WriteSBV(uint8_t Value);
    void SetBLJB(bool Set);
    void EraseBlock(int Block);
    void ProgramFlashPages();
    void WriteConfigHeader();
    void WriteEeprom(uint16_t Address, const uint8_t *Bytes, int Count);
    void WriteCRIS(uint8_t Value);
    void WriteEB(uint8_t Value);
    void WriteBTC(int Index, uint8_t Value);
    void WriteNNB(uint8_t Value);
    void StartApplication();
    // The status of a PROG_DATA reply, after the common checks.
    uint8_t ProgDataStatus(std::unique_ptr<TMessage> Reply);

    std::array<uint8_t, 14> FHeader;
    uint16_t FStartAddress;
    std::vector<uint8_t> FProgramData;
    uint8_t FNNB;
    uint8_t FCRIS;
    int FProgress = 0;
};
