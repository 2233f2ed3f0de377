// The model container a multi-view stereo run produces for one component:
// its models (each with data items in the project disk cache), a texture
// set, a header with the component id, and its own stream ('DHM\0' block).
//
// Only the interfaces the model document uses are fixed here. The stream
// written by the stand-in below is the container's own until the meshing
// stage provides the real container; the document never looks inside it.
#pragma once

#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/stream.h"

#include <cstdint>
#include <vector>

namespace vm {

// Disk-cache codes of a model's three data items and of the texture pages
// (tag page × 256 + image).
inline constexpr std::uint32_t kModelItemCodes[3] = {12291, 12293, 12294};
inline constexpr std::uint32_t kTextureItemCode = 12309;
// The largest page and image counts a texture set may report: a page and an
// image index each fit in one byte of the cache tag.
inline constexpr std::uint32_t kMaxTexturePages = 256;
inline constexpr std::uint32_t kMaxTextureImages = 256;

struct StandInReconstructionHeader {
    GUID componentId;
    double rotation[9];        // B, row-major: the models' local axes
    double regionBox[6];       // min x, y, z, max x, y, z
    std::uint64_t totalPointCount;
};

struct StandInModelInfo {
    double origin[3];
    // Two stored boxes, each min (x, y, z) then max; the second is used
    // when the first is empty (a max below its min).
    float boxes[2][6];
};

struct IStandInModelObject : IUnknown {
    static constexpr IID IID_ = makeGuid("B1D35A6E-7C04-4F52-9E8B-2A61C0D4F973");
    virtual HRESULT getId(GUID* out) = 0;
    // Whether the model has data item k (0, 1, 2: codes 12291, 12293, 12294).
    virtual bool hasItem(std::uint32_t k) = 0;
    virtual const StandInModelInfo* getInfo() = 0;
    // The first 64-bit count stored in the model's item 12294.
    virtual HRESULT readItemCount(std::uint64_t* out) = 0;
};

struct ITextureSet : IUnknown {
    static constexpr IID IID_ = makeGuid("4E7F0B92-D31A-4C6E-8A45-9B0E2F61C8D7");
    virtual std::uint32_t getPageCount() = 0;
    virtual std::uint32_t getImageCount() = 0;
};

// Models and the container itself name their disk-cache entries: both
// answer IGuidValue (ICacheKeySource) with their id.
struct IStandInReconstruction : IUnknown {
    static constexpr IID IID_ = makeGuid("D0A4E6C3-5B19-4F87-A2E0-6C93B71D5F28");
    virtual HRESULT getId(GUID* out) = 0;
    virtual const StandInReconstructionHeader* getHeader() = 0;
    virtual const SimilarityTransform* getSimilarity() = 0;
    virtual std::uint32_t getModelCount() = 0;
    // E_INVALIDARG for an index at or past the count.
    virtual HRESULT getModel(std::uint32_t index, IStandInModelObject** out) = 0;
    virtual HRESULT getTextureSet(ITextureSet** out) = 0;
    virtual bool isCompleteA() = 0;
    virtual bool isCompleteB() = 0;
    virtual HRESULT save(IStream* stream) = 0;
};

// Reads a container written by `save`; its models read their items through
// `cache` (may be null: nothing to read). E_INVALIDARG for another tag or
// version or counts past the limits, E_FAIL for a short stream.
HRESULT loadStandInReconstruction(IStream* stream, IFileDiskCache* cache, IStandInReconstruction** out);

// What the stand-in container is made of.
struct StandInModel {
    GUID id;
    std::uint8_t items[3];
    StandInModelInfo info;
};
struct StandInReconstruction {
    GUID id;
    StandInReconstructionHeader header;
    SimilarityTransform similarity = SimilarityTransform::identity();
    std::vector<StandInModel> models;
    std::uint32_t pages = 0;
    std::uint32_t images = 0;
    // The two completeness tests pass when their counter is not 0.
    std::uint32_t completionA = 0;
    std::uint32_t completionB = 0;
};

inline constexpr std::uint32_t kReconstructionTag = 0x004D4844; // 'D', 'H', 'M', 0
inline constexpr std::uint32_t kStandInReconstructionVersion = 1;
inline constexpr std::uint32_t kMaxStandInModels = 65536;

HRESULT createStandInReconstruction(const StandInReconstruction& content, IFileDiskCache* cache,
                                    IStandInReconstruction** out);

} // namespace vm
