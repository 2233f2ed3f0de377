// Rig setup files: the relative poses of a rig's cameras as XML, root
// "rigsetup" with one "pose" element per camera, in camera order. Each pose
// carries the attribute "type" ("exact" for the pose flag 0x100, "draft"
// for another bit of 0x700, "unknown" for none) and, unless unknown,
// "rotation" (nine numbers, row by row) and "position" (three), every
// number "%.15g" and separated by single blanks. All three are attributes
// however long their text, as the readers of the format take them.
//
// Reading takes each "pose" into a camera whose other fields stay zero:
// "rotation" needs nine numbers and "position" three (blanks, tabs and line
// ends between them; fewer is E_UNEXPECTED), and either sets the flags to
// 0x600 while they are 0; "type" "exact" gives 0x100 and "draft" 0x600
// whatever came before; other type words and attributes are ignored.
// Namespace prefixes of "rigsetup" and "pose" are ignored. Elements of
// other names inside "rigsetup" are skipped with their content; only the
// end of "rigsetup" ends the list.
//
// The rig file of a rig kept beside its images is a rig setup named
// "rig" + the rig's GUID (upper-case hexadecimal, hyphens, no braces) +
// ".vmrx".
#pragma once

#include "applications/imaging/input/alignment_front_end.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>
#include <vector>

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

// Most poses one setup may hold.
inline constexpr std::size_t kMaxRigSetupPoses = 65536;

// Reads a rig setup from `stream` into `out` (replaced). E_INVALIDARG for
// a null stream; E_FAIL when the document ends (or the first element
// closes) before a "rigsetup" element; E_UNEXPECTED for a pose with too
// few numbers, or more than kMaxRigSetupPoses poses; the reader's failure.
// `out` holds what was read before a failure.
HRESULT readRigSetupFile(IStream* stream, std::vector<RigCamera>& out);

// The rig setup file at `path`; the open's failure when it cannot be read.
HRESULT readRigSetupFilePath(const char16_t* path, std::vector<RigCamera>& out);

// Sets the cameras of `rig` from a rig file: camera i takes pose i (its
// rotation, translation and flags, the intrinsics kept) for every i below
// both counts. E_INVALIDARG for a null rig.
HRESULT applyRigSetupPoses(IRigDefinition* rig, const std::vector<RigCamera>& poses);

} // namespace vm
