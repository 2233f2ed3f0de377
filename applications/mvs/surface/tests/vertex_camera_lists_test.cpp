/*
 * The fixture builds a small context and a mesh of three vertices by hand, with one sample and one
 * camera entry already present so that offsets from zero would show. The tests pass observation
 * pairs and image lists to buildVertexCameraLists and read back each vertex's slice of the shared
 * camera-index list; the second one then lets applySeamCameraLists replace a slice.
 */
#include "applications/mvs/surface/vertex_camera_lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

// Four chunk samples after one earlier sample; chunk samples 0, 2 and 3
// became vertices 1, 0 and 2, chunk sample 1 none.
struct Fixture {
    PartGeometryContext context;
    PartSurfaceMesh mesh;

    Fixture()
    {
        // With this record in front, sample and chunk indices differ by one: chunk sample 3 is
        // sample 4.
        EXPECT_EQ(context.samples.append(SampleRecord{0, 0, 0, 0, 0xFFFFFFFFu, 99, 0}, 0.0f), S_OK);
        const std::uint64_t vertexOf[4] = {1, 0xFFFFFFFFu, 0, 2};
        context.chunkStart = 1;
        context.chunkCount = 4;
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(context.samples.append(SampleRecord{float(i), 0, 0, 0, vertexOf[i], i, 0}, 0.0f), S_OK);
        EXPECT_EQ(mesh.vertices.setSize(3), S_OK);
        EXPECT_EQ(mesh.positions.setSize(3), S_OK);
        for (std::uint32_t v = 0; v < 3; ++v)
            mesh.vertices[v] = SurfaceVertexRecord{0, 0, 0, 0, 0.0f};
        // Camera-index entries made before.
        EXPECT_EQ(context.cameraIndexList.push(77), S_OK);
        // Camera 500 holds entry 0, so a new camera gets entry 1.
        EXPECT_EQ(context.cameraEntries.push(PartCameraEntry{500, 5, 0, 0}), S_OK);
        EXPECT_EQ(context.cameraEntryOfId.insert(500, 0u), S_OK);
    }

    // Returns positions in `cameraEntries`, not camera ids. The slice must lie inside the
    // camera-index list.
    std::vector<std::uint32_t> cameras(std::uint32_t v) const
    {
        const SurfaceVertexRecord& r = mesh.vertices[v];
        return std::vector<std::uint32_t>(context.cameraIndexList.begin() + r.cameraStart,
                                          context.cameraIndexList.begin() + r.cameraStart + r.cameraCount);
    }
};

TEST(VertexCameraLists, ObservationsOfTheChunkSamplesBecomeEachVertexsCameras)
{
    Fixture f;
    // Camera 600 takes pairs 0 to 2 and camera 500 pairs 3 to 5. Points 1 and 9 lead to no vertex,
    // so four of the six pairs count.
    const ObservationPair pairs[] = {{0, 1}, {2, 1}, {1, 1}, {3, 1}, {0, 1}, {9, 1}};
    // Camera 600 sees chunk samples 0, 2, 1; camera 500 (known) sees 3, 0 and
    // an index outside the chunk.
    const ImageList lists[] = {{600, 6, 0, 3}, {500, 5, 3, 3}};
    ASSERT_EQ(buildVertexCameraLists(f.context, f.mesh, 4, pairs, 6, lists, 2), S_OK);
    ASSERT_EQ(f.context.cameraEntries.size(), 2u);
    EXPECT_EQ(f.context.cameraEntries[1].cameraId, 600u);
    EXPECT_EQ(f.context.cameraEntries[1].word, 6u);
    EXPECT_EQ(f.cameras(1), (std::vector<std::uint32_t>{1, 0})); // chunk sample 0
    EXPECT_EQ(f.cameras(0), (std::vector<std::uint32_t>{1}));    // chunk sample 2
    EXPECT_EQ(f.cameras(2), (std::vector<std::uint32_t>{0}));    // chunk sample 3
    // The lists follow what was there before.
    EXPECT_EQ(f.context.cameraIndexList[0], 77u);
    EXPECT_EQ(f.mesh.vertices[0].cameraStart, 1u);
    // One older entry plus the four that count.
    EXPECT_EQ(f.context.cameraIndexList.size(), 5u);

    // Pairs 4 to 6 are asked for, but 5 is the last.
    const ImageList bad[] = {{600, 6, 4, 3}};
    EXPECT_EQ(buildVertexCameraLists(f.context, f.mesh, 4, pairs, 6, bad, 1), E_INVALIDARG);
}

TEST(VertexCameraLists, NeighbourSamplesKeepTheNeighboursList)
{
    Fixture f;
    const ObservationPair pairs[] = {{3, 1}};
    const ImageList lists[] = {{600, 6, 0, 1}};
    ASSERT_EQ(buildVertexCameraLists(f.context, f.mesh, 4, pairs, 1, lists, 1), S_OK);
    ASSERT_EQ(f.mesh.vertices[2].cameraCount, 1u);
    // Sample 4 (chunk sample 3, vertex 2) also came from a neighbour; sample
    // 2 (no vertex) is skipped.
    ASSERT_EQ(f.context.seamRecords.push(SeamRecord{4, 40, 3}), S_OK);
    ASSERT_EQ(f.context.seamRecords.push(SeamRecord{2, 50, 2}), S_OK);
    applySeamCameraLists(f.context, f.mesh);
    EXPECT_EQ(f.mesh.vertices[2].cameraStart, 40u);
    EXPECT_EQ(f.mesh.vertices[2].cameraCount, 3u);
    EXPECT_EQ(f.mesh.vertices[0].cameraCount, 0u);
    EXPECT_EQ(f.context.seamRecords.size(), 0u);
}

} // namespace
} // namespace vm
