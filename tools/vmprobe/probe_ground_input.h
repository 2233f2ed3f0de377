// The inputs of `vmprobe ground-frame`: one camera per line
// "r00 r01 r02 r10 r11 r12 r20 r21 r22 t0 t1 t2 orientation" and one tie
// point per line "X Y Z W observations flags". Parsed whole or refused with
// a reason; kept apart from the command so the fuzz target reaches it.
#pragma once

#include "applications/alignment/ground/testing/ground_scene.h"

#include <cstddef>
#include <vector>

namespace vmprobe {

// Bounds of what the readers accept, so that nothing is sized by an
// unchecked count.
inline constexpr std::size_t kMaxGroundInputBytes = 256u << 20;
inline constexpr std::size_t kMaxGroundCameras = 1u << 16;
inline constexpr std::size_t kMaxGroundPoints = 1u << 22;

// Numbers are decimal (nan and inf allowed); the orientation is an integer
// in 32 bits, observations and flags unsigned 32-bit integers. Blank lines
// are skipped. False with a static reason and the 1-based line for anything
// else.
bool parseGroundCameras(const char* text, std::size_t length, std::vector<vm::testing::SceneCamera>& out,
                        const char** reason, std::size_t* line);
bool parseGroundPoints(const char* text, std::size_t length, std::vector<vm::testing::ScenePoint>& out,
                       const char** reason, std::size_t* line);

} // namespace vmprobe
