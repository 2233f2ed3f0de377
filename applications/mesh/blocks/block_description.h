// BlockDescription: the small record handed out for one block of a mesh
// divided into kd-tree blocks (a part block, or an atlas page): its index,
// its kd cell, its faces (the block's own ones first) and its image-window
// records. Read only once made, so it may be shared between threads.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/raster/box_visibility.h"

#include <cstdint>

namespace vm {

// What one camera sees of a block: the camera and the world size of one
// of its pixels at the block; the source-image window (pixels) that the
// lens window of the covered rectangle needs; the image rectangle covered
// by the projected block box.
struct ImageWindowRecord {
    std::uint32_t camera;
    float footprint;
    std::uint32_t reserved[2];
    float windowMin[4];
    float windowMax[4];
    float rectangleMin[4];
    float rectangleMax[4];
};
static_assert(sizeof(ImageWindowRecord) == 80);

// The largest record count whose byte size fits 64 bits.
inline constexpr std::uint64_t kMaxImageWindowRecords = 0x199999999999999ull;

struct IBlockDescription : IUnknown {
    static constexpr IID IID_ = makeGuid("CD074A43-0119-46BD-94FB-4DAF4CE78A71");
    // 40 + 4 per face + 80 per record.
    virtual std::uint64_t GetByteSize() = 0;
    virtual HRESULT GetIndexAndCell(std::uint32_t* index, Box* cell) = 0;
    // The arrays stay valid while the caller holds a reference.
    virtual HRESULT GetFaces(std::uint32_t* ownedCount, std::uint32_t* faceCount, const std::uint32_t** faces) = 0;
    virtual HRESULT GetRecords(std::uint32_t* recordCount, const ImageWindowRecord** records) = 0;
};

class BlockDescription final : public ComObject<BlockDescription, IBlockDescription> {
public:
    std::uint64_t GetByteSize() override { return 40 + 4 * faces_.size() + 80 * records_.size(); }
    HRESULT GetIndexAndCell(std::uint32_t* index, Box* cell) override;
    HRESULT GetFaces(std::uint32_t* ownedCount, std::uint32_t* faceCount, const std::uint32_t** faces) override;
    HRESULT GetRecords(std::uint32_t* recordCount, const ImageWindowRecord** records) override;

    // Copies the faces and the records, then stores index, cell and owned
    // count. E_INVALIDARG for an owned count above the face count or too
    // many records; E_OUTOFMEMORY.
    HRESULT init(std::uint32_t index, const Box* cell, std::uint32_t ownedCount, std::uint32_t faceCount,
                 const std::uint32_t* faces, std::uint32_t recordCount, const ImageWindowRecord* records);

private:
    std::uint32_t index_ = 0;
    Box cell_{};
    std::uint32_t ownedCount_ = 0;
    CountedBuffer<std::uint32_t> faces_;
    CountedBuffer<ImageWindowRecord> records_;
};

HRESULT createBlockDescription(IBlockDescription** out, std::uint32_t index, const Box* cell, std::uint32_t ownedCount,
                               std::uint32_t faceCount, const std::uint32_t* faces);
HRESULT createBlockDescriptionWithRecords(IBlockDescription** out, std::uint32_t index, const Box* cell,
                                          std::uint32_t ownedCount, std::uint32_t faceCount, const std::uint32_t* faces,
                                          std::uint32_t recordCount, const ImageWindowRecord* records);

// Replaces the buffer's records by a copy of `count` records. E_INVALIDARG
// above kMaxImageWindowRecords (buffer untouched); E_OUTOFMEMORY leaves it
// empty.
HRESULT setRecordArray(CountedBuffer<ImageWindowRecord>& buffer, const ImageWindowRecord* source, std::uint64_t count);

} // namespace vm
