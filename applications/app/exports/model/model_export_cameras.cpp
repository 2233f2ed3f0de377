/*
 * Turns the cameras and images of a model export into records that can be fetched by index.
 * Checking, path splitting, scaling and carrying into the output frame happen once in init, which
 * stops at the first camera it cannot accept; afterwards the getters only hand out what is held.
 * The text pointers in a fetched record point into strings the source owns, so a caller must keep
 * the source alive while using them.
 */
#include "applications/app/exports/model/model_export_cameras.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace vm {

namespace {

// The strings own the text that the record's pointers refer to. GetCamera sets those pointers,
// when the strings have their final place in the vector; moving a short string can change the
// address of its characters.
struct HeldCamera {
    std::u16string name;
    std::u16string folder;
    std::u16string extension;
    CameraExportRecord record{};
};

// Folder with its last separator, the name without extension, the
// extension with its dot.
void splitImagePath(const std::u16string& path, HeldCamera& out)
{
    const std::size_t slash = path.find_last_of(u"/\\");
    const std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    out.folder = path.substr(0, nameStart);
    const std::size_t dot = path.find_last_of(u'.');
    // A dot before the name belongs to a folder and starts no extension: in "a/b.c/img" the dot is
    // at 3 and the name starts at 6, so the name is "img" and the extension is empty.
    const std::size_t nameEnd = dot == std::u16string::npos || dot < nameStart ? path.size() : dot;
    out.name = path.substr(nameStart, nameEnd - nameStart);
    out.extension = path.substr(nameEnd);
}

bool allFinite(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The camera's centre and the rows of its rotation carried through the
// frame: the centre itself, and each axis as the unit direction from the
// carried centre to the carried centre plus that axis.
HRESULT placeCamera(const FrustumCamera& camera, ModelExportFrame& frame, CameraExportRecord& out)
{
    // Point 0 is the zero offset, the centre itself; points 1 to 3 are the rows of R. Only these
    // offsets are floats, while the centre goes along in double, so far-off coordinates keep their
    // digits.
    ModelExportPoint points[4] = {{0, 0, 0, 1}};
    for (int k = 0; k < 3; ++k)
        points[k + 1] = {float(camera.R[3 * k]), float(camera.R[3 * k + 1]), float(camera.R[3 * k + 2]), 1};
    double carried[12];
    VM_RETURN_IF_FAILED(frame.transformPoints(camera.centre, 4, points, carried));
    if (!allFinite(carried, 12))
        return E_INVALIDARG;
    for (int c = 0; c < 3; ++c)
        out.position[c] = carried[c];
    for (int k = 0; k < 3; ++k) {
        double axis[3];
        for (int c = 0; c < 3; ++c)
            axis[c] = carried[3 * (k + 1) + c] - carried[c];
        const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // The negated test refuses NaN as well as zero. The finite test catches squares that
        // overflow although the coordinates were finite.
        if (!(length > 0) || !std::isfinite(length))
            return E_INVALIDARG;
        // Dividing takes the frame's scale out again: if it doubles lengths, the axis arrives 2
        // long and leaves 1 long. Each row is treated alone, so a mirroring frame gives mirrored
        // rows.
        for (int c = 0; c < 3; ++c)
            out.rotation[3 * k + c] = axis[c] / length;
    }
    return S_OK;
}

// Readers of the written scenes want every camera named on its own, so a
// camera without an image is named after its place in the export.
std::u16string unnamedCameraName(std::uint32_t position)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", position);
    std::u16string name = u"Camera_";
    for (const char* c = digits; *c; ++c)
        name.push_back(char16_t(*c));
    return name;
}

class ModelExportCameraSource final : public ComObject<ModelExportCameraSource, CameraExportSource> {
public:
    HRESULT init(const std::vector<FrustumCamera>& cameras, const std::vector<ModelExportCameraImage>& images,
                 ModelExportFrame& frame)
    {
        if (cameras.size() != images.size() || cameras.size() > 0xFFFFFFFFull)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            cameras_.resize(cameras.size());
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                const FrustumCamera& camera = cameras[i];
                const ModelExportCameraImage& image = images[i];
                if (image.width == 0 || image.height == 0 || !allFinite(camera.K, 9) || !allFinite(camera.R, 9) ||
                    !allFinite(camera.centre, 3))
                    return E_INVALIDARG;
                HeldCamera& held = cameras_[i];
                splitImagePath(image.path, held);
                if (image.path.empty())
                    held.name = unnamedCameraName(static_cast<std::uint32_t>(i));
                CameraExportRecord& record = held.record;
                record.imageWidth = image.width;
                record.imageHeight = image.height;
                // Both principal point coordinates are divided by this one size, not each by its
                // own side. For 4000 x 3000 pixels, K[2] = 2000 and K[5] = 1500 give 0.5 and
                // 0.375, and K[0] = 3200 gives a focal length of 0.8.
                record.normalisingSize = std::max(image.width, image.height);
                const double size = double(record.normalisingSize);
                record.focalLength = camera.K[0] / size;
                record.principalPointX = camera.K[2] / size;
                record.principalPointY = camera.K[5] / size;
                VM_RETURN_IF_FAILED(placeCamera(camera, frame, record));
            }
            return S_OK;
        });
    }

    HRESULT GetCameraCount(std::uint32_t* count, void** list) override
    {
        if (!count || !list)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(cameras_.size());
        *list = cameras_.data();
        return S_OK;
    }

    HRESULT GetCamera(std::uint32_t kind, std::uint32_t index, void* record) override
    {
        if (!record)
            return E_POINTER;
        // The kind is checked before anything is copied because the caller's buffer is untyped; it
        // must have room for a whole CameraExportRecord.
        if (kind != kCameraExportRecordKind || index >= cameras_.size())
            return E_INVALIDARG;
        HeldCamera& camera = cameras_[index];
        camera.record.imageName = camera.name.c_str();
        camera.record.imageFolder = camera.folder.c_str();
        camera.record.imageExtension = camera.extension.c_str();
        std::memcpy(record, &camera.record, sizeof(CameraExportRecord));
        return S_OK;
    }

    HRESULT GetWriterValues(std::uint32_t* writerTag, std::uint64_t* writerContext) override
    {
        if (!writerTag || !writerContext)
            return E_POINTER;
        *writerTag = 0;
        *writerContext = 0;
        return S_OK;
    }

private:
    std::vector<HeldCamera> cameras_;
};

} // namespace

HRESULT createModelExportCameraSource(const std::vector<FrustumCamera>& cameras,
                                      const std::vector<ModelExportCameraImage>& images, ModelExportFrame& frame,
                                      CameraExportSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<CameraExportSource, ModelExportCameraSource>(out, cameras, images, frame);
}

} // namespace vm
