/*
 * Checks the catalogue of sensor and analyzer types: how entries are found, changed and freed.
 * Elements are stored in a type under a two-digit hexadecimal text, and types are stored as
 * objects in the catalogue's lists. A lookup goes from a type name to the type and from an element
 * number to its text key, and gives null when there is no fitting object. Setters work by line
 * position instead of by key. Ownership runs downwards from catalogue to types to elements, which
 * the tests follow with Counted objects that raise a counter when they are destroyed.
 */
#include <gtest/gtest.h>

#include "KeloModelTestSupport.h"
#include "UnitKeloClLib.h"

namespace {

// The number is matched as two hexadecimal digits regardless of case: 10 is 0A and finds the line
// "0a", while 11 would need "0B", which the first type lacks. The line with an empty key must not
// be taken for a hit.
TEST(KeloCatalogue, FindSenElemByTwoHexDigits)
{
    TKeloSenCycleTabList type;
    auto *e10 = new TKeloSenElem;
    auto *e2 = new TKeloSenElem;
    type.AddElem("0a", e10);
    type.AddElem("02", e2);
    type.AddElem("", nullptr);
    EXPECT_EQ(type.FindSenElem(10), e10);   // key written in lower case
    EXPECT_EQ(type.FindSenElem(2), e2);
    EXPECT_EQ(type.FindSenElem(300), nullptr);   // "12C" is not a two-digit key
    EXPECT_EQ(type.FindSenElem(11), nullptr);
    EXPECT_EQ(type.FindSenElem(-1), nullptr);

    TKeloSenCycleTabList upper;
    auto *e = new TKeloSenElem;
    upper.AddElem("0A", e);
    EXPECT_EQ(upper.FindSenElem(10), e);
    // A key whose line carries no element finds nothing.
    upper.AddElem("0B", nullptr);
    EXPECT_EQ(upper.FindSenElem(11), nullptr);
}

// The index is the position of the line and not the element number. A line without an object is
// left as it is, and no element is created for it.
TEST(KeloCatalogue, SettersByIndexSkipEntriesWithoutObject)
{
    TKeloSenCycleTabList type;
    type.AddElem("00", new TKeloSenElem);
    type.AddElem("", nullptr);
    type.SetElemName("E1", 0);
    type.SetElemKindChar('A', 0);
    type.SetElemName("X", 1);
    type.SetElemKindChar('X', 1);
    type.SetElemName("X", 7);    // no such entry: nothing
    type.SetElemName("X", -1);
    TKeloSenElem *e = type.FindSenElem(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, "E1");
    EXPECT_EQ(e->KindChar, 'A');
    EXPECT_EQ(type.Elements->Obj(1), nullptr);

    type.ClearElems();
    EXPECT_EQ(type.Elements->Count(), 0);
    EXPECT_EQ(type.FindSenElem(0), nullptr);
    // A new element has a blank as its kind, not a zero character.
    EXPECT_EQ(TKeloSenElem().KindChar, ' ');
}

// A type filled by the helper has 45 lines however few keys are given. Here 3 of them carry an
// element and the other 42 have none, so code that walks the lines has to expect null objects.
TEST(KeloCatalogue, SensorTypeWithThreeKeysHas45Entries)
{
    TestCatalogue cat;
    TKeloSenCycleTabList *type = cat.AddSensorType("TypA", 0x10, {{"00", "E1", 'A'}, {"01", "E2", 'I'}, {"02", "F1", ' '}});
    ASSERT_EQ(type->Elements->Count(), 45);
    int withObject = 0;
    for (int i = 0; i < 45; ++i)
        withObject += type->Elements->Obj(i) ? 1 : 0;
    EXPECT_EQ(withObject, 3);
    EXPECT_EQ(type->FindSenElem(1)->Name, "E2");
}

TEST(KeloCatalogue, AnalyzerTypes)
{
    TKeloAnaCycleTabList ana;
    ana.TypeName = "Q60C";
    ana.AddElem("1F", new TKeloAnaElem);
    ana.AddElem("x", nullptr);
    // Index 0 is the first line, whose key is "1F". The mask set below has the same value but is
    // stored in the element, apart from the key.
    ana.SetElemName("Door", 0);
    ana.SetElemMask(0x1F, 0);
    ana.SetElemMask(0x2F, 1);   // no object: nothing
    ana.SetElemMask(0x2F, 5);
    auto *e = ana.Elements->ObjAs<TKeloAnaElem>(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, "Door");
    EXPECT_EQ(e->Mask, 0x1F);
    ana.ClearElems();
    EXPECT_EQ(ana.Elements->Count(), 0);

    TestCatalogue cat;
    auto *t = new TKeloAnaCycleTabList;
    t->AddElem("01", new TKeloAnaElem);
    cat.AnaTypes->AddObj("0A", t);   // the catalogue frees it
    EXPECT_EQ(cat.AnaTypes->ObjAs<TKeloAnaCycleTabList>(0), t);
}

// The whole name has to match apart from case: "TYPA.180" finds the second type and not the first,
// whose name is only its beginning.
TEST(KeloCatalogue, FindSenCycleTabListIgnoresCase)
{
    TestCatalogue cat;
    EXPECT_EQ(cat.FindSenCycleTabList("TypA"), nullptr);
    TKeloSenCycleTabList *a = cat.AddSensorType("TypA", 0x10, {});
    TKeloSenCycleTabList *b = cat.AddSensorType("TypA.180", 0x90, {});
    EXPECT_EQ(cat.FindSenCycleTabList("TypA"), a);
    EXPECT_EQ(cat.FindSenCycleTabList("typa"), a);
    EXPECT_EQ(cat.FindSenCycleTabList("TYPA.180"), b);
    EXPECT_EQ(cat.FindSenCycleTabList("TypB"), nullptr);
    EXPECT_EQ(cat.FindSenCycleTabList(""), nullptr);
    // A line whose object is no sensor type does not count.
    cat.SenTypes->AddObj("Odd", nullptr);
    EXPECT_EQ(cat.FindSenCycleTabList("Odd"), nullptr);
    // Without the list nothing is found.
    delete cat.SenTypes;
    // Set to null after the delete, so that neither the lookup below nor the end of the catalogue
    // meets a freed list.
    cat.SenTypes = nullptr;
    EXPECT_EQ(cat.FindSenCycleTabList("TypA"), nullptr);
}

// Add returns the position of the new entry, and two entries with the same number 2 are both
// accepted. Positions outside the list give null when read and change nothing when deleted.
TEST(KeloCatalogue, OwnsItsCombinations)
{
    int freedEntries = 0;
    {
        TestCatalogue cat;
        EXPECT_GE(cat.Capacity(), 100);
        auto *entry = new Counted<TKeloCycleTabOfList>(freedEntries, 1);
        EXPECT_EQ(cat.Add(entry), 0);
        EXPECT_EQ(cat.Add(new Counted<TKeloCycleTabOfList>(freedEntries, 2)), 1);
        EXPECT_EQ(cat.Add(new Counted<TKeloCycleTabOfList>(freedEntries, 2)), 2);
        EXPECT_EQ(cat.Count(), 3);
        EXPECT_EQ(cat.Items(0), entry);
        EXPECT_EQ(cat.Items(3), nullptr);
        EXPECT_EQ(cat.Items(-1), nullptr);
        EXPECT_EQ(cat.IndexOf(entry), 0);
        // Deleting frees the entry at once and moves the others up.
        cat.Delete(0);
        EXPECT_EQ(freedEntries, 1);
        EXPECT_EQ(cat.Count(), 2);
        EXPECT_EQ(cat.IndexOf(entry), -1);
        cat.Delete(5);
        EXPECT_EQ(cat.Count(), 2);
    }
    // One entry was freed by Delete and the remaining two by the end of the catalogue.
    EXPECT_EQ(freedEntries, 3);
}

TEST(KeloCatalogue, TypesFreeTheirElementsAndTheCatalogueItsTypes)
{
    // Nothing of the catalogue outlives it: types, their element objects, analyzer types.
    int freedTypes = 0, freedElems = 0, freedAnaTypes = 0, freedAnaElems = 0;
    {
        TestCatalogue cat;
        for (int t = 0; t < 2; ++t) {
            auto *type = new Counted<TKeloSenCycleTabList>(freedTypes);
            type->AddElem("00", new Counted<TKeloSenElem>(freedElems));
            type->AddElem("01", new Counted<TKeloSenElem>(freedElems));
            type->AddElem("", nullptr);
            cat.SenTypes->AddObj("T" + std::to_string(t), type);
        }
        auto *ana = new Counted<TKeloAnaCycleTabList>(freedAnaTypes);
        ana->AddElem("1F", new Counted<TKeloAnaElem>(freedAnaElems));
        cat.AnaTypes->AddObj("0A", ana);

        // Emptying a type's elements frees them at once.
        cat.FindSenCycleTabList("T1")->ClearElems();
        EXPECT_EQ(freedElems, 2);
        ana->ClearElems();
        EXPECT_EQ(freedAnaElems, 1);
        // Added after the clearing, so that one analyzer element is still alive when the catalogue
        // ends.
        ana->AddElem("2F", new Counted<TKeloAnaElem>(freedAnaElems));
    }
    EXPECT_EQ(freedTypes, 2);
    // Two types with two elements each: T1 lost its two in ClearElems, T0 kept its two until the
    // catalogue went. None may be counted twice.
    EXPECT_EQ(freedElems, 4);
    EXPECT_EQ(freedAnaTypes, 1);
    EXPECT_EQ(freedAnaElems, 2);
}

} // namespace
