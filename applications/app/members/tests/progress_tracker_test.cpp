/*
 * Drives a progress tracker through its callback interface, with a recording host behind it, and
 * checks what comes out: combined progress, stored errors, log lines, posted notices and started
 * commands. The fixture holds the tracker twice, as the sink that jobs report to and as the class
 * that offers pause, cancel and progress queries. A test opens sections with BeginStage, reports
 * inside them and closes them innermost first, and closing the outermost one ends the job and
 * writes its lines. Host and tracker are shared by all steps of one test, so recorded lines are
 * taken between steps and each job is balanced before the next begins. The last test looks up
 * titles and message ids without a tracker.
 */
#include "applications/app/members/job_texts.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/tests/recording_progress_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::RecordingProgressHost;

class ProgressTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
        // Borrowed from `sink`, which keeps the object alive; the cast reaches the members that
        // the callback interface lacks, such as setHost and combinedProgress.
        tracker = static_cast<ProgressTracker*>(sink.get());
        tracker->setHost(&host);
    }
    // Detaches the host before the fixture's members are destroyed, so the tracker is not left
    // pointing at it.
    void TearDown() override { tracker->setHost(nullptr); }

    // A missing string comes back as "-", which keeps "no message stored" apart from a stored
    // message that is empty.
    std::u16string errorText()
    {
        Holder<IString> text;
        EXPECT_EQ(tracker->GetErrorText(text.put()), S_OK);
        return text ? std::u16string(stringText(text)) : u"-";
    }
    // Uses the same "-" for a missing detail. The detail is the reporter's own text followed by
    // the section path, when there is one.
    std::u16string errorDetail()
    {
        Holder<IString> text;
        EXPECT_EQ(tracker->GetErrorDetail(text.put()), S_OK);
        return text ? std::u16string(stringText(text)) : u"-";
    }
    // Lines without their timing, which varies.
    static std::u16string untimed(std::u16string line)
    {
        const auto after = line.find(u" after ");
        const auto in = line.find(u" in ");
        // The cut lies just behind the word: " after " has 7 characters and " in " has 4, so
        // "Reconstruction completed in 0.012 seconds." becomes "Reconstruction completed in ". "
        // after " is tried first, and a line with neither, such as "Added 5 images.", stays whole.
        const auto cut = after != std::u16string::npos ? after + 7
                                                       : (in != std::u16string::npos ? in + 4 : line.size());
        return line.substr(0, cut);
    }
    // Empties the host's record as it reads, so each call sees just the lines written since the
    // previous one and a loop over cases needs no other reset.
    std::vector<std::u16string> untimedLines()
    {
        std::vector<std::u16string> lines;
        for (const std::u16string& line : host.takeLines())
            lines.push_back(untimed(line));
        return lines;
    }

    // Declared before `sink` and therefore destroyed after it: the sink's reference is released
    // while the host still exists.
    RecordingProgressHost host;
    Holder<IProgressReportCallback> sink;
    ProgressTracker* tracker = nullptr;
};

// A section's share is its own fraction times its weight in the parent. One of two steps at weight
// 0.25 gives 0.125, and ending the section credits the full 0.25 although only half was reported.
TEST_F(ProgressTrackerTest, CombinesWeightedSectionsAndCreditsEndedOnes)
{
    sink->BeginStage(0x10001, 1.0f);
    sink->BeginStage(0x13005, 0.25f);
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 0.0);
    sink->ReportProgress(1, 2);
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 0.125);
    sink->EndStage(S_OK, nullptr);
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 0.25);
    // Asks for section 0 itself: the credit of the ended child has to be kept in the parent, not
    // just in the combined figure.
    double outer = 0;
    (void)tracker->estimateRemainingTime(0, &outer);
    EXPECT_DOUBLE_EQ(outer, 0.25);

    // An inner weight above 1 credits at most 1.
    sink->BeginStage(0x13001, 1.5f);
    // Unclamped, the outer section would now stand at 0.25 + 1.5 = 1.75.
    sink->EndStage(S_OK, nullptr);
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 1.0);
    sink->EndStage(S_OK, nullptr);

    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
        double progress;
    };
    // A section keeps the highest fraction it has seen. In the last row 3 of 4 gives 0.75, then 1
    // of 0 counts as 0 and cannot lower it.
    const Case cases[] = {
        {{{9, 10}, {5, 10}}, 0.9}, // never backwards
        {{{0, 0}}, 1.0}, // nothing to do: complete
        {{{5, 0}}, 0.0}, // 0 is never above an earlier value
        {{{3, 4}, {1, 0}}, 0.75},
    };
    // Each case gets a fresh outermost section of weight 1, so the combined progress is that
    // section's own fraction and nothing carries over from the case before.
    for (const Case& c : cases) {
        sink->BeginStage(7, 1.0f);
        for (const auto& [done, total] : c.reports)
            EXPECT_EQ(sink->ReportProgress(done, total), S_FALSE);
        // Compared in single precision with a small tolerance, because 0.9 has no exact binary
        // form.
        EXPECT_FLOAT_EQ(static_cast<float>(tracker->combinedProgress()), static_cast<float>(c.progress));
        sink->EndStage(S_OK, nullptr);
    }
}

// The tracker stores sixteen sections and merely counts those below them. Begins and ends must
// still pair up, otherwise the ends of the counted sections would close stored ones too early.
TEST_F(ProgressTrackerTest, SectionsPastSixteenAreCountedAndStrayEndsIgnored)
{
    // At depth 0 an end is ignored and progress changes nothing.
    sink->EndStage(E_FAIL, nullptr);
    EXPECT_EQ(sink->ReportProgress(1, 2), S_FALSE);
    EXPECT_EQ(tracker->runningStages(), 0u);
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.lines.empty());

    // Nineteen stages of distinct titles inside the alignment (a stage
    // inside one of the same title writes no line of its own).
    for (std::uint32_t i = 0; i < 20; ++i)
        sink->BeginStage(i == 0 ? 0x10001u : 0x5u + (i - 1), 1.0f);
    EXPECT_EQ(tracker->runningStages(), 20u);
    // Taken with all twenty sections open. The next four ends belong to the counted sections 17 to
    // 20 and must leave this number unchanged.
    const std::size_t postedBySixteen = host.posted.size();
    // Progress past the stored sections moves the innermost stored one.
    sink->ReportProgress(1, 4);
    // Every weight is 1, so the quarter reported for the innermost stored section reaches the top
    // unscaled.
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 0.25);
    for (int i = 0; i < 4; ++i)
        sink->EndStage(S_OK, nullptr);
    EXPECT_EQ(host.posted.size(), postedBySixteen) << "the counted sections post nothing";
    EXPECT_TRUE(host.lines.empty()) << "and write no timing line";
    // Sixteen of these ends close the stored sections and the seventeenth finds the stack empty.
    // The count must stop at 0 rather than wrap around, as it is unsigned.
    for (int i = 0; i < 17; ++i) // one end too many
        sink->EndStage(S_OK, nullptr);
    EXPECT_EQ(tracker->runningStages(), 0u);
    const std::vector<std::u16string> lines = untimedLines();
    ASSERT_EQ(lines.size(), 16u);
    char16_t innermost[1024];
    // The sixteenth section was begun with i = 15, hence code 0x5 + 14. It closes first, so its
    // line is lines[0], and the outermost section's line comes last.
    ASSERT_NE(jobTitleText(0x5u + 14, innermost, std::size(innermost)), nullptr);
    EXPECT_EQ(lines[0], std::u16string(innermost) + u" completed in ");
    EXPECT_EQ(lines[15], u"Reconstruction completed in ");

    // The same in a child sink.
    Holder<IProgressReportCallback> child;
    ASSERT_EQ(sink->CreateChildSink(child.put()), S_OK);
    child->EndStage(E_FAIL, nullptr);
    EXPECT_EQ(tracker->GetErrorCode(), S_OK) << "a stray end reports nothing";
    // Four begins go past the stored sixteen and one end is too many. A miscount would leave a
    // 0x13005 behind, which would then show up in the path checked below.
    for (int i = 0; i < 20; ++i)
        child->BeginStage(0x13005, 1.0f);
    for (int i = 0; i < 21; ++i)
        child->EndStage(S_OK, nullptr);
    child->BeginStage(0x13010, 1.0f);
    EXPECT_EQ(child->ReportError(E_FAIL, 0, nullptr), S_OK);
    EXPECT_EQ(errorDetail(), u"0x13010") << "the child's stack is balanced again";
    child->EndStage(S_OK, nullptr);
}

// Runs one-section jobs and compares all lines each of them writes. A failure adds its message in
// front of the closing line, and the outcome picks the verb: completed, aborted or failed.
TEST_F(ProgressTrackerTest, WritesTimingAndFailureLines)
{
    std::int32_t five = 5;
    struct Job {
        std::uint32_t code;
        HRESULT outcome;
        std::int32_t* count;
        std::vector<std::u16string> lines;
    };
    // For code 0x10000 the closing line is a count read through the pointer handed to EndStage,
    // and a null pointer reads as 0. The other titled codes close with a timing line.
    const Job jobs[] = {
        {0x10000, S_OK, &five, {u"Added 5 images."}},
        // A cancelled add closes without a count.
        {0x10000, E_ABORT, nullptr, {u"Processing failed: Operation aborted.", u"Added 0 images."}},
        {0x10001, S_OK, nullptr, {u"Reconstruction completed in "}},
        {0x10002, S_OK, nullptr, {u"Draft reconstruction completed in "}},
        // The outermost section is closed before its failure is recorded:
        // no section path is left for a detail.
        {0x5035, E_FAIL, nullptr, {u"Processing failed: Operation failed.", u"Saving Project failed after "}},
        {0x10003, E_ABORT, nullptr, {u"Processing failed: Operation aborted.", u"Feature detection aborted after "}},
        {0x4999, S_OK, nullptr, {}}, // untitled: no line
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.code);
        sink->BeginStage(job.code, 1.0f);
        sink->EndStage(job.outcome, job.count);
        EXPECT_EQ(untimedLines(), job.lines);
    }
    // Feature detection is timed in whole seconds, the others to 1 ms.
    sink->BeginStage(0x10003, 1.0f);
    sink->EndStage(S_OK, nullptr);
    sink->BeginStage(0x10001, 1.0f);
    sink->EndStage(S_OK, nullptr);
    const std::vector<std::u16string> timed = host.takeLines();
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0], u"Feature detection completed in 0 seconds.");
    // The digits vary from run to run, so the length is compared: any time below ten seconds with
    // three decimals is as long as "0.000".
    EXPECT_EQ(timed[1].size(), std::u16string(u"Reconstruction completed in 0.000 seconds.").size());
}

// A stage is one timing line however it is divided: sections inside a
// section of the same stage (the same code or the same title) write none,
// while a stage of another title inside still writes its own.
TEST_F(ProgressTrackerTest, SectionsInsideOneOfTheSameStageWriteNoTimingLine)
{
    struct Nesting {
        const char* what;
        // Stage codes; 0 ends the innermost open section (with `outcome`
        // when it is the last end).
        std::vector<std::uint32_t> steps;
        HRESULT outcome;
        std::vector<std::u16string> lines;
    };
    // Lines appear in closing order. In the third case the unwrap closes inside the texturing job
    // and so writes first; its sections 0x5102 and 0x5104 share its title and write nothing, nor
    // does the second 0x7, which sits inside the first.
    const Nesting cases[] = {
        {"texturing passes inside the texturing job",
         {0x7, 0x7, 0, 0x7, 0, 0x7, 0x7, 0, 0, 0},
         S_OK,
         {u"Texturing Model completed in "}},
        {"the unwrap's style and probe stages (other codes, one title)",
         {0x5101, 0x5102, 0x5103, 0, 0x5104, 0x5105, 0, 0x5105, 0, 0, 0, 0},
         S_OK,
         {u"Unwrapping Model completed in "}},
        {"an unwrap inside the texturing job is a stage of its own",
         {0x7, 0x5101, 0x5102, 0x5104, 0, 0, 0, 0x7, 0, 0},
         S_OK,
         {u"Unwrapping Model completed in ", u"Texturing Model completed in "}},
        {"two jobs one after the other",
         {0x7, 0x7, 0, 0, 0x7, 0, 0x5035, 0},
         S_OK,
         {u"Texturing Model completed in ", u"Texturing Model completed in ", u"Saving Project completed in "}},
        {"a failing job still ends with its own line",
         {0x7, 0x7, 0, 0x7, 0, 0},
         E_ABORT,
         {u"Processing failed: Operation aborted.", u"Texturing Model aborted after "}},
    };
    for (const Nesting& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t ends = 0;
        for (std::uint32_t step : c.steps)
            ends += step == 0;
        // An unbalanced list would leave sections open and spoil the cases after it, so it stops
        // the test here.
        ASSERT_EQ(ends * 2, c.steps.size()) << "every section begun is ended";
        for (std::uint32_t step : c.steps) {
            if (step != 0) {
                sink->BeginStage(step, 0.5f);
                continue;
            }
            // `ends` counts down over the whole list. With five ends the first four pass S_OK and
            // the fifth, which closes the outermost section, passes the case's outcome.
            sink->EndStage(--ends == 0 ? c.outcome : S_OK, nullptr);
        }
        EXPECT_EQ(tracker->runningStages(), 0u);
        EXPECT_EQ(untimedLines(), c.lines);
    }
}

// Follows an error from the report in an inner section to the lines written when the outermost one
// closes: message, reporter's text, section path, timing.
TEST_F(ProgressTrackerTest, AFailedJobLogsItsMessageAndDetailOnce)
{
    sink->BeginStage(0x10001, 1.0f);
    sink->BeginStage(0x13005, 0.5f);
    EXPECT_EQ(sink->ReportError(E_OUTOFMEMORY, textArgument(u"no room"), nullptr), S_OK);
    // The path runs from the innermost section outwards. It is fixed when the error is reported,
    // so closing the sections afterwards does not shorten it.
    EXPECT_EQ(errorDetail(), u"0x13005\\0x10001");
    // Both ends fail with the code already reported. Neither may replace the stored text and path
    // or log them a second time.
    sink->EndStage(E_OUTOFMEMORY, nullptr);
    sink->EndStage(E_OUTOFMEMORY, nullptr);
    EXPECT_EQ(untimedLines(),
              (std::vector<std::u16string>{u"Processing failed: The application ran out of memory.", u"  [no room]",
                                           u"  [0x13005\\0x10001]", u"Reconstruction failed after "}));
    // With the setting at its default, the path is written as a normal line and also through the
    // call that reaches the file alone.
    EXPECT_EQ(host.fileOnly, std::vector<std::u16string>{u"  [0x13005\\0x10001]"});

    // The next job starts clean: an abort that reports nothing must not
    // show the previous job's detail.
    sink->BeginStage(0x5035, 1.0f);
    EXPECT_EQ(tracker->GetErrorCode(), S_OK);
    EXPECT_EQ(errorText(), u"-");
    EXPECT_EQ(errorDetail(), u"-");
    sink->EndStage(E_ABORT, nullptr);
    EXPECT_EQ(untimedLines(), (std::vector<std::u16string>{u"Processing failed: Operation aborted.",
                                                           u"Saving Project aborted after "}));

    // With the error stack setting off the detail reaches the file only.
    host.settings->SetBool(u"appOutputErrorStack", false);
    host.fileOnly.clear();
    sink->BeginStage(0x5035, 1.0f);
    sink->BeginStage(0x4999, 1.0f);
    // No error was reported, so this failing end records one itself. Its section is closed first,
    // which leaves 0x5035 as the whole path; the outer end then keeps that detail.
    sink->EndStage(E_FAIL, nullptr);
    sink->EndStage(E_FAIL, nullptr);
    EXPECT_EQ(untimedLines(),
              (std::vector<std::u16string>{u"Processing failed: Operation failed.", u"Saving Project failed after "}));
    EXPECT_EQ(host.fileOnly, std::vector<std::u16string>{u"  [0x5035]"});
}

TEST_F(ProgressTrackerTest, ExpandsTheImageNamePlaceholderOnlyWhenWellFormed)
{
    struct Case {
        const char16_t* message;
        const char16_t* stored;
    };
    // The recording host knows an image for camera 2 alone. "#0002" is read as the number 2 and
    // expands, while 12 finds no image and the text stays as written.
    const Case cases[] = {
        {u"Image $componenImageName#2$ is broken", u"Image IMG_0002.JPG is broken"},
        {u"$componenImageName#2$", u"IMG_0002.JPG"},
        // Several digits are one number (camera 12 has no image here).
        {u"A $componenImageName#12$ b", u"A $componenImageName#12$ b"},
        {u"$componenImageName#0002$!", u"IMG_0002.JPG!"},
        // Short or unterminated placeholders stay as they are.
        {u"$componenImageName#", u"$componenImageName#"},
        {u"$componenImageName#2", u"$componenImageName#2"},
        {u"$componenImageName#$", u"$componenImageName#$"},
        {u"x $componenImageName#2x$", u"x $componenImageName#2x$"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sink->ReportError(E_FAIL, textArgument(c.message), u"file.tif"), S_OK);
        // The first eight characters, narrowed to char, label a failing case; every message in the
        // table is longer than that.
        EXPECT_EQ(errorText(), c.stored) << std::string(c.message, c.message + 8);
        // No section is open here, so nothing is appended to the reporter's text.
        EXPECT_EQ(errorDetail(), u"file.tif");
    }
    // A string id is looked up; an unknown one leaves no message.
    EXPECT_EQ(sink->ReportError(E_FAIL, stringIdArgument(5003), nullptr), S_OK);
    EXPECT_EQ(errorText(), u"Operation aborted");
    EXPECT_EQ(sink->ReportError(E_FAIL, stringIdArgument(65000), nullptr), S_OK);
    EXPECT_EQ(errorText(), u"-");
}

// When the section path does not fit its buffer, the error is still stored with the reporter's
// text and the path is left out altogether rather than cut short.
TEST_F(ProgressTrackerTest, APathThatDoesNotFitLeavesTheDetailAlone)
{
    char16_t path[ProgressTracker::kSectionPathChars];
    const std::uint32_t codes[] = {0x10001, 0x13005};
    // Codes are passed outermost first and written innermost first.
    ASSERT_TRUE(formatSectionPath(codes, 2, path, std::size(path)));
    EXPECT_EQ(std::u16string(path), u"0x13005\\0x10001");
    // Each code takes ten characters as "0xFFFFFFFF", so sixteen of them with fifteen separators
    // need 175 and a terminator, more than the buffer holds.
    std::vector<std::uint32_t> deep(16, 0xFFFFFFFFu);
    EXPECT_FALSE(formatSectionPath(deep.data(), 16, path, std::size(path)));
    for (std::uint32_t code : deep)
        sink->BeginStage(code, 1.0f);
    EXPECT_EQ(sink->ReportError(E_FAIL, 0, u"where"), S_OK);
    EXPECT_EQ(errorDetail(), u"where");
    for (std::size_t i = 0; i < deep.size(); ++i)
        sink->EndStage(S_OK, nullptr);
}

// A child sink has its own section stack but shares the tracker's stored error and its cancel
// state. Its progress and intermediate results stay with it, and it cannot create children of its
// own.
TEST_F(ProgressTrackerTest, ChildSinksReportErrorsWithTheirOwnPath)
{
    sink->BeginStage(0x5765, 1.0f);
    Holder<IProgressReportCallback> child;
    ASSERT_EQ(sink->CreateChildSink(child.put()), S_OK);
    Holder<IProgressReportCallback> grandchild;
    EXPECT_EQ(child->CreateChildSink(grandchild.put()), E_NOTIMPL);
    child->BeginStage(0x13002, 1.0f);
    // A child answers S_OK here, where the parent sink passes on what the host's dispatch
    // returned.
    EXPECT_EQ(child->ReportProgress(7, 9), S_OK);
    EXPECT_DOUBLE_EQ(tracker->combinedProgress(), 0.0) << "a child's counts never reach its parent";
    EXPECT_EQ(child->ReportIntermediateResult(0x10005, nullptr), S_OK);
    EXPECT_TRUE(host.events.empty());
    // A failing end closes the child's section first: only the parent's
    // path is left.
    child->EndStage(E_INVALIDARG, nullptr);
    EXPECT_EQ(tracker->GetErrorCode(), E_INVALIDARG);
    EXPECT_EQ(errorDetail(), u"0x5765");
    // The child's path follows the detail, then the parent's its own.
    child->BeginStage(0x13001, 1.0f);
    EXPECT_EQ(child->ReportError(E_FAIL, 0, u"view 3 "), S_OK);
    // The three parts are joined without separators: "view 3 " with the reporter's own trailing
    // space, then the child's 0x13001, then the parent's 0x5765.
    EXPECT_EQ(errorDetail(), u"view 3 0x130010x5765");
    child->EndStage(E_FAIL, nullptr);
    // Cancelling is requested on the tracker, and the child notices it both when it asks and in
    // the answer to its next report.
    ASSERT_TRUE(tracker->requestCancel());
    EXPECT_TRUE(child->IsCancelled());
    EXPECT_EQ(child->ReportProgress(1, 1), E_ABORT);
    sink->EndStage(E_ABORT, nullptr);
}

TEST_F(ProgressTrackerTest, ReportsAnsweredByTheDispatchOnceTheSectionIsAnnounced)
{
    sink->BeginStage(0x10001, 1.0f);
    EXPECT_EQ(sink->ReportProgress(1, 4), S_FALSE);
    EXPECT_TRUE(host.events.empty()) << "no progress event before the section is announced";
    // Announces section 0, the outermost one. From here on its progress reports are dispatched to
    // the host as events.
    tracker->markSectionBegun(0);
    tracker->markSectionBegun(5); // not open: ignored
    // The host's answer becomes the reporter's: S_OK comes back as S_OK, and S_FALSE further down
    // as S_FALSE.
    host.dispatchResult = S_OK;
    EXPECT_EQ(sink->ReportProgress(2, 4), S_OK);
    EXPECT_EQ(host.events, std::vector<std::uint32_t>{kAppEventProgress});
    host.dispatchResult = S_FALSE; // headless: heard by no window
    EXPECT_EQ(sink->ReportProgress(3, 4), S_FALSE);
    // The pointer carries the component's number, which ends up in the log line.
    std::int32_t component = 7;
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, &component), S_FALSE);
    EXPECT_EQ(host.takeLines(), std::vector<std::u16string>{u"Scene component number 7 completed"});
    sink->EndStage(S_OK, nullptr);

    // The begin and end notices go to the main queue: the section flag,
    // the processing window with the job's title and the ribbon context.
    host.runPosted();
    EXPECT_EQ(host.windows, (std::vector<std::u16string>{u"show Aligning Images 1", u"hide - 1"}));
    EXPECT_EQ(host.ribbon, (std::vector<bool>{true, false}));
}

// The command runs when a job ends and has lasted at least the configured time; 0.0 lets a job of
// any length qualify.
TEST_F(ProgressTrackerTest, RunsTheCommandOfThePostProcessAction)
{
    host.settings->SetInt32(u"appProcessAction", 2);
    host.settings->SetDouble(u"appProcessActionTime", 0.0);
    host.settings->SetString(u"appProcessExecCmd", u"/opt/notify \"$(processResult)\" $(processId) ;touch FILE");
    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(E_FAIL, nullptr);
    // The result is inserted as a signed decimal, E_FAIL being -2147467259, and so is the job
    // code, 0x5069 being 20585. The rest of the command line is passed on unchanged.
    EXPECT_EQ(host.commands, std::vector<std::u16string>{u"/opt/notify \"-2147467259\" 20585 ;touch FILE"});

    // A job shorter than the action time runs nothing, and so does action 0.
    host.settings->SetDouble(u"appProcessActionTime", 1e9);
    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(S_OK, nullptr);
    host.settings->SetDouble(u"appProcessActionTime", 0.0);
    host.settings->SetInt32(u"appProcessAction", 0);
    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(S_OK, nullptr);
    // The count is still that of the first job, which shows that neither later job started a
    // command.
    EXPECT_EQ(host.commands.size(), 1u);
}

// Pausing works inside ReportProgress: the calling thread is held there until the pause is lifted,
// a single step is granted or the job is cancelled.
TEST_F(ProgressTrackerTest, APausedReporterWaitsUntilAborted)
{
    sink->BeginStage(0x10001, 1.0f);
    tracker->setPauseRequested(true);
    // The first pass after the request only marks the pause.
    EXPECT_EQ(sink->ReportProgress(1, 10), S_FALSE);
    // Starts with a code the tracker is not expected to return, so the final check cannot pass
    // without the reporter having stored its answer.
    std::atomic<HRESULT> second{E_UNEXPECTED};
    std::thread reporter([&] { second = sink->ReportProgress(2, 10); });
    // The reporter can only come back with the abort: it waits in the gate.
    ASSERT_TRUE(tracker->requestCancel());
    reporter.join();
    EXPECT_EQ(second.load(), E_ABORT);
    sink->EndStage(E_ABORT, nullptr);
    EXPECT_FALSE(tracker->pauseRequested()) << "a job's end lifts its pause";
    // The end of the outermost section clears the cancel request too, so the next job does not
    // start out aborted.
    EXPECT_FALSE(sink->IsCancelled());
}

TEST_F(ProgressTrackerTest, ASingleStepLetsOnePausedReportPass)
{
    sink->BeginStage(0x10001, 1.0f);
    tracker->setPauseRequested(true);
    EXPECT_EQ(sink->ReportProgress(1, 10), S_FALSE);
    std::atomic<int> passed{0};
    // Two reports are made against one step: the first uses it up, the second has to wait until
    // the pause is lifted.
    std::thread reporter([&] {
        for (int i = 0; i < 2; ++i) {
            (void)sink->ReportProgress(2 + i, 10);
            passed.fetch_add(1);
        }
    });
    // May run before the reporter waits, so a step has to be kept until a report arrives to use
    // it.
    tracker->requestSingleStep();
    // Only the step lets the first report through while the pause holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline turns a lost step into a failed check instead of an endless wait.
    while (passed.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_TRUE(tracker->pauseRequested());
    // Must come before the join, because the second report is still held in the gate.
    tracker->setPauseRequested(false);
    reporter.join();
    EXPECT_EQ(passed.load(), 2);
    sink->EndStage(S_OK, nullptr);
}

// Threads: run under ThreadSanitizer in CI.
TEST_F(ProgressTrackerTest, ErrorsReportedFromManyThreadsStayWhole)
{
    sink->BeginStage(0x5765, 1.0f);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while the threads run. It
    // makes the details differ, from "view 0 " to "view 3 ".
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Holder<IProgressReportCallback> child;
            if (FAILED(sink->CreateChildSink(child.put())))
                return;
            const std::u16string detail = u"view " + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u" ";
            for (int i = 0; i < 200; ++i) {
                child->BeginStage(0x13002, 1.0f);
                (void)child->ReportError(E_FAIL, textArgument(u"cut failed"), detail.c_str());
                (void)child->ReportProgress(1, 2);
                child->EndStage(S_OK, nullptr);
                Holder<IString> text;
                Holder<IString> where;
                (void)tracker->GetErrorText(text.put());
                (void)tracker->GetErrorDetail(where.put());
                const std::u16string seen = where ? stringText(where) : u"";
                // All threads use the same message and the same two section codes, so these hold
                // for whichever thread reported last. The view number is not compared, since it
                // may be another thread's.
                if (!text || std::u16string(stringText(text)) != u"cut failed" ||
                    seen.find(u"0x130020x5765") == std::u16string::npos)
                    ++torn;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    sink->EndStage(S_OK, nullptr);
}

TEST(JobTexts, TitlesStepTextsAndMessagesComeFromTheirTables)
{
    char16_t buffer[1024];
    EXPECT_EQ(std::u16string(jobTitleText(0x10001, buffer, std::size(buffer))), u"Aligning Images");
    EXPECT_EQ(std::u16string(jobShortText(0x10000, buffer, std::size(buffer))), u"Adding Images");
    // Adding images has a short text, as read just above, but no window title; the two come from
    // separate lookups.
    EXPECT_EQ(jobTitleText(0x10000, buffer, std::size(buffer)), nullptr);
    EXPECT_EQ(jobTitleText(0x10003, nullptr, 0), nullptr) << "feature detection shows no window";
    // A null buffer of size 0 is allowed and asks just whether a title exists: the answer is
    // non-null here and null for feature detection.
    EXPECT_NE(jobTitleText(0x5035, nullptr, 0), nullptr);
    EXPECT_EQ(std::u16string(jobTitleText(0x14, buffer, std::size(buffer))), u"Importing Image Selection");
    EXPECT_EQ(std::u16string(jobTitleText(0x5072, buffer, std::size(buffer))), u"Importing");
    // S_FALSE is a success code and gets no message. E_ABORT gives 5003, the id that reads
    // "Operation aborted" in the placeholder test.
    EXPECT_EQ(errorMessageId(S_FALSE), 0u);
    EXPECT_EQ(errorMessageId(E_ABORT), 5003u);
    EXPECT_EQ(errorMessageId(static_cast<HRESULT>(0x8C000001u)), 5066u);
    EXPECT_EQ(errorMessageId(static_cast<HRESULT>(0x80001234u)), 5000u);
}

} // namespace
} // namespace vm
