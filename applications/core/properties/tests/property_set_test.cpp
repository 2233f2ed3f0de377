/*
 * Checks the property set from its byte form to its lookup table. Small helpers build a set, save
 * it into a recording stream, load it back and flatten it into a sorted map, so that sets can be
 * compared whatever their bucket order. Expected bytes are written out by hand, which pins the
 * stored layout independently of the writer. Other tests count references, buckets and calls to
 * see sharing, growth and overriding from outside. The failure tests also check that a load which
 * fails leaves the caller's pointer null.
 */
#include "applications/core/base/memory.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/tests/test_streams.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vm::testing::putLe;
using vm::testing::RecordingStream;

Holder<IPropertySet> newSet()
{
    Holder<IPropertySet> set;
    EXPECT_EQ(S_OK, createPropertySet(set.put()));
    return set;
}

Bytes saved(IPropertySet* set)
{
    RecordingStream stream;
    EXPECT_EQ(S_OK, set->Save(&stream));
    return stream.bytes;
}

// The stream lives only for this call, so a loaded set cannot depend on it afterwards. The result
// is returned unchecked because the damage tests expect failures.
HRESULT load(const Bytes& bytes, Holder<IPropertySet>& out)
{
    RecordingStream stream(bytes);
    return initPropertySetFromStream(out.put(), &stream);
}

// Writes the length in units as two bytes, then two bytes per unit, with no terminator: "a"
// becomes 01 00 61 00.
void putKey(Bytes& b, const std::u16string& key)
{
    putLe(b, key.size(), 2);
    for (char16_t c : key)
        putLe(b, c, 2);
}

// The entries as "key=type:value" for comparing sets independent of order.
std::map<std::u16string, std::string> entries(IPropertySet* set)
{
    std::map<std::u16string, std::string> out;
    Holder<IPropertySetEnumerator> e;
    EXPECT_EQ(S_OK, set->GetEnumerator(e.put()));
    for (; !e->IsDone(); e->Next()) {
        const PropertyValue& v = *e->Value();
        std::string text = std::to_string(static_cast<int>(v.type)) + ":";
        // Texts are compared by content, each unit cut to its low byte, because their payload does
        // not hold the characters. Other types use the raw 64 payload bits, so a NaN matches
        // itself when its bits survive.
        if (v.type == PropertyValueType::Text)
            text += std::string(variantText(v), variantText(v) + std::char_traits<char16_t>::length(variantText(v)));
        else
            text += std::to_string(v.payload);
        out[e->Key()] = text;
    }
    return out;
}

TEST(PropertySetTest, BinaryFormOfSmallSets)
{
    Holder<IPropertySet> set = newSet();
    EXPECT_EQ((Bytes{0, 0, 0, 0}), saved(set.get()));
    Holder<IPropertySet> back;
    ASSERT_EQ(S_OK, load(Bytes{0, 0, 0, 0}, back));
    EXPECT_FALSE(back->Contains(u"a"));

    ASSERT_EQ(S_OK, set->SetInt32(u"a", 1));
    // The layout in order: entry count in four bytes, key length in two, the key unit 0x61, type
    // code 1 in four bytes, value 1 in four. The type and value bytes in the cases below follow
    // this same header.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 1, 0, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0}), saved(set.get()));

    struct Case {
        const char* what;
        void (*store)(IPropertySet*);
        Bytes value; // type and value bytes
    };
    // -2 and 0xFFFFFFFE give the same value bytes, so only the type code tells them apart. A
    // boolean takes one byte, a float is widened to eight, and a null text is stored exactly like
    // an empty one.
    const Case cases[] = {
        {"bool", [](IPropertySet* s) { s->SetBool(u"k", 1); }, {3, 0, 0, 0, 1}},
        {"text", [](IPropertySet* s) { s->SetString(u"k", u"ab"); }, {5, 0, 0, 0, 2, 0, 0x61, 0, 0x62, 0}},
        {"uint", [](IPropertySet* s) { s->SetUInt32(u"k", 0xFFFFFFFEu); }, {2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"int", [](IPropertySet* s) { s->SetInt32(u"k", -2); }, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"double", [](IPropertySet* s) { s->SetDouble(u"k", 1.0); }, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"float", [](IPropertySet* s) { s->SetFloat(u"k", 0.5f); }, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {"text A", [](IPropertySet* s) { s->SetStringA(u"k", "\xE9"); }, {5, 0, 0, 0, 1, 0, 0xE9, 0}},
        {"empty text", [](IPropertySet* s) { s->SetString(u"k", u""); }, {5, 0, 0, 0, 0, 0}},
        {"null text", [](IPropertySet* s) { s->SetString(u"k", nullptr); }, {5, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> one = newSet();
        c.store(one.get());
        // Count 1, key length 1 and the unit 0x6B, which is the "k" that the store functions use.
        Bytes expected{1, 0, 0, 0, 1, 0, 0x6B, 0};
        expected.insert(expected.end(), c.value.begin(), c.value.end());
        EXPECT_EQ(expected, saved(one.get())) << c.what;
    }
}

TEST(PropertySetTest, SaveAndLoadKeepEveryValue)
{
    Holder<IPropertySet> set = newSet();
    set->SetInt32(u"int", -5);
    set->SetUInt32(u"uint", 4294967295u);
    set->SetBool(u"bool", 1);
    set->SetDouble(u"double", 0.1);
    // A NaN with extra bits set: it returns unchanged only if the eight bytes are copied as they
    // are and not rebuilt as some other NaN.
    set->SetDouble(u"nan", std::bit_cast<double>(0x7FF8000000000123ull));
    // Three UTF-16 units, the last two a surrogate pair, so a length counted in characters would
    // cut the text short.
    set->SetString(u"text", u"\u00E9\U0001F600");
    set->SetString(u"", u"empty key");
    // With the seven entries above this makes 47, enough to pass both points, 16 and 32 entries,
    // after which the buckets double.
    for (int i = 0; i < 40; ++i)
        set->SetInt32(std::u16string(u"sfm\\" + std::u16string(1, char16_t(u'A' + i)) + u"\\s").c_str(), i);
    Holder<IPropertySet> back;
    ASSERT_EQ(S_OK, load(saved(set.get()), back));
    EXPECT_EQ(entries(set.get()), entries(back.get()));
    EXPECT_EQ(0x7FF8000000000123ull, std::bit_cast<std::uint64_t>(back->GetDouble(u"nan", 0))) << "all 64 bits";
    EXPECT_EQ(0.1, back->GetDouble(u"double", 0));

    // Trailing bytes are never read.
    Bytes withTail = saved(set.get());
    withTail.push_back(0xEE);
    RecordingStream stream(withTail);
    Holder<IPropertySet> again;
    ASSERT_EQ(S_OK, initPropertySetFromStream(again.put(), &stream));
    // The reader must stop right behind the last entry, which lets a caller place more data after
    // the set in the same stream.
    EXPECT_EQ(withTail.size() - 1, stream.position);
}

// Keys of one bucket came back in the opposite order on every load, so a
// settings store that was only opened and saved changed its file each time.
TEST(PropertySetTest, LoadAndSaveKeepTheBytes)
{
    // 2 entries stay within the first buckets, 17 and 40 lie past the first and second doubling,
    // and 300 goes well beyond them.
    for (int count : {2, 17, 40, 300}) {
        SCOPED_TRACE(count);
        Holder<IPropertySet> set = newSet();
        // The two letters make the keys distinct: i = 27 gives "keyBb", from 27 % 26 = 1 and 27 /
        // 26 = 1.
        for (int i = 0; i < count; ++i)
            set->SetInt32(std::u16string(u"key" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                         std::u16string(1, char16_t(u'a' + i / 26)))
                              .c_str(),
                          i);
        const Bytes first = saved(set.get());
        Holder<IPropertySet> once;
        ASSERT_EQ(S_OK, load(first, once));
        EXPECT_EQ(first, saved(once.get()));
        // Both rounds are needed: an order reversed by each load differs after one round and looks
        // right again after two.
        Holder<IPropertySet> twice;
        ASSERT_EQ(S_OK, load(saved(once.get()), twice));
        EXPECT_EQ(first, saved(twice.get()));
    }
    // A key stored twice keeps its last value.
    Bytes twiceStored;
    // The count is that of the stored entries, 3, although only two different keys follow.
    putLe(twiceStored, 3, 4);
    for (auto [key, value] : {std::pair{u"a", 1}, {u"b", 2}, {u"a", 3}}) {
        putKey(twiceStored, key);
        putLe(twiceStored, 1, 4);
        putLe(twiceStored, value, 4);
    }
    Holder<IPropertySet> read;
    ASSERT_EQ(S_OK, load(twiceStored, read));
    EXPECT_EQ(3, read->GetInt32(u"a", 0));
    EXPECT_EQ(2, read->GetInt32(u"b", 0));
    Holder<IPropertySet> again;
    ASSERT_EQ(S_OK, load(saved(read.get()), again));
    // Compared with its own reload and not with the input bytes, which hold one entry more than
    // the set does.
    EXPECT_EQ(saved(read.get()), saved(again.get()));
}

TEST(PropertySetTest, DamagedFormsAreRefusedAndNothingIsHandedOut)
{
    // Builds a form whose count, key length, type and value bytes need not agree, so that a case
    // can break one of them at a time.
    auto entry = [](std::uint32_t count, std::size_t keyLength, std::uint32_t type, const Bytes& value) {
        Bytes b;
        putLe(b, count, 4);
        putKey(b, std::u16string(keyLength, u'k'));
        putLe(b, type, 4);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    // Starts with the four type bytes, which the case below skips because `entry` writes the type
    // itself; maxText starts directly at the length.
    Bytes longText{5, 0, 0, 0};
    putLe(longText, 10001, 2);
    longText.resize(longText.size() + 20002, 0x41);
    Bytes maxText;
    putLe(maxText, 10000, 2);
    maxText.resize(maxText.size() + 20000, 0x41);

    struct Case {
        const char* what;
        Bytes bytes;
        HRESULT expected;
    };
    // 10000 units is the longest key or text the reader takes, and 10001 gives E_UNEXPECTED before
    // anything else can fail. The huge count carries one complete entry and must end in E_FAIL
    // when the bytes run out, not in E_OUTOFMEMORY.
    const Case cases[] = {
        {"key of 10000 units", entry(1, 10000, 1, {1, 0, 0, 0}), S_OK},
        {"text of 10000 units", entry(1, 1, 5, maxText), S_OK},
        {"key of 10001 units", entry(1, 10001, 1, {1, 0, 0, 0}), E_UNEXPECTED},
        {"text of 10001 units", entry(1, 1, 5, Bytes(longText.begin() + 4, longText.end())), E_UNEXPECTED},
        {"count promises more", entry(2, 1, 1, {1, 0, 0, 0}), E_FAIL},
        {"type 0", entry(1, 1, 0, {1, 0, 0, 0}), E_FAIL},
        {"type 6", entry(1, 1, 6, {1, 0, 0, 0}), E_FAIL},
        {"huge count", entry(0xFFFFFFFFu, 1, 3, {1}), E_FAIL},
        {"empty stream", Bytes{}, E_FAIL},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> out;
        EXPECT_EQ(c.expected, load(c.bytes, out)) << c.what;
        // The holder must be filled exactly when the load succeeds, so a half-read set may not
        // escape.
        EXPECT_EQ(SUCCEEDED(c.expected), bool(out)) << c.what;
    }

    // Every truncation of a valid form fails and hands out nothing.
    Holder<IPropertySet> set = newSet();
    set->SetInt32(u"a", 1);
    set->SetBool(u"bb", 0);
    set->SetDouble(u"ccc", 2.5);
    set->SetString(u"d", u"xyz");
    set->SetUInt32(u"e", 9);
    const Bytes whole = saved(set.get());
    // The full length is left out because it would load; n = 0 is the empty stream.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        Holder<IPropertySet> out;
        EXPECT_EQ(E_FAIL, load(Bytes(whole.begin(), whole.begin() + n), out)) << n;
        EXPECT_FALSE(out);
    }

    RecordingStream failing(whole);
    failing.failReads = makeHresult(0x8007001Eu);
    // Starts as a junk address that is not dereferenced, so the null check below proves that the
    // failing call wrote to it.
    IPropertySet* out = reinterpret_cast<IPropertySet*>(0x1);
    EXPECT_EQ(makeHresult(0x8007001Eu), initPropertySetFromStream(&out, &failing));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, initPropertySetFromStream(nullptr, &failing));

    for (int failAt = 0; failAt < 6; ++failAt) {
        RecordingStream stream(whole);
        Holder<IPropertySet> partial;
        // Armed after the stream has copied its bytes, so the failure strikes inside the load. It
        // is switched off again before the checks, which may allocate themselves; that is why the
        // result is kept in `hr` first.
        vm::testing::failAllocationAfter(failAt);
        const HRESULT hr = initPropertySetFromStream(partial.put(), &stream);
        vm::testing::failAllocationAfter(-1);
        EXPECT_EQ(E_OUTOFMEMORY, hr) << failAt;
        EXPECT_FALSE(partial);
    }
}

TEST(PropertySetTest, SaveStopsAtWhatCannotBeStored)
{
    Holder<IPropertySet> set = newSet();
    PropertyValue nothing;
    // A Void value is accepted in memory; the refusal comes from Save, since a reader rejects type
    // 0.
    ASSERT_EQ(S_OK, set->SetValue(u"void", nothing));
    RecordingStream stream;
    EXPECT_EQ(E_FAIL, set->Save(&stream));

    // Longer keys and texts would be refused when read back.
    Holder<IPropertySet> longOnes = newSet();
    // One unit above the reader's limit. Setting it works, both as key and as text, and only
    // saving is refused.
    const std::u16string key(10001, u'k');
    ASSERT_EQ(S_OK, longOnes->SetInt32(key.c_str(), 1));
    EXPECT_EQ(E_INVALIDARG, longOnes->Save(&stream));
    Holder<IPropertySet> longText = newSet();
    ASSERT_EQ(S_OK, longText->SetString(u"t", key.c_str()));
    EXPECT_EQ(E_INVALIDARG, longText->Save(&stream));

    Holder<IPropertySet> fine = newSet();
    fine->SetString(u"t", u"text");
    RecordingStream failing;
    failing.failWrites = makeHresult(0x80070070u);
    // An error of the stream itself is passed on as it is, whereas a write that merely comes up
    // short, as below, becomes E_FAIL.
    EXPECT_EQ(makeHresult(0x80070070u), fine->Save(&failing));
    // The form takes 22 bytes: count 0-3, key length 4-5, key 6-7, type 8-11, text length 12-13,
    // text 14-21. The limits therefore cut before and inside the count, inside the key, inside the
    // text length and inside the text.
    for (std::uint64_t limit : {0, 3, 7, 13, 17}) {
        RecordingStream shortStream;
        shortStream.writeLimit = limit;
        EXPECT_EQ(E_FAIL, fine->Save(&shortStream)) << limit;
    }
    EXPECT_EQ(E_INVALIDARG, fine->Save(nullptr));
}

TEST(PropertySetTest, GettersConvertAndFallBack)
{
    Holder<IPropertySet> set = newSet();
    set->SetString(u"t", u"12abc");
    set->SetString(u"caps", u"TRUE");
    set->SetDouble(u"d", -3.9);
    set->SetInt32(u"i", 4);
    const char16_t* fallback = u"fallback";

    // Absent is -1 because 0 is already the type of a Void entry.
    EXPECT_EQ(-1, set->GetType(u"absent"));
    EXPECT_EQ(5, set->GetType(u"t"));
    // Leading digits count and the rest is ignored, so "12abc" reads as 12; the fallback 7 is for
    // an absent key, not for a poor conversion.
    EXPECT_EQ(12, set->GetInt32(u"t", 7));
    EXPECT_EQ(7, set->GetInt32(u"absent", 7));
    EXPECT_TRUE(set->GetBool(u"caps", false));
    // Truncated toward zero; rounding down would give -4.
    EXPECT_EQ(-3, set->GetInt32(u"d", 0));
    EXPECT_EQ(4.0f, set->GetFloat(u"i", 0));
    EXPECT_EQ(9u, set->GetUInt32(u"absent", 9));
    // GetString does not convert: a number gives null, and the fallback is kept for keys that are
    // absent. Callers must therefore expect null even when they pass a fallback.
    EXPECT_EQ(nullptr, set->GetString(u"i", fallback)) << "present with another type";
    EXPECT_EQ(fallback, set->GetString(u"absent", fallback));
    EXPECT_EQ(std::u16string(u"12abc"), set->GetString(u"t", fallback));
    EXPECT_FALSE(set->Contains(u"T")) << "keys are case-sensitive";
    EXPECT_EQ(nullptr, set->FindValue(u"I"));
    ASSERT_NE(nullptr, set->FindValue(u"i"));
    EXPECT_EQ(4, set->FindValue(u"i")->int32());

    // Replacing keeps one entry and takes the new type.
    set->SetBool(u"i", 1);
    EXPECT_EQ(3, set->GetType(u"i"));
    // Still t, caps, d and i: storing over "i" changed its type without adding an entry. The cast
    // relies on createPropertySet making a PropertySet.
    EXPECT_EQ(4u, static_cast<PropertySet*>(set.get())->size());
}

TEST(PropertySetTest, BucketsDoubleAsTheSetGrowsAndNodesAreReused)
{
    Holder<IPropertySet> set = newSet();
    auto* impl = static_cast<PropertySet*>(set.get());
    EXPECT_EQ(0u, impl->bucketCount());
    for (int i = 0; i < 33; ++i) {
        set->SetInt32(std::u16string(1, char16_t(u'A' + i)).c_str(), i);
        const int count = i + 1;
        // The first entry brings 4 buckets, and the count doubles when the entries would exceed
        // four per bucket: 8 at the 17th, 16 at the 33rd.
        const std::uint64_t expected = count <= 16 ? 4 : count <= 32 ? 8 : 16;
        EXPECT_EQ(expected, impl->bucketCount()) << count << " entries";
    }

    // Removing releases the entry's text at once; absent keys are fine.
    StringHolder text;
    ASSERT_EQ(S_OK, setString(text, u"held"));
    PropertyValue value;
    value.setTextObject(text.get());
    ASSERT_EQ(S_OK, set->SetValue(u"held", value));
    // Drops the reference that `value` holds, so that only `text` and the set's entry remain to be
    // counted.
    value.clear();
    value.text.reset();
    // Release returns the count that is left, so an AddRef and Release pair reads it without
    // changing it.
    text->AddRef();
    EXPECT_EQ(2u, text->Release()) << "the holder and the entry";
    EXPECT_EQ(S_OK, set->Remove(u"held"));
    text->AddRef();
    EXPECT_EQ(1u, text->Release());
    EXPECT_FALSE(set->Contains(u"held"));
    // Removing what is not there, or a null key, succeeds, so callers need not ask Contains first.
    EXPECT_EQ(S_OK, set->Remove(u"held"));
    EXPECT_EQ(S_OK, set->Remove(nullptr));

    set->SetValue(u"again", PropertyValue{});
    // 33 letters plus "again"; "held" was removed. The 34 entries still fit 16 buckets, which is
    // the number Clear must leave.
    EXPECT_EQ(34u, impl->size());
    ASSERT_EQ(S_OK, set->Clear());
    EXPECT_EQ(0u, impl->size());
    EXPECT_EQ(16u, impl->bucketCount()) << "Clear keeps the buckets";
    EXPECT_FALSE(set->Contains(u"A"));
    // Shows that the emptied buckets can be used again: the new entry is found and no old one
    // interferes.
    set->SetInt32(u"A", 1);
    EXPECT_EQ(1, set->GetInt32(u"A", 0));
}

TEST(PropertySetTest, ChildSetsStripThePrefix)
{
    Holder<IPropertySet> set = newSet();
    set->SetInt32(u"sfm\\0\\s220", 1);
    set->SetInt32(u"sfm\\1\\s220", 2);
    set->SetString(u"appLog", u"on");
    set->SetInt32(u"sfm\\0\\", 3);

    Holder<IPropertySet> child;
    // With true, entries outside the prefix come along under their full keys; with false, as
    // further down, they are left out.
    ASSERT_EQ(S_OK, set->GetChild(u"sfm\\0\\", true, child.put()));
    EXPECT_EQ(1, child->GetInt32(u"s220", 0));
    EXPECT_EQ(2, child->GetInt32(u"sfm\\1\\s220", 0));
    EXPECT_TRUE(child->Contains(u"appLog"));
    EXPECT_EQ(3, child->GetInt32(u"", 0)) << "a key equal to the prefix becomes the empty key";
    // The entry moved to its short key and must not be listed under the long one as well.
    EXPECT_FALSE(child->Contains(u"sfm\\0\\s220"));

    Holder<IPropertySet> only;
    ASSERT_EQ(S_OK, set->GetChild(u"sfm\\", false, only.put()));
    // The texts are type and payload: "1:3" is an Int32 of 3. The prefix is cut once from the
    // front, so "sfm\\0\\" leaves "0\\".
    EXPECT_EQ((std::map<std::u16string, std::string>{{u"0\\", "1:3"}, {u"0\\s220", "1:1"}, {u"1\\s220", "1:2"}}),
              entries(only.get()));

    EXPECT_EQ(E_INVALIDARG, set->GetChild(nullptr, true, child.put()));
    // `child` held a set before this call, so an empty holder shows that a failure does not leave
    // the old result behind.
    EXPECT_FALSE(child);
    EXPECT_EQ(E_POINTER, set->GetChild(u"x", true, nullptr));

    // A shortened key that meets the same full key: the later entry wins.
    Holder<IPropertySet> clash = newSet();
    clash->SetInt32(u"p\\k", 1);
    clash->SetInt32(u"k", 2);
    Holder<IPropertySet> merged;
    ASSERT_EQ(S_OK, clash->GetChild(u"p\\", true, merged.put()));
    // Which of the two entries comes later depends on the bucket order, so the expected value is
    // taken from an enumeration of the source instead of being fixed at 1 or 2.
    std::vector<int> order;
    Holder<IPropertySetEnumerator> e;
    clash->GetEnumerator(e.put());
    for (; !e->IsDone(); e->Next())
        order.push_back(variantToInt32(*e->Value()));
    EXPECT_EQ(order.back(), merged->GetInt32(u"k", 0));
}

TEST(PropertySetTest, IdentityCloneAndEnumeration)
{
    Holder<IPropertySet> set = newSet();
    void* out = nullptr;
    // The three identifiers must give one and the same pointer, as COM identity asks for IUnknown.
    for (const IID& iid : {iidOf<IPropertySet>(), IID_IPropertySetAlias, IID_IUnknown}) {
        ASSERT_EQ(S_OK, set->QueryInterface(iid, &out));
        EXPECT_EQ(static_cast<IUnknown*>(set.get()), out);
        // Balances the reference that the successful query added; otherwise the set would outlive
        // the test.
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(E_NOINTERFACE, set->QueryInterface(iidOf<IPropertySetEnumerator>(), &out));

    set->SetString(u"t", u"shared");
    set->SetInt32(u"i", 1);
    set->SetDouble(u"d", 2.0);
    Holder<IPropertySet> copy;
    ASSERT_EQ(S_OK, clonePropertySet(set.get(), copy.put()));
    EXPECT_EQ(entries(set.get()), entries(copy.get()));
    // The clone has entries of its own but shares the text objects, so the store of 5 below
    // changes the copy and leaves 1 in the original.
    EXPECT_EQ(set->FindValue(u"t")->text.get(), copy->FindValue(u"t")->text.get()) << "text objects shared";
    copy->SetInt32(u"i", 5);
    EXPECT_EQ(1, set->GetInt32(u"i", 0));
    EXPECT_EQ(E_POINTER, clonePropertySet(set.get(), nullptr));

    Holder<IPropertySetEnumerator> e;
    ASSERT_EQ(S_OK, set->GetEnumerator(e.put()));
    EXPECT_EQ(3u, e->Count());
    std::vector<std::u16string> first;
    for (; !e->IsDone(); e->Next())
        first.push_back(e->Key());
    EXPECT_EQ(3u, first.size());
    // Back to the first entry, in the same order as before, since the set has not changed in
    // between.
    e->Reset();
    EXPECT_EQ(first.front(), std::u16string(e->Key()));
    // The enumerator keeps the set alive.
    set.reset();
    EXPECT_EQ(3u, e->Count());
}

// A class that overrides SetValue sees every store the setters make.
class CountingSet : public PropertySet {
public:
    int stores = 0;
    // Counts, then hands on to the base class, without which nothing would be stored and the save
    // and load below would have no entries to compare.
    HRESULT SetValue(const char16_t* key, const PropertyValue& value) override
    {
        ++stores;
        return PropertySet::SetValue(key, value);
    }
};

TEST(PropertySetTest, SettersGoThroughSetValue)
{
    Holder<IPropertySet> set;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_EQ(S_OK, (createObject<IPropertySet, CountingSet>(set.put())));
    set->SetString(u"a", u"x");
    set->SetStringA(u"b", "x");
    set->SetDouble(u"c", 1);
    set->SetFloat(u"d", 1);
    set->SetUInt32(u"e", 1);
    set->SetInt32(u"f", 1);
    set->SetBool(u"g", 1);
    // One store for each of the seven setters: a setter that wrote past SetValue would lower the
    // count, and one that called it twice would raise it.
    EXPECT_EQ(7, static_cast<CountingSet*>(set.get())->stores);

    // The reader stores through the setters too.
    RecordingStream stream;
    ASSERT_EQ(S_OK, set->Save(&stream));
    // The same stream was just written, so its position stands at the end and must go back before
    // the load.
    stream.position = 0;
    Holder<IPropertySet> plain;
    ASSERT_EQ(S_OK, initPropertySetFromStream(plain.put(), &stream));
    EXPECT_EQ(entries(set.get()), entries(plain.get()));
}

TEST(PropertySetTest, WorksThroughMemoryStreams)
{
    Holder<IPropertySet> set = newSet();
    set->SetString(u"name", u"value");
    Holder<IStream> paged;
    ASSERT_EQ(S_OK, createPagedMemoryStream(paged.put()));
    ASSERT_EQ(S_OK, set->Save(paged.get()));
    // Saving leaves the position behind the form; without the seek the load would find no bytes to
    // read.
    ASSERT_EQ(S_OK, paged->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IPropertySet> back;
    ASSERT_EQ(S_OK, initPropertySetFromStream(back.put(), paged.get()));
    EXPECT_EQ(std::u16string(u"value"), back->GetString(u"name", nullptr));

    // A fixed block too small for the form: the memory stream's E_FAIL.
    Holder<IStream> small;
    // The form needs 30 bytes: count 4, key length 2, "name" 8, type 4, text length 2, "value" 10.
    // Ten bytes therefore run out in the middle of the key.
    ASSERT_EQ(S_OK, createMemoryStream(small.put(), 10u));
    EXPECT_EQ(E_FAIL, set->Save(small.get()));
}

} // namespace
} // namespace vm
