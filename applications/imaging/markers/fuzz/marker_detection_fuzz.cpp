// Feeds arbitrary bytes as a grey image through the marker detection chain:
// byte 0 picks the marker type, bytes 1 and 2 the width (1 to 65536, capped
// by the pixels there are), the rest are the pixels row after row.
#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/markers/marker_detector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class CountingSink final : public vm::ComObject<CountingSink, vm::IMarkerDetectionSink> {
public:
    HRESULT onMarkerDetected(const vm::MarkerDetection& d) override
    {
        vm::Matrix3 m;
        (void)vm::targetToImage(*d.candidate, &m);
        ++count;
        return S_OK;
    }
    std::uint32_t count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::int32_t type = data[0] % 5; // 4 is refused
    std::size_t width = (std::size_t(data[1]) | std::size_t(data[2]) << 8) + 1;
    const std::size_t pixels = size - 3;
    if (width > pixels)
        width = pixels;
    const std::size_t height = pixels / width;
    if (height == 0 || width * height > (1u << 22))
        return 0;
    std::vector<std::uint8_t> image(data + 3, data + 3 + width * height);
    vm::Holder<IWICBitmapSource> source;
    if (FAILED((vm::createObject<IWICBitmapSource, vm::testing::MemoryBitmapSource>(
            source.put(), GUID_WICPixelFormat8bppGray, std::uint32_t(width), std::uint32_t(height), 1u,
            std::move(image)))))
        return 0;
    vm::Holder<CountingSink> sink;
    if (FAILED((vm::createObject<CountingSink, CountingSink>(sink.put()))))
        return 0;
    (void)vm::detectMarkersInSource(source.get(), type, sink.get());
    return 0;
}
