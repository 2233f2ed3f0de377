// Reads arbitrary bytes as a model export settings file, as a model
// sidecar's "Model\\" block and as its camera image settings, and the tail
// of the input as texture coordinates and their triangles for the import's
// tile layout.
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/model_import_layout.h"
#include "applications/app/exports/model/model_import_textures.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/streams/testing/byte_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    {
        vm::Holder<IStream> stream = vm::testing::pagedStreamOver(data, size);
        vm::XmlModelExportParams params;
        bool replaced = false;
        if (stream && SUCCEEDED(vm::readModelExportParams(stream.get(), u"obj 001 OBJ", &params, &replaced)) &&
            !vm::isAcceptedNumberFormat(params.numberFormat, sizeof params.numberFormat))
            __builtin_trap();
    }
    {
        vm::Holder<IStream> stream = vm::testing::pagedStreamOver(data, size);
        vm::ModelBlockValues block;
        if (stream)
            (void)vm::readModelBlock(stream.get(), &block);
    }
    {
        // The camera image settings: their texts end within their fields.
        vm::Holder<IStream> stream = vm::testing::pagedStreamOver(data, size);
        vm::CameraImageSettings images;
        if (stream && SUCCEEDED(vm::readCameraImageSettings(stream.get(), &images)) &&
            (images.extension[15] != 0 || images.suffix[127] != 0 || images.folder[1023] != 0))
            __builtin_trap();
    }
    // Six doubles of coordinates per triangle, one material word each.
    const std::size_t per = 6 * sizeof(double) + 4;
    const std::size_t count = std::min<std::size_t>(size / per, 4096);
    std::vector<double> uv(6 * count);
    std::vector<vm::ImportTexTriangle> triangles(count);
    for (std::size_t t = 0; t < count; ++t) {
        std::memcpy(&uv[6 * t], data + t * per, 6 * sizeof(double));
        std::memcpy(&triangles[t].texture, data + t * per + 6 * sizeof(double), 4);
        triangles[t].texture &= 0x7FF;
        for (int k = 0; k < 3; ++k)
            triangles[t].corner[k] = static_cast<std::int32_t>(3 * t + k);
    }
    std::uint32_t textures = 0;
    if (FAILED(vm::tileTextureCoordinates(uv, triangles, &textures)))
        return 0;
    if (textures > vm::kMaxImportTextures)
        __builtin_trap();
    // The tiled layout always makes a texture map over its pages.
    vm::Holder<vm::IPartTextureMap> map;
    if (FAILED(vm::createImportedTextureMap(uv, triangles, 8, textures, map.put())))
        __builtin_trap();
    return 0;
}
