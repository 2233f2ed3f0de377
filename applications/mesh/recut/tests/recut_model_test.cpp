#include "applications/mesh/recut/recut_model.h"

#include "applications/mesh/checks/tests/parts_model_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

namespace vm {
namespace {

using testing::addStoredTestPart;
using testing::CheckPart;

// The 4 x 4 grid of squares at z = 0 with the columns x = 0, 1, 1.9999, 3
// and 4, and region boxes meeting at x = 2, 1e-4 right of the middle
// column. Left of it the squares belong to part 0, right of it to part 1,
// and the squares across the face alternate row by row, so that each part
// reaches into the other's box. A vertex used by both parts is a shared
// copy in each; vertex (i, j) has key 100 j + i.
constexpr float kColumns[5] = {0, 1, 1.9999f, 3, 4};
constexpr float kFace = 2;

class RecutModelTest : public testing::PartsModelTest {
protected:
    // The boxes reach `reach` past the grid across y and z.
    void makeCells(float reach)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        const auto partOf = [](std::uint32_t i, std::uint32_t j) { return i < 2 ? 0u : i > 2 ? 1u : j % 2; };
        std::vector<std::uint32_t> users(25, 0);
        for (std::uint32_t j = 0; j < 4; ++j)
            for (std::uint32_t i = 0; i < 4; ++i)
                for (const std::uint32_t g : {5 * j + i, 5 * j + i + 1, 5 * j + i + 6, 5 * j + i + 5})
                    users[g] |= 1u << partOf(i, j);
        for (std::uint32_t p = 0; p < 2; ++p) {
            CheckPart part;
            std::vector<std::uint32_t> slot(25, ~0u);
            for (int pass = 0; pass < 2; ++pass)
                for (std::uint32_t g = 0; g < 25; ++g) {
                    if (!(users[g] >> p & 1) || (users[g] == 3u) != (pass == 1))
                        continue;
                    slot[g] = static_cast<std::uint32_t>(part.keys.size());
                    part.keys.push_back(100 * (g / 5) + g % 5);
                    part.positions.push_back(Float4{kColumns[g % 5], float(g / 5), 0, 1});
                    part.owned += pass == 0;
                }
            for (std::uint32_t j = 0; j < 4; ++j)
                for (std::uint32_t i = 0; i < 4; ++i) {
                    if (partOf(i, j) != p)
                        continue;
                    const std::uint32_t a = slot[5 * j + i], b = slot[5 * j + i + 1], c = slot[5 * j + i + 6],
                                        d = slot[5 * j + i + 5];
                    part.triangles.insert(part.triangles.end(), {a, b, c, a, c, d});
                }
            std::vector<Float4> colours;
            for (std::uint32_t key : part.keys)
                colours.push_back(colourOf(key));
            const float x0 = p == 0 ? -1 : kFace, x1 = p == 0 ? kFace : 5;
            const PartBox region{{x0, -reach, -reach, 0}, {x1, 4 + reach, reach, 0}};
            ASSERT_EQ(S_OK, addStoredTestPart(data.get(), cache_.get(), std::int32_t(p), part.positions, part.keys,
                                              part.owned, part.triangles, colours.data(), region));
        }
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, data->buildPartTree());
    }
};

struct RecutFigures {
    std::uint32_t triangles = 0;
    double area = 0;
    float worstOutside = 0; // how far a corner lies outside its part's box
    std::uint32_t offFace = 0; // made vertices on no box face
};

RecutFigures measureRecut(IReconstruction* model)
{
    RecutFigures f;
    std::set<std::tuple<float, float, float>> inputs;
    for (std::uint32_t y = 0; y <= 4; ++y)
        for (std::uint32_t x = 0; x <= 4; ++x)
            inputs.emplace(kColumns[x], float(y), 0.0f);
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, model->getModel(i, part.put()));
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
        if (!mesh)
            continue;
        const ModelPartInfo* info = model->getModelInfo(i);
        Float4* p = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout vertices{};
        EXPECT_EQ(S_OK, mesh->getVertexArrays(&p, &records, &vertices));
        MeshTriangle* t = nullptr;
        TriangleLayout triangles{};
        EXPECT_EQ(S_OK, mesh->getTriangleArray(&t, &triangles));
        f.triangles += triangles.words[0];
        for (std::uint32_t k = 0; k < triangles.words[0]; ++k) {
            const Float4 &a = p[t[k].v[0]], &b = p[t[k].v[1]], &c = p[t[k].v[2]];
            f.area += 0.5 * std::fabs(double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x));
            for (const Float4* q : {&a, &b, &c})
                f.worstOutside = std::max({f.worstOutside, info->partBoxMin.x - q->x, q->x - info->partBoxMax.x});
        }
        for (std::uint32_t v = 0; v < vertices.words[0]; ++v)
            if (!inputs.count({p[v].x, p[v].y, p[v].z}) && std::fabs(p[v].x - kFace) > 1e-5f)
                ++f.offFace;
    }
    return f;
}

TEST_F(RecutModelTest, InnerFacesStayPutHoweverFarTheRegionBoxesReach)
{
    // The face lies 1e-4 off the middle column: a margin taken from how far
    // the boxes reach (1e-6 of a diagonal of about 2,800 for the far ones)
    // would take that column into the neighbour's box and move the face.
    struct Case {
        const char* name;
        float reach;
    };
    const Case cases[] = {{"near", 1}, {"far", 1000}};
    std::vector<RecutFigures> figures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        makeCells(c.reach);
        Holder<IReconstruction> out;
        std::uint32_t corrupted = 7;
        ASSERT_EQ(S_OK, recutModel(model_.get(), nullptr, out.put(), &corrupted));
        EXPECT_EQ(corrupted, 0u);
        const RecutFigures f = measureRecut(out.get());
        EXPECT_LE(f.worstOutside, 1e-5f);
        EXPECT_NEAR(f.area, 16.0, 1e-4);
        EXPECT_EQ(f.offFace, 0u);
        figures.push_back(f);
    }
    // The grid's 32 triangles with the four squares across the face split
    // along it.
    EXPECT_GT(figures[0].triangles, 32u);
    EXPECT_EQ(figures[1].triangles, figures[0].triangles);
}

} // namespace
} // namespace vm
