// A drag seam for tests: every drag begun is kept (with a reference) in
// the order it began; nothing is shown.
#pragma once

#include "platform/ui/selection_drag.h"

#include <cstddef>
#include <vector>

namespace vm::testing {

class RecordingSelectionDragSource final : public ISelectionDragSource {
public:
    RecordingSelectionDragSource() = default;
    RecordingSelectionDragSource(const RecordingSelectionDragSource&) = delete;
    RecordingSelectionDragSource& operator=(const RecordingSelectionDragSource&) = delete;
    ~RecordingSelectionDragSource() override { clear(); }

    HRESULT beginSelectionDrag(IUnknown* set) override
    {
        if (!set)
            return E_INVALIDARG;
        set->AddRef();
        drags_.push_back(set);
        return result;
    }

    std::size_t count() const { return drags_.size(); }
    // The set of drag `index`, borrowed.
    IUnknown* at(std::size_t index) const { return drags_.at(index); }
    void clear()
    {
        for (IUnknown* set : drags_)
            set->Release();
        drags_.clear();
    }

    // What beginSelectionDrag answers after recording.
    HRESULT result = S_OK;

private:
    std::vector<IUnknown*> drags_;
};

} // namespace vm::testing
