// The control-point verbs on a headless context: results as the script
// runner prints them, and the history reaching the commands.
#include "tools/vmprobe/probe_context_run.h"
#include "tools/vmprobe/probe_cp_verbs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vmprobe {
namespace {

// Splits on whitespace of any length, so repeated blanks give no empty words and an empty line
// gives an empty vector.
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
    // The return value and r answer different questions: true means the line was taken as a
    // control-point verb, while r holds how the command went. Starting r at E_UNEXPECTED makes a
    // verb that forgets to set it fail the comparison with its expected result.
    auto run = [&](const std::string& line) {
        HRESULT r = E_UNEXPECTED;
        EXPECT_TRUE(runControlPointVerb(context, main.get(), words(line), r)) << line;
        return r;
    };
    struct Step {
        const char* line;
        HRESULT result;
    };
    // The steps share one store, so their order matters. With three points added, point 0 already
    // has a measurement on image 0, so the suggested one for the same pair gives S_FALSE, and
    // position 9 names no point. 0x80070057 is E_INVALIDARG, cast because braces do not accept a
    // narrowing conversion to a signed HRESULT.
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
    // Three points less the removed one leave two. Both constraints joined points 0 and 1, so
    // removing point 1 took them along and the count is zero.
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    // A single Undo brings back the point, its two constraints and its suggested measurement
    // together, so the removal is one history step. The cp-dump after it adds no step, or this
    // Undo would have reversed that instead.
    EXPECT_TRUE(SUCCEEDED(main->Undo()));
    EXPECT_EQ(store->getControlPointCount(), 3u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->suggested->count, 1u);
    HRESULT r = S_OK;
    // A word that is not a control-point verb is reported by returning false, not by a failing
    // HRESULT.
    EXPECT_FALSE(runControlPointVerb(context, main.get(), words("undo"), r));
    context->shutdownApplicationContext();
}

// Selection and highlight lines, and what the dump prints of them: the
// point's removal prunes the selection and clears its highlight; undo
// restores the selection.
TEST(ControlPointVerbs, SelectionAndHighlightFollowTheRemoval)
{
    HeadlessContext headless;
    ASSERT_TRUE(headless.start("cp-verbs-selection"));
    vm::ApplicationContext* context = headless.context;
    vm::Holder<vm::ITaskExecutor> main;
    ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
    runUntilIdle(context, nullptr);
    auto run = [&](const std::string& line) {
        HRESULT r = E_UNEXPECTED;
        EXPECT_TRUE(runControlPointVerb(context, main.get(), words(line), r)) << line;
        return r;
    };
    // Captures what the dump prints to stdout and keeps just the lines about images, selection and
    // highlight, so the comparisons below do not depend on the rest of the dump.
    auto dump = [&]() {
        ::testing::internal::CaptureStdout();
        printControlPointDump(context);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("selection", 0) == 0 || line.rfind("highlight", 0) == 0 || line.rfind("image", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    // The first number is the point's position and the second the image. Image 4 is measured
    // before image 2, which lets the dump show that images are not sorted by number.
    for (const char* line : {"cp-add", "cp-add", "store-measure 1 4 0.1 0.2", "store-measure 0 2 0.3 0.4",
                             "store-measure 1 2 0.5 0.6 suggested", "constraint-add 0 0 1 2"})
        ASSERT_EQ(run(line), S_OK) << line;
    vm::IControlPointStore* store = context->controlPointStore();
    // The dump prints ids while the command lines can name a point by position with @, so the
    // expected text is built from ids read back from the store.
    const std::string p0 = std::to_string(store->controlPointAt(0)->id);
    const std::string p1 = std::to_string(store->controlPointAt(1)->id);
    const std::string c0 = std::to_string(store->getDistanceConstraint(0)->id);
    // The new constraint is the selection; images in the order first measured.
    EXPECT_EQ(dump(), (std::vector<std::string>{
                          "image 4 defined 1:" + std::to_string(store->getImageMeasurements(4, nullptr, false)[0].id) +
                              ":0.1:0.2 suggested ",
                          "image 2 defined 0:" + std::to_string(store->getImageMeasurements(2, nullptr, false)[0].id) +
                              ":0.3:0.4 suggested 1:" +
                              std::to_string(store->getImageMeasurements(2, nullptr, true)[0].id) + ":0.5:0.6",
                          "selection constraint " + c0, "highlight none"}));

    // A measurement is named as image:point, so 4:@1 is the measurement of the point at position 1
    // on image 4. Points and images are given here in descending order, yet the dump prints image
    // 2 before image 4.
    EXPECT_EQ(run("select cp @1 @0 measurement 4:@1 2:@0 constraint @0"), S_OK);
    EXPECT_EQ(run("highlight cp @1"), S_OK);
    // Four refused lines: no id after cp, cp named twice, an image on which point 0 has no
    // measurement, and a kind of object that cannot be selected. The dump after them still shows
    // the earlier selection, so a refused line must change nothing.
    EXPECT_EQ(run("select cp"), static_cast<HRESULT>(0x80070057));
    EXPECT_EQ(run("select cp 1 cp 2"), static_cast<HRESULT>(0x80070057));
    EXPECT_EQ(run("select measurement 9:@0"), static_cast<HRESULT>(0x80070057));
    EXPECT_EQ(run("select views 1"), static_cast<HRESULT>(0x80070057));
    const std::vector<std::string> selected{"selection cp " + std::min(p0, p1) + " " + std::max(p0, p1),
                                            "selection measurement 2:" + p0 + " 4:" + p1, "selection constraint " + c0};
    auto withHighlight = [](std::vector<std::string> lines, const std::string& highlight) {
        lines.push_back(highlight);
        return lines;
    };
    // Drops the image lines, which also change when a point is removed, so that only selection and
    // highlight are compared.
    auto selectionOf = [](std::vector<std::string> lines) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("image", 0) != 0)
                out.push_back(l);
        return out;
    };
    EXPECT_EQ(selectionOf(dump()), withHighlight(selected, "highlight cp " + p1));

    EXPECT_EQ(run("cp-remove @1"), S_OK);
    // Point 1 takes with it its own entry, its measurement on image 4 and the constraint that had
    // it as one end. Point 0 and its measurement on image 2 stay selected.
    EXPECT_EQ(selectionOf(dump()),
              (std::vector<std::string>{"selection cp " + p0, "selection measurement 2:" + p0, "highlight none"}));
    EXPECT_TRUE(SUCCEEDED(main->Undo()));
    // The highlight stays at none after the undo, unlike the selection, because it is not restored
    // with the history.
    EXPECT_EQ(selectionOf(dump()), withHighlight(selected, "highlight none"));
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vmprobe
