// The user-interface services of a context that stands for the program
// with its main window but shows none: a main window that takes nothing,
// every message answered OK.
#pragma once

#include "applications/app/context/application_context.h"

#include <cstdint>

namespace vmprobe {

class Windowless final : public vm::UiServices {
public:
    bool hasMainWindow() override { return true; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    void setWaitCursor(bool) override {}
    void setMainWindowTitle(const char16_t*) override {}
};

} // namespace vmprobe
