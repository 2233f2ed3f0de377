// Splits the input into whitespace-separated arguments for the reader of
// `vmprobe undistort`. Whatever it accepts configures an undistorted source
// over a small generated image: the geometry it reports must be finite or
// refused, and a copy of the first rows must answer without a crash or hang.
#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "tools/vmprobe/probe_undistort.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 12;
constexpr std::uint64_t kMaxCopyPixels = 1u << 16;

vm::Holder<IWICBitmapSource> smallImage(std::uint32_t bpp, const GUID& format)
{
    std::vector<std::uint8_t> pixels(std::size_t(kSide) * kSide * bpp);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 29 + 3);
    vm::Holder<IWICBitmapSource> source;
    if (FAILED((vm::createObject<IWICBitmapSource, vm::testing::MemoryBitmapSource>(source.put(), format, kSide,
                                                                                   kSide, bpp, pixels))))
        __builtin_trap();
    return source;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"undistort"};
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        const char c = i < size ? char(data[i]) : ' ';
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    vmprobe::UndistortOptions options;
    std::string error;
    if (!vmprobe::parseUndistortArguments(int(argv.size()), argv.data(), options, error))
        return 0;

    const GUID formats[] = {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppRGBA};
    vm::Holder<IWICBitmapSource> source;
    if (options.in != "none") {
        // The image stands in for IN; a given source size is dropped since
        // the image's own is the truth.
        options.haveSourceSize = false;
        source = smallImage(4, formats[options.in.size() % 2]);
    } else if (std::uint64_t(options.sourceSize[0]) * options.sourceSize[1] > (1ull << 40)) {
        return 0;
    }
    vm::Holder<vm::IUndistortedBitmapSource> object;
    if (FAILED(vmprobe::createConfiguredSource(options, source.get(), object.put())))
        return 0;
    std::uint32_t w = 0, h = 0;
    double k[9];
    if (FAILED(object->GetSize(&w, &h)))
        __builtin_trap();
    const HRESULT matrix = object->GetWindowMatrix(k);
    if ((w == 0 || h == 0) != FAILED(matrix))
        __builtin_trap();
    if (SUCCEEDED(matrix))
        for (double v : k)
            if (!std::isfinite(v))
                __builtin_trap();
    if (!source || FAILED(matrix) || std::uint64_t(w) * 4 > kMaxCopyPixels)
        return 0;
    alignas(16) std::uint8_t back[16] = {};
    const std::uint32_t rows = 4;
    std::uint8_t* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(16, std::size_t(w) * rows * 16 + 16));
    const HRESULT hr = object->CopyRows(h > rows ? h / 2 : 0, rows, buffer, back);
    std::free(buffer);
    if (FAILED(hr) && hr != E_OUTOFMEMORY)
        __builtin_trap();
    return 0;
}
