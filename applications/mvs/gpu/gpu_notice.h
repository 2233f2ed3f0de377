// Where the GPU stage's user notices go (today the low-device-memory
// notice). The stage never waits for an answer: it hands the caption and
// text to the handler the application installed and goes on. The desktop
// shell posts them to the main queue for its message box; headless runs and
// tests record them. Without a handler a notice is dropped.
//
// Any thread may raise a notice; installing is meant for start-up and tests.
// The handler is called outside any lock of this module and must return
// promptly; the texts are only valid during the call.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vm {

inline constexpr const char16_t* kGpuNoticeCaption = u"nVidia CUDA";

using GpuNoticeHandler = void (*)(void* context, const char16_t* caption, const char16_t* text);

// Installs `handler` (null: none) with its context; answers the previous
// pair through the out pointers when given.
void setGpuNoticeHandler(GpuNoticeHandler handler, void* context, GpuNoticeHandler* previous = nullptr,
                         void** previousContext = nullptr);

// Hands one notice to the installed handler.
void raiseGpuNotice(const char16_t* caption, const char16_t* text);

// A handler that keeps every notice, for headless runs and tests; installs
// itself for its lifetime and puts the previous handler back afterwards.
class GpuNoticeRecorder {
public:
    struct Notice {
        std::u16string caption;
        std::u16string text;
    };

    GpuNoticeRecorder();
    ~GpuNoticeRecorder();
    GpuNoticeRecorder(const GpuNoticeRecorder&) = delete;
    GpuNoticeRecorder& operator=(const GpuNoticeRecorder&) = delete;

    std::vector<Notice> notices();

private:
    static void record(void* self, const char16_t* caption, const char16_t* text);

    std::mutex mutex_;
    std::vector<Notice> notices_;
    GpuNoticeHandler previous_ = nullptr;
    void* previousContext_ = nullptr;
};

} // namespace vm
