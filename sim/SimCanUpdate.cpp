#include "SimCanUpdate.h"

#include "SimCan29.h"
#include "SimControl.h"

#include <sstream>

namespace sim {

namespace {

std::string Hex(const std::vector<uint8_t> &b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string t;
    for (uint8_t v : b) {
        t += digits[v >> 4];
        t += digits[v & 15];
    }
    return t;
}

std::string Hex2(uint8_t v) { return Hex({v}); }

} // namespace

void AddCanUpdateCommands(Control &Commands, Can29Devices &Sensors)
{
    Commands.AddCommands([&Sensors](const std::string &line) -> std::string {
        std::istringstream in(line);
        std::string cmd, node, what;
        in >> cmd >> node >> what;
        if (cmd != "CANBOOT" && cmd != "CANBOOTFAULT" && cmd != "CANPLD" && cmd != "CANPLDCLEAR")
            return {};
        uint32_t n = 0;
        try {
            size_t used = 0;
            n = static_cast<uint32_t>(std::stoul(node, &used, 16));
            if (used != node.size())
                return "ERR bad node";
        } catch (const std::exception &) {
            return "ERR bad node";
        }
        Can29Sensor *s = Sensors.Find(n);
        if (s == nullptr)
            return "ERR no such sensor";
        if (cmd == "CANBOOT")
            return "OK " + std::string(s->BootMode() ? "1" : "0") + " NNB=" + Hex2(s->NNB()) + " CRIS=" + Hex2(s->CRIS()) +
                   " SBV=" + Hex2(s->Register(0x01)) + " EB=" + Hex2(s->Register(0x06)) +
                   " BTC1=" + Hex2(s->Register(0x1C)) + " BTC2=" + Hex2(s->Register(0x1D)) +
                   " BTC3=" + Hex2(s->Register(0x1E)) + " HSB=" + Hex2(s->HSB()) + " SEGMENT=" + Hex2(s->BootNode());
        if (cmd == "CANBOOTFAULT") {
            if (what == "SILENT")
                s->bootSilent = true;
            else if (what == "PROGFAIL")
                s->progFail = true;
            else if (what == "OFF")
                s->bootSilent = s->progFail = false;
            else
                return "ERR bad fault";
            return "OK";
        }
        if (cmd == "CANPLDCLEAR") {
            s->pld.ClearHistory();
            return "OK";
        }
        std::string batches;
        for (const auto &b : s->pld.Batches())
            batches += (batches.empty() ? "" : ",") + (b.empty() ? std::string(".") : Hex(b));
        const std::string design = s->pld.Design().empty() ? "-" : Hex(s->pld.Design());
        return "OK " + design + " " + (batches.empty() ? "-" : batches);
    });
}

} // namespace sim
