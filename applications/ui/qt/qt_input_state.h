// The desktop's input state: the modifiers and the cursor are asked of the
// window system each time; the held tool keys (1 to 4, Space) cannot be
// asked, so the state watches the application's key events and forgets a
// key once the application loses the focus (its release went elsewhere)
// or when nudged.
#pragma once

#include "platform/ui/input_state.h"

#include <QObject>

namespace vm {

// No signals or slots, so no meta-object: an event filter needs neither.
// The kModifier bits the window system reports held now.
std::uint32_t heldModifierBits();

class QtInputState final : public QObject, public IInputState {
public:
    // Watches the running QGuiApplication's events from now on.
    QtInputState();
    ~QtInputState() override;

    std::uint32_t modifiers() const override;
    bool isKeyDown(HeldKey key) const override;
    CursorPosition cursorPosition() const override;
    void nudge() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forgetKeys();
    bool held_[kHeldKeyCount] = {};
};

} // namespace vm
