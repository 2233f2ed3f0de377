// Playing one of the program's sounds from any thread without waiting for
// it: the request becomes a small task on the main queue, so the sound
// starts on the user-interface thread when the pump reaches it. A second
// request replaces the sound still playing (the player's rule).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "platform/ui/sound_player.h"

#include <cstdint>

namespace vm {

// The sounds the program plays after a long job (the post-processing
// action "PlaySound").
inline constexpr std::uint32_t kSoundJobSucceeded = 388;
inline constexpr std::uint32_t kSoundJobFailed = 387;
// The sound of a finished render image or fly-through.
inline constexpr std::uint32_t kSoundRenderFinished = 346;

// A task that plays `resourceId` on `player` (which must outlive it); its
// run always answers S_OK, since a sound that cannot play is no failure.
// E_POINTER for a null out, E_INVALIDARG for a null player.
HRESULT createSoundTask(ITask** out, ISoundPlayer* player, std::uint32_t resourceId);

// Makes that task and submits it to the main queue: the creation's or the
// submission's result.
HRESULT playSoundTask(IAppQueues& queues, ISoundPlayer* player, std::uint32_t resourceId);

} // namespace vm
