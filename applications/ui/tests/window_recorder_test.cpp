/*
 * Tests window recording with a fake window, sink, sound player and event list, all reached
 * through one shared environment. A toggle only posts a task; running the posted tasks creates a
 * recorder and registers it as an event listener, or finds the registered one and stops it. While
 * registered, the recorder is driven by a timer, captures the window and writes to the sink.
 * Timers and tick must move together, which the fixture's advance does. Naming, folder, size and
 * cursor rules are checked as plain functions.
 */
#include "applications/ui/window_recorder.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/properties/property_set.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/tick.h"
#include "platform/ui/sound_player.h"
#include "platform/ui/timer_host.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// The platform tick follows the tests' timer host.
std::uint32_t gTestTick = 0;
// A free function has no fixture to reach, so the tick it returns is kept at namespace scope and
// set again for each test.
std::uint32_t testTick() { return gTestTick; }

// Records what the recorder writes. Its results are fields, so a test can make opening or writing
// fail, also in the middle of a recording.
class FakeSink final : public ComObject<FakeSink, IFrameSink> {
public:
    HRESULT isOpen() override { return openResult; }
    HRESULT writeFrame(const std::uint32_t* pixels, std::uint64_t size) override
    {
        // Noted before the result is returned, so a frame whose write fails is counted as well.
        sizes.push_back(size);
        firstPixels.push_back(pixels ? pixels[0] : 0);
        if (onWrite)
            onWrite();
        return writeResult;
    }
    HRESULT finish() override
    {
        ++finished;
        return S_OK;
    }
    // S_FALSE is a success code, so a start goes through by default. A failure code here makes the
    // start fail.
    HRESULT openResult = S_FALSE;
    HRESULT writeResult = S_OK;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint32_t> firstPixels;
    int finished = 0;
    // Runs inside writeFrame, as a box the sink shows would.
    std::function<void()> onWrite;
};

// A window whose size, cursor, processing state and progress are fields that tests change between
// ticks.
class FakeWindow final : public IRecordingWindow {
public:
    HRESULT captureFrame(bool withCursor, std::vector<std::uint32_t>& pixels, std::uint32_t& w,
                         std::uint32_t& h) override
    {
        // Noted before the failure check, so refused captures count as well.
        cursorAsked.push_back(withCursor);
        if (FAILED(captureResult)) {
            w = h = 0;
            return captureResult;
        }
        // Each capture is filled with its own number: the first has pixels 0xFF000001, the second
        // 0xFF000002. The width is widened first so that the product is not formed in 32 bits.
        pixels.assign(std::size_t(width) * height, 0xFF000000u + ++captures);
        w = width;
        h = height;
        return S_OK;
    }
    void windowSize(std::uint32_t& w, std::uint32_t& h) override
    {
        w = width;
        h = height;
    }
    bool cursorPosition(std::int32_t& x, std::int32_t& y) override
    {
        // The position is given even when the result says that the cursor is outside, so callers
        // have to look at the result too.
        x = cursorX;
        y = cursorY;
        return cursorInside;
    }
    bool processing() override { return busy; }
    double progress() override { return progressValue; }

    std::uint32_t width = 320;
    std::uint32_t height = 200;
    HRESULT captureResult = S_OK;
    std::uint32_t captures = 0;
    std::vector<bool> cursorAsked;
    std::int32_t cursorX = 10;
    std::int32_t cursorY = 10;
    bool cursorInside = true;
    bool busy = false;
    double progressValue = 0;
};

// Keeps real listener references, since the registration itself is what tells a running recording
// from none.
class FakeEvents final : public testing::AppEventsStub<FakeEvents> {
public:
    HRESULT addAppEventListener(IAppEventListener* listener) override
    {
        listeners.emplace_back(listener);
        return S_OK;
    }
    HRESULT removeAppEventListener(IAppEventListener* listener) override
    {
        for (auto it = listeners.begin(); it != listeners.end(); ++it)
            if (it->get() == listener) {
                // Erasing invalidates the iterator, so the function returns at once. A listener
                // added twice would lose one entry per call.
                listeners.erase(it);
                return S_OK;
            }
        return E_FAIL;
    }
    HRESULT findAppEventListener(const IID& iid, void** out) override
    {
        *out = nullptr;
        for (const Holder<IAppEventListener>& listener : listeners)
            if (SUCCEEDED(listener->QueryInterface(iid, out)))
                return S_OK;
        // Finding none is a success code with a null result, so SUCCEEDED alone does not tell a
        // caller that a listener was found.
        return S_FALSE;
    }
    std::vector<Holder<IAppEventListener>> listeners;
};

class RecordingSounds final : public ISoundPlayer {
public:
    void play(std::uint32_t id) override { played.push_back(id); }
    std::vector<std::uint32_t> played;
};

// The path is copied, so the record stays valid after the factory call returns.
struct VideoCall {
    std::u16string path;
    std::uint32_t bitRate, fps, width, height;
};
struct ImagesCall {
    std::u16string prefix, extension;
    bool jpeg;
    std::int32_t quality;
};
// Texts and captions are compared by id. The defaulted comparison lets whole vectors of messages
// be checked at once.
struct Message {
    std::uint32_t text, caption;
    bool operator==(const Message&) const = default;
};

// Builds an environment in which nothing runs by itself: posted tasks wait in a vector, time moves
// only through advance, and messages, sounds and wait cursor changes are collected.
class WindowRecorderTest : public testing::TempFolderTest {
protected:
    WindowRecorderTest() : TempFolderTest("vm-window-recorder") {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The earlier tick function is kept so that TearDown can put it back; otherwise later
        // tests in the same process would read this fixture's frozen tick.
        previousTick_ = setTickFunction(testTick);
        gTestTick = 1000;
        ASSERT_EQ(S_OK, createPropertySet(settings_.put()));
        settings_->SetString(u"capPath", folder().c_str());
        settings_->SetBool(u"capSounds", true);
        environment_ = std::make_shared<RecorderEnvironment>();
        environment_->settings = settings_.get();
        environment_->events = events_.get();
        // Only queues the task. Tests can therefore look at the state between a request and its
        // execution.
        environment_->postMain = [this](ITask* task) {
            posted_.emplace_back(task);
            return S_OK;
        };
        environment_->message = [this](std::uint32_t text, std::uint32_t caption) {
            messages_.push_back({text, caption});
        };
        environment_->timers = &timers_;
        environment_->sounds = &sounds_;
        environment_->window = &window_;
        environment_->waitCursor = [this](bool on) { waitCursor_.push_back(on); };
        // Takes sink_ as it is at the time of the call, so a test may put in a new sink between
        // recordings. The temporary holder adds a reference and detach passes it to the caller,
        // while the fixture keeps its own.
        environment_->sinks.video = [this](IFrameSink** out, const std::u16string& path, std::uint32_t bitRate,
                                           std::uint32_t fps, std::uint32_t width, std::uint32_t height) {
            videoCalls_.push_back({path, bitRate, fps, width, height});
            *out = Holder<IFrameSink>(sink_.get()).detach();
            return S_OK;
        };
        environment_->sinks.images = [this](IFrameSink** out, const std::u16string& prefix,
                                            const std::u16string& extension, bool jpeg, std::int32_t quality) {
            imagesCalls_.push_back({prefix, extension, jpeg, quality});
            *out = Holder<IFrameSink>(sink_.get()).detach();
            return S_OK;
        };
    }
    void TearDown() override
    {
        // Tasks and registered recorders are let go while the fakes and the test tick are still in
        // place. Only then is the old tick function restored.
        posted_.clear();
        events_->listeners.clear();
        setTickFunction(previousTick_);
        TempFolderTest::TearDown();
    }

    std::u16string folder() const { return utf8ToUtf16(dir_.string()); }

    // Moves the timer host and the tick together, a millisecond at a time.
    void advance(std::uint32_t ms)
    {
        // The tick goes up before the timers fire, so a callback sees the time at which it is due.
        // Single steps keep both clocks together through every firing; one big step would show all
        // callbacks the final tick.
        for (std::uint32_t i = 0; i < ms; ++i) {
            ++gTestTick;
            timers_.advance(1);
        }
    }
    // Runs what was posted to the main queue, in order.
    std::vector<HRESULT> runPosted()
    {
        std::vector<HRESULT> results;
        while (!posted_.empty()) {
            // The task is held locally and taken out of the vector before it runs, because running
            // it may post another and so move the vector's elements. Tasks posted that way are run
            // by the same loop.
            Holder<ITask> task = posted_.front();
            posted_.erase(posted_.begin());
            results.push_back(task->Invoke(0, nullptr));
        }
        return results;
    }
    // A recorder that has been toggled on and registered.
    void startByToggle()
    {
        // A failed assertion leaves only this helper, not the calling test, which would go on
        // without a recording.
        ASSERT_EQ(S_OK, toggleRecording(environment_));
        ASSERT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
        ASSERT_EQ(1u, events_->listeners.size());
    }

    TickFunction previousTick_ = nullptr;
    Holder<IPropertySet> settings_;
    Holder<FakeEvents> events_{new FakeEvents};
    Holder<FakeSink> sink_{new FakeSink};
    FakeWindow window_;
    ManualTimerHost timers_;
    RecordingSounds sounds_;
    std::shared_ptr<RecorderEnvironment> environment_;
    std::vector<Holder<ITask>> posted_;
    std::vector<Message> messages_;
    std::vector<bool> waitCursor_;
    std::vector<VideoCall> videoCalls_;
    std::vector<ImagesCall> imagesCalls_;
};

TEST_F(WindowRecorderTest, SettingsDefaultToAnMp4InTheVideosFolderAndClampTheFrameRate)
{
    // Null settings are allowed and give the defaults.
    const RecorderSettings defaults = readRecorderSettings(nullptr);
    EXPECT_EQ(25u, defaults.fps);
    EXPECT_EQ(kRecordMp4Video, defaults.codec);
    EXPECT_EQ(u"video", defaults.prefix);
    EXPECT_EQ(90, defaults.quality);
    EXPECT_EQ(defaultRecordingFolder(), defaults.folder);
    EXPECT_FALSE(defaults.folder.empty());

    // Bad values are mended in different ways: a frame rate of 0 is raised to 1, while an empty
    // path and a negative bit rate are replaced, the latter by 2500000.
    settings_->SetUInt32(u"capFps", 0);
    settings_->SetString(u"capPath", u"");
    settings_->SetInt32(u"capBitRate", -5);
    const RecorderSettings read = readRecorderSettings(settings_.get());
    EXPECT_EQ(1u, read.fps);
    EXPECT_EQ(2500000, read.bitRate);
    EXPECT_EQ(defaultRecordingFolder(), read.folder);
}

TEST(RecordingFolder, FollowsTheVideosDirectoryThenHomeThenTheTemporaryFolder)
{
    // An empty variable counts like an unset one. The first variable's folder is used as it is,
    // "Videos" is added to the home folder without doubling its slash, and the temporary folder is
    // returned unchanged.
    const struct {
        const char* xdg;
        const char* home;
        std::u16string expected;
    } cases[] = {
        {"/data/films", "/home/ann", u"/data/films"},
        {"", "/home/ann", u"/home/ann/Videos"},
        {nullptr, "/home/ann/", u"/home/ann/Videos"},
        {nullptr, nullptr, u"/tmp/x/"},
        {"", "", u"/tmp/x/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, recordingFolderFrom(c.xdg, c.home, u"/tmp/x/")) << (c.xdg ? c.xdg : "null");
}

TEST(RecordingVideoSize, PresetsWindowSizeAndEverythingElse)
{
    // Numbers 0 to 5 are fixed sizes and 255 takes the window's size, here 1001 x 777. Anything
    // else, also a negative number or 254, falls back to 1280 x 720.
    const struct {
        std::int32_t resolution;
        std::uint32_t width, height;
    } cases[] = {{0, 800, 600},    {1, 1280, 720},   {2, 1920, 1080}, {3, 3840, 2160}, {4, 7680, 4320},
                 {5, 15360, 8640}, {255, 1001, 777}, {6, 1280, 720},  {-1, 1280, 720}, {254, 1280, 720}};
    for (const auto& c : cases) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        recordingVideoSize(c.resolution, 1001, 777, w, h);
        EXPECT_EQ(c.width, w) << c.resolution;
        EXPECT_EQ(c.height, h) << c.resolution;
    }
}

TEST(UniqueRecordingName, WalksTheNumberedNamesUpToNinetyNine)
{
    // Makes a test for taken names. The set is moved into the returned closure, which therefore
    // does not depend on the caller's set.
    const auto existing = [](std::set<std::u16string> names) {
        return [names = std::move(names)](const std::u16string& path) { return names.count(path) != 0; };
    };
    std::u16string name;
    EXPECT_EQ(S_OK, makeUniqueRecordingName(u"/r", u"video", u".wmv", existing({}), name));
    EXPECT_EQ(u"/r/video", name);
    // The folder's own slash is not doubled. The plain name and number 0 are taken, so number 1 is
    // next. The extension is used for the lookup but is not part of the result.
    EXPECT_EQ(S_OK, makeUniqueRecordingName(u"/r/", u"video", u".wmv", existing({u"/r/video.wmv", u"/r/video[0].wmv"}),
                                            name));
    EXPECT_EQ(u"/r/video[1]", name);
    // A frame folder's name has no extension: a video of the same name is
    // no obstacle.
    EXPECT_EQ(S_OK, makeUniqueRecordingName(u"/r", u"video", u"", existing({u"/r/video.mp4"}), name));
    EXPECT_EQ(u"/r/video", name);

    // The plain name and the numbers 0 to 98 are taken, which leaves 99 as the last candidate.
    // Once that is taken too, the call fails and leaves the output as it was.
    std::set<std::u16string> all{u"/r/v.png"};
    for (int i = 0; i < 99; ++i)
        all.insert(u"/r/v[" + utf8ToUtf16(std::to_string(i)) + u"].png");
    EXPECT_EQ(S_OK, makeUniqueRecordingName(u"/r", u"v", u".png", existing(all), name));
    EXPECT_EQ(u"/r/v[99]", name);
    all.insert(u"/r/v[99].png");
    name = u"kept";
    EXPECT_EQ(E_UNEXPECTED, makeUniqueRecordingName(u"/r", u"v", u".png", existing(all), name));
    EXPECT_EQ(u"kept", name);

    // An empty folder is never joined (that would write at the root).
    EXPECT_EQ(E_INVALIDARG, makeUniqueRecordingName(u"", u"video", u".mp4", existing({}), name));
    // This extension has 16 characters, counting the dot, and is refused as too long.
    EXPECT_EQ(E_INVALIDARG, makeUniqueRecordingName(u"/r", u"video", u".sixteen-chars-x", existing({}), name));
}

TEST_F(WindowRecorderTest, PreparesTheSinkOfEachCodec)
{
    namespace fs = std::filesystem;
    Holder<IScreenGrabber> recorder;

    settings_->SetUInt32(u"capCodec", kRecordPngFrames);
    ASSERT_EQ(S_OK, createWindowRecorder(environment_, recorder.put()));
    ASSERT_EQ(1u, imagesCalls_.size());
    // Frame recordings get a folder of their own under the chosen one. The sink receives the path
    // without number or extension, which are its own matter to add.
    EXPECT_EQ(folder() + u"/video/frame", imagesCalls_[0].prefix);
    EXPECT_EQ(u".png", imagesCalls_[0].extension);
    EXPECT_FALSE(imagesCalls_[0].jpeg);
    EXPECT_TRUE(fs::is_directory(dir_ / "video"));

    // The folder of the first recording is taken: the next goes to video[0].
    settings_->SetUInt32(u"capCodec", kRecordJpegFrames);
    settings_->SetInt32(u"capQuality", 75);
    ASSERT_EQ(S_OK, createWindowRecorder(environment_, recorder.put()));
    ASSERT_EQ(2u, imagesCalls_.size());
    EXPECT_EQ(folder() + u"/video[0]/frame", imagesCalls_[1].prefix);
    EXPECT_EQ(u".jpg", imagesCalls_[1].extension);
    EXPECT_TRUE(imagesCalls_[1].jpeg);
    EXPECT_EQ(75, imagesCalls_[1].quality);

    // A video beside the frame folder of the same name.
    settings_->SetUInt32(u"capCodec", kRecordMp4Video);
    settings_->SetUInt32(u"capFps", 5);
    settings_->SetInt32(u"capBitRate", 1000000);
    // The frame folder "video" exists, but the lookup is for "video.mp4", so the name is still
    // free. No resolution is set yet, which gives 1280 x 720.
    ASSERT_EQ(S_OK, createWindowRecorder(environment_, recorder.put()));
    settings_->SetInt32(u"capVideoRes", 255);
    // The fake sink writes no file, so the first video's file is made by hand. Without it the
    // second recording would get the same name again.
    std::ofstream(dir_ / "video.mp4").put('x');
    ASSERT_EQ(S_OK, createWindowRecorder(environment_, recorder.put()));
    ASSERT_EQ(2u, videoCalls_.size());
    EXPECT_EQ(folder() + u"/video.mp4", videoCalls_[0].path);
    EXPECT_EQ(1000000u, videoCalls_[0].bitRate);
    EXPECT_EQ(5u, videoCalls_[0].fps);
    EXPECT_EQ(1280u, videoCalls_[0].width);
    EXPECT_EQ(720u, videoCalls_[0].height);
    EXPECT_EQ(folder() + u"/video[0].mp4", videoCalls_[1].path);
    EXPECT_EQ(320u, videoCalls_[1].width);
    EXPECT_EQ(200u, videoCalls_[1].height);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(WindowRecorderTest, TheVideoWritersTextShowsUnderTheProductsCaption)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shown;
    // Uses the real factories, not the fixture's fakes, with a message callback that only collects
    // the ids.
    const RecorderSinkFactories sinks = defaultRecorderSinks(
        [&shown](std::uint32_t text, std::uint32_t caption) { shown.emplace_back(text, caption); });
    Holder<IFrameSink> writer;
    const std::u16string path = utf8ToUtf16((dir_ / "video.mp4").string().c_str());
    ASSERT_EQ(S_OK, sinks.video(writer.put(), path, 400000, 5, 32, 16));
    // The buffer holds 32 * 16 = 512 pixels, while the first write claims 20000 * 16 = 320000. The
    // writer has to refuse by the size alone, before it reads any pixels.
    std::vector<std::uint32_t> pixels(32 * 16, 0xFF204060u);
    // Wider than any encoder takes: refused with the codec's text.
    EXPECT_TRUE(FAILED(writer->writeFrame(pixels.data(), packFrameSize(20000, 16))));
    EXPECT_EQ(shown, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{6063, 6000}}));
    // A refused frame does not spoil the writer: a frame of the right size is still accepted, and
    // finishing adds no second message.
    EXPECT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(32, 16)));
    EXPECT_EQ(S_OK, writer->finish());
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(WindowRecorderTest, RefusesWindowsMediaAnUnknownCodecAndAFolderThatCannotBeMade)
{
    namespace fs = std::filesystem;
    Holder<IScreenGrabber> recorder;
    // Two levels that do not exist, so the check on "not" shows whether a refused codec had
    // already created folders.
    const fs::path unmade = dir_ / "not" / "made";
    settings_->SetString(u"capPath", utf8ToUtf16(unmade.string()).c_str());

    settings_->SetUInt32(u"capCodec", kRecordWmvVideo);
    EXPECT_EQ(E_NOTIMPL, createWindowRecorder(environment_, recorder.put()));
    EXPECT_EQ((std::vector<Message>{Message{6067, 6000}}), messages_);
    EXPECT_FALSE(fs::exists(dir_ / "not"));

    messages_.clear();
    settings_->SetUInt32(u"capCodec", 4);
    // An unknown codec number is refused silently, unlike the Windows Media one, which has a text
    // of its own.
    EXPECT_EQ(E_UNEXPECTED, createWindowRecorder(environment_, recorder.put()));
    EXPECT_TRUE(messages_.empty());

    // A plain file stands where the recording folder should be, so no folder can be created below
    // it. The failure is reported before a sink is asked for.
    std::ofstream(dir_ / "plain").put('x');
    settings_->SetString(u"capPath", utf8ToUtf16((dir_ / "plain").string()).c_str());
    settings_->SetUInt32(u"capCodec", kRecordPngFrames);
    EXPECT_TRUE(FAILED(createWindowRecorder(environment_, recorder.put())));
    EXPECT_EQ((std::vector<Message>{Message{kRecorderFolderText, kRecorderCaption}}), messages_);
    EXPECT_TRUE(videoCalls_.empty());
    EXPECT_TRUE(imagesCalls_.empty());
    EXPECT_FALSE(recorder);
}

TEST_F(WindowRecorderTest, TogglesStartAndStopThroughTheMainQueue)
{
    settings_->SetUInt32(u"capCodec", kRecordPngFrames);
    ASSERT_EQ(S_OK, toggleRecording(environment_));
    // Nothing happens until the main queue runs the start.
    EXPECT_TRUE(events_->listeners.empty());
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
    ASSERT_EQ(1u, events_->listeners.size());
    EXPECT_EQ(1u, timers_.activeTimers());
    EXPECT_EQ(std::vector<std::uint32_t>{kRecorderStartSound}, sounds_.played);

    // The registered listener makes this toggle a stop. It too waits in the queue, so the recorder
    // stays registered until the task runs.
    ASSERT_EQ(S_OK, toggleRecording(environment_));
    EXPECT_EQ(1u, events_->listeners.size());
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
    EXPECT_TRUE(events_->listeners.empty());
    EXPECT_EQ(0u, timers_.activeTimers());
    EXPECT_EQ(1, sink_->finished);
    EXPECT_EQ((std::vector<std::uint32_t>{kRecorderStartSound, kRecorderStopSound}), sounds_.played);
    // One on and off pair covers the whole run, start and stop together.
    EXPECT_EQ((std::vector<bool>{true, false}), waitCursor_);

    // A stop with nothing registered changes nothing.
    Holder<ITask> stop;
    ASSERT_EQ(S_OK, createStopRecordingTask(environment_, stop.put()));
    EXPECT_EQ(S_FALSE, stop->Invoke(0, nullptr));
    EXPECT_EQ(1, sink_->finished);
}

TEST_F(WindowRecorderTest, AFailedStartRegistersNothingAndTheNextToggleTriesAgain)
{
    // The sink refuses to open, so the start ends with its error and leaves no listener, timer or
    // sound behind.
    sink_->openResult = E_FAIL;
    ASSERT_EQ(S_OK, toggleRecording(environment_));
    EXPECT_EQ(std::vector<HRESULT>{E_FAIL}, runPosted());
    EXPECT_TRUE(events_->listeners.empty());
    EXPECT_EQ(0u, timers_.activeTimers());
    EXPECT_TRUE(sounds_.played.empty());

    std::ofstream(dir_ / "plain").put('x');
    settings_->SetString(u"capPath", utf8ToUtf16((dir_ / "plain").string()).c_str());
    // With nothing registered, the second toggle is again a start and not a stop. Each attempt
    // shows its own folder message, hence two; the sink's failure above showed none.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(S_OK, toggleRecording(environment_));
        EXPECT_EQ(1u, posted_.size());
        EXPECT_TRUE(FAILED(runPosted().at(0)));
        EXPECT_TRUE(events_->listeners.empty());
    }
    EXPECT_EQ(2u, messages_.size());
}

TEST_F(WindowRecorderTest, RecordsAFrameEveryIntervalAtTheCapturedSize)
{
    // The timer runs at twice the frame rate, and the first firing already gives a frame. At 5
    // frames a second they come at 100, 300 and so on to 1900 ms, which makes 10 within 2000 ms.
    const struct {
        std::uint32_t fps;
        std::uint32_t ms;
        std::size_t frames;
    } cases[] = {
        // The timer fires every 100 ms, a frame is due every 200 ms.
        {5, 2000, 10},
        {25, 1000, 25},
        // 0 reads as 1: a timer every 500 ms, a frame every second.
        {0, 3000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        // A new sink for each case, so that the frame counts start at zero.
        sink_ = Holder<FakeSink>(new FakeSink);
        settings_->SetUInt32(u"capFps", c.fps);
        settings_->SetUInt32(u"capCodec", kRecordMp4Video);
        settings_->SetBool(u"capCursor", false);
        startByToggle();
        advance(c.ms);
        EXPECT_EQ(c.frames, sink_->sizes.size());
        EXPECT_EQ(packFrameSize(320, 200), sink_->sizes.front());
        EXPECT_TRUE(std::none_of(window_.cursorAsked.begin(), window_.cursorAsked.end(), [](bool b) { return b; }));
        ASSERT_EQ(S_OK, toggleRecording(environment_));
        runPosted();
        // Time goes on after the stop to show that no timer is left that still writes.
        advance(1000);
        EXPECT_EQ(c.frames, sink_->sizes.size());
        window_.cursorAsked.clear();
    }
}

TEST_F(WindowRecorderTest, AFailedFramePostsTheStopInsteadOfStoppingInsideTheTick)
{
    settings_->SetUInt32(u"capFps", 10);
    startByToggle();
    // At 10 frames a second the timer fires every 50 ms and frames come at 50 and 150 ms, so there
    // are two by now. The next is due at 250 ms and meets the failing sink.
    advance(150);
    EXPECT_EQ(2u, sink_->sizes.size());
    sink_->writeResult = HRESULT(0x80070070); // the disk is full
    advance(100);
    EXPECT_EQ(3u, sink_->sizes.size());
    // Still registered and not finished: the stop waits for the queue.
    EXPECT_EQ(1u, events_->listeners.size());
    EXPECT_EQ(0, sink_->finished);
    ASSERT_EQ(1u, posted_.size());
    // Until the stop has run, further ticks neither write a frame nor post a second stop.
    advance(500);
    EXPECT_EQ(3u, sink_->sizes.size());
    EXPECT_EQ(1u, posted_.size());
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
    EXPECT_TRUE(events_->listeners.empty());
    EXPECT_EQ(1, sink_->finished);

    // A window that cannot be captured stops the same way.
    sink_->writeResult = S_OK;
    // Several ticks pass before the queue is run, yet the failing capture also posts only one
    // stop.
    window_.captureResult = E_FAIL;
    startByToggle();
    advance(200);
    EXPECT_EQ(1u, posted_.size());
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
    EXPECT_TRUE(events_->listeners.empty());
}

TEST_F(WindowRecorderTest, DropsTicksThatComeWhileAFrameIsWritten)
{
    settings_->SetUInt32(u"capFps", 10);
    startByToggle();
    // The first frame's write keeps the loop turning for half a second.
    bool nested = false;
    sink_->onWrite = [&] {
        // Keeps the callback from advancing time again if a nested tick did get through to the
        // sink; the count would then show the extra frame.
        if (nested)
            return;
        nested = true;
        advance(500);
    };
    advance(50);
    EXPECT_EQ(1u, sink_->sizes.size());
    sink_->onWrite = nullptr;
    // Afterwards the frames go on. (The manual host's clock is back where
    // the outer firing began, its timer due after the nested half second.)
    advance(600);
    EXPECT_EQ(2u, sink_->sizes.size());
}

TEST_F(WindowRecorderTest, ProcessingBecomesATimeLapseAfterFourSeconds)
{
    settings_->SetUInt32(u"capFps", 10);
    // Progress is followed in tenths here: 0.05 is still in the first one, and reaching 0.1 is the
    // first new step.
    settings_->SetFloat(u"capSkipProgressFactor", 10.0f);
    startByToggle();
    window_.busy = true;
    window_.progressValue = 0.05;
    // The first four seconds record as usual.
    advance(4000);
    EXPECT_EQ(40u, sink_->sizes.size());
    // Then only a new progress step gives a frame.
    advance(3000);
    EXPECT_EQ(40u, sink_->sizes.size());
    window_.progressValue = 0.1;
    // Ten frames would be due in this second, but the progress changed only once, so one is
    // written.
    advance(1000);
    EXPECT_EQ(41u, sink_->sizes.size());
    // Nine more tenths, each held for the 100 ms of one frame interval, bring the count from 41 to
    // 50.
    for (int step = 2; step <= 10; ++step) {
        window_.progressValue = step / 10.0;
        advance(100);
    }
    EXPECT_EQ(50u, sink_->sizes.size());

    // Processing ends with the cursor where it was: no frames until it
    // moves far enough, as the crow flies.
    window_.busy = false;
    advance(1000);
    EXPECT_EQ(50u, sink_->sizes.size());
    window_.cursorX += 2;
    window_.cursorY += 2; // 2.8 pixels
    advance(1000);
    EXPECT_EQ(50u, sink_->sizes.size());
    // The distance is measured from where the cursor was when processing ended, not from the last
    // tick: this move is only 1.4 pixels by itself, but it adds up to 4.2.
    window_.cursorX += 1;
    window_.cursorY += 1; // 4.2 pixels, but outside the window
    window_.cursorInside = false;
    advance(1000);
    EXPECT_EQ(50u, sink_->sizes.size());
    // Coming back inside is enough, without another move, as the distance is already covered. One
    // second then gives 10 frames.
    window_.cursorInside = true;
    advance(1000);
    EXPECT_EQ(60u, sink_->sizes.size());
}

TEST_F(WindowRecorderTest, WithoutTimeLapseProcessingRecordsAsUsual)
{
    settings_->SetUInt32(u"capFps", 10);
    // Processing lasts beyond the four seconds here, but with the setting off all 6000 / 100 = 60
    // frames are written.
    settings_->SetBool(u"capSkipProgress", false);
    startByToggle();
    window_.busy = true;
    advance(6000);
    EXPECT_EQ(60u, sink_->sizes.size());
}

TEST_F(WindowRecorderTest, StopOnFinishEndsTheRecordingFiveSecondsAfterProcessing)
{
    settings_->SetUInt32(u"capFps", 10);
    settings_->SetBool(u"capStopOnFinish", true);
    startByToggle();
    window_.busy = true;
    // Processing lasts only one second, too short for the time lapse, so frames go on after it
    // although the cursor is outside.
    window_.cursorInside = false;
    advance(1000);
    window_.busy = false;
    advance(4950);
    EXPECT_TRUE(posted_.empty());
    // The first idle tick is at 1050 ms, so the five seconds end with the tick at 6050 ms. Frames
    // at 50, 150 and so on up to 6050 ms make 61.
    advance(100);
    ASSERT_EQ(1u, posted_.size());
    const std::size_t frames = sink_->sizes.size();
    EXPECT_EQ(61u, frames);
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, runPosted());
    advance(1000);
    EXPECT_EQ(frames, sink_->sizes.size());
    EXPECT_EQ(1, sink_->finished);
}

TEST_F(WindowRecorderTest, AnswersBothFacesAsOneObject)
{
    Holder<IScreenGrabber> recorder;
    ASSERT_EQ(S_OK, createWindowRecorder(environment_, recorder.put()));
    Holder<IAppEventListener> listener;
    // Going from one interface to the other and back must give the same pointer, since the
    // recorder is registered as a listener but is also used as a grabber.
    ASSERT_EQ(S_OK, recorder->QueryInterface(IAppEventListener::IID_, reinterpret_cast<void**>(listener.put())));
    Holder<IScreenGrabber> again;
    ASSERT_EQ(S_OK, listener->QueryInterface(IScreenGrabber::IID_, reinterpret_cast<void**>(again.put())));
    EXPECT_EQ(recorder.get(), again.get());
    Holder<ITask> task;
    EXPECT_EQ(E_NOINTERFACE, recorder->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put())));
}

TEST_F(WindowRecorderTest, FactoriesRefuseANullResultOrEnvironment)
{
    // A null result pointer gives E_POINTER, and a null environment gives E_INVALIDARG.
    EXPECT_EQ(E_POINTER, createStartRecordingTask(environment_, nullptr));
    EXPECT_EQ(E_POINTER, createStopRecordingTask(environment_, nullptr));
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createStartRecordingTask(nullptr, task.put()));
    Holder<IScreenGrabber> recorder;
    EXPECT_EQ(E_INVALIDARG, createWindowRecorder(nullptr, recorder.put()));
    EXPECT_EQ(E_INVALIDARG, toggleRecording(nullptr));
    // A recorder made and dropped without a result leaves its sink unused.
    EXPECT_EQ(E_POINTER, createWindowRecorder(environment_, nullptr));
    EXPECT_EQ(0, sink_->finished);
    EXPECT_TRUE(posted_.empty());
}

TEST(CursorSprite, IsDrawnWithinSixtyFourPixelsOfTheFrame)
{
    // The low limits are included and the high ones are not: x runs from -64 to 163, as 100 + 64 =
    // 164 is already out, and y from -64 to 83. Both have to fit, so (164, 50) fails on x alone.
    const struct {
        std::int32_t x, y;
        bool drawn;
    } cases[] = {
        {0, 0, true},    {-64, -64, true}, {-65, 0, false}, {0, -65, false},
        {163, 83, true}, {164, 50, false}, {50, 84, false}, {-64, 83, true},
    };
    // The frame [0, 100) x [0, 20).
    for (const auto& c : cases)
        EXPECT_EQ(c.drawn, cursorSpriteReaches(0, 0, 100, 20, c.x, c.y)) << c.x << "," << c.y;
}

} // namespace
} // namespace vm
