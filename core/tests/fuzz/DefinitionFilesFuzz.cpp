// Any bytes as a definition file. The first byte chooses the road:
//   even: the rest is a coded file, decoded as it stands;
//   odd, bit 1 clear: the rest follows a valid coded-file header, so the
//     decoder's record checks are reached;
//   odd, bit 1 set: the rest is the plain definition text, coded, decoded and
//     read into a catalogue, and every combination read is matched against it;
//   0xFF: the rest begins a coded file that goes on beyond the size limit (a
//     sparse file), which the catalogue must refuse without reading it.
// Nothing may crash; decoding a file and decoding its bytes in memory agree;
// coding a text and decoding it again must succeed when no line is longer
// than the decoder's record limit.
#include "FuzzSupport.h"
#include "Dialogs.h"
#include "UnitKeloCycleTabList.h"
#include "UnitNorvSystem.h"
#include "UnitNorvTextFileCoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = [] {
        // A folder this process made (a fixed name in the shared temporary folder could be anyone's).
        const std::string d = q60fuzz::ScratchFolder();
        DataFolder = d;
        ExeBaseName = "Fuzz";
        DialogScript::Activate();
        return d;
    }();
    static const std::string header = [] {
        q60fuzz::WriteNewFile(dir + "empty.txt", "");
        int code = 0;
        EncodeTextFile(dir + "empty.txt", dir + "empty.kuc", code);
        return ReadAll(dir + "empty.kuc");
    }();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    int code = 0;
    DialogScript::ClearHistory();

    if (mode == 0xFF) {
        q60fuzz::WriteNewFile(dir + "Big.kuc", header + rest);
        if (::truncate((dir + "Big.kuc").c_str(), off_t(MaxTextCodingFileBytes + 1 + rest.size() % 4096)) != 0)
            return 0;
        TKeloCycleTabList cat;
        if (cat.LoadDefinitionFiles("Big") || DialogScript::History().size() != 1 ||
            DialogScript::History()[0].text.find("far more than a definition file") == std::string::npos)
            std::abort();
        return 0;
    }
    if ((mode & 1) == 0 || (mode & 2) == 0) {
        const std::string coded = (mode & 1) ? header + rest : rest;
        q60fuzz::WriteNewFile(dir + "in.kuc", coded);
        const bool ok = DecodeTextFile(dir + "in.kuc", dir + "out.txt", code);
        if (ok != (code == 0))
            std::abort();
        std::string text;
        int memoryCode = 0;
        const bool inMemory = DecodeTextBytes(coded, text, memoryCode);
        if (inMemory != ok || memoryCode != code || (code != TextCodingBadHeader && text != ReadAll(dir + "out.txt")))
            std::abort();
        return 0;
    }

    // Plain text: coded and decoded again, then read as the program's definitions.
    q60fuzz::WriteNewFile(dir + "Fuzz.kut", rest);
    std::remove((dir + "Fuzz.kuc").c_str());
    // A text is coded unless a line could not be decoded back (too long, or holding a NUL),
    // and what is coded decodes.
    if (!EncodeTextFile(dir + "Fuzz.kut", dir + "Fuzz.kuc", code)) {
        if (code != TextCodingLineNotCodable || FileExists(dir + "Fuzz.kuc"))
            std::abort();
        return 0;
    }
    if (!DecodeTextFile(dir + "Fuzz.kuc", dir + "check.txt", code))
        std::abort();
    {
        TKeloCycleTabList cat;
        cat.LoadDefinitionFiles("Fuzz");
        if (FileExists(dir + "Fuzz.~kut"))
            std::abort();
        for (int k = 0; k < cat.Count(); ++k) {
            auto *c = dynamic_cast<TKeloCycleTab *>(cat.Items(k));
            if (!c)
                continue;
            TKeloCycleTab tab;
            for (int i = 0; i < c->ElemCount; ++i) {
                tab.Elems[size_t(i)].SetAddress(uint8_t(c->Elems[size_t(i)].GetAddress() + 0x20));
                tab.Elems[size_t(i)].SetFlags(c->Elems[size_t(i)].GetFlags());
                tab.Elems[size_t(i)].ElemNo = c->Elems[size_t(i)].ElemNo;
                tab.Elems[size_t(i)].SetName(c->GetElemName(i));
            }
            tab.ElemCount = c->ElemCount;
            tab.SensorCount = c->SensorCount;
            cat.FindElemComb(&tab);
            if (tab.Number > cat.Count())
                std::abort();
            cat.FindElemComb2(&tab);
            cat.GetElemCombName(k + 1);
        }
    }
    return 0;
}
