// The console: the client that shows the application log, pinned to its
// last line while the user has not scrolled up, and under it one line for
// the running job (its short name, a progress box and the percentage with
// the time still to go).
//
// The lines are copies: every paint copies the lines it draws out of the
// log (`copyLogLine`), so another thread clearing the log meanwhile cannot
// pull a line from under the painter. A line is at most 511 characters.
//
// The model keeps the scroll positions and computes each paint's layout
// from the client size and a text measure; the Qt widget paints the
// returned frame and passes the user's scrolling back.
//
// Threads: the user-interface thread only; the log and the tracker may be
// written by any thread.
#pragma once

#include "applications/ui/client_window.h"
#include "applications/ui/visual_style.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct ILogFile;
class ProgressTracker;

inline constexpr std::uint32_t kConsoleViewType = 12;

inline constexpr std::int32_t kConsoleLineHeight = 13;
inline constexpr std::int32_t kConsoleMargin = 5;
// A position far below any range: the view shows the last line.
inline constexpr std::int32_t kConsolePinnedPosition = 13000000;
// How far above the previous range the position may be and still count as
// at the bottom.
inline constexpr std::int32_t kConsoleBottomSlack = 39;
// Added to the range when a line arrives at the bottom, so the position
// stays past the end however the range grows.
inline constexpr std::int32_t kConsoleFollowStep = 13000;
// The overlay bars take this much of the text area.
inline constexpr std::int32_t kConsoleBarThickness = 12;
inline constexpr std::size_t kConsoleMaxLineChars = 511;
// Ranges stop here, so that a range plus the follow step stays an int.
inline constexpr std::int32_t kConsoleMaxRange = 0x3FFFFFFF;

inline constexpr StyleRgb kConsoleBackground{0, 0, 0};
inline constexpr StyleRgb kConsoleTextColour{128, 128, 128};
inline constexpr StyleRgb kConsoleJobBackground{0, 0, 16};
inline constexpr StyleRgb kConsoleProgressColour{85, 160, 255};

// The job line, left to right: ">>", the name this far after its start,
// the progress box this far after the name, its outline (box width and
// rows from the line's top), the bar inside it, and the text this far
// after the box's start.
inline constexpr std::int32_t kConsoleJobNameOffset = 17;
inline constexpr std::int32_t kConsoleJobBoxGap = 5;
inline constexpr std::int32_t kConsoleJobBoxWidth = 102;
inline constexpr std::int32_t kConsoleJobBoxTop = 2;
inline constexpr std::int32_t kConsoleJobBoxBottom = 9;
inline constexpr std::int32_t kConsoleJobBarHeight = 6;
inline constexpr std::int32_t kConsoleJobTextOffset = 108;
// "$(percent)% completed." and the same with the seconds still to go.
inline constexpr std::uint32_t kConsoleProgressText = 4964;
inline constexpr std::uint32_t kConsoleProgressTimeText = 4965;

// The layout's arithmetic. Divisions are C++'s, toward zero.
// max(0, 13 n − H + 23), or max(0, 13 n + 33 − H) with a horizontal bar;
// at most kConsoleMaxRange.
std::int32_t consoleVerticalRange(std::uint64_t lineCount, std::int32_t height, bool horizontalBar);
// (visible position − 5) / 13.
std::int32_t consoleFirstLine(std::int32_t visiblePosition);
// max(0, widest − W + 10).
std::int32_t consoleHorizontalRange(std::int32_t widestLine, std::int32_t width);
// Whether the position counts as at the bottom of the previous range.
bool consoleAtBottom(std::int32_t position, std::int32_t previousRange);
// The line cut to the longest a console line may be.
std::u16string_view consoleLineText(std::u16string_view line);

// The job the console shows: the innermost open section whose kind has a
// short name.
struct ConsoleJob {
    std::uint32_t kind = 0;
    std::u16string name;
    double progress = 0;
    float remaining = 0;
};

// "$(percent)% completed.", with the time remaining from one second on;
// empty when the text cannot be formed.
std::u16string consoleJobProgressText(const ConsoleJob& job);
// The progress bar's width inside the box.
std::int32_t consoleJobBarWidth(double progress);

// Where the job line's parts go, for a line whose top is `top`, starting
// at `left`, with a name `nameWidth` pixels wide.
struct ConsoleRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    friend bool operator==(const ConsoleRect&, const ConsoleRect&) = default;
};
struct ConsoleJobLayout {
    std::int64_t nameLeft = 0;
    // The box's one-pixel outline, corners included, and the bar inside.
    ConsoleRect outline;
    ConsoleRect bar;
    std::int64_t textLeft = 0;
};
ConsoleJobLayout consoleJobLayout(std::int64_t left, std::int64_t top, std::int32_t nameWidth, double progress);

// What one paint draws, in client coordinates.
struct ConsoleFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t vRange = 0;
    std::int32_t hRange = 0;
    std::int32_t visiblePosition = 0;
    std::int32_t hPosition = 0;
    std::int32_t first = 0;
    // The text area: the bars take their thickness off the right and the
    // bottom.
    std::int32_t textWidth = 0;
    std::int32_t textHeight = 0;
    // Copies of the lines from `first` on.
    std::vector<std::u16string> lines;
    std::optional<ConsoleJob> job;
    std::u16string jobText;

    bool verticalBar() const { return vRange > 0; }
    bool horizontalBar() const { return hRange > 0; }
    std::int32_t textLeft() const { return kConsoleMargin - hPosition; }
    // The top of drawn line `index` (0 is `first`); the job line is the
    // one after the last drawn line.
    std::int64_t lineTop(std::size_t index) const;
    std::int64_t jobTop() const { return lineTop(lines.size()); }
};

class ConsoleView final : public ClientWindow {
public:
    using TextMeasure = std::function<std::int32_t(std::u16string_view)>;
    // Asks the window to repaint; `erase` repaints the whole ground.
    using Invalidate = std::function<void(bool erase)>;

    // Both borrowed and may be null (no lines, no job); they outlive the
    // view.
    ConsoleView(ILogFile* log, ProgressTracker* tracker);

    std::uint32_t companionViewType(std::uint32_t dimensionClass) const override;
    std::uint32_t defaultCompanionViewType() const override { return 16; }
    void onAppEvent(std::uint32_t code, void* data) override;
    // The console takes no interaction input.
    void windowCreated() override;

    void setInvalidate(Invalidate invalidate) { invalidate_ = std::move(invalidate); }

    // Lays out one paint of a client of `width` × `height`, measuring the
    // drawn lines with `measure`, and keeps the ranges for the next one.
    ConsoleFrame paint(std::int32_t width, std::int32_t height, const TextMeasure& measure);

    // The user moved the vertical or horizontal bar.
    void userScrolledVertically(std::int32_t position);
    void userScrolledHorizontally(std::int32_t position);

    // Every line of the log, copied and cut, in order.
    std::vector<std::u16string> logLines() const;

    std::int32_t vPos() const { return vPos_; }
    std::int32_t hPos() const { return hPos_; }
    std::int32_t vRange() const { return vRange_; }
    std::int32_t hRange() const { return hRange_; }
    std::int32_t first() const { return first_; }
    bool atBottom() const { return atBottom_; }
    const std::optional<ConsoleJob>& job() const { return job_; }

private:
    // Re-reads the job; true when its kind changed.
    bool readJob();
    void copyLines(ConsoleFrame& frame, std::uint64_t count, std::int32_t further) const;
    void request(bool erase);

    ILogFile* log_;
    ProgressTracker* tracker_;
    Invalidate invalidate_;
    std::int32_t vPos_ = kConsolePinnedPosition;
    std::int32_t hPos_ = 0;
    std::int32_t vRange_ = 0;
    std::int32_t hRange_ = 0;
    std::int32_t first_ = 0;
    bool atBottom_ = true;
    bool erasePending_ = false;
    std::optional<ConsoleJob> job_;
};

} // namespace vm
