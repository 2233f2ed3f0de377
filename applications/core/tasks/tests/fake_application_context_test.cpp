// The stand-in application context that the tests of the groups above use
// must follow the getter rules of the real one.
#include "applications/core/tasks/testing/fake_application_context.h"

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/application_context_interface.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ObjectModelTest, FakeContextFollowsGetterRules)
{
    Holder<IApplicationContext> context;
    ASSERT_EQ(S_OK, (createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())));
    ITaskExecutor* executor = nullptr;
    EXPECT_EQ(E_POINTER, context->getTaskExecutor(nullptr));
    EXPECT_EQ(E_FAIL, context->getTaskExecutor(&executor));
    EXPECT_EQ(S_OK, context->pumpApplication());
    EXPECT_EQ(1, static_cast<testing::FakeApplicationContext*>(context.get())->pumpCount);
}

} // namespace
} // namespace vm
