// The contents a map source makes through the application's maker, over a
// real provider list and a temporary registry: the provider list content a
// map panel stack shows (the "Map settings" panel, the map source as its
// object), the base map as the map layer, and the data source a map view
// takes from a pane's map source, loaded from that source's map entity.
#include "applications/ui/panels/map_view_contents.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/testing/temporary_registry_test.h"
#include "platform/ui/timer_host.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr GUID kPaneId = makeGuid("3D1C9B0A-8E7F-4A6B-9C5D-1E2F3A4B5C6D");
constexpr GUID kListedId = makeGuid("3D1C9B0A-8E7F-4A6B-9C5D-1E2F3A4B5C6E");

// The project's documents: one "entities" container.
class Stores final : public testing::ProjectStoresStub<Stores> {
public:
    HRESULT getProjectDocument(const char*, IEntity** out) override
    {
        *out = nullptr;
        return entities->QueryInterface(IEntity::IID_, reinterpret_cast<void**>(out));
    }
    Holder<IMetadataContainer> entities;
};

// The map entities of the project's documents; no object is found.
class EntityWorld final : public MapObjectsWorld {
public:
    explicit EntityWorld(IProjectStores* stores) : stores_(stores) {}
    HRESULT openMapEntity(const GUID& id, IIdList** out) override
    {
        ++opened;
        return ensureMapSourceEntity(stores_, id, out);
    }
    HRESULT findMapObject(const GUID&, IMapObject** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getCurrentSelection(ISelectionSet** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT makeMapObjectsObject(const GUID& id, IUnknown**) override
    {
        madeFor.push_back(id);
        return E_NOTIMPL;
    }
    HRESULT postControlPointFraming(const std::uint32_t*, std::uint32_t, NavigationTarget2D*) override
    {
        return E_NOTIMPL;
    }
    int opened = 0;
    std::vector<GUID> madeFor;

private:
    IProjectStores* stores_;
};

template <class I>
Holder<I> faceOf(IUnknown* object, const IID& iid = I::IID_)
{
    Holder<I> face;
    EXPECT_EQ(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(face.put())));
    return face;
}

bool answers(IUnknown* object, const IID& iid)
{
    Holder<IUnknown> face;
    return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(face.put()))) && face;
}

class MapViewContentsTest : public testing::TemporaryRegistryTest {
protected:
    MapViewContentsTest() : TemporaryRegistryTest("vm-map-contents") {}

    void SetUp() override
    {
        TemporaryRegistryTest::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(dir_ / "mapproviders.xml", std::ios::binary)
            << "<MapProviders><MapProvider Name=\"Tiles\" Prefix=\"\" Postfix=\".png\" Url=\"127.0.0.1\" "
               "TileResolution=\"256\" ZoomLevel=\"19\" ConnectionPort=\"8080\" User=\"false\"/></MapProviders>";
        file = utf8ToUtf16((dir_ / "mapproviders.xml").string());
        MapProviderListSetup setup;
        setup.providersFile = file.c_str();
        list = Holder<MapProviderList>(new MapProviderList);
        ASSERT_EQ(S_OK, list->init(0, setup));
        ASSERT_EQ(S_OK, list->load());
        ASSERT_EQ(S_OK, createMetadataContainer(stores->entities.put()));

        MapContentParts parts;
        parts.services = [](AppServices*) { return S_OK; };
        parts.baseMap = [](BaseMapSetup*) { return S_OK; };
        parts.world = [this] { return worldGone ? nullptr : &world; };
        ASSERT_EQ(S_OK, createMapViewContentMaker(maker.put(), std::move(parts)));
    }
    void TearDown() override
    {
        maker.reset();
        list.reset();
        TemporaryRegistryTest::TearDown();
    }

    // The default map source of a pane, as the main window makes it.
    Holder<IViewContext> paneSource()
    {
        list->AddRef();
        Holder<IViewContext> context;
        EXPECT_EQ(S_OK, createMapSourceContext(context.put(), list.get(), &kPaneId, stores.get(), maker.get()));
        return context;
    }

    std::u16string file;
    Holder<MapProviderList> list;
    Holder<Stores> stores{new Stores};
    EntityWorld world{stores.get()};
    bool worldGone = false;
    Holder<IMapContentMaker> maker;
};

TEST_F(MapViewContentsTest, TheProviderListContentShowsTheMapSettingsForItsSource)
{
    Holder<IViewContext> source = paneSource();
    ASSERT_TRUE(source);
    Holder<IListContent> made;
    ASSERT_EQ(S_OK, source->createViewContent(made.put()));
    ASSERT_TRUE(made);
    EXPECT_TRUE(answers(made.get(), IPanelPageContent::IID_));
    EXPECT_TRUE(answers(made.get(), IListContent::IID_));

    // A map panel stack shows it: one "Map settings" panel, and the map
    // source as the object the pane shows.
    ManualTimerHost timers;
    testing::FixedStackHost host;
    testing::FixedScrollHost scrollHost;
    ScrollableView scrolling{scrollHost, timers};
    PanelStack stack{host, scrolling, timers};
    PanelView view{stack};
    ASSERT_EQ(S_OK, view.setSource(source.get(), true));
    ASSERT_NE(view.content(), nullptr);
    ASSERT_EQ(1, stack.panelCount());
    EXPECT_EQ(static_cast<std::uint32_t>(kMapSettingsPanelTypeId), stack.getPanelAt(0)->getNameId());
    Holder<IUnknown> shown;
    ASSERT_EQ(S_OK, view.getSource(shown.put()));
    EXPECT_EQ(shown.get(), static_cast<IUnknown*>(source.get()));
    // Its painting gives the painter the map settings' text colour.
    RecordingPaintContext painter;
    (void)view.paintContent(painter, host.clientRect(), PanelScrollState{});
    EXPECT_EQ(0xA4A4A4u, painter.textColour());

    // Another map source is taken by the same content; anything else is not.
    IPanelPageContent* content = view.content();
    Holder<IViewContext> other = paneSource();
    EXPECT_EQ(S_OK, content->showObject(other.get(), view));
    EXPECT_EQ(1, stack.panelCount());
    shown.reset();
    ASSERT_EQ(S_OK, content->getShownObject(shown.put()));
    EXPECT_EQ(shown.get(), static_cast<IUnknown*>(other.get()));
    EXPECT_EQ(E_INVALIDARG, content->showObject(list.get(), view));
    EXPECT_EQ(E_POINTER, content->getShownObject(nullptr));
    bool handled = true;
    EXPECT_EQ(S_FALSE, content->onKey(0x41, 1, 0, -1, &handled));
    EXPECT_FALSE(handled);
    stack.clearPanelStack();
}

TEST_F(MapViewContentsTest, TheMapLayerIsANewBaseMapWithItsCommands)
{
    BaseMapSetup setup;
    setup.providers = list.get();
    Holder<IPanelContent> first;
    Holder<IPanelContent> second;
    ASSERT_EQ(S_OK, createMapLayer(first.put(), setup));
    ASSERT_EQ(S_OK, createMapLayer(second.put(), setup));
    for (IPanelContent* layer : {first.get(), second.get()}) {
        EXPECT_TRUE(answers(layer, IPanelContent::IID_));
        Holder<IViewCommandHandler> commands = faceOf<IViewCommandHandler>(layer);
        ASSERT_TRUE(commands);
        EXPECT_EQ(kMapRibbonContext, commands->getRibbonContext());
    }
    // Each layer is a base map of its own id.
    auto identity = [](IPanelContent* layer) {
        ViewItemIdentity who;
        ItemViewState state;
        EXPECT_EQ(S_OK, static_cast<IViewItem2D*>(layer)->completeViewState(&state, &who));
        return who;
    };
    EXPECT_EQ(kBaseMapIdentityKind, identity(first.get()).kind);
    EXPECT_NE(identity(first.get()).id, identity(second.get()).id);

    EXPECT_EQ(E_POINTER, createMapLayer(nullptr, setup));
    Holder<IPanelContent> none;
    EXPECT_EQ(E_INVALIDARG, createMapLayer(none.put(), BaseMapSetup{}));
    EXPECT_FALSE(none);
}

TEST_F(MapViewContentsTest, APanesMapSourceGivesADataSourceOverItsMapEntity)
{
    Holder<IViewContext> source = paneSource();
    ASSERT_TRUE(source);
    Holder<IUnknown> made;
    ASSERT_EQ(S_OK, source->createMapViewContent(made.put()));
    ASSERT_TRUE(made);
    Holder<IDashboardSource> data = faceOf<IDashboardSource>(made.get(), kMapDataSourceInterfaceId);
    ASSERT_TRUE(data);
    EXPECT_TRUE(answers(made.get(), IViewCommandHandler::IID_));
    EXPECT_EQ(1, world.opened);

    // Item 0 is the base map, whose "Map" context the source names; an
    // empty map has no bounds.
    ASSERT_EQ(1u, data->getItemCount());
    Holder<IViewItem2D> base;
    ASSERT_EQ(S_OK, data->getItem(0, base.put()));
    ViewItemIdentity who;
    ItemViewState state;
    ASSERT_EQ(S_OK, base->completeViewState(&state, &who));
    EXPECT_EQ(kBaseMapIdentityKind, who.kind);
    EXPECT_EQ(kMapRibbonContext, faceOf<IViewCommandHandler>(made.get())->getRibbonContext());
    double x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(E_FAIL, data->getBounds(&x, &y, &w, &h));

    // The source follows the pane's entity: an id listed there that no
    // component holds is missed at the next load, which ends with that
    // failure.
    Holder<IIdList> entity;
    ASSERT_EQ(S_OK, ensureMapSourceEntity(stores.get(), kPaneId, entity.put()));
    ASSERT_EQ(S_OK, entity->add(kListedId));
    auto* objects = static_cast<MapObjectsSource*>(data.get());
    EXPECT_EQ(kPaneId, objects->entityId());
    // It is attached to the map source it was made for; its view object is
    // still made anew over the entity id.
    EXPECT_EQ(source.get(), objects->owner());
    Holder<IUnknown> viewObject;
    EXPECT_EQ(E_NOTIMPL, data->makeViewObject(viewObject.put()));
    EXPECT_EQ(std::vector<GUID>{kPaneId}, world.madeFor);
    EXPECT_EQ(E_FAIL, objects->loadById(kPaneId));
    EXPECT_TRUE(objects->missingObjects());
    EXPECT_EQ(1u, data->getItemCount());
}

// A provider that needs the user's token, none stored, and the dialogs
// the base map opens.
class TokenlessProvider final : public testing::MapProviderListStub<TokenlessProvider> {
public:
    std::uint64_t getProviderCount() override { return 1; }
    bool needsToken() override { return true; }
    bool hasToken() override { return false; }
};
class RecordingCredentials final : public MapCredentialsPrompt {
public:
    HRESULT openCredentialsDialog(MapCredentialsDialog which) override
    {
        opened.push_back(which);
        return S_OK;
    }
    std::vector<MapCredentialsDialog> opened;
};

TEST_F(MapViewContentsTest, TheMapLayerAsksForAMissingTokenWhenItsDataSourceTakesIt)
{
    Holder<TokenlessProvider> providers(new TokenlessProvider);
    RecordingCredentials credentials;
    BaseMapSetup setup;
    setup.providers = providers.get();
    setup.credentials = &credentials;
    Holder<IPanelContent> layer;
    ASSERT_EQ(S_OK, createMapLayer(layer.put(), setup));
    EXPECT_TRUE(credentials.opened.empty());
    Holder<IUnknown> data;
    ASSERT_EQ(S_OK, createMapDataSource(data.put(), layer.get(), kPaneId, &world));
    EXPECT_EQ(std::vector<MapCredentialsDialog>{MapCredentialsDialog::TokenMissing}, credentials.opened);
}

TEST_F(MapViewContentsTest, RefusalsLeaveNothingBehind)
{
    Holder<IListContent> list;
    EXPECT_EQ(E_POINTER, maker->createProviderListContent(nullptr, this->list.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, maker->createProviderListContent(list.put(), nullptr, nullptr));
    EXPECT_FALSE(list);
    Holder<IPanelContent> layer;
    EXPECT_EQ(E_POINTER, maker->createMapLayer(nullptr, this->list.get()));
    ASSERT_EQ(S_OK, maker->createMapLayer(layer.put(), this->list.get()));
    Holder<IUnknown> data;
    EXPECT_EQ(E_POINTER, maker->createMapDataSource(nullptr, layer.get(), kPaneId, nullptr));
    EXPECT_EQ(E_INVALIDARG, maker->createMapDataSource(data.put(), nullptr, kPaneId, nullptr));
    worldGone = true;
    EXPECT_EQ(E_UNEXPECTED, maker->createMapDataSource(data.put(), layer.get(), kPaneId, nullptr));
    EXPECT_FALSE(data);

    // A maker whose window parts are gone answers E_UNEXPECTED.
    Holder<IMapContentMaker> empty;
    ASSERT_EQ(S_OK, createMapViewContentMaker(empty.put(), MapContentParts{}));
    EXPECT_EQ(E_UNEXPECTED, empty->createProviderListContent(list.put(), this->list.get(), nullptr));
    EXPECT_EQ(E_UNEXPECTED, empty->createMapLayer(layer.put(), this->list.get()));
    EXPECT_EQ(E_POINTER, createMapViewContentMaker(nullptr, MapContentParts{}));
}

} // namespace
} // namespace vm
