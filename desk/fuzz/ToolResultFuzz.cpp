// Fuzz target of the result a tool leaves in "q60config.bin" for Q60Desk: any content is
// taken as the file's bytes. Only a 5-byte result may change the search settings, the IBIS
// rates stay a sorted list without repeats, and the address range stays inside 1..239.
#include "FuzzSupport.h"
#include "UnitKeloDeskTools.h"
#include "UnitKeloIni.h"

#include <cstdint>
#include <string>

namespace {
constexpr const char *Target = "ToolResultFuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static TKeloIni *ini = new TKeloIni();
    TStringList &rates = *ini->ComBaudRatesInterrogationIBIS;
    rates.Clear();
    rates.Add("1200");
    rates.Add("9600");
    ini->ComMinDevAddrInterrogation = 10;
    ini->ComMaxDevAddrInterrogation = 20;
    const std::string bytes(reinterpret_cast<const char *>(Data), Size);
    ApplyToolResult(bytes, *ini);
    if (Size != 5) {
        q60fuzz::Check(rates.Count() == 2 && ini->ComMinDevAddrInterrogation == 10 &&
                           ini->ComMaxDevAddrInterrogation == 20,
                       Target, "a result that is not 5 bytes long changed the settings");
        return 0;
    }
    q60fuzz::Check(rates.Count() == 2 || rates.Count() == 3, Target, "more than one rate added");
    for (int i = 1; i < rates.Count(); ++i)
        q60fuzz::Check(rates[i - 1] < rates[i], Target, "the IBIS rates are not sorted or repeat");
    q60fuzz::Check(ini->ComMinDevAddrInterrogation >= 1 && ini->ComMaxDevAddrInterrogation <= 239 &&
                       ini->ComMinDevAddrInterrogation <= ini->ComMaxDevAddrInterrogation,
                   Target, "the address range left 1..239");
    return 0;
}
