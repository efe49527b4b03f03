#include "CPortInput.h"

void TComInputDecoder::Feed(const char *bytes, size_t n, Result &r)
{
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (state_) {
        case 0:
            if (b == 0xFF)
                state_ = 1;
            else
                r.data.push_back(static_cast<char>(b));
            break;
        case 1:
            if (b == 0x00) {
                state_ = 2;
            } else {
                // 0xFF 0xFF is one data byte 0xFF; anything else cannot come from the
                // driver, so keep both bytes rather than lose one.
                r.data.push_back(static_cast<char>(0xFF));
                if (b != 0xFF)
                    r.data.push_back(static_cast<char>(b));
                state_ = 0;
            }
            break;
        default:
            if (b == 0x00) {
                ++r.breaks;
            } else {
                ++r.errorChars;
                r.data.push_back(static_cast<char>(b));
            }
            state_ = 0;
            break;
        }
    }
}
