// The ortho projection rows of the project tree. Every ortho projection of
// a component is one row under the component's row: the projection's name
// with a bar for each editor view that shows it, its raster size with
// " unprocessed" while it waits for a batch run, a "Geo-referenced" mark for
// a projection of a georeferenced region, and a delete button that deletes
// the projection with three seconds to take it back.
//
// A click on the row puts the projection into an editor view (the first,
// or the one the held digit key names) and hands out the projection as the
// row's selection (a document id set). The row reads its size, its
// unprocessed flag and its unit name when it is made and again after an
// edit of its projection (0x5097) makes it refresh.
//
// Threads: the user-interface thread only; commands run on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <string>

namespace vm {

class ITimerHost;
struct IComponentEntry;
struct IInputState;

// The face of an ortho row: the document it shows.
struct IOrthoProjectionTreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0F3C1E-8E42-4D7A-9C61-2A7E4F90B3D8");
    // The document with a reference. E_POINTER for a null out, E_FAIL
    // without one.
    virtual HRESULT getItemOrtho(IOrthoDocument** out) = 0;
};

// Texts, icons and hints of the row.
inline constexpr std::uint32_t kOrthoUnprocessedText = 7735;
inline constexpr std::uint32_t kOrthoGeoReferencedIcon = 11;
inline constexpr std::uint32_t kOrthoDeleteIcon = 28;
inline constexpr std::uint32_t kOrthoGeoReferencedHint = 167;
inline constexpr std::uint32_t kOrthoDeleteHint = 170;
inline constexpr std::uint32_t kOrthoPendingDeleteHint = 187;
// The cells' flag bytes: a plain icon, an icon button, and the red text
// button of the countdown.
inline constexpr std::uint8_t kOrthoIndicatorFlags = 0;
inline constexpr std::uint8_t kOrthoDeleteFlags = 1;
inline constexpr std::uint8_t kOrthoPendingDeleteFlags = 22;
// The edit of a projection's properties, its data the id set of the
// projections edited.
inline constexpr std::uint32_t kAppEventOrthoEdited = 0x5097;

// What a row knows of its projection.
struct OrthoRowFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool unprocessed = false;
    // The short unit name of the projection's coordinate system, "unit"
    // for a projection without one, empty when the system or its unit
    // cannot be had.
    std::u16string unitName;
    // The region stored with the document is georeferenced.
    bool georeferencedRegion = false;
};
// Reads them from the document; a part that cannot be had stays as
// OrthoRowFacts has it.
OrthoRowFacts readOrthoRowFacts(IOrthoDocument* document);
// " W x H", then " unprocessed" (string 7735) for an unprocessed one.
std::u16string orthoRowValueText(const OrthoRowFacts& facts);

// The editor slot and toggle flag of a click with the digit key `digit`
// (0 none, 1 to 4) held: slot 0 for none and for the key 1 (which also
// asks for the toggle), slots 1 to 3 for the keys 2 to 4.
void orthoClickSlot(std::uint32_t digit, std::uint32_t* slot, bool* toggle);

// A row for `orthoDocument` (an IOrthoDocument) of `entry`, its delete
// countdown ticking through `timers` (borrowed; it outlives the row) and
// its clicks reading the digit keys from `keys` (borrowed, may be null).
// E_POINTER for a null out, E_INVALIDARG without an entry, an ortho
// document or timers, E_OUTOFMEMORY.
HRESULT createOrthoProjectionTreeItem(const AppServices& services, ITimerHost* timers, const IInputState* keys,
                                      IComponentEntry* entry, IUnknown* orthoDocument, ITreeItem** out);

// The ortho document of the entry named `name` (the first of that name).
// E_INVALIDARG without an entry or a name, E_FAIL when none has it.
HRESULT findEntryOrthoByName(IComponentEntry* entry, const char16_t* name, IOrthoDocument** out);

// What a plain click on the projection's row does: the projection goes to
// the first editor view (not toggled) and becomes the selection, both
// posted to the main queue. E_INVALIDARG without a document, E_UNEXPECTED
// without the queues.
HRESULT postOrthoRowClick(const AppServices& services, IOrthoDocument* document);

} // namespace vm
