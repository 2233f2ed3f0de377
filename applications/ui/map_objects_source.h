// The view source of a map pane: item 0 is the base map, the further items
// are the objects a map entity of the project lists (its ordered id list),
// each placed on the map plane by its georeference, and at the end maybe
// one temporary item for an object that is only being shown (one dragged
// onto the pane, say). It answers the map commands that change the list
// (remove, remove all, bring to front, send to back, auto arrange) and
// hands every other command to the base map.
//
// The map plane: x = λ / (2π), y = −ln(tan φ + 1 / cos φ) / (2π) for the
// longitude λ and latitude φ in radians, with π the single-precision
// value; the world spans −0.5 to 0.5 both ways and y grows southwards.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_list.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/views2d/map_plane.h"
#include "applications/ui/views2d/map_view_interfaces.h"

#include <cstdint>
#include <vector>

namespace vm {

// An object that can lie on a map: an id, a raster and the georeference of
// the raster's pixel corners.
struct IMapObject : IUnknown {
    static constexpr IID IID_ = makeGuid("56BBD5C9-7AB0-4D15-9A79-02697C3C4870");
    virtual HRESULT getMapObjectId(GUID* out) = 0;
    // The raster's size in pixels.
    virtual HRESULT getRasterSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // The longitude and latitude in degrees of the pixel point (x, y) (the
    // top-left corner of the raster is (0, 0)); E_FAIL when the raster
    // has no georeference.
    virtual HRESULT pixelToGeographic(double x, double y, double* longitude, double* latitude) = 0;
    // The item that shows the object in a 2-D view.
    virtual HRESULT makeViewItem(IViewItem2D** out) = 0;
};

// What the source needs of the project and the application.
class MapObjectsWorld {
public:
    // The map entity (its id list) of that id, with a reference.
    virtual HRESULT openMapEntity(const GUID& id, IIdList** out) = 0;
    // The object of an id among the components; E_FAIL when none has it.
    virtual HRESULT findMapObject(const GUID& id, IMapObject** out) = 0;
    // The current selection (null without one: S_FALSE).
    virtual HRESULT getCurrentSelection(ISelectionSet** out) = 0;
    // A new map-objects object over the map entity of the id.
    virtual HRESULT makeMapObjectsObject(const GUID& entityId, IUnknown** out) = 0;
    // Frames the control points of the indices in the view.
    virtual HRESULT postControlPointFraming(const std::uint32_t* indices, std::uint32_t count,
                                            NavigationTarget2D* target) = 0;

protected:
    ~MapObjectsWorld() = default;
};

// Bits of an item's flags.
inline constexpr std::uint32_t kMapItemListed = 0x1;
inline constexpr std::uint32_t kMapItemExtra = 0x2;

// The map commands of the source.
inline constexpr std::uint32_t kMapRemoveAllCommand = 33442;
inline constexpr std::uint32_t kMapBringToFrontCommand = 33459;
inline constexpr std::uint32_t kMapSendToBackCommand = 33460;
inline constexpr std::uint32_t kMapRemoveCommand = 33461;
inline constexpr std::uint32_t kMapAutoArrangeCommand = 33463;

// The events the source answers.
inline constexpr std::uint32_t kAppEventMissingObjectsMayExist = 0x5081;
inline constexpr std::uint32_t kAppEventMapObjectsRemoved = 0x5096;
inline constexpr std::uint32_t kAppEventFrameControlPoints = 0x5211;
inline constexpr std::uint32_t kAppEventProjectLoaded = 0x5502;

// The data of the frame-control-points event: the indices.
struct ControlPointIndexList {
    const std::uint32_t* indices = nullptr;
    std::uint32_t count = 0;
};

// An item of the source.
struct MapObjectItem {
    std::uint32_t flags = 0;
    Affine2D placement;
    Holder<IViewItem2D> item;
    Holder<IMapObject> object;
    // The bounding box of the placed corners.
    double footprint[4] = {0, 0, 0, 0};
};

// Where an object lies: the placement of its item's normalised rectangle
// onto the parallelogram of its corners (0, 0), (w, 0) and (0, h), and the
// bounding box of those three points {minX, minY, maxX, maxY}. E_FAIL
// without a georeference or for an empty raster.
HRESULT placeMapObject(IMapObject* object, Affine2D* placement, double footprint[4]);

// The source's class identity: asking a source for it hands out the
// MapObjectsSource itself (one reference), for a take-over.
inline constexpr IID kMapObjectsSourceClassId = makeGuid("C5AB3E51-8D0F-4F57-9E2B-7A61D3F05C18");

class MapObjectsSource final
    : public ComObject<MapObjectsSource, IDashboardSource, IViewCommandHandler, IViewTakeOver> {
public:
    // The base map becomes item 0, then the entity of the id is loaded
    // (its failure is returned; the source is usable without it). The
    // world is borrowed and outlives the source. E_INVALIDARG without a
    // base map or a world.
    HRESULT init(IViewItem2D* baseMap, const GUID& entityId, MapObjectsWorld* world);

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // Opens the entity of the id and reloads.
    HRESULT loadById(const GUID& id);
    // The items from the entity's list (see the header comment); the
    // failure of the last listed id or of adding the extra object, else 0.
    HRESULT reload();

    const GUID& entityId() const { return entityId_; }
    // The map source the source was made for and attached to (held; may be
    // none). The view object the source hands out is still a new one over
    // the entity id, as every map source of that id shows the same list.
    void attachOwner(IViewContext* owner) { owner_.retain(owner); }
    IViewContext* owner() const { return owner_.get(); }
    bool missingObjects() const { return missing_; }
    const MapObjectItem& record(std::uint32_t index) const { return items_[index]; }
    IMapObject* extraObject() const { return extra_.get(); }

    // --- IDashboardSource ---
    HRESULT getItem(std::uint32_t index, IViewItem2D** out) override;
    HRESULT getItemPlacement(std::uint32_t index, Affine2D* out) override;
    std::uint32_t getItemCount() override { return static_cast<std::uint32_t>(items_.size()); }
    HRESULT getBounds(double* x, double* y, double* width, double* height) override;
    HRESULT makeViewObject(IUnknown** out) override;
    HRESULT setSourceContent(IUnknown* object) override;
    HRESULT onSourceAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data) override;
    HRESULT adjustRibbonContext(std::uint32_t* context) override;
    HRESULT setExtraObject(IUnknown* object, bool* changed) override;

    // --- IViewCommandHandler ---
    std::uint32_t getRibbonContext() override;
    HRESULT activate() override;
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override;
    bool onUpdateViewCommand(std::uint32_t id, void* state) override;

    // --- IViewTakeOver: the temporary object of the source replaced ---
    HRESULT takeOverFrom(IUnknown* previous) override;

private:
    void clearBounds();
    void widenBounds(const double footprint[4]);
    HRESULT recomputeBounds();
    // Places the object and appends it with the flags.
    HRESULT appendObject(IMapObject* object, std::uint32_t flags);
    HRESULT addExtraObject();
    HRESULT addObjectsByArea(const std::vector<GUID>& ids);
    std::vector<GUID> listedIds();
    HRESULT rewriteList(const std::vector<GUID>& ids);
    HRESULT removeSelected();
    HRESULT removeAll();
    HRESULT autoArrange();
    HRESULT reorder(bool toBack);
    // The ids of items 1 to the last that the current selection holds.
    std::vector<bool> selectedItems();
    IViewCommandHandler* baseMapCommands();
    static bool itemIdentity(IViewItem2D* item, ViewItemIdentity* out);

    double bounds_[4] = {0, 0, 0, 0};
    GUID entityId_{};
    Holder<IIdList> entity_;
    std::uint32_t lastChange_ = 0;
    std::vector<MapObjectItem> items_;
    bool missing_ = false;
    Holder<IMapObject> extra_;
    MapObjectsWorld* world_ = nullptr;
    Holder<IViewContext> owner_;
};

// E_POINTER for a null out; the source is made even when its entity
// cannot be loaded (`loaded` gets that result; may be null).
HRESULT createMapObjectsSource(MapObjectsSource** out, IViewItem2D* baseMap, const GUID& entityId,
                               MapObjectsWorld* world, HRESULT* loaded = nullptr);

} // namespace vm
