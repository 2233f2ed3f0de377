#include "applications/ui/scene_key_commands.h"

#include "applications/ui/scene_view_keys.h"

#include <iterator>

namespace vm {
namespace {

// One letter's commands: plain, with Shift and with Ctrl (0 where the
// letter runs its plain command).
struct LetterCommands {
    char letter;
    std::uint32_t plain;
    std::uint32_t shift;
    std::uint32_t control;
};

constexpr LetterCommands kLetters[] = {
    {'A', 33162, 0, 0}, // Frame All
    {'B', 33154, 33156, 33163}, // Create, clear, edit the clipping box
    {'C', 33090, 33089, 0}, // camera lasso, camera rectangle selection
    {'D', 33087, 33088, 0}, // tie-point lasso, tie-point rectangle selection
    {'E', 33096, 0, 0}, // expand the tie-point selection
    {'F', 33112, 0, 0}, // Frame Selection
    {'I', 33053, 0, 0}, // inspect camera relations
    {'P', 33113, 33160, 0}, // Center Pivot, Hide Pivot
    {'R', 33069, 0, 0}, // Reset View
    {'S', 33098, 0, 0}, // the cameras that see the selected tie points
    {'X', 33097, 0, 0}, // the tie points the selected cameras see
};

constexpr std::uint32_t kNamedKeys[] = {
    SceneCameraKey::Return, kSceneEscapeKey,       SceneCameraKey::PageUp, SceneCameraKey::PageDown,
    SceneCameraKey::Left,   SceneCameraKey::Right, SceneCameraKey::Insert, SceneCameraKey::Delete,
};

const LetterCommands* findLetter(std::uint32_t virtualKey)
{
    for (const LetterCommands& letter : kLetters)
        if (static_cast<std::uint32_t>(letter.letter) == virtualKey)
            return &letter;
    return nullptr;
}

} // namespace

std::uint32_t sceneKeyCommand(std::uint32_t virtualKey, bool shift, bool control)
{
    const LetterCommands* letter = findLetter(virtualKey);
    if (!letter)
        return 0;
    if (control && letter->control)
        return letter->control;
    if (shift && letter->shift)
        return letter->shift;
    return letter->plain;
}

bool isSceneViewKey(std::uint32_t virtualKey)
{
    if (findLetter(virtualKey))
        return true;
    for (const std::uint32_t key : kNamedKeys)
        if (key == virtualKey)
            return true;
    return false;
}

} // namespace vm
