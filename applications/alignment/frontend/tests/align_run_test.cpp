/*
 * Checks the align run and the ground-control re-run by comparing the calls they make with
 * expected lists. The fixture builds a front end over a scripted seam, and the seam, the engine
 * and the progress sink all write to one script, so stages and calls form a single ordered trace.
 * A test sets codes for some steps, runs align() or realign(), and compares the returned lines,
 * then often the engine the front end kept. The trace of a successful run serves as the reference
 * from which the failure test derives its own lists. Input collection and stage log lines have
 * separate tests, and the last test runs the real engine.
 */
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/alignment/frontend/testing/scripted_engine.h"

#include "applications/document/component/component.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/wide_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::RunScript;
using testing::ScriptedSeam;
using Lines = std::vector<std::string>;

struct RunFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        // The property set passed here is the store the runs read: tests change the preset on it
        // later without handing it over again. The other services stay null.
        ASSERT_EQ(
            S_OK,
            createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &seam));
        ASSERT_EQ(S_OK, (createObject<IProgressReportCallback, testing::TraceProgress>(progress.put(), &script)));
    }
    // Paths run ina.jpg, inb.jpg and so on, so inputs get distinct names for n up to 26. A second
    // call starts at ina.jpg again.
    void addInputs(std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::u16string path = u"in" + std::u16string(1, char16_t(u'a' + i)) + u".jpg";
            ASSERT_EQ(S_OK, frontEnd->addInput(path.c_str(), nullptr, 0, nullptr));
        }
    }
    // A run component whose cameras use the given inputs.
    Holder<IComponent> component(std::uint32_t flags, std::vector<std::pair<std::uint32_t, std::uint32_t>> cameras)
    {
        // Each pair is an input index and the camera flags for it. The checks are EXPECT because
        // ASSERT returns without a value and does not compile in a function that returns one.
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        Holder<IComponent> c;
        // The number of cameras is fixed at creation, and the loop below then fills each slot.
        EXPECT_EQ(S_OK, createComponent(GUID{}, 1, cameras.size(), 0, 0, 0, table.get(), c.put()));
        for (std::uint32_t i = 0; i < cameras.size(); ++i) {
            CameraRecord record{};
            record.inputIndex = cameras[i].first;
            record.cameraFlags = cameras[i].second;
            EXPECT_EQ(S_OK, c->setCamera(i, record));
        }
        c->setFlags(flags);
        return c;
    }
    // Makes one component per flag value, in order, each with a single camera on input 0. The
    // position in the list is the index seen in the trace.
    void setComponents(std::vector<std::uint32_t> flags)
    {
        ASSERT_EQ(S_OK, frontEnd->resetRunComponents(flags.size()));
        for (std::uint32_t i = 0; i < flags.size(); ++i)
            ASSERT_EQ(S_OK, frontEnd->setRunComponent(i, component(flags[i], {{0, 0}}).get()));
    }
    // Clears only the trace; codes and call counts carry over from an earlier run unless the test
    // clears them. The returned code is added as a last line, so one comparison covers both the
    // calls and the result.
    Lines align()
    {
        script.trace.clear();
        const HRESULT hr = frontEnd->alignImages(progress.get());
        char line[32];
        std::snprintf(line, sizeof line, "result 0x%08x", static_cast<unsigned>(hr));
        script.trace.push_back(line);
        return script.trace;
    }
    // Works like align() for the re-run. The trace also stays in the script, so a test may ignore
    // the return value and read it there.
    Lines realign()
    {
        script.trace.clear();
        const HRESULT hr = frontEnd->realignToGroundControl(progress.get());
        char line[32];
        std::snprintf(line, sizeof line, "result 0x%08x", static_cast<unsigned>(hr));
        script.trace.push_back(line);
        return script.trace;
    }
    // Gives tests what the interface lacks, such as lastEngine() and the argument of the
    // collection functions. The cast holds because the fixture creates the real front end.
    SfmPipeline* object() { return static_cast<SfmPipeline*>(frontEnd.get()); }

    // Members are destroyed in reverse order, so the front end and its engine go before the seam
    // and script they point to. Keep the script first and the seam second.
    RunScript script;
    ScriptedSeam seam{script};
    Holder<IPropertySet> settings;
    Holder<ISfmPipeline> frontEnd;
    Holder<IProgressReportCallback> progress;
};

// The trace for two run components of which only the second imports matches: both add their
// cameras, but only index 1 is imported. getMergeFirst is asked before and after registration and
// answers 0 each time, so no matching pass appears. Tests rely on the positions and the exact text
// of these lines.
const Lines kFullRun = {
    "begin 0x00010001 1",
    "call collectRunInputs -> 0x00000000",
    "call createSfmEngine -> 0x00000000",
    "call feedInputs -> 0x00000000",
    "call loadAlignmentInputs -> 0x00000000",
    "call addRunComponentCameras 0 -> 0x00000000",
    "call addRunComponentCameras 1 -> 0x00000000",
    "call warnConflictingGroupPriors -> 0x00000000",
    "call addAlignmentConstraints -> 0x00000000",
    "call getControlPointCount -> 0x00000000",
    "call getDistanceConstraintCount -> 0x00000000",
    "begin 0x00013000 0.3",
    "call importComponentMatches 1 -> 0x00000000",
    "call getMergeFirst -> 0x00000000",
    "call registerImages -> 0x00000000",
    "call getMergeFirst -> 0x00000000",
    "end 0x00000000",
    "begin 0x00013010 0.7",
    "call finalizeComponents -> 0x00000000",
    "end 0x00000000",
    "call finishRun -> 0x00000000",
    "end 0x00000000",
    "result 0x00000000",
};

TEST_F(RunFixture, AFullRunCallsEveryStageInOrderAndKeepsTheEngine)
{
    addInputs(2);
    setComponents({0, kComponentImportMatches});
    // These codes are counts, not results: 7 and 3 must show up both in the trace and in the
    // record handed to finishRun.
    script.codes["getControlPointCount"] = {7};
    script.codes["getDistanceConstraintCount"] = {3};
    settings->SetUInt32(u"activeSfmPresset", 0);
    Lines expected = kFullRun;
    // Entries 9 and 10 are the two count lines; the rest of the reference stays as it is.
    expected[9] = "call getControlPointCount -> 0x00000007";
    expected[10] = "call getDistanceConstraintCount -> 0x00000003";
    EXPECT_EQ(align(), expected);
    // Stops the test here if no engine was made, because the record is read through this pointer
    // below.
    ASSERT_NE(seam.last, nullptr);
    EXPECT_EQ(object()->lastEngine(), seam.last);
    const AlignmentRunRecord& r = seam.last->record;
    EXPECT_EQ(r.preset, 0);
    EXPECT_EQ(r.controlPointCount, 7);
    EXPECT_EQ(r.distanceConstraintCount, 3);
    EXPECT_GE(r.feedingSeconds, 0.0);
    // The run time includes the feeding time, so it can equal it but not be smaller.
    EXPECT_GE(r.runSeconds, r.feedingSeconds);
    EXPECT_EQ(r.version, 0); // the engine's field, left zero by the front end
}

// Each step failing in turn: later steps are not called, every stage
// begun is ended with the failing code, and the front end keeps nothing.
TEST_F(RunFixture, EveryFailingStepEndsTheRunWithItsCode)
{
    addInputs(1);
    // Matches the components behind kFullRun, which the expected lists below are cut from.
    setComponents({0, kComponentImportMatches});
    // The count and merge-first calls are left out because their codes are values, not failures.
    // Each name listed must occur in kFullRun, or the loop below would never cut the trace.
    const char* steps[] = {"collectRunInputs",
                           "createSfmEngine",
                           "feedInputs",
                           "loadAlignmentInputs",
                           "addRunComponentCameras",
                           "warnConflictingGroupPriors",
                           "addAlignmentConstraints",
                           "importComponentMatches",
                           "registerImages",
                           "finalizeComponents",
                           "finishRun"};
    // E_ABORT must take the same path as E_FAIL: the same calls, the same stage ends, and its own
    // code as the result.
    for (const HRESULT code : {E_FAIL, E_ABORT}) {
        for (const char* step : steps) {
            SCOPED_TRACE(step);
            // Without this the step scripted in the previous pass would still fail, and could end
            // the run before the step under test.
            script.codes.clear();
            script.calls.clear();
            seam.last = nullptr;
            script.codes[step] = {code};
            const Lines trace = align();
            char failing[96];
            std::snprintf(failing, sizeof failing, "0x%08x", static_cast<unsigned>(code));
            // The trace is the full run cut after the failing call, with
            // each open stage ended by the failure.
            Lines expected;
            // These tell whether the walk is inside one of the two inner stages, and so whether a
            // failure closes one stage or two.
            bool inImport = false, inFinal = false;
            for (const std::string& line : kFullRun) {
                if (line.rfind("result", 0) == 0)
                    break;
                std::string l = line;
                // Matches by prefix, so addRunComponentCameras is cut at the line for component 0
                // and component 1 is not expected at all.
                if (l.rfind("call " + std::string(step), 0) == 0) {
                    // Swaps the ten characters of the code: with E_FAIL, "call feedInputs ->
                    // 0x00000000" becomes "call feedInputs -> 0x80004005".
                    l = l.substr(0, l.size() - 10) + failing;
                    expected.push_back(l);
                    // Constraint counts are read whatever the result.
                    if (std::string(step) == "addAlignmentConstraints") {
                        expected.push_back("call getControlPointCount -> 0x00000000");
                        expected.push_back("call getDistanceConstraintCount -> 0x00000000");
                    }
                    // The inner stage ends before the outer one. A failing registerImages gives
                    // two end lines, while a failing feedInputs or finishRun gives one.
                    if (inImport || inFinal)
                        expected.push_back(std::string("end ") + failing);
                    expected.push_back(std::string("end ") + failing);
                    expected.push_back(std::string("result ") + failing);
                    break;
                }
                if (l == "begin 0x00013000 0.3")
                    inImport = true;
                if (l == "begin 0x00013010 0.7")
                    inFinal = true;
                // Leaves the inner stage, so that finishRun, which follows both of them, counts as
                // belonging to the outer stage alone.
                if (l.rfind("end", 0) == 0)
                    inImport = inFinal = false;
                expected.push_back(l);
            }
            EXPECT_EQ(trace, expected);
            EXPECT_EQ(object()->lastEngine(), nullptr);
            // A failed run must leave the two components it was to continue from in place.
            EXPECT_EQ(frontEnd->getRunComponentCount(), 2u);
        }
    }
}

TEST_F(RunFixture, AlreadyOrientedInputsSkipRegistrationButFinish)
{
    addInputs(1);
    // S_FALSE is a success code with value 1. Here it makes the run skip both inner stages, yet
    // the counts are still read and finishRun is still called.
    script.codes["addAlignmentConstraints"] = {S_FALSE};
    script.codes["finishRun"] = {S_FALSE};
    const Lines expected = {
        "begin 0x00010001 1",
        "call collectRunInputs -> 0x00000000",
        "call createSfmEngine -> 0x00000000",
        "call feedInputs -> 0x00000000",
        "call loadAlignmentInputs -> 0x00000000",
        "call warnConflictingGroupPriors -> 0x00000000",
        "call addAlignmentConstraints -> 0x00000001",
        "call getControlPointCount -> 0x00000000",
        "call getDistanceConstraintCount -> 0x00000000",
        "call finishRun -> 0x00000001",
        "end 0x00000001",
        "result 0x00000001",
    };
    EXPECT_EQ(align(), expected);
    // The run ended with 1, which is still success, so its engine is kept.
    EXPECT_NE(object()->lastEngine(), nullptr);
}

TEST_F(RunFixture, ImportAndMergeOrderFollowTheEngine)
{
    addInputs(1);
    // Components 0 and 2 import and component 1 is passed over, so the two import codes below go
    // to indexes 0 and 2.
    setComponents({kComponentImportMatches, 0, kComponentImportMatches});
    settings->SetUInt32(u"activeSfmPresset", 1);
    // An import answering 1 has the component's cameras marked; merge
    // first asked before registration runs the pass first.
    script.codes["importComponentMatches"] = {S_FALSE, S_OK};
    // A single code repeats, so a second question would also get 1. The expected lines hold only
    // one: once the pass has run before registration, the engine is not asked again.
    script.codes["getMergeFirst"] = {1};
    Lines trace = align();
    const Lines before = {
        "begin 0x00013000 0.3",
        "call importComponentMatches 0 -> 0x00000001",
        "call markComponentCameras 0 -> 0x00000000",
        "call importComponentMatches 2 -> 0x00000000",
        "call getMergeFirst -> 0x00000001",
        "call runMatchingPass 0 -> 0x00000000",
        "call registerImages -> 0x00000000",
        "end 0x00000000",
    };
    // Preset 1 opens the run with the other stage code, where preset 0 gives 0x00010001.
    EXPECT_EQ(trace.front(), "begin 0x00010002 1");
    // Finds the lines only as one unbroken block, so an extra call between them fails the test.
    EXPECT_NE(std::search(trace.begin(), trace.end(), before.begin(), before.end()), trace.end());

    // Merge first set by registration: the pass follows it, linking.
    script.codes.clear();
    // Needed for the sequence below: the first run already asked getMergeFirst once, so with the
    // old count the first answer would be the second code, 1, instead of 0.
    script.calls.clear();
    script.codes["getMergeFirst"] = {0, 1};
    trace = align();
    // The 1 after runMatchingPass is the link flag; the pass that ran before registration had 0.
    const Lines after = {
        "call getMergeFirst -> 0x00000000",
        "call registerImages -> 0x00000000",
        "call getMergeFirst -> 0x00000001",
        "call runMatchingPass 1 -> 0x00000000",
        "end 0x00000000",
    };
    EXPECT_NE(std::search(trace.begin(), trace.end(), after.begin(), after.end()), trace.end());
}

TEST_F(RunFixture, GroundControlReRunUsesTheComponentInputsWithoutFinishing)
{
    // With no inputs and no components the re-run still goes through its steps. Its trace has no
    // feeding lines, no inner stages and no finishRun.
    realign();
    EXPECT_EQ(script.trace,
              (Lines{
                  "begin 0x00010006 1",
                  "call collectComponentInputs -> 0x00000000",
                  "call createSfmEngine -> 0x00000000",
                  "call loadAlignmentInputs -> 0x00000000",
                  "call alignComponentsToGroundControl -> 0x00000000",
                  "end 0x00000000",
                  "result 0x00000000",
              }));
    addInputs(2);
    // The component uses input 0 only, but the scripted collection returns every input, so input 1
    // is added to the engine too.
    setComponents({0});
    // The empty re-run above added no inputs, so the count is still zero: input 0 gets S_OK and
    // input 1 gets E_ABORT, which ends the re-run before loading.
    script.codes["addInputWithoutFeatures"] = {S_OK, E_ABORT};
    EXPECT_EQ(realign(),
              (Lines{
                  "begin 0x00010006 1",
                  "call collectComponentInputs -> 0x00000000",
                  "call createSfmEngine -> 0x00000000",
                  "call addInputWithoutFeatures 0 -> 0x00000000",
                  "call addInputWithoutFeatures 1 -> 0x80004004",
                  "end 0x80004004",
                  "result 0x80004004",
              }));
    // After one re-run that completed and one that was aborted, the front end holds no engine.
    EXPECT_EQ(object()->lastEngine(), nullptr);
}

TEST_F(RunFixture, RunInputsLeaveOutDisabledInputsAndFollowMergeOnly)
{
    addInputs(5);
    // The reference taken here is released on return; the pointer stays valid because the front
    // end's own list keeps the input.
    auto input = [&](std::uint32_t i) {
        Holder<ISfmInput> in;
        EXPECT_EQ(S_OK, frontEnd->getInput(i, in.put()));
        return static_cast<testing::FakeImageInput*>(in.get());
    };
    input(1)->flags = kInputDisabled;
    input(2)->posePriorFlags = kPosePriorRotation | kPosePriorPosition;
    input(3)->posePriorFlags = kPosePriorRotation; // rotation alone is not enough
    input(4)->posePriorFlags = kPosePriorRotation | kPosePriorOtherKind;
    // Calls the real collection directly, not through the seam, and reduces the result to input
    // indexes in the order returned.
    auto collect = [&](bool mergeOnly) {
        InterfaceArray<ISfmInput> out;
        EXPECT_EQ(S_OK, collectRunInputs(*object(), mergeOnly, out));
        std::vector<std::int32_t> indexes;
        for (ISfmInput* in : out)
            indexes.push_back(in->getInputIndex());
        return indexes;
    };
    // Without mergeOnly the priors do not matter, and only the disabled input 1 is missing.
    EXPECT_EQ(collect(false), (std::vector<std::int32_t>{0, 2, 3, 4}));
    // mergeOnly narrows the set even with no run components: 2 and 4 have the priors it asks for,
    // 0 has none, and 3 has rotation alone.
    EXPECT_EQ(collect(true), (std::vector<std::int32_t>{2, 4}));
    // With run components: their inputs too, unless the record does not
    // count as using its input; disabled inputs stay out.
    ASSERT_EQ(S_OK, frontEnd->resetRunComponents(1));
    ASSERT_EQ(S_OK,
              frontEnd->setRunComponent(0, component(0, {{0, 0}, {1, 0}, {3, kCameraRecordNotUsingInput}}).get()));
    // Input 0 is added by its camera. Input 1 has a camera but is disabled, and the record for
    // input 3 carries the flag that keeps it from counting.
    EXPECT_EQ(collect(true), (std::vector<std::int32_t>{0, 2, 4}));
    InterfaceArray<ISfmInput> used;
    EXPECT_EQ(S_OK, collectComponentInputs(*object(), used));
    // The camera records name inputs 0, 1 and 3; two inputs are expected back, and only their
    // number is checked.
    EXPECT_EQ(used.size(), 2u);
}

// Records the stage ends and the formatted log lines of a run (ASCII).
class LogTraceProgress final : public ComObject<LogTraceProgress, IProgressReportCallback> {
public:
    // Stage starts are not recorded, so the list holds nothing but stage ends and log lines.
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId format, ...) override
    {
        char16_t text[256];
        va_list args;
        va_start(args, format);
        // Takes the format as a pointer to text, so this sink suits only callers that log literal
        // text and not a string id.
        formatTextV(text, 256, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        lines.push_back(std::string(text, text + std::char_traits<char16_t>::length(text)));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    // Adds the same word for every stage and outcome; the test needs only the position of the last
    // end.
    void EndStage(HRESULT, std::int32_t*) override { lines.push_back("end"); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    Lines lines;
};

// After the run's last stage has ended (the "completed in" line of the
// program), one log line per stage in the fixed order, with the wall time
// the front end's stage record holds; a failed run logs them as well.
TEST_F(RunFixture, TheRunLogsOneLinePerStageAfterItsOwnEnd)
{
    addInputs(2);
    Holder<LogTraceProgress> trace;
    // Created as its own class and not as the callback interface, so that the test can read lines.
    ASSERT_EQ(S_OK, (createObject<LogTraceProgress, LogTraceProgress>(trace.put())));
    for (const HRESULT feeding : {S_OK, E_FAIL}) {
        SCOPED_TRACE(feeding);
        script.codes["feedInputs"] = {feeding};
        trace->lines.clear();
        EXPECT_EQ(feeding, frontEnd->alignImages(trace.get()));
        const Lines& lines = trace->lines;
        // Makes sure that there is a line before the log block, so neither the subtraction below
        // nor first - 1 can wrap.
        ASSERT_GE(lines.size(), kAlignmentStageCount + 1);
        // The stage lines are the last entries of the list, and the entry just before them must be
        // the end of the outermost stage.
        const std::size_t first = lines.size() - kAlignmentStageCount;
        EXPECT_EQ(lines[first - 1], "end");
        Holder<IStageTimesHolder> holder;
        // The stage times are not part of ISfmPipeline, so they are reached through a second
        // interface of the same object. The holder releases the reference that this call returns.
        ASSERT_EQ(S_OK, frontEnd->QueryInterface(iidOf<IStageTimesHolder>(), reinterpret_cast<void**>(holder.put())));
        ASSERT_NE(holder->getStageTimes(), nullptr);
        for (std::uint32_t i = 0; i < kAlignmentStageCount; ++i) {
            const auto stage = static_cast<AlignmentStage>(i);
            char expected[96];
            // Formats the same stored seconds to the same three decimals as the log line, so the
            // texts can be compared exactly.
            std::snprintf(expected, sizeof expected, "Stage %s: %.3f seconds.", alignmentStageName(stage),
                          holder->getStageTimes()->seconds(stage));
            EXPECT_EQ(lines[first + i], expected);
        }
        // Holds in both passes, so loading time is recorded even when feeding fails.
        EXPECT_GT(holder->getStageTimes()->seconds(AlignmentStage::Loading), 0.0);
    }
}

TEST(AlignRun, TheRealEngineRunsEveryStageWithoutInputs)
{
    Holder<ISfmPipeline> frontEnd;
    // The null seam selects the default one, so this run goes through the real operations and the
    // real engine.
    ASSERT_EQ(S_OK, createSfmPipeline(frontEnd.put(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // No settings store: the engine cannot be created.
    EXPECT_EQ(E_INVALIDARG, frontEnd->alignImages(nullptr));
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // The store is picked up by the next run, so the same front end that has just failed can now
    // align.
    ASSERT_EQ(S_OK, frontEnd->setSfmSettingsStore(settings.get()));
    // Nothing to align: every stage runs and no component is published.
    EXPECT_EQ(S_OK, frontEnd->alignImages(nullptr));
    EXPECT_EQ(0u, frontEnd->getRunComponentCount());
    // The ground-control re-run needs a control-point store.
    EXPECT_EQ(E_INVALIDARG, frontEnd->realignToGroundControl(nullptr));
}

} // namespace
} // namespace vm
