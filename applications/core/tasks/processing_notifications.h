// The two tasks through which the progress tracker tells the user interface,
// on its own thread, that a processing section began or ended. The tracker
// posts them to the main queue; both reach the application through the
// registered context and do nothing without one.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The tracker's side of the begin notification, answered by the
// application context on behalf of its progress tracker: under the
// tracker's lock, marks the section as announced (bit 0 of its flags) when
// the index is still below the tracker's section count.
struct IProcessingSections : IUnknown {
    static constexpr IID IID_ = makeGuid("809CFD8E-9352-45D3-9329-451974C9429E");

    virtual void markSectionBegun(std::uint32_t sectionIndex) = 0;
};

// Broadcast with the processing-begins event: the process kind, then zeros.
struct ProcessingBeginRecord {
    std::uint32_t values[8];
};

// Marks the section begun and broadcasts the processing-begins event with a
// `ProcessingBeginRecord`. Always S_OK.
HRESULT createProcessingBeginsTask(ITask** out, std::uint32_t processKind, std::uint32_t sectionIndex);

// Broadcasts the processing-ends event with a copy of the section's outcome
// record, which starts with the 32-bit result code of the processing.
// E_INVALIDARG for a record shorter than that or above the argument-block
// limit. The task's run always answers S_OK.
HRESULT createProcessingEndsTask(ITask** out, const void* outcome, std::size_t bytes);

} // namespace vm
