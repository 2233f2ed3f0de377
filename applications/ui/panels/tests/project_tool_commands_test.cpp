// The suggestion, report, settings-import and GPS region commands over a
// headless context and a host that records, in one log, the work it is
// handed: their rules, the import's question and dialog, and which
// selection the suggestion commands take.
#include "applications/ui/panels/project_tool_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/presenters.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using Log = testing::CommandLog;

// Public fields set what the commands find, such as a selection, a count or an answer, and the
// work they start is written to one log as short texts. One shared log lets a test compare the
// order of question and work as well as their presence. The host does not own appContext, which
// has to be set before context() is called.
class FakeHost final : public ProjectToolCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    // The question itself is logged, so a test can tell a refused import from one that never
    // asked. Of the answers tried, only 1 lets the import go on.
    std::int32_t askBeforeSettingsImport() override
    {
        log.push_back("ask");
        return answer;
    }
    HRESULT importSettingsFile(const std::u16string& path) override { return record("import " + utf16ToUtf8(path)); }
    HRESULT exportReport() override { return record("report"); }
    bool hasReconstruction() override { return reconstruction; }
    std::uint32_t controlPointCount() override { return controlPoints; }
    // Having no selection is a failure here, not an empty set. The commands take it as a sign to
    // work on all points and pass null.
    HRESULT getSelectedPoints(IControlPointSet** out) override { return points ? points.copyTo(out) : E_FAIL; }
    HRESULT getSelectedMeasurements(IMeasurementSet** out) override
    {
        return measurements ? measurements.copyTo(out) : E_FAIL;
    }
    HRESULT suggestForPoints(IControlPointSet* set) override { return record(std::string("suggest ") + which(set)); }
    // The set is ignored, so the log shows that measurements were cleared but not which ones.
    HRESULT clearSuggestionsOf(IMeasurementSet*) override { return record("clear measurements"); }
    HRESULT clearSuggestionsOfPoints(IControlPointSet* set) override
    {
        return record(std::string("clear points ") + which(set));
    }
    HRESULT resetSuggestionsOfPoints(IControlPointSet* set) override
    {
        return record(std::string("reset points ") + which(set));
    }
    std::uint32_t gpsInputCount() override { return gpsInputs; }
    HRESULT regionFromGps(bool orient) override { return record(orient ? "gps best fitting" : "gps north"); }

    // Compares addresses: null means all points, and the set held in points means the selection. A
    // "?" marks a set from elsewhere and makes the log comparison fail.
    const char* which(IControlPointSet* set) const { return !set ? "all" : set == points.get() ? "selected" : "?"; }
    // Reports success for whatever it logs, so a failing invoke comes from the command and not
    // from the work behind it.
    HRESULT record(std::string what)
    {
        log.push_back(std::move(what));
        return S_OK;
    }

    ApplicationContext* appContext = nullptr;
    Log log;
    testing::ScriptedFiles files;
    std::int32_t answer = 1;
    bool reconstruction = false;
    std::uint32_t controlPoints = 0;
    Holder<IControlPointSet> points;
    Holder<IMeasurementSet> measurements;
    std::uint32_t gpsInputs = 0;
};

class ProjectToolCommandsTest : public testing::CommandHostTest<FakeHost> {
protected:
    void SetUp() override
    {
        CommandHostTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the registration would go on over a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(registerProjectToolCommands(registry, host), S_OK);
    }

    // Made here but not added to the project, so a test starts without a component and adds it
    // when it wants one.
    Holder<testing_support::FakeEntry> entry{testing_support::makeEntry(u"component", 2)};
};

// Walks the import through each point where it can stop. The expected log shows how far the work
// went, and the dialog count shows whether the file dialog was reached.
TEST_F(ProjectToolCommandsTest, TheImportGoesOnOnlyOnTheFirstAnswerAndAChosenFile)
{
    const struct {
        const char* name;
        std::int32_t answer;
        bool chosen;
        Log work;
        std::size_t dialogs;
    } cases[] = {
        {"cancelled question", 2, true, {"ask"}, 0},
        {"unshown question", -1, true, {"ask"}, 0},
        {"cancelled dialog", 1, false, {"ask"}, 1},
        {"chosen file", 1, true, {"ask", "import /data/a.vmconfig"}, 1},
    };
    for (const auto& c : cases) {
        host->answer = c.answer;
        // Cleared for each case so that the dialog count belongs to that case alone. The last case
        // leaves its single request behind for the checks after the loop.
        host->files.requests.clear();
        host->files.paths = c.chosen ? std::vector<std::u16string>{u"/data/a.vmconfig"} : std::vector<std::u16string>{};
        EXPECT_TRUE(registry.state(kCommandImportGlobalSettings).enabled) << c.name;
        // Stopping at the question or the dialog is not an error: the command reports success in
        // all four cases.
        EXPECT_EQ(SUCCEEDED(registry.invoke(kCommandImportGlobalSettings)), true) << c.name;
        EXPECT_EQ(takeLog(), c.work) << c.name;
        ASSERT_EQ(host->files.requests.size(), c.dialogs) << c.name;
    }
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Open);
    EXPECT_EQ(request.filter, u"Global Settings Files (*.vmconfig)");
}

// Switches the component, the reconstruction and the control points on and off step by step, so
// that each rule is seen both failing and holding.
TEST_F(ProjectToolCommandsTest, TheReportAndTheSuggestionsFollowTheComponentItsReconstructionAndThePoints)
{
    const std::uint32_t pointCommands[] = {kCommandClearSuggestedPoints, kCommandResetSuggestedPoints};
    EXPECT_FALSE(registry.state(kCommandExportReport).enabled) << "no component";
    EXPECT_FALSE(registry.state(kCommandSuggestPoints).enabled);
    for (const std::uint32_t id : pointCommands)
        EXPECT_FALSE(registry.state(id).enabled) << "no control points: " << id;

    ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
    ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
    EXPECT_TRUE(registry.state(kCommandExportReport).enabled);
    // Enabled but with a check state of -1, not the 0 or 1 of a toggle.
    EXPECT_EQ(registry.state(kCommandExportReport).checked, -1);
    host->reconstruction = true;
    // The suggestion needs both a reconstruction and at least one control point. Each is tried
    // without the other, here and again further down.
    EXPECT_FALSE(registry.state(kCommandSuggestPoints).enabled) << "a reconstruction without control points";

    host->controlPoints = 1;
    EXPECT_TRUE(registry.state(kCommandSuggestPoints).enabled);
    for (const std::uint32_t id : pointCommands)
        EXPECT_TRUE(registry.state(id).enabled) << id;
    host->reconstruction = false;
    EXPECT_FALSE(registry.state(kCommandSuggestPoints).enabled) << "control points without a reconstruction";
    for (const std::uint32_t id : pointCommands)
        EXPECT_TRUE(registry.state(id).enabled) << "the clear and reset need no reconstruction: " << id;
}

// The clear looks for work in a fixed order: measurements if the set has any, then the selected
// points, then all points.
TEST_F(ProjectToolCommandsTest, TheClearTakesTheSelectedMeasurementsBeforeThePoints)
{
    ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
    ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
    host->controlPoints = 1;
    host->reconstruction = true;
    ASSERT_EQ(createSingleControlPointSet(host->points.put(), 0), S_OK);
    // An empty set is not the same as no set: the host returns it successfully, and the command
    // has to look at its size before passing over it.
    Holder<IMeasurementSet> empty;
    ASSERT_EQ(createMeasurementSet(empty.put()), S_OK);
    Holder<IMeasurementSet> some;
    ASSERT_EQ(createMeasurementSet(some.put()), S_OK);
    // One entry is enough to make the set count as a selection of measurements.
    ASSERT_EQ(some->add(3, MeasurementValues{0, 1}), S_OK);
    // Keeps the set alive while the loop takes it out of the host and puts it back.
    const Holder<IControlPointSet> selectedPoints = host->points;
    const struct {
        const char* name;
        IMeasurementSet* measurements;
        bool points;
        Log work;
    } cases[] = {
        {"measurements and points", some.get(), true, {"clear measurements"}},
        {"empty measurements", empty.get(), true, {"clear points selected"}},
        {"points only", nullptr, true, {"clear points selected"}},
        {"nothing selected", nullptr, false, {"clear points all"}},
    };
    for (const auto& c : cases) {
        host->measurements = Holder<IMeasurementSet>(c.measurements);
        host->points = c.points ? selectedPoints : Holder<IControlPointSet>();
        EXPECT_EQ(registry.invoke(kCommandClearSuggestedPoints), S_OK) << c.name;
        EXPECT_EQ(takeLog(), c.work) << c.name;
    }
    // Reset and Suggest take the selected points (all without any).
    host->measurements = some;
    // The measurements stay selected in both passes, which shows that, unlike the clear, these two
    // commands pass them over.
    for (const bool selected : {true, false}) {
        host->points = selected ? selectedPoints : Holder<IControlPointSet>();
        const std::string which = selected ? "selected" : "all";
        EXPECT_EQ(registry.invoke(kCommandResetSuggestedPoints), S_OK);
        EXPECT_EQ(registry.invoke(kCommandSuggestPoints), S_OK);
        EXPECT_EQ(takeLog(), (Log{"reset points " + which, "suggest " + which})) << which;
    }
}

TEST_F(ProjectToolCommandsTest, GpsRegionsWaitForTheFirstInputWithAPosition)
{
    for (const std::uint32_t id : {kCommandGpsRegionNorthSouth, kCommandGpsRegionBestFitting}) {
        EXPECT_FALSE(registry.state(id).enabled) << id;
        // The registry refuses a disabled command before the host is reached; the log at the end
        // holds just the two later calls.
        EXPECT_EQ(registry.invoke(id), E_ACCESSDENIED) << id;
    }
    // One input is enough to enable both commands.
    host->gpsInputs = 1;
    EXPECT_EQ(registry.invoke(kCommandGpsRegionNorthSouth), S_OK);
    EXPECT_EQ(registry.invoke(kCommandGpsRegionBestFitting), S_OK);
    EXPECT_EQ(takeLog(), (Log{"gps north", "gps best fitting"}));
}

} // namespace
} // namespace vm
