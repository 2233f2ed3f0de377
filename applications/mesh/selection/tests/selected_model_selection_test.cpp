/*
 * Checks how the current model selection is looked up through the registered application context.
 * The fixture registers a fake context that carries a selection holder, `select` puts a camera set
 * and a fake model set into that holder, and the test compares what the two lookups hand out with
 * the fake it placed there. The registration outlives a single fixture object, so it is undone
 * after each test.
 */
#include "applications/mesh/selection/selected_model_selection.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/testing/inert_set_face.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/mesh/selection/model_selection.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

constexpr GUID kModelA = makeGuid("0A0A0A0A-0000-4000-8000-00000000000A");
constexpr GUID kModelB = makeGuid("0B0B0B0B-0000-4000-8000-00000000000B");

// A model selection as far as the lookup reads it: its kind and scope.
class FakeModelSelection final : public testing::InertSetFace<ComObject<FakeModelSelection, ISelectionSet>> {
public:
    HRESULT init(const GUID& kind, const GUID& scope)
    {
        kind_ = kind;
        scope_ = scope;
        return S_OK;
    }
    // The kind GUID doubles as an interface id: a fake made with kVertexSelectionKind answers that
    // id but refuses kTriangleSelectionKind. The accepted ids share one ISelectionSet pointer,
    // which is why the test can compare addresses.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == kind_ || iid == iidOf<ISelectionSet>() || iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<ISelectionSet*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    const GUID& kind() override { return kind_; }
    const GUID& scope() override { return scope_; }
    const GUID& stamp() override { return stamp_; }
    void setStamp(const GUID& stamp) override { stamp_ = stamp; }

private:
    GUID kind_{}, scope_{}, stamp_{};
};

class SelectedModelSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
        static_cast<testing::FakeApplicationContext*>(context.get())->selectionHolder = holder.get();
        // Registered last, once the context already carries its holder.
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    // The camera set comes first in the member list, so a lookup has to get past a member that is
    // no model selection.
    void select(const GUID& kind, const GUID& model)
    {
        Holder<ICameraSet> cameras;
        ASSERT_EQ(createSingleIdSet(cameras.put(), 4), S_OK);
        ASSERT_EQ((createObject<ISelectionSet, FakeModelSelection>(model_.put(), kind, model)), S_OK);
        IUnknown* members[] = {cameras.get(), model_.get()};
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), 2, members), S_OK);
        ASSERT_EQ(holder->Set(selection.get()), S_OK);
    }

    Holder<IApplicationContext> context;
    Holder<ISelectionHolder> holder;
    Holder<ISelectionSet> model_;
};

TEST_F(SelectedModelSelectionTest, TheModelMemberIsHandedOutOnlyForItsOwnModel)
{
    Holder<ISelectionSet> found;
    // Nothing has been set yet. The plain lookup fails, whereas the lookup for a given model
    // succeeds with an empty result, so its callers must check the pointer as well as the HRESULT.
    EXPECT_EQ(getSelectedModelSelection(found.put()), E_FAIL);
    EXPECT_EQ(getModelSelectionIfFor(kModelA, found.put()), S_OK);
    EXPECT_FALSE(found);

    for (const GUID& kind : {kVertexSelectionKind, kTriangleSelectionKind}) {
        select(kind, kModelA);
        ASSERT_EQ(getSelectedModelSelection(found.put()), S_OK);
        EXPECT_EQ(found.get(), model_.get());
        ASSERT_EQ(getModelSelectionIfFor(kModelA, found.put()), S_OK);
        EXPECT_EQ(found.get(), model_.get());
        ASSERT_EQ(getModelSelectionIfFor(kModelB, found.put()), S_OK);
        EXPECT_FALSE(found);
        // A null out pointer is an error here because there is a matching member to hand out; with
        // no model member the same call returns S_OK, as the end of the test shows.
        EXPECT_EQ(getModelSelectionIfFor(kModelA, nullptr), E_POINTER);
    }

    // A selection without a model member.
    Holder<IObjectSelection> empty;
    ASSERT_EQ(createObjectSelection(empty.put(), 0, nullptr), S_OK);
    ASSERT_EQ(holder->Set(empty.get()), S_OK);
    EXPECT_EQ(getSelectedModelSelection(found.put()), E_FAIL);
    EXPECT_EQ(getModelSelectionIfFor(kModelA, nullptr), S_OK);
}

} // namespace
} // namespace vm
