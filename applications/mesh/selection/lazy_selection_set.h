// The set face every lazy selection shares (the regions of the selection
// tools and the combinations over them): one set of count 1 whose members
// are decided by point and box tests, so it answers no membership question
// by itself (intersects and contains are false), keeps a stamp, and makes
// each set operation a new lazy combination over itself and the argument
// (`difference` is this minus the argument).
//
// `Derived` answers `kind()` and `scope()`; `Faces` are the interfaces the
// object offers besides `ISelectionSet`, its primary one.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_set.h"
#include "applications/mesh/selection/selection_combinations.h"

#include <cstdint>

namespace vm {

template <class Derived, class... Faces>
class LazySelectionSet : public ComObject<Derived, ISelectionSet, Faces...> {
public:
    std::uint32_t count() override { return 1; }
    const GUID& stamp() override { return stamp_; }
    void setStamp(const GUID& stamp) override { stamp_ = stamp; }
    bool intersects(ISelectionSet*) override { return false; }
    bool containsGuid(const GUID&) override { return false; }
    bool containsId(std::uint32_t) override { return false; }
    HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineSelectionsXor(static_cast<ISelectionSet*>(this), other, out);
    }
    HRESULT intersection(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineSelectionsAnd(static_cast<ISelectionSet*>(this), other, out);
    }
    HRESULT difference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineSelectionsAndNot(static_cast<ISelectionSet*>(this), other, out);
    }
    HRESULT unite(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineSelectionsOr(static_cast<ISelectionSet*>(this), other, out);
    }

private:
    GUID stamp_{};
};

} // namespace vm
