// Feeds arbitrary bytes as a feature cache entry to an image input of a
// 40 x 30 image (written once to the temporary folder), as ensureFeatures
// reads it: a kept entry must hold the detector's four kinds with their
// element sizes and one count, a refused one nothing.
#include "applications/alignment/features/feature_cache.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

vm::ISfmInput* sharedInput()
{
    static vm::ISfmInput* input = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "vm-feature-cache-fuzz.png").string();
        const std::u16string wide(path.begin(), path.end());
        std::vector<std::uint8_t> pixels(40 * 30, 128);
        vm::ImagingHelper helper;
        if (FAILED(helper.writeImageFile(wide.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 40, 30, 40,
                                         pixels.data())))
            std::abort();
        vm::ISfmInput* opened = nullptr;
        if (FAILED(vm::createImageInput(wide.c_str(), 0, nullptr, nullptr,
                                        vm::kOpenNoSidecar | vm::kOpenNoProjectionFile, nullptr, nullptr,
                                        iidOf<vm::ISfmInput>(), reinterpret_cast<void**>(&opened))))
            std::abort();
        return opened;
    }();
    return input;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    vm::ISfmInput* input = sharedInput();
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), std::uint32_t(size))))
        return 0;
    std::uint32_t written = 0;
    stream->Write(data, std::uint32_t(size), &written);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    const HRESULT hr = vm::readCachedFeatures(input, stream.get());
    if (hr == S_OK) {
        if (!vm::holdsDetectedFeatures(input))
            std::abort();
    } else if (input->getFeatureMask() != 0) {
        std::abort();
    }
    (void)input->dropFeatureArrays(0xFFFFFFFFu);
    return 0;
}
