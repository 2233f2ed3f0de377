/*
 * Colours a block's texels from one camera while checking each sample against candidate colours
 * already stored in the atlas pages. colourBlockFromCamera lays out one scratch buffer for the
 * image levels and the candidate table, has gatherCandidateColours fill the table, builds the
 * levels, and then samples the in-region texels. A sample's agreement with its candidates scales
 * its weight in all three bands, so a view that disagrees counts for little. Scratch must not be
 * resized or reused until the texel loop has ended, because the context points into it.
 */
#include "applications/texturing/records/block_camera_colouring.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/rigid_transform.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"
#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/records/band_accumulation.h"
#include "applications/texturing/records/step_stopwatch.h"
#include "applications/texturing/records/texel_output.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

constexpr float kNormalDecode = 2.0f / 255.0f;
constexpr float kByteToUnit = 1.0f / 255.0f;
// Indexed by a candidate's support count, with counts above 10 using the last entry. Candidates
// with fewer than four supporters carry almost no weight.
constexpr float kSupportFactors[11] = {0.0f, 1e-6f, 1e-5f, 0.001f, 0.1f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};

// A falling logistic curve over squared colour distance: 0 gives about 0.62, 612.5 gives 0.5 and
// 6125 about 0.01. Even a perfect match does not reach 1.
float consistencyStep(float distanceSquared)
{
    return 1.0f - 1.0f / (1.0f + std::exp((612.5f - distanceSquared) / 1225.0f));
}

float truncatedByte(float v)
{
    // Truncated, then reduced modulo 256; a value past the 32-bit range
    // (never a colour) is taken as 0.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0.0f;
    // The signed step keeps negative values defined: -1.5 becomes -1, and then 255 after the mask.
    return float(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFu);
}

// Each camera-model instance's float projector.
template <int N>
constexpr void (*kFloatProjector)(const CameraIntrinsics&, const double[3], float[2]) = nullptr;
// The number must equal the instance's kInstance. accumulateBlockTexels calls the pointer
// unchecked, so an instance left without an entry would keep the null default and crash there.
template <>
constexpr auto kFloatProjector<1> = &projectUndistortedCentreF;
template <>
constexpr auto kFloatProjector<2> = &projectUndistortedFullKF;
template <>
constexpr auto kFloatProjector<3> = &projectDivisionFocalF;
template <>
constexpr auto kFloatProjector<4> = &projectDivisionFullKF;
template <>
constexpr auto kFloatProjector<5> = &projectDivisionCentreF;
template <>
constexpr auto kFloatProjector<6> = &projectBrown3CentreF;
template <>
constexpr auto kFloatProjector<7> = &projectBrown3FullKF;
template <>
constexpr auto kFloatProjector<8> = &projectBrown3T2CentreF;
template <>
constexpr auto kFloatProjector<9> = &projectBrown3T2FullKF;
template <>
constexpr auto kFloatProjector<10> = &projectBrown4CentreF;
template <>
constexpr auto kFloatProjector<11> = &projectBrown4FullKF;
template <>
constexpr auto kFloatProjector<12> = &projectBrown4T2CentreF;
template <>
constexpr auto kFloatProjector<13> = &projectBrown4T2FullKF;
template <>
constexpr auto kFloatProjector<14> = &projectUndistortedFocalF;

// The working state of one call.
struct CameraBlockContext {
    float originF[4];
    double origin[3];
    float cameraCentre[4];
    PixelRect imageRect;
    std::int32_t cropWidth;
    std::int32_t cropHeight;
    TexturingCamera camera;
    float cameraWeight;
    float imageWidth;
    float imageHeight;
    float focal;
    // Candidates per texel, which is the atlas layer count less one and also the row length of the
    // table below.
    std::uint32_t n;
    // Points into the caller's scratch buffer, behind the image levels; row t holds the candidates
    // of texel t.
    const std::uint32_t* candidates;
    ColourLevel levels[3];
};

// trunc(v) as an integer when lo <= trunc(v) < hi; false otherwise (and for
// NaN).
bool truncatedWithin(float v, std::int64_t lo, std::int64_t hi, std::int64_t& out)
{
    // Truncation goes towards zero, so with lo = 0 a value of -0.4 is accepted as 0.
    const float t = std::trunc(v);
    if (!(t >= float(lo) && t < float(hi)))
        return false;
    out = static_cast<std::int64_t>(t);
    // Repeated on integers because the float bound may have been rounded: lo = 16777217 becomes
    // 16777216 as a float and would let that value through.
    return out >= lo && out < hi;
}

void sampleLevel(const ColourLevel& level, float x, float y, float out[4])
{
    sampleBilinearRgba8ByCell(Rgba8View{level.pixels, level.width, level.height}, x, y, out);
}

// One texel's sample; answers whether it was counted.
bool accumulateTexelSample(const CameraBlockContext& c, std::uint32_t index, const TexelPoint& texel, float x, float y,
                           double depth, Float4* high, Float4* middle, Float4* low)
{
    const ColourLevel& l1 = c.levels[1];
    const ColourLevel& l2 = c.levels[2];
    // Level positions are made local here, so this file's sampleLevel subtracts no origin. For a
    // crop starting at 10, x = 30.5 gives 10.25 on the half level and 5.125 on the quarter level.
    const float x1 = 0.5f * x - l1.origin[0];
    const float y1 = 0.5f * y - l1.origin[1];
    const float x2 = 0.25f * x - l2.origin[0];
    const float y2 = 0.25f * y - l2.origin[1];
    std::int64_t i2 = 0, j2 = 0, fx = 0, fy = 0;
    // The negated form refuses NaN as well as points at or behind the camera, for which a
    // projected position has no meaning.
    if (!(depth > 0.0))
        return false;
    // The outermost quarter-level cells are not used. A level needs at least 3 cells a side for
    // one to remain, so a crop under 12 pixels wide or high adds nothing.
    if (!truncatedWithin(x2, 1, std::int64_t(l2.width) - 1, i2) ||
        !truncatedWithin(y2, 1, std::int64_t(l2.height) - 1, j2))
        return false;
    // The full-resolution pixel lies inside the crop whenever the quarter
    // one lies inside the quarter level; the test guards float rounding.
    if (!truncatedWithin(x, c.imageRect.x0, std::int64_t(c.imageRect.x0) + c.cropWidth, fx) ||
        !truncatedWithin(y, c.imageRect.y0, std::int64_t(c.imageRect.y0) + c.cropHeight, fy))
        return false;
    const std::uint8_t* m = c.levels[0].pixels +
                            4 * ((fy - c.imageRect.y0) * std::int64_t(c.cropWidth) + (fx - c.imageRect.x0));
    const float full[4] = {float(m[0]), float(m[1]), float(m[2]), float(m[3])};
    float half[4], quarter[4];
    sampleLevel(l1, x1, y1, half);
    sampleLevel(l2, x2, y2, quarter);
    // The index was checked against the table's row count by the caller's usable bound; this row
    // lookup relies on that.
    float agreement = photoConsistencyWeight(c.candidates + std::uint64_t(index) * c.n, full, c.n);

    const float nv[3] = {float((texel.normal >> 16) & 0xFFu) * kNormalDecode - 1.0f,
                         float((texel.normal >> 8) & 0xFFu) * kNormalDecode - 1.0f,
                         float(texel.normal & 0xFFu) * kNormalDecode - 1.0f};
    float v[3] = {c.cameraCentre[0] - (texel.x + c.originF[0]), c.cameraCentre[1] - (texel.y + c.originF[1]),
                  c.cameraCentre[2] - (texel.z + c.originF[2])};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A texel at the camera centre keeps a zero vector, and its cosine is then 0.
    if (length != 0.0f)
        for (float& e : v)
            e /= length;
    float cosine = nv[0] * v[0] + nv[1] * v[1] + nv[2] * v[2];
    if (cosine < 0.0f)
        cosine = 0.0f;
    // A texel facing away gets no weight, yet the function still returns true for it, so it stays
    // in the sample count.
    if (!(cosine > 0.0f))
        agreement = 0.0f;

    const float aF = full[3] * kByteToUnit;
    const float aH = half[3] * kByteToUnit;
    const float aQ = quarter[3] * kByteToUnit;
    // Only the middle and low bands are damped towards the image border; the high band is left to
    // the agreement and the viewing angle.
    const float b = imageBorderWeight(x, y, c.imageWidth, c.imageHeight);
    const float d = static_cast<float>(depth);
    const float F = c.focal;
    const float Wc = c.cameraWeight;
    // With a focal length of 2000 and a depth of 10 the resolution terms are 200, 100 and 50 for
    // the three bands, before the cosine powers favour frontal views in the finer ones.
    const float w0 = agreement * std::pow(cosine, 3.0f) / d * F * aF * Wc;
    const float w1 = b * std::pow(cosine, 2.0f) / d * (F * 0.5f) * agreement * aH * Wc;
    const float w2 = b * cosine / d * (F * 0.25f) * agreement * aQ * Wc;

    // High and middle receive differences between neighbouring levels and low the quarter colour
    // itself, so the bands add back to the full colour when their weights are equal. Each w holds
    // its band's weight total.
    Float4& h = high[index];
    h.x += w0 * (full[0] - half[0]);
    h.y += w0 * (full[1] - half[1]);
    h.z += w0 * (full[2] - half[2]);
    h.w += w0;
    Float4& md = middle[index];
    md.x += w1 * (half[0] - quarter[0]);
    md.y += w1 * (half[1] - quarter[1]);
    md.z += w1 * (half[2] - quarter[2]);
    md.w += w1;
    Float4& lo = low[index];
    lo.x += w2 * quarter[0];
    lo.y += w2 * quarter[1];
    lo.z += w2 * quarter[2];
    lo.w += w2;
    return true;
}

// Visits the in-region list, skipping entries at or past usable, which the caller derives from the
// shortest array this loop touches.
template <class Instance>
std::uint64_t accumulateBlockTexels(const CameraBlockContext& c, AccumulatingWorkRecord& record, std::uint64_t usable)
{
    const double* K = c.camera.projection;
    const RigidTransform cameraFromWorld = RigidTransform::fromArrays(c.camera.rotation, c.camera.translation);
    Float4* high = record.bands[0].data();
    Float4* middle = record.bands[1].data();
    Float4* low = record.bands[2].data();
    std::uint64_t samples = 0;
    for (const std::uint32_t index : record.inRegion) {
        if (index >= usable)
            continue;
        const TexelPoint& p = record.texelPoints[index];
        const double P[3] = {double(p.x) + c.origin[0], double(p.y) + c.origin[1], double(p.z) + c.origin[2]};
        const Vector3 inCamera = cameraFromWorld.apply({P[0], P[1], P[2]});
        const double X[3] = {inCamera.x, inCamera.y, inCamera.z};
        // Only the matrix's third row is needed, since the image position comes from the camera
        // model's own projector. The depth serves the sign test and the weights; it is not
        // compared with a stored depth.
        const double depth = K[6] * X[0] + K[7] * X[1] + K[8] * X[2];
        float projected[2];
        kFloatProjector<Instance::kInstance>(c.camera.intrinsics, X, projected);
        // Adding a half before truncation selects the nearest pixel: 41.6 becomes 42.1 and reads
        // column 42.
        if (accumulateTexelSample(c, index, p, projected[0] + 0.5f, projected[1] + 0.5f, depth, high, middle, low))
            ++samples;
    }
    return samples;
}

} // namespace

// Compares in brightness and two colour differences instead of raw channels. The first entry is
// the reference and counts in full; the rest add to it in proportion to their support, so the
// result may exceed 1.
float photoConsistencyWeight(const std::uint32_t* entries, const float sample[4], std::uint32_t n)
{
    if (n == 0)
        return 0.0f;
    const float B = sample[0], G = sample[1], R = sample[2];
    // The sample's components are truncated to whole numbers but the candidates' are not, so
    // identical colours can still differ by up to almost 1 per component.
    const float yr = truncatedByte(0.299f * R + 0.587f * G + 0.114f * B);
    const float cbr = truncatedByte(128.0f - 0.169f * R - 0.331f * G + 0.5f * B);
    const float crr = truncatedByte(128.0f + 0.5f * R - 0.419f * G - 0.081f * B);
    // An entry holds blue in its lowest byte, then green and red; the top byte is the support
    // count and takes no part in the colour distance.
    auto agreement = [&](std::uint32_t e) {
        const float b = float(e & 0xFFu), g = float((e >> 8) & 0xFFu), r = float((e >> 16) & 0xFFu);
        const float dy = yr - (0.299f * r + 0.587f * g + 0.114f * b);
        const float dcb = cbr - (128.0f - 0.169f * r - 0.331f * g + 0.5f * b);
        const float dcr = crr - (128.0f + 0.5f * r - 0.419f * g - 0.081f * b);
        return consistencyStep(dy * dy + dcb * dcb + dcr * dcr);
    };
    float weight = agreement(entries[0]);
    const std::uint32_t s0 = entries[0] >> 24;
    // Without reference support the other candidates have nothing to be
    // measured against.
    if (s0 == 0)
        return weight;
    for (std::uint32_t k = 1; k < n; ++k) {
        const std::uint32_t sk = entries[k] >> 24;
        const float ratio = float(sk) / float(s0);
        // With reference support 10 and candidate support 5, the ratio squared is 0.25 and the
        // factor 0.5, so this candidate adds 0.125 of its agreement. A candidate with zero support
        // adds nothing.
        weight += ratio * ratio * kSupportFactors[std::min<std::uint32_t>(sk, 10)] * agreement(entries[k]);
    }
    return weight;
}

float imageBorderWeight(float x, float y, float imageWidth, float imageHeight)
{
    // Measured from the centre so that an edge is at 1. At 95 percent of the width and mid height
    // the distance is 0.9, for which the weight below is about 0.33.
    const float u = 2.0f * std::fabs(x / imageWidth - 0.5f);
    const float v = 2.0f * std::fabs(y / imageHeight - 0.5f);
    const float r = std::min(1.0f, std::sqrt(u * u + v * v));
    const float b = (1.0f - std::exp(-(1.0f - r) / 0.8f / 0.32f)) / (1.0f - std::exp(-3.9062498f));
    // The floor keeps border pixels usable when no better camera sees the texel.
    return std::max(0.001f, b);
}

HRESULT gatherCandidateColours(ITexelSampleSet* texels, ITexturePageSet* pages, const std::uint32_t* list,
                               std::uint64_t listCount, std::uint64_t texelSpace, std::uint32_t n, std::uint32_t* table)
{
    // An empty request succeeds before the pointers are looked at, so null ones are accepted here.
    if (n == 0 || texelSpace == 0)
        return S_OK;
    if (!table || !pages || (listCount && !list))
        return E_POINTER;
    // The table starts as a set of marks: 0 for texels not in the list, 1 for listed ones still
    // waiting for a colour. A 1 that is not replaced later reads as nearly black with zero
    // support.
    std::memset(table, 0, texelSpace * n * sizeof(std::uint32_t));
    for (std::uint64_t e = 0; e < listCount; ++e)
        if (list[e] < texelSpace)
            std::fill_n(table + std::uint64_t(list[e]) * n, n, 1u);
    if (!texels)
        return S_OK;
    TexelLayout layout;
    VM_RETURN_IF_FAILED(getTexelLayout(texels, layout));
    const std::uint32_t side = pages->textureSide();
    const std::uint32_t pageCount = pages->textureCount();
    // Apart from there being nothing to copy, a zero side would divide by zero in the page
    // arithmetic below.
    if (side == 0 || pageCount == 0)
        return S_OK;
    const std::uint32_t perRow = pagesPerRow(pageCount);
    const std::uint64_t slots = std::uint64_t(pageCount) * n;
    std::vector<Holder<IRasterImage>> images;
    std::vector<const std::uint32_t*> pixels;
    // The vectors may throw when memory runs out; the wrapper turns that into a result code, which
    // suits a function that reports through HRESULT.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        images.resize(slots);
        pixels.assign(slots, nullptr);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < pageCount; ++i)
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint64_t slot = std::uint64_t(i) * n + k;
            // Layer 0 is skipped: candidate k comes from layer k + 1. The holders keep the images
            // referenced while the raw pixel pointers are in use.
            VM_RETURN_IF_FAILED(pages->pageImage(k + 1, i, images[slot].put()));
            IRasterImage* image = images[slot].get();
            // An image that is absent or smaller than a page leaves its pointer null, and the
            // texels on it keep their mark for that candidate.
            if (image && image->getWidth() >= side && image->getHeight() >= side)
                pixels[slot] = static_cast<const std::uint32_t*>(image->getPixels());
        }
    forEachLayoutTexel(layout, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        // The mark in the first entry is the test for membership, so the list itself need not be
        // searched for every layout texel.
        if (t >= texelSpace || table[t * n] != 1u)
            return;
        // Splits a layout position into page and element. With side 1024 and 4 pages per row,
        // (1500, 2100) is column 1 of row 2, page 9, and element 52 * 1024 + 476 = 53724.
        const std::uint64_t page = std::uint64_t(y / side) * perRow + x / side;
        if (page >= pageCount)
            return;
        const std::uint64_t element = std::uint64_t(y % side) * side + x % side;
        for (std::uint32_t k = 0; k < n; ++k)
            if (const std::uint32_t* source = pixels[page * n + k])
                table[t * n + k] = source[element];
    });
    return S_OK;
}

// The unnamed downscale, depth window and depth cells are accepted to fit the common step
// signature and are ignored: visibility is judged by the agreement with the candidates.
template <class Instance>
HRESULT colourBlockFromCamera(SecondPassCameraScratch& scratchRecord, AccumulatingWorkRecord& record,
                              CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera, const PixelRect& imageRect,
                              const std::uint8_t* imagePixels, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    if (!record.cameras || !record.blockMesh || !record.atlas || !record.texels ||
        (!record.texelPoints && record.texelPointCount))
        return E_POINTER;
    if (camera >= record.cameras->size())
        return E_INVALIDARG;
    if (!imagePixels)
        return E_POINTER;
    const std::int64_t w = std::int64_t(imageRect.x1) - imageRect.x0 + 1;
    const std::int64_t h = std::int64_t(imageRect.y1) - imageRect.y0 + 1;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return E_INVALIDARG;
    const std::uint32_t layers = record.atlas->layerCount();
    // Candidates start at layer 1, so a single layer offers none. The check also keeps c.n at 1 or
    // more, which the division in the size test needs.
    if (layers < 2)
        return E_UNEXPECTED;

    CameraBlockContext c;
    c.imageRect = imageRect;
    c.cropWidth = static_cast<std::int32_t>(w);
    c.cropHeight = static_cast<std::int32_t>(h);
    c.camera = record.cameras->data()[camera];
    c.cameraWeight = c.camera.weight;
    c.imageWidth = static_cast<float>(c.camera.width);
    c.imageHeight = static_cast<float>(c.camera.height);
    const double* origin = record.blockMesh->getOrigin();
    for (int i = 0; i < 3; ++i) {
        c.origin[i] = origin[i];
        c.originF[i] = static_cast<float>(origin[i]);
    }
    c.originF[3] = 0.0f;
    c.focal = static_cast<float>(c.camera.projection[0]);
    const Vector3 centre = RigidTransform::fromArrays(c.camera.rotation, c.camera.translation).centre();
    c.cameraCentre[0] = static_cast<float>(centre.x);
    c.cameraCentre[1] = static_cast<float>(centre.y);
    c.cameraCentre[2] = static_cast<float>(centre.z);
    c.cameraCentre[3] = 1.0f;
    c.n = layers - 1;

    const std::uint64_t texelSpace = record.texels->GetTexelCount();
    const std::uint64_t levelBytes = std::uint64_t(w) * std::uint64_t(h) * 4;
    const std::uint64_t limit = CountedBuffer<std::uint8_t>::kMaxCount;
    // The room left is divided rather than the need multiplied, so a huge texel count cannot wrap
    // around and pass.
    if (levelBytes > limit || texelSpace > (limit - levelBytes) / (4ull * c.n))
        return E_INVALIDARG;
    // The image levels come first and the candidate table after them. A 100 x 50 crop reserves
    // 20000 bytes, and its reduced levels use at most 6250 of those, so they cannot run into the
    // table.
    const std::uint64_t need = levelBytes + texelSpace * c.n * 4;
    if (scratch.size() < need)
        VM_RETURN_IF_FAILED(scratch.reallocate(need));
    // Taken after the growth above, because reallocating may move the buffer.
    auto* table = reinterpret_cast<std::uint32_t*>(scratch.data() + levelBytes);
    c.candidates = table;
    VM_RETURN_IF_FAILED(gatherCandidateColours(record.texels.get(), record.atlas.get(), record.inRegion.data(),
                                               record.inRegion.size(), texelSpace, c.n, table));
    {
        StepStopwatch watch(record.statistics[kStatImagePreparationMs]);
        buildColourLevels(imageRect, imagePixels, scratch.data(), c.levels);
    }
    record.statistics[kStatWindowPixels].fetch_add(w * h);
    // Texel space is part of the minimum because the candidate table has only that many rows, even
    // if the bands are longer.
    const std::uint64_t usable = std::min({record.bands[0].size(), record.bands[1].size(), record.bands[2].size(),
                                           std::uint64_t{record.texelPointCount}, texelSpace});
    const std::uint64_t samples = accumulateBlockTexels<Instance>(c, record, usable);
    // Written only on success; after an earlier return the record still holds the count it had
    // before.
    scratchRecord.samples = samples;
    record.statistics[kStatSamples].fetch_add(static_cast<std::int64_t>(samples));
    return S_OK;
}

// The template's body is in this source file, so each instance is instantiated explicitly for
// callers elsewhere to link against. The list has to keep pace with the projector table.
#define VM_COLOUR_BLOCK_INSTANCE(N)                                                                     \
    template HRESULT colourBlockFromCamera<CameraInstance##N>(                                          \
        SecondPassCameraScratch&, AccumulatingWorkRecord&, CountedBuffer<std::uint8_t>&, std::uint32_t, \
        const PixelRect&, const std::uint8_t*, std::uint32_t, const PixelRect&, const DepthGridCell*);
VM_COLOUR_BLOCK_INSTANCE(1)
VM_COLOUR_BLOCK_INSTANCE(2)
VM_COLOUR_BLOCK_INSTANCE(3)
VM_COLOUR_BLOCK_INSTANCE(4)
VM_COLOUR_BLOCK_INSTANCE(5)
VM_COLOUR_BLOCK_INSTANCE(6)
VM_COLOUR_BLOCK_INSTANCE(7)
VM_COLOUR_BLOCK_INSTANCE(8)
VM_COLOUR_BLOCK_INSTANCE(9)
VM_COLOUR_BLOCK_INSTANCE(10)
VM_COLOUR_BLOCK_INSTANCE(11)
VM_COLOUR_BLOCK_INSTANCE(12)
VM_COLOUR_BLOCK_INSTANCE(13)
VM_COLOUR_BLOCK_INSTANCE(14)
#undef VM_COLOUR_BLOCK_INSTANCE

} // namespace vm
