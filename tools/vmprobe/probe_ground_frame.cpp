// vmprobe ground-frame: the ground frame and the point extent of an
// in-memory component built from two text files.
#include "applications/alignment/ground/component_frame_estimator.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_ground_input.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe ground-frame: %s\n", message);
    return 2;
}

} // namespace

int runGroundFrame(int argc, char** argv)
{
    const char* files[2] = {nullptr, nullptr};
    int fileCount = 0;
    unsigned long flags = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
            char* end = nullptr;
            flags = std::strtoul(argv[++i], &end, 0);
            // An empty value is tested separately, because strtoul would leave end on its
            // terminator and the text would pass as 0. Base 0 allows hexadecimal, so 0x10 and 16
            // are the same flags.
            if (!*argv[i] || *end || flags > 0xFFFFFFFFul)
                return usageError("--flags takes an unsigned 32-bit number");
        } else if (fileCount < 2) {
            // Position decides the meaning: the first name is the cameras file, the second the
            // points file. --flags may stand anywhere among them.
            files[fileCount++] = argv[i];
        } else {
            return usageError("usage: vmprobe ground-frame CAMERAS POINTS [--flags N]");
        }
    }
    if (fileCount != 2)
        return usageError("usage: vmprobe ground-frame CAMERAS POINTS [--flags N]");

    std::vector<vm::testing::SceneCamera> cameras;
    std::vector<vm::testing::ScenePoint> points;
    std::string text;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!readBoundedText(files[0], text, kMaxGroundInputBytes))
        return usageError("cannot read the cameras");
    if (!parseGroundCameras(text.data(), text.size(), cameras, &reason, &line)) {
        std::fprintf(stderr, "vmprobe ground-frame: cameras line %zu: %s\n", line, reason);
        return 1;
    }
    // Both files go through the same buffer, which is emptied so that no camera text is left when
    // the points are read.
    text.clear();
    if (!readBoundedText(files[1], text, kMaxGroundInputBytes))
        return usageError("cannot read the points");
    if (!parseGroundPoints(text.data(), text.size(), points, &reason, &line)) {
        std::fprintf(stderr, "vmprobe ground-frame: points line %zu: %s\n", line, reason);
        return 1;
    }

    vm::Holder<vm::IComponent> component;
    vm::Holder<vm::ISfmPipeline> frontEnd;
    vm::Holder<vm::IGroundFrameEstimator> estimator;
    // The order is fixed by what each step needs: the scene supplies the component and the front
    // end, and the estimator is created from both.
    HRESULT hr = vm::testing::makeGroundScene(cameras, points, component.put(), frontEnd.put());
    if (SUCCEEDED(hr))
        hr = vm::createFrameEstimator(estimator.put(), frontEnd.get(), component.get());
    double rotation[9] = {}, translation[3] = {};
    if (SUCCEEDED(hr))
        hr = estimator->estimateGroundFrame(static_cast<std::uint32_t>(flags), rotation, translation);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe ground-frame: the ground frame failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The rotation is stored by rows, with the up direction in the third, so it starts at index 6.
    printNumberLine("up", rotation + 6, 3);
    printNumberLine("rotation", rotation, 9);
    printNumberLine("translation", translation, 3);

    vm::Holder<vm::IPointExtent> extent;
    // The extent is measured in the frame just found: the third row is passed as up, the first two
    // rows as the x and y axes.
    double up[3] = {rotation[6], rotation[7], rotation[8]};
    double axisX[3] = {rotation[0], rotation[1], rotation[2]};
    double axisY[3] = {rotation[3], rotation[4], rotation[5]};
    double minimum[3], maximum[3];
    // The extent comes from a second interface of the same estimator. The ground frame is already
    // printed by now, so a failure here leaves those three lines on stdout and returns 1.
    hr = estimator.queryTo(extent);
    if (SUCCEEDED(hr))
        hr = extent->estimateExtent(up, axisX, axisY, true, minimum, maximum);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe ground-frame: the extent failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // One line holds both corners, the three minimum values first and then the three maximum
    // values.
    double box[6] = {minimum[0], minimum[1], minimum[2], maximum[0], maximum[1], maximum[2]};
    printNumberLine("extent", box, 6);
    return 0;
}

} // namespace vmprobe
