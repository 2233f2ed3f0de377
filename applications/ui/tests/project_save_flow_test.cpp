// Asking before the project is replaced: every answer of the save question
// and the save dialog, the extension a chosen name gets, and the opening
// that waits for the save's end, over a scripted host and over a running
// context.
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/ui/project_save_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing_support::ProjectContextFixture;
using Calls = std::vector<std::u16string>;

// Drives askSaveProject, saveCurrentProject and openProjectAfterAsking, first over a host scripted
// through its fields, then over ContextProjectSaveHost on a running context. The scripted host
// logs calls in order and parks the end of each queued save, so a test can look at the state while
// a save is unfinished and then end it with a chosen result. In the context tests the writer runs
// on the processing thread and is held back through services.mutex, while the test itself pumps
// the main queue that brings the save's end back. What both halves check is that the old project
// is replaced only after its save has succeeded.
constexpr char16_t kQuestionText[] = u"Currently opened project will be closed. Would you like to save it?";

// Records every call; a queued save waits until the test ends it.
class ScriptedSaveHost final : public ProjectSaveHost {
public:
    bool viewerMode() override { return viewer; }
    bool projectModified() override { return modified; }
    std::u16string projectPath() override { return path; }
    std::int32_t askSaveQuestion(const char16_t* title, const char16_t* text) override
    {
        // The order goes to `calls` as a short word and the full wording to `questions`, so tests
        // of the order need not repeat the text.
        calls.push_back(u"ask");
        questions.push_back(std::u16string(title) + u"|" + text);
        return answer;
    }
    HRESULT chooseSavePath(const char16_t* title, StringHolder& chosen) override
    {
        calls.push_back(std::u16string(u"dialog ") + title);
        // The path is written only on S_OK; after a cancel (S_FALSE) or a failure `chosen` stays
        // as it was.
        if (dialogResult == S_OK) {
            EXPECT_EQ(setString(chosen, dialogPath.c_str()), S_OK);
        }
        return dialogResult;
    }
    HRESULT queueSave(const char16_t* target, std::function<void(HRESULT)> ended) override
    {
        calls.push_back(std::u16string(u"save ") + target);
        // The callback is parked and S_OK returned at once, so the caller's result says that the
        // save was queued, not how it went.
        pending.push_back(std::move(ended));
        return S_OK;
    }
    HRESULT requestNewScene() override
    {
        calls.push_back(u"new");
        return newSceneResult;
    }
    HRESULT openProjectFile(const char16_t* target) override
    {
        calls.push_back(std::u16string(u"open ") + target);
        return openResult;
    }

    // The processing thread's save has ended: its end runs as the main
    // queue would run it.
    void endSaves(HRESULT result)
    {
        // The list is moved out before the callbacks run, so a callback that queues another save
        // adds to a fresh list and not to the one being walked.
        auto ends = std::move(pending);
        pending.clear();
        for (auto& ended : ends)
            ended(result);
    }

    bool viewer = false;
    bool modified = true;
    std::u16string path;
    std::int32_t answer = kSaveAnswerYes;
    // By default the dialog is cancelled, so a test that needs a chosen path must set both this
    // and dialogPath.
    HRESULT dialogResult = S_FALSE;
    std::u16string dialogPath;
    HRESULT newSceneResult = S_OK;
    HRESULT openResult = S_OK;
    Calls calls;
    Calls questions;
    std::vector<std::function<void(HRESULT)>> pending;
};

struct FlowCase {
    const char* name;
    bool viewer;
    bool modified;
    const char16_t* path;
    std::int32_t answer;
    HRESULT dialogResult;
    const char16_t* dialogPath;
    // Used only by rows that queue a save; it is what the parked callback receives.
    HRESULT saveResult;
    // What askSaveProject itself returns. For a queued save that is S_OK even if the save fails
    // later.
    HRESULT expected;
    Calls callsBeforeSaveEnds;
    // For a row that queues no save these calls are expected as soon as askSaveProject returns.
    Calls callsAfterSaveEnds;
};

TEST(ProjectSaveFlow, TheQuestionAndTheSaveDecideWhetherAndWhenTheProjectGoes)
{
    // No other path in the table yields this value, so a row expecting it proves that the result
    // of the proceed callback was passed through.
    constexpr HRESULT kProceedResult = E_ABORT;
    // In "yes with a path" the call returns S_OK with "ask" and "save /p/a" logged, and "proceed"
    // appears only after endSaves(S_OK). In "yes, the save fails" the start is the same, but
    // endSaves(E_FAIL) logs "failed" instead. An answer that is neither Yes nor No, such as 1,
    // counts as a cancel.
    const FlowCase cases[] = {
        {"not modified", false, false, u"/p/a", kSaveAnswerYes, S_OK, u"", S_OK, kProceedResult, {}, {u"proceed"}},
        {"viewer mode", true, true, u"/p/a", kSaveAnswerYes, S_OK, u"", S_OK, kProceedResult, {}, {u"proceed"}},
        {"no", false, true, u"/p/a", kSaveAnswerNo, S_OK, u"", S_OK, kProceedResult, {u"ask"}, {u"proceed"}},
        {"cancel", false, true, u"/p/a", kSaveAnswerCancel, S_OK, u"", S_OK, S_FALSE, {u"ask"}, {}},
        {"box closed otherwise", false, true, u"/p/a", 1, S_OK, u"", S_OK, S_FALSE, {u"ask"}, {}},
        {"yes with a path",
         false,
         true,
         u"/p/a",
         kSaveAnswerYes,
         S_OK,
         u"",
         S_OK,
         S_OK,
         {u"ask", u"save /p/a"},
         {u"proceed"}},
        {"yes, dialog cancelled",
         false,
         true,
         u"",
         kSaveAnswerYes,
         S_FALSE,
         u"",
         S_OK,
         S_FALSE,
         {u"ask", u"dialog Save Project"},
         {}},
        {"yes, dialog fails",
         false,
         true,
         u"",
         kSaveAnswerYes,
         E_FAIL,
         u"",
         S_OK,
         E_FAIL,
         {u"ask", u"dialog Save Project"},
         {}},
        {"yes, dialog name gets the extension",
         false,
         true,
         u"",
         kSaveAnswerYes,
         S_OK,
         u"/p/b",
         S_OK,
         S_OK,
         {u"ask", u"dialog Save Project", u"save /p/b.vmproj"},
         {u"proceed"}},
        {"yes, dialog name keeps its extension",
         false,
         true,
         u"",
         kSaveAnswerYes,
         S_OK,
         u"/p/C.VMPROJ",
         S_OK,
         S_OK,
         {u"ask", u"dialog Save Project", u"save /p/C.VMPROJ"},
         {u"proceed"}},
        {"yes, the save fails",
         false,
         true,
         u"/p/a",
         kSaveAnswerYes,
         S_OK,
         u"",
         E_FAIL,
         S_OK,
         {u"ask", u"save /p/a"},
         {u"failed"}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSaveHost host;
        host.viewer = c.viewer;
        host.modified = c.modified;
        host.path = c.path;
        host.answer = c.answer;
        host.dialogResult = c.dialogResult;
        host.dialogPath = c.dialogPath;
        const HRESULT hr = askSaveProject(
            host,
            [&host] {
                host.calls.push_back(u"proceed");
                return kProceedResult;
            },
            [&host] { host.calls.push_back(u"failed"); });
        EXPECT_EQ(hr, c.expected);
        Calls expected = c.callsBeforeSaveEnds;
        // What runs at once is there before any save ends.
        if (host.pending.empty())
            expected.insert(expected.end(), c.callsAfterSaveEnds.begin(), c.callsAfterSaveEnds.end());
        EXPECT_EQ(host.calls, expected);
        // Nothing was queued, so there is no save to end and the row is finished.
        if (host.pending.empty())
            continue;
        host.endSaves(c.saveResult);
        expected.insert(expected.end(), c.callsAfterSaveEnds.begin(), c.callsAfterSaveEnds.end());
        EXPECT_EQ(host.calls, expected);
    }
}

TEST(ProjectSaveFlow, TheQuestionUsesTheProgramsTexts)
{
    ScriptedSaveHost host;
    host.answer = kSaveAnswerCancel;
    // The failure callback may be left out. Cancel keeps the run to the question alone.
    EXPECT_EQ(askSaveProject(host, [] { return S_OK; }), S_FALSE);
    EXPECT_EQ(host.questions, (Calls{std::u16string(u"Save Project|") + kQuestionText}));
}

TEST(ProjectSaveFlow, SavingAsksForAPathWhenForcedOrWithoutOne)
{
    ScriptedSaveHost host;
    host.path = u"/p/a";
    host.dialogResult = S_OK;
    host.dialogPath = u"/q/b.vmproj";
    // A marker that neither the host nor the save returns here; while `ended` holds it, the
    // callback has not run.
    constexpr HRESULT kNotEnded = static_cast<HRESULT>(0x8000000A);
    HRESULT ended = kNotEnded;
    // Forcing brings up the dialog although the project has the path /p/a, and the save goes to
    // the chosen name.
    EXPECT_EQ(saveCurrentProject(host, true, [&](HRESULT r) { ended = r; }), S_OK);
    EXPECT_EQ(host.calls, (Calls{u"dialog Save Project", u"save /q/b.vmproj"}));
    EXPECT_EQ(ended, kNotEnded);
    host.endSaves(E_FAIL);
    EXPECT_EQ(ended, E_FAIL);

    // Viewer mode saves nothing and never ends.
    host.calls.clear();
    host.viewer = true;
    EXPECT_EQ(saveCurrentProject(host, false, [&](HRESULT r) { ended = r; }), S_FALSE);
    EXPECT_TRUE(host.calls.empty());
    // An empty list shows that the callback was not even handed to the host.
    EXPECT_TRUE(host.pending.empty());
}

TEST(ProjectSaveFlow, TheProjectExtensionIsAddedOnlyWhenMissing)
{
    // The extension is matched without regard to case and only at the very end: A.VmProj stays,
    // while a.vmproj.bak gets a second one. A null or empty path gives the bare extension.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/p/a", u"/p/a.vmproj"},
        {u"/p/a.vmproj", u"/p/a.vmproj"},
        {u"/p/A.VmProj", u"/p/A.VmProj"},
        {u"/p/a.vmpro", u"/p/a.vmpro.vmproj"},
        {u"/p/a.vmproj.bak", u"/p/a.vmproj.bak.vmproj"},
        {u"", u".vmproj"},
        {nullptr, u".vmproj"},
    };
    // The message shows just the first character of the path. For the empty string that is its
    // terminating zero, which is still inside the literal.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(withProjectExtension(path), expected) << (path ? std::string(path, path + 1) : "null");
}

TEST(ProjectSaveFlow, OpeningWaitsUntilTheSaveHasEnded)
{
    ScriptedSaveHost host;
    host.path = u"/p/old";
    EXPECT_EQ(openProjectAfterAsking(host, u"/p/next.vmproj"), S_OK);
    // The processing thread may still be writing the project: nothing may
    // replace it yet.
    EXPECT_EQ(host.calls, (Calls{u"ask", u"save /p/old"}));
    host.endSaves(S_OK);
    EXPECT_EQ(host.calls, (Calls{u"ask", u"save /p/old", u"new", u"open /p/next.vmproj"}));

    // A failed save keeps the project open.
    host.calls.clear();
    EXPECT_EQ(openProjectAfterAsking(host, u"/p/next.vmproj"), S_OK);
    // No failure callback is involved here: the missing "new" and "open" are the sign that the
    // project was kept.
    host.endSaves(E_ACCESSDENIED);
    EXPECT_EQ(host.calls, (Calls{u"ask", u"save /p/old"}));
}

TEST(ProjectSaveFlow, OpeningAtOnceAnswersTheFirstFailure)
{
    ScriptedSaveHost host;
    // With nothing to save the opening runs inside the call, so its result can be returned
    // directly.
    host.modified = false;
    host.openResult = E_UNEXPECTED;
    EXPECT_EQ(openProjectAfterAsking(host, u"/p/x"), E_UNEXPECTED);
    EXPECT_EQ(host.calls, (Calls{u"new", u"open /p/x"}));

    host.calls.clear();
    // openResult is still E_UNEXPECTED from above, yet E_ACCESSDENIED comes back and no "open" is
    // logged: the first failure stops the sequence.
    host.newSceneResult = E_ACCESSDENIED;
    EXPECT_EQ(openProjectAfterAsking(host, u"/p/x"), E_ACCESSDENIED);
    EXPECT_EQ(host.calls, (Calls{u"new"}));

    host.calls.clear();
    host.modified = true;
    host.answer = kSaveAnswerCancel;
    EXPECT_EQ(openProjectAfterAsking(host, u"/p/x"), S_FALSE);
    EXPECT_EQ(host.calls, (Calls{u"ask"}));
    // The answer is still Cancel, which would give S_FALSE, so E_INVALIDARG shows that the target
    // is checked ahead of the answer.
    EXPECT_EQ(openProjectAfterAsking(host, nullptr), E_INVALIDARG);
    EXPECT_EQ(openProjectAfterAsking(host, u""), E_INVALIDARG);
}

// A running context whose main window answers the save question Yes.
struct ProjectSaveFlowInContext : ProjectContextFixture {
    void SetUp() override
    {
        ui.messageAnswer = kSaveAnswerYes;
        start();
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->setProjectPath(u"/p/old"), S_OK);
        (void)context->markProjectModified(true);
        // Takes a copy of the saves done so far whenever a new project is ready, which lets a test
        // prove the order of save and new scene afterwards. The lock is needed because the writer
        // uses the same data on the processing thread.
        listener->onEvent = [this](std::uint32_t code, void*) {
            if (code != kAppEventNewProjectReady)
                return;
            std::lock_guard<std::mutex> lock(services.mutex);
            savesAtNewScene.push_back(services.saves);
        };
    }

    // Pumps the main queue until `done` holds (or the bound passes).
    template <class Done>
    bool pumpUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + testing_support::kThreadWaitBound;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // pumping. Pumping is what lets calls posted to the main queue run at all; merely waiting
        // would not bring the save's end.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            (void)context->pumpApplication();
            std::this_thread::yield();
        }
        return true;
    }

    // Everything queued on the processing queue so far has run and what it
    // posted to the main queue has run too.
    bool drainQueues()
    {
        bool drained = false;
        // The marker makes two hops, through the processing queue and then the main queue, and so
        // lands behind the work queued earlier on both.
        auto mark = [this, &drained]() -> HRESULT {
            return postMainCall(*context, [&drained]() -> HRESULT {
                drained = true;
                return S_OK;
            });
        };
        auto* task = new CallTask<decltype(mark)>(std::move(mark));
        // The Holder owns the new task from here, so it is released on the early return as well.
        Holder<ITask> holder(static_cast<ITask*>(task));
        if (FAILED(context->postProcessingTask(holder.get())))
            return false;
        return pumpUntil([&] { return drained; });
    }

    // One entry for each new-project event, holding the paths saved by then.
    std::vector<std::vector<std::u16string>> savesAtNewScene;
};

TEST_F(ProjectSaveFlowInContext, TheNewSceneStartsOnlyAfterTheOldProjectIsSaved)
{
    ContextProjectSaveHost host(*context, nullptr);
    bool proceeded = false;
    {
        // The save blocks in the project writer while the lock is held:
        // the processing thread is still writing the old project.
        std::unique_lock<std::mutex> writing(services.mutex);
        const HRESULT hr = askSaveProject(host, [&] {
            proceeded = true;
            return host.requestNewScene();
        });
        EXPECT_EQ(hr, S_OK);
        // The call has returned while the writer is still blocked, so proceeding now would mean
        // replacing a project that is being written.
        EXPECT_FALSE(proceeded);
    }
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{kQuestionText}));
    // The wait comes after the block because the writer and the listener both need the mutex that
    // was held there.
    ASSERT_TRUE(pumpUntil([&] { return !savesAtNewScene.empty(); }));
    EXPECT_TRUE(proceeded);
    EXPECT_EQ(savesAtNewScene.front(), (std::vector<std::u16string>{u"/p/old"}));
    EXPECT_FALSE(context->isProjectModified());
    ASSERT_TRUE(drainQueues());
}

TEST_F(ProjectSaveFlowInContext, AFailedSaveKeepsTheProjectOpen)
{
    // Must be set before the save is queued, since the writer reads it on its own thread.
    services.saveResult = E_ACCESSDENIED;
    ContextProjectSaveHost host(*context, nullptr);
    bool proceeded = false;
    EXPECT_EQ(askSaveProject(host,
                             [&] {
                                 proceeded = true;
                                 return host.requestNewScene();
                             }),
              S_OK);
    // The test expects something not to happen, so there is no condition to wait for; the absence
    // means something only once all queued work has run.
    ASSERT_TRUE(drainQueues());
    EXPECT_FALSE(proceeded);
    EXPECT_TRUE(savesAtNewScene.empty());
    // The unsaved changes must remain marked, or the next attempt to replace the project would not
    // ask about them.
    EXPECT_TRUE(context->isProjectModified());
    StringHolder path;
    ASSERT_EQ(context->getProjectPath(path.put()), S_OK);
    EXPECT_TRUE(stringEquals(path, u"/p/old"));
}

// The current component takes its view state from the scene here, on the
// thread the scene belongs to, before the writer runs: the writer is still
// held when the region is already in the metadata.
TEST_F(ProjectSaveFlowInContext, TheCurrentComponentStoresItsViewStateBeforeTheSaveIsQueued)
{
    Holder<ComponentEntry> entry;
    ASSERT_EQ(createComponentEntry(entry.put()), S_OK);
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 2));
    ASSERT_EQ(entry->initComponentEntry(component.get(), 0, {}), S_OK);
    ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    ASSERT_EQ(context->setCurrentComponent(entry.get()), S_OK);
    Holder<ISceneGroup> group;
    // The view state is read from the scene, so the box has to hang under this group before the
    // save starts.
    ASSERT_EQ(context->renderScene()->getNodeByPath(u"reconstruction", group.put()), S_OK);
    Holder<ISceneNode> box;
    ASSERT_EQ(createMarkerNode(u"reconstructionBox", box.put()), S_OK);
    // A scale of 2 with the translation (1, 2, 3) in the last row differs from an identity, so a
    // default region could not pass for the stored one.
    const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    ASSERT_EQ(box->setLocalTransform(m), S_OK);
    ASSERT_EQ(group->addChild(box.get()), S_OK);

    ContextProjectSaveHost host(*context, nullptr);
    {
        std::unique_lock<std::mutex> writing(services.mutex);
        ASSERT_EQ(saveCurrentProject(host, false, [](HRESULT) {}), S_OK);
        Holder<IMetadataContainer> metadata;
        ASSERT_EQ(entry->getMetadata(metadata.put()), S_OK);
        float stored[16];
        ASSERT_TRUE(readMetadataTransform(metadata.get(), kReconstructionRegionKey, stored));
        // Exact comparison works because these small whole numbers have exact float values and are
        // only copied.
        EXPECT_EQ(std::vector<float>(m, m + 16), std::vector<float>(stored, stored + 16));
        // Still under the lock, so the empty list proves that the region was stored before the
        // writer recorded anything.
        EXPECT_TRUE(services.saves.empty());
    }
    ASSERT_TRUE(drainQueues());
    EXPECT_EQ(services.saves, (std::vector<std::u16string>{u"/p/old"}));
}

} // namespace
} // namespace vm
