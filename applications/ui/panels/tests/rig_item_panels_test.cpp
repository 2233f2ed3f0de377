// The rig instance and rig definition panels over objects held in memory:
// the braced GUID and the name of an instance, renames with leading blanks
// (a table of typed names), and the camera count and import button of a
// definition.
#include "applications/ui/panels/rig_item_panels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

constexpr GUID kInstanceId = makeGuid("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
constexpr GUID kRigId = makeGuid("11111111-2222-3333-4444-555555555555");

struct InstanceFixture : ::testing::Test {
    void SetUp() override
    {
        // The instance exists and has its name before the panel is made on it, so the first test
        // can expect "P1" without any row change.
        ASSERT_EQ(S_OK, createRigInstance(kRigId, kInstanceId, instance.put()));
        ASSERT_EQ(S_OK, instance->setRigName(u"P1"));
        // The extra parentheses keep the comma between the template arguments from being taken as
        // a separator of macro arguments.
        ASSERT_EQ(S_OK, (createObject<RigInstancePanel, RigInstancePanel>(panel.put(), instance.get())));
    }
    // The fallback "?" tells a missing key apart from a name that is empty.
    std::u16string row() const { return panel->store()->GetString(kRigInstanceNameKey, u"?"); }
    Holder<IRigInstance> instance;
    Holder<RigInstancePanel> panel;
};

TEST_F(InstanceFixture, ShowsTheBracedGuidAndTheName)
{
    EXPECT_EQ(std::u16string(panel->store()->GetString(kRigInstanceIdKey, u"")),
              u"{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}");
    EXPECT_EQ(row(), u"P1");
    const SettingsRowTable* rows = RigInstancePanel::rowTable();
    // Fatal, because the lines below index both rows. The GUID row is read-only and the name row
    // is not.
    ASSERT_EQ(rows->count, 2u);
    EXPECT_NE(rowFlags(rows->rows[0]) & kRowReadOnly, 0u);
    EXPECT_EQ(rowFlags(rows->rows[1]) & kRowReadOnly, 0u);
}

TEST_F(InstanceFixture, RenamesWithoutLeadingBlanks)
{
    // The rows build on each other, as they rename one instance. Leading spaces, tabs and line
    // breaks go, while a trailing blank stays: " \t\r\nMoment 3 " becomes "Moment 3 ". Text that
    // is blank or empty changes nothing, so the last two rows still expect the name from the
    // second.
    const struct {
        const char16_t* typed;
        const char16_t* name;
        const char16_t* row;
    } cases[] = {
        {u"Moment 2", u"Moment 2", u"Moment 2"},
        {u" \t\r\nMoment 3 ", u"Moment 3 ", u"Moment 3 "},
        {u"   ", u"Moment 3 ", u"Moment 3 "},
        {u"", u"Moment 3 ", u"Moment 3 "},
    };
    for (const auto& c : cases) {
        // The typed text has to be in the store before the change is announced, since the
        // announcement carries only the key. Afterwards the store is checked as well: the row must
        // show the name that was kept, not what was typed.
        ASSERT_EQ(S_OK, panel->store()->SetString(kRigInstanceNameKey, c.typed));
        ASSERT_EQ(S_OK, panel->onRowChanged(kRigInstanceNameKey, 2));
        EXPECT_EQ(std::u16string(instance->getRigName()), c.name);
        EXPECT_EQ(row(), c.row);
    }
}

// A rig with a count and an id but no cameras to read: access to a camera answers E_NOTIMPL, so a
// panel that needed more than the count would show it.
class CountingRig final : public ComObject<CountingRig, IRigDefinition> {
public:
    std::uint32_t count = 6;
    // The comma expression stores the id and yields S_OK; a null pointer is answered without being
    // written to.
    HRESULT getRigId(GUID* out) override { return out ? (*out = kRigId, S_OK) : E_POINTER; }
    std::uint32_t getRigCameraCount() override { return count; }
    HRESULT getRigCamera(std::uint32_t, RigCamera*) override { return E_NOTIMPL; }
    HRESULT setRigCamera(std::uint32_t, const RigCamera*) override { return E_NOTIMPL; }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return E_NOTIMPL; }
};

TEST(RigDefinitionPanel, ShowsTheCountAndImportsIntoThatRig)
{
    Holder<CountingRig> rig;
    ASSERT_EQ(S_OK, (createObject<CountingRig, CountingRig>(rig.put())));
    // Declared before the panel whose action refers to it, so it is destroyed after the panel.
    std::vector<IRigDefinition*> imported;
    Holder<RigDefinitionPanel> panel;
    ASSERT_EQ(S_OK, (createObject<RigDefinitionPanel, RigDefinitionPanel>(
                        panel.put(), rig.get(), RigDefinitionPanel::ImportAction([&](IRigDefinition* target) {
                            imported.push_back(target);
                            return S_OK;
                        }))));
    // The fallback -1 is no possible count, so 6 can only have come from the rig.
    EXPECT_EQ(panel->store()->GetInt32(kRigCameraCountKey, -1), 6);
    const SettingsRowTable* rows = RigDefinitionPanel::rowTable();
    ASSERT_EQ(rows->count, 2u);
    EXPECT_EQ(rows->rows[1].type, kRowCommandButton);
    EXPECT_EQ(std::u16string_view(rows->rows[1].key), kRigSetupImportKey);

    // A change of the count row must not start an import; the button's key alone does.
    ASSERT_EQ(S_OK, panel->onRowChanged(kRigCameraCountKey, 1));
    EXPECT_TRUE(imported.empty());
    ASSERT_EQ(S_OK, panel->onRowChanged(kRigSetupImportKey, 2));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], static_cast<IRigDefinition*>(rig.get()));

    // A failed import is the row's answer.
    Holder<RigDefinitionPanel> failing;
    ASSERT_EQ(S_OK,
              (createObject<RigDefinitionPanel, RigDefinitionPanel>(
                  failing.put(), rig.get(), RigDefinitionPanel::ImportAction([](IRigDefinition*) { return E_FAIL; }))));
    EXPECT_EQ(E_FAIL, failing->onRowChanged(kRigSetupImportKey, 2));
}

TEST(RigDefinitionPanel, RejectsMissingRigOrAction)
{
    Holder<CountingRig> rig;
    ASSERT_EQ(S_OK, (createObject<CountingRig, CountingRig>(rig.put())));
    Holder<RigDefinitionPanel> panel;
    // A typed null, so that the constructor argument has the interface's pointer type. A missing
    // rig gives E_POINTER and an empty action E_INVALIDARG, which keeps the two mistakes apart.
    IRigDefinition* none = nullptr;
    EXPECT_EQ(E_POINTER,
              (createObject<RigDefinitionPanel, RigDefinitionPanel>(
                  panel.put(), none, RigDefinitionPanel::ImportAction([](IRigDefinition*) { return S_OK; }))));
    EXPECT_EQ(E_INVALIDARG,
              (createObject<RigDefinitionPanel, RigDefinitionPanel>(
                  panel.put(), static_cast<IRigDefinition*>(rig.get()), RigDefinitionPanel::ImportAction())));
}

} // namespace
} // namespace vm
