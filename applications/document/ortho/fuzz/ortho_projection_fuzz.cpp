// A stored projection on arbitrary bytes: the projection, tile and layer
// records, then what is made over a loaded projection (both raster sources
// and the sampler) and one read of each source. Without a disk cache the
// block reads fail cleanly.
#include "applications/core/streams/memory_stream.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
        return 0;
    std::uint32_t written = 0;
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IOrthoProjection> projection;
    if (FAILED(vm::loadOrthoProjection(stream.get(), nullptr, projection.put())))
        return 0;
    vm::Holder<IStream> out;
    if (SUCCEEDED(vm::createPagedMemoryStream(out.put())))
        (void)projection->Save(out.get());
    for (int kind = 0; kind < 2; ++kind) {
        vm::Holder<IWICBitmapSource> source;
        const HRESULT made = kind ? vm::createOrthoColorSource(projection.get(), source.put())
                                  : vm::createOrthoDepthSource(projection.get(), source.put());
        if (FAILED(made))
            continue;
        std::uint32_t pixels[4] = {};
        const WICRect rect{0, 0, 2, 2};
        (void)source->CopyPixels(&rect, 8, sizeof pixels, reinterpret_cast<std::uint8_t*>(pixels));
    }
    vm::Holder<vm::IOrthoSampler> sampler;
    if (SUCCEEDED(vm::createOrthoSampler(projection.get(), sampler.put()))) {
        double g[6];
        (void)vm::getOrthoGeoTransform(sampler.get(), 0, 1, g);
        (void)sampler->WorldToPixel(vm::Vector3{1, 2, 3});
    }
    return 0;
}
