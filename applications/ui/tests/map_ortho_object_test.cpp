// Ortho projections on the map: the geographic corners of a georeferenced
// projection against PROJ directly, the item that asks the loader for the
// projection's layer, and the application's world that finds the objects
// and the selection.
#include "applications/ui/map_ortho_object.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/ortho/tests/ortho_export_fixture.h"
#include "applications/ui/map_objects_world.h"
#include "applications/ui/testing/empty_image_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace vm {
namespace {

// One id serves in several roles below: the projection's own id, the id of the stub map object,
// the one selected document and the id of the map entity. An equality check therefore shows that
// the id was carried through, while GUID{} serves as the id that nothing knows.
constexpr GUID kProjectionId = makeGuid("6D623283-6C09-4E2B-B249-691D9B765223");

// Records the image requests; has nothing loaded.
class RecordingLoader final : public testing::EmptyLoader {
public:
    // Accepts the request and never calls the requester back, so whoever asked is left waiting.
    // The three vectors grow together: index i in each of them describes the same call.
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester*, std::uint32_t cookie) override
    {
        // The name is stored as a string of its own, so it can still be read after the caller's
        // buffer is gone. It must not be null.
        requests.push_back(name);
        kinds.push_back(kind);
        cookies.push_back(cookie);
        return S_OK;
    }
    std::vector<std::u16string> requests;
    std::vector<std::uint32_t> kinds;
    std::vector<std::uint32_t> cookies;
};

// Any non-null requester will do: the loader above only counts.
class NullRequester final : public ComObject<NullRequester, IImageRequester> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
};

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class MapOrthoObjectTest : public testing::OrthoExportTest {};

TEST_F(MapOrthoObjectTest, CornersLieWhereTheProjectionsSystemPutsThem)
{
    testing::OrthoFixtureShape shape;
    shape.georeferenced = true;
    shape.id = kProjectionId;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IMapObject> object;
    // No loader is passed, because this test asks only for id, size and geometry and never for an
    // image layer.
    ASSERT_EQ(S_OK, createOrthoMapObject(object.put(), projection.get(), nullptr));
    GUID id{};
    ASSERT_EQ(S_OK, object->getMapObjectId(&id));
    EXPECT_EQ(kProjectionId, id);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, object->getRasterSize(&w, &h));
    EXPECT_EQ(8u, w);
    EXPECT_EQ(6u, h);
    // 8 x 6 pixels of 0.5 m centred on (500000, 5070000) in UTM 33, north
    // up: the corners (0, 0), (8, 0) and (0, 6) in eastings and northings.
    Holder<ICoordinateSystem> utm, gps;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(testing::kUtm33Definition, utm.put()));
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", gps.put()));
    // Each row is pixel x, pixel y, easting, northing. The half extents are 8 * 0.5 / 2 = 2 m and
    // 6 * 0.5 / 2 = 1.5 m, which gives 500000 - 2 = 499998 and 5070000 + 1.5 = 5070001.5 for (0,
    // 0). Pixel coordinates name edges, not centres, so x = 8 is the right edge of column 7, and y
    // grows while the northing falls.
    const double corners[3][4] = {
        {0, 0, 499998.0, 5070001.5}, {8, 0, 500002.0, 5070001.5}, {0, 6, 499998.0, 5069998.5}};
    for (const auto& c : corners) {
        // Both transforms work in place: the first takes the point from UTM to the common system,
        // the second from there to longitude and latitude. The array has to be filled anew for
        // each corner, and the order of the two calls cannot be swapped.
        double p[3] = {c[2], c[3], 200.0};
        ASSERT_EQ(S_OK, utm->transformPoints(1, p));
        ASSERT_EQ(S_OK, gps->transformPointsFromCommon(1, p));
        double lon = 0, lat = 0;
        ASSERT_EQ(S_OK, object->pixelToGeographic(c[0], c[1], &lon, &lat));
        // 1e-9 degrees is about 0.1 mm on the ground, far below the 0.5 m pixel, so even a shift
        // of half a pixel would fail here.
        EXPECT_NEAR(p[0], lon, 1e-9) << c[0] << ", " << c[1];
        EXPECT_NEAR(p[1], lat, 1e-9) << c[0] << ", " << c[1];
        // The comparisons above would also pass if both sides used the same wrong unit or axis
        // order. In radians the latitude would be about 0.8, and swapped with the longitude it
        // would be near 15, the central meridian of zone 33; both fail this bound.
        EXPECT_GT(lat, 45.0); // degrees
    }
    // It places: north up, so the placement has no turn and y grows south.
    Affine2D t;
    double footprint[4];
    ASSERT_EQ(S_OK, placeMapObject(object.get(), &t, footprint));
    EXPECT_GT(t.a, 0.0);
    EXPECT_GT(t.d, 0.0);
    // An easting of 500000 lies on the zone's central meridian, where grid north and true north
    // agree. An image that is north up in UTM is therefore north up in geographic terms too.
    EXPECT_NEAR(0.0, t.b / t.a, 1e-3);
}

TEST_F(MapOrthoObjectTest, WithoutGeoreferenceItIsNotPlacedAndItsItemAsksTheLoaderForItsLayer)
{
    testing::OrthoFixtureShape shape;
    shape.id = kProjectionId;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<RecordingLoader> loader(new RecordingLoader);
    Holder<IMapObject> object;
    ASSERT_EQ(S_OK, createOrthoMapObject(object.put(), projection.get(), loader.get()));
    double lon = 0, lat = 0;
    // A missing georeference is reported by the calls that need one, not at creation: the object
    // exists, refuses coordinates and placement with E_FAIL, and still makes a usable view item
    // below.
    EXPECT_EQ(E_FAIL, object->pixelToGeographic(0, 0, &lon, &lat));
    Affine2D t;
    double footprint[4];
    EXPECT_EQ(E_FAIL, placeMapObject(object.get(), &t, footprint));

    Holder<IViewItem2D> item;
    ASSERT_EQ(S_OK, object->makeViewItem(item.put()));
    ViewItemIdentity identity;
    ItemViewState state;
    ASSERT_EQ(S_OK, item->completeViewState(&state, &identity));
    EXPECT_EQ(kViewItemObjectIdentity, identity.kind);
    EXPECT_EQ(kProjectionId, identity.id);
    std::uint32_t w = 0, h = 0;
    // The size is known although the loader has delivered no image.
    ASSERT_EQ(S_OK, item->getItemSize(&w, &h));
    EXPECT_EQ(8u, w);
    EXPECT_EQ(6u, h);
    Holder<NullRequester> requester(new NullRequester);
    Holder<ITiledImage> layer;
    // The loader took the request but has nothing to hand over, so the item answers that the layer
    // is pending. The 3 passes through the item unchanged and comes back as the recorded cookie.
    EXPECT_EQ(kMapLayerPending, item->getImageLayer(requester.get(), 3, nullptr, layer.put()));
    // This has to be an ASSERT, since the lines below read element 0.
    ASSERT_EQ(1u, loader->requests.size());
    // The literal pins the exact spelling of the name, with braces and upper-case digits. The next
    // check ties orthoLayerName to it; comparing with that function alone would let both change
    // together unnoticed.
    EXPECT_EQ(u"*{6D623283-6C09-4E2B-B249-691D9B765223}.png$ortho", loader->requests[0]);
    EXPECT_EQ(orthoLayerName(kProjectionId), loader->requests[0]);
    EXPECT_EQ(kImageKindDeepZoomColour, loader->kinds[0]);
    EXPECT_EQ(3u, loader->cookies[0]);
    // Without a requester nothing is asked.
    EXPECT_EQ(E_FAIL, item->getImageLayer(nullptr, 3, nullptr, layer.put()));
    EXPECT_EQ(1u, loader->requests.size());
}

// --- The application's world ----------------------------------------------------

class MapObjectItemStub final : public ComObject<MapObjectItemStub, IMapObject> {
public:
    HRESULT getMapObjectId(GUID* out) override
    {
        *out = kProjectionId;
        return S_OK;
    }
    HRESULT getRasterSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = *h = 1;
        return S_OK;
    }
    // Having no coordinates, the stub can be found and listed but never placed on a map.
    HRESULT pixelToGeographic(double, double, double*, double*) override { return E_FAIL; }
    HRESULT makeViewItem(IViewItem2D**) override { return E_NOTIMPL; }
};

// A component store with a single entry, filled in by the test.
class OneItemComponents final : public testing::ComponentStoreStub<OneItemComponents> {
public:
    // Both outputs are cleared before the id is compared, so a failed lookup leaves null and no
    // stale pointer. The entry stays null even when the item is found.
    HRESULT findComponentAndItemById(const GUID& id, IUnknown** entry, IUnknown** out) override
    {
        *entry = nullptr;
        *out = nullptr;
        if (id != kProjectionId)
            return E_FAIL;
        return item.copyTo(out);
    }
    Holder<IUnknown> item;
};

// Offers the selection holder the test puts in; highlighting is not supported.
class HeldSelection final : public ComObject<HeldSelection, ISelectionProvider> {
public:
    HRESULT GetSelectionHolder(ISelectionHolder** out) override { return holder.copyTo(out); }
    HRESULT GetHighlightHolder(IHighlightHolder**) override { return E_NOTIMPL; }
    Holder<ISelectionHolder> holder;
};

TEST(AppMapObjectsWorld, FindsMapObjectsAndTheSelectionAndRefusesWhatItHasNoHookFor)
{
    Holder<OneItemComponents> components(new OneItemComponents);
    Holder<MapObjectItemStub> stub(new MapObjectItemStub);
    // The cast picks the interface pointer that is stored, and the lookup below is compared with
    // the same cast of the stub.
    components->item.retain(static_cast<IMapObject*>(stub.get()));
    Holder<HeldSelection> selection(new HeldSelection);
    ASSERT_EQ(S_OK, createSelectionHolder(selection->holder.put()));
    Holder<IDocumentSet> current;
    ASSERT_EQ(S_OK, createDocumentSet(current.put()));
    ASSERT_EQ(S_OK, current->add(kProjectionId));
    // The selection is reached in steps: the document set goes into the holder, the holder belongs
    // to the provider, and the provider is what the services carry. The holder must exist before
    // anything can be set in it.
    ASSERT_EQ(S_OK, selection->holder->Set(current.get()));
    AppServices services;
    services.components.retain(components.get());
    services.selection.retain(selection.get());
    int opened = 0;
    MapObjectsWorldHooks hooks;
    // Only this hook is filled in; the ones for making objects and for framing control points stay
    // empty, which is what the E_NOTIMPL checks below rely on. The lambda counts through a
    // reference, so the counter must outlive the world.
    hooks.openMapEntity = [&](const GUID&, IIdList** out) {
        ++opened;
        return createIdList(out);
    };
    AppMapObjectsWorld world(services, nullptr, hooks);

    Holder<IMapObject> found;
    ASSERT_EQ(S_OK, world.findMapObject(kProjectionId, found.put()));
    EXPECT_EQ(static_cast<IMapObject*>(stub.get()), found.get());
    // The same holder is reused on purpose: after the failed lookup it must be null and not still
    // hold the object found before.
    EXPECT_EQ(E_FAIL, world.findMapObject(GUID{}, found.put()));
    EXPECT_EQ(nullptr, found.get());
    Holder<ISelectionSet> selected;
    ASSERT_EQ(S_OK, world.getCurrentSelection(selected.put()));
    EXPECT_TRUE(selected->containsGuid(kProjectionId));
    Holder<IIdList> entity;
    ASSERT_EQ(S_OK, world.openMapEntity(kProjectionId, entity.put()));
    EXPECT_EQ(1, opened);
    Holder<IUnknown> object;
    EXPECT_EQ(E_NOTIMPL, world.makeMapObjectsObject(kProjectionId, object.put()));
    EXPECT_EQ(E_NOTIMPL, world.postControlPointFraming(nullptr, 0, nullptr));
    // With no services and no hooks, each call has its own answer: a missing component store is
    // E_UNEXPECTED, a missing hook is E_NOTIMPL, and a missing selection is S_FALSE. S_FALSE is a
    // success code, so a FAILED test does not catch it.
    AppMapObjectsWorld bare(AppServices{}, nullptr, {});
    EXPECT_EQ(E_UNEXPECTED, bare.findMapObject(kProjectionId, found.put()));
    EXPECT_EQ(S_FALSE, bare.getCurrentSelection(selected.put()));
    EXPECT_EQ(E_NOTIMPL, bare.openMapEntity(kProjectionId, entity.put()));
}

class NamedProviders final : public testing::MapProviderListStub<NamedProviders> {
public:
    std::uint64_t getProviderCount() override { return 1; }
    // The name is built in a local holder and handed over only once it is complete, so an early
    // return leaves the output unwritten. After detach the caller owns the string.
    HRESULT getProviderName(std::uint64_t, IString** out) override
    {
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, u"OpenStreet"));
        *out = name.detach();
        return S_OK;
    }
};

TEST(MapViewSource, IsTheBaseMapAndTheObjectsOfTheMapEntity)
{
    Holder<NamedProviders> providers(new NamedProviders);
    Holder<IIdList> entity;
    ASSERT_EQ(S_OK, createIdList(entity.put()));
    Holder<MapObjectItemStub> stub(new MapObjectItemStub);
    Holder<OneItemComponents> components(new OneItemComponents);
    components->item.retain(static_cast<IMapObject*>(stub.get()));
    AppServices services;
    services.components.retain(components.get());
    MapObjectsWorldHooks hooks;
    // The entity is captured by reference, so an id added to it later is seen by the next source
    // that opens it. Any other id is refused, GUID{} included.
    hooks.openMapEntity = [&](const GUID& id, IIdList** out) {
        return id == kProjectionId ? entity.copyTo(out) : E_FAIL;
    };
    AppMapObjectsWorld world(services, nullptr, hooks);
    BaseMapSetup setup;
    setup.providers = providers.get();

    // Without its entity the source shows the base map alone.
    Holder<IDashboardSource> source;
    ASSERT_EQ(S_OK, createMapViewSource(source.put(), setup, GUID{}, &world));
    ASSERT_EQ(1u, source->getItemCount());
    Holder<IViewItem2D> base;
    ASSERT_EQ(S_OK, source->getItem(0, base.put()));
    Holder<IBaseMapStatus> status;
    ASSERT_EQ(S_OK, base->QueryInterface(IBaseMapStatus::IID_, reinterpret_cast<void**>(status.put())));
    BaseMapStatus shown;
    ASSERT_EQ(S_OK, status->getBaseMapStatus(&shown));
    // The setup names only the list of providers; the base map takes its provider from there, and
    // the list has just one.
    EXPECT_EQ(u"OpenStreet", shown.provider);
    // The source's commands are the map's, its context the base map's.
    Holder<IViewCommandHandler> commands;
    ASSERT_EQ(S_OK, source->QueryInterface(IViewCommandHandler::IID_, reinterpret_cast<void**>(commands.put())));
    EXPECT_EQ(kMapRibbonContext, commands->getRibbonContext());

    // With it, the listed object follows (it has no georeference here, so
    // it is not placed), and a placeable one would be item 1.
    ASSERT_EQ(S_OK, entity->add(kProjectionId));
    Holder<IDashboardSource> listed;
    ASSERT_EQ(S_OK, createMapViewSource(listed.put(), setup, kProjectionId, &world));
    // The path is the hook's entity, then its one id, then the stub from the component store. The
    // stub's pixelToGeographic fails, so only the base map is counted.
    EXPECT_EQ(1u, listed->getItemCount());
    // World and entity are valid in this call, so the refusal comes from the setup, which has no
    // provider list.
    EXPECT_EQ(E_INVALIDARG, createMapViewSource(listed.put(), BaseMapSetup{}, kProjectionId, &world));
}

// The shell as far as the map sources ask it: the provider list.
class ShellWithProviders final : public ComObject<ShellWithProviders, IAppShell> {
public:
    UiServices* uiServices() override { return nullptr; }
    INotificationCenter* notificationCenter() override { return nullptr; }
    IProcessingStatus* progressTracker() override { return nullptr; }
    IMapProviderList* mapProviders() override { return providers.get(); }
    // This accessor and the next return references, so they cannot answer with null as those above
    // do; a test that reached them would end at once.
    HelpSearchCache& helpSearchCache() override { std::abort(); }
    OnlineServiceRegistry& onlineServices() override { std::abort(); }
    Holder<IMapProviderList> providers;
};

TEST(MapViewSources, MakeEverySourceOverTheApplicationsProviders)
{
    Holder<ShellWithProviders> shell(new ShellWithProviders);
    AppServices services;
    services.shell.retain(shell.get());
    MapViewSources sources(services, {});
    Holder<IDashboardSource> source;
    // The shell is there but its provider list is still null. The same sources object succeeds
    // once the list is set, so the list is looked up at each createSource and not kept from
    // construction.
    EXPECT_EQ(E_UNEXPECTED, sources.createSource(GUID{}, source.put()));
    shell->providers = Holder<IMapProviderList>(new NamedProviders);
    ASSERT_EQ(S_OK, sources.createSource(GUID{}, source.put()));
    EXPECT_EQ(1u, source->getItemCount());
    // Each source has a base map of its own.
    Holder<IDashboardSource> other;
    ASSERT_EQ(S_OK, sources.createSource(GUID{}, other.put()));
    Holder<IViewItem2D> a, b;
    ASSERT_EQ(S_OK, source->getItem(0, a.put()));
    ASSERT_EQ(S_OK, other->getItem(0, b.put()));
    // Both items are still held at this point, so different addresses do mean two separate
    // objects.
    EXPECT_NE(a.get(), b.get());
    Holder<IIdList> entity;
    // No hooks were given, so the world cannot open an entity. The sources above were made all the
    // same, with the base map as their one item.
    EXPECT_EQ(E_NOTIMPL, sources.world().openMapEntity(GUID{}, entity.put()));
}

} // namespace
} // namespace vm
