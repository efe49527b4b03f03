// Fuzz target of the VKX stack's receiver: any byte stream arriving on a serial line is
// cut into datagrams or dropped with an error, never read beyond, and every datagram
// that passes becomes a message whose description and fields can be read safely.
#include "UnitCommunicationThread.h"
#include "UnitKeloProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Serves the input as the thread's VKX bytes; at its end the thread counts as
// terminating, which ends a receive that waits for more.
class TInputThread : public TCommunicationThread {
public:
    TInputThread(const uint8_t *Data, size_t Size) : TCommunicationThread("Fuzz", {}), data_(Data), size_(Size) {}
    void Read(TProtocolClass, uint8_t *Buffer, int32_t &Count) override
    {
        const size_t left = size_ - pos_;
        const size_t n = std::min<size_t>(left, static_cast<size_t>(std::max(Count, 0)));
        std::memcpy(Buffer, data_ + pos_, n);
        pos_ += n;
        if (n < static_cast<size_t>(Count)) {
            Count = static_cast<int32_t>(n);
            PostTerminate();
            throw std::runtime_error("Timeout while receiving data 0");
        }
    }
    void Write(const uint8_t *, int32_t) override {}
    int32_t ReadImmediately(uint8_t *, int32_t) override { return 0; }
    bool Done() const { return pos_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TInputThread thread(data, size);
    TKeloProtocolStack stack(&thread);
    while (!thread.Done() && !thread.Terminated()) {
        std::unique_ptr<TMessage> m;
        try {
            m = stack.ReceiveMessage();
        } catch (const std::exception &) {
            continue;   // a damaged datagram is dropped
        }
        auto *k = dynamic_cast<TKeloMessage *>(m.get());
        if (m && !k)
            std::abort();
        if (!k)
            continue;
        if (k->Length < 0 || k->Length > 253)
            std::abort();
        (void)k->Describe();
        if (auto *v = dynamic_cast<TKeloVersionReply100 *>(k)) {
            for (int i = 0; i < 4; ++i) {
                try {
                    std::string warning;
                    TModule mod = v->Module(i, &warning);
                    if (mod.DateTime.Month < 1 || mod.DateTime.Month > 12 || mod.DateTime.Day < 1 || mod.DateTime.Day > 31)
                        std::abort();
                } catch (const std::runtime_error &) {
                }
            }
        }
        if (auto *r = dynamic_cast<TKeloMemoryReply100 *>(k)) {
            try {
                if (r->Matches(r->Address(), r->Count()) && static_cast<int>(r->Bytes().size()) != r->Count())
                    std::abort();
            } catch (const std::runtime_error &) {
            }
        }
    }
    return 0;
}
