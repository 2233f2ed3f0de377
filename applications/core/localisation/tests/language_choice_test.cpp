/*
 * Checks how the interface language is chosen from a user's and a system's preferences, on
 * language lists held in memory. Each opened table carries its entry's name as string 101, so a
 * test can compare the entry reported with the table actually opened.
 */
#include "applications/core/localisation/language_choice.h"

#include "applications/core/localisation/testing/fake_language_list.h"
#include "platform/ui/testing/fake_preferred_languages.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::FakeLanguageList;
using testing::FakePreferredLanguages;

// English first, then German, then a German entry the list cannot read.
Holder<FakeLanguageList> englishThenGerman()
{
    Holder<FakeLanguageList> list(new FakeLanguageList);
    list->entries = {
        {u"en-US", u"English", 0x409}, {u"de-DE", u"Deutsch", 0x407}, {u"fr-FR", u"Fran\u00e7ais", 0x40C, true}};
    return list;
}

struct Picked {
    HRESULT result;
    std::u16string lang;
    std::u16string marker;
};

Picked pick(FakeLanguageList* list, FakePreferredLanguages& preferred)
{
    LanguageEntry entry{};
    Holder<IStringTable> table;
    const HRESULT hr = pickUiLanguage(list, &preferred, &entry, table.put());
    // `lang` is read only on success: `entry` starts zeroed, and building a string from a null
    // pointer is undefined.
    return {hr, SUCCEEDED(hr) ? std::u16string(entry.lang) : u"", testing::languageMarker(table.get())};
}

TEST(LanguageChoice, TheFirstPreferredLanguageOnTheListWinsOverTheListsOrder)
{
    auto list = englishThenGerman();
    FakePreferredLanguages preferred;
    // German comes second on the list but first in the user's order, and in another letter case.
    preferred.user = {u"DE-de", u"en-US"};
    const Picked german = pick(list.get(), preferred);
    EXPECT_EQ(german.result, S_OK);
    EXPECT_EQ(german.lang, u"de-DE");
    EXPECT_EQ(german.marker, u"Deutsch");
    EXPECT_EQ(preferred.systemReads, 0);
}

TEST(LanguageChoice, FallsBackToTheSystemsLanguages)
{
    auto list = englishThenGerman();
    FakePreferredLanguages preferred;
    // The unreadable French entry is passed over, not matched.
    preferred.user = {u"it-IT", u"fr-FR"};
    preferred.system = {u"ja-JP", u"en-us"};
    EXPECT_EQ(pick(list.get(), preferred).lang, u"en-US");
    // Unreadable user languages send it to the system's too.
    preferred.userResult = E_FAIL;
    preferred.system = {u"de-DE"};
    EXPECT_EQ(pick(list.get(), preferred).lang, u"de-DE");

    preferred.system = {u"ja-JP"};
    EXPECT_EQ(pick(list.get(), preferred).result, E_FAIL);
    // Running out of memory is passed on as it is, while another failure such as `E_ACCESSDENIED`
    // ends as a plain no-match, `E_FAIL`.
    preferred.systemResult = E_OUTOFMEMORY;
    EXPECT_EQ(pick(list.get(), preferred).result, E_OUTOFMEMORY);
    preferred.systemResult = E_ACCESSDENIED;
    EXPECT_EQ(pick(list.get(), preferred).result, E_FAIL);
    EXPECT_EQ(pick(list.get(), preferred).lang, u"");
}

TEST(LanguageChoice, NamesMatchWithoutCaseForAsciiLettersOnly)
{
    auto list = englishThenGerman();
    // U+0130 has to match itself exactly, so "tr-iR" misses it. "de" and "de-DE-x" show that
    // neither a prefix nor a longer name matches.
    list->entries.push_back({u"tr-\u0130R", u"T\u00fcrk\u00e7e", 0x41F});
    const struct {
        const char16_t* name;
        HRESULT result;
    } cases[] = {
        {u"EN-us", S_OK},      {u"de-de", S_OK},   {u"de", E_FAIL}, {u"de-DE-x", E_FAIL},
        {u"tr-\u0130R", S_OK}, {u"tr-iR", E_FAIL}, {u"", E_FAIL},
    };
    for (const auto& c : cases) {
        // Names come as a run of null-terminated strings closed by an empty one; the empty case is
        // thus a list with no names.
        std::u16string names = std::u16string(c.name) + u'\0';
        names.push_back(u'\0');
        LanguageEntry entry{};
        Holder<IStringTable> table;
        EXPECT_EQ(matchLanguageList(names.c_str(), 1, list.get(), &entry, table.put()), c.result)
            << utf16ToUtf8(c.name);
    }
    // A count larger than the names given stops at the list's end.
    const char16_t names[] = u"it-IT\0\0de-DE\0";
    LanguageEntry entry{};
    Holder<IStringTable> table;
    // "de-DE" lies behind the closing empty name and is on the list, so success would mean that
    // the read ran past the end.
    EXPECT_EQ(matchLanguageList(names, 5, list.get(), &entry, table.put()), E_FAIL);
}

TEST(LanguageChoice, FindsByTheLow16BitsOfTheIdAndReportsTheTablesFailure)
{
    auto list = englishThenGerman();
    LanguageEntry entry{};
    Holder<IStringTable> table;
    // 0x7FFF0407 cut to 16 bits is 0x0407, the German entry.
    ASSERT_EQ(findLanguageById(0x7FFF0407u, list.get(), &entry, table.put()), S_OK);
    EXPECT_EQ(std::u16string(entry.name), u"Deutsch");
    EXPECT_EQ(testing::languageMarker(table.get()), u"Deutsch");
    EXPECT_EQ(findLanguageById(0x40C, list.get(), &entry, table.put()), E_FAIL); // unreadable entry
    EXPECT_EQ(findLanguageById(0xFFFF, list.get(), &entry, table.put()), E_FAIL);

    list->entries[1].openResult = E_ACCESSDENIED;
    // The id is found this time, so the caller gets the table's own error instead of the `E_FAIL`
    // of an unknown id.
    EXPECT_EQ(findLanguageById(0x407, list.get(), &entry, table.put()), E_ACCESSDENIED);
    EXPECT_EQ(table.get(), nullptr);
    EXPECT_EQ(findLanguageById(0x407, nullptr, &entry, table.put()), E_POINTER);
}

} // namespace
} // namespace vm
