#include "applications/app/members/progress_tracker.h"

#include "applications/app/members/job_texts.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/processing_notifications.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <iterator>

namespace vm {

namespace {

// Comments of the timing lines.
constexpr std::uint32_t kAbortedAfterText = 4950;
constexpr std::uint32_t kFailedAfterText = 4951;
constexpr std::uint32_t kCompletedInText = 4952;
// Timing and failure lines.
constexpr std::uint32_t kProcessingFailedLine = 7516;
constexpr std::uint32_t kAddedImagesLine = 7517;
constexpr std::uint32_t kFeatureDetectionLine = 7518;
constexpr std::uint32_t kReconstructionLine = 7519;
constexpr std::uint32_t kDraftReconstructionLine = 7520;
constexpr std::uint32_t kTitledJobLine = 7521;
constexpr std::uint32_t kFeaturesDetectedLine = 7522;
constexpr std::uint32_t kComponentCompletedLine = 7523;
// Titles of the processing window for codes without a job text.
struct ExtraTitle {
    std::uint32_t code;
    std::uint32_t id;
};
constexpr ExtraTitle kExtraWindowTitles[] = {{0x5077, 5803}, {0x5078, 5802}, {0x5555, 5801}};
// The post-process sounds.
constexpr std::uint32_t kSoundSucceeded = 388;
constexpr std::uint32_t kSoundFailed = 387;

constexpr char16_t kImageNamePlaceholder[] = u"$componenImageName#";

std::uint64_t lengthOf(const char16_t* text) { return text ? textLength(text) : 0; }

const char16_t* stringOf(const StringHolder& holder)
{
    const char16_t* text = stringText(holder);
    return text && text[0] ? text : nullptr;
}

// Raises `target` to `value` without a lock.
void raiseTo(std::atomic<float>& target, float value)
{
    float seen = target.load(std::memory_order_relaxed);
    while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

HRESULT imageNameThroughHost(void* host, std::int32_t camera, IString** out)
{
    return static_cast<ProgressHost*>(host)->componentImageName(camera, out);
}

// The section-ended notice: broadcasts the processing-ends event with the
// section's result on the user-interface thread.
HRESULT postSectionEnded(ProgressHost* host, const SectionResult& result)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createProcessingEndsTask(task.put(), &result, sizeof result));
    return host->postProgressTask(task.get());
}

// The processing window's state, chosen when the notice is made and shown
// when it runs on the user-interface thread.
class ProcessingWindowTask final : public ComObject<ProcessingWindowTask, ITask> {
public:
    HRESULT init(ProgressTracker* tracker, bool begin, const SectionResult& result)
    {
        tracker_ = Holder<ProgressTracker>(tracker);
        record_ = result;
        char16_t buffer[1024];
        const char16_t* title = nullptr;
        if (FAILED(result.result)) {
            title = jobTitleText(result.stageCode, buffer, std::size(buffer));
            if (!title)
                title = jobShortText(result.stageCode, buffer, std::size(buffer));
            for (const ExtraTitle& extra : kExtraWindowTitles)
                if (!title && extra.code == result.stageCode)
                    title = loadLocalizedStringBuffer(extra.id, buffer, std::size(buffer), nullptr);
            Holder<IString> message;
            (void)tracker->GetErrorText(message.put());
            detail_ = message;
            count_ = tracker->GetErrorCode();
        } else if (tracker->runningStages() > 0) {
            title = jobTitleText(tracker->stageCodeAt(0), buffer, std::size(buffer));
        }
        visible_ = title && (begin || FAILED(result.result));
        return title ? setString(title_, title) : S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ProgressHost* host = tracker_->host();
        if (!host)
            return E_FAIL;
        return host->setProcessingWindowState(visible_, stringText(title_), record_.result, record_.stageCode, count_,
                                              stringText(detail_));
    }

private:
    Holder<ProgressTracker> tracker_;
    SectionResult record_{};
    bool visible_ = false;
    StringHolder title_;
    StringHolder detail_;
    std::int32_t count_ = 0;
};

// Shows or hides the progress context of the ribbon.
class SceneContextTask final : public ComObject<SceneContextTask, ITask> {
public:
    HRESULT init(ProgressTracker* tracker, bool visible)
    {
        tracker_ = Holder<ProgressTracker>(tracker);
        visible_ = visible;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ProgressHost* host = tracker_->host();
        return host ? host->showRibbonContext(kProgressRibbonContext, visible_) : E_FAIL;
    }

private:
    Holder<ProgressTracker> tracker_;
    bool visible_ = false;
};

// A sink for work running in parallel under one section of the tracker:
// its own stack serves the section path of errors; progress only asks
// about the abort and passes the pause gate.
class ProgressChildSink final : public ComObject<ProgressChildSink, IProgressReportCallback> {
public:
    HRESULT init(ProgressTracker* parent, std::int32_t number)
    {
        parent_ = Holder<ProgressTracker>(parent);
        number_ = number;
        return S_OK;
    }

    void BeginStage(std::uint32_t stageCode, float) override
    {
        const std::int32_t depth = depth_;
        if (depth < static_cast<std::int32_t>(ProgressTracker::kMaxOpenSections))
            codes_[depth] = stageCode;
        if (depth < INT32_MAX)
            depth_ = depth + 1;
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        if (parent_->abortRequested())
            return E_ABORT;
        parent_->waitWhilePaused();
        return S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId format, ...) override
    {
        if (isStringIdArgument(format))
            return parent_->Log(format);
        if (!format)
            return E_INVALIDARG;
        char16_t line[1025];
        va_list args;
        va_start(args, format);
        formatTextV(line, 1025, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        line[1024] = 0;
        return parent_->Log(textArgument(u"%s"), line);
    }
    bool IsCancelled() override { return parent_->IsCancelled(); }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        if (depth_ == 0)
            return;
        --depth_;
        if (FAILED(outcome) && outcome != E_ABORT && parent_->GetErrorCode() == 0)
            (void)ReportError(outcome, 0, nullptr);
    }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override
    {
        char16_t path[ProgressTracker::kSectionPathChars] = {};
        const auto kept = static_cast<std::uint32_t>(
            std::min<std::int32_t>(depth_, static_cast<std::int32_t>(ProgressTracker::kMaxOpenSections)));
        const bool fits = formatSectionPath(codes_, kept, path, std::size(path));
        if (!fits || !path[0])
            return parent_->ReportError(code, message, detail);
        StringHolder joined;
        if (detail) {
            const std::uint64_t a = lengthOf(detail);
            const std::uint64_t b = lengthOf(path);
            auto* both = static_cast<char16_t*>(allocateBlock((a + b + 1) * sizeof(char16_t)));
            if (!both)
                return E_OUTOFMEMORY;
            std::memcpy(both, detail, a * sizeof(char16_t));
            std::memcpy(both + a, path, (b + 1) * sizeof(char16_t));
            const HRESULT hr = parent_->ReportError(code, message, both);
            freeBlock(both);
            return hr;
        }
        return parent_->ReportError(code, message, path);
    }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    Holder<ProgressTracker> parent_;
    std::int32_t number_ = 0;
    // One worker thread uses a child sink at a time.
    std::int32_t depth_ = 0;
    std::uint32_t codes_[ProgressTracker::kMaxOpenSections] = {};
};

} // namespace

std::int64_t progressTick()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double secondsSince(std::int64_t tick) { return static_cast<double>(progressTick() - tick) / 1e9; }

bool formatSectionPath(const std::uint32_t* codes, std::uint32_t count, char16_t* out, std::uint32_t capacity)
{
    if (!out || capacity == 0 || (count && !codes))
        return false;
    char16_t path[ProgressTracker::kSectionPathChars + 16];
    const std::uint32_t limit = std::min<std::uint32_t>(capacity, ProgressTracker::kSectionPathChars);
    std::uint32_t used = 0;
    for (std::uint32_t i = count; i-- > 0;) {
        char16_t piece[16];
        const int n = formatText(piece, std::size(piece), i + 1 == count ? u"0x%x" : u"\\0x%x", codes[i]);
        if (n <= 0 || used + static_cast<std::uint32_t>(n) + 3 > limit)
            return false;
        std::memcpy(path + used, piece, static_cast<std::size_t>(n) * sizeof(char16_t));
        used += static_cast<std::uint32_t>(n);
    }
    path[used] = 0;
    std::memcpy(out, path, (used + 1) * sizeof(char16_t));
    return true;
}

bool expandComponentImageName(const char16_t* message, HRESULT (*name)(void*, std::int32_t, IString**), void* context,
                              StringHolder& out)
{
    if (!message || !name)
        return false;
    const std::uint64_t length = lengthOf(message);
    const std::uint64_t placeholder = std::size(kImageNamePlaceholder) - 1;
    for (std::uint64_t at = 0; at + placeholder <= length; ++at) {
        if (std::memcmp(message + at, kImageNamePlaceholder, placeholder * sizeof(char16_t)) != 0)
            continue;
        std::uint64_t end = at + placeholder;
        std::int64_t camera = 0;
        while (end < length && message[end] >= u'0' && message[end] <= u'9' && camera <= INT32_MAX) {
            camera = camera * 10 + (message[end] - u'0');
            ++end;
        }
        if (end == at + placeholder || end >= length || message[end] != u'$' || camera > INT32_MAX)
            return false;
        Holder<IString> image;
        if (FAILED(name(context, static_cast<std::int32_t>(camera), image.put())) || !image)
            return false;
        const char16_t* imageText = stringText(image);
        const std::uint64_t imageLength = lengthOf(imageText);
        const std::uint64_t tail = length - (end + 1);
        const std::uint64_t total = at + imageLength + tail;
        auto* joined = static_cast<char16_t*>(allocateBlock((total + 1) * sizeof(char16_t)));
        if (!joined)
            return false;
        std::memcpy(joined, message, at * sizeof(char16_t));
        if (imageLength)
            std::memcpy(joined + at, imageText, imageLength * sizeof(char16_t));
        std::memcpy(joined + at + imageLength, message + end + 1, tail * sizeof(char16_t));
        joined[total] = 0;
        const HRESULT hr = setString(out, joined);
        freeBlock(joined);
        return SUCCEEDED(hr);
    }
    return false;
}

ProgressTracker::~ProgressTracker() = default;

void ProgressTracker::postNotice(ITask* task)
{
    if (ProgressHost* h = host(); h && task)
        (void)h->postProgressTask(task);
}

void ProgressTracker::postWindowNotice(bool begin, const SectionResult& result)
{
    Holder<ITask> task;
    if (SUCCEEDED((createObject<ITask, ProcessingWindowTask>(task.put(), this, begin, result))))
        postNotice(task.get());
}

void ProgressTracker::postRibbonNotice(bool visible)
{
    Holder<ITask> task;
    if (SUCCEEDED((createObject<ITask, SceneContextTask>(task.put(), this, visible))))
        postNotice(task.get());
}

void ProgressTracker::BeginStage(std::uint32_t stageCode, float weight)
{
    std::int32_t index;
    {
        std::lock_guard<std::mutex> lock(stackLock_);
        index = depth_.load(std::memory_order_relaxed);
        if (index == INT32_MAX)
            return;
        if (index < static_cast<std::int32_t>(kMaxOpenSections)) {
            Section& s = sections_[index];
            s.startTick.store(progressTick(), std::memory_order_relaxed);
            s.progress.store(0, std::memory_order_relaxed);
            s.weight.store(weight, std::memory_order_relaxed);
            s.code.store(stageCode, std::memory_order_relaxed);
            s.flags.store(0, std::memory_order_relaxed);
        }
        depth_.store(index + 1, std::memory_order_release);
    }
    // Sections past the stored ones are only counted.
    if (index >= static_cast<std::int32_t>(kMaxOpenSections)) {
        waitWhilePaused();
        return;
    }
    if (ProgressHost* h = host()) {
        Holder<ITask> begun;
        if (SUCCEEDED(createProcessingBeginsTask(begun.put(), stageCode, static_cast<std::uint32_t>(index))))
            (void)h->postProgressTask(begun.get());
    }
    if (index == 0) {
        abortRequested_.store(false, std::memory_order_release);
        {
            // A job that reports no error must not show the previous job's.
            std::lock_guard<std::mutex> lock(errorLock_);
            errorCode_.store(0, std::memory_order_release);
            errorMessage_.reset();
            errorDetail_.reset();
        }
        if (jobTitleText(stageCode, nullptr, 0)) {
            postWindowNotice(true, SectionResult{0, stageCode, 0, 0, nullptr, 0});
            postRibbonNotice(true);
        } else if (stageCode == kStageFeatureDetection) {
            postRibbonNotice(true);
        }
    }
    waitWhilePaused();
}

void ProgressTracker::markSectionBegun(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(stackLock_);
    if (index < kMaxOpenSections && static_cast<std::int32_t>(index) < depth_.load(std::memory_order_relaxed))
        sections_[index].flags.fetch_or(1, std::memory_order_relaxed);
}

HRESULT ProgressTracker::ReportProgress(std::uint32_t done, std::uint32_t total)
{
    HRESULT r = S_FALSE;
    const std::int32_t depth = depth_.load(std::memory_order_acquire);
    if (depth > 0) {
        float p = total == 0 ? (done == 0 ? 1.0f : 0.0f) : static_cast<float>(done) / static_cast<float>(total);
        Section& s = sections_[std::min<std::int32_t>(depth, kMaxOpenSections) - 1];
        raiseTo(s.progress, p);
        if (s.flags.load(std::memory_order_relaxed) & 1)
            if (ProgressHost* h = host())
                r = h->dispatchProgressEvent(kAppEventProgress, &p);
    }
    waitWhilePaused();
    return abortRequested() ? E_ABORT : r;
}

HRESULT ProgressTracker::ReportIntermediateResult(std::uint32_t code, void* data)
{
    ProgressHost* h = host();
    const HRESULT r = h ? h->dispatchProgressEvent(code, data) : S_OK;
    if (code == kAppEventLogLineAdded || code == kAppEventLogCleared)
        return abortRequested() ? E_ABORT : r;
    if (h && data) {
        if (code == kAppEventInputFinished) {
            if (IUnknown* input = *static_cast<IUnknown**>(data))
                h->countFinishedInput(input);
        } else if (code == kAppEventFeaturesDetected) {
            std::int32_t features = 0;
            Holder<IString> name;
            if (SUCCEEDED(h->describeImage(*static_cast<std::uint32_t*>(data), &features, name.put()))) {
                const char16_t* text = name ? stringText(name) : u"";
                const MessageArgument arguments[] = {
                    {"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &features},
                    {"imageName", static_cast<std::uint32_t>(TemplateValueType::WideText), text},
                };
                (void)h->writeProgressMessage(kFeaturesDetectedLine, 2, arguments);
            }
        } else if (code == 0x10005) {
            const MessageArgument argument{"id", static_cast<std::uint32_t>(TemplateValueType::Int32), data};
            (void)h->writeProgressMessage(kComponentCompletedLine, 1, &argument);
        }
    }
    waitWhilePaused();
    return abortRequested() ? E_ABORT : r;
}

HRESULT ProgressTracker::Log(TextOrStringId format, ...)
{
    ProgressHost* h = host();
    if (!h)
        return S_FALSE;
    if (isStringIdArgument(format))
        return h->writeProgressMessage(static_cast<std::uint32_t>(format), 0, nullptr);
    if (!format)
        return E_INVALIDARG;
    char16_t line[1025];
    va_list args;
    va_start(args, format);
    formatTextV(line, 1025, reinterpret_cast<const char16_t*>(format), args);
    va_end(args);
    line[1024] = 0;
    return h->writeProgressLine(line);
}

bool ProgressTracker::IsCancelled() { return abortRequested(); }

void ProgressTracker::EndStage(HRESULT outcome, std::int32_t* count)
{
    std::int32_t index;
    Section ended;
    // A section inside one of the same stage (the texturing job's passes,
    // the unwrap's probes) is part of that stage to the user: only the
    // outermost one writes its timing line.
    bool insideSameStage = false;
    {
        std::lock_guard<std::mutex> lock(stackLock_);
        const std::int32_t depth = depth_.load(std::memory_order_relaxed);
        // An end without an open section is a caller's slip: ignored.
        if (depth == 0)
            return;
        index = depth - 1;
        depth_.store(index, std::memory_order_release);
        if (index >= static_cast<std::int32_t>(kMaxOpenSections))
            return; // counted, never stored
        Section& s = sections_[index];
        ended.startTick.store(s.startTick.load(std::memory_order_relaxed), std::memory_order_relaxed);
        ended.weight.store(s.weight.load(std::memory_order_relaxed), std::memory_order_relaxed);
        ended.code.store(s.code.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s.progress.store(0, std::memory_order_relaxed);
        s.flags.store(0, std::memory_order_relaxed);
        for (std::int32_t i = 0; i < index && !insideSameStage; ++i)
            insideSameStage = sameJobStage(sections_[i].code.load(std::memory_order_relaxed),
                                           ended.code.load(std::memory_order_relaxed));
        if (index > 0) {
            Section& parent = sections_[index - 1];
            const float credit = std::min(ended.weight.load(std::memory_order_relaxed), 1.0f);
            parent.progress.store(parent.progress.load(std::memory_order_relaxed) + credit, std::memory_order_relaxed);
        }
    }
    if (FAILED(outcome) && outcome != E_ABORT && GetErrorCode() == 0)
        (void)ReportError(outcome, 0, nullptr);
    waitWhilePaused();
    const std::int64_t start = ended.startTick.load(std::memory_order_relaxed);
    const double elapsed = secondsSince(start);
    lastSectionSeconds_.store(elapsed, std::memory_order_relaxed);
    const SectionResult result{outcome, ended.code.load(std::memory_order_relaxed), start, index, nullptr, elapsed};
    if (ProgressHost* h = host())
        (void)postSectionEnded(h, result);
    if (index == 0)
        endJob(result);
    if (!insideSameStage)
        writeTimingLine(result, count);
    if (index == 0) {
        pauseRequested_.store(false, std::memory_order_release);
        clearCancel();
    }
}

void ProgressTracker::endJob(const SectionResult& result)
{
    ProgressHost* h = host();
    if (h) {
        Holder<IPropertySet> settings;
        (void)h->getProgressSettings(settings.put());
        runPostProcessAction(result, settings.get());
        if (FAILED(result.result)) {
            char16_t buffer[1024];
            if (const char16_t* text = errorMessageText(result.result, buffer)) {
                const MessageArgument argument{"text", static_cast<std::uint32_t>(TemplateValueType::WideText), text};
                (void)h->writeProgressMessage(kProcessingFailedLine, 1, &argument);
            }
            Holder<IString> message;
            Holder<IString> detail;
            (void)GetErrorText(message.put());
            (void)GetErrorDetail(detail.put());
            char16_t line[1025];
            if (const char16_t* text = stringOf(message)) {
                formatText(line, 1025, u"  [%s]", text);
                (void)h->writeProgressLine(line);
            }
            if (const char16_t* text = stringOf(detail)) {
                formatText(line, 1025, u"  [%s]", text);
                (void)h->appendProgressLineToFile(line);
                if (!settings || settings->GetBool(u"appOutputErrorStack", true))
                    (void)h->writeProgressLine(line);
            }
            if ((settings && settings->GetBool(u"appQuitOnError", false)) || h->quitOnErrorForced())
                h->requestQuitWithoutAsking();
        }
    }
    if (FAILED(result.result) || jobTitleText(result.stageCode, nullptr, 0))
        postWindowNotice(false, result);
    postRibbonNotice(false);
    pauseRequested_.store(false, std::memory_order_release);
    clearCancel();
}

void ProgressTracker::writeTimingLine(const SectionResult& result, std::int32_t* count)
{
    ProgressHost* h = host();
    if (!h)
        return;
    char16_t commentBuffer[1024];
    const std::uint32_t commentId = result.result == E_ABORT   ? kAbortedAfterText
                                    : SUCCEEDED(result.result) ? kCompletedInText
                                                               : kFailedAfterText;
    const char16_t* comment = loadLocalizedStringBuffer(commentId, commentBuffer, std::size(commentBuffer), u"");
    const double seconds = result.elapsedSeconds;
    const auto wide = static_cast<std::uint32_t>(TemplateValueType::WideText);
    const auto real = static_cast<std::uint32_t>(TemplateValueType::Double);
    switch (result.stageCode) {
    case kStageAddingImages: {
        // A cancelled add closes its section without a count.
        const std::int32_t added = count ? *count : 0;
        const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &added};
        (void)h->writeProgressMessage(kAddedImagesLine, 1, &argument);
        return;
    }
    case kStageAligning:
    case kStageDraftAligning:
    case kStageFeatureDetection: {
        const std::uint32_t id = result.stageCode == kStageAligning        ? kReconstructionLine
                                 : result.stageCode == kStageDraftAligning ? kDraftReconstructionLine
                                                                           : kFeatureDetectionLine;
        const MessageArgument arguments[] = {{"comment", wide, comment}, {"timeSeconds", real, &seconds}};
        (void)h->writeProgressMessage(id, 2, arguments);
        return;
    }
    default: {
        char16_t title[1024];
        if (!jobTitleText(result.stageCode, title, std::size(title)))
            return;
        const MessageArgument arguments[] = {
            {"section", wide, title}, {"comment", wide, comment}, {"timeSeconds", real, &seconds}};
        (void)h->writeProgressMessage(kTitledJobLine, 3, arguments);
        return;
    }
    }
}

void ProgressTracker::runPostProcessAction(const SectionResult& result, IPropertySet* settings)
{
    ProgressHost* h = host();
    if (!settings || !h)
        return;
    const std::int32_t action = settings->GetInt32(u"appProcessAction", 0);
    if (action != 1 && action != 2)
        return;
    if (settings->GetDouble(u"appProcessActionTime", 15.0) > result.elapsedSeconds)
        return;
    if (action == 1) {
        h->playSound(FAILED(result.result) ? kSoundFailed : kSoundSucceeded);
        return;
    }
    const char16_t* command = settings->GetString(u"appProcessExecCmd", u"");
    if (!command || !command[0])
        return;
    const std::int32_t processResult = result.result;
    const auto processId = static_cast<std::int32_t>(result.stageCode);
    const double processDuration = result.elapsedSeconds;
    const MessageArgument arguments[] = {
        {"processResult", static_cast<std::uint32_t>(TemplateValueType::Int32), &processResult},
        {"processId", static_cast<std::uint32_t>(TemplateValueType::Int32), &processId},
        {"processDuration", static_cast<std::uint32_t>(TemplateValueType::Double), &processDuration},
    };
    StringHolder expanded;
    if (FAILED(formatMessageText(expanded, command, 3, arguments)))
        return;
    if (const char16_t* text = stringOf(expanded))
        (void)h->startCommandLine(text);
}

HRESULT ProgressTracker::ReportError(HRESULT code, TextOrStringId message, const char16_t* detail)
{
    // Every text is made before anything is changed.
    char16_t resolved[1024];
    const char16_t* text = nullptr;
    if (isStringIdArgument(message))
        text = loadLocalizedStringBuffer(static_cast<std::uint32_t>(message), resolved, std::size(resolved), nullptr);
    else if (message)
        text = reinterpret_cast<const char16_t*>(message);
    StringHolder newMessage;
    ProgressHost* h = host();
    if (!(h && expandComponentImageName(text, &imageNameThroughHost, h, newMessage) && stringOf(newMessage))) {
        newMessage.reset();
        if (text)
            VM_RETURN_IF_FAILED(setString(newMessage, text));
    }
    char16_t path[kSectionPathChars] = {};
    bool pathFits;
    {
        std::lock_guard<std::mutex> lock(stackLock_);
        std::uint32_t codes[kMaxOpenSections];
        const auto kept = static_cast<std::uint32_t>(
            std::min<std::int32_t>(depth_.load(std::memory_order_relaxed), kMaxOpenSections));
        for (std::uint32_t i = 0; i < kept; ++i)
            codes[i] = sections_[i].code.load(std::memory_order_relaxed);
        pathFits = formatSectionPath(codes, kept, path, kSectionPathChars);
    }
    // A path that does not fit leaves the detail alone.
    if (!pathFits)
        path[0] = 0;
    StringHolder newDetail;
    const std::uint64_t detailLength = lengthOf(detail);
    const std::uint64_t pathLength = lengthOf(path);
    if (detailLength + pathLength > 0) {
        auto* joined = static_cast<char16_t*>(allocateBlock((detailLength + pathLength + 1) * sizeof(char16_t)));
        if (!joined)
            return E_OUTOFMEMORY;
        if (detailLength)
            std::memcpy(joined, detail, detailLength * sizeof(char16_t));
        std::memcpy(joined + detailLength, path, (pathLength + 1) * sizeof(char16_t));
        const HRESULT hr = setString(newDetail, joined);
        freeBlock(joined);
        VM_RETURN_IF_FAILED(hr);
    }
    return storeError(code, newMessage, newDetail);
}

HRESULT ProgressTracker::storeError(HRESULT code, StringHolder& message, StringHolder& detail)
{
    // The replaced texts are let go outside the lock.
    {
        std::lock_guard<std::mutex> lock(errorLock_);
        errorCode_.store(code, std::memory_order_release);
        std::swap(errorMessage_, message);
        std::swap(errorDetail_, detail);
    }
    return S_OK;
}

HRESULT ProgressTracker::GetErrorText(IString** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(errorLock_);
    *out = Holder<IString>(errorMessage_).detach();
    return S_OK;
}

HRESULT ProgressTracker::GetErrorDetail(IString** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(errorLock_);
    *out = Holder<IString>(errorDetail_).detach();
    return S_OK;
}

double ProgressTracker::GetElapsedSeconds()
{
    if (depth_.load(std::memory_order_acquire) == 0)
        return 0;
    return secondsSince(sections_[0].startTick.load(std::memory_order_relaxed));
}

HRESULT ProgressTracker::CreateChildSink(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    const std::int32_t number = childCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
    return createObject<IProgressReportCallback, ProgressChildSink>(out, this, number);
}

void ProgressTracker::waitWhilePaused()
{
    std::unique_lock<std::mutex> lock(pauseLock_);
    if (pauseRequested_.load(std::memory_order_acquire))
        pauseChanged_.wait(lock, [&] {
            return !pauseRequested_.load(std::memory_order_acquire) || abortRequested() ||
                   running_.load(std::memory_order_relaxed);
        });
    running_.store(!pauseRequested_.load(std::memory_order_acquire), std::memory_order_relaxed);
}

void ProgressTracker::setPauseRequested(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(pauseLock_);
        pauseRequested_.store(paused, std::memory_order_release);
    }
    pauseChanged_.notify_all();
}

void ProgressTracker::requestSingleStep()
{
    {
        std::lock_guard<std::mutex> lock(pauseLock_);
        running_.store(true, std::memory_order_relaxed);
    }
    pauseChanged_.notify_all();
}

bool ProgressTracker::requestCancel()
{
    {
        std::lock_guard<std::mutex> lock(stackLock_);
        if (depth_.load(std::memory_order_relaxed) == 0)
            return false;
        abortRequested_.store(true, std::memory_order_release);
    }
    // A thread waiting in the pause gate sees the abort.
    {
        std::lock_guard<std::mutex> lock(pauseLock_);
    }
    pauseChanged_.notify_all();
    return true;
}

std::uint32_t ProgressTracker::runningStages()
{
    return static_cast<std::uint32_t>(depth_.load(std::memory_order_acquire));
}

std::uint32_t ProgressTracker::stageCodeAt(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(stackLock_);
    const auto depth = static_cast<std::uint32_t>(depth_.load(std::memory_order_relaxed));
    return index < depth && index < kMaxOpenSections ? sections_[index].code.load(std::memory_order_relaxed) : 0;
}

bool ProgressTracker::hasOpenStage(bool (*match)(std::uint32_t))
{
    if (!match)
        return false;
    std::lock_guard<std::mutex> lock(stackLock_);
    const auto kept = std::min<std::uint32_t>(static_cast<std::uint32_t>(depth_.load(std::memory_order_relaxed)),
                                              kMaxOpenSections);
    for (std::uint32_t i = 0; i < kept; ++i)
        if (match(sections_[i].code.load(std::memory_order_relaxed)))
            return true;
    return false;
}

double ProgressTracker::combinedProgress()
{
    const auto kept = std::min<std::int32_t>(depth_.load(std::memory_order_acquire), kMaxOpenSections);
    double total = 0;
    double m = 1;
    for (std::int32_t i = 0; i < kept; ++i) {
        m *= sections_[i].weight.load(std::memory_order_relaxed);
        total += m * sections_[i].progress.load(std::memory_order_relaxed);
    }
    return std::min(total, 1.0);
}

float ProgressTracker::estimateRemainingTime(std::uint32_t index, double* progress)
{
    const auto kept = static_cast<std::uint32_t>(
        std::min<std::int32_t>(depth_.load(std::memory_order_acquire), kMaxOpenSections));
    if (kept == 0 || index >= kept)
        return 0;
    double a = sections_[index].progress.load(std::memory_order_relaxed);
    double m = 1;
    for (std::uint32_t j = index + 1; j < kept; ++j) {
        m *= sections_[j].weight.load(std::memory_order_relaxed);
        a += m * sections_[j].progress.load(std::memory_order_relaxed);
    }
    a = std::min(a, 1.0);
    if (progress)
        *progress = a;
    const double t = secondsSince(sections_[index].startTick.load(std::memory_order_relaxed));
    return static_cast<float>(t / (a + 0.0001) - t);
}

HRESULT createProgressTracker(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IProgressReportCallback, ProgressTracker>(out);
}

} // namespace vm
