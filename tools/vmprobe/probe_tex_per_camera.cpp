// tex-accumulate and tex-rank: the second pass's colouring of one block
// from one camera, and the scoring and ordering of one part's cameras, over
// hand-written case files.
#include "applications/core/geometry/mesh_normals.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/records/block_camera_colouring.h"
#include "applications/texturing/records/block_camera_order.h"
#include "applications/texturing/records/part_camera_scores.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Limits crop rectangles and pages alike. At 16384 a side, four bytes per pixel come to 2^30
// bytes, which keeps the size arithmetic below well within 64 bits.
constexpr std::uint32_t kMaxSide = 1u << 14;
// Counts the candidate layers only; layer 0 comes on top of them.
constexpr std::uint32_t kMaxLayers = 8;

// Relative names are taken from the case file's folder, not the working directory: "crop.raw"
// named in "cases/a.txt" becomes "cases/crop.raw". Without a slash in the case path the name is
// used unchanged.
std::string resolvedPath(const std::string& casePath, const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    const std::size_t slash = casePath.rfind('/');
    return slash == std::string::npos ? name : casePath.substr(0, slash + 1) + name;
}

// "camera" and 35 numbers: K, R, t, the 11 lens values, width, height,
// weight.
bool readCamera(std::istringstream& in, vm::TexturingCamera& c)
{
    c = vm::TexturingCamera{};
    // The eleven lens values are written through this one pointer, so the intrinsics must keep
    // them as consecutive doubles beginning with `focal`.
    double* lens = &c.intrinsics.focal;
    for (double& v : c.projection)
        if (!(in >> v))
            return false;
    for (double& v : c.rotation)
        if (!(in >> v))
            return false;
    for (double& v : c.translation)
        if (!(in >> v))
            return false;
    for (int i = 0; i < 11; ++i)
        if (!(in >> lens[i]))
            return false;
    double w = 0, h = 0, weight = 0;
    // The limits keep the casts to 32 bits below in range, and the negated form also refuses NaN.
    // Width and height are read as doubles, so a fraction is accepted and then cut off.
    if (!(in >> w >> h >> weight) || !(w >= 0 && w <= 1e9) || !(h >= 0 && h <= 1e9))
        return false;
    c.width = static_cast<std::uint32_t>(w);
    c.height = static_cast<std::uint32_t>(h);
    c.weight = static_cast<float>(weight);
    return true;
}

// Only a '#' in the first column makes a comment. A line of blanks is kept, and both commands then
// refuse it as an unknown line. False means the file could not be opened; an empty file gives no
// lines and true.
bool readLines(const char* path, std::vector<std::string>& lines)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return true;
}

// A texel set that lays every texel out as its own one-texel rectangle at
// its page place.
class CaseTexels final : public vm::ComObject<CaseTexels, vm::ITexelSampleSet> {
public:
    std::vector<vm::TexelRun> runs;
    std::vector<vm::TexelRow> rows;
    std::vector<vm::TexelBlock> blocks;
    std::vector<vm::SurfaceTexel> texels;
    // The four vectors grow together, so one index t names the texel, its run, its row and its
    // block. A third call with (5, 7) has t = 2 and adds run {0, 2, 1}, row {2, 1} and block {5,
    // 7, 1, 1, 2, 1}. An entry added to one vector alone would break this.
    void add(std::uint32_t x, std::uint32_t y)
    {
        const auto t = static_cast<std::uint32_t>(texels.size());
        // Left at its defaults; the position and normal travel separately, in the record's
        // texelPoints.
        texels.emplace_back();
        runs.push_back({0, t, 1});
        rows.push_back({t, 1});
        blocks.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 1, 1, t, 1});
    }
    std::uint64_t GetByteSize() override { return 0; }
    std::uint64_t GetTexelCount() override { return texels.size(); }
    HRESULT GetTexels(std::uint32_t* n, vm::SurfaceTexel** r) override { return give(texels, n, r); }
    HRESULT GetTexelValues(std::uint32_t*, std::uint32_t**) override { return E_NOTIMPL; }
    HRESULT GetRuns(std::uint32_t* n, vm::TexelRun** r) override { return give(runs, n, r); }
    HRESULT GetRows(std::uint32_t* n, vm::TexelRow** r) override { return give(rows, n, r); }
    HRESULT GetBlocks(std::uint32_t* n, vm::TexelBlock** r) override { return give(blocks, n, r); }

private:
    // Hands out the vector's own storage without a copy. The pointer holds only until the next
    // add(), which is why the texel lines are all read before the routine runs.
    template <class T>
    static HRESULT give(std::vector<T>& v, std::uint32_t* n, T** r)
    {
        *n = static_cast<std::uint32_t>(v.size());
        *r = v.data();
        return S_OK;
    }
};

// One page of side `side` in layers 0 .. n.
class CasePages final : public vm::ComObject<CasePages, vm::ITexturePageSet> {
public:
    // Filled by the "pages" line with n + 1 images, where index k is the layer of candidate k. It
    // stays empty until then, which the case reader uses to tell whether pages were given.
    std::vector<vm::Holder<vm::IRasterImage>> layers;
    std::uint32_t side = 0;
    std::uint32_t layerCount() override { return static_cast<std::uint32_t>(layers.size()); }
    std::uint32_t textureSide() override { return side; }
    std::uint32_t textureCount() override { return 1; }
    // The images live as long as this object, so counting, opening, closing and finishing pages
    // have nothing to do and report success.
    HRESULT countPageReferences() override { return S_OK; }
    HRESULT openPartPages(bool, std::uint32_t) override { return S_OK; }
    HRESULT closePartPages(std::uint32_t) override { return S_OK; }
    HRESULT pageImage(std::uint32_t layer, std::uint32_t page, vm::IRasterImage** out) override
    {
        *out = nullptr;
        // S_FALSE counts as success under SUCCEEDED, so a caller has to look at the null `out` to
        // learn that there is no page.
        if (page != 0 || layer >= layers.size() || !layers[layer])
            return S_FALSE;
        return layers[layer].copyTo(out);
    }
    HRESULT finishPages(bool) override { return S_OK; }
    std::uint32_t countDistinctPages(std::uint32_t, const std::uint32_t*) override { return 1; }
    // Four bytes per pixel over the layers: side 256 with three layers gives 786432. The 4ull
    // makes the whole product 64-bit.
    std::uint64_t pageBytes() override { return 4ull * side * side * layers.size(); }
};

// Returns the exit status so that callers can print and leave in one statement. Usage errors of
// both commands end with 1 as well.
int failCase(const char* what)
{
    std::fprintf(stderr, "tex: %s\n", what);
    return 1;
}

} // namespace

// Reads the case, sets up a work record for a single camera, runs the routine chosen by the model
// code once, and prints the three bands of each texel. Case lines may come in any order, except
// that "pages" must precede the first "texel".
int runTexAccumulate(int argc, char** argv)
{
    if (argc < 2)
        return failCase("usage: vmprobe tex-accumulate CASE");
    std::vector<std::string> lines;
    if (!readLines(argv[1], lines))
        return failCase("cannot read the case");
    vm::CameraModelCode code = 0;
    bool haveModel = false, haveCamera = false, haveCrop = false;
    vm::TexturingCameraArray cameras;
    if (FAILED(cameras.reallocate(1)))
        return failCase("out of memory");
    double origin[3] = {};
    vm::PixelRect crop{};
    std::vector<std::uint8_t> pixels;
    vm::Holder<CasePages> pages(new CasePages);
    std::uint32_t n = 0;
    vm::Holder<CaseTexels> texels(new CaseTexels);
    std::vector<vm::TexelPoint> points;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "model") {
            in >> std::hex >> code;
            // A model code that does not parse is not reported here; the flag stays false and the
            // check for missing lines after the loop ends the run.
            haveModel = !in.fail();
        } else if (key == "camera") {
            // There is one camera slot, so a second camera line replaces the first.
            haveCamera = readCamera(in, cameras.data()[0]);
            if (!haveCamera)
                return failCase("bad camera line");
        } else if (key == "origin") {
            if (!(in >> origin[0] >> origin[1] >> origin[2]))
                return failCase("bad origin line");
        } else if (key == "crop") {
            std::string file;
            if (!(in >> crop.x0 >> crop.y0 >> crop.x1 >> crop.y1 >> file))
                return failCase("bad crop line");
            // Both corners belong to the rectangle: x0 = 10 and x1 = 19 make a width of 10. The
            // corners are widened to 64 bits first so that extreme values cannot overflow the
            // subtraction.
            const std::int64_t w = std::int64_t(crop.x1) - crop.x0 + 1, h = std::int64_t(crop.y1) - crop.y0 + 1;
            if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
                return failCase("bad crop rectangle");
            std::ifstream raw(resolvedPath(argv[1], file), std::ios::binary);
            pixels.assign(std::size_t(w * h * 4), 0);
            // A file that is too short fails, while bytes beyond the rectangle are ignored.
            if (!raw || !raw.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size())))
                return failCase("crop file shorter than its rectangle");
            haveCrop = true;
        } else if (key == "pages") {
            // A second pages line is refused, because texels already written would belong to
            // images of another size.
            if (!(in >> pages->side >> n) || pages->side == 0 || pages->side > kMaxSide || n == 0 || n > kMaxLayers ||
                !pages->layers.empty())
                return failCase("bad pages line");
            // One more than n, since the candidates are numbered from 1 and layer 0 has its own
            // place.
            pages->layers.resize(n + 1);
            for (auto& layer : pages->layers)
                if (FAILED(vm::createRgba8Image(pages->side, pages->side, layer.put())))
                    return failCase("out of memory");
        } else if (key == "texel") {
            double x, y, z;
            std::uint32_t normal = 0, tx = 0, ty = 0;
            // Only the normal is hexadecimal. Without the switch back to decimal, a page position
            // of "10" would be read as 16.
            if (pages->layers.empty() || !(in >> x >> y >> z >> std::hex >> normal >> std::dec >> tx >> ty))
                return failCase("bad texel line (or texel before pages)");
            // The pixel store below indexes by ty * side + tx without a check of its own, so this
            // test has to come first.
            if (tx >= pages->side || ty >= pages->side)
                return failCase("texel-space position past the page");
            for (std::uint32_t k = 1; k <= n; ++k) {
                std::string e;
                unsigned b, g, r, s;
                char tail = 0;
                // The trailing %c catches leftovers: "1:2:3:4x" converts five fields instead of
                // four and is refused.
                if (!(in >> e) || std::sscanf(e.c_str(), "%u:%u:%u:%u%c", &b, &g, &r, &s, &tail) != 4 || b > 255 ||
                    g > 255 || r > 255 || s > 255)
                    return failCase("bad candidate entry");
                // Packs the entry with b in the lowest byte: 10:20:30:255 becomes 0xFF1E140A.
                // Entry k goes to layer k, so layer 0 is not written here.
                static_cast<std::uint32_t*>(
                    pages->layers[k]->getPixels())[std::uint64_t(ty) * pages->side + tx] = b | g << 8 | r << 16 |
                                                                                           s << 24;
            }
            // Added in the same step as the point below, so that texel i and point i stay the same
            // thing; the region list and the bands rely on that index.
            texels->add(tx, ty);
            points.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), normal});
        } else {
            return failCase("unknown case line");
        }
    }
    if (!haveModel || !haveCamera || !haveCrop || pages->layers.empty())
        return failCase("the case needs model, camera, crop and pages lines");
    const vm::SecondPassCameraRoutine routine = vm::secondPassCameraRoutine(code);
    if (!routine)
        return failCase("no instance serves the model code");

    // Of the case, this mesh takes only the origin, which is zero when no origin line was given.
    vm::Holder<vm::IPartMesh> mesh;
    if (FAILED(vm::allocatePartMesh(mesh.put(), origin, vm::makeVertexLayout(0, 0, 0), vm::makeTriangleLayout(0, 0), 0,
                                    0)))
        return failCase("cannot make the block mesh");
    // The record borrows the camera array and the point data by raw pointer. Both are complete by
    // now and must not grow or go away before the routine has returned.
    vm::AccumulatingWorkRecord record;
    record.cameras = &cameras;
    record.blockMesh = mesh;
    record.texels = vm::Holder<vm::ITexelSampleSet>(texels.get());
    record.atlas = vm::Holder<vm::ITexturePageSet>(pages.get());
    record.texelPoints = points.data();
    record.texelPointCount = static_cast<std::uint32_t>(points.size());
    // Lists each texel, so none is left out of the region being coloured.
    for (std::uint32_t i = 0; i < points.size(); ++i)
        record.inRegion.push_back(i);
    // One entry per texel, starting from zero, so the printed sums come from this single call
    // alone.
    for (auto& band : record.bands)
        if (FAILED(band.reallocateFilled(points.size(), 0)))
            return failCase("out of memory");
    vm::CountedBuffer<std::uint8_t> scratch;
    vm::SecondPassCameraScratch scratchRecord;
    // The one crop rectangle fills both rectangle arguments, and `pixels` holds exactly its area.
    const HRESULT hr = routine(scratchRecord, record, scratch, 0, crop, pixels.data(), 1, crop, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "tex-accumulate: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        std::printf("texel %u", i);
        const char* names[3] = {"high", "middle", "low"};
        for (int b = 0; b < 3; ++b) {
            // Nine significant digits are enough to restore a float exactly, so outputs can be
            // compared as text.
            const vm::Float4& a = record.bands[b].data()[i];
            std::printf(" %s %.9g %.9g %.9g %.9g", names[b], a.x, a.y, a.z, a.w);
        }
        std::printf("\n");
    }
    std::printf("samples %llu\n", static_cast<unsigned long long>(scratchRecord.samples));
    return 0;
}

// Works in two steps over the same candidates: scorePartCameras gives each a pair of scores, then
// orderBlockCameras sorts window records by them. Indices in the case are checked only after the
// whole file is read, so its lines may refer to cameras and points that come later.
int runTexRank(int argc, char** argv)
{
    if (argc < 2)
        return failCase("usage: vmprobe tex-rank CASE");
    std::vector<std::string> lines;
    if (!readLines(argv[1], lines))
        return failCase("cannot read the case");
    std::vector<vm::TexturingCamera> cameras;
    std::vector<vm::CameraObservationEntry> table;
    std::vector<vm::Float4> points;
    std::vector<std::uint32_t> observations, candidates;
    std::vector<vm::Vector4f> vertices;
    std::vector<vm::MeshTriangle> triangles;
    vm::PartScoringInput part;
    // Without a limit line the largest 32-bit value stands, which no candidate list here comes
    // near.
    std::uint32_t limit = 0xFFFFFFFFu;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> pending; // owner, points
    // Runs parallel to `pending`: entry i is the camera whose owner and points are held there.
    std::vector<std::uint32_t> pendingCamera;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "camera") {
            vm::TexturingCamera c;
            if (!readCamera(in, c))
                return failCase("bad camera line");
            cameras.push_back(c);
        } else if (key == "origin") {
            if (!(in >> part.origin[0] >> part.origin[1] >> part.origin[2]))
                return failCase("bad origin line");
        } else if (key == "frame") {
            for (double& v : part.boxFrame)
                if (!(in >> v))
                    return failCase("bad frame line");
        } else if (key == "box") {
            if (!(in >> part.scoringBoxMin[0] >> part.scoringBoxMin[1] >> part.scoringBoxMin[2] >>
                  part.scoringBoxMax[0] >> part.scoringBoxMax[1] >> part.scoringBoxMax[2]))
                return failCase("bad box line");
        } else if (key == "limit") {
            if (!(in >> limit))
                return failCase("bad limit line");
        } else if (key == "candidates") {
            std::uint32_t c;
            while (in >> c)
                candidates.push_back(c);
            // The loop above stops on any failed read. Reaching the end of the line means the list
            // was complete, whereas "3 1 x" stops before the end and is refused. Several
            // candidates lines add up to one list.
            if (!in.eof())
                return failCase("bad candidates line");
        } else if (key == "point") {
            float x, y, z;
            if (!(in >> x >> y >> z))
                return failCase("bad point line");
            points.push_back({x, y, z, 1.0f});
        } else if (key == "obs") {
            std::uint32_t camera = 0, owner = 0, p = 0;
            if (!(in >> camera >> owner))
                return failCase("bad obs line");
            std::vector<std::uint32_t> list;
            while (in >> p)
                list.push_back(p);
            // Same test as for candidates: a word that is not a number leaves the stream short of
            // its end. An obs line without points is valid.
            if (!in.eof())
                return failCase("bad obs line");
            pendingCamera.push_back(camera);
            pending.push_back({owner, std::move(list)});
        } else if (key == "mesh") {
            // Reads only the "v" and "f" lines of an OBJ file and skips the other tags. A face may
            // name only vertices that precede it.
            std::string file;
            in >> file;
            std::ifstream obj(resolvedPath(argv[1], file));
            if (!obj)
                return failCase("cannot read the mesh");
            std::string objLine;
            while (std::getline(obj, objLine)) {
                std::istringstream o(objLine);
                std::string tag;
                o >> tag;
                if (tag == "v") {
                    float x, y, z;
                    if (!(o >> x >> y >> z))
                        return failCase("bad mesh vertex");
                    vertices.push_back({x, y, z, 1.0f});
                } else if (tag == "f") {
                    vm::MeshTriangle t{};
                    for (std::uint32_t& v : t.v) {
                        std::string corner;
                        if (!(o >> corner))
                            return failCase("bad mesh face");
                        // strtol stops at the slash, so the corner "7/2/5" gives 7 and is stored
                        // as 6, OBJ counting from 1. Text that is no number gives 0, and relative
                        // indices are negative; the range test refuses both.
                        const long index = std::strtol(corner.c_str(), nullptr, 10);
                        if (index < 1 || std::uint64_t(index) > vertices.size())
                            return failCase("mesh face index out of range");
                        v = static_cast<std::uint32_t>(index - 1);
                    }
                    triangles.push_back(t);
                }
            }
        } else {
            return failCase("unknown case line");
        }
    }
    // Every camera has an entry naming itself unless the case says
    // otherwise.
    table.resize(cameras.size());
    // The entry's second field is the owner, the third the start in the observation list and the
    // fourth the length; here the camera itself with an empty range.
    for (std::uint32_t c = 0; c < cameras.size(); ++c)
        table[c] = {0, c, 0, 0};
    // Packs the separate lists into one. Two lines with 3 and 2 points give their cameras the
    // ranges (0, 3) and (3, 2). A later line for the same camera replaces its entry, and the
    // earlier points stay in the list without being referred to.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::uint32_t c = pendingCamera[i];
        if (c >= cameras.size())
            return failCase("obs line names no camera");
        for (std::uint32_t p : pending[i].second)
            if (p >= points.size())
                return failCase("obs line names no point");
        // The start is the list's size before the insert below; swapping the two steps would point
        // each range past its own points.
        table[c] = {0, pending[i].first, static_cast<std::uint32_t>(observations.size()),
                    static_cast<std::uint32_t>(pending[i].second.size())};
        observations.insert(observations.end(), pending[i].second.begin(), pending[i].second.end());
    }
    for (std::uint32_t c : candidates)
        if (c >= cameras.size())
            return failCase("candidate names no camera");
    std::vector<vm::Vector4f> normals(vertices.size());
    vm::computeVertexNormals(static_cast<std::uint32_t>(vertices.size()), vertices.data(),
                             static_cast<std::uint32_t>(triangles.size()), triangles.data(), normals.data());
    // Repacked as the scorer's input type, with w = 1 for positions and 0 for normals.
    std::vector<vm::Float4> v4(vertices.size()), n4(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        v4[i] = {vertices[i].x, vertices[i].y, vertices[i].z, 1.0f};
        n4[i] = {normals[i].x, normals[i].y, normals[i].z, 0.0f};
    }
    // The input takes bare pointers into the local vectors, so none of them may be resized between
    // here and the end of scorePartCameras.
    part.cameras = cameras.data();
    part.cameraCount = static_cast<std::uint32_t>(cameras.size());
    part.observationTable = table.data();
    part.points = points.data();
    part.pointCount = static_cast<std::uint32_t>(points.size());
    part.observationList = observations.data();
    part.observationCount = static_cast<std::uint32_t>(observations.size());
    part.vertices = v4.data();
    part.normals = n4.data();
    part.vertexCount = static_cast<std::uint32_t>(vertices.size());
    part.candidates = candidates.data();
    part.candidateCount = static_cast<std::uint32_t>(candidates.size());
    part.team = vm::ParallelTeam::ofThisThread();
    // One pair per candidate, in the order of the case, so scores[s] belongs to candidates[s].
    std::vector<vm::CameraScorePair> scores(candidates.size());
    HRESULT hr = vm::scorePartCameras(part, scores.data());
    if (FAILED(hr)) {
        std::fprintf(stderr, "tex-rank: scores 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Seventeen significant digits restore a double exactly.
    for (std::size_t s = 0; s < candidates.size(); ++s)
        std::printf("score %u %.17g %.17g\n", candidates[s], scores[s].primary, scores[s].fallback);

    // The ordering works on an atlas page, and a page is created for a model object, so one is
    // made with a fixed box and the part's origin. The box takes no part in the scores, which are
    // already computed.
    const vm::PartBox box{{-1, -1, -1, 1}, {1, 1, 1, 1}};
    vm::Holder<vm::IModelObject> entity;
    hr = vm::createModelObject(0, box, part.origin, nullptr, entity.put());
    // Built in candidate order, because orderBlockCameras receives the scores as a separate array
    // and record s has to line up with scores[s].
    std::vector<vm::ImageWindowRecord> records(candidates.size());
    for (std::size_t s = 0; s < candidates.size(); ++s)
        records[s].camera = candidates[s];
    vm::Holder<vm::IAtlasPage> page;
    if (SUCCEEDED(hr))
        hr = vm::createAtlasPage(page.put(), entity.get(), vm::Box{}, static_cast<std::uint32_t>(records.size()),
                                 records.data());
    std::uint32_t kept = 0;
    // With no candidates a null pointer is passed explicitly, since data() of an empty vector may
    // be anything.
    if (SUCCEEDED(hr))
        hr = vm::orderBlockCameras(page.get(), scores.empty() ? nullptr : scores.data(), limit, &kept);
    std::uint32_t count = 0;
    const vm::ImageWindowRecord* ordered = nullptr;
    if (SUCCEEDED(hr))
        hr = page->GetWindowRecords(&count, &ordered);
    // One check serves the whole chain from the model object to the fetched records; the steps
    // after a failure are skipped, so hr still holds the first error.
    if (FAILED(hr)) {
        std::fprintf(stderr, "tex-rank: order 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::string line = "order";
    // The records are read back from the page in their new order, and the kept count ends the same
    // line.
    for (std::uint32_t i = 0; i < count; ++i)
        line += " " + std::to_string(ordered[i].camera);
    std::printf("%s kept %u\n", line.c_str(), kept);
    return 0;
}

} // namespace vmprobe
