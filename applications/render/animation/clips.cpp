/*
 * Plays a timeline of clips into a frame context. The compositor walks its children once per clip
 * class, hands each one that is due the time since its own start, and stops at the first failure.
 * Clips work together only through the context: the image clip fills image slot 1, a layout clip
 * reads its source slot and draws into slot 0, and the camera path writes camera record 0. Nested
 * compositors get the same context and so share those slots. The camera path splits its keys into
 * tracks at creation and joins the sampled tracks into a camera again when rendering.
 */
#include "applications/render/animation/clips.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/spline_sampling.h"
#include "applications/imaging/image/image_file_source.h"
#include "applications/imaging/image/raster_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kClassCamera = 1;
constexpr std::uint32_t kClassPicture = 2;
constexpr std::uint32_t kClassLayout = 3;
constexpr std::uint32_t kClassCompositor = 4;
// Layouts (3) read image slots that pictures (2) fill, so 2 has to come before 3, or a layout
// would scale whatever its source slot held before. Class 4 comes last, so a nested compositor
// draws over what its siblings produced.
constexpr std::uint32_t kClassOrder[5] = {1, 2, 3, 5, 4};

// Null stands for a missing context, a missing image array, a slot past the end or an empty entry
// in the array, so one test in the caller covers all four.
IRasterImage* imageAt(FrameContext* context, std::uint32_t slot)
{
    if (!context || !context->images || slot >= context->imageCount)
        return nullptr;
    return context->images[slot];
}

// children_ and starts_ run in parallel: entry i of one belongs to entry i of the other, and
// renderClass indexes both by the number of children.
class FrameCompositor final : public ClipObject<FrameCompositor, kClassCompositor, IFrameCompositor> {
public:
    HRESULT init(float duration)
    {
        duration_ = duration;
        return S_OK;
    }

    HRESULT Render(float t, const void* argument, FrameContext* context) override
    {
        // Every class gets its own walk over the list, so a layout added before a picture still
        // draws after it. A failure ends the frame, and what was drawn until then stays in the
        // context.
        for (std::uint32_t c : kClassOrder)
            VM_RETURN_IF_FAILED(renderClass(c, t, argument, context));
        return S_OK;
    }

    std::uint32_t GetFirstStart() override
    {
        if (starts_.empty())
            return 0;
        // The bits of the float are copied, its value is not converted: a first start of 1.0 comes
        // back as 0x3F800000. First means added first, not earliest in time.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &starts_[0].time, 4);
        return bits;
    }
    HRESULT AddClip(IClip* clip, const ClipStart& start) override
    {
        if (!clip)
            return E_INVALIDARG;
        // The second function undoes a half-finished append by cutting starts_ back to the number
        // of children, which keeps the two lists paired.
        return answerOutOfMemory(
            [&] {
                // Room is made before anything is appended, for at least 4 entries and then double
                // the count. With the room there, adding the child cannot run out of memory after
                // its start record is already in.
                if (children_.size() == children_.capacity()) {
                    children_.reserve(std::max<std::size_t>(4, children_.size() * 2));
                    starts_.reserve(children_.capacity());
                }
                starts_.push_back(start);
                children_.emplace_back(clip);
                return S_OK;
            },
            [&] { starts_.resize(children_.size()); });
    }

private:
    HRESULT renderClass(std::uint32_t c, float t, const void* argument, FrameContext* context)
    {
        HRESULT last = S_OK;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            Holder<IClip> child(children_[i].get());
            const float start = starts_[i].time;
            const float end = start + child->GetDuration();
            ClipDescriptor d{};
            // The descriptor is read before the time test, so a child that fails here ends the
            // pass even at a time when it is not due.
            last = child->GetDescriptor(&d);
            if (FAILED(last))
                return last;
            // The interval is half open. A clip with start 2 and duration 3 plays from t = 2 up to
            // but not including 5, and at t = 4 it is given the local time 2. A clip starting at 5
            // takes over without both drawing in the same frame.
            if (d.words[0] == c && start <= t && t < end) {
                last = child->Render(t - start, argument, context);
                if (FAILED(last))
                    return last;
            }
        }
        return last;
    }

    std::vector<Holder<IClip>> children_;
    std::vector<ClipStart> starts_;
};

// Holds the keys as given and six tracks with one entry per key. The tracks carry quantities that
// can be interpolated separately; Render needs all of them to be the same length as keys_.
class CameraPathClip final : public ClipObject<CameraPathClip, kClassCamera> {
public:
    HRESULT init(float duration, std::uint32_t width, std::uint32_t height, std::uint32_t count,
                 const ViewCameraRecord* keys)
    {
        // No keys at all is accepted here; Render then answers kCameraPathEmpty, a failure code
        // that also stops a compositor playing this clip.
        if (count && !keys)
            return E_INVALIDARG;
        duration_ = duration;
        width_ = width;
        height_ = height;
        return answerOutOfMemory([&] {
            keys_.assign(keys, keys + count);
            for (auto* track : tracks())
                track->reserve(count);
            for (std::uint32_t k = 0; k < count; ++k) {
                const ViewCameraRecord& key = keys_[k];
                // C = -R^T T, in floats.
                Vector4f centre{0, 0, 0, 1};
                // c addresses x, y and z as an array, and the index 3 * i + j runs down column j
                // of R, which applies the transpose. With R the identity and T = (1, 2, 3) the
                // centre is (-1, -2, -3).
                float* c = &centre.x;
                for (int j = 0; j < 3; ++j) {
                    float s = 0;
                    for (int i = 0; i < 3; ++i)
                        s += float(key.rotation[3 * i + j]) * float(key.translation[i]);
                    c[j] = -s;
                }
                centres_.push_back(centre);
                Vector4f q = matrixToQuaternion(key.rotation);
                // q and -q are one rotation; keep each key on the side of the
                // one before it, or the interpolation swings through zero.
                if (k > 0) {
                    const Vector4f& p = rotations_.back();
                    // The previous entry has already been turned where needed, so the choice
                    // carries along the whole path. A key (0, 0, 0, -1) after (0, 0, 0, 1) has the
                    // dot product -1 and is stored as (0, 0, 0, 1).
                    if (q.x * p.x + q.y * p.y + q.z * p.z + q.w * p.w < 0)
                        q = Vector4f{-q.x, -q.y, -q.z, -q.w};
                }
                rotations_.push_back(q);
                const Vector4f& p0 = key.parameters[0];
                const Vector4f& p1 = key.parameters[1];
                // The second parameter row is kept as a ratio to p0.x and multiplied back in
                // Render: 1000 and 990 are stored as 1000 and 0.99. The ratio thus stays steady
                // while p0.x changes between keys.
                focal_.push_back(Vector4f{p0.x, p0.y, p1.y / p0.x, 0});
                skew_.push_back(Vector4f{p0.z, p1.z, 0, 0});
                p2_.push_back(key.parameters[2]);
                p3_.push_back(key.parameters[3]);
            }
            return S_OK;
        });
    }

    HRESULT Render(float t, const void*, FrameContext* context) override
    {
        if (keys_.empty())
            return kCameraPathEmpty;
        if (!context || !context->cameras || context->cameraCount == 0)
            return E_UNEXPECTED;
        ViewCameraRecord& out = context->cameras[0];
        // A single key leaves nothing to interpolate, so t and the duration play no part. The
        // record is copied whole, including the parameter components that the path below writes as
        // 0.
        if (keys_.size() == 1) {
            out = keys_[0];
            return S_OK;
        }
        const float u = t / duration_;
        const std::uint64_t n = keys_.size();
        const Vector4f c = sampleCurve(n, centres_.data(), u, nullptr);
        Vector4f q = sampleCurve(n, rotations_.data(), u, nullptr);
        const Vector4f a = sampleCurve(n, focal_.data(), u, nullptr);
        const Vector4f b = sampleCurve(n, skew_.data(), u, nullptr);
        // Interpolating the four components separately does not keep the length at 1, which
        // quaternionToMatrix depends on.
        q = normalize4(q);
        quaternionToMatrix(q, out.rotation);
        // T = -R C puts the camera at the sampled centre. It reads out.rotation, so the matrix has
        // to be written first.
        for (int i = 0; i < 3; ++i)
            out.translation[i] = -(out.rotation[3 * i] * c.x + out.rotation[3 * i + 1] * c.y +
                                   out.rotation[3 * i + 2] * c.z);
        out.parameters[0] = Vector4f{a.x, a.y, b.x, 0};
        out.parameters[1] = Vector4f{0, a.z * a.x, b.y, 0};
        out.parameters[2] = sampleCurve(n, p2_.data(), u, nullptr);
        out.parameters[3] = sampleCurve(n, p3_.data(), u, nullptr);
        return S_OK;
    }

private:
    // A zero quaternion is returned as it is instead of being divided by 0; quaternionToMatrix
    // turns it into the identity.
    static Vector4f normalize4(const Vector4f& q)
    {
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (length == 0)
            return q;
        return Vector4f{q.x / length, q.y / length, q.z / length, q.w / length};
    }
    std::vector<std::vector<Vector4f>*> tracks() { return {&centres_, &rotations_, &focal_, &skew_, &p2_, &p3_}; }

    std::vector<ViewCameraRecord> keys_;
    std::vector<Vector4f> centres_, rotations_, focal_, skew_, p2_, p3_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

struct LayoutCell {
    std::uint32_t cols, rows, cx, cy;
};
// Type n uses entry n - 1, with cx and cy counting cells from the top left. A new entry also needs
// the range check in LayoutClip::Render widened.
constexpr LayoutCell kLayouts[6] = {{1, 1, 0, 0}, {2, 2, 0, 0}, {2, 2, 1, 0}, {2, 2, 1, 1}, {2, 2, 0, 1}, {4, 4, 0, 0}};

class LayoutClip final : public ClipObject<LayoutClip, kClassLayout> {
public:
    HRESULT init(std::uint32_t source, std::uint32_t type, float opacity, float duration)
    {
        // A new layout starts the run-time generator afresh.
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        source_ = source;
        type_ = type;
        opacity_ = opacity;
        duration_ = duration;
        return S_OK;
    }
    HRESULT Render(float, const void*, FrameContext* context) override
    {
        IRasterImage* source = imageAt(context, source_);
        IRasterImage* target = imageAt(context, 0);
        if (!source || !target)
            return E_UNEXPECTED;
        if (type_ < 1 || type_ > 6)
            return E_INVALIDARG;
        const LayoutCell cell = kLayouts[type_ - 1];
        const std::uint64_t w = target->getWidth(), h = target->getHeight();
        const auto x0 = static_cast<std::uint32_t>(cell.cx * w / cell.cols);
        const auto y0 = static_cast<std::uint32_t>(cell.cy * h / cell.rows);
        // The last cell takes the rest of the division. In a target 101 pixels wide, type 2 gets
        // x0 = 0 and cw = 50, and type 3 gets x0 = 50 and cw = 51, so the two meet without a gap.
        const auto cw = static_cast<std::uint32_t>(cell.cx == cell.cols - 1 ? w - x0 : w / cell.cols);
        const auto ch = static_cast<std::uint32_t>(cell.cy == cell.rows - 1 ? h - y0 : h / cell.rows);
        // A target smaller than the grid has empty cells, such as 3 / 4 = 0 columns for type 6.
        // Drawing nothing then counts as success.
        if (cw == 0 || ch == 0)
            return S_OK;
        // Scaled again on every call, because the source slot can hold other pixels in each frame.
        // The loops below take the result as cw by ch pixels without padding between rows.
        Holder<IRasterImage> scaled;
        VM_RETURN_IF_FAILED(createResizedImage(WICBitmapInterpolationModeLinear, source->getWidth(),
                                               source->getHeight(), source->getPixels(), 0, false, cw, ch,
                                               scaled.put()));
        const auto* from = static_cast<const std::uint8_t*>(scaled->getPixels());
        auto* to = static_cast<std::uint8_t*>(target->getPixels());
        for (std::uint32_t y = 0; y < ch; ++y) {
            std::uint8_t* row = to + ((std::size_t(y0) + y) * w + x0) * 4;
            const std::uint8_t* src = from + std::size_t(y) * cw * 4;
            // opacity_ weighs the destination. At 0.25 a scaled byte of 200 over 100 gives 200 *
            // 0.75 + 100 * 0.25 = 175, and at 1 the old colour stays. The plain copy also carries
            // the source's alpha over, which the blend does not.
            if (opacity_ == 0) {
                std::memcpy(row, src, std::size_t(cw) * 4);
                continue;
            }
            for (std::uint32_t x = 0; x < cw; ++x) {
                for (int k = 0; k < 3; ++k) {
                    const float v = src[4 * x + k] * (1 - opacity_) + row[4 * x + k] * opacity_;
                    row[4 * x + k] = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v)));
                }
                row[4 * x + 3] = 255;
            }
        }
        return S_OK;
    }

private:
    std::uint32_t source_ = 0;
    std::uint32_t type_ = 1;
    float opacity_ = 0;
};

class ImageClip final : public ClipObject<ImageClip, kClassPicture> {
public:
    HRESULT init(float duration, std::uint32_t width, std::uint32_t height, bool scaling, const char16_t* fileName,
                 std::uint32_t index)
    {
        if (!fileName)
            return E_INVALIDARG;
        duration_ = duration;
        // GetDescriptor reports slot_, so it has to name the slot that Render writes; both come
        // from kSlot.
        slot_ = kSlot;
        width_ = width;
        height_ = height;
        scaling_ = scaling;
        index_ = index;
        return answerOutOfMemory([&] {
            name_ = fileName;
            return S_OK;
        });
    }
    HRESULT Render(float, const void*, FrameContext* context) override
    {
        IRasterImage* target = imageAt(context, kSlot);
        if (!target)
            return E_UNEXPECTED;
        // The file is opened at the first Render, so a bad path shows up here and not at creation.
        // picture_ is set only after every step has succeeded; after a failure it is still empty
        // and the next Render tries again.
        if (!picture_) {
            Holder<IImageSource> file;
            VM_RETURN_IF_FAILED(openImageAsBgra(file.put(), name_.c_str()));
            Holder<IRasterImage> copy;
            VM_RETURN_IF_FAILED(makeRgba8Image(copy.put(), file->getWidth(), file->getHeight()));
            VM_RETURN_IF_FAILED(file->copyPixels(nullptr, copy->getPixels(), 0, file->getWidth() * 4));
            Holder<IRasterImage> scaled;
            VM_RETURN_IF_FAILED(createResizedImage(WICBitmapInterpolationModeLinear, copy->getWidth(),
                                                   copy->getHeight(), copy->getPixels(), 0xFF000000u, scaling_, width_,
                                                   height_, scaled.put()));
            picture_ = std::move(scaled);
        }
        // Only the overlap is copied: an 800 x 600 picture gives a 640 x 480 target its top-left
        // 640 x 480 pixels. Each image is stepped by its own width, and target pixels outside the
        // overlap keep their content.
        const std::uint32_t w = std::min(picture_->getWidth(), target->getWidth());
        const std::uint32_t h = std::min(picture_->getHeight(), target->getHeight());
        const auto* from = static_cast<const std::uint8_t*>(picture_->getPixels());
        auto* to = static_cast<std::uint8_t*>(target->getPixels());
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(to + std::size_t(y) * target->getWidth() * 4, from + std::size_t(y) * picture_->getWidth() * 4,
                        std::size_t(w) * 4);
        return S_OK;
    }

private:
    static constexpr std::uint32_t kSlot = 1;
    std::u16string name_;
    Holder<IRasterImage> picture_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t index_ = 0;
    bool scaling_ = false;
};

} // namespace

HRESULT createFrameCompositor(IClip** out, float duration)
{
    return createObject<IClip, FrameCompositor>(out, duration);
}

HRESULT createCameraPathClip(IClip** out, float duration, std::uint32_t width, std::uint32_t height,
                             std::uint32_t count, const ViewCameraRecord* keys)
{
    return createObject<IClip, CameraPathClip>(out, duration, width, height, count, keys);
}

HRESULT createLayoutClip(IClip** out, std::uint32_t sourceSlot, std::uint32_t type, float opacity, float duration)
{
    return createObject<IClip, LayoutClip>(out, sourceSlot, type, opacity, duration);
}

HRESULT createImageClip(IClip** out, float duration, std::uint32_t width, std::uint32_t height, bool scaling,
                        const char16_t* fileName, std::uint32_t index)
{
    return createObject<IClip, ImageClip>(out, duration, width, height, scaling, fileName, index);
}

// Each branch divides by s, four times the component it takes from the diagonal. Choosing the
// branch by the trace and the largest diagonal entry keeps s at 2 or more for a rotation, so
// rounding errors are not blown up.
Vector4f matrixToQuaternion(const double r[9])
{
    const double trace = r[0] + r[4] + r[8];
    double x, y, z, w;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (r[7] - r[5]) / s;
        y = (r[2] - r[6]) / s;
        z = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        // A half turn about x has the diagonal (1, -1, -1) and trace -1. Here s = sqrt(4) * 2 = 4,
        // which gives x = 1 and w = 0, where the first branch would have divided by 0.
        const double s = std::sqrt(1.0 + r[0] - r[4] - r[8]) * 2;
        w = (r[7] - r[5]) / s;
        x = 0.25 * s;
        y = (r[1] + r[3]) / s;
        z = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = std::sqrt(1.0 + r[4] - r[0] - r[8]) * 2;
        w = (r[2] - r[6]) / s;
        x = (r[1] + r[3]) / s;
        y = 0.25 * s;
        z = (r[5] + r[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[8] - r[0] - r[4]) * 2;
        w = (r[3] - r[1]) / s;
        x = (r[2] + r[6]) / s;
        y = (r[5] + r[7]) / s;
        z = 0.25 * s;
    }
    return Vector4f{float(x), float(y), float(z), float(w)};
}

// The length of q is not checked. (0, 0, 1, 0) gives the diagonal (-1, -1, 1), a half turn about
// z, but (0, 0, 2, 0) would give -7 in place of -1.
void quaternionToMatrix(const Vector4f& q, double r[9])
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - z * w);
    r[2] = 2 * (x * z + y * w);
    r[3] = 2 * (x * y + z * w);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - x * w);
    r[6] = 2 * (x * z - y * w);
    r[7] = 2 * (y * z + x * w);
    r[8] = 1 - 2 * (x * x + y * y);
}

} // namespace vm
