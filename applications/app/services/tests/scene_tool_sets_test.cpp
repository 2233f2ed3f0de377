/*
 * Creates the region-box and reconstruction tool sets and checks which tools each one lists and
 * which selections bring it up. The helpers read a set through its own interface: tool names in
 * order, the view mask behind a tool's geometry, and the priority given to a selection of one
 * named node. The two set tests feed each other's node name to matchNamed, so a set that answered
 * to both names would fail.
 */
#include "applications/app/services/scene_tool_sets.h"

#include "applications/core/selection/object_selection.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

std::vector<std::u16string> toolNames(IToolSet* set)
{
    std::vector<std::u16string> names;
    // A tool that cannot be fetched is left out, so the list comes out shorter and the comparison
    // with the expected names fails.
    for (std::uint32_t i = 0; i < set->getToolCount(); ++i) {
        Holder<IWidget> tool;
        if (SUCCEEDED(set->getToolAt(i, tool.put())))
            names.emplace_back(tool->getName());
    }
    return names;
}

// The view mask of the tool's geometry; 0 without one.
std::uint32_t geometryViewMask(IToolSet* set, std::uint32_t index)
{
    Holder<IWidget> tool;
    Holder<IToolGeometry> geometry;
    if (FAILED(set->getToolAt(index, tool.put())) || FAILED(tool->getGeometry(geometry.put())) || !geometry)
        return 0;
    Holder<IRenderable> renderable;
    return SUCCEEDED(geometry.queryTo(renderable)) ? renderable->getViewMask() : 0;
}

// Selects a single marker node of the given name and returns the priority the set assigns. A
// selection that doesn't match still has to return S_OK, with priority 0.
std::uint32_t matchNamed(IToolSet* set, const char16_t* name)
{
    Holder<ISceneNode> node;
    EXPECT_EQ(createMarkerNode(name, node.put()), S_OK);
    IUnknown* member = node.get();
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
    std::uint32_t priority = 0;
    EXPECT_EQ(set->matchSelection(selection.get(), &priority), S_OK);
    return priority;
}

TEST(SceneToolSetsTest, TheRegionBoxBringsUpItsMoveAndFaceGizmosInTheBoxViews)
{
    Holder<IToolSet> set;
    ASSERT_EQ(createRegionBoxToolSet(set.put()), S_OK);
    EXPECT_EQ(toolNames(set.get()), (std::vector<std::u16string>{u"Navigation", u"BoxScale", u"Background"}));
    EXPECT_EQ(set->getLevel(), 1u);
    EXPECT_EQ(geometryViewMask(set.get(), 0), 9u);
    EXPECT_EQ(geometryViewMask(set.get(), 1), 9u);
    EXPECT_EQ(matchNamed(set.get(), u"reconstructionBox"), 1000u);
    // "reconstruction" is a prefix of "reconstructionBox", so this also rules out matching by
    // prefix.
    EXPECT_EQ(matchNamed(set.get(), u"reconstruction"), 0u);
}

TEST(SceneToolSetsTest, TheReconstructionBringsUpTheGroundArrowsAndRings)
{
    Holder<IToolSet> set;
    ASSERT_EQ(createReconstructionToolSet(set.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(toolNames(set.get()), (std::vector<std::u16string>{u"GroundPosition", u"RotationRing", u"Background"}));
    EXPECT_EQ(matchNamed(set.get(), u"reconstruction"), 1000u);
    EXPECT_EQ(matchNamed(set.get(), u"reconstructionBox"), 0u);
}

TEST(SceneToolSetsTest, RegistrationNeedsAManager)
{
    // A missing manager is a bad argument, while a missing place for the result is E_POINTER.
    EXPECT_EQ(registerSceneToolSets(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(createRegionBoxToolSet(nullptr), E_POINTER);
    EXPECT_EQ(createReconstructionToolSet(nullptr, nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
