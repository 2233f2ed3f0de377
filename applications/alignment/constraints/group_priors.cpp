/*
 * Spreads exactly given calibration values through camera groups by editing a table of five group
 * indices per camera. The table is filled from the cameras, each column pass then sets the entries
 * it has dealt with to -1, and the table is finally read back to release cameras from their
 * groups. One table has to serve all these steps, because its -1 entries carry the result of the
 * passes to the last step.
 */
#include "applications/alignment/constraints/group_priors.h"

#include <cstring>

namespace vm {

namespace {

double* priorValues(SfmCamera& camera) { return reinterpret_cast<double*>(&camera.priorCalibration); }
double* currentValues(SfmCamera& camera) { return reinterpret_cast<double*>(&camera.calibration); }

constexpr std::uint32_t kDistortionColumn = 4;

// For the principal point (firstValue 1, valueCount 2) this copies doubles 1 and 2, 16 bytes, in
// both the prior and the current calibration.
void takeValues(SfmCamera& from, SfmCamera& to, const GroupPriorColumn& column)
{
    const std::size_t bytes = column.valueCount * sizeof(double);
    std::memcpy(priorValues(to) + column.firstValue, priorValues(from) + column.firstValue, bytes);
    std::memcpy(currentValues(to) + column.firstValue, currentValues(from) + column.firstValue, bytes);
    if (column.column == kDistortionColumn) {
        // The distortion travels with its model.
        std::memcpy(to.priorDistortionWork, from.priorDistortionWork, sizeof to.priorDistortionWork);
        to.priorDistortionModel = from.priorDistortionModel;
        to.priorModelWord = from.priorModelWord;
    }
}

} // namespace

HRESULT collectGroupColumns(const CameraInputs& inputs, CountedBuffer<std::int32_t>& groups)
{
    VM_RETURN_IF_FAILED(groups.reallocateFilled(std::uint64_t(inputs.cameraCount) * 5, 0xFF));
    for (std::uint32_t c = 0; c < inputs.cameraCount; ++c) {
        const SfmCamera& camera = inputs.cameras[c];
        for (std::uint32_t k = 0; k < 4; ++k)
            groups[5 * std::uint64_t(c) + k] = camera.intrinsicsGroup;
        groups[5 * std::uint64_t(c) + 4] = camera.distortionGroup;
    }
    return S_OK;
}

bool propagateGroupPriors(CameraInputs& inputs, const GroupPriorColumn& column, std::int32_t* groups)
{
    bool conflict = false;
    const std::uint32_t n = inputs.cameraCount;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t& gi = groups[5 * std::uint64_t(i) + column.column];
        SfmCamera& a = inputs.cameras[i];
        if (gi < 0 || !(a.priorFlags & column.givenBit))
            continue;
        // Copied by value, because gi becomes -1 when j reaches i while later cameras must still
        // be compared with the group.
        const std::int32_t group = gi;
        // Starts at 0 because cameras before i that gave no value are still in the group. If
        // camera 1 of three gives the value, cameras 0 and 2 take it, and i = 2 is then skipped
        // since its entry is already -1.
        for (std::uint32_t j = 0; j < n; ++j) {
            if (j == i) {
                gi = -1;
                continue;
            }
            std::int32_t& gj = groups[5 * std::uint64_t(j) + column.column];
            if (gj != group)
                continue;
            SfmCamera& b = inputs.cameras[j];
            // The comparison is bytewise, so 0.0 and -0.0 conflict. On a conflict b keeps its own
            // values.
            if ((b.priorFlags & column.givenBit) &&
                std::memcmp(priorValues(b) + column.firstValue, priorValues(a) + column.firstValue,
                            column.valueCount * sizeof(double)) != 0) {
                conflict = true;
            } else {
                takeValues(a, b, column);
            }
            // Runs after a conflict as well. For focal (given 0x1, clear 0x3), flags 0x42 become
            // 0x41.
            b.priorFlags = column.givenBit | (b.priorFlags & ~column.clearMask);
            b.calibrationFlags = column.givenBit | (b.calibrationFlags & ~column.clearMask);
            gj = -1;
        }
    }
    return conflict;
}

void storeGroupColumns(CameraInputs& inputs, const std::int32_t* groups)
{
    for (std::uint32_t c = 0; c < inputs.cameraCount; ++c) {
        const std::int32_t* g = groups + 5 * std::uint64_t(c);
        SfmCamera& camera = inputs.cameras[c];
        if (g[0] < 0 && g[1] < 0 && g[2] < 0 && g[3] < 0)
            camera.intrinsicsGroup = -1;
        if (g[4] < 0)
            camera.distortionGroup = -1;
    }
}

} // namespace vm
