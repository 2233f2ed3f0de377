// The "Define Distance" command over a real application context and the
// window's side of it: the pushes onto the 2-D views' handler set (an active
// one) and a 3-D tool set, the stops, the check mark that follows the count
// of attached tools, the half-made pair that goes again when the 3-D tool
// cannot be made, and the image tool alone while the 3-D one has no
// factory.
#include "applications/frame/define_distance_wiring.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/document/ortho/testing/test_ortho_document.h"
#include "applications/frame/main_frame_alignment.h"
#include "applications/frame/ortho_measure_wiring.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/ortho_overlay_ports.h"
#include "applications/ui/views2d/ortho_measure_tool.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Stands in for the 3-D views' tool.
class FakeSceneTool final : public ComObject<FakeSceneTool, IViewInputHandler, IToolIdentity> {
public:
    HRESULT process(const ViewInputEvent*) override { return S_FALSE; }
    HRESULT begin(const ViewInputEvent*) override { return E_FAIL; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override
    {
        *priority = 0;
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }
    // This id is what ties the fake to the 3-D slot: the stop calls below name a tool by group and
    // id, not by pointer.
    HRESULT getToolIdentifier(GUID* identifier) override
    {
        *identifier = kSceneDistanceToolId;
        return S_OK;
    }
};

// Holds a real application context and two handler sets. Just the 2-D set joins a router; the 3-D
// set stays outside one, which is enough because the tests count its handlers and expect nothing
// from their attachment.
class DefineDistanceWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createApplicationContext(holder_.put(), {}), S_OK);
        // The concrete type is needed for startNewProject, pumpApplication and setDocument. This
        // pointer is borrowed; holder_ keeps the object alive.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        ASSERT_EQ((createObject<IHandlerSet, HandlerSet>(mapTools_.put())), S_OK);
        ASSERT_EQ((createObject<IHandlerSet, HandlerSet>(sceneTools_.put())), S_OK);
        // An active set, as the 2-D views' router holds it: its handlers
        // are attached when they join.
        ASSERT_EQ(createViewInputRouter(router_.put()), S_OK);
        ASSERT_EQ(router_->addHandlerSet(mapTools_.get()), S_OK);
    }

    void TearDown() override
    {
        // The image tool is released first, while the registry and the set it was pushed onto can
        // still be reached. Taking the set out of the router comes after that.
        releaseDistanceImageTool(context_->imageViewRegistry(), mapTools_.get());
        (void)router_->removeHandlerSet(mapTools_.get());
    }

    // The getters capture the fixture and look up its members when called, so a setup must not
    // outlive the test that made it. With false, the scene factory stays an empty function, which
    // is a different case from a factory that fails.
    FrameAlignmentSetup setup(bool withSceneTool)
    {
        FrameAlignmentSetup setup;
        setup.context = [this] { return context_; };
        setup.mapTools = [this] { return mapTools_.get(); };
        setup.sceneTools = [this] { return sceneTools_.get(); };
        if (withSceneTool)
            setup.createSceneDistanceTool = [](IViewInputHandler** out) {
                return createObject<IViewInputHandler, FakeSceneTool>(out);
            };
        return setup;
    }

    // The command's work itself: the project has no inputs, which only
    // disables the button.
    static HRESULT run(const CommandRegistry& commands)
    {
        const Command* command = commands.find(AlignmentCommand::DefineDistance);
        // A command that is missing or has no handler yields E_INVALIDARG, so the calling test
        // fails on a result code and does not crash on an empty function.
        return command && command->handler ? command->handler() : E_INVALIDARG;
    }

    void pump()
    {
        // Several rounds are run so that work which queues further work while it is being pumped
        // also gets its turn. A failed ASSERT leaves just this helper; the test that called it
        // goes on.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(context_->pumpApplication(), S_OK);
    }

    bool imageToolListens() const
    {
        // Taken out and put back: the registry answers whether it was there.
        IImageViewRegistry* registry = context_->imageViewRegistry();
        Holder<IViewInputHandler> tool;
        // Without the tool in the set there is no pointer to register again, so the removal
        // stands. A registration left behind still answers true here, which is how the tests
        // notice a tool that went from the set but not from the registry.
        if (FAILED(mapTools_->findHandlerById(kImageDistanceToolId, tool.put())))
            return registry->removeRegistryListener(kImageDistanceToolId);
        auto* drawer = static_cast<DefineDistanceImageTool*>(tool.get());
        const bool there = registry->removeRegistryListener(kImageDistanceToolId);
        if (there) {
            // Putting the listener back leaves the tool working after the check. Without this,
            // asking once would switch off the image tool's drawing for the rest of the test.
            EXPECT_EQ(registry->addRegistryListener(drawer), S_OK);
        }
        return there;
    }

    // Members are destroyed in reverse order, so the router and both sets go before the context,
    // and handlers still held by a set are dropped while the context exists.
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<IHandlerSet> mapTools_;
    Holder<IHandlerSet> sceneTools_;
    Holder<IViewInputRouter> router_;
};

TEST_F(DefineDistanceWiringTest, TheCommandSwitchesBothToolsOnAndOff)
{
    CommandRegistry commands;
    ASSERT_EQ(registerFrameAlignmentCommands(commands, setup(true)), S_OK);
    // Both counters are free functions outside the fixture, so the test compares against the
    // values found at the start and does not assume zero.
    const std::uint32_t count = defineDistanceActiveCount();
    const std::uint32_t suspension = controlPointPickSuspension();
    ASSERT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 0);

    ASSERT_EQ(run(commands), S_OK);
    // The pushes wait on the main queue.
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 1u);
    EXPECT_EQ(sceneTools_->getHandlerCount(), 1u);
    EXPECT_TRUE(imageToolListens());
    // Two tools were pushed, yet the count rises by one: the fake 3-D tool does nothing but return
    // S_OK when attached, so the rise comes from the image tool.
    EXPECT_EQ(defineDistanceActiveCount(), count + 1);
    EXPECT_EQ(controlPointPickSuspension(), suspension + 1);
    EXPECT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 1);

    // The same handler is pressed again with no argument to say on or off; the command has to tell
    // from the current state that this press means stop.
    ASSERT_EQ(run(commands), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    EXPECT_EQ(sceneTools_->getHandlerCount(), 0u);
    EXPECT_FALSE(imageToolListens());
    EXPECT_EQ(defineDistanceActiveCount(), count);
    EXPECT_EQ(controlPointPickSuspension(), suspension);
    EXPECT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 0);
}

TEST_F(DefineDistanceWiringTest, AFailedSceneToolTakesTheImageToolBack)
{
    FrameAlignmentSetup failing = setup(false);
    failing.createSceneDistanceTool = [](IViewInputHandler** out) {
        *out = nullptr;
        // A code the command would hardly produce by itself, so getting it back from run shows
        // that the factory's own error is passed through unchanged.
        return E_OUTOFMEMORY;
    };
    CommandRegistry commands;
    ASSERT_EQ(registerFrameAlignmentCommands(commands, failing), S_OK);
    const std::uint32_t count = defineDistanceActiveCount();
    EXPECT_EQ(run(commands), E_OUTOFMEMORY);
    // Whatever was queued before the factory failed gets its chance to run here. A push of the
    // image tool that was not taken back would show as a handler count of 1.
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    EXPECT_FALSE(imageToolListens());
    EXPECT_EQ(defineDistanceActiveCount(), count);
    EXPECT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 0);
}

// While the 3-D tool has no factory, the image tool is switched on and off
// alone.
TEST_F(DefineDistanceWiringTest, WithoutASceneFactoryTheImageToolWorksAlone)
{
    CommandRegistry commands;
    ASSERT_EQ(registerFrameAlignmentCommands(commands, setup(false)), S_OK);
    const std::uint32_t count = defineDistanceActiveCount();
    // S_FALSE reports that one half was skipped while the image tool was still pushed. It passes a
    // SUCCEEDED check, so a caller that needs both tools must compare with S_OK. The later press,
    // which stops the tool, answers S_OK.
    EXPECT_EQ(run(commands), S_FALSE);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 1u);
    EXPECT_EQ(sceneTools_->getHandlerCount(), 0u);
    EXPECT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 1);
    EXPECT_EQ(run(commands), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    EXPECT_EQ(defineDistanceActiveCount(), count);
    EXPECT_EQ(commands.state(AlignmentCommand::DefineDistance).checked, 0);
}

TEST_F(DefineDistanceWiringTest, PushesAndStopsByGroup)
{
    // The last two members stay empty, so this frame has no 3-D handler set and no 3-D factory.
    DistanceToolFrame frame{[this] { return context_; }, [this] { return mapTools_.get(); }, {}, {}};
    EXPECT_EQ(postAddDistanceTool(frame, AnalysisViewTool::RayOfSight), E_NOTIMPL);
    // The missing factory decides the answer before the missing set does: with neither, the push
    // gives S_FALSE; with a factory but no set, as in noSet, it gives E_NOTIMPL.
    EXPECT_EQ(postAddDistanceTool(frame, AnalysisViewTool::SceneDistance), S_FALSE);
    DistanceToolFrame noSet = frame;
    noSet.createSceneTool = [](IViewInputHandler** out) { return createObject<IViewInputHandler, FakeSceneTool>(out); };
    EXPECT_EQ(postAddDistanceTool(noSet, AnalysisViewTool::SceneDistance), E_NOTIMPL);
    EXPECT_EQ(postStopDistanceTool(frame, ViewToolGroup::Views3d, kSceneDistanceToolId), S_FALSE);
    // A second push replaces the first tool: one at a time.
    const std::uint32_t count = defineDistanceActiveCount();
    // Both pushes are queued before the pump, so the first tool need not be in the set yet when
    // the second is asked for. The count must still end one above the start, not two.
    ASSERT_EQ(postAddDistanceTool(frame, AnalysisViewTool::ImageDistance), S_OK);
    ASSERT_EQ(postAddDistanceTool(frame, AnalysisViewTool::ImageDistance), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 1u);
    EXPECT_EQ(defineDistanceActiveCount(), count + 1);
    ASSERT_EQ(postStopDistanceTool(frame, ViewToolGroup::Views2d, kImageDistanceToolId), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    EXPECT_EQ(defineDistanceActiveCount(), count);

    // Here the context getter exists but returns null. Adding a tool then is an error, while
    // stopping one is merely a request with nothing to do, S_FALSE.
    DistanceToolFrame none{[] { return static_cast<ApplicationContext*>(nullptr); }, {}, {}, {}};
    EXPECT_EQ(postAddDistanceTool(none, AnalysisViewTool::ImageDistance), E_UNEXPECTED);
    EXPECT_EQ(postStopDistanceTool(none, ViewToolGroup::Views2d, kImageDistanceToolId), S_FALSE);
}

TEST_F(DefineDistanceWiringTest, ThePortReachesTheStoreAndTheAddConstraintCommand)
{
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(createControlPointStore(data.put()), S_OK);
    // The document root is passed back as it was, so the call swaps in the new store alone. The
    // check below makes sure that the services hand out this very store, since the port works
    // through the context.
    ASSERT_EQ(context_->setDocument(context_->documentRoot(), data.get()), S_OK);
    IControlPointStore* store = AppServices(context_).stores->controlPointStore();
    ASSERT_EQ(store, data.get());
    // Three records take the indices 0 to 2. That makes 3 the first index past the end and -1 the
    // one before the start, and the port answers -1 for both.
    for (int i = 0; i < 3; ++i) {
        ControlPoint record{};
        ASSERT_EQ(store->insertControlPoint(&record, 0xFFFFFFFFu, nullptr, nullptr), S_OK);
    }
    DefineDistanceToolPort port = windowDefineDistancePort(*context_, {});
    ASSERT_TRUE(port.pointIdAt && port.resolvePoint && port.addConstraint && port.viewOf && port.imageViews);
    const std::int32_t id = store->controlPointAt(2)->id;
    EXPECT_EQ(port.pointIdAt(2), id);
    EXPECT_EQ(port.pointIdAt(3), -1);
    EXPECT_EQ(port.pointIdAt(-1), -1);
    // The reference carries index 2 together with the record's id. Once record 0 is removed, the
    // same record sits at index 1, so resolvePoint has to go by the id and return 1, not the stale
    // 2.
    ControlPointRef ref{2, id};
    ASSERT_TRUE(store->removeControlPoint(0));
    EXPECT_EQ(port.resolvePoint(ref), 1);
    // No image view is registered.
    EXPECT_TRUE(port.imageViews().empty());
    DistanceImageView view;
    EXPECT_TRUE(FAILED(port.viewOf(nullptr, &view)));

    // Two points are left after the removal, so 0 and 1 are both valid endpoints. The record
    // reaches the store after the pump, hence the count is read below it.
    ASSERT_EQ(port.addConstraint(imageDistanceConstraintRecord(0, 1)), S_OK);
    pump();
    ASSERT_EQ(store->getDistanceConstraintCount(), 1u);
    const DistanceConstraint* added = store->getDistanceConstraint(0);
    EXPECT_EQ(added->kind, 0u);
    EXPECT_EQ(added->endpoints[0], 0);
    EXPECT_EQ(added->endpoints[1], 1);
    // The comparison is masked: this flag has to be set, and other flags in the record may be set
    // as well.
    EXPECT_EQ(added->flags & kConstraintFirstValueUnset, kConstraintFirstValueUnset);
}

// "Distance" of the ortho views: a press pushes the ruler onto the 2-D
// views' handlers, the next one stops it, and the check mark follows the
// live ruler.
TEST_F(DefineDistanceWiringTest, TheOrthoRulerSwitchesOnAndOff)
{
    CommandRegistry commands;
    ASSERT_EQ(registerFrameAlignmentCommands(commands, setup(false)), S_OK);
    const Command* command = commands.find(AlignmentCommand::OrthoDistance);
    ASSERT_TRUE(command && command->handler);
    const std::uint32_t count = orthoMeasureToolCount();

    ASSERT_EQ(command->handler(), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 1u);
    EXPECT_EQ(orthoMeasureToolCount(), count + 1);
    EXPECT_EQ(commands.state(AlignmentCommand::OrthoDistance).checked, 1);
    Holder<IViewInputHandler> ruler;
    EXPECT_EQ(mapTools_->findHandlerById(kOrthoDistanceToolId, ruler.put()), S_OK);
    // The reference is given up before the next press. Kept here, it could hold the ruler alive
    // after the set lets it go, and the live count below would be off.
    ruler.reset();

    ASSERT_EQ(command->handler(), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 0u);
    EXPECT_EQ(orthoMeasureToolCount(), count);
    EXPECT_EQ(commands.state(AlignmentCommand::OrthoDistance).checked, 0);

    // A second push replaces the first ruler.
    DistanceToolFrame frame{[this] { return context_; }, [this] { return mapTools_.get(); }, {}, {}};
    ASSERT_EQ(postAddDistanceTool(frame, AnalysisViewTool::OrthoDistance), S_OK);
    ASSERT_EQ(postAddDistanceTool(frame, AnalysisViewTool::OrthoDistance), S_OK);
    pump();
    EXPECT_EQ(mapTools_->getHandlerCount(), 1u);
    EXPECT_EQ(orthoMeasureToolCount(), count + 1);
    // No pump follows: taking the handlers out of the set has to lower the count within the call
    // itself, not through a queued task.
    mapTools_->removeAllHandlers();
    EXPECT_EQ(orthoMeasureToolCount(), count);
}

// A view's window and the input host that names it.
class CountingWindow final : public ComObject<CountingWindow, IViewWindow> {
public:
    HRESULT init() { return S_OK; }
    HRESULT invalidateView(bool) override
    {
        ++invalidations;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    // Public so that the test can read it after casting the interface pointer back to this class.
    int invalidations = 0;
};

class NamingHost final : public ComObject<NamingHost, IViewHostWindow> {
public:
    HRESULT init(IUnknown* window)
    {
        // The host keeps its own reference to the window, so the window stays valid for as long as
        // the host does.
        window_.retain(window);
        return S_OK;
    }
    // Returns the pointer without adding a reference. The caller must not release it, and must
    // retain it to keep it beyond the host.
    IUnknown* getWindow() override { return window_.get(); }
    std::int32_t getViewMask() override { return 0; }
    void setViewMask(std::int32_t) override {}

private:
    Holder<IUnknown> window_;
};

// The window's ruler port reads the views that drew an ortho content: the
// record and content of the window, reached through the window itself or
// its input host, under one key; nothing for other objects or once the
// view's item went.
TEST_F(DefineDistanceWiringTest, TheOrthoRulerFindsTheViewsThatShowAProjection)
{
    OrthoContentServices services;
    services.broadcast = [](std::uint32_t, void*) {};
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(createOrthoViewContent(&made, std::move(services)), S_OK);
    // The create call hands over a raw pointer with its reference; adopt takes that one over
    // without adding another, so the content is released once.
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    Holder<IOrthoDocument> document;
    const GUID id{0x0D15A1CEu, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ((createObject<IOrthoDocument, testing::TestOrthoDocument>(document.put(), id)), S_OK);
    ASSERT_EQ(content->setSource(document.get()), S_OK);

    Holder<IViewWindow> window;
    ASSERT_EQ((createObject<IViewWindow, CountingWindow>(window.put())), S_OK);
    Holder<IViewHostWindow> host;
    ASSERT_EQ((createObject<IViewHostWindow, NamingHost>(host.put(), window.get())), S_OK);
    // Just the address of this variable matters: it identifies the item when the overlays are
    // drawn and again when the item is reported gone, so both calls must get the same one.
    int item = 0;
    ItemViewState state;
    state.window = window.get();
    state.client = ClientRect2D{0, 0, 300, 200};
    state.matrix = Affine2D{100.0, 0.0, 0.0, 100.0, 50.0, 60.0};
    std::vector<std::uint32_t> pixels(300 * 200, 0u);
    // Drawing is what makes the window known to the ruler: it records the window's state and
    // content for this item. The port's queries below depend on this having run and succeeded.
    ASSERT_TRUE(
        SUCCEEDED(drawOrthoItemOverlays(&item, content.get(), state, PixelBuffer{pixels.data(), 300, 200}, nullptr)));

    DistanceToolFrame frame{[this] { return context_; }, [this] { return mapTools_.get(); }, {}, {}};
    const OrthoMeasurePort port = windowOrthoMeasurePort(frame, orthoWindowMeasureViews());
    ASSERT_TRUE(port.viewOf && port.contentOf && port.invalidate);
    OrthoMeasureView throughHost, throughWindow;
    ASSERT_EQ(port.viewOf(host.get(), &throughHost), S_OK);
    ASSERT_EQ(port.viewOf(window.get(), &throughWindow), S_OK);
    EXPECT_EQ(throughHost.key, orthoWindowKey(window.get()));
    EXPECT_EQ(throughHost.key, throughWindow.key);
    EXPECT_EQ(throughHost.viewKind, kOrthoViewKind);
    // The matrix lists its translation last, {100, 0, 0, 100, 50, 60}, while the port gives two
    // rows of three. The offsets therefore land at index 2 and 5, and image point (1, 1) maps to
    // view point (150, 160).
    const double expected[6] = {100.0, 0.0, 50.0, 0.0, 100.0, 60.0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(throughHost.imageToView[i], expected[i]) << i;
    EXPECT_EQ(throughHost.visible, (ViewRect{0, 0, 300, 200}));
    OrthoMeasureContent shown;
    ASSERT_EQ(port.contentOf(host.get(), throughHost, &shown), S_OK);
    EXPECT_TRUE(shown.projection && shown.sampler && shown.content);
    // The request names the host, but the count rises on the window behind it. Exactly 1 also
    // shows that drawing the overlays asked for no repaint.
    port.invalidate(host.get());
    EXPECT_EQ(static_cast<CountingWindow*>(window.get())->invalidations, 1);

    OrthoMeasureView none;
    // A handler set is a live object that is neither a view window nor its input host, so the
    // lookup has to fail on its kind, not on a null pointer.
    EXPECT_EQ(port.viewOf(mapTools_.get(), &none), E_FAIL);
    orthoItemGone(&item);
    // Host and window are both still alive; the record is what went. Even the view obtained
    // earlier, with its key still filled in, no longer leads to a content.
    EXPECT_EQ(port.viewOf(host.get(), &none), E_FAIL);
    EXPECT_EQ(port.contentOf(host.get(), throughHost, &shown), E_FAIL);
}

} // namespace
} // namespace vm
