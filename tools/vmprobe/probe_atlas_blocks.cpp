// atlas-blocks and lens-window: the atlas block set of one part mesh seen
// by pinhole cameras from camera files, with its pages, and the source
// window of one camera model.
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/texturing/atlas/atlas_page.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_part_mesh_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// from_chars does not take a leading plus sign, so one is stepped over first. The whole text must
// be used up: "1.5x" is refused, and so are an empty text, a lone "+", and "inf" or "nan", which
// parse but are not finite. *out may already have been written when the result is false, so read
// it only after true.
bool parseNumber(const char* text, double* out)
{
    const char* end = text + std::strlen(text);
    if (text < end && *text == '+')
        ++text;
    const auto r = std::from_chars(text, end, *out);
    return text < end && r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

// Decimal unless the text starts with 0x: "0x10" gives 16 and "010" gives 10. A bare "0x" is too
// short for the prefix test, is read as decimal and is refused for the leftover x. Signs and
// values beyond 64 bits are refused as well.
bool parseCount(const char* text, std::uint64_t* out)
{
    const char* end = text + std::strlen(text);
    int base = 10;
    if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        base = 16;
    }
    const auto r = std::from_chars(text, end, *out, base);
    return text < end && r.ec == std::errc() && r.ptr == end;
}

// The cameras of the scene: pinhole, full K (model 0x200), depth range
// 0.01 to 100, all used for texturing.
class SceneCameras final : public vm::ComObject<SceneCameras, vm::IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t downscale,
                                 vm::CameraDescription* out) override
    {
        if (!out)
            return E_POINTER;
        // The negative test comes first so that the cast to an unsigned size is made only for an
        // index that is zero or more.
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
    vm::CameraModelCode GetPixelModelCode() override { return 0x200; }
    // The index is unsigned here, unlike in the two camera getters above, so the upper bound is
    // the only test it needs.
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        if (image >= cameras.size())
            return E_INVALIDARG;
        *nearDepth = 0.01f;
        *farDepth = 100.0f;
        return S_OK;
    }

    // The position in this vector is the camera index that the methods above take. loadScene fills
    // it before the scene is handed to the atlas code.
    std::vector<vm::CameraDescription> cameras;
};

// Appends one camera per file and stops at the first file that does not load, leaving the earlier
// ones in the scene; the caller gives up then. A folder without camera files gives true and an
// empty scene.
bool loadScene(const char* folder, SceneCameras& scene)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::fprintf(stderr, "vmprobe atlas-blocks: cannot list '%s'\n", folder);
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The suffix is seven characters long, and the length test asks for at least one more:
        // "a.camera" is taken, a file named just ".camera" is not.
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".camera") == 0)
            names.push_back((std::filesystem::path(folder) / name).string());
    }
    // A directory is listed in no particular order, so sorting is what gives each file the same
    // camera index on every run. It is plain text order: "cam10.camera" comes before
    // "cam2.camera".
    std::sort(names.begin(), names.end());
    for (const std::string& path : names) {
        // Places used from this array: 0 to 8 the matrix K by rows, 12 to 20 the rotation, 21 to
        // 23 the camera centre, 24 and 25 the width and height. Places 9 to 11 are not read here.
        double n[kCameraNumbers];
        if (!loadCameraFile("atlas-blocks", path.c_str(), n))
            return false;
        vm::CameraDescription d;
        // Fields that are not assigned below stay zero.
        std::memset(&d, 0, sizeof d);
        for (int i = 0; i < 9; ++i)
            d.undistortedMatrix.m[i] = n[i];
        const double* r = n + 12;
        const double* c = n + 21;
        // The file's nine rotation numbers go in transposed: rotation(0, 1) comes from r[3], not
        // from r[1].
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                d.rotation(row, col) = r[3 * col + row];
        double t[3];
        // The translation is minus the rotation times the centre, so the rotation must be filled
        // first. With an identity rotation and the centre (1, 2, 3) it is (-1, -2, -3).
        for (int row = 0; row < 3; ++row)
            t[row] = -(d.rotation(row, 0) * c[0] + d.rotation(row, 1) * c[1] + d.rotation(row, 2) * c[2]);
        d.translation = {t[0], t[1], t[2]};
        d.intrinsics.focal = n[0];
        d.intrinsics.cx = n[2];
        d.intrinsics.cy = n[5];
        // The same K again as separate parameters. With n[0] = 1000 and n[4] = 1010 the aspect is
        // 1.01; a zero focal length gives 1.0 instead of a division by zero.
        d.intrinsics.aspect = n[0] != 0.0 ? n[4] / n[0] : 1.0;
        d.intrinsics.skew = n[1];
        // The sizes are read as doubles, and the cast drops any fraction.
        d.width = static_cast<std::uint32_t>(n[24]);
        d.height = static_cast<std::uint32_t>(n[25]);
        scene.cameras.push_back(d);
    }
    return true;
}

// One `uv U V` line per vertex.
bool loadUv(const char* name, std::uint32_t expected, std::vector<float>& points)
{
    std::string text;
    // Refuses to load more than 1 GiB of text.
    if (!readBoundedText(name, text, std::uint64_t(1) << 30)) {
        std::fprintf(stderr, "vmprobe atlas-blocks: cannot read '%s'\n", name);
        return false;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline still counts: eol becomes the text size, at moves past it
        // and the loop ends.
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        // The carriage return is in the list so that an empty line of a file with CRLF line ends
        // also counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        char keyword[8] = {};
        float u = 0, v = 0;
        // The width 7 leaves room for the terminator in the 8-byte keyword. The count is tested
        // before the values are stored: with 3 vertices the fourth uv line is refused at once.
        if (std::sscanf(line.c_str(), "%7s %f %f", keyword, &u, &v) != 3 || std::strcmp(keyword, "uv") != 0 ||
            !std::isfinite(u) || !std::isfinite(v) || points.size() / 2 >= expected) {
            std::fprintf(stderr, "vmprobe atlas-blocks: %s: malformed or extra uv line\n", name);
            return false;
        }
        // U and V are stored next to each other, which is why the vertex count is half the size of
        // the vector.
        points.push_back(u);
        points.push_back(v);
    }
    // Only too few lines can reach this test, as an extra one was refused in the loop.
    if (points.size() / 2 != expected) {
        std::fprintf(stderr, "vmprobe atlas-blocks: %s: %zu uv lines for %u vertices\n", name, points.size() / 2,
                     expected);
        return false;
    }
    return true;
}

// Appends to the line, starting with a space, so that several boxes can follow one another. Nine
// significant digits are enough to read the same float back. The boxes' fourth component is not
// printed.
void printBox(std::string& s, const char* label, const vm::Box& b)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, " %s %.9g %.9g %.9g %.9g %.9g %.9g", label, double(b.min.x), double(b.min.y),
                  double(b.min.z), double(b.max.x), double(b.max.y), double(b.max.z));
    s += buffer;
}

struct AtlasOptions {
    const char* uv = nullptr;
    const char* dump = nullptr;
    bool pages = false;
    // Starts from the import's parameters, so an option replaces its own field and the others keep
    // those values.
    vm::TextureBlockParams params = vm::importTextureBlockParams();
};

bool parseAtlasOptions(int argc, char** argv, AtlasOptions& o)
{
    for (int i = 3; i < argc; ++i) {
        const char* a = argv[i];
        // Tested before the value check because it is the one option without a value; otherwise a
        // trailing --pages would be refused.
        if (std::strcmp(a, "--pages") == 0) {
            o.pages = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vmprobe atlas-blocks: '%s' needs a value\n", a);
            return false;
        }
        const char* value = argv[++i];
        std::uint64_t n = 0;
        double x = 0;
        // A value that does not parse makes its own condition false, matches none of the later
        // names and ends in the last else, so "--triangles abc" is reported as a bad option.
        // Counts bound for 32-bit fields are limited before the cast, so 0x100000000 is refused
        // instead of becoming 0; --pixel-bytes has no such limit.
        if (std::strcmp(a, "--uv") == 0)
            o.uv = value;
        else if (std::strcmp(a, "--dump") == 0)
            o.dump = value;
        else if (std::strcmp(a, "--triangles") == 0 && parseCount(value, &n) && n <= 0xFFFFFFFFu)
            o.params.maxBlockTriangles = static_cast<std::uint32_t>(n);
        else if (std::strcmp(a, "--pixel-bytes") == 0 && parseCount(value, &n))
            o.params.maxFootprintBytes = n;
        else if (std::strcmp(a, "--side") == 0 && parseCount(value, &n) && n <= 0xFFFFFFFFu)
            o.params.maxFootprintSide = static_cast<std::uint32_t>(n);
        else if (std::strcmp(a, "--texel-area") == 0 && parseNumber(value, &x))
            o.params.maxBlockTexelArea = x;
        else if (std::strcmp(a, "--margin") == 0 && parseCount(value, &n) && n <= 0xFFFFFFFFu)
            o.params.pixelMargin = static_cast<std::uint32_t>(n);
        else {
            std::fprintf(stderr, "vmprobe atlas-blocks: bad option '%s %s'\n", a, value);
            return false;
        }
    }
    return true;
}

vm::Box meshBounds(const ObjMesh& obj)
{
    // The box starts inside out so that the first vertex replaces both corners: x values of 2 and
    // -1 give a minimum of -1 and a maximum of 2. A mesh without vertices keeps the inverted box.
    vm::Box b{{1e38f, 1e38f, 1e38f, 1.0f}, {-1e38f, -1e38f, -1e38f, 1.0f}};
    for (const vm::Vector4f& p : obj.positions) {
        b.min = {std::fmin(b.min.x, p.x), std::fmin(b.min.y, p.y), std::fmin(b.min.z, p.z), 1.0f};
        b.max = {std::fmax(b.max.x, p.x), std::fmax(b.max.y, p.y), std::fmax(b.max.z, p.z), 1.0f};
    }
    return b;
}

// The code goes to stdout as a "result" line, so whoever reads the output sees the failure too,
// and the failed step goes to stderr.
int failed(const char* what, HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    std::fprintf(stderr, "vmprobe atlas-blocks: %s failed (0x%08" PRIX32 ")\n", what, static_cast<std::uint32_t>(hr));
    return 1;
}

} // namespace

// Prints the blocks as they are planned, then the pages if asked for. Exit code 2 means wrong
// arguments and 1 a failed step.
int runAtlasBlocks(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vmprobe atlas-blocks MESH.obj SCENE [options]\n");
        return 2;
    }
    AtlasOptions o;
    if (!parseAtlasOptions(argc, argv, o))
        return 2;
    ObjMesh obj;
    vm::Holder<vm::ITaggedPartMesh> mesh;
    if (!loadObjPartMesh("atlas-blocks", argv[1], 0xFFFFFFFFu, obj, mesh))
        return 1;
    vm::Holder<SceneCameras> scene = vm::Holder<SceneCameras>::adopt(new (std::nothrow) SceneCameras());
    if (!scene)
        return 1;
    scene->AddRef();
    if (!loadScene(argv[2], *scene.get()))
        return 1;
    std::vector<float> uvPoints;
    std::vector<std::uint32_t> corners;
    vm::TexturePlanUv uv;
    // uv holds bare pointers into uvPoints and corners, so both vectors must stay alive and
    // unchanged while the block set and the builder use it. There is one uv per vertex, which lets
    // the triangles' own vertex indices serve as the uv corners. Without --uv a null pointer is
    // passed further down.
    if (o.uv) {
        if (!loadUv(o.uv, static_cast<std::uint32_t>(obj.positions.size()), uvPoints))
            return 1;
        for (const vm::MeshTriangle& t : obj.triangles)
            corners.insert(corners.end(), t.v, t.v + 3);
        uv = {uvPoints.data(), static_cast<std::uint32_t>(uvPoints.size() / 2), corners.data(),
              static_cast<std::uint32_t>(obj.triangles.size())};
    }
    const vm::Box root = meshBounds(obj);
    const std::uint32_t gutter = o.params.pixelMargin;
    vm::Holder<vm::IAtlasBlockSet> set;
    HRESULT hr = vm::createAtlasBlockSet(set.put(), 0, gutter, o.params, root, mesh.get(), scene.get(),
                                         o.uv ? &uv : nullptr);
    if (FAILED(hr))
        return failed("planning", hr);
    // The concrete class is needed for tightBox below. The cast is not checked at run time, so it
    // relies on createAtlasBlockSet giving an AtlasBlockSet.
    auto* blocks = static_cast<vm::AtlasBlockSet*>(set.get());
    std::string dump;
    for (;;) {
        std::uint32_t index = 0, recordCount = 0;
        vm::Box cell, expanded;
        vm::Holder<vm::ITaggedPartMesh> sub;
        const vm::ImageWindowRecord* records = nullptr;
        hr = set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records);
        if (FAILED(hr))
            return failed("a block", hr);
        // S_FALSE marks the end of the blocks. It is a success code, so the FAILED test above does
        // not catch it and it needs a test of its own.
        if (hr == S_FALSE)
            break;
        vm::Holder<vm::IBlockDescription> block;
        hr = static_cast<vm::IAtlasBlockList*>(blocks)->GetBlock(index, block.put());
        std::uint32_t owned = 0, faceCount = 0;
        const std::uint32_t* faces = nullptr;
        if (SUCCEEDED(hr))
            hr = block->GetFaces(&owned, &faceCount, &faces);
        vm::MeshDescription d;
        if (SUCCEEDED(hr))
            hr = vm::readPartMeshArrays(sub.get(), d);
        // One check covers GetBlock, GetFaces and the reading of the mesh arrays, each of which
        // ran only if the one before succeeded.
        if (FAILED(hr))
            return failed("reading a block", hr);
        std::string line = "block " + std::to_string(index);
        printBox(line, "cell", cell);
        printBox(line, "expanded", expanded);
        printBox(line, "tight", blocks->tightBox(index));
        std::printf("%s owned %u faces %u\n", line.c_str(), owned, faceCount);
        for (std::uint32_t r = 0; r < recordCount; ++r) {
            const vm::ImageWindowRecord& w = records[r];
            std::printf("record %u %u %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", index, w.camera,
                        double(w.footprint), double(w.rectangleMin[0]), double(w.rectangleMin[1]),
                        double(w.rectangleMax[0]), double(w.rectangleMax[1]), double(w.windowMin[0]),
                        double(w.windowMin[1]), double(w.windowMax[0]), double(w.windowMax[1]));
        }
        if (o.dump) {
            dump += "owned " + std::to_string(index);
            // The first owned entries of faces are the block's own triangles. Every sub-mesh
            // triangle whose source is not among them is listed as extra: with 4 and 7 owned and
            // the tags 4, 7, 9, the extra line holds 9.
            std::set<std::uint32_t> own(faces, faces + owned);
            for (std::uint32_t i = 0; i < owned; ++i)
                dump += " " + std::to_string(faces[i]);
            dump += "\nextra " + std::to_string(index);
            for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
                // Tags lead back to the triangle numbers of the source mesh; without tags the
                // position in the sub-mesh is used.
                const std::uint32_t source = d.triangleTags ? d.triangleTags[t] : t;
                if (!own.count(source))
                    dump += " " + std::to_string(source);
            }
            dump += "\n";
        }
    }
    // Written once, after the last block, so a run that fails on a block leaves no partial dump.
    if (o.dump) {
        hr = writeRawFile(o.dump, dump.data(), dump.size());
        if (FAILED(hr)) {
            reportFailure("writing", o.dump, hr);
            return 1;
        }
    }
    if (o.pages) {
        vm::AtlasParameters params{};
        // The builder gets the same block parameters, gutter, cameras and uv as the set above, so
        // the pages printed belong to the same settings as the blocks.
        params.blocks = o.params;
        params.gutter = gutter;
        params.countSelection = 0;
        vm::Holder<vm::IAtlasBuilder> builder;
        hr = vm::createAtlasBuilder(builder.put(), params, mesh.get(), scene.get(), o.uv ? &uv : nullptr);
        vm::Holder<vm::IAtlasPageList> pages;
        if (SUCCEEDED(hr))
            hr = builder->Build(pages.put());
        if (FAILED(hr))
            return failed("building the pages", hr);
        for (std::uint32_t i = 0; i < pages->GetCount(); ++i) {
            vm::Holder<vm::IAtlasPage> page;
            hr = pages->GetPage(i, page.put());
            std::uint32_t count = 0;
            const vm::ImageWindowRecord* records = nullptr;
            if (SUCCEEDED(hr))
                hr = page->GetWindowRecords(&count, &records);
            if (FAILED(hr))
                return failed("reading a page", hr);
            // The label is the page's own part index, which need not equal its place i in the
            // list.
            std::string line = "page " + std::to_string(page->getPartIndex());
            printBox(line, "box", page->GetPageBox());
            std::printf("%s records %u\n", line.c_str(), count);
        }
    }
    // Printed only when everything before it went well, so output without this line is incomplete.
    std::printf("end\n");
    return 0;
}

int runLensWindow(int argc, char** argv)
{
    // lens-window CODE W H M0..M8 F CX CY A S K1 K2 K3 K4 P1 P2 X0 Y0 X1 Y1
    constexpr int kArgs = 1 + 3 + 9 + 11 + 4;
    // kArgs adds up to 28 with the command name included: the code and image size are argv[1] to
    // argv[3], and the 24 numbers (9 + 11 + 4) start at argv[4].
    if (argc != kArgs) {
        std::fprintf(stderr,
                     "usage: vmprobe lens-window CODE W H M0 .. M8 F CX CY A S K1 K2 K3 K4 P1 P2 X0 Y0 X1 Y1\n");
        return 2;
    }
    std::uint64_t code = 0, w = 0, h = 0;
    // parseCount also takes hexadecimal, so the code can be given as 0x200. The three values are
    // held to 32 bits here because they are cast to that width below.
    if (!parseCount(argv[1], &code) || code > 0xFFFFFFFFu || !parseCount(argv[2], &w) || w > 0xFFFFFFFFu ||
        !parseCount(argv[3], &h) || h > 0xFFFFFFFFu) {
        std::fprintf(stderr, "vmprobe lens-window: bad code or image size\n");
        return 2;
    }
    double n[24];
    for (int i = 0; i < 24; ++i)
        if (!parseNumber(argv[4 + i], &n[i])) {
            std::fprintf(stderr, "vmprobe lens-window: bad number '%s'\n", argv[4 + i]);
            return 2;
        }
    const double* matrix = n;
    // n[0] to n[8] are the matrix, n[9] to n[19] the intrinsics and n[20] to n[23] the rectangle.
    // The braces assign by position, so the argument order has to match the member order of
    // CameraIntrinsics.
    vm::CameraIntrinsics k{n[9], n[10], n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19]};
    const float rectMin[4] = {static_cast<float>(n[20]), static_cast<float>(n[21]), 0, 0};
    const float rectMax[4] = {static_cast<float>(n[22]), static_cast<float>(n[23]), 0, 0};
    vm::Holder<vm::ILensWindowProjector> projector;
    const HRESULT hr = vm::createLensWindowProjector(static_cast<std::uint32_t>(code), projector.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe lens-window: no projector for code 0x%03" PRIX64 " (0x%08" PRIX32 ")\n", code,
                     static_cast<std::uint32_t>(hr));
        return 1;
    }
    // The corners have four components like the rectangle's; only the first two, x and y, are
    // printed.
    float windowMin[4], windowMax[4];
    projector->computeSourceWindow(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), matrix, k, rectMin,
                                   rectMax, windowMin, windowMax);
    std::printf("window %.9g %.9g %.9g %.9g\n", double(windowMin[0]), double(windowMin[1]), double(windowMax[0]),
                double(windowMax[1]));
    return 0;
}

} // namespace vmprobe
