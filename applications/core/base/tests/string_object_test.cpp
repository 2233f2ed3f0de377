/*
 * Exercises string holders from creation to hashing and stream input, using text() to turn a
 * holder into a comparable std::u16string. Two rules recur: a null holder and an empty string are
 * different states, and a setter that fails leaves the old string in place. Hashes are checked
 * against hand-computed values, then against referenceHash on random text. ByteStream plays the
 * input stream, filled by putCount and putUnits before the read.
 */
#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

// A null holder and an empty string both come back as an empty result, so the holder itself has to
// be checked to tell them apart.
std::u16string text(const StringHolder& h)
{
    const char16_t* t = stringText(h);
    return t ? std::u16string(t) : std::u16string();
}

// A byte stream with the ISequentialStream Read shape.
struct ByteStream {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    HRESULT failWith = S_OK;
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read)
    {
        if (FAILED(failWith))
            return failWith;
        // A request beyond the end copies what is left: asked for 6 bytes with 4 remaining, it
        // copies 4, reports 4 and returns S_FALSE, which still passes SUCCEEDED.
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        *read = static_cast<std::uint32_t>(n);
        return n < size ? S_FALSE : S_OK;
    }
    void putCount(std::uint32_t n)
    {
        // Low byte first: 3 becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    void putUnits(std::u16string_view s)
    {
        for (char16_t c : s) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
};

TEST(StringObjectTest, SettersFillAndClearHolders)
{
    StringHolder h;
    ASSERT_EQ(S_OK, setString(h, u"abc"));
    EXPECT_EQ(u"abc", text(h));
    EXPECT_EQ(3u, h->GetLength());
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, h->GetBuffer(&chars, &count));
    EXPECT_EQ(4u, count) << "the buffer count includes the terminator";
    EXPECT_EQ(0, chars[3]);
    EXPECT_EQ(E_INVALIDARG, h->GetBuffer(nullptr, &count));

    // Null empties the holder, whereas u"" stores a real string of length 0.
    EXPECT_EQ(S_OK, setString(h, nullptr));
    EXPECT_FALSE(h);
    EXPECT_EQ(S_OK, setString(h, u""));
    ASSERT_TRUE(h);
    EXPECT_EQ(0u, h->GetLength());

    EXPECT_EQ(S_OK, setStringN(h, u"abcdef", 0));
    ASSERT_TRUE(h) << "n = 0 gives an empty string, not a null holder";
    EXPECT_EQ(S_OK, setStringN(h, u"abcdef", 4));
    EXPECT_EQ(u"abcd", text(h));

    EXPECT_EQ(S_OK, setStringFromAnsi(h, "Hi \xC4"));
    EXPECT_EQ(std::u16string(u"Hi \u00C4"), text(h)) << "bytes map one-to-one to units";
    EXPECT_EQ(S_OK, setStringFromAnsiN(h, "abcdef", 2));
    EXPECT_EQ(u"ab", text(h));
    EXPECT_EQ(S_OK, setStringFromAnsi(h, nullptr));
    EXPECT_FALSE(h);

    EXPECT_EQ(S_OK, setStringUpper(h, u"mIxEd-\u00e4z"));
    EXPECT_EQ(u"MIXED-\u00e4Z", text(h)) << "only ASCII letters are raised";
}

TEST(StringObjectTest, AppendAndConcat)
{
    StringHolder h;
    ASSERT_EQ(S_OK, appendString(h, u"ab"));
    EXPECT_EQ(u"ab", text(h));
    ASSERT_EQ(S_OK, appendString(h, u"cd"));
    EXPECT_EQ(u"abcd", text(h));
    EXPECT_EQ(E_INVALIDARG, appendString(h, nullptr));
    EXPECT_EQ(u"abcd", text(h));

    // The holder's own string may be an input.
    ASSERT_EQ(S_OK, concatStrings(h, h));
    EXPECT_EQ(u"abcdabcd", text(h));

    StringHolder empty;
    StringHolder other;
    ASSERT_EQ(S_OK, concatStrings(other, empty));
    ASSERT_TRUE(other);
    EXPECT_EQ(u"", text(other));
    ASSERT_EQ(S_OK, concatStrings(other, h));
    EXPECT_EQ(u"abcdabcd", text(other));
}

TEST(StringObjectTest, FailedSetterKeepsHolder)
{
    StringHolder h;
    ASSERT_EQ(S_OK, setString(h, u"keep"));
    {
        // The replacement must be allocated before the old string is let go, or a failure here
        // would lose "keep".
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, setString(h, u"new"));
    }
    EXPECT_EQ(u"keep", text(h));
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, appendString(h, u"more"));
    }
    EXPECT_EQ(u"keep", text(h));
    HeapString* s = nullptr;
    // Adding a terminator to the largest 64-bit count wraps to 0, so an unchecked size would look
    // tiny.
    EXPECT_EQ(E_OUTOFMEMORY, allocHeapString(~std::uint64_t(0), &s));
    // 2^62 units need 2^63 bytes, which does not wrap but is more than can be allocated.
    EXPECT_EQ(E_OUTOFMEMORY, allocHeapString(std::uint64_t(1) << 62, &s));
}

TEST(StringObjectTest, FormatBoundaryAndWideRules)
{
    StringHolder h;
    // %s takes char16_t text and %S narrow text, as in the Windows wide printf family. 2^40 would
    // lose its only set bit if cut to 32 bits, and 2.25, exact in binary, rounds to the even digit
    // and prints 2.2.
    ASSERT_EQ(S_OK, formatString(h, u"%s=%S:%d:%I64u:%0.1f", u"key", "narrow", -7,
                                 static_cast<unsigned long long>(1) << 40, 2.25));
    EXPECT_EQ(u"key=narrow:-7:1099511627776:2.2", text(h));

    // 1023 units plus the terminator make 1024 and fit; one unit more is refused, and the holder
    // keeps its old text instead of a truncated one.
    const std::u16string s1023(1023, u'x');
    ASSERT_EQ(S_OK, formatString(h, u"%s", s1023.c_str()));
    EXPECT_EQ(1023u, h->GetLength());

    ASSERT_EQ(S_OK, setString(h, u"old"));
    const std::u16string s1024(1024, u'y');
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, formatString(h, u"%s", s1024.c_str()));
    EXPECT_EQ(u"old", text(h));
}

TEST(StringObjectTest, StaticStringAndView)
{
    IString* s = nullptr;
    ASSERT_EQ(S_OK, createStaticString(&s, u"abc"));
    EXPECT_EQ(3u, s->GetLength());
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, s->GetBuffer(&chars, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0u, s->Release());
    EXPECT_EQ(E_POINTER, createStaticString(nullptr, u"abc"));

    const char16_t* constant = u"fixed";
    StringHolder h;
    ASSERT_EQ(S_OK, setStaticString(h, constant));
    // The holder points at the caller's characters, so they must outlive it.
    EXPECT_EQ(constant, stringText(h)) << "static strings do not copy";

    StringView view(u"abcdef", 3);
    // AddRef and Release both answer 1 because a view does no counting; the pointer got from
    // QueryInterface below therefore needs no release.
    EXPECT_EQ(1u, view.AddRef());
    EXPECT_EQ(1u, view.Release());
    ASSERT_EQ(S_OK, view.GetBuffer(&chars, &count));
    // The character after the third is 'd', not a terminator, so readers of a view must go by the
    // count.
    EXPECT_EQ(3u, count) << "a view's count has no terminator";
    IString* asString = nullptr;
    EXPECT_EQ(S_OK, view.QueryInterface(iidOf<IString>(), reinterpret_cast<void**>(&asString)));
    EXPECT_EQ(&view, asString);
}

TEST(StringObjectTest, Equality)
{
    StringHolder empty;
    StringHolder zero;
    ASSERT_EQ(S_OK, setString(zero, u""));
    StringHolder abc;
    ASSERT_EQ(S_OK, setString(abc, u"abc"));

    struct Case {
        const StringHolder* held;
        const char16_t* other;
        bool exact;
        bool noCase;
    };
    // Null matches a null holder and a zero-length string, but u"" matches only the latter. In the
    // last row, c is 0x63 and the other unit 0xC3; with bit 0x20 cleared they are 0x43 and 0xC3,
    // so bit 0x80 alone keeps them apart.
    const Case cases[] = {
        {&empty, nullptr, true, true},  {&empty, u"", false, false},  {&zero, nullptr, true, true},
        {&zero, u"", true, true},       {&abc, u"abc", true, true},   {&abc, u"ABC", false, true},
        {&abc, u"ab", false, false},    {&abc, u"abcd", false, false}, {&abc, nullptr, false, false},
        {&abc, u"ab\u00c3", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.other ? c.other : u"<null>"));
        EXPECT_EQ(c.exact, stringEquals(*c.held, c.other));
        EXPECT_EQ(c.noCase, stringEqualsNoCase(*c.held, c.other));
    }
    // Only ASCII letters fold: '@' (0x40) and '`' (0x60) stay apart.
    StringHolder at;
    ASSERT_EQ(S_OK, setString(at, u"@"));
    EXPECT_FALSE(stringEqualsNoCase(at, u"`"));

    StringHolder upper;
    ASSERT_EQ(S_OK, setString(upper, u"ABC"));
    EXPECT_FALSE(holdersEqual(abc, upper));
    EXPECT_TRUE(stringEqualsNoCase(abc, stringText(upper)));
    EXPECT_TRUE(holdersEqual(empty, StringHolder()));
}

// Straightforward restatement of the shift sequence 0, 3, ..., 18, 1, 4, ...,
// 19, 2, 5, ..., 20, 3, ... to check the production loop against.
std::uint32_t referenceHash(const std::u16string& s, bool fold)
{
    std::uint32_t sum = 0;
    int shift = 0;
    for (char16_t u : s) {
        std::uint32_t c = u;
        // Clears the bit in every unit, not just in letters, so 0x40 and 0x60 hash alike here
        // although stringEqualsNoCase tells them apart. That costs no more than a collision.
        if (fold)
            c &= ~0x20u;
        sum += c << shift;
        shift += 3;
        // After 18 comes 21, which turns into 1; a shift of exactly 20 is kept and is followed by
        // 3.
        if (shift > 20)
            shift -= 20;
    }
    return sum;
}

TEST(StringObjectTest, HashKnownValues)
{
    StringHolder h;
    EXPECT_EQ(0u, hashString(h));
    ASSERT_EQ(S_OK, setString(h, u"A"));
    EXPECT_EQ(65u, hashString(h));
    ASSERT_EQ(S_OK, setString(h, u"AB"));
    // 65 + (66 << 3) = 65 + 528.
    EXPECT_EQ(593u, hashString(h));
    ASSERT_EQ(S_OK, setString(h, u"abc"));
    // 97 + (98 << 3) + (99 << 6) = 97 + 784 + 6336.
    EXPECT_EQ(7217u, hashString(h));
    // hashStringText folds case: both sides come to 65 + 528 + 4288 = 4881.
    EXPECT_EQ(hashText(u"ABC"), hashStringText(h));
    EXPECT_EQ(0u, hashText(nullptr));
}

TEST(StringObjectTest, HashMatchesIndependentImplementationOnRandomText)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(0, 80);
    // Zero is left out because it would end the text early for hashText while referenceHash went
    // on to the full length.
    std::uniform_int_distribution<int> unit(1, 0xFFFF);
    for (int i = 0; i < 2000; ++i) {
        std::u16string s(length(rng), u'a');
        for (char16_t& c : s)
            c = static_cast<char16_t>(unit(rng));
        EXPECT_EQ(referenceHash(s, false), hashText(s.c_str()));
        EXPECT_EQ(referenceHash(s, true), hashTextNoCase(s.c_str()));
    }
}

TEST(StringObjectTest, ReadCountedString)
{
    StringHolder h;
    {
        ByteStream in;
        in.putCount(3);
        in.putUnits(u"xyz");
        ASSERT_EQ(S_OK, readCountedWideString(&in, h));
        EXPECT_EQ(u"xyz", text(h));
    }
    {
        ByteStream in;
        in.putCount(0);
        ASSERT_EQ(S_OK, readCountedWideString(&in, h));
        EXPECT_FALSE(h) << "an empty text is stored as an empty holder";
    }
    ASSERT_EQ(S_OK, setString(h, u"keep"));
    {
        ByteStream in; // a count of 3 followed by only 4 bytes
        in.putCount(3);
        in.putUnits(u"ab");
        EXPECT_EQ(E_FAIL, readCountedWideString(&in, h));
        EXPECT_EQ(u"keep", text(h));
    }
    {
        ByteStream in;
        in.bytes = {1, 0};
        EXPECT_EQ(E_FAIL, readCountedWideString(&in, h));
    }
    {
        ByteStream in;
        in.failWith = E_ACCESSDENIED;
        // The stream's own error is passed on and not turned into E_FAIL.
        EXPECT_EQ(E_ACCESSDENIED, readCountedWideString(&in, h));
        EXPECT_EQ(u"keep", text(h));
    }
    {
        // A corrupt count near 2^32 with a few bytes behind it: fails short
        // without reserving gigabytes first.
        ByteStream in;
        // Doubled to bytes this is 0x1FFFFFFE0, which no longer fits 32 bits.
        in.putCount(0xFFFFFFF0u);
        in.putUnits(u"tiny");
        EXPECT_EQ(E_FAIL, readCountedWideString(&in, h));
        EXPECT_EQ(u"keep", text(h));
    }
    {
        // Long texts take the staged path and still arrive whole.
        std::u16string longText((1u << 20) + 5, u'q');
        // The distinct last unit exposes a misplaced tail that a run of equal letters would hide.
        longText.back() = u'!';
        ByteStream in;
        in.putCount(static_cast<std::uint32_t>(longText.size()));
        in.putUnits(longText);
        ASSERT_EQ(S_OK, readCountedWideString(&in, h));
        EXPECT_EQ(longText, text(h));
    }
}

} // namespace
} // namespace vm
