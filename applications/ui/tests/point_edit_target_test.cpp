// The edit record of a 2-D view: the point clamped into the image's
// bounds, the view's transforms copied on request, and the magnification
// over the user's zoom threshold, a threshold of 0 or less included.
#include "applications/ui/point_edit_target.h"

#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Fills an EditTarget through fillEditTarget and checks what lands in it, using a scripted view
// and a pipeline stub in place of real ones. The fixture owns all three for one test: the pipeline
// supplies the image size that sets the clamping bounds and the magnification, and the view
// supplies the source object, the transforms and the window. One target is filled repeatedly
// without a reset between calls, so a later fill has to replace what the earlier one left. The
// last test follows the source's reference count through fill, reset and a failing fill.
class InputList final : public testing::SfmPipelineStub<InputList> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // An index past the end fails and leaves *out untouched; the size test relies on this
        // refusal for index 5.
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index]).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    void add(std::uint32_t width, std::uint32_t height)
    {
        Holder<testing::FakeImageInput> input(new testing::FakeImageInput);
        input->init(u"image.jpg", width, height);
        // The vector's Holder takes its own reference, so the input survives when the local one is
        // released.
        inputs.emplace_back(input.get());
    }
    std::vector<Holder<ISfmInput>> inputs;
};

class SourceObject final : public ComObject<SourceObject, IUnknown> {
public:
    std::int32_t references() { return referenceCount(); }
};

class TestView final : public PointEditView {
public:
    // Hands the caller a reference of its own. Without a source it still answers S_OK with null,
    // so the E_FAIL in the last test comes from fillEditTarget's own check.
    HRESULT getImageSource(IUnknown** out) override
    {
        *out = source ? Holder<IUnknown>(source.get()).detach() : nullptr;
        return S_OK;
    }
    void* window() override { return this; }
    double similarityScale() override { return scale; }
    void similarityTranslation(double out[2]) override
    {
        out[0] = 30.0;
        out[1] = 40.0;
    }
    void clientOrigin(double out[2]) override
    {
        out[0] = 10.0;
        out[1] = 5.0;
    }
    void affineTransform(double out[6]) override
    {
        // Six different values, 1 to 6, so a shifted or partial copy would show.
        for (int i = 0; i < 6; ++i)
            out[i] = i + 1.0;
    }

    Holder<SourceObject> source{new SourceObject};
    // Equal to the longer side of input 0, which makes the default scale per side 1.
    double scale = 4000.0;
};

class PointEditTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pipeline_->add(4000, 2000);
        // Input 1 has no usable size; input 0 is the one with real bounds.
        pipeline_->add(0, 0);
    }
    Holder<InputList> pipeline_{new InputList};
    TestView view_;
    EditTarget target_;
};

TEST_F(PointEditTargetTest, ThePointIsClampedOntoTheNearestBound)
{
    // Each bound is half a side over the longer side: 2000 / 4000 / 2 gives 0.25 down. The
    // infinite row checks that clamping needs no finite input.
    struct Case {
        double x, y;
        double expectedX, expectedY;
    };
    // 4000 x 2000: bounds +-0.5 across, +-0.25 down.
    const Case cases[] = {
        {0.1, -0.2, 0.1, -0.2},
        {0.9, 0.0, 0.5, 0.0},
        {-3.0, 0.3, -0.5, 0.25},
        {0.0, -1.0, 0.0, -0.25},
        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.5, -0.25},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, c.x, c.y, 0.5, nullptr, false, 7));
        EXPECT_DOUBLE_EQ(c.expectedX, target_.x) << c.x;
        EXPECT_DOUBLE_EQ(c.expectedY, target_.y) << c.y;
    }
    EXPECT_EQ(0, target_.imageIndex);
    EXPECT_EQ(7u, target_.flag);
    EXPECT_EQ(&view_, target_.window);
}

TEST_F(PointEditTargetTest, AnUnreadableSizeCountsAsOneByOne)
{
    // Input 1 is 0 x 0, 5 is past the two inputs and -1 is below them. A square image has bounds
    // of 0.5 both ways, so -0.8 becomes -0.5 here and not the -0.25 of input 0.
    for (std::int32_t index : {1, 5, -1}) {
        ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), index, 0.8, -0.8, 0.5, nullptr, false, 0));
        EXPECT_DOUBLE_EQ(0.5, target_.x) << index;
        EXPECT_DOUBLE_EQ(-0.5, target_.y) << index;
    }
    // A null pipeline is accepted too and gives the same bounds.
    ASSERT_EQ(S_OK, fillEditTarget(target_, view_, nullptr, 0, 0.8, 0.0, 0.5, nullptr, false, 0));
    EXPECT_DOUBLE_EQ(0.5, target_.x);
}

TEST_F(PointEditTargetTest, MagnificationIsTheScalePerSideOverAPositiveThresholdBelowIt)
{
    struct Case {
        double scale;
        double threshold;
        double expected;
    };
    // Scale per side = scale / 4000.
    const Case cases[] = {
        {8000.0, 0.5, 4.0}, // 2 over 0.5
        {8000.0, 2.0, 1.0}, // not below
        {8000.0, 3.0, 1.0}, // above
        {8000.0, 0.0, 1.0}, // a threshold of 0 would divide by zero
        {8000.0, -0.5, 1.0}, // nor may a negative one flip the image
        {-8000.0, -0.5, 1.0},
    };
    // With scale 8000 the scale per side is 2. Divided by 0.5 it gives 4; divided by -0.5 it would
    // give -4, which is why a threshold must be positive to count.
    for (const Case& c : cases) {
        view_.scale = c.scale;
        ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, c.threshold, nullptr, false, 0));
        EXPECT_TRUE(std::isfinite(target_.magnification));
        EXPECT_DOUBLE_EQ(c.expected, target_.magnification) << c.scale << " " << c.threshold;
    }
}

TEST_F(PointEditTargetTest, TransformsAreCopiedOnlyWhenAsked)
{
    // No transform is passed and no copy requested: the view's numbers stay zero and the point
    // transform stays the identity.
    ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, 1, nullptr, false, 0));
    EXPECT_EQ(0.0, target_.similarityScale);
    EXPECT_EQ(0.0, target_.affine[5]);
    EXPECT_FALSE(target_.hasTransform);
    EXPECT_EQ(1.0, target_.transform.pairs[0][0]);
    EXPECT_EQ(1.0, target_.transform.pairs[1][1]);

    EditPointTransform mine;
    mine.pairs[2][0] = 9.0;
    // Any recognisable address will do; the test checks that the pointer itself is carried over.
    mine.extra = &mine;
    ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, 1, &mine, true, 0));
    EXPECT_EQ(4000.0, target_.similarityScale);
    // The translation is stored relative to the client origin: 30 - 10 = 20 across and 40 - 5 = 35
    // down.
    EXPECT_EQ(20.0, target_.translation[0]);
    EXPECT_EQ(35.0, target_.translation[1]);
    EXPECT_EQ(6.0, target_.affine[5]);
    EXPECT_TRUE(target_.hasTransform);
    EXPECT_EQ(9.0, target_.transform.pairs[2][0]);
    EXPECT_EQ(&mine, target_.transform.extra);
}

TEST_F(PointEditTargetTest, TheSourceIsHeldUntilResetAndAViewWithoutOneFails)
{
    const std::int32_t before = view_.source->references();
    ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, 1, nullptr, false, 0));
    EXPECT_EQ(before + 1, view_.source->references());
    resetEditTarget(target_);
    EXPECT_EQ(before, view_.source->references());
    EXPECT_EQ(-1, target_.imageIndex);

    ASSERT_EQ(S_OK, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, 1, nullptr, false, 0));
    // The target still holds the old source at this point. The failing fill must drop it and set
    // the index back to -1, so no stale record is left behind.
    view_.source.reset();
    EXPECT_EQ(E_FAIL, fillEditTarget(target_, view_, pipeline_.get(), 0, 0, 0, 1, nullptr, false, 0));
    EXPECT_FALSE(target_.imageSource);
    EXPECT_EQ(-1, target_.imageIndex);
}

} // namespace
} // namespace vm
