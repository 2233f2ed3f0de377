/*
 * Turns a folder of camera files and an unwrapped model into the state a texturing pass reads,
 * then hands out the model's parts in batches. Cameras are loaded in world coordinates, copied
 * into the pass context and matched against the model's vertices; only then are the same
 * descriptions rewritten in place into the model frame, each with a depth range, for the block
 * split. TexturePassModel holds the results, and its iterator opens parts through a callback that
 * refers back to it, so it has to outlive the batch filling. Callers take the options, load the
 * cameras, open the model, fill batches and close, in that order.
 */
#include "tools/vmprobe/probe_texture_pass_model.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/inputs/scaled_image_sets.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vmprobe {

std::uint32_t FrameCameras::GetCount() { return static_cast<std::uint32_t>(cameras.size()); }

// Scales the caller's copy, so the stored camera keeps its full size and queries with different
// downscales do not affect one another. The vector argument is not read. On an error `out` is left
// as it was.
HRESULT FrameCameras::GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t downscale,
                                           vm::CameraDescription* out)
{
    if (!out)
        return E_POINTER;
    if (downscale == 0 || index < 0 || static_cast<std::size_t>(index) >= cameras.size())
        return E_INVALIDARG;
    *out = cameras[static_cast<std::size_t>(index)];
    if (downscale > 1) {
        const double s = 1.0 / downscale;
        // Only the first two rows of K carry pixel units; the third yields the homogeneous divisor
        // and has to stay unscaled. At downscale 2 a focal of 3000 becomes 1500, and a width of
        // 1001 becomes 500 because the integer division drops the remainder.
        for (int i = 0; i < 6; ++i)
            out->undistortedMatrix.m[i] *= s;
        out->intrinsics.focal *= s;
        out->intrinsics.cx *= s;
        out->intrinsics.cy *= s;
        out->width /= downscale;
        out->height /= downscale;
    }
    return S_OK;
}

// The record is the same for each valid index, so no camera is preferred to another here.
HRESULT FrameCameras::GetCameraUsage(std::int32_t index, vm::CameraUsage* out)
{
    if (!out)
        return E_POINTER;
    if (index < 0 || static_cast<std::size_t>(index) >= cameras.size())
        return E_INVALIDARG;
    *out = vm::CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
    return S_OK;
}

// `ranges` is filled by moveCamerasToFrame, so until that has run this fails with E_INVALIDARG
// even for cameras that are already loaded.
HRESULT FrameCameras::getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth)
{
    if (image >= ranges.size() || !nearDepth || !farDepth)
        return E_INVALIDARG;
    *nearDepth = ranges[image].first;
    *farDepth = ranges[image].second;
    return S_OK;
}

// `files` and `out` grow together, so one index means the same camera in both. When a file fails
// to load, the cameras before it stay appended, so a caller that gets false should not use the
// vectors.
bool loadSceneCameras(const char* command, const char* folder, double k1, std::vector<SceneCameraFile>& files,
                      std::vector<vm::CameraDescription>& out)
{
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into the message below instead
    // of an exception.
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::fprintf(stderr, "vmprobe %s: cannot list '%s'\n", command, folder);
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The name must be longer than the seven-character suffix, so a file called just ".camera"
        // is passed over.
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".camera") == 0)
            names.push_back((std::filesystem::path(folder) / name).string());
    }
    // Directory iteration has no defined order. Sorting fixes the camera indices, which the
    // descriptions, the depth ranges and the observation table all rely on.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "vmprobe %s: no cameras in '%s'\n", command, folder);
        return false;
    }
    for (const std::string& path : names) {
        SceneCameraFile file;
        file.path = path;
        double n[kCameraNumbers];
        if (!loadCameraFile(command, path.c_str(), n))
            return false;
        std::copy(n, n + kCameraNumbers, file.numbers.begin());
        vm::CameraDescription d;
        std::memset(&d, 0, sizeof d);
        for (int i = 0; i < 9; ++i)
            d.undistortedMatrix.m[i] = n[i];
        // Numbers 12 to 20 hold the rotation column by column, hence the swapped index below:
        // n[13] lands in row 1, column 0. Numbers 21 to 23 are the camera centre in world
        // coordinates.
        const double* r = n + 12;
        const double* c = n + 21;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                d.rotation(row, col) = r[3 * col + row];
        double t[3];
        // The description wants x = R X + t, and the centre must map to zero, so t = -R c. With an
        // identity rotation and centre (1, 2, 3) this gives (-1, -2, -3).
        for (int row = 0; row < 3; ++row)
            t[row] = -(d.rotation(row, 0) * c[0] + d.rotation(row, 1) * c[1] + d.rotation(row, 2) * c[2]);
        d.translation = {t[0], t[1], t[2]};
        d.intrinsics.focal = n[0];
        d.intrinsics.cx = n[2];
        d.intrinsics.cy = n[5];
        // Ratio of the vertical to the horizontal focal entry of K: 1000 and 1010 give 1.01. A
        // zero horizontal entry falls back to 1 to avoid the division.
        d.intrinsics.aspect = n[0] != 0.0 ? n[4] / n[0] : 1.0;
        d.intrinsics.skew = n[1];
        d.intrinsics.k1 = k1;
        d.width = static_cast<std::uint32_t>(n[24]);
        d.height = static_cast<std::uint32_t>(n[25]);
        out.push_back(d);
        files.push_back(file);
    }
    return true;
}

// Arguments before argv[4] go to `rest` even when they look like one of these options. `rest`
// receives the argv pointers themselves, so it is valid only as long as argv is.
bool takeTexturePassOptions(const char* command, int argc, char** argv, std::vector<char*>& rest,
                            TexturePassOptions& options)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = true;
        if (i >= 4 && a == "--max-triangles") {
            // Zero is refused because it is the stored default, which renderBlockParams reads as
            // "no limit given". The upper bound keeps the later cast to 32 bits lossless. A
            // missing value at the end of the line fails before argv is read.
            ok = i + 1 < argc && parseDecimalCount(argv[++i], 0xFFFFFFFFu, &options.maxTriangles) &&
                 options.maxTriangles > 0;
        } else if (i >= 4 && a == "--batch") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], ~std::uint64_t(0), &options.batchBytes);
        } else if (i >= 4 && a == "--division") {
            // One assignment sets both flags: the division lens is switched on only when its k1
            // was parsed.
            ok = options.division = i + 1 < argc && parseFiniteNumber(argv[++i], options.k1);
        } else {
            rest.push_back(argv[i]);
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe %s: bad option '%s'\n", command, a.c_str());
            return false;
        }
    }
    return true;
}

namespace {

// R' = R M^T and t' = R origin + t; the depth range of the box corners
// (world coordinates) widened by a tenth of its span on both sides.
void moveCamerasToFrame(const vm::ModelFrame& frame, const double m[9], const vm::PartBox& world, FrameCameras& scene)
{
    // Overwrites each camera and appends its range, so it may run only once per scene; a second
    // run would apply the frame twice and put extra entries behind the valid ranges.
    for (vm::CameraDescription& d : scene.cameras) {
        float nearDepth = FLT_MAX, farDepth = -FLT_MAX;
        for (int corner = 0; corner < 8; ++corner) {
            // The low three bits of `corner` pick max or min per axis: corner 5 (binary 101) is
            // max x, min y, max z. Depth is linear in position, so its extremes over the box lie
            // at corners. The camera is still in world coordinates here, like the box.
            const double p[3] = {corner & 1 ? world.max.x : world.min.x, corner & 2 ? world.max.y : world.min.y,
                                 corner & 4 ? world.max.z : world.min.z};
            const double z = d.rotation(2, 0) * p[0] + d.rotation(2, 1) * p[1] + d.rotation(2, 2) * p[2] +
                             d.translation.z;
            nearDepth = std::fmin(nearDepth, float(z));
            farDepth = std::fmax(farDepth, float(z));
        }
        // Depths 2 to 12 span 10 and become 1 to 13. The near end is held at 0.001 or more, so a
        // box that reaches behind the camera still gives a positive near depth.
        const float widen = 0.1f * (farDepth - nearDepth);
        scene.ranges.emplace_back(std::fmax(nearDepth - widen, 1e-3f), farDepth + widen);
        // Built apart from d.rotation, because the old rotation is read again for the remaining
        // entries and for t' below.
        vm::Matrix3 r{};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                double sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += d.rotation(row, k) * m[col * 3 + k];
                r(row, col) = sum;
            }
        const double* o = frame.origin;
        const double t[3] = {
            d.rotation(0, 0) * o[0] + d.rotation(0, 1) * o[1] + d.rotation(0, 2) * o[2] + d.translation.x,
            d.rotation(1, 0) * o[0] + d.rotation(1, 1) * o[1] + d.rotation(1, 2) * o[2] + d.translation.y,
            d.rotation(2, 0) * o[0] + d.rotation(2, 1) * o[1] + d.rotation(2, 2) * o[2] + d.translation.z};
        d.rotation = r;
        d.translation = {t[0], t[1], t[2]};
    }
}

vm::TextureBlockParams renderBlockParams(const TexturePassOptions& options)
{
    // Starts from the import parameters and replaces the fields below, so fields not named here
    // keep their import values.
    vm::TextureBlockParams p = vm::importTextureBlockParams();
    p.maxFootprintBytes = 100000000000ull;
    p.maxFootprintSide = 2048;
    p.targetBlockBytes = 500000000ull;
    p.maxBlockTriangles = options.maxTriangles ? static_cast<std::uint32_t>(options.maxTriangles) : 10000000u;
    p.bytesPerPixel = 4;
    p.reserved64 = 1000000000ull;
    p.pixelMargin = 64;
    p.shareMeshAccess = 0;
    p.maxBlockTexelArea = 500000.0;
    return p;
}

} // namespace

// Works from users to used: the pending batch and the callback that refers to this model go first,
// then the opened parts, then the context's own references to the split, loader and pages, and
// last the members that hold those objects. The destructor calls it as well.
void TexturePassModel::close()
{
    iterator.pending.reset();
    iterator.open = nullptr;
    opened.clear();
    vm::releasePassContextReferences(context);
    jobObject.reset();
    loader.reset();
    pages.reset();
}

bool loadTexturePassCameras(const char* command, const char* sceneFolder, const TexturePassOptions& options,
                            TexturePassModel& model)
{
    if (FAILED((vm::createObject<vm::IImageDepthRanges, FrameCameras>(model.held.put()))))
        return false;
    // `held` owns the object; `scene` is a plain pointer to the same one and is valid only while
    // `held` keeps it.
    model.scene = static_cast<FrameCameras*>(model.held.get());
    model.scene->code = options.division ? 0x101 : 0x100;
    return loadSceneCameras(command, sceneFolder, options.k1, model.files, model.scene->cameras);
}

// Needs `world` still in world coordinates, so it has to run before moveCamerasToFrame. The first
// failing call ends it, which can leave `out` partly filled.
HRESULT worldTexturingCameras(FrameCameras& world, std::uint32_t readLevel, vm::TexturingCameraArray& out)
{
    const std::uint32_t count = world.GetCount();
    const std::vector<std::uint32_t> factors(count, readLevel);
    vm::Holder<vm::IImageDepthRanges> scaled;
    VM_RETURN_IF_FAILED(vm::createScaledCameraSet(scaled.put(), &world, count, factors.data()));
    VM_RETURN_IF_FAILED(vm::resizeTexturingCameraArray(out, count));
    for (std::uint32_t i = 0; i < count; ++i) {
        vm::CameraDescription d;
        // Asked at downscale 1 because the set already applies the read level; passing the level
        // here too would shrink the image twice.
        VM_RETURN_IF_FAILED(scaled->GetCameraDescription(static_cast<std::int32_t>(i), nullptr, 1, &d));
        vm::CameraUsage usage{};
        VM_RETURN_IF_FAILED(scaled->GetCameraUsage(static_cast<std::int32_t>(i), &usage));
        vm::TexturingCamera& c = out.data()[i];
        c = vm::TexturingCamera{};
        std::copy(d.undistortedMatrix.m, d.undistortedMatrix.m + 9, c.projection);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                c.rotation[3 * row + col] = d.rotation(row, col);
        c.translation[0] = d.translation.x;
        c.translation[1] = d.translation.y;
        c.translation[2] = d.translation.z;
        c.intrinsics = d.intrinsics;
        c.width = d.width;
        c.height = d.height;
        c.weight = usage.colorsWeight;
    }
    return S_OK;
}

// Vertices of the parts are strung together in part order, so an observed index counts through the
// whole model: with parts of 100 and 50 vertices, vertex 3 of the second part is 103.
HRESULT observeModelVertices(vm::IReconstruction* model, const vm::TexturingCameraArray& cameras,
                             vm::ICameraObservationSource** out)
{
    std::vector<vm::Float4> points;
    std::vector<vm::Vector4f> normals;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        vm::Float4* p = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&p, &n));
        vm::MeshTriangle* triangles = nullptr;
        vm::TriangleLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
        std::vector<vm::Vector4f> local(n), normal(n);
        for (std::uint32_t k = 0; k < n; ++k)
            local[k] = {p[k].x, p[k].y, p[k].z, 1};
        // Normals come from part-local positions, since adding an origin does not change a
        // direction. A part without a triangle array is passed with a count of zero.
        vm::computeVertexNormals(n, local.data(), triangles ? layout.words[0] : 0, triangles, normal.data());
        const double* o = mesh->getOrigin();
        for (std::uint32_t k = 0; k < n; ++k) {
            points.push_back({float(p[k].x + o[0]), float(p[k].y + o[1]), float(p[k].z + o[2]), 1});
            normals.push_back(normal[k]);
        }
    }
    // Vertex indices are stored in 32 bits, so a larger model is refused before the index list is
    // built.
    if (points.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    const std::uint32_t cameraCount = static_cast<std::uint32_t>(cameras.size());
    std::vector<vm::CameraObservationEntry> table(cameraCount);
    std::vector<std::uint32_t> list;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        const vm::TexturingCamera& camera = cameras.data()[c];
        const double* R = camera.rotation;
        const double* t = camera.translation;
        const double* K = camera.projection;
        // Camera centre in world coordinates, -R^T t, with R stored row by row. The facing test
        // below needs it.
        const double centre[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                                  -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                                  -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
        // Each camera owns one run of `list`, starting at the list's present size and counted up
        // as vertices pass. If camera 0 sees vertices 4 and 7 and camera 1 sees 7, the list is 4,
        // 7, 7 and camera 1 starts at 2 with count 1.
        table[c] = {0, c, static_cast<std::uint32_t>(list.size()), 0};
        for (std::size_t k = 0; k < points.size(); ++k) {
            const double q[3] = {points[k].x, points[k].y, points[k].z};
            double X[3];
            for (int r = 0; r < 3; ++r)
                X[r] = R[3 * r] * q[0] + R[3 * r + 1] * q[1] + R[3 * r + 2] * q[2] + t[r];
            const double w = K[6] * X[0] + K[7] * X[1] + K[8] * X[2];
            // Written as a negated comparison so that NaN is rejected too, as in the two tests
            // below. It also keeps zero out of the divisions.
            if (!(w > 0))
                continue;
            const double x = (K[0] * X[0] + K[1] * X[1] + K[2] * X[2]) / w;
            const double y = (K[3] * X[0] + K[4] * X[1] + K[5] * X[2]) / w;
            if (!(x >= 0 && y >= 0 && x < camera.width && y < camera.height))
                continue;
            // Only the sign matters, so neither vector needs unit length. A zero normal gives 0
            // and the vertex is dropped.
            const double facing = normals[k].x * (centre[0] - q[0]) + normals[k].y * (centre[1] - q[1]) +
                                  normals[k].z * (centre[2] - q[2]);
            if (!(facing > 0))
                continue;
            list.push_back(static_cast<std::uint32_t>(k));
            ++table[c].count;
        }
        if (list.size() > 0xFFFFFFFFu)
            return E_INVALIDARG;
    }
    return vm::createCameraObservationSource(out, table.data(), cameraCount, points.data(),
                                             static_cast<std::uint32_t>(points.size()), list.data(),
                                             static_cast<std::uint32_t>(list.size()));
}

// The order of steps matters: records and observations need world cameras, the box needs all
// parts, and the block split needs the moved cameras with their ranges. After a failure `pass`
// keeps what was built so far, and close() releases it.
HRESULT openTexturePassModel(const std::string& out, const TexturePassOptions& options, UnwrappedModel& built,
                             std::uint32_t layerCount, std::int32_t depthDownscale, std::uint32_t passLimit,
                             TexturePassModel& pass, std::uint32_t readLevel)
{
    vm::IReconstruction* model = built.model.get();
    // The pass's camera records and observations, in world coordinates
    // before the cameras move into the frame.
    VM_RETURN_IF_FAILED(worldTexturingCameras(*pass.scene, readLevel, pass.context.cameras));
    vm::Holder<vm::ICameraObservationSource> observations;
    VM_RETURN_IF_FAILED(observeModelVertices(model, pass.context.cameras, observations.put()));
    pass.context.observations = vm::Holder<IUnknown>(observations.get());
    VM_RETURN_IF_FAILED(vm::getModelFrame(model, &pass.frame));
    model->getRegionRotation(pass.rotation);
    // The mesh box in world coordinates (part boxes are in the frame).
    vm::PartBox world{{FLT_MAX, FLT_MAX, FLT_MAX, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1}};
    // Adds each part's origin to its vertices to grow the world box, and writes the part's files
    // in the same walk.
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        vm::Float4* p = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&p, &n));
        const double* o = mesh->getOrigin();
        for (std::uint32_t k = 0; k < n; ++k) {
            const float x = float(p[k].x + o[0]), y = float(p[k].y + o[1]), z = float(p[k].z + o[2]);
            world.min = {std::fmin(world.min.x, x), std::fmin(world.min.y, y), std::fmin(world.min.z, z), 1};
            world.max = {std::fmax(world.max.x, x), std::fmax(world.max.y, y), std::fmax(world.max.z, z), 1};
        }
        VM_RETURN_IF_FAILED(writeUnwrappedPart(out, i, part.get()));
    }
    moveCamerasToFrame(pass.frame, pass.rotation, world, *pass.scene);
    {
        char line[256];
        // Seventeen significant digits let a reader recover the exact double.
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", pass.frame.origin[0], pass.frame.origin[1],
                      pass.frame.origin[2]);
        VM_RETURN_IF_FAILED(writeRawFile((out + "/origin.txt").c_str(), line, std::strlen(line)));
    }

    VM_RETURN_IF_FAILED(vm::createTexturePageSet(pass.pages.put(), layerCount, model));
    VM_RETURN_IF_FAILED(vm::createModelLabelMapLoader(pass.loader.put(), model, pass.pages->textureCount()));
    vm::Holder<vm::IImageDepthRanges> cameraSet(pass.scene);
    // The scaled set is made from the moved cameras, so the split and the context see frame
    // coordinates and reduced images. At level 1 the scene itself is used.
    if (readLevel > 1) {
        const std::vector<std::uint32_t> factors(pass.scene->cameras.size(), readLevel);
        cameraSet.reset();
        VM_RETURN_IF_FAILED(
            vm::createScaledCameraSet(cameraSet.put(), pass.scene, pass.scene->GetCount(), factors.data()));
    }
    vm::BlockSplitJob job{renderBlockParams(options), built.model, cameraSet};
    VM_RETURN_IF_FAILED(vm::createBlockSplitJobObject(pass.jobObject.put(), job));

    vm::TexturingPassContext& context = pass.context;
    context.depthDownscale = depthDownscale;
    context.team = vm::ParallelTeam::ofThisThread();
    context.model = built.model;
    context.cameraSet = cameraSet;
    context.atlas = vm::Holder<IUnknown>(pass.pages.get());
    context.blockJob = vm::Holder<IUnknown>(pass.jobObject.get());
    context.partLoader = vm::Holder<IUnknown>(pass.loader.get());
    context.budget.reservedBytes = options.batchBytes;
    context.budget.passLimit = passLimit;

    pass.iterator.partCount = model->getModelCount();
    pass.iterator.memoryLimit = options.batchBytes;
    // Captures `pass` by reference, so the model must keep its address while the iterator lives.
    // Opened parts are kept by index, since fillTexturePassBatch looks them up there; a failed
    // open stores nothing.
    pass.iterator.open = [&pass](std::uint32_t index, vm::ITexturingPart** part) {
        const HRESULT hr = vm::openTexturingPart(part, index, pass.context);
        if (SUCCEEDED(hr))
            pass.opened[index] = vm::Holder<vm::ITexturingPart>(*part);
        return hr;
    };
    return vm::startTexturingPartIterator(pass.iterator);
}

HRESULT fillTexturePassBatch(TexturePassModel& model, TexturePassBatch& out)
{
    out = TexturePassBatch{};
    VM_RETURN_IF_FAILED(
        vm::fillNextPartBatch(model.iterator, model.pages.get(), false, model.context.team, out.batch.put()));
    vm::ITexturingPartBatch* batch = out.batch.get();
    for (std::uint32_t i = 0; i < batch->partCount(); ++i) {
        // A part that was not opened yields a null holder and counts as having no blocks.
        vm::ITexturingPart* part = model.opened[batch->partIndex(i)].get();
        const std::uint32_t blocks = part ? part->partBlockCount() : 0;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            // `owner` has grown by k since this part began, so subtracting k gives the part's
            // first block each time. Parts 5 and 8 with 3 and 2 blocks give owners 5 5 5 8 8 and
            // first blocks 0 0 0 3 3.
            out.firstBlock.push_back(static_cast<std::uint32_t>(out.owner.size() - k));
            out.owner.push_back(batch->partIndex(i));
        }
    }
    return S_OK;
}

// Walks blocks, rows, runs and texels, checking each index against its array before use. On
// E_UNEXPECTED the lines already appended stay in `text`.
HRESULT appendRecordTexels(vm::TexturingWorkRecord& record, std::string& text)
{
    std::uint32_t blockCount = 0, rowCount = 0, runCount = 0, texelCount = 0;
    vm::TexelBlock* blocks = nullptr;
    vm::TexelRow* rows = nullptr;
    vm::TexelRun* runs = nullptr;
    vm::SurfaceTexel* texels = nullptr;
    vm::ITexelSampleSet* set = record.texels.get();
    if (!set)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(set->GetBlocks(&blockCount, &blocks));
    VM_RETURN_IF_FAILED(set->GetRows(&rowCount, &rows));
    VM_RETURN_IF_FAILED(set->GetRuns(&runCount, &runs));
    VM_RETURN_IF_FAILED(set->GetTexels(&texelCount, &texels));
    char line[256];
    for (std::uint32_t b = 0; b < blockCount; ++b)
        for (std::uint32_t i = 0; i < blocks[b].rowCount; ++i) {
            // Summed in 64 bits, because a 32-bit sum could wrap round and pass the test.
            if (std::uint64_t{blocks[b].firstRow} + i >= rowCount)
                return E_UNEXPECTED;
            const vm::TexelRow& row = rows[blocks[b].firstRow + i];
            for (std::uint32_t k = 0; k < row.runCount; ++k) {
                if (std::uint64_t{row.firstRun} + k >= runCount)
                    return E_UNEXPECTED;
                const vm::TexelRun& run = runs[row.firstRun + k];
                for (std::uint32_t t = 0; t < run.count; ++t) {
                    // Texels and mask share this index, so it has to lie inside both.
                    const std::uint64_t index = std::uint64_t{run.firstTexel} + t;
                    if (index >= texelCount || index >= record.mask.size())
                        return E_UNEXPECTED;
                    const vm::SurfaceTexel& q = texels[index];
                    // The atlas position is the block's corner plus the offsets: a block at (256,
                    // 128), row 1, run starting at column 5, texel 2 prints 263 129.
                    std::snprintf(line, sizeof line, "t %.9g %.9g %.9g %08x %lld %lld %u\n", q.x, q.y, q.z, q.normal,
                                  static_cast<long long>(std::int64_t{blocks[b].atlasX} + run.firstColumn + t),
                                  static_cast<long long>(std::int64_t{blocks[b].atlasY} + i),
                                  unsigned(record.mask.data()[index]));
                    text += line;
                }
            }
        }
    return S_OK;
}

} // namespace vmprobe
