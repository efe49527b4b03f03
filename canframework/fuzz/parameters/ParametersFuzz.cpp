// Fuzz target of the serial parameter text, which comes from settings and command
// lines: any text is either refused with the port's exception or gives codes that
// lie inside their tables.
#include "UnitRS232Port.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    TRS232Parameters p;
    try {
        ParseRS232Parameters(text, p);
    } catch (const ERS232PortException &) {
        return 0;
    }
    if (RS232BaudRate(p.BaudRate) == 0 || p.DataBits > 2 || p.Parity > 2 || p.StopBits > 2 || p.Handshake > 1)
        std::abort();
    return 0;
}
