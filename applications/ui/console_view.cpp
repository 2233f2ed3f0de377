/*
 * Computes what the console shows: the log lines in view, both scroll ranges and the running job
 * with its bar. Application events adjust the scroll position and the job and ask for a repaint;
 * paint then builds a ConsoleFrame from the log and stores the new ranges, which later events and
 * scrolls are judged against. The geometry lives in free functions without state. The vertical
 * position is kept unclamped between paints, and paint clamps only the copy it puts in the frame.
 */
#include "applications/ui/console_view.h"

#include "applications/app/members/job_texts.h"
#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/templates/message_template.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vm {

namespace {

// Room below the last line: the job line and the margins.
constexpr std::int64_t kBottomRoom = 23;
// The bar costs ten more here and ten fewer in kFurtherLinesRoomWithBar, so both pairs must change
// together.
constexpr std::int64_t kBottomRoomWithBar = 33;
// How many lines past the first one a paint measures, without and with a
// horizontal bar.
constexpr std::int32_t kFurtherLinesRoom = 25;
constexpr std::int32_t kFurtherLinesRoomWithBar = 15;
constexpr std::int32_t kRightRoom = 10;

// Callers compute in 64 bits and narrow only here. A negative value means the content fits, and it
// becomes 0, an empty range.
std::int32_t clampRange(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, kConsoleMaxRange));
}

std::int32_t furtherLines(std::int32_t height, bool horizontalBar)
{
    return (height + (horizontalBar ? kFurtherLinesRoomWithBar : kFurtherLinesRoom)) / kConsoleLineHeight;
}

} // namespace

std::int32_t consoleVerticalRange(std::uint64_t lineCount, std::int32_t height, bool horizontalBar)
{
    // Beyond this many lines the range is at its limit anyway.
    const auto lines = static_cast<std::int64_t>(std::min<std::uint64_t>(lineCount, std::uint64_t{1} << 40));
    // An empty log in a window 100 high gives 23 - 100 = -77, which is clamped to 0.
    const std::int64_t room = horizontalBar ? kBottomRoomWithBar : kBottomRoom;
    return clampRange(kConsoleLineHeight * lines + room - height);
}

std::int32_t consoleFirstLine(std::int32_t visiblePosition)
{
    return (visiblePosition - kConsoleMargin) / kConsoleLineHeight;
}

std::int32_t consoleHorizontalRange(std::int32_t widestLine, std::int32_t width)
{
    return clampRange(std::int64_t{widestLine} - width + kRightRoom);
}

bool consoleAtBottom(std::int32_t position, std::int32_t previousRange)
{
    // Being within the slack of the end counts as the bottom, so the view need not sit exactly on
    // the last position to keep following.
    return std::int64_t{position} > std::int64_t{previousRange} - kConsoleBottomSlack;
}

std::u16string_view consoleLineText(std::u16string_view line) { return line.substr(0, kConsoleMaxLineChars); }

std::u16string consoleJobProgressText(const ConsoleJob& job)
{
    // The cast truncates, so 0.999 shows as 99 and 100 appears only when the job's progress
    // reaches 1.
    const std::int32_t percent = static_cast<std::int32_t>(job.progress * 100);
    float seconds = job.remaining;
    const auto int32 = static_cast<std::uint32_t>(TemplateValueType::Int32);
    const auto single = static_cast<std::uint32_t>(TemplateValueType::Float);
    char16_t buffer[256];
    // An estimate below one second, negative ones included, selects the text without a time. The
    // arguments are passed by address, each with its type code, so the code must match the
    // variable's real type.
    const char16_t* text = seconds < 1.0f
                               ? formatResourceString(buffer, std::size(buffer), kConsoleProgressText, 1, "percent",
                                                      int32, &percent)
                               : formatResourceString(buffer, std::size(buffer), kConsoleProgressTimeText, 2, "percent",
                                                      int32, &percent, "seconds", single, &seconds);
    return text ? std::u16string(text) : std::u16string();
}

std::int32_t consoleJobBarWidth(double progress)
{
    // The negated test also catches NaN, which would otherwise reach the integer cast.
    if (!(progress > 0))
        return 0;
    // A progress of 0.256 gives a width of 25, and anything above 1 stays at 100.
    return static_cast<std::int32_t>(std::min(progress, 1.0) * 100);
}

ConsoleJobLayout consoleJobLayout(std::int64_t left, std::int64_t top, std::int32_t nameWidth, double progress)
{
    ConsoleJobLayout layout;
    layout.nameLeft = left + kConsoleJobNameOffset;
    // Positions chain from left to right, so the box and the text after it move with the name's
    // width; a negative width counts as zero. The bar starts one unit inside the outline on the
    // left and top.
    const std::int64_t box = layout.nameLeft + std::max(nameWidth, 0) + kConsoleJobBoxGap;
    layout.outline = {box, top + kConsoleJobBoxTop, box + kConsoleJobBoxWidth, top + kConsoleJobBoxBottom};
    const std::int64_t barTop = top + kConsoleJobBoxTop + 1;
    layout.bar = {box + 1, barTop, box + 1 + consoleJobBarWidth(progress), barTop + kConsoleJobBarHeight};
    layout.textLeft = box + kConsoleJobTextOffset;
    return layout;
}

std::int64_t ConsoleFrame::lineTop(std::size_t index) const
{
    // The index counts from the frame's first line, not from the start of the log. At a position
    // of the margin plus three lines, first is 3 and index 0 lands at 0.
    return std::int64_t{kConsoleLineHeight} * (first + static_cast<std::int64_t>(index)) - visiblePosition +
           kConsoleMargin;
}

ConsoleView::ConsoleView(ILogFile* log, ProgressTracker* tracker) : log_(log), tracker_(tracker) {}

std::uint32_t ConsoleView::companionViewType(std::uint32_t dimensionClass) const
{
    switch (dimensionClass) {
    case 1:
        return 5;
    case 2:
        return 10;
    default:
        return 0;
    }
}

void ConsoleView::windowCreated()
{
    ClientWindow::windowCreated();
    releaseInput();
}

void ConsoleView::onAppEvent(std::uint32_t code, void* data)
{
    (void)data;
    bool forced = false;
    switch (code) {
    case kAppEventProcessingBegins:
    case kAppEventProcessingEnds:
        forced = true;
        break;
    case kAppEventProgress:
        break;
    case kAppEventLogLineAdded:
        // vRange_ is the range of the last paint and does not include the new line yet, so the
        // position is set past it and paint clamps it to the range it then computes.
        if (atBottom_)
            vPos_ = vRange_ + kConsoleFollowStep;
        request(false);
        break;
    case kAppEventLogCleared:
        // Position and range are reset together, so the next bottom test does not measure against
        // the range of the log that was cleared.
        vPos_ = 0;
        vRange_ = 0;
        request(false);
        break;
    default:
        return;
    }
    // readJob must stay on the left of the ||: it refreshes job_, and a forced event would
    // otherwise skip it and repaint the old job.
    if (readJob() || forced)
        request(true);
}

bool ConsoleView::readJob()
{
    std::optional<ConsoleJob> found;
    if (tracker_) {
        const std::uint32_t open = std::min(tracker_->runningStages(), ProgressTracker::kMaxOpenSections);
        char16_t name[256];
        // The search runs from the highest open index down to 0 and stops at the first stage that
        // has a short text; with three open it tries 2, 1, 0.
        for (std::uint32_t i = open; i-- > 0 && !found;) {
            const std::uint32_t kind = tracker_->stageCodeAt(i);
            if (!jobShortText(kind, name, std::size(name)))
                continue;
            ConsoleJob job;
            job.kind = kind;
            job.name = name;
            job.remaining = tracker_->estimateRemainingTime(i, &job.progress);
            found = std::move(job);
        }
    }
    // Only the appearance, disappearance or kind of the job counts as a change. Moved progress is
    // stored but asks for no repaint here. The comparison must come before the move below, which
    // empties found and replaces job_.
    const bool changed = found.has_value() != job_.has_value() || (found && found->kind != job_->kind);
    job_ = std::move(found);
    return changed;
}

void ConsoleView::request(bool erase)
{
    if (erase) {
        // One erasing repaint is enough until the next paint.
        if (erasePending_)
            return;
        erasePending_ = true;
    }
    // Plain requests are passed on each time; only erasing ones are merged, until paint clears the
    // flag.
    if (invalidate_)
        invalidate_(erase);
}

void ConsoleView::copyLines(ConsoleFrame& frame, std::uint64_t count, std::int32_t further) const
{
    frame.lines.clear();
    if (!log_ || frame.first < 0)
        return;
    const auto from = static_cast<std::uint64_t>(frame.first);
    const std::uint64_t end = std::min<std::uint64_t>(count, from + static_cast<std::uint64_t>(further) + 1);
    for (std::uint64_t i = from; i < end; ++i) {
        StringHolder copy;
        // The log may have been cleared since it was counted.
        if (FAILED(log_->copyLogLine(i, copy.put())) || !copy)
            break;
        frame.lines.emplace_back(consoleLineText(stringText(copy.get())));
    }
}

ConsoleFrame ConsoleView::paint(std::int32_t width, std::int32_t height, const TextMeasure& measure)
{
    ConsoleFrame frame;
    frame.width = std::max(width, 0);
    frame.height = std::max(height, 0);
    // This must run before vRange_ is replaced below, because the position was set against the
    // range of the previous paint.
    atBottom_ = consoleAtBottom(vPos_, vRange_);
    const std::uint64_t count = log_ ? log_->logLineCount() : 0;
    auto layOut = [&](bool horizontalBar) {
        frame.vRange = consoleVerticalRange(count, frame.height, horizontalBar);
        frame.visiblePosition = std::clamp(vPos_, 0, frame.vRange);
        frame.first = consoleFirstLine(frame.visiblePosition);
        copyLines(frame, count, furtherLines(frame.height, horizontalBar));
    };
    // The vertical range depends on whether there is a horizontal bar, and the bar depends on the
    // lines in view. So the first pass assumes no bar, and a second pass follows if the lines
    // prove too wide. The widths are not measured again, so the two cannot alternate.
    layOut(false);
    std::int32_t widest = 0;
    if (measure) {
        // Only the lines in view are measured, so the horizontal range can change while scrolling
        // vertically.
        for (const std::u16string& line : frame.lines)
            widest = std::max(widest, measure(line));
    }
    frame.hRange = consoleHorizontalRange(widest, frame.width);
    if (frame.hRange > 0)
        layOut(true);
    // Unlike the vertical position, the clamped value is stored back, so a narrower range loses
    // the old offset.
    hPos_ = std::clamp(hPos_, 0, frame.hRange);
    frame.hPosition = hPos_;
    frame.textWidth = std::max(frame.width - (frame.verticalBar() ? kConsoleBarThickness : 0), 0);
    frame.textHeight = std::max(frame.height - (frame.horizontalBar() ? kConsoleBarThickness : 0), 0);
    frame.job = job_;
    if (job_)
        frame.jobText = consoleJobProgressText(*job_);
    vRange_ = frame.vRange;
    hRange_ = frame.hRange;
    first_ = frame.first;
    erasePending_ = false;
    return frame;
}

void ConsoleView::userScrolledVertically(std::int32_t position)
{
    vPos_ = position;
    // Leaving the end stops following at once, even if a line arrives before the next paint; a
    // scroll to the end takes effect when paint tests the position.
    if (position < vRange_)
        atBottom_ = false;
    request(false);
}

void ConsoleView::userScrolledHorizontally(std::int32_t position)
{
    hPos_ = std::clamp(position, 0, hRange_);
    request(false);
}

std::vector<std::u16string> ConsoleView::logLines() const
{
    std::vector<std::u16string> lines;
    if (!log_)
        return lines;
    // The count is read once, so lines logged during the copy are left out, and a log cleared
    // meanwhile ends the loop early with the lines copied so far.
    const std::uint64_t count = log_->logLineCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        StringHolder copy;
        if (FAILED(log_->copyLogLine(i, copy.put())) || !copy)
            break;
        lines.emplace_back(consoleLineText(stringText(copy.get())));
    }
    return lines;
}

} // namespace vm
