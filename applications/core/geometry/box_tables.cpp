#include "applications/core/geometry/box_tables.h"

namespace vm {

namespace {

constexpr Matrix4f kFaceFrames[6] = {
    {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},  // +x
    {{0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},  // -x
    {{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},  // +y
    {{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},  // -y
    {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},   // +z
    {{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}}, // -z
};

// Grouped in threes by cyclic permutation of the axes; the order is the one
// stored orientation indices refer to.
constexpr std::uint32_t kOrientations[24][3] = {
    {0, 2, 4}, {4, 0, 2}, {2, 4, 0}, {2, 1, 4}, {1, 4, 2}, {4, 2, 1}, {1, 3, 4}, {4, 1, 3},
    {3, 4, 1}, {3, 0, 4}, {0, 4, 3}, {4, 3, 0}, {2, 0, 5}, {0, 5, 2}, {5, 2, 0}, {1, 2, 5},
    {5, 1, 2}, {2, 5, 1}, {3, 1, 5}, {1, 5, 3}, {5, 3, 1}, {0, 3, 5}, {5, 0, 3}, {3, 5, 0},
};

} // namespace

BoxTables& initBoxTables(BoxTables& tables)
{
    for (int f = 0; f < 6; ++f)
        tables.faceFrames[f] = kFaceFrames[f];
    for (int k = 0; k < 24; ++k)
        for (int r = 0; r < 3; ++r)
            tables.orientations[k][r] = kOrientations[k][r];
    for (std::uint32_t c = 0; c < 6; ++c) {
        tables.axisOfCode[c] = c / 2;
        tables.signOfCode[c] = (c & 1u) ? -1.0f : 1.0f;
    }
    return tables;
}

void orientBoxMatrix(const BoxTables& tables, std::uint32_t k, const Matrix4f& box, Matrix4f& out)
{
    Matrix4f r = box;
    for (int row = 0; row < 3; ++row) {
        const std::uint32_t c = tables.orientations[k % 24][row];
        const int from = static_cast<int>(tables.axisOfCode[c]);
        const float s = tables.signOfCode[c];
        for (int col = 0; col < 4; ++col)
            r(row, col) = box(from, col) * s;
    }
    out = r;
}

} // namespace vm
