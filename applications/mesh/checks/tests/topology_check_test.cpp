#include "applications/mesh/checks/topology_check.h"

#include "applications/mesh/checks/tests/parts_model_fixture.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Stage brackets and their codes.
class StageSink final : public ComObject<StageSink, IProgressReportCallback> {
public:
    int open = 0;
    std::vector<std::uint32_t> stages;
    void BeginStage(std::uint32_t code, float) override
    {
        ++open;
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override { --open; }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

class TopologyCheckTest : public testing::PartsModelTest {
protected:
    void TearDown() override
    {
        testing::setPhysicalMemoryBytes(0);
        PartsModelTest::TearDown();
    }

    // A 4 x 4 grid in two parts with a fin on an interior edge of part 1
    // (its two free edges a hole of three vertices), a repeated key in
    // part 1 and an isolated vertex in part 0; the grid's border is a hole
    // of 16 vertices running through both parts.
    static std::vector<testing::CheckPart> defectiveGrid()
    {
        auto parts = gridParts(4, 2);
        testing::CheckPart& right = parts[1];
        const std::uint32_t fin = addOwnedVertex(right, 999, Float4{3.5f, 1.5f, 1, 1});
        right.triangles.insert(right.triangles.end(), {vertexOf(right, 103), vertexOf(right, 203), fin});
        right.keys[vertexOf(right, 303)] = 103;
        addOwnedVertex(parts[0], 998, Float4{0.5f, 0.5f, 5, 1});
        return parts;
    }

    // Two triangles, one a part, that meet only at a shared vertex: no part
    // has a defect, the joined mesh has a non-manifold vertex, and the one
    // hole of five vertices runs through both parts.
    static std::vector<testing::CheckPart> bowtie()
    {
        std::vector<testing::CheckPart> parts(2);
        parts[0] = {{{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}, {1, 2, 50}, 2, {0, 1, 2}, -1, 1};
        parts[1] = {{{2, 2, 0, 1}, {1, 2, 0, 1}, {1, 1, 0, 1}}, {3, 4, 50}, 2, {2, 0, 1}, 1, 3};
        return parts;
    }
};

TEST_F(TopologyCheckTest, MissingMeshIsRefusedBeforeAnythingIsCounted)
{
    TopologyCounters counters{};
    EXPECT_EQ(E_INVALIDARG, checkPartMesh(nullptr, counters));
    EXPECT_EQ(0u, counters.nonUniqueKeys);
    EXPECT_EQ(0u, counters.isolatedVertices);
    EXPECT_EQ(0u, counters.nonManifoldEdges);
    EXPECT_EQ(0u, counters.nonManifoldVertices);
}

TEST_F(TopologyCheckTest, PartCountsHolesAndTheJoinedMesh)
{
    struct Case {
        const char* name;
        std::vector<testing::CheckPart> parts;
        std::uint64_t memory; // 0: the machine's
        std::uint32_t counts[4];
        std::uint8_t bytes[5]; // mergedChecked, then the contains bytes
        std::uint32_t holes;
        std::uint32_t largest;
    };
    const Case cases[] = {
        {"defects in the parts", defectiveGrid(), 0, {1, 1, 1, 1}, {1, 1, 1, 1, 1}, 2, 16},
        {"bowtie through a seam", bowtie(), 0, {0, 0, 0, 0}, {1, 0, 1, 0, 0}, 1, 5},
        // Too little memory to hold both parts: the bytes come from the
        // part counts.
        {"bowtie on a small machine", bowtie(), 300, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, 1, 5},
        {"defects on a small machine", defectiveGrid(), 300, {1, 1, 1, 1}, {0, 1, 1, 1, 1}, 2, 16},
        {"one part", {gridParts(4, 2)[0]}, 0, {0, 0, 0, 0}, {1, 0, 0, 0, 0}, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::setPhysicalMemoryBytes(c.memory);
        makeModel(c.parts);
        Holder<StageSink> sink;
        ASSERT_EQ(S_OK, (createObject<StageSink, StageSink>(sink.put())));
        TopologyCheckResult result;
        std::memset(&result, 0xAB, sizeof result);
        ASSERT_EQ(S_OK, checkTopology(model_.get(), sink.get(), &result));
        EXPECT_EQ(0, sink->open);
        EXPECT_EQ(c.counts[0], result.partsWithNonManifoldEdges);
        EXPECT_EQ(c.counts[1], result.partsWithNonManifoldVertices);
        EXPECT_EQ(c.counts[2], result.partsWithNonUniqueKeys);
        EXPECT_EQ(c.counts[3], result.partsWithIsolatedVertices);
        EXPECT_EQ(c.bytes[0], result.mergedChecked);
        EXPECT_EQ(c.bytes[1], result.containsNonManifoldEdges);
        EXPECT_EQ(c.bytes[2], result.containsNonManifoldVertices);
        EXPECT_EQ(c.bytes[3], result.containsNonUniqueKeys);
        EXPECT_EQ(c.bytes[4], result.containsIsolatedVertices);
        EXPECT_EQ(c.holes, result.holeCount);
        EXPECT_EQ(c.largest, result.largestHoleSize);
        const bool joined = std::find(sink->stages.begin(), sink->stages.end(), kStageTopologyJoinedCheck) !=
                            sink->stages.end();
        EXPECT_EQ(c.bytes[0] == 1 && c.parts.size() > 1, joined);
        model_.reset();
    }
}

} // namespace
} // namespace vm
