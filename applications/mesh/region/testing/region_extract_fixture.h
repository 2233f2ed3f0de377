// The fixture of the region tests: a small grid model in two parts, vertex
// selections picked by position, and the model's triangles read back by
// vertex key. The tests of the operations on a selected region (closing
// holes, simplification) use it too.
#pragma once

#include "applications/mesh/checks/tests/parts_model_fixture.h"
#include "applications/mesh/selection/model_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vm::testing {

// Whether a vertex at this position is selected.
using RegionPick = std::function<bool(const Float4&)>;

// The 4 x 4 grid in two parts cut at column 2 (keys y * 100 + x).
class RegionExtractTest : public PartsModelTest {
protected:
    void SetUp() override
    {
        PartsModelTest::SetUp();
        parts_ = gridParts(4, 2);
        makeModel(parts_);
    }

    Holder<ISelectionSet> selectVertices(const RegionPick& pick)
    {
        Holder<ISelectionSet> selection;
        EXPECT_EQ(S_OK, createVertexSelectionForModel(selection.put(), model_.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, selection->QueryInterface(ISelectionRows::IID_, reinterpret_cast<void**>(rows.put())));
        for (std::uint32_t p = 0; p < parts_.size(); ++p) {
            std::vector<std::uint8_t> row;
            for (const Float4& v : parts_[p].positions)
                row.push_back(pick(v) ? 1 : 0);
            EXPECT_EQ(S_OK, rows->setRow(p, static_cast<std::uint32_t>(row.size()), row.data()));
        }
        return selection;
    }

    // The fixture's own triangles of part p that the two-vertex rule selects.
    std::uint32_t selectedTriangles(std::uint32_t p, const RegionPick& pick) const
    {
        std::uint32_t n = 0;
        const CheckPart& part = parts_[p];
        for (std::size_t t = 0; t < part.triangles.size(); t += 3) {
            int picked = 0;
            for (int k = 0; k < 3; ++k)
                picked += pick(part.positions[part.triangles[t + k]]) ? 1 : 0;
            n += picked >= 2 ? 1 : 0;
        }
        return n;
    }

    // Per part: its triangles as sorted key triples and its vertex count
    // (one vertex per key when the cut line is welded), and every vertex
    // key's position.
    using Triangles = std::vector<std::array<std::uint32_t, 3>>;
    static void readModel(IReconstruction* model, std::vector<Triangles>& triangles,
                          std::map<std::uint32_t, std::array<float, 3>>& positions,
                          std::vector<std::uint32_t>& vertexCounts)
    {
        triangles.assign(model->getModelCount(), {});
        vertexCounts.assign(model->getModelCount(), 0);
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
            ASSERT_TRUE(mesh);
            Float4* xyz = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout vertices{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&xyz, &records, &vertices));
            vertexCounts[p] = vertices.words[5];
            MeshTriangle* own = nullptr;
            std::uint32_t count = 0;
            ASSERT_EQ(S_OK, mesh->getInteriorTriangles(&own, &count));
            for (std::uint32_t t = 0; t < count; ++t) {
                std::array<std::uint32_t, 3> c{};
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t v = own[t].v[k];
                    c[k] = records[v].tag1;
                    const std::array<float, 3> at{xyz[v].x, xyz[v].y, xyz[v].z};
                    const auto [it, added] = positions.emplace(c[k], at);
                    EXPECT_EQ(it->second, at) << "key " << c[k] << " at two places";
                }
                std::sort(c.begin(), c.end());
                triangles[p].push_back(c);
            }
            std::sort(triangles[p].begin(), triangles[p].end());
        }
    }

    std::vector<CheckPart> parts_;
};

} // namespace vm::testing
