// The camera pose panel over a rig held in memory: the index check, the
// reference's labels, filling from a pose, each edit written back at once
// (kind, coordinate, angles) and the refill when the rig's poses change.
#include "applications/ui/panels/camera_pose_panel.h"

#include "applications/ui/panels/camera_pose_values.h"
#include "applications/ui/settings/panel_row_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace vm {
namespace {

// Plays the rig behind the panel with a plain vector, so a test can look at what the panel stored
// or replace a camera without the panel noticing. An edit travels from the panel's property store
// through onRowChanged and setRigCamera into the vector. A change made to the vector directly
// reaches the store only when onPanelEvent reports new poses. The fixture below opens the panel on
// one of two cameras.
class MemoryRig final : public ComObject<MemoryRig, IRigDefinition> {
public:
    std::vector<RigCamera> cameras;
    // Goes up only for accepted setRigCamera calls; assigning to cameras directly leaves it alone,
    // so the count tells the panel's writes from the test's own.
    int writes = 0;
    HRESULT getRigId(GUID* out) override { return out ? (*out = GUID{}, S_OK) : E_POINTER; }
    std::uint32_t getRigCameraCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT getRigCamera(std::uint32_t index, RigCamera* out) override
    {
        // Both checks come before the copy, so a refused call leaves the caller's camera as it
        // was.
        if (index >= cameras.size() || !out)
            return E_INVALIDARG;
        *out = cameras[index];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t index, const RigCamera* camera) override
    {
        if (index >= cameras.size() || !camera)
            return E_INVALIDARG;
        // Replaces the whole camera, so a caller that edits one value has to pass back the rest as
        // it read it.
        cameras[index] = *camera;
        ++writes;
        return S_OK;
    }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return E_NOTIMPL; }
};

// Value-initialised, so everything but the diagonal of the row-major rotation and the flags is
// zero.
RigCamera identityCamera(std::uint32_t flags)
{
    RigCamera camera{};
    camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1;
    camera.priorFlags = flags;
    return camera;
}

struct CameraPosePanelTest : ::testing::Test {
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use rig
        // without checking it. The extra parentheses stop the comma between the template arguments
        // from splitting the macro's arguments.
        ASSERT_EQ(S_OK, (createObject<MemoryRig, MemoryRig>(rig.put())));
        rig->cameras = {identityCamera(kCameraPoseFlagsExact), identityCamera(0)};
    }
    Holder<CameraPosePanel> open(std::uint32_t index)
    {
        Holder<CameraPosePanel> panel;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_EQ(S_OK, (createObject<CameraPosePanel, CameraPosePanel>(panel.put(), rig.get(), index)));
        return panel;
    }
    Holder<MemoryRig> rig;
};

TEST_F(CameraPosePanelTest, IndexBeyondTheCamerasIsRejected)
{
    Holder<CameraPosePanel> panel;
    // With two cameras, 2 is the first index out of range.
    EXPECT_EQ(E_INVALIDARG, (createObject<CameraPosePanel, CameraPosePanel>(panel.put(), rig.get(), 2u)));
    EXPECT_FALSE(panel);
    IRigDefinition* none = nullptr;
    EXPECT_EQ(E_POINTER, (createObject<CameraPosePanel, CameraPosePanel>(panel.put(), none, 0u)));
}

TEST_F(CameraPosePanelTest, ReferenceAndRelativeRows)
{
    const struct {
        std::uint32_t index;
        bool reference;
        std::u16string_view label;
        std::int32_t kind;
    } cases[] = {{0, true, u"Pose", 2}, {1, false, u"Relative pose", 0}};
    for (const auto& c : cases) {
        Holder<CameraPosePanel> panel = open(c.index);
        const SettingsRowTable* rows = panel->rowTable();
        ASSERT_GE(rows->count, 4u);
        EXPECT_EQ(std::u16string_view(rows->rows[2].key), kCameraPoseKindKey);
        EXPECT_EQ(resolveRowText(rows->rows[2].label), c.label) << c.index;
        EXPECT_EQ(rows->rows[3].type, kRowCondition);
        EXPECT_EQ(panel->store()->GetInt32(kCameraPoseIndexKey, -1), static_cast<std::int32_t>(c.index));
        // The fallback is the opposite of the expected value, so a key missing from the store
        // fails the test instead of passing by chance; the -1 fallbacks do the same for the
        // integers.
        EXPECT_EQ(panel->store()->GetBool(kCameraPoseIsReferenceKey, !c.reference), c.reference);
        EXPECT_EQ(panel->store()->GetInt32(kCameraPoseKindKey, -1), c.kind);
    }
}

// The keys the grid shows for a kind, its conditions judged by the grid's
// own rule.
std::vector<std::u16string> shownKeys(const SettingsRowTable* rows, std::int32_t kind)
{
    std::vector<std::u16string> keys;
    for (std::uint32_t i = 0; i < rows->count; ++i) {
        const SettingsRow& row = rows->rows[i];
        if (row.type != kRowCondition) {
            keys.emplace_back(row.key);
            continue;
        }
        // A condition row never lists its own key: it adds its children's keys when it holds for
        // this kind and nothing otherwise.
        if (!rowConditionHolds(row, RowValue{GridValue::ofInt(kind)}))
            continue;
        for (std::uint32_t j = 0; j < row.children->count; ++j)
            keys.emplace_back(row.children->rows[j].key);
    }
    return keys;
}

TEST(CameraPoseRows, PoseRowsShowForDraftAndExactOnly)
{
    const std::vector<std::u16string> head = {kCameraPoseIndexKey, kCameraPoseIsReferenceKey, kCameraPoseKindKey};
    std::vector<std::u16string> full = head;
    for (const char16_t* key : {kCameraPoseXKey, kCameraPoseYKey, kCameraPoseZKey, kCameraPoseYawKey,
                                kCameraPosePitchKey, kCameraPoseRollKey})
        full.emplace_back(key);
    for (bool reference : {true, false}) {
        const SettingsRowTable* rows = CameraPosePanel::rowTable(reference);
        // Whole vectors are compared, so order counts, and a pose row shown by two conditions at
        // once would fail as a duplicate.
        EXPECT_EQ(shownKeys(rows, 0), head) << reference;
        EXPECT_EQ(shownKeys(rows, 1), full) << reference;
        EXPECT_EQ(shownKeys(rows, 2), full) << reference;
    }
}

TEST_F(CameraPosePanelTest, EachEditIsWrittenBackAtOnce)
{
    Holder<CameraPosePanel> panel = open(1);
    IPropertySet* store = panel->store();

    ASSERT_EQ(S_OK, store->SetInt32(kCameraPoseKindKey, 2));
    // The call names the row but carries no value, so the store has to be set before it.
    ASSERT_EQ(S_OK, panel->onRowChanged(kCameraPoseKindKey, 3));
    EXPECT_EQ(rig->cameras[1].priorFlags, kCameraPoseFlagsExact);

    ASSERT_EQ(S_OK, store->SetDouble(kCameraPoseYawKey, 90.0));
    ASSERT_EQ(S_OK, panel->onRowChanged(kCameraPoseYawKey, 7));
    // Yaw turns about the x axis. The cosine of 90 degrees comes out near 6e-17 rather than 0,
    // hence the tolerance below.
    const double quarterTurn[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(rig->cameras[1].rotation[i], quarterTurn[i], 1e-15) << i;

    ASSERT_EQ(S_OK, store->SetDouble(kCameraPoseXKey, 0.5));
    ASSERT_EQ(S_OK, panel->onRowChanged(kCameraPoseXKey, 4));
    EXPECT_EQ(rig->cameras[1].translation[0], 0.5);
    // Moving the camera must keep the rotation and kind written by the earlier edits.
    EXPECT_NEAR(rig->cameras[1].rotation[5], -1.0, 1e-15);
    EXPECT_EQ(rig->cameras[1].priorFlags, kCameraPoseFlagsExact);

    ASSERT_EQ(S_OK, store->SetInt32(kCameraPoseKindKey, 0));
    ASSERT_EQ(S_OK, panel->onRowChanged(kCameraPoseKindKey, 3));
    EXPECT_EQ(rig->cameras[1].priorFlags, kCameraPoseFlagsUnknown);
    // Four edits, four writes: kind, yaw, x and kind again.
    EXPECT_EQ(rig->writes, 4);

    // A row of another panel writes nothing.
    ASSERT_EQ(S_OK, panel->onRowChanged(u"inpRig", 2));
    EXPECT_EQ(rig->writes, 4);
}

TEST_F(CameraPosePanelTest, RefillsWhenThePosesChange)
{
    Holder<CameraPosePanel> panel = open(0);
    // A quarter turn upward whose R20 rounding has pushed past -1.
    RigCamera turned = identityCamera(kCameraPoseFlagsDraft);
    const double above = std::nextafter(1.0, 2.0);
    const double rotation[9] = {0, 0, 1, 0, 1, 0, -above, 0, 0};
    std::copy(rotation, rotation + 9, turned.rotation);
    turned.translation[2] = 3;
    // Bypasses setRigCamera, so the panel still shows the old pose until an event tells it to read
    // again.
    rig->cameras[0] = turned;

    bool redraw = false;
    // An unrelated event must neither ask for a redraw nor refill: the kind stays 2 although the
    // rig already holds a draft pose.
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, 0x1234, nullptr, &redraw));
    EXPECT_FALSE(redraw);
    EXPECT_EQ(panel->store()->GetInt32(kCameraPoseKindKey, -1), 2);
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kAppEventRigPosesChanged, nullptr, &redraw));
    EXPECT_TRUE(redraw);
    EXPECT_EQ(panel->store()->GetInt32(kCameraPoseKindKey, -1), 1);
    EXPECT_EQ(panel->store()->GetDouble(kCameraPoseZKey, 0), 3.0);
    const double pitch = panel->store()->GetDouble(kCameraPosePitchKey, 0);
    ASSERT_FALSE(std::isnan(pitch));
    EXPECT_DOUBLE_EQ(pitch, 90.0);
}

} // namespace
} // namespace vm
