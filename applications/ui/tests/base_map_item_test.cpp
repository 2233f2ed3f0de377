// The base map over a scripted provider list and view: its fit to a power
// of two, its tile layer and the change of provider, the stored status of
// the tile requests with one credentials prompt per item, the prompt on a
// real tool set, the "Map" commands and the status the harness reads.
#include "applications/ui/base_map_item.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/loader/map_tile_loading.h"
#include "applications/ui/map_objects_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// One entry of the scripted provider list. The flag user is what needsToken answers, so the second
// default row stands for a provider that cannot be used without a stored token.
struct ProviderRow {
    std::u16string name;
    std::uint16_t zoomLevels;
    std::uint32_t tileResolution;
    bool user;
};

// The provider list the item reads. The getters index rows with selected unchecked, so a test must
// keep selected within the list. Tests write selected, token and rows directly to change the
// provider behind the item's back; selections holds just the choices that came through
// selectProvider.
class ScriptedProviders final : public testing::MapProviderListStub<ScriptedProviders> {
public:
    std::vector<ProviderRow> rows{{u"OpenStreet", 20, 256, false}, {u"Private", 18, 512, true}};
    std::int32_t selected = 0;
    bool token = false;
    std::vector<std::int32_t> selections;

    HRESULT getHost(char* out, std::uint64_t size) override
    {
        const std::string host = "127.0.0.1";
        if (size <= host.size())
            return E_FAIL;
        std::copy(host.begin(), host.end(), out);
        out[host.size()] = 0;
        return S_OK;
    }
    std::uint16_t getPort() override { return 8080; }
    std::uint16_t getZoomLevels() override { return rows[selected].zoomLevels; }
    std::uint32_t getTileResolution() override { return rows[selected].tileResolution; }
    std::uint64_t getProviderCount() override { return rows.size(); }
    HRESULT getProviderName(std::uint64_t index, IString** out) override
    {
        if (index >= rows.size())
            return E_INVALIDARG;
        // The holder owns the string until detach hands that reference to the caller, so a failing
        // setString returns early without leaking and without writing *out.
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, rows[index].name.c_str()));
        *out = name.detach();
        return S_OK;
    }
    std::int32_t getSelectedIndex() override { return selected; }
    HRESULT selectProvider(std::int32_t index) override
    {
        // The index is recorded and taken over without a range check. An item that passed on a bad
        // combo index would therefore show up in selections, which the combo test relies on.
        selections.push_back(index);
        selected = index;
        return S_OK;
    }
    bool hasToken() override { return token; }
    bool needsToken() override { return rows[selected].user; }
};

// A view of fixed size that counts the repaints and rebuilds asked of it, so a test can tell a
// mere repaint from a rebuild of the dashboard items.
class ScriptedView final : public ComObject<ScriptedView, IDashboardViewHost> {
public:
    HRESULT invalidateView(bool) override
    {
        ++invalidations;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        *x = 0;
        *y = 0;
        return S_OK;
    }
    void detachView() override {}
    HRESULT selectDashboardItem(std::int32_t, ItemViewState*) override { return E_UNEXPECTED; }
    HRESULT getCurrentItemViewState(ItemViewState*) override { return E_UNEXPECTED; }
    std::uint32_t getDashboardItemCount() override { return 1; }
    HRESULT rebuildDashboardItems() override
    {
        ++rebuilds;
        return S_OK;
    }
    NavigationTarget2D* navigationTarget() override { return nullptr; }
    HRESULT getClientSize(std::int32_t* width, std::int32_t* height) override
    {
        *width = 800;
        *height = 600;
        return S_OK;
    }
    std::uint32_t getViewType() override { return 29; }
    std::int32_t getCursorSlot() override { return -1; }
    int invalidations = 0;
    int rebuilds = 0;
};

// Prompt tools that act at once: a started tool is in running when startPromptTool returns. The
// queued behaviour is tested separately with HandlerSetPromptTools.
class RecordingTools final : public MapPromptTools {
public:
    // Holds a reference to the action so that a test can invoke it later, as the prompt's button
    // would. The view is a plain pointer and is good as long as the fixture keeps its view.
    struct Started {
        IViewWindow* view;
        Holder<ITask> action;
        GUID id;
    };
    bool hasTool(const GUID& identifier) override
    {
        for (const Started& s : running)
            if (s.id == identifier)
                return true;
        return false;
    }
    HRESULT startPromptTool(IViewWindow* view, ITask* action, const GUID& identifier) override
    {
        // Duplicates are accepted on purpose of the count: a second start under the same
        // identifier would add an entry and raise starts, so a count that stays at 1 shows that
        // the caller held back.
        running.push_back({view, Holder<ITask>(action), identifier});
        ++starts;
        return S_OK;
    }
    HRESULT stopTool(const GUID& identifier) override
    {
        std::erase_if(running, [&](const Started& s) { return s.id == identifier; });
        // Counted even when no entry matched, so stops tells how often the item asked and not how
        // many tools were removed.
        ++stops;
        return S_OK;
    }
    std::vector<Started> running;
    int starts = 0;
    int stops = 0;
};

// Notes which dialog was asked for and returns at once, so the number and the order of the prompts
// can be compared without any window.
class RecordingCredentials final : public MapCredentialsPrompt {
public:
    HRESULT openCredentialsDialog(MapCredentialsDialog which) override
    {
        opened.push_back(which);
        return S_OK;
    }
    std::vector<MapCredentialsDialog> opened;
};

// Camera display whose start and stop calls leave flags alone. A changed flag in a test therefore
// comes from the item's own setDisplayFlags call, and the tool calls are checked separately
// through calls.
class ScriptedCameras final : public MapCameraDisplay {
public:
    std::uint32_t displayFlags() override { return flags; }
    void setDisplayFlags(std::uint32_t value) override { flags = value; }
    HRESULT startCameraMapTool() override
    {
        calls.push_back("start");
        return S_OK;
    }
    HRESULT stopCameraMapTool() override
    {
        calls.push_back("stop");
        return S_OK;
    }
    bool camerasAvailable() override { return available; }
    bool gpsResidualsShown() override { return residuals; }
    void setGpsResidualsShown(bool shown) override { residuals = shown; }
    // Starts with a bit other than the one the cameras command toggles, so a toggle that overwrote
    // the whole word would be noticed.
    std::uint32_t flags = 0x1;
    bool available = true;
    bool residuals = false;
    std::vector<std::string> calls;
};

// Keeps the codes in the order of broadcast and drops the payload, which is enough to see that a
// provider change was announced once.
class RecordingEvents final : public testing::AppEventsStub<RecordingEvents> {
public:
    void broadcastAppEvent(std::uint32_t code, void*) override { codes.push_back(code); }
    std::vector<std::uint32_t> codes;
};

class BaseMapItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        providers = Holder<ScriptedProviders>(new ScriptedProviders);
        view = Holder<ScriptedView>(new ScriptedView);
        events = Holder<RecordingEvents>(new RecordingEvents);
        item = make();
    }
    // Makes a further item over the same fakes, so two items share providers, tools and
    // credentials and differ by their own id. No queues are set here, so work that would go
    // through the main queue is done directly.
    Holder<BaseMapItem> make()
    {
        BaseMapSetup setup;
        setup.providers = providers.get();
        setup.tools = &tools;
        setup.credentials = &credentials;
        setup.cameras = &cameras;
        // Stands in for the ribbon combo. comboSelected is written here when the item fills the
        // combo and read back by comboSelection below, so a test imitates the user's choice by
        // setting it between the two.
        setup.ribbon.fillCombo = [this](std::uint32_t id, const std::vector<std::u16string>& names,
                                        std::int32_t selected) {
            comboId = id;
            comboItems = names;
            comboSelected = selected;
        };
        setup.ribbon.comboSelection = [this](std::uint32_t) { return comboSelected; };
        setup.services.events.retain(events.get());
        Holder<BaseMapItem> made;
        EXPECT_EQ(S_OK, createBaseMapItem(made.put(), setup));
        return made;
    }
    // The payload travels as a pointer to a 32-bit value. It points at this call's parameter, so
    // the item has to read it before onItemAppEvent returns.
    void tileEvent(BaseMapItem* target, std::uint32_t code, std::uint32_t value)
    {
        EXPECT_EQ(S_OK, target->onItemAppEvent(view.get(), code, &value));
    }

    Holder<ScriptedProviders> providers;
    Holder<ScriptedView> view;
    Holder<RecordingEvents> events;
    RecordingTools tools;
    RecordingCredentials credentials;
    ScriptedCameras cameras;
    std::uint32_t comboId = 0;
    std::vector<std::u16string> comboItems;
    std::int32_t comboSelected = -1;
    // Declared last and so destroyed first: the item was given plain pointers to tools,
    // credentials and cameras above, which must still exist while it goes.
    Holder<BaseMapItem> item;
};

TEST(BaseMapFit, IsTheSmallestPowerOfTwoNotBelowTheLargerSide)
{
    struct Case {
        std::int32_t width, height;
        double scale;
    };
    // A side that already is a power of two is kept (1024 gives 1024), one pixel more doubles it
    // (1025 gives 2048), and either side may be the larger (3 by 2049 gives 4096). Empty and
    // negative sizes end at 1, so the scale is never zero in these cases.
    const Case cases[] = {
        {801, 601, 1024}, {1024, 1024, 1024}, {1025, 2, 2048}, {3, 2049, 4096},
        {2, 1, 2},        {1, 1, 1},          {0, 0, 1},       {-5, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.scale, baseMapFitScale(c.width, c.height)) << c.width << " x " << c.height;
}

TEST_F(BaseMapItemTest, IsAOneByOneItemOfItsOwnKindThatFitsItselfWithoutOffsets)
{
    // Non-zero start values, so that a fit which left the offsets as they were would fail the
    // checks for 0. The larger side, 1035, is above 1024, hence the scale of 2048.
    ViewState2D state{5, 7, 9};
    ASSERT_EQ(S_OK, item->fitToWindow(1035, 835, &state));
    EXPECT_EQ(2048.0, state.scale);
    EXPECT_EQ(0.0, state.offsetX);
    EXPECT_EQ(0.0, state.offsetY);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, item->getItemSize(&w, &h));
    EXPECT_EQ(1u, w);
    EXPECT_EQ(1u, h);
    // The identity comes back twice, as a kind and id in the identity and as the kind in the
    // record, and both have to agree on the base map's kind.
    ItemViewState record;
    ViewItemIdentity identity;
    ASSERT_EQ(S_OK, item->completeViewState(&record, &identity));
    EXPECT_EQ(kBaseMapIdentityKind, identity.kind);
    EXPECT_EQ(item->id(), identity.id);
    EXPECT_EQ(kBaseMapIdentityKind, record.identity);
    // Every item has an id of its own.
    Holder<BaseMapItem> other = make();
    EXPECT_NE(item->id(), other->id());
    EXPECT_EQ(0u, item->getDrawingFlags());
    // Filled with 2 so that the identity transform must really be written; an untouched output
    // would keep 2 in both places checked.
    Affine2D local{2, 2, 2, 2, 2, 2};
    ASSERT_EQ(S_OK, item->getLocalTransform(&local));
    EXPECT_EQ(1.0, local.a);
    EXPECT_EQ(0.0, local.tx);
    Holder<ILoaderImage> fallback;
    EXPECT_EQ(E_NOTIMPL, item->getFallbackImage(nullptr, 0, fallback.put()));
    EXPECT_FALSE(item->isRequestObsolete(0, 3, 1, 1));
    Holder<IPanelContent> content;
    EXPECT_EQ(S_OK, item->QueryInterface(IPanelContent::IID_, reinterpret_cast<void**>(content.put())));
}

// The layer face comes first: the object's identity is that face, and it
// gives the item's own id and the list it was made over.
TEST_F(BaseMapItemTest, AnswersTheMapLayerFaceFirstWithItsIdAndItsProviders)
{
    Holder<IMapLayer> layer;
    ASSERT_EQ(S_OK, item->QueryInterface(IMapLayer::IID_, reinterpret_cast<void**>(layer.put())));
    Holder<IUnknown> identity;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())));
    // A class with several interface bases has several IUnknown addresses. COM compares objects by
    // the pointer that QueryInterface gives for IID_IUnknown, so reordering the item's bases can
    // change this address, and code that takes it for the layer face would break.
    EXPECT_EQ(static_cast<IUnknown*>(layer.get()), identity.get());
    GUID id{};
    ASSERT_EQ(S_OK, layer->getMapLayerId(&id));
    EXPECT_EQ(item->id(), id);
    Holder<IMapProviderList> list;
    ASSERT_EQ(S_OK, layer->getMapProviders(list.put()));
    EXPECT_EQ(static_cast<IMapProviderList*>(providers.get()), list.get());
    EXPECT_EQ(E_POINTER, layer->getMapLayerId(nullptr));
    EXPECT_EQ(E_POINTER, layer->getMapProviders(nullptr));
}

TEST_F(BaseMapItemTest, TheLayerIsTheSelectedProvidersMapAndIsMadeAnewAfterAChange)
{
    Holder<ITiledImage> layer;
    Holder<IUnknown> extra;
    ASSERT_EQ(S_OK, item->getImageLayer(nullptr, 0, extra.put(), layer.put()));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, layer->getSize(&w, &h));
    // Twenty zoom levels are numbered 0 to 19 and each doubles the tiles along a side. The top
    // level has 1 << 19 tiles of 256 pixels, which makes 134217728 pixels per side.
    EXPECT_EQ(256u << 19, w);
    EXPECT_EQ(w, h);
    EXPECT_EQ(256u, layer->getTileSize());
    EXPECT_EQ(kTileKindMapTile, layer->getKind());
    // The same layer until the provider changes.
    Holder<ITiledImage> again;
    // Null is accepted for the third argument here, while the call above passed a place for it;
    // the layer is the same either way.
    ASSERT_EQ(S_OK, item->getImageLayer(nullptr, 0, nullptr, again.put()));
    EXPECT_EQ(layer.get(), again.get());
    // Changing the list alone tells the item nothing. The event is what makes it drop the layer
    // and ask the view to rebuild its items.
    providers->selected = 1;
    EXPECT_EQ(S_OK, item->onItemAppEvent(view.get(), kAppEventMapProviderChanged, nullptr));
    EXPECT_EQ(1, view->rebuilds);
    // The event only clears the layer. The new one is made by the next getImageLayer, with the
    // numbers the provider has by then.
    EXPECT_EQ(nullptr, item->layer());
    ASSERT_EQ(S_OK, item->getImageLayer(nullptr, 0, nullptr, again.put()));
    ASSERT_EQ(S_OK, again->getSize(&w, &h));
    // The private provider has 18 levels of 512-pixel tiles, so the side is 512 << 17, or 67108864
    // pixels.
    EXPECT_EQ(512u << 17, w);
    // A provider whose numbers make no map gives no layer.
    providers->rows[1].zoomLevels = 25;
    // With 25 levels of 512-pixel tiles the side would be 512 << 24, which is 2 to the power of 33
    // and does not fit the 32-bit sizes of getSize. The event is needed again, since the layer
    // made above is still held.
    EXPECT_EQ(S_OK, item->onItemAppEvent(view.get(), kAppEventMapProviderChanged, nullptr));
    EXPECT_EQ(E_INVALIDARG, item->getImageLayer(nullptr, 0, nullptr, again.put()));
    // The failing call also clears the output, so a caller does not go on drawing the previous
    // provider's layer that was in the holder.
    EXPECT_EQ(nullptr, again.get());
}

TEST_F(BaseMapItemTest, FailuresAreStoredAndARefusalStartsOnePromptPerItemUntilTheNextSuccess)
{
    Holder<BaseMapItem> second = make();
    struct Step {
        std::uint32_t code;
        std::uint32_t value;
        std::int32_t status;
        int starts;
        int stops;
    };
    // The rows run in order on one item and build on each other; starts and stops are running
    // totals. A plain failure such as 500 or 1 is stored without a prompt, 401 starts one, and a
    // success clears the status to 0 and stops the prompt. After that success a new 401 starts the
    // second prompt. The last failure replaces the status but leaves that prompt running.
    const Step steps[] = {
        {kAppEventTileRequestFailed, 500, 500, 0, 0},
        {kAppEventTileRequestFailed, 401, 401, 1, 0},
        // The same status again changes nothing: still one prompt.
        {kAppEventTileRequestFailed, 401, 401, 1, 0},
        {kAppEventTileRequestSucceeded, 200, 0, 1, 1},
        // Nothing stored: nothing to stop.
        {kAppEventTileRequestSucceeded, 200, 0, 1, 1},
        {kAppEventTileRequestFailed, 1, 1, 1, 1},
        {kAppEventTileRequestFailed, 401, 401, 2, 1},
        {kAppEventTileRequestFailed, kMapTileBodyTooLarge, static_cast<std::int32_t>(kMapTileBodyTooLarge), 2, 1},
    };
    int step = 0;
    for (const Step& s : steps) {
        tileEvent(item.get(), s.code, s.value);
        EXPECT_EQ(s.status, item->status()) << "step " << step;
        EXPECT_EQ(s.starts, tools.starts) << "step " << step;
        EXPECT_EQ(s.stops, tools.stops) << "step " << step;
        ++step;
    }
    // The other item asks for its own prompt, under its own id.
    tileEvent(second.get(), kAppEventTileRequestFailed, 401);
    // Two are running because the first item's second prompt was not stopped by its last failure.
    // The second item's refusal finds no prompt under its own id and starts one, whatever the
    // first item has open.
    ASSERT_EQ(2u, tools.running.size());
    EXPECT_EQ(item->id(), tools.running[0].id);
    EXPECT_EQ(second->id(), tools.running[1].id);
    EXPECT_EQ(view.get(), tools.running[1].view);
    // The prompt's button opens "Set credentials".
    ASSERT_EQ(S_OK, tools.running[0].action->Invoke(0, nullptr));
    EXPECT_EQ(std::vector<MapCredentialsDialog>{MapCredentialsDialog::SetCredentials}, credentials.opened);
    // A repaint for every new status, and for changed credentials.
    const int before = view->invalidations;
    EXPECT_EQ(S_OK, item->onItemAppEvent(view.get(), kAppEventMapCredentialsChanged, nullptr));
    EXPECT_EQ(before + 1, view->invalidations);
}

TEST_F(BaseMapItemTest, ThePromptGoesOnTheToolSetThroughTheMainQueueAndLeavesItTheSameWay)
{
    Holder<IHandlerSet> set;
    ASSERT_EQ(S_OK, createHandlerSet(set.put()));
    Holder<ITaskExecutor> queue;
    ASSERT_EQ(S_OK, createTaskExecutor(queue.put()));
    // The real prompt tools put the prompt on the handler set by way of the queue. They are
    // declared before the item, which holds a plain pointer to them and has to go first.
    HandlerSetPromptTools prompts(set.get(), queue.get());
    BaseMapSetup setup;
    setup.providers = providers.get();
    setup.tools = &prompts;
    setup.credentials = &credentials;
    Holder<BaseMapItem> prompted;
    ASSERT_EQ(S_OK, createBaseMapItem(prompted.put(), setup));

    tileEvent(prompted.get(), kAppEventTileRequestFailed, 401);
    // The refusal has only queued the prompt so far. The handler set changes when RunPending works
    // off the queue, so a tile event does not alter the set while it is being handled.
    EXPECT_EQ(0u, set->getHandlerCount());
    ASSERT_EQ(S_OK, queue->RunPending());
    ASSERT_EQ(1u, set->getHandlerCount());
    EXPECT_TRUE(prompts.hasTool(prompted->id()));
    BaseMapStatus status;
    ASSERT_EQ(S_OK, prompted->getBaseMapStatus(&status));
    EXPECT_TRUE(status.prompt);
    EXPECT_EQ(401, status.status);
    Holder<IViewInputHandler> tool;
    ASSERT_EQ(S_OK, set->getHandlerAt(0, tool.put()));
    std::uint32_t priority = 0;
    ViewInputEvent event;
    event.host = view.get();
    event.kind = ViewInputKind::Move;
    ASSERT_EQ(S_OK, tool->getPriority(&event, &priority));
    // Even a plain mouse move is claimed with Modal priority, so the prompt's place among the
    // handlers does not depend on which input arrives.
    EXPECT_EQ(ViewInputPriority::Modal, priority);

    // The stop takes the queue as well, so RunPending is needed before the set is empty. Status
    // and prompt must both be back to their resting values afterwards.
    tileEvent(prompted.get(), kAppEventTileRequestSucceeded, 200);
    ASSERT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(0u, set->getHandlerCount());
    ASSERT_EQ(S_OK, prompted->getBaseMapStatus(&status));
    EXPECT_FALSE(status.prompt);
    EXPECT_EQ(0, status.status);

    // Refusals and another failure queued before the main queue ran: still
    // one prompt; a success queued between two refusals leaves one too.
    tileEvent(prompted.get(), kAppEventTileRequestFailed, 401);
    tileEvent(prompted.get(), kAppEventTileRequestFailed, 500);
    // The 500 in between makes this 401 a new status again. A rule that merely skipped repeated
    // statuses would queue two prompts here and leave two handlers.
    tileEvent(prompted.get(), kAppEventTileRequestFailed, 401);
    ASSERT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(1u, set->getHandlerCount());
    tileEvent(prompted.get(), kAppEventTileRequestSucceeded, 200);
    // One prompt is already up when the success and the new refusal are queued together. If the
    // stop took effect last the set would end empty, and a start without the stop or a check for a
    // running tool would leave two.
    tileEvent(prompted.get(), kAppEventTileRequestFailed, 401);
    ASSERT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(1u, set->getHandlerCount());
}

TEST_F(BaseMapItemTest, TheProviderComboSelectsAnnouncesAndAsksForAMissingToken)
{
    ASSERT_EQ(S_OK, item->activate());
    EXPECT_EQ(kMapProviderCommand, comboId);
    EXPECT_EQ((std::vector<std::u16string>{u"OpenStreet", u"Private"}), comboItems);
    // The fixture starts with -1, so 0 shows that activation passed the list's selected index on
    // to the combo.
    EXPECT_EQ(0, comboSelected);
    EXPECT_EQ(kMapRibbonContext, item->getRibbonContext());

    struct Case {
        const char* what;
        std::int32_t chosen;
        bool token;
        std::vector<std::int32_t> selections;
        std::vector<std::uint32_t> events;
        std::size_t dialogs;
    };
    // The list has two rows, so 1 is the last valid choice and 2 the first past the end. Both -1
    // and 2 must be dropped before selectProvider, with no event and no dialog. The dialog appears
    // when the chosen provider needs a token and none is stored; the provider change is still made
    // and announced.
    const Case cases[] = {
        {"a provider without token", 0, false, {0}, {kAppEventMapProviderChanged}, 0},
        {"a provider needing a token, none stored", 1, false, {1}, {kAppEventMapProviderChanged}, 1},
        {"a provider needing a token, one stored", 1, true, {1}, {kAppEventMapProviderChanged}, 0},
        {"no item chosen", -1, false, {}, {}, 0},
        {"past the list", 2, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        providers->selections.clear();
        providers->selected = 0;
        providers->token = c.token;
        events->codes.clear();
        credentials.opened.clear();
        comboSelected = c.chosen;
        // Both start as true, so the checks below prove that the handler writes false. The rebuild
        // comes from the broadcast event instead of these flags.
        bool rebuild = true, redraw = true;
        // True means that the command belongs to this item, also when the chosen index was
        // ignored.
        EXPECT_TRUE(item->onViewCommand(kMapProviderCommand, &rebuild, &redraw)) << c.what;
        EXPECT_FALSE(rebuild) << c.what;
        EXPECT_FALSE(redraw) << c.what;
        EXPECT_EQ(c.selections, providers->selections) << c.what;
        EXPECT_EQ(c.events, events->codes) << c.what;
        // An assertion that ends the test, because the next lines index into opened.
        ASSERT_EQ(c.dialogs, credentials.opened.size()) << c.what;
        if (c.dialogs) {
            EXPECT_EQ(MapCredentialsDialog::TokenMissing, credentials.opened[0]) << c.what;
        }
    }
    CommandState state{false, 5};
    EXPECT_TRUE(item->onUpdateViewCommand(kMapProviderCommand, &state));
    EXPECT_TRUE(state.enabled);
    // A command the item does not know must be turned down before the output flags are written,
    // since both are null here.
    EXPECT_FALSE(item->onViewCommand(33443, nullptr, nullptr));
    EXPECT_FALSE(item->onUpdateViewCommand(33443, &state));
}

// A main queue the test runs by hand.
class HeldMainQueue final : public testing::AppQueuesStub<HeldMainQueue> {
public:
    HRESULT postMainTask(ITask* task) override
    {
        tasks.emplace_back(task);
        return S_OK;
    }
    void run()
    {
        std::vector<Holder<ITask>> now;
        // The list is swapped out first, so a task posted while the others run lands in tasks for
        // the next run and cannot disturb the loop. The run tasks are released when now goes out
        // of scope, and with them the items they hold.
        now.swap(tasks);
        for (Holder<ITask>& task : now)
            (void)task->Invoke(0, nullptr);
    }
    std::vector<Holder<ITask>> tasks;
};

TEST_F(BaseMapItemTest, JoiningASourceAsksForAMissingTokenAndActivationNever)
{
    struct Case {
        const char* what;
        std::int32_t provider;
        bool token;
        bool queued;
        std::size_t dialogs;
    };
    // The dialog is due when the provider needs a token and none is stored. With a queue, attach
    // opens nothing and the question appears after run; without one it is open when attach
    // returns, and run then finds no task.
    const Case cases[] = {
        {"a provider without token", 0, false, true, 0},
        {"a provider needing a token, none stored, through the main queue", 1, false, true, 1},
        {"a provider needing a token, none stored, without queues", 1, false, false, 1},
        {"a provider needing a token, one stored", 1, true, true, 0},
    };
    for (const Case& c : cases) {
        providers->selected = c.provider;
        providers->token = c.token;
        credentials.opened.clear();
        Holder<HeldMainQueue> queue(new HeldMainQueue);
        BaseMapSetup setup;
        setup.providers = providers.get();
        setup.credentials = &credentials;
        if (c.queued)
            setup.services.queues.retain(queue.get());
        Holder<BaseMapItem> attached;
        ASSERT_EQ(S_OK, createBaseMapItem(attached.put(), setup));
        // S_OK reports that a question was asked or queued, S_FALSE that there was nothing to ask.
        // Neither is a failure, so a caller must not read S_FALSE as one.
        EXPECT_EQ(c.dialogs ? S_OK : S_FALSE, attached->attach()) << c.what;
        // Queued, the dialog waits for the main queue.
        EXPECT_EQ(c.queued ? 0u : c.dialogs, credentials.opened.size()) << c.what;
        queue->run();
        ASSERT_EQ(c.dialogs, credentials.opened.size()) << c.what;
        if (c.dialogs) {
            EXPECT_EQ(MapCredentialsDialog::TokenMissing, credentials.opened[0]) << c.what;
        }
        // Showing the map asks nothing more.
        ASSERT_EQ(S_OK, attached->activate());
        ASSERT_EQ(S_OK, attached->activate());
        queue->run();
        EXPECT_EQ(c.dialogs, credentials.opened.size()) << c.what;
    }
}

TEST_F(BaseMapItemTest, ATokenStoredBeforeTheQueuedQuestionRunsIsNotAskedFor)
{
    providers->selected = 1;
    Holder<HeldMainQueue> queue(new HeldMainQueue);
    BaseMapSetup setup;
    setup.providers = providers.get();
    setup.credentials = &credentials;
    setup.services.queues.retain(queue.get());
    Holder<BaseMapItem> first;
    Holder<BaseMapItem> second;
    ASSERT_EQ(S_OK, createBaseMapItem(first.put(), setup));
    ASSERT_EQ(S_OK, createBaseMapItem(second.put(), setup));
    ASSERT_EQ(S_OK, first->attach());
    ASSERT_EQ(S_OK, second->attach());
    // Both maps queued their question because the token was missing when each was attached.
    // Whether to ask is therefore decided again when the task runs.
    ASSERT_EQ(2u, queue->tasks.size());
    // The first question is answered with a token: the second map has
    // nothing left to ask. A queued question keeps its item.
    first.reset();
    // The tasks are invoked one by one instead of through run, because the token has to be stored
    // between them. The first opens the dialog, the second sees the token and opens nothing.
    queue->tasks[0]->Invoke(0, nullptr);
    providers->token = true;
    queue->tasks[1]->Invoke(0, nullptr);
    EXPECT_EQ(std::vector<MapCredentialsDialog>{MapCredentialsDialog::TokenMissing}, credentials.opened);
    // A real queue lets go of a task once it has run; this one keeps them,
    // and each holds its item, which holds the queue.
    queue->tasks.clear();
}

TEST_F(BaseMapItemTest, AViewSourceAttachesItsBaseMap)
{
    providers->selected = 1;
    AppMapObjectsWorld world(AppServices{}, nullptr, MapObjectsWorldHooks{});
    BaseMapSetup setup;
    setup.providers = providers.get();
    setup.credentials = &credentials;
    Holder<IDashboardSource> source;
    // Creating the source is enough to attach its map. The setup has no queues, so the missing
    // token is asked for inside this call and the dialog is already recorded on the next line.
    ASSERT_EQ(S_OK, createMapViewSource(source.put(), setup, GUID{}, &world));
    EXPECT_EQ(std::vector<MapCredentialsDialog>{MapCredentialsDialog::TokenMissing}, credentials.opened);
}

TEST_F(BaseMapItemTest, CamerasAndResidualsToggleAndShowTheirState)
{
    bool rebuild = true, redraw = true;
    ASSERT_TRUE(item->onViewCommand(kShowCamerasInMapsCommand, &rebuild, &redraw));
    // The toggle flips 0x10 and keeps the rest: 0x1 becomes 0x11 and then 0x1 again. The camera
    // tool is started and stopped along with the flag, so the two must change together.
    EXPECT_EQ(0x11u, cameras.flags);
    ASSERT_TRUE(item->onViewCommand(kShowCamerasInMapsCommand, &rebuild, &redraw));
    EXPECT_EQ(0x1u, cameras.flags);
    EXPECT_EQ((std::vector<std::string>{"start", "stop"}), cameras.calls);
    EXPECT_FALSE(rebuild);
    ASSERT_TRUE(item->onViewCommand(kMapGpsResidualsCommand, &rebuild, &redraw));
    EXPECT_TRUE(cameras.residuals);
    EXPECT_FALSE(rebuild);
    EXPECT_TRUE(redraw);

    struct Case {
        bool available;
        std::uint32_t flags;
        bool residuals;
        CommandState cameras, residualsState;
    };
    // Residuals can be switched when cameras are available and shown, so the second row disables
    // them with 0x10 clear. Their check mark follows the stored setting even while disabled,
    // whereas the cameras' mark is cleared in the third row, although 0x10 is set, because none
    // are available.
    const Case cases[] = {
        {true, 0x10, false, {true, 1}, {true, 0}},
        {true, 0x00, true, {true, 0}, {false, 1}},
        {false, 0x10, false, {false, 0}, {false, 0}},
    };
    for (const Case& c : cases) {
        cameras.available = c.available;
        cameras.flags = c.flags;
        cameras.residuals = c.residuals;
        CommandState shown;
        ASSERT_TRUE(item->onUpdateViewCommand(kShowCamerasInMapsCommand, &shown));
        EXPECT_EQ(c.cameras.enabled, shown.enabled);
        EXPECT_EQ(c.cameras.checked, shown.checked);
        ASSERT_TRUE(item->onUpdateViewCommand(kMapGpsResidualsCommand, &shown));
        EXPECT_EQ(c.residualsState.enabled, shown.enabled);
        EXPECT_EQ(c.residualsState.checked, shown.checked);
    }
}

TEST_F(BaseMapItemTest, TheStatusNamesTheProviderAndItsEndpoint)
{
    BaseMapStatus status;
    ASSERT_EQ(S_OK, item->getBaseMapStatus(&status));
    EXPECT_EQ(u"OpenStreet", status.provider);
    // The list gives the host as plain characters and the status carries it as UTF-16, so the item
    // converts it on the way.
    EXPECT_EQ(u"127.0.0.1", status.host);
    EXPECT_EQ(8080, status.port);
    EXPECT_EQ(0, status.status);
    EXPECT_FALSE(status.prompt);
    Holder<IBaseMapStatus> asked;
    ASSERT_EQ(S_OK, item->QueryInterface(IBaseMapStatus::IID_, reinterpret_cast<void**>(asked.put())));
    EXPECT_EQ(E_POINTER, asked->getBaseMapStatus(nullptr));
}

} // namespace
} // namespace vm
