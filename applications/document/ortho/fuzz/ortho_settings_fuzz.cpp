// The files of an ortho document on arbitrary bytes: the settings file (the
// ortho parameters, then, from the start again, the reconstruction region)
// and the projection stream. What was read goes on through the region's
// box, settings, rebasing and view frames and the parameters' settings.
#include "applications/core/streams/memory_stream.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/reconstruction_region.h"
#include "applications/document/ortho/region_parameters.h"

#include <cstddef>
#include <cstdint>

// Gives the same bytes to three readers in turn and rewinds before each, so one reader's failure
// or stream position does not keep the next from running. Results are dropped and the return value
// is 0 on each path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The 1 MiB limit also keeps the size within the 32-bit casts below.
    if (size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
        return 0;
    std::uint32_t written = 0;
    // An empty input skips the write and goes on with an empty stream.
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IOrthoParameters> parameters;
    if (SUCCEEDED(vm::createOrthoParametersFromXml(parameters.put(), stream.get()))) {
        vm::Holder<vm::IPropertySet> store;
        if (SUCCEEDED((vm::createObject<vm::IPropertySet, vm::PropertySet>(store.put()))))
            (void)parameters->writeToSettings(store.get());
    }
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IReconstructionRegion> region;
    if (SUCCEEDED(vm::createReconstructionRegionObject(stream.get(), region.put()))) {
        vm::Holder<IStream> out;
        if (SUCCEEDED(vm::createPagedMemoryStream(out.put())))
            (void)region->save(out.get());
        // A scale of 2 makes the frame differ from the identity, so the box and the rebasing have
        // a real change to work through.
        vm::SimilarityTransform changed = vm::SimilarityTransform::identity();
        changed.scale = 2;
        const vm::RegionComponentFrame frame = vm::plainComponentFrame(changed);
        vm::Matrix4 box{};
        (void)vm::computeRegionBox(region.get(), frame, box);
        vm::RegionParameters params{};
        vm::Holder<vm::IPropertySet> store;
        if (SUCCEEDED(vm::regionParametersFromRegion(params, region.get())) &&
            SUCCEEDED((vm::createObject<vm::IPropertySet, vm::PropertySet>(store.put()))))
            (void)vm::writeRegionParametersToSettings(params, store.get());
        vm::Holder<vm::IReconstructionRegion> rebased;
        (void)vm::rebaseRegion(frame, region.get(), rebased.put());
        vm::BoxTables tables{};
        // The tables start zeroed and have to be filled before the view frame is looked up in
        // them.
        vm::initBoxTables(tables);
        vm::OrthoViewFrame view{};
        // The input length picks one of 24 codes, 0 to 23: 100 bytes give code 4.
        if (SUCCEEDED(vm::orthoViewFrameFromRegion(tables, region.get(), size % 24, view))) {
            vm::setViewFrameRaster(view, 0.5);
            vm::OrthoFrame ortho{};
            (void)vm::orthoFrameFromViewFrame(view, ortho);
        }
    }
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // The null argument means the projection is loaded without a disk cache.
    vm::Holder<vm::IOrthoProjection> projection;
    (void)vm::loadOrthoProjection(stream.get(), nullptr, projection.put());
    return 0;
}
