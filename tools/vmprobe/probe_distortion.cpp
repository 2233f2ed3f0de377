// vmprobe distortion: the sampled grids of a camera's distortion and the
// conversion of its coefficients into another distortion model.
#include "applications/alignment/engine/camera_model.h"
#include "applications/imaging/lens/distortion_conversion.h"
#include "tools/vmprobe/probe_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace vmprobe {

namespace {

// Answers the exit code for bad arguments, so that callers can return it directly.
int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe distortion: %s\n", message);
    return 2;
}

bool parseNumber(std::string_view text, double& value)
{
    // from_chars takes no leading plus, so one is dropped: "+1.5" reads as 1.5. In "+-5" the plus
    // stays, which makes the text fail.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "1.5x" is refused although it starts with a number.
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A decimal or 0x-prefixed hexadecimal unsigned 32-bit number.
bool parseCode(std::string_view text, std::uint32_t& value)
{
    int base = 10;
    // "0x2A" gives 42. A bare "0x" is too short for the prefix, is read as decimal and refused at
    // the 'x'. Values beyond 32 bits are refused by from_chars.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Expects exactly eleven numbers in the order in which CameraIntrinsics lays out its fields. `k`
// is written only when all of them were read.
bool parseIntrinsics(std::string_view text, vm::CameraIntrinsics& k)
{
    double values[11];
    for (int i = 0; i < 11; ++i) {
        const std::size_t comma = text.find(',');
        const bool last = i == 10;
        // A comma must follow every number but the last. Ten numbers fail at i = 9, where the
        // comma is missing, and twelve at i = 10, where there is one too many.
        if (last != (comma == std::string_view::npos))
            return false;
        if (!parseNumber(text.substr(0, comma), values[i]))
            return false;
        text.remove_prefix(last ? text.size() : comma + 1);
    }
    // The copy treats the structure as eleven doubles in a row; a field added or removed stops the
    // build here instead of shifting values.
    static_assert(sizeof values == sizeof k);
    std::memcpy(&k, values, sizeof k);
    return true;
}

} // namespace

int runDistortion(int argc, char** argv)
{
    // Both the word and the exact argument count choose the mode, so the argv indexes used below
    // are in range.
    const bool fit = argc == 5 && std::strcmp(argv[1], "fit") == 0;
    const bool grid = argc == 8 && std::strcmp(argv[1], "grid") == 0;
    if (!fit && !grid)
        return usageError("usage: vmprobe distortion fit CODE INTRINSICS TARGET | grid CODE INTRINSICS X0 Y0 X1 Y1");
    std::uint32_t code = 0;
    vm::CameraIntrinsics source{};
    if (!parseCode(argv[2], code) || !parseIntrinsics(argv[3], source))
        return usageError("CODE is a number, INTRINSICS eleven comma-separated numbers");
    // CODE is a camera model code from which the distortion index is derived, whereas TARGET
    // further down is already such an index.
    const std::uint32_t model = vm::cameraModelDistortion(code);

    vm::DistortionGrid samples{};
    if (grid) {
        double corners[4];
        for (int i = 0; i < 4; ++i)
            if (!parseNumber(argv[4 + i], corners[i]))
                return usageError("the corners are four numbers");
        // The first two numbers are the corner X0 Y0, the last two the corner X1 Y1.
        if (FAILED(vm::buildDistortionGrid(model, source, corners, corners + 2, samples))) {
            std::fprintf(stderr, "vmprobe distortion: no grid for distortion %u\n", model);
            return 1;
        }
        for (const vm::DistortionGridPoint& p : samples.points)
            std::printf("%.17g %.17g\n", p.x, p.y);
        return 0;
    }

    std::uint32_t target = 0;
    if (!parseCode(argv[4], target))
        return usageError("TARGET is a distortion index");
    // As the engine converts: the source sampled on the central unit square
    // with its principal point at the centre, the coefficients cleared and
    // refitted by the target's model.
    if (model > vm::kLastConvertibleDistortion) {
        std::fprintf(stderr, "vmprobe distortion: source distortion %u refused (E_INVALIDARG)\n", model);
        return 1;
    }
    vm::CameraIntrinsics sampled = source;
    sampled.cx = 0.0;
    sampled.cy = 0.0;
    const double lower[2] = {-0.5, -0.5}, upper[2] = {0.5, 0.5};
    if (FAILED(vm::buildDistortionGrid(model, sampled, lower, upper, samples)))
        return 1;
    // Starts from `source`, not `sampled`, so the principal point printed is the one given.
    vm::CameraIntrinsics result = source;
    // With kDistortionNone as target no fit runs, and these zeros are the result.
    result.k1 = result.k2 = result.k3 = result.k4 = result.p1 = result.p2 = 0.0;
    const std::uint32_t targetModel = target;
    if (targetModel > vm::kLastConvertibleDistortion) {
        std::fprintf(stderr, "vmprobe distortion: target distortion %u refused (E_UNEXPECTED)\n", targetModel);
        return 1;
    }
    // The two fits take the point sets in opposite order: distorted first for the division model,
    // undistorted first for the radial one.
    if (targetModel == vm::kDistortionDivision)
        vm::fitDivisionCoefficient(samples.distorted(), samples.undistorted(), vm::kDistortionGridPoints, result);
    else if (targetModel != vm::kDistortionNone)
        vm::fitRadialCoefficients(samples.undistorted(), samples.distorted(), vm::kDistortionGridPoints, result);
    double values[11];
    std::memcpy(values, &result, sizeof values);
    for (int i = 0; i < 11; ++i)
        std::printf(i ? " %.17g" : "%.17g", values[i]);
    std::printf("\n");
    return 0;
}

// The engine's conversion of a calibration between distortion models.
int runDistortionConvert(int argc, char** argv)
{
    // Fourteen is the subcommand, the two indexes and the eleven calibration values, which
    // therefore start at argv[3].
    if (argc != 14)
        return usageError("usage: vmprobe distortion-convert SRC TGT F CX CY A S K1 K2 K3 K4 P1 P2");
    std::uint32_t source = 0, target = 0;
    if (!parseCode(argv[1], source) || !parseCode(argv[2], target))
        return usageError("SRC and TGT are numbers");
    double values[11];
    for (int i = 0; i < 11; ++i)
        if (!parseNumber(argv[3 + i], values[i]))
            return usageError("the calibration is eleven numbers");
    vm::CameraIntrinsics calibration{};
    // The values go in by position, so the order in the usage text has to match the field order of
    // CameraIntrinsics.
    std::memcpy(&calibration, values, sizeof calibration);
    double out[6];
    // Both numbers are passed on as distortion indexes, without the mapping that `distortion`
    // applies to its CODE.
    const HRESULT hr = vm::convertDistortion(calibration, source, target, out);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe distortion-convert: refused 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    for (int i = 0; i < 6; ++i)
        std::printf(i ? " %.17g" : "%.17g", out[i]);
    std::printf("\n");
    return 0;
}

} // namespace vmprobe
