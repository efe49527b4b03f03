// Random bytes through the IBIS receiver and answer matcher: a telegram and an
// answer pattern taken from the input, then received characters cut into reads
// with varying line errors. It must never crash, never keep more than an answer's
// text, and only report answers that completed; a matched answer is error-free.
#include "UnitKeloIBISCl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t address = data[1];
    size_t patternLength = data[2] % 64;
    size_t pos = 3;
    std::string pattern(reinterpret_cast<const char *>(data + pos), std::min(patternLength, size - pos));
    pos += pattern.size();

    TIBISComPortReceiver r(nullptr);
    std::string telegram;
    BuildIbisTelegram("bY", address, (flags & 2) != 0, telegram);
    InitIbisTelegram(telegram, pattern, (flags & 1) != 0, r.Telegram);
    int completed = 0;
    r.OnTelegram = [&](TIBISComPortReceiver *, TIbisTelegram &t) {
        ++completed;
        if (!t.Rx.Complete || (t.AnswerMatched && t.Rx.Error))
            __builtin_trap();
    };
    r.OnAnswerOverflow = [](TIBISComPortReceiver *r2) {
        if (r2->Telegram.Rx.ErrorCode != IbisErrTooLong && r2->Telegram.Rx.ErrorCode != IbisErrTooLongAfterError)
            __builtin_trap();
    };
    r.OnEchoDetected = [](TIBISComPortReceiver *, TIbisTelegram &t) {
        if (!t.EchoComplete)
            __builtin_trap();
    };
    while (pos < size) {
        // The first byte of every chunk gives its length and the read's line errors.
        size_t len = data[pos] % 32 + 1;
        r.RxLineErrors = (data[pos] & 0xE0) == 0xE0 ? TComErrors(ceRxParity) : TComErrors(0);
        ++pos;
        std::string chunk(reinterpret_cast<const char *>(data + pos), std::min(len, size - pos));
        pos += chunk.size();
        r.ProcessReceived(chunk);
        const TIbisTelegram &t = r.Telegram;
        if (t.Rx.Text.size() > IbisMaxAnswerText || r.RxText.size() > 1024 || t.EchoPos > t.Data.size())
            __builtin_trap();
        // A new exchange now and then, so that waiting characters are taken up again.
        if (t.Rx.Complete && (flags & 4))
            InitIbisTelegram(telegram, pattern, (flags & 1) != 0, r.Telegram);
    }
    if (completed > 0 && r.EchoSeen && !r.DeviceSeen)
        __builtin_trap();

    // The matcher and the hex helpers on the raw bytes as an answer text.
    TIbisRxState rx;
    rx.Text.assign(reinterpret_cast<const char *>(data), std::min<size_t>(size, IbisMaxAnswerText));
    MatchIbisAnswer(rx, pattern);
    IbisHexValue(rx.Text);
    uint8_t a = 0, b = 0;
    ParseIbisTwoHexBytes(rx.Text, a, b);
    return 0;
}
