/*
 * Runs the choice and the change of the interface language through an application context whose
 * catalogue, preferred languages and window are fakes. applyStartUpLanguage makes the first
 * choice, switchInterfaceLanguage changes it directly, and postLanguageChange does so by way of
 * the application's pump. The tests read the outcome from string 101 as shown, the redraws and
 * ribbon texts, the boxes and the stored setting. Texts are looked up without naming a context, so
 * the translation in use is shared state that TearDown has to release.
 */
#include "applications/app/context/interface_language.h"

#include "applications/app/context/tests/context_fixture.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/localisation/testing/fake_language_list.h"
#include "applications/core/resources/string_resources.h"
#include "platform/ui/testing/fake_preferred_languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing::FakeLanguageList;
using testing::FakePreferredLanguages;

// A window whose boxes take scripted answers and whose frame and ribbon
// record what reaches them.
class LanguageUi final : public UiServices {
public:
    bool hasMainWindow() override { return window; }
    void deliverToMainWindow(std::uint32_t code, void*) override
    {
        if (code == kAppEventLanguageChanged)
            ++redraws;
    }
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    // Answers are used up in order. A box that no answer was scripted for is reported as closed,
    // but it is still recorded, so an unexpected question shows in boxes.
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        boxes.push_back(std::u16string(box.title) + u" | " + box.text);
        if (answers.empty())
            return kChoiceBoxClosed;
        const std::int32_t answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void setWaitCursor(bool) override {}
    HRESULT applyRibbonTexts(IStringTable* language, std::uint32_t*) override
    {
        ribbons.push_back(testing::languageMarker(language));
        return S_OK;
    }

    bool window = true;
    std::deque<std::int32_t> answers;
    std::vector<std::u16string> boxes;
    std::vector<std::u16string> ribbons;
    int redraws = 0;
};

// list is borrowed from the fixture, whose holder keeps it alive, and each successful open adds a
// reference for the caller. A null list plays a catalogue that cannot be opened; opens counts
// those tries too.
class CatalogueServices final : public DataStoreService {
public:
    HRESULT openLocalisationCatalogue(ILanguageList** out) override
    {
        ++opens;
        *out = nullptr;
        if (!list)
            return E_FAIL;
        list->AddRef();
        *out = list;
        return S_OK;
    }
    ILanguageList* list = nullptr;
    int opens = 0;
};

constexpr std::uint32_t kEnglish = 0x409;
constexpr std::uint32_t kGerman = 0x407;
constexpr std::uint32_t kFrench = 0x40C;
// "Ok" on the Ok/Cancel box, and its Cancel.
constexpr std::int32_t kFirstButton = 6;
constexpr std::int32_t kThirdButton = 2;

struct InterfaceLanguageTest : ContextFixture {
    void SetUp() override
    {
        list = Holder<FakeLanguageList>(new FakeLanguageList);
        list->entries = {
            {u"en-US", u"English", kEnglish}, {u"de-DE", u"Deutsch", kGerman}, {u"fr-FR", u"Fran\u00e7ais", kFrench}};
        catalogue.list = list.get();
        preferred.user = {u"de-DE", u"en-US"};
    }
    void TearDown() override
    {
        // The base's teardown goes first and the retained tables are released after it, so that a
        // translation put in use by one test does not show in the next.
        ContextFixture::TearDown();
        releaseRetainedTranslationTables();
    }
    void startWith(UiServices* ui)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        options.log = &log;
        options.services = ContextServices::of(services);
        // Set after ContextServices::of, because that assignment replaces the whole set of
        // services and would undo it.
        options.services.dataStores = &catalogue;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
    }
    // The text of string 101 as the program shows it: the language's name
    // while a translation is in use.
    std::u16string shownText()
    {
        char16_t buffer[256];
        const char16_t* text = loadLocalizedStringBuffer(101, buffer, 256, u"");
        // The text may lie in the local buffer, so it is copied into the returned string before
        // the buffer goes.
        return text ? text : u"";
    }
    // -1 means that no choice has been stored.
    std::int32_t stored() { return context->userSettings()->GetInt32(kUiLanguageKey, -1); }
    bool announced(const std::u16string& key)
    {
        return std::find(services.reactions.begin(), services.reactions.end(), key) != services.reactions.end();
    }

    Holder<FakeLanguageList> list;
    CatalogueServices catalogue;
    FakePreferredLanguages preferred;
    LanguageUi ui;
    HeadlessUiServices headless;
};

TEST_F(InterfaceLanguageTest, StartUpPicksThePreferredLanguageWithoutAskingAndStaysAutomatic)
{
    startWith(&ui);
    ASSERT_EQ(applyStartUpLanguage(*context, &preferred), S_OK);
    // German comes first in the user's list and is in the catalogue.
    EXPECT_EQ(shownText(), u"Deutsch");
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ui.redraws, 1);
    EXPECT_EQ(ui.ribbons, std::vector<std::u16string>{u"Deutsch"});
    EXPECT_EQ(context->interfaceLanguageId(), kAutomaticLanguageId);
    // The automatic choice is not replaced by the language it found.
    EXPECT_EQ(stored(), -1);

    // Asking for the same again does nothing at all.
    LanguageSwitch again;
    again.ask = true;
    again.preferred = &preferred;
    EXPECT_EQ(switchInterfaceLanguage(*context, again), S_OK);
    EXPECT_EQ(ui.redraws, 1);
    // Still the one table opened at start-up: the second request ended before it reached the
    // catalogue's tables.
    EXPECT_EQ(list->opened.size(), 1u);
}

TEST_F(InterfaceLanguageTest, TheRedrawWithoutAMainWindowIsHeardByTheListenersAndAnswersSFalse)
{
    startWith(&headless);
    Holder<RecordingListener> listener(new RecordingListener(&journal, "listener"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    context->userSettings()->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(kFrench));
    // The stored French goes before the preferred German. S_FALSE is a success code: the texts
    // have changed, there was just no window to redraw.
    EXPECT_EQ(applyStartUpLanguage(*context, &preferred), S_FALSE);
    EXPECT_EQ(shownText(), u"Fran\u00e7ais");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "listener:" + std::to_string(kAppEventLanguageChanged)), 1);
    EXPECT_TRUE(headless.messages().empty());
}

TEST_F(InterfaceLanguageTest, ARefusedSwitchKeepsTheTextsAndPutsTheStoredChoiceBack)
{
    startWith(&ui);
    context->userSettings()->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(kGerman));
    ASSERT_EQ(applyStartUpLanguage(*context, &preferred), S_OK);
    ASSERT_EQ(shownText(), u"Deutsch");

    // The settings store French and ask for it; the user cancels.
    context->userSettings()->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(kFrench));
    ui.answers = {kThirdButton};
    ASSERT_EQ(postLanguageChange(*context, kFrench), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(ui.boxes, std::vector<std::u16string>{u"Set Language | Are you sure you want to set UI language to "
                                                    u"'Fran\u00e7ais'"});
    EXPECT_EQ(shownText(), u"Deutsch");
    EXPECT_EQ(ui.redraws, 1);
    // The choice goes back to German, the language that was in use, and not to the French stored
    // just before the request.
    EXPECT_EQ(stored(), static_cast<std::int32_t>(kGerman));
    // Storing a value from the test announces nothing, as the second half shows, so this entry
    // comes from the choice being put back.
    EXPECT_TRUE(announced(kUiLanguageKey));

    // Confirmed, it switches and the stored choice already names it.
    services.reactions.clear();
    context->userSettings()->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(kFrench));
    ui.answers = {kFirstButton};
    ASSERT_EQ(postLanguageChange(*context, kFrench), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(shownText(), u"Fran\u00e7ais");
    // Start-up made the first redraw, the refused switch none, and this one the second.
    EXPECT_EQ(ui.redraws, 2);
    EXPECT_EQ(ui.ribbons.back(), u"Fran\u00e7ais");
    EXPECT_EQ(stored(), static_cast<std::int32_t>(kFrench));
    EXPECT_FALSE(announced(kUiLanguageKey));
}

TEST_F(InterfaceLanguageTest, NamingTheLanguageAlreadyShownNeitherAsksNorRevertsTheChoice)
{
    startWith(&ui);
    ASSERT_EQ(applyStartUpLanguage(*context, &preferred), S_OK); // automatic: German
    // The settings name German itself; the id's high bits do not matter.
    context->userSettings()->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(kGerman));
    LanguageSwitch request;
    // 0x10000 | 0x407 is 0x10407, whose low 16 bits name German. That language is already shown,
    // so no box appears although ask is set, yet the new id is kept in full.
    request.languageId = 0x10000 | kGerman;
    request.ask = true;
    EXPECT_EQ(switchInterfaceLanguage(*context, request), S_OK);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ui.redraws, 1);
    EXPECT_EQ(context->interfaceLanguageId(), 0x10000 | kGerman);
    EXPECT_EQ(stored(), static_cast<std::int32_t>(kGerman));
}

TEST_F(InterfaceLanguageTest, AFailedSwitchChangesNothingButTheStoredChoice)
{
    startWith(&ui);
    // The catalogue has no Japanese, so the user's list yields nothing and the system's list is
    // tried next.
    preferred.user = {u"ja-JP"};
    preferred.system = {u"en-US"};
    ASSERT_EQ(applyStartUpLanguage(*context, &preferred), S_OK);
    ASSERT_EQ(shownText(), u"English"); // the system's list

    context->userSettings()->SetInt32(kUiLanguageKey, 0x411);
    LanguageSwitch unknown;
    unknown.languageId = 0x411;
    EXPECT_EQ(switchInterfaceLanguage(*context, unknown), E_FAIL);
    EXPECT_EQ(shownText(), u"English");
    // The choice before was automatic, so that is what is put back, not the English it had led to.
    // The unknown id 0x411 does not stay stored.
    EXPECT_EQ(stored(), static_cast<std::int32_t>(kAutomaticLanguageId));

    // A table that cannot be read is the switch's failure too.
    list->entries[2].openResult = E_ACCESSDENIED;
    LanguageSwitch broken;
    broken.languageId = kFrench;
    // The error from opening the French table comes out unchanged, and the single redraw below is
    // still the one from start-up.
    EXPECT_EQ(switchInterfaceLanguage(*context, broken), E_ACCESSDENIED);
    EXPECT_EQ(shownText(), u"English");
    EXPECT_EQ(ui.redraws, 1);
}

TEST_F(InterfaceLanguageTest, WithoutACatalogueTheBuiltInTextsStayAndTheChoiceIsKept)
{
    // Has to happen before the context is created, since start-up already tries to open the
    // catalogue.
    catalogue.list = nullptr;
    startWith(&ui);
    EXPECT_EQ(applyStartUpLanguage(*context, &preferred), E_FAIL);
    // Start-up tried once, the switch once more.
    EXPECT_EQ(catalogue.opens, 2);
    EXPECT_EQ(shownText(), std::u16string(findStringResource(101))); // the program's own text
    EXPECT_EQ(stored(), -1);
    EXPECT_EQ(ui.redraws, 0);
    Holder<IStringTable> table;
    EXPECT_EQ(context->getTranslationTable(table.put()), E_FAIL);
}

} // namespace
} // namespace vm
