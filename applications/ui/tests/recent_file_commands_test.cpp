// Choosing a recent file: the save question, the new scene, the opening,
// and the entry that goes when its project cannot be opened; the sixteen
// commands in the registry; the host over a running context.
#include "applications/app/context/application_context.h"
#include "applications/ui/project_save_flow.h"
#include "applications/ui/recent_file_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using Paths = std::vector<std::u16string>;

class RecordingHost final : public RecentFileHost {
public:
    HRESULT askSaveProject(std::function<HRESULT()> proceed) override
    {
        calls.push_back(u"ask");
        if (cancel)
            return S_FALSE;
        if (saving) {
            afterSave = std::move(proceed);
            return S_OK;
        }
        return proceed();
    }
    HRESULT requestNewScene() override
    {
        calls.push_back(u"new");
        return newSceneResult;
    }
    HRESULT openProjectFile(const char16_t* path) override
    {
        calls.push_back(std::u16string(u"open ") + path);
        return openResult;
    }
    bool cancel = false;
    // The answer was Yes: what follows waits for the save's end.
    bool saving = false;
    std::function<HRESULT()> afterSave;
    HRESULT newSceneResult = S_OK;
    HRESULT openResult = S_OK;
    std::vector<std::u16string> calls;
};

RecentFileList listOf(std::initializer_list<const char16_t*> newestLast)
{
    RecentFileList list;
    for (const char16_t* path : newestLast)
        EXPECT_EQ(list.add(path), S_OK);
    return list;
}

TEST(RecentFileCommands, ChoosingAnEntryAsksThenOpensItInANewScene)
{
    RecentFileList list = listOf({u"/p/old", u"/p/new"});
    RecordingHost host;
    EXPECT_EQ(openProjectFromRecentList(&list, host, kCommandRecentFileFirst + 1), S_OK);
    EXPECT_EQ(host.calls, (Paths{u"ask", u"new", u"open /p/old"}));
    EXPECT_EQ(list.entries(), (Paths{u"/p/new", u"/p/old"}));

    // Cancelled at the save question: nothing else happens.
    host.calls.clear();
    host.cancel = true;
    EXPECT_EQ(openProjectFromRecentList(&list, host, kCommandRecentFileFirst), S_FALSE);
    EXPECT_EQ(host.calls, (Paths{u"ask"}));
    EXPECT_EQ(list.entries().size(), 2u);
}

TEST(RecentFileCommands, AnEntryThatCannotBeOpenedLeavesTheList)
{
    constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070002);
    RecentFileList list = listOf({u"/p/c", u"/p/b", u"/p/a"});
    RecordingHost host;
    host.openResult = kMissing;
    EXPECT_EQ(openProjectFromRecentList(&list, host, kCommandRecentFileFirst + 1), kMissing);
    EXPECT_EQ(list.entries(), (Paths{u"/p/a", u"/p/c"}));

    // A new scene that cannot be had: the entry goes too, and nothing opens.
    host.calls.clear();
    host.newSceneResult = E_UNEXPECTED;
    EXPECT_EQ(openProjectFromRecentList(&list, host, kCommandRecentFileFirst), E_UNEXPECTED);
    EXPECT_EQ(host.calls, (Paths{u"ask", u"new"}));
    EXPECT_EQ(list.entries(), (Paths{u"/p/c"}));
}

TEST(RecentFileCommands, AfterASaveTheOpeningAndTheEntrysFateWaitForItsEnd)
{
    constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070002);
    RecentFileList list = listOf({u"/p/b", u"/p/a"});
    RecordingHost host;
    host.saving = true;
    host.openResult = kMissing;
    EXPECT_EQ(openProjectFromRecentList(&list, host, kCommandRecentFileFirst + 1), S_OK);
    EXPECT_EQ(host.calls, (Paths{u"ask"}));
    EXPECT_EQ(list.entries().size(), 2u);
    ASSERT_TRUE(host.afterSave);

    // The save ended; meanwhile the list changed order.
    ASSERT_EQ(list.add(u"/p/b"), S_OK);
    EXPECT_EQ(host.afterSave(), kMissing);
    EXPECT_EQ(host.calls, (Paths{u"ask", u"new", u"open /p/b"}));
    EXPECT_EQ(list.entries(), (Paths{u"/p/a"}));
}

TEST(RecentFileCommands, IdsOutsideTheListAreRefusedWithoutTouchingAnything)
{
    RecentFileList list = listOf({u"/p/a", u"/p/b"});
    RecordingHost host;
    for (std::uint32_t id : {kCommandRecentFileFirst - 1, kCommandRecentFileFirst + 2, kCommandRecentFileLast,
                             kCommandRecentFileLast + 1, 0u})
        EXPECT_EQ(openProjectFromRecentList(&list, host, id), E_INVALIDARG) << id;
    EXPECT_EQ(openProjectFromRecentList(nullptr, host, kCommandRecentFileFirst), E_INVALIDARG);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(list.entries().size(), 2u);
}

TEST(RecentFileCommands, SixteenCommandsEnabledWhileTheirEntryExists)
{
    CommandRegistry registry;
    RecentFileList list = listOf({u"/p/a", u"/p/b"});
    RecordingHost host;
    ASSERT_EQ(registerRecentFileCommands(registry, list, host), S_OK);
    EXPECT_EQ(registry.commands().size(), 16u);
    std::uint32_t id = 0;
    ASSERT_TRUE(registry.resolve("ID_FILE_MRU_FILE1", id));
    EXPECT_EQ(id, kCommandRecentFileFirst);
    ASSERT_TRUE(registry.resolve("ID_FILE_MRU_FILE16", id));
    EXPECT_EQ(id, kCommandRecentFileLast);

    EXPECT_TRUE(registry.state(kCommandRecentFileFirst + 1).enabled);
    EXPECT_FALSE(registry.state(kCommandRecentFileFirst + 2).enabled);
    EXPECT_EQ(registry.invoke(kCommandRecentFileFirst + 2), E_ACCESSDENIED);
    EXPECT_EQ(registry.invoke(kCommandRecentFileFirst), S_OK);
    EXPECT_EQ(host.calls.back(), u"open /p/b");

    // The rule follows the list as it changes.
    ASSERT_EQ(list.add(u"/p/c"), S_OK);
    EXPECT_TRUE(registry.state(kCommandRecentFileFirst + 2).enabled);
    // A second registration finds the ids taken.
    EXPECT_EQ(registerRecentFileCommands(registry, list, host), E_INVALIDARG);
}

TEST(RecentFileCommands, OverTheContextAMissingProjectLeavesTheListAtOnce)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), {}), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // An unmodified project: nothing to ask, the opening goes ahead at once.
    ContextProjectSaveHost saveHost(*context, nullptr);
    ContextRecentFileHost host(*context, nullptr, &saveHost);
    RecentFileList list = listOf({u"/nonexistent-veldmark-dir/gone.vmproj"});
    const HRESULT hr = openProjectFromRecentList(&list, host, kCommandRecentFileFirst);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_TRUE(list.entries().empty());

    // The new scene it asked for runs on the queues; let it finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (context->isProcessingQueueBusy(false) && std::chrono::steady_clock::now() < deadline) {
        (void)context->pumpApplication();
        std::this_thread::yield();
    }
    (void)context->pumpApplication();
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vm
