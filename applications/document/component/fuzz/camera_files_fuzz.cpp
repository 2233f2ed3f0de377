// The camera-file readers on arbitrary bytes: a Bundler file read as the
// import reads it (header, counts, cameras over eight images of different
// sides, points) and built into a component, and a measurement protocol
// built into a component over inputs of one size. Whatever is read must
// refer only to cameras and images that exist.
#include "applications/document/component/bundler_file.h"
#include "applications/document/component/measurement_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vm;

void readBundler(const char* data, std::size_t size)
{
    BundlerText text(data, size);
    BundlerVariant variant{};
    std::int32_t cameraCount = 0, pointCount = 0;
    if (FAILED(text.readHeader(&variant)) || FAILED(readBundlerCounts(text, &cameraCount, &pointCount)))
        return;
    std::vector<BundlerImage> images;
    for (std::uint32_t i = 0; i < 8 && i < static_cast<std::uint32_t>(cameraCount); ++i)
        images.push_back({i, 100.0 * (i + 1)});
    Holder<IInputRecordTable> table;
    if (FAILED(createBundlerInputRecordTable(table.put())))
        return;
    BundlerCameras cameras;
    if (FAILED(readBundlerCameras(text, variant, cameraCount, images, table.get(), cameras)))
        return;
    ICameraModelProjector* projector = nullptr;
    if (FAILED(sharedCameraModelObject(0, &projector)))
        std::abort();
    BundlerPoints points;
    if (FAILED(readBundlerPoints(text, variant, pointCount, images, cameras, projector, points)))
        return;
    for (const PointObservation& o : points.observations)
        if (o.cameraIndex >= cameras.records.size())
            std::abort();
    std::vector<std::u16string> paths(cameras.records.size(), u"/x.jpg");
    Holder<IComponent> component;
    if (SUCCEEDED(buildBundlerComponent(GUID{}, cameras, points, paths, table.get(), component.put())) &&
        component->getCameraCount() != cameras.records.size())
        std::abort();
}

void readProtocol(const char* data, std::size_t size)
{
    MeasurementProtocol protocol;
    if (FAILED(readMeasurementProtocolText(std::string_view(data, size), u"/p", protocol)))
        return;
    for (const ProtocolPoint& p : protocol.points)
        for (const ProtocolObservation& o : p.observations)
            if (o.image >= protocol.images.size())
                std::abort();
    const std::vector<ProtocolInput> inputs(protocol.images.size(), ProtocolInput{0, 600, 400});
    Holder<IComponent> component;
    (void)buildProtocolComponent(protocol, inputs, component.put());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    readBundler(text, size);
    readProtocol(text, size);
    return 0;
}
