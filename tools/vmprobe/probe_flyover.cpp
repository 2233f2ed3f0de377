// `vmprobe flyover SCENE.txt [--steps N]`: the fly-over path of a scene of
// cameras and tie points, and the camera pose of each of N steps.
#include "tools/vmprobe/probe_flyover.h"

#include "applications/app/jobs/reports/flyover_path.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Limits on what a scene or command line may ask for. They also keep camera counts, camera indices
// and steps well inside 32 bits, which the casts below depend on.
constexpr std::uint32_t kMaxCameras = 100000;
constexpr std::uint64_t kMaxPoints = 10000000;
constexpr std::uint32_t kMaxSteps = 100000;

// Accepts a word that is wholly one finite number. strtod itself takes "inf" and "nan", so
// finiteness is tested separately.
bool number(const std::string& word, double& out)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(word.c_str(), &end);
    return end && *end == 0 && errno == 0 && std::isfinite(out);
}

bool whole(const std::string& word, std::uint64_t max, std::uint64_t& out)
{
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the conversion
    // cannot overflow and needs no errno test.
    if (word.empty() || word.size() > 19)
        return false;
    // Digits only, which keeps out the signs that strtoull would accept.
    for (char c : word)
        if (c < '0' || c > '9')
            return false;
    out = std::strtoull(word.c_str(), nullptr, 10);
    return out <= max;
}

// A point refers to its observations by pointer into the observations vector, so that vector must
// not grow once readScene has set the pointers, and a copied scene would still point into the
// first. firstObservation runs parallel to points.
struct SceneFile {
    std::vector<vm::FlyoverCamera> cameras;
    std::vector<vm::TrackPoint> points;
    std::vector<vm::PointObservation> observations;
    std::vector<std::size_t> firstObservation;
};

// Reads the scene; false with a message naming the line.
bool readScene(const char* path, SceneFile& scene, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the scene";
        return false;
    }
    std::string line;
    std::size_t number_ = 0;
    while (std::getline(file, line)) {
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        ++number_;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string where = "line " + std::to_string(number_) + ": ";
        if (words[0] == "camera") {
            double v[4];
            std::uint64_t width = 0, height = 0;
            // The comparison is written as !(v[3] > 0) to demand a focal length above zero. Zero
            // sides are refused because the larger side is divided by below.
            if (words.size() != 7 || !number(words[1], v[0]) || !number(words[2], v[1]) || !number(words[3], v[2]) ||
                !number(words[4], v[3]) || !whole(words[5], 1000000, width) || !whole(words[6], 1000000, height) ||
                !(v[3] > 0) || width == 0 || height == 0) {
                error = where + "expected camera CX CY CZ FOCAL WIDTH HEIGHT";
                return false;
            }
            if (scene.cameras.size() >= kMaxCameras) {
                error = where + "too many cameras";
                return false;
            }
            vm::FlyoverCamera c;
            c.width = static_cast<std::uint32_t>(width);
            c.height = static_cast<std::uint32_t>(height);
            // For a 4000 by 3000 image this is 1/4000, or 0.00025.
            c.inverseLargerSide = 1.0f / static_cast<float>(std::max(c.width, c.height));
            c.focal = v[3];
            for (int a = 0; a < 3; ++a)
                c.centre[a] = v[a];
            scene.cameras.push_back(c);
        } else if (words[0] == "point") {
            vm::TrackPoint p{};
            std::uint64_t flags = 0;
            // Six words are the minimum, so a point without any camera is accepted. The
            // subtraction of 6 further down cannot wrap because of this test.
            if (words.size() < 6 || !number(words[1], p.position[0]) || !number(words[2], p.position[1]) ||
                !number(words[3], p.position[2]) || !number(words[4], p.position[3]) ||
                !whole(words[5], 0xFFFFFFFFu, flags)) {
                error = where + "expected point X Y Z W FLAGS CAM...";
                return false;
            }
            if (scene.points.size() >= kMaxPoints || words.size() - 6 > kMaxCameras) {
                error = where + "too many points or observations";
                return false;
            }
            p.pointFlags = static_cast<std::uint32_t>(flags);
            // Only the index is noted here. The vector may still move its storage as later points
            // are read, which would leave a pointer dangling.
            scene.firstObservation.push_back(scene.observations.size());
            for (std::size_t k = 6; k < words.size(); ++k) {
                std::uint64_t cam = 0;
                // This only bounds the number; whether such a camera exists is checked after the
                // last line, so points may stand before their cameras in the file.
                if (!whole(words[k], kMaxCameras, cam)) {
                    error = where + "a camera index is not a whole number";
                    return false;
                }
                scene.observations.push_back({static_cast<std::uint32_t>(cam), 0, 0, 0});
            }
            p.observationCount = static_cast<std::uint32_t>(words.size() - 6);
            scene.points.push_back(p);
        } else {
            error = where + "unknown line kind " + words[0];
            return false;
        }
    }
    // All observations are in place now, so their addresses are final. A point with none gets a
    // null pointer, which also avoids indexing one past the end. Points are numbered from 0 in the
    // message.
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        vm::TrackPoint& p = scene.points[i];
        p.observations = p.observationCount ? &scene.observations[scene.firstObservation[i]] : nullptr;
        for (std::uint32_t o = 0; o < p.observationCount; ++o)
            if (p.observations[o].cameraIndex >= scene.cameras.size()) {
                error = "point " + std::to_string(i) + ": camera index " +
                        std::to_string(p.observations[o].cameraIndex) + " past the cameras";
                return false;
            }
    }
    return true;
}

int usage()
{
    std::fputs("usage: vmprobe flyover SCENE.txt [--steps N]\n", stderr);
    return 2;
}

} // namespace

// Prints the centre line, each direction and then one pose for each step. Returns 2 for bad usage
// and 1 when the scene, the path or a step fails.
int runFlyover(int argc, char** argv)
{
    const char* path = nullptr;
    std::uint64_t steps = 0;
    bool stepsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A missing or unacceptable step count fails this condition; the word then starts with
        // "--", so it is not taken as the path either and ends in the usage text.
        if (a == "--steps" && i + 1 < argc && whole(argv[i + 1], kMaxSteps, steps)) {
            stepsGiven = true;
            ++i;
        } else if (a.rfind("--", 0) != 0 && !path) {
            // Only the first plain word is the scene; a second one leads to the usage text.
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path)
        return usage();
    SceneFile scene;
    std::string error;
    if (!readScene(path, scene, error)) {
        std::fprintf(stderr, "vmprobe flyover: %s\n", error.c_str());
        return 1;
    }
    vm::FlyoverPath flyover;
    const HRESULT hr = flyover.compute(scene.cameras.data(), static_cast<std::uint32_t>(scene.cameras.size()),
                                       scene.points.data(), scene.points.size());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe flyover: the path failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    const double* c = flyover.centre();
    const std::uint32_t count = flyover.directionCount();
    std::printf("centre %.9g %.9g %.9g radius %.9g zoom %.9g directions %u\n", c[0], c[1], c[2], flyover.radius(),
                flyover.zoom(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const float* d = flyover.direction(i);
        std::printf("direction %u %.9g %.9g %.9g\n", i, d[0], d[1], d[2]);
    }
    // A separate flag tells "--steps 0", which prints no poses, from no option at all, which gives
    // one pose for each direction.
    if (!stepsGiven)
        steps = count;
    // Steps beyond the directions start over: 5 steps over 3 directions use 0, 1, 2, 0, 1. Testing
    // count in the condition prevents a remainder by zero when there are no directions.
    for (std::uint64_t i = 0; i < steps && count; ++i) {
        vm::Matrix4f pose;
        const HRESULT step = flyover.cameraStep(static_cast<std::uint32_t>(i % count), nullptr, pose);
        if (FAILED(step)) {
            std::fprintf(stderr, "vmprobe flyover: step %llu failed (0x%08X)\n", static_cast<unsigned long long>(i),
                         static_cast<unsigned>(step));
            return 1;
        }
        std::printf("pose %llu", static_cast<unsigned long long>(i));
        for (float e : pose.m)
            std::printf(" %.9g", e);
        std::printf("\n");
    }
    return 0;
}

} // namespace vmprobe
