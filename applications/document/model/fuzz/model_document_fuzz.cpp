// The container, render-sample and display point sample readers on
// arbitrary bytes: the first byte picks the reader, the rest is the stream.
// A render sample or point sample that is accepted saves to bytes that read
// back and save the same; every part view of an accepted point sample is
// read whole.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/document/model/point_sample.h"
#include "applications/document/model/render_sample.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte is the selector, so an input needs at least one byte. The cap of 1 << 20
    // bytes (1 MiB) also keeps the narrowing of size - 1 to 32 bits lossless.
    if (size < 1 || size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), static_cast<std::uint32_t>(size - 1))))
        return 0;
    std::uint32_t written = 0;
    // A one-byte input skips the write and gives the reader an empty stream. Writing leaves the
    // position at the end of the data, so the seek back to 0 must come before a reader gets the
    // stream.
    if (size > 1 && FAILED(stream->Write(data + 1, static_cast<std::uint32_t>(size - 1), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // Bit 2 is tested before bit 1: a first byte of 2 or 3 picks the point sample, 1 or 5 the
    // render sample, and 0 or 4 the container.
    if (data[0] & 2) {
        vm::Holder<vm::IModelPointSample> sample;
        if (SUCCEEDED(vm::createPointSampleFromStream(sample.put(), stream.get()))) {
            // volatile keeps the compiler from dropping the reads below, whose sum is otherwise
            // unused.
            volatile double sum = 0;
            for (std::uint32_t p = 0; p < sample->partCount(); ++p) {
                const double* positions = nullptr;
                const std::uint32_t* components = nullptr;
                const std::uint32_t* colours = nullptr;
                const std::uint8_t* flags = nullptr;
                std::uint32_t count = 0;
                if (FAILED(sample->partSamples(p, &positions, &components, &colours, &flags, &count)))
                    continue;
                // 3 * k + 2 is the last of the three coordinates of sample k. With count 4 the
                // loop ends at index 11, so a view shorter than its count shows up as a bad read
                // under a sanitizer.
                for (std::uint32_t k = 0; k < count; ++k)
                    sum = sum + positions[3 * k + 2] + components[k] + colours[k] + flags[k];
            }
            // Called before the round trip, so the bytes compared are those of the sample as this
            // call leaves it, not just as it was read.
            sample->flagSmallComponents(3);
            vm::testing::requireStableRoundTrip([&](IStream* out) { return sample->write(out); },
                                                [](IStream* in, IStream* out) {
                                                    vm::Holder<vm::IModelPointSample> again;
                                                    VM_RETURN_IF_FAILED(
                                                        vm::createPointSampleFromStream(again.put(), in));
                                                    return again->write(out);
                                                });
        }
    } else if (data[0] & 1) {
        vm::Holder<vm::IRenderSample> sample;
        if (SUCCEEDED(vm::readRenderSample(stream.get(), sample.put())))
            vm::testing::requireStableRoundTrip([&](IStream* out) { return sample->save(out); },
                                                [](IStream* in, IStream* out) {
                                                    vm::Holder<vm::IRenderSample> again;
                                                    VM_RETURN_IF_FAILED(vm::readRenderSample(in, again.put()));
                                                    return again->save(out);
                                                });
    } else {
        vm::Holder<vm::IReconstruction> reconstruction;
        if (SUCCEEDED(vm::loadReconstruction(stream.get(), nullptr, reconstruction.put()))) {
            // A model that fails to load is no reason to stop, so the result is ignored and the
            // next index is tried. The holder lets go of each model at the end of its turn.
            for (std::uint32_t i = 0; i < reconstruction->getModelCount(); ++i) {
                vm::Holder<vm::IModelObject> model;
                (void)reconstruction->getModel(i, model.put());
            }
        }
    }
    return 0;
}
