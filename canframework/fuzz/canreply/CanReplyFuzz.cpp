// Fuzz target of the CAN reply classification: any 52-byte frame record from the
// adapter, and any 'A' or 'Y' message from an analyzer, becomes a classified reply whose
// description and fields can be read safely; a field the frame does not carry raises.
#include "UnitCanOverVkx.h"
#include "UnitCanProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void Exercise(TCanMessage &m)
{
    if (m.DataCount() < 0 || m.DataCount() > 8)
        std::abort();
    (void)m.Describe();
    try {
        if (auto *c = dynamic_cast<TCanControllerDataReply *>(&m)) {
            (void)c->Text();
            (void)c->Value();
        } else if (auto *e = dynamic_cast<TCanErrorStatusReply *>(&m)) {
            (void)e->Kind();
            (void)e->ProblemReport();
        } else if (auto *f = dynamic_cast<TCanFlashReply *>(&m)) {
            (void)f->FlashBytes();
            (void)f->Success();
        } else if (auto *a = dynamic_cast<TCanAnalyzerDataReply *>(&m)) {
            (void)a->Value24();
            (void)a->Assignment(2);
        } else if (auto *w = dynamic_cast<TCanWriteEepromConfirmation *>(&m)) {
            for (int i = 0; i < w->PairCount(); ++i)
                (void)w->Pair(i);
        } else if (auto *cy = dynamic_cast<TCanCycleDataReply *>(&m)) {
            for (int i = 0; i < cy->ValueCount(); ++i)
                (void)cy->Value(i);
        }
    } catch (const std::runtime_error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode < 0x80) {
        // Frame records as the adapter fills them.
        for (size_t at = 0; at + sizeof(TCanFrameRecord) <= size; at += sizeof(TCanFrameRecord)) {
            TCanFrameRecord r;
            std::memcpy(&r, data + at, sizeof r);
            auto m = ClassifyCanReply(CanMessageFromRecord(r));
            Exercise(*m);
        }
        return 0;
    }
    // An analyzer's message: 'A' 5.0, 'A' 5.1 or 'Y' 1.0, with either value layout.
    const char type = (mode & 0x03) == 0 ? 'Y' : 'A';
    const uint8_t version = type == 'Y' ? 0x10 : (mode & 0x01) ? 0x50 : 0x51;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(size, TKeloMessage::MaxPayload));
    TKeloMessage k(1, 254, type, version, data, n);
    for (auto &m : UnwrapVkxMessage(k, (mode & 0x04) ? 9 : 0))
        Exercise(*m);
    return 0;
}
