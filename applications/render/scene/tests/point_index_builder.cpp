/*
 * Fills a fresh point set, commits it and lets the octree key build its value directly, so the
 * caller needs no application context.
 */
#include "applications/render/scene/tests/point_index_builder.h"

#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm::testing {

Holder<IPointOctree> buildPointIndex(const std::vector<IndexedPoint>& points)
{
    Holder<IScenePointSet> set;
    EXPECT_EQ(createPointSetNode(set.put(), u"points"), S_OK);
    ScenePoint* data = nullptr;
    EXPECT_EQ(set->resizePoints(static_cast<std::uint32_t>(points.size()), &data), S_OK);
    // An empty vector may give a null data pointer, which memcpy must not receive. The copy takes
    // IndexedPoint elements as ScenePoint, so both need the same size and layout.
    if (!points.empty())
        std::memcpy(static_cast<void*>(data), points.data(), points.size() * sizeof(ScenePoint));
    EXPECT_EQ(set->commitPoints(), S_OK);
    Holder<IObjectCacheKey> key;
    EXPECT_EQ(createPointOctreeProvider(key.put(), queryNode<ISceneNode>(set.get()).get()), S_OK);
    Holder<IObjectCacheValue> value;
    EXPECT_EQ(key->CreateValue(value.put()), S_OK);
    Holder<IPointOctree> octree;
    EXPECT_EQ(value.queryTo(octree), S_OK);
    return octree;
}

} // namespace vm::testing
