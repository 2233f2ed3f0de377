/*
 * Builds the engine's camera blocks from plain camera numbers and converts pixel observations into
 * the coordinates those blocks use. The inverse of K and the normalized focal length computed for
 * a camera are stored with it, and the line parser relies on both, so cameras must be converted
 * first. Failures return false and point the reason at a string literal, which the caller need not
 * free.
 */
#include "tools/vmprobe/probe_triangulate_input.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/math/matrix.h"
#include "tools/vmprobe/probe_line_reader.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace vmprobe {

// May leave the output partly written when it fails, so use the camera only after a true result.
bool cameraFromNumbers(const double* numbers, TriangulateCamera& out, const char** reason)
{
    vm::Matrix3 k;
    for (int i = 0; i < 9; ++i)
        k.m[i] = numbers[i];
    const double* r = numbers + 12; // after K and the three zeros
    const double* c = numbers + 21;
    const double width = numbers[24], height = numbers[25];
    const double side = width > height ? width : height;
    bool singular = false;
    vm::Matrix3 inverse;
    vm::invertMatrix3(k, inverse, &singular);
    if (singular) {
        *reason = "K cannot be inverted";
        return false;
    }
    const double focal = k.m[0] / side;
    // The negated comparisons also refuse NaN. A zero side has already made the quotient infinite
    // or NaN, so it ends here as well.
    if (!(focal > 0.0) || !std::isfinite(focal) || !(side > 0.0)) {
        *reason = "the focal length is not positive";
        return false;
    }
    vm::AdjustedCamera& b = out.block;
    // Clears every field that is not set below, so skew, principal point and distortion stay zero.
    std::memset(static_cast<void*>(&b), 0, sizeof b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b.rotation(i, j) = r[3 * j + i];
    double t[3];
    // Uses the rotation just stored, so this loop has to follow the transposition.
    for (int i = 0; i < 3; ++i)
        t[i] = -(b.rotation(i, 0) * c[0] + b.rotation(i, 1) * c[1] + b.rotation(i, 2) * c[2]);
    b.translation = {t[0], t[1], t[2]};
    b.intrinsics.focal = focal;
    b.intrinsics.aspect = 1.0;
    b.residualScale = side;
    b.modelType = vm::getCameraModelType(0x200);
    b.depthCount = 0;
    for (int i = 0; i < 9; ++i)
        out.inverseK[i] = inverse.m[i];
    // A matrix not flagged as singular can still give entries that overflow, so the inverse is
    // checked again.
    for (double v : out.inverseK) {
        if (!std::isfinite(v)) {
            *reason = "K cannot be inverted";
            return false;
        }
    }
    return true;
}

bool parseObservationLine(const char* text, std::size_t length, const std::vector<TriangulateCamera>& cameras,
                          std::vector<vm::ImageObservation>& out, const char** reason)
{
    out.clear();
    if (length > kMaxTriangulateLine) {
        *reason = "line too long";
        return false;
    }
    std::string_view line(text, length);
    for (char ch : line) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if ((u < 0x20 && ch != ' ' && ch != '\t' && ch != '\r') || u >= 0x7F) {
            *reason = "not text";
            return false;
        }
    }
    LineTokens tokens(line);
    unsigned n = 0;
    if (!tokens.count(kMaxTriangulateObservations, n) || n == 0) {
        *reason = "the observation count is not a number from 1 to 4096";
        return false;
    }
    // The empty case is split off because size() - 1 would wrap around.
    const unsigned maxCamera = cameras.empty() ? 0u : static_cast<unsigned>(cameras.size() - 1);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned camera = 0;
        std::string_view token;
        {
            // Looks ahead on a copy, so a missing field and a bad index get different messages
            // while the real tokens stay in place.
            LineTokens probe = tokens;
            if (!probe.next(token)) {
                *reason = "fewer observations than counted";
                return false;
            }
        }
        if (cameras.empty() || !tokens.count(maxCamera, camera)) {
            *reason = "a camera index that names no camera given";
            return false;
        }
        double xy[2];
        if (!tokens.numbers(xy, 2) || !std::isfinite(xy[0]) || !std::isfinite(xy[1])) {
            *reason = "an unreadable or non-finite pixel coordinate";
            return false;
        }
        const TriangulateCamera& cam = cameras[camera];
        const double* ik = cam.inverseK;
        const double h[3] = {ik[0] * xy[0] + ik[1] * xy[1] + ik[2], ik[3] * xy[0] + ik[4] * xy[1] + ik[5],
                             ik[6] * xy[0] + ik[7] * xy[1] + ik[8]};
        // Catches exactly zero; a NaN passes this test and is stopped by the finite check below.
        if (!(h[2] != 0.0)) {
            *reason = "a pixel that K maps to infinity";
            return false;
        }
        const double f = cam.block.intrinsics.focal;
        vm::ImageObservation o{};
        o.cameraIndex = camera;
        o.depthIndex = 0xFFFFFFFFu;
        // With fx 3000, cx 2000, no skew and an image 4000 wide, x = 3500 gives 0.5 on the
        // normalized plane; times the focal 0.75 that is 0.375, which equals (3500 - 2000) / 4000.
        o.x = static_cast<float>(f * h[0] / h[2]);
        o.y = static_cast<float>(f * h[1] / h[2]);
        if (!std::isfinite(o.x) || !std::isfinite(o.y)) {
            *reason = "an observation not finite in single precision";
            return false;
        }
        out.push_back(o);
    }
    if (!tokens.atEnd()) {
        *reason = "more fields than the count gives";
        return false;
    }
    return true;
}

} // namespace vmprobe
