// The map objects source over a scripted world: the map plane against an
// independent formula, the placement of rasters checked at their corners,
// the items a map entity's list gives (missing and unplaceable objects),
// the temporary extra object, the list commands with their order rules,
// the content a pane hands over, the events and the command routing.
#include "applications/ui/map_objects_source.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/command_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

// Ids differ only in Data1, and World keys its maps by that field alone. The small number is
// recovered by subtracting 0xA0000000, so all three places must change together.
GUID idOf(std::uint8_t n)
{
    GUID id{};
    id.Data1 = 0xA0000000u + n;
    return id;
}

// Stands for a raster's item in the source. Only its identity, its event log and its take-over
// matter here; the drawing and size calls decline.
class ObjectItem final : public ComObject<ObjectItem, IViewItem2D, IViewTakeOver> {
public:
    explicit ObjectItem(const GUID& id) : id_(id) {}
    HRESULT completeViewState(ItemViewState*, ViewItemIdentity* identity) override
    {
        if (identity) {
            identity->kind = kViewItemObjectIdentity;
            identity->id = id_;
        }
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_NOTIMPL; }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage**) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT getItemSize(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT drawGdi(IDashboardViewHost*, PixelBuffer, const ClientRect2D&) override { return S_FALSE; }
    HRESULT drawOverlay(IDashboardViewHost*, const ItemViewState&, const ViewOverlayContext&,
                        const ClientRect2D&) override
    {
        return S_FALSE;
    }
    HRESULT onItemAppEvent(IDashboardViewHost*, std::uint32_t code, void*) override
    {
        events.push_back(code);
        return S_OK;
    }
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }
    std::uint32_t getDrawingFlags() override { return 0; }
    // With `takes` off the item refuses, and the source then has to drop it and make another. With
    // it on, the item adopts the id of the map object it is given; a null or another kind of
    // object leaves the id as it was but still counts as success.
    HRESULT takeOverFrom(IUnknown* previous) override
    {
        if (!takes)
            return E_NOTIMPL;
        Holder<IMapObject> object;
        if (previous && SUCCEEDED(previous->QueryInterface(IMapObject::IID_, reinterpret_cast<void**>(object.put()))))
            (void)object->getMapObjectId(&id_);
        return S_OK;
    }
    GUID id_;
    // Copied from the object's `itemsTake` when the item is made. Changing the object later does
    // not affect items that already exist.
    bool takes = false;
    std::vector<std::uint32_t> events;
};

// A raster on a north-up grid: pixel (x, y) lies at longitude lon0 + x·dx
// and latitude lat0 − y·dy, turned by `turn` radians about its corner.
class MapObject final : public ComObject<MapObject, IMapObject> {
public:
    MapObject(const GUID& id, std::uint32_t w, std::uint32_t h, double lon0, double lat0, double step)
        : id_(id), w_(w), h_(h), lon0_(lon0), lat0_(lat0), step_(step)
    {
    }
    HRESULT getMapObjectId(GUID* out) override
    {
        *out = id_;
        return S_OK;
    }
    HRESULT getRasterSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = w_;
        *h = h_;
        return S_OK;
    }
    // Turns the pixel about the raster's corner, then scales by the step in degrees; latitude
    // falls as y grows. With no turn, corner (10, 45) and step 1e-4, pixel (100, 100) lies at
    // longitude 10.01 and latitude 44.99.
    HRESULT pixelToGeographic(double x, double y, double* lon, double* lat) override
    {
        // Fails without writing the outputs, which is how a raster without a georeference appears
        // to the placement code.
        if (!georeferenced)
            return E_FAIL;
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        *lon = lon0_ + step_ * (c * x - s * y);
        *lat = lat0_ - step_ * (s * x + c * y);
        return S_OK;
    }
    HRESULT makeViewItem(IViewItem2D** out) override
    {
        Holder<ObjectItem> item(new ObjectItem(id_));
        item->takes = itemsTake;
        // The object keeps a reference to the item, and the detach below hands the other one to
        // the caller, so the item outlives its removal from the source.
        made.push_back(item);
        *out = item.detach();
        return S_OK;
    }
    GUID id_;
    std::uint32_t w_, h_;
    double lon0_, lat0_, step_;
    double turn = 0.0;
    bool georeferenced = true;
    bool itemsTake = false;
    std::vector<Holder<ObjectItem>> made;
};

// The base map, which becomes item 0 of the source. It logs the events and commands that reach it,
// so a test can tell what was passed on and what the source kept.
class BaseItem final : public ComObject<BaseItem, IViewItem2D, IViewCommandHandler> {
public:
    HRESULT completeViewState(ItemViewState*, ViewItemIdentity* identity) override
    {
        if (identity)
            identity->kind = 3;
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_NOTIMPL; }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage**) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT getItemSize(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT drawGdi(IDashboardViewHost*, PixelBuffer, const ClientRect2D&) override { return S_FALSE; }
    HRESULT drawOverlay(IDashboardViewHost*, const ItemViewState&, const ViewOverlayContext&,
                        const ClientRect2D&) override
    {
        return S_FALSE;
    }
    HRESULT onItemAppEvent(IDashboardViewHost*, std::uint32_t code, void*) override
    {
        events.push_back(code);
        return S_OK;
    }
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }
    std::uint32_t getDrawingFlags() override { return 0; }
    std::uint32_t getRibbonContext() override { return 33200; }
    HRESULT activate() override
    {
        ++activations;
        return S_OK;
    }
    // Logs each id, including those it refuses, and claims 33401 alone. The two flags are left
    // untouched, so the caller's values stand.
    bool onViewCommand(std::uint32_t id, bool*, bool*) override
    {
        commands.push_back(id);
        return id == 33401;
    }
    bool onUpdateViewCommand(std::uint32_t id, void*) override { return id == 33401; }
    std::vector<std::uint32_t> events;
    std::vector<std::uint32_t> commands;
    int activations = 0;
};

// The object a pane carries for a map: it holds nothing but the map's id, which the source reads
// back through IMapSource.
class MapObjectsObject final : public ComObject<MapObjectsObject, IMapSource> {
public:
    explicit MapObjectsObject(const GUID& id) : id_(id) {}
    GUID* getMapSourceId(GUID* out) override
    {
        *out = id_;
        return out;
    }
    GUID id_;
};

// Holds entities, objects and the selection in memory. Looking up an id that was not added gives
// E_FAIL, which is how the tests script a missing object or map.
class World final : public MapObjectsWorld {
public:
    HRESULT openMapEntity(const GUID& id, IIdList** out) override
    {
        auto at = entities.find(id.Data1);
        if (at == entities.end())
            return E_FAIL;
        // Gives out a reference to the stored list itself, not a copy of its ids. Commands of the
        // source therefore show up when a test reads the entity's list.
        return at->second.copyTo(out);
    }
    HRESULT findMapObject(const GUID& id, IMapObject** out) override
    {
        auto at = objects.find(id.Data1);
        if (at == objects.end())
            return E_FAIL;
        return at->second.copyTo(out);
    }
    HRESULT getCurrentSelection(ISelectionSet** out) override
    {
        *out = nullptr;
        // No selection is a success code with a null pointer, so the source must look at the
        // pointer and not only for failure.
        if (!selection)
            return S_FALSE;
        return selection.copyTo(reinterpret_cast<IDocumentSet**>(out));
    }
    HRESULT makeMapObjectsObject(const GUID& entityId, IUnknown** out) override
    {
        Holder<MapObjectsObject> made(new MapObjectsObject(entityId));
        *out = made.detach();
        return S_OK;
    }
    HRESULT postControlPointFraming(const std::uint32_t* indices, std::uint32_t count, NavigationTarget2D*) override
    {
        // Copies the indices, because the array belongs to the caller and need not outlive the
        // call.
        framed.assign(indices, indices + count);
        return S_OK;
    }
    // The returned pointer is not counted; the map keeps the object alive until the same number is
    // added again. By default the raster's north-west corner lies at longitude 10 and latitude 45,
    // with 1e-4 degrees to a pixel.
    MapObject* addObject(std::uint8_t n, std::uint32_t w, std::uint32_t h, double lon0 = 10.0, double lat0 = 45.0)
    {
        Holder<MapObject> object(new MapObject(idOf(n), w, h, lon0, lat0, 1e-4));
        objects[idOf(n).Data1] = Holder<IMapObject>(object.get());
        return object.get();
    }
    // Replaces any earlier entity with this number by a fresh list. The reorder test needs that,
    // because each command rewrites the list it worked on.
    IIdList* addEntity(std::uint8_t n, const std::vector<std::uint8_t>& listed)
    {
        Holder<IIdList> list;
        EXPECT_EQ(S_OK, createIdList(list.put()));
        for (std::uint8_t id : listed)
            EXPECT_EQ(S_OK, list->add(idOf(id)));
        entities[idOf(n).Data1] = list;
        return list.get();
    }
    void select(const std::vector<std::uint8_t>& ids)
    {
        // Starts from a new set, so ids from an earlier call do not linger. Selecting nothing
        // leaves an empty set, which is not the same as having no selection.
        selection.reset();
        ASSERT_EQ(S_OK, createDocumentSet(selection.put()));
        for (std::uint8_t id : ids)
            ASSERT_EQ(S_OK, selection->add(idOf(id)));
    }
    std::map<std::uint32_t, Holder<IIdList>> entities;
    std::map<std::uint32_t, Holder<IMapObject>> objects;
    Holder<IDocumentSet> selection;
    std::vector<std::uint32_t> framed;
};

class RebuildingView final : public ComObject<RebuildingView, IDashboardViewHost> {
public:
    HRESULT invalidateView(bool) override { return S_OK; }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    void detachView() override {}
    HRESULT selectDashboardItem(std::int32_t, ItemViewState*) override { return E_UNEXPECTED; }
    HRESULT getCurrentItemViewState(ItemViewState*) override { return E_UNEXPECTED; }
    std::uint32_t getDashboardItemCount() override { return 0; }
    // Counts the request and does nothing more. The source has already changed its items by then;
    // a real view would now read them again.
    HRESULT rebuildDashboardItems() override
    {
        ++rebuilds;
        return S_OK;
    }
    NavigationTarget2D* navigationTarget() override { return nullptr; }
    HRESULT getClientSize(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    std::uint32_t getViewType() override { return 29; }
    std::int32_t getCursorSlot() override { return -1; }
    int rebuilds = 0;
};

class MapObjectsSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = Holder<BaseItem>(new BaseItem);
        view = Holder<RebuildingView>(new RebuildingView);
    }
    // Creation and loading are judged apart: creating the source must succeed, while the result of
    // the first load is returned. `loaded` starts as E_FAIL, so a creation that did not write it
    // would not pass for a good load.
    HRESULT make(std::uint8_t entity)
    {
        HRESULT loaded = E_FAIL;
        source.reset();
        EXPECT_EQ(S_OK, createMapObjectsSource(source.put(), base.get(), idOf(entity), &world, &loaded));
        return loaded;
    }
    // The ids of items 1 to the last, as their small numbers.
    std::vector<int> order()
    {
        std::vector<int> out;
        // Starts at 1 because item 0 is the base map. An extra object counts too, and a record
        // without an object would show as 0.
        for (std::uint32_t i = 1; i < source->getItemCount(); ++i)
            out.push_back(static_cast<int>(source->record(i).object ? idOfObject(source->record(i).object.get()) : 0));
        return out;
    }
    static int idOfObject(IMapObject* object)
    {
        GUID id{};
        (void)object->getMapObjectId(&id);
        return static_cast<int>(id.Data1 - 0xA0000000u);
    }
    // Reads the entity's list rather than the source's items, so a test can compare the two. The
    // entity must exist: operator[] would otherwise insert an empty holder, which is then
    // dereferenced.
    std::vector<int> listed(std::uint8_t entity)
    {
        const GUID* first = nullptr;
        std::uint32_t count = 0;
        world.entities[idOf(entity).Data1]->items(&first, &count);
        std::vector<int> out;
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(static_cast<int>(first[i].Data1 - 0xA0000000u));
        return out;
    }

    // Declared before `source`, hence destroyed after it. The source is given the world's address
    // and goes on using it for reloads and commands, so this order must be kept.
    World world;
    Holder<BaseItem> base;
    Holder<RebuildingView> view;
    Holder<MapObjectsSource> source;
};

TEST(MapPlane, FollowsTheMercatorFormulaWithNorthUp)
{
    struct Case {
        double lon, lat, x, y;
    };
    // Degrees, unlike the radians of toWebMercator. A y of 0 means that no separate number is
    // given: latitude -0.3 really lies near 0.0008, and only the formula below checks it.
    const Case cases[] = {
        {0, 0, 0, 0},
        {180, 0, 0.5, 0},
        {-90, 0, -0.25, 0},
        {-0.6, -0.3, -0.6 / 360.0, 0},
        {0, 85.05112878, 0, -0.5},
        {0, -85.05112878, 0, 0.5},
    };
    for (const Case& c : cases) {
        const MapPlanePoint p = mapPlaneFromGeographic(c.lon, c.lat);
        // Longitude 180 comes out as 0.5 within 1e-9 only when the conversion to radians and the
        // scaling use the same pi, so that it cancels. Mixing the double and float values would be
        // off by 1.4e-8.
        EXPECT_NEAR(c.x, p.x, 1e-9) << c.lon << ", " << c.lat;
        // An independent form of the same curve: y = −asinh(tan φ) / (2π).
        const double phi = c.lat * 3.1415927410125732 / 180.0;
        // asinh(tan) equals ln(tan + sec), so this checks the curve without repeating that
        // expression. The long constant is pi as a float holds it; with the double value the 1e-12
        // tolerance would not be met at high latitudes.
        EXPECT_NEAR(-std::asinh(std::tan(phi)) / (2 * 3.1415927410125732), p.y, 1e-12) << c.lat;
        if (c.y != 0) {
            EXPECT_NEAR(c.y, p.y, 1e-7);
        }
    }
    // Northern latitudes lie above (negative y); the poles stay finite.
    EXPECT_LT(mapPlaneFromGeographic(5, 10).y, 0.0);
    EXPECT_GT(mapPlaneFromGeographic(5, -10).y, 0.0);
    EXPECT_TRUE(std::isfinite(mapPlaneFromGeographic(0, 90).y));
    EXPECT_TRUE(std::isfinite(mapPlaneFromGeographic(0, -90).y));
}

TEST(MapPlacement, MapsTheItemsRectangleOntoItsCornersOnTheMap)
{
    struct Case {
        const char* what;
        std::uint32_t w, h;
        double turn;
    };
    // The shapes cover both choices of the longer side and the equal case, and the turned ones
    // give the transform terms off the diagonal.
    const Case cases[] = {
        {"landscape", 400, 300, 0.0},
        {"portrait", 300, 400, 0.0},
        {"turned", 640, 200, 0.3},
        {"square", 256, 256, -1.2},
    };
    for (const Case& c : cases) {
        Holder<MapObject> object(new MapObject(idOf(1), c.w, c.h, 12.5, 48.2, 2e-5));
        object->turn = c.turn;
        Affine2D t;
        double footprint[4];
        ASSERT_EQ(S_OK, placeMapObject(object.get(), &t, footprint)) << c.what;
        const ItemRectF r = normalisedItemRect(c.w, c.h);
        // Top left, top right and bottom left of the item's rectangle, matched with the same
        // corners in pixels below. Three points that are not in line fix an affine transform
        // completely.
        const double q[3][2] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height}};
        const double px[3][2] = {{0, 0}, {double(c.w), 0}, {0, double(c.h)}};
        // Map coordinates here lie within half a unit of zero, so starting the minimum at 1 and
        // the maximum at -1 makes the first corner replace both.
        double minX = 1, maxX = -1, minY = 1, maxY = -1;
        for (int i = 0; i < 3; ++i) {
            double lon = 0, lat = 0;
            ASSERT_EQ(S_OK, object->pixelToGeographic(px[i][0], px[i][1], &lon, &lat));
            const MapPlanePoint want = mapPlaneFromGeographic(lon, lat);
            // The transform maps x to a * x + c * y + tx, and y to b * x + d * y + ty. With b and
            // c swapped the upright cases would still pass, but the turned ones would not.
            EXPECT_NEAR(want.x, t.a * q[i][0] + t.c * q[i][1] + t.tx, 1e-15) << c.what << " corner " << i;
            EXPECT_NEAR(want.y, t.b * q[i][0] + t.d * q[i][1] + t.ty, 1e-15) << c.what << " corner " << i;
            minX = std::min(minX, want.x), maxX = std::max(maxX, want.x);
            minY = std::min(minY, want.y), maxY = std::max(maxY, want.y);
        }
        // The footprint is given as left, top, right, bottom in map coordinates. It is compared
        // exactly, so placement must take its box from the projected corners and not from the
        // transform applied backwards.
        EXPECT_EQ(minX, footprint[0]) << c.what;
        EXPECT_EQ(minY, footprint[1]) << c.what;
        EXPECT_EQ(maxX, footprint[2]) << c.what;
        EXPECT_EQ(maxY, footprint[3]) << c.what;
    }
    Holder<MapObject> flat(new MapObject(idOf(2), 10, 10, 0, 0, 1e-4));
    flat->georeferenced = false;
    Affine2D t;
    double footprint[4];
    EXPECT_EQ(E_FAIL, placeMapObject(flat.get(), &t, footprint));
    // A width of zero leaves no rectangle to map from, so placement has to fail instead of
    // dividing by it.
    Holder<MapObject> empty(new MapObject(idOf(3), 0, 10, 0, 0, 1e-4));
    EXPECT_EQ(E_FAIL, placeMapObject(empty.get(), &t, footprint));
}

TEST_F(MapObjectsSourceTest, TheListGivesPlacedItemsAfterTheBaseMapAndSkipsWhatCannotBeShown)
{
    world.addObject(1, 400, 300, 10.0, 45.0);
    world.addObject(3, 200, 200, 11.0, 44.0)->georeferenced = false;
    world.addObject(4, 100, 100, 12.0, 43.0);
    world.addEntity(9, {1, 2, 3, 4});
    // Two objects cannot be shown, yet the load succeeds, because its result is that of the last
    // id and object 4 is fine.
    EXPECT_EQ(S_OK, make(9));
    // Object 2 is missing, object 3 has no georeference.
    EXPECT_EQ((std::vector<int>{1, 4}), order());
    // Set on account of object 2, which was not found. Object 3 exists but cannot be placed and
    // does not count, as the end of this test shows: the mark goes although object 3 is still left
    // out.
    EXPECT_TRUE(source->missingObjects());
    Holder<IViewItem2D> first;
    ASSERT_EQ(S_OK, source->getItem(0, first.put()));
    EXPECT_EQ(static_cast<IViewItem2D*>(base.get()), first.get());
    EXPECT_EQ(0u, source->record(0).flags);
    EXPECT_EQ(kMapItemListed, source->record(1).flags);
    Affine2D placement;
    ASSERT_EQ(S_OK, source->getItemPlacement(0, &placement));
    EXPECT_EQ(1.0, placement.a);
    EXPECT_EQ(0.0, placement.tx);
    // Three items make index 3 the first one past the end.
    EXPECT_EQ(E_INVALIDARG, source->getItemPlacement(3, &placement));
    EXPECT_EQ(E_INVALIDARG, source->getItem(3, first.put()));
    EXPECT_EQ(E_POINTER, source->getItem(0, nullptr));
    // The bounds hold both footprints.
    double x, y, w, h;
    ASSERT_EQ(S_OK, source->getBounds(&x, &y, &w, &h));
    const MapPlanePoint northWest = mapPlaneFromGeographic(10.0, 45.0);
    // Object 4 reaches furthest south and east: 100 pixels of 1e-4 degrees take it from (12, 43)
    // to (12.01, 42.99). The north-west corner comes from object 1.
    const MapPlanePoint southEast = mapPlaneFromGeographic(12.0 + 100e-4, 43.0 - 100e-4);
    EXPECT_NEAR(northWest.x, x, 1e-15);
    EXPECT_NEAR(northWest.y, y, 1e-15);
    EXPECT_NEAR(southEast.x - northWest.x, w, 1e-15);
    EXPECT_NEAR(southEast.y - northWest.y, h, 1e-15);
    // The missing object turns up: the next 0x5081 reloads it.
    world.addObject(2, 50, 50, 10.5, 44.5);
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), kAppEventMissingObjectsMayExist, nullptr));
    EXPECT_EQ((std::vector<int>{1, 2, 4}), order());
    EXPECT_EQ(1, view->rebuilds);
    EXPECT_FALSE(source->missingObjects());
}

TEST_F(MapObjectsSourceTest, AnEmptyMapHasNoBoundsAndAFailingLastIdIsTheReloadsResult)
{
    world.addEntity(9, {});
    EXPECT_EQ(S_OK, make(9));
    EXPECT_EQ(1u, source->getItemCount());
    double x, y, w, h;
    // The base map does not count towards the bounds, so a map without objects has none to give,
    // and the caller must expect a failure.
    EXPECT_EQ(E_FAIL, source->getBounds(&x, &y, &w, &h));
    // The last listed object missing: its failure, and no extra object.
    world.addObject(1, 10, 10);
    world.addObject(5, 10, 10, 20.0, 20.0);
    world.addEntity(8, {1, 2});
    bool changed = false;
    EXPECT_EQ(S_OK, source->setExtraObject(world.objects[idOf(5).Data1].get(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<int>{5}), order());
    // The map is switched and object 1 is shown, although the result is a failure: id 2 comes last
    // and is not found. Because of that result the extra object 5 is not put back.
    EXPECT_EQ(E_FAIL, source->loadById(idOf(8)));
    EXPECT_EQ((std::vector<int>{1}), order());
    // A map whose entity cannot be opened keeps its items.
    EXPECT_EQ(E_FAIL, source->loadById(idOf(7)));
    EXPECT_EQ((std::vector<int>{1}), order());
}

TEST_F(MapObjectsSourceTest, TheExtraObjectIsATemporaryItemOrMarksTheListedOne)
{
    world.addObject(1, 10, 10);
    world.addObject(2, 10, 10, 30.0, 30.0);
    MapObject* taken = world.addObject(3, 10, 10, 40.0, 40.0);
    world.addEntity(9, {1});
    EXPECT_EQ(S_OK, make(9));
    IMapObject* extra = world.objects[idOf(2).Data1].get();
    bool changed = false;
    // With a listed object in place, the extra one becomes a further item at the end, marked as
    // extra and not as listed.
    EXPECT_EQ(S_OK, source->setExtraObject(extra, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<int>{1, 2}), order());
    EXPECT_EQ(kMapItemExtra, source->record(2).flags);
    // The same object again: no change.
    EXPECT_EQ(1, source->setExtraObject(extra, &changed));
    EXPECT_FALSE(changed);
    // The listed object as the extra one: the temporary item goes (it
    // cannot take another object) and the listed item is marked.
    EXPECT_EQ(1, source->setExtraObject(world.objects[idOf(1).Data1].get(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<int>{1}), order());
    EXPECT_EQ(kMapItemListed | kMapItemExtra, source->record(1).flags);
    // No extra object: the mark goes.
    EXPECT_EQ(1, source->setExtraObject(nullptr, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(kMapItemListed, source->record(1).flags);
    // A temporary item that takes the next object keeps its place.
    static_cast<MapObject*>(extra)->itemsTake = true;
    EXPECT_EQ(S_OK, source->setExtraObject(extra, &changed));
    ASSERT_EQ(3u, source->getItemCount());
    IViewItem2D* temporary = source->record(2).item.get();
    EXPECT_EQ(S_OK, source->setExtraObject(taken, &changed));
    EXPECT_TRUE(changed);
    // The same item now shows object 3, so a view holding it need not be given a new one. Its
    // placement is renewed as well, as the bounds below show.
    EXPECT_EQ(temporary, source->record(2).item.get());
    EXPECT_EQ((std::vector<int>{1, 3}), order());
    double x, y, w, h;
    ASSERT_EQ(S_OK, source->getBounds(&x, &y, &w, &h));
    EXPECT_NEAR(mapPlaneFromGeographic(10.0, 45.0).x, x, 1e-15);
    // The eastern edge is now that of object 3: 10 pixels of 1e-4 degrees beyond longitude 40, at
    // 40.001.
    EXPECT_NEAR(mapPlaneFromGeographic(40.0 + 10e-4, 40.0).x, x + w, 1e-15);
    // Dropping it removes the temporary item and narrows the bounds.
    EXPECT_EQ(S_OK, source->setExtraObject(nullptr, &changed));
    EXPECT_EQ((std::vector<int>{1}), order());
    ASSERT_EQ(S_OK, source->getBounds(&x, &y, &w, &h));
    EXPECT_NEAR(mapPlaneFromGeographic(10.0 + 10e-4, 45.0).x, x + w, 1e-15);
    // A new source takes the extra object over from the one it replaces.
    (void)source->setExtraObject(extra, &changed);
    Holder<MapObjectsSource> next;
    // The new source loads only its list, object 1. The take-over adds the extra object, which
    // makes three items with the base map.
    ASSERT_EQ(S_OK, createMapObjectsSource(next.put(), base.get(), idOf(9), &world));
    ASSERT_EQ(S_OK, next->takeOverFrom(static_cast<IDashboardSource*>(source.get())));
    EXPECT_EQ(extra, next->extraObject());
    EXPECT_EQ(3u, next->getItemCount());
}

// One run of the reorder test: the selected objects, the command and the order expected
// afterwards, from back to front, all as small object numbers.
struct ReorderCase {
    const char* what;
    std::vector<std::uint8_t> selected;
    std::uint32_t command;
    std::vector<int> order;
};

TEST_F(MapObjectsSourceTest, SendToBackAndBringToFrontMoveSelectedItemsByTheOrderBeforeTheCommand)
{
    // A command moves an item by one place, not to the very end. With 3 and 4 selected, sending to
    // the back swaps 3 with the unselected 2, giving 1 3 2 4 5, and 4 stays because its neighbour
    // before the command was 3. Bringing 2 and 3 to the front mirrors this: 3 passes 4, and 2
    // stays.
    const ReorderCase cases[] = {
        {"two adjacent selected to the back", {3, 4}, kMapSendToBackCommand, {1, 3, 2, 4, 5}},
        {"the first item stays at the back", {1}, kMapSendToBackCommand, {1, 2, 3, 4, 5}},
        {"the first and a later one", {1, 3}, kMapSendToBackCommand, {1, 3, 2, 4, 5}},
        {"the last to the back", {5}, kMapSendToBackCommand, {1, 2, 3, 5, 4}},
        {"two adjacent selected to the front", {2, 3}, kMapBringToFrontCommand, {1, 2, 4, 3, 5}},
        {"the last item stays in front", {5}, kMapBringToFrontCommand, {1, 2, 3, 4, 5}},
        {"the first to the front", {1}, kMapBringToFrontCommand, {2, 1, 3, 4, 5}},
        {"nothing selected", {}, kMapBringToFrontCommand, {1, 2, 3, 4, 5}},
    };
    for (std::uint8_t n = 1; n <= 5; ++n)
        world.addObject(n, 10, 10, n, n);
    for (const ReorderCase& c : cases) {
        IIdList* entity = world.addEntity(9, {1, 2, 3, 4, 5});
        EXPECT_EQ(S_OK, make(9)) << c.what;
        world.select(c.selected);
        bool rebuild = false, redraw = false;
        EXPECT_TRUE(source->onViewCommand(c.command, &rebuild, &redraw)) << c.what;
        // Both flags are raised even when the order did not change, as with the first item sent to
        // the back or nothing selected.
        EXPECT_TRUE(rebuild && redraw) << c.what;
        EXPECT_EQ(c.order, order()) << c.what;
        // The entity's list follows, and a reload keeps the new order.
        EXPECT_EQ(c.order, listed(9)) << c.what;
        // The reload reads the entity's list afresh. If the command had moved only the source's
        // own items, the old order would come back here.
        EXPECT_EQ(S_OK, source->reload()) << c.what;
        EXPECT_EQ(c.order, order()) << c.what;
        // The base map is not part of the reordering: it must remain item 0, below all objects,
        // even when an object moves to the back.
        EXPECT_EQ(static_cast<IViewItem2D*>(base.get()), source->record(0).item.get()) << c.what;
        (void)entity;
    }
}

TEST_F(MapObjectsSourceTest, RemoveRemoveAllAndAutoArrangeChangeTheListAndReload)
{
    world.addObject(1, 10, 10);
    world.addObject(2, 300, 200);
    world.addObject(3, 50, 40);
    world.addObject(4, 1000, 1000);
    world.addEntity(9, {1, 2, 3, 4, 6});
    // Id 6 stands last and has no object, so the first load reports a failure, while the four
    // others are shown.
    EXPECT_EQ(E_FAIL, make(9));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order());
    // Auto Arrange: largest first, the unresolvable id dropped.
    ASSERT_TRUE(source->onViewCommand(kMapAutoArrangeCommand, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{4, 2, 3, 1}), listed(9));
    EXPECT_EQ((std::vector<int>{4, 2, 3, 1}), order());
    EXPECT_FALSE(source->missingObjects());
    // Remove: the selected ones.
    world.select({2, 1, 7});
    ASSERT_TRUE(source->onViewCommand(kMapRemoveCommand, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{4, 3}), listed(9));
    EXPECT_EQ((std::vector<int>{4, 3}), order());
    // Remove All.
    ASSERT_TRUE(source->onViewCommand(kMapRemoveAllCommand, nullptr, nullptr));
    EXPECT_TRUE(listed(9).empty());
    EXPECT_EQ(1u, source->getItemCount());
    // The five commands are always enabled; others go to the base map.
    for (std::uint32_t id : {kMapRemoveAllCommand, kMapBringToFrontCommand, kMapSendToBackCommand, kMapRemoveCommand,
                             kMapAutoArrangeCommand}) {
        // Starts disabled, so the handler has to enable the command itself for the check below to
        // pass.
        CommandState state{false, 1};
        EXPECT_TRUE(source->onUpdateViewCommand(id, &state)) << id;
        EXPECT_TRUE(state.enabled) << id;
    }
    bool rebuild = true, redraw = true;
    EXPECT_TRUE(source->onViewCommand(33401, &rebuild, &redraw));
    // The base map saw this id but did not claim it, and its answer is passed back. Its log holds
    // these two ids alone, so the map commands sent earlier in the test never reached it.
    EXPECT_FALSE(source->onViewCommand(33443, &rebuild, &redraw));
    EXPECT_EQ((std::vector<std::uint32_t>{33401, 33443}), base->commands);
    EXPECT_TRUE(source->onUpdateViewCommand(33401, nullptr));
    EXPECT_FALSE(source->onUpdateViewCommand(33443, nullptr));
    EXPECT_EQ(33200u, source->getRibbonContext());
    ASSERT_EQ(S_OK, source->activate());
    EXPECT_EQ(1, base->activations);
}

TEST_F(MapObjectsSourceTest, APaneHandsAMapASelectionOrNothing)
{
    world.addObject(1, 10, 10);
    world.addObject(2, 20, 20);
    world.addEntity(9, {1});
    world.addEntity(8, {2});
    EXPECT_EQ(S_OK, make(9));
    // Another map: loaded; the same map: nothing to do.
    Holder<MapObjectsObject> other(new MapObjectsObject(idOf(8)));
    EXPECT_EQ(S_OK, source->setSourceContent(other.get()));
    EXPECT_EQ(idOf(8), source->entityId());
    EXPECT_EQ((std::vector<int>{2}), order());
    // Emptied without telling the source. Handing over the same map again must not read the list,
    // so object 2 is still shown.
    world.entities[idOf(8).Data1]->clear();
    EXPECT_EQ(S_OK, source->setSourceContent(other.get()));
    EXPECT_EQ((std::vector<int>{2}), order());
    // A selection: its objects added, largest first.
    Holder<IDocumentSet> selection;
    ASSERT_EQ(S_OK, createDocumentSet(selection.put()));
    ASSERT_EQ(S_OK, selection->add(idOf(1)));
    ASSERT_EQ(S_OK, selection->add(idOf(2)));
    // The list was empty, so what it holds now comes from the selection alone: object 2 with 400
    // pixels before object 1 with 100, the reverse of the order in which they were added.
    EXPECT_EQ(S_OK, source->setSourceContent(selection.get()));
    EXPECT_EQ((std::vector<int>{2, 1}), listed(8));
    EXPECT_EQ((std::vector<int>{2, 1}), order());
    // Nothing: only the base map (and the extra object when there is one).
    EXPECT_EQ(1, source->setSourceContent(nullptr));
    EXPECT_EQ(1u, source->getItemCount());
    EXPECT_EQ(GUID{}, source->entityId());
    Holder<BaseItem> unknown(new BaseItem);
    // An item is neither a map nor a selection, so the source refuses it.
    EXPECT_EQ(E_NOINTERFACE, source->setSourceContent(static_cast<IViewItem2D*>(unknown.get())));
    // The pane object of the source names its map.
    source->loadById(idOf(9));
    Holder<IUnknown> object;
    // The world makes the object from the source's current map id. This closes the circle: what
    // one pane gives away can be handed to setSourceContent of another.
    ASSERT_EQ(S_OK, source->makeViewObject(object.put()));
    Holder<IMapSource> map;
    ASSERT_EQ(S_OK, object->QueryInterface(IMapSource::IID_, reinterpret_cast<void**>(map.put())));
    GUID id{};
    map->getMapSourceId(&id);
    EXPECT_EQ(idOf(9), id);
}

TEST_F(MapObjectsSourceTest, EventsChangeTheListAndReachEveryItem)
{
    world.addObject(1, 10, 10);
    world.addObject(2, 10, 10);
    world.addObject(3, 10, 10);
    world.addEntity(9, {1, 2, 3});
    EXPECT_EQ(S_OK, make(9));
    Holder<IDocumentSet> removed;
    ASSERT_EQ(S_OK, createDocumentSet(removed.put()));
    ASSERT_EQ(S_OK, removed->add(idOf(2)));
    // The event carries the set of removed ids. The source takes them out of its list, reloads and
    // asks the view to rebuild once.
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), kAppEventMapObjectsRemoved, removed.get()));
    EXPECT_EQ((std::vector<int>{1, 3}), order());
    EXPECT_EQ(1, view->rebuilds);
    // The project loaded again: the map is read anew.
    world.entities[idOf(9).Data1]->add(idOf(2));
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), kAppEventProjectLoaded, nullptr));
    EXPECT_EQ((std::vector<int>{1, 3, 2}), order());
    EXPECT_EQ(2, view->rebuilds);
    const std::uint32_t indices[] = {4, 7};
    // Only points to the array above, so the array has to live until the event has been handled.
    ControlPointIndexList points{indices, 2};
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), kAppEventFrameControlPoints, &points));
    EXPECT_EQ((std::vector<std::uint32_t>{4, 7}), world.framed);
    // Without a set the same event means that all objects are gone, so the whole list is cleared.
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), kAppEventMapObjectsRemoved, nullptr));
    EXPECT_TRUE(listed(9).empty());
    EXPECT_EQ(1u, source->getItemCount());
    // Every item hears every event, handled or not.
    ASSERT_EQ(S_OK, source->onSourceAppEvent(view.get(), 0x520E, nullptr));
    // Five events in the order sent, including 0x520E. Handling an event in the source must
    // therefore not end its way to the items.
    EXPECT_EQ((std::vector<std::uint32_t>{kAppEventMapObjectsRemoved, kAppEventProjectLoaded,
                                          kAppEventFrameControlPoints, kAppEventMapObjectsRemoved, 0x520E}),
              base->events);
}

TEST_F(MapObjectsSourceTest, TheDemContextOfAnItemBecomesTheMapDemContext)
{
    world.addEntity(9, {});
    EXPECT_EQ(S_OK, make(9));
    // Pairs of the context given and the context expected. Only 32834 is exchanged; the others
    // must come back as they were, since the value is changed in place.
    const std::uint32_t cases[][2] = {{32834, 32863}, {33200, 33200}, {33020, 33020}};
    for (const auto& c : cases) {
        std::uint32_t context = c[0];
        ASSERT_EQ(S_OK, source->adjustRibbonContext(&context));
        EXPECT_EQ(c[1], context);
    }
    EXPECT_EQ(E_POINTER, source->adjustRibbonContext(nullptr));
}

} // namespace
} // namespace vm
