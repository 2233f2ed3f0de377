/*
 * Runs TerminalReport against a temporary file and compares the text it wrote, once as a plain
 * stream and once as a terminal. Stage notices are given to the report directly or, in the last
 * two tests, through the listener from createTerminalStageListener. A real progress tracker
 * supplies the percentage that refresh draws and the reason the listener adds to a failed stage.
 * Where both are used, the tracker's own BeginStage and EndStage are called beside the report's
 * notices, since the two keep separate stage state.
 */
#include "applications/app/program/terminal_report.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/members/job_texts.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/tasks/processing_notifications.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vm {
namespace {

// What the report wrote, read back from its stream.
class Captured {
public:
    // The file has no name to clean up and is removed when closed. Tests declare this object
    // before the report, so the stream is closed only after the report is gone.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    std::FILE* stream() { return file_; }
    std::string text()
    {
        // A stream needs a flush or a reposition between writing and reading. Reading runs to the
        // end of the file, so text can be called again and gives the whole output each time.
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        // An int keeps EOF apart from a byte of value 0xFF.
        for (int c; (c = std::fgetc(file_)) != EOF;)
            out.push_back(static_cast<char>(c));
        return out;
    }

private:
    std::FILE* file_;
};

bool hasControlCharacters(const std::string& text)
{
    // The cast keeps bytes of UTF-8 text, which are negative where char is signed, from counting
    // as control characters. Tab, carriage return and escape do count.
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            return true;
    return false;
}

TEST(TerminalReport, WithoutATerminalEachStageHasAStartAndAnEndLine)
{
    Captured out;
    TerminalReport report(out.stream(), false);
    report.stageBegan("Aligning");
    report.stageBegan("Detecting features");
    // A section inside one of the same title adds no lines.
    report.stageBegan("Detecting features");
    // Ends the inner stage, which printed no start line, so this end is silent too. The later end
    // with 2.4 seconds belongs to the outer stage and gives "done in 0:02".
    report.stageEnded("Detecting features", S_OK, 1);
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    // Gives the tracker an open stage, so that the missing progress line is due to the stream not
    // being a terminal.
    sink->BeginStage(1, 1.0f);
    report.refresh(static_cast<ProgressTracker*>(sink.get())); // draws nothing off a terminal
    sink->EndStage(S_OK, nullptr);
    report.stageEnded("Detecting features", S_OK, 2.4);
    report.printLine("-add 'x.jpg': the file does not exist (0x80070002)");
    // 3725 seconds are one hour, two minutes and five seconds, shown as 1:02:05. The reason goes
    // before the code.
    report.stageEnded("Aligning", E_FAIL, 3725, "too few images");
    EXPECT_EQ(out.text(), "Veldmark: Aligning: started\n"
                          "Veldmark: Detecting features: started\n"
                          "Veldmark: Detecting features: done in 0:02\n"
                          "Veldmark: -add 'x.jpg': the file does not exist (0x80070002)\n"
                          "Veldmark: Aligning: failed after 1:02:05: too few images (0x80004005)\n");
    EXPECT_FALSE(hasControlCharacters(out.text()));
    EXPECT_TRUE(report.failureShown());
}

// On a terminal the open stage is one line redrawn in place, cleared before
// any other line.
TEST(TerminalReport, OnATerminalTheOpenStageIsRedrawnInPlace)
{
    Captured out;
    TerminalReport report(out.stream(), true);
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    sink->BeginStage(1, 1.0f);
    report.stageBegan("Aligning");
    report.stageBegan("Matching");
    (void)sink->ReportProgress(1, 2);
    report.refresh(tracker);
    // Relies on following the first call within a quarter of a second, the shortest time between
    // two draws.
    report.refresh(tracker); // within the redraw interval: nothing
    report.stageEnded("Matching", S_OK, 1);
    report.stageEnded("Aligning", E_ABORT, 1);
    sink->EndStage(E_ABORT, nullptr);
    const std::string text = out.text();
    // The carriage return and "\033[K" go back to the first column and erase the line. One step of
    // two gives 50%, and the titles of both open stages are joined. The text stops before the time
    // still to go, which depends on the clock.
    EXPECT_EQ(text.rfind("\r\033[KAligning: Matching  50%  0:00 elapsed, about ", 0), 0u) << text;
    EXPECT_NE(text.find(" left\r\033[KVeldmark: Matching: done in 0:01\nVeldmark: Aligning: cancelled after 0:01\n"),
              std::string::npos)
        << text;
    // E_ABORT ends a stage as cancelled, which does not count as a failure.
    EXPECT_FALSE(report.failureShown());
}

TEST(TerminalReport, DurationsReadAsClockTimes)
{
    EXPECT_EQ(formatDuration(0), "0:00");
    // The seconds are rounded before they are split into minutes, so this gives 1:00 and not 0:60.
    EXPECT_EQ(formatDuration(59.6), "1:00");
    EXPECT_EQ(formatDuration(3599), "59:59");
    EXPECT_EQ(formatDuration(3600), "1:00:00");
    EXPECT_EQ(formatDuration(-1), "0:00");
    // Zero divided by zero is NaN, which reads as no time at all, like a negative duration.
    EXPECT_EQ(formatDuration(0.0 / 0.0), "0:00");
}

// The listener speaks only of stages with a title, and names a failed
// job's reason when the tracker holds it.
TEST(TerminalReport, TheStageListenerEchoesTitledStages)
{
    Captured out;
    TerminalReport report(out.stream(), false);
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    // The same tracker serves as the listener's status, so an error reported to the sink is what
    // the listener finds as the reason.
    auto* status = static_cast<ProgressTracker*>(sink.get());
    Holder<IAppEventListener> listener;
    ASSERT_EQ(createTerminalStageListener(listener.put(), &report, status), S_OK);
    ASSERT_NE(jobTitleText(kSavingProjectStage, nullptr, 0), nullptr);
    char16_t title[1024];
    // The expected title is taken from jobTitleText, so the test does not depend on its wording.
    // Copying each unit to a char only suits an ASCII title.
    const std::string saving = [&] {
        const char16_t* t = jobTitleText(kSavingProjectStage, title, std::size(title));
        std::string s;
        for (const char16_t* p = t; *p; ++p)
            s.push_back(static_cast<char>(*p));
        return s;
    }();

    ProcessingBeginRecord begin = {};
    begin.values[0] = kSavingProjectStage;
    EXPECT_EQ(listener->onAppEvent(kAppEventProcessingBegins, &begin), S_OK);
    // The error must reach the tracker before the end notice below, because the listener asks for
    // the reason when that notice arrives.
    sink->BeginStage(kSavingProjectStage, 1.0f);
    (void)sink->ReportError(E_FAIL, textArgument(u"the disk is full"), nullptr);
    sink->EndStage(E_FAIL, nullptr);
    // Carries the result, the stage code and, as its last value, the 1.0 second that is printed as
    // 0:01.
    SectionResult ended{E_FAIL, kSavingProjectStage, 0, 0, nullptr, 1.0};
    EXPECT_EQ(listener->onAppEvent(kAppEventProcessingEnds, &ended), S_OK);
    // An untitled stage and an event without data say nothing.
    ProcessingBeginRecord untitled = {};
    untitled.values[0] = 0x7FFF1234;
    EXPECT_EQ(listener->onAppEvent(kAppEventProcessingBegins, &untitled), S_OK);
    EXPECT_EQ(listener->onAppEvent(kAppEventProcessingEnds, nullptr), S_OK);

    EXPECT_EQ(out.text(), "Veldmark: " + saving + ": started\nVeldmark: " + saving +
                              ": failed after 0:01: the disk is full (0x80004005)\n");
}

// The three text imports name their stages on the terminal as in the
// processing window.
TEST(TerminalReport, TheTextImportStagesAreNamed)
{
    Captured out;
    TerminalReport report(out.stream(), false);
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    Holder<IAppEventListener> listener;
    ASSERT_EQ(createTerminalStageListener(listener.put(), &report, static_cast<ProgressTracker*>(sink.get())), S_OK);
    // No stage is ended in between, so the later ones open inside the earlier; each still gets a
    // line because the titles differ.
    for (std::uint32_t code : {0x5076u, 0x5077u, 0x5078u}) {
        ProcessingBeginRecord begin = {};
        begin.values[0] = code;
        EXPECT_EQ(listener->onAppEvent(kAppEventProcessingBegins, &begin), S_OK);
    }
    EXPECT_EQ(out.text(), "Veldmark: Importing Flight Log: started\n"
                          "Veldmark: Importing Ground Control Points: started\n"
                          "Veldmark: Importing Control Points Measurements: started\n");
}

} // namespace
} // namespace vm
