// The input-properties binding over the jobs' headless context and its
// fake inputs: the fill's merges (values two inputs share, mixed values,
// the calibration groups), the pitch of a rotation that rounding pushed
// past the sine's range, and the edits: what each row posts, and a
// coordinate-system row whose system cannot be found posting nothing.
#include "applications/ui/panels/input_properties_binding.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/properties/merging_property_set.h"
#include "applications/ui/panels/selection_tool_base.h"

#include <cmath>

namespace vm {
namespace jobs_testing {
namespace {

// Two fake inputs and one merging store. Tests change the inputs directly, call fill and read the
// store, so the store shows what the panel's rows would.
class InputBindingTest : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        // The names are separated by null characters and the list is closed by an empty name,
        // hence the two nulls at the end.
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
        ASSERT_EQ(2u, frontEnd_->inputs.size());
        ASSERT_EQ(S_OK, createMergingPropertySet(store_.put()));
    }

    Holder<ICameraSet> setOf(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        return set;
    }

    // Fills without a component, so no registration values can come in. The temporary set lives
    // until the call returns, which is long enough for the raw pointer passed here.
    HRESULT fill(std::vector<std::uint32_t> ids)
    {
        return fillSelectedInputs(inputFillSources(AppServices(context_)), setOf(ids).get(), nullptr, store_.get());
    }

    // A key that is present with the type Void has no single value to show, either because inputs
    // disagree or because it was cleared. A missing key is not mixed.
    bool mixed(const char16_t* key)
    {
        PropertyValue* value = store_->FindValue(key);
        return value && value->type == PropertyValueType::Void;
    }

    Holder<IPropertySet> store_;
};

TEST_F(InputBindingTest, SeveralInputsShowOnlyTheValuesTheyShare)
{
    frontEnd_->inputs[1]->width = 800;
    // One number holds both groups: the calibration group in the low 32 bits and the lens group in
    // the high ones. Here they are 3 and 5, then 3 and 7, so the first is shared and the second is
    // mixed.
    frontEnd_->inputs[0]->groups = 0x0000000500000003ull;
    frontEnd_->inputs[1]->groups = 0x0000000700000003ull;
    ASSERT_EQ(S_OK, fill({0, 1}));
    EXPECT_TRUE(mixed(u"inpWidth"));
    EXPECT_EQ(480u, store_->GetUInt32(u"inpHeight", 0));
    EXPECT_TRUE(mixed(u"inpFile"));
    EXPECT_EQ(3, store_->GetInt32(u"inpCalibrationGroup", -1));
    EXPECT_TRUE(mixed(u"inpLensGroup"));
    // The fake inputs have no calibration prior: its keys are cleared.
    EXPECT_TRUE(mixed(u"inpFocal"));

    // The same store is filled again for one input. The mixed marks of the first fill must give
    // way to plain values, so a fill may not merge into what an earlier one left.
    ASSERT_EQ(S_OK, fill({1}));
    EXPECT_EQ(800u, store_->GetUInt32(u"inpWidth", 0));
    EXPECT_EQ(std::u16string(u"b.jpg"), store_->GetString(u"inpShortName", u""));
    EXPECT_EQ(7, store_->GetInt32(u"inpLensGroup", -1));
    // Without a component nothing is registered.
    EXPECT_FALSE(store_->GetBool(u"aligIsReg", true));
}

// Only ids 0 and 1 exist. The known input 0 does not save the fill: one unknown id makes the whole
// call fail.
TEST_F(InputBindingTest, AnUnknownInputStopsTheFill) { EXPECT_EQ(E_INVALIDARG, fill({0, 9})); }

TEST_F(InputBindingTest, PitchOfARotationRoundedPastTheRangeIsAQuarterTurn)
{
    // M = R F has M21 = -R22: one part in 10^12 past either end.
    const struct {
        double r22;
        double pitch;
    } cases[] = {{-(1.0 + 1e-12), 90.0}, {1.0 + 1e-12, -90.0}};
    // For R22 = -(1 + 1e-12) the sine is 1 + 1e-12, just outside the range where an arcsine
    // exists. Taken as it is, it would give NaN; held to 1 it gives 90 degrees. The other case
    // mirrors it at -90.
    for (const auto& c : cases) {
        // Nine rotation values row by row, then three for the position, so R22 is at index 8.
        double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, c.r22, 0, 0, 0};
        std::copy(std::begin(pose), std::end(pose), frontEnd_->inputs[0]->posePrior);
        frontEnd_->inputs[0]->posePriorFlags = 0x3;
        ASSERT_EQ(S_OK, fill({0}));
        const double pitch = store_->GetDouble(u"inpRx", 0.0);
        EXPECT_FALSE(std::isnan(pitch)) << c.r22;
        EXPECT_NEAR(c.pitch, pitch, 1e-9) << c.r22;
        EXPECT_EQ(2u, store_->GetUInt32(u"inpPose", 0));
    }
}

class InputEditTest : public InputBindingTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp runs, so that the request is already in place when the fixture
        // is set up.
        services_.realCoordinateSystems = true;
        InputBindingTest::SetUp();
    }

    // Posts the edit of one row for both inputs. The new value is read from the store, so a test
    // has to put it there first. The modified mark is cleared beforehand so that it reports this
    // edit alone, and the pump lets the posted work run before the test looks at the inputs.
    HRESULT edit(const char16_t* key, std::uint32_t rowId)
    {
        InputRowEdit row;
        row.key = key;
        row.rowId = rowId;
        row.store = store_.get();
        (void)context_->markProjectModified(false);
        const HRESULT hr = postInputRowEdit(AppServices(context_), setOf({0, 1}).get(), nullptr, row);
        pump();
        return hr;
    }
};

TEST_F(InputEditTest, AnEditedRowChangesEverySelectedInput)
{
    ASSERT_EQ(S_OK, store_->SetBool(u"inpEnabled", 0));
    EXPECT_EQ(S_OK, edit(u"inpEnabled", 4));
    // The row holds "enabled" while the bit means disabled, so storing false turns bit 0x1 on.
    EXPECT_EQ(0x1u, frontEnd_->inputs[0]->flags & 0x1u);
    EXPECT_EQ(0x1u, frontEnd_->inputs[1]->flags & 0x1u);
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(InputEditTest, RowsWithoutACommandPostNothing)
{
    ASSERT_EQ(S_OK, store_->SetInt32(u"inpCalibrationGroup", 4));
    const struct {
        const char16_t* key;
        std::uint32_t rowId;
    } cases[] = {{u"inpCalibrationGroup", 1000}, {u"inpCalibrationGroup", 1003}, {u"inpLensGroup", 111}};
    for (const auto& c : cases) {
        EXPECT_EQ(S_FALSE, edit(c.key, c.rowId)) << c.rowId;
        EXPECT_FALSE(context_->isProjectModified()) << c.rowId;
        // All bits set is what the fake inputs start with, which is -1 in both group halves. The 4
        // put in the store must not get there.
        EXPECT_EQ(~0ull, frontEnd_->inputs[0]->groups) << c.rowId;
    }
}

TEST_F(InputEditTest, ACoordinateSystemThatCannotBeFoundPostsNothing)
{
    ICoordinateSystemTable* systems = context_->coordinateSystemTable();
    ASSERT_NE(nullptr, systems);
    Holder<ICoordinateSystem> probe;
    // Checks the premise first: if this lookup succeeded, the failures expected below would prove
    // nothing.
    ASSERT_TRUE(FAILED(systems->GetCoordinateSystem(u"Nowhere", u"not a system definition", probe.put())));
    frontEnd_->inputs[0]->posePriorFlags = 0x1;
    ASSERT_EQ(S_OK, store_->SetString(u"inpPosePriorAbsoluteCsType", u"Nowhere"));
    ASSERT_EQ(S_OK, store_->SetString(u"inpPosePriorAbsoluteCs", u"not a system definition"));
    EXPECT_TRUE(FAILED(edit(u"inpPosePriorAbsoluteCs", 120)));
    // The lookup fails before anything is posted, so neither the project's modified mark nor the
    // input's prior changes.
    EXPECT_FALSE(context_->isProjectModified());
    EXPECT_EQ(0x1u, frontEnd_->inputs[0]->posePriorFlags);

    // Through the tool base the row shows the old value again.
    SelectionToolBase tool{AppServices(context_)};
    ASSERT_EQ(S_OK, tool.setTarget(setOf({0}).get(), nullptr));
    // The tool has its own store, filled by setTarget, and the edits are written there rather than
    // into the fixture's.
    IPropertySet* values = tool.valueSource();
    ASSERT_EQ(S_OK, values->SetString(u"inpPosePriorAbsoluteCsType", u"Nowhere"));
    ASSERT_EQ(S_OK, values->SetString(u"inpPosePriorAbsoluteCs", u"not a system definition"));
    EXPECT_TRUE(FAILED(tool.editRow(u"inpPosePriorAbsoluteCs", 120)));
    // The failed edit must put the input's own values back, or the row would go on showing a
    // system that was not applied. The default "?" would reveal a key that was dropped instead.
    EXPECT_EQ(std::u16string(), values->GetString(u"inpPosePriorAbsoluteCs", u"?"));
    EXPECT_EQ(std::u16string(u"Undefined"), values->GetString(u"inpPosePriorAbsoluteCsType", u"?"));
}

} // namespace
} // namespace jobs_testing
} // namespace vm
