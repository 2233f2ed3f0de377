// The files of an ortho document on arbitrary bytes: the settings file (the
// ortho parameters, then, from the start again, the reconstruction region)
// and the projection stream.
#include "applications/core/streams/memory_stream.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/reconstruction_region.h"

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
    vm::Holder<vm::IOrthoParameters> parameters;
    (void)vm::createOrthoParametersFromXml(parameters.put(), stream.get());
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IReconstructionRegion> region;
    if (SUCCEEDED(vm::createReconstructionRegionObject(stream.get(), region.put()))) {
        vm::Holder<IStream> out;
        if (SUCCEEDED(vm::createPagedMemoryStream(out.put())))
            (void)region->save(out.get());
    }
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IOrthoProjection> projection;
    (void)vm::loadOrthoProjection(stream.get(), nullptr, projection.put());
    return 0;
}
