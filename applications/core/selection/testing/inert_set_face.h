// What a test's stand-in selection set answers alike: a count of 1, no
// element shared with another set or held, and every set operation
// refused (E_NOTIMPL). `Base` is the stand-in's object base (a ComObject
// with ISelectionSet among its faces); the stand-in answers its kind,
// scope and stamp, and may answer any of these itself.
#pragma once

#include "applications/core/selection/id_set.h"

#include <cstdint>

namespace vm::testing {

template <class Base>
class InertSetFace : public Base {
public:
    std::uint32_t count() override { return 1; }
    bool intersects(ISelectionSet*) override { return false; }
    bool containsGuid(const GUID&) override { return false; }
    bool containsId(std::uint32_t) override { return false; }
    HRESULT symmetricDifference(ISelectionSet*, ISelectionSet**) override { return E_NOTIMPL; }
    HRESULT intersection(ISelectionSet*, ISelectionSet**) override { return E_NOTIMPL; }
    HRESULT difference(ISelectionSet*, ISelectionSet**) override { return E_NOTIMPL; }
    HRESULT unite(ISelectionSet*, ISelectionSet**) override { return E_NOTIMPL; }
};

} // namespace vm::testing
