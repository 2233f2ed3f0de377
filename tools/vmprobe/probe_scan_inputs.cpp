// vmprobe scan-inputs: laser-scan face files added to a front end's input
// list, their rig membership, the scans' rig instances and the features
// each input loads.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/scan_input.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using namespace vm;

// Adds laser-scan face files to a pipeline set up without an application context and prints one
// JSON object per input, then one with the totals. All files are added before features are loaded,
// so a file that is refused ends the run with no output line. Features are loaded right before an
// input's line is built, because the line reports their count, kinds and keys. The small text
// helpers keep the lines valid JSON: numbers that are not finite, null text and identifiers that
// cannot be formatted become null.
std::string number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string guidJson(const GUID& id)
{
    char text[kGuidTextBytes];
    if (FAILED(formatGuid(id, text, sizeof text)))
        return "null";
    return "\"" + std::string(text) + "\"";
}

std::string textJson(const char16_t* text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const char c : utf16ToUtf8(text)) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there
        // and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Returns the exit code 1, so a caller can report and leave in one statement.
int failed(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe scan-inputs: %s failed (0x%08" PRIX32 ")\n", what, static_cast<std::uint32_t>(hr));
    return 1;
}

std::string inputLine(ISfmPipeline* frontEnd, ISfmInput* input)
{
    // The results of the queries here are ignored on purpose of a complete line: a value that
    // could not be read keeps its initial one, such as -1 for face and camera or zero for the
    // rest.
    Holder<IScanInput> scan;
    (void)Holder<ISfmInput>(input).queryTo(scan);
    std::uint32_t width = 0, height = 0;
    (void)input->getSize(&width, &height);
    GUID classId{}, rigId{}, instanceId{};
    (void)input->getClassId(&classId);
    std::int32_t camera = -1;
    (void)input->getRig(&rigId, &instanceId, &camera);
    double intrinsics[11] = {};
    std::uint32_t intrinsicsFlags = 0;
    std::int32_t code = 0;
    (void)input->getCalibrationPrior(intrinsics, &intrinsicsFlags, &code);

    std::string line = "{\"face\": " + std::to_string(scan ? scan->getFaceIndex() : -1);
    line += ", \"size\": " + std::to_string(width);
    line += ", \"scale\": " + number(input->getScale());
    line += ", \"classId\": " + guidJson(classId);
    line += ", \"rigId\": " + guidJson(rigId);
    line += ", \"instanceId\": " + guidJson(instanceId);

    // Looked up by the instance id just read from the input. If there is none, the name prints as
    // null and pose and priors as zeros.
    Holder<IRigInstance> rigInstance;
    (void)frontEnd->findRigInstance(&instanceId, rigInstance.put());
    RigInstancePose pose{};
    std::uint32_t priorA = 0, priorB = 0;
    if (rigInstance) {
        (void)rigInstance->getPose(&pose);
        // Takes the coordinate system that both prior calls hand out; just the numbers beside it
        // are printed.
        Holder<ICoordinateSystem> system;
        (void)rigInstance->getPriorA(&priorA, system.put());
        (void)rigInstance->getPriorB(&priorB, system.put());
    }
    line += ", \"instanceName\": " + textJson(rigInstance ? rigInstance->getRigName() : nullptr);
    line += ", \"poseWord\": " + std::to_string(pose.word);
    line += ", \"priorA\": " + std::to_string(priorA);
    line += ", \"priorB\": " + std::to_string(priorB);
    line += ", \"rotation\": [";
    for (int i = 0; i < 9; ++i)
        line += (i ? ", " : "") + number(pose.rotation[i]);
    line += "], \"translation\": [";
    for (int i = 0; i < 3; ++i)
        line += (i ? ", " : "") + number(pose.translation[i]);
    line += "], \"cameraIndex\": " + std::to_string(camera);
    line += ", \"intrinsicsFlags\": " + std::to_string(intrinsicsFlags);
    line += ", \"features\": {\"count\": " + std::to_string(input->getFeatureCount()) + ", \"kinds\": [";
    const std::uint32_t mask = input->getFeatureMask();
    bool first = true;
    // Lists the positions of the set bits among the lowest eight: a mask of 0x05 gives [0, 2].
    for (std::uint32_t k = 0; k < 8; ++k)
        if (mask & (1u << k)) {
            line += (first ? "" : ", ") + std::to_string(k);
            first = false;
        }
    line += "], \"keys\": [";
    Holder<IFeatureArray> keys;
    // If the keys are not available the array stays empty. The stored floats are widened to
    // double, so a key such as 0.1f prints with its float rounding visible.
    if (SUCCEEDED(input->getFeatureArray(kFeatureKeys, keys.put()))) {
        const auto* k = static_cast<const float*>(keys->getData());
        for (std::uint32_t i = 0; i < keys->getCount(); ++i)
            line += (i ? ", " : "") + number(k[i]);
    }
    return line + "]}}";
}

} // namespace

int runScanInputs(int argc, char** argv)
{
    float threshold = 0.0f;
    std::uint32_t cap = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threshold") && i + 1 < argc) {
            threshold = std::strtof(argv[++i], nullptr);
        } else if (!std::strcmp(argv[i], "--cap") && i + 1 < argc) {
            cap = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argv[i][0] == '-') {
            // An option that is last and has no value ends here too, because the branches above
            // ask for a following word.
            std::fprintf(stderr, "vmprobe scan-inputs: unexpected argument %s\n", argv[i]);
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "vmprobe scan-inputs: no face files\n");
        return 2;
    }
    Holder<ICoordinateSystemTable> systems;
    HRESULT hr = CreateCoordinateSystemTable(systems.put());
    Holder<ICoordinateSystem> work;
    // Each step runs only if the ones before it succeeded, so hr keeps the first failure for the
    // single check below. The work system is set in the table before the pipeline is created with
    // that table.
    if (SUCCEEDED(hr))
        hr = systems->getSecondBuiltInSystem(work.put());
    if (SUCCEEDED(hr))
        hr = systems->setTableWorkSystem(work.get());
    Holder<ISfmPipeline> frontEnd;
    if (SUCCEEDED(hr))
        hr = createSfmPipeline(frontEnd.put(), nullptr, systems.get(), nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return failed("setting up the front end", hr);
    for (const std::string& file : files) {
        hr = frontEnd->addInput(utf8ToUtf16(file.c_str()).c_str(), nullptr, 0, nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe scan-inputs: adding %s failed (0x%08" PRIX32 ")\n", file.c_str(),
                         static_cast<std::uint32_t>(hr));
            return 1;
        }
    }
    // Walks the pipeline's own list rather than the file names, so the lines follow its order and
    // count.
    for (std::uint32_t i = 0; i < frontEnd->getInputCount(); ++i) {
        Holder<ISfmInput> input;
        hr = frontEnd->getInput(i, input.put());
        Holder<IScanInput> scan;
        // An input that is not a scan fails this query and ends the run under the same message as
        // a failed load. Lines already printed for earlier inputs remain.
        if (SUCCEEDED(hr))
            hr = input.queryTo(scan);
        if (SUCCEEDED(hr))
            hr = scan->loadFeatures(0, 0xFFFF, cap, threshold);
        if (FAILED(hr))
            return failed("loading features", hr);
        std::printf("%s\n", inputLine(frontEnd.get(), input.get()).c_str());
    }
    std::printf("{\"rigs\": %" PRIu32 ", \"instances\": %" PRIu32 "}\n", frontEnd->getRigDefinitionCount(), [&] {
        std::uint32_t n = 0;
        Holder<IRigInstance> instance;
        // Counts by asking for rising indices until one is refused: if 0 and 1 succeed and 2
        // fails, n is 2.
        while (SUCCEEDED(frontEnd->getRigInstance(n, instance.put())))
            ++n;
        return n;
    }());
    return 0;
}

} // namespace vmprobe
