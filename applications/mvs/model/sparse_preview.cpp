/*
 * Turns a component's tie points into a coloured sample set, meshes it as a single part and adds
 * the outcome as the preview model. calculateSparsePreview drives the work: createSparseSampleSet
 * builds the arrays, a camera source and the meshing bounds follow, then the geometry is computed
 * and createSampleVertexColours paints its vertices. The arrays are built in ordered passes over
 * the points (count, place, list, measure), each relying on what the earlier ones left in
 * SampleSetData. A kept point has one index in points, radii, colours and pairs, and through it a
 * vertex finds its colour again.
 */
#include "applications/mvs/model/sparse_preview.h"

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/model/meshing_by_parts.h"
#include "applications/mvs/model/part_job.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'S', 'M', 'F', 'S'};
constexpr std::uint32_t kVersion = 1;

// The item size is a setting of the stream, so it has to be set again ahead of each array, as the
// element widths differ from one array to the next.
template <class T>
HRESULT writeArrayAs(ICompressedWriteStream* out, std::uint32_t width, const CountedBuffer<T>& array)
{
    VM_RETURN_IF_FAILED(out->SetItemSize(width));
    return writeStreamArray(out, array);
}

// The footprints of every camera's observed points (depth over focal
// length), in camera order.
HRESULT addFootprints(SampleSetData& data, ICameraImageSource* cameraTable, CountedBuffer<double>& sums,
                      CountedBuffer<std::uint32_t>& counts)
{
    for (std::uint64_t i = 0; i < data.lists.size(); ++i) {
        const ImageList& list = data.lists.data()[i];
        // A camera that sees no kept point is skipped before its description is requested, so a
        // failing description matters only for cameras that have pairs.
        if (list.pairCount == 0)
            continue;
        CameraDescription description{};
        VM_RETURN_IF_FAILED(cameraTable->GetCameraDescription(static_cast<std::int32_t>(i), nullptr, 1, &description));
        CameraUsage usage{};
        (void)cameraTable->GetCameraUsage(static_cast<std::int32_t>(i), &usage);
        MvsCamera camera{};
        VM_RETURN_IF_FAILED(setupDepthCamera(&camera, static_cast<std::uint32_t>(i), description, usage, 1));
        const float* c = camera.derived.projection; // four columns, depth in lane 3
        const float scale = camera.derived.intrinsic[0];
        // The scale divides every depth below; a zero would put infinite or undefined footprints
        // into the radii.
        if (!(scale != 0.0f))
            return E_INVALIDARG;
        for (std::uint32_t p = 0; p < list.pairCount; ++p) {
            const std::uint32_t k = data.pairs.data()[list.firstPair + p].pointIndex;
            Vector4f& q = data.points.data()[k];
            // The fourth row of the projection applied to (x, y, z, 1). The constant 1 is implied
            // by adding c[15] alone; q.w must not be used here, because an earlier camera may
            // already have replaced it with its footprint.
            const float r = q.x * c[3] + q.y * c[7] + q.z * c[11] + c[15];
            const float d = r / scale;
            // Overwritten by each camera in turn, while the sum keeps them all: footprints 0.02
            // and then 0.04 leave w = 0.04 and, after the division in createSparseSampleSet, a
            // radius of 0.03.
            q.w = d;
            sums.data()[k] += d;
            // Counts pairs, not distinct cameras: a point listed twice for one camera weighs that
            // camera's footprint twice in the mean.
            counts.data()[k] += 1;
        }
    }
    return S_OK;
}

} // namespace

HRESULT SparseSampleSet::init(SampleSetData&& data, CountedBuffer<std::uint32_t>&& colours)
{
    // Checked before anything is moved, so a rejected set leaves both arguments with the caller
    // and the members unfilled.
    VM_RETURN_IF_FAILED(checkSampleSetArrays(data));
    data_ = std::move(data);
    colours_ = std::move(colours);
    // Has to come last: it takes no arguments and so depends on the members moved in above.
    return buildKeyIndex();
}

HRESULT SparseSampleSet::QueryInterface(const IID& iid, void** out)
{
    // IUnknown is answered with the same pointer as the two interfaces, which keeps the object's
    // COM identity stable across queries.
    if (iid == ISampleSet::IID_ || iid == ISampleKind::IID_ || iid == IID_IUnknown) {
        if (out) {
            *out = primary();
            AddRef();
        }
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT SparseSampleSet::writeSampleSet(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // Zeroed first because bytes 12 to 15 are never written below and go out as the zero word of
    // the layout. The four vectors of 16 bytes then fill 16 to 79.
    std::uint8_t header[80] = {};
    std::memcpy(header, kTag, 4);
    std::memcpy(header + 4, &kVersion, 4);
    std::memcpy(header + 8, &data_.partIndex, 4);
    std::memcpy(header + 16, &data_.min, 16);
    std::memcpy(header + 32, &data_.max, 16);
    std::memcpy(header + 48, &data_.origin, 16);
    std::memcpy(header + 64, &data_.cellSize, 16);
    if (FAILED(writeExactly(stream, header, sizeof header)))
        return E_FAIL;
    Holder<ICompressedWriteStream> body;
    VM_RETURN_IF_FAILED(createCompressedWriteStream(body.put(), stream, nullptr));
    // The order of these five arrays is part of the stored form; nothing in the stream names them,
    // so a reader can tell them apart by position only.
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 16, data_.points));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 4, colours_));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 4, data_.radii));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 8, data_.pairs));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 16, data_.lists));
    // The closing call's result is returned, so a failure while the compressed stream is completed
    // is not lost.
    return body->Finish();
}

namespace {

// The tie points kept (not left out) and their observations, every camera
// index checked.
HRESULT countKeptPoints(const TrackPoint* points, std::int32_t pointCount, std::uint32_t cameraCount,
                        std::uint64_t* kept, std::uint64_t* pairTotal)
{
    // Adds to the caller's totals, which must start at zero. The later passes use the same flag
    // test, so their running index ends exactly at this count and stays inside the arrays sized
    // from it.
    for (std::int32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& t = points[i];
        if (t.pointFlags & kTiePointLeftOut)
            continue;
        ++*kept;
        *pairTotal += t.observationCount;
        for (std::uint32_t o = 0; o < t.observationCount; ++o) {
            // Later passes index the camera lists with these values unchecked, so a bad one has to
            // be caught here. A null observation array is accepted when the count is zero.
            if (!t.observations || t.observations[o].cameraIndex >= cameraCount)
                return E_INVALIDARG;
        }
    }
    // List offsets are summed in 32 bits by fillImageLists; a larger total would wrap them and
    // make lists overlap.
    if (*pairTotal > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    return S_OK;
}

// The kept points rotated by m, with their colours and bounds, and the
// number of observations of each camera's list.
void placeKeptPoints(const TrackPoint* points, std::int32_t pointCount, const float (&m)[9], SampleSetData& data,
                     CountedBuffer<std::uint32_t>& colours)
{
    // Inverted limits, so that the first kept point sets both. With no kept point they stay
    // inverted, and the cell derived from them has no meaning.
    data.min = {FLT_MAX, FLT_MAX, FLT_MAX, 1.0f};
    data.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f};
    std::uint64_t k = 0;
    for (std::int32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& t = points[i];
        if (t.pointFlags & kTiePointLeftOut)
            continue;
        // Positions are homogeneous; the division is done in double and only the quotient is
        // narrowed to float.
        const double w = t.position[3];
        const float x = static_cast<float>(t.position[0] / w);
        const float y = static_cast<float>(t.position[1] / w);
        const float z = static_cast<float>(t.position[2] / w);
        // The fourth value starts at 1 and stays so for a point without observations, since only
        // addFootprints changes it.
        Vector4f q{m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z,
                   1.0f};
        data.points.data()[k] = q;
        colours.data()[k] = t.colour;
        data.min = {std::min(data.min.x, q.x), std::min(data.min.y, q.y), std::min(data.min.z, q.z), 1.0f};
        data.max = {std::max(data.max.x, q.x), std::max(data.max.y, q.y), std::max(data.max.z, q.z), 1.0f};
        for (std::uint32_t o = 0; o < t.observationCount; ++o)
            ++data.lists.data()[t.observations[o].cameraIndex].pairCount;
        ++k;
    }
}

// Each camera's list laid out after the previous one and filled with its
// pairs, a point's observations taken last first.
void fillImageLists(const TrackPoint* points, std::int32_t pointCount, std::uint32_t cameraCount, SampleSetData& data)
{
    std::uint32_t running = 0;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        ImageList& list = data.lists.data()[c];
        list.firstPair = running;
        running += list.pairCount;
        // The count becomes a write cursor for the second loop and climbs back to its old value.
        // Counts 3, 0, 2 give offsets 0, 3, 3, and the cursors end at 3, 0, 2 again.
        list.pairCount = 0;
    }
    std::uint64_t k = 0;
    for (std::int32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& t = points[i];
        if (t.pointFlags & kTiePointLeftOut)
            continue;
        for (std::uint32_t o = t.observationCount; o-- > 0;) {
            ImageList& list = data.lists.data()[t.observations[o].cameraIndex];
            // The second member is the point's total number of observations, so it is the same in
            // each of that point's pairs.
            data.pairs.data()[list.firstPair + list.pairCount] = {static_cast<std::uint32_t>(k),
                                                                  static_cast<float>(t.observationCount)};
            ++list.pairCount;
        }
        ++k;
    }
}

// The origin at the bounds' centre and a cell holding about 200 points of
// an even spread; returns the cell edge.
float chooseSparseCell(SampleSetData& data, std::uint64_t kept)
{
    data.origin = {(data.min.x + data.max.x) / 2, (data.min.y + data.max.y) / 2, (data.min.z + data.max.z) / 2,
                   (data.min.w + data.max.w) / 2};
    // The small margin keeps each edge above zero when the points lie in a plane, on a line or at
    // one spot; otherwise the volume, and with it the cell, would be zero.
    const float ex = data.max.x - data.min.x + 0.0001f;
    const float ey = data.max.y - data.min.y + 0.0001f;
    const float ez = data.max.z - data.min.z + 0.0001f;
    // Truncated, then raised to at least 1: 1500 points give 7 cells of about 214 points each, and
    // 150 points give a single cell.
    const std::uint64_t cells = std::max<std::uint64_t>(1,
                                                        static_cast<std::uint64_t>(static_cast<double>(kept) * 0.005));
    // Cube root of the volume per cell: a box of 4 x 4 x 4 with 8 cells has 8 units of volume in
    // each, hence an edge of about 2.
    const float cell = std::pow(ex * ey * ez / static_cast<float>(cells), 0.333333f);
    data.cellSize = {cell, cell, cell, cell};
    return cell;
}

} // namespace

HRESULT createSparseSampleSet(SparseSampleSet** out, IComponent* component, ICameraImageSource* cameraTable,
                              const float* rotation, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component || !cameraTable)
        return E_INVALIDARG;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (rotation)
        std::memcpy(m, rotation, sizeof m);

    const std::uint32_t cameraCount = component->getCameraCount();
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    std::uint64_t kept = 0;
    std::uint64_t pairTotal = 0;
    VM_RETURN_IF_FAILED(countKeptPoints(points, pointCount, cameraCount, &kept, &pairTotal));

    SampleSetData data;
    CountedBuffer<std::uint32_t> colours;
    CountedBuffer<double> sums;
    CountedBuffer<std::uint32_t> counts;
    VM_RETURN_IF_FAILED(data.points.reallocate(kept));
    VM_RETURN_IF_FAILED(data.radii.reallocate(kept));
    VM_RETURN_IF_FAILED(colours.reallocate(kept));
    // Filled with zeros because addFootprints accumulates into both; the plain arrays are written
    // for every kept point before they are read.
    VM_RETURN_IF_FAILED(sums.reallocateFilled(kept, 0));
    VM_RETURN_IF_FAILED(counts.reallocateFilled(kept, 0));
    VM_RETURN_IF_FAILED(data.lists.reallocate(cameraCount));
    VM_RETURN_IF_FAILED(data.pairs.reallocate(pairTotal));
    data.partIndex = kNoPartIndex;
    // The pair counts must be zero before placeKeptPoints, which increments them.
    for (std::uint32_t c = 0; c < cameraCount; ++c)
        data.lists.data()[c] = {c, c, 0, 0};
    placeKeptPoints(points, pointCount, m, data, colours);
    fillImageLists(points, pointCount, cameraCount, data);
    const float cell = chooseSparseCell(data, kept);

    // Needs the finished lists and pairs, and runs after the bounds are taken.
    VM_RETURN_IF_FAILED(addFootprints(data, cameraTable, sums, counts));
    for (std::uint64_t i = 0; i < kept; ++i) {
        const std::uint32_t n = counts.data()[i];
        data.radii.data()[i] = n > 0 ? static_cast<float>(sums.data()[i] / n) : cell;
    }
    (void)reportProgress(progress, 1, 1);

    Holder<SparseSampleSet> set;
    VM_RETURN_IF_FAILED(
        (createObject<SparseSampleSet, SparseSampleSet>(set.put(), std::move(data), std::move(colours))));
    *out = set.detach();
    return S_OK;
}

HRESULT createSampleVertexColours(IPartMesh* mesh, const std::uint32_t* colours, std::uint64_t colourCount,
                                  IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    // Colours are made per vertex slot, so they line up with the mesh's vertex arrays index by
    // index.
    const std::uint32_t slots = layout.words[0];
    if (slots > 0 && !records)
        return E_FAIL;
    Holder<IPartVertexColours> object;
    VM_RETURN_IF_FAILED(createVertexColours(object.put(), slots));
    auto* target = static_cast<PartVertexColours*>(object.get());
    target->setOrigin(mesh->getOrigin());
    Float4* out4 = target->getColourData();
    for (std::uint32_t v = 0; v < slots; ++v) {
        const std::uint32_t sample = records[v].tag1;
        // Guards the lookup for any record value; with a colour count of 0 the array is never
        // touched, so it may then be null.
        if (sample < colourCount) {
            const std::uint32_t c = colours[sample];
            // Channels stay on the 0 to 255 scale: 0xFF8040 becomes (255, 128, 64, 1).
            out4[v] = {static_cast<float>((c >> 16) & 0xFF), static_cast<float>((c >> 8) & 0xFF),
                       static_cast<float>(c & 0xFF), 1.0f};
        } else {
            out4[v] = {0, 0, 0, 0};
        }
    }
    *out = object.detach();
    return S_OK;
}

HRESULT calculateSparsePreview(CalculationContext& context, IComponent* component, IReconstruction* reconstruction)
{
    if (!component || !reconstruction)
        return E_INVALIDARG;
    IProgressReportCallback* progress = context.progress.get();
    // Any flag value other than 1 leaves the rotation null, and the points then keep the
    // component's axes.
    const float* rotation = context.hasRegionBox == 1 ? context.regionBox.axes : nullptr;

    beginCalculationStage(progress, 0x1030, 0.1f);
    Holder<SparseSampleSet> samples;
    VM_RETURN_IF_FAILED(endCalculationStage(
        progress, createSparseSampleSet(samples.put(), component, context.cameraTable.get(), rotation, progress)));
    // Without a kept point the grid has no size: no mesh, no model.
    if (samples->data().points.size() == 0)
        return addPreviewModel(
            reconstruction, context.modelStorage.get(), nullptr, [](IPartVertexColours**) { return E_UNEXPECTED; },
            progress);

    Vector4f grid[2]{};
    Vector4f bounds[2]{};
    VM_RETURN_IF_FAILED(samples->getGrid(grid, bounds));
    Holder<IDepthSampleSource> source;
    VM_RETURN_IF_FAILED(
        partGeometryCalls().createSparseCameraSource(source.put(), bounds, context.cameraTable.get(), rotation));
    if (!source)
        return E_FAIL;
    context.depthSamples = Holder<IUnknown>(static_cast<IUnknown*>(source.get()));

    // Declared at this level so that a bounds pointer referring to it stays valid through the
    // meshing below.
    RegionInFrame region{};
    const RegionInFrame* meshingBounds = nullptr;
    VM_RETURN_IF_FAILED(meshingBoundsOf(context, source.get(), &region, &meshingBounds));

    beginCalculationStage(progress, 0x1040, 0.7f);
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        endCalculationStage(progress, computePreviewPartGeometry(meshingBounds, &context.parameters.geometry,
                                                                 samples.get(), source.get(), progress, mesh.put())));

    return addPreviewModel(
        reconstruction, context.modelStorage.get(), mesh.get(),
        [&](IPartVertexColours** colours) {
            // The vertex records hold indices into this very sample set, so the colours must come
            // from the same object that was meshed.
            return createSampleVertexColours(mesh.get(), samples->colours(), samples->colourCount(), colours);
        },
        progress);
}

} // namespace vm
