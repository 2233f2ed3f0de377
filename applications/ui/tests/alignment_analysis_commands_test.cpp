/*
 * Drives the alignment commands through a CommandRegistry and checks them from outside: a
 * recording host logs each request as a short string, and the tests compare that log, the flag
 * bits and the commands' checked and enabled states. The host's public fields are the script: a
 * test edits them between invocations to imitate a failing tool, a moved pointer or another
 * selection. Taking the log also empties it, so an expectation covers only what happened since the
 * previous one. The last test leaves the registry aside and counts the members of a real compound
 * selection by kind.
 */
#include "applications/ui/alignment_analysis_commands.h"

#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/ui/input_image_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace C = AlignmentCommand;

// The names used in the log and in the host's `held` set. They must match those that pushImageTool
// and postAddViewTool use, or a stop would not erase the tool that was added.
std::string toolName(const GUID& id)
{
    if (id == kMatchesOverlayToolId)
        return "matches";
    if (id == kImagePivotToolId)
        return "pivot";
    if (id == kRayOfSightToolId)
        return "ray";
    if (id == kImageDistanceToolId)
        return "image-distance";
    if (id == kSceneDistanceToolId)
        return "scene-distance";
    if (id == kOrthoDistanceToolId)
        return "ortho-distance";
    // An id outside the list shows up as "?" in the log, so a stop sent to the wrong tool makes
    // the comparison fail.
    return "?";
}

// A tool host that records what the commands ask of it, keeps the tools it
// holds, and fails the pushes of the tools the test names.
class RecordingHost final : public AlignmentCommandHost {
public:
    std::uint32_t getFlags() override { return flags; }
    void setFlags(std::uint32_t value) override { flags = value; }
    void refresh() override { log.push_back("refresh"); }
    HRESULT pushImageTool(ImageViewOverlayTool tool) override
    {
        // The attempt is logged before the failure check: a failing push is visible in the log but
        // never reaches `held`.
        const std::string name = tool == ImageViewOverlayTool::Matches ? "matches" : "pivot";
        log.push_back("push " + name);
        if (failing.count(name))
            return E_OUTOFMEMORY;
        held.insert(name);
        return S_OK;
    }
    HRESULT postStopImageTool(const GUID& identifier) override
    {
        log.push_back("stop " + toolName(identifier));
        // Erasing a name that isn't held does nothing, so only the log reveals a surplus stop.
        held.erase(toolName(identifier));
        return S_OK;
    }
    HRESULT postAddViewTool(AnalysisViewTool tool) override
    {
        // Indexed by the enumerator's value, so the order here must follow that of
        // AnalysisViewTool.
        static const char* const kNames[] = {"ray", "image-distance", "scene-distance", "ortho-distance"};
        const std::string name = kNames[static_cast<int>(tool)];
        log.push_back("add " + name);
        // A different code from pushImageTool's E_OUTOFMEMORY, so a test can tell that the command
        // passes on the failure of the very call it made.
        if (failing.count(name))
            return E_NOTIMPL;
        held.insert(name);
        return S_OK;
    }
    HRESULT postStopViewTool(ViewToolGroup group, const GUID& identifier) override
    {
        // The group is part of the entry, which lets the tests verify that a tool is stopped among
        // the 2-D or the 3-D views.
        log.push_back(std::string(group == ViewToolGroup::Views2d ? "stop2d " : "stop3d ") + toolName(identifier));
        held.erase(toolName(identifier));
        return S_OK;
    }
    HRESULT setControlPointPickMode(bool on) override
    {
        log.push_back(on ? "picking on" : "picking off");
        // The mode is also written to the shared tool state, so the command's check mark can
        // follow it.
        state.pickingActive = on;
        return S_OK;
    }
    AnalysisToolState& toolState() override { return state; }
    void postHelp(const char16_t* page) override
    {
        std::string text;
        // Each unit is cut to one byte, which is enough for page names in plain ASCII.
        for (const char16_t* c = page; *c; ++c)
            text.push_back(static_cast<char>(*c));
        log.push_back("help " + text);
    }
    bool inputsPresent() override { return inputs; }
    bool hasCurrentComponent() override { return component; }
    std::int32_t componentCount() override { return component ? 1 : 0; }
    bool activeViewShowsOrtho() override { return false; }
    // Selections are scripted by kind name; a kind that toolKind doesn't know becomes "?" and
    // counts as selected only if a test lists that name.
    bool selectionHolds(const GUID& kind) override { return selected.count(toolKind(kind)) != 0; }
    HRESULT openAlignmentSettings() override { return record("settings"); }
    HRESULT postConstraintUpdate() override { return record("update"); }
    HRESULT expandSelection() override { return record("expand"); }
    HRESULT findPoints() override { return record("find points"); }
    HRESULT findImages() override { return record("find images"); }
    HRESULT findControlPoints() override { return record("find cps"); }

    // Swapping hands over the entries and leaves an empty log for the next step.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    static std::string toolKind(const GUID& kind)
    {
        if (kind == kTiePointSelectionKind)
            return "points";
        if (kind == kControlPointSelectionKind)
            return "cps";
        if (kind == kMeasurementSelectionKind)
            return "measurements";
        return kind == kImageSelectionKind ? "images" : "?";
    }

    std::uint32_t flags = 0;
    AnalysisToolState state;
    bool inputs = true;
    bool component = true;
    std::set<std::string> selected;
    std::set<std::string> failing;
    std::set<std::string> held;
    std::vector<std::string> log;

private:
    HRESULT record(const char* what)
    {
        log.push_back(what);
        return S_OK;
    }
};

using Log = std::vector<std::string>;

// Registry and host are made afresh for each test. The test keeps its own share of the host, so it
// can go on changing the fields after registration.
class AlignmentCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, registerAlignmentCommands(registry, host)); }
    // True for 1 only: both an unchecked command and one that reports -1 count as not checked.
    bool checked(std::uint32_t id) const { return registry.state(id).checked == 1; }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    CommandRegistry registry;
};

TEST_F(AlignmentCommands, TheTwoMatchBitsShareOneOverlayUntilTheLastGoesOff)
{
    // On 32950, on 32978, off 32950: the overlay stays until 32978 is off.
    ASSERT_EQ(S_OK, registry.invoke(C::ShowMatches));
    EXPECT_EQ((Log{"push matches", "help ./tools/showmatches.htm"}), host->take());
    ASSERT_EQ(S_OK, registry.invoke(C::ShowSharedMatches));
    ASSERT_EQ(S_OK, registry.invoke(C::ShowMatches));
    // One comparison covers two clicks: neither adding the second kind nor removing the first
    // touches the tool, nor does the second kind open a help page.
    EXPECT_EQ(Log{}, host->take()) << "the overlay stays while the second kind is shown";
    EXPECT_EQ(0x2u, host->flags);
    EXPECT_FALSE(checked(C::ShowMatches));
    EXPECT_TRUE(checked(C::ShowSharedMatches));
    EXPECT_EQ(1u, host->held.count("matches"));
    // This clears the last of the two bits, and only now is the overlay stopped.
    ASSERT_EQ(S_OK, registry.invoke(C::ShowSharedMatches));
    EXPECT_EQ(Log{"stop matches"}, host->take());
    EXPECT_EQ(0u, host->flags);
    EXPECT_TRUE(host->held.empty());

    // The second kind first pushes the overlay without a help page.
    ASSERT_EQ(S_OK, registry.invoke(C::ShowSharedMatches));
    EXPECT_EQ(Log{"push matches"}, host->take());
}

TEST_F(AlignmentCommands, AFailedPushOrAddInvertsItsBitBack)
{
    host->flags = 0x10; // a bit of another command, kept throughout
    host->failing = {"matches", "pivot", "ray"};
    // Each command sets its bit, asks for its tool and must take the bit back on failure,
    // returning the host's own code.
    EXPECT_EQ(E_OUTOFMEMORY, registry.invoke(C::ShowMatches));
    EXPECT_EQ(E_OUTOFMEMORY, registry.invoke(C::ShowPivot));
    EXPECT_EQ(E_NOTIMPL, registry.invoke(C::RayOfSight));
    EXPECT_EQ(0x10u, host->flags);
    for (const std::uint32_t id : {C::ShowMatches, C::ShowPivot, C::RayOfSight})
        EXPECT_FALSE(checked(id)) << id;
    // Three attempts but one refresh: it belongs to the ray of sight, which refreshes even after a
    // failure, while the two image overlays don't.
    EXPECT_EQ((Log{"push matches", "push pivot", "add ray", "refresh"}), host->take()) << "no help for a failed push";

    // Once the tool can be made, the same click shows it.
    host->failing.clear();
    ASSERT_EQ(S_OK, registry.invoke(C::ShowPivot));
    EXPECT_TRUE(checked(C::ShowPivot));
    ASSERT_EQ(S_OK, registry.invoke(C::ShowPivot));
    EXPECT_EQ((Log{"push pivot", "stop pivot"}), host->take());
}

// The pointer leaving the image views clears the ray of sight's bit: the
// command still shows it on, and a press stops it rather than adding it
// again.
TEST_F(AlignmentCommands, TheRayOfSightStopsAfterThePointerLeftTheViews)
{
    host->flags = 0x10;
    ASSERT_EQ(S_OK, registry.invoke(C::RayOfSight));
    EXPECT_EQ((Log{"add ray", "help ./tools/rayofsighttool.htm", "refresh"}), host->take());
    // 0x14 is the foreign bit 0x10 together with the ray's 0x4.
    EXPECT_EQ(0x14u, host->flags);
    host->flags &= ~0x4u; // the pointer left
    EXPECT_TRUE(checked(C::RayOfSight));
    // Merely inverting the bit would go wrong here: 0x4 is already clear, so it would be set again
    // and a second tool added. The command has to remember that its tool is running.
    ASSERT_EQ(S_OK, registry.invoke(C::RayOfSight));
    EXPECT_EQ((Log{"stop2d ray", "refresh"}), host->take());
    EXPECT_EQ(0x10u, host->flags);
    EXPECT_FALSE(checked(C::RayOfSight));
    EXPECT_TRUE(host->held.empty());
    // Entered and left again while off: the next press starts it.
    host->flags |= 0x4u;
    host->flags &= ~0x4u;
    // The bit is clear as it was before the stop, but this time no tool is running, so the same
    // press has to add one.
    ASSERT_EQ(S_OK, registry.invoke(C::RayOfSight));
    EXPECT_EQ((Log{"add ray", "help ./tools/rayofsighttool.htm", "refresh"}), host->take());
    EXPECT_TRUE(checked(C::RayOfSight));
}

TEST_F(AlignmentCommands, ControlPointsWhileTheDistanceToolIsActiveStopBothDistanceTools)
{
    host->state.distanceToolActive = true;
    // A non-zero suspension hides the picking mode: the check mark stays off until it returns to
    // 0, even if picking is switched on meanwhile.
    host->state.pickingSuspension = 1;
    EXPECT_TRUE(checked(C::DefineDistance));
    EXPECT_FALSE(checked(C::ControlPoints)) << "picking is suspended";
    // Order matters in the expected log: both distance tools are asked to stop before picking
    // begins, the 2-D one first. The recording host leaves distanceToolActive set, so the test
    // plays the tool's ending itself.
    ASSERT_EQ(S_OK, registry.invoke(C::ControlPoints));
    EXPECT_EQ((Log{"stop2d image-distance", "stop3d scene-distance", "picking on", "help ./tools/controlpoints.htm",
                   "refresh"}),
              host->take());
    // The distance tool, ending, clears its flag and the suspension.
    host->state.distanceToolActive = false;
    host->state.pickingSuspension = 0;
    EXPECT_TRUE(checked(C::ControlPoints));
    ASSERT_EQ(S_OK, registry.invoke(C::ControlPoints));
    EXPECT_EQ((Log{"picking off", "refresh"}), host->take());

    // Define Distance adds both tools; half of them is taken back.
    host->failing = {"scene-distance"};
    // The image half was added before the scene half failed. It has to be stopped again, or the
    // user would be left with a distance tool in the 2-D views only. The failure is answered and
    // no help page opens.
    EXPECT_EQ(E_NOTIMPL, registry.invoke(C::DefineDistance));
    EXPECT_EQ((Log{"add image-distance", "add scene-distance", "stop2d image-distance", "refresh"}), host->take());
    host->failing.clear();
    ASSERT_EQ(S_OK, registry.invoke(C::DefineDistance));
    EXPECT_EQ((Log{"add image-distance", "add scene-distance", "help ./tutorials/scaling.htm", "refresh"}),
              host->take());
}

TEST_F(AlignmentCommands, TheFindersAreEnabledByTheirSelectionsOfTheCurrentComponent)
{
    struct Case {
        std::set<std::string> selected;
        bool component;
        bool expand, findPoints, findImages, findControlPoints;
    };
    // Each row gives the selection, whether there is a component, then the expected states of
    // expand, find points, find images and find control points. Tie points enable expanding and
    // finding images; images enable finding points and control points; measurements and control
    // points enable finding images only. The last row selects three kinds but has no component,
    // and all four commands are off.
    const Case cases[] = {
        {{}, true, false, false, false, false},
        {{"measurements"}, true, false, false, true, false},
        {{"cps"}, true, false, false, true, false},
        {{"points"}, true, true, false, true, false},
        {{"images"}, true, false, true, false, true},
        {{"points", "images", "measurements"}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        host->selected = c.selected;
        host->component = c.component;
        const std::string what = std::to_string(c.selected.size()) + " kinds, component " + std::to_string(c.component);
        EXPECT_EQ(c.expand, registry.state(C::ExpandSelection).enabled) << what;
        EXPECT_EQ(c.findPoints, registry.state(C::FindPoints).enabled) << what;
        EXPECT_EQ(c.findImages, registry.state(C::FindImages).enabled) << what;
        EXPECT_EQ(c.findControlPoints, registry.state(C::FindControlPoints).enabled) << what;
    }
    // The loop left the host as in the last row, without a component, so both fields are set again
    // before invoking.
    host->component = true;
    host->selected = {"measurements"};
    ASSERT_EQ(S_OK, registry.invoke(C::FindImages));
    EXPECT_EQ((Log{"help ./appbasics/pointsselection.htm", "find images"}), host->take());
    // With only a measurement selected this command is disabled, and invoking it is refused
    // instead of reaching the host.
    EXPECT_EQ(E_ACCESSDENIED, registry.invoke(C::FindPoints));
}

TEST_F(AlignmentCommands, EnableRulesAndTheRemainingCommands)
{
    host->inputs = false;
    host->component = false;
    // These depend on the inputs or the component, both absent here; the four commands in the next
    // loop must work without either.
    for (const std::uint32_t id : {C::ControlPoints, C::DefineDistance, C::ShowSharedMatches, C::RayOfSight,
                                   C::UpdateConstraints, C::OrthoDistance})
        EXPECT_FALSE(registry.state(id).enabled) << id;
    for (const std::uint32_t id : {C::Settings, C::ShowMatches, C::ShowPivot, C::ShowControlPoints})
        EXPECT_TRUE(registry.state(id).enabled) << id;
    // -1 marks a command that has no check state, as opposed to 0 for one that is off.
    EXPECT_EQ(-1, registry.state(C::Settings).checked);

    ASSERT_EQ(S_OK, registry.invoke(C::Settings));
    EXPECT_EQ((Log{"settings", "help ./appbasics/alignsettings.htm"}), host->take());
    // The control points are the pages' display, shown at start: the
    // command hides them, then shows them again with its help page.
    ASSERT_TRUE(controlPointsDisplayed());
    EXPECT_TRUE(checked(C::ShowControlPoints));
    // This state lives outside the host, so it isn't reset with the fixture. Toggling it twice
    // leaves it on for whichever test runs next.
    ASSERT_EQ(S_OK, registry.invoke(C::ShowControlPoints));
    EXPECT_FALSE(controlPointsDisplayed());
    EXPECT_FALSE(checked(C::ShowControlPoints));
    ASSERT_EQ(S_OK, registry.invoke(C::ShowControlPoints));
    EXPECT_TRUE(controlPointsDisplayed());
    EXPECT_TRUE(checked(C::ShowControlPoints));
    // Hiding gives the first refresh alone; showing gives the second refresh and the help page.
    EXPECT_EQ((Log{"refresh", "refresh", "help ./tools/showctlpoints.htm"}), host->take());
    host->component = true;
    // `inputs` is still false at this point: the component alone is enough for this command. Its
    // help page opens before the update is posted, the reverse of the settings command above.
    ASSERT_EQ(S_OK, registry.invoke(C::UpdateConstraints));
    EXPECT_EQ((Log{"help ./tools/controlpoints.htm#UpdateGCP", "update"}), host->take());

    // A second registration over the same registry leaves the first.
    EXPECT_EQ(S_OK, registerAlignmentCommands(registry, std::make_shared<RecordingHost>()));
    EXPECT_EQ(E_INVALIDARG, registerAlignmentCommands(registry, nullptr));
    // The operands run from left to right: the pivot starts unchecked, the click succeeds, and
    // only then is the check mark read again.
    EXPECT_TRUE(checked(C::ShowPivot) == false && registry.invoke(C::ShowPivot) == S_OK && checked(C::ShowPivot));
}

// The smallest provider the counting needs. `selection` stays empty until the test fills it, which
// gives the case without a holder.
class Provider final : public ComObject<Provider, ISelectionProvider> {
public:
    HRESULT GetSelectionHolder(ISelectionHolder** out) override { return selection.copyTo(out); }
    HRESULT GetHighlightHolder(IHighlightHolder**) override { return E_NOTIMPL; }
    Holder<ISelectionHolder> selection;
};

// A compound selection of an empty tie-point set, one measurement and two
// images: Find Images reads the measurement past the empty points.
TEST(AlignmentSelectionKinds, CountTheCurrentSelectionsMemberOfEachKind)
{
    Holder<Provider> provider;
    provider.attach(new Provider);
    provider->AddRef();
    EXPECT_EQ(0u, selectedCountOfKind(provider.get(), kMeasurementSelectionKind)) << "no holder";
    ASSERT_EQ(S_OK, createSelectionHolder(provider->selection.put()));
    EXPECT_EQ(0u, selectedCountOfKind(provider.get(), kTiePointSelectionKind)) << "an empty holder";

    Holder<IPointSet> points;
    Holder<IMeasurementSet> measurements;
    Holder<ICameraSet> images;
    ASSERT_EQ(S_OK, createPointSet(points.put()));
    ASSERT_EQ(S_OK, createMeasurementSet(measurements.put()));
    ASSERT_EQ(S_OK, measurements->add(7, {3, 1}));
    const std::uint32_t ids[] = {2, 5};
    ASSERT_EQ(S_OK, createIdSetFrom(images.put(), 2, ids));
    // The empty point set comes first on purpose: a count that gave up at the first member would
    // miss the measurement and the images behind it.
    IUnknown* const members[] = {points.get(), measurements.get(), images.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(S_OK, createObjectSelection(selection.put(), 3, members));
    ASSERT_EQ(S_OK, provider->selection->Set(selection.get()));

    // Zero for two different reasons: the tie-point set is present but empty, while the control
    // points on the next line have no member at all.
    EXPECT_EQ(0u, selectedCountOfKind(provider.get(), kTiePointSelectionKind));
    EXPECT_EQ(0u, selectedCountOfKind(provider.get(), kControlPointSelectionKind));
    EXPECT_EQ(1u, selectedCountOfKind(provider.get(), kMeasurementSelectionKind));
    EXPECT_EQ(2u, selectedCountOfKind(provider.get(), kImageSelectionKind));
    // A null provider counts as nothing selected, so callers need no check of their own.
    EXPECT_EQ(0u, selectedCountOfKind(nullptr, kImageSelectionKind));
}

} // namespace
} // namespace vm
