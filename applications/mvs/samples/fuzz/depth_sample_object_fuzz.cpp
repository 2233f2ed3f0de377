// The stored depth-sample object read back over two fixed data objects of
// 4 x 2 pieces (keys 100 and 101): any input must give an object or an error
// code, never a crash, hang or huge allocation, and an object that loads
// must write bytes that load again and write the same.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    static Holder<IDepthResult> results[2];
    static bool ready = [] {
        for (int i = 0; i < 2; ++i) {
            testing::SyntheticView v = testing::uniformView(256, 128, {double(i), 0.0, 0.0}, 1.0f, 2.0f, 10, 100 + i);
            if (FAILED(testing::makeDepthResult(v, results[i].put())))
                return false;
        }
        return true;
    }();
    if (!ready)
        return 0;
    IDepthResult* raw[2] = {results[0].get(), results[1].get()};
    Holder<IStream> stream = testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    Holder<IDepthSampleSource> object;
    if (SUCCEEDED(loadDepthSampleObject(object.put(), raw, 2, stream.get()))) {
        // Walk what the readers walk.
        for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
            const DepthSampleLeaf* leaf = object->getLeaf(l);
            for (std::uint32_t b = leaf->firstBlock; b < leaf->firstBlock + leaf->blockCount; ++b) {
                const DepthSampleBlock* block = object->getBlock(b);
                Holder<IDepthResult> owner;
                if (SUCCEEDED(object->getDataObject(block->key, owner.put())))
                    for (std::uint32_t i = 0; i < block->pieceCount; ++i)
                        (void)object->getPieceId(block->firstPiece + i);
            }
        }
        testing::requireStableRoundTrip([&](IStream* out) { return object->writeDepthSamples(out); },
                                        [&](IStream* in, IStream* out) {
                                            Holder<IDepthSampleSource> again;
                                            VM_RETURN_IF_FAILED(loadDepthSampleObject(again.put(), raw, 2, in));
                                            return again->writeDepthSamples(out);
                                        });
    }
    return 0;
}
