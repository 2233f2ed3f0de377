// Rig setup files: the relative poses of a rig's cameras as XML, root
// "rigsetup" with one "pose" element per camera, in camera order. Each pose
// carries the attribute "type" ("exact" for the pose flag 0x100, "draft"
// for another bit of 0x700, "unknown" for none) and, unless unknown,
// "rotation" (nine numbers, row by row) and "position" (three), every
// number "%.15g" and separated by single blanks. All three are attributes
// however long their text, as the readers of the format take them.
//
// The rig file of a rig kept beside its images is a rig setup named
// "rig" + the rig's GUID (upper-case hexadecimal, hyphens, no braces) +
// ".vmrx".
#pragma once

#include "applications/imaging/input/alignment_front_end.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>

namespace vm {

inline constexpr std::uint32_t kRigPoseExact = 0x100;
inline constexpr std::uint32_t kRigPoseKnownMask = 0x700;
// Length of a rig file name.
inline constexpr std::size_t kRigFileNameLength = 44;

// "exact", "draft" or "unknown" for a camera's pose flags.
const char* rigPoseTypeWord(std::uint32_t flags);

// The rig file name of `rig` into `out`; E_FAIL when the name is not 44
// characters long, E_OUTOFMEMORY.
HRESULT rigFileName(const GUID& rig, std::u16string& out);

// The rig file of `rig` in the folder of `image` (the image path up to and
// including its last "/" or "\", or nothing when it has none).
HRESULT rigFilePathBeside(const std::u16string& image, const GUID& rig, std::u16string& out);

// Writes the rig setup of every camera of `rig` to `stream`. E_INVALIDARG
// for a null stream or rig; the first failing read or write otherwise.
HRESULT writeRigSetupFile(IStream* stream, IRigDefinition* rig);

} // namespace vm
