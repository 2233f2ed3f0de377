// The shared image data of a depth-map stage run: per-image entries (the
// image's pixels, and with the prior configuration its tie-point depth
// image) kept within a capacity. Every view a worker processes has its
// neighbourhood pinned (its image, then the images of its primary neighbour
// cameras); entries are created unloaded and loaded on demand by the
// pipeline's loaders and workers, and the least recently used unpinned
// entries leave when the cache holds more than its capacity. While pinned,
// the capacity may be exceeded.
//
// Threads: any number of workers and loaders call it at once. The cache lock
// covers the index, the recency list and the pin counts and is never held
// while an entry loads or is waited for; each entry loads once behind its
// own lock. Lock order: pipeline, then cache, then entry.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/image/image_source.h"
#include "applications/core/math/pinhole_camera.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstdint>

namespace vm {

// What loading one image needs: its size, its whole-image camera (for the
// prior) and the sink of the calling operation (may be absent).
struct ImageLoadArguments {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PinholeCamera camera{};
    IProgressReportCallback* progress = nullptr;
};

struct IImageNeighbourhoodCache : IUnknown {
    static constexpr IID IID_ = makeGuid("F00A745F-7281-4FB9-B349-A65129B721D1");

    // Chooses the candidate with the fewest keys not present (the first of
    // equals; one with none stops the scan), pins its neighbourhood and
    // writes its position. E_FAIL without candidates, E_INVALIDARG when no
    // candidate's neighbourhood can be told; E_OUTOFMEMORY with the entries
    // pinned so far kept pinned. Unpinned entries beyond the capacity leave
    // afterwards, after a failure too.
    virtual HRESULT acquireNeighbourhood(const std::uint32_t* candidates, std::uint32_t count,
                                         std::uint32_t* position) = 0;
    // Unpins every key of the view's neighbourhood (absent keys skipped).
    virtual HRESULT releaseNeighbourhood(std::uint32_t view) = 0;
    // Waits for the entry's load attempt; its rasters with a reference each
    // (`prior` may be null; without priors it is set to null). E_INVALIDARG
    // for an absent key, E_FAIL when the entry did not load.
    virtual HRESULT getEntryData(std::uint32_t key, IRasterImage** image, IRasterImage** prior) = 0;
    // Loads the entry unless loaded; a second caller waits for the first.
    // E_INVALIDARG for an absent key; the load's failure otherwise.
    virtual HRESULT loadEntry(std::uint32_t key, const ImageLoadArguments& arguments) = 0;
    virtual bool isEntryLoaded(std::uint32_t key) = 0;
    // The pixel format of the images (0: RGBA8).
    virtual std::uint32_t getEntryKind() = 0;
    // The view's neighbourhood: its image, then those of its primary
    // neighbours (a neighbour that cannot be told is skipped). E_INVALIDARG
    // for a view outside the work list.
    virtual HRESULT getNeighbourhood(std::uint32_t view, GrowableArray<std::uint32_t>& keys) = 0;
    virtual IDepthMapWorkList* workList() = 0;
    // Whether the entries carry a tie-point prior.
    virtual bool makesPriors() = 0;
};

// Entries of an image and its prior (single floats, 0 = none), made with the
// work list's priorMinTrackLength. E_INVALIDARG for a null source or list.
HRESULT createImagePriorCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                              IPointCameraLists* tiePoints, IDepthMapWorkList* workList);
// Entries of an image alone.
HRESULT createImageCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                         IDepthMapWorkList* workList);

// The configuration over stored depth results: the key is a view, and a
// view's neighbourhood is the list made for it at creation (the neighbouring
// views whose results are stored, then the view itself); entries are
// pending result slots that read the stored result of their view.
struct IStoredResultCache : IUnknown {
    static constexpr IID IID_ = makeGuid("14758C41-8A9B-454D-BCFA-410CBC9CD8DA");

    // As for the image caches.
    virtual HRESULT acquireNeighbourhood(const std::uint32_t* candidates, std::uint32_t count,
                                         std::uint32_t* position) = 0;
    virtual HRESULT releaseNeighbourhood(std::uint32_t view) = 0;
    // The view's stored result, its samples in memory, with a reference.
    // E_INVALIDARG for a view not in the cache, E_FAIL when it did not load.
    virtual HRESULT getEntryData(std::uint32_t view, IRasterGrid** result) = 0;
    virtual HRESULT loadEntry(std::uint32_t view) = 0;
    virtual bool isEntryLoaded(std::uint32_t view) = 0;
    // The list of the view (owned by the cache); E_INVALIDARG for a view
    // outside the work list.
    virtual HRESULT getNeighbourhood(std::uint32_t view, const std::uint32_t** views, std::uint32_t* count) = 0;
};

// Fills the lists of every view of the work list with its neighbour-view
// query (maxFilterNeighbours + 1 views at most, views whose results the
// store holds under `cacheKey`), reporting (done, view count) to the sink;
// the first failure (a failing report included) ends the creation.
// E_INVALIDARG for a null store or work list.
HRESULT createStoredResultCache(IStoredResultCache** out, std::uint32_t capacity, IDepthResultStoreView* results,
                                IDepthMapWorkList* workList, IUnknown* cacheKey, IProgressReportCallback* progress);

// Pinned entries, present entries and what the index holds, for tests.
struct NeighbourhoodCacheCounts {
    std::uint32_t present;
    std::uint32_t indexed;
    std::uint32_t buckets;
};
NeighbourhoodCacheCounts neighbourhoodCacheCounts(IImageNeighbourhoodCache* cache);
NeighbourhoodCacheCounts neighbourhoodCacheCounts(IStoredResultCache* cache);
// The pin count of a key, -1 when absent.
std::int32_t neighbourhoodCachePins(IImageNeighbourhoodCache* cache, std::uint32_t key);

} // namespace vm
