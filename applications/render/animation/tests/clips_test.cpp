/*
 * Checks the clips an animation is put together from, and the set of buffers that frames are drawn
 * into. Clips work through a FrameContext, which lends them arrays of cameras or images: the tests
 * point it at local storage, render at a chosen time and look at what was written. A recording
 * clip takes the place of real ones where the order of calls matters. Several cases show that a
 * clip accepts bad settings when it is created and reports them from Render, so the two results
 * are checked separately.
 */
#include "applications/render/animation/clips.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/render/animation/frame_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

// Records its renders into a shared trace.
class TraceClip final : public ComObject<TraceClip, IClip> {
public:
    // createObject passes its extra arguments here. The trace is borrowed, not owned, so the
    // vector has to outlive the clip.
    HRESULT init(std::string name, std::uint32_t klass, float duration, std::vector<std::string>* trace)
    {
        name_ = std::move(name);
        class_ = klass;
        duration_ = duration;
        trace_ = trace;
        return S_OK;
    }
    float GetDuration() override { return duration_; }
    HRESULT GetDescriptor(ClipDescriptor* out) override
    {
        // The first descriptor word is the class by which the compositor orders its children.
        out->words[0] = class_;
        out->words[1] = 0;
        return S_OK;
    }
    HRESULT Reserved0() override { return E_NOTIMPL; }
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Render(float t, const void*, FrameContext*) override
    {
        trace_->push_back(name_ + "@" + std::to_string(t));
        return S_OK;
    }

private:
    std::string name_;
    std::uint32_t class_ = 0;
    float duration_ = 0;
    std::vector<std::string>* trace_ = nullptr;
};

// Uses EXPECT because the fatal ASSERT macros return without a value and so need a void function,
// which add below is. The extra parentheses keep the comma between the template arguments from
// splitting the macro's own arguments.
Holder<IClip> traced(const char* name, std::uint32_t klass, float duration, std::vector<std::string>& trace)
{
    Holder<IClip> clip;
    EXPECT_EQ(S_OK, (createObject<IClip, TraceClip>(clip.put(), name, klass, duration, &trace)));
    return clip;
}

void add(IClip* compositor, IClip* child, float start)
{
    Holder<IFrameCompositor> c;
    ASSERT_EQ(S_OK, compositor->QueryInterface(IFrameCompositor::IID_, reinterpret_cast<void**>(c.put())));
    ASSERT_EQ(S_OK, c->AddClip(child, ClipStart{start, 7}));
}

TEST(ClipsTest, CompositorDrawsClassesInOrderWithinTheirTimes)
{
    std::vector<std::string> trace;
    Holder<IClip> root, nested;
    ASSERT_EQ(S_OK, createFrameCompositor(root.put(), 10));
    ASSERT_EQ(S_OK, root->Render(1, nullptr, nullptr)); // no children: nothing drawn
    ASSERT_EQ(S_OK, createFrameCompositor(nested.put(), 10));
    // The holder made by traced ends with this statement, so from here on the test relies on the
    // compositor's reference to keep the child alive.
    add(nested.get(), traced("inner", 1, 5, trace).get(), 0);
    // The children go in out of order, so the wanted list cannot come from the order of adding
    // alone: classes 1, 2, 3 and 5 are drawn first, then the nested compositor, although it was
    // added before them.
    add(root.get(), nested.get(), 0);
    add(root.get(), traced("layout", 3, 5, trace).get(), 0);
    add(root.get(), traced("five", 5, 5, trace).get(), 0);
    add(root.get(), traced("picture", 2, 5, trace).get(), 0);
    add(root.get(), traced("camera", 1, 5, trace).get(), 0);
    // A child covers its start but not its end: at t = 2 a clip from 1 to 2 is out and one from 2
    // to 3 is in, so two clips placed back to back do not both draw at the joint.
    add(root.get(), traced("ended", 2, 1, trace).get(), 1); // ends at t = 2: skipped
    add(root.get(), traced("starting", 2, 1, trace).get(), 2); // starts at t: local time 0
    ASSERT_EQ(S_OK, root->Render(2, nullptr, nullptr));
    const std::vector<std::string> wanted = {"camera@2.000000", "picture@2.000000", "starting@0.000000",
                                             "layout@2.000000", "five@2.000000",    "inner@2.000000"};
    EXPECT_EQ(wanted, trace);
    Holder<IFrameCompositor> c;
    ASSERT_EQ(S_OK, root->QueryInterface(IFrameCompositor::IID_, reinterpret_cast<void**>(c.put())));
    EXPECT_EQ(0u, c->GetFirstStart()); // the bits of 0.0f
}

// The translation is the origin's place in camera space, so its length is the camera's distance.
// The sine sits negated in element 2 beside the cosine in element 0, which lets a test recover the
// angle as atan2(-r[2], r[0]).
ViewCameraRecord key(double angle, double distance)
{
    // Looking at the origin from distance along the turned -z: camera z
    // points to the origin.
    ViewCameraRecord k{};
    const double c = std::cos(angle), s = std::sin(angle);
    const double r[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::copy(r, r + 9, k.rotation);
    k.translation[2] = distance;
    k.parameters[0] = Vector4f{100, 0, 0, 0};
    k.parameters[1] = Vector4f{0, 100, 0, 0};
    k.parameters[2] = Vector4f{0, 0, 1, 1};
    k.parameters[3] = Vector4f{0, 0, -0.1f, 0};
    return k;
}

TEST(ClipsTest, CameraPathPassesThroughItsKeysAndNeverFlips)
{
    // An orbit past 180 degrees: the quaternions of neighbouring keys come
    // out of the conversion with opposite signs.
    std::vector<ViewCameraRecord> keys;
    // Eight keys make seven steps of 360 / 7, about 51.4 degrees, and the last key closes the
    // circle on the first. The duration of 7 spaces them one second apart, so time k falls on key
    // k.
    for (int k = 0; k < 8; ++k)
        keys.push_back(key(2 * M_PI * k / 7.0, 4));
    Holder<IClip> path;
    ASSERT_EQ(S_OK, createCameraPathClip(path.put(), 7, 64, 48, 8, keys.data()));
    ViewCameraRecord out{};
    FrameContext context;
    context.cameras = &out;
    context.cameraCount = 1;
    for (int k = 0; k < 8; ++k) {
        // The last round renders at time 7, which equals the duration and still has to give the
        // last key.
        ASSERT_EQ(S_OK, path->Render(float(k), nullptr, &context));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(keys[k].rotation[i], out.rotation[i], 1e-5) << k << " " << i;
        EXPECT_NEAR(4, out.translation[2], 1e-4) << k;
        EXPECT_NEAR(100, out.parameters[0].x, 1e-4);
        EXPECT_NEAR(100, out.parameters[1].y, 1e-4);
    }
    // Between keys the camera stays a rotation turned between the
    // neighbouring keys' angles, near the orbit (the spline through eight
    // points of a circle cuts inside it by a few per cent).
    for (float t = 0.05f; t < 7; t += 0.1f) {
        ASSERT_EQ(S_OK, path->Render(t, nullptr, &context));
        // A determinant of 1 rules out a mirrored or scaled matrix, which a careless blend between
        // two rotations can produce.
        double det = 0;
        const double* r = out.rotation;
        det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
              r[2] * (r[3] * r[7] - r[4] * r[6]);
        EXPECT_NEAR(1, det, 1e-4) << t;
        // Both angles lie within half a turn either way, and their difference is folded once more
        // below, so that values just on either side of 180 degrees count as close.
        const double angle = std::atan2(-r[2], r[0]);
        const double wanted = std::remainder(2 * M_PI * t / 7.0, 2 * M_PI);
        EXPECT_NEAR(0, std::remainder(angle - wanted, 2 * M_PI), 0.1) << t;
        // A rotation keeps lengths, so this is the camera's distance from the origin. The band
        // runs from 3.65 to 4.05; moving straight from key to key would dip to 4 * cos(180 / 7
        // degrees), about 3.60, and fail.
        EXPECT_NEAR(3.85,
                    std::sqrt(out.translation[0] * out.translation[0] + out.translation[1] * out.translation[1] +
                              out.translation[2] * out.translation[2]),
                    0.2)
            << t;
    }
    // One key: that camera at every time; none: refused.
    Holder<IClip> single, empty;
    ASSERT_EQ(S_OK, createCameraPathClip(single.put(), 7, 64, 48, 1, keys.data() + 3));
    ASSERT_EQ(S_OK, single->Render(5.5f, nullptr, &context));
    // Equality is byte for byte: with one key the record comes back as it was given, with no
    // rounding from interpolation.
    EXPECT_EQ(0, std::memcmp(&out, &keys[3], sizeof out));
    // An empty path can be created; the error comes from rendering it.
    ASSERT_EQ(S_OK, createCameraPathClip(empty.put(), 7, 64, 48, 0, nullptr));
    EXPECT_EQ(kCameraPathEmpty, empty->Render(1, nullptr, &context));
}

TEST(ClipsTest, LayoutCellsAndBlending)
{
    Holder<IRasterImage> frame, source;
    ASSERT_EQ(S_OK, makeRgba8Image(frame.put(), 65, 48));
    ASSERT_EQ(S_OK, makeRgba8Image(source.put(), 16, 16));
    auto* s = static_cast<std::uint32_t*>(source->getPixels());
    std::fill(s, s + 256, 0xFFC8C8C8u);
    // Image 0 is the frame drawn into and image 1 the source, whose index the layout clips below
    // are given.
    IRasterImage* images[2] = {frame.get(), source.get()};
    FrameContext context;
    context.images = images;
    context.imageCount = 2;
    struct Case {
        std::uint32_t type;
        std::uint32_t x0, y0, x1, y1;
    };
    // With a width of 65 the halves meet at 65 / 2 = 32, so left cells are 32 pixels wide and
    // right ones 33. Type 6 takes a quarter each way: 65 / 4 = 16 by 48 / 4 = 12.
    const Case cases[] = {{1, 0, 0, 65, 48},   {2, 0, 0, 32, 24},  {3, 32, 0, 65, 24},
                          {4, 32, 24, 65, 48}, {5, 0, 24, 32, 48}, {6, 0, 0, 16, 12}};
    auto* f = static_cast<std::uint32_t*>(frame->getPixels());
    for (const Case& c : cases) {
        std::fill(f, f + 65 * 48, 0u);
        Holder<IClip> layout;
        // An opacity of 0 draws the source unblended here, as the exact source colour expected
        // inside the cell shows.
        ASSERT_EQ(S_OK, createLayoutClip(layout.put(), 1, c.type, 0, 1));
        ASSERT_EQ(S_OK, layout->Render(0, nullptr, &context));
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 65; ++x) {
                // The upper bounds are exclusive. Pixels outside must keep their zero, so a cell
                // that spills over by a single row or column fails.
                const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(in ? 0xFFC8C8C8u : 0u, f[y * 65 + x]) << c.type << " " << x << " " << y;
            }
    }
    // Opacity 0.5 averages the scaled source and the frame.
    std::fill(f, f + 65 * 48, 0xFF102030u);
    Holder<IClip> blend;
    ASSERT_EQ(S_OK, createLayoutClip(blend.put(), 1, 1, 0.5f, 1));
    ASSERT_EQ(S_OK, blend->Render(0, nullptr, &context));
    // Channel by channel: (200 + 16) / 2 = 108 = 6C, (200 + 32) / 2 = 116 = 74 and (200 + 48) / 2
    // = 124 = 7C.
    EXPECT_EQ(0xFF6C747Cu, f[100]);
    Holder<IClip> bad;
    ASSERT_EQ(S_OK, createLayoutClip(bad.put(), 1, 7, 0, 1));
    EXPECT_EQ(E_INVALIDARG, bad->Render(0, nullptr, &context));
    Holder<IClip> missing;
    // Index 5 lies beyond the two images of the context; like the unknown type above, this is
    // found at render time.
    ASSERT_EQ(S_OK, createLayoutClip(missing.put(), 5, 1, 0, 1));
    EXPECT_EQ(E_UNEXPECTED, missing->Render(0, nullptr, &context));
}

TEST(ClipsTest, AnImageClipWithoutItsPictureFailsEveryRender)
{
    Holder<IRasterImage> frame;
    ASSERT_EQ(S_OK, makeRgba8Image(frame.put(), 8, 8));
    IRasterImage* images[2] = {frame.get(), frame.get()};
    FrameContext context;
    context.images = images;
    context.imageCount = 2;
    Holder<IClip> clip;
    ASSERT_EQ(S_OK, createImageClip(clip.put(), 2.5f, 8, 8, false, u"/nonexistent/picture.png", 0));
    EXPECT_EQ(2.5f, clip->GetDuration());
    // Nothing is kept of a failed decode: the second render tries again
    // and fails the same way.
    const HRESULT first = clip->Render(0, nullptr, &context);
    EXPECT_TRUE(FAILED(first));
    EXPECT_EQ(first, clip->Render(1, nullptr, &context));
    // A default context lends no images, so there is no frame to draw into.
    FrameContext empty;
    EXPECT_EQ(E_UNEXPECTED, clip->Render(0, nullptr, &empty));
}

TEST(ClipsTest, FrameTargetSetSizesAndRanges)
{
    struct Case {
        std::uint32_t layers;
        HRESULT expected;
        std::uint64_t bytes;
    };
    // A set holds one depth plane and one plane per layer, at 4 bytes a pixel. Two frames of 4 x 4
    // take 128 bytes a plane, so 0, 1 and 3 layers give 128, 256 and 512. Four layers are refused.
    const Case cases[] = {{0, S_OK, 4 * 2 * 16}, {1, S_OK, 256}, {3, S_OK, 4 * 4 * 2 * 16}, {4, E_INVALIDARG, 0}};
    for (const Case& c : cases) {
        Holder<IFrameTargetSet> set;
        ASSERT_EQ(S_OK, createFrameTargetSet(set.put()));
        ASSERT_EQ(c.expected, initFrameTargetSet(set.get(), 9.5f, 0xFF000000u, c.layers, 2, 4, 4));
        if (FAILED(c.expected)) {
            EXPECT_EQ(0u, set->GetFrameCount());
            continue;
        }
        Holder<IImageByteSize> size;
        ASSERT_EQ(S_OK, set->QueryInterface(IImageByteSize::IID_, reinterpret_cast<void**>(size.put())));
        EXPECT_EQ(c.bytes, size->getByteSize());
        float* depth = nullptr;
        ASSERT_EQ(S_OK, set->GetDepthBuffer(1, &depth));
        depth[3] = 1;
        ASSERT_EQ(S_OK, set->Reset());
        // Read through the pointer fetched before Reset, which has to refill the buffers in place
        // with the initial depth of 9.5.
        EXPECT_EQ(9.5f, depth[3]);
        std::uint32_t* layer = nullptr;
        // The layer comes first and the frame second. With no layers even index 0 is out of range,
        // and the last check below asks for one past the end in the same way.
        EXPECT_EQ(c.layers ? S_OK : E_INVALIDARG, set->GetLayerBuffer(0, 1, &layer));
        EXPECT_EQ(E_INVALIDARG, set->GetDepthBuffer(2, &depth));
        EXPECT_EQ(E_INVALIDARG, set->GetLayerBuffer(c.layers, 0, &layer));
    }
}

} // namespace
} // namespace vm
