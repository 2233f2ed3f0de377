// What the simplify and smoothing tools share: the settings store their
// panel edits, kept with a reference and followed when the per-user store
// is replaced, and a process-wide count of a tool kind's live objects,
// which tells the window whether the tool's panel is open, and the model
// a tool's button acts on.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <atomic>
#include <cstdint>

namespace vm {

struct AppServices;
struct IModelDocument;

// The active model a tool's button acts on. Without one the box "A model
// must be selected." (Close, 240) is shown and S_FALSE answered, `out`
// left null.
HRESULT findToolModel(const AppServices& services, IModelDocument** out);

class ModelToolSettings {
public:
    // Keeps `store`; E_UNEXPECTED without one.
    HRESULT bind(IPropertySet* store);
    IPropertySet* store() const { return store_.get(); }
    // The kept store with a reference; E_POINTER for a null out, E_FAIL
    // without a store.
    HRESULT getSettings(IPropertySet** out) const;
    // A replaced store (0x520A {old, new}) whose old store is the kept one
    // is followed. `handled` is always cleared.
    HRESULT onAppEvent(std::uint32_t code, void* data, bool* handled);

private:
    Holder<IPropertySet> store_;
};

// One count per tool kind: taken at construction, given back at
// destruction.
class LiveToolCount {
public:
    explicit LiveToolCount(std::atomic<std::uint32_t>& count) : count_(count) { ++count_; }
    ~LiveToolCount() { --count_; }
    LiveToolCount(const LiveToolCount&) = delete;
    LiveToolCount& operator=(const LiveToolCount&) = delete;

private:
    std::atomic<std::uint32_t>& count_;
};

} // namespace vm
