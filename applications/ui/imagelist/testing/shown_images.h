// What the image list's tests hand the list as shown or dragged objects: an
// image id set, a shown object that wraps one, and a dragged object
// carrying a selection of given members.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/ui/client_window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vm::testing {

inline Holder<ICameraSet> imageSet(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    return set;
}

// A shown object that wraps an id set (none: E_FAIL).
class FakeViewContext final : public ComObject<FakeViewContext, IIdSetViewContext> {
public:
    HRESULT init(ISelectionSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    HRESULT getIdSet(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!set_)
            return E_FAIL;
        set_->AddRef();
        *out = set_.get();
        return S_OK;
    }

private:
    Holder<ISelectionSet> set_;
};

// A dragged object carrying a selection of the given members.
class FakeDrag final : public ComObject<FakeDrag, IDragObject> {
public:
    HRESULT init(std::vector<IUnknown*> members)
    {
        return createObjectSelection(selection_.put(), members.size(), members.data());
    }
    HRESULT getDraggedViewContext(IViewContext** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getDraggedSelection(IObjectSelection** out) override
    {
        selection_->AddRef();
        *out = selection_.get();
        return S_OK;
    }

private:
    Holder<IObjectSelection> selection_;
};

inline Holder<IUnknown> dragOf(std::vector<IUnknown*> members)
{
    Holder<IDragObject> drag;
    EXPECT_EQ((createObject<IDragObject, FakeDrag>(drag.put(), std::move(members))), S_OK);
    return Holder<IUnknown>(drag.get());
}

} // namespace vm::testing
