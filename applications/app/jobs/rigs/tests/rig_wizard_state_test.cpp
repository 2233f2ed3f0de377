// The rig wizard's settings reads and the regrouping and tree rebuilds that
// its two application events lead to.
#include "applications/app/jobs/rigs/rig_wizard_state.h"

#include "applications/app/context/application_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A failure is reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

TEST(RigWizardSettingsTest, TheFirstReadIsAChangeAndTakesTheDefaults)
{
    Holder<IPropertySet> store = newStore();
    RigWizardSettings settings;
    bool changed = false;
    ASSERT_EQ(S_OK, readRigWizardSettings(store.get(), settings, &changed));
    // The store is empty, yet the first read counts as a change, because the defaults differ from
    // the unread settings. The second read finds the same values and reports none.
    EXPECT_TRUE(changed);
    EXPECT_EQ(1, settings.source);
    // Source 1 has no path of its own, so none is read. The rule format is likewise left unset
    // while grouping is by size.
    EXPECT_FALSE(settings.sourcePath.has_value());
    EXPECT_EQ(0, settings.groupingType);
    EXPECT_EQ(2, settings.ruleSize);
    EXPECT_FALSE(settings.ruleFormat.has_value());
    EXPECT_EQ(0, settings.cameraGroupingType);
    ASSERT_EQ(S_OK, readRigWizardSettings(store.get(), settings, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(E_INVALIDARG, readRigWizardSettings(nullptr, settings, &changed));
}

// Each step is applied to a store read once before; the change flag and
// the value it lands in follow the read order and its conditions.
TEST(RigWizardSettingsTest, OnlyTheKeysInUseCount)
{
    struct Step {
        const char* what;
        const char16_t* key;
        std::int32_t number; // used when text is null
        const char16_t* text;
        HRESULT hr;
        bool changed;
    };
    // The steps build on one another and must keep their order. The format stored in the first
    // step goes unread until grouping by rule begins, and the image list stored in the fourth is
    // read only when the source becomes 3.
    const Step steps[] = {
        {"rule format while grouping by size", u"rigRuleFormat", 0, u"#rig_#pose_#camera.*", S_OK, false},
        {"folder while the source is the selection", u"rigSrcFolder", 0, u"/img", S_OK, false},
        {"folder source", u"rigSource", 2, nullptr, S_OK, true},
        {"image list while the source is a folder", u"rigSrcImageList", 0, u"/l.imagelist", S_OK, false},
        {"image-list source reads its path", u"rigSource", 3, nullptr, S_OK, true},
        {"grouping by rule reads the format", u"rigGroupingType", 1, nullptr, S_OK, true},
        {"the same format again", u"rigRuleFormat", 0, u"#rig_#pose_#camera.*", S_OK, false},
        {"size while grouping by rule", u"rigRuleSize", 0, nullptr, S_OK, false},
        {"camera grouping", u"rigCamGroupingType", 1, nullptr, S_OK, true},
        {"unsupported grouping", u"rigGroupingType", 5, nullptr, E_NOTIMPL, true},
        {"unsupported grouping kept", u"rigCamGroupingType", 1, nullptr, E_NOTIMPL, false},
        {"back to grouping by size", u"rigGroupingType", 0, nullptr, S_OK, true},
    };
    Holder<IPropertySet> store = newStore();
    RigWizardSettings settings;
    bool changed = false;
    ASSERT_EQ(S_OK, readRigWizardSettings(store.get(), settings, &changed));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.text)
            ASSERT_EQ(S_OK, store->SetString(step.key, step.text));
        else
            ASSERT_EQ(S_OK, store->SetInt32(step.key, step.number));
        // Result and change flag are checked apart because they vary independently: grouping 5
        // gives E_NOTIMPL with a change on the first read and E_NOTIMPL without one on the next.
        EXPECT_EQ(step.hr, readRigWizardSettings(store.get(), settings, &changed));
        EXPECT_EQ(step.changed, changed);
    }
    EXPECT_EQ(u"/l.imagelist", settings.sourcePath.value_or(u"?"));
    // The format stays in the settings after the return to grouping by size. The "?" stands in for
    // an unset value, so that case fails the comparison and does not throw.
    EXPECT_EQ(u"#rig_#pose_#camera.*", settings.ruleFormat.value_or(u"?"));
    // The 0 was stored while grouping by rule and ignored then; the last step, back to grouping by
    // size, picked it up in place of 2.
    EXPECT_EQ(0, settings.ruleSize);
    EXPECT_EQ(1, settings.cameraGroupingType);

    const RigDetectionParams params = rigDetectionParamsFromSettings(settings);
    EXPECT_EQ(3, params.source);
    EXPECT_EQ(u"/l.imagelist", params.sourcePath);
    EXPECT_EQ(0, params.groupingType);
    // The tuple size comes from ruleSize, so the 0 is passed on as it is.
    EXPECT_EQ(0, params.tupleSize);
    EXPECT_EQ(1, params.cameraGroupingType);
}

TEST(RigWizardSettingsTest, AFirstRuleReadTakesTheDefaultRule)
{
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetInt32(u"rigGroupingType", 1));
    RigWizardSettings settings;
    bool changed = false;
    ASSERT_EQ(S_OK, readRigWizardSettings(store.get(), settings, &changed));
    EXPECT_EQ(kRigDefaultRuleFormat, settings.ruleFormat.value_or(u"?"));
    // Grouping by rule does not read the size, so it keeps its unread value of -1 and does not
    // become the default 2.
    EXPECT_EQ(-1, settings.ruleSize);
}

// Each hook writes a word to the journal, so a test sees which hooks ran and in what order. No
// application context is needed, as the state gets empty services.
class RigWizardStateTest : public ::testing::Test {
protected:
    RigWizardStateTest()
        : store_(newStore()),
          state_(AppServices{}, store_.get(),
                 RigWizardHooks{[this](IRigList* list, IRigMapping* mapping) {
                                    journal_.push_back("rebuild");
                                    rebuiltList_ = list;
                                    rebuiltMapping_ = mapping;
                                    return S_OK;
                                },
                                [this]() {
                                    journal_.push_back("clear");
                                    return S_OK;
                                },
                                [this](const RigDetectionParams& params, IRigList* list, IRigMapping* mapping) {
                                    journal_.push_back("regroup " + std::to_string(params.groupingType));
                                    EXPECT_NE(list, nullptr);
                                    EXPECT_NE(mapping, nullptr);
                                    return S_OK;
                                }})
    {
    }
    // The value always goes into store_; the `store` argument only decides which store the event
    // names. A test can thus change the real store while announcing the change for another.
    HRESULT changeSetting(const char16_t* key, std::int32_t value, IPropertySet* store = nullptr)
    {
        EXPECT_EQ(S_OK, store_->SetInt32(key, value));
        // The change lives on the stack and is valid only during the call.
        SettingChange change{store ? store : store_.get(), key};
        return state_.onAppEvent(kAppEventSettingChanged, &change);
    }

    Holder<IPropertySet> store_;
    // Members are built in the order declared, so store_ must stand before state_, which takes its
    // pointer. journal_ comes after, so the hooks must not run until the fixture is complete;
    // start() is the first to call them.
    RigWizardState state_;
    std::vector<std::string> journal_;
    IRigList* rebuiltList_ = nullptr;
    IRigMapping* rebuiltMapping_ = nullptr;
};

TEST_F(RigWizardStateTest, SettingsChangesRegroupAndClearTheDetail)
{
    ASSERT_EQ(S_OK, state_.start());
    // The first grouping runs without a "clear", which comes only with later changes.
    EXPECT_EQ((std::vector<std::string>{"regroup 0"}), journal_);
    const Holder<IRigList> first(state_.rigList()); // kept, so a new list cannot reuse its address
    ASSERT_NE(first.get(), nullptr);
    journal_.clear();

    // Another store's change is not heard; a change without data re-reads.
    Holder<IPropertySet> other = newStore();
    // The 1 is now in store_ although the event was ignored. The event without data that follows
    // re-reads the store and finds it, hence "regroup 1".
    EXPECT_EQ(S_OK, changeSetting(u"rigGroupingType", 1, other.get()));
    EXPECT_TRUE(journal_.empty());
    EXPECT_EQ(S_OK, state_.onAppEvent(kAppEventSettingChanged, nullptr));
    EXPECT_EQ((std::vector<std::string>{"regroup 1", "clear"}), journal_);
    // Regrouping makes a new list and does not refill the old one, so a list pointer taken earlier
    // is no longer the state's.
    EXPECT_NE(first.get(), state_.rigList());
    journal_.clear();

    // Nothing new, then an unsupported grouping: no regrouping either time.
    EXPECT_EQ(S_OK, changeSetting(u"rigRuleSize", 4));
    EXPECT_EQ(E_NOTIMPL, changeSetting(u"rigGroupingType", 5));
    EXPECT_TRUE(journal_.empty());
    // Leaving the unsupported grouping is a change again, so regrouping resumes without another
    // start().
    EXPECT_EQ(S_OK, changeSetting(u"rigGroupingType", 0));
    EXPECT_EQ((std::vector<std::string>{"regroup 0", "clear"}), journal_);
}

TEST_F(RigWizardStateTest, OnlyTheGroupingsEndRebuildsTheTree)
{
    ASSERT_EQ(S_OK, state_.start());
    journal_.clear();
    // The event's data points to a phase: 0 must be ignored and 1 rebuilds the tree. Missing data
    // is ignored too, as is another event code, and each of these still answers S_OK.
    std::int32_t phase = 0;
    EXPECT_EQ(S_OK, state_.onAppEvent(kAppEventRigDetection, &phase));
    EXPECT_EQ(S_OK, state_.onAppEvent(kAppEventRigDetection, nullptr));
    EXPECT_EQ(S_OK, state_.onAppEvent(0x5750, &phase));
    EXPECT_TRUE(journal_.empty());
    phase = 1;
    EXPECT_EQ(S_OK, state_.onAppEvent(kAppEventRigDetection, &phase));
    EXPECT_EQ((std::vector<std::string>{"rebuild"}), journal_);
    // The hook gets the very list and mapping the state holds, not copies.
    EXPECT_EQ(rebuiltList_, state_.rigList());
    EXPECT_EQ(rebuiltMapping_, state_.rigMapping());
}

TEST_F(RigWizardStateTest, TheFinishTakesTheFolderOfAFolderSource)
{
    // Both settings are stored before start(), which reads them; no event announces them here.
    ASSERT_EQ(S_OK, store_->SetInt32(u"rigSource", 2));
    ASSERT_EQ(S_OK, store_->SetString(u"rigSrcFolder", u"/shots"));
    ASSERT_EQ(S_OK, state_.start());
    const RigImageSetup setup = state_.finishSetup();
    EXPECT_EQ(2, setup.source);
    // For source 2 the path read from the settings becomes the folder of the setup.
    EXPECT_EQ(u"/shots", setup.folder);
    // The setup points to the state's own list and mapping, so the import works on the grouping
    // the wizard holds.
    EXPECT_EQ(setup.list, state_.rigList());
    EXPECT_EQ(setup.mapping, state_.rigMapping());
}

} // namespace
} // namespace vm
