// Any bytes as the program's settings file, read by the typed settings object:
// every value it keeps is in its range, and what it writes back at the end of
// a run reads back as the same settings (a damaged file must not change its
// meaning a little more with every start).
#include "CommandLine.h"
#include "Dialogs.h"
#include "FuzzSupport.h"
#include "UnitKeloIni.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string Join(const TStringList &l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += l[i] + "\n";
    return s;
}

// Everything the object writes back, as one text.
std::string Saved(const TKeloIni &k)
{
    std::string s;
    auto add = [&s](const std::string &v) { s += v + "|"; };
    for (bool b : {k.KELOQ60SOnly, k.KELOMatrix, k.InterrogateCom, k.InterrogateCAN, k.InterrogateICEF,
                   k.InterrogateUDP, k.ComInterrogationWithIBIS, k.ComInterrogationWithJ1708,
                   k.ComSendingEchoTestStrIBIS, k.ComActivateKeloCntSimuIBIS, k.ComUseTavoFormatIBIS,
                   k.ComSendJ1708CallUps, k.ComShowRecJ1708MsgAsHexNos, k.ComSendingEchoTestStrKELO,
                   k.UseingWorkersDesk})
        add(b ? "1" : "0");
    for (int32_t v : {k.CANBaudRate, k.ComMinDevAddrInterrogation, k.ComMaxDevAddrInterrogation,
                      k.ComMinAddrCommuTestIBIS, k.ComMaxAddrCommuTestIBIS, k.ComMinAddrCommuTestKELO,
                      k.ComMaxAddrCommuTestKELO})
        add(std::to_string(v));
    add(Join(*k.InterrogatedComPorts));
    add(Join(*k.ComBaudRatesInterrogationIBIS));
    add(Join(*k.ComBaudRatesInterrogationKELO));
    for (const std::string *t : {&k.ComPortCommuTestIBIS, &k.ComBaudRateStrCommuTestIBIS, &k.ComPortCommuTestJ1708,
                                 &k.ComPortCommuTestKELO, &k.ComBaudRateStrCommuTestKELO, &k.LastSignalFolder,
                                 &k.LastFAFileFolder, &k.LastS19FileFolder, &k.LastHexFileFolder})
        add(*t);
    return s;
}

void CheckRanges(const TKeloIni &k)
{
    Check(std::isfinite(k.ComChrTimeFactor) && k.ComChrTimeFactor >= ComChrTimeFactorMin &&
          k.ComChrTimeFactor <= ComChrTimeFactorMax);
    Check(k.ComMinDevAddrInterrogation >= 1 && k.ComMinDevAddrInterrogation <= 239);
    Check(k.ComMaxDevAddrInterrogation >= 1 && k.ComMaxDevAddrInterrogation <= 239);
    // A language name never leads a file name out of the program's folder.
    Check(k.LibLanguageFile.empty() || IsValidLanguageName(k.LanguageFileName));
}

struct Folders {
    Folders()
    {
        // Every save replaces the file through a rename.
        const std::string &root = q60fuzz::MemoryScratchFolder();
        for (const char *sub : {"bin", "data", "docs"})
            ::mkdir((root + sub).c_str(), 0700);
        ExeFolder = root + "bin/";
        ExeBaseName = "Q60Desk";
        DataFolder = root + "data/";
        DocsFolder = root + "docs/";
        ComPortNames().Clear();
        ComPortNames().Add("COM1");
        ComPortNames().Add("COM2");
        SetCommandLine({ExeFolder + ExeBaseName});
        // A failing save shows a box: answered at once, never shown.
        DialogScript::Activate();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Folders folders;
    const std::string name = GetIniFileName();
    q60fuzz::WriteNewFile(name, std::string(reinterpret_cast<const char *>(data), size));
    DialogScript::ClearHistory();
    // Read, save, read again: from the first save on, a start and an end of a
    // run leave the settings as they were. (The first save may turn a value
    // the program could not use into its default: a baud rate that is no
    // number reads as empty and is saved so.)
    std::string previous;
    for (int round = 0; round < 3; ++round) {
        InitializeKeloIni(false);
        KeloIni->OnSave = nullptr;
        CheckRanges(*KeloIni);
        KeloIni->GetFirstInterrogatedComPort();
        KeloIni->GetFirstIbisBaudRate();
        const std::string now = Saved(*KeloIni);
        if (round == 2 && now != previous)
            std::fprintf(stderr, "settings changed by a save:\n%s\n%s\n", previous.c_str(), now.c_str());
        Check(round < 2 || now == previous);
        previous = now;
        KeloIni->SaveToIni();
        const bool saved = KeloIni->Saved;
        FinalizeKeloIni();
        if (!saved)
            break;
    }
    ::unlink(name.c_str());
    return 0;
}
