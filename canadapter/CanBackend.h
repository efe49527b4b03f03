#pragma once
// The two buses behind the adapter library: Linux SocketCAN and the simulated
// bus shared between processes through a hub on a local socket.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

struct CanRxFrame {
    uint32_t Id = 0;
    bool Extended = true;
    bool ErrorFrame = false;
    uint8_t Length = 0;
    uint8_t Data[8] = {};
};

class TCanBackend {
public:
    virtual ~TCanBackend() = default;
    // Connects at the given bit rate; false with a reason in Error.
    virtual bool Start(int32_t BitRate, bool ErrorFrames, std::string &Error) = 0;
    // 0, CanStatusQueueFull or CanStatusError.
    virtual int32_t Send(uint32_t Id, bool Extended, uint8_t Length, const uint8_t *Data) = 0;
    // Waits up to TimeoutMs for one frame; false on a time-out or a lost bus.
    virtual bool Receive(CanRxFrame &Frame, int TimeoutMs) = 0;
};

// The value of Key in the text of "CanAdapter.ini": the first line that begins
// with Key and "=" and has a value (lines end in LF or CR LF); Default otherwise.
std::string CanAdapterSetting(std::istream &In, const std::string &Key, const std::string &Default);

std::unique_ptr<TCanBackend> MakeSocketCanBackend(const std::string &Interface);
// HubProgram is started when no hub answers at SocketPath.
std::unique_ptr<TCanBackend> MakeSimBusBackend(const std::string &SocketPath, const std::string &HubProgram);

// The simulated bus: one message per packet of a local sequenced-packet socket.
namespace SimBus {
enum : uint32_t { MsgHello = 1, MsgAck = 2, MsgFrame = 3 };
constexpr uint32_t ExtendedFlag = 0x80000000u;
// In a frame's identifier: an error frame (a disturbed bus, as a peer reports it).
constexpr uint32_t ErrorFlag = 0x40000000u;
struct Message {
    uint32_t Type;
    uint32_t Id;     // frame: identifier, ExtendedFlag for 29 bits
    uint32_t Arg;    // hello: bit rate; frame: data length
    uint8_t Data[8];
};
static_assert(sizeof(Message) == 20);
// $Q60_CAN_HUB, else "q60canbus.sock" in the user's private runtime folder; '' when
// there is none, with the reason in Error.
std::string DefaultSocketPath(std::string *Error = nullptr);
}  // namespace SimBus
