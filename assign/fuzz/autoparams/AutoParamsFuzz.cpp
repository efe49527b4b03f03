// Fuzz target of "AutoParams.ini", the automatic-mode file of KeloAssign and Q60_Update:
// any bytes as the file, whose values the analyzer query dialog applies to its lists when
// it is created. Whatever the file holds, every list selects one of its own entries (or
// none when it is empty), the baud rate and the address range follow the protocol, and OK
// is enabled exactly when interface, protocol, baud rate and address are all chosen; where
// the file and an "-A" agree, the dialog takes that very analyzer.
#include "ComPortTable.h"
#include "FuzzSupport.h"
#include "UnitFormAnaQueryOptions.h"

#include <QComboBox>
#include <QPushButton>

#include <cstdint>
#include <string>

namespace {

constexpr const char *Target = "AutoParamsFuzz";

void Prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    q60fuzz::Application();
    // Two ports that exist, and no scan of the machine's devices.
    SetComPortScanRoots({q60fuzz::ScratchFolder() + "nodev", q60fuzz::ScratchFolder() + "nosys"});
    SetComPortTableFileName(q60fuzz::ScratchFile("ComPorts.ini", "[Ports]\nCOM1=/dev/null\nCOM3=/dev/null\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    Prepare();
    const std::string file =
        q60fuzz::ScratchFile("AutoParams.ini", std::string(reinterpret_cast<const char *>(Data), Size));
    TFormAnaQueryOptions dialog(nullptr, false, true, file, false);
    q60fuzz::Check(dialog.IniRead, Target, "the file was not read");
    QComboBox *lists[] = {dialog.findChild<QComboBox *>("ComboBoxPort"), dialog.findChild<QComboBox *>("ComboBoxProtocol"),
                          dialog.findChild<QComboBox *>("ComboBoxBaudRate"), dialog.findChild<QComboBox *>("ComboBoxAddress")};
    bool all = true;
    for (QComboBox *l : lists) {
        q60fuzz::Check(l != nullptr, Target, "a list is missing");
        q60fuzz::Check(l->count() == 0 ? l->currentIndex() == -1 : l->currentIndex() >= 0 && l->currentIndex() < l->count(),
                       Target, "a list selects no entry of its own");
        all = all && !l->currentText().isEmpty();
    }
    const int protocol = lists[1]->currentIndex();
    if (protocol == TFormAnaQueryOptions::ProtocolJ1708)
        q60fuzz::Check(lists[2]->currentIndex() == 1 && lists[3]->count() == 3, Target,
                       "J1708 without its 9600 bps and the addresses 1..3");
    if (protocol == TFormAnaQueryOptions::ProtocolVkx)
        q60fuzz::Check(lists[2]->currentIndex() == 3 && lists[3]->count() == 239, Target,
                       "VKX without its 38400 bps and the addresses 1..239");
    if (protocol == TFormAnaQueryOptions::ProtocolIbis || protocol == TFormAnaQueryOptions::ProtocolIbis8N1)
        q60fuzz::Check(lists[3]->count() == 63, Target, "IBIS without the addresses 1..63");
    q60fuzz::Check(dialog.findChild<QPushButton *>("ButtonOk")->isEnabled() == all, Target,
                   "OK enabled although a choice is missing, or disabled although all are made");
    // Beside "-A COM1,1,38400,-" the file agrees only where the dialog takes it as that analyzer.
    TAnalyzerOptionFields option;
    ReadAnalyzerOptionValue("COM1,1,38400,-", option);
    if (NamedAnalyzersDisagree(option, file, false, false).empty())
        q60fuzz::Check(lists[0]->currentText() == "COM1" && protocol == TFormAnaQueryOptions::ProtocolVkx &&
                           lists[3]->currentText() == "1",
                       Target, "the file agrees with -A, and the dialog takes another analyzer");
    return 0;
}
