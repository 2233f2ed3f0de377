/*
 * Checks the translation of Qt input into virtual key codes and view event bits. Keys go through
 * one function, mouse buttons and modifiers of an event through another, and modifiers held at the
 * moment are read from an input state by a third.
 */
#include "applications/ui/qt/qt_virtual_keys.h"

#include "applications/render/scene/view_input.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(QtVirtualKeysTest, KeysMapToTheirVirtualKeyCodes)
{
    // The keypad flag decides between codes for the same Qt key: Key_7 with it is 0x60 + 7 = 0x67,
    // while a digit of the main row counts from 0x30. Key_Plus likewise gives 0x6B or 0xBB. Return
    // and Enter share 0x0D, Shift leaves a letter's code alone, and a key without a code gives 0.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t code;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 0x41},         {Qt::Key_Z, Qt::ShiftModifier, 0x5A},
        {Qt::Key_0, Qt::NoModifier, 0x30},         {Qt::Key_7, Qt::KeypadModifier, 0x67},
        {Qt::Key_9, Qt::KeypadModifier, 0x69},     {Qt::Key_F1, Qt::NoModifier, 0x70},
        {Qt::Key_F12, Qt::NoModifier, 0x7B},       {Qt::Key_Return, Qt::NoModifier, 0x0D},
        {Qt::Key_Enter, Qt::KeypadModifier, 0x0D}, {Qt::Key_Escape, Qt::NoModifier, 0x1B},
        {Qt::Key_Space, Qt::NoModifier, 0x20},     {Qt::Key_PageUp, Qt::NoModifier, 0x21},
        {Qt::Key_Left, Qt::NoModifier, 0x25},      {Qt::Key_Right, Qt::NoModifier, 0x27},
        {Qt::Key_Insert, Qt::NoModifier, 0x2D},    {Qt::Key_Delete, Qt::NoModifier, 0x2E},
        {Qt::Key_Plus, Qt::KeypadModifier, 0x6B},  {Qt::Key_Plus, Qt::NoModifier, 0xBB},
        {Qt::Key_Eacute, Qt::NoModifier, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, virtualKeyOf(c.key, c.modifiers)) << std::hex << c.key;
}

TEST(QtVirtualKeysTest, ButtonsAndKeysGiveTheEventBits)
{
    // Alt has no event bit, so it vanishes instead of being reported.
    EXPECT_EQ(0u, viewInputModifiers(Qt::NoButton, Qt::AltModifier));
    EXPECT_EQ(ViewInputModifier::LeftButton | ViewInputModifier::Shift,
              viewInputModifiers(Qt::LeftButton, Qt::ShiftModifier));
    EXPECT_EQ(ViewInputModifier::RightButton | ViewInputModifier::MiddleButton | ViewInputModifier::Control,
              viewInputModifiers(Qt::RightButton | Qt::MiddleButton, Qt::ControlModifier));
}

TEST(QtVirtualKeysTest, TheHeldShiftAndControlKeysGiveTheirEventBitsAndAltNone)
{
    testing::FakeInputState input;
    const struct Case {
        std::uint32_t held;
        std::uint32_t bits;
    } cases[] = {
        {0, 0},
        {kModifierShift, ViewInputModifier::Shift},
        {kModifierControl, ViewInputModifier::Control},
        {kModifierShift | kModifierControl | kModifierAlt, ViewInputModifier::Shift | ViewInputModifier::Control},
        {kModifierAlt, 0},
    };
    for (const Case& c : cases) {
        // One fake serves all cases, so each sets the held modifiers anew before asking.
        input.heldModifiers = c.held;
        EXPECT_EQ(c.bits, heldViewModifiers(&input)) << c.held;
    }
    // Without an input state no modifier counts as held.
    EXPECT_EQ(0u, heldViewModifiers(nullptr));
}

} // namespace
} // namespace vm
