// The window recorder: records the main window, while the user works, into
// a video file or a folder of numbered frames at a set frame rate, with the
// cursor drawn in when asked. While the processing window shows a running
// job the recording becomes a time-lapse that follows the job's progress;
// afterwards it either stops by itself five seconds later or waits until
// the mouse moves.
//
// The recording toggle (ID_TOGGLE_RECORDING) starts a recorder when none
// is among the application's event listeners and stops the one there
// otherwise, each through a task on the main queue; a recorder that cannot
// take a frame, or whose stop time has come, posts the same stop task, so
// the stop never runs inside the tick that asked for it.
//
// The window's side (the frame capture, the cursor, the processing state),
// the timers, the sounds and the frame sinks are handed in through
// RecorderEnvironment, so that everything here runs without a display.
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/image/frame_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

struct IAppEvents;
class ISoundPlayer;
class ITimerHost;

// The recorder's own face; the recorder also answers IAppEventListener,
// through which it is registered while it records.
struct IScreenGrabber : IUnknown {
    static constexpr IID IID_ = makeGuid("7CB07BE7-8B12-469A-AD15-8E528494F00A");
    // Opens the recording: the sink must be open; the timer starts.
    virtual HRESULT startRecording() = 0;
    // Ends the recording and finishes the sink; again: nothing.
    virtual HRESULT stopRecording() = 0;
};

inline constexpr std::uint32_t kRecorderCaption = 6064; // "Veldmark Recorder"
inline constexpr std::uint32_t kRecorderFolderText = 6065; // the output folder cannot be made
inline constexpr std::uint32_t kRecorderStartSound = 345;
inline constexpr std::uint32_t kRecorderStopSound = 346;

// "capCodec": what a recording writes.
enum RecordingCodec : std::uint32_t {
    kRecordJpegFrames = 0,
    kRecordPngFrames = 1,
    kRecordWmvVideo = 2,
    kRecordMp4Video = 3,
};

// The recording settings as the recorder uses them. A frame rate of 0
// would give the timer no period, so it reads as 1; an empty folder reads
// as the user's videos folder, so that nothing is written at the root; a
// bit rate of 0 or less reads as the default.
struct RecorderSettings {
    std::uint32_t fps = 25;
    std::uint32_t mouseMotion = 4;
    std::u16string folder;
    std::u16string prefix = u"video";
    std::int32_t quality = 90;
    std::uint32_t codec = kRecordMp4Video;
    bool cursor = true;
    bool skipProgress = true;
    float skipProgressFactor = 200.0f;
    std::int32_t bitRate = 2500000;
    std::int32_t videoResolution = 1;
    bool stopOnFinish = false;
    bool sounds = true;
};

// The "cap..." settings of `settings` (null: every default).
RecorderSettings readRecorderSettings(IPropertySet* settings);

// The user's videos folder: `xdgVideos` when set, else `home` + "/Videos"
// when `home` is set, else `temporary`. Each may be null or empty.
std::u16string recordingFolderFrom(const char* xdgVideos, const char* home, const std::u16string& temporary);
// The same from XDG_VIDEOS_DIR, HOME and the temporary folder.
std::u16string defaultRecordingFolder();

// The video size of "capVideoRes": 0 800 x 600 up to 5 15360 x 8640, 255
// the main window's size (`windowWidth` x `windowHeight`), anything else
// 1280 x 720.
void recordingVideoSize(std::int32_t resolution, std::uint32_t windowWidth, std::uint32_t windowHeight,
                        std::uint32_t& width, std::uint32_t& height);

// The first of folder/prefix + extension, folder/prefix[0] + extension ...
// folder/prefix[99] + extension that does not exist, without the extension.
// E_INVALIDARG for an empty folder or an extension over 15 characters,
// E_UNEXPECTED when all 101 exist.
HRESULT makeUniqueRecordingName(const std::u16string& folder, const std::u16string& prefix,
                                const std::u16string& extension,
                                const std::function<bool(const std::u16string&)>& exists, std::u16string& out);

// What the recorder reads of the main window.
class IRecordingWindow {
public:
    virtual ~IRecordingWindow() = default;
    // The main window as it is now, in its pixels (32-bit blue, green, red,
    // fourth byte; top row first) into `pixels`, grown as needed, with the
    // cursor drawn in when `withCursor`. A failure leaves the size at 0.
    virtual HRESULT captureFrame(bool withCursor, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                                 std::uint32_t& height) = 0;
    // The main window's size in pixels.
    virtual void windowSize(std::uint32_t& width, std::uint32_t& height) = 0;
    // The cursor's screen position; true when it is over the main window.
    virtual bool cursorPosition(std::int32_t& x, std::int32_t& y) = 0;
    // Whether the processing window shows a running job, and the
    // application's combined progress (0 to 1).
    virtual bool processing() = 0;
    virtual double progress() = 0;
};

// Makes the sinks a recording writes into; tests hand in fakes.
struct RecorderSinkFactories {
    std::function<HRESULT(IFrameSink** out, const std::u16string& path, std::uint32_t bitRate, std::uint32_t fps,
                          std::uint32_t width, std::uint32_t height)>
        video;
    std::function<HRESULT(IFrameSink** out, const std::u16string& prefix, const std::u16string& extension, bool jpeg,
                          std::int32_t quality)>
        images;
};
// The H.264 video writer and the image-sequence writer; a video writer's
// messages go to `message` (text id, caption id).
RecorderSinkFactories defaultRecorderSinks(std::function<void(std::uint32_t, std::uint32_t)> message);

// What a recorder and its tasks reach; everything borrowed and outliving
// every recorder (the owner clears `window` before the window goes, and a
// recorder without a window stops at its next tick).
struct RecorderEnvironment {
    IPropertySet* settings = nullptr;
    IAppEvents* events = nullptr;
    // Posts to the main queue.
    std::function<HRESULT(ITask*)> postMain;
    // A close box of `text` under `caption` (both string ids).
    std::function<void(std::uint32_t text, std::uint32_t caption)> message;
    ITimerHost* timers = nullptr;
    ISoundPlayer* sounds = nullptr;
    IRecordingWindow* window = nullptr;
    RecorderSinkFactories sinks;
    std::function<void(bool on)> waitCursor;
};

// Reads the settings, makes the output folder and the sink: a recorder
// ready to start. A folder that cannot be made shows 6065 under 6064;
// "capCodec" 2 shows the Windows Media text under the product's caption
// and answers E_NOTIMPL; other codecs above 3 answer E_UNEXPECTED. Nothing
// is shown for the sink's own refusals.
HRESULT createWindowRecorder(std::shared_ptr<RecorderEnvironment> environment, IScreenGrabber** out);

// The toggle: posts the stop task when a recorder is registered, the
// start task otherwise.
HRESULT toggleRecording(const std::shared_ptr<RecorderEnvironment>& environment);
// Posts the stop task.
HRESULT postStopRecording(const std::shared_ptr<RecorderEnvironment>& environment);
// The tasks themselves. The start task makes a recorder, starts it and
// registers it (a failure is returned, nothing registered); the stop task
// stops the registered recorder under the wait cursor and takes it out of
// the listeners (S_OK, E_FAIL when it was not there, S_FALSE without one).
HRESULT createStartRecordingTask(std::shared_ptr<RecorderEnvironment> environment, ITask** out);
HRESULT createStopRecordingTask(std::shared_ptr<RecorderEnvironment> environment, ITask** out);

// Whether a cursor sprite whose top-left corner is (x, y) is drawn into a
// frame of the rectangle [left, right) x [top, bottom): within 64 pixels of
// it on every side.
bool cursorSpriteReaches(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int32_t x,
                         std::int32_t y);

} // namespace vm
