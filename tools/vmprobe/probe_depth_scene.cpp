/*
 * Loads a reference view and its neighbours from a scene folder, each as 32-bit BGRA pixels and a
 * camera record. loadDepthScene takes the views one by one: it decodes the image, then hands the
 * raster to loadSceneCamera, which compares its size with the camera file's and turns the file's
 * rotation and centre into a rotation and translation. The image must therefore be decoded before
 * its camera is read. The first failure ends the load and may leave the outputs partly filled.
 */
#include "tools/vmprobe/probe_depth_scene.h"

#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdio>
#include <cstring>

namespace vmprobe {

HRESULT loadBgraImage(const std::string& path, vm::Holder<vm::IRasterImage>& raster)
{
    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> source;
    const std::u16string wide = vm::utf8ToUtf16(path.c_str());
    VM_RETURN_IF_FAILED(helper.openImageConverted(wide.c_str(), GUID_WICPixelFormat32bppBGRA, source.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // The limit also keeps the 32-bit arithmetic below in range: 8192 x 8192 pixels at 4 bytes are
    // 268435456 bytes.
    if (width == 0 || height == 0 || width > 8192 || height > 8192)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(raster.put(), width, height));
    // The null rectangle asks for the whole image. Rows are packed at width x 4 bytes without
    // padding, and the bytes keep the order B, G, R, A.
    return source->CopyPixels(nullptr, width * 4, width * height * 4, static_cast<std::uint8_t*>(raster->getPixels()));
}

// Camera point = R_file^T (X - C).
bool loadSceneCamera(const char* command, const std::string& path, std::uint32_t index, const vm::IRasterImage* image,
                     vm::MvsCamera& record)
{
    double n[kCameraNumbers];
    if (!loadCameraFile(command, path.c_str(), n))
        return false;
    // The cast only serves to read the size. A null image skips the comparison, and the file's
    // size is then taken as it stands.
    vm::IRasterImage* raster = const_cast<vm::IRasterImage*>(image);
    if (raster && (n[24] != double(raster->getWidth()) || n[25] != double(raster->getHeight()))) {
        std::fprintf(stderr, "vmprobe %s: '%s' does not give the image's size\n", command, path.c_str());
        return false;
    }
    vm::CameraDescription d;
    std::memset(&d, 0, sizeof d);
    for (int i = 0; i < 9; ++i)
        d.undistortedMatrix.m[i] = n[i];
    // The file's rotation is stored by rows and is transposed here: rotation(0, 1) takes r[3], the
    // file's row 1, column 0.
    const double* r = n + 12;
    const double* c = n + 21;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            d.rotation(row, col) = r[3 * col + row];
    // t = -R C, so that R X + t equals R (X - C). With no rotation and a centre of (1, 2, 3), t is
    // (-1, -2, -3). It uses the rotation already transposed above.
    double t[3];
    for (int row = 0; row < 3; ++row)
        t[row] = -(d.rotation(row, 0) * c[0] + d.rotation(row, 1) * c[1] + d.rotation(row, 2) * c[2]);
    d.translation = {t[0], t[1], t[2]};
    d.intrinsics.focal = n[0];
    d.width = std::uint32_t(n[24]);
    d.height = std::uint32_t(n[25]);
    const vm::ImageSelectionRecord selection{1, 1, 0, 1.0f, 1.0f, 1};
    const HRESULT hr = vm::setupDepthCamera(&record, index, d, selection, 1);
    if (FAILED(hr)) {
        reportFailure("setting up the camera of", path.c_str(), hr);
        return false;
    }
    return true;
}

bool loadDepthScene(const char* command, const char* scene, const std::string& reference,
                    const std::vector<std::string>& neighbourNames, SceneImages& images, vm::MvsCamera& referenceCamera,
                    std::vector<vm::MvsCamera>& neighbours)
{
    // The reference goes first and gets camera index 0; neighbour k gets index k + 1 and lands in
    // neighbours[k].
    std::vector<std::string> names{reference};
    names.insert(names.end(), neighbourNames.begin(), neighbourNames.end());
    neighbours.assign(neighbourNames.size(), vm::MvsCamera{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = std::string(scene) + "/" + names[i];
        vm::Holder<vm::IRasterImage> raster;
        const HRESULT hr = loadBgraImage(path, raster);
        if (FAILED(hr)) {
            reportFailure("reading", path.c_str(), hr);
            return false;
        }
        if (!loadSceneCamera(command, path + ".camera", std::uint32_t(i), raster.get(),
                             i == 0 ? referenceCamera : neighbours[i - 1]))
            return false;
        // Appended without clearing the list first, so image i belongs to camera i only if the
        // caller passes the list in empty.
        images.images.push_back(raster);
    }
    return true;
}

} // namespace vmprobe
