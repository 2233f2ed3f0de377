// The window's sounds go through a sound player: the program's short
// notices (a job finished, a job failed) are named by their resource id.
// Playing never blocks and never reports a failure: a missing sound or a
// machine without a sound device simply stays quiet. A new sound replaces
// the one still playing. Players are used on the user-interface thread.
#pragma once

#include <cstdint>

namespace vm {

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts the sound `resourceId`, cutting off the one playing.
    virtual void play(std::uint32_t resourceId) = 0;
};

// The desktop's player. The program carries no sound files and assumes no
// sound device, so it plays nothing; the window stays usable on machines
// without audio and in test servers.
class SilentSoundPlayer final : public ISoundPlayer {
public:
    void play(std::uint32_t /*resourceId*/) override {}
};

} // namespace vm
