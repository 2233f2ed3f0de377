/*
 * Builds small parts by hand from vertex keys, positions and triangles, merges them and checks the
 * welded mesh, the counters and the colours. The fixture turns each PartSpec into a stored model
 * object whose colours encode part and vertex, so a merged colour tells where it came from. The
 * first test merges without a registry and looks at welding and the origin. The second fills a
 * SeamVertexRegistry first, since that decides which seam vertices become owned and which stay
 * shared.
 */
#include "applications/mesh/groups/merge_part_group.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/structures/mesh_description.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Keys and positions run in parallel: vertex k has keys[k] and positions[k]. The mesh is allocated
// for keys.size() vertices, so positions must not be longer than that.
struct PartSpec {
    double origin[3];
    std::vector<VertexRecord> keys; // owned first
    // How many of the leading keys are owned; the rest become the shared range. A wrong order in
    // `keys` would therefore turn a seam vertex into an owned one.
    std::uint32_t owned;
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
    bool colours;
};

class MergePartGroupTest : public testing::ModelStoreTest {
protected:
    // Allocates a mesh for the spec, copies the arrays straight into its buffers and stores it in
    // a new model object. `index` becomes the object's index and also the x of every colour.
    Holder<IModelObject> part(const PartSpec& s, std::int32_t index)
    {
        const auto v = static_cast<std::uint32_t>(s.keys.size());
        const auto t = static_cast<std::uint32_t>(s.triangles.size());
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK, allocatePartMesh(mesh.put(), s.origin, makeVertexLayout(v, s.owned, v - s.owned),
                                         makeTriangleLayout(t, t), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        mesh->getVertexArrays(&positions, &records, &layout);
        std::copy(s.keys.begin(), s.keys.end(), records);
        std::copy(s.positions.begin(), s.positions.end(), positions);
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        mesh->getTriangleArray(&tris, &tl);
        std::copy(s.triangles.begin(), s.triangles.end(), tris);
        const PartBox box{{0, 0, 0, 0}, {1, 1, 1, 0}};
        Holder<IModelObject> object;
        EXPECT_EQ(S_OK, createModelObject(index, box, s.origin, cache_.get(), object.put()));
        EXPECT_EQ(S_OK, queryModelPart(object.get())->storeMesh(box, mesh.get()));
        if (s.colours) {
            std::vector<Float4> c(v);
            // Vertex k of part `index` gets the colour (index, k, 0, 1), so vertex 2 of part 1 is
            // (1, 2, 0, 1).
            for (std::uint32_t k = 0; k < v; ++k)
                c[k] = Float4{float(index), float(k), 0, 1};
            Holder<IPartVertexColours> colours;
            EXPECT_EQ(S_OK, createVertexColoursFrom(colours.put(), v, c.data()));
            EXPECT_EQ(S_OK, queryModelPart(object.get())->storeColours(colours.get()));
        }
        return object;
    }
};

TEST_F(MergePartGroupTest, SeamVerticesWeldAndTheSharedOriginStaysExact)
{
    // Three parts around the seam vertices S (key 9/0) and T (9/1); part 2
    // lists T twice. Every part at the origin 0.1, whose mean of three is
    // not 0.1.
    const VertexRecord a{1, 0, 0}, b{2, 0, 0}, c{3, 0, 0}, s{9, 0, 0}, t{9, 1, 0};
    // Slot 0 is each part's own vertex and the seam vertices follow. The triangle of part 2 uses
    // slots 0, 1 and 3, that is c and both copies of T, so two of its corners become the same
    // vertex once T is welded. It still counts among the three triangles below.
    const PartSpec specs[] = {
        {{0.1, 0.1, 0.1}, {a, s, t}, 1, {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {{{0, 1, 2}}}, true},
        {{0.1, 0.1, 0.1}, {b, s, t}, 1, {{2, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {{{0, 2, 1}}}, true},
        {{0.1, 0.1, 0.1},
         {c, t, s, t},
         1,
         {{1, 2, 0, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}},
         {{{0, 1, 3}}},
         false},
    };
    std::vector<Holder<IModelObject>> parts;
    for (std::int32_t i = 0; i < 3; ++i)
        parts.push_back(part(specs[i], i));
    std::vector<IModelObject*> raw = {parts[0].get(), parts[1].get(), parts[2].get()};
    // The odd start value shows whether the merge writes the per-part counts.
    std::uint32_t counts[3] = {99, 99, 99};
    MergeCounters counters{};
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, mergeParts(kMergeColours, 3, raw.data(), &counters, counts, mesh.put(), colours.put()));
    // Compared exactly on purpose: 0.1 + 0.1 + 0.1 divided by 3 gives 0.10000000000000002 in
    // doubles, so a plain mean would fail here.
    EXPECT_EQ(0.1, mesh->getOrigin()[0]);
    EXPECT_EQ(0.1, mesh->getOrigin()[2]);
    EXPECT_EQ(nullptr, colours.get()); // part 2 has none
    EXPECT_EQ(3, counters.triangleTotal);
    // Each of the three triangles has at least one corner on S or T.
    EXPECT_EQ(3, counters.seamTriangles);
    EXPECT_EQ(1u, counts[0]);
    MeshDescription d;
    ASSERT_EQ(S_OK, getMeshDescription(mesh.get(), d));
    // a, b and c come from three different parts and fill slots 0 to 2, which puts the shared
    // vertices at 3 and 4.
    EXPECT_EQ(3u, d.owned.count);
    EXPECT_EQ(2u, d.shared.count); // T once, although part 2 lists it twice
    // First appearance: S then T.
    EXPECT_EQ(0u, d.keys[3].index);
    EXPECT_EQ(1u, d.keys[4].index);
    // S sits at x = 1 in every part. With equal origins the merge has no reason to move it.
    EXPECT_EQ(1.0f, d.positions[3].x);

    // With the same parts at two origins the mean is taken.
    PartSpec moved = specs[1];
    moved.origin[0] = 0.3;
    Holder<IModelObject> other = part(moved, 1);
    raw[1] = other.get();
    // The count of 2 keeps part 2 out of this merge. No colours are asked for, so the colour
    // output may be null. The origins 0.1 and 0.3 average to 0.2, compared with a tolerance for
    // rounding.
    ASSERT_EQ(S_OK, mergeParts(0, 2, raw.data(), &counters, counts, mesh.put(), nullptr));
    EXPECT_DOUBLE_EQ(0.2, mesh->getOrigin()[0]);
}

TEST_F(MergePartGroupTest, ReleaseFreesInteriorSeamVerticesAndThoseOnlyTheGroupHolds)
{
    // Two triangles of parts 0 and 1 sharing the edge S-T: S and T lie on
    // open edges. The registry lists S with parts 0 and 1, T with 0, 1, 5.
    const VertexRecord a{1, 0, 0}, b{2, 0, 0}, s{9, 0, 0}, t{9, 1, 0};
    // The two triangles run along S-T in opposite directions, as neighbours on one surface do.
    // Their other edges, from a and from b, have a single triangle each, which makes both
    // triangles count as open.
    const PartSpec specs[] = {
        {{0, 0, 0}, {a, s, t}, 1, {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {{{0, 1, 2}}}, true},
        {{0, 0, 0}, {b, s, t}, 1, {{2, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {{{0, 2, 1}}}, true},
    };
    Holder<IModelObject> p0 = part(specs[0], 0), p1 = part(specs[1], 1);
    IModelObject* raw[2] = {p0.get(), p1.get()};
    SeamVertexRegistry registry;
    std::uint32_t id = 0;
    const VertexKey ks{9, 0, 0}, kt{9, 1, 0};
    for (std::uint32_t p : {0u, 1u})
        ASSERT_EQ(S_OK, registry.registerVertex(p, ks, 1, &id, 0));
    for (std::uint32_t p : {0u, 1u, 5u})
        ASSERT_EQ(S_OK, registry.registerVertex(p, kt, 1, &id, 0));
    // Entry i of `group` is the part number the registry knows for raw[i]; the two arrays must
    // stay in the same order.
    const std::uint32_t group[2] = {0, 1};
    std::uint32_t counts[2] = {};
    std::uint32_t first = 0;
    MergeCounters counters{};
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, mergePartGroup(registry, kMergeColours, 2, group, raw, &counters, counts, &first, mesh.put(),
                                   colours.put()));
    // The owned vertices a and b take slots 0 and 1, so the seam vertices begin at 2.
    EXPECT_EQ(2u, first);
    EXPECT_EQ(2, counters.openTriangles);
    MeshDescription d;
    ASSERT_EQ(S_OK, getMeshDescription(mesh.get(), d));
    // S is released (all its parts in the group), T stays fixed.
    EXPECT_EQ(3u, d.owned.count);
    EXPECT_EQ(0u, d.keys[2].index);
    EXPECT_EQ(1u, d.keys[3].index);
    // Releasing S also removes its registry entry. T keeps its entry because part 5, outside the
    // group, still holds it.
    EXPECT_EQ(kNoSeamEntry, registry.find(ks));
    EXPECT_NE(kNoSeamEntry, registry.find(kt));
    // Colours follow: S's colour is the last part's (part 1, vertex 1).
    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, colours->getColours(&c, &n));
    // Slot 2 is S, and (1, 1) reads as part 1, vertex 1. Slot 3 is T, which is vertex 2 in both
    // parts, so its y of 2 fits either of them.
    EXPECT_EQ(1.0f, c[2].x);
    EXPECT_EQ(1.0f, c[2].y);
    EXPECT_EQ(2.0f, c[3].y);
}

} // namespace
} // namespace vm
