// Fuzz target of the IBIS stack's receiver: any byte stream on the line is cut into
// telegrams or dropped, never read beyond, and every telegram that passes becomes a
// message whose description and fields can be read safely.
#include "IbisInputThread.h"
#include "UnitIbisProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TIbisInputThread thread(std::string(reinterpret_cast<const char *>(data), size));
    TIbisProtocolStack stack(&thread);
    while (!thread.Done() && !thread.Terminated()) {
        std::unique_ptr<TMessage> m;
        try {
            m = stack.ReceiveMessage();
        } catch (const std::exception &) {
            continue;   // an incomplete telegram is dropped
        }
        auto *i = dynamic_cast<TIbisMessage *>(m.get());
        if (m && !i)
            std::abort();
        if (!i)
            continue;
        if (i->Length < 0 || i->Length > TIbisMessage::BlockSize)
            std::abort();
        (void)i->Describe();
        if (auto *c = dynamic_cast<TIbisCountReply *>(i))
            if (c->Boarding() < 0 || c->Boarding() > 255 || c->Alighting() < 0 || c->Alighting() > 255)
                std::abort();
    }
    return 0;
}
