#include "UnitKeloIBIS.h"

#include "UnitNorvIBIS.h"

namespace {

std::string KeloRequestText(uint8_t Address)
{
    return std::string("b!") + IbisDigitChar(Address) + "KELO";
}

// The text before the end and check characters is limited like every answer text.
constexpr size_t MaxRequestText = 100;

} // namespace

void BuildIbisKeloRequest(uint8_t Address, std::string &Telegram)
{
    FinishIbisTelegram(KeloRequestText(Address), Telegram);
}

void BuildIbisKeloRequestBaud(uint8_t Address, int32_t Baud, std::string &Telegram)
{
    std::string text = KeloRequestText(Address);
    if (Baud != 38400)
        text += std::to_string(Baud);
    FinishIbisTelegram(text.substr(0, MaxRequestText), Telegram);
}
