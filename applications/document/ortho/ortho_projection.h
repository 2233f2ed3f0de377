// An orthographic projection: a frame of width x height pixels seen straight
// along one direction, cut into a grid of tiles whose colour and depth
// layers keep their pixels as PNG blocks in the disk cache. The projection
// holds the frame and its georeference, the tile grid and the switches
// saying which layers exist; once made it does not change, and its getters
// take no lock (they are read from several threads).
//
// Stored in the project's data stream as the "HEG" record (written in
// version 6, read in 2 to 6), then every tile in row-major order as an
// "HPG" record (written 5, read 2 to 5) followed by its colour, depth and
// altitude layer records where its flags are set. Readers check the grid
// against the frame, the tile count against the bytes left and every tile's
// place before allocating anything (E_INVALIDARG).
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/ortho/ortho_frame.h"
#include "applications/document/ortho/ortho_tile_layers.h"
#include "applications/document/ortho/reconstruction_region.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Disk-cache items of a projection: its settings and its two layer entries.
inline constexpr std::uint32_t kOrthoSettingsItem = 12307;
inline constexpr std::uint32_t kOrthoFirstLayerItem = kOrthoColourEntry;
inline constexpr std::uint32_t kOrthoSecondLayerItem = kOrthoDepthEntry;
static_assert(kOrthoFirstLayerItem == 12304 && kOrthoSecondLayerItem == 12305);

inline constexpr std::uint32_t kOrthoProjectionTag = 0x00474548; // 'H', 'E', 'G', 0
inline constexpr std::uint32_t kOrthoTileTag = 0x00475048; // 'H', 'P', 'G', 0
inline constexpr std::uint32_t kOrthoProjectionVersion = 6;
inline constexpr std::uint32_t kOrthoTileVersion = 5;
// The shortest stored tile: tag, version, header, two empty texts, trailing value.
inline constexpr std::uint64_t kOrthoMinTileRecordBytes = 220;

// The fixed block of the "HEG" record, held in memory as stored.
struct OrthoProjectionHeader {
    std::uint32_t tileWidth;
    std::uint32_t tileHeight;
    std::uint32_t tilesAcross;
    std::uint32_t tilesDown;
    GUID projectionId;
    GUID sourceModelId;
    std::uint8_t georeferenced;
    std::uint8_t reserved0[7];
    double origin[3]; // of the local frame
    Matrix3 rotation; // of the local frame, row by row
    SimilarityTransform similarity;
    float bounds[8]; // minimum x, y, z, w, maximum x, y, z, w
    OrthoFrame frame;
    double offset[3];
    std::uint8_t colourLayer;
    std::uint8_t depthLayer;
    std::uint8_t altitudeLayer;
    std::uint8_t reserved1[5];
};
static_assert(sizeof(OrthoProjectionHeader) == 464);
static_assert(offsetof(OrthoProjectionHeader, georeferenced) == 48);
static_assert(offsetof(OrthoProjectionHeader, origin) == 56);
static_assert(offsetof(OrthoProjectionHeader, rotation) == 80);
static_assert(offsetof(OrthoProjectionHeader, similarity) == 152);
static_assert(offsetof(OrthoProjectionHeader, bounds) == 256);
static_assert(offsetof(OrthoProjectionHeader, frame) == 288);
static_assert(offsetof(OrthoProjectionHeader, offset) == 432);
static_assert(offsetof(OrthoProjectionHeader, colourLayer) == 456);

// The fixed block of the "HPG" record, held in memory as stored. The frame
// is the projection's shifted so that the tile's top-left pixel is the
// origin; its width, height and depth stay the whole projection's.
struct OrthoTileHeader {
    std::uint32_t column;
    std::uint32_t row;
    std::uint32_t blockWidth;
    std::uint32_t blockHeight;
    std::uint32_t blocksAcross;
    std::uint32_t blocksDown;
    OrthoFrame frame;
    double offset[3];
    std::uint8_t colourLayer;
    std::uint8_t depthLayer;
    std::uint8_t altitudeLayer;
    std::uint8_t reserved[5];
};
static_assert(sizeof(OrthoTileHeader) == 200);
static_assert(offsetof(OrthoTileHeader, frame) == 24);
static_assert(offsetof(OrthoTileHeader, offset) == 168);
static_assert(offsetof(OrthoTileHeader, colourLayer) == 192);

// A record with its texts and trailing value.
struct OrthoProjectionRecord {
    OrthoProjectionHeader header{};
    StringHolder definition; // coordinate-system definition
    StringHolder name; // coordinate-system name
    std::uint32_t trailing = 0;
};

struct OrthoTileRecord {
    OrthoTileHeader header{};
    StringHolder definition;
    StringHolder name;
    std::uint32_t trailing = 0;
};

// Version 6; E_FAIL for a short write.
HRESULT writeOrthoProjectionRecord(const OrthoProjectionRecord& record, IStream* stream);
// Versions 2 to 6. E_FAIL for a short record, E_INVALIDARG for another tag
// or version or an old frame that is not a frame. The grid is not checked
// here (see checkOrthoTileGrid).
HRESULT readOrthoProjectionRecord(IStream* stream, OrthoProjectionRecord& record);
// E_INVALIDARG unless the tile sides are positive and the grid covers the
// frame with no tile column or row wholly outside it.
HRESULT checkOrthoTileGrid(const OrthoProjectionHeader& header);
// Version 5.
HRESULT writeTileRecord(const OrthoTileRecord& record, IStream* stream);
// Versions 2 to 5.
HRESULT readTileRecord(IStream* stream, OrthoTileRecord& record);

struct IOrthoTile : IUnknown {
    static constexpr IID IID_ = makeGuid("CC01D87F-8569-4055-94F3-F30B0F26C436");
    // The record, then the colour, depth and altitude layer records where
    // their flags are set.
    virtual HRESULT saveOrthoTile(IStream* stream) = 0;
    virtual HRESULT getTileFrame(OrthoFrame* out) = 0;
    virtual HRESULT getTileOffset(double out[3]) = 0;
    // E_FAIL when the flag is off (out untouched) or no layer is held.
    virtual HRESULT getColorLayer(IOrthoImageLayer** out) = 0;
    virtual HRESULT getDepthLayer(IOrthoImageLayer** out) = 0;
    virtual const OrthoTileHeader* getTileHeader() = 0;
};

// The projection; it also answers IGuidValue (its id printed), which keys
// its entries in the disk cache.
struct IOrthoProjection : IUnknown {
    static constexpr IID IID_ = makeGuid("B655C586-2DD1-468A-9A58-57A6AFC2A383");
    virtual HRESULT GetId(GUID* out) = 0;
    // The model (component) the projection was calculated from.
    virtual HRESULT GetSourceModelId(GUID* out) = 0;
    virtual HRESULT GetFrame(OrthoFrame* out) = 0;
    // The record, then every tile row by row.
    virtual HRESULT Save(IStream* stream) = 0;
    virtual HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // Null when empty.
    virtual const char16_t* GetCoordinateSystemDefinition() = 0;
    virtual const char16_t* GetCoordinateSystemName() = 0;
    virtual std::uint32_t GetTrailingValue() = 0;
    virtual std::uint8_t IsGeoreferenced() = 0;
    // Null and S_OK when not georeferenced; otherwise the system made from
    // the definition, or the library's failure.
    virtual HRESULT GetCoordinateSystem(ICoordinateSystem** out) = 0;
    virtual HRESULT GetModelSimilarity(SimilarityTransform* out) = 0;
    virtual std::uint8_t HasColorLayer() = 0;
    virtual std::uint8_t HasDepthLayer() = 0;
};

struct IOrthoTileGrid : IUnknown {
    static constexpr IID IID_ = makeGuid("988C5978-E8AB-4AC4-BB51-0B38379F33CE");
    virtual std::uint32_t GetTilesAcross() = 0;
    virtual std::uint32_t GetTilesDown() = 0;
    virtual std::uint32_t GetTileWidth() = 0;
    virtual std::uint32_t GetTileHeight() = 0;
    // Pixels per world unit along the frame's column and row axes.
    virtual HRESULT GetResolution(double* x, double* y) = 0;
    // E_INVALIDARG outside the grid, E_POINTER for a null out pointer,
    // E_FAIL for an empty slot.
    virtual HRESULT GetTile(std::uint32_t column, std::uint32_t row, IOrthoTile** out) = 0;
    virtual HRESULT GetTileColorLayer(std::uint32_t column, std::uint32_t row, IOrthoImageLayer** out) = 0;
    virtual HRESULT GetTileDepthLayer(std::uint32_t column, std::uint32_t row, IOrthoImageLayer** out) = 0;
    virtual HRESULT GetDiskCache(IFileDiskCache** out) = 0;
    virtual const OrthoProjectionHeader* GetHeader() = 0;
};

// Reads a projection and its tiles from the stream; their layers' blocks
// are read from `cache` when asked for.
HRESULT loadOrthoProjection(IStream* stream, IFileDiskCache* cache, IOrthoProjection** out);
// A projection of the record and `tiles` (tiles across x tiles down,
// row-major, each with its column and row; references added).
HRESULT assembleOrthoProjection(const OrthoProjectionRecord& record, IOrthoTile* const* tiles, IFileDiskCache* cache,
                                IOrthoProjection** out);
// A tile of the record and its layers (each may be null where its flag is
// off; a set flag needs its layer).
HRESULT createOrthoTileFromLayers(const OrthoTileRecord& record, IOrthoImageLayer* colour, IOrthoImageLayer* depth,
                                  IOrthoAltitudeLayer* altitude, IFileDiskCache* cache, IOrthoTile** out);
HRESULT loadOrthoTile(IStream* stream, IFileDiskCache* cache, IUnknown* id, IOrthoTile** out);

// Fills one block of `kind` (4 bytes a pixel, rows blockWidth x 4 bytes
// apart): the frame pixels from (x, y), `width` x `height` of them inside
// the tile; the rest of the block is zero already.
using OrthoBlockFiller = FunctionRef<HRESULT(std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, void* pixels)>;
// A projection of the record's header and texts whose tiles' layers (those
// of the header's colour and depth flags; no altitude layer) are built
// from blocks of blockWidth x blockHeight that the filler paints, each
// tile's render frame covering that tile only. The tile grid is made from
// the frame and the tile size; the layer entries are written to `cache`.
HRESULT buildOrthoProjectionFromBlocks(const OrthoProjectionRecord& record, std::uint32_t blockWidth,
                                       std::uint32_t blockHeight, OrthoBlockFiller filler, IFileDiskCache* cache,
                                       IOrthoProjection** out);

// The default region of a projection: the region that encloses its volume
// (its centre, its extents and its frame's axes) with the projection's
// similarity and coordinate system.
HRESULT createRegionFromProjection(IOrthoProjection* projection, IReconstructionRegion** out);

} // namespace vm
