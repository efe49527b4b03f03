/*
 * Sends VKX update requests over the J1708 link with retries, and downloads the update module
 * piece by piece before starting it. The three request methods each wrap one call of the attached
 * protocol receiver in WithQ60ComRetries. WriteMemorySegment cuts a segment into WriteMemory
 * calls, and DownloadImage hands it the segments of the image one after another. Results and codes
 * reach the caller through the reference parameters.
 */
#include "UnitKeloQ60KTLPCl.h"

#include "UnitKeloQ60ComCl.h"

#include <algorithm>

static_assert(J1708CodeNotSent == Q60ComNotSent, "the retries stop on the same not-sent code");

TJ1708KeloProtocol *TKeloQ60KTLPComPort::Protocol() const
{
    return dynamic_cast<TJ1708KeloProtocol *>(Receiver.get());
}

bool TKeloQ60KTLPComPort::SetRunLevel(uint8_t Level, uint32_t TimeoutMs, int &Code, int &Tries, uint32_t &Elapsed,
                                      uint8_t &NewLevel, int MaxTries)
{
    // Set before the retries because with MaxTries 0 no call is made that could fill them.
    Elapsed = 0;
    NewLevel = 0;
    TJ1708KeloProtocol *p = Protocol();
    return WithQ60ComRetries(MaxTries, Tries, Code, [&](int &C) {
        if (!p) {
            // The not-sent code ends the retries at once; repeating the call could not bring a
            // receiver into being.
            C = J1708CodeNotSent;
            return false;
        }
        return p->SetRunLevel(Level, TimeoutMs, C, Elapsed, NewLevel);
    });
}

bool TKeloQ60KTLPComPort::WriteMemory(uint32_t Address, const std::string &Data, int &Code, int &Tries,
                                      uint32_t &Elapsed, int MaxTries, uint32_t TimeoutMs)
{
    Elapsed = 0;
    TJ1708KeloProtocol *p = Protocol();
    return WithQ60ComRetries(MaxTries, Tries, Code, [&](int &C) {
        if (!p) {
            C = J1708CodeNotSent;
            return false;
        }
        return p->WriteMemory(Address, Data, TimeoutMs, C, Elapsed);
    });
}

bool TKeloQ60KTLPComPort::RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, int &Tries,
                                         uint32_t &Elapsed, int MaxTries)
{
    Elapsed = 0;
    TJ1708KeloProtocol *p = Protocol();
    return WithQ60ComRetries(MaxTries, Tries, Code, [&](int &C) {
        if (!p) {
            C = J1708CodeNotSent;
            return false;
        }
        return p->RunFromAddress(Address, TimeoutMs, C, Elapsed);
    });
}

bool TKeloQ60KTLPComPort::WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int &Code,
                                             int &Tries, uint32_t &Elapsed, int &ChunkLength, uint32_t &Address,
                                             int MaxTries, uint32_t TimeoutMs, int ChunkSize)
{
    Code = 0;
    Tries = 0;
    Elapsed = 0;
    ChunkLength = 0;
    Address = Segment.StartAddress;
    // A longer chunk would not fit into one J1708 message.
    if (ChunkSize < 1 || ChunkSize > KtlpMaxChunk || Segment.EndAddress < Segment.StartAddress) {
        Code = KtlpCodeBadChunk;
        return false;
    }
    // Counted in 64 bits because the end is inclusive: a segment from 0 to 0xFFFFFFFF has
    // 0x100000000 bytes, which would wrap to 0 in 32 bits.
    const uint64_t length = uint64_t(Segment.EndAddress) - Segment.StartAddress + 1;
    // Data may be longer than the segment, and the surplus is not sent. Shorter data is refused
    // before the first write, so substr below can fill each chunk completely.
    if (Data.size() < length) {
        Code = KtlpCodeBadChunk;
        return false;
    }
    uint64_t offset = 0;
    while (offset < length) {
        const uint64_t n = std::min<uint64_t>(uint64_t(ChunkSize), length - offset);
        ChunkLength = int(n);
        Address = Segment.StartAddress + uint32_t(offset);
        // Each call sets Elapsed back to 0, so afterwards it belongs to the last chunk written and
        // not to the whole segment.
        if (!WriteMemory(Address, Data.substr(size_t(offset), size_t(n)), Code, Tries, Elapsed, MaxTries, TimeoutMs))
            return false;
        offset += n;
    }
    return true;
}

bool TKeloQ60KTLPComPort::DownloadImage(TKeloQ60Mem &Image, int ChunkSize, int &Code)
{
    Code = 0;
    Image.BeginSegmentScan(Q60UpdateModuleTag);
    // Count is only an upper bound for the scan; it ends earlier when NextSegment has no further
    // segment of the tag.
    for (int i = 1; i <= Image.Count; ++i) {
        uint32_t start = 0, end = 0;
        if (!Image.NextSegment(start, end))
            break;
        std::string bytes;
        Image.ReadSegmentData(bytes);
        TNorvMemSegment segment;
        segment.StartAddress = start;
        segment.EndAddress = end;
        int tries = 0, length = 0;
        uint32_t elapsed = 0, address = 0;
        if (!WriteMemorySegment(segment, bytes, Code, tries, elapsed, length, address, 3, 1000, ChunkSize))
            return false;
    }
    int tries = 0;
    uint32_t elapsed = 0;
    // Reached only when no write failed, so a partly loaded module is not started.
    return RunFromAddress(Q60UpdateModuleStart, 1000, Code, tries, elapsed, 3);
}

TKeloQ60KTLPComPort *CreateKtlpComPort(const std::string &PortName, void *)
{
    try {
        auto *port = new TKeloQ60KTLPComPort;
        port->SetPort(PortName);
        port->SetReceiverClass(ComPortReceiverClassOf<TJ1708KeloProtocol>());
        return port;
    } catch (const std::exception &) {
        return nullptr;
    }
}
