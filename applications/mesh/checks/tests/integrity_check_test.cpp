/*
 * Runs the integrity check on a small stored model, once intact and once with two record files cut
 * short, and compares the repaired model with what the source should yield. The fixture bends a
 * flat grid into three parts with differing normals, so that a reshaded part can be told from a
 * copied one. The log sink formats each message as it arrives, which lets the tests compare file
 * names and their order.
 */
#include "applications/mesh/checks/integrity_check.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mesh/checks/tests/parts_model_fixture.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <set>
#include <string>

namespace vm {
namespace {

// Keeps the formatted log lines.
class LogSink final : public ComObject<LogSink, IProgressReportCallback> {
public:
    std::vector<std::string> lines;
    // Holds the done value of the latest report, so after a complete check it equals the number of
    // parts.
    std::uint32_t lastDone = 0;
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t) override
    {
        lastDone = done;
        return S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    // The arguments are valid only during the call, so the line is formatted at once and kept as
    // UTF-8. The format is read as a UTF-16 text pointer.
    HRESULT Log(TextOrStringId format, ...) override
    {
        char16_t text[2048];
        va_list args;
        va_start(args, format);
        formatTextV(text, 2048, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        lines.push_back(utf16ToUtf8(text));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

// One light along +z over a dim ambient value. The other three lights stay zero and add nothing,
// which reduces the expected colour to a function of the normal's z alone.
RepairShading shading()
{
    RepairShading s{};
    s.ambient = Float4{20, 20, 20, 0};
    s.directions[0] = Float4{0, 0, 1, 0};
    s.colours[0] = Float4{200, 200, 200, 0};
    return s;
}

class IntegrityCheckTest : public testing::PartsModelTest {
protected:
    // A tilted three-part strip: part 0 x in [0, 2], part 1 [2, 4], part 2
    // [4, 6], each its own part box.
    void makeStrip()
    {
        const auto grid = gridParts(4, 2);
        // The right half of the grid is used twice, and the second copy is then moved two columns
        // to the right.
        std::vector<testing::CheckPart> parts = {grid[0], grid[1], grid[1]};
        for (Float4& p : parts[2].positions)
            p.x += 2;
        // Keys are y * 100 + x, so moving x by 2 adds 2. In row 1 the copy's first column goes
        // from 102 to 104, the key that part 1 already has at x = 4, and the two parts join there.
        for (std::uint32_t& k : parts[2].keys)
            k += 2;
        // gridParts gave the right half the box [2, 5]. Ending part 1 at 4 and giving part 2 [4,
        // 7] makes the boxes meet without overlapping.
        parts[2].boxLow = 4;
        parts[2].boxHigh = 7;
        parts[1].boxHigh = 4;
        for (auto& part : parts)
            for (Float4& p : part.positions)
                p.z = 0.1f * p.x * p.x + 0.05f * p.y;
        makeModel(parts);
    }

    // Asks the cache for the name with the same arguments as the check does, so the result can be
    // compared with a logged line directly.
    std::string entryPath(std::uint32_t part, std::uint32_t entry)
    {
        Holder<IModelObject> object;
        EXPECT_EQ(S_OK, model_->getModel(part, object.put()));
        char16_t name[1024] = {};
        EXPECT_EQ(S_OK, cache_->getFileName(entry, object.get(), 0, false, 1024, name));
        return utf16ToUtf8(name);
    }

    // Leaves the file in place but cuts it to 20 bytes, so that loading the record fails.
    void truncateEntry(std::uint32_t part, std::uint32_t entry)
    {
        std::filesystem::resize_file(entryPath(part, entry), 20);
    }
};

TEST_F(IntegrityCheckTest, SoundModelRepairsIntoAnEqualModel)
{
    makeStrip();
    Holder<IModelIntegrityCheck> check;
    ASSERT_EQ(S_OK, createIntegrityCheck(check.put(), model_.get(), shading(), nullptr));
    EXPECT_EQ(0u, check->counts()->geometry);
    EXPECT_EQ(0u, check->counts()->colours);
    EXPECT_EQ(0u, check->counts()->textureCoordinates);
    Holder<IReconstruction> repaired;
    ASSERT_EQ(S_OK, check->createRepairedModel(nullptr, repaired.put()));
    ASSERT_EQ(3u, repaired->getModelCount());
    EXPECT_EQ(model_->getHeader()->totalTriangles, repaired->getHeader()->totalTriangles);
    EXPECT_EQ(model_->getHeader()->totalVertices, repaired->getHeader()->totalVertices);
    // A binary tree over three parts has two inner nodes, which is the capacity passed to both
    // exports.
    PartTreeNode source[2], copy[2];
    std::int32_t sourceRoot = 0, copyRoot = 0;
    ASSERT_EQ(S_OK, model_->exportPartTree(source, 2, &sourceRoot));
    ASSERT_EQ(S_OK, repaired->exportPartTree(copy, 2, &copyRoot));
    EXPECT_EQ(sourceRoot, copyRoot);
    // No part was dropped, so the tree must be taken over exactly, not merely be an equivalent
    // one.
    EXPECT_EQ(0, std::memcmp(source, copy, sizeof source));
    for (std::uint32_t p = 0; p < 3; ++p) {
        Holder<IModelObject> a, b;
        ASSERT_EQ(S_OK, model_->getModel(p, a.put()));
        ASSERT_EQ(S_OK, repaired->getModel(p, b.put()));
        Holder<IPartVertexColours> ca, cb;
        ASSERT_EQ(S_OK, a->loadColours(ca.put()));
        ASSERT_EQ(S_OK, b->loadColours(cb.put()));
        Float4 *pa = nullptr, *pb = nullptr;
        std::uint32_t na = 0, nb = 0;
        ASSERT_EQ(S_OK, ca->getColours(&pa, &na));
        ASSERT_EQ(S_OK, cb->getColours(&pb, &nb));
        ASSERT_EQ(na, nb);
        EXPECT_EQ(0, std::memcmp(pa, pb, na * sizeof(Float4)));
    }
    // Handed out once.
    Holder<IReconstruction> again;
    EXPECT_EQ(E_FAIL, check->createRepairedModel(nullptr, again.put()));
    // A null out is reported as such even though the model has already been handed out.
    EXPECT_EQ(E_POINTER, check->createRepairedModel(nullptr, nullptr));
}

TEST_F(IntegrityCheckTest, UnreadableRecordsAreCountedLoggedAndRepaired)
{
    makeStrip();
    const std::string mesh = entryPath(0, kMeshEntry);
    const std::string colours = entryPath(2, kColoursEntry);
    truncateEntry(0, kMeshEntry);
    truncateEntry(2, kColoursEntry);
    Holder<LogSink> log;
    ASSERT_EQ(S_OK, (createObject<LogSink, LogSink>(log.put())));
    Holder<IModelIntegrityCheck> check;
    ASSERT_EQ(S_OK, createIntegrityCheck(check.put(), model_.get(), shading(), log.get()));
    EXPECT_EQ(1u, check->counts()->geometry);
    EXPECT_EQ(1u, check->counts()->colours);
    EXPECT_EQ(0u, check->counts()->textureCoordinates);
    EXPECT_EQ(3u, log->lastDone);
    ASSERT_EQ(2u, log->lines.size());
    // Parts are checked in index order, so the mesh of part 0 is logged before the colours of part
    // 2.
    EXPECT_EQ("Failed to load file " + mesh + "\n", log->lines[0]);
    EXPECT_EQ("Failed to load file " + colours + "\n", log->lines[1]);
    const std::uint8_t* flags = check->partFlags();
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(0, flags[1]);
    // Part 2 starts at byte 6, and its colours flag is the second of its three bytes.
    EXPECT_EQ(1, flags[2 * 3 + 1]);

    Holder<IReconstruction> repaired;
    ASSERT_EQ(S_OK, check->createRepairedModel(nullptr, repaired.put()));
    ASSERT_EQ(2u, repaired->getModelCount());
    // The tree is built over the two remaining parts: its one node's
    // leaves name both.
    const PartTreeNode* tree = nullptr;
    std::uint32_t count = 0;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, repaired->getPartTree(&tree, &count, &root));
    ASSERT_EQ(1u, count);
    PartTreeNode node{};
    ASSERT_EQ(S_OK, repaired->exportPartTree(&node, 1, &root));
    // A leaf is stored as the complement of its part index: part 0 as -1 and part 1 as -2. The set
    // leaves open which side each part is on.
    EXPECT_EQ((std::set<std::int32_t>{0, 1}), (std::set<std::int32_t>{~node.below, ~node.above}));

    // Part 2 (now 1) is shaded from its vertex normals: 20 + 200 (n.z)^2.
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, repaired->getModel(1, part.put()));
    Holder<IPartMesh> shape;
    ASSERT_EQ(S_OK, part->loadMesh(shape.put()));
    Float4* positions = nullptr;
    std::uint32_t v = 0;
    ASSERT_EQ(S_OK, shape->getPositions(&positions, &v));
    MeshTriangle* triangles = nullptr;
    std::uint32_t t = 0;
    ASSERT_EQ(S_OK, shape->getInteriorTriangles(&triangles, &t));
    std::vector<Vector4f> normals(v);
    // The normals are computed anew from the repaired part's own mesh, so the comparison also
    // depends on positions and triangles having been copied correctly.
    computeVertexNormals(v, reinterpret_cast<const Vector4f*>(positions), t, triangles, normals.data());
    Holder<IPartVertexColours> shaded;
    ASSERT_EQ(S_OK, part->loadColours(shaded.put()));
    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, shaded->getColours(&c, &n));
    ASSERT_EQ(v, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A normal turned away from the light adds nothing. With z = 0.5 the expected value is 20
        // + 200 * 0.25 = 70, and with z = 1 it is 220.
        const float z = std::clamp(normals[i].z, 0.0f, 1.0f);
        EXPECT_NEAR(20 + 200 * z * z, c[i].x, 1e-3);
        // The fourth component is 255 although the ambient value and the lights all have 0 there.
        EXPECT_EQ(255.0f, c[i].w);
    }
    // Part 1 (still 0) keeps its own colours.
    Holder<IModelObject> kept;
    ASSERT_EQ(S_OK, repaired->getModel(0, kept.put()));
    Holder<IPartVertexColours> own;
    ASSERT_EQ(S_OK, kept->loadColours(own.put()));
    ASSERT_EQ(S_OK, own->getColours(&c, &n));
    // gridParts lists the cut column last, so the first vertex of this part is (3, 0) with key 3,
    // whose x colour is 3 * 30 = 90.
    EXPECT_EQ(colourOf(3).x, c[0].x);
}

} // namespace
} // namespace vm
