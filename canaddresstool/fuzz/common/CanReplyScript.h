#pragma once
// The sensors' side of the CAN tool's fuzz targets: the input is a script that answers
// every frame the tool sends with the frames it names, so that the tool meets any reply a
// sensor (or another station) could give.
//
// Per request: a count byte (its low 3 bits: 0..7 frames, see AlwaysAnswer), then per frame a kind byte and
// its bytes. Kind below 0x80 answers the request itself: a 29-bit request gets type
// kind (or the request's type + 1 for 0) from the request's node to the PC, an 11-bit
// boot-loader request its own identifier with the low 4 bits replaced by kind & 15 when
// that is not 0. Kind 0x80 and above is a raw frame: 4 identifier bytes (low first; bit 31
// makes it 11-bit). Then the data length (0..8 of the byte) and 8 data bytes. Once the
// script is used up, every request is answered by a frame of a type nobody asks for, so
// that no request waits for its time-out. With Q60_FUZZ_TRACE set every request goes to
// the error output (to make seeds).

#include "FakeCanThread.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace q60fuzz {

class TCanReplyScript {
public:
    // AlwaysAnswer: a count of 0 frames counts as 1, for workers whose requests wait seconds
    // for a reply that does not come.
    TCanReplyScript(const uint8_t *Data, size_t Size, bool AlwaysAnswer = false)
        : in_(Data, Size), alwaysAnswer_(AlwaysAnswer)
    {
    }

    // The frames that answer Request.
    TReplies Answer(const TSentFrame &Request)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (trace_) {
            std::fprintf(stderr, "request %s type %d node %X:", Request.Standard ? "11-bit" : "29-bit",
                         int(Request.Type()), unsigned(Request.Node()));
            for (uint8_t b : Request.Data)
                std::fprintf(stderr, " %02X", b);
            std::fprintf(stderr, "%s\n", in_.Empty() ? " (script used up)" : "");
        }
        TReplies out;
        if (in_.Empty()) {
            if (Request.Standard)
                out.push_back(ReplyBoot(6, (Request.Identifier >> 4) & 0x7F, {0xFF}));
            else
                out.push_back(Reply29(127, Request.Node(), {}));
            return out;
        }
        const int count = std::max(in_.Byte() & 7, alwaysAnswer_ ? 1 : 0);
        for (int i = 0; i < count && !in_.Empty(); ++i) {
            const uint8_t kind = in_.Byte();
            uint32_t id = 0;
            bool standard = Request.Standard;
            if (kind & 0x80) {
                for (int k = 0; k < 4; ++k)
                    id |= uint32_t(in_.Byte()) << (8 * k);
                standard = id & 0x80000000u;
            } else if (Request.Standard) {
                id = (Request.Identifier & 0x7F0) | ((kind & 15) ? (kind & 15) : (Request.Identifier & 15));
            } else {
                const uint8_t type = kind ? kind : uint8_t(Request.Type() + 1);
                id = CanIdentifier(type, CanReceiverPC, Request.Node());
            }
            const int length = in_.Byte() % 9;
            std::vector<uint8_t> data;
            for (int k = 0; k < 8; ++k) {
                const uint8_t b = in_.Byte();
                if (k < length)
                    data.push_back(b);
            }
            if (standard)
                out.push_back(ReplyBoot(uint8_t(id & 15), (id >> 4) & 0x7F, data));
            else
                out.push_back(std::make_unique<TCanMessage>(uint8_t((id >> 22) & 0x7F), int32_t(data.size()),
                                                            data.data(), id & 0x7FFFF,
                                                            CanReceiverKind(uint8_t((id >> 19) & 7))));
        }
        return out;
    }

private:
    std::mutex lock_;
    TInput in_;
    bool alwaysAnswer_;
    bool trace_ = std::getenv("Q60_FUZZ_TRACE") != nullptr;
};

} // namespace q60fuzz
