// The control-point verbs on a headless context: results as the script
// runner prints them, and the history reaching the commands.
#include "tools/vmprobe/probe_context_run.h"
#include "tools/vmprobe/probe_cp_verbs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vmprobe {
namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST(ControlPointVerbs, LinesRunThroughTheHistory)
{
    HeadlessContext headless;
    ASSERT_TRUE(headless.start("cp-verbs"));
    vm::ApplicationContext* context = headless.context;
    vm::Holder<vm::ITaskExecutor> main;
    ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
    runUntilIdle(context, nullptr);
    auto run = [&](const std::string& line) {
        HRESULT r = E_UNEXPECTED;
        EXPECT_TRUE(runControlPointVerb(context, main.get(), words(line), r)) << line;
        return r;
    };
    struct Step {
        const char* line;
        HRESULT result;
    };
    const Step steps[] = {
        {"cp-add", S_OK},
        {"cp-add", S_OK},
        {"cp-add", S_OK},
        {"store-measure 0 0 0.1 0.2", S_OK},
        {"store-measure 0 0 0.1 0.2 suggested", S_FALSE},
        {"store-measure 1 1 0.1 0.2 suggested", S_OK},
        {"store-measure 9 1 0.1 0.2", static_cast<HRESULT>(0x80070057)},
        {"constraint-add 0 0 1 2.5", S_OK},
        {"constraint-add 1 0 1 2", S_OK},
        {"constraint-add 0 1 0", E_FAIL},
        {"constraint-add 0 0 1 2.5 disabled extra", static_cast<HRESULT>(0x80070057)},
        {"cp-remove @1", S_OK},
        {"cp-dump", S_OK},
    };
    for (const Step& step : steps)
        EXPECT_EQ(run(step.line), step.result) << step.line;
    vm::IControlPointStore* store = context->controlPointStore();
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    EXPECT_TRUE(SUCCEEDED(main->Undo()));
    EXPECT_EQ(store->getControlPointCount(), 3u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->suggested->count, 1u);
    HRESULT r = S_OK;
    EXPECT_FALSE(runControlPointVerb(context, main.get(), words("undo"), r));
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vmprobe
