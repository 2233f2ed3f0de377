// An OBJ file as a tagged part mesh, for the probes of the mesh blocks and
// the atlas blocks.
#pragma once

#include "applications/document/modelstore/tagged_part_mesh.h"
#include "tools/vmprobe/probe_mesh_stats.h"

#include <cstdint>

namespace vmprobe {

// Reads NAME's `v` and `f` lines: vertices below `sharedFrom` owned, the
// rest shared; every face an own triangle; vertex i keyed {100, i, 0}; the
// tags are the triangle indices. On failure prints "vmprobe PROBE: ..." and
// answers false.
bool loadObjPartMesh(const char* probe, const char* name, std::uint32_t sharedFrom, ObjMesh& obj,
                     vm::Holder<vm::ITaggedPartMesh>& out);

} // namespace vmprobe
