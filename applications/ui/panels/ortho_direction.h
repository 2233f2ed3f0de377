// The ortho direction: which of the 24 box directions an orthographic
// projection looks along, and the projection type that limits the choice
// (0 arbitrary, 1 top, 2 side, 3 map). The direction widget on the
// reconstruction box holds the choice; the Ortho Projection Tool panel
// reads it and changes it through one undoable command,
// "SetOrthoProjectionSelection", whose every run swaps the stored and the
// widget's current choice (so Execute, Undo and Redo are one step).
//
// Direction d's image axes are the box axes of its orientation's first two
// codes, and it looks along the third: a direction whose third code is +z
// or -z (4 or 5) looks along the box's vertical axis.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr std::uint32_t kOrthoDirectionCount = 24;
inline constexpr std::uint32_t kDefaultOrthoDirection = 21;
inline constexpr std::uint32_t kDefaultSideOrthoDirection = 22;
inline constexpr char16_t kOrthoDirectionToolName[] = u"OrthoDirection";
inline constexpr char16_t kSetOrthoProjectionSelectionName[] = u"SetOrthoProjectionSelection";

// Projection types ("MvsExportOrthoProjectionCommandType").
inline constexpr std::uint32_t kOrthoTypeArbitrary = 0;
inline constexpr std::uint32_t kOrthoTypeTop = 1;
inline constexpr std::uint32_t kOrthoTypeSide = 2;
inline constexpr std::uint32_t kOrthoTypeMap = 3;

// The box axis (0, 1, 2) of direction d's horizontal and vertical image
// axes, and whether d looks along the box's vertical axis.
std::uint32_t orthoHorizontalAxis(const BoxTables& tables, std::uint32_t direction);
std::uint32_t orthoVerticalAxis(const BoxTables& tables, std::uint32_t direction);
bool isVerticalOrthoDirection(const BoxTables& tables, std::uint32_t direction);

// The direction a projection type moves `direction` to: top and map move a
// direction that is not vertical to 21, side moves a vertical one to 22,
// arbitrary keeps any.
std::uint32_t orthoDirectionForType(const BoxTables& tables, std::uint32_t direction, std::uint32_t type);

// The choice itself, answered by the direction widget.
struct IOrthoDirectionSelection : IUnknown {
    static constexpr IID IID_ = makeGuid("AC304208-6A4D-4FCF-A9FA-643EB04524B3");
    // Stores the choice, marks the widget changed, refreshes the box
    // extents, writes the type into the widget's settings store and posts
    // the raster size for the new direction (postOrthoSizeUpdate).
    virtual HRESULT setSelection(std::uint32_t direction, std::uint32_t mode) = 0;
    virtual std::uint32_t getSideCornerIndex() = 0;
    virtual std::uint32_t getSelectionMode() = 0;
};

// What the panels read of the direction widget besides the choice.
struct IOrthoDirectionWidget : IUnknown {
    static constexpr IID IID_ = makeGuid("AD89A69C-12E1-4447-A1B4-D1A9AAD57009");
    // The box node "reconstructionBox" (no reference), or null.
    virtual ISceneNode* boxNode() = 0;
    // The settings store the widget was made with (no reference).
    virtual IPropertySet* settingsStore() = 0;
    virtual const BoxTables& boxTables() = 0;
    // Re-reads the box: extents = twice the length of each half-axis row of
    // the box node's matrix. E_FAIL without a box node.
    virtual HRESULT refreshBoxExtents() = 0;
    // The three full box sizes along the box's x, y and z axes, as last
    // refreshed.
    virtual void getBoxExtents(float out[3]) = 0;
};

// How the widget opens and closes the "Ortho Projection Tool" panel while
// it is attached to a view: `open` makes the panel for the widget, its
// store and the pending ortho document (null for a new projection) and
// shows it in the settings stack; `close` closes it. Handed in by the
// window when it builds the tool.
struct OrthoToolPanelHooks {
    std::function<HRESULT(IOrthoDirectionWidget* widget, IPropertySet* store, IUnknown* pendingDocument)> open;
    std::function<HRESULT()> close;
};

// "SetOrthoProjectionSelection" over `selection` (held) with the stored
// pair (direction, mode). Each run asks `renderer` (may be null) for a
// redraw, reads the widget's current pair, applies the stored one and
// keeps the pair read. E_POINTER for a null out, E_INVALIDARG without a
// selection.
HRESULT createOrthoSelectionCommandFor(IUndoableCommand** out, IOrthoDirectionSelection* selection,
                                       std::uint32_t direction, std::uint32_t mode, IRenderer* renderer = nullptr);

// At once writes "MvsExportOrtoPhotoWidth" = trunc(extH / p) and
// "MvsExportOrtoPhotoHeight" = trunc(extV / p) with p the store's
// "MvsExportOrtoPhotoPixelSize" (default 0.05), in single precision and
// clamped to 1..1000000 (nothing is written for a pixel size that is not
// positive and finite); then posts the whole store's change. A failing
// write ends it with that code. E_INVALIDARG without a store.
HRESULT postOrthoSizeUpdate(const AppServices& services, IPropertySet* store, float extH, float extV);

// trunc(extent / pixelSize) as the panels count pixels: single precision,
// clamped to 1..1000000; 0 for a pixel size that is not positive and
// finite or an extent that is not finite.
std::uint32_t orthoPixelCount(float extent, float pixelSize);

} // namespace vm
