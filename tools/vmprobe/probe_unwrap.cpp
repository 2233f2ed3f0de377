// unwrap: the default unwrap of an OBJ mesh cut into slices along x, in a
// scratch cache under the output folder, with the page fills, the page
// count, the overlap check of the result and every part's texture map
// written out. The adaptive mode takes the cameras of a scene folder and its
// tie points as the component; the fixed mode an empty component and a
// camera set without cameras.

#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/charts/uv_overlap.h"
#include "applications/texturing/unwrap/default_unwrap.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_unwrap_model.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Exclusive limit of 16777216 on vertices and on triangles. Counts below it fit in 32 bits, and
// UINT32_MAX can never be a real vertex index, which storeSlices relies on for its unset marker.
constexpr std::uint64_t kMaxUnwrapElements = 1u << 24;

// Parses as double first, so a number too large for a float, such as 1e39, is refused before the
// cast could overflow. On failure out keeps its old value.
bool parseFloat(const char* text, float& out)
{
    double value = 0;
    if (!parseFiniteNumber(text, value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

// Answers cancellation from its k-th query on.
class CancelFrom final : public vm::ComObject<CancelFrom, vm::IProgressReportCallback> {
public:
    // The count starts at 1: a value of 1 cancels at the very first query.
    HRESULT init(std::uint64_t from)
    {
        from_ = from;
        return S_OK;
    }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    // The counter is raised before the comparison. With from_ at 3, the first two queries answer
    // false and the third and later ones answer true, so a cancelled run stays cancelled.
    bool IsCancelled() override { return ++queries_ >= from_; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback**) override { return E_NOTIMPL; }

private:
    std::uint64_t from_ = 1;
    std::uint64_t queries_ = 0;
};

// The mesh as read, in file coordinates, with its bounding box. The box starts inverted so that
// the first vertex sets both corners; it means something only once readMesh has succeeded.
struct SourceMesh {
    std::vector<vm::Float4> positions;
    std::vector<vm::MeshTriangle> triangles;
    vm::Float4 lo{FLT_MAX, FLT_MAX, FLT_MAX, 1}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, 1};
};

// Reads and validates the OBJ, printing its own message on failure, so callers only need to
// return. A false result may leave the mesh partly filled, and it must then be dropped.
bool readMesh(const char* name, SourceMesh& mesh)
{
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(name, text, std::uint64_t(1) << 31))) {
        std::fprintf(stderr, "vmprobe unwrap: cannot read '%s'\n", name);
        return false;
    }
    ObjMesh obj;
    std::uint64_t badLine = 0;
    if (FAILED(parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), obj,
                            &badLine))) {
        std::fprintf(stderr, "vmprobe unwrap: %s:%llu: malformed v or f line\n", name,
                     static_cast<unsigned long long>(badLine));
        return false;
    }
    // A mesh without triangles is refused here because there would be nothing to unwrap. Together
    // with the index check below this also guarantees at least one vertex, so the box is a real
    // one afterwards.
    if (obj.positions.size() >= kMaxUnwrapElements || obj.triangles.size() >= kMaxUnwrapElements ||
        obj.triangles.size() == 0) {
        std::fprintf(stderr, "vmprobe unwrap: %s: no faces or too large\n", name);
        return false;
    }
    for (std::uint64_t i = 0; i < obj.positions.size(); ++i) {
        const vm::Float4 p{obj.positions[i].x, obj.positions[i].y, obj.positions[i].z, 1.0f};
        // Must be tested before the box is updated: fmin and fmax skip a NaN, so the box would not
        // reveal it, and an infinity would spoil the centre and span that storeSlices derives from
        // the box.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            std::fprintf(stderr, "vmprobe unwrap: %s: a vertex is not finite\n", name);
            return false;
        }
        mesh.positions.push_back(p);
        mesh.lo = {std::fmin(mesh.lo.x, p.x), std::fmin(mesh.lo.y, p.y), std::fmin(mesh.lo.z, p.z), 1};
        mesh.hi = {std::fmax(mesh.hi.x, p.x), std::fmax(mesh.hi.y, p.y), std::fmax(mesh.hi.z, p.z), 1};
    }
    for (std::uint64_t i = 0; i < obj.triangles.size(); ++i) {
        // storeSlices uses these indices on its position and remap arrays without checking them
        // again, so a bad one has to be stopped here.
        for (std::uint32_t c : obj.triangles[i].v)
            if (c >= mesh.positions.size()) {
                std::fprintf(stderr, "vmprobe unwrap: %s: a face index is out of range\n", name);
                return false;
            }
        mesh.triangles.push_back(obj.triangles[i]);
    }
    return true;
}

// Part i: the triangles whose centroid falls in slice i of N along x, with
// their own vertices, positions relative to the mesh's box centre.
HRESULT storeSlices(vm::IFileDiskCache* cache, const SourceMesh& source, std::uint32_t slices,
                    vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, model.put()));
    vm::IModelData* data = vm::queryModelData(model.get());
    if (!data)
        return E_UNEXPECTED;
    // Halfway between the box corners, summed in double so that two large float coordinates cannot
    // overflow. It becomes the origin of every part, which keeps the parts in one common frame.
    const double centre[3] = {(double(source.lo.x) + source.hi.x) / 2, (double(source.lo.y) + source.hi.y) / 2,
                              (double(source.lo.z) + source.hi.z) / 2};
    // Zero when the mesh is flat in x. Then there is nothing to divide by, and all triangles go to
    // slice 0.
    const double span = double(source.hi.x) - source.lo.x;
    std::vector<std::uint32_t> sliceOf(source.triangles.size());
    for (std::size_t t = 0; t < source.triangles.size(); ++t) {
        double cx = 0;
        for (std::uint32_t c : source.triangles[t].v)
            cx += source.positions[c].x;
        cx /= 3;
        // Scales the centroid's distance from the low side to a slice number. With 4 slices over x
        // from 0 to 10, a centroid at 5 gives 4 * 5 / 10 = 2.
        double s = span > 0 ? std::floor(slices * (cx - source.lo.x) / span) : 0;
        // A centroid exactly on the high side would give the slice count itself, 4 in that
        // example, and is pulled back to the last slice, 3. The slice count must be at least 1, or
        // the unsigned subtraction would wrap.
        s = s < 0 ? 0 : (s > slices - 1 ? slices - 1 : s);
        sliceOf[t] = static_cast<std::uint32_t>(s);
    }
    for (std::uint32_t p = 0; p < slices; ++p) {
        // Maps a source vertex to its index in this part, UINT32_MAX meaning not copied yet. It
        // starts afresh for each part, so a vertex on the border of two slices is copied into both
        // and the parts share no vertices.
        std::vector<std::uint32_t> remap(source.positions.size(), UINT32_MAX);
        std::vector<vm::Float4> positions;
        std::vector<vm::MeshTriangle> triangles;
        for (std::size_t t = 0; t < source.triangles.size(); ++t) {
            // A slice that receives no triangles is not skipped: it goes through the same steps
            // with zero counts, so part numbers keep matching slice numbers.
            if (sliceOf[t] != p)
                continue;
            vm::MeshTriangle tri{};
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t c = source.triangles[t].v[k];
                if (remap[c] == UINT32_MAX) {
                    remap[c] = static_cast<std::uint32_t>(positions.size());
                    const vm::Float4 q = source.positions[c];
                    // The centre is subtracted in double and only the small difference is rounded
                    // to float. A vertex at 500000.25 with the centre at 500000 is stored as 0.25,
                    // keeping float precision for the mesh's own detail.
                    positions.push_back({float(q.x - centre[0]), float(q.y - centre[1]), float(q.z - centre[2]), 1});
                }
                // Vertices are numbered in the order the triangles first use them: if the first
                // triangle has source corners 7, 2 and 9, it becomes 0, 1, 2.
                tri.v[k] = remap[c];
            }
            triangles.push_back(tri);
        }
        const auto v = static_cast<std::uint32_t>(positions.size());
        const auto t = static_cast<std::uint32_t>(triangles.size());
        vm::Holder<vm::IPartMesh> mesh;
        // The centre is handed over as the mesh's origin. writePart adds it back to get file
        // coordinates, so the two must stay in step.
        VM_RETURN_IF_FAILED(vm::allocatePartMesh(mesh.put(), centre, vm::makeVertexLayout(v, v, 0),
                                                 vm::makeTriangleLayout(t, t), 0, 0));
        vm::Float4* out = nullptr;
        vm::VertexRecord* records = nullptr;
        vm::VertexLayout vl{};
        vm::MeshTriangle* tris = nullptr;
        vm::TriangleLayout tl{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&out, &records, &vl));
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&tris, &tl));
        for (std::uint32_t i = 0; i < v; ++i) {
            out[i] = positions[i];
            records[i] = {100, i, 0.0f};
        }
        for (std::uint32_t i = 0; i < t; ++i)
            tris[i] = triangles[i];
        vm::PartBox bounds{};
        // The bounds are computed from the mesh, so the vertex and triangle arrays have to be
        // filled before this call. The same box is then used to create the part and to store its
        // mesh.
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(vm::createModelObject(std::int32_t(p), bounds, centre, cache, part.put()));
        VM_RETURN_IF_FAILED(vm::queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        // Added only after its mesh is stored, so a failure above never leaves a part without a
        // mesh in the model.
        VM_RETURN_IF_FAILED(data->addModel(part.get()));
    }
    // One recount after the loop covers all the parts added.
    return data->recountModels();
}

// Gives the model one texture layer with square pages numbered from 0. It runs after the unwrap,
// because only the parts' texture maps tell how many pages there are; with zero pages it adds just
// the layer.
HRESULT addBlankPages(vm::IReconstruction* model, std::uint32_t pages, std::uint32_t side)
{
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    vm::Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    // The layer has to exist first, since the pages below are stored into layer 0.
    VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    for (std::uint32_t k = 0; k < pages; ++k) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(image.put(), side, side));
        VM_RETURN_IF_FAILED(writer->storePage(0, k, image.get()));
    }
    return S_OK;
}

// Writes four files for a part: the UVs and triangle records as raw arrays, a one-line text
// header, and the mesh as OBJ. It stops at the first failure, leaving the files already written.
HRESULT writePart(const std::string& out, std::uint32_t index, vm::IModelObject* part)
{
    vm::Holder<vm::IPartTextureMap> map;
    VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
    vm::Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    // A load can succeed and still hand back nothing, for example for a part that has no texture
    // map; this turns that into an error before the pointers are used.
    if (!map || !mesh)
        return E_UNEXPECTED;
    std::uint32_t uvCount = 0, triangleCount = 0;
    vm::TextureUv* uvs = nullptr;
    vm::TextureTriangle* records = nullptr;
    VM_RETURN_IF_FAILED(map->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(map->getTriangleRecords(&triangleCount, &records));
    const std::string base = out + "/part_" + std::to_string(index);
    // The array is dumped as it lies in memory, so a reader depends on the layout of TextureUv.
    // The UV count is repeated in the .hdr file; the number of triangle records follows from the
    // size of the .trec file.
    VM_RETURN_IF_FAILED(writeRawFile((base + ".uv").c_str(), uvs, std::uint64_t{uvCount} * sizeof(vm::TextureUv)));
    VM_RETURN_IF_FAILED(
        writeRawFile((base + ".trec").c_str(), records, std::uint64_t{triangleCount} * sizeof(vm::TextureTriangle)));
    const vm::TextureMapLayout layout = map->getLayout();
    const std::string header = "uvs " + std::to_string(uvCount) + " side " + std::to_string(layout.pageSize) +
                               " pages " + std::to_string(layout.pageCount) + " first " +
                               std::to_string(layout.firstPage) + "\n";
    VM_RETURN_IF_FAILED(writeRawFile((base + ".hdr").c_str(), header.data(), header.size()));
    vm::Float4* positions = nullptr;
    vm::VertexRecord* vertexRecords = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &vertexRecords, &vl));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    const double* origin = mesh->getOrigin();
    std::string obj;
    char line[160];
    for (std::uint32_t i = 0; i < vl.words[0]; ++i) {
        // Adding the double origin makes the sum a double, so the vertex returns to the source
        // file's coordinates without first being rounded to float. Nine significant digits are
        // printed.
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", positions[i].x + origin[0], positions[i].y + origin[1],
                      positions[i].z + origin[2]);
        obj += line;
    }
    for (std::uint32_t i = 0; i < tl.words[0]; ++i) {
        // OBJ counts vertices from 1, the mesh from 0.
        std::snprintf(line, sizeof line, "f %u %u %u\n", triangles[i].v[0] + 1, triangles[i].v[1] + 1,
                      triangles[i].v[2] + 1);
        obj += line;
    }
    return writeRawFile((base + ".obj").c_str(), obj.data(), obj.size());
}

// The component of the scene's tie points: one camera per image, each point
// with the images that observe it (their indices in the scene's order).
HRESULT makeSceneComponent(const DepthMapRun* run, vm::IComponent** out)
{
    // A fixed id, so repeated runs build components with the same one.
    constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
    vm::Holder<vm::IInputRecordTable> table;
    VM_RETURN_IF_FAILED(vm::createInputRecordTable(table.put()));
    // Without a run the component is created with zero counts, and there are no arrays to fill.
    if (!run)
        return vm::createComponent(kRunId, 0x102, 0, 0, 0, 0, table.get(), out);
    const DepthMapPoints& p = run->points;
    // The observation array gets one entry per element of trackImages. The loop below advances
    // through it by the track counts, so these must not add up to more than that.
    VM_RETURN_IF_FAILED(vm::createComponent(kRunId, 0x102, run->names.size(), p.points.size(), 0, p.trackImages.size(),
                                            table.get(), out));
    vm::TrackPoint* points = nullptr;
    vm::PointObservation* observations = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED((*out)->getPoints(&points, &n));
    VM_RETURN_IF_FAILED((*out)->getObservations(&observations, &n));
    for (std::size_t k = 0; k < p.points.size(); ++k) {
        vm::TrackPoint& t = points[k];
        t = vm::TrackPoint{};
        t.position[0] = p.points[k].x;
        t.position[1] = p.points[k].y;
        t.position[2] = p.points[k].z;
        t.position[3] = 1.0;
        t.referenceIndex = -1;
        t.observationCount = p.tracks[k].count;
        // Taken before the inner loop moves the cursor on, so each point refers to its own run
        // inside the shared array. With track counts 3 and 2, the first point starts at entry 0
        // and the second at entry 3.
        t.observations = observations;
        for (std::uint32_t i = 0; i < p.tracks[k].count; ++i)
            *observations++ = vm::PointObservation{p.trackImages[p.tracks[k].first + i], 0, 0.0f, 0.0f};
    }
    return S_OK;
}

// Prints the result line on stdout, where the command's other figures go, and turns the HRESULT
// into an exit code. Any success code gives 0, not just S_OK.
int result(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
}

} // namespace

// Lets other sources create the cancelling sink, whose class is local to this one. The from value
// counts queries from 1, as for --cancel-after.
HRESULT createUnwrapCancelSink(vm::IProgressReportCallback** out, std::uint64_t from)
{
    return vm::createObject<vm::IProgressReportCallback, CancelFrom>(out, from);
}

// Reports two outcomes separately. False means the mesh could not be read: a message is already
// printed and stored is left untouched. True means it was read, and stored then tells whether
// building the model worked. The parts count must be at least 1.
bool readUnwrapMesh(const char* name, vm::IFileDiskCache* cache, std::uint32_t parts,
                    vm::Holder<vm::IReconstruction>& model, HRESULT* stored)
{
    SourceMesh source;
    if (!readMesh(name, source))
        return false;
    *stored = storeSlices(cache, source, parts, model);
    return true;
}

// Makes the local writePart available to other sources, with the same four output files.
HRESULT writeUnwrapPart(const std::string& out, std::uint32_t index, vm::IModelObject* part)
{
    return writePart(out, index, part);
}

// Returns 2 for a bad command line, 1 for a failed run and 0 for success. After the setup, steps
// are chained through hr instead of returning early, so that the scratch cache is always closed
// and removed at the end.
int runUnwrap(int argc, char** argv)
{
    // Looked for before anything else is parsed, because the option loop below would reject it as
    // unknown. The legacy command receives the untouched argument list.
    for (int i = 3; i < argc; ++i)
        if (std::string(argv[i]) == "--legacy")
            return runUnwrapLegacy(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "vmprobe unwrap: bad arguments (see vmprobe help)\n");
        return 2;
    }
    vm::UnwrapParameters parameters{1e30f, 0, 0, 0.0f, 0.0f, 0.0f, false};
    std::uint64_t parts = 1, cancelAfter = 0;
    const char* scene = nullptr;
    const char* pointsFile = nullptr;
    // Side, gutter and texel size have no usable default: they start at zero, and these flags
    // record that real values were given.
    bool haveSide = false, haveGutter = false, haveTexel = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        std::uint64_t value = 0;
        bool ok = false;
        if (a == "--side" && i + 1 < argc) {
            // The flag takes the outcome of the parse, and a failed parse leaves the command right
            // below, so past the loop a true flag means a valid value.
            ok = haveSide = parseDecimalCount(argv[++i], 1u << 16, &value);
            parameters.textureSide = static_cast<std::uint32_t>(value);
        } else if (a == "--gutter" && i + 1 < argc) {
            ok = haveGutter = parseDecimalCount(argv[++i], 1024, &value);
            parameters.gutter = static_cast<std::int32_t>(value);
        } else if (a == "--texel" && i + 1 < argc) {
            ok = haveTexel = parseFloat(argv[++i], parameters.texelSize);
        } else if (a == "--parts" && i + 1 < argc) {
            // Zero parts would make the highest slice number wrap around in storeSlices.
            ok = parseDecimalCount(argv[++i], 4096, &parts) && parts > 0;
        } else if (a == "--max-edge" && i + 1 < argc) {
            ok = parseFloat(argv[++i], parameters.maxEdgeLength);
        } else if (a == "--adaptive" && i + 2 < argc) {
            parameters.adaptiveTexelSize = true;
            // The && fixes the order in which the two words are taken: the minimum first, then the
            // maximum.
            ok = parseFloat(argv[++i], parameters.minTexelSize) && parseFloat(argv[++i], parameters.maxTexelSize);
        } else if (a == "--scene" && i + 1 < argc) {
            scene = argv[++i];
            ok = true;
        } else if (a == "--points" && i + 1 < argc) {
            pointsFile = argv[++i];
            ok = true;
        } else if (a == "--cancel-after" && i + 1 < argc) {
            // Zero is refused because cancelAfter at 0 means that no cancelling was asked for.
            ok = parseDecimalCount(argv[++i], UINT32_MAX, &cancelAfter) && cancelAfter > 0;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe unwrap: bad option '%s'\n", a.c_str());
            return 2;
        }
    }
    if (!haveSide || !haveGutter || !haveTexel) {
        std::fprintf(stderr, "vmprobe unwrap: --side, --gutter and --texel are needed\n");
        return 2;
    }
    // The adaptive mode needs both the cameras and the tie points. In the fixed mode the two
    // options are accepted but not used.
    if (parameters.adaptiveTexelSize && (!scene || !pointsFile)) {
        std::fprintf(stderr, "vmprobe unwrap: --adaptive needs --scene and --points\n");
        return 2;
    }
    SourceMesh source;
    if (!readMesh(argv[1], source))
        return 1;
    // The options and the cell layout are tried out before any folder is made, so unsuitable
    // values end with a result line and no output folder.
    const HRESULT checked = vm::checkUnwrapOptions(vm::makeUnwrapOptions(parameters));
    vm::ChartCellLayout layout{};
    // The option check's own code is reported if it failed; a failed layout alone is reported as
    // E_INVALIDARG.
    if (FAILED(checked) || FAILED(vm::makeChartCellLayout(parameters.textureSide, parameters.gutter, &layout)))
        return result(FAILED(checked) ? checked : E_INVALIDARG);
    // The scene's cameras and tie points in the adaptive mode; the images
    // are named, not decoded.
    DepthMapRun run;
    if (parameters.adaptiveTexelSize) {
        DepthMapRunInputs inputs;
        inputs.command = "unwrap";
        inputs.scene = scene;
        inputs.points = pointsFile;
        inputs.decodeOnUse = true;
        if (!readDepthMapInputs(inputs, run))
            return 1;
    }
    const std::string out = argv[2];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    const std::string cacheFolder = out + "/scratch-cache";
    // Clears what an interrupted earlier run may have left, so the new cache does not start on old
    // files.
    std::filesystem::remove_all(cacheFolder, error);
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(cacheFolder).c_str(), cache.put());
    vm::Holder<vm::IReconstruction> model;
    if (SUCCEEDED(hr))
        hr = storeSlices(cache.get(), source, static_cast<std::uint32_t>(parts), model);
    // The component and its cameras in the model's frame.
    vm::Holder<vm::IComponent> component;
    vm::Holder<vm::IModelCameraSet> cameras;
    if (SUCCEEDED(hr))
        hr = makeSceneComponent(parameters.adaptiveTexelSize ? &run : nullptr, component.put());
    vm::SimilarityTransform toModel{};
    // The transform is derived from both the model and the component, so it can only be computed
    // once both exist; the camera set after it takes it as input.
    if (SUCCEEDED(hr))
        hr = vm::componentToModelSimilarity(model.get(), component.get(), &toModel);
    if (SUCCEEDED(hr))
        hr = vm::createModelCameraSet(cameras.put(), parameters.adaptiveTexelSize ? run.cameras.get() : nullptr,
                                      &toModel);
    int code = 1;
    if (SUCCEEDED(hr)) {
        vm::Holder<vm::IProgressReportCallback> sink;
        // Without --cancel-after the sink stays empty and the unwrap is given a null callback.
        if (cancelAfter)
            hr = vm::createObject<vm::IProgressReportCallback, CancelFrom>(sink.put(), cancelAfter);
        vm::UnwrapResult fill{};
        double seconds = 0;
        if (SUCCEEDED(hr))
            hr = vm::unwrapChartsFromParameters(parameters, component.get(), cameras.get(), model.get(), sink.get(),
                                                &fill, &seconds);
        std::uint32_t pages = 0, textured = 0;
        // Runs after a failed or cancelled unwrap too, so that the textured count shows how many
        // parts had received a map by then.
        for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
            vm::Holder<vm::IModelObject> part;
            if (FAILED(model->getModel(i, part.put())) || !part->hasTextureMap())
                continue;
            ++textured;
            vm::TextureMapLayout l{};
            // The page total is the highest end of any part's page range. Parts with first 0,
            // count 2 and first 2, count 3 give max(2, 5) = 5. A map without pages is left out, so
            // its first page cannot raise the total.
            if (SUCCEEDED(part->getTextureMapHeader(&l)) && l.pageCount)
                pages = std::max(pages, l.firstPage + l.pageCount);
        }
        // Printed whether or not the unwrap succeeded. After a failure to create the sink, the
        // fill and time lines show their initial zeros.
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        std::printf("fill %.6f %.6f %.6f %.6f\n", fill.meanCoveredFill, fill.meanOccupiedFill, fill.lastCoveredFill,
                    fill.lastOccupiedFill);
        std::printf("pages %u\n", pages);
        std::printf("time %.6f\n", seconds);
        if (cancelAfter)
            std::printf("textured %u\n", textured);
        if (SUCCEEDED(hr)) {
            // The page images must be in the model before the checkerboard is applied to them.
            hr = addBlankPages(model.get(), pages, parameters.textureSide);
            if (SUCCEEDED(hr))
                hr = vm::applyCheckerboardTextures(64, model.get());
            vm::UvOverlapCounts counts{};
            if (SUCCEEDED(hr))
                hr = vm::checkUvOverlaps(model.get(), &counts);
            if (SUCCEEDED(hr))
                std::printf("overlaps %llu %llu %llu\n", static_cast<unsigned long long>(counts.count),
                            static_cast<unsigned long long>(counts.interCount),
                            static_cast<unsigned long long>(counts.intraCount));
            // The loop ends at the first part that fails, keeping that part's error in hr.
            for (std::uint32_t i = 0; SUCCEEDED(hr) && i < model->getModelCount(); ++i) {
                vm::Holder<vm::IModelObject> part;
                hr = model->getModel(i, part.put());
                if (SUCCEEDED(hr))
                    hr = writePart(out, i, part.get());
            }
            // A second result line, printed only when a step after a successful unwrap failed. A
            // failed unwrap is therefore recognised by its single result line, this case by two.
            if (FAILED(hr))
                std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        }
        code = FAILED(hr) ? 1 : 0;
    } else {
        // The setup failed before the unwrap, so only the result line is printed, without fill,
        // pages or time.
        code = result(hr);
    }
    // The order matters: the model was built on the cache and is released first, then the cache is
    // closed and released, and only then is its folder deleted, since Windows does not delete
    // files that are held open without delete sharing.
    model.reset();
    if (cache)
        (void)cache->close();
    cache.reset();
    std::filesystem::remove_all(cacheFolder, error);
    std::fflush(stdout);
    return code;
}

} // namespace vmprobe
