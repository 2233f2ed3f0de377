// The stored-model block readers on arbitrary bytes: the first byte picks
// the reader ('TGS\0' whole and shape only, 'HCT\0', 'HTT\0' whole and
// header only, 'PTT\0', 'HPM\0', 'DHM\0'), the rest is the stream. No disk
// cache is given, so nothing outside the bytes is read. A whole block that
// is accepted is written, read back and written again to the same bytes.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstddef>
#include <cstdint>

namespace {

// `read(out, in)` is the block's reader, `write(object, stream)` its writer.
template <class I, class Read, class Write>
void requireKept(I* accepted, Read read, Write write)
{
    // The first callback writes the object that was accepted. The second reads those bytes into an
    // object of its own and writes that one, so a value that lives only in `accepted` and never
    // reaches the stream shows up as a difference.
    vm::testing::requireStableRoundTrip([&](IStream* out) { return write(accepted, out); },
                                        [&](IStream* in, IStream* out) {
                                            vm::Holder<I> again;
                                            VM_RETURN_IF_FAILED(read(again.put(), in));
                                            return write(again.get(), out);
                                        });
}

} // namespace

// libFuzzer calls this once per input. The stream and the objects are made anew in each call, so
// one input does not influence the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The selector byte must be there, and the cap of 1,048,576 bytes includes it. The cap also
    // keeps the casts of size - 1 to 32 bits lossless.
    if (size < 1 || size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), static_cast<std::uint32_t>(size - 1))))
        return 0;
    std::uint32_t written = 0;
    // An input of the selector alone skips the write and gives the reader an empty stream.
    if (size > 1 && FAILED(stream->Write(data + 1, static_cast<std::uint32_t>(size - 1), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // The remainder spreads all byte values over the eight cases: a first byte of 11 gives 3, the
    // whole texture map, and 15 gives 7, which lands in default.
    switch (data[0] % 8) {
    case 0:
    case 1: {
        vm::Holder<vm::IPartMesh> mesh;
        const bool shapeOnly = data[0] % 8 == 1;
        // A mesh loaded as shape only stops after the load, because the reread below asks for the
        // whole mesh.
        if (SUCCEEDED(vm::loadPartMesh(mesh.put(), stream.get(), shapeOnly)) && !shapeOnly)
            requireKept(
                mesh.get(), [](vm::IPartMesh** out, IStream* in) { return vm::loadPartMesh(out, in, false); },
                [](vm::IPartMesh* m, IStream* out) { return m->writePartMesh(out); });
        break;
    }
    case 2: {
        vm::Holder<vm::IPartVertexColours> colours;
        if (SUCCEEDED(vm::readVertexColours(colours.put(), stream.get())))
            requireKept(colours.get(), vm::readVertexColours,
                        [](vm::IPartVertexColours* c, IStream* out) { return c->writeVertexColours(out); });
        break;
    }
    case 3:
    case 4: {
        vm::Holder<vm::IPartTextureMap> map;
        if (data[0] % 8 == 3) {
            if (SUCCEEDED(vm::readTextureMap(map.put(), stream.get())))
                requireKept(map.get(), vm::readTextureMap,
                            [](vm::IPartTextureMap* m, IStream* out) { return m->writeTextureMap(out); });
        } else
            (void)vm::readTextureMapHeader(map.put(), stream.get());
        break;
    }
    case 5: {
        vm::Holder<vm::ITexturePageTable> table;
        if (SUCCEEDED(vm::readTexturePageTable(table.put(), nullptr, nullptr, stream.get())))
            requireKept(
                table.get(),
                [](vm::ITexturePageTable** out, IStream* in) {
                    // The reread passes the same two nulls as the first read, so both run under
                    // the same conditions.
                    return vm::readTexturePageTable(out, nullptr, nullptr, in);
                },
                [](vm::ITexturePageTable* t, IStream* out) { return t->writeTexturePageTable(out); });
        break;
    }
    case 6: {
        vm::Holder<vm::IModelObject> object;
        // The identifier comes from the caller and is not part of the block, so it has no effect
        // on the bytes compared. With no store, getPartInfo cannot open the mesh entry, so a
        // record with unknown counts keeps them and goes unchanged into the round trip.
        if (SUCCEEDED(vm::loadModelObject(GUID{}, stream.get(), nullptr, object.put()))) {
            (void)object->getPartInfo();
            // A version 3 or 4 block is written back as version 5, so the comparison starts from
            // the first written block and not from the input.
            requireKept(
                object.get(),
                [](vm::IModelObject** out, IStream* in) { return vm::loadModelObject(GUID{}, in, nullptr, out); },
                [](vm::IModelObject* o, IStream* out) { return o->writeModelObject(out); });
        }
        break;
    }
    default: {
        vm::Holder<vm::IReconstruction> model;
        if (SUCCEEDED(vm::loadReconstruction(stream.get(), nullptr, model.put()))) {
            const vm::PartTreeNode* nodes = nullptr;
            std::uint32_t count = 0;
            std::int32_t root = 0;
            (void)model->getPartTree(&nodes, &count, &root);
            // Each index below the model count is asked for; a container with no models skips the
            // loop.
            for (std::uint32_t i = 0; i < model->getModelCount(); ++i)
                (void)model->getModelInfo(i);
            requireKept(
                model.get(),
                [](vm::IReconstruction** out, IStream* in) { return vm::loadReconstruction(in, nullptr, out); },
                [](vm::IReconstruction* r, IStream* out) { return r->writeReconstruction(out); });
        }
        break;
    }
    }
    return 0;
}
