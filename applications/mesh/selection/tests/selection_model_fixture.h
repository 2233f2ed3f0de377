// Small models stored as parts for the selection tests: each part given by
// its positions, its owned vertex count (the rest are shared copies, keyed
// by a model-wide vertex number) and its triangles.
#pragma once

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::testing {

struct TestPart {
    std::vector<Float4> positions;
    // Model-wide vertex number of each vertex (the key index of space 1).
    std::vector<std::uint32_t> ids;
    std::uint32_t owned = 0;
    std::vector<std::uint32_t> triangles;
    bool coloured = true;
};

class SelectionModelTest : public ModelStoreTest {
protected:
    void makeModel(const std::vector<TestPart>& parts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        const double origin[3] = {0, 0, 0};
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const TestPart& part = parts[p];
            const auto v = static_cast<std::uint32_t>(part.positions.size());
            const auto t = static_cast<std::uint32_t>(part.triangles.size() / 3);
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, part.owned, v - part.owned),
                                             makeTriangleLayout(t, t), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            for (std::uint32_t i = 0; i < v; ++i) {
                positions[i] = part.positions[i];
                records[i] = VertexRecord{1, part.ids[i], 0};
            }
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            for (std::uint32_t i = 0; i < t; ++i)
                tris[i] = MeshTriangle{{part.triangles[3 * i], part.triangles[3 * i + 1], part.triangles[3 * i + 2]}};
            PartBox bounds{};
            ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            const PartBox region{{-100, -100, -100, 0}, {100, 100, 100, 0}};
            Holder<IModelObject> object;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), region, origin, cache_.get(), object.put()));
            ASSERT_EQ(S_OK, queryModelPart(object.get())->storeMesh(bounds, mesh.get()));
            if (part.coloured) {
                std::vector<Float4> colours(v, Float4{1, 2, 3, 4});
                Holder<IPartVertexColours> buffer;
                ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), v, colours.data()));
                ASSERT_EQ(S_OK, queryModelPart(object.get())->storeColours(buffer.get()));
            }
            ASSERT_EQ(S_OK, data->addModel(object.get()));
        }
        ASSERT_EQ(S_OK, data->recountModels());
    }

    std::vector<std::uint8_t> row(ISelectionSet* selection, std::uint32_t part)
    {
        Holder<IVertexSelectionParts> parts;
        EXPECT_EQ(S_OK,
                  selection->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(parts.put())));
        std::vector<std::uint8_t> out(parts->rowLength(part));
        EXPECT_EQ(S_OK, parts->getRow(part, static_cast<std::uint32_t>(out.size()), out.data()));
        return out;
    }

    Holder<IReconstruction> model_;
};

} // namespace vm::testing
