#include "applications/core/selection/query_selection.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Registers a fake context with a real selection holder for one test.
class QuerySelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<IApplicationContext, testing::FakeApplicationContext>(context_.put())));
        ASSERT_EQ(S_OK, createSelectionHolder(holder_.put()));
        fake()->selectionHolder = holder_.get();
        ASSERT_EQ(S_OK, registerApplicationContext(context_.get()));
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    testing::FakeApplicationContext* fake() { return static_cast<testing::FakeApplicationContext*>(context_.get()); }

    Holder<IApplicationContext> context_;
    Holder<ISelectionHolder> holder_;
};

TEST_F(QuerySelectionTest, HandsOutADocumentSelection)
{
    Holder<IDocumentSet> documents;
    ASSERT_EQ(S_OK, createDocumentSet(documents.put()));
    ASSERT_EQ(S_OK, holder_->Set(documents.get()));

    Holder<IDocumentSet> found;
    ASSERT_EQ(S_OK, querySelectionOfKind(found.put()));
    EXPECT_EQ(documents.get(), found.get());

    // The current selection's own form: the documents are one of its members.
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    IUnknown* members[] = {cameras.get(), documents.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(S_OK, createObjectSelection(selection.put(), 2, members));
    ASSERT_EQ(S_OK, holder_->Set(selection.get()));
    ASSERT_EQ(S_OK, querySelectionOfKind(found.put()));
    EXPECT_EQ(documents.get(), found.get());
}

TEST_F(QuerySelectionTest, AnswersFailWhenThereIsNothingOfThatKind)
{
    Holder<IDocumentSet> found;
    EXPECT_EQ(E_FAIL, querySelectionOfKind(found.put())) << "empty holder";

    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    ASSERT_EQ(S_OK, holder_->Set(cameras.get()));
    EXPECT_EQ(E_FAIL, querySelectionOfKind(found.put())) << "selection of another kind";
    EXPECT_FALSE(found);

    fake()->selectionHolder = nullptr;
    EXPECT_EQ(E_FAIL, querySelectionOfKind(found.put())) << "no holder yet";

    registerApplicationContext(nullptr);
    EXPECT_EQ(E_FAIL, querySelectionOfKind(found.put())) << "no context";
    EXPECT_EQ(E_POINTER, querySelectionOfKind(nullptr));
}

} // namespace
} // namespace vm
