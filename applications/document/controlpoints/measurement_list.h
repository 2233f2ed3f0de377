// A growable list of image measurements waiting to be added to the
// control-point store: what the measurement imports, the suggestion engine
// and the commit of a picked point hand to the "Add Control Points
// Measurements" command. Items are never removed; a pointer to an item
// stays valid until the next append that grows the list.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

struct MeasurementItem {
    // The command fills the point index itself; the id is -1 or the id a
    // first run gave the measurement.
    ImageMeasurement record;
    // -1: found by name, or created.
    std::int32_t pointId;
    std::uint32_t imageId;
    // May be null.
    StringHolder name;
};

struct IMeasurementList : IUnknown {
    static constexpr IID IID_ = makeGuid("A9AFB126-70D6-4969-9A43-DFA6F9B895BC");
    // A new default item (id and point -1, no name), counted; grows the
    // capacity by doubling (at least 4). E_POINTER, E_OUTOFMEMORY.
    virtual HRESULT append(MeasurementItem** out) = 0;
    // Either out may be null.
    virtual HRESULT items(MeasurementItem** out, std::uint32_t* count) = 0;
    virtual std::uint32_t capacity() = 0;
};

// Capacity 0 means 32; the capacity is the first power of two from 4 up
// that holds it. E_INVALIDARG beyond 2^28 items.
HRESULT createMeasurementList(IMeasurementList** out, std::uint32_t initialCapacity = 0);

// An item with the record (x, y, 1, 1, 0, point -1, id -1).
HRESULT appendMeasurement(IMeasurementList* list, std::uint32_t imageId, std::int32_t pointId, float x, float y,
                          IString* name, MeasurementItem** out = nullptr);

} // namespace vm
