// The geometry picker over faked sources: when the offscreen id image is
// used (made once, let go when the view draws vertices or the active model
// has no mesh part), which answer a pick gives, and the ray with the
// picker's filter in the record otherwise.
#include "applications/ui/geometry_picker.h"

#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/tools/testing/navigation_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::TestView;

// The GUID and the string below must stay the same id: the active item is given as the GUID, while
// the model's scene node is named with the string.
constexpr GUID kModelId = makeGuid("0123ABCD-4567-89EF-FEDC-BA9876543210");
constexpr char16_t kModelName[] = u"0123ABCD-4567-89EF-FEDC-BA9876543210";

// Answers for the offscreen id image with a result the test chooses, and logs the pixels and
// targets it is given.
class FakeIdPicker final : public ComObject<FakeIdPicker, render_gl::IIdPicker> {
public:
    HRESULT pick(std::int32_t x, std::int32_t y, PickRecord* hit) override
    {
        // Logged before the answer is looked at, so a pick that fails still counts as asked. The
        // 77 goes into the record for S_OK and S_FALSE alike, and marks the record as filled here
        // and not by the ray.
        picks.push_back({x, y});
        if (SUCCEEDED(answer))
            hit->hitItem = 77;
        return answer;
    }
    HRESULT setSource(IRenderTarget* source) override
    {
        sources.push_back(source);
        return sourceAnswer;
    }
    HRESULT answer = S_OK;
    // The factory leaves this at success; a test sets it on the living object to make the next
    // change of target fail.
    HRESULT sourceAnswer = S_OK;
    std::vector<std::pair<std::int32_t, std::int32_t>> picks;
    std::vector<IRenderTarget*> sources;
};

// Takes every node, so it never changes what a ray finds; only the count matters. Zero means that
// no ray asked it.
class CountingFilter final : public ComObject<CountingFilter, INodeFilter> {
public:
    bool accept(ISceneNode*) override
    {
        ++asked;
        return true;
    }
    int asked = 0;
};

// What the model's node holds.
enum class ModelNode { None, MeshPart, PointsOnly, NotAGroup };

// A real scene graph with faked sources around it. The source functions read the members below
// when they are called, so a test changes the render mode, the active item or the factory's result
// by assigning a member before the next bind.
class GeometryPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ((createObject<INodeFilter, CountingFilter>(filterHolder.put())), S_OK);
        // Borrowed from filterHolder, which keeps the object alive; the cast holds because the
        // line above made that very type.
        filter = static_cast<CountingFilter*>(filterHolder.get());
        sources.scene = scene;
        sources.renderMode = [this] { return mode; };
        sources.activeItemId = [this](GUID* out) {
            *out = kModelId;
            return activeAnswer;
        };
        sources.createIdPicker = [this](IRenderTarget* target, INodeFilter* given, render_gl::IIdPicker** out) {
            // Counts attempts, including those the factory then refuses.
            made.push_back(target);
            EXPECT_EQ(given, filterHolder.get()) << "the offscreen image draws what the filter takes";
            if (FAILED(factoryAnswer))
                return factoryAnswer;
            Holder<render_gl::IIdPicker> picker;
            EXPECT_EQ((createObject<render_gl::IIdPicker, FakeIdPicker>(picker.put())), S_OK);
            lastMade = static_cast<FakeIdPicker*>(picker.get());
            // Copied once, at creation: a test has to set idAnswer before the bind that makes the
            // id picker, as a later change would not reach it.
            lastMade->answer = idAnswer;
            *out = picker.detach();
            return S_OK;
        };
        ASSERT_EQ(createGeometryPicker(sources, filterHolder.get(), picker.put()), S_OK);
    }
    void TearDown() override
    {
        // The picker goes first, while the scene it was given is still up.
        picker.reset();
        (void)scene->shutdown();
    }

    // The views are the tests' locals: a picker bound to one goes before it.
    void renewPicker()
    {
        picker.reset();
        ASSERT_EQ(createGeometryPicker(sources, filterHolder.get(), picker.put()), S_OK);
    }

    // Builds root, reconstruction, models and then the model's node, the path on which the picker
    // looks for mesh parts. It may be called again for each row of a table, because the old
    // children are removed first; for None that leaves the root empty.
    void buildModel(ModelNode kind)
    {
        Holder<ISceneGroup> root;
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        ASSERT_EQ(root->removeAllChildren(), S_OK);
        if (kind == ModelNode::None)
            return;
        Holder<ISceneGroup> reconstruction;
        ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
        ASSERT_EQ(root->addChild(borrowInterface<ISceneNode>(reconstruction.get())), S_OK);
        Holder<ISceneGroup> models;
        ASSERT_EQ(createGroupNode(models.put(), u"models"), S_OK);
        ASSERT_EQ(reconstruction->addChild(borrowInterface<ISceneNode>(models.get())), S_OK);
        // Here a mesh part itself carries the model's name: the lookup by name can find it, but it
        // is no group whose children could be searched.
        if (kind == ModelNode::NotAGroup) {
            Holder<IMeshGeometry> part;
            ASSERT_EQ(createMeshPartNode(part.put(), kModelName), S_OK);
            ASSERT_EQ(models->addChild(borrowInterface<ISceneNode>(part.get())), S_OK);
            return;
        }
        Holder<ISceneGroup> model;
        ASSERT_EQ(createGroupNode(model.put(), kModelName), S_OK);
        ASSERT_EQ(models->addChild(borrowInterface<ISceneNode>(model.get())), S_OK);
        // Both remaining kinds get the point set, and it comes before any mesh part, so a model
        // with a mesh part is recognised only by looking past the first child.
        Holder<IScenePointSet> points;
        ASSERT_EQ(createPointSetNode(points.put(), u"p0_1"), S_OK);
        ASSERT_EQ(model->addChild(borrowInterface<ISceneNode>(points.get())), S_OK);
        if (kind == ModelNode::MeshPart) {
            Holder<IMeshGeometry> part;
            ASSERT_EQ(createMeshPartNode(part.put(), u"part0"), S_OK);
            ASSERT_EQ(model->addChild(borrowInterface<ISceneNode>(part.get())), S_OK);
        }
    }

    Holder<IRenderScene> scene;
    Holder<INodeFilter> filterHolder;
    CountingFilter* filter = nullptr;
    GeometryPickerSources sources;
    Holder<GeometryPicker> picker;
    // 1 draws vertices and leads to the ray; 2 and 3 let the id image be used.
    std::uint32_t mode = 2;
    HRESULT activeAnswer = S_OK;
    HRESULT factoryAnswer = S_OK;
    HRESULT idAnswer = S_OK;
    std::vector<IRenderTarget*> made;
    // The picker owns the object, so this may be followed only while the picker still holds it.
    FakeIdPicker* lastMade = nullptr;
};

TEST_F(GeometryPickerTest, TheIdImageIsUsedForMeshPartsOutsideVertexMode)
{
    struct Case {
        const char* name;
        std::uint32_t mode;
        ModelNode model;
        HRESULT active;
        HRESULT factory;
        bool usesIds;
    };
    const Case cases[] = {
        {"solid mesh", 2, ModelNode::MeshPart, S_OK, S_OK, true},
        {"sweet mesh", 3, ModelNode::MeshPart, S_OK, S_OK, true},
        {"vertices", 1, ModelNode::MeshPart, S_OK, S_OK, false},
        {"points only", 2, ModelNode::PointsOnly, S_OK, S_OK, false},
        {"no model node", 2, ModelNode::None, S_OK, S_OK, false},
        {"model node not a group", 2, ModelNode::NotAGroup, S_OK, S_OK, false},
        {"no active item", 2, ModelNode::MeshPart, E_FAIL, S_OK, false},
        {"picker cannot be made", 2, ModelNode::MeshPart, S_OK, E_NOINTERFACE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestView view;
        buildModel(c.model);
        mode = c.mode;
        activeAnswer = c.active;
        factoryAnswer = c.factory;
        made.clear();
        // The bind succeeds in every row, even with no active item or a failing factory: the ray
        // is still there to answer.
        ASSERT_EQ(picker->bindView(&view.host), S_OK);
        EXPECT_EQ(picker->idPicker() != nullptr, c.usesIds);
        if (c.usesIds) {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0], static_cast<IRenderTarget*>(&view.target));
            // A new id picker is also told its target through setSource, once, although the
            // factory was given the same target.
            EXPECT_EQ(lastMade->sources, std::vector<IRenderTarget*>{&view.target});
        }
        EXPECT_EQ(picker->host(), static_cast<IViewHost*>(&view.host));
        EXPECT_EQ(picker->camera(), view.camera.get());
        // Vertex mode lets the id picker go.
        mode = 1;
        // The same view is bound again, because the render mode is looked at during a bind.
        ASSERT_EQ(picker->bindView(&view.host), S_OK);
        EXPECT_EQ(picker->idPicker(), nullptr);
        // Drops the picker bound to this row's view before the view goes out of scope.
        renewPicker();
    }
}

TEST_F(GeometryPickerTest, TheIdPickerIsMadeOnceAndFollowsTheBoundView)
{
    TestView a;
    TestView b;
    buildModel(ModelNode::MeshPart);
    ASSERT_EQ(picker->bindView(&a.host), S_OK);
    FakeIdPicker* first = lastMade;
    ASSERT_EQ(picker->bindView(&b.host), S_OK);
    ASSERT_EQ(picker->bindView(&a.host), S_OK);
    // Three binds, one creation: the later ones only pass the new target on, as the three logged
    // sources show.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(first->sources, (std::vector<IRenderTarget*>{&a.target, &b.target, &a.target}));
    EXPECT_EQ(picker->host(), static_cast<IViewHost*>(&a.host));

    // Vertex mode lets it go; the next mesh view makes a new one.
    mode = 1;
    ASSERT_EQ(picker->bindView(&b.host), S_OK);
    EXPECT_EQ(picker->idPicker(), nullptr);
    mode = 3;
    ASSERT_EQ(picker->bindView(&b.host), S_OK);
    // The released id picker is not kept for later, so returning to a mesh mode calls the factory
    // a second time.
    EXPECT_EQ(made.size(), 2u);
    ASSERT_NE(picker->idPicker(), nullptr);

    // One that cannot follow the target is let go for the ray.
    lastMade->sourceAnswer = E_FAIL;
    // The failure stays inside the picker: the bind itself still reports success.
    ASSERT_EQ(picker->bindView(&a.host), S_OK);
    EXPECT_EQ(picker->idPicker(), nullptr);
    // Both views are locals and would be gone before TearDown, so the picker bound to one of them
    // is released here.
    picker.reset();
}

TEST_F(GeometryPickerTest, APickTakesTheIdAnswerUnlessItFailsThenTheFilteredRay)
{
    struct Case {
        const char* name;
        std::uint32_t mode;
        HRESULT idAnswer;
        bool idAsked;
        bool rayCast;
        HRESULT expected;
    };
    // Only a negative result falls back. S_FALSE is not negative, so it is returned as it is and
    // no ray is cast, whereas E_FAIL is replaced by the ray's S_OK.
    const Case cases[] = {
        {"id hit", 2, S_OK, true, false, S_OK},
        {"id answer not negative", 2, S_FALSE, true, false, S_FALSE},
        {"id failure falls back", 2, E_FAIL, true, true, S_OK},
        {"ray only", 1, S_OK, false, true, S_OK},
    };
    buildModel(ModelNode::MeshPart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestView view;
        const double eye[3] = {0, 0, 10};
        const double ahead[3] = {1, 0, 0};
        view.setPose(testing::poseLookingAt(eye, ahead));
        mode = c.mode;
        idAnswer = c.idAnswer;
        ASSERT_EQ(picker->bindView(&view.host), S_OK);
        // Cleared after the bind, so that only questions asked during the pick are counted.
        filter->asked = 0;
        PickRecord hit{};
        preparePickRecord(&hit);
        EXPECT_EQ(picker->pick(320, 200, &hit), c.expected);
        if (c.idAsked) {
            ASSERT_NE(lastMade, nullptr);
            EXPECT_EQ(lastMade->picks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{320, 200}}));
        }
        if (c.rayCast) {
            EXPECT_EQ(hit.nodeFilter, filterHolder.get());
            EXPECT_GT(filter->asked, 0) << "the scene's nodes pass the filter";
            // Nothing is hit: the ray meets the ground, as pickRay says.
            EXPECT_EQ(hit.hitFlags & 0x11u, 0x11u);
            double ground[3];
            // The nodes from buildModel were given no vertices or points, so the ray runs on to
            // the plane z = 0, where the view's own helper gives the expected point.
            view.groundUnder(320, 200, ground);
            EXPECT_NEAR(hit.hitPoint[0], ground[0], 1e-4);
            EXPECT_NEAR(hit.hitPoint[1], ground[1], 1e-4);
            EXPECT_NEAR(hit.hitPoint[2], 0.0, 1e-4);
        } else {
            EXPECT_EQ(hit.hitItem, 77) << "the id picker's record";
            EXPECT_EQ(filter->asked, 0);
        }
        // The view goes with the row; so does the picker that holds it.
        renewPicker();
        // The renewal above released the id picker. With the pointer cleared, the null check in
        // the next row proves that a new one was made.
        lastMade = nullptr;
    }
}

TEST_F(GeometryPickerTest, MissingViewsCamerasAndRecordsAreRefused)
{
    PickRecord hit{};
    EXPECT_EQ(picker->pick(0, 0, &hit), E_UNEXPECTED) << "nothing bound";
    EXPECT_EQ(picker->bindView(nullptr), E_INVALIDARG);
    EXPECT_EQ(picker->setSource(nullptr), E_INVALIDARG);
    testing::FakeHost bare;
    EXPECT_EQ(picker->bindView(&bare), E_FAIL) << "a host without a target";
    EXPECT_EQ(picker->host(), nullptr);

    TestView view;
    ASSERT_EQ(picker->bindView(&view.host), S_OK);
    EXPECT_EQ(picker->pick(0, 0, nullptr), E_POINTER);
    // Losing the camera turns a view that was bound successfully into one that is refused. The
    // failed bind also drops the earlier binding, so host and camera are null and the next pick
    // fails as if nothing had ever been bound.
    view.target.camera.reset();
    EXPECT_EQ(picker->bindView(&view.host), E_FAIL) << "a target without a camera";
    EXPECT_EQ(picker->camera(), nullptr);
    EXPECT_EQ(picker->host(), nullptr);
    EXPECT_EQ(picker->pick(0, 0, &hit), E_UNEXPECTED);
    view.target.camera = view.camera;
    // The view is a local, so the picker has to go before the test body ends.
    picker.reset();

    Holder<GeometryPicker> none;
    EXPECT_EQ(createGeometryPicker(sources, nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
