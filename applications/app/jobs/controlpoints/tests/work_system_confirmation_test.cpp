// The question whether a chosen system becomes the project's work system,
// and the decision that puts it only when it matters, over the jobs'
// context with real coordinate systems and a scripted message box.
#include "applications/app/jobs/controlpoints/work_system_confirmation.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"

#include <string>

namespace vm {
namespace jobs_testing {
namespace {

constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kLongLat[] = u"+proj=longlat +datum=WGS84 +no_defs";

class WorkSystemQuestionTest : public ControlPointStoreTest {
protected:
    void SetUp() override
    {
        services_.realCoordinateSystems = true;
        ControlPointStoreTest::SetUp();
    }
    std::u16string setting(const char16_t* key)
    {
        const char16_t* text = context_->userSettings()->GetString(key, nullptr);
        return text ? text : u"(none)";
    }
    void storeWork(const char16_t* type, const char16_t* definition)
    {
        ASSERT_EQ(S_OK, context_->userSettings()->SetString(u"CoordinateSystemWorkType", type));
        ASSERT_EQ(S_OK, context_->userSettings()->SetString(u"CoordinateSystemWork", definition));
    }
    // A ground point with a system of its own (or none).
    void addGroundPoint(std::int32_t type, ICoordinateSystem* system)
    {
        std::uint32_t index = 0;
        ASSERT_EQ(S_OK, addNewControlPoint(store_.get(), nullptr, &index, -1, 0xFFFFFFFFu));
        ControlPoint* point = store_->controlPointAt(index);
        ASSERT_NE(nullptr, point);
        point->type = type;
        assignInterface(point->coordinateSystem, system);
    }
};

TEST_F(WorkSystemQuestionTest, TheThreeAnswersGiveACommandNothingOrAbort)
{
    const struct {
        std::int32_t answer;
        HRESULT result;
        bool command;
    } cases[] = {
        {kWorkSystemAnswerSet, S_OK, true},
        {kWorkSystemAnswerConvert, S_OK, false},
        {kChoiceBoxClosed, E_ABORT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ui_.choice = c.answer;
        ui_.choices = 0;
        Holder<IUndoableCommand> command;
        EXPECT_EQ(c.result, askSetWorkCoordinateSystem(context_, u"UTM 32N", kUtm32, command.put()));
        EXPECT_EQ(1, ui_.choices);
        EXPECT_EQ(c.command, command != nullptr);
    }
}

TEST_F(WorkSystemQuestionTest, SettingTheSystemAndUndoingItRestoresBothTexts)
{
    storeWork(u"UTM 33N", kUtm33);
    ui_.choice = kWorkSystemAnswerSet;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, confirmWorkCoordinateSystem(context_, u"UTM 32N", kUtm32, command.put()));
    ASSERT_TRUE(command);
    ASSERT_EQ(S_OK, command->Execute());
    EXPECT_EQ(kUtm32, setting(u"CoordinateSystemWork"));
    EXPECT_EQ(u"UTM 32N", setting(u"CoordinateSystemWorkType"));
    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_EQ(kUtm33, setting(u"CoordinateSystemWork"));
    EXPECT_EQ(u"UTM 33N", setting(u"CoordinateSystemWorkType"));
}

TEST_F(WorkSystemQuestionTest, TheDecisionAsksOnlyWhenTheChoiceMatters)
{
    // "Convert" answers so that a question shows in the count without a
    // command.
    ui_.choice = kWorkSystemAnswerConvert;
    const auto asked = [&](const char16_t* definition) {
        ui_.choices = 0;
        Holder<IUndoableCommand> command;
        EXPECT_EQ(S_OK, confirmWorkCoordinateSystem(context_, u"t", definition, command.put()));
        EXPECT_FALSE(command);
        return ui_.choices;
    };
    // No work system stored yet: always asked, even for a geographic one.
    ASSERT_EQ(S_OK, context_->userSettings()->Remove(u"CoordinateSystemWork"));
    EXPECT_EQ(1, asked(kLongLat));
    storeWork(u"UTM 33N", kUtm33);
    EXPECT_EQ(0, asked(kUtm33));
    EXPECT_EQ(0, asked(kLongLat));
    EXPECT_EQ(1, asked(kUtm32));
    // A tie point's system does not count; a ground or test point's does.
    Holder<ICoordinateSystem> own;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(kUtm33, own.put()));
    addGroundPoint(kControlPointTie, own.get());
    addGroundPoint(kControlPointGround, nullptr);
    EXPECT_EQ(1, asked(kUtm32));
    addGroundPoint(kControlPointTest, own.get());
    EXPECT_EQ(0, asked(kUtm32));
    EXPECT_EQ(kUtm33, setting(u"CoordinateSystemWork"));
}

TEST_F(WorkSystemQuestionTest, AnInvalidDefinitionFailsWithoutAQuestion)
{
    storeWork(u"UTM 33N", kUtm33);
    ui_.choices = 0;
    Holder<IUndoableCommand> command;
    EXPECT_TRUE(FAILED(confirmWorkCoordinateSystem(context_, u"x", u"+proj=nonsense", command.put())));
    EXPECT_TRUE(FAILED(confirmWorkCoordinateSystem(context_, u"x", nullptr, command.put())));
    EXPECT_EQ(0, ui_.choices);
    EXPECT_FALSE(command);
    EXPECT_EQ(E_POINTER, confirmWorkCoordinateSystem(context_, u"x", kUtm32, nullptr));
}

} // namespace
} // namespace jobs_testing
} // namespace vm
