// The clips of a captured video and the frame compositor that plays them.
//
// A video frame is rendered into a frame context: output images (slot 0
// the frame itself, slots 1 and up working images) and camera records. A
// compositor plays its children at a time t in the classes 1 (camera
// paths), 2 (pictures and layers), 3 (layouts), 5 and 4 (nested
// compositors), in this order; within a class children draw in list order
// for start <= t < start + duration, with the time local to the child.
//
// Clips are used by one thread at a time; apart from the image clip's
// scaled picture they do not change after creation.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// A camera path clip without key frames.
inline constexpr HRESULT kCameraPathEmpty = makeHresult(0x8A000001u);

// A camera: camera = R world + T (R by rows, world to camera) and four
// parameter vectors from which the renderer builds the projection.
struct ViewCameraRecord {
    double rotation[9];
    double translation[3];
    Vector4f parameters[4];
};
static_assert(sizeof(ViewCameraRecord) == 160);

struct FrameContext {
    IRasterImage** images = nullptr;
    std::uint32_t imageCount = 0;
    ViewCameraRecord* cameras = nullptr;
    std::uint32_t cameraCount = 0;
};

// Word 0 the clip class, word 1 the slot the clip writes.
struct ClipDescriptor {
    std::uint32_t words[2];
};

struct IClip : IUnknown {
    static constexpr IID IID_ = makeGuid("58E8EBFB-564D-4F19-9D81-8F762C3A48EC");
    virtual float GetDuration() = 0;
    virtual HRESULT GetDescriptor(ClipDescriptor* out) = 0;
    virtual HRESULT Reserved0() = 0;
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Render(float t, const void* argument, FrameContext* context) = 0;
};

// What every clip shares: its duration, its descriptor (the class and the
// slot it writes) and the two unused operations. A clip derives from
// ClipObject<Itself, its class, further interfaces...> and sets duration_
// and slot_ in its init.
template <class Derived, std::uint32_t ClipClass, class... More>
class ClipObject : public ComObject<Derived, IClip, More...> {
public:
    float GetDuration() override { return duration_; }
    HRESULT GetDescriptor(ClipDescriptor* out) override
    {
        if (!out)
            return E_POINTER;
        out->words[0] = ClipClass;
        out->words[1] = slot_;
        return S_OK;
    }
    HRESULT Reserved0() override { return E_NOTIMPL; }
    HRESULT Reserved1() override { return E_NOTIMPL; }

protected:
    std::uint32_t slot_ = 0;
    float duration_ = 0;
};

struct ClipStart {
    float time;
    std::uint32_t value;
};

struct IFrameCompositor : IUnknown {
    static constexpr IID IID_ = makeGuid("E80A8166-622E-4FE8-8E3E-94D673C57E2F");
    // The first start record's time as stored, 0 without children.
    virtual std::uint32_t GetFirstStart() = 0;
    // Appends the child (one reference) with its start record, both or
    // neither; E_OUTOFMEMORY.
    virtual HRESULT AddClip(IClip* clip, const ClipStart& start) = 0;
};

// The compositor answers IClip (class 4) and IFrameCompositor.
HRESULT createFrameCompositor(IClip** out, float duration);

// The camera path through `count` key frames, evaluated at u = t /
// duration by a Catmull-Rom spline per track (camera centres, rotations
// as quaternions, the parameters). Each key's quaternion is turned to the
// side of the previous key's (q and -q are one rotation), so that the
// interpolation never passes through zero between similar keys. Writes
// camera slot 0 of the context. `width` and `height` are kept with the
// clip.
HRESULT createCameraPathClip(IClip** out, float duration, std::uint32_t width, std::uint32_t height,
                             std::uint32_t count, const ViewCameraRecord* keys);

// Places the whole source image, scaled, into a cell of the destination
// (slot 0): type 1 the frame, 2 top left, 3 top right, 4 bottom right, 5
// bottom left (2 x 2), 6 the top-left sixteenth; the last cell of a row or
// column takes the remaining pixels. Opacity 0 copies, otherwise each
// colour byte becomes min(255, trunc(scaled (1 - o) + destination o)) and
// alpha 255.
HRESULT createLayoutClip(IClip** out, std::uint32_t sourceSlot, std::uint32_t type, float opacity, float duration);

// The picture file (a path of the file system) scaled once to width x
// height, its top-left part copied into the output slot (1).
HRESULT createImageClip(IClip** out, float duration, std::uint32_t width, std::uint32_t height, bool scaling,
                        const char16_t* fileName, std::uint32_t index);

// Quaternion (x, y, z, w) of a rotation matrix (by rows) and back; the
// quaternion given to quaternionToMatrix is unit length.
Vector4f matrixToQuaternion(const double rotation[9]);
void quaternionToMatrix(const Vector4f& q, double rotation[9]);

} // namespace vm
