// Small models stored as parts for the selection tests: each part given by
// its positions, its owned vertex count (the rest are shared copies, keyed
// by a model-wide vertex number) and its triangles.
#pragma once

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::testing {

struct SelectionTestPart {
    std::vector<Float4> positions;
    // Model-wide vertex number of each vertex (the key index of space 1).
    std::vector<std::uint32_t> ids;
    std::uint32_t owned = 0;
    std::vector<std::uint32_t> triangles;
    bool coloured = true;
};

class SelectionModelTest : public ModelStoreTest {
protected:
    void makeModel(const std::vector<SelectionTestPart>& parts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        const PartBox region{{-100, -100, -100, 0}, {100, 100, 100, 0}};
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const SelectionTestPart& part = parts[p];
            const std::vector<Float4> colours(part.positions.size(), Float4{1, 2, 3, 4});
            ASSERT_EQ(S_OK,
                      addStoredTestPart(data.get(), cache_.get(), std::int32_t(p), part.positions, part.ids, part.owned,
                                        part.triangles, part.coloured ? colours.data() : nullptr, region));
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
