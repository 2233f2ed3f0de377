// The image side of a depth-map stage run: the pipeline that hands views to
// the GPU workers with their neighbourhoods loaded, and through which a
// worker takes the images of a view. The image upload reads the pixel format
// (the entry kind) and the image rasters through it.
//
// Any thread may call any operation; the pipeline locks what it shares.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"

#include <cstdint>

namespace vm {

// Entry kinds, which are also the pixel formats of the images handed out.
inline constexpr std::uint32_t kDepthEntryRgba8 = 0;     // four 8-bit channels
inline constexpr std::uint32_t kDepthEntryRgbaFloat = 2; // four floats

struct IDepthMapPipeline : IUnknown {
    static constexpr IID IID_ = makeGuid("270EC5DD-2694-4DA5-8E61-79C6CE4918D1");

    // The next view to process, its neighbourhood pinned and loaded or being
    // loaded. E_FAIL when nothing is left (or after cancel).
    virtual HRESULT nextView(std::uint32_t* view) = 0;
    // The loader loop: returns when nothing is left to load, on cancellation
    // (E_ABORT) or after a failed load (S_OK). The sink may be absent.
    virtual HRESULT runLoader(IProgressReportCallback* progress) = 0;
    // Unpins the view's neighbourhood.
    virtual HRESULT releaseView(std::uint32_t view) = 0;
    // The whole image's raster (one new reference). `window` is the window
    // the caller will read; it is not used to choose the data.
    virtual HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, const ViewWindow* window) = 0;
    // Empties the views still to hand out and wakes the loaders.
    virtual HRESULT cancel() = 0;
    // The entry kind of the cached images (kDepthEntryRgba8 or
    // kDepthEntryRgbaFloat).
    virtual std::uint32_t getEntryKind() = 0;
};

// The pipeline over an image cache with priors: besides the image access
// of IDepthMapPipeline it hands out an image with its prior, and its
// nextView takes the sink its own loads report to.
//
// Views leave in a low-loading order: views already chosen (pulled forward
// by a worker that had nothing to load) first, then the cache's choice
// among the pending views. A view's missing keys are requested; loaders
// (runLoader) take requested keys one by one, and a worker whose data is
// being loaded elsewhere loads another requested key itself or pulls the
// next view forward. No load and no wait runs under the pipeline's lock.
struct IImagePriorPipeline : IUnknown {
    static constexpr IID IID_ = makeGuid("B42F919D-874D-49DC-8010-5186668E3092");

    virtual HRESULT nextView(std::uint32_t* view, IProgressReportCallback* progress) = 0;
    // Both rasters of the image with a reference each; waits for its load.
    // E_INVALIDARG when the image is not in the cache, E_FAIL when its load
    // failed.
    virtual HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, IRasterImage** prior) = 0;
};

// A pipeline over `views` (copied) and the cache, which must make priors
// for createImagePriorPipeline. The load arguments of an image come from
// the cache's work list (its whole-image camera); an image without one
// fails to load. E_INVALIDARG for a null cache or a null array with a
// count.
HRESULT createImagePriorPipeline(IImagePriorPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                                 IImageNeighbourhoodCache* cache);
HRESULT createImagePipeline(IDepthMapPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                            IImageNeighbourhoodCache* cache);

// The pipeline over stored depth results (the neighbour passes): views are
// handed out with the stored results of their neighbourhoods loaded or
// being loaded, as by the image pipelines. It also answers
// IDepthResultSource with the same data access, so the passes read the
// loaded results through it.
struct IStoredResultPipeline : IUnknown {
    static constexpr IID IID_ = makeGuid("2380DDF4-3A9C-48C7-98FC-FF38732EB1E3");

    virtual HRESULT nextView(std::uint32_t* view) = 0;
    virtual HRESULT runLoader(IProgressReportCallback* progress) = 0;
    virtual HRESULT releaseView(std::uint32_t view) = 0;
    // The view's stored result with a reference; waits for its load.
    virtual HRESULT getEntryData(std::uint32_t view, IRasterGrid** result) = 0;
    virtual HRESULT cancel() = 0;
};

HRESULT createStoredResultPipeline(IStoredResultPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                                   IStoredResultCache* cache);

namespace testing {
// The next `count` records of a key taken for loading on the calling thread
// fail as when memory runs out (0 turns it off).
void failLoadRecordsOnThisThread(std::uint32_t count);
} // namespace testing

} // namespace vm
