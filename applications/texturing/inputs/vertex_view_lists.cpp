/*
 * Keeps a short list of the best cameras for each vertex, packed into flat arrays shared by all
 * vertices. The lists must be initialised first; then each camera is offered in a pass that
 * projects the vertices, tests them against the depth map and enters the visible ones with a
 * score. Positions and normals are borrowed pointers and must stay valid through the passes.
 */
#include "applications/texturing/inputs/vertex_view_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

HRESULT initVertexViewLists(VertexViewLists& lists, const Float4* positions, const Float4* normals,
                            std::uint32_t vertexCount, std::uint32_t capacity)
{
    // The product is formed in 64 bits because a first slot is stored in 32: 2^30 vertices with
    // capacity 4 need 2^32 slots and are refused.
    if (capacity == 0 || std::uint64_t{vertexCount} * capacity > UINT32_MAX)
        return E_INVALIDARG;
    const std::uint64_t slots = std::uint64_t{vertexCount} * capacity;
    VM_RETURN_IF_FAILED(lists.lists.reallocate(vertexCount));
    VM_RETURN_IF_FAILED(lists.cameras.reallocate(slots));
    VM_RETURN_IF_FAILED(lists.scores.reallocate(slots));
    // Leaves the count in the high half at 0, so the uninitialised slots are not read before an
    // offer fills them.
    for (std::uint32_t i = 0; i < vertexCount; ++i)
        lists.lists[i] = std::uint64_t{i} * capacity;
    lists.positions = positions;
    lists.normals = normals;
    lists.capacity = capacity;
    return S_OK;
}

std::int32_t indexOfMinimum(const float* values, std::uint32_t n)
{
    if (n == 0)
        return -1;
    std::uint32_t best = 0;
    std::uint32_t i = 1;
    for (; i + 4 <= n; i += 4)
        for (std::uint32_t k = 0; k < 4; ++k)
            if (values[i + k] < values[best])
                best = i + k;
    for (; i < n; ++i)
        if (values[i] < values[best])
            best = i;
    return static_cast<std::int32_t>(best);
}

void offerVertexView(VertexViewLists& lists, std::uint32_t vertex, std::uint32_t camera, float score)
{
    std::uint64_t& entry = lists.lists[vertex];
    const auto first = static_cast<std::uint32_t>(entry);
    auto n = static_cast<std::uint32_t>(entry >> 32);
    std::uint32_t* cameras = lists.cameras.data() + first;
    float* scores = lists.scores.data() + first;
    if (n < lists.capacity) {
        cameras[n] = camera;
        scores[n] = score;
        // In an empty list the new score is compared with itself, so nothing is swapped.
        if (score < scores[0]) {
            std::swap(cameras[0], cameras[n]);
            std::swap(scores[0], scores[n]);
        }
        ++n;
        entry = (std::uint64_t{n} << 32) | first;
        return;
    }
    // Ties keep the earlier camera, and the negated test also turns away a NaN score.
    if (!(score > scores[0]))
        return;
    cameras[0] = camera;
    scores[0] = score;
    // The newcomer need not be the smallest: 4 offered to {2, 5, 3} gives {4, 5, 3}, and the swap
    // restores {3, 5, 4}.
    const std::int32_t m = indexOfMinimum(scores, n);
    if (m > 0) {
        std::swap(cameras[0], cameras[m]);
        std::swap(scores[0], scores[m]);
    }
}

void offerCameraToVertices(VertexViewLists& lists, std::uint32_t vertexCount, const VertexViewCamera& camera,
                           ParallelTeam team)
{
    const float* m = camera.projection;
    const auto* cells = static_cast<const std::uint8_t*>(camera.depthCells);
    const float width = static_cast<float>(camera.width);
    const float height = static_cast<float>(camera.height);
    const float f = camera.focal;
    // Runs of vertices as the loop's items: a vertex's test is too short
    // to be an item of its own.
    constexpr std::uint64_t kRun = 4096;
    // Rounds up, so 5000 vertices make two runs, the second ending at 5000.
    const std::uint64_t runs = (std::uint64_t{vertexCount} + kRun - 1) / kRun;
    (void)parallelFor(team, runs, 1, [&](std::uint64_t run, int) -> HRESULT {
        const std::uint64_t end = std::min<std::uint64_t>(vertexCount, (run + 1) * kRun);
        for (std::uint64_t i = run * kRun; i < end; ++i) {
            const Float4& p = lists.positions[i];
            float h[4];
            for (int r = 0; r < 4; ++r)
                h[r] = ((m[r] * p.x + m[4 + r] * p.y) + m[8 + r] * p.z) + m[12 + r];
            const float w = h[3];
            if (!(w > 0.0f))
                continue;
            const float u = h[0] / w;
            const float v = h[1] / w;
            if (!(u > 0.0f && u < width && v > 0.0f && v < height))
                continue;
            // The pixel position indexes the depth map unscaled, so the map needs a cell for every
            // image pixel; depthWidth 640, u 10.7 and v 2.3 give cell 1290.
            const std::uint64_t cell = static_cast<std::uint64_t>(v) * camera.depthWidth +
                                       static_cast<std::uint64_t>(u);
            float d = 0;
            std::memcpy(&d, cells + cell * 8, sizeof d);
            // At depth w one pixel spans w / f, so the tolerance is ten pixels' width: 0.05 for f
            // 1000 and w 5.
            if (!(10.0f * w / f > std::fabs(d - w)))
                continue;
            float dir[3] = {camera.centre[0] - p.x, camera.centre[1] - p.y, camera.centre[2] - p.z};
            const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            // A vertex at the camera centre gets a zero direction, hence score 0, instead of a
            // division by zero.
            for (float& c : dir)
                c = length != 0.0f ? c / length : 0.0f;
            const Float4& n = lists.normals[i];
            // The normal is used as given, so its length scales the score.
            const float cosine = (dir[0] * n.x + dir[1] * n.y) + dir[2] * n.z;
            const float size = f / w;
            offerVertexView(lists, static_cast<std::uint32_t>(i), camera.identifier, size * size * cosine);
        }
        return S_OK;
    });
}

} // namespace vm
