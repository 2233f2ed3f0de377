// Selections of a model stored as parts: one bit row per part, one bit per
// vertex (`VertexSelection`) or per triangle (`TriangleSelection`) of that
// part. A selection is built over a `PartLayout`, a snapshot of the model's
// part records and identifier, so its row lengths stay known while the
// parts are unloaded.
//
// Rows are filled part by part from worker threads (one writer per row,
// rows are not locked; only the selected total is shared and it changes by
// atomic additions). Rows travel to and from jobs as one byte per item;
// only a byte equal to 1 selects. The set operations, the inversion and
// the containment test run one parallel loop over the rows.
//
// The set operations are called on the current selection with the new set
// as the argument: `unite` is add, `intersection` intersect,
// `difference` yields the argument minus this selection, and
// `symmetricDifference` toggles. The generic `intersects` slot answers
// containment here: every item selected in the argument is selected in
// this selection.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/modelstore/model_object.h"

#include <cstdint>

namespace vm {

struct IReconstruction;
struct ModelProcessor;

inline constexpr GUID kVertexSelectionKind = makeGuid("128E17E1-982C-4AEE-B5B2-C6CFD27988EA");
inline constexpr GUID kTriangleSelectionKind = makeGuid("2F782B1F-4AC5-4AA3-82FC-2DCA9125DA4C");

inline constexpr std::uint32_t kVertexRows = 0;
inline constexpr std::uint32_t kTriangleRows = 1;

struct IPartLayout : IUnknown {
    static constexpr IID IID_ = makeGuid("F3FB69C1-E955-41AE-8F3B-32A8DC5EE666");
    virtual std::uint64_t partCount() = 0;
    // Copies the identifier into `out` and returns `out`.
    virtual GUID* modelId(GUID* out) = 0;
    // Null for an index not below the part count.
    virtual const ModelPartInfo* partRecord(std::uint64_t index) = 0;
};

struct ISelectionRows : IUnknown {
    static constexpr IID IID_ = makeGuid("1BDDF837-7E51-42CE-BFEA-EE26EAD87216");
    // Replaces row `row` by `length` byte flags. E_INVALIDARG for a row not
    // below the part count; E_OUTOFMEMORY (the row left empty).
    virtual HRESULT setRow(std::uint32_t row, std::uint32_t length, const std::uint8_t* flags) = 0;
    // The row's first `length` items as bytes 0 or 1. E_INVALIDARG for a
    // row not below the part count or a length above the row length.
    virtual HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) = 0;
    // For each of `n` item indices, 1 when that item is selected. E_INVALIDARG
    // for a row not below the part count or an index not below the row
    // length (nothing is written past the first bad index).
    virtual HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices,
                                std::uint8_t* out) = 0;
    virtual std::uint32_t kind() = 0;
    // Flips every bit below each row's length.
    virtual HRESULT invertRows() = 0;
};

struct IVertexSelectionParts : IUnknown {
    static constexpr IID IID_ = makeGuid("98F3A0D6-6429-4C78-85FA-9D003E3808AD");
    virtual HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) = 0;
    virtual HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices,
                                std::uint8_t* out) = 0;
    // Both 0 for a row not below the part count.
    virtual std::uint64_t rowSelectedCount(std::uint32_t row) = 0;
    virtual std::uint32_t rowLength(std::uint32_t row) = 0;
    virtual std::uint64_t selectedTotal() = 0;
    virtual std::uint64_t itemTotal() = 0;
};

struct ITriangleSelectionParts : IUnknown {
    static constexpr IID IID_ = makeGuid("F807A98D-04D7-480A-B883-5F80E9EE314E");
    virtual HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) = 0;
    virtual HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices,
                                std::uint8_t* out) = 0;
    virtual std::uint64_t rowSelectedCount(std::uint32_t row) = 0;
    virtual std::uint64_t selectedTotal() = 0;
};

// The layout a model selection was built over, with one reference; the
// selections of this file and the views over them answer it.
struct ISelectionLayout : IUnknown {
    static constexpr IID IID_ = makeGuid("B06D1FF2-69FC-43E0-A54E-C0F981F389F4");
    virtual HRESULT getLayout(IPartLayout** out) = 0;
};

// The marker a triangle selection answers for its kind identifier.
struct ITriangleSelectionMarker : IUnknown {
    static constexpr IID IID_ = kTriangleSelectionKind;
};

// Layouts: the part count, a copy of every part record and the model id.
// `records` may be null only when `count` is 0.
HRESULT createPartLayout(IPartLayout** out, std::uint64_t count, const ModelPartInfo* records, const GUID& modelId);
HRESULT createPartLayoutFromModel(IPartLayout** out, IReconstruction* model);
// E_FAIL when the processor holds no model.
HRESULT createPartLayoutFromProcessor(IPartLayout** out, ModelProcessor& processor);

// Empty selections over a layout (E_INVALIDARG without one). The consuming
// forms take over the caller's layout reference and clear its slot on
// every path.
HRESULT createVertexSelection(ISelectionSet** out, IPartLayout* layout);
HRESULT createVertexSelectionConsuming(ISelectionSet** out, IPartLayout** layout);
HRESULT createTriangleSelection(ISelectionSet** out, IPartLayout* layout);
HRESULT createTriangleSelectionConsuming(ISelectionSet** out, IPartLayout** layout);
HRESULT createTriangleSelectionRowsConsuming(ISelectionRows** out, IPartLayout** layout);
// An empty vertex selection over a new layout of the model.
HRESULT createVertexSelectionForModel(ISelectionSet** out, IReconstruction* model);
HRESULT createVertexSelectionForProcessor(ISelectionSet** out, ModelProcessor& processor);
HRESULT createTriangleSelectionForProcessor(ISelectionSet** out, ModelProcessor& processor);

// The rows of a set read for a combination or a containment test: through
// its rows face, or, for a set without one (a view such as the inverted
// selection), through its per-part vertex face. E_NOINTERFACE when it has
// neither.
HRESULT readSelectionRow(ISelectionSet* set, std::uint32_t row, std::uint32_t length, std::uint8_t* out);

// The selected total of any model selection (0 for another set).
std::uint64_t selectedTotalOf(ISelectionSet* selection);

} // namespace vm
