// A model of three parts for the part-group operations' tests: a grid of
// n x n squares in a turned frame (20 degrees about x, then 30 about z)
// cut into three parts by columns; the column vertices on a cut are shared
// copies in both neighbours, every key is (7, grid index), and every
// vertex has a colour.
#pragma once

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace vm::testing_groups {

// All three parts take this one origin. The loop below writes positions without adding or
// subtracting it.
inline constexpr double kGridOrigin[3] = {0.1, -0.3, 0.7};
inline constexpr std::uint32_t kGridSize = 9;
// With x0 and x1 as computed below, part 0 spans vertex columns 0 to 3, part 1 columns 3 to 6 and
// part 2 columns 6 to 9, so columns 3 and 6 each exist twice.
inline constexpr std::uint32_t kGridCuts[2] = {3, 6};

// Triangle k (0 or 1) of square (x, y): 0 = (ll, lr, ur), 1 = (ll, ur, ul).
constexpr std::uint32_t gridTriangle(std::uint32_t x, std::uint32_t y, std::uint32_t k)
{
    // Squares count row by row, two triangles each: square (2, 1) with k = 1 gives 2 * (1 * 9 + 2)
    // + 1 = 23. The numbers run from 0 to 161 over the whole grid, regardless of the part, and are
    // what `removed` holds.
    return 2 * (y * kGridSize + x) + k;
}

// Writes rz * rx row by row, so the turn about x acts first. The first row comes to about (0.866,
// -0.470, 0.171). The rows are the grid's own axes: a position dotted with row i gives grid
// coordinate i back.
inline void gridRotation(float r[9])
{
    const double a = 20 * M_PI / 180, b = 30 * M_PI / 180;
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += rz[3 * i + k] * rx[3 * k + j];
            r[3 * i + j] = float(s);
        }
}

// Leaves out the triangles in `removed`; with `duplicate`, part 1 holds its
// first shared key a second time on a vertex no triangle uses.
inline Holder<IReconstruction> makeGridPartsModel(IFileDiskCache* cache, const std::set<std::uint32_t>& removed,
                                                  bool duplicate)
{
    Holder<IReconstruction> model;
    EXPECT_EQ(S_OK, createReconstructionForImport(cache, model.put()));
    Holder<IModelData> data;
    EXPECT_EQ(S_OK, model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    float r[9];
    gridRotation(r);
    ReconstructionHeader* header = data->getHeaderForWrite();
    // `r` is a local array here, so sizeof covers all nine floats; as a function parameter it
    // would be the size of a pointer.
    std::memcpy(header->region.axes, r, sizeof r);
    header->hasRegion = 1;
    for (std::uint32_t p = 0; p < 3; ++p) {
        // x1 is the last vertex column, included in the vertex loop, but the end of the squares,
        // left out in the triangle loop.
        const std::uint32_t x0 = p == 0 ? 0 : kGridCuts[p - 1], x1 = p == 2 ? kGridSize : kGridCuts[p];
        std::vector<std::uint32_t> order;
        std::map<std::uint32_t, std::uint32_t> slot;
        std::uint32_t owned = 0;
        // The first pass takes the vertices off the cuts and the second those on them, because the
        // vertex layout wants owned vertices before shared ones. Part 0 gets 30 owned and 10
        // shared vertices, part 1 gets 20 and 20.
        for (int pass = 0; pass < 2; ++pass)
            for (std::uint32_t y = 0; y <= kGridSize; ++y)
                for (std::uint32_t x = x0; x <= x1; ++x) {
                    // The outer columns 0 and 9 have no neighbour part, so their vertices stay
                    // owned.
                    const bool onCut = (x == x0 && p > 0) || (x == x1 && p < 2);
                    if (onCut == (pass == 1)) {
                        slot[y * (kGridSize + 1) + x] = static_cast<std::uint32_t>(order.size());
                        order.push_back(y * (kGridSize + 1) + x);
                        owned += !onCut;
                    }
                }
        // The first shared vertex of part 1 is grid index 3 (row 0, column 3). Its second copy
        // goes to the end, inside the shared range, and `slot` is left alone, so the triangles
        // keep using the first copy.
        if (duplicate && p == 1)
            order.push_back(order[owned]);
        std::vector<MeshTriangle> triangles;
        for (std::uint32_t y = 0; y < kGridSize; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) {
                // a, b, c and e are the lower left, lower right, upper right and upper left
                // corners as vertex slots of this part. Both triangles run the same way round, so
                // their normals agree.
                const std::uint32_t a = slot[y * (kGridSize + 1) + x], b = slot[y * (kGridSize + 1) + x + 1],
                                    c = slot[(y + 1) * (kGridSize + 1) + x + 1],
                                    e = slot[(y + 1) * (kGridSize + 1) + x];
                if (!removed.count(gridTriangle(x, y, 0)))
                    triangles.push_back(MeshTriangle{{a, b, c}});
                if (!removed.count(gridTriangle(x, y, 1)))
                    triangles.push_back(MeshTriangle{{a, c, e}});
            }
        // Counted after the duplicate is added, so part 1 then has 41 vertices, 21 of them shared.
        const auto v = static_cast<std::uint32_t>(order.size());
        const auto t = static_cast<std::uint32_t>(triangles.size());
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK, allocatePartMesh(mesh.put(), kGridOrigin, makeVertexLayout(v, owned, v - owned),
                                         makeTriangleLayout(t, t), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
        std::vector<Float4> colours(v);
        for (std::uint32_t i = 0; i < v; ++i) {
            const std::uint32_t g = order[i];
            // Column and row come from g by remainder and integer division by 10: g = 23 is column
            // 3, row 2. Position, key and colour depend on g alone, so the copies of a cut vertex
            // agree exactly in both neighbours.
            const double q[3] = {0.37 * (g % (kGridSize + 1)), 0.41 * (g / (kGridSize + 1)), 0.003 * (g % 7)};
            // Multiplies by the transpose of r (r[0], r[3], r[6] for x), which takes grid
            // coordinates into the turned frame.
            positions[i] = Float4{float(r[0] * q[0] + r[3] * q[1] + r[6] * q[2]),
                                  float(r[1] * q[0] + r[4] * q[1] + r[7] * q[2]),
                                  float(r[2] * q[0] + r[5] * q[1] + r[8] * q[2]), 1};
            records[i] = VertexRecord{7, g, 0};
            colours[i] = Float4{float(g), 0.5f, 0.25f, 1};
        }
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        EXPECT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::copy(triangles.begin(), triangles.end(), tris);
        PartBox bounds{};
        EXPECT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        // The limits are in grid coordinates: part 1 reaches from 0.37 * 3 = 1.11 to 2.22. The
        // outer parts go well past the grid, so its border columns don't lie on a region's face.
        const float lo = p == 0 ? -1.0f : 0.37f * x0, hi = p == 2 ? 100.0f : 0.37f * x1;
        const PartBox region{{lo, -100, -100, 0}, {hi, 100, 100, 0}};
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, createModelObject(std::int32_t(p), region, kGridOrigin, cache, part.put()));
        EXPECT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        Holder<IPartVertexColours> buffer;
        EXPECT_EQ(S_OK, createVertexColoursFrom(buffer.put(), v, colours.data()));
        EXPECT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
        EXPECT_EQ(S_OK, data->addModel(part.get()));
    }
    EXPECT_EQ(S_OK, data->recountModels());
    return model;
}

} // namespace vm::testing_groups
