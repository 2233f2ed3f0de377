// Export Flythrough and Render image over a headless context with the
// registry in a temporary folder, scripted dialogs and a recording task
// poster: the rows of both dialogs, the dialogs' order and texts, where a
// cancel stops, the Windows Media type refused with its message, and the
// snapshot's task made from the view camera, the model node and the
// selected camera (the component list a fake over the context's scene).
#include "applications/ui/panels/render_export_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/exports/flythrough_task.h"
#include "applications/app/jobs/exports/snapshot_task.h"
#include "applications/app/jobs/exports/tests/render_export_fakes.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/base/string_object.h"
#include "applications/document/model/model_document.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using namespace render_export_testing;

// Overrides nothing, so the base class's own behaviour stands; the fixture needs an object of this
// kind only to build the ContextServices it starts the context with.
struct NoServices final : ShellService {};

// Keeps each request and what its source answers; answers `answer`.
class ScriptedDialogs final : public PanelDialogRunner {
public:
    // Shows nothing: it asks the source for its rows, its settings and its sink, notes the
    // request, and returns the preset answer at once. A command under test therefore sees S_OK as
    // a confirmed dialog and S_FALSE as a cancelled one.
    HRESULT run(const PanelDialogRequest& request) override
    {
        // Both holders let go when run returns. What goes into the record is the bare pointer,
        // which is meant for comparing addresses later.
        Holder<IPropertySet> store;
        Holder<IPanelListener> sink;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // Execution goes on after a null source, hence the separate test below.
        EXPECT_NE(request.source, nullptr);
        Shown shown{request.title, request.heading, request.description, nullptr, nullptr};
        if (request.source) {
            shown.rows = request.source->getPanelRowTable();
            // The store stays null in the record when the source fails to give its settings, so a
            // test comparing it with the user settings then fails.
            if (SUCCEEDED(request.source->getPanelSettings(store.put())))
                shown.store = store.get();
            EXPECT_EQ(S_OK, request.source->getPanelSink(sink.put()));
        }
        shown_.push_back(shown);
        return answer;
    }
    struct Shown {
        std::u16string title, heading, description;
        const SettingsRowTable* rows;
        // Borrowed, as is the row table above: the record keeps neither alive, so compare them
        // while the context is still running.
        IPropertySet* store;
    };
    const std::vector<Shown>& shown() const { return shown_; }
    // Holds for each later run until a test changes it; it is not used up like the scripted file
    // answers.
    HRESULT answer = S_OK;

private:
    std::vector<Shown> shown_;
};

// Starts a real context over fake services and gathers what a command does in three places:
// dialogs.shown(), files.requests and posted. A test scripts the answers first, runs the command,
// then reads these.
class RenderExportCommandsTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base goes first so that its registry is in place before the context starts and reads
        // or writes settings.
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(shellServices), &ui);
        // A fatal failure leaves only this SetUp; a derived fixture has to check for it before it
        // uses the context.
        ASSERT_NE(context, nullptr);
        services = AppServices(context);
        window.dialogs = &dialogs;
        window.files = &files;
        // Posting only stores the task and reports success. Nothing runs until a test calls
        // Invoke, which lets a test look at the queue or change a setting between posting and
        // running.
        window.post = [this](ITask* task) {
            posted.push_back(Holder<ITask>(task));
            return S_OK;
        };
    }
    void TearDown() override
    {
        // The tasks go first, while the context they were made from still exists; then the context
        // stops, and the base cleans up last.
        posted.clear();
        stop();
        testing::TemporaryRegistryContext::TearDown();
    }
    std::vector<std::u16string> messageTexts()
    {
        std::vector<std::u16string> out;
        for (const auto& message : ui.messages())
            out.push_back(message.title + u": " + message.text);
        return out;
    }

    // The context is started over this object and the one below, so both are members and outlive
    // the stop in TearDown.
    NoServices shellServices;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    AppServices services;
    ScriptedDialogs dialogs;
    testing::ScriptedFiles files;
    RenderExportWindow window;
    // In order of posting. A command that is refused or cancelled adds no entry, so an index
    // counts the posted tasks, not the commands run.
    std::vector<Holder<ITask>> posted;
};

// A row without a key gives an empty string instead of being skipped, so positions in the result
// match row indexes.
std::vector<std::u16string> keysOf(const SettingsRowTable& rows)
{
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < rows.count; ++i)
        out.emplace_back(rows.rows[i].key ? rows.rows[i].key : u"");
    return out;
}

// Defaults of every kind are compared as their resolved text: a number as "25", a colour as
// "0xFFFFFFFF", a flag as "false".
std::vector<std::u16string> defaultsOf(const SettingsRowTable& rows)
{
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < rows.count; ++i)
        out.push_back(resolveRowText(rows.rows[i].defaultValue));
    return out;
}

// Each entry's caption and value.
std::vector<std::pair<std::u16string, std::int32_t>> choicesOf(const SettingsRowTable& rows, const char16_t* key)
{
    std::vector<std::pair<std::u16string, std::int32_t>> out;
    for (std::uint32_t i = 0; i < rows.count; ++i) {
        const SettingsRow& row = rows.rows[i];
        // The key is wrapped in a string because comparing two char16_t pointers would compare
        // addresses. Rows with no key or no child table are passed over, so an unknown key yields
        // an empty list.
        if (!row.key || std::u16string(row.key) != key || !row.children)
            continue;
        // A choice is a child row whose stored value sits in its minimum field: the row labelled
        // "24000 kbps" carries 24000000 there.
        for (std::uint32_t k = 0; k < row.children->count; ++k)
            out.emplace_back(resolveRowText(row.children->rows[k].label), row.children->rows[k].minimum.integer);
    }
    return out;
}

TEST(RenderExportRows, TheFlythroughRowsInTheirOrderWithTheirIdsAndDefaults)
{
    const SettingsRowTable& rows = flythroughSettingsRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::u16string>{kFlyoverTypeKey, kFlyoverShadingKey, kFlyoverColourKey,
                                                         kFlyoverResolutionKey, kFlyoverBitRateKey, kFlyoverFpsKey,
                                                         kFlyoverFramesBetweenKey, kFlyoverMaxFramesKey,
                                                         kFlyoverBackgroundKey, kFlyoverRandomColourKey}));
    // The ids run on without gaps from 0x2400, so the tenth row has 0x2409. A row inserted in the
    // middle would shift the id of each row after it and fail here.
    for (std::uint32_t i = 0; i < rows.count; ++i)
        EXPECT_EQ(rows.rows[i].rowId, 0x2400u + i);
    // For rows with choices the default is the value of a choice, not its caption: type "1" is
    // "composite colored(textured)", and bit rate "8000000" is in the same unit as the 24000000 of
    // "24000 kbps".
    EXPECT_EQ(defaultsOf(rows), (std::vector<std::u16string>{u"1", u"0", u"0", u"2", u"8000000", u"25", u"20",
                                                             u"1000000", u"0xFFFFFFFF", u"false"}));
    using Choices = std::vector<std::pair<std::u16string, std::int32_t>>;
    EXPECT_EQ(choicesOf(rows, kFlyoverTypeKey), (Choices{{u"composite 4-views", 0},
                                                         {u"composite colored(textured)", 1},
                                                         {u"colored(textured)", 2},
                                                         {u"shaded", 3}}));
    EXPECT_EQ(choicesOf(rows, kFlyoverFpsKey).size(), 8u);
    EXPECT_EQ(choicesOf(rows, kFlyoverBitRateKey).back(),
              (std::pair<std::u16string, std::int32_t>{u"24000 kbps", 24000000}));
    // Rows are addressed by position here: 6 is the frames-between row (default 20 within 1 to
    // 100) and 7 the maximum-frames row (default 1000000 within 10 to 1000000000).
    EXPECT_EQ(rows.rows[6].minimum.integer, 1);
    EXPECT_EQ(rows.rows[6].maximum.integer, 100);
    EXPECT_EQ(rows.rows[7].minimum.integer, 10);
    EXPECT_EQ(rows.rows[7].maximum.integer, 1000000000);
}

TEST(RenderExportRows, TheSnapshotRowsShowTheirStringsAndStoreTheirValues)
{
    const SettingsRowTable& rows = snapshotSettingsRows();
    EXPECT_EQ(keysOf(rows),
              (std::vector<std::u16string>{kSnapshotTypeKey, kSnapshotResolutionKey, kSnapshotShadingKey,
                                           kSnapshotColourKey, kSnapshotBackgroundKey, kSnapshotRandomColourKey}));
    // The default type "2" is a stored value, not a list position: it picks "Colored (textured)",
    // which is listed first.
    EXPECT_EQ(defaultsOf(rows), (std::vector<std::u16string>{u"2", u"1", u"0", u"0", u"0xFFFFFFFF", u"false"}));
    using Choices = std::vector<std::pair<std::u16string, std::int32_t>>;
    // The listed order gives the values 2, 1, 0, 3, so code that took the list index for the value
    // would render the wrong type.
    EXPECT_EQ(choicesOf(rows, kSnapshotTypeKey), (Choices{{u"Colored (textured)", 2},
                                                          {u"Composite colored (textured)", 1},
                                                          {u"Composite 4-views", 0},
                                                          {u"Shaded", 3}}));
    EXPECT_EQ(choicesOf(rows, kSnapshotResolutionKey).back(), (std::pair<std::u16string, std::int32_t>{u"16K", 5}));
    EXPECT_EQ(choicesOf(rows, kSnapshotColourKey), (Choices{{u"Texturing", 0}, {u"Coloring", 1}}));
    EXPECT_EQ(resolveRowText(rows.rows[4].description), u"The background color of the flyover video");
}

TEST_F(RenderExportCommandsTest, TheFlythroughShowsItsDialogsAndPostsTheTaskOfTheChosenType)
{
    const char16_t* names[] = {u"/tmp/out/fly.mp4", u"/tmp/out/fly.png", u"/tmp/out/fly.jpg"};
    for (const char16_t* name : names)
        files.answers.push_back({name});
    // The posted tasks run over the active model of a fake list.
    std::vector<RenderRequest> rendered;
    window.flythroughParts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) {
        return S_OK;
    };
    // Stands in for the renderer and keeps each request. It captures a local by reference, so the
    // tasks may be invoked only while this test body runs.
    window.flythroughParts.render = [&rendered](const std::vector<std::uint32_t>&, IModelDocument*,
                                                IProgressReportCallback*, const RenderRequest& request) {
        rendered.push_back(request);
        return S_OK;
    };
    ActiveModel model(2);
    // A copy, so that the fixture's own services stay without the fake list; only the components
    // are replaced.
    AppServices withModel = services;
    withModel.components = model.services.components;
    for (std::size_t k = 0; k < std::size(names); ++k)
        EXPECT_EQ(S_OK, exportFlyThroughCommand(withModel, window)) << k;
    // Three commands mean three posted tasks and still no rendering; the requests appear once the
    // tasks are invoked below.
    ASSERT_EQ(posted.size(), 3u);
    for (const Holder<ITask>& task : posted)
        EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    ASSERT_EQ(rendered.size(), 3u);
    for (std::size_t k = 0; k < rendered.size(); ++k) {
        // The output types must be consecutive and start at MP4: the .mp4 name gives +0, .png +1
        // and .jpg +2.
        EXPECT_EQ(rendered[k].outputType, kRenderOutputMp4 + k);
        // The chosen path is split in two: "/tmp/out/fly.png" becomes the folder with its trailing
        // slash and the name without its extension.
        EXPECT_EQ(rendered[k].folder, u"/tmp/out/");
        EXPECT_EQ(rendered[k].name, u"fly");
    }
    ASSERT_EQ(dialogs.shown().size(), 3u);
    const ScriptedDialogs::Shown& shown = dialogs.shown()[0];
    EXPECT_EQ(shown.title, u"Compute flythrough video");
    EXPECT_EQ(shown.heading, u"Flythrough input cameras views video");
    EXPECT_EQ(shown.description, u"Flythrough video settings");
    EXPECT_EQ(shown.rows, &flythroughSettingsRows());
    // The dialog works directly on the user settings, not on a temporary copy.
    EXPECT_EQ(shown.store, context->userSettings());
    ASSERT_EQ(files.requests.size(), 3u);
    EXPECT_EQ(files.requests[0].title, u"Save Flythrough Video");
    // The folder and the type of the last choice are remembered.
    EXPECT_EQ(files.requests[1].folder.rfind(u"/tmp/out", 0), 0u);
    // The type is a zero-based index into the filter list: WMV 0, MP4 1, PNG 2, JPG 3. The second
    // request thus offers 1 after the .mp4 answer, and the third offers 2 after the .png one.
    EXPECT_EQ(files.requests[1].fileType, 1u);
    EXPECT_EQ(files.requests[2].fileType, 2u);
    EXPECT_EQ(files.requests[0].filter,
              u"Windows Media Video (WMV) (*.wmv);;MPEG-4 Video File (mp4) (*.mp4);;Portable Network Graphics (PNG) "
              u"Image per frame (*.png);;JPG/JPEG Format (JPG) Image per frame (*.jpg)");
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(RenderExportCommandsTest, ACancelledDialogEndsTheFlythroughAndWindowsMediaIsRefused)
{
    // Cancelling the settings dialog ends the command before the file dialog is asked for.
    dialogs.answer = S_FALSE;
    EXPECT_EQ(S_FALSE, exportFlyThroughCommand(services, window));
    EXPECT_TRUE(files.requests.empty());

    dialogs.answer = S_OK;
    // An empty answer is a cancelled file dialog. The settings dialog was confirmed this time, so
    // exactly one file request is recorded.
    files.answers.push_back({});
    EXPECT_EQ(S_FALSE, exportFlyThroughCommand(services, window));
    EXPECT_EQ(files.requests.size(), 1u);

    files.answers.push_back({u"/tmp/out/fly.wmv"});
    EXPECT_EQ(E_NOTIMPL, exportFlyThroughCommand(services, window));
    EXPECT_TRUE(posted.empty());
    // The list covers all three runs, so it also proves that the two cancels were silent; the
    // refusal alone leaves a message.
    EXPECT_EQ(messageTexts(), (std::vector<std::u16string>{
                                  u"Veldmark: Windows Media Video cannot be written by this build; choose MP4 or "
                                  u"image files."}));
}

TEST_F(RenderExportCommandsTest, TheFlythroughsFinishSoundAndVideoTextsGoThroughTheApplication)
{
    std::vector<RenderRequest> rendered;
    testing::RecordingSoundPlayer player;
    window.flythroughParts.sounds = &player;
    window.flythroughParts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) {
        return S_OK;
    };
    window.flythroughParts.render = [&rendered](const std::vector<std::uint32_t>&, IModelDocument*,
                                                IProgressReportCallback*, const RenderRequest& request) {
        rendered.push_back(request);
        return S_OK;
    };
    ActiveModel model(2);
    AppServices withModel = services;
    withModel.components = model.services.components;
    // Both tasks come from identical commands, so any difference between their requests arises
    // when they are invoked.
    for (int k = 0; k < 2; ++k) {
        files.answers.push_back({u"/tmp/out/fly.mp4"});
        EXPECT_EQ(S_OK, exportFlyThroughCommand(withModel, window)) << k;
    }
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(S_OK, posted[0]->Invoke(0, nullptr));
    // Switched off between the two invocations: the first request carries a finish callback and
    // the second does not, which shows that the setting is read when the task runs, not when it is
    // posted.
    ASSERT_EQ(S_OK, context->userSettings()->SetBool(kCaptureSoundsKey, false));
    EXPECT_EQ(S_OK, posted[1]->Invoke(0, nullptr));
    ASSERT_EQ(rendered.size(), 2u);
    ASSERT_TRUE(rendered[0].finished);
    EXPECT_FALSE(rendered[1].finished);
    // The renderer calls it on the processing thread; the sound starts
    // when the main queue runs.
    std::thread([&] { rendered[0].finished(); }).join();
    // Still silent although the callback has returned and its thread has been joined: it only
    // queued the sound. Playing it on the calling thread would fail here.
    EXPECT_TRUE(player.played().empty());
    context->pumpApplication();
    EXPECT_EQ(player.played(), (std::vector<std::uint32_t>{346}));
    ASSERT_TRUE(rendered[1].videoMessage);
    EXPECT_TRUE(ui.messages().empty());
    // Unlike the sound, the message is recorded by the time the thread is joined, with no pump of
    // the main queue in between.
    std::thread([&] { rendered[1].videoMessage(6063); }).join();
    EXPECT_EQ(messageTexts(),
              (std::vector<std::u16string>{u"Veldmark: Failed to initialize the selected video codec for "
                                           u"current settings. Try changing a bit rate or a video "
                                           u"resolution."}));
}

TEST_F(RenderExportCommandsTest, RenderImageNeedsAModelAndA3DView)
{
    // Neither a model nor a view camera is set at this point, yet only the model message appears,
    // so the model is checked first.
    EXPECT_EQ(S_FALSE, runRenderImageCommand(services, window));
    ActiveModel model(4);
    AppServices withModel = services;
    withModel.components = model.services.components;
    // No 3-D view, and a window that is not the main frame.
    window.viewCamera = [](IViewCamera** out) { return *out = nullptr, S_OK; };
    // The callback succeeded but handed out a null camera. That is refused with the same text as
    // having no callback at all, the case tested next.
    EXPECT_EQ(S_FALSE, runRenderImageCommand(withModel, window));
    window.viewCamera = nullptr;
    EXPECT_EQ(S_FALSE, runRenderImageCommand(withModel, window));
    EXPECT_EQ(messageTexts(),
              (std::vector<std::u16string>{u"Veldmark: A model must be selected.",
                                           u"Veldmark: Please select the 3D view you want to render.",
                                           u"Veldmark: Please select the 3D view you want to render."}));
    // The refusals come before the settings dialog, so the user is not asked for settings that
    // cannot be used.
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(posted.empty());
}

// Adds what Render image needs beyond the base fixture: an active model, a view camera, and a
// scene node for the model whose transform is not the identity, so that ignoring the node changes
// the result.
class RenderImageTest : public RenderExportCommandsTest {
protected:
    void SetUp() override
    {
        RenderExportCommandsTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function; without this check
        // the code below would go on with a context that may be null.
        if (HasFatalFailure())
            return;
        withModel = services;
        withModel.components = model.services.components;
        ASSERT_EQ(S_OK, createViewCamera(camera.put()));
        window.viewCamera = [this](IViewCamera** out) { return camera.copyTo(out); };
        // The model node, shifted, under the scene's models group.
        IRenderScene* scene = context->renderScene();
        ASSERT_NE(scene, nullptr);
        // The models group is added only when the scene lacks it, so the setup works whether or
        // not the context has already made one.
        if (!hasSceneNode(scene, u"reconstruction\\models")) {
            ASSERT_EQ(S_OK, addSceneNode(scene, u"reconstruction", u"models", SceneNodeKind::Group));
        }
        GUID id{};
        model.model->getId(&id);
        StringHolder name;
        // With false the call gives the node's name for adding it under the group; with true,
        // further down, it gives the full path for finding it again.
        ASSERT_EQ(S_OK, modelSceneNodeName(id, false, name));
        ASSERT_EQ(S_OK, addSceneNode(scene, u"reconstruction\\models", stringText(name), SceneNodeKind::Group));
        StringHolder path;
        ASSERT_EQ(S_OK, modelSceneNodeName(id, true, path));
        // Row by row, with the translation in the last row: the node moves by (3, -2, 1). The
        // first test rebuilds the same shift through node(3, 0) to node(3, 2), so change both
        // together.
        float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 1, 1};
        ASSERT_EQ(S_OK, setSceneTransform(scene, stringText(path), shifted));
    }

    ActiveModel model{4};
    AppServices withModel;
    Holder<IViewCamera> camera;
};

TEST_F(RenderImageTest, TheTaskTakesTheViewTheNodeAndTheSelectedCamera)
{
    // Maps input 20 to camera 3. Selecting 20 below must therefore put 3, not 20, into the
    // request's snapshotCamera.
    model.entry->cameraOfInput = {{20, 3}};
    model.components->select({20});
    files.answers.push_back({u"/tmp/out/shot.jpg"});
    ASSERT_EQ(S_OK, runRenderImageCommand(withModel, window));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, u"Render image");
    EXPECT_EQ(dialogs.shown()[0].heading, u"Render current view to an image.");
    EXPECT_EQ(dialogs.shown()[0].description, u"Render settings");
    EXPECT_EQ(dialogs.shown()[0].rows, &snapshotSettingsRows());
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].title, u"Save Snapshot");
    EXPECT_EQ(files.requests[0].initialName, u"snapshot");
    EXPECT_EQ(files.requests[0].filter, u"Portable Network Graphics (PNG) (*.png);;JPG/JPEG Format (JPG) (*.jpg)");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(messageTexts().empty());

    std::vector<std::string> opened;
    RenderRequest request;
    ViewCameraRecord view{};
    // The stubs are set after the first command, so its task is left in the queue without being
    // invoked. The command is run a second time, and only posted[1] is run.
    window.snapshotParts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) {
        return S_OK;
    };
    window.snapshotParts.render = [&](const RenderRequest& given, const ViewCameraRecord& seen, IModelDocument*,
                                      IProgressReportCallback*) {
        request = given;
        view = seen;
        return S_OK;
    };
    window.snapshotParts.open = [&opened](const std::u16string& path) {
        // Narrows the path one character at a time, which holds for the plain ASCII paths used
        // here.
        opened.emplace_back(path.begin(), path.end());
        return S_OK;
    };
    files.answers.push_back({u"/tmp/out/shot.jpg"});
    ASSERT_EQ(S_OK, runRenderImageCommand(withModel, window));
    // This filter has PNG at 0 and JPG at 1; the .jpg chosen in the first run is what the second
    // dialog starts with.
    EXPECT_EQ(files.requests[1].fileType, 1u);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(S_OK, posted[1]->Invoke(0, nullptr));
    EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/out/shot.jpg"}));
    EXPECT_EQ(request.outputType, kSnapshotJpeg);
    EXPECT_EQ(request.snapshotCamera, 3);
    Matrix4f node = Matrix4f::identity();
    node(3, 0) = 3;
    node(3, 1) = -2;
    node(3, 2) = 1;
    ViewCameraRecord expected{};
    // The expected view is computed with the width and height from the captured request, so the
    // test does not depend on which resolution the settings give.
    ASSERT_EQ(S_OK, snapshotViewOfCamera(camera.get(), node, request.width, request.height, &expected));
    // A comparison of bytes, not of rounded values: the task has to reach the view from the same
    // camera, matrix and size, and even a last-digit difference fails.
    EXPECT_EQ(0, std::memcmp(&view, &expected, sizeof view));
}

TEST_F(RenderImageTest, AModelNotShownIsPlacedAsItsNodeWouldBe)
{
    // The fake model has no placement of its own: the models group's.
    Holder<ISceneGroup> models;
    ASSERT_EQ(S_OK, context->renderScene()->getNodeByPath(u"reconstruction\\models", models.put()));
    // Removes the shifted node made in SetUp but keeps its parent group. The shift must then have
    // no effect, and the expected view below uses the identity.
    ASSERT_EQ(S_OK, models->removeAllChildren());
    ViewCameraRecord view{};
    RenderRequest request;
    window.snapshotParts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) {
        return S_OK;
    };
    window.snapshotParts.render = [&](const RenderRequest& given, const ViewCameraRecord& seen, IModelDocument*,
                                      IProgressReportCallback*) {
        request = given;
        view = seen;
        return S_OK;
    };
    window.snapshotParts.open = [](const std::u16string&) { return S_OK; };
    files.answers.push_back({u"/tmp/out/shot.png"});
    ASSERT_EQ(S_OK, runRenderImageCommand(withModel, window));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(S_OK, posted[0]->Invoke(0, nullptr));
    ViewCameraRecord expected{};
    ASSERT_EQ(S_OK, snapshotViewOfCamera(camera.get(), Matrix4f::identity(), request.width, request.height, &expected));
    EXPECT_EQ(0, std::memcmp(&view, &expected, sizeof view));
}

TEST_F(RenderImageTest, TheDialogsStillShowWhenTheComponentIsMissingButNoTaskFollows)
{
    // The component list remains, but its entry is empty. Both dialogs are still answered before
    // the command ends with S_FALSE, without a message and without a task.
    model.components->entry = Holder<IComponentEntry>();
    files.answers.push_back({u"/tmp/out/shot.png"});
    EXPECT_EQ(S_FALSE, runRenderImageCommand(withModel, window));
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(files.requests.size(), 1u);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(messageTexts().empty());
}

TEST_F(RenderImageTest, AMissingModelNodeOrACancelStopsBeforeTheTask)
{
    dialogs.answer = S_FALSE;
    EXPECT_EQ(S_FALSE, runRenderImageCommand(withModel, window));
    EXPECT_TRUE(files.requests.empty());
    dialogs.answer = S_OK;
    files.answers.push_back({});
    EXPECT_EQ(S_FALSE, runRenderImageCommand(withModel, window));
    EXPECT_TRUE(posted.empty());

    // Works on a copy with an empty views holder, so the command has no way to the scene. This is
    // an error, E_FAIL, where a cancel is S_FALSE.
    AppServices noScene = withModel;
    noScene.views = Holder<ISceneViews>();
    EXPECT_EQ(E_FAIL, runRenderImageCommand(noScene, window));
    // Two, from the two cancelled runs above: the run without views failed before it showed its
    // settings dialog.
    EXPECT_EQ(dialogs.shown().size(), 2u);
}

} // namespace
} // namespace vm
