// The image source the inputs' rig button asks the wizard for: the
// selected inputs when the application holds a current camera set, in
// whatever form the selection keeps it, else all inputs.
#include "applications/frame/tree/input_group_item.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/ui/panels/inputs_action_panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

// `holder_` owns the context; `context_` is the same object seen as its concrete class, for the
// calls the interface type does not serve here.
class RigWizardInputsModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), ApplicationContext::Options{}));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
    }
    // Also runs when SetUp stopped at a failed ASSERT. The pointer is still null if the creation
    // failed, hence the check.
    void TearDown() override
    {
        if (context_)
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    }

    // Replaces the whole selection; null leaves nothing selected.
    void select(IUnknown* held)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(S_OK, context_->getSelectionHolder(holder.put()));
        ASSERT_EQ(S_OK, holder->Set(held));
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

// The returned holder takes its own reference, so the set outlives the local holder.
Holder<IUnknown> cameraSet(const std::vector<std::uint32_t>& ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
    return Holder<IUnknown>(set.get());
}

// Wraps the set in a selection of one object, so that it has to be found among the members and is
// not itself the selected object.
Holder<IUnknown> cameraSetAsMember(const std::vector<std::uint32_t>& ids)
{
    Holder<IUnknown> set = cameraSet(ids);
    IUnknown* member = set.get();
    Holder<IObjectSelection> held;
    EXPECT_EQ(S_OK, createObjectSelection(held.put(), 1, &member));
    return Holder<IUnknown>(held.get());
}

// Built from ids just like a camera set, so only the kind of set can make the result differ.
Holder<IUnknown> constraintSet(const std::vector<std::uint32_t>& ids)
{
    Holder<IConstraintSet> set;
    EXPECT_EQ(S_OK, createIdSetFromArray(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
    return Holder<IUnknown>(set.get());
}

TEST_F(RigWizardInputsModeTest, TheSelectedInputsOnlyWithACurrentCameraSet)
{
    struct Case {
        const char* what;
        // A function rather than a finished object, so each selection is created only when its
        // case runs.
        std::function<Holder<IUnknown>()> selection;
        std::int32_t mode;
    };
    const Case cases[] = {
        {"nothing selected", [] { return Holder<IUnknown>(); }, 0},
        {"a camera set",
         [] {
             return cameraSet({0, 2});
         },
         kRigWizardTaskMode},
        {"a camera set among the selected objects", [] { return cameraSetAsMember({1}); }, kRigWizardTaskMode},
        {"a set of another kind", [] { return constraintSet({1}); }, 0},
    };
    // The cases share one context. The last one expects 0 right after two camera sets, which shows
    // that the mode follows the present selection and nothing is carried over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the selected object alive until the mode was checked.
        Holder<IUnknown> held = c.selection();
        select(held.get());
        EXPECT_EQ(rigWizardInputsMode(AppServices(context_)), c.mode);
    }
    // Without the application's selection there is none to take.
    EXPECT_EQ(rigWizardInputsMode(AppServices()), 0);
}

} // namespace
} // namespace vm
