// What the window's logic reads of the keyboard and the pointer outside
// an input event: a view deciding how to react to a wheel turn or a timer
// asks whether a modifier or one of the tool keys is held and where the
// cursor is. The desktop asks the window system, tests set the answers.
// Used on the user-interface thread.
#pragma once

#include <cstdint>

namespace vm {

// Modifier bits of IInputState::modifiers.
inline constexpr std::uint32_t kModifierShift = 0x1;
inline constexpr std::uint32_t kModifierControl = 0x2;
inline constexpr std::uint32_t kModifierAlt = 0x4;

// The keys whose held state the views read: the digits 1 to 4 pick a tool
// mode while held, Space pans.
enum class HeldKey : std::uint32_t { Digit1 = 0, Digit2, Digit3, Digit4, Space };
inline constexpr std::uint32_t kHeldKeyCount = 5;

struct CursorPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

class IInputState {
public:
    virtual ~IInputState() = default;
    // The kModifier bits held now.
    virtual std::uint32_t modifiers() const = 0;
    // Whether `key` is held now (as last seen by the window).
    virtual bool isKeyDown(HeldKey key) const = 0;
    // The cursor in screen coordinates (logical pixels).
    virtual CursorPosition cursorPosition() const = 0;
    // Makes the next questions read the devices again instead of what the
    // last input event carried (after a window lost the focus, say).
    virtual void nudge() = 0;
};

// The digit key that picks the editor view a click goes to: 1 to 4 for
// the first of the keys 1 to 4 held now (the lower digit wins), 0 when
// none is held or there is no input state.
inline std::uint32_t heldDigitKey(const IInputState* keys)
{
    if (!keys)
        return 0;
    constexpr HeldKey kDigits[] = {HeldKey::Digit1, HeldKey::Digit2, HeldKey::Digit3, HeldKey::Digit4};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (keys->isKeyDown(kDigits[i]))
            return i + 1;
    return 0;
}

} // namespace vm
