#include "applications/app/exports/camera_image_writer.h"

#include "applications/app/context/out_of_memory.h"
#include "applications/app/jobs/png_thumbnail.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/imaging/input/image_input.h"

#include <atomic>

namespace vm {

HRESULT writeCameraImages(ICameraImageProvider* provider, ISfmPipeline* pipeline, const CameraImageNaming& naming,
                          CameraExportTable& table, std::vector<std::u16string>& written,
                          IProgressReportCallback* progress)
{
    if (!provider || !pipeline)
        return E_INVALIDARG;
    if (naming.extension != u"png")
        return E_NOTIMPL;
    const std::uint32_t count = static_cast<std::uint32_t>(table.order.size());
    std::vector<std::u16string> sources;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        sources.resize(count);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t c = table.order[i];
        if (c >= table.slots.size())
            return E_INVALIDARG;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(pipeline->getInput(table.slots[c].camera.inputIndex, input.put()));
        if (!input || !input->getPath())
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            sources[i] = input->getPath();
            return S_OK;
        }));
    }
    std::vector<std::u16string> paths;
    VM_RETURN_IF_FAILED(makeImageFileNames(naming, sources, paths, progress));
    std::atomic<std::uint32_t> done{0};
    const HRESULT hr = parallelFor(ParallelTeam::ofThisThread(), count, 1, [&](std::uint64_t i, int) -> HRESULT {
        CameraExportSlot& slot = table.slots[table.order[i]];
        const auto camera = static_cast<std::int32_t>(table.order[i]);
        std::uint32_t size[2] = {0, 0};
        VM_RETURN_IF_FAILED(provider->GetImageSize(camera, size));
        if (!size[0] || !size[1])
            return E_INVALIDARG;
        Holder<IImageSource> image;
        VM_RETURN_IF_FAILED(provider->CreateImage(0, camera, image.put()));
        Holder<IRasterImage> raster;
        VM_RETURN_IF_FAILED(createRasterImage(raster.put()));
        VM_RETURN_IF_FAILED(allocRgba8Pixels(raster.get(), size[0], size[1]));
        VM_RETURN_IF_FAILED(image->copyPixels(nullptr, raster->getPixels(), size[0] * size[1] * 4, size[0] * 4));
        VM_RETURN_IF_FAILED(writePngThumbnail(paths[i].c_str(), raster.get()));
        // The written image has the camera's intrinsics without distortion.
        slot.width = size[0];
        slot.height = size[1];
        CameraIntrinsics& k = slot.camera.intrinsics;
        k.k1 = k.k2 = k.k3 = k.k4 = k.p1 = k.p2 = 0;
        const std::uint32_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
        return progress ? progress->ReportProgress(finished, count) : S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    written = std::move(paths);
    return S_OK;
}

} // namespace vm
