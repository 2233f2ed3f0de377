/*
 * Checks which command number a key gives together with Shift and Ctrl, and which keys the scene
 * view claims. A key without a command gives 0.
 */
#include "applications/ui/scene_key_commands.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(SceneKeyCommands, LettersRunTheirCommandsWithShiftAndCtrl)
{
    struct Case {
        char key;
        bool shift;
        bool control;
        std::uint32_t command;
    } cases[] = {
        {'A', false, false, 33162}, {'B', false, false, 33154}, {'B', true, false, 33156},  {'B', false, true, 33163},
        {'B', true, true, 33163},   {'C', false, false, 33090}, {'C', true, false, 33089},  {'D', false, false, 33087},
        {'D', true, false, 33088},  {'E', false, false, 33096}, {'F', false, false, 33112}, {'F', true, false, 33112},
        {'I', false, false, 33053}, {'P', false, false, 33113}, {'P', true, false, 33160},  {'R', false, false, 33069},
        {'S', false, false, 33098}, {'X', false, false, 33097}, {'G', false, false, 0},     {'1', false, false, 0},
    };
    // The modifiers matter only for some letters. F gives 33112 with or without Shift, and for B
    // Ctrl outranks Shift: both together give 33163, as Ctrl alone does, and not 33156.
    for (const Case& c : cases)
        EXPECT_EQ(c.command, sceneKeyCommand(static_cast<std::uint32_t>(c.key), c.shift, c.control))
            << c.key << " shift " << c.shift << " ctrl " << c.control;
}

TEST(SceneKeyCommands, TheNamedKeysAreTheViewsAndTheKeypadIsNot)
{
    for (const std::uint32_t key : {0x0Du, 0x1Bu, 0x21u, 0x22u, 0x25u, 0x27u, 0x2Du, 0x2Eu, 0x41u, 0x58u})
        EXPECT_TRUE(isSceneViewKey(key)) << std::hex << key;
    // 0x47 is the letter G, which has no command in the table above and is not claimed here,
    // unlike 0x41 and 0x58, the letters A and X.
    for (const std::uint32_t key : {0x60u, 0x62u, 0x67u, 0x26u, 0x28u, 0x20u, 0x47u})
        EXPECT_FALSE(isSceneViewKey(key)) << std::hex << key;
}

} // namespace
} // namespace vm
