/*
 * Records the main window by polling: a timer calls tick, which asks frameDue whether a picture is
 * wanted now, captures the window into a reused buffer and hands it to the frame sink. The
 * settings are read, the output name chosen and the sink made when the recorder is created, so
 * startRecording only checks the sink and starts the timer. A tick that fails or finds the stop
 * time reached does not stop the recorder itself but posts the stop task. Start and stop tasks
 * find the running recorder through the application's event listeners, and the free functions
 * below work out settings, folders, names and sizes.
 */
#include "applications/ui/window_recorder.h"

#include "applications/app/context/app_services.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/image_sequence_writer.h"
#include "applications/imaging/image/video_writer.h"
#include "platform/file_system.h"
#include "platform/tick.h"
#include "platform/ui/sound_player.h"
#include "platform/ui/timer_host.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kProductCaption = 6000;
// Counts the dot, so ".mp4" is 4 characters.
constexpr std::size_t kLongestExtension = 15;
constexpr std::uint32_t kNumberedNames = 100;
// How long after processing is first seen the time-lapse begins, and how
// long after it ends a recording that stops on finish goes on.
constexpr std::uint32_t kSkipDelayMs = 4000;
constexpr std::uint32_t kStopDelayMs = 5000;

struct VideoPreset {
    std::uint32_t width;
    std::uint32_t height;
};
constexpr VideoPreset kVideoPresets[] = {{800, 600},   {1280, 720},  {1920, 1080},
                                         {3840, 2160}, {7680, 4320}, {15360, 8640}};
// Lies outside the preset table on purpose, so recordingVideoSize must test for it before it
// checks the index.
constexpr std::int32_t kWindowSizedVideo = 255;

// Whether tick `now` has reached `due` (ticks wrap, so by difference).
bool reached(std::uint32_t now, std::uint32_t due) { return static_cast<std::int32_t>(now - due) >= 0; }

// Puts exactly one slash between the two when `folder` has none or one at its end. An empty folder
// gives "/name", a path at the root, which is why callers must not pass one.
std::u16string joinPath(const std::u16string& folder, const std::u16string& name)
{
    if (!folder.empty() && folder.back() == u'/')
        return folder + name;
    return folder + u'/' + name;
}

// A folder counts as well as a file: an image recording is itself a folder, and either kind of
// entry would block the new name.
bool pathExistsOnDisk(const std::u16string& path)
{
    return SUCCEEDED(fileExists(path.c_str())) || folderExists(path.c_str());
}

// Makes `folder` unless it is there; false (the error in `hr`) when it is
// no folder afterwards.
bool ensureFolder(const std::u16string& folder, HRESULT& hr)
{
    // The result matters only if the folder is missing afterwards, so `hr` may hold a failure
    // although the function answers true.
    hr = createFolders(folder.c_str());
    if (folderExists(folder.c_str()))
        return true;
    // The caller returns `hr` as its own result, so a success code must not go out together with
    // false.
    if (SUCCEEDED(hr))
        hr = E_FAIL;
    return false;
}

// One object makes one recording: init prepares the sink, startRecording runs the timer,
// stopRecording finishes the sink. The timer callback holds a bare `this`, so the timer must be
// stopped before the object goes.
class WindowRecorder final : public ComObject<WindowRecorder, IScreenGrabber, IAppEventListener> {
public:
    HRESULT init(std::shared_ptr<RecorderEnvironment> environment)
    {
        if (!environment)
            return E_INVALIDARG;
        environment_ = std::move(environment);
        return prepare();
    }

    // Ends a recording still running, which also stops the timer that points at this object. After
    // a failed init it does nothing more than clear members, since stopRecording returns before it
    // needs the environment.
    ~WindowRecorder() override
    {
        (void)stopRecording();
        sink_.reset();
    }

    HRESULT startRecording() override
    {
        if (recording_)
            return S_FALSE;
        if (!sink_)
            return E_UNEXPECTED;
        const HRESULT open = sink_->isOpen();
        if (FAILED(open))
            return open;
        ITimerHost* timers = environment_->timers;
        if (!timers)
            return E_UNEXPECTED;
        recording_ = true;
        // Due at once, so the first timer firing already takes a frame.
        nextDue_ = tickCount();
        if (settings_.sounds && environment_->sounds)
            environment_->sounds->play(kRecorderStartSound);
        // Twice per frame, so that a frame is never late by a whole period.
        const std::uint32_t period = std::max<std::uint32_t>(1, 500 / settings_.fps);
        timer_ = timers->startTimer(period, true, [this] { onTimer(); });
        // An id of 0 means no timer. The flag is taken back so that a later start is not answered
        // with S_FALSE.
        if (!timer_) {
            recording_ = false;
            return E_UNEXPECTED;
        }
        finished_ = false;
        return S_OK;
    }

    // Silences the ticks first, then finishes the sink, so no frame can be written to a sink that
    // is closing. A second call, or a call on a recorder that never started, finds neither flag
    // nor timer and answers S_FALSE.
    HRESULT stopRecording() override
    {
        const bool wasRecording = recording_ || timer_;
        recording_ = false;
        if (timer_ && environment_ && environment_->timers)
            environment_->timers->stopTimer(timer_);
        timer_ = 0;
        // The buffer holds a whole window, about 8 MB at 1920 x 1080, so its memory is given back
        // here and not kept until the recorder dies.
        pixels_.clear();
        pixels_.shrink_to_fit();
        if (!wasRecording || finished_)
            return S_FALSE;
        finished_ = true;
        const HRESULT hr = sink_ ? sink_->finish() : S_OK;
        if (settings_.sounds && environment_->sounds)
            environment_->sounds->play(kRecorderStopSound);
        return hr;
    }

    // Events are ignored; the interface is there so that the recorder can be registered and found
    // again among the listeners.
    HRESULT onAppEvent(std::uint32_t, void*) override { return S_OK; }

    // One firing of the window's timer.
    void onTimer()
    {
        // A tick that comes while one still runs (a message box of the
        // sink) is dropped.
        if (inTick_)
            return;
        inTick_ = true;
        tick();
        inTick_ = false;
    }

private:
    HRESULT prepare();
    HRESULT prepareSink(const std::u16string& folder);
    void tick();
    bool frameDue(std::uint32_t now);
    void requestStop();

    std::shared_ptr<RecorderEnvironment> environment_;
    RecorderSettings settings_;
    Holder<IFrameSink> sink_;
    // Milliseconds between frames: 1000 / fps, so 40 at 25 frames a second.
    std::uint32_t interval_ = 40;
    std::uint32_t nextDue_ = 0;
    bool recording_ = false;
    bool finished_ = false;
    bool inTick_ = false;
    // Set while a stop task is on its way, so that the following ticks take no frames and post no
    // second one.
    bool stopPosted_ = false;
    // True from the first tick that sees a job running until normal recording resumes. Frames can
    // still be taken meanwhile.
    bool paused_ = false;
    std::uint32_t skipFrom_ = 0;
    // The last progress step recorded; -1 lets step 0 through.
    std::int32_t lastStep_ = -1;
    // Where the cursor was during the job, the point from which movement is measured once the job
    // is over.
    std::int32_t cursorX_ = 0;
    std::int32_t cursorY_ = 0;
    bool stopArmed_ = false;
    std::uint32_t stopAt_ = 0;
    ITimerHost::TimerId timer_ = 0;
    std::vector<std::uint32_t> pixels_;
};

HRESULT WindowRecorder::prepare()
{
    settings_ = readRecorderSettings(environment_->settings);
    interval_ = std::max<std::uint32_t>(1, 1000 / settings_.fps);
    // Tested before the range check, because this codec's number lies inside the valid range and
    // would otherwise pass.
    if (settings_.codec == kRecordWmvVideo) {
        if (environment_->message)
            environment_->message(kWmvNotWritableTextId, kProductCaption);
        return E_NOTIMPL;
    }
    if (settings_.codec > kRecordMp4Video)
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (!ensureFolder(settings_.folder, hr)) {
        if (environment_->message)
            environment_->message(kRecorderFolderText, kRecorderCaption);
        return hr;
    }
    return prepareSink(settings_.folder);
}

HRESULT WindowRecorder::prepareSink(const std::u16string& folder)
{
    const bool frames = settings_.codec == kRecordJpegFrames || settings_.codec == kRecordPngFrames;
    const std::u16string extension = settings_.codec == kRecordJpegFrames  ? u".jpg"
                                     : settings_.codec == kRecordPngFrames ? u".png"
                                                                           : u".mp4";
    std::u16string name;
    // For frames the name becomes a folder, so it is tested without an extension; for video the
    // test includes ".mp4". With "video" taken in /v, frames go to /v/video[0]/ and a video to
    // /v/video[0].mp4.
    VM_RETURN_IF_FAILED(makeUniqueRecordingName(folder, settings_.prefix, frames ? std::u16string() : extension,
                                                pathExistsOnDisk, name));
    if (frames) {
        HRESULT hr = S_OK;
        if (!ensureFolder(name, hr))
            return hr;
        if (!environment_->sinks.images)
            return E_UNEXPECTED;
        return environment_->sinks.images(sink_.put(), joinPath(name, u"frame"), extension,
                                          settings_.codec == kRecordJpegFrames, settings_.quality);
    }
    std::uint32_t windowWidth = 0;
    std::uint32_t windowHeight = 0;
    if (environment_->window)
        environment_->window->windowSize(windowWidth, windowHeight);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The size is fixed here, when the recorder is made; resizing the window later does not change
    // what the video writer was told.
    recordingVideoSize(settings_.videoResolution, windowWidth, windowHeight, width, height);
    if (!environment_->sinks.video)
        return E_UNEXPECTED;
    return environment_->sinks.video(sink_.put(), name + extension, static_cast<std::uint32_t>(settings_.bitRate),
                                     settings_.fps, width, height);
}

// Decides whether this tick records, and keeps the job state. It has four cases: a job with
// time-lapse, a job without, no job before or now, and the first ticks after a job. False leaves
// the due time alone, so the next timer firing asks again.
bool WindowRecorder::frameDue(std::uint32_t now)
{
    IRecordingWindow* window = environment_->window;
    const bool busy = window && window->processing();
    if (busy && settings_.skipProgress) {
        // Only the first tick of a job sets the delay. Until it has passed, frames are taken at
        // the normal rate.
        if (!paused_)
            skipFrom_ = now + kSkipDelayMs;
        paused_ = true;
        (void)window->cursorPosition(cursorX_, cursorY_);
        // Progress is cut to whole steps, and after the delay a frame is taken only when the step
        // rises. With a factor of 200, progress 0.500 and 0.503 both give step 100 and share one
        // frame; 0.506 gives 101 and takes the next. A whole job thus adds about 200 frames, 8
        // seconds at 25 frames a second.
        const double scaled = window->progress() * static_cast<double>(settings_.skipProgressFactor);
        const auto step = static_cast<std::uint16_t>(static_cast<std::int64_t>(scaled));
        if (reached(now, skipFrom_) && static_cast<std::int32_t>(step) <= lastStep_)
            return false;
        lastStep_ = step;
        return true;
    }
    if (busy) {
        // Without time-lapse the position is noted once, at the job's start; the time-lapse branch
        // above renews it on each pass.
        if (!paused_)
            (void)window->cursorPosition(cursorX_, cursorY_);
        paused_ = true;
        return true;
    }
    if (!paused_)
        return true;
    if (settings_.stopOnFinish) {
        // Arms the stop and falls through to normal recording, so the finished result is seen in
        // the last five seconds.
        stopArmed_ = true;
        stopAt_ = now + kStopDelayMs;
    } else {
        std::int32_t x = 0;
        std::int32_t y = 0;
        // No frames are taken while the cursor is off the window, however far it has moved.
        if (!window || !window->cursorPosition(x, y))
            return false;
        // Straight-line distance in pixels. With the default of 4, a move of 3 across and 2 down
        // (3.6) keeps waiting, while 4 across resumes.
        const double moved = std::hypot(double(x) - cursorX_, double(y) - cursorY_);
        if (moved < static_cast<double>(settings_.mouseMotion))
            return false;
    }
    // Cleared so that the next job sets its own delay and cursor position.
    paused_ = false;
    // The next job's time-lapse counts its own steps.
    lastStep_ = -1;
    return true;
}

// Takes at most one frame. The timer fires about twice per frame period, so many calls end at the
// due check.
void WindowRecorder::tick()
{
    const std::uint32_t now = tickCount();
    if (!recording_ || stopPosted_ || !reached(now, nextDue_))
        return;
    if (!frameDue(now))
        return;
    // Counted from now and not from the old due time, so a stall is not followed by a burst of
    // catch-up frames: due at 1000 but run at 1090, the next is due at 1130.
    nextDue_ = now + interval_;
    IRecordingWindow* window = environment_->window;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    HRESULT hr = window ? window->captureFrame(settings_.cursor, pixels_, width, height) : E_UNEXPECTED;
    // The product is taken in 64 bits, since a 32-bit one could wrap and let a short buffer
    // through to the sink.
    if (SUCCEEDED(hr) && (width == 0 || height == 0 || pixels_.size() < std::uint64_t(width) * height))
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = sink_->writeFrame(pixels_.data(), packFrameSize(width, height));
    if (FAILED(hr) || (stopArmed_ && reached(now, stopAt_)))
        requestStop();
}

void WindowRecorder::requestStop()
{
    stopPosted_ = true;
    // If the post fails the flag is cleared, so a later tick can ask again.
    if (FAILED(postStopRecording(environment_)))
        stopPosted_ = false;
}

// Three answers: a failure code, S_OK with the recorder in `out`, or S_FALSE when none is
// registered. Callers must tell the last two apart, as both count as success.
HRESULT findRecorder(IAppEvents* events, Holder<IScreenGrabber>& out)
{
    if (!events)
        return E_UNEXPECTED;
    const HRESULT hr = events->findAppEventListener(IScreenGrabber::IID_, reinterpret_cast<void**>(out.put()));
    return FAILED(hr) ? hr : (out ? S_OK : S_FALSE);
}

class StartRecordingTask final : public ComObject<StartRecordingTask, ITask> {
public:
    HRESULT init(std::shared_ptr<RecorderEnvironment> environment)
    {
        if (!environment)
            return E_INVALIDARG;
        environment_ = std::move(environment);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!environment_->events)
            return E_UNEXPECTED;
        Holder<IScreenGrabber> recorder;
        VM_RETURN_IF_FAILED(createWindowRecorder(environment_, recorder.put()));
        VM_RETURN_IF_FAILED(recorder->startRecording());
        Holder<IAppEventListener> listener;
        HRESULT hr = recorder->QueryInterface(IAppEventListener::IID_, reinterpret_cast<void**>(listener.put()));
        if (SUCCEEDED(hr))
            hr = environment_->events->addAppEventListener(listener.get());
        // An unregistered recorder could not be found by the stop task, so it is stopped here and
        // its sink finished.
        if (FAILED(hr))
            (void)recorder->stopRecording();
        return hr;
    }

private:
    std::shared_ptr<RecorderEnvironment> environment_;
};

class StopRecordingTask final : public ComObject<StopRecordingTask, ITask> {
public:
    HRESULT init(std::shared_ptr<RecorderEnvironment> environment)
    {
        if (!environment)
            return E_INVALIDARG;
        environment_ = std::move(environment);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IScreenGrabber> recorder;
        const HRESULT found = findRecorder(environment_->events, recorder);
        // Makes a repeated stop harmless, such as one posted by a tick and another by the user:
        // the second finds no recorder and ends quietly.
        if (found != S_OK)
            return FAILED(found) ? found : S_FALSE;
        if (environment_->waitCursor)
            environment_->waitCursor(true);
        (void)recorder->stopRecording();
        Holder<IAppEventListener> listener;
        HRESULT hr = recorder->QueryInterface(IAppEventListener::IID_, reinterpret_cast<void**>(listener.put()));
        // Only an exact S_OK counts as removed; other success codes mean the recorder was not in
        // the list and become E_FAIL.
        if (SUCCEEDED(hr))
            hr = environment_->events->removeAppEventListener(listener.get()) == S_OK ? S_OK : E_FAIL;
        if (environment_->waitCursor)
            environment_->waitCursor(false);
        return hr;
    }

private:
    std::shared_ptr<RecorderEnvironment> environment_;
};

HRESULT postTask(const std::shared_ptr<RecorderEnvironment>& environment, Holder<ITask>& task)
{
    // Calling an empty std::function would throw, so a missing queue is reported as an error code.
    if (!environment->postMain)
        return E_UNEXPECTED;
    return environment->postMain(task.get());
}

} // namespace

// Each default in RecorderSettings doubles as the fallback for its key. Corrections come after the
// reading, so they also cover bad stored values.
RecorderSettings readRecorderSettings(IPropertySet* settings)
{
    RecorderSettings out;
    if (settings) {
        out.fps = settings->GetUInt32(u"capFps", out.fps);
        out.mouseMotion = settings->GetUInt32(u"capMouseMotion", out.mouseMotion);
        const char16_t* folder = settings->GetString(u"capPath", u"");
        out.folder = folder ? folder : u"";
        const char16_t* prefix = settings->GetString(u"capPrefix", u"video");
        out.prefix = prefix ? prefix : u"video";
        out.quality = settings->GetInt32(u"capQuality", out.quality);
        out.codec = settings->GetUInt32(u"capCodec", out.codec);
        out.cursor = settings->GetBool(u"capCursor", out.cursor);
        out.skipProgress = settings->GetBool(u"capSkipProgress", out.skipProgress);
        out.skipProgressFactor = settings->GetFloat(u"capSkipProgressFactor", out.skipProgressFactor);
        out.bitRate = settings->GetInt32(u"capBitRate", out.bitRate);
        out.videoResolution = settings->GetInt32(u"capVideoRes", out.videoResolution);
        out.stopOnFinish = settings->GetBool(u"capStopOnFinish", out.stopOnFinish);
        out.sounds = settings->GetBool(u"capSounds", out.sounds);
    }
    // Both the frame interval and the timer period divide by this value.
    out.fps = std::max<std::uint32_t>(out.fps, 1);
    if (out.bitRate <= 0)
        out.bitRate = RecorderSettings{}.bitRate;
    if (out.folder.empty())
        out.folder = defaultRecordingFolder();
    return out;
}

// An empty variable counts as unset; otherwise a blank HOME would give "/Videos" at the root.
std::u16string recordingFolderFrom(const char* xdgVideos, const char* home, const std::u16string& temporary)
{
    if (xdgVideos && *xdgVideos)
        return utf8ToUtf16(xdgVideos);
    if (home && *home)
        return joinPath(utf8ToUtf16(home), u"Videos");
    return temporary;
}

std::u16string defaultRecordingFolder()
{
    std::u16string temporary;
    if (FAILED(getTemporaryFolder(temporary)) || temporary.empty())
        temporary = u"/tmp";
    return recordingFolderFrom(std::getenv("XDG_VIDEOS_DIR"), std::getenv("HOME"), temporary);
}

void recordingVideoSize(std::int32_t resolution, std::uint32_t windowWidth, std::uint32_t windowHeight,
                        std::uint32_t& width, std::uint32_t& height)
{
    if (resolution == kWindowSizedVideo) {
        width = windowWidth;
        height = windowHeight;
        return;
    }
    // Negative numbers and those past the table fall back to entry 1, so -1 and 6 both give 1280 x
    // 720.
    const bool known = resolution >= 0 && resolution < static_cast<std::int32_t>(std::size(kVideoPresets));
    const VideoPreset preset = kVideoPresets[known ? resolution : 1];
    width = preset.width;
    height = preset.height;
}

// Tries the plain name first, then the numbered ones, and leaves `out` untouched on failure. The
// name is only tested, not reserved, so the caller should create the file or folder soon
// afterwards.
HRESULT makeUniqueRecordingName(const std::u16string& folder, const std::u16string& prefix,
                                const std::u16string& extension,
                                const std::function<bool(const std::u16string&)>& exists, std::u16string& out)
{
    if (folder.empty() || extension.size() > kLongestExtension || !exists)
        return E_INVALIDARG;
    std::u16string name = joinPath(folder, prefix);
    if (!exists(name + extension)) {
        out = std::move(name);
        return S_OK;
    }
    for (std::uint32_t i = 0; i < kNumberedNames; ++i) {
        std::u16string numbered = name + u'[' + utf8ToUtf16(std::to_string(i)) + u']';
        if (!exists(numbered + extension)) {
            out = std::move(numbered);
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

RecorderSinkFactories defaultRecorderSinks(std::function<void(std::uint32_t, std::uint32_t)> message)
{
    RecorderSinkFactories sinks;
    sinks.video = [message](IFrameSink** out, const std::u16string& path, std::uint32_t bitRate, std::uint32_t fps,
                            std::uint32_t width, std::uint32_t height) {
        // Stays empty when there is no `message`, so that the wrapper is never built around a
        // function that cannot be called.
        VideoWriterMessage shown;
        if (message)
            shown = [message](std::uint32_t text) { message(text, kProductCaption); };
        return createVideoWriter(out, path, bitRate, fps, width, height, VideoSubtype::H264, shown);
    };
    sinks.images = [](IFrameSink** out, const std::u16string& prefix, const std::u16string& extension, bool jpeg,
                      std::int32_t quality) {
        return createImageSequenceWriter(out, prefix, extension,
                                         jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, quality);
    };
    return sinks;
}

HRESULT createWindowRecorder(std::shared_ptr<RecorderEnvironment> environment, IScreenGrabber** out)
{
    return createObject<IScreenGrabber, WindowRecorder>(out, std::move(environment));
}

HRESULT createStartRecordingTask(std::shared_ptr<RecorderEnvironment> environment, ITask** out)
{
    return createObject<ITask, StartRecordingTask>(out, std::move(environment));
}

HRESULT createStopRecordingTask(std::shared_ptr<RecorderEnvironment> environment, ITask** out)
{
    return createObject<ITask, StopRecordingTask>(out, std::move(environment));
}

HRESULT postStopRecording(const std::shared_ptr<RecorderEnvironment>& environment)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createStopRecordingTask(environment, task.put()));
    return postTask(environment, task);
}

HRESULT toggleRecording(const std::shared_ptr<RecorderEnvironment>& environment)
{
    if (!environment)
        return E_INVALIDARG;
    Holder<IScreenGrabber> recorder;
    const HRESULT found = findRecorder(environment->events, recorder);
    if (FAILED(found))
        return found;
    Holder<ITask> task;
    // S_FALSE from the search has passed the failure check above, so here it means that nothing is
    // recording and a start is wanted.
    VM_RETURN_IF_FAILED(found == S_OK ? createStopRecordingTask(environment, task.put())
                                      : createStartRecordingTask(environment, task.put()));
    return postTask(environment, task);
}

// Sums are made in 64 bits so that edges near the 32-bit limits cannot overflow. For a frame from
// 0 to 1920, x from -64 to 1983 reaches it; -65 and 1984 do not.
bool cursorSpriteReaches(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int32_t x,
                         std::int32_t y)
{
    constexpr std::int64_t kReach = 64;
    return std::int64_t(left) - kReach <= x && x < std::int64_t(right) + kReach && std::int64_t(top) - kReach <= y &&
           y < std::int64_t(bottom) + kReach;
}

} // namespace vm
