/*
 * Drives the merge calls of a property set and checks what one key holds afterwards. Tables list
 * sequences of merges on the key "k"; each case runs on a fresh MergingSet, which reaches one
 * object through both its plain and its merge interface. The first merge stores its value, later
 * ones keep, replace or shorten it, and a conflict leaves the entry in place with type Void, the
 * mixed mark. The last test covers saving, clearing and interface identity.
 */
#include "applications/core/properties/merging_property_set.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IPropertySet;
using vm::IPropertySetMerge;
using Type = vm::PropertyValueType;

// Holds one reference, in `set`. `merge` is a plain pointer to the same object that is not
// released here, so it is valid only as long as `set` keeps the object alive.
struct MergingSet {
    MergingSet()
    {
        EXPECT_EQ(vm::createMergingPropertySet(set.put()), S_OK);
        merge = vm::borrowInterface<IPropertySetMerge>(set.get());
        EXPECT_NE(merge, nullptr);
    }
    std::int32_t type() { return set->GetType(u"k"); }
    // Narrows unit by unit, which suits the ASCII texts used here; a null string reads as empty,
    // so check type() as well to tell the two apart.
    std::string text()
    {
        std::string out;
        for (const char16_t* p = set->GetString(u"k", nullptr); p && *p; ++p)
            out += char(*p);
        return out;
    }
    Holder<IPropertySet> set;
    IPropertySetMerge* merge = nullptr;
};

using Step = std::function<HRESULT(IPropertySetMerge*)>;

// steps[i] must return results[i]; `type` and `number` describe the entry after the last step, and
// `number` is not looked at when the type is Void.
struct MergeCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<HRESULT> results;
    Type type;
    double number; // the entry's value when it is a number
};

TEST(MergingPropertySet, MergesKeepTheSharedValueOrMarkTheKeyMixed)
{
    const auto eqI = [](std::int32_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeEqualInt32(u"k", v); });
    };
    const auto eqD = [](double v) { return Step([v](IPropertySetMerge* m) { return m->MergeEqualDouble(u"k", v); }); };
    const auto eqF = [](float v) { return Step([v](IPropertySetMerge* m) { return m->MergeEqualFloat(u"k", v); }); };
    const auto eqU = [](std::uint32_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeEqualUInt32(u"k", v); });
    };
    const auto eqB = [](std::uint8_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeEqualBool(u"k", v); });
    };
    const auto maxU = [](std::uint32_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeMaxUInt32(u"k", v); });
    };
    const auto minI = [](std::int32_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeMinInt32(u"k", v); });
    };
    const auto maxI = [](std::int32_t v) {
        return Step([v](IPropertySetMerge* m) { return m->MergeMaxInt32(u"k", v); });
    };
    const auto minD = [](double v) { return Step([v](IPropertySetMerge* m) { return m->MergeMinDouble(u"k", v); }); };
    const auto maxD = [](double v) { return Step([v](IPropertySetMerge* m) { return m->MergeMaxDouble(u"k", v); }); };
    const auto maxF = [](float v) { return Step([v](IPropertySetMerge* m) { return m->MergeMaxFloat(u"k", v); }); };
    const Step putU5 = [](IPropertySetMerge* m) { return m->MergeEqualUInt32(u"k", 5); };
    const double nan = std::nan("");
    // The merge that turns a key mixed by unequal values still returns S_OK; S_FALSE comes from a
    // merge on an already mixed key or, for the extremes, on another stored type. An equal merge
    // keeps the first type: Int32 3 stays Int32 after 3.0. The value 4000000000 shows that the
    // unsigned maximum compares unsigned, since as a signed number it would be negative and lose
    // to 1. A NaN, once stored by a maximum, is not displaced by 1.
    const MergeCase cases[] = {
        {"equal Int32 kept, then mixed, then stays mixed",
         {eqI(5), eqI(5), eqI(6), eqI(6)},
         {S_OK, S_OK, S_OK, S_FALSE},
         Type::Void,
         0},
        {"Int32 3 equals a double 3.0", {eqI(3), eqD(3.0)}, {S_OK, S_OK}, Type::Int32, 3},
        {"a double compared as float", {eqD(0.1), eqF(0.1f)}, {S_OK, S_OK}, Type::Double, 0.1},
        {"NaN differs even from NaN", {eqD(nan), eqD(nan)}, {S_OK, S_OK}, Type::Void, 0},
        {"UInt32 against Int32 by conversion", {eqU(7), eqI(7)}, {S_OK, S_OK}, Type::UInt32, 7},
        {"booleans", {eqB(1), eqB(1), eqB(0)}, {S_OK, S_OK, S_OK}, Type::Void, 0},
        {"min needs the same stored type", {putU5, minI(5)}, {S_OK, S_FALSE}, Type::Void, 0},
        {"unsigned maximum", {maxU(1), maxU(4000000000u), maxU(2)}, {S_OK, S_OK, S_OK}, Type::UInt32, 4000000000.0},
        {"signed maximum", {maxI(-5), maxI(-7), maxI(3)}, {S_OK, S_OK, S_OK}, Type::Int32, 3},
        {"double minimum and maximum", {minD(24), minD(24), minD(35)}, {S_OK, S_OK, S_OK}, Type::Double, 24},
        {"float maximum widens", {maxD(24), maxF(35.5f)}, {S_OK, S_OK}, Type::Double, 35.5},
        {"a NaN argument replaces", {maxD(24), maxD(nan), maxD(1)}, {S_OK, S_OK, S_OK}, Type::Double, nan},
        {"mixed stays mixed for extremes", {eqI(1), eqI(2), maxI(3)}, {S_OK, S_OK, S_FALSE}, Type::Void, 0},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MergingSet s;
        // Must stop the test on a mismatch, because the loop indexes `results` by the step number.
        ASSERT_EQ(c.steps.size(), c.results.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i](s.merge), c.results[i]) << "step " << i;
        EXPECT_EQ(s.type(), std::int32_t(c.type));
        // A mixed key is still present: FindValue returns its entry, with type Void and payload 0,
        // not null.
        const vm::PropertyValue* v = s.set->FindValue(u"k");
        ASSERT_NE(v, nullptr);
        // NaN needs its own branch because it compares unequal to itself. The last branch compares
        // exactly, so the float case proves that the stored double 0.1 was kept and not
        // overwritten by the widened 0.1f.
        if (c.type == Type::Void) {
            EXPECT_EQ(v->payload, 0u);
        } else if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(vm::variantToDouble(*v)));
        } else {
            EXPECT_EQ(vm::variantToDouble(*v), c.number);
        }
    }
}

TEST(MergingPropertySet, TextsMergeByEqualityOrCommonPrefix)
{
    struct Case {
        const char* name;
        std::vector<const char16_t*> texts;
        bool prefix;
        std::int32_t type;
        const char* text;
    };
    // Prefixes shrink step by step: IMG_0012 and IMG_0019 leave "IMG_001", and IMG_0107 cuts that
    // to "IMG_0". An empty common prefix counts as mixed even when both texts are empty, while the
    // equality merge keeps two empty texts as a Text value.
    const Case cases[] = {
        {"image names share a prefix", {u"IMG_0012", u"IMG_0019", u"IMG_0107"}, true, 5, "IMG_0"},
        {"abc into abd", {u"abd", u"abc"}, true, 5, "ab"},
        {"nothing shared", {u"ab", u"xyz"}, true, 0, ""},
        {"equal texts kept", {u"same", u"same"}, true, 5, "same"},
        {"two empty prefixes are mixed", {u"", u""}, true, 0, ""},
        {"two empty texts are equal", {u"", u""}, false, 5, ""},
        {"different texts are mixed", {u"a", u"ab"}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergingSet s;
        for (const char16_t* t : c.texts)
            EXPECT_EQ(c.prefix ? s.merge->MergePrefixString(u"k", t) : s.merge->MergeEqualString(u"k", t), S_OK);
        EXPECT_EQ(s.type(), c.type);
        if (c.type == 5) {
            EXPECT_EQ(s.text(), c.text);
        }
    }
    // Narrow and wide calls work on the same entry. After the failed maximum the key is mixed, so
    // even the prefix "ab" it held a moment ago is refused.
    MergingSet s;
    EXPECT_EQ(s.merge->MergeEqualStringA(u"k", "abc"), S_OK);
    EXPECT_EQ(s.merge->MergePrefixStringA(u"k", "abx"), S_OK);
    EXPECT_EQ(s.text(), "ab");
    EXPECT_EQ(s.merge->MergeMaxInt32(u"k", 1), S_FALSE); // a text has no maximum
    EXPECT_EQ(s.type(), 0);
    EXPECT_EQ(s.merge->MergePrefixString(u"k", u"ab"), S_FALSE);
}

TEST(MergingPropertySet, VoidMakesTheSetUnsavableAndClearStartsAgain)
{
    MergingSet s;
    EXPECT_EQ(s.merge->MergeVoid(u"k"), S_OK);
    EXPECT_EQ(s.type(), 0);
    vm::EmbeddedPagedMemoryStream out;
    vm::initPagedMemoryStream(out);
    // The mixed entry is of type Void, which has no stored form, so the whole save fails.
    EXPECT_TRUE(FAILED(s.set->Save(&out)));
    vm::destroyPagedMemoryStream(out);
    // Clear drops the mixed mark with the entry; without it the next merge would return S_FALSE.
    EXPECT_EQ(s.set->Clear(), S_OK);
    EXPECT_EQ(s.merge->MergeEqualInt32(u"k", 5), S_OK);
    EXPECT_EQ(s.type(), 1);

    // The merge interface shares the set's identity and count.
    Holder<IPropertySet> back;
    // The query adds a reference that `back` releases; the equal pointers show that no second
    // object stands behind the merge interface.
    ASSERT_EQ(s.merge->QueryInterface(iidOf<IPropertySet>(), reinterpret_cast<void**>(back.put())), S_OK);
    EXPECT_EQ(back.get(), s.set.get());
    EXPECT_EQ(vm::createMergingPropertySet(nullptr), E_POINTER);
}

} // namespace
