// texel-clusters: the colour-cluster accumulator of the first camera-model
// instance over the texel points of a file and the cameras of a scene,
// every camera applied with its whole image as colour and depth window.

#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/records/texel_colour_accumulator.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_line_reader.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr const char* kCommand = "texel-clusters";
// 16,777,216 points, low enough for the later cast of points.size() to 32 bits to lose nothing.
constexpr std::uint64_t kMaxPoints = 1u << 24;

// Ties an image to the record made from its camera file. The image has to live until its pixels
// have been handed to the accumulator, and the name is used again to find the depth file.
struct ClusterCamera {
    std::string name;
    vm::Holder<vm::IRasterImage> image;
    vm::TexturingCamera record{};
};

// K as the file gives it (pixel centres at i + 0.5); the lens of code
// 0x100 takes focal K[0][0] and principal point (K[0][2], K[1][2]).
vm::TexturingCamera cameraRecord(const double (&n)[kCameraNumbers])
{
    // Starts from zeros, so whatever is not assigned below stays zero.
    vm::TexturingCamera c{};
    std::memcpy(c.projection, n, sizeof c.projection);
    const double* r = n + 12; // rows are the camera's axes in world coordinates
    const double* centre = n + 21;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            c.rotation[3 * row + col] = r[3 * col + row];
    // Computes minus rotation times centre from the rotation stored just above, so that loop has
    // to finish first. The result sends the camera centre to the origin: with an identity rotation
    // and centre (1, 2, 3) the translation is (-1, -2, -3).
    for (int row = 0; row < 3; ++row)
        c.translation[row] = -(c.rotation[3 * row] * centre[0] + c.rotation[3 * row + 1] * centre[1] +
                               c.rotation[3 * row + 2] * centre[2]);
    c.intrinsics.focal = n[0];
    c.intrinsics.cx = n[2];
    c.intrinsics.cy = n[5];
    // The ratio of the two focal lengths, K[1][1] over K[0][0]: 1010 over 1000 gives 1.01. A zero
    // focal length yields 1 instead of a division by zero.
    c.intrinsics.aspect = n[0] != 0.0 ? n[4] / n[0] : 1.0;
    // The casts drop nothing, because loadClusterScene has already found both numbers equal to the
    // image's whole-number size.
    c.width = static_cast<std::uint32_t>(n[24]);
    c.height = static_cast<std::uint32_t>(n[25]);
    c.weight = 1.0f;
    return c;
}

// Gathers the image names, sorts them, then loads each image with its camera file. The first
// failure ends the load with a message; `cameras` may then hold the entries read so far, and the
// caller gives up.
bool loadClusterScene(const char* folder, std::vector<ClusterCamera>& cameras)
{
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened is reported through `error`
    // and not by an exception.
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::fprintf(stderr, "vmprobe %s: cannot list '%s'\n", kCommand, folder);
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // Matches the ending exactly, in lower case, and wants at least one character before it.
        // The companions NAME.png.camera and NAME.png.depth end differently and are passed over.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            names.push_back(name);
    }
    // Directory order is unspecified, while a camera's position here becomes its index in the
    // accumulator. Sorting makes that index repeatable. The order is by character, so "10.png"
    // comes before "2.png".
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "vmprobe %s: no images in '%s'\n", kCommand, folder);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        ClusterCamera camera;
        camera.name = name;
        const HRESULT hr = loadBgraImage(path, camera.image);
        if (FAILED(hr)) {
            reportFailure("reading", path.c_str(), hr);
            return false;
        }
        double n[kCameraNumbers];
        if (!loadCameraFile(kCommand, (path + ".camera").c_str(), n))
            return false;
        // Compared as doubles, so a size such as 640.5 is refused and not cut to 640.
        if (n[24] != double(camera.image->getWidth()) || n[25] != double(camera.image->getHeight())) {
            std::fprintf(stderr, "vmprobe %s: '%s.camera' does not give the image's size\n", kCommand, path.c_str());
            return false;
        }
        camera.record = cameraRecord(n);
        cameras.push_back(std::move(camera));
    }
    return true;
}

// One byte a component, byte * 2/255 - 1 nearest to the component.
std::uint32_t packNormal(const double n[3])
{
    // The first component ends in the highest of the three bytes used. For (0, 0, 1) the scaled
    // values are 127.5, 127.5 and 255; in the default rounding mode the halves go to the even 128,
    // and the result is 0x8080FF.
    std::uint32_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        // The input need not have unit length. Without the clamp a component of 1.5 would give
        // 319, which needs more than one byte and would spill into its neighbour.
        const double b = std::clamp(std::nearbyint((n[i] + 1.0) * 127.5), 0.0, 255.0);
        packed = packed << 8 | static_cast<std::uint32_t>(b);
    }
    return packed;
}

bool loadPoints(const char* path, std::vector<vm::TexelPoint>& points)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vmprobe %s: cannot open '%s'\n", kCommand, path);
        return false;
    }
    std::string line;
    std::uint64_t number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in a message is the line's position in the
        // file.
        ++number;
        if (line.size() > kMaxProbeLine) {
            std::fprintf(stderr, "vmprobe %s: line %" PRIu64 " is too long\n", kCommand, number);
            return false;
        }
        LineTokens tokens(line);
        if (tokens.atEnd())
            continue;
        double v[6];
        // Takes exactly six finite numbers: the second atEnd refuses a seventh word, and the
        // finite test keeps NaN and infinities away from the byte conversion in packNormal.
        if (!tokens.numbers(v, 6) || !tokens.atEnd() ||
            !std::all_of(v, v + 6, [](double x) { return std::isfinite(x); })) {
            std::fprintf(stderr, "vmprobe %s: line %" PRIu64 " is not 'x y z nx ny nz'\n", kCommand, number);
            return false;
        }
        // Tested before the push, so a file with exactly kMaxPoints points still loads.
        if (points.size() >= kMaxPoints) {
            std::fprintf(stderr, "vmprobe %s: more than %" PRIu64 " points\n", kCommand, kMaxPoints);
            return false;
        }
        // The position is narrowed to float, while the normal is packed straight from the doubles.
        points.push_back({float(v[0]), float(v[1]), float(v[2]), packNormal(v + 3)});
    }
    if (points.empty()) {
        std::fprintf(stderr, "vmprobe %s: no points in '%s'\n", kCommand, path);
        return false;
    }
    return true;
}

// NAME.png.depth: width x height float32 depths, row after row.
bool loadDepthCells(const std::string& path, const vm::IRasterImage* image, std::vector<vm::DepthGridCell>& cells)
{
    auto* raster = const_cast<vm::IRasterImage*>(image);
    const std::uint64_t count = std::uint64_t(raster->getWidth()) * raster->getHeight();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "vmprobe %s: cannot open '%s'\n", kCommand, path.c_str());
        return false;
    }
    // Opening at the end makes tellg give the file's size, which has to match to the byte: 640 x
    // 480 is 307,200 depths or 1,228,800 bytes. A failed tellg gives -1, which turns into a huge
    // count and is refused here as well.
    if (static_cast<std::uint64_t>(in.tellg()) != count * 4) {
        std::fprintf(stderr, "vmprobe %s: '%s' is not %" PRIu64 " depths\n", kCommand, path.c_str(), count);
        return false;
    }
    // The position is still at the end from the size test, so without this the read would get
    // nothing.
    in.seekg(0);
    std::vector<float> depths(count);
    if (!in.read(reinterpret_cast<char*>(depths.data()), std::streamsize(count * 4))) {
        std::fprintf(stderr, "vmprobe %s: cannot read '%s'\n", kCommand, path.c_str());
        return false;
    }
    cells.resize(count);
    for (std::uint64_t i = 0; i < count; ++i)
        cells[i] = {depths[i], 0};
    return true;
}

} // namespace

int runTexelClusters(int argc, char** argv)
{
    // argv[0] is the command name, so the scene and the points file are argv[1] and argv[2], and
    // options start at 3.
    if (argc < 3) {
        std::fprintf(stderr, "usage: vmprobe texel-clusters SCENE POINTS --k K [--depth]\n");
        return 2;
    }
    std::uint64_t k = 2;
    bool depth = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--k") == 0 && i + 1 < argc) {
            if (!parseDecimalCount(argv[++i], 1000, &k)) {
                std::fprintf(stderr, "vmprobe %s: bad --k\n", kCommand);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--depth") == 0) {
            depth = true;
        } else {
            std::fprintf(stderr, "vmprobe %s: unknown option '%s'\n", kCommand, argv[i]);
            return 2;
        }
    }
    std::vector<ClusterCamera> cameras;
    std::vector<vm::TexelPoint> points;
    if (!loadClusterScene(argv[1], cameras) || !loadPoints(argv[2], points))
        return 1;
    // The accumulator takes one contiguous array of records. It keeps the order of `cameras`, so
    // index c below means the same camera in both.
    std::vector<vm::TexturingCamera> records;
    for (const auto& c : cameras)
        records.push_back(c.record);

    vm::Holder<vm::ITexelColourAccumulator> accumulator;
    HRESULT hr = vm::createTexelColourAccumulator(accumulator.put(), 0x100, static_cast<std::uint32_t>(k),
                                                  static_cast<std::uint32_t>(records.size()), records.data(),
                                                  static_cast<std::uint32_t>(points.size()), points.data());
    const double origin[3] = {0, 0, 0};
    for (std::uint32_t c = 0; SUCCEEDED(hr) && c < cameras.size(); ++c) {
        vm::IRasterImage* image = cameras[c].image.get();
        // The right and bottom edges are inclusive, hence the minus one: a 640 x 480 image gives
        // 0, 0, 639, 479.
        const vm::PixelRect whole{0, 0, std::int32_t(image->getWidth()) - 1, std::int32_t(image->getHeight()) - 1};
        // Made afresh for each camera, so one camera's full-size depth grid is in memory at a
        // time. Without --depth it stays empty and a null pointer is passed in its place.
        std::vector<vm::DepthGridCell> cells;
        if (depth) {
            const std::string path = (std::filesystem::path(argv[1]) / (cameras[c].name + ".depth")).string();
            if (!loadDepthCells(path, image, cells))
                return 1;
        }
        hr = accumulator->addCameraSamples(origin, 0, c, &whole, static_cast<const std::uint8_t*>(image->getPixels()),
                                           1, &whole, depth ? cells.data() : nullptr);
    }
    // The reduction waits until each camera's samples are in, and it has to come before the
    // colours are fetched.
    if (SUCCEEDED(hr))
        hr = accumulator->reduceColourClusters();
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: result 0x%08" PRIX32 "\n", kCommand, static_cast<std::uint32_t>(hr));
        return 1;
    }
    std::uint32_t count = 0;
    const vm::ColourCluster* out = nullptr;
    accumulator->getClusterColours(&count, &out);
    for (std::uint32_t p = 0; p < points.size(); ++p) {
        std::printf("point %u", p);
        for (std::uint32_t j = 0; j < k; ++j) {
            // Each point has k consecutive clusters: with k = 3, cluster 1 of point 2 is entry 7.
            // The index is computed in 64 bits because 2^24 points times 1000 clusters passes the
            // 32-bit range.
            const vm::ColourCluster& c = out[std::uint64_t(p) * k + j];
            std::printf(" %.9g %.9g %.9g %.0f", c.y, c.cb, c.cr, c.count);
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace vmprobe
