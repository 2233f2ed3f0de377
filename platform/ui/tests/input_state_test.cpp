/*
 * Checks heldDigitKey on a null input state and then on a table of held keys, played through
 * FakeInputState.
 */
#include "platform/ui/input_state.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vm {
namespace {

TEST(HeldDigitKey, TheLowestHeldDigitWinsAndOtherKeysDoNotCount)
{
    EXPECT_EQ(heldDigitKey(nullptr), 0u);
    // Where two digits are held the higher is pressed first, so an answer that followed the order
    // of pressing would fail.
    const struct {
        std::initializer_list<HeldKey> held;
        std::uint32_t digit;
    } cases[] = {
        {{}, 0},
        {{HeldKey::Space}, 0},
        {{HeldKey::Digit1}, 1},
        {{HeldKey::Digit2}, 2},
        {{HeldKey::Digit3}, 3},
        {{HeldKey::Digit4}, 4},
        {{HeldKey::Digit4, HeldKey::Digit2}, 2},
        {{HeldKey::Digit3, HeldKey::Digit1, HeldKey::Space}, 1},
        {{HeldKey::Space, HeldKey::Digit4}, 4},
    };
    for (const auto& c : cases) {
        // A new state for each case, since keys held earlier would stay down.
        testing::FakeInputState keys;
        for (const HeldKey key : c.held)
            keys.hold(key);
        EXPECT_EQ(heldDigitKey(&keys), c.digit) << c.held.size() << " keys, expected " << c.digit;
    }
}

} // namespace
} // namespace vm
