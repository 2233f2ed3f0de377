// vmprobe sfm-register --images: registration of photographs. The images
// are opened without sensor database, metadata cache or side files, their
// features are detected into a cache in a fresh temporary folder (removed
// afterwards), fed and loaded into an engine, and registered as a synthetic
// set would be.
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_image_front_end.h"
#include "tools/vmprobe/probe_sfm_register.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

int registerImages(const std::vector<const char*>& images, const std::string& folder)
{
    Holder<vm::IPropertySet> settings;
    HRESULT hr = vm::createPropertySet(settings.put());
    if (FAILED(hr))
        return registerFailure("no settings", hr);
    ProbeImageFrontEnd opened;
    if (openImageFrontEnd("sfm-register", settings.get(), folder, images, opened) != 0)
        return 1;
    const std::uint32_t n = static_cast<std::uint32_t>(opened.inputs.size());
    Holder<vm::ISfmEngine> holder;
    hr = vm::createSfmEngine(holder.put(), n, opened.frontEnd.get(), settings.get(), nullptr);
    if (FAILED(hr))
        return registerFailure("cannot make the engine", hr);
    auto* engine = static_cast<vm::SfmEngine*>(holder.get());
    hr = vm::feedInputs(opened.frontEnd.get(), engine, n, opened.list.data(), nullptr, opened.cache.get());
    if (SUCCEEDED(hr))
        hr = engine->loadAlignmentInputs();
    if (FAILED(hr))
        return registerFailure("loading failed", hr);
    const int result = registerAndPrint(*engine, n, engine->inputs.cameraCount);
    holder.reset();
    opened.frontEnd.reset();
    (void)opened.cache->close();
    return result;
}

} // namespace

int runSfmRegisterImages(int argc, char** argv)
{
    std::vector<const char*> images;
    for (int i = 1; i < argc; ++i)
        images.push_back(argv[i]);
    if (images.size() < 2) {
        std::fputs("usage: vmprobe sfm-register --images IMAGE...\n", stderr);
        return 2;
    }
    return withTemporaryFolder("sfm-register", "vmprobe-register",
                               [&](const std::string& folder) { return registerImages(images, folder); });
}

} // namespace vmprobe
