// The cameras a model export adds as a model part: which cameras, in which
// order, and the size of their thumbnails.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/testing/listed_inputs.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

struct CameraSpec {
    std::uint32_t input;
    double x; // centre (x, 0, 10)
    std::uint32_t cameraFlags;
};

class ModelExportCamerasTest : public ::testing::Test {
protected:
    // One input per size; the cameras look down from their centres.
    void build(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes, const std::vector<CameraSpec>& specs)
    {
        inputs_ = Holder<Inputs>(new Inputs);
        for (const auto& size : sizes) {
            inputs_->inputs.emplace_back(new Input);
            inputs_->inputs.back()->init(u"image.jpg", size.first, size.second);
        }
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, specs.size(), 0, 0, 0, table.get(), component_.put()));
        for (std::uint32_t j = 0; j < specs.size(); ++j) {
            CameraRecord r{};
            r.rotation = Matrix3{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
            // t = -R c for the centre c = (x, 0, 10).
            r.translation = {-specs[j].x, 0, 10};
            r.intrinsics.focal = 1.0;
            r.intrinsics.aspect = 1.0;
            r.inputIndex = specs[j].input;
            r.cameraFlags = specs[j].cameraFlags;
            ASSERT_EQ(S_OK, component_->setCamera(j, r));
        }
        Holder<IComponentCameras> cameras;
        ASSERT_EQ(S_OK, component_.queryTo(cameras));
        ASSERT_EQ(S_OK, createCameraImageSource(source_.put(), nullptr, inputs_.get(), cameras.get()));
    }
    HRESULT collect(bool includeDisabled, std::uint32_t textureSide, ModelExportCameras& out)
    {
        return collectModelExportCameras(inputs_.get(), component_.get(), source_.get(), includeDisabled, textureSide,
                                         out);
    }

    Holder<Inputs> inputs_;
    Holder<IComponent> component_;
    Holder<ICameraImageSource> source_;
};

TEST_F(ModelExportCamerasTest, DisabledCamerasStayOutUnlessExportedAndTheListFollowsTheInputs)
{
    // Input 1 is disabled; camera 3 is left out of exports by its own flag.
    build({{4000, 3000}, {4000, 3000}, {3000, 4000}, {4000, 3000}}, {{2, 20, 0}, {0, 0, 0}, {1, 10, 0}, {3, 30, 0x4}});
    inputs_->inputs[1]->flags = 0x1;
    struct Case {
        bool includeDisabled;
        std::vector<double> centres; // x of each listed camera, in order
    } cases[] = {
        {false, {0, 20}},
        {true, {0, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        ModelExportCameras cameras;
        ASSERT_EQ(S_OK, collect(c.includeDisabled, 0, cameras)) << c.includeDisabled;
        ASSERT_EQ(c.centres.size(), cameras.frusta.size()) << c.includeDisabled;
        ASSERT_EQ(2 * c.centres.size(), cameras.imageSizes.size());
        for (std::size_t i = 0; i < c.centres.size(); ++i) {
            EXPECT_NEAR(c.centres[i], cameras.frusta[i].centre[0], 1e-9) << c.includeDisabled << " " << i;
            EXPECT_NEAR(10.0, cameras.frusta[i].centre[2], 1e-9);
            // The principal point in pixels from the top-left corner.
            EXPECT_NEAR(cameras.imageSizes[2 * i] / 2.0, cameras.frusta[i].K[2], 1e-9);
        }
    }
}

TEST_F(ModelExportCamerasTest, ThumbnailsFollowTheMeanAspectOrTheTextureSide)
{
    build({{4000, 3000}, {3000, 4000}}, {{0, 0, 0}, {1, 5, 0}});
    struct Case {
        std::uint32_t textureSide;
        std::uint32_t width, height;
    } cases[] = {
        {0, 240, 180}, // untextured: height 180, aspect 4:3
        {256, 208, 156}, // trunc(sqrt(255^2 / 2 / (4/3))) = 156
        {8, 10, 8}, // trunc(sqrt(7^2 / 2 / (4/3))) = 4, clamped to 8
        {8192, 240, 180}, // clamped to 180
    };
    for (const Case& c : cases) {
        ModelExportCameras cameras;
        ASSERT_EQ(S_OK, collect(false, c.textureSide, cameras)) << c.textureSide;
        EXPECT_EQ(c.width, cameras.thumbnailWidth) << c.textureSide;
        EXPECT_EQ(c.height, cameras.thumbnailHeight) << c.textureSide;
    }
    // Every camera disabled: no list and no thumbnail (no mean aspect of
    // nothing), and no failure.
    inputs_->inputs[0]->flags = 0x1;
    inputs_->inputs[1]->flags = 0x1;
    ModelExportCameras none;
    ASSERT_EQ(S_OK, collect(false, 0, none));
    EXPECT_TRUE(none.frusta.empty());
    EXPECT_EQ(0u, none.thumbnailWidth);
    EXPECT_EQ(0u, none.thumbnailHeight);
    EXPECT_EQ(E_INVALIDARG, collectModelExportCameras(inputs_.get(), nullptr, source_.get(), false, 0, none));
}

} // namespace
} // namespace vm
