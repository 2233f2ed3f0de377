/*
 * Turns facts about one image into the text, size and place of a small panel. layoutPanel drives
 * the work: buildPanelText writes the blocks, the caller's measure function sizes them, panelSize
 * combines the sizes and panelRect anchors the result in the client area. The blocks go through
 * one BlockWriter into a shared buffer in the order title, left, right, bottom, so a long early
 * block leaves less room for later ones. panelImage and panelRepaintRect stand apart and help the
 * caller choose the image and the area to redraw.
 */
#include "applications/ui/image_info_panel.h"

#include "applications/app/members/job_texts.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/degree_text.h"
#include "applications/core/text/text_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace vm {

namespace {

constexpr std::uint32_t kInvalidImageText = 8332;
constexpr std::uint32_t kFocalText = 8333;
constexpr std::uint32_t kPrincipalPointText = 8334;
constexpr std::uint32_t kCoordinatesText = 8335;
constexpr std::uint32_t kLockedPoseText = 8336;
constexpr std::uint32_t kRelativePoseText = 8337;
constexpr std::uint32_t kRegisteredText = 8338;
constexpr std::uint32_t kDraftText = 8339;
constexpr std::uint32_t kFixedText = 8340;
constexpr std::uint32_t kDisabledText = 8341;
constexpr std::uint32_t kNotEnoughMatchesText = 8342;
constexpr std::uint32_t kNotEnoughTiePointsText = 8343;
constexpr std::uint32_t kLowInitialConfidenceText = 8344;
constexpr std::uint32_t kLowConfidenceText = 8345;
constexpr std::uint32_t kScaleNotStableText = 8346;
constexpr std::uint32_t kFeaturesText = 8347;
constexpr std::uint32_t kInliersText = 8348;

constexpr double kFocalMillimetres = 35.0; // focal lengths shown as on a 35 mm frame

// Message arguments carry a pointer to their value beside one of these tags, so the tag has to
// match the variable's real type: a double passed under kFloat would be misread.
constexpr auto kInt32 = static_cast<std::uint32_t>(TemplateValueType::Int32);
constexpr auto kFloat = static_cast<std::uint32_t>(TemplateValueType::Float);
constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);

// Writes the blocks one after another into the shared buffer. Every append
// is cut to the room left with the block's terminator, so the buffer's end
// is never passed; a block that finds no room at all is absent.
class BlockWriter {
public:
    // While a block is open, cursor_ stays below end_ and points at the block's terminator; that
    // is what lets append subtract 1 from the room without wrapping.
    explicit BlockWriter(PanelText& text) : cursor_(text.buffer), end_(text.buffer + kPanelTextUnits) {}

    char16_t* begin()
    {
        if (cursor_ >= end_)
            return nullptr;
        // Set only when there is room, so after a null return the appends and end() do nothing.
        // The terminator written here makes a block without lines a valid empty string.
        open_ = true;
        *cursor_ = u'\0';
        return cursor_;
    }
    void append(std::u16string_view text)
    {
        if (!open_)
            return;
        // One unit is kept for the terminator. With 5 units left, 4 characters of a longer text
        // are copied and the fifth unit takes the zero.
        const std::size_t room = static_cast<std::size_t>(end_ - cursor_) - 1;
        const std::size_t n = std::min(room, text.size());
        std::copy_n(text.data(), n, cursor_);
        cursor_ += n;
        *cursor_ = u'\0';
    }
    void appendNarrow(const char* text)
    {
        std::u16string wide;
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
        // wrong UTF-16 unit.
        for (const char* c = text; *c; ++c)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
        append(wide);
    }
    // A string resource expanded with `count` named arguments; left out
    // when it cannot be expanded.
    void appendResource(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments)
    {
        StringHolder expanded;
        if (const char16_t* text = formatMessageTemplate(id, count, arguments, expanded))
            append(text);
    }
    void appendResource(std::uint32_t id) { appendResource(id, 0, nullptr); }
    void end()
    {
        // Steps past the terminator so the next block starts behind it. If the terminator filled
        // the last unit, the cursor now equals end_ and the next begin() returns null.
        if (open_)
            ++cursor_;
        open_ = false;
    }
    // Drops a newline that ends the open block.
    void trimNewline(const char16_t* start)
    {
        // The comparison with start comes first: in an empty block, cursor_[-1] would belong to
        // the block before. Moving the cursor back with the newline keeps it on the terminator, as
        // end() expects.
        if (open_ && cursor_ > start && cursor_[-1] == u'\n')
            *--cursor_ = u'\0';
    }

private:
    char16_t* cursor_;
    char16_t* const end_;
    bool open_ = false;
};

// Formats one short piece of text; output beyond 511 characters is cut by vsnprintf, and a
// formatting error gives an empty string.
std::string printed(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(line);
}

void appendFocal(BlockWriter& writer, double normalisedFocal)
{
    // Scales a focal length given as a fraction of the larger side: 0.8 becomes 28. It is narrowed
    // to float because the argument is tagged kFloat.
    const float focal = static_cast<float>(normalisedFocal * kFocalMillimetres);
    const MessageArgument arguments[] = {{"focal", kFloat, &focal}};
    writer.appendResource(kFocalText, 1, arguments);
}

void appendPrincipalPoint(BlockWriter& writer, double u, double v, std::uint32_t width, std::uint32_t height)
{
    const double side = std::max(width, height);
    // Converts to whole pixels, dropping the fraction towards zero. For a 4000 by 3000 image, u =
    // 0.0123 gives 49.2 and so 49, while u = 0.0002 gives 0.8 and so 0; when both come out 0 the
    // line is left out.
    const auto pu = static_cast<std::int32_t>(std::trunc(u * side));
    const auto pv = static_cast<std::int32_t>(std::trunc(v * side));
    if (std::abs(pu) + std::abs(pv) == 0)
        return;
    const MessageArgument arguments[] = {{"u", kInt32, &pu}, {"v", kInt32, &pv}};
    writer.appendResource(kPrincipalPointText, 2, arguments);
}

void appendTitle(BlockWriter& writer, std::uint32_t options, const char16_t* path)
{
    // The name bit governs the whole title; the full-path bit merely changes its form and shows
    // nothing alone.
    if (!path || !(options & kPanelTitleName))
        return;
    writer.append((options & kPanelTitleFullPath) ? path : fileNamePart(path));
}

void appendPosition(BlockWriter& writer, const PanelInputFacts& input)
{
    if (input.systemName) {
        const MessageArgument arguments[] = {{"name", kWide, input.systemName}};
        writer.appendResource(kCoordinatesText, 1, arguments);
    }
    // Geographic form needs a system name as well as the flag; otherwise the raw numbers are
    // printed as X, Y and Z. Here y is the latitude and x the longitude, and a failed conversion
    // leaves its label without a value.
    if (input.systemName && input.geographic) {
        char16_t angle[64];
        writer.append(u"lat: ");
        if (formatLatitudeDms(input.y, std::size(angle), angle) >= 0)
            writer.append(angle);
        writer.append(u"\nlon: ");
        if (formatLongitudeDms(input.x, std::size(angle), angle) >= 0)
            writer.append(angle);
        writer.appendNarrow(printed("\nalt : %.2f\n", input.z).c_str());
        return;
    }
    writer.appendNarrow(printed("X: %.2f\nY: %.2f\nZ: %.2f\n", input.x, input.y, input.z).c_str());
}

void appendPoseState(BlockWriter& writer, const PanelInputFacts& input)
{
    // A locked pose hides the relative-pose lines altogether. The lock is read from positionFlags;
    // the same bit value 0x400 in poseFlags means fixed.
    if (input.hasPositionPrior && (input.positionFlags & kPanelPoseLocked)) {
        writer.appendResource(kLockedPoseText);
        return;
    }
    const std::uint32_t flags = input.poseFlags;
    if (!input.hasPosePrior || !(flags & (kPanelPoseRegistered | kPanelPoseModeGiven)))
        return;
    writer.appendResource(kRelativePoseText);
    if (flags & kPanelPoseRegistered)
        writer.appendResource(kRegisteredText);
    // Draft wins over fixed, and disabled is what remains when neither bit is set: flags 0x602
    // print the draft text, 0x402 the fixed one and 0x2 the disabled one.
    if (flags & kPanelPoseModeGiven)
        writer.appendResource((flags & kPanelPoseDraft)   ? kDraftText
                              : (flags & kPanelPoseFixed) ? kFixedText
                                                          : kDisabledText);
}

void appendLeftColumn(BlockWriter& writer, std::uint32_t options, const PanelInputFacts& input)
{
    // Multiplied in 64 bits, since a 65536 by 65536 image would wrap to 0 in 32 bits and be
    // reported as invalid.
    const bool sized = std::uint64_t(input.width) * input.height != 0;
    if (options & kPanelImageSize) {
        if (sized)
            writer.appendNarrow(printed("%ux%u\n", input.width, input.height).c_str());
        else
            writer.appendResource(kInvalidImageText);
    }
    if ((options & kPanelCalibrationPrior) && input.hasCalibrationPrior) {
        // The flags gate the focal line alone; the principal point is shown whenever it amounts to
        // at least one whole pixel.
        if (input.calibrationFlags & kPanelFocalPriorMask)
            appendFocal(writer, input.priorFocal);
        appendPrincipalPoint(writer, input.priorU, input.priorV, input.width, input.height);
    }
    if (options & kPanelPositionPrior) {
        if (input.hasPositionPrior && (input.positionFlags & kPanelPositionSet))
            appendPosition(writer, input);
        // Called outside the position test, so an input without a position can still show its pose
        // state.
        appendPoseState(writer, input);
    }
}

void appendRightColumn(BlockWriter& writer, std::uint32_t options, const PanelInputFacts& input,
                       const PanelComponentFacts& component)
{
    if ((options & kPanelFeatures) && input.featureCount != 0) {
        const auto features = static_cast<std::int32_t>(input.featureCount);
        const auto inliers = static_cast<std::int32_t>(component.observationCount);
        const MessageArgument arguments[] = {{"features", kInt32, &features}, {"inliers", kInt32, &inliers}};
        // The features argument stands first in the array, so passing a count of 1 hands over that
        // one alone.
        if (inliers != 0)
            writer.appendResource(kInliersText, 2, arguments);
        else
            writer.appendResource(kFeaturesText, 1, arguments);
    }
    const bool sized = std::uint64_t(input.width) * input.height != 0;
    const double* k = component.intrinsics;
    // Both the size and a positive focal length are required here, whereas the distortion lines
    // below need neither, just the intrinsics.
    if ((options & kPanelRegisteredCalibration) && sized && component.hasIntrinsics && k[0] > 0) {
        appendFocal(writer, k[0]);
        appendPrincipalPoint(writer, k[1], k[2], input.width, input.height);
    }
    if ((options & kPanelDistortion) && component.hasIntrinsics) {
        std::u16string lines;
        appendDistortionLines(component.intrinsics, lines);
        writer.append(lines);
    }
}

void appendStatus(BlockWriter& writer, const PanelComponentFacts& component)
{
    // Only negative codes are reported. The kStatus values have their top bit set, so they are
    // negative as int32, and the switch casts back to unsigned to match them.
    if (!component.hasStatus || component.statusCode >= 0)
        return;
    const auto count = static_cast<std::int32_t>(component.statusCount);
    const auto all = static_cast<std::int32_t>(component.statusAll);
    const MessageArgument arguments[] = {{"count", kInt32, &count}, {"all", kInt32, &all}};
    switch (static_cast<std::uint32_t>(component.statusCode)) {
    case kStatusLowInitialConfidence:
        return writer.appendResource(kLowInitialConfidenceText, 2, arguments);
    case kStatusLowConfidence:
        return writer.appendResource(kLowConfidenceText, 2, arguments);
    case kStatusNotEnoughMatches:
        return writer.appendResource(kNotEnoughMatchesText, 1, arguments);
    case kStatusNotEnoughTiePoints:
        return writer.appendResource(kNotEnoughTiePointsText, 1, arguments);
    case kStatusScaleNotStable:
        return writer.appendResource(kScaleNotStableText, 2, arguments);
    default:
        break;
    }
    // Other failures fall back to the general error text for the code. The newline added here is
    // taken off again by trimNewline in buildPanelText.
    char16_t message[1024];
    if (const char16_t* text = errorMessageText(static_cast<HRESULT>(component.statusCode), message)) {
        writer.append(text);
        writer.append(u"\n");
    }
}

} // namespace

void appendDistortionLines(const double (&intrinsics)[11], std::u16string& out)
{
    const double* radial = intrinsics + 5;
    int used = 0;
    // Finds the last non-zero coefficient, so zeros before it are still printed: 0.1, 0, 0.02, 0
    // gives "0.100,0.000,0.020".
    for (int i = 0; i < 4; ++i)
        if (radial[i] != 0)
            used = i + 1;
    auto widen = [&out](const std::string& text) {
        for (char c : text)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    };
    if (used != 0) {
        out.append(u"\u03BB: ");
        // With four coefficients on the line, each one gets two decimals instead of three.
        const char* format = used == 4 ? "%.2f" : "%.3f";
        for (int i = 0; i < used; ++i) {
            if (i != 0)
                out.push_back(u',');
            widen(printed(format, radial[i]));
        }
        out.push_back(u'\n');
    }
    const double t1 = intrinsics[9];
    const double t2 = intrinsics[10];
    if (t1 * t1 + t2 * t2 > 0) {
        out.append(u"\u03C1: ");
        widen(printed("%.3f,%.3f\n", t1, t2));
    }
}

HRESULT buildPanelText(std::uint32_t options, const PanelInputFacts* input, const PanelComponentFacts* component,
                       PanelText& out)
{
    // Cleared before the input check, so a failed call leaves no pointers from an earlier use. The
    // pointers set below aim into out.buffer and are good as long as that buffer stays in place; a
    // memberwise copy would still point into the first one.
    out.title = out.left = out.right = out.bottom = nullptr;
    out.buffer[0] = u'\0';
    if (!input)
        return E_FAIL;
    BlockWriter writer(out);
    out.title = writer.begin();
    appendTitle(writer, options, input->path);
    writer.end();

    out.left = writer.begin();
    appendLeftColumn(writer, options, *input);
    writer.end();

    // The mask 0xF80 includes the status bit 0x800, so asking for the status alone still gives a
    // right block, present but empty.
    if (component && (options & kPanelComponentLines)) {
        out.right = writer.begin();
        appendRightColumn(writer, options, *input, *component);
        writer.end();
    }
    if (component && (options & kPanelStatus)) {
        // Kept because trimNewline needs the block's start; it is null when the earlier blocks
        // used up the buffer.
        char16_t* start = writer.begin();
        out.bottom = start;
        appendStatus(writer, *component);
        if (start)
            writer.trimNewline(start);
        writer.end();
    }
    return S_OK;
}

std::int32_t panelImage(const PanelIdSet* highlighted, const PanelIdSet* firstCursorView)
{
    // A highlighted set with several images does not end the search; the cursor view is still
    // asked.
    if (highlighted && highlighted->count == 1 && highlighted->first >= 0)
        return highlighted->first;
    if (firstCursorView && firstCursorView->count == 1 && firstCursorView->first >= 0)
        return firstCursorView->first;
    return -1;
}

PanelExtent panelSize(const PanelBlockExtents& b)
{
    constexpr std::int32_t kMinimumWidth = 80;
    constexpr std::int32_t kMaximumWidth = 250;
    // With a title 120 wide, a left block of 90 and a right one of 60, the columns win with 154
    // and the panel becomes 162 wide. Heights 14, 42, 28 and 0 give 14 + 42 + 0 + 8 = 64; the
    // height has no upper limit.
    const std::int32_t widest = std::max({b.title.width, b.bottom.width, b.left.width + b.right.width + 4});
    return {std::clamp(widest + 8, kMinimumWidth, kMaximumWidth),
            b.title.height + std::max(b.left.height, b.right.height) + b.bottom.height + 8};
}

PanelRect panelRect(std::int32_t clientRight, std::int32_t clientBottom, PanelExtent size)
{
    constexpr std::int32_t kMargin = 10;
    // For a client 800 wide and a panel of 162, spareX is 628 and the panel spans 628 to 790. At
    // 175 it is 3, so the left edge is held at 10 and the panel shrinks to 155; at 150 it is
    // negative and the width collapses to 0.
    const std::int32_t spareX = clientRight - size.width - kMargin;
    const std::int32_t spareY = clientBottom - size.height - kMargin;
    PanelRect r;
    r.left = std::max(kMargin, spareX);
    r.top = std::max(kMargin, spareY);
    r.right = spareX < 0 ? r.left : clientRight - kMargin;
    r.bottom = spareY < 0 ? r.top : clientBottom - kMargin;
    return r;
}

HRESULT layoutPanel(std::int32_t image, std::uint32_t options, const PanelInputFacts* input,
                    const PanelComponentFacts* component, std::int32_t clientRight, std::int32_t clientBottom,
                    const PanelTextMeasure& measure, PanelLayout& out)
{
    out.image = -1;
    out.blocks = {};
    out.size = {};
    out.rect = {};
    // A negative image skips buildPanelText, so out.text keeps its earlier content; out.image is
    // what tells whether there is a panel.
    if (image < 0 || FAILED(buildPanelText(options, input, component, out.text)))
        return S_FALSE;
    out.image = image;
    // Covers absent blocks and an empty measure function, which would throw if called. Without
    // measurements the panel gets its smallest size, 80 by 8.
    auto extent = [&measure](const char16_t* text) { return text && measure ? measure(text) : PanelExtent{}; };
    out.blocks = {extent(out.text.title), extent(out.text.left), extent(out.text.right), extent(out.text.bottom)};
    out.size = panelSize(out.blocks);
    out.rect = panelRect(clientRight, clientBottom, out.size);
    return S_OK;
}

PanelRect panelRepaintRect(const PanelRect& previous, const PanelRect& next)
{
    const bool hadPrevious = previous.right > previous.left && previous.bottom > previous.top;
    // Uniting with an empty rectangle at 0, 0 would stretch the area to the client's corner, so a
    // rectangle without area is left out of the union.
    if (!hadPrevious)
        return next;
    const bool hasNext = next.right > next.left && next.bottom > next.top;
    if (!hasNext)
        return previous;
    return {std::min(previous.left, next.left), std::min(previous.top, next.top), std::max(previous.right, next.right),
            std::max(previous.bottom, next.bottom)};
}

} // namespace vm
