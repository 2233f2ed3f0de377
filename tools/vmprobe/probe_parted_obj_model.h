// A stored model of N parts cut from an OBJ mesh along x, for the model
// export checks.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/diskcache/disk_cache.h"

#include <cstdint>
#include <string>

namespace vmprobe {

// Reads "v X Y Z [R G B]" and "f A B C" lines (1-based indices; "A/T/N"
// forms take A). Each triangle goes to the part of its centroid's x among
// `parts` equal slices; a vertex used by several parts is shared by them
// with equal keys, the others are owned. With `colours` the vertex colours
// are the bytes of the "v" lines. E_INVALIDARG for a file it cannot read.
HRESULT buildPartedObjModel(const std::string& path, std::uint32_t parts, bool colours, vm::IFileDiskCache* cache,
                            const GUID& componentId, const double similarity[13], vm::IReconstruction** out);

} // namespace vmprobe
