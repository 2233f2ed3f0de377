// Rig detection from image names: n-tuples, naming rules by file order and
// by file name, the paths a rule skips, the folder and image-list sources,
// the remembered rules, the job's refusal without a window and the thread
// its announcements are made on.
#include "applications/app/jobs/rigs/rig_detection.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "platform/testing/temporary_registry_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

// One detection event in plain values. The three numbers keep their -1 unless the event says the
// path was mapped, so the tests recognise a skipped path by rig being -1.
struct Mapped {
    std::string path;
    int rig = -1; // by first appearance; -1 when skipped
    int instance = -1;
    int camera = -1;
    std::string rigName;
    std::string poseName;
};

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII names used here. Null
// gives an empty string.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Orders GUIDs by their raw bytes so that they can be map keys. The order itself carries no
// meaning, because the numbers handed out come from the map's size and not from a key's position.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Runs a pass over the paths; GUIDs are numbered by first appearance, so
// the structure can be compared whatever GUIDs were drawn.
HRESULT detect(const RigDetectionParams& params, const std::vector<std::u16string>& paths, std::vector<Mapped>& out,
               Holder<IRigMapping>* keep = nullptr, const std::u16string& filter = u"*.jpg;*.tif")
{
    // The list and the mapping are new for each call, so a count read from the mapping afterwards
    // belongs to this pass alone.
    Holder<IRigList> list;
    Holder<IRigMapping> mapping;
    VM_RETURN_IF_FAILED(createRigListObject(list.put()));
    VM_RETURN_IF_FAILED(createRigMapping(mapping.put()));
    std::map<GUID, int, GuidLess> rigs;
    std::map<GUID, int, GuidLess> instances;
    // Lets a test pass the same vector to several calls without seeing entries from an earlier
    // one.
    out.clear();
    const HRESULT hr = detectRigsInPaths(
        params, paths, filter, list.get(), mapping.get(), [&](const RigDetectionEvent& e) {
            Mapped m;
            m.path = narrow(e.path);
            if (e.mapped) {
                // emplace leaves an existing key alone and returns its entry, so a GUID seen
                // before gets its old number back. The size is read before the insertion: the
                // first GUID becomes 0, the next new one 1.
                m.rig = rigs.emplace(e.rig, static_cast<int>(rigs.size())).first->second;
                m.instance = instances.emplace(e.instance, static_cast<int>(instances.size())).first->second;
                m.camera = e.camera;
                m.rigName = narrow(e.rigName);
                m.poseName = narrow(e.poseName);
            }
            out.push_back(m);
        });
    // Handed over even when the pass failed; the caller judges by the returned result.
    if (keep)
        *keep = mapping;
    return hr;
}

// Grouping type 0 cuts the path list into runs of n images and needs no pattern.
RigDetectionParams tuples(std::int32_t n)
{
    RigDetectionParams p;
    p.groupingType = 0;
    p.tupleSize = n;
    return p;
}

// Grouping type 1 matches each path against the pattern. The camera grouping decides how images
// are numbered within a rig: 0 by their order inside a pose, 1 by their camera name; the tests
// expect 2 to be refused.
RigDetectionParams rule(const char16_t* pattern, std::int32_t cameraGrouping = 0)
{
    RigDetectionParams p;
    p.groupingType = 1;
    p.pattern = pattern;
    p.cameraGroupingType = cameraGrouping;
    return p;
}

TEST(RigDetectionTest, TuplesCutTheImagesInOrder)
{
    std::vector<std::u16string> paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(u"/d/img" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg");
    std::vector<Mapped> out;
    Holder<IRigMapping> mapping;
    ASSERT_EQ(S_OK, detect(tuples(3), paths, out, &mapping));
    ASSERT_EQ(7u, out.size());
    // With a tuple size of 3, image i is camera i % 3 of instance i / 3. Image 5 is camera 2 of
    // instance 1, and image 6 starts instance 2 as camera 0.
    const int cameras[] = {0, 1, 2, 0, 1, 2, 0};
    const int instances[] = {0, 0, 0, 1, 1, 1, 2};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(0, out[i].rig);
        EXPECT_EQ(cameras[i], out[i].camera);
        EXPECT_EQ(instances[i], out[i].instance);
    }
    ASSERT_EQ(1u, mapping->getRigDefinitionCount());
    // Seven images make two full tuples and a third holding one image. The incomplete tuple still
    // counts as an instance, and the rig keeps its three cameras.
    EXPECT_EQ(3u, mapping->getRigInstanceCount());
    Holder<IRigDefinition> rig;
    ASSERT_EQ(S_OK, mapping->getRigDefinitionAt(0, rig.put()));
    EXPECT_EQ(3u, rig->getRigCameraCount());
    // A tuple size of zero cannot cut anything and is refused as an argument error.
    EXPECT_EQ(E_INVALIDARG, detect(tuples(0), paths, out));
}

TEST(RigDetectionTest, NamingRulesByFileOrderAndByFileName)
{
    // The order matters: r1/p2 is interrupted by an image of r2, so the last path has to find its
    // rig and pose again instead of continuing the previous one. That pose has a and c but no b,
    // which is what separates the two camera groupings.
    const std::vector<std::u16string> paths = {u"/x/r1/p1/a.jpg", u"/x/r1/p1/b.jpg", u"/x/r1/p2/a.jpg",
                                               u"/x//r2/p1/b.jpg", u"/x/r1/p2/c.jpg"};
    struct Case {
        std::int32_t grouping;
        std::vector<int> cameras;
    };
    // Just the last path differs. By file order, c.jpg is the second image of r1/p2 and gets
    // camera 1. By file name, r1 has already numbered a as 0 and b as 1, so c gets 2. In r2, b.jpg
    // is the first image and the first name, hence 0 both ways.
    for (const Case& c : {Case{0, {0, 1, 0, 0, 1}}, Case{1, {0, 1, 0, 0, 2}}}) {
        std::vector<Mapped> out;
        Holder<IRigMapping> mapping;
        ASSERT_EQ(S_OK, detect(rule(u"#rig\\#pose\\#camera.*", c.grouping), paths, out, &mapping));
        ASSERT_EQ(5u, out.size());
        std::vector<int> cameras;
        for (const Mapped& m : out)
            cameras.push_back(m.camera);
        EXPECT_EQ(c.cameras, cameras) << c.grouping;
        // The fourth path is the sole one in r2; the fifth returns to rig 0 even though another
        // rig came between.
        EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 0}),
                  (std::vector<int>{out[0].rig, out[1].rig, out[2].rig, out[3].rig, out[4].rig}));
        // The rig part is the first in the pattern and takes all the text before it, so the name
        // includes the leading folders. The backslashes in the pattern match the forward slashes
        // of the path.
        EXPECT_EQ("/x/r1", out[0].rigName);
        EXPECT_EQ("p2", out[2].poseName);
        // The doubled separator is collapsed before matching.
        EXPECT_EQ("/x/r2/p1/b.jpg", out[3].path);
        EXPECT_EQ("/x/r2", out[3].rigName);
        // Instances are per rig and pose: r1/p1, r1/p2, r2/p1.
        EXPECT_EQ(3u, mapping->getRigInstanceCount());
        ASSERT_EQ(2u, mapping->getRigDefinitionCount());
        Holder<IRigDefinition> rig;
        ASSERT_EQ(S_OK, mapping->getRigDefinitionAt(0, rig.put()));
        // No pose of r1 holds more than two images, so file order needs two cameras. By file name
        // the rig has the three names a, b and c, although no single pose contains all of them.
        EXPECT_EQ(c.grouping == 0 ? 2u : 3u, rig->getRigCameraCount());
        EXPECT_EQ("/x/r1", narrow(rig->getRigName()));
        Holder<IRigInstance> instance;
        // Index 1 is the second instance met, r1/p2. getRigName on an instance answers the pose's
        // name, not that of the rig it belongs to.
        ASSERT_EQ(S_OK, mapping->getRigInstanceAt(1, instance.put()));
        EXPECT_EQ("p2", narrow(instance->getRigName()));
    }
}

TEST(RigDetectionTest, PathsARuleSkipsAndRulesThatDoNotCompile)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* path;
        const char* rig; // null: skipped
        const char* pose;
        const char* camera;
    };
    // When there are more separators than the pattern needs, the surplus stays in the rig part:
    // a_b_c_d splits into a_b, c and d. An empty part, as in a__c, makes the rule skip the path.
    // Listed extensions match whatever their case, so .JPG satisfies .jpg. A pattern without an
    // extension leaves it in the camera text, giving c.jpg.
    const Case cases[] = {
        {u"#rig_#pose_#camera.*", u"a_b_c_d.jpg", "a_b", "c", "d"},
        {u"#rig_#pose_#camera.*", u"a__c.jpg", nullptr, nullptr, nullptr},
        {u"#rig_#pose_#camera.*", u"/d/plain.jpg", nullptr, nullptr, nullptr},
        {u"#rig_#pose_#camera.jpg;.tif", u"/d/r_p_c.JPG", "/d/r", "p", "c"},
        {u"#rig_#pose_#camera.jpg;.tif", u"/d/r_p_c.tif", "/d/r", "p", "c"},
        {u"#rig_#pose_#camera.tif", u"/d/r_p_c.jpg", nullptr, nullptr, nullptr},
        {u"#rig\\#pose_#camera", u"/d/r/p_c.jpg", "/d/r", "p", "c.jpg"},
    };
    for (const Case& c : cases) {
        std::vector<Mapped> out;
        // A path that does not match is no failure: the pass still succeeds and still reports one
        // event for it.
        ASSERT_EQ(S_OK, detect(rule(c.pattern), {c.path}, out)) << narrow(c.path);
        ASSERT_EQ(1u, out.size());
        if (!c.rig) {
            EXPECT_EQ(-1, out[0].rig) << narrow(c.path);
            continue;
        }
        // Mapped holds std::string, so this compares the text and not the pointers of the table.
        EXPECT_EQ(c.rig, out[0].rigName) << narrow(c.path);
        EXPECT_EQ(c.pose, out[0].poseName) << narrow(c.path);
        // With a single path the camera number is 0 whatever the camera text says. The std::string
        // on the right makes this a comparison of text, which leaves out the row whose camera
        // keeps its extension.
        if (c.camera != std::string("c.jpg")) {
            EXPECT_EQ(0, out[0].camera);
        }
    }
    // A path whose extension the filter does not take is skipped.
    std::vector<Mapped> out;
    // The rule itself accepts any extension through its .* ending; it is the default filter,
    // *.jpg;*.tif, that turns the .txt file away.
    ASSERT_EQ(S_OK, detect(rule(u"#rig_#pose_#camera.*"), {u"a_b_c.txt"}, out));
    EXPECT_EQ(-1, out[0].rig);
    // The first pattern has nothing between rig and pose to split at, and the last has text after
    // the camera that is not an extension. Such a pattern fails the whole call, unlike a path that
    // merely does not match.
    for (const char16_t* bad : {u"#rig#pose_#camera.*", u"", u"#rig_#pose_#camera_x"}) {
        EXPECT_EQ(E_INVALIDARG, detect(rule(bad), {u"a_b_c.jpg"}, out)) << narrow(bad);
    }
    // The pattern is valid here, so the refusal comes from camera grouping 2.
    EXPECT_EQ(E_NOTIMPL, detect(rule(u"#rig_#pose_#camera.*", 2), {u"a_b_c.jpg"}, out));
}

// Gives the source tests a temporary folder, dir_, under which they create their files.
class RigSourceTest : public testing::TemporaryRegistryTest {
protected:
    RigSourceTest() : TemporaryRegistryTest("vm-rig-detection") {}
    // The folders must exist first: an ofstream does not create them, and a failed open would pass
    // unnoticed.
    void touch(const std::filesystem::path& p)
    {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
};

TEST_F(RigSourceTest, FolderAndImageListSources)
{
    const std::filesystem::path root = dir_ / "shots";
    touch(root / "a.jpg");
    touch(root / ".hidden.jpg");
    touch(root / ".skip" / "b.jpg");
    touch(root / "1" / "2" / "3" / "deep.jpg");
    touch(root / "1" / "2" / "3" / "4" / "deeper.jpg");
    RigDetectionParams params;
    // Source 2 walks a folder and source 3 reads a text file with one path per line. Neither needs
    // the application context, so null is passed for it.
    params.source = 2;
    params.sourcePath = utf8ToUtf16(root.string());
    std::vector<std::u16string> paths;
    ASSERT_EQ(S_OK, collectRigSourcePaths(nullptr, params, paths));
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(std::filesystem::path(narrow(p.c_str())).filename().string());
    // Files in subfolders come before those of the folder itself. Three levels down is still
    // searched, the fourth is not, and names starting with a dot are left out for files and
    // folders alike.
    EXPECT_EQ((std::vector<std::string>{"deep.jpg", "a.jpg"}), names);

    const std::filesystem::path list = dir_ / "l.imagelist";
    // Binary mode keeps the line ends as written on every platform. The text mixes leading blanks,
    // a tab, both kinds of line end, an empty line and a last line without an end.
    std::ofstream(list, std::ios::binary) << "   /img/a.jpg\r\n\t/img/b.jpg\n\n/img/c.jpg";
    params.source = 3;
    params.sourcePath = utf8ToUtf16(list.string());
    ASSERT_EQ(S_OK, collectRigSourcePaths(nullptr, params, paths));
    // The vector still held the folder's two paths, so equality also shows that a call replaces
    // its content instead of appending.
    EXPECT_EQ((std::vector<std::u16string>{u"/img/a.jpg", u"/img/b.jpg", u"/img/c.jpg"}), paths);
    params.sourcePath = utf8ToUtf16((dir_ / "absent.imagelist").string());
    EXPECT_TRUE(FAILED(collectRigSourcePaths(nullptr, params, paths)));
    params.source = 7;
    EXPECT_EQ(E_NOTIMPL, collectRigSourcePaths(nullptr, params, paths));
}

TEST_F(RigSourceTest, TheRememberedRules)
{
    RigFormatHistory history;
    // With no rule saved by the test yet, loading yields the four rules the history starts with.
    history.load();
    ASSERT_EQ(4u, history.texts().size());
    EXPECT_EQ(u"#rig\\#pose\\#camera.*", history.texts()[0]);

    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // The rules differ in one letter, a to h, and each contains its separators, so each compiles
    // and is new to the history.
    for (int i = 0; i < 8; ++i) {
        const std::u16string text = u"#rig_#pose" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"#camera.*";
        ASSERT_EQ(S_OK, settings->SetString(u"rigRuleFormat", text.c_str()));
        ASSERT_EQ(S_OK, history.onSettingChanged(settings.get(), u"rigRuleFormat"));
    }
    // Four rules plus eight make twelve, and the history holds ten. New rules enter at the front,
    // so the last one, with h, is at index 0.
    ASSERT_EQ(10u, history.texts().size());
    EXPECT_EQ(u"#rig_#poseh#camera.*", history.texts()[0]);
    EXPECT_EQ(u"#rig\\#pose_#camera.*", history.texts()[9]); // the oldest two fell out
    // Known, not compiling, or another key: nothing changes.
    ASSERT_EQ(S_OK, settings->SetString(u"rigRuleFormat", u"#rig_#posec#camera.*"));
    // S_FALSE tells the caller that the setting was looked at but the history stayed as it was.
    EXPECT_EQ(S_FALSE, history.onSettingChanged(settings.get(), u"rigRuleFormat"));
    ASSERT_EQ(S_OK, settings->SetString(u"rigRuleFormat", u"#rig#pose"));
    EXPECT_EQ(S_FALSE, history.onSettingChanged(settings.get(), u"rigRuleFormat"));
    EXPECT_EQ(S_FALSE, history.onSettingChanged(settings.get(), u"rigSource"));

    // A second object sees the same rules without an explicit save, so onSettingChanged must have
    // stored them.
    RigFormatHistory again;
    again.load();
    EXPECT_EQ(history.texts(), again.texts());

    // The stored form, and counts the reader refuses or caps.
    std::vector<std::uint8_t> bytes = RigFormatHistory::encode({u"ab"});
    // A 32-bit little-endian count of texts, then for each text its length in UTF-16 units, also
    // 32 bits, and the units without a terminator. Here that is 1, 2, and two bytes each for a and
    // b.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0}), bytes);
    std::vector<std::u16string> texts;
    // Byte 4 is the low byte of the first text's length. It now promises 200 units, or 400 bytes,
    // where four remain.
    bytes[4] = 200; // longer than the value
    EXPECT_FALSE(RigFormatHistory::decode(bytes, texts));
    // Twenty well-formed texts of one unit each. Unlike a wrong length, too many texts are no
    // error: decoding succeeds and keeps ten.
    std::vector<std::uint8_t> many = {20, 0, 0, 0};
    for (int i = 0; i < 20; ++i)
        many.insert(many.end(), {1, 0, 0, 0, static_cast<std::uint8_t>('a' + i), 0});
    ASSERT_TRUE(RigFormatHistory::decode(many, texts));
    EXPECT_EQ(10u, texts.size());
}

TEST_F(RigSourceTest, TheJobNeedsAWindow)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), {}));
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<IRigList> list;
    ASSERT_EQ(S_OK, createRigListObject(list.put()));
    Holder<IRigMapping> mapping;
    ASSERT_EQ(S_OK, createRigMapping(mapping.put()));
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createRigDetectionJob(context, tuples(2), list.get(), mapping.get(), job.put()));
    // Creating the job succeeds without a window; the refusal comes when it runs, before anything
    // is added to the mapping.
    EXPECT_EQ(E_FAIL, job->Invoke(0, nullptr));
    EXPECT_EQ(0u, mapping->getRigDefinitionCount());
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

// Queues that keep what is posted, run by the test; `onMain` is what
// isMainThread answers while a main task runs.
class HeldQueues final : public testing::AppQueuesStub<HeldQueues> {
public:
    HRESULT postMainTask(ITask* task) override { return keep(main, task); }
    HRESULT postBackgroundTask(ITask* task) override { return keep(background, task); }
    bool isMainThread() override { return onMain; }
    HRESULT runMain()
    {
        std::vector<Holder<ITask>> tasks;
        // The list is emptied before the tasks run, so a task may post another one without
        // disturbing the loop. What it posts waits for the next call.
        tasks.swap(main);
        onMain = true;
        HRESULT hr = S_OK;
        for (const auto& task : tasks)
            hr = task->Invoke(0, nullptr);
        onMain = false;
        // The result of the last task, or S_OK when none was waiting.
        return hr;
    }
    HRESULT runBackground()
    {
        // Same scheme as runMain, but onMain stays false, so an event dispatched from here would
        // be recorded as coming from a worker.
        std::vector<Holder<ITask>> tasks;
        tasks.swap(background);
        HRESULT hr = S_OK;
        for (const auto& task : tasks)
            hr = task->Invoke(0, nullptr);
        return hr;
    }
    std::vector<Holder<ITask>> main;
    std::vector<Holder<ITask>> background;
    bool onMain = false;

private:
    static HRESULT keep(std::vector<Holder<ITask>>& list, ITask* task)
    {
        list.emplace_back(task);
        return S_OK;
    }
};

// Each dispatch as "phase@main" or "phase@worker".
class HeardEvents final : public testing::AppEventsStub<HeardEvents> {
public:
    // Reads the phase from the first 32 bits of the event data: 0 announces the start and 1 the
    // end. The return value plays the part of the window, S_FALSE meaning that nobody handled the
    // event.
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventRigDetection && data)
            heard.push_back(std::to_string(*static_cast<std::uint32_t*>(data)) +
                            (queues->onMain ? "@main" : "@worker"));
        return window ? S_OK : S_FALSE;
    }
    // Not owned. It must be set before the first detection event, because the handler reads onMain
    // through it.
    HeldQueues* queues = nullptr;
    bool window = true;
    std::vector<std::string> heard;
};

// Steps through the job's relay by hand: the call posts the start announcement to the main queue,
// that posts the pass to the background queue, and the pass posts the end announcement back to the
// main queue.
TEST_F(RigSourceTest, AWorkerAnnouncesBothPhasesOnTheMainQueue)
{
    const std::filesystem::path root = dir_ / "pairs";
    touch(root / "a.jpg");
    touch(root / "b.jpg");
    RigDetectionParams params = tuples(2);
    params.source = 2;
    params.sourcePath = utf8ToUtf16(root.string());
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "with a window" : "without a window");
        Holder<HeldQueues> queues(new HeldQueues);
        Holder<HeardEvents> events(new HeardEvents);
        events->queues = queues.get();
        events->window = window;
        AppServices services;
        services.queues = Holder<IAppQueues>(queues.get());
        services.events = Holder<IAppEvents>(events.get());
        Holder<IRigList> list;
        ASSERT_EQ(S_OK, createRigListObject(list.put()));
        Holder<IRigMapping> mapping;
        ASSERT_EQ(S_OK, createRigMapping(mapping.put()));
        Holder<ITask> job;
        ASSERT_EQ(S_OK, createRigDetectionJob(services, params, list.get(), mapping.get(), job.put()));

        // Invoked on a worker, the job touches no listener itself.
        ASSERT_EQ(S_OK, job->Invoke(0, nullptr));
        EXPECT_TRUE(events->heard.empty());
        ASSERT_EQ(1u, queues->main.size());
        // The unanswered start announcement ends the job with E_FAIL. The announcement itself was
        // still made, so it is heard in both rounds.
        EXPECT_EQ(window ? S_OK : E_FAIL, queues->runMain());
        EXPECT_EQ(std::vector<std::string>{"0@main"}, events->heard);
        if (!window) {
            EXPECT_TRUE(queues->background.empty());
            EXPECT_EQ(0u, mapping->getRigDefinitionCount());
            continue;
        }
        ASSERT_EQ(1u, queues->background.size());
        EXPECT_EQ(S_OK, queues->runBackground());
        // Two images with a tuple size of 2 make one rig, and each image gets its own list entry.
        EXPECT_EQ(1u, mapping->getRigDefinitionCount());
        EXPECT_EQ(2u, list->getEntryCount());
        // The pass is done, yet the end has not been heard: it waits in the main queue until that
        // runs again.
        EXPECT_EQ(std::vector<std::string>{"0@main"}, events->heard);
        ASSERT_EQ(1u, queues->main.size());
        EXPECT_EQ(S_OK, queues->runMain());
        EXPECT_EQ((std::vector<std::string>{"0@main", "1@main"}), events->heard);
    }
}

} // namespace
} // namespace vm
