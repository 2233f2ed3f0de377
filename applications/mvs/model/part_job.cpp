/*
 * Meshes one part of a region as a pool task and turns the result into a stored, coloured model.
 * PartJob keeps its own copy of the record, and Invoke passes that copy to processMeshPart, which
 * runs the geometry, shades the vertices, adds the model and optionally writes a PLY copy. The
 * geometry is reached through partGeometryCalls(), and a mesh is handed out only when its run
 * succeeded. The preview path enters through computePreviewPartGeometry and addPreviewModel and
 * uses the same helpers. Jobs running at once meet in the started, finished and failed counters.
 */
#include "applications/mvs/model/part_job.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/file_io.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// Returns the value after the increment, so the first caller gets 1 and jobs running at once each
// draw a different number. The counters are plain integers outside the job; while jobs run, other
// code must access them atomically too.
std::uint32_t incrementShared(std::uint32_t* counter)
{
    return std::atomic_ref<std::uint32_t>(*counter).fetch_add(1) + 1;
}

class PartJob final : public ComObject<PartJob, IPoolTask> {
public:
    // Interfaces are kept by reference, parameters and bounds by copy. The counters and
    // colouringSettings stay bare pointers, so what they point to must live until the job has run.
    // `parameters` is dereferenced without a test because createPartJob has already refused null.
    HRESULT init(const PartJobRecord& record)
    {
        record_ = record;
        part_ = Holder<IMeshPart>(record.part);
        depthSamples_ = Holder<IDepthSampleSource>(record.depthSamples);
        storage_ = Holder<IFileDiskCache>(record.modelStorage);
        regionKey_ = Holder<IGuidValue>(record.regionKey);
        reconstruction_ = Holder<IReconstruction>(record.reconstruction);
        cameraTable_ = Holder<ICameraImageSource>(record.cameraTable);
        settings_ = Holder<IPropertySet>(record.settings);
        parameters_ = *record.parameters;
        // The copied record is turned to the job's own parameters, since the caller's may be gone
        // when a worker calls Invoke. The bounds below are treated the same way, and stay null
        // when none were given.
        record_.parameters = &parameters_;
        if (record.meshingBounds) {
            bounds_ = *record.meshingBounds;
            record_.meshingBounds = &bounds_;
        }
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override { return processMeshPart(record_, sink); }

private:
    PartJobRecord record_;
    MvsParameters parameters_{};
    RegionInFrame bounds_{};
    // These hold the objects that the bare pointers in record_ refer to; the work itself reads
    // them through record_.
    Holder<IMeshPart> part_;
    Holder<IDepthSampleSource> depthSamples_;
    Holder<IFileDiskCache> storage_;
    Holder<IGuidValue> regionKey_;
    Holder<IReconstruction> reconstruction_;
    Holder<ICameraImageSource> cameraTable_;
    Holder<IPropertySet> settings_;
};

using GeometryRun = FunctionRef<HRESULT(IPartMesh*)>;

// Creates an empty mesh, lets `run` fill it and gives it to the caller only on success. On failure
// the Holder releases the partly filled mesh and `out` is not written, which is why the callers
// set it to null first.
HRESULT runGeometry(GeometryRun run, IPartMesh** out)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(createPartMesh(mesh.put()));
    VM_RETURN_IF_FAILED(run(mesh.get()));
    *out = mesh.detach();
    return S_OK;
}

// The header counts are the same ones that bound the loops below, so a reader can compute offsets
// from them: with 5000 vertices the faces begin 60000 bytes after the header. Floats and indices
// go out in the machine's byte order, which agrees with the header on little-endian hosts.
HRESULT writePlyBody(IStream* stream, IPartMesh* mesh)
{
    Float4* positions = nullptr;
    std::uint32_t vertexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &vertexCount));
    MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));

    char header[512];
    const int length = std::snprintf(header, sizeof header,
                                     "ply\nformat binary_little_endian 1.0\ncomment Intermediate output generated "
                                     "by Veldmark\nelement vertex %d\nproperty float x\nproperty float y\nproperty "
                                     "float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n",
                                     static_cast<int>(vertexCount), static_cast<int>(triangleCount));
    // snprintf returns the length the full text needs, so a value of 512 or more means the header
    // was cut off, and a negative one means formatting failed.
    if (length <= 0 || length >= static_cast<int>(sizeof header))
        return E_FAIL;
    VM_RETURN_IF_FAILED(writeExactly(stream, header, static_cast<std::uint32_t>(length)));

    constexpr std::uint32_t kPiece = 4096;
    // One buffer serves both loops and is sized for the larger record, the 13 bytes of a face.
    // 5000 vertices go out in batches of 4096 and 904, that is 49152 and 10848 bytes.
    std::uint8_t buffer[kPiece * 13];
    for (std::uint32_t first = 0; first < vertexCount; first += kPiece) {
        const std::uint32_t n = vertexCount - first < kPiece ? vertexCount - first : kPiece;
        // Positions have four floats; copying 12 bytes leaves out the fourth, as the header
        // announces only x, y and z.
        for (std::uint32_t i = 0; i < n; ++i)
            std::memcpy(buffer + 12 * i, &positions[first + i], 12);
        VM_RETURN_IF_FAILED(writeExactly(stream, buffer, 12 * n));
    }
    for (std::uint32_t first = 0; first < triangleCount; first += kPiece) {
        const std::uint32_t n = triangleCount - first < kPiece ? triangleCount - first : kPiece;
        for (std::uint32_t i = 0; i < n; ++i) {
            // A face is its index count, 3, followed by the indices from byte 1 on. They are not
            // aligned for 32-bit access, hence the memcpy.
            buffer[13 * i] = 3;
            std::memcpy(buffer + 13 * i + 1, triangles[first + i].v, 12);
        }
        VM_RETURN_IF_FAILED(writeExactly(stream, buffer, 13 * n));
    }
    return S_OK;
}

} // namespace

HRESULT createPartJob(IPoolTask** out, const PartJobRecord& record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Refused here because init and processMeshPart use these pointers without testing them.
    // `colouringSettings` is not tested at this point; a null one makes createPartVertexColours
    // fail as soon as a part has interior triangles.
    if (!record.parameters || !record.part || !record.depthSamples || !record.reconstruction ||
        !record.modelStorage || !record.finished || !record.started || !record.failed)
        return E_INVALIDARG;
    return createObject<IPoolTask, PartJob>(out, record);
}

HRESULT computePartGeometry(const RegionInFrame* meshingBounds, const MvsGeometryParams* params, IMeshPart* part,
                            IDepthSampleSource* depthSamples, IProgressReportCallback* progress, IPartMesh** out)
{
    if (!params || !part || !depthSamples)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const PartGeometryCalls& calls = partGeometryCalls();
    return runGeometry(
        [&](IPartMesh* mesh) {
            return calls.calculatePartGeometry(mesh, meshingBounds, *params, part, depthSamples, progress);
        },
        out);
}

HRESULT computePreviewPartGeometry(const RegionInFrame* meshingBounds, const MvsGeometryParams* params,
                                   ISampleSet* samples, IDepthSampleSource* depthSamples,
                                   IProgressReportCallback* progress, IPartMesh** out)
{
    if (!params || !samples || !depthSamples)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const PartGeometryCalls& calls = partGeometryCalls();
    return runGeometry(
        [&](IPartMesh* mesh) {
            return calls.calculatePreviewPartGeometry(mesh, meshingBounds, *params, samples, depthSamples, progress);
        },
        out);
}

// Computes one normal per vertex slot and lets the colour object shade from them. The positions
// are copied because the normal code works on Vector4f, and the normals are copied back because
// the shading takes Float4.
HRESULT createPartVertexColours(IPartMesh* mesh, const ColouringParams* settings, IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh || !settings)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexLayout vertexLayout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, nullptr, &vertexLayout));
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    // The counts come from the array layouts, not from the interior triangles, so that colour i
    // belongs to slot i of the vertex array.
    const std::uint32_t slots = vertexLayout.words[0];
    const std::uint32_t triangleSlots = triangleLayout.words[0];

    CountedBuffer<Vector4f> vertices;
    CountedBuffer<Vector4f> normals;
    CountedBuffer<Float4> shading;
    VM_RETURN_IF_FAILED(vertices.reallocate(slots));
    VM_RETURN_IF_FAILED(normals.reallocate(slots));
    VM_RETURN_IF_FAILED(shading.reallocate(slots));
    for (std::uint32_t i = 0; i < slots; ++i)
        vertices.data()[i] = {positions[i].x, positions[i].y, positions[i].z, positions[i].w};
    // Without a triangle array the count is forced to 0, so that the null pointer goes with an
    // empty range.
    computeVertexNormals(slots, vertices.data(), triangles ? triangleSlots : 0, triangles, normals.data());
    for (std::uint32_t i = 0; i < slots; ++i) {
        const Vector4f& n = normals.data()[i];
        shading.data()[i] = {n.x, n.y, n.z, n.w};
    }

    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(createVertexColours(colours.put(), slots));
    // The cast relies on createVertexColours making a PartVertexColours; change the two together.
    static_cast<PartVertexColours*>(colours.get())->setOrigin(mesh->getOrigin());
    Holder<IVertexColours> shade;
    VM_RETURN_IF_FAILED(colours->QueryInterface(IVertexColours::IID_, reinterpret_cast<void**>(shade.put())));
    const ColouringLightSet* lights = colouringLightSet(settings);
    VM_RETURN_IF_FAILED(
        shade->shadeFromNormals(lights->ambient, lights->directions, lights->colours, slots, shading.data()));
    *out = colours.detach();
    return S_OK;
}

// The object joins the model as the last step, so a failure before that leaves no half-filled
// entry behind. `colours` may be null, and the mesh is then stored without any.
HRESULT addMeshAsModel(IReconstruction* reconstruction, IFileDiskCache* storage, std::int32_t partIndex,
                       const PartBox& box, IPartMesh* mesh, IPartVertexColours* colours)
{
    if (!reconstruction || !storage || !mesh)
        return E_INVALIDARG;
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    Holder<IModelObject> model;
    VM_RETURN_IF_FAILED(createModelObject(partIndex, box, mesh->getOrigin(), storage, model.put()));
    // Two boxes are in play: `box` comes from the caller and describes the part, while `bounds` is
    // computed from the mesh and is stored with it.
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh, &bounds));
    Holder<IModelPart> part;
    VM_RETURN_IF_FAILED(model->QueryInterface(IModelPart::IID_, reinterpret_cast<void**>(part.put())));
    VM_RETURN_IF_FAILED(part->storeMesh(bounds, mesh));
    if (colours)
        VM_RETURN_IF_FAILED(part->storeColours(colours));
    return data->addModel(model.get());
}

HRESULT addPreviewModel(IReconstruction* reconstruction, IFileDiskCache* storage, IPartMesh* mesh,
                        FunctionRef<HRESULT(IPartVertexColours**)> makeColours, IProgressReportCallback* progress)
{
    if (!reconstruction)
        return E_INVALIDARG;
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    // A null mesh leaves the count at 0 and goes the same way as one without interior triangles:
    // no model is added, but the cancel check and the empty part tree still follow.
    if (mesh)
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));
    if (triangleCount > 0) {
        PartBox box{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh, &box));
        Holder<IPartVertexColours> colours;
        // `makeColours` is called only for a mesh with interior triangles, so it may use that mesh
        // without a null test.
        VM_RETURN_IF_FAILED(makeColours(colours.put()));
        VM_RETURN_IF_FAILED(addMeshAsModel(reconstruction, storage, 0, box, mesh, colours.get()));
    }
    // The check comes after the model was added, so a cancelled run can leave the model in place
    // with the part tree not set by this call.
    VM_RETURN_IF_FAILED(withCalculationCancel(progress, S_OK));
    return data->setPartTree(0, nullptr, -1);
}

std::u16string intermediatePlyPath(const char16_t* folder, std::uint32_t partIndex)
{
    std::u16string path = folder ? folder : u"";
    // The separator is added only where it is missing: "out" and "out/" with index 7 both give
    // out/part_7.ply. A null or empty folder gives the bare file name.
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\')
        path += u'/';
    path += u"part_";
    // Decimal digits are ASCII, so widening each char gives the correct UTF-16 unit.
    for (char c : std::to_string(partIndex))
        path += static_cast<char16_t>(c);
    path += u".ply";
    return path;
}

HRESULT writeIntermediatePly(const char16_t* path, IPartMesh* mesh)
{
    if (!path || !mesh)
        return E_INVALIDARG;
    // The data goes to a neighbouring name first, so an earlier file at `path` stays as it was
    // until the new one has been written in full.
    const std::u16string temporary = std::u16string(path) + u".tmp";
    HRESULT hr = S_OK;
    {
        // This block ends the stream's life before the file is moved or deleted by name, which
        // some platforms refuse while the file is still open.
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), temporary.c_str(), kFileStreamCreate | kFileStreamWrite);
        if (SUCCEEDED(hr))
            hr = writePlyBody(stream.get(), mesh);
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), path);
    // This also covers a failed move, so no temporary stays behind because of it. The result of
    // the deletion is dropped to keep the first error.
    if (FAILED(hr))
        (void)deleteFile(temporary.c_str());
    return hr;
}

// A part whose geometry failed is counted as failed and also as finished, so progress can still
// reach partCount. A failure while the model is built or stored returns early instead and leaves
// the finished counter alone.
HRESULT processMeshPart(const PartJobRecord& job, IProgressReportCallback* sink)
{
    // Must come before the geometry, whose parallel loops take their threads from this scope.
    const ParallelTeamScope team(job.team);
    Holder<IProgressReportCallback> child;
    if (sink) {
        // The started number is drawn only when a child sink exists, so it numbers the announced
        // parts. Without a child the part is still meshed, with a null progress.
        if (SUCCEEDED(sink->CreateChildSink(child.put())) && child) {
            const std::uint32_t s = incrementShared(job.started);
            child->Log(textArgument(u"Processing part %d / %d. Estimated %d vertices"), static_cast<int>(s),
                       static_cast<int>(job.partCount), static_cast<int>(job.part->estimatedVertices()));
        }
    }

    Holder<IPartMesh> mesh;
    HRESULT hr = computePartGeometry(job.meshingBounds, &job.parameters->geometry, job.part, job.depthSamples,
                                     child.get(), mesh.put());
    if (FAILED(hr)) {
        incrementShared(job.failed);
        hr = S_OK;
    } else {
        MeshTriangle* triangles = nullptr;
        std::uint32_t triangleCount = 0;
        hr = mesh->getInteriorTriangles(&triangles, &triangleCount);
        // A mesh without interior triangles is a normal outcome: no model is made, but the PLY
        // copy and the progress report still follow.
        if (SUCCEEDED(hr) && triangleCount > 0) {
            Vector4f box[2]{};
            hr = job.part->getPartBox(box);
            Holder<IPartVertexColours> colours;
            if (SUCCEEDED(hr))
                hr = createPartVertexColours(mesh.get(), job.colouringSettings, colours.put());
            if (SUCCEEDED(hr)) {
                const PartBox partBox{{box[0].x, box[0].y, box[0].z, box[0].w}, {box[1].x, box[1].y, box[1].z, box[1].w}};
                hr = addMeshAsModel(job.reconstruction, job.modelStorage, static_cast<std::int32_t>(job.part->index()),
                                    partBox, mesh.get(), colours.get());
            }
        }
        if (FAILED(hr))
            return hr;
        if (job.settings) {
            const char16_t* folder = job.settings->GetString(kIntermediateResultsPathKey, nullptr);
            // The copy is only for inspection, so a failed write is ignored and the job goes on.
            if (folder)
                (void)writeIntermediatePly(intermediatePlyPath(folder, job.part->index()).c_str(), mesh.get());
        }
    }
    if (sink) {
        // Each job reports the number it drew itself. Two workers may deliver theirs out of order,
        // for example 6 before 5.
        const std::uint32_t finished = incrementShared(job.finished);
        (void)sink->ReportProgress(finished, job.partCount);
    }
    return hr;
}

} // namespace vm
