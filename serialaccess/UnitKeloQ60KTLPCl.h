#pragma once
// The serial port of the KTLP update link: VKX update requests carried in J1587
// messages on the J1708 line (9600 Bd 8N1), with a J1708 protocol receiver and
// retry wrappers shaped like those of the VKX service port, so that the update
// engine uses either link with the same calls. GUI thread only; nothing raises.

#include "UnitKeloJ1708Cl.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvComPort.h"

#include <cstdint>
#include <string>

// A memory-write request carries address and count in 5 of its 13 bytes.
constexpr int KtlpMaxChunk = J1708TunnelMaxPayload - 5;
// A chunk size the link cannot carry; nothing is sent.
constexpr int KtlpCodeBadChunk = 1036;

class TKeloQ60KTLPComPort : public TNorvComPort {
public:
    // The attached receiver (nullptr when another is attached).
    TJ1708KeloProtocol *Protocol() const;

    // Retry wrappers: a request is repeated until it succeeds, was not sent (0x9400)
    // or MaxTries calls were made; MaxTries 0 sends nothing and succeeds.
    bool SetRunLevel(uint8_t Level, uint32_t TimeoutMs, int &Code, int &Tries, uint32_t &Elapsed, uint8_t &NewLevel,
                     int MaxTries);
    bool WriteMemory(uint32_t Address, const std::string &Data, int &Code, int &Tries, uint32_t &Elapsed,
                     int MaxTries, uint32_t TimeoutMs);
    bool RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, int &Tries, uint32_t &Elapsed,
                        int MaxTries);
    // Data holds the bytes of Segment (start to inclusive end), written in chunks of
    // ChunkSize (1..8); on failure ChunkLength and Address name the failed chunk.
    bool WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int &Code, int &Tries,
                            uint32_t &Elapsed, int &ChunkLength, uint32_t &Address, int MaxTries, uint32_t TimeoutMs,
                            int ChunkSize);
    // Every segment of tag 3 (the update module's RAM window), 3 tries of 1000 ms per
    // chunk, then the module started at 0x8F000; a failed segment sends no run request.
    bool DownloadImage(TKeloQ60Mem &Image, int ChunkSize, int &Code);
};

// A port of that name with a J1708 protocol receiver; nullptr when it cannot be made.
TKeloQ60KTLPComPort *CreateKtlpComPort(const std::string &PortName, void *Owner = nullptr);
