// The pointer as the 2-D navigators move it: a window's origin on the
// screen (the cursor's screen position less its position in the window, so
// it agrees with the input state), hiding and showing the cursor over the
// application, and warping it. Hides and shows pair up: a show without a
// hide does nothing, and the pointer shows the cursor again when it goes.
//
// User-interface thread only.
#pragma once

#include "applications/app/members/image_view_navigator.h"

namespace vm {

class IInputState;

class QtViewPointer final : public ViewPointerControl {
public:
    // `input` is borrowed and outlives the pointer.
    explicit QtViewPointer(const IInputState* input) : input_(input) {}
    ~QtViewPointer() override;
    QtViewPointer(const QtViewPointer&) = delete;
    QtViewPointer& operator=(const QtViewPointer&) = delete;

    // (0, 0) for a host without a window or an unknown cursor.
    CursorPosition windowOrigin(IUnknown* host) override;
    void hideCursor() override;
    void showCursor() override;
    void moveCursorTo(CursorPosition screen) override;

    bool cursorHidden() const { return hidden_ > 0; }

private:
    const IInputState* input_ = nullptr;
    int hidden_ = 0;
};

} // namespace vm
