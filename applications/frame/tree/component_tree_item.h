// The project tree's row of one component: its name with the current
// component's mark and a delete icon, its camera and model counts, and
// below it the camera poses list, one row per model and one per ortho
// projection of the component. A click on the name makes the component
// current and opens its properties; the delete icon deletes it with an
// undo countdown.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/frame/tree/command_tree_item.h"
#include "applications/frame/tree/model_tree_item.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <functional>

namespace vm {

class ITimerHost;

struct IComponentTreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("EA72F329-056A-4B2C-BD0F-981C5089260D");
    // Whether `entry` is the row's component (false for null).
    virtual bool isForComponent(IComponentEntry* entry) = 0;
    // With a reference; E_POINTER for a null out, E_FAIL when the row holds
    // no component (out untouched).
    virtual HRESULT getItemComponent(IComponentEntry** out) = 0;
};

// Rows that show one ortho projection of a component tell which document
// they show (borrowed), by which the component row matches its children
// when it rebuilds them; model rows tell it through IModelTreeItem.
struct IOrthoTreeRow : IUnknown {
    static constexpr IID IID_ = makeGuid("1E2AEBA5-4159-4EAF-A137-5AB4F5175483");
    virtual IUnknown* shownDocument() = 0;
};

// Application events the row reacts to.
inline constexpr std::uint32_t kAppEventComponentChanged = 0x5014;
inline constexpr std::uint32_t kAppEventItemsInvalidated = 0x6810;

// Texts and marks.
inline constexpr std::uint32_t kComponentCountsOneModelText = 7722;
inline constexpr std::uint32_t kComponentCountsText = 7723;
inline constexpr std::uint32_t kCurrentComponentMarkColour = 0x55A1FF;
// The panel the name click opens.
inline constexpr std::uint32_t kComponentPropertiesTitle = 4734;
inline constexpr std::uint32_t kComponentPropertiesFlags = 27;
// Icons and hints of the row.
inline constexpr std::uint32_t kDeleteIcon = 28;
inline constexpr std::uint32_t kImportedIcon = 7;
inline constexpr std::uint32_t kGeoReferencedIcon = 11;
inline constexpr std::uint32_t kDeleteHint = 170;
inline constexpr std::uint32_t kPendingDeleteHint = 187;
inline constexpr std::uint32_t kImportedHint = 174;
inline constexpr std::uint32_t kGeoReferencedHint = 167;
inline constexpr std::uint32_t kGeoReferencedComponent = 0x20000;
// The icon cell's flags: a clickable icon; while a deletion is pending a
// red text button with the countdown's label.
inline constexpr std::uint8_t kDeleteIconFlags = 1;
inline constexpr std::uint8_t kPendingDeleteFlags = 22;

// What the component rows need: the services, the timer host of their
// countdowns, the factories of their children and the properties panel.
// An empty factory makes no such child (the camera poses list) or a named
// row (models and orthos); an empty panel function opens nothing.
struct ComponentRowSetup {
    AppServices services;
    ITimerHost* timers = nullptr;
    std::function<HRESULT(IComponentEntry* entry, ITreeItem** out)> makePoses;
    // `document` is the model's (ortho's) object as the entry hands it out.
    std::function<HRESULT(IComponentEntry* entry, IUnknown* document, ITreeItem** out)> makeModel;
    std::function<HRESULT(IComponentEntry* entry, IUnknown* document, ITreeItem** out)> makeOrtho;
    std::function<HRESULT(IComponentEntry* entry)> openPanel;
    // The inputs row of the tree; without it the tree shows a plain
    // "Inputs" row.
    std::function<HRESULT(ITreeItem** out)> makeInputs;
    // The control-point list; without it a plain "Control points" row.
    std::function<HRESULT(ITreeItem** out)> makeControlPoints;
};

// The row of the component at `index`. The setup is borrowed and outlives
// the row. E_POINTER for a null out, E_OUTOFMEMORY, the component list's
// failure, E_INVALIDARG without the component list.
HRESULT createComponentTreeItem(ITreeItem** out, std::int32_t index, const ComponentRowSetup* setup);

// A row that shows `document` under the name `text`, answering the model
// (ortho) row interface. E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createNamedModelRow(ITreeItem** out, const char16_t* text, IUnknown* document);
HRESULT createNamedOrthoRow(ITreeItem** out, const char16_t* text, IUnknown* document);

// The "Delete Component" command of `entry`: it finds the entry's index in
// the list when it executes, and does nothing (S_FALSE) when the entry is
// no longer there; Undo and Redo go to the command made then. E_POINTER,
// E_INVALIDARG without an entry or the component list.
HRESULT createDeleteEntryCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry);

} // namespace vm
