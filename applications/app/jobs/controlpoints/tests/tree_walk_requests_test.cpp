// The tree-walk requests: their kinds, and the walk broadcast from the main
// queue.
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"

#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::ListenerProbe;

std::uint32_t kindOf(ITask* task)
{
    Holder<ITreeWalkRequest> request;
    if (!task || FAILED(task->QueryInterface(iidOf<ITreeWalkRequest>(), reinterpret_cast<void**>(request.put()))))
        return 0;
    return request->walkKind();
}

class TreeWalkRequestsTest : public ContextFixture {};

TEST_F(TreeWalkRequestsTest, TheRevealOfTheConstraintsRowIsBroadcastFromTheMainQueue)
{
    start();
    Holder<ListenerProbe> listener(new ListenerProbe);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code != kAppEventTreeSelect || !data)
            return;
        const auto* record = static_cast<const TreeSelectRecord*>(data);
        EXPECT_EQ(record->value, -2);
        walks.emplace_back(kindOf(record->action), kindOf(record->selector));
    };
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    ASSERT_EQ(postRevealConstraintsRow(context), S_OK);
    EXPECT_TRUE(walks.empty()) << "nothing before the main queue runs";
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    ASSERT_EQ(walks.size(), 1u);
    EXPECT_EQ(walks[0], std::make_pair(kTreeWalkExpandItem, kTreeWalkConstraintsRow));

    Holder<ITask> action;
    EXPECT_EQ(createExpandItemAction(nullptr), E_POINTER);
    ASSERT_EQ(createExpandItemAction(action.put()), S_OK);
    EXPECT_EQ(action->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(postTreeWalk(context, action.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(postTreeWalk(AppServices{}, action.get(), action.get()), E_INVALIDARG);
}

} // namespace
} // namespace vm
