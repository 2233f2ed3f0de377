// The second pass's per-camera work: one camera's crop coloured into a
// texture block's three band accumulators, weighted by how well each
// sample agrees with the first pass's candidate colours (page layers 1 to
// n), by how squarely and how near the camera sees the texel and, for the
// middle and low bands, by the distance from the image border.
//
// Per texel of the block's in-region list: the point (texel + origin, in
// double) is projected through the camera-model instance's float
// projector, (x, y) = projection + 0.5. A sample needs depth > 0 and
// 1 <= trunc(x / 4 - o2x) < width2 - 1 (likewise for y) in the quarter
// level; it is then counted, also when its weights are 0. The full
// sample is the crop pixel (trunc(y) - y0, trunc(x) - x0); the half and
// quarter samples are the 2 x 2 mean levels sampled by cell at x / 2 and
// x / 4 less their origins. With cos = max(0, n . unit direction to the
// camera), A the agreement weight (0 unless cos > 0), F = K00, Wc the
// camera weight and b the border weight:
//   high   += A cos^3 / d F aF Wc          (full - half, 1)
//   middle += b cos^2 / d (F / 2) A aH Wc  (half - quarter, 1)
//   low    += b cos / d (F / 4) A aQ Wc    (quarter, 1)
// with aF, aH, aQ the samples' alpha / 255. Colours keep the crop's byte
// order (B, G, R).
//
// Threads: calls for one record run one at a time; the record's
// statistics are added to atomically.
#pragma once

#include "applications/texturing/records/second_pass_step.h"

#include <cstdint>

namespace vm {

// The agreement of a sample (B, G, R, A floats) with a texel's n candidate
// entries (bytes B, G, R, support): g(e[0]) + sum over k >= 1 of
// (s_k / s_0)^2 S[min(s_k, 10)] g(e[k]), with g a logistic step of the
// YCbCr distance (about 0.6225 for equal colours; the sample's YCbCr is
// truncated to bytes, the candidates' is not). A reference support of 0
// gives g(e[0]) alone. 0 for n = 0.
float photoConsistencyWeight(const std::uint32_t* entries, const float sample[4], std::uint32_t n);

// The border weight at image position (x, y): 1 at the image centre,
// 0.001 on and outside the inscribed ellipse.
float imageBorderWeight(float x, float y, float imageWidth, float imageHeight);

// The candidate table of a block: n entries a texel of the texel space
// (texelSpace texels). Entries of listed texels start at 1 (support 0),
// all others at 0; then every listed texel whose first entry is still 1
// takes entry k - 1 from layer k's page at its layout place (pages
// ceil(sqrt(T)) to a row; a page without an image in a layer, or past the
// pages, leaves the entries). Listed texels past the texel space are
// left out. The set's or the pages' first failure is returned.
HRESULT gatherCandidateColours(ITexelSampleSet* texels, ITexturePageSet* pages, const std::uint32_t* list,
                               std::uint64_t listCount, std::uint64_t texelSpace, std::uint32_t n,
                               std::uint32_t* table);

// The routine of one camera-model instance (CameraInstance1 ..
// CameraInstance14): `scale`, `reducedRect` and `reducedData` are the
// loader's reduced crop and are not read. Statistic 0 gains the level
// building milliseconds, 5 the crop's pixels and 6 the samples (which
// scratchRecord.samples also receives). E_POINTER for a record without
// its cameras, texel points, page set or texel set, or missing crop
// pixels; E_INVALIDARG for a camera past the table or an empty or
// oversized crop; E_UNEXPECTED for a page set without candidate layers;
// the scratch buffer's and the pages' failures. Nothing is accumulated on
// failure.
template <class Instance>
HRESULT colourBlockFromCamera(SecondPassCameraScratch& scratchRecord, AccumulatingWorkRecord& record,
                              CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera, const PixelRect& imageRect,
                              const std::uint8_t* imagePixels, std::uint32_t scale, const PixelRect& reducedRect,
                              const DepthGridCell* reducedData);

} // namespace vm
