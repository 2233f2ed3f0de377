// The desktop's clipboard: the window system's, through QClipboard. Needs a
// running QGuiApplication.
#pragma once

#include "platform/ui/clipboard.h"

namespace vm {

class QtClipboard final : public IClipboard {
public:
    HRESULT getText(std::u16string* out) const override;
    HRESULT setText(const char16_t* text) override;
};

} // namespace vm
