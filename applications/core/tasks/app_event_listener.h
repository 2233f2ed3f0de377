// Receivers of application events: a 32-bit code with a data pointer whose
// meaning depends on the code. The application context is itself a
// listener; broadcasting to it delivers an event to every receiver.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IAppEventListener : IUnknown {
    static constexpr IID IID_ = makeGuid("B088983A-3BED-4F3D-A558-1AADDCBE2B69");

    // The data is borrowed for the call. Broadcasters ignore the result.
    virtual HRESULT onAppEvent(std::uint32_t code, void* data) = 0;
};

inline constexpr std::uint32_t kAppEventProcessingBegins = 0x5000;
inline constexpr std::uint32_t kAppEventProcessingEnds = 0x5002;

} // namespace vm
