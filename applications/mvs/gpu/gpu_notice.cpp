/*
 * Holds one process-wide pair of handler and context behind a mutex and passes notices to the
 * installed pair. A recorder installs its own static function with itself as context, stores
 * copies under a second mutex and puts the earlier pair back when it dies.
 */
#include "applications/mvs/gpu/gpu_notice.h"

#include "applications/core/base/out_of_memory.h"

#include <new>

namespace vm {
namespace {

std::mutex gHandlerMutex;
GpuNoticeHandler gHandler = nullptr;
void* gContext = nullptr;

} // namespace

void setGpuNoticeHandler(GpuNoticeHandler handler, void* context, GpuNoticeHandler* previous, void** previousContext)
{
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    if (previous)
        *previous = gHandler;
    if (previousContext)
        *previousContext = gContext;
    gHandler = handler;
    gContext = context;
}

void raiseGpuNotice(const char16_t* caption, const char16_t* text)
{
    GpuNoticeHandler handler;
    void* context;
    {
        // The pair is copied under the lock and called after its release, so a handler may raise
        // or install again without blocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(gHandlerMutex);
        handler = gHandler;
        context = gContext;
    }
    if (handler)
        handler(context, caption ? caption : u"", text ? text : u"");
}

GpuNoticeRecorder::GpuNoticeRecorder() { setGpuNoticeHandler(&record, this, &previous_, &previousContext_); }

// Nested recorders must die in reverse order of creation, or a pointer to a dead one is installed
// again.
GpuNoticeRecorder::~GpuNoticeRecorder() { setGpuNoticeHandler(previous_, previousContext_); }

std::vector<GpuNoticeRecorder::Notice> GpuNoticeRecorder::notices()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

void GpuNoticeRecorder::record(void* self, const char16_t* caption, const char16_t* text)
{
    auto* recorder = static_cast<GpuNoticeRecorder*>(self);
    std::lock_guard<std::mutex> lock(recorder->mutex_);
    // A notice that cannot be kept is lost; the caller's result stands.
    (void)answerOutOfMemory([&] {
        recorder->notices_.push_back(Notice{caption, text});
        return S_OK;
    });
}

} // namespace vm
