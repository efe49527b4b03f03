/*
 * Searches for the CAN sensors behind an analyzer and gives them new addresses, using the
 * analyzer's own link. Both public calls set CurrentAnalyzer, pass their sequence through
 * RunThroughAnalyzer, clear CurrentAnalyzer and then report by dialog and log. RunThroughAnalyzer
 * owns the link: open, switch to VKX, run, restart the analyzer, close. Inside it the sequence
 * talks to the sensors between opening and closing broadcasts. Failures in there travel as a
 * number, which becomes hexadecimal error text only once the port is closed.
 */
#include "UnitKeloQ60ComSensors.h"

#include "Dialogs.h"
#include "UnitKeloCAN.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvCAN.h"
#include "UnitNorvError.h"
#include "UnitNorvLog.h"
#include "UnitNorvStrings.h"
#include "UnitNorvSystem.h"

namespace {

// An empty text means there is nothing to report, and no dialog opens while the application is
// terminating. Good makes a text that accompanies a success a warning instead of an error.
void ShowError(const std::string &Text, bool Good)
{
    if (!Text.empty() && !AppTerminating)
        MessageDlg(Text, Good ? mtWarning : mtError, mbOK);
}

void LogSensorList(const TKeloSenQ60CanDevNoList *List)
{
    if (!List || List->Count() == 0) {
        AddLogLine("No KELO Sensors found");
        return;
    }
    AddLogLine(std::to_string(List->Count()) + " KELO Sensors connected:");
    for (int i = 0; i < List->Count(); ++i) {
        const TKeloSenQ60AssignObject *s = List->Sensor(i);
        if (s)
            AddLogLine(List->Get(i) + ", " + CanNodeIdToHexText(s->FoundId) + ", " + s->IdentityText());
        else
            AddLogLine(List->Get(i) + ", KELO Sensor assign object invalid");
    }
}

} // namespace

bool TKeloQ60ComPort::SearchSensors(TKeloAnaCom *Analyzer, int MostSensors, uint32_t TimeoutMs,
                                    TKeloSenQ60CanDevNoList *List)
{
    AddLogLine("Search for up to " + std::to_string(MostSensors) + " KELO Sensors using KELO-A v5.0 messages");
    std::string error;
    bool ok = false;
    if (!Analyzer) {
        error = Q60ComText(15);
    } else {
        AddLogLine("Search for KELO Sensors connected to " + Analyzer->Info.Name.str());
        CurrentAnalyzer = Analyzer;
        if (List) {
            // Both settings let two sensors with the same device number enter the list side by
            // side, so that the duplicate check after the search can find them.
            List->SetSorted(false);
            List->SetDuplicates(dupAccept);
        }
        ok = RunSensorSearch(MostSensors, TimeoutMs, List, error);
        if (ok) {
            std::string entry;
            // A false result means that a duplicate was found and entry names it. List cannot be
            // null here, because SensorSearchSequence fails on a null List and ok would be false.
            if (!FindFirstDuplicate(*List, entry)) {
                // Two sensors with one device number cannot be told apart on the bus.
                List->SetSorted(false);
                error = Q60ComText(13) + entry + Q60ComText(14);
                ok = false;
            }
        }
        CurrentAnalyzer = nullptr;
    }
    ShowError(error, ok);
    // The list is logged after a failed search too, so the log shows whatever was found before the
    // failure.
    LogSensorList(List);
    if (!error.empty())
        AddLogLine(error);
    return ok;
}

bool TKeloQ60ComPort::ChangeSensorAddresses(TKeloAnaCom *Analyzer, TKeloSenQ60CanDevNoList *List,
                                            uint32_t TimeoutMs)
{
    AddLogLine("Change KELO Sensors addresses using KELO-A v5.0 messages");
    std::string error;
    bool ok = false;
    if (!Analyzer) {
        error = Q60ComText(15);
    } else {
        AddLogLine("Change addresses of KELO Sensors connected to " + Analyzer->Info.Name.str());
        CurrentAnalyzer = Analyzer;
        ok = RunSensorAddressChange(List, TimeoutMs, error);
        CurrentAnalyzer = nullptr;
    }
    ShowError(error, ok);
    if (!error.empty())
        AddLogLine(error);
    return ok;
}

namespace {

// Opens the analyzer's own link, switches it to VKX, runs Sequence, restarts the
// analyzer and closes the port, whatever happened after the link was opened.
template <class Sequence>
bool RunThroughAnalyzer(TKeloQ60ComPort &Port, std::string &ErrorText, Sequence &&Run)
{
    ErrorText.clear();
    Port.Busy = true;
    Port.AnalyzerEngaged = true;
    TKeloAnaCom *analyzer = Port.CurrentAnalyzer;
    std::string text;
    bool ok = Port.ReopenLinkOfCurrentText(text, ErrorText);
    // Opening closes the previous link, which lets go of the analyzer.
    Port.CurrentAnalyzer = analyzer;
    int code = 0;
    if (ok) {
        TVkxSystemStatus status;
        const bool switched = Port.SwitchCurrentAndQueryStatus(status, code);
        // The sequence runs only after a successful switch, but the restart below follows in
        // either case.
        const bool good = switched && Run(code);
        int restartCode = 0;
        const bool restarted = Port.RestartAnalyzerAndRestoreLine(restartCode);
        // The analyzer is starting again and takes no requests before then.
        DelayWithMessages(Port.SensorRestartPauseMs);
        // A failed switch or sequence keeps its own code; the restart's code counts only when
        // everything before it went well.
        if (good)
            code = restartCode;
        ok = good && restarted;
    }
    // The port is closed even when opening failed. The closing code is taken over only if nothing
    // failed earlier: a sequence ending with code 5 and a close ending with 7 report 5.
    int closeCode = 0;
    const bool closed = Port.CloseLink(closeCode);
    if (ok)
        code = closeCode;
    ok = ok && closed;
    // After a failed opening code is still 0, so the text that the opening put into ErrorText is
    // kept.
    if (code != 0)
        ErrorText = ErrorCodeToHex(uint32_t(code));
    Port.AnalyzerEngaged = false;
    Port.Busy = false;
    return ok;
}

} // namespace

bool TKeloQ60ComPort::RunSensorSearch(int MostSensors, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List,
                                      std::string &ErrorText)
{
    return RunThroughAnalyzer(*this, ErrorText,
                              [&](int &Code) { return SensorSearchSequence(MostSensors, TimeoutMs, List, Code); });
}

bool TKeloQ60ComPort::RunSensorAddressChange(TKeloSenQ60CanDevNoList *List, uint32_t TimeoutMs,
                                             std::string &ErrorText)
{
    return RunThroughAnalyzer(*this, ErrorText,
                              [&](int &Code) { return SensorAddressChangeSequence(List, TimeoutMs, Code); });
}

namespace {

// The broadcasts that put the sensors into and out of the state in which they
// answer a search or take a new address, around Body.
template <class Body>
bool InBroadcastBracket(TUniversalKeloProtocol &P, uint32_t TimeoutMs, int &Code, Body &&Run)
{
    // The closing broadcasts do not depend on the body: 16 goes out whenever the first broadcast
    // succeeded, and the off broadcast goes out even when that one failed. Otherwise a failed body
    // would leave the sensors in the search state.
    const bool on = P.SensorBroadcastOn(TimeoutMs, Code);
    const bool body = on && P.SensorBroadcast15(TimeoutMs, Code) && Run(Code);
    bool closing = true;
    int closingCode = 0;
    if (on)
        closing = P.SensorBroadcast16(TimeoutMs, closingCode);
    int offCode = 0;
    const bool off = P.SensorBroadcastOff(TimeoutMs, offCode);
    // A failed opening or body keeps its own code. After a good body the code of broadcast 16 is
    // reported if that failed, otherwise the code of the off broadcast.
    if (body)
        Code = closing ? offCode : closingCode;
    return body && closing && off;
}

} // namespace

bool TKeloQ60ComPort::SensorSearchSequence(int MostSensors, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List,
                                           int &Code)
{
    Code = 0;
    TUniversalKeloProtocol *p = Protocol();
    if (!List || !p) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    return InBroadcastBracket(*p, TimeoutMs, Code, [&](int &C) {
        // The count travels as one byte, so it is clamped first: 300 becomes 255, where a plain
        // conversion would give 44, and -1 becomes 0.
        if (!p->SearchSensors(uint8_t(std::clamp(MostSensors, 0, 255)), TimeoutMs, List, C))
            return false;
        for (int i = 0; i < List->Count(); ++i) {
            TKeloSenQ60AssignObject *s = List->Sensor(i);
            // FirstId keeps the address the search found, since FoundId may be replaced by the
            // stored address below.
            if (s)
                s->FirstId = s->FoundId;
            uint8_t stored = 0;
            // The first sensor that fails to answer either request ends the whole search as
            // failed.
            if (!p->ReadSensorIdentity(s, TimeoutMs, C) || !p->ReadSensorCanAddress(s, TimeoutMs, stored, C))
                return false;
            // A stored value that is no CAN address is ignored, and FoundId stays as the search
            // left it.
            if (IsCanAddress(stored))
                s->FoundId = stored;
        }
        return true;
    });
}

bool TKeloQ60ComPort::SensorAddressChangeSequence(TKeloSenQ60CanDevNoList *List, uint32_t TimeoutMs, int &Code)
{
    Code = 0;
    TUniversalKeloProtocol *p = Protocol();
    if (!List || !p) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    return InBroadcastBracket(*p, TimeoutMs, Code, [&](int &C) {
        for (int i = 0; i < List->Count(); ++i) {
            const TKeloSenQ60AssignObject *s = List->Sensor(i);
            // A sensor already at its target address gets no request. The first failed change ends
            // the loop, with no attempt to move the earlier sensors back.
            if (s && s->TargetAddress == s->FoundId)
                continue;
            if (!p->ChangeSensorAddress(s, TimeoutMs, C))
                return false;
        }
        return true;
    });
}
