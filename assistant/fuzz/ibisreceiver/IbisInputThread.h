#pragma once
// A communication thread that serves a fixed byte string as the IBIS protocol's received
// bytes (with put-back), and records what is written; at the end of the input it counts
// as terminating, which ends a receive that waits for more. For the fuzz target and the
// stack's tests.

#include "UnitCommunicationThread.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

class TIbisInputThread : public TCommunicationThread {
public:
    explicit TIbisInputThread(std::string Input) : TCommunicationThread("IbisInput", {}), FInput(std::move(Input)) {}
    void Read(TProtocolClass, uint8_t *Buffer, int32_t &Count) override
    {
        const size_t want = static_cast<size_t>(std::max(Count, 0));
        const size_t n = std::min(want, FInput.size() - FPos);
        std::memcpy(Buffer, FInput.data() + FPos, n);
        FPos += n;
        if (n < want) {
            Count = static_cast<int32_t>(n);
            PostTerminate();
            throw std::runtime_error("Timeout while receiving data 0");
        }
    }
    void Putback(TProtocolClass, const uint8_t *Data, int32_t Count) override
    {
        FInput.insert(FPos, reinterpret_cast<const char *>(Data), static_cast<size_t>(Count));
    }
    void Write(const uint8_t *Data, int32_t Count) override { Written.append(reinterpret_cast<const char *>(Data), static_cast<size_t>(Count)); }
    int32_t ReadImmediately(uint8_t *, int32_t) override { return 0; }
    bool Done() const { return FPos >= FInput.size(); }
    std::string Written;

private:
    std::string FInput;
    size_t FPos = 0;
};
