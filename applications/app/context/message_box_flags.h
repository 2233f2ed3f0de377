// The flags and answers of the message boxes that the interface services
// show (`UiServices::showMessage`).
#pragma once

#include <cstdint>

namespace vm {

// Message-box flags and answers of the interface services.
inline constexpr std::uint32_t kMessageOk = 0x0;
inline constexpr std::uint32_t kMessageYesNo = 0x4;
inline constexpr std::uint32_t kMessageIconQuestion = 0x20;
inline constexpr std::uint32_t kMessageIconWarning = 0x30;
inline constexpr std::int32_t kAnswerYes = 6;

} // namespace vm
