/*
 * Lets tests read the state of a CAN sensor's boot loader and PLD and set boot loader faults
 * through text commands. One registered function splits the line into words, finds the sensor by
 * its hexadecimal node, then formats what the sensor reports or changes its fields. It holds the
 * sensors by reference, so they must outlive the commands.
 */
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

// A number 0..255 in the given base, the whole text.
bool ParseByte(const std::string &Text, int Base, int &Value)
{
    // stoul throws when there is no number or it is too large, and stops at the first foreign
    // character: "1F" in base 16 gives 31, while "1G" uses one character of two and is refused.
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(Text, &used, Base);
        if (used != Text.size() || v > 255)
            return false;
        Value = static_cast<int>(v);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

void AddCanUpdateCommands(Control &Commands, Can29Devices &Sensors)
{
    Commands.AddCommands([&Sensors](const std::string &line) -> std::string {
        std::istringstream in(line);
        std::string cmd, node, what;
        in >> cmd >> node >> what;
        // Checked before the node, so that another command set's line gets the empty answer and
        // not "ERR bad node".
        if (cmd != "CANBOOT" && cmd != "CANBOOTFAULT" && cmd != "CANBOOTHSB" && cmd != "CANPLD" &&
            cmd != "CANPLDCLEAR")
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
            else if (what == "NOSELECT") {
                // Without a count one request is lost; "NOSELECT 3" sets three, and a count above
                // 255 is refused before the sensor is changed.
                int times = 1;
                std::string count;
                if (in >> count && !ParseByte(count, 10, times))
                    return "ERR CANBOOTFAULT <node> NOSELECT [times]";
                s->selectsLost = times;
            } else if (what == "OFF") {
                s->bootSilent = s->progFail = false;
                s->selectsLost = 0;
            } else
                return "ERR bad fault";
            return "OK";
        }
        if (cmd == "CANBOOTHSB") {
            int value = 0;
            if (!ParseByte(what, 16, value))
                return "ERR CANBOOTHSB <node> <hex byte>";
            s->SetHSB(static_cast<uint8_t>(value));
            return "OK";
        }
        if (cmd == "CANPLDCLEAR") {
            s->pld.ClearHistory();
            return "OK";
        }
        // An empty batch is written as "." to stay visible between the commas: batches 01 02 and
        // an empty one give "0102,.", while no batch at all gives "-".
        std::string batches;
        for (const auto &b : s->pld.Batches())
            batches += (batches.empty() ? "" : ",") + (b.empty() ? std::string(".") : Hex(b));
        const std::string design = s->pld.Design().empty() ? "-" : Hex(s->pld.Design());
        return "OK " + design + " " + (batches.empty() ? "-" : batches);
    });
}

} // namespace sim
