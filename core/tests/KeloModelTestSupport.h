#pragma once
// Small builders shared by the device-model tests: a catalogue with sensor
// types, cycle-table sensor groups, and a window that records what reaches it.

#include <string>
#include <utility>
#include <vector>

#include "UnitKeloClLib.h"

// The catalogue base with loading and matching left out.
class TestCatalogue : public TKeloCycleTabListPrototype {
public:
    bool LoadDefinitionFiles(const std::string &) override { return false; }
    bool FindElemComb(TKeloCycleTab *) override { return false; }
    bool FindElemComb2(TKeloCycleTab *) override { return false; }
    std::string GetElemCombName(int) const override { return std::string(); }

    struct Elem {
        std::string key;
        std::string name;
        char kind;
    };
    // Appends a sensor type with the given elements, filled to 45 entries as
    // the loader leaves them.
    TKeloSenCycleTabList *AddSensorType(const std::string &typeName, uint8_t infoByte,
                                        const std::vector<Elem> &elems)
    {
        auto *t = new TKeloSenCycleTabList;
        t->TypeName = typeName;
        t->InfoByte = infoByte;
        for (size_t i = 0; i < 45; ++i) {
            if (i < elems.size())
                t->AddElem(elems[i].key, new TKeloSenElem);
            else
                t->AddElem("", nullptr);
        }
        for (size_t i = 0; i < elems.size(); ++i) {
            t->SetElemName(elems[i].name, static_cast<int>(i));
            t->SetElemKindChar(elems[i].kind, static_cast<int>(i));
        }
        SenTypes->AddObj(typeName, t);
        return t;
    }
};

// Appends one sensor group (blank-separated type names) to a table, as the
// loader does: word objects are the catalogue's types or null. The word list
// belongs to the caller (a catalogue entry frees it itself).
inline TKeloStringList *AddSensorGroup(TKeloCycleTab &tab, const TestCatalogue &cat,
                                       const std::vector<std::string> &names)
{
    auto *words = new TKeloStringList;
    std::string line;
    for (const std::string &n : names) {
        words->AddObj(n, cat.FindSenCycleTabList(n));
        line += (line.empty() ? "" : " ") + n;
    }
    tab.SensorTypes->AddObj(line, words);
    return words;
}

// Objects that count their destruction, to show who frees what.
template <class Base> class Counted : public Base {
public:
    template <class... Args>
    explicit Counted(int &freed, Args &&...args) : Base(std::forward<Args>(args)...), freed_(freed) {}
    ~Counted() override { ++freed_; }

private:
    int &freed_;
};

// A window that records every call.
class RecordingFAWindow : public TFormKeloFAWinPrototype {
public:
    struct Call {
        int countOrKind;
        std::string data;
    };
    void ShowCycleValues(int Count, std::string &Data) override { values.push_back({Count, Data}); }
    void HandleFAEvent(int Kind, std::string &Text) override { events.push_back({Kind, Text}); }
    std::vector<Call> values;
    std::vector<Call> events;
};
