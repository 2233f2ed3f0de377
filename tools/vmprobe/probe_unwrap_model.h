// The model that `unwrap` builds from an OBJ mesh (cut into slices along
// x), shared by the default and the legacy runs.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/diskcache/disk_cache.h"

#include <cstdint>
#include <string>

namespace vmprobe {

// A sink whose cancellation query answers yes from its `from`-th call on.
HRESULT createUnwrapCancelSink(vm::IProgressReportCallback** out, std::uint64_t from);
// False (with a message) when the mesh cannot be read; otherwise the
// model of `parts` slices in the cache, and the storing's result.
bool readUnwrapMesh(const char* name, vm::IFileDiskCache* cache, std::uint32_t parts,
                    vm::Holder<vm::IReconstruction>& model, HRESULT* stored);
// OUT/part_I.uv, .trec, .hdr and .obj of a part with texture coordinates.
HRESULT writeUnwrapPart(const std::string& out, std::uint32_t index, vm::IModelObject* part);

// `unwrap ... --legacy`.
int runUnwrapLegacy(int argc, char** argv);

} // namespace vmprobe
