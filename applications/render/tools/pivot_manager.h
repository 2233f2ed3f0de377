// The selection's pivot manager: for whatever the selection holds, a
// bounding box and a frame (unit axes of a chosen reference, origin at the
// box centre) where the transform and pivot widgets put their handles.
//
// The manager follows a selection holder. For every selected item it keeps
// a transform handler, an object that reports the item's box in any frame;
// pivot tools combine the handlers' boxes. Scene nodes get a default
// handler; other parts of the program register handler factories for their
// own selectable items (tie-point sets, say). Every handler kind answers
// `getBounds` from a BoundsCache, so that dragging a widget, which only
// moves the frame, costs no recomputation.
//
// The handler table and the factory list are guarded by a recursive lock
// (factories and `forgetHandler` re-enter `getHandlers`); the tools, the
// current handlers' boxes and the caches belong to the user-interface
// thread.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/render/tools/selection_frame_source.h"

#include <cstdint>

namespace vm {

struct ISceneNode;
struct ITransformHandler;
struct IPivotManager;

// A box along the axes of `frame`, whose rows are the unit x, y and z axes
// and the origin.
struct BoundsInFrame {
    float min[4];
    float max[4];
    float frame[16];
};
static_assert(sizeof(BoundsInFrame) == 96);

// What a box starts from before anything is united into it.
inline constexpr float kEmptyBoundsMin = 1.0e38f;
inline constexpr float kEmptyBoundsMax = -1.0e38f;

// Axes choices: the low 16 bits of a frame type. SelectionFrameType's pivot
// bit above them asks for a placed pivot as origin.
namespace PivotFrameAxes {
inline constexpr std::uint32_t Mask = 0xFFFF;
// The first item's own transform.
inline constexpr std::uint32_t Item = 1;
inline constexpr std::uint32_t ItemDefault = 2;
// The reference node's world transform.
inline constexpr std::uint32_t ReferenceNode = 3;
// Upright axes of the reference view camera.
inline constexpr std::uint32_t ViewCamera = 4;
} // namespace PivotFrameAxes

inline constexpr std::uint32_t kDefaultPivotFrameType = PivotFrameAxes::ItemDefault;

// The handlers of one selection, in the selection's order. Destroying the
// list ends one use of each handler, last first.
struct ITransformHandlerList : IUnknown {
    static constexpr IID IID_ = makeGuid("2F1778F0-34BE-4B00-A235-1531D159B286");
    virtual std::uint32_t getCount() = 0;
    // E_INVALIDARG at or beyond the count, E_POINTER for a null out, E_FAIL
    // for an empty entry.
    virtual HRESULT getHandler(std::uint32_t index, ITransformHandler** out) = 0;
};

// One selected item's box in any frame. `prepareBounds` and
// `computeBounds` are the hooks of each kind; `getBounds` runs them
// through the kind's BoundsCache.
struct ITransformHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("CE468FDD-0454-486E-816F-DACE61C8D9CC");
    virtual HRESULT getBounds(std::uint32_t frameType, const float frame[16], IUnknown* reference,
                              BoundsInFrame* out) = 0;
    virtual HRESULT beginUse() = 0;
    virtual HRESULT endUse() = 0;
    virtual HRESULT getItemTransform(float out[16]) = 0;
    // Lets go of the item and of the manager: the manager is going away.
    virtual HRESULT detachNode() = 0;
    virtual HRESULT prepareBounds(std::uint32_t frameType, const float frame[16], IUnknown* reference) = 0;
    // The item's box with `frame` applied to its points.
    virtual HRESULT computeBounds(const float frame[16], float min[4], float max[4]) = 0;
};

// Combines the handlers' boxes into the selection's box and frame. Tools
// added in front of the default one answer E_NOTIMPL for what they leave
// to the tools behind them.
struct IPivotTool : IUnknown {
    static constexpr IID IID_ = makeGuid("7DB6C233-8A4C-4F5A-9825-DDEC8C2A9012");
    virtual HRESULT computeBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                  BoundsInFrame* out) = 0;
    virtual HRESULT computeFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                 float out[16]) = 0;
    virtual HRESULT onAdded() = 0;
    virtual HRESULT onRemoved() = 0;
};

// Makes handlers for the items of one kind. E_NOTIMPL: not an item of
// this factory; any other failure ends the manager's `getHandlers`.
struct ITransformHandlerFactory : IUnknown {
    static constexpr IID IID_ = makeGuid("FC1A37B5-AA9F-40E9-A31A-6898B6D6176C");
    virtual HRESULT createHandler(IUnknown* item, IPivotManager* manager, ITransformHandler** out) = 0;
};

// The selection's box and frame as the views and widgets ask for them. A
// null list means the current selection's handlers, frame type 0 the
// default type. E_FAIL when there is no tool; otherwise the answer of the
// last tool that does not answer E_NOTIMPL (S_FALSE: nothing selected had
// a box, the frame at the reference's origin).
struct IPivotQueries : IUnknown {
    static constexpr IID IID_ = makeGuid("8B8252EE-C23C-4864-BA4E-0C7817EEB0A3");
    // `items`: an IObjectSelection whose members are the items, or null
    // for none; anything else E_NOINTERFACE. E_POINTER for a null out.
    virtual HRESULT getHandlers(IUnknown* items, ITransformHandlerList** out) = 0;
    virtual HRESULT computeSelectionBounds(ITransformHandlerList* handlers, std::uint32_t frameType,
                                           IUnknown* reference, BoundsInFrame* out) = 0;
    virtual HRESULT computeSelectionFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                          float out[16]) = 0;
};

struct IPivotManager : IPivotQueries {
    static constexpr IID IID_ = makeGuid("10699820-FF6E-41A2-9442-6E4A4C3F00A3");
    // Calls the tool's `onAdded`, then puts it in front of the others.
    virtual HRESULT addTool(IPivotTool* tool) = 0;
    // The frontmost occurrence goes, then its `onRemoved` runs; E_FAIL
    // when absent.
    virtual HRESULT removeTool(IPivotTool* tool) = 0;
    virtual HRESULT addHandlerFactory(ITransformHandlerFactory* factory) = 0;
    // Whether the factory was found.
    virtual bool removeHandlerFactory(ITransformHandlerFactory* factory) = 0;
    // Index 0 is the tool consulted last (the default one).
    virtual std::uint32_t getToolCount() = 0;
    // E_INVALIDARG out of range, E_POINTER for a null out, E_FAIL for an
    // empty entry.
    virtual HRESULT getTool(std::uint32_t index, IPivotTool** out) = 0;
    // Drops the item's handler from the table (detached); E_FAIL when the
    // item has none.
    virtual HRESULT forgetHandler(IUnknown* item) = 0;
};

// The bounds cache every handler kind shares: up to 32 boxes, each for one
// (frame type, reference) pair, replaced least recently used. A box is
// reused while the handler's version is unchanged and the frame's axes
// moved by less than the tolerance; then it is shifted by the change of
// the frame's origin. User-interface thread only.
class BoundsCache {
public:
    static constexpr std::uint32_t kCapacity = 32;

    // Runs `handler`'s prepareBounds, then answers from an entry or fills
    // one through its computeBounds (whose failure is returned).
    HRESULT getBounds(ITransformHandler& handler, std::uint32_t frameType, const float frame[16], IUnknown* reference,
                      BoundsInFrame* out);
    // Every cached box is computed again at its next request.
    void invalidate() { ++version_; }
    std::uint32_t version() const { return version_; }
    std::uint32_t entryCount() const { return count_; }

private:
    struct Entry {
        float min[4];
        float max[4];
        float frame[16];
        IUnknown* reference;
        std::uint16_t frameType;
        std::uint32_t version;
        std::uint32_t stamp;
    };
    HRESULT compute(ITransformHandler& handler, Entry& entry, std::uint32_t frameType, const float frame[16],
                    IUnknown* reference);

    Entry entries_[kCapacity] = {};
    std::uint32_t version_ = 0;
    std::uint32_t clock_ = 0;
    std::uint32_t count_ = 0;
};

// Upright axes for a view camera with its world transform as origin:
// the world's axes for a fixed view; otherwise z along the camera's up
// direction, y the viewing direction made level, x completing a
// right-handed frame. E_INVALIDARG without a camera.
HRESULT cameraAlignedFrame(IUnknown* viewCamera, float out[16]);

// A manager over `holder` (which keeps its listener with a reference) with
// the default tool, answering IPivotManager, IPivotQueries, IPivot,
// ISelectionFrameSource (the current selection's frame, S_OK for every
// frame the tools give, the empty selection's included) and the holder's
// listener interface. E_INVALIDARG without holder, E_POINTER for a null
// out.
HRESULT createPivotManager(IPivotManager** out, ISelectionHolder* holder);
// The same manager handed out as the context's pivot.
HRESULT createSelectionPivot(IPivot** out, ISelectionHolder* holder);

} // namespace vm
