// The regions a selection tool of the 3-D view makes: lazy vertex
// selections that decide membership by testing points and boxes instead of
// holding rows. A region answers, over one reference count:
// - `ISpatialSelection` and `ISpatialBoxTest`: its point and box tests;
// - `ISelectionSet` (also for the vertex selection's kind) and
//   `ISelectionKind`: count 1, the vertex selection's kind, the owning
//   model's identifier as its scope, a stamp it keeps, and set operations
//   that make lazy combinations over the region and the argument
//   (`difference` is the region minus the argument; see
//   selection_combinations.h);
// - `IModelRegion`: the screen rectangle it was made from and a second
//   rectangle the tool may set.
//
// The rectangle and lasso regions take their tests from the tester handed
// to their factory (its box tests when it has them); the box region tests
// against the unit cube of its own matrix. Regions have no mutable state
// after creation apart from the stamp and the second rectangle, so point
// tests may come from several threads.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <cstdint>

namespace vm {

// A rectangle of the view in pixels.
struct RegionBounds {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct IModelRegion : IUnknown {
    static constexpr IID IID_ = makeGuid("9E0A5B23-71C4-4F6D-8A3E-5C2B1D7F4E90");
    // The screen rectangle the region came from.
    virtual const RegionBounds& firstBounds() = 0;
    // Zero until set.
    virtual const RegionBounds& secondBounds() = 0;
    virtual void setSecondBounds(const RegionBounds& bounds) = 0;
};

// Regions over a tester of the screen shape. E_INVALIDARG without a tester;
// E_POINTER for a null out.
HRESULT createRectRegion(ISelectionSet** out, ISpatialSelection* tester, const RegionBounds& bounds, const GUID& owner);
HRESULT createLassoRegion(ISelectionSet** out, ISpatialSelection* tester, const RegionBounds& bounds,
                          const GUID& owner);

// The region of the box that `matrix` (row vectors: a point times the
// matrix, the fourth row the translation) makes of the cube [-1, 1]^3: a
// point belongs when its image under the inverse lies in the cube, faces
// included. E_INVALIDARG for a singular matrix; E_POINTER for a null out.
HRESULT createModelBoxRegion(ISelectionSet** out, const float matrix[16], const RegionBounds& bounds,
                             const GUID& owner);

} // namespace vm
