// Items, a source and a pane object for map view tests: items of a given
// size with an optional whole picture, identity and command handler, which
// count what the view asked of them; a source over a list of them with
// placements and bounds, which records what it was handed.
#pragma once

#include "applications/ui/testing/stub_image_item.h"
#include "applications/ui/views2d/map_view_interfaces.h"

#include <vector>

namespace vm::testing {

// Makes a w by h picture with the same 0xAARRGGBB value in each pixel, or an empty holder when the
// object can't be created. The product is taken in size_t because 32 bits would wrap: 70000 x
// 70000 is 4900000000 pixels, which would shrink to 605032704.
inline Holder<ILoaderImage> solidPicture(std::uint32_t w, std::uint32_t h, std::uint32_t colour)
{
    Holder<StubPicture> picture;
    if (FAILED((createObject<StubPicture, StubPicture>(picture.put()))))
        return {};
    picture->width = w;
    picture->height = h;
    picture->pixels.assign(static_cast<std::size_t>(w) * h, colour);
    return Holder<ILoaderImage>(picture.get());
}

// A handler that records what it was asked and takes one command.
struct HandlerLog {
    // `context`, `takenId` and `askRebuild` are set by the test and steer the answers;
    // `activations` and `commands` are written by the item. With `takenId` left at 0 the handler
    // takes the command id 0.
    std::uint32_t context = 0;
    std::uint32_t takenId = 0;
    bool askRebuild = false;
    int activations = 0;
    std::vector<std::uint32_t> commands;
};

// An item whose public fields are both its script and its record: the test sets sizes, keys and
// pictures, hands the item to a view, then reads the counters. The fields are read on each call,
// so a change takes effect at the next one.
class FakeItem final : public ComObject<FakeItem, IViewItem2D, IViewCommandHandler> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The class derives from IViewCommandHandler in any case, so an item without a handler has
        // to be imitated here, by refusing the interface while `handles` is false. This comes
        // before `aggregate` is asked, so the aggregate can't supply the handler either.
        if (iid == iidOf<IViewCommandHandler>() && !handles) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The item's own interfaces win; the aggregate sees only what they don't cover. A pointer
        // got from the aggregate belongs to that object, and its QueryInterface need not lead back
        // to the item.
        const HRESULT hr = ComObject::QueryInterface(iid, out);
        // Further faces a test gives the item (a status, a marker count).
        if (hr == E_NOINTERFACE && aggregate)
            return aggregate->QueryInterface(iid, out);
        return hr;
    }

    HRESULT completeViewState(ItemViewState* state, ViewItemIdentity* identity) override
    {
        // Only the identity is filled in; the rest of the state stays as the caller prepared it.
        // `identity` may be null, for callers that want the state alone.
        state->identity = kind;
        if (identity) {
            identity->kind = kind;
            identity->id = id;
        }
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out) override
    {
        // Counted before the answer, so asks that end in E_FAIL for want of a picture are
        // included.
        ++fallbackAsks;
        return fallback ? fallback.copyTo(out) : E_FAIL;
    }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage**) override { return E_FAIL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return obsolete; }
    HRESULT getItemSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT drawGdi(IDashboardViewHost*, PixelBuffer, const ClientRect2D&) override { return S_OK; }
    HRESULT drawOverlay(IDashboardViewHost*, const ItemViewState&, const ViewOverlayContext&,
                        const ClientRect2D&) override
    {
        ++overlays;
        return S_OK;
    }
    HRESULT onItemAppEvent(IDashboardViewHost*, std::uint32_t, void*) override { return S_OK; }
    // Only the key equal to `takesKey` is reported as handled; the call itself succeeds either
    // way, so callers must look at `handled`.
    HRESULT onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = key == takesKey;
        return S_OK;
    }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D* state) override
    {
        // Zero, the default, stands for an item without a fit of its own. With a positive value
        // only the scale is written; the other members of the state keep their values.
        if (fitScale <= 0.0)
            return E_NOTIMPL;
        state->scale = fitScale;
        return S_OK;
    }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }
    std::uint32_t getDrawingFlags() override { return kViewItemDrawsOverlay; }

    std::uint32_t getRibbonContext() override { return log.context; }
    HRESULT activate() override
    {
        ++log.activations;
        return S_OK;
    }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool*) override
    {
        // Recorded before the id is compared, so refused commands appear as well: with `takenId`
        // 5, command 7 is logged and answered false. The rebuild flag is written in both cases;
        // the third argument is left untouched.
        log.commands.push_back(id);
        *rebuild = log.askRebuild;
        return id == log.takenId;
    }
    bool onUpdateViewCommand(std::uint32_t id, void*) override { return id == log.takenId; }

    std::uint32_t kind = 0;
    GUID id{};
    std::uint32_t width = 256;
    std::uint32_t height = 256;
    double fitScale = 0.0;
    Holder<ILoaderImage> fallback;
    std::uint32_t takesKey = 0;
    bool obsolete = false;
    bool handles = false;
    int fallbackAsks = 0;
    int overlays = 0;
    HandlerLog log;
    Holder<IUnknown> aggregate;
};

// The source is scripted through its public fields like the items, and is itself a command handler
// and a take-over target. Objects handed to it are kept as plain pointers without a reference:
// they serve for comparison and must not be dereferenced once their owner may have gone.
class FakeSource final : public ComObject<FakeSource, IDashboardSource, IViewCommandHandler, IViewTakeOver> {
public:
    HRESULT getItem(std::uint32_t index, IViewItem2D** out) override
    {
        if (index >= items.size())
            return E_INVALIDARG;
        return items[index].copyTo(out);
    }
    HRESULT getItemPlacement(std::uint32_t index, Affine2D* out) override
    {
        // The item list decides what is in range, and `placements` may be shorter. With three
        // items and one placement, index 0 gets that placement, 1 and 2 get the default transform
        // and 3 is refused.
        if (index >= items.size())
            return E_INVALIDARG;
        *out = index < placements.size() ? placements[index] : Affine2D{};
        return S_OK;
    }
    std::uint32_t getItemCount() override { return static_cast<std::uint32_t>(items.size()); }
    HRESULT getBounds(double* x, double* y, double* w, double* h) override
    {
        if (!hasBounds)
            return E_FAIL;
        *x = bounds[0];
        *y = bounds[1];
        *w = bounds[2];
        *h = bounds[3];
        return S_OK;
    }
    HRESULT makeViewObject(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setSourceContent(IUnknown* object) override
    {
        // The object is noted even when `contentAnswer` is a failure, so a test can check both
        // what was offered and how the view took the refusal.
        contents.push_back(object);
        return contentAnswer;
    }
    HRESULT onSourceAppEvent(IDashboardViewHost*, std::uint32_t code, void*) override
    {
        events.push_back(code);
        return S_OK;
    }
    HRESULT adjustRibbonContext(std::uint32_t* context) override
    {
        // Only the 2-D DEM context is exchanged for the map's; other values pass through
        // unchanged.
        if (*context == kRibbonContext2DDem)
            *context = kRibbonContextMapDem;
        return S_OK;
    }
    // Handing over a new object A adds an item and answers S_OK; A again changes nothing and
    // answers 1, which is S_FALSE. Null after A counts as a change, but adds no item and leaves
    // the earlier ones in place.
    HRESULT setExtraObject(IUnknown* object, bool* changed) override
    {
        *changed = object != extra;
        extra = object;
        if (*changed && object)
            add();
        return *changed ? S_OK : 1;
    }
    std::uint32_t getRibbonContext() override { return 0; }
    HRESULT activate() override { return S_OK; }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        *rebuild = id == takenId;
        *redraw = id == takenId;
        return id == takenId;
    }
    bool onUpdateViewCommand(std::uint32_t id, void*) override { return id == takenId; }
    HRESULT takeOverFrom(IUnknown* previous) override
    {
        tookOverFrom = previous;
        ++takeOvers;
        return S_OK;
    }

    // Appends a default item and returns it under its concrete type, so the test can still set its
    // fields: list and result refer to the same object. `placements` doesn't grow with it. An
    // empty holder means that creation failed and the list is unchanged.
    Holder<FakeItem> add()
    {
        Holder<FakeItem> item;
        if (FAILED((createObject<FakeItem, FakeItem>(item.put()))))
            return {};
        items.emplace_back(item.get());
        return item;
    }

    std::vector<Holder<IViewItem2D>> items;
    std::vector<Affine2D> placements;
    bool hasBounds = false;
    // In the order x, y, width, height; read only while `hasBounds` is true.
    double bounds[4] = {};
    HRESULT contentAnswer = S_OK;
    std::vector<IUnknown*> contents;
    std::vector<std::uint32_t> events;
    std::uint32_t takenId = 0;
    IUnknown* tookOverFrom = nullptr;
    IUnknown* extra = nullptr;
    int takeOvers = 0;
};

// Hands out the one `source` the test supplied on each call rather than a new one, and fails
// without it. `made` counts the calls, failed ones included.
class FakeContent final : public ComObject<FakeContent, IDashboardContent> {
public:
    std::uint32_t getContentFlags() override { return flags; }
    HRESULT createViewSource(IDashboardSource** out) override
    {
        ++made;
        return source ? source.copyTo(out) : E_FAIL;
    }
    std::uint32_t flags = kContentFlagMap;
    Holder<IDashboardSource> source;
    int made = 0;
};

} // namespace vm::testing
