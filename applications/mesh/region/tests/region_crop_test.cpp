/*
 * Checks cropping a model to a vertex selection and removing the selected triangles, both through
 * stored models and directly on the per-part filters. The model tests keep the fixture's part
 * descriptions next to the stored model, work out the expected triangles from them with the
 * two-corner rule, and compare these with the triangles read back from the result. Vertex keys
 * serve as identity throughout, because indices may change when vertices are dropped. The filter
 * test uses a hand-built mesh of three triangles, small enough to follow each renumbered texture
 * coordinate.
 */
#include "applications/mesh/region/region_crop.h"

#include "applications/mesh/checks/tests/parts_model_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace vm {
namespace {

using testing::CheckPart;
using Corners = std::array<std::uint32_t, 3>; // vertex keys, sorted

class RegionCropTest : public testing::PartsModelTest {
protected:
    void SetUp() override
    {
        testing::PartsModelTest::SetUp();
        // The descriptions stay in parts_ after the model is made: selectVertices and
        // expectedTriangles read them, so they must go on matching the stored model.
        parts_ = gridParts(4, 2);
        makeModel(parts_);
    }

    // A vertex selection of the stored model by the position of a vertex.
    Holder<ISelectionSet> selectVertices(const std::function<bool(const Float4&)>& pick)
    {
        Holder<ISelectionSet> selection;
        EXPECT_EQ(S_OK, createVertexSelectionForModel(selection.put(), model_.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, selection->QueryInterface(ISelectionRows::IID_, reinterpret_cast<void**>(rows.put())));
        // Each part takes one row with one byte per vertex, in the order of the part's positions.
        // As the choice depends on position alone, copies of a vertex in two parts are picked
        // alike.
        for (std::uint32_t p = 0; p < parts_.size(); ++p) {
            std::vector<std::uint8_t> row;
            for (const Float4& v : parts_[p].positions)
                row.push_back(pick(v) ? 1 : 0);
            EXPECT_EQ(S_OK, rows->setRow(p, static_cast<std::uint32_t>(row.size()), row.data()));
        }
        return selection;
    }

    // The own triangles of the fixture with at least two picked corners
    // (or, with `others`, the rest), as sorted key triples.
    std::vector<Corners> expectedTriangles(const std::function<bool(const Float4&)>& pick, bool others) const
    {
        // Computed from the fixture's data without calling the code under test, so an error there
        // cannot hide in the expectation.
        std::vector<Corners> out;
        for (const CheckPart& part : parts_)
            for (std::size_t t = 0; t < part.triangles.size(); t += 3) {
                int picked = 0;
                Corners c{};
                for (int k = 0; k < 3; ++k) {
                    picked += pick(part.positions[part.triangles[t + k]]) ? 1 : 0;
                    c[k] = part.keys[part.triangles[t + k]];
                }
                // With `others` false a triangle with two picked corners passes (true != false);
                // with `others` true the same triangle fails and one with a single picked corner
                // passes. Every triangle thus falls into exactly one of the two lists.
                if ((picked >= 2) != others) {
                    // Sorting the corners makes the comparison independent of which corner comes
                    // first; it also means that winding is not compared.
                    std::sort(c.begin(), c.end());
                    out.push_back(c);
                }
            }
        // Sorting the whole list removes the order of parts and triangles but keeps duplicates, so
        // a triangle written twice still shows up as a difference.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The result's own triangles as key triples; every kept vertex must
    // still carry its own colour.
    static std::vector<Corners> triangleKeys(IReconstruction* model)
    {
        std::vector<Corners> out;
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
            Holder<IPartVertexColours> colours;
            EXPECT_EQ(S_OK, part->loadColours(colours.put()));
            if (!mesh || !colours)
                continue;
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout vertices{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &vertices));
            Float4* colour = nullptr;
            std::uint32_t colourCount = 0;
            EXPECT_EQ(S_OK, colours->getColours(&colour, &colourCount));
            // The colours are indexed by vertex below, so the buffer must cover the full vertex
            // count in words[0].
            EXPECT_GE(colourCount, vertices.words[0]);
            MeshTriangle* triangles = nullptr;
            std::uint32_t count = 0;
            EXPECT_EQ(S_OK, mesh->getInteriorTriangles(&triangles, &count));
            // A part that loses all its triangles has to be left out of the result, which is what
            // the expected part counts in the crop test rely on.
            EXPECT_GT(count, 0u) << "a part without triangles was kept";
            for (std::uint32_t t = 0; t < count; ++t) {
                Corners c{};
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t v = triangles[t].v[k];
                    // The index v is only valid inside this part of this model; the key in tag1
                    // names the same vertex in source and result.
                    c[k] = records[v].tag1;
                    // The expected colour follows from the key, so colours that were not moved
                    // along with their vertices show up here even when the triangles are right.
                    const Float4 want = colourOf(c[k]);
                    EXPECT_EQ(colour[v].x, want.x);
                    EXPECT_EQ(colour[v].y, want.y);
                }
                std::sort(c.begin(), c.end());
                out.push_back(c);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<CheckPart> parts_;
};

TEST_F(RegionCropTest, CropKeepsTheTwoVertexTrianglesAndRemoveKeepsTheOthers)
{
    struct Case {
        const char* name;
        std::function<bool(const Float4&)> pick;
        // Part counts of the two results. For the left columns the crop keeps part 0 alone, yet
        // removal keeps both parts, since part 0 still has triangles with fewer than two picked
        // corners.
        std::uint32_t cropParts;
        std::uint32_t removeParts;
    };
    const Case cases[] = {
        {"upper rows across both parts", [](const Float4& p) { return p.y >= 2; }, 2, 2},
        {"left columns of one part", [](const Float4& p) { return p.x <= 1; }, 1, 2},
        {"nothing", [](const Float4&) { return false; }, 0, 2},
        {"everything", [](const Float4&) { return true; }, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Holder<ISelectionSet> selection = selectVertices(c.pick);
        // Both operations get the same selection and must split the model's triangles between
        // them.
        for (const bool remove : {false, true}) {
            Holder<IReconstruction> result;
            const HRESULT hr = remove ? removeSelectedTriangles(model_.get(), selection.get(), nullptr, result.put())
                                      : cropToSelection(model_.get(), selection.get(), nullptr, result.put());
            // Selecting nothing for a crop, or everything for a removal, is no error: the call
            // succeeds and returns a model with no parts.
            ASSERT_EQ(hr, S_OK) << (remove ? "remove" : "crop");
            ASSERT_TRUE(result);
            EXPECT_EQ(result->getModelCount(), remove ? c.removeParts : c.cropParts);
            EXPECT_EQ(triangleKeys(result.get()), expectedTriangles(c.pick, remove)) << (remove ? "remove" : "crop");
        }
    }
    // The source model is as it was.
    EXPECT_EQ(triangleKeys(model_.get()), expectedTriangles([](const Float4&) { return true; }, false));
}

// Three triangles over five vertices, the middle one to be removed.
Holder<IPartMesh> threeTriangles()
{
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> mesh;
    EXPECT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(5, 5, 0), makeTriangleLayout(3, 3), 0, 0));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertices{};
    EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &vertices));
    for (std::uint32_t v = 0; v < 5; ++v) {
        positions[v] = Float4{float(v), float(v % 2), 0, 1};
        records[v] = VertexRecord{1, v, 0};
    }
    MeshTriangle* triangles = nullptr;
    TriangleLayout layout{};
    EXPECT_EQ(S_OK, mesh->getTriangleArray(&triangles, &layout));
    // The triangles form a strip in which vertices 1, 2 and 3 of the middle one also belong to a
    // neighbour, so removing it leaves no vertex unused.
    triangles[0] = {{0, 1, 2}};
    triangles[1] = {{1, 2, 3}};
    triangles[2] = {{2, 3, 4}};
    return mesh;
}

TEST(RegionFilters, KeptCoordinatesAreRenumberedInIndexOrderAndTheLayoutStays)
{
    const Holder<IPartMesh> mesh = threeTriangles();
    // One byte per triangle, 1 for the triangle to drop.
    const std::uint8_t remove[3] = {0, 1, 0};
    Holder<ITriangleRemovalMap> filter;
    ASSERT_EQ(S_OK, createTriangleRemovalMap(filter.put(), kRegionCrop, mesh.get(), remove, 3));

    std::vector<TextureUv> uvs;
    // Each u equals its own index, so a coordinate that survives tells its old place.
    for (int i = 0; i < 8; ++i)
        uvs.push_back({float(i), float(10 * i)});
    // The middle triangle alone uses coordinates 0 and 7.
    const TextureTriangle records[3] = {{2, {6, 1, 3}}, {2, {0, 7, 1}}, {3, {5, 3, 4}}};
    // Eight coordinates and three records, with page size 512, first page 2 and four pages; the
    // last three values are expected back unchanged.
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 8, uvs.data(), 3, records, 512, 2, 4));
    Holder<IPartTextureMap> filtered;
    ASSERT_EQ(S_OK, filterTextureMap(filter.get(), mesh.get(), map.get(), filtered.put()));
    std::uint32_t uvCount = 0, recordCount = 0;
    TextureUv* keptUvs = nullptr;
    TextureTriangle* kept = nullptr;
    ASSERT_EQ(S_OK, filtered->getUvs(&uvCount, &keptUvs));
    ASSERT_EQ(S_OK, filtered->getTriangleRecords(&recordCount, &kept));
    // Used: 1, 3, 4, 5, 6 -> 0 .. 4.
    ASSERT_EQ(uvCount, 5u);
    // Coordinate 2 is used by no record, and 0 and 7 only by the dropped one. The rest keep their
    // rising order; numbering by first use would have given 6, 1, 3, 5, 4 instead.
    const float oldIndex[5] = {1, 3, 4, 5, 6};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(keptUvs[i].u, oldIndex[i]);
    ASSERT_EQ(recordCount, 2u);
    EXPECT_EQ(kept[0].page, 2u);
    // The record {6, 1, 3} becomes {4, 0, 1}, the places of 6, 1 and 3 in the kept list.
    EXPECT_EQ(kept[0].uv[0], 4u);
    EXPECT_EQ(kept[0].uv[1], 0u);
    EXPECT_EQ(kept[0].uv[2], 1u);
    // Page 3 shows that the second kept record is the source's third one, moved up over the gap.
    EXPECT_EQ(kept[1].page, 3u);
    EXPECT_EQ(kept[1].uv[0], 3u);
    // The page range stays at four pages from page 2 although the kept records use only pages 2
    // and 3.
    EXPECT_EQ(filtered->getTexturePageSize(), 512u);
    EXPECT_EQ(filtered->getFirstPage(), 2u);
    EXPECT_EQ(filtered->getTexturePageCount(), 4u);

    // Colours: vertex 0 .. 4 all kept (each is in a kept triangle).
    std::vector<Float4> colours;
    for (int i = 0; i < 5; ++i)
        colours.push_back({float(i), 0, 0, 255});
    Holder<IPartVertexColours> source, out;
    ASSERT_EQ(S_OK, createVertexColoursFrom(source.put(), 5, colours.data()));
    ASSERT_EQ(S_OK, filterVertexColours(filter.get(), mesh.get(), source.get(), out.put()));
    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, out->getColours(&c, &n));
    ASSERT_EQ(n, 5u);
    for (std::uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(c[i].x, float(i));

    // A short colour buffer and a record naming a missing coordinate.
    Holder<IPartVertexColours> shortColours;
    // Four colours for a mesh of five vertices: the buffer itself can be created, and the mismatch
    // is only found when it is filtered against the mesh.
    ASSERT_EQ(S_OK, createVertexColoursFrom(shortColours.put(), 4, colours.data()));
    EXPECT_EQ(filterVertexColours(filter.get(), mesh.get(), shortColours.get(), out.put()), E_INVALIDARG);
    // Index 9 lies beyond the eight coordinates 0 to 7 and sits in a record that is kept. Creating
    // the map accepts it, so the filter has to check the index before using it.
    const TextureTriangle bad[3] = {{2, {6, 1, 9}}, {2, {0, 7, 1}}, {3, {5, 3, 4}}};
    Holder<IPartTextureMap> badMap;
    ASSERT_EQ(S_OK, createTextureMapFrom(badMap.put(), 8, uvs.data(), 3, bad, 512, 2, 4));
    EXPECT_EQ(filterTextureMap(filter.get(), mesh.get(), badMap.get(), filtered.put()), E_INVALIDARG);
}

TEST_F(RegionCropTest, MissingArgumentsAreRejected)
{
    Holder<IReconstruction> result;
    const Holder<ISelectionSet> selection = selectVertices([](const Float4&) { return true; });
    EXPECT_EQ(cropToSelection(nullptr, selection.get(), nullptr, result.put()), E_INVALIDARG);
    EXPECT_EQ(cropToSelection(model_.get(), nullptr, nullptr, result.put()), E_INVALIDARG);
    // A missing result pointer is told apart from a missing input: E_POINTER here, E_INVALIDARG
    // for the model and the selection.
    EXPECT_EQ(removeSelectedTriangles(model_.get(), selection.get(), nullptr, nullptr), E_POINTER);
    Holder<IPoolTask> job;
    EXPECT_EQ(createRegionJob(job.put(), 0, kRegionCrop, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
