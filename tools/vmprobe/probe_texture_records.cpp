// texture-records: a model unwrapped as `unwrap` does it, cut into texture
// parts and blocks by the one-pass block split, filled into part batches
// within a memory limit, and every block prepared as an accumulating work
// record; prints the batches, parts and records and writes each record's
// texel points.
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/records/texturing_part.h"
#include "applications/texturing/records/work_record.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_texturing_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// The scene's cameras in the model frame (a frame point q is the world
// point origin + M^T q), with the given pixel model code and a depth range
// per camera.
class FrameCameras final : public vm::ComObject<FrameCameras, vm::IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t downscale,
                                 vm::CameraDescription* out) override
    {
        if (!out)
            return E_POINTER;
        if (downscale == 0 || index < 0 || static_cast<std::size_t>(index) >= cameras.size())
            return E_INVALIDARG;
        *out = cameras[static_cast<std::size_t>(index)];
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override
    {
        if (!out)
            return E_POINTER;
        if (index < 0 || static_cast<std::size_t>(index) >= cameras.size())
            return E_INVALIDARG;
        *out = vm::CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    vm::CameraModelCode GetPixelModelCode() override { return code; }
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        if (image >= ranges.size() || !nearDepth || !farDepth)
            return E_INVALIDARG;
        *nearDepth = ranges[image].first;
        *farDepth = ranges[image].second;
        return S_OK;
    }

    vm::CameraModelCode code = 0x100;
    std::vector<vm::CameraDescription> cameras;
    std::vector<std::pair<float, float>> ranges;
};

// The NAME.camera files of the folder in name order, as world cameras.
bool loadSceneCameras(const char* folder, double k1, std::vector<vm::CameraDescription>& out)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::fprintf(stderr, "vmprobe texture-records: cannot list '%s'\n", folder);
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".camera") == 0)
            names.push_back((std::filesystem::path(folder) / name).string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "vmprobe texture-records: no cameras in '%s'\n", folder);
        return false;
    }
    for (const std::string& path : names) {
        double n[kCameraNumbers];
        if (!loadCameraFile("texture-records", path.c_str(), n))
            return false;
        vm::CameraDescription d;
        std::memset(&d, 0, sizeof d);
        for (int i = 0; i < 9; ++i)
            d.undistortedMatrix.m[i] = n[i];
        const double* r = n + 12;
        const double* c = n + 21;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                d.rotation(row, col) = r[3 * col + row];
        double t[3];
        for (int row = 0; row < 3; ++row)
            t[row] = -(d.rotation(row, 0) * c[0] + d.rotation(row, 1) * c[1] + d.rotation(row, 2) * c[2]);
        d.translation = {t[0], t[1], t[2]};
        d.intrinsics.focal = n[0];
        d.intrinsics.cx = n[2] - n[24] / 2;
        d.intrinsics.cy = n[5] - n[25] / 2;
        d.intrinsics.aspect = n[0] != 0.0 ? n[4] / n[0] : 1.0;
        d.intrinsics.skew = n[1];
        d.intrinsics.k1 = k1;
        d.width = static_cast<std::uint32_t>(n[24]);
        d.height = static_cast<std::uint32_t>(n[25]);
        out.push_back(d);
    }
    return true;
}

// R' = R M^T and t' = R origin + t; the depth range of the box corners
// (world coordinates) widened by a tenth of its span on both sides.
void moveCamerasToFrame(const vm::ModelFrame& frame, const double m[9], const vm::PartBox& world, FrameCameras& scene)
{
    for (vm::CameraDescription& d : scene.cameras) {
        float nearDepth = FLT_MAX, farDepth = -FLT_MAX;
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {corner & 1 ? world.max.x : world.min.x, corner & 2 ? world.max.y : world.min.y,
                                 corner & 4 ? world.max.z : world.min.z};
            const double z = d.rotation(2, 0) * p[0] + d.rotation(2, 1) * p[1] + d.rotation(2, 2) * p[2] +
                             d.translation.z;
            nearDepth = std::fmin(nearDepth, float(z));
            farDepth = std::fmax(farDepth, float(z));
        }
        const float widen = 0.1f * (farDepth - nearDepth);
        scene.ranges.emplace_back(std::fmax(nearDepth - widen, 1e-3f), farDepth + widen);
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

// The texel points of a record with their atlas places, in layout order.
HRESULT writeRecordTexels(const std::string& name, vm::AccumulatingWorkRecord& record)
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
    std::string text;
    char line[256];
    for (std::uint32_t b = 0; b < blockCount; ++b)
        for (std::uint32_t i = 0; i < blocks[b].rowCount; ++i) {
            if (std::uint64_t{blocks[b].firstRow} + i >= rowCount)
                return E_UNEXPECTED;
            const vm::TexelRow& row = rows[blocks[b].firstRow + i];
            for (std::uint32_t k = 0; k < row.runCount; ++k) {
                if (std::uint64_t{row.firstRun} + k >= runCount)
                    return E_UNEXPECTED;
                const vm::TexelRun& run = runs[row.firstRun + k];
                for (std::uint32_t t = 0; t < run.count; ++t) {
                    const std::uint64_t index = std::uint64_t{run.firstTexel} + t;
                    if (index >= texelCount || index >= record.mask.size())
                        return E_UNEXPECTED;
                    const vm::SurfaceTexel& q = texels[index];
                    std::snprintf(line, sizeof line, "t %.9g %.9g %.9g %08x %lld %lld %u\n", q.x, q.y, q.z, q.normal,
                                  static_cast<long long>(std::int64_t{blocks[b].atlasX} + run.firstColumn + t),
                                  static_cast<long long>(std::int64_t{blocks[b].atlasY} + i),
                                  unsigned(record.mask.data()[index]));
                    text += line;
                }
            }
        }
    return writeRawFile(name.c_str(), text.data(), text.size());
}

struct RecordsOptions {
    std::uint64_t maxTriangles = 0;
    std::uint64_t batchBytes = std::uint64_t{1} << 30;
    bool division = false;
    double k1 = 0;
};

// Takes the record options out of argv (the rest stays for the model
// options); false with a message.
bool takeRecordOptions(int argc, char** argv, std::vector<char*>& rest, RecordsOptions& options)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = true;
        if (i >= 4 && a == "--max-triangles") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], 0xFFFFFFFFu, &options.maxTriangles) &&
                 options.maxTriangles > 0;
        } else if (i >= 4 && a == "--batch") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], ~std::uint64_t(0), &options.batchBytes);
        } else if (i >= 4 && a == "--division") {
            ok = options.division = i + 1 < argc && parseFiniteNumber(argv[++i], options.k1);
        } else {
            rest.push_back(argv[i]);
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe texture-records: bad option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

vm::TextureBlockParams renderBlockParams(const RecordsOptions& options)
{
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

HRESULT runRecords(const std::string& out, const RecordsOptions& options, UnwrappedModel& built, FrameCameras* scene)
{
    vm::IReconstruction* model = built.model.get();
    vm::ModelFrame frame{};
    VM_RETURN_IF_FAILED(vm::getModelFrame(model, &frame));
    double m[9];
    model->getRegionRotation(m);
    // The mesh box in world coordinates (part boxes are in the frame).
    vm::PartBox world{{FLT_MAX, FLT_MAX, FLT_MAX, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1}};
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
    moveCamerasToFrame(frame, m, world, *scene);
    {
        char line[256];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", frame.origin[0], frame.origin[1], frame.origin[2]);
        VM_RETURN_IF_FAILED(writeRawFile((out + "/origin.txt").c_str(), line, std::strlen(line)));
    }

    vm::Holder<vm::ITexturePageSet> pages;
    VM_RETURN_IF_FAILED(vm::createTexturePageSet(pages.put(), 1, model));
    vm::Holder<vm::IPartLabelMapLoader> loader;
    VM_RETURN_IF_FAILED(vm::createModelLabelMapLoader(loader.put(), model, pages->textureCount()));
    vm::BlockSplitJob job{renderBlockParams(options), built.model, vm::Holder<vm::IImageDepthRanges>(scene)};
    vm::Holder<vm::IBlockSplitJobObject> jobObject;
    VM_RETURN_IF_FAILED(vm::createBlockSplitJobObject(jobObject.put(), job));

    vm::TexturingPassContext context{};
    context.depthDownscale = 2;
    context.model = built.model;
    context.cameraSet = vm::Holder<vm::IImageDepthRanges>(scene);
    context.atlas = vm::Holder<IUnknown>(pages.get());
    context.blockJob = vm::Holder<IUnknown>(jobObject.get());
    context.partLoader = vm::Holder<IUnknown>(loader.get());
    context.budget.reservedBytes = options.batchBytes;
    context.budget.passLimit = 0xFFFFFFFFu;

    std::map<std::uint32_t, vm::Holder<vm::ITexturingPart>> opened;
    vm::TexturingPartIterator iterator;
    iterator.partCount = model->getModelCount();
    iterator.memoryLimit = options.batchBytes;
    iterator.open = [&](std::uint32_t index, vm::ITexturingPart** part) {
        const HRESULT hr = vm::openTexturingPart(part, index, context);
        if (SUCCEEDED(hr))
            opened[index] = vm::Holder<vm::ITexturingPart>(*part);
        return hr;
    };
    HRESULT hr = vm::startTexturingPartIterator(iterator);
    for (std::uint32_t b = 0; SUCCEEDED(hr) && iterator.nextIndex < iterator.partCount; ++b) {
        vm::Holder<vm::ITexturingPartBatch> batch;
        hr = vm::fillNextPartBatch(iterator, pages.get(), false, batch.put());
        if (FAILED(hr))
            break;
        std::string line = "batch " + std::to_string(b) + " parts";
        for (std::uint32_t i = 0; i < batch->partCount(); ++i)
            line += " " + std::to_string(batch->partIndex(i));
        std::printf("%s memory %llu\n", line.c_str(), static_cast<unsigned long long>(batch->batchCost()));
        std::vector<std::uint32_t> firstBlock, owner;
        for (std::uint32_t i = 0; i < batch->partCount(); ++i) {
            std::printf("part %u memory %llu\n", batch->partIndex(i),
                        static_cast<unsigned long long>(batch->partMemory(i)));
            vm::ITexturingPart* part = opened[batch->partIndex(i)].get();
            const std::uint32_t blocks = part ? part->partBlockCount() : 0;
            for (std::uint32_t k = 0; k < blocks; ++k) {
                firstBlock.push_back(static_cast<std::uint32_t>(owner.size() - k));
                owner.push_back(batch->partIndex(i));
            }
        }
        hr = batch->acquireBatch();
        vm::TexturingCameraArray cameras;
        for (std::uint32_t k = 0; SUCCEEDED(hr) && k < batch->blockCount(); ++k) {
            vm::AccumulatingWorkRecord record;
            hr = vm::prepareWorkRecord(record, k, batch.get(), &cameras, pages.get());
            if (SUCCEEDED(hr))
                hr = vm::prepareAccumulators(record);
            if (SUCCEEDED(hr) && k < owner.size()) {
                std::printf("record %u %u part %u block %u footprints %u texels %llu inregion %zu memory %llu box "
                            "%.9g %.9g %.9g %.9g %.9g %.9g\n",
                            b, k, owner[k], k - firstBlock[k], record.footprintCount,
                            static_cast<unsigned long long>(record.texels->GetTexelCount()), record.inRegion.size(),
                            static_cast<unsigned long long>(vm::estimateAccumulatingRecordMemory(record)),
                            record.boxMin[0], record.boxMin[1], record.boxMin[2], record.boxMax[0], record.boxMax[1],
                            record.boxMax[2]);
                hr = writeRecordTexels(out + "/rec_" + std::to_string(b) + "_" + std::to_string(k) + ".txt", record);
            }
            const HRESULT released = vm::releaseAccumulators(record);
            if (SUCCEEDED(hr))
                hr = released;
        }
        const HRESULT closed = batch->releaseBatch();
        if (SUCCEEDED(hr))
            hr = closed;
    }
    if (SUCCEEDED(hr)) {
        std::printf("frame");
        for (double v : m)
            std::printf(" %.17g", v);
        std::printf("\n");
    }
    iterator.pending.reset();
    opened.clear();
    vm::releasePassContextReferences(context);
    return hr;
}

} // namespace

int runTextureRecords(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "vmprobe texture-records: bad arguments (see vmprobe help)\n");
        return 2;
    }
    RecordsOptions options;
    std::vector<char*> rest;
    if (!takeRecordOptions(argc, argv, rest, options))
        return 2;
    UnwrappedModelOptions modelOptions;
    if (!parseUnwrappedModelOptions("texture-records", static_cast<int>(rest.size()), rest.data(), 4, modelOptions))
        return 2;
    vm::Holder<vm::IImageDepthRanges> held;
    if (FAILED((vm::createObject<vm::IImageDepthRanges, FrameCameras>(held.put()))))
        return 1;
    FrameCameras* scene = static_cast<FrameCameras*>(held.get());
    scene->code = options.division ? 0x101 : 0x100;
    if (!loadSceneCameras(argv[1], options.k1, scene->cameras))
        return 1;
    const std::string out = argv[3];
    UnwrappedModel built;
    if (!buildUnwrappedModel("texture-records", argv[2], out.c_str(), modelOptions, built))
        return 1;
    const HRESULT hr = runRecords(out, options, built, scene);
    if (FAILED(hr))
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
}

} // namespace vmprobe
