// The pooled driver of `vmprobe texture`: the pass launchers run on the
// model, caches and cameras the serial driver uses, with a progress sink
// that prints its stages and can cancel from a given progress report on.
#pragma once

#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>

namespace vmprobe {

struct PooledTextureRun {
    // The pass model's context: loader, split, pages, budget and the
    // observations the serial driver's parts score their cameras with.
    const vm::TexturingPassContext* model = nullptr;
    vm::IImageDepthRanges* cameras = nullptr; // the cameras the records see, in world coordinates
    vm::IBlockCache* imageCache = nullptr;
    vm::IBlockCache* depthCache = nullptr;
    vm::CameraModelCode code = 0x100;
    int style = 2;
    std::int32_t depthDownscale = 2;
    std::uint64_t workTotal = 0;
    std::uint64_t cancelAt = 0; // 0: never
};

// Style 2: the single pass; style 1: the first pass and, when it and the
// recount of the page references succeeded and nothing was cancelled, the
// second. The statistics of the passes run are added into `statistics`.
HRESULT runPooledTexture(const PooledTextureRun& run, std::int64_t statistics[8]);

} // namespace vmprobe
