// The depth-map work list: the plan of one depth-map stage. It holds the
// stage settings (DepthMapParams), the whole-image camera of every image,
// the reference views to compute (work items: whole images or tiles), the
// cropped neighbour cameras of every item and an index from images to their
// items. It is stored in the disk cache as one stream block ('RPM\0',
// version 6) and handed by reference to the per-image stages.
//
// Threads: never changed after creation apart from its reference count, so
// any number of threads may query it. appendMvsLog serialises its callers.
//
// A list read from a stream is checked whole before use: counts that agree,
// ranges and indices inside their arrays, windows inside their images and
// bounded stage counts. A damaged entry is answered E_INVALIDARG and the
// caller builds a new list.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The stage settings, stored byte for byte. The first fields up to
// `callerValue` are the caller's; makeDepthMapParams writes the rest.
struct DepthMapParams {
    GUID runId;
    std::int32_t identity;
    std::int32_t quality; // 1..4 select presets
    std::int32_t imageLevelFactor;
    std::int32_t maxWindowSide; // largest neighbour window and tile side
    std::int32_t callerValue;
    std::int32_t maxFilterNeighbours; // views of the neighbour-view query, self included
    // Carried for the per-image stages with a fixed value; no stage reads it.
    std::int32_t carriedWord;
    float minAngleSetting; // radians
    float maxAngleSetting; // radians
    // Four more words carried with fixed values (the third the bits of a
    // float); no stage reads them.
    std::uint32_t carriedWords[4];
    std::int32_t priorMinTrackLength;
    std::int32_t maxNeighbours;
    std::int32_t iterationCount;
    std::int32_t randomStepCount;
    std::uint8_t keepIntermediateImages;
    std::uint8_t keepIntermediateMesh;
    // 1 when the depth maps go through filter kind 0 (and kind 1) once
    // they are computed.
    std::uint8_t filterKind0On;
    std::uint8_t filterKind1On;
};
static_assert(sizeof(DepthMapParams) == 88);
static_assert(offsetof(DepthMapParams, identity) == 16);
static_assert(offsetof(DepthMapParams, maxFilterNeighbours) == 36);
static_assert(offsetof(DepthMapParams, carriedWord) == 40);
static_assert(offsetof(DepthMapParams, minAngleSetting) == 44);
static_assert(offsetof(DepthMapParams, carriedWords) == 52);
static_assert(offsetof(DepthMapParams, priorMinTrackLength) == 68);
static_assert(offsetof(DepthMapParams, randomStepCount) == 80);
static_assert(offsetof(DepthMapParams, keepIntermediateImages) == 84);
static_assert(offsetof(DepthMapParams, filterKind1On) == 87);

// What the quality level chooses of the stage settings.
struct DepthMapPreset {
    std::int32_t maxNeighbours, iterationCount, randomStepCount;
    std::uint8_t filterKind0On, filterKind1On;

    bool operator==(const DepthMapPreset&) const = default;
};

// The preset of a quality level; levels other than 1 to 4 share one.
DepthMapPreset depthMapPreset(std::int32_t quality);

struct DepthMapParamsInput {
    GUID runId;
    std::int32_t identity = 0;
    std::int32_t quality = 2;
    std::int32_t imageLevelFactor = 1;
    std::int32_t maxWindowSide = 3800;
    std::int32_t callerValue = 512;
};

// The caller's values, then every other field from its rule and the
// quality presets.
DepthMapParams makeDepthMapParams(const DepthMapParamsInput& input);

// An item's neighbours: neighbourCameras[first .. first + count - 1], the
// first `primary` of them its best combination.
struct ItemNeighbourRange {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t primary;
};
static_assert(sizeof(ItemNeighbourRange) == 12);

// An image's items: itemsByImage[first .. first + count - 1].
struct ImageItemRange {
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(ImageItemRange) == 8);

// A view for the kernels: its image, window and projection matrix (row r
// holds component r of the four stored columns).
struct alignas(16) CameraTableEntry {
    std::uint32_t imageIndex;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t x1;
    std::int32_t y1;
    alignas(16) float projection[4][4];
};
static_assert(offsetof(CameraTableEntry, projection) == 32 && sizeof(CameraTableEntry) == 96);

// Which items the neighbour-view query may take.
class DepthItemFilter {
public:
    virtual bool acceptsItem(std::uint32_t item) = 0;

protected:
    ~DepthItemFilter() = default;
};

// The disk-cache kinds of the stage.
inline constexpr std::uint32_t kDepthResultCacheKind = 0x2004;
inline constexpr std::uint32_t kDepthWorkListCacheKind = 0x2001;
inline constexpr std::uint32_t kColouringWorkListCacheKind = 0x3007;

struct IDepthMapWorkList : IUnknown {
    static constexpr IID IID_ = makeGuid("42A20F5B-C0EE-4080-83FE-75552AF54D8D");

    virtual const DepthMapParams* getParams() = 0;
    // Null for an index out of range.
    virtual const CameraDescription* getImageSourceCamera(std::uint32_t image) = 0;
    virtual const ImageSelectionRecord* getImageSelection(std::uint32_t image) = 0;
    // UINT32_MAX for an index out of range.
    virtual std::uint32_t getItemImage(std::uint32_t item) = 0;
    virtual std::uint32_t getItemCount() = 0;
    // Makes the device current (a failure e answered 0x83330000 | e), then
    // applies the texture defaults.
    virtual HRESULT selectDeviceForTextures(int device) = 0;
    // Makes the device current, then resets it.
    virtual HRESULT selectDeviceAndReset(int device) = 0;
    virtual bool hasPrimaryNeighbours(std::uint32_t item) = 0;
    // E_INVALIDARG without a stream; E_FAIL for a short write. Camera
    // records and items are stored with every byte no field covers zero.
    virtual HRESULT save(IStream* stream) = 0;
    virtual const WorkItem* getItem(std::uint32_t item) = 0;
    // Null when the item has no k-th neighbour.
    virtual const MvsCamera* getNeighbourCamera(std::uint32_t item, std::uint32_t k) = 0;
    virtual std::uint32_t getPrimaryNeighbourCount(std::uint32_t item) = 0;
    virtual std::uint32_t getPrimaryNeighbourCount2(std::uint32_t item) = 0;
    // The image's items in increasing order; an empty group for an image
    // without items or out of range.
    virtual HRESULT getImageItems(std::uint32_t image, const std::uint32_t** items, std::uint32_t* count) = 0;
    // Fills the entry of the item's view; answers its primary count (0 for
    // an index out of range, the entry then untouched).
    virtual std::uint32_t getItemCameraEntry(std::uint32_t item, CameraTableEntry* entry) = 0;
    // The entry of the item's k-th neighbour; E_INVALIDARG out of range.
    virtual HRESULT getNeighbourCameraEntry(std::uint32_t item, std::uint32_t k, CameraTableEntry* entry) = 0;
    // The items that show the images of the item's neighbours, have a depth
    // result in the cache under `cacheKey`, pass the filter (may be null)
    // and overlap the neighbour's window: the first maxCount - 2 found, then
    // the item itself. `result` holds room for maxCount entries.
    // E_INVALIDARG for maxCount < 2 or an item out of range.
    virtual HRESULT selectNeighbourImages(std::uint32_t item, std::uint32_t maxCount, IUnknown* cacheKey,
                                          DepthItemFilter* filter, std::uint32_t* result,
                                          std::uint32_t* resultCount) = 0;
    // One line to "mvs.log" in the temporary folder; dropped when the file
    // cannot be opened.
    virtual HRESULT appendMvsLog(const char16_t* text) = 0;
    virtual const DepthMapParams* getParams2() = 0;
    virtual std::uint32_t getRefCount() = 0;
    virtual const MvsCamera* getImageCamera(std::uint32_t image) = 0;
};

// Reads the stream block. E_FAIL for a short header, parameters, count or
// chunk; E_INVALIDARG for another magic or version, a count larger than the
// stream or than memory can address, or a list that fails the checks above;
// E_OUTOFMEMORY. The cache and the sink are held (either may be null).
HRESULT loadDepthMapWorkList(IStream* stream, IFileDiskCache* cache, IProgressReportCallback* progress,
                             IDepthMapWorkList** out);

// The parts of a list, copied by createDepthMapWorkListFromParts; the image
// index is built from the items. Item i gets index i.
struct DepthMapWorkListParts {
    DepthMapParams params;
    const MvsCamera* imageCameras = nullptr;
    std::uint64_t imageCount = 0;
    const WorkItem* items = nullptr;
    std::uint64_t itemCount = 0;
    const MvsCamera* neighbourCameras = nullptr;
    std::uint64_t neighbourCount = 0;
    const ItemNeighbourRange* itemNeighbours = nullptr; // itemCount entries
};

// A list from given parts (the builders' and the tests' way in), checked as
// a loaded one is: E_INVALIDARG when they do not agree.
HRESULT createDepthMapWorkListFromParts(const DepthMapWorkListParts& parts, IFileDiskCache* cache,
                                        IProgressReportCallback* progress, IDepthMapWorkList** out);

// Appends `text` and a line feed (UTF-8) to `folder` + "mvs.log", opened for
// appending only as a regular file of this user, never through a symbolic
// link. Lines from all threads are serialised.
HRESULT appendMvsLogIn(const char16_t* folder, const char16_t* text);

} // namespace vm
