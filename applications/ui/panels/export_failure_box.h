// The one box of an export that failed before its job was queued: the
// descriptor exports, the ortho export's dialog and the report share it,
// so every export tells a failure the same way.
//
// Main thread only.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct AppServices;

// The height of the failure box.
inline constexpr std::uint32_t kExportFailureBoxHeight = 180;

// Shows the failure `hr` in a box captioned `title` (the export's title),
// its text `text` or, when that is null or empty, the user message of
// `hr`. Nothing for a success (S_OK, S_FALSE) and for E_ABORT, which the
// person chose. Whether a box was shown.
bool showExportFailure(const AppServices& services, const char16_t* title, HRESULT hr, const char16_t* text = nullptr);

} // namespace vm
