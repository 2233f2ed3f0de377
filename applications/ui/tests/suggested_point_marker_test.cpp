// The suggested-point marker: one node under the geometry group whatever
// an earlier tool left there, a listener on exactly one camera at a time,
// the size kept at 35 pixels of the followed view as the camera moves, and
// the cursor highlight placing, colouring and hiding the node.
#include "applications/ui/suggested_point_marker.h"

#include "applications/app/settings/settings_defaults.h"
#include "applications/core/properties/property_set.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/ui/view_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using testing::TestView;

// Relative to the scene's root, which is not named in it; the doubled backslash is a single
// separator.
constexpr char16_t kGeometryPath[] = u"reconstruction\\geometry";
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Moving the pose is also what tells the camera's listeners: the tests call this and then read a
// new marker size without any other call.
void look(TestView& view, const double eye[3], double x, double y, double z)
{
    const double target[3] = {x, y, z};
    view.setPose(testing::poseLookingAt(eye, target));
}

// The references held on `object` besides the test's own.
std::uint32_t otherReferences(IUnknown* object)
{
    // Release returns the count that is left, so the extra AddRef only serves to read it. With the
    // fixture's holder and one camera listener the count goes 2, 3, 2, and the result is 1.
    object->AddRef();
    return object->Release() - 1;
}

// Lets the marker's host go before the test's views do: declared after
// them, it ends first.
struct HostRelease {
    // Borrowed: the fixture's holder keeps the marker alive past the end of the test body.
    SuggestedPointMarker* marker;
    // Locals of a test body end before TearDown runs, so the setHost(nullptr) there would come
    // only after the view and its camera had gone.
    ~HostRelease()
    {
        if (marker)
            (void)marker->setHost(nullptr);
    }
};

class SuggestedPointMarkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scene comes first because the marker is made for it and refuses a null one.
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ(createSuggestedPointMarker(scene.get(), marker.put()), S_OK);
    }
    // Unregisters from the camera, then drops the marker, then shuts the scene down, so the marker
    // never outlives a working scene. It must also succeed when no host was ever set, as several
    // tests leave it.
    void TearDown() override
    {
        if (marker) {
            EXPECT_EQ(marker->setHost(nullptr), S_OK);
        }
        marker.reset();
        (void)scene->shutdown();
    }

    // The names of the geometry group's children, in order.
    std::vector<std::u16string> geometryChildren()
    {
        std::vector<std::u16string> names;
        // A missing group gives an empty list and no failure, so a caller comparing names sees the
        // difference itself.
        Holder<ISceneGroup> group;
        if (FAILED(scene->getNodeByPath(kGeometryPath, group.put())))
            return names;
        for (std::uint32_t i = 0; i < group->getChildCount(); ++i) {
            Holder<ISceneNode> child;
            EXPECT_EQ(group->getChild(i, child.put()), S_OK);
            names.emplace_back(child->getName() ? child->getName() : u"");
        }
        return names;
    }

    // Borrowed from the marker, so callers do not release it. Ask again after a remove and show,
    // because the node is then another one.
    ISceneNode* markerNode() { return borrowInterface<ISceneNode>(marker->marker()); }

    // Parameter 0 is the marker's size in world units; it is the one that follows the camera. A
    // failed read reports a test failure and yields 0.
    float size()
    {
        float parameters[kMarkerParameterCount] = {};
        EXPECT_EQ(marker->marker()->getParameters(parameters), S_OK);
        return parameters[0];
    }

    // The marker at `at` with its parameters set, the view's camera
    // looking at it from `eye`.
    void placeBefore(TestView& view, const double eye[3], const float at[3])
    {
        // The pose has to stand before the highlight is shown, since the size is worked out from
        // the camera at that moment. The host is passed in directly, so this works before setHost
        // has registered any listener.
        look(view, eye, at[0], at[1], at[2]);
        ASSERT_EQ(marker->showMarker(), S_OK);
        ASSERT_EQ(showCursorHighlight(*marker.get(), &view.host, at, 0xFF00FF00u, false), S_OK);
    }

    Holder<IRenderScene> scene;
    Holder<SuggestedPointMarker> marker;
};

TEST_F(SuggestedPointMarkerTest, ShowingKeepsOneMarkerAndReplacesAStaleOne)
{
    // Without groups, showing must create both levels of the path itself. With stale markers it
    // must clear all of them, not just the first it meets.
    struct Case {
        const char* name;
        bool groups;
        int staleMarkers;
    };
    const Case cases[] = {
        {"no groups yet", false, 0}, {"empty group", true, 0}, {"one stale", true, 1}, {"two stale", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp, so tearing down first gives each case a fresh scene
        // and leaves the last SetUp to be matched by the framework's own TearDown.
        TearDown();
        SetUp();
        // Plain addresses without references, kept for the comparison at the end; they must not be
        // followed once showMarker has dropped the old nodes.
        std::vector<ISceneNode*> stale;
        if (c.groups) {
            Holder<ISceneGroup> root;
            ASSERT_EQ(scene->getRoot(root.put()), S_OK);
            Holder<ISceneGroup> reconstruction;
            ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
            ASSERT_EQ(root->addChild(borrowInterface<ISceneNode>(reconstruction.get())), S_OK);
            Holder<ISceneGroup> geometry;
            ASSERT_EQ(createGroupNode(geometry.put(), u"geometry"), S_OK);
            ASSERT_EQ(reconstruction->addChild(borrowInterface<ISceneNode>(geometry.get())), S_OK);
            // An ordinary sibling that must survive and keep its place. With two stale markers the
            // group goes from three children to two: model and the new marker.
            Holder<ISceneGroup> model;
            ASSERT_EQ(createGroupNode(model.put(), u"model"), S_OK);
            ASSERT_EQ(geometry->addChild(borrowInterface<ISceneNode>(model.get())), S_OK);
            for (int i = 0; i < c.staleMarkers; ++i) {
                // Made outside the marker object, which therefore has no pointer to it and can
                // find it only by looking through the group.
                Holder<IHighlightRegionNode> old;
                ASSERT_EQ(createHighlightRegionNode(old.put()), S_OK);
                stale.push_back(borrowInterface<ISceneNode>(old.get()));
                ASSERT_EQ(geometry->addChild(stale.back()), S_OK);
            }
        }
        // A stale node in the group does not count: hasMarker() speaks only of the node this
        // object has put there.
        EXPECT_FALSE(marker->hasMarker());
        ASSERT_EQ(marker->showMarker(), S_OK);
        ASSERT_TRUE(marker->hasMarker());
        ISceneNode* shown = markerNode();
        // A second show must be harmless, since replacing the node would lose its placement and
        // leave borrowed pointers behind.
        ASSERT_EQ(marker->showMarker(), S_OK);
        EXPECT_EQ(markerNode(), shown) << "a shown marker stays";

        std::vector<std::u16string> expected;
        if (c.groups)
            expected.push_back(u"model");
        expected.push_back(u"suggestedGcpX");
        EXPECT_EQ(geometryChildren(), expected);
        Holder<ISceneNode> found;
        // Looks the node up from the root, which proves that created groups hang at the right path
        // and carry the right names.
        ASSERT_EQ(scene->findNodeByPath(u"reconstruction\\geometry\\suggestedGcpX", found.put()), S_OK);
        EXPECT_EQ(found.get(), shown);
        EXPECT_EQ(shown->getDisplayFlags(), 16u);
        for (ISceneNode* old : stale)
            EXPECT_NE(old, shown);
    }
}

TEST_F(SuggestedPointMarkerTest, RemovingLetsTheNodeGoBlankUntilTheNextShowReplacesIt)
{
    TestView view;
    const HostRelease release{marker.get()};
    const double eye[3] = {0, -10, 0};
    const float at[3] = {0, 0, 0};
    placeBefore(view, eye, at);
    ASSERT_EQ(marker->setHost(&view.host), S_OK);
    // Keeps the node at hand so that it can still be questioned after the marker has let go of it.
    Holder<IHighlightRegionNode> first(marker->marker());
    ASSERT_EQ(marker->removeMarker(), S_OK);
    EXPECT_FALSE(marker->hasMarker());
    float parameters[kMarkerParameterCount];
    EXPECT_EQ(first->getParameters(parameters), E_FAIL) << "the removed node shows nothing";
    // Removing does not take the child out of the group; it only clears its parameters, and the
    // next show swaps the blank node for a new one.
    EXPECT_EQ(geometryChildren(), std::vector<std::u16string>{u"suggestedGcpX"});
    // The camera still moves; nothing is there to resize.
    const double further[3] = {0, -20, 0};
    // The listener is still registered on the camera, as removing the marker does not clear the
    // host, so the notification arrives with no node to act on.
    look(view, further, 0, 0, 0);
    // Absence is answered in three ways: removing again succeeds, a transform is an error, and
    // hiding returns S_FALSE, which FAILED() does not catch, so callers may hide without asking
    // first.
    EXPECT_EQ(marker->removeMarker(), S_OK);
    EXPECT_EQ(marker->setMarkerTransform(kIdentity), E_UNEXPECTED);
    EXPECT_EQ(marker->setMarkerHidden(true), S_FALSE);

    ASSERT_EQ(marker->showMarker(), S_OK);
    EXPECT_NE(marker->marker(), first.get());
    EXPECT_EQ(geometryChildren(), std::vector<std::u16string>{u"suggestedGcpX"});
}

TEST_F(SuggestedPointMarkerTest, TheHostIsFollowedThroughOneListenerOnItsCamera)
{
    TestView a;
    TestView b;
    const HostRelease release{marker.get()};
    // The baseline: only the fixture holds the marker, so every later count is the number of
    // camera registrations.
    EXPECT_EQ(otherReferences(marker.get()), 0u);
    ASSERT_EQ(marker->setHost(&a.host), S_OK);
    EXPECT_EQ(otherReferences(marker.get()), 1u) << "a's camera holds the listener";
    ASSERT_EQ(marker->setHost(&a.host), S_OK);
    EXPECT_EQ(otherReferences(marker.get()), 1u) << "the same host is not registered again";
    EXPECT_EQ(marker->host(), static_cast<IViewHost*>(&a.host));

    // Moving to b leaves a's camera: only b's changes resize the marker.
    ASSERT_EQ(marker->setHost(&b.host), S_OK);
    // A count of 2 here would mean that a's camera still holds the listener.
    EXPECT_EQ(otherReferences(marker.get()), 1u);
    const double eye[3] = {0, -10, 0};
    const float at[3] = {0, 0, 0};
    placeBefore(b, eye, at);
    // Taken with the camera 10 units away. The move to 30 units below must then give exactly three
    // times this size, because a fixed number of pixels covers a length that grows with the
    // distance.
    const float before = size();
    const double far[3] = {0, -30, 0};
    look(a, far, 0, 0, 0);
    // Compared exactly, not within a tolerance: a's camera must not cause even a recalculation
    // from its own pose.
    EXPECT_EQ(size(), before);
    look(b, far, 0, 0, 0);
    EXPECT_NEAR(size(), 3.0f * before, 1e-5f * before);

    ASSERT_EQ(marker->setHost(nullptr), S_OK);
    EXPECT_EQ(otherReferences(marker.get()), 0u) << "null only unregisters";
    EXPECT_EQ(marker->host(), nullptr);
    // Back at 10 units a listener still at work would shrink the marker to its first size; the
    // tripled one must stay.
    look(b, eye, 0, 0, 0);
    EXPECT_NEAR(size(), 3.0f * before, 1e-5f * before);

    // A host whose target has no camera is refused and not kept.
    testing::FakeHost bare;
    // The refusal must leave nothing half done: neither the host pointer nor a registration may
    // remain.
    EXPECT_EQ(marker->setHost(&bare), E_FAIL);
    EXPECT_EQ(marker->host(), nullptr);
    EXPECT_EQ(otherReferences(marker.get()), 0u);
}

TEST_F(SuggestedPointMarkerTest, OnlyTransformBitFourAndCameraChangesResize)
{
    TestView view;
    const HostRelease release{marker.get()};
    const double eye[3] = {2, -10, 1};
    const float at[3] = {2, 0, 1};
    placeBefore(view, eye, at);
    ASSERT_EQ(marker->setHost(&view.host), S_OK);
    double pixel = 0.0;
    const double position[3] = {at[0], at[1], at[2]};
    ASSERT_EQ(distanceToObjectScaled(&pixel, position, &view.host), S_OK);
    // pixel is the world length that one pixel covers at the marker's position, so 35 of them make
    // the size. The test works it out apart from the marker and compares the two.
    const float expected = static_cast<float>(35.0 * pixel);
    EXPECT_NEAR(size(), expected, 1e-6f * expected);

    // Any one of 0x1, 0x4 and 0x20 is enough, and 0x25 is all three together. The rest must be
    // ignored, or the marker would be resized on changes that do not move the view.
    struct Case {
        std::uint32_t bits;
        bool resizes;
    };
    const Case cases[] = {{0x1, true},  {0x4, true},   {0x20, true},  {0x25, true},    {0x2, false},
                          {0x8, false}, {0x10, false}, {0x40, false}, {0x10000, false}};
    // 123 remains only if nothing was resized; 1 and 7 must remain either way, because a resize
    // reads the parameters, changes the first and writes them back.
    const float sentinel[kMarkerParameterCount] = {123.0f, 1.0f, 7.0f};
    for (const Case& c : cases) {
        // Through the camera node as the views tell it, and straight to the
        // listener (whose own test must hold when a node tells more bits).
        for (int direct = 0; direct < 2; ++direct) {
            // Set again on each pass, so that a resize by the previous pass cannot be taken for
            // one by this pass.
            ASSERT_EQ(marker->marker()->setParameters(sentinel), S_OK);
            if (direct)
                ASSERT_EQ(marker->onNodeChanged(view.node.get(), 0, c.bits), S_OK);
            else
                ASSERT_EQ(view.node->notifyChange(c.bits), S_OK);
            float parameters[kMarkerParameterCount] = {};
            ASSERT_EQ(marker->marker()->getParameters(parameters), S_OK);
            if (c.resizes)
                EXPECT_NEAR(parameters[0], expected, 1e-6f * expected) << c.bits << " " << direct;
            else
                EXPECT_EQ(parameters[0], 123.0f) << c.bits << " " << direct;
            EXPECT_EQ(parameters[1], 1.0f) << "the other parameters stay";
            EXPECT_EQ(parameters[2], 7.0f);
        }
    }

    // Without parameters there is nothing to resize; a view without a
    // projection answers its failure.
    ASSERT_EQ(marker->marker()->setParameters(nullptr), S_OK);
    // The listener must not invent parameters for a node that has none: it answers S_OK and the
    // node still fails the read.
    EXPECT_EQ(marker->onNodeChanged(view.node.get(), 0, 0x20), S_OK);
    float parameters[kMarkerParameterCount];
    EXPECT_EQ(marker->marker()->getParameters(parameters), E_FAIL);
    // The parameters have to be back first, or the call would stop at the missing ones and never
    // reach the view's zero height.
    ASSERT_EQ(marker->marker()->setParameters(sentinel), S_OK);
    view.target.block.height = 0;
    EXPECT_EQ(marker->onNodeChanged(view.node.get(), 0, 0x20), E_INVALIDARG);
    view.target.block.height = testing::kViewHeight;
}

TEST_F(SuggestedPointMarkerTest, DoublingTheCameraDistanceDoublesTheSize)
{
    TestView view;
    const HostRelease release{marker.get()};
    // The camera stands 10 units before the point along y, from -5 to 5; the later eye at -15
    // stands 20 away, hence the factor 2.
    const double eye[3] = {5, -5, 5};
    const float at[3] = {5, 5, 5};
    placeBefore(view, eye, at);
    ASSERT_EQ(marker->setHost(&view.host), S_OK);
    const float near = size();
    // A size stuck at 0 would pass the doubling check, as twice 0 is 0.
    ASSERT_GT(near, 0.0f);
    const double twice[3] = {5, -15, 5};
    look(view, twice, 5, 5, 5);
    EXPECT_NEAR(size(), 2.0f * near, 1e-5f * near);
}

TEST_F(SuggestedPointMarkerTest, TheCursorHighlightPlacesColoursAndHidesTheNode)
{
    TestView view;
    const HostRelease release{marker.get()};
    const double eye[3] = {100, -20, 0};
    look(view, eye, 100, 0, 0);
    const float point[3] = {0, 0, 0};
    EXPECT_EQ(showCursorHighlight(*marker.get(), &view.host, point, 0x11223344u, true), E_UNEXPECTED) << "no marker";
    ASSERT_EQ(marker->showMarker(), S_OK);
    // The geometry group's frame moves the point to (100, 0, 0) in the
    // world, where the camera looks from 20 units away.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    Holder<ISceneNode> geometry;
    ASSERT_EQ(scene->findNodeByPath(kGeometryPath, geometry.put()), S_OK);
    // The marker hangs under this group, so its local transform is in the group's frame while its
    // size depends on where the point lies in the world. The two differ by 100 along x here.
    ASSERT_EQ(geometry->setLocalTransform(moved), S_OK);
    double pixel = 0.0;
    const double world[3] = {100, 0, 0};
    ASSERT_EQ(distanceToObjectScaled(&pixel, world, &view.host), S_OK);

    struct Case {
        bool modelPart;
        float function;
        std::uint32_t colour;
    };
    // The last argument of the highlight ends up in parameter 1: 1 for a model part, 0 otherwise.
    const Case cases[] = {{true, 1.0f, 0x9A00BFFFu}, {false, 0.0f, 0x80FF0000u}};
    for (const Case& c : cases) {
        // Hidden beforehand, so that the flags checked below prove that the highlight shows the
        // node again.
        ASSERT_EQ(marker->setMarkerHidden(true), S_OK);
        ASSERT_EQ(showCursorHighlight(*marker.get(), &view.host, point, c.colour, c.modelPart), S_OK);
        const float* local = markerNode()->getLocalTransform();
        // Indices 0, 5, 10 and 15 are the diagonal. The point is the group's origin, so the local
        // transform must be the identity; a 100 at index 12 would mean that the group's shift was
        // applied twice.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(local[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
        float parameters[kMarkerParameterCount] = {};
        ASSERT_EQ(marker->marker()->getParameters(parameters), S_OK);
        EXPECT_NEAR(parameters[0], 35.0 * pixel, 1e-6 * 35.0 * pixel);
        EXPECT_EQ(parameters[1], c.function);
        EXPECT_EQ(marker->marker()->getColour(), c.colour);
        EXPECT_EQ(markerNode()->getDisplayFlags(), 16u) << "shown, still not pickable";
    }

    const float elsewhere[3] = {1, 2, 3};
    ASSERT_EQ(showCursorHighlight(*marker.get(), &view.host, elsewhere, 0x9A00BFFFu, false), S_OK);
    // Elements 12 to 14 hold the translation, and the new point replaces the old one instead of
    // adding to it.
    EXPECT_EQ(markerNode()->getLocalTransform()[12], 1.0f);
    EXPECT_EQ(markerNode()->getLocalTransform()[13], 2.0f);
    EXPECT_EQ(markerNode()->getLocalTransform()[14], 3.0f);

    // Failures hide the marker.
    testing::FakeHost bare;
    EXPECT_EQ(showCursorHighlight(*marker.get(), &bare, point, 0x9A00BFFFu, false), E_FAIL);
    // Hidden is added to the flag the node already had. The marker is shown again before each
    // further failure, so that each one has to hide it by itself.
    EXPECT_EQ(markerNode()->getDisplayFlags(), 16u | NodeDisplayFlags::Hidden);
    ASSERT_EQ(marker->setMarkerHidden(false), S_OK);
    EXPECT_EQ(showCursorHighlight(*marker.get(), &view.host, nullptr, 0x9A00BFFFu, false), E_INVALIDARG);
    EXPECT_EQ(markerNode()->getDisplayFlags(), 16u | NodeDisplayFlags::Hidden);
    ASSERT_EQ(marker->setMarkerHidden(false), S_OK);
    EXPECT_EQ(showCursorHighlight(*marker.get(), nullptr, point, 0x9A00BFFFu, false), E_INVALIDARG);
    EXPECT_EQ(markerNode()->getDisplayFlags(), 16u | NodeDisplayFlags::Hidden);
}

TEST(CursorHighlightColourTest, TheSettingOrItsDefault)
{
    // A missing settings object and one without the key must give the same colour.
    EXPECT_EQ(cursorHighlightColour(nullptr), 0x9A00BFFFu);
    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    EXPECT_EQ(cursorHighlightColour(settings.get()), 0x9A00BFFFu);
    PropertyValue registered;
    ASSERT_EQ(getSettingDefault(kCursorHighlightColourKey, nullptr, &registered), S_OK);
    EXPECT_EQ(registered.uint32(), cursorHighlightColour(nullptr)) << "the registry's default is the same";
    // A stored value is used whole, its top byte included, and is not mixed with the default.
    ASSERT_EQ(settings->SetUInt32(kCursorHighlightColourKey, 0xFF123456u), S_OK);
    EXPECT_EQ(cursorHighlightColour(settings.get()), 0xFF123456u);
}

TEST(SuggestedPointMarkerFactoryTest, RefusesMissingArguments)
{
    Holder<SuggestedPointMarker> marker;
    // A refused call leaves the holder empty, so callers may test it instead of the result.
    EXPECT_EQ(createSuggestedPointMarker(nullptr, marker.put()), E_INVALIDARG);
    EXPECT_FALSE(marker);
    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    EXPECT_EQ(createSuggestedPointMarker(scene.get(), nullptr), E_POINTER);
    (void)scene->shutdown();
}

} // namespace
} // namespace vm
