#include "applications/mesh/clean/clean_model.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/holes/close_holes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace vm {
namespace {

constexpr double kOrigin[3] = {0.1, -0.3, 0.7};
constexpr std::uint32_t n = 9;
constexpr std::uint32_t cuts[2] = {3, 6};

// Triangle k (0 or 1) of square (x, y): 0 = (ll, lr, ur), 1 = (ll, ur, ul).
constexpr std::uint32_t triangleId(std::uint32_t x, std::uint32_t y, std::uint32_t k) { return 2 * (y * n + x) + k; }

struct Joined {
    std::uint64_t triangles = 0;
    // Per undirected edge between two keys, how many triangles use it.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> edges;
    std::set<std::tuple<float, float, float>> positions;
    bool keysUniqueInParts = true;
    std::set<std::uint64_t> owned, shared;
    bool ownedInTwoParts = false;
};

// A grid of n x n squares in a turned frame cut into three parts by
// columns; the column vertices on a cut are shared copies in both
// neighbours, every key is (7, grid index).
class CleanModelTest : public testing::ModelStoreTest {
protected:
    static void rotation(float r[9])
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

    // Leaves out the triangles in `removed`; with `duplicate`, part 1 holds
    // its first shared key a second time on a vertex no triangle uses.
    Holder<IReconstruction> makeModel(const std::set<std::uint32_t>& removed, bool duplicate)
    {
        Holder<IReconstruction> model;
        EXPECT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
        Holder<IModelData> data;
        EXPECT_EQ(S_OK, model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        float r[9];
        rotation(r);
        ReconstructionHeader* header = data->getHeaderForWrite();
        std::memcpy(header->region.axes, r, sizeof r);
        header->hasRegion = 1;
        for (std::uint32_t p = 0; p < 3; ++p) {
            const std::uint32_t x0 = p == 0 ? 0 : cuts[p - 1], x1 = p == 2 ? n : cuts[p];
            std::vector<std::uint32_t> order;
            std::map<std::uint32_t, std::uint32_t> slot;
            std::uint32_t owned = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (std::uint32_t y = 0; y <= n; ++y)
                    for (std::uint32_t x = x0; x <= x1; ++x) {
                        const bool onCut = (x == x0 && p > 0) || (x == x1 && p < 2);
                        if (onCut == (pass == 1)) {
                            slot[y * (n + 1) + x] = static_cast<std::uint32_t>(order.size());
                            order.push_back(y * (n + 1) + x);
                            owned += !onCut;
                        }
                    }
            if (duplicate && p == 1)
                order.push_back(order[owned]);
            std::vector<MeshTriangle> triangles;
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t x = x0; x < x1; ++x) {
                    const std::uint32_t a = slot[y * (n + 1) + x], b = slot[y * (n + 1) + x + 1],
                                        c = slot[(y + 1) * (n + 1) + x + 1], e = slot[(y + 1) * (n + 1) + x];
                    if (!removed.count(triangleId(x, y, 0)))
                        triangles.push_back(MeshTriangle{{a, b, c}});
                    if (!removed.count(triangleId(x, y, 1)))
                        triangles.push_back(MeshTriangle{{a, c, e}});
                }
            const auto v = static_cast<std::uint32_t>(order.size());
            const auto t = static_cast<std::uint32_t>(triangles.size());
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK, allocatePartMesh(mesh.put(), kOrigin, makeVertexLayout(v, owned, v - owned),
                                             makeTriangleLayout(t, t), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            std::vector<Float4> colours(v);
            for (std::uint32_t i = 0; i < v; ++i) {
                const std::uint32_t g = order[i];
                const double q[3] = {0.37 * (g % (n + 1)), 0.41 * (g / (n + 1)), 0.003 * (g % 7)};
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
            const float lo = p == 0 ? -1.0f : 0.37f * x0, hi = p == 2 ? 100.0f : 0.37f * x1;
            const PartBox region{{lo, -100, -100, 0}, {hi, 100, 100, 0}};
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, createModelObject(std::int32_t(p), region, kOrigin, cache_.get(), part.put()));
            EXPECT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
            Holder<IPartVertexColours> buffer;
            EXPECT_EQ(S_OK, createVertexColoursFrom(buffer.put(), v, colours.data()));
            EXPECT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
            EXPECT_EQ(S_OK, data->addModel(part.get()));
        }
        EXPECT_EQ(S_OK, data->recountModels());
        return model;
    }

    static Joined join(IReconstruction* model)
    {
        Joined j;
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            EXPECT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            auto keyOf = [&](std::uint32_t v) { return std::uint64_t(records[v].tag0) << 32 | records[v].tag1; };
            const std::uint32_t owned = layout.words[2], shared = layout.words[4];
            std::set<std::uint64_t> inPart;
            for (std::uint32_t v = 0; v < owned + shared; ++v) {
                if (!inPart.insert(keyOf(v)).second)
                    j.keysUniqueInParts = false;
                if (v < owned && !j.owned.insert(keyOf(v)).second)
                    j.ownedInTwoParts = true;
                if (v >= owned)
                    j.shared.insert(keyOf(v));
                j.positions.insert({positions[v].x, positions[v].y, positions[v].z});
            }
            j.triangles += tl.words[2];
            for (std::uint32_t t = 0; t < tl.words[2]; ++t)
                for (int k = 0; k < 3; ++k) {
                    const std::uint64_t a = keyOf(tris[t].v[k]), b = keyOf(tris[t].v[(k + 1) % 3]);
                    ++j.edges[{std::min(a, b), std::max(a, b)}];
                }
        }
        return j;
    }
};

// Two opposite triangles of the six around a grid vertex.
std::set<std::uint32_t> twoFansAt(std::uint32_t x, std::uint32_t y)
{
    return {triangleId(x, y, 0), triangleId(x - 1, y - 1, 1)};
}

TEST_F(CleanModelTest, SplitsTwoFanVerticesRenumbersKeysAndClosesTheHoles)
{
    // An owned vertex of part 0 and a vertex on the cut between parts 0
    // and 1 whose two fans each reach into both parts; part 1 holds one
    // shared key twice.
    std::set<std::uint32_t> removed = twoFansAt(1, 2);
    for (std::uint32_t t : twoFansAt(3, 6))
        removed.insert(t);
    const Holder<IReconstruction> model = makeModel(removed, true);
    const Joined before = join(model.get());
    ASSERT_FALSE(before.keysUniqueInParts);

    // The outer border is a hole below the limit too: what closing it adds.
    const Holder<IReconstruction> plain = makeModel({}, false);
    Holder<IReconstruction> plainClosed;
    ASSERT_EQ(S_OK, closeHolesInModel(kCleanHoleLimit, plain.get(), nullptr, plainClosed.put(), nullptr));
    const std::uint64_t border = join(plainClosed.get()).triangles - 2 * n * n;

    Holder<IReconstruction> cleaned;
    std::uint32_t corrupted = 9;
    ASSERT_EQ(S_OK, cleanModelToNew(model.get(), nullptr, cleaned.put(), &corrupted));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(0u, corrupted);
    const Joined after = join(cleaned.get());
    // Each split joins two three-edge holes into one of six edges: 4
    // triangles where closing the two apart would add 2.
    EXPECT_EQ(before.triangles + 8 + border, after.triangles);
    for (const auto& [edge, count] : after.edges)
        EXPECT_EQ(2, count) << edge.first << " " << edge.second;
    EXPECT_TRUE(after.keysUniqueInParts);
    EXPECT_FALSE(after.ownedInTwoParts);
    for (std::uint64_t key : after.shared)
        EXPECT_EQ(0u, after.owned.count(key)) << key;
    for (const auto& p : after.positions)
        EXPECT_EQ(1u, before.positions.count(p));

    // In place: the same geometry in the source.
    std::uint32_t inPlace = 9;
    ASSERT_EQ(S_OK, cleanModelInPlace(model.get(), nullptr, &inPlace));
    const Joined changed = join(model.get());
    EXPECT_EQ(after.triangles, changed.triangles);
    EXPECT_EQ(after.positions, changed.positions);
    EXPECT_TRUE(changed.keysUniqueInParts);
}

TEST_F(CleanModelTest, ArgumentsAreChecked)
{
    Holder<IReconstruction> out;
    EXPECT_EQ(E_INVALIDARG, cleanModelToNew(nullptr, nullptr, out.put(), nullptr));
    EXPECT_EQ(E_INVALIDARG, cleanModelInPlace(nullptr, nullptr, nullptr));
    const Holder<IReconstruction> model = makeModel({}, false);
    EXPECT_EQ(E_INVALIDARG, cleanModelToNew(model.get(), nullptr, nullptr, nullptr));
}

} // namespace
} // namespace vm
