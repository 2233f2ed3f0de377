// The model the texturing probes work on: an OBJ mesh cut into N slices
// along x (each slice a part with the mesh box centre as its origin) in a
// scratch cache under a folder, unwrapped by the default unwrap (pages of
// S texels, gutter 2, texel T) and given blank pages.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/texturing/unwrap/default_unwrap.h"

#include <cstdint>
#include <string>

namespace vmprobe {

struct UnwrappedModelOptions {
    vm::UnwrapParameters parameters{1e30f, 0, 2, 0.0f, 0.0f, 0.0f, false};
    std::uint64_t parts = 1;
};

// --side S --texel T [--parts N] from argv[first] on; false with a message.
bool parseUnwrappedModelOptions(const char* command, int argc, char** argv, int first, UnwrappedModelOptions& options);

struct UnwrappedModel {
    std::string cacheFolder;
    vm::Holder<vm::IFileDiskCache> cache;
    vm::Holder<vm::IReconstruction> model;
    std::uint32_t pages = 0; // the highest page + 1
};

// Reads, slices, unwraps and pages the mesh under `folder` (created);
// false with a message (the unwrap's failure as "result 0x...").
bool buildUnwrappedModel(const char* command, const char* meshFile, const char* folder,
                         const UnwrappedModelOptions& options, UnwrappedModel& out);

// OUT/part_I.uv, .trec, .hdr and .obj (world coordinates), as `unwrap`
// writes them.
HRESULT writeUnwrappedPart(const std::string& out, std::uint32_t index, vm::IModelObject* part);

// Releases the model, closes and removes the scratch cache; answers code.
int finishUnwrappedModel(UnwrappedModel& built, int code);

} // namespace vmprobe
