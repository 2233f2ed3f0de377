/*
 * Joins the parts of a model into one set of vertices and triangles and feeds it to an exporter.
 * PartVertexMerger::gather must run first, because it numbers the output vertices and fills the
 * maps that outputTriangles and computeNormals read. The source is walked several times, since its
 * arrays last only until the next part is requested. Once Begin has succeeded, errors travel in hr
 * instead of returning, so that EndGeometry and Finish still run. The single-part path shares the
 * colour, normal and sidecar helpers but keeps part-local indices.
 */
#include "applications/app/exports/model/model_export_stream.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"

#include <cmath>
#include <new>

namespace vm {

namespace {

using Orvanta::ModelExport::XmlModelExportParams;

// Three doubles per vertex take 24 bytes, and 24 times this value is 0x7FFFFFFFFFFFFFF8, so the
// byte size of the positions stays below 2^63.
constexpr std::uint64_t kMaxOutputVertices = 0x0555555555555555ull;
// This is the float step just above 1. A vertex starts with this weight and gains 1 per triangle
// corner, so one triangle already gives 1 + 2^-23, which a float holds exactly and finishNormals
// sees as greater than 1.
constexpr float kUnusedNormalWeight = 1.0f / 8388608.0f; // 2^-23

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

// Adds the triangle's unit normal e1 x e2 to its three corners, so large and small triangles count
// alike. For corners (0,0,0), (1,0,0), (0,1,0) each accumulator gains (0, 0, 1) and a weight of 1.
void addFaceNormal(const double* p0, const double* p1, const double* p2, float* a0, float* a1, float* a2)
{
    // The subtraction is done in double and only the edge is narrowed, so small triangles far from
    // the origin keep their shape.
    const float e1[3] = {float(p1[0] - p0[0]), float(p1[1] - p0[1]), float(p1[2] - p0[2])};
    const float e2[3] = {float(p2[0] - p0[0]), float(p2[1] - p0[1]), float(p2[2] - p0[2])};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no direction; it adds zeros to the sum but still raises the
    // weight, so its corners count as used.
    if (length != 0.0f)
        for (float& c : n)
            c /= length;
    for (float* a : {a0, a1, a2}) {
        a[0] += n[0];
        a[1] += n[1];
        a[2] += n[2];
        a[3] += 1.0f;
    }
}

// Works on groups of four floats, a summed normal and its weight. Used vertices end with a fourth
// value of 0; unused ones keep what they were initialised with.
void finishNormals(std::vector<float>& normals)
{
    for (std::size_t i = 0; i + 3 < normals.size(); i += 4) {
        float* a = &normals[i];
        if (!(a[3] > 1.0f))
            continue;
        a[3] = 0.0f;
        const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (length != 0.0f)
            for (int k = 0; k < 3; ++k)
                a[k] /= length;
    }
}

// Closes the stage opened by beginStage. A success becomes E_ABORT when the user has cancelled,
// while an earlier failure keeps its own code. Callers must go on with the returned value, or the
// cancellation is lost.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

void beginStage(IProgressReportCallback* progress, float weight)
{
    if (progress)
        progress->BeginStage(kModelExportStage, weight);
}

// The sum is formed in 64 bits because two 32-bit counts can wrap: 0xFFFFFFFF + 2 would look like
// 1. After this check callers can add the counts in 32 bits. An array may be null only when its
// count is 0.
HRESULT checkPart(const ModelStreamPart& part)
{
    const std::uint64_t n = std::uint64_t(part.ownVertexCount) + part.borderVertexCount;
    if (n > 0xFFFFFFFFull || (n && !part.vertices) || (part.borderVertexCount && !part.borders) ||
        (part.triangleCount && !part.triangles))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT partColours(const ModelStreamPart& part, std::uint32_t vertexCount)
{
    if (!part.colours)
        return vertexCount ? E_UNEXPECTED : S_OK;
    return part.colourCount < vertexCount ? E_FAIL : S_OK;
}

HRESULT writeSidecarFor(IReconstructionExporter* exporter, ModelExportFrame& frame, const XmlModelExportParams& params,
                        const ModelStreamExtras& extras)
{
    char16_t name[260] = {};
    VM_RETURN_IF_FAILED(exporter->GetFileName(name, 260));
    name[259] = 0;
    return writeModelSidecar(name, frame, params, extras.imageSettings);
}

} // namespace

std::uint32_t packExportColour(const float* bgra)
{
    // The cast to int32 drops the fraction and the one to uint8 keeps the low eight bits, so 254.9
    // gives 254 but 256 wraps to 0. Blue 10, green 20 and red 30 pack to 0xFF0A141E.
    const auto channel = [](float c) { return std::uint32_t(std::uint8_t(static_cast<std::int32_t>(c))); };
    return 0xFF000000u | channel(bgra[0]) << 16 | channel(bgra[1]) << 8 | channel(bgra[2]);
}

// Own vertices sit in one run, so with a first output of 500 local 7 becomes 507. Border vertices
// may have landed in another part's range and need the map. The caller must make sure that
// partIndex is inside firstOutput_, as outputTriangles does.
HRESULT PartVertexMerger::outputIndex(std::uint32_t partIndex, std::uint32_t local, std::uint32_t ownCount,
                                      std::uint32_t vertexCount, std::uint32_t* out) const
{
    if (local >= vertexCount)
        return E_INVALIDARG;
    if (local < ownCount) {
        *out = firstOutput_[partIndex] + local;
        return S_OK;
    }
    const auto found = borderMap_.find(pairKey(partIndex, local));
    if (found == borderMap_.end())
        return E_INVALIDARG;
    *out = found->second;
    return S_OK;
}

// Say part 0 has 4 own and 2 border vertices: they become 0-3, 4 and 5. Part 1 with 3 own vertices
// gets 6-8; its border vertex with the key of number 5 maps to 5, and one with a new key becomes
// 9. Colours and triangle counts are added to the members, so one merger gathers one model.
HRESULT PartVertexMerger::gather(ModelStreamSource& source, ModelExportFrame& frame, bool wantColours,
                                 IProgressReportCallback* progress)
{
    return answerOutOfMemory([&] {
        const std::uint32_t parts = source.partCount();
        std::vector<ModelExportPoint> staged;
        std::unordered_map<std::uint64_t, std::uint32_t> keys;
        firstOutput_.assign(parts, 0);
        allColoured_ = parts > 0;
        for (std::uint32_t i = 0; i < parts; ++i) {
            ModelStreamPart part;
            VM_RETURN_IF_FAILED(source.part(i, &part));
            VM_RETURN_IF_FAILED(checkPart(part));
            firstOutput_[i] = static_cast<std::uint32_t>(staged.size());
            const float origin[3] = {float(part.origin[0]), float(part.origin[1]), float(part.origin[2])};
            const auto stage = [&](const ModelExportPoint& p) {
                staged.push_back({origin[0] + p.x, origin[1] + p.y, origin[2] + p.z, p.w});
            };
            for (std::uint32_t v = 0; v < part.ownVertexCount; ++v)
                stage(part.vertices[v]);
            // Marks the border vertices that gave a new output vertex, so that the colour loop
            // appends exactly one colour for each of them. Reused ones were coloured by the part
            // that created them.
            std::vector<bool> created(part.borderVertexCount, false);
            for (std::uint32_t b = 0; b < part.borderVertexCount; ++b) {
                const std::uint32_t local = part.ownVertexCount + b;
                const std::uint64_t key = pairKey(part.borders[b].key1, part.borders[b].key2);
                auto found = keys.find(key);
                std::uint32_t index;
                if (found != keys.end()) {
                    index = found->second;
                } else {
                    if (staged.size() >= 0xFFFFFFFFull)
                        return E_INVALIDARG;
                    index = static_cast<std::uint32_t>(staged.size());
                    stage(part.vertices[local]);
                    keys.emplace(key, index);
                    created[b] = true;
                }
                // Stored for reused vertices too, since triangles refer to them by this part's own
                // local numbers.
                borderMap_[pairKey(i, local)] = index;
            }
            const std::uint32_t n = part.ownVertexCount + part.borderVertexCount;
            // Colours count only when every part brings them; a partial array
            // would be shorter than the vertices.
            if (wantColours && part.hasColours && allColoured_) {
                VM_RETURN_IF_FAILED(partColours(part, n));
                for (std::uint32_t v = 0; v < part.ownVertexCount; ++v)
                    colours_.push_back(packExportColour(part.colours + 4 * std::size_t(v)));
                for (std::uint32_t b = 0; b < part.borderVertexCount; ++b)
                    if (created[b])
                        colours_.push_back(packExportColour(part.colours + 4 * std::size_t(part.ownVertexCount + b)));
            } else {
                allColoured_ = false;
            }
            triangleCount_ += part.triangleCount;
            // Gathering fills the first half of the range and computeNormals the second: with 4
            // parts the steps are 1-4 and 5-8 of 8.
            if (progress)
                (void)progress->ReportProgress(i + 1, 2 * parts);
        }
        if (!wantColours || !allColoured_) {
            allColoured_ = false;
            colours_.clear();
        }
        if (staged.size() > kMaxOutputVertices)
            return E_INVALIDARG;
        positions_.assign(staged.size() * 3, 0.0);
        // The part origins were already added while staging, hence the null origin here.
        return frame.transformPoints(nullptr, static_cast<std::uint32_t>(staged.size()), staged.data(),
                                     positions_.data());
    });
}

// Needs gather to have run, since it reads the finished output positions. Corners are summed under
// output numbers over all parts, so a merged border vertex gets one normal from the triangles on
// both sides.
HRESULT PartVertexMerger::computeNormals(ModelStreamSource& source, IProgressReportCallback* progress)
{
    return answerOutOfMemory([&] {
        normals_.assign(std::size_t(vertexCount()) * 4, 0.0f);
        for (std::size_t v = 0; v < vertexCount(); ++v)
            normals_[4 * v + 3] = kUnusedNormalWeight;
        const std::uint32_t parts = source.partCount();
        for (std::uint32_t i = 0; i < parts; ++i) {
            ModelStreamPart part;
            VM_RETURN_IF_FAILED(source.part(i, &part));
            VM_RETURN_IF_FAILED(checkPart(part));
            std::vector<std::int32_t> triangles;
            VM_RETURN_IF_FAILED(outputTriangles(i, part, triangles));
            for (std::size_t t = 0; t < triangles.size(); t += 3) {
                // The signed values are bit copies of unsigned 32-bit numbers; going back through
                // uint32 keeps those from 0x80000000 up from turning into huge offsets.
                const std::size_t a = std::uint32_t(triangles[t]), b = std::uint32_t(triangles[t + 1]),
                                  c = std::uint32_t(triangles[t + 2]);
                addFaceNormal(&positions_[3 * a], &positions_[3 * b], &positions_[3 * c], &normals_[4 * a],
                              &normals_[4 * b], &normals_[4 * c]);
            }
            if (progress)
                (void)progress->ReportProgress(parts + i + 1, 2 * parts);
        }
        finishNormals(normals_);
        return S_OK;
    });
}

// Leaves the source's array untouched. Each corner goes through outputIndex, so a bad index stops
// the call; out may then be partly filled and must not be used.
HRESULT PartVertexMerger::outputTriangles(std::uint32_t partIndex, const ModelStreamPart& part,
                                          std::vector<std::int32_t>& out) const
{
    if (partIndex >= firstOutput_.size())
        return E_INVALIDARG;
    const std::uint32_t n = part.ownVertexCount + part.borderVertexCount;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        out.resize(std::size_t(part.triangleCount) * 3);
        return S_OK;
    }));
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::uint32_t index = 0;
        VM_RETURN_IF_FAILED(outputIndex(partIndex, part.triangles[k], part.ownVertexCount, n, &index));
        out[k] = static_cast<std::int32_t>(index);
    }
    return S_OK;
}

HRESULT exportModelToExporter(IReconstructionExporter* exporter, ModelStreamSource& source, ModelExportFrame& frame,
                              const ModelStreamExtras& extras)
{
    if (!exporter)
        return E_POINTER;
    Holder<IReconstructionExporter> held(exporter);
    IProgressReportCallback* progress = extras.progress;
    XmlModelExportParams params{};
    VM_RETURN_IF_FAILED(exporter->GetParams(&params));
    std::int32_t state = 0;
    VM_RETURN_IF_FAILED(exporter->GetState(&state));
    if (state != 0)
        return E_NOTIMPL;

    ExportBeginRecord begin{};
    begin.reserved = 1;
    std::uint64_t texCoordCount = 0;
    bool someTexCoords = false;
    const std::uint32_t parts = source.partCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        ModelStreamPart part;
        VM_RETURN_IF_FAILED(source.part(i, &part));
        if (part.hasTexCoords) {
            someTexCoords = true;
            texCoordCount += part.texCoordCount;
        }
    }
    ITextureSource* textures = source.textures();
    begin.textureCount = textures ? textures->GetTextureCount() : 0;
    begin.textureSize = source.textureSide();
    begin.texCoordCount = static_cast<std::uint32_t>(texCoordCount);

    PartVertexMerger merger;
    // The stage weights add up to 1: 0.4 for merging, 0.1 for vertices, 0.4 for triangles, 0.05
    // for materials and textures, 0.05 for cameras.
    beginStage(progress, 0.4f);
    HRESULT hr = merger.gather(source, frame, params.colorMode == 0, progress);
    if (SUCCEEDED(hr) && params.exportNormals)
        hr = merger.computeNormals(source, progress);
    if (SUCCEEDED(hr) && merger.triangleCount() > 0xFFFFFFFFull)
        hr = E_INVALIDARG;
    // Ends the stage before the early return, so that begin and end stay paired. The exporter
    // needs no closing calls yet, as Begin comes later.
    hr = endStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    begin.vertexCount = merger.vertexCount();
    begin.triangleCount = static_cast<std::uint32_t>(merger.triangleCount());
    // Bit 0 stands for vertex colours and bit 8 for texture coordinates, so a model with both
    // gives 0x101. Colours need every part, while one part with texture coordinates is enough.
    begin.flags = (merger.allPartsColoured() ? 1u : 0u) | (someTexCoords ? 1u << 8 : 0u);

    // From here to Finish no statement may return early; later steps test hr and are skipped after
    // a failure.
    VM_RETURN_IF_FAILED(exporter->Begin(&begin));
    float reserved = 0.0f;
    hr = exporter->ReservedCall(&reserved);
    if (SUCCEEDED(hr)) {
        beginStage(progress, 0.1f);
        hr = exporter->WriteVertices(merger.vertexCount(), merger.positions().data(),
                                     merger.allPartsColoured() ? merger.colours().data() : nullptr,
                                     params.exportNormals ? merger.normals().data() : nullptr);
        hr = endStage(progress, hr);
    }
    if (SUCCEEDED(hr) && params.exportTriangles) {
        for (std::uint32_t i = 0; i < parts && SUCCEEDED(hr); ++i) {
            // The 0.4 is shared evenly: 8 parts get 0.05 each. A cancellation seen by endStage
            // turns hr into E_ABORT and ends the loop before the next part.
            beginStage(progress, parts ? 0.4f / float(parts) : 0.0f);
            ModelStreamPart part;
            hr = source.part(i, &part);
            std::vector<std::int32_t> triangles;
            if (SUCCEEDED(hr))
                hr = merger.outputTriangles(i, part, triangles);
            if (SUCCEEDED(hr))
                hr = exporter->WriteTriangles(part.triangleCount, triangles.data(),
                                              params.exportTexturing ? part.texCoords : nullptr);
            hr = endStage(progress, hr);
        }
    }
    // Runs after failed writes as well. Its own failure replaces an earlier code, while its
    // success leaves hr alone.
    const HRESULT ended = exporter->EndGeometry();
    if (FAILED(ended))
        hr = ended;
    if (SUCCEEDED(hr)) {
        beginStage(progress, 0.05f);
        if (params.exportTexturing) {
            hr = exporter->WriteMaterials(textures, progress);
            if (SUCCEEDED(hr))
                hr = exporter->WriteTextures(textures, progress);
        }
        hr = endStage(progress, hr);
    }
    if (SUCCEEDED(hr)) {
        beginStage(progress, 0.05f);
        if (params.exportCameras)
            hr = exporter->WriteCameras(extras.cameras, extras.cameraImages, progress);
        hr = endStage(progress, hr);
    }
    const HRESULT finished = exporter->Finish();
    if (FAILED(finished))
        hr = finished;
    // The sidecar comes last, once Finish has run and every step has succeeded.
    if (SUCCEEDED(hr) && params.writeInfoFile == 1)
        hr = writeSidecarFor(exporter, frame, params, extras);
    return hr;
}

// Writes one part under its own vertex numbers, so shared border vertices appear again in each
// neighbour's export. The arrays are prepared before Begin, which lets failures up to that point
// return directly. Normals come from this part's triangles alone and can differ from the merged
// ones along a border.
HRESULT exportModelPartToExporter(IReconstructionExporter* exporter, std::uint32_t partIndex, ModelStreamSource& source,
                                  ModelExportFrame& frame, const ModelStreamExtras& extras)
{
    if (!exporter)
        return E_POINTER;
    Holder<IReconstructionExporter> held(exporter);
    XmlModelExportParams params{};
    VM_RETURN_IF_FAILED(exporter->GetParams(&params));
    std::int32_t state = 0;
    VM_RETURN_IF_FAILED(exporter->GetState(&state));
    if (state != 0)
        return E_NOTIMPL;
    if (partIndex >= source.partCount())
        return E_INVALIDARG;
    ModelStreamPart part;
    VM_RETURN_IF_FAILED(source.part(partIndex, &part));
    VM_RETURN_IF_FAILED(checkPart(part));
    ITextureSource* textures = source.textures();
    const std::uint32_t n = part.ownVertexCount + part.borderVertexCount;
    // The indices are passed on without outputIndex, so they are checked here; addFaceNormal would
    // otherwise read past the arrays.
    for (std::size_t k = 0; k < std::size_t(part.triangleCount) * 3; ++k)
        if (part.triangles[k] >= n)
            return E_INVALIDARG;
    ExportBeginRecord begin{};
    begin.reserved = 1;
    begin.vertexCount = n;
    begin.triangleCount = part.triangleCount;
    begin.textureCount = textures ? textures->GetTextureCount() : 0;
    begin.textureSize = source.textureSide();
    begin.texCoordCount = part.hasTexCoords ? part.texCoordCount : 0;
    begin.flags = (part.hasColours ? 1u : 0u) | (part.hasTexCoords ? 1u << 8 : 0u);

    std::vector<double> positions;
    std::vector<std::uint32_t> colours;
    std::vector<float> normals;
    std::vector<std::int32_t> triangles;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        positions.assign(std::size_t(n) * 3, 0.0);
        // Here the part's origin goes into transformPoints, as the vertices have not had it added.
        VM_RETURN_IF_FAILED(frame.transformPoints(part.origin, n, part.vertices, positions.data()));
        if (params.colorMode == 0) {
            VM_RETURN_IF_FAILED(partColours(part, n));
            for (std::uint32_t v = 0; v < n; ++v)
                colours.push_back(packExportColour(part.colours + 4 * std::size_t(v)));
        }
        triangles.assign(part.triangles, part.triangles + std::size_t(part.triangleCount) * 3);
        if (params.exportNormals) {
            normals.assign(std::size_t(n) * 4, 0.0f);
            for (std::size_t v = 0; v < n; ++v)
                normals[4 * v + 3] = kUnusedNormalWeight;
            for (std::size_t t = 0; t < triangles.size(); t += 3) {
                const std::size_t a = std::uint32_t(triangles[t]), b = std::uint32_t(triangles[t + 1]),
                                  c = std::uint32_t(triangles[t + 2]);
                addFaceNormal(&positions[3 * a], &positions[3 * b], &positions[3 * c], &normals[4 * a], &normals[4 * b],
                              &normals[4 * c]);
            }
            finishNormals(normals);
        }
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(exporter->Begin(&begin));
    float reserved = 0.0f;
    HRESULT hr = exporter->ReservedCall(&reserved);
    if (SUCCEEDED(hr))
        hr = exporter->WriteVertices(n, positions.data(), params.colorMode == 0 ? colours.data() : nullptr,
                                     params.exportNormals ? normals.data() : nullptr);
    if (SUCCEEDED(hr) && params.exportTriangles)
        hr = exporter->WriteTriangles(part.triangleCount, triangles.data(),
                                      params.exportTexturing ? part.texCoords : nullptr);
    const HRESULT ended = exporter->EndGeometry();
    if (FAILED(ended))
        hr = ended;
    if (SUCCEEDED(hr) && params.exportTexturing) {
        hr = exporter->WriteMaterials(textures, nullptr);
        if (SUCCEEDED(hr) && partIndex == 0)
            hr = exporter->WriteTextures(textures, nullptr);
    }
    if (SUCCEEDED(hr) && params.exportCameras)
        hr = exporter->WriteCameras(extras.cameras, partIndex == 0 ? extras.cameraImages : nullptr, nullptr);
    const HRESULT finished = exporter->Finish();
    if (FAILED(finished))
        hr = finished;
    if (SUCCEEDED(hr) && params.writeInfoFile == 1)
        hr = writeSidecarFor(exporter, frame, params, extras);
    return hr;
}

} // namespace vm
