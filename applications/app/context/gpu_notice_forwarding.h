// Carries the GPU stage's notices (the low-device-memory notice) to the
// user: while an instance lives, each notice raised on any thread is posted
// to the main queue, where the user interface shows it as a message box
// with one OK button. The raising worker never waits for the box; a notice
// that cannot be posted (no application context, out of memory) is dropped.
//
// Made and destroyed on the user-interface thread, after the context is
// initialised and before it shuts down; the previous handler comes back
// when it ends.
#pragma once

#include "applications/app/context/ui_services.h"
#include "applications/mvs/gpu/gpu_notice.h"

namespace vm {

class GpuNoticeForwarding {
public:
    explicit GpuNoticeForwarding(UiServices* ui);
    ~GpuNoticeForwarding();
    GpuNoticeForwarding(const GpuNoticeForwarding&) = delete;
    GpuNoticeForwarding& operator=(const GpuNoticeForwarding&) = delete;

private:
    static void forward(void* ui, const char16_t* caption, const char16_t* text);

    GpuNoticeHandler previous_ = nullptr;
    void* previousContext_ = nullptr;
};

} // namespace vm
