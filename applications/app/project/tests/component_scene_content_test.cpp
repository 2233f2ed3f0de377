/*
 * Builds small posed components in memory, runs the scene builders on them and checks the nodes
 * that appear in or vanish from a render scene. A fixture creates the scene and a stub front end,
 * and makeComponent then fills the component, its images and the shared builder inputs. A test
 * changes those inputs or the flags, calls a builder, looks the node up by path and compares its
 * records with values worked out here. The scene lives through a whole test, so the order of
 * builds matters: a later build must replace or remove what an earlier one left. The last groups
 * drive the same builders through a component entry and read the builder inputs from an
 * application context.
 */
#include "applications/app/project/component_scene_content.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/object_selection.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/highlight_nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::FakeImageInput;

// The two ids differ only in their first group, so a scope check has to compare that part to tell
// the components apart.
constexpr GUID kComponentId = makeGuid("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1");
constexpr GUID kOtherComponentId = makeGuid("99999999-5B6A-4978-8695-A4B3C2D1E0F1");
// Input keys are not the camera indexes, so that a mix-up shows.
constexpr std::uint32_t kFirstInputKey = 10;

// Stands in for the front end and answers by input key, not by position in the vector. An emptied
// slot stays in the vector, so the keys of the inputs behind it do not move.
class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // Key 12 reads slot 2, while key 9 and a key past the last slot are refused. An emptied
        // slot gives the same E_INVALIDARG, which the missing-input test expects to come back from
        // the builder.
        if (index < kFirstInputKey || index - kFirstInputKey >= inputs.size() || !inputs[index - kFirstInputKey])
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index - kFirstInputKey].get()).detach();
        return S_OK;
    }
    // Slot i answers key kFirstInputKey + i. Tests reach in here directly to set flags and priors
    // or to drop an image.
    std::vector<Holder<FakeImageInput>> inputs;
};

// Returns the product z * y * x, so a column vector is turned by a about x first, then by b about
// y, then by c about z. Angles are in radians.
Matrix3 rotationOf(double a, double b, double c)
{
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    const Matrix3 x{{1, 0, 0, 0, ca, -sa, 0, sa, ca}};
    const Matrix3 y{{cb, 0, sb, 0, 1, 0, -sb, 0, cb}};
    const Matrix3 z{{cc, -sc, 0, sc, cc, 0, 0, 0, 1}};
    Matrix3 out{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // Sums over both inner indexes at once, so no intermediate matrix is needed for the
            // triple product.
            double v = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    v += z(r, i) * y(i, j) * x(j, k);
            out(r, k) = v;
        }
    return out;
}

struct ScenePoints {
    std::vector<TrackPoint> points;
};

// A component of `cameras` posed cameras and the given tie points, its
// inputs 3072 x 2048 images, and a scene with the initial graph.
struct SceneContentFixture : ::testing::Test {
    // Call it after SetUp, since it fills the front end made there. Images are appended, so a
    // second component in the same test needs front->inputs cleared first if its cameras are to
    // get their own images. A failed ASSERT leaves only this helper, not the calling test.
    void makeComponent(std::uint32_t cameras, const std::vector<TrackPoint>& points)
    {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID_NULL, 0x100, cameras, points.size(), 0, 0, table.get(), component.put()));
        component->setId(kComponentId);
        // With scale 2 the expected camera size is 0.2 / 2 = 0.1 in both the cloud and the
        // highlight tests.
        component->setSceneScale(2.0f);
        for (std::uint32_t i = 0; i < cameras; ++i) {
            CameraRecord camera{};
            // Each camera gets its own angles, position and focal length, so a record filled from
            // the wrong camera fails the comparison. The constant 0.2 keeps even camera 0 away
            // from the identity, where a transposed rotation would go unnoticed.
            camera.rotation = rotationOf(0.3 * i, 0.2 + 0.1 * i, -0.4 * i);
            camera.translation = {1.0 + i, -2.0 * i, 0.5};
            camera.intrinsics.focal = 0.8 + 0.01 * i;
            camera.intrinsics.aspect = 1.0;
            // This key is the only link from a camera to its image: camera 2 carries key 12, which
            // the stub resolves to slot 2.
            camera.inputIndex = kFirstInputKey + i;
            ASSERT_EQ(S_OK, component->setCamera(i, camera));
            Holder<FakeImageInput> input;
            // The extra parentheses keep the commas of the template arguments from splitting the
            // macro's arguments.
            ASSERT_EQ(S_OK, (createObject<FakeImageInput, FakeImageInput>(input.put(), u"image.jpg", 3072u, 2048u,
                                                                          static_cast<std::int32_t>(i))));
            front->inputs.push_back(input);
        }
        TrackPoint* track = nullptr;
        std::int32_t n = 0;
        // The pointer leads into the component's own track array, so the loop below fills the
        // component itself. The count is checked first because the loop writes points.size()
        // entries.
        ASSERT_EQ(S_OK, component->getPoints(&track, &n));
        ASSERT_EQ(points.size(), static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < points.size(); ++i)
            track[i] = points[i];
        // The builders find the images through this reference, so it has to be set before the
        // first build.
        inputs.frontEnd.retain(front.get());
    }
    // The front end must exist before makeComponent appends to it. setupRenderScene adds the
    // groups under which the builders place their nodes; on a scene without them the builders
    // fail.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(front.put())));
        ASSERT_EQ(S_OK, createRenderScene(scene.put()));
        ASSERT_EQ(S_OK, setupRenderScene(scene.get(), nullptr));
    }
    void TearDown() override
    {
        // The scene is empty if SetUp stopped early, and TearDown still runs then.
        if (scene)
            (void)scene->shutdown();
    }

    // Gives an empty holder when the path has no node and records no failure for that, so the
    // caller decides whether absence is an error. A node that lacks the interface does record a
    // failure.
    template <class I>
    Holder<I> node(const char16_t* path)
    {
        Holder<ISceneNode> found;
        Holder<I> out;
        if (SUCCEEDED(scene->findNodeByPath(path, found.put())) && found) {
            EXPECT_EQ(S_OK, found->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
        }
        return out;
    }
    // A lookup that succeeds but yields no node counts as absent too.
    bool has(const char16_t* path)
    {
        Holder<ISceneNode> found;
        return SUCCEEDED(scene->findNodeByPath(path, found.put())) && found;
    }
    // Zero is also a valid flag value, so a missing node is told apart by the failure recorded on
    // the lookup, not by the result.
    std::uint32_t displayFlags(const char16_t* path)
    {
        Holder<ISceneNode> found;
        EXPECT_EQ(S_OK, scene->findNodeByPath(path, found.put()));
        return found ? found->getDisplayFlags() : 0;
    }
    // Returns a copy; a change to it reaches the component only through setCamera.
    CameraRecord camera(std::uint32_t index)
    {
        CameraRecord record{};
        EXPECT_EQ(S_OK, component->getCamera(index, &record));
        return record;
    }
    // Takes a snapshot of the flag words, to be compared before and after a build to show that the
    // builder left the component's tracks unchanged.
    std::vector<std::uint32_t> pointFlags()
    {
        TrackPoint* track = nullptr;
        std::int32_t n = 0;
        EXPECT_EQ(S_OK, component->getPoints(&track, &n));
        std::vector<std::uint32_t> flags;
        for (std::int32_t i = 0; i < n; ++i)
            flags.push_back(track[i].pointFlags);
        return flags;
    }

    Holder<Inputs> front;
    Holder<IComponent> component;
    Holder<IRenderScene> scene;
    // Tests edit this between builds. Nothing resets it within a test, so a selection or clip box
    // stays in force until it is overwritten.
    ComponentSceneInputs inputs;
};

// -R^T t, computed here without the component's projector.
void expectedCentre(const CameraRecord& c, double out[3])
{
    const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
    // Walking down column k of the rotation multiplies by its transpose. With an identity rotation
    // and t = (1, 0, 0.5) the centre would be (-1, 0, -0.5).
    for (int k = 0; k < 3; ++k)
        out[k] = -(c.rotation(0, k) * t[0] + c.rotation(1, k) * t[1] + c.rotation(2, k) * t[2]);
}

// Expects the rotation in the upper three rows as the camera stores it, the centre in elements 12
// to 14 and (0, 0, 0, 1) in the last column. A camera-space row vector times this matrix thus
// gives its scene position. The centre has a wider tolerance than the rotation because its values
// are larger and stored as float.
void expectPose(const float pose[16], const CameraRecord& c)
{
    double centre[3];
    expectedCentre(c, centre);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.rotation(r, k), pose[4 * r + k], 1e-6);
        EXPECT_EQ(0.0f, pose[4 * r + 3]);
        EXPECT_NEAR(centre[r], pose[12 + r], 1e-5);
    }
    EXPECT_EQ(1.0f, pose[15]);
}

// Position is the plain point and w its homogeneous weight: (6, 6, 6) with w = 4 is stored as (24,
// 24, 24, 4), so a reader must divide by w to get the point back.
TrackPoint pointAt(double x, double y, double z, std::uint32_t colour, std::uint32_t flags, std::uint32_t seen,
                   double w = 1.0)
{
    TrackPoint p{};
    p.position[0] = x * w;
    p.position[1] = y * w;
    p.position[2] = z * w;
    p.position[3] = w;
    p.colour = colour;
    p.pointFlags = flags;
    p.observationCount = seen;
    return p;
}

// Wraps a single set as the only member of an object selection, the form in which the builders
// receive both highlight and selection.
template <class Set>
Holder<IUnknown> selectionOf(Set* set)
{
    IUnknown* member = set;
    Holder<IObjectSelection> selection;
    EXPECT_EQ(S_OK, createObjectSelection(selection.put(), 1, &member));
    // The returned holder takes its own reference before the local one lets go, so the selection
    // outlives this function.
    return Holder<IUnknown>(selection.get());
}

// The ids are input keys, not camera indexes; pass kFirstInputKey + i for camera i.
Holder<IUnknown> cameraSelection(std::initializer_list<std::uint32_t> keys, const GUID& scope = kComponentId)
{
    Holder<ICameraSet> set;
    // createIdSet wants a count and a pointer to consecutive ids, which the vector supplies.
    const std::vector<std::uint32_t> ids(keys);
    EXPECT_EQ(S_OK, createIdSet(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data(), scope));
    return selectionOf(set.get());
}

// Makes one measurement for each key. The measurement ids count up from 100 to stay distinct, and
// the first value of each measurement names the input key of its camera.
Holder<IUnknown> measurementSelection(std::initializer_list<std::uint32_t> cameraKeys)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
    std::uint32_t id = 100;
    for (std::uint32_t key : cameraKeys)
        EXPECT_EQ(S_OK, set->add(id++, MeasurementValues{key, 7}));
    return selectionOf(set.get());
}

// ---------------------------------------------------------------------------
// Camera cloud.

TEST_F(SceneContentFixture, CameraCloudHoldsOneRecordPerCameraWithItsPoseAndInput)
{
    makeComponent(4, {});
    // Only the last camera carries a flag, so the checks at the end see a default record and a
    // flagged one side by side.
    front->inputs[3]->flags = 0x4;
    ASSERT_EQ(S_OK, buildCameraCloud(component.get(), true, scene.get(), inputs));
    Holder<ICameraCloud> cloud = node<ICameraCloud>(u"reconstruction\\cameras\\cameraCloud");
    ASSERT_TRUE(cloud);
    // The cloud has no display flags, unlike the highlight and residual nodes, which are marked as
    // not pickable.
    EXPECT_EQ(0u, displayFlags(u"reconstruction\\cameras\\cameraCloud"));
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(S_OK, cloud->getCameras(&count, &records));
    ASSERT_EQ(4u, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CameraRecord c = camera(i);
        SCOPED_TRACE(i);
        expectPose(records[i].pose, c);
        EXPECT_EQ(0.0f, records[i].zero);
        EXPECT_FLOAT_EQ(static_cast<float>(c.intrinsics.focal), records[i].depthFactor);
        // Height over width of the image, 2048 / 3072, and not the aspect of 1.0 in the camera's
        // intrinsics.
        EXPECT_FLOAT_EQ(2048.0f / 3072.0f, records[i].aspect);
        EXPECT_FLOAT_EQ(0.1f, records[i].size); // 0.2 over the scale 2
        // A record carries both numbers: for camera 1 the identifier is key 11 and the camera
        // index is 1. Swapping them fails here because the keys start at 10.
        EXPECT_EQ(static_cast<std::int32_t>(kFirstInputKey + i), records[i].identifier);
        EXPECT_EQ(i, records[i].cameraIndex);
        EXPECT_EQ(static_cast<std::int32_t>(i), records[i].group);
    }
    // Without flags a camera is drawn in mode 0 and opaque white; flag 0x4 on the input of camera
    // 3 gives mode 2 and its grey.
    EXPECT_EQ(0u, records[0].displayMode);
    EXPECT_EQ(0xFFFFFFFFu, records[0].colour);
    EXPECT_EQ(2u, records[3].displayMode);
    EXPECT_EQ(0x80808080u, records[3].colour);
}

TEST(CameraDisplayModeTest, TheFirstFlagInOrderChoosesTheMode)
{
    // The combined words fix the precedence. 0x41 gives 1 and 0x44 gives 2, so 0x1 and 0x4 each
    // come before 0x40, and 0x10045 gives 4, so 0x10000 comes before them all. The bits 0x2, 0x8
    // and 0x20 choose no mode and leave 0.
    const struct {
        std::uint32_t flags, mode;
    } cases[] = {{0, 0},    {0x1, 1},  {0x4, 2},     {0x40, 3},      {0x10000, 4},
                 {0x41, 1}, {0x44, 2}, {0x10045, 4}, {0x2 | 0x8, 0}, {0x20, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.mode, cameraDisplayMode(c.flags)) << std::hex << c.flags;
    // The colour table is indexed by the mode; mode 4 has a fully zero colour, alpha included.
    EXPECT_EQ(0u, kCameraModeColours[4]);
    EXPECT_EQ(0x8000FFFFu, kCameraModeColours[3]);
}

TEST_F(SceneContentFixture, CameraCloudUsesTheUnionOfInputAndCameraFlags)
{
    makeComponent(2, {});
    // The record is a copy, so it is edited and then written back with setCamera.
    CameraRecord c = camera(1);
    c.cameraFlags = 0x40;
    ASSERT_EQ(S_OK, component->setCamera(1, c));
    front->inputs[1]->flags = 0x10000;
    front->inputs[0]->flags = 0x40;
    ASSERT_EQ(S_OK, buildCameraCloud(component.get(), true, scene.get(), inputs));
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(S_OK, node<ICameraCloud>(u"reconstruction\\cameras\\cameraCloud")->getCameras(&count, &records));
    // Camera 0 has 0x40 from its input alone, giving mode 3. For camera 1 the camera's 0x40 and
    // the input's 0x10000 make 0x10040, where 0x10000 wins and gives mode 4; its own flags alone
    // would give 3.
    EXPECT_EQ(3u, records[0].displayMode);
    EXPECT_EQ(4u, records[1].displayMode);
    EXPECT_EQ(0u, records[1].colour);
}

TEST_F(SceneContentFixture, CameraCloudIsRemovedWhenHiddenEmptyOrAnInputIsMissing)
{
    makeComponent(3, {});
    ASSERT_EQ(S_OK, buildCameraCloud(component.get(), true, scene.get(), inputs));
    ASSERT_TRUE(has(u"reconstruction\\cameras\\cameraCloud"));
    ASSERT_EQ(S_OK, buildCameraCloud(component.get(), false, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraCloud"));

    // The cloud is put back first, so that its absence after the failing build shows that a
    // failure also removes the old node.
    ASSERT_EQ(S_OK, buildCameraCloud(component.get(), true, scene.get(), inputs));
    // Empties the slot without shortening the vector, so key 11 fails while keys 10 and 12 still
    // resolve.
    front->inputs[1].reset();
    EXPECT_EQ(E_INVALIDARG, buildCameraCloud(component.get(), true, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraCloud"));

    // Having no component is not an error: the build succeeds and there is simply nothing to show.
    EXPECT_EQ(S_OK, buildCameraCloud(nullptr, true, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraCloud"));
}

TEST_F(SceneContentFixture, AMissingGroupGivesTheLookUpsCodeAndAddsNothing)
{
    makeComponent(2, {pointAt(0, 0, 0, 0xFF0000FF, 0, 2)});
    // A scene without setupRenderScene has none of the groups the builders look for.
    Holder<IRenderScene> bare;
    ASSERT_EQ(S_OK, createRenderScene(bare.put()));
    Holder<ISceneGroup> group;
    // The expected code is taken from the scene's own lookup, so the test does not depend on which
    // failure code the scene uses.
    const HRESULT lookUp = bare->getNodeByPath(kSceneCamerasPath, group.put());
    ASSERT_TRUE(FAILED(lookUp));
    EXPECT_EQ(lookUp, buildCameraCloud(component.get(), true, bare.get(), inputs));
    EXPECT_EQ(lookUp, buildCameraContent(component.get(), true, true, bare.get(), inputs));
    // Only failure is asked for here, because the code above was obtained for the cameras path and
    // points live under another one.
    EXPECT_TRUE(FAILED(buildSparsePoints(component.get(), true, bare.get(), inputs)));
    Holder<ISceneGroup> root;
    ASSERT_EQ(S_OK, bare->getRoot(root.put()));
    // A builder must not create the missing groups itself, so the root stays without children.
    EXPECT_EQ(0u, root->getChildCount());
    (void)bare->shutdown();
}

// ---------------------------------------------------------------------------
// Hot and selected cameras.

struct HotRecords {
    std::uint32_t count = 0;
    const CameraFrustumRecord* records = nullptr;
};

TEST_F(SceneContentFixture, SelectedCamerasAreOrangeRecordsAtTheirCentres)
{
    makeComponent(6, {});
    // Keys 12 and 15 select cameras 2 and 5; the records are expected in that same order.
    inputs.selection = cameraSelection({kFirstInputKey + 2, kFirstInputKey + 5});
    ASSERT_EQ(S_OK, buildHotCameras(component.get(), true, scene.get(), inputs));
    Holder<ICameraHighlightList> list = node<ICameraHighlightList>(u"reconstruction\\cameras\\cameraHot");
    ASSERT_TRUE(list);
    EXPECT_EQ(NodeDisplayFlags::NotPickable, displayFlags(u"reconstruction\\cameras\\cameraHot"));
    HotRecords hot;
    ASSERT_EQ(S_OK, list->getRecords(&hot.count, &hot.records));
    ASSERT_EQ(2u, hot.count);
    const std::uint32_t cameras[2] = {2, 5};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const CameraRecord c = camera(cameras[k]);
        const CameraFrustumRecord& r = hot.records[k];
        expectPose(r.pose, c);
        // By offset: focal at 68, aspect at 72, base depth at 76, size at
        // 80, opacity at 84, colour at 88.
        float fields[5];
        // Copies five consecutive floats, bytes 68 to 87, so the check pins the binary layout of
        // the record and not just its member names. Reordering the members of CameraFrustumRecord
        // would fail here.
        std::memcpy(fields, reinterpret_cast<const std::uint8_t*>(&r) + 68, sizeof fields);
        EXPECT_FLOAT_EQ(static_cast<float>(c.intrinsics.focal), fields[0]);
        EXPECT_FLOAT_EQ(2048.0f / 3072.0f, fields[1]);
        EXPECT_FLOAT_EQ(0.75f, fields[2]);
        EXPECT_FLOAT_EQ(0.1f, fields[3]);
        EXPECT_FLOAT_EQ(1.0f, fields[4]);
        std::uint32_t colour = 0;
        std::memcpy(&colour, reinterpret_cast<const std::uint8_t*>(&r) + 88, 4);
        // Read as alpha, blue, green, red from the high byte down, this is red 255, green 161,
        // blue 85: the opaque orange used for selected items.
        EXPECT_EQ(0xFF55A1FFu, colour);
    }
}

TEST_F(SceneContentFixture, HotCamerasFollowTheirRulesAndNothingLeavesNoNode)
{
    makeComponent(4, {});
    // In the cases, grey 0xFFA0A0A0 marks a hot camera and orange a selected one. Camera 1 is both
    // hot and selected in the second case and gets grey, so hot wins. A single hot measurement
    // lights its camera, two light none, while selected measurements have no such limit. Key 99
    // belongs to no camera here, so it adds nothing.
    const std::uint32_t k0 = kFirstInputKey, k1 = kFirstInputKey + 1, k2 = kFirstInputKey + 2;
    const struct {
        const char* name;
        Holder<IUnknown> highlight, selection;
        std::vector<std::uint32_t> colours; // per camera, 0 for none
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"hot before selected", cameraSelection({k1}), cameraSelection({k1, k2}), {0, 0xFFA0A0A0, 0xFF55A1FF, 0}},
        {"one hot measurement", measurementSelection({k0}), {}, {0xFFA0A0A0, 0, 0, 0}},
        {"two hot measurements are ignored", measurementSelection({k0, k1}), {}, {}},
        {"selected measurements", {}, measurementSelection({k2, k0}), {0xFF55A1FF, 0, 0xFF55A1FF, 0}},
        {"a camera of another component", {}, cameraSelection({99}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are replaced in each round, but the scene is kept, so a case that expects
        // nothing also shows that the node of the case before it is removed.
        inputs.highlight = c.highlight;
        inputs.selection = c.selection;
        ASSERT_EQ(S_OK, buildHotCameras(component.get(), true, scene.get(), inputs));
        std::vector<std::uint32_t> colours;
        // With nothing to highlight there must be no node at all, not one with an empty list.
        if (c.colours.empty()) {
            EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraHot"));
            continue;
        }
        HotRecords hot;
        ASSERT_EQ(
            S_OK,
            node<ICameraHighlightList>(u"reconstruction\\cameras\\cameraHot")->getRecords(&hot.count, &hot.records));
        std::vector<std::uint32_t> expected;
        // Cameras without a highlight have no record, so the zeros are dropped: {0, grey, orange,
        // 0} becomes {grey, orange}, still in camera order.
        for (std::uint32_t colour : c.colours)
            if (colour)
                expected.push_back(colour);
        for (std::uint32_t i = 0; i < hot.count; ++i)
            colours.push_back(hot.records[i].colour);
        EXPECT_EQ(expected, colours);
    }
    // The inputs still hold the last case, so this build succeeds without a node. The next one
    // adds a node for camera 0, which gives the hidden build something to remove.
    ASSERT_EQ(S_OK, buildHotCameras(component.get(), true, scene.get(), inputs));
    inputs.selection = cameraSelection({k0});
    ASSERT_EQ(S_OK, buildHotCameras(component.get(), true, scene.get(), inputs));
    ASSERT_TRUE(has(u"reconstruction\\cameras\\cameraHot"));
    ASSERT_EQ(S_OK, buildHotCameras(component.get(), false, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraHot"));
}

TEST(CameraHighlightSetsTest, ASingleHotCameraHidesTheHotMeasurement)
{
    Holder<ICameraSet> cameras;
    const std::uint32_t one = 4;
    ASSERT_EQ(S_OK, createIdSet(cameras.put(), 1, &one, GUID_NULL));
    Holder<IMeasurementSet> measurement;
    ASSERT_EQ(S_OK, createMeasurementSet(measurement.put()));
    // The measurement refers to camera key 8 and the camera set holds key 4, so the two sources
    // can be told apart below.
    ASSERT_EQ(S_OK, measurement->add(1, MeasurementValues{8, 0}));
    IUnknown* members[2] = {cameras.get(), measurement.get()};
    Holder<IObjectSelection> hot;
    ASSERT_EQ(S_OK, createObjectSelection(hot.put(), 2, members));
    CameraHighlightSets sets;
    // The same two-member object is passed first as the hot selection and later as the ordinary
    // one. Alone, the single measurement would count as hot; the camera beside it rules it out, so
    // key 8 is not hot.
    gatherHighlightSets(hot.get(), nullptr, sets);
    EXPECT_TRUE(sets.hotCameras);
    EXPECT_FALSE(sets.hotMeasurement);
    EXPECT_TRUE(isCameraHot(sets, 4));
    EXPECT_FALSE(isCameraHot(sets, 8));
    // A selection with cameras leaves its measurements out.
    gatherHighlightSets(nullptr, hot.get(), sets);
    EXPECT_TRUE(sets.selectedCameras);
    EXPECT_FALSE(sets.selectedMeasurements);
    EXPECT_FALSE(isCameraSelected(sets, 8));
}

// ---------------------------------------------------------------------------
// Residual lines.

TEST_F(SceneContentFixture, ResidualLinesRunFromTheGeoreferencedPriorToTheCentre)
{
    makeComponent(3, {});
    for (auto& input : front->inputs) {
        input->posePriorFlags = kPosePriorPosition;
        // Elements 9 to 11 hold the prior position; for input 0 that is (100, 200, 5).
        input->posePrior[9] = 100.0 + input->inputIndex;
        input->posePrior[10] = 200.0;
        input->posePrior[11] = 5.0;
    }
    // Inputs 1 and 2 drop out for different reasons: one has its prior marked as ignored, the
    // other has a rotation prior but no position. That leaves one line, for camera 0.
    front->inputs[1]->flags = kInputPriorIgnored;
    front->inputs[2]->posePriorFlags = kPosePriorRotation;
    const double origin[3] = {100.0, 200.0, 0.0};
    component->setOrigin(origin);
    // Exchanges x and y and negates z, which is still a proper rotation with determinant 1. The
    // offset (0, 0, 5) becomes (0, 0, -5), so the sign of z1 shows whether the rotation was
    // applied.
    const double swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    component->setGeoRotation(swap);

    // Priors on the inputs are not enough: until the component's own flags are set below, the
    // build succeeds and adds nothing.
    ASSERT_EQ(S_OK, buildCameraResiduals(component.get(), true, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraResiduals")) << "no priors in the component's flags";

    component->setFlags(component->getFlags() | 0x80000);
    ASSERT_EQ(S_OK, buildCameraResiduals(component.get(), true, scene.get(), inputs));
    Holder<IGeometryBatch> batch = node<IGeometryBatch>(u"reconstruction\\cameras\\cameraResiduals");
    ASSERT_TRUE(batch);
    EXPECT_EQ(NodeDisplayFlags::NotPickable, displayFlags(u"reconstruction\\cameras\\cameraResiduals"));
    std::uint32_t count = 0;
    const BatchLine* lines = nullptr;
    ASSERT_EQ(S_OK, batch->getLines(&count, &lines));
    ASSERT_EQ(1u, count);
    // R (p - o) with p - o = (0, 0, 5).
    EXPECT_FLOAT_EQ(0.0f, lines[0].x1);
    EXPECT_FLOAT_EQ(0.0f, lines[0].y1);
    EXPECT_FLOAT_EQ(-5.0f, lines[0].z1);
    double centre[3];
    expectedCentre(camera(0), centre);
    // The second end of the line is the camera centre as the component has it, without the origin
    // or the geo rotation applied.
    EXPECT_NEAR(centre[0], lines[0].x2, 1e-5);
    EXPECT_NEAR(centre[1], lines[0].y2, 1e-5);
    EXPECT_NEAR(centre[2], lines[0].z2, 1e-5);
    EXPECT_EQ(0xFF55A1FFu, lines[0].colour1);
    EXPECT_EQ(0xFF55A1FFu, lines[0].colour2);

    // With the first switch off and the second still on, the residual lines go as well.
    ASSERT_EQ(S_OK, buildCameraContent(component.get(), false, true, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraResiduals"));
}

// ---------------------------------------------------------------------------
// Tie points.

struct DrawnPoints {
    std::uint32_t count = 0;
    const ScenePoint* points = nullptr;
    const std::uint32_t* values = nullptr;
    std::vector<std::uint32_t> indexes() const { return std::vector<std::uint32_t>(values, values + count); }
};

// Callers often pass the pointer of a temporary holder. The arrays stay readable afterwards
// because the scene still holds the node, but the next build refills the same set, so read them
// before that.
DrawnPoints drawnPoints(IScenePointSet* set)
{
    DrawnPoints out;
    std::uint32_t values = 0;
    EXPECT_EQ(S_OK, set->getPoints(&out.count, &out.points));
    EXPECT_EQ(S_OK, set->getPointValues(&values, &out.values));
    // Both arrays must have the same length, since indexes() reads count entries from the values.
    EXPECT_EQ(out.count, values);
    return out;
}

// Each point differs from the plain point 0 in what the filter looks at: 1 to 4 carry one flag
// each, 5 has no observations, 6 and 7 have a single one. Point 6 also has w = 4. The position in
// this list is the index expected in the results, so insert new points at the end.
std::vector<TrackPoint> filterPoints()
{
    return {
        pointAt(1, 2, 3, 0xFF102030, 0, 2),        pointAt(1, 1, 1, 0xFF102030, 0x2, 2),
        pointAt(2, 2, 2, 0xFF102030, 0x8, 2),      pointAt(3, 3, 3, 0xFF102030, 0x20000, 2),
        pointAt(4, 4, 4, 0xFF102030, 0x10000, 2),  pointAt(5, 5, 5, 0xFF102030, 0, 0),
        pointAt(6, 6, 6, 0xFF102030, 0x1, 1, 4.0), pointAt(7, 7, 7, 0xFF102030, 0, 1),
    };
}

TEST_F(SceneContentFixture, PointFilterDependsOnTheCameraCount)
{
    // Points 1, 3 and 5 are dropped in every row, for flag 0x2, for flag 0x20000 and for having no
    // observations. Going from two to three cameras also drops point 2 with its flag 0x8. A
    // minimum track length of 2 then removes 6 and 7, which have one observation. Flag 0x10000 on
    // point 4 hides nothing.
    const struct {
        std::uint32_t cameras;
        std::uint32_t minTrack;
        std::vector<std::uint32_t> drawn;
    } cases[] = {
        {2, 1, {0, 2, 4, 6, 7}},
        {3, 1, {0, 4, 6, 7}},
        {3, 2, {0, 4}},
    };
    for (const auto& c : cases) {
        // The trace reads as two digits, cameras then minimum length: 21, 31 and 32.
        SCOPED_TRACE(c.cameras * 10 + c.minTrack);
        // makeComponent appends, so without this the new images would land behind the old ones and
        // key 10 would still reach an image of the round before.
        front->inputs.clear();
        makeComponent(c.cameras, filterPoints());
        inputs.minTrackLength = c.minTrack;
        ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
        Holder<IScenePointSet> set = node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud");
        ASSERT_TRUE(set);
        const DrawnPoints drawn = drawnPoints(set.get());
        EXPECT_EQ(c.drawn, drawn.indexes());
        // The count in the key is the drawn count.
        std::uint32_t keyed = 0;
        Holder<ISceneNode> sceneNode = node<ISceneNode>(u"reconstruction\\geometry\\sparsePointCloud");
        // The count follows the 16 bytes of the component id in the key.
        std::memcpy(&keyed, sceneNode->getContentKey() + 16, 4);
        EXPECT_EQ(c.drawn.size(), keyed);
    }
    // The homogeneous point is divided by its w.
    const DrawnPoints drawn = drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get());
    EXPECT_FLOAT_EQ(1.0f, drawn.points[0].x);
    EXPECT_FLOAT_EQ(3.0f, drawn.points[0].z);
    // The scene still holds the last case here. Without a selection the stored colour is drawn
    // unchanged.
    EXPECT_EQ(0xFF102030u, drawn.points[0].colour);
}

TEST_F(SceneContentFixture, ContentKeyNamesComponentCountAndPlacement)
{
    // The translation and scale are short binary fractions, so the low halves of their doubles are
    // zero and they show only in the high-half word. The rotation entries are what fills the
    // low-half word.
    SimilarityTransform similarity{rotationOf(0.1, 0.2, 0.3), {1.5, -2.5, 3.25}, 1.75};
    std::uint8_t key[kPointCloudKeyBytes];
    // The key is laid out as 16 bytes of component id, a 4-byte point count and two 4-byte words
    // folded from the placement, 28 bytes in all.
    writePointCloudKey(kComponentId, 1234, similarity, key);
    EXPECT_EQ(0, std::memcmp(key, &kComponentId, 16));
    std::uint32_t words[3];
    std::memcpy(words, key + 16, sizeof words);
    EXPECT_EQ(1234u, words[0]);
    std::uint32_t even = 0, odd = 0;
    const double* doubles = similarity.rotation.m;
    const double all[13] = {doubles[0],
                            doubles[1],
                            doubles[2],
                            doubles[3],
                            doubles[4],
                            doubles[5],
                            doubles[6],
                            doubles[7],
                            doubles[8],
                            similarity.translation.x,
                            similarity.translation.y,
                            similarity.translation.z,
                            similarity.scale};
    // One word is the XOR of the low halves of the thirteen doubles, the other of their high
    // halves. XOR does not depend on order, so the order of the list above is free, but each value
    // must appear exactly once.
    for (double d : all) {
        std::uint64_t bits = 0;
        // Copying the bytes gives the bit pattern; a cast would convert the number instead.
        std::memcpy(&bits, &d, 8);
        even ^= static_cast<std::uint32_t>(bits);
        odd ^= static_cast<std::uint32_t>(bits >> 32);
    }
    EXPECT_EQ(even, words[1]);
    EXPECT_EQ(odd, words[2]);
}

TEST_F(SceneContentFixture, PointCloudIsRefilledInPlaceAndGoesWithoutCamerasOrWhenHidden)
{
    makeComponent(3, filterPoints());
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    // Holding the node keeps its address from being reused, so equal pointers further down prove
    // that it is the same object.
    Holder<ISceneNode> first = node<ISceneNode>(u"reconstruction\\geometry\\sparsePointCloud");
    ASSERT_TRUE(first);
    inputs.minTrackLength = 2;
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    Holder<ISceneNode> second = node<ISceneNode>(u"reconstruction\\geometry\\sparsePointCloud");
    EXPECT_EQ(first.get(), second.get());
    // With three cameras and a minimum length of 2 only points 0 and 4 pass, so the kept node did
    // get new contents.
    EXPECT_EQ(2u, drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get()).count);

    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), false, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\geometry\\sparsePointCloud"));

    // makeComponent replaces the component in the fixture; this reference holds on to the earlier
    // one until the test ends.
    Holder<IComponent> keep = component;
    // Tie points without cameras are nothing to draw: the build succeeds and leaves no node.
    makeComponent(0, filterPoints());
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    EXPECT_FALSE(has(u"reconstruction\\geometry\\sparsePointCloud"));
}

TEST_F(SceneContentFixture, ClipBoxHidesOutsidePointsAndMayLeaveAnEmptyCloud)
{
    // Undoing the box below takes the first point to (0.25, 0.25, -0.25) and the third to (-0.75,
    // 0.5, 0.45), both within -1 to 1. The second gets x = 1.5 and is clipped.
    makeComponent(3, {pointAt(0.5, 0.5, 0.5, 1, 0, 2), pointAt(3, 0, 0, 1, 0, 2), pointAt(-1.5, 1, 1.9, 1, 0, 2)});
    // The unit cube onto [-2, 2]^3 shifted by (0, 0, 1).
    const float box[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 1, 1};
    inputs.hasClipBox = true;
    std::memcpy(inputs.clipBox, box, sizeof box);
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2}),
              drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get()).indexes());

    // Covers 99 to 101 on each axis, where there are no points. The node must remain with a count
    // of 0, because clipping everything is not the same as hiding the cloud.
    const float far[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 100, 100, 1};
    std::memcpy(inputs.clipBox, far, sizeof far);
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    ASSERT_TRUE(has(u"reconstruction\\geometry\\sparsePointCloud"));
    EXPECT_EQ(0u, drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get()).count);
    // Clipping affects only what is drawn; the component's flag words stay as they were.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 0}), pointFlags());

    // A flat box has no inside: it clips nothing rather than failing.
    const float flat[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    std::memcpy(inputs.clipBox, flat, sizeof flat);
    // The zero z scale makes the matrix singular, so it cannot be inverted, and all three points
    // are back.
    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    EXPECT_EQ(3u, drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get()).count);
}

// Here the ids are tie point indexes, and scope names the component they belong to. With no ids
// the result is a selection holding an empty set, which is not the same input as no selection.
Holder<IUnknown> pointSelection(std::initializer_list<std::uint32_t> ids, const GUID& scope)
{
    Holder<IPointSet> set;
    EXPECT_EQ(S_OK, createEmptyLike(set.put(), scope));
    for (std::uint32_t id : ids)
        EXPECT_EQ(S_OK, set->add(id));
    return selectionOf(set.get());
}

TEST_F(SceneContentFixture, APointSelectionColoursOnlyItsOwnComponent)
{
    makeComponent(3, {pointAt(0, 0, 0, 0xFF808080, 0, 2), pointAt(1, 0, 0, 0x10FF8040, 0, 2),
                      pointAt(2, 0, 0, 0xFF0000FF, 0, 2)});
    // A selection that applies turns its points orange and dims the rest: the colour channels of
    // point 1 are halved, FF to 7F, 80 to 40 and 40 to 20, and its alpha 10 becomes FF. Id 17 is
    // beyond the three points and is ignored. An empty set or one of another component changes
    // nothing, not even that alpha.
    const struct {
        const char* name;
        Holder<IUnknown> selection;
        std::vector<std::uint32_t> colours;
    } cases[] = {
        {"none", {}, {0xFF808080, 0x10FF8040, 0xFF0000FF}},
        {"another component's", pointSelection({0, 2}, kOtherComponentId), {0xFF808080, 0x10FF8040, 0xFF0000FF}},
        {"an empty one", pointSelection({}, kComponentId), {0xFF808080, 0x10FF8040, 0xFF0000FF}},
        {"this component's", pointSelection({0, 2, 17}, kComponentId), {0xFF55A1FF, 0xFF7F4020, 0xFF55A1FF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputs.selection = c.selection;
        ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
        const DrawnPoints drawn = drawnPoints(
            node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get());
        std::vector<std::uint32_t> colours;
        for (std::uint32_t i = 0; i < drawn.count; ++i)
            colours.push_back(drawn.points[i].colour);
        EXPECT_EQ(c.colours, colours);
    }
}

// Hands out buffers like a point set but refuses the values.
class RefusingPointSet final : public ComObject<RefusingPointSet, IScenePointSet> {
public:
    // Supplies a real buffer, so the fill can write its points and only fails at the values.
    HRESULT resizePoints(std::uint32_t count, ScenePoint** out) override
    {
        points.resize(count);
        *out = points.data();
        return S_OK;
    }
    HRESULT commitPoints() override { return S_OK; }
    // E_OUTOFMEMORY differs from the E_NOTIMPL of the unused methods, so the test can tell that
    // this refusal is what the fill reported.
    HRESULT resizePointValues(std::uint32_t, std::uint32_t**) override { return E_OUTOFMEMORY; }
    HRESULT reservedPointOperation() override { return E_NOTIMPL; }
    HRESULT getPoints(std::uint32_t*, const ScenePoint**) override { return E_NOTIMPL; }
    HRESULT getPointValues(std::uint32_t*, const std::uint32_t**) override { return E_NOTIMPL; }
    std::vector<ScenePoint> points;
};

TEST_F(SceneContentFixture, BuildingThePointsNeverWritesTheComponentsFlags)
{
    std::vector<TrackPoint> points = filterPoints();
    // Becomes point 8. It passes the flag and track length filter, so only the clip box can remove
    // it.
    points.push_back(pointAt(50, 0, 0, 1, 0, 3));
    makeComponent(3, points);
    // Taken before the first build and compared after the failing and the successful one, so both
    // ways out of the fill are covered.
    const std::vector<std::uint32_t> before = pointFlags();
    inputs.selection = pointSelection({0, 4, 7, 8}, kComponentId);
    // Reaches from -10 to 10 on each axis: points 0 to 7 lie inside and point 8 at x = 50 outside.
    // Point 8 is selected as well, which does not bring it back.
    const float box[16] = {10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 1};
    inputs.hasClipBox = true;
    std::memcpy(inputs.clipBox, box, sizeof box);

    Holder<RefusingPointSet> refusing;
    ASSERT_EQ(S_OK, (createObject<RefusingPointSet, RefusingPointSet>(refusing.put())));
    std::uint8_t key[kContentKeyBytes] = {};
    // Calls the fill directly with the refusing set, since buildSparsePoints works on the set in
    // the scene.
    EXPECT_EQ(E_OUTOFMEMORY, fillSparsePoints(component.get(), refusing.get(), key, inputs));
    EXPECT_EQ(before, pointFlags());

    ASSERT_EQ(S_OK, buildSparsePoints(component.get(), true, scene.get(), inputs));
    EXPECT_EQ(before, pointFlags());
    const DrawnPoints drawn = drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get());
    // The clip box takes point 8 out; the selection colours 0, 4 and 7.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 4, 6, 7}), drawn.indexes());
    EXPECT_EQ(0xFF55A1FFu, drawn.points[0].colour);
    EXPECT_EQ(0xFF55A1FFu, drawn.points[1].colour);
    // Entry 2 is tie point 6, the only drawn point outside the selection, so its channels 10, 20
    // and 30 are halved to 08, 10 and 18.
    EXPECT_EQ(0xFF081018u, drawn.points[2].colour);
    EXPECT_EQ(0xFF55A1FFu, drawn.points[3].colour);
}

// ---------------------------------------------------------------------------
// The entry.

struct EntryContentFixture : SceneContentFixture {
    // The two points at the origin and at (1, 1, 1) are chosen so that a half-size clip box
    // separates them.
    void makeEntry(std::uint32_t cameras)
    {
        makeComponent(cameras, {pointAt(0, 0, 0, 1, 0, 2), pointAt(1, 1, 1, 1, 0, 2)});
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        // Copies the fixture's inputs each time the entry asks, so a test can change them after
        // this call and the next build sees the change. The lambda holds this, so the entry must
        // not be used once the fixture is gone.
        entry->setSceneInputSource([this](ComponentSceneInputs& out) { out = inputs; });
    }
    // Declared in the derived fixture, so this reference goes before the inputs that its source
    // reads.
    Holder<ComponentEntry> entry;
};

TEST_F(EntryContentFixture, BuildAndClearFollowTheSwitches)
{
    makeEntry(3);
    inputs.selection = cameraSelection({kFirstInputKey});
    IComponentEntry* face = entry.get();
    ASSERT_EQ(S_OK, face->buildSceneContent(scene.get()));
    EXPECT_TRUE(has(u"reconstruction\\cameras\\cameraCloud"));
    EXPECT_TRUE(has(u"reconstruction\\cameras\\cameraHot"));
    EXPECT_TRUE(has(u"reconstruction\\geometry\\sparsePointCloud"));
    ASSERT_EQ(S_OK, face->clearSceneContent(scene.get()));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraCloud"));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraHot"));
    EXPECT_FALSE(has(u"reconstruction\\geometry\\sparsePointCloud"));

    // These switches are read by buildSceneContent through the input source, so the next full
    // build leaves out both nodes.
    inputs.camerasVisible = false;
    inputs.tiePointsVisible = false;
    ASSERT_EQ(S_OK, face->buildSceneContent(scene.get()));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraCloud"));
    EXPECT_FALSE(has(u"reconstruction\\geometry\\sparsePointCloud"));

    // The switch in the inputs is still off: for the show calls the argument decides.
    ASSERT_EQ(S_OK, face->showCameras(true, false, scene.get()));
    EXPECT_TRUE(has(u"reconstruction\\cameras\\cameraCloud"));
    ASSERT_EQ(S_OK, face->showSparsePoints(true, scene.get()));
    EXPECT_TRUE(has(u"reconstruction\\geometry\\sparsePointCloud"));
    ASSERT_EQ(S_OK, face->showHotCameras(false, scene.get()));
    EXPECT_FALSE(has(u"reconstruction\\cameras\\cameraHot"));
}

// The tie points follow the clip box of the entry's metadata; one that is
// singular or not finite clips nothing.
TEST_F(EntryContentFixture, TheMetadataClipBoxHidesTiePointsUnlessItIsUnusable)
{
    makeEntry(3);
    Holder<IMetadataContainer> metadata;
    ASSERT_EQ(S_OK, entry->getMetadata(metadata.put()));
    const float nan = std::nanf("");
    // The half cube spans -0.5 to 0.5 and hides point 1. It runs first, so the two unusable boxes
    // must bring that point back rather than leave the earlier result standing.
    const struct {
        const char* name;
        std::vector<float> box;
        std::vector<std::uint32_t> drawn;
    } cases[] = {
        {"half cube", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}, {0}},
        {"flat", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 1}},
        {"NaN", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, nan, 0, 0, 1}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The box goes only into the metadata and the fixture's inputs are left alone, so the
        // entry has to read it again on each show.
        ASSERT_EQ(S_OK, writeMetadataTransform(metadata.get(), kClipBoxKey, c.box.data()));
        ASSERT_EQ(S_OK, entry->showSparsePoints(true, scene.get()));
        EXPECT_EQ(c.drawn,
                  drawnPoints(node<IScenePointSet>(u"reconstruction\\geometry\\sparsePointCloud").get()).indexes());
    }
}

TEST_F(EntryContentFixture, CamerasAreFoundByTheirInputKeys)
{
    makeEntry(3);
    IComponentEntry* face = entry.get();
    // Key 11 belongs to camera 1, and key 13 is the first one past the three cameras. A lookup
    // that took the key for an index would find neither.
    const std::uint32_t second = kFirstInputKey + 1;
    EXPECT_TRUE(face->hasInput(second));
    EXPECT_FALSE(face->hasInput(kFirstInputKey + 3));
    EXPECT_EQ(1u, face->getCameraIndexByInput(second));
    // An unknown key gives all bits set as the index, while the calls that return a code answer
    // E_INVALIDARG.
    EXPECT_EQ(0xFFFFFFFFu, face->getCameraIndexByInput(kFirstInputKey + 3));
    CameraRecord camera{};
    ASSERT_EQ(S_OK, face->getCameraByInput(second, &camera));
    EXPECT_EQ(second, camera.inputIndex);
    EXPECT_EQ(E_INVALIDARG, face->getCameraByInput(kFirstInputKey + 3, &camera));
    // The key is valid here, so the error comes from the null output pointer alone.
    EXPECT_EQ(E_POINTER, face->getCameraByInput(second, nullptr));
    // The flag word is written back; the rest of the record stays.
    ASSERT_EQ(S_OK, face->setCameraFlagsByInput(second, 0x40));
    CameraRecord written{};
    // Read from the component, not through the entry, to show that the write reached the shared
    // data.
    ASSERT_EQ(S_OK, component->getCamera(1, &written));
    EXPECT_EQ(0x40u, written.cameraFlags);
    EXPECT_EQ(camera.intrinsics.focal, written.intrinsics.focal);
    EXPECT_EQ(E_INVALIDARG, face->setCameraFlagsByInput(kFirstInputKey + 3, 1));
}

TEST_F(EntryContentFixture, ResidualRebuildAndModelsGoThroughTheBuilders)
{
    makeEntry(2);
    // The fake's prior values are left alone, since only the number of lines is checked: one for
    // each of the two inputs.
    for (auto& input : front->inputs)
        input->posePriorFlags = kPosePriorPosition;
    // Another bit than in the residual test above; either one lets the component's priors be
    // drawn.
    component->setFlags(component->getFlags() | 0x20000);
    IComponentEntry* face = entry.get();
    ASSERT_EQ(S_OK, face->rebuildResidualContent(scene.get()));
    Holder<IGeometryBatch> batch = node<IGeometryBatch>(u"reconstruction\\cameras\\cameraResiduals");
    ASSERT_TRUE(batch);
    std::uint32_t lines = 0;
    const BatchLine* data = nullptr;
    ASSERT_EQ(S_OK, batch->getLines(&lines, &data));
    EXPECT_EQ(2u, lines);

    // The fixture adds no models, so showing index 0 is refused, while hiding it succeeds.
    EXPECT_EQ(E_INVALIDARG, face->showModel(true, scene.get(), 0));
    EXPECT_EQ(S_OK, face->showModel(false, scene.get(), 0));
}

TEST(SceneInputsTest, TheContextHandsItsHoldersObjectsSwitchesAndShell)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put()));
    // The switches and display values are set on the concrete class, while readSceneInputs gets
    // the interface pointer.
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<ISelectionHolder> selectionHolder;
    ASSERT_EQ(S_OK, context->GetSelectionHolder(selectionHolder.put()));
    const Holder<IUnknown> selection = cameraSelection({3});
    // The holder keeps the new object before its change is announced, so
    // a builder run from the announcement sees the new selection.
    ASSERT_TRUE(SUCCEEDED(selectionHolder->Set(selection.get())));
    context->setSceneSwitch(SceneSwitch::Cameras, false);
    // This switch is set opposite to its two neighbours, so reading a neighbour in its place would
    // show.
    context->setSceneSwitch(SceneSwitch::TiePoints, true);
    context->setSceneSwitch(SceneSwitch::ControlPoints, false);
    context->setSceneDisplayValue(SceneDisplayValue::MinimumTrackLength, 4);

    ComponentSceneInputs inputs;
    readSceneInputs(holder.get(), inputs);
    // Compares object identity: the inputs must refer to the very selection put into the holder.
    // Nothing was made hot, so the highlight stays empty.
    EXPECT_EQ(selection.get(), inputs.selection.get());
    EXPECT_FALSE(inputs.highlight);
    EXPECT_FALSE(inputs.camerasVisible);
    EXPECT_TRUE(inputs.tiePointsVisible);
    EXPECT_FALSE(inputs.controlPointsVisible);
    EXPECT_EQ(4u, inputs.minTrackLength);
    EXPECT_NE(nullptr, inputs.ui);
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

} // namespace
} // namespace vm
