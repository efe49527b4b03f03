#pragma once
// The client side of the VKX tunnel in J1587 messages on a serial port: a
// receiver that assembles J1708 messages from the received characters (through
// the J1708 message layer) and unpacks the tunnelled datagram, and a protocol
// class that sends the four requests of the analyzer's update link (run level,
// memory write, sector erase, run from address) and waits for their
// acknowledgements. Runs on the GUI thread; nothing raises.

#include "UnitKeloJ1708.h"
#include "UnitNorvComPort.h"

#include <cstdint>
#include <string>

// Codes of the requests (0 = success).
constexpr int J1708CodeNotSent = 0x9400;
constexpr int J1708CodeNoAck = 1033;     // missing, negative or wrong acknowledgement
constexpr int J1708CodeNoReply = 1034;   // the run-level request timed out

// A tunnelled message carries type, version and at most this many payload bytes.
constexpr int J1708TunnelMaxPayload = J1587TunnelMaxDatagram - 2;

// One unpacked datagram: its length byte, type letter, version byte and payload.
struct TJ1708VkxDatagram {
    uint8_t Length = 0;
    uint8_t Type = 0;
    uint8_t Version = 0;
    std::string Payload;   // at most 190 bytes
};

class TJ1708ComPortReceiver : public TComPortReceiver {
public:
    explicit TJ1708ComPortReceiver(TNorvComPort *Port);
    ~TJ1708ComPortReceiver() override;

    void Start() override;
    void Stop() override;
    void ClearReceiveBuffer();
    void ResetMessageState();
    // The port's received-character handler.
    virtual void DataReceived(TCustomComPort *Sender, int Count);
    // The part after the read: characters fed to the message layer; LineError marks
    // a read the port reported a framing, parity or overrun error for.
    void ProcessCharacters(const std::string &Data, bool LineError);
    // A complete message (MID and data, no check byte) of more than 7 bytes from an
    // analyzer MID, PID 254, to the PC's MID, "I", then L, type, version, payload;
    // true only when the message is L + 5 bytes long.
    static bool ExtractVkxDatagram(const std::string &Message, TJ1708VkxDatagram &Datagram);

    uint8_t TunnelType = 1;   // 1..3: the analyzer's MID 197, 239 or 240
    TJ1708Message Message;
    uint8_t MessageCount = 0; // complete messages since the last send
    bool ReplyFlag = false;   // the last complete message carried a valid datagram
    TJ1708VkxDatagram Datagram;
    // A pause this long ends an unfinished message.
    int InterCharacterGapMs = 50;

protected:
    void ResetAnswerTemplate();
    bool hooked_ = false;
};

class TJ1708KeloProtocol : public TJ1708ComPortReceiver {
public:
    explicit TJ1708KeloProtocol(TNorvComPort *Port);
    // Detects a local echo on the line (2-wire bus) first, then starts receiving.
    void Start() override;

    // Payload = type letter, version byte and the request's bytes, as the VKX
    // builders make it. More than 13 request bytes would not fit into a message:
    // such a payload is refused and nothing is sent.
    bool SendDatagram(const std::string &Payload);
    bool SendRunLevelRequest(uint8_t Level);
    bool SendMemoryWriteRequest(uint32_t Address, const std::string &Data);
    bool SendEraseSectorRequest(uint32_t Address);
    bool SendRunFromAddressRequest(uint32_t Address);

    // Level 0 is not answered (the analyzer restarts): true at once after sending.
    bool SetRunLevel(uint8_t Level, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed, uint8_t &NewLevel);
    // The run level the analyzer is at: the run-level request without a level, true with the
    // level of a positive acknowledgement (1033 for another answer, 1034 for none).
    bool QueryRunLevel(uint32_t TimeoutMs, int &Code, uint32_t &Elapsed, uint8_t &Level);
    bool WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool EraseFlashSector(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);

    bool TwoWire = false;   // the line echoes what the port sends

private:
    // Sends and waits for the reply flag; false with 0x9400 when not sent.
    bool SendAndWait(const std::string &Payload, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed, bool &TimedOut);
    // True for an "E" 1.0 acknowledgement of Letter with code 0.
    bool IsPositiveAck(char Letter) const;
};
