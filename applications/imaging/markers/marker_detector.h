// Finding the dark centre discs of coded targets in one grey image, row by
// row without holding the image:
//
// - the binarising source marks each pixel darker than the mean of a square
//   window around it (integral image over a ring of rows);
// - the detector cuts each binarised row into runs, joins runs of
//   consecutive rows into 4-connected blobs (union-find by tree height with
//   path compression) while summing their moments, and closes a blob when
//   a row no longer continues it;
// - the shape filter drops blobs that cannot be a target disc;
// - a kept blob reserves its bounding box scaled about its centre; on the
//   row that completes that region the region is cut from a small pyramid
//   of the most recent rows at a level where it fits the patch size, and
//   handed with the map from the blob's ellipse to the candidate sink.
//
// Every object serves one thread.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/markers/marker_decoder.h"

#include <cstdint>

namespace vm {

// 0x8A000000: the threshold window is even.
inline constexpr HRESULT kMarkerEvenWindow = makeHresult(0x8A000000u);

struct ThresholdParams {
    std::int32_t window = 63; // odd side of the averaging window
    std::int32_t offsetMode = 1; // 0 none, 1 add, 2 subtract the offset
    std::uint8_t offset = 15;
};

struct DetectorParams {
    std::int32_t polarity = 0; // 0 dark blobs on 255, 1 bright blobs on 0
    double regionScale = 1.0;
    std::int32_t patchSize = 128;
};

struct BlobFilterParams {
    std::uint16_t minArea = 900;
    float minAspect = 0.25f;
    float minFill = 0.65f;
    float maxFill = 0.9f;
};

struct BlobComponent {
    std::int32_t minX, minY, endX, endY;
    std::int32_t area;
    std::int32_t self;
    std::int64_t sumX, sumY, sumXX, sumXY, sumYY;
};

// Region scale 3 for the single-ring types, 4 for "2x12"; E_NOTIMPL for
// others (the defaults stay filled).
HRESULT defaultDetectorParams(std::int32_t type, DetectorParams* out);

// The threshold window for an image: a twentieth of the longer side within
// 63 to 1023, made odd.
std::int32_t markerThresholdWindow(std::uint32_t width, std::uint32_t height);

// 8-bit grey 0/255 pixels; only pixels whose whole window lies inside the
// image are written.
HRESULT createBinarizingSource(IWICBitmapSource** out, const ThresholdParams* params, IWICBitmapSource* source);

struct IBlobShapeFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("FCD0B4F4-C53D-411A-B831-6FDD17B72522");
    // Nonzero drops the blob.
    virtual int rejectBlob(const BlobComponent* component) = 0;
};

HRESULT createBlobShapeFilter(IBlobShapeFilter** out, const BlobFilterParams* params);

struct IMarkerDetector : IUnknown {
    static constexpr IID IID_ = makeGuid("E7A1E5C0-FACE-43F0-BB23-AB4BD5BC2AB2");
    virtual void setCandidateSink(IMarkerCandidateSink* sink) = 0;
    virtual void setShapeFilter(IBlobShapeFilter* filter) = 0;
    virtual HRESULT beginImage(std::uint32_t width, std::uint32_t height) = 0;
    virtual HRESULT getRowBuffer(std::uint8_t** row, std::uint32_t* width) = 0;
    virtual HRESULT processRow() = 0;
    virtual void releaseResources() = 0;
    // The byte of pixels that belong to no blob (255 for polarity 0).
    virtual std::uint8_t backgroundByte() = 0;
};

HRESULT createMarkerDetector(IMarkerDetector** out, const DetectorParams* params);

// Streams the source row by row through the detector. Each row buffer is
// filled with the background byte before its row is copied, so pixels the
// source leaves unwritten never carry an earlier row's bytes.
HRESULT runMarkerDetection(IWICBitmapSource* source, IMarkerDetector* detector);

// Target units to full-resolution image coordinates (pixel (x, y) covers
// x..x + 1); entries (0, 2) and (1, 2) are the target centre. E_FAIL when
// the candidate's map cannot be inverted.
HRESULT targetToImage(const MarkerCandidate& candidate, Matrix3* out);

// The whole per-image chain for one marker type over an 8-bit grey source:
// threshold window from the image size, offset 15, the type's detector
// parameters, the default shape filter and the type's decoder feeding
// `sink`.
HRESULT detectMarkersInSource(IWICBitmapSource* grey, std::int32_t type, IMarkerDetectionSink* sink);

} // namespace vm
