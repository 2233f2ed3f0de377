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

// Every walk object answers the one request interface; only the point-row
// selector carries a value, its point's id.
TEST_F(TreeWalkRequestsTest, EveryWalkObjectAnswersTheRequestInterface)
{
    Holder<ITask> objects[3];
    ASSERT_EQ(createExpandItemAction(objects[0].put()), S_OK);
    ASSERT_EQ(createConstraintsRowSelector(objects[1].put()), S_OK);
    ASSERT_EQ(createPointRowSelector(objects[2].put(), 42), S_OK);
    EXPECT_EQ(createPointRowSelector(nullptr, 42), E_POINTER);
    const std::uint32_t kinds[3] = {kTreeWalkExpandItem, kTreeWalkConstraintsRow, kTreeWalkPointRow};
    const std::int32_t values[3] = {-1, -1, 42};
    for (int i = 0; i < 3; ++i) {
        Holder<ITreeWalkRequest> request;
        ASSERT_EQ(objects[i]->QueryInterface(iidOf<ITreeWalkRequest>(), reinterpret_cast<void**>(request.put())), S_OK);
        EXPECT_EQ(request->walkKind(), kinds[i]);
        EXPECT_EQ(request->walkValue(), values[i]);
    }
}

} // namespace
} // namespace vm
