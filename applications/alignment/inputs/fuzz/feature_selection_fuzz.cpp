// Feeds component data that a project file could hold to the feature-reuse
// table: camera records (input index and flags), observations (camera and
// feature indexes), stored-feature ranges and keypoints, over three inputs
// with every reuse mode. Whatever the data say, the table must neither read
// past them nor size the loading stamps beyond the feature-index bound, and
// applying a selection must leave each input with arrays of one length.
//
// Layout: byte 0 the record count (at most 8), then per record {u32 input,
// u8 flags}; byte: observation count (at most 32), then per observation
// {u32 camera, u32 feature}; then per record {i32 first, i32 count}; the
// rest are 24-byte keypoints.
#include "applications/alignment/inputs/feature_selection.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    template <class T>
    T take()
    {
        T v{};
        if (at + sizeof(T) <= size)
            std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    Reader in{data, size};
    const std::uint32_t recordCount = in.take<std::uint8_t>() % 9;
    std::vector<CameraRecord> records(recordCount);
    for (CameraRecord& r : records) {
        r = CameraRecord{};
        r.inputIndex = in.take<std::uint32_t>();
        r.cameraFlags = in.take<std::uint8_t>();
    }
    const std::uint32_t observationCount = in.take<std::uint8_t>() % 33;
    std::vector<PointObservation> observations(observationCount);
    for (PointObservation& o : observations) {
        o.cameraIndex = in.take<std::uint32_t>();
        o.featureIndex = in.take<std::uint32_t>();
    }
    std::vector<std::int32_t> ranges(2 * std::size_t(recordCount));
    for (std::int32_t& v : ranges)
        v = in.take<std::int32_t>();
    const std::size_t rest = in.at < size ? size - in.at : 0;
    const std::uint64_t stored = rest / 24;
    std::vector<std::uint8_t> keypoints(data + (size - rest), data + (size - rest) + stored * 24);
    std::vector<std::uint8_t> descriptors(stored * 48, 0x5A);

    Holder<testing::FakeSfmPipeline> frontEnd;
    if (FAILED((createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(frontEnd.put()))))
        return 0;
    std::vector<Holder<testing::FeatureInput>> inputs;
    const std::uint32_t flags[3] = {0x10, 0x20, 0x30};
    for (std::int32_t i = 0; i < 3; ++i) {
        Holder<testing::FeatureInput> input;
        if (FAILED((createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 64, 48, i))))
            return 0;
        input->flags = flags[i];
        input->setDetected(20);
        frontEnd->inputs.push_back(Holder<ISfmInput>(input.get()));
        inputs.push_back(input);
    }
    FeatureSelectionTable table;
    if (FAILED(table.init(frontEnd.get(), DetectorSettings{10000, 40000, 1, 100.0f})))
        return 0;
    std::vector<DetectorSettings> settings(recordCount, table.defaults());
    if (FAILED(table.claimInputs(records.data(), recordCount, settings.data(), recordCount)))
        return 0;
    TrackPoint point{};
    point.observationCount = observationCount;
    point.observations = observations.data();
    if (FAILED(table.collectObservedFeatures(records.data(), recordCount, &point, 1, false)))
        return 0;
    (void)table.collectStoredFeatures(records.data(), recordCount, ranges.data(), keypoints.data(),
                                      descriptors.data(), stored, 48);
    if (table.largestIndex() >= std::int32_t(kFeatureIndexLimit))
        std::abort();

    FeatureLoadScratch scratch;
    if (FAILED(scratch.init(table.largestIndex())))
        return 0;
    for (auto& input : inputs) {
        if (selectionNeedsDetection(table, scratch, input.get())) {
            input->setDetected(20);
            if (FAILED(collectSelectedFeatures(table, scratch, input.get())))
                continue;
        } else if (FAILED(applyFeatureSelection(table, scratch, input.get()))) {
            continue;
        }
        const std::uint32_t n = input->arrays[0] ? input->arrays[0]->getCount() : 0;
        for (const Holder<IFeatureArray>& a : input->arrays)
            if (a && a->getCount() != n)
                std::abort();
    }
    return 0;
}
