// The help page task: when it brings the help view forward, when it asks
// the frame to navigate, and which shown locations count as the page.
#include "applications/app/jobs/common/help_page_task.h"

#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Closes the loop between navigating and looking: a navigation event rewrites shown, which
// FakeHost then reports as the current page, so a second request for that page finds it there. A
// relative page is recorded without its first character, "./tools/x.htm" as "/tools/x.htm"; the
// emptiness check matters because substr(1) throws on an empty string.
class FakeFrame final : public HelpPageFrame {
public:
    void activateViewOfType(std::int32_t viewType) override { activated.push_back(viewType); }
    void onAppEvent(std::uint32_t code, void* data) override
    {
        // A failed ASSERT returns from this function alone, so data of another event is not cast
        // to a HelpPageRequest, while the calling test runs on.
        ASSERT_EQ(code, kAppEventOpenHelpPage);
        const auto* request = static_cast<const HelpPageRequest*>(data);
        navigated.emplace_back(request->page);
        relative.push_back(request->relative);
        // The help view records where it went, as the pages do.
        shown = request->relative && !navigated.back().empty() ? navigated.back().substr(1) : navigated.back();
    }
    std::vector<std::int32_t> activated;
    std::vector<std::u16string> navigated;
    std::vector<std::uint8_t> relative;
    // Differs from the pages the open tests ask for, so a first request has somewhere to go.
    std::u16string shown = u"./help/start.htm";
};

class FakeHost final : public HelpPageHost {
public:
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and gtest does
    // not allow that in a constructor.
    FakeHost() { EXPECT_EQ(createPropertySet(settings.put()), S_OK); }
    HelpPageFrame* mainFrame() override { return hasFrame ? &frame : nullptr; }
    IPropertySet* userSettings() override { return settings.get(); }
    HRESULT queryAppProperty(std::int32_t id, VARIANT* out) override
    {
        // The variant's type tag and the member written must agree: VT_I2 goes with iVal here,
        // VT_BSTR with bstrVal below.
        if (id == kPropertyHelpHold) {
            out->vt = VT_I2;
            out->iVal = hold;
            return S_OK;
        }
        if (id != kPropertyShownHelpPage)
            return E_INVALIDARG;
        // A new string is allocated per query and goes out with the variant, so whoever receives
        // it has to clear it.
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(frame.shown.c_str());
        return S_OK;
    }
    HRESULT postMainTask(ITask* task) override
    {
        // Tasks are kept and not run, so the test chooses when the posted work happens.
        posted.emplace_back(task);
        return S_OK;
    }
    FakeFrame frame;
    bool hasFrame = true;
    std::int16_t hold = 0;
    // Starts with nothing set, which the open-help test relies on being read as off.
    Holder<IPropertySet> settings;
    std::vector<Holder<ITask>> posted;
};

TEST(HelpPageTask, ShownPageMatchesOnlyTheSamePath)
{
    struct Case {
        const char16_t* shown;
        const char16_t* page;
        bool relative;
        bool expected;
    };
    // For a relative page the leading dot does not count: "./tools/set.htm" matches
    // "/tools/set.htm", "./tools/set.htm" and "tools/set.htm", but not "/old/tools/set.htm", as
    // the paths must agree from their start. A shown "#Top" or "?x=1" is ignored when the page
    // names no fragment; a page with "#Top" needs that same fragment.
    const Case cases[] = {
        {u"/tools/reset.htm", u"./tools/set.htm", true, false},
        {u"./tools/reset.htm", u"./tools/set.htm", true, false},
        {u"/tools/set.htm", u"./tools/set.htm", true, true},
        {u"./tools/set.htm", u"./tools/set.htm", true, true},
        {u"/tools/set.htm#Top", u"./tools/set.htm", true, true},
        {u"/tools/set.htm?x=1", u"./tools/set.htm", true, true},
        {u"/tools/set.htm", u"./tools/set.htm#Top", true, false},
        {u"/tools/set.htm#Top", u"./tools/set.htm#Top", true, true},
        {u"/tools/set.htm#Other", u"./tools/set.htm#Top", true, false},
        {u"/tools/set.htm.bak", u"./tools/set.htm", true, false},
        {u"/old/tools/set.htm", u"./tools/set.htm", true, false},
        {u"tools/set.htm", u"tools/set.htm", false, true},
        {u"/tools/set.htm", u"tools/set.htm", false, false},
        {u"./help/start.htm", u"./help/start.htm", true, true},
        {u"tools/set.htm", u"./tools/set.htm", true, true},
        {u"tools/set.htm#Top", u"./tools/set.htm#Top", true, true},
        {u"tools/reset.htm", u"./tools/set.htm", true, false},
        {u"old/tools/set.htm", u"./tools/set.htm", true, false},
    };
    // The failure text narrows each char16_t to char, which stays readable while the table's
    // locations are ASCII.
    for (const Case& c : cases)
        EXPECT_EQ(helpPageIsShown(c.shown, c.page, c.relative), c.expected)
            << std::string(c.shown, c.shown + std::char_traits<char16_t>::length(c.shown));
}

TEST(HelpPageTask, NavigatesAwayFromAPageWhoseLocationMerelyHoldsTheWantedOne)
{
    // The second location has the wanted path as a prefix and the third as a suffix, so a plain
    // substring search would wrongly stop here.
    for (const char16_t* shown : {u"/tools/reset.htm", u"/tools/set.html", u"/old/tools/set.htm"}) {
        // A new host per location, since navigating overwrites shown and adds to the recorded
        // pages.
        FakeHost host;
        host.frame.shown = shown;
        EXPECT_EQ(openHelpPage(host, u"./tools/set.htm", {}), S_OK);
        EXPECT_EQ(host.frame.navigated, (std::vector<std::u16string>{u"./tools/set.htm"}));
        EXPECT_EQ(host.frame.relative, (std::vector<std::uint8_t>{1}));
    }
}

TEST(HelpPageTask, TheSamePageTwiceNavigatesOnce)
{
    FakeHost host;
    Holder<ITask> task;
    // The host lives on the stack, so the shared_ptr gets a deleter that does nothing. The host is
    // declared before the task and therefore outlives it.
    ASSERT_EQ(openHelpTask(task.put(), std::shared_ptr<HelpPageHost>(&host, [](HelpPageHost*) {}), u"./tools/x.htm"),
              S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    // The first run left "/tools/x.htm" as the shown page, which matches the relative
    // "./tools/x.htm".
    EXPECT_EQ(task->Invoke(0, nullptr), S_FALSE);
    EXPECT_EQ(host.frame.navigated.size(), 1u);
}

TEST(HelpPageTask, OpenHelpSettingDecidesWhetherTheHelpViewComesForward)
{
    FakeHost host;
    // Off: no pane switches, but an open help view still navigates.
    EXPECT_EQ(openHelpPage(host, u"./tools/a.htm", {}), S_OK);
    EXPECT_TRUE(host.frame.activated.empty());
    EXPECT_EQ(host.frame.navigated.size(), 1u);
    ASSERT_EQ(host.settings->SetBool(kOpenHelpSetting, 1), S_OK);
    EXPECT_EQ(openHelpPage(host, u"./tools/b.htm", {}), S_OK);
    EXPECT_EQ(host.frame.activated, (std::vector<std::int32_t>{kHelpViewType}));
    ASSERT_EQ(host.settings->SetBool(kOpenHelpSetting, 0), S_OK);
    HelpPageOptions forced;
    forced.force = true;
    // The setting is off again, so this second activation comes from force, and it happens even
    // though the result says there was nowhere to navigate.
    EXPECT_EQ(openHelpPage(host, u"./tools/b.htm", forced), S_FALSE); // shown already
    EXPECT_EQ(host.frame.activated.size(), 2u);
}

TEST(HelpPageTask, HeldHelpEmptyPageAndMissingFrame)
{
    FakeHost host;
    host.hold = 1;
    EXPECT_EQ(openHelpPage(host, u"./tools/a.htm", {}), S_FALSE);
    HelpPageOptions skip;
    skip.skipStateCheck = true;
    // The hold is still 1 here; skipping the state check is what lets the same request through.
    EXPECT_EQ(openHelpPage(host, u"./tools/a.htm", skip), S_OK);
    host.hold = 0;
    // An empty page always reaches the frame, whatever is shown.
    host.frame.shown.clear();
    EXPECT_EQ(openHelpPage(host, u"", {}), S_OK);
    EXPECT_EQ(openHelpPage(host, u"", {}), S_OK);
    // One navigation with the check skipped plus two for the empty page; the held request added
    // none.
    EXPECT_EQ(host.frame.navigated.size(), 3u);
    host.hasFrame = false;
    EXPECT_EQ(openHelpPage(host, u"./tools/b.htm", {}), E_FAIL);
}

TEST(HelpPageTask, PostingSubmitsOneTaskToTheMainQueue)
{
    auto host = std::make_shared<FakeHost>();
    EXPECT_EQ(postHelpPage(host, u"./tools/c.htm"), S_OK);
    ASSERT_EQ(host->posted.size(), 1u);
    EXPECT_EQ(host->posted[0]->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(host->frame.navigated, (std::vector<std::u16string>{u"./tools/c.htm"}));
    // The host's list holds the task in turn, so without clearing it the two would keep each other
    // alive after the test.
    host->posted.clear(); // the task holds the host
    Holder<ITask> task;
    EXPECT_EQ(openHelpTask(task.put(), nullptr, u"x"), E_INVALIDARG);
    EXPECT_EQ(openHelpTask(nullptr, host, u"x"), E_POINTER);
}

} // namespace
} // namespace vm
