// The front end of the subcommands that take photographs: a disk cache in a
// given folder and the images added without side files or projection
// files, held with the raw input list the engine is fed from.
#pragma once

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {

struct ProbeImageFrontEnd {
    vm::Holder<vm::IFileDiskCache> cache;
    vm::Holder<vm::ISfmPipeline> frontEnd;
    std::vector<vm::Holder<vm::ISfmInput>> inputs;
    std::vector<vm::ISfmInput*> list;
};

// Makes the cache in `folder` and the front end with `settings`, and adds
// `images` in order; 0, or 1 with "vmprobe COMMAND: ..." on standard error.
inline int openImageFrontEnd(const char* command, vm::IPropertySet* settings, const std::string& folder,
                             const std::vector<const char*>& images, ProbeImageFrontEnd& out)
{
    constexpr std::uint32_t kInputOpenFlags = vm::kOpenNoSidecar | vm::kOpenNoProjectionFile;
    const std::u16string cacheFolder = widePath(folder);
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, cacheFolder.c_str(), out.cache.put());
    if (SUCCEEDED(hr))
        hr = vm::createSfmPipeline(out.frontEnd.put(), settings, nullptr, nullptr, out.cache.get(), nullptr, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: cannot make the front end: 0x%08X\n", command, unsigned(hr));
        return 1;
    }
    for (const char* image : images) {
        const std::u16string path = widePath(image);
        vm::Holder<vm::ISfmInput> input;
        hr = out.frontEnd->addInput(path.c_str(), nullptr, kInputOpenFlags, input.put());
        if (FAILED(hr) || !input) {
            std::fprintf(stderr, "vmprobe %s: cannot open %s: 0x%08X\n", command, image, unsigned(hr));
            return 1;
        }
        out.list.push_back(input.get());
        out.inputs.push_back(std::move(input));
    }
    return 0;
}

} // namespace vmprobe
