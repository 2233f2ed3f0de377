#include "applications/render/scene/group_node.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(SceneGraphTest, Placeholder) { SUCCEED(); }

} // namespace
} // namespace vm
