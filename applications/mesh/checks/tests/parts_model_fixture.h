// Small models stored as parts for the check tests: each part given by its
// positions, keys (space 1, the given index), owned vertex count (the rest
// are shared copies) and triangles, with one colour per vertex, and a part
// box of its own along x so that the parts have a part tree.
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

struct CheckPart {
    std::vector<Float4> positions;
    std::vector<std::uint32_t> keys;
    std::uint32_t owned = 0;
    std::vector<std::uint32_t> triangles;
    // Part box along x.
    float boxLow = 0;
    float boxHigh = 0;
};

class PartsModelTest : public ModelStoreTest {
protected:
    static Float4 colourOf(std::uint32_t key) { return Float4{float(key % 7) * 30, float(key % 5) * 40, 100, 255}; }

    void makeModel(const std::vector<CheckPart>& parts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const CheckPart& part = parts[p];
            std::vector<Float4> colours;
            for (std::uint32_t key : part.keys)
                colours.push_back(colourOf(key));
            const PartBox region{{part.boxLow, -100, -100, 0}, {part.boxHigh, 100, 100, 0}};
            ASSERT_EQ(S_OK, addStoredTestPart(data.get(), cache_.get(), std::int32_t(p), part.positions, part.keys,
                                              part.owned, part.triangles, colours.data(), region));
        }
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, data->buildPartTree());
    }

    // The (x, y) grid of (n + 1) x (n + 1) vertices at z = 0 cut at column
    // `cut`: part 0 holds the squares left of it, part 1 the rest; the
    // column's vertices are shared copies in both. Vertex (x, y) has key
    // y * 100 + x.
    static std::vector<CheckPart> gridParts(std::uint32_t n, std::uint32_t cut)
    {
        std::vector<CheckPart> parts(2);
        for (std::uint32_t p = 0; p < 2; ++p) {
            CheckPart& part = parts[p];
            std::vector<std::uint32_t> slot((n + 1) * (n + 1), ~0u);
            for (int pass = 0; pass < 2; ++pass)
                for (std::uint32_t y = 0; y <= n; ++y)
                    for (std::uint32_t x = 0; x <= n; ++x) {
                        const bool mine = p == 0 ? x <= cut : x >= cut;
                        if (!mine || (x == cut) != (pass == 1))
                            continue;
                        slot[y * (n + 1) + x] = static_cast<std::uint32_t>(part.keys.size());
                        part.keys.push_back(y * 100 + x);
                        part.positions.push_back(Float4{float(x), float(y), 0, 1});
                    }
            part.owned = static_cast<std::uint32_t>(part.keys.size()) - (n + 1);
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t x = p == 0 ? 0 : cut; x < (p == 0 ? cut : n); ++x) {
                    const std::uint32_t a = slot[y * (n + 1) + x], b = slot[y * (n + 1) + x + 1],
                                        c = slot[(y + 1) * (n + 1) + x + 1], d = slot[(y + 1) * (n + 1) + x];
                    part.triangles.insert(part.triangles.end(), {a, b, c, a, c, d});
                }
            part.boxLow = p == 0 ? -1.0f : float(cut);
            part.boxHigh = p == 0 ? float(cut) : float(n) + 1;
        }
        return parts;
    }

    // Index of the vertex with `key` in a part.
    static std::uint32_t vertexOf(const CheckPart& part, std::uint32_t key)
    {
        for (std::uint32_t i = 0; i < part.keys.size(); ++i)
            if (part.keys[i] == key)
                return i;
        return ~0u;
    }

    // Appends an owned vertex (owned vertices come first, so the shared
    // indices of the part's triangles move up by one).
    static std::uint32_t addOwnedVertex(CheckPart& part, std::uint32_t key, Float4 position)
    {
        const std::uint32_t at = part.owned;
        for (std::uint32_t& k : part.triangles)
            if (k >= at)
                ++k;
        part.keys.insert(part.keys.begin() + at, key);
        part.positions.insert(part.positions.begin() + at, position);
        ++part.owned;
        return at;
    }

    Holder<IReconstruction> model_;
};

} // namespace vm::testing
