/*
 * Answers two questions for each analysis command, whether its button is enabled or checked and
 * what a click does, and registers both as closures. The states are worked out afresh from the
 * host's flag word, its tool states, the selection and the program-wide control-point display;
 * nothing is cached here. The flag toggles write the word before they push or stop a tool and put
 * the old word back on failure. The distance and ortho tools work differently: their click posts
 * requests, and the tools themselves record that they run.
 */
#include "applications/ui/alignment_analysis_commands.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/ui/input_image_page.h"

#include <iterator>
#include <utility>

namespace vm {

namespace {

namespace C = AlignmentCommand;
namespace F = AnalysisDisplayFlag;

// The part after `#` is an anchor, so two commands can open the same page at different sections.
constexpr char16_t kControlPointsHelp[] = u"./tools/controlpoints.htm";
constexpr char16_t kScalingHelp[] = u"./tutorials/scaling.htm";
constexpr char16_t kUpdateConstraintsHelp[] = u"./tools/controlpoints.htm#UpdateGCP";
constexpr char16_t kAlignmentSettingsHelp[] = u"./appbasics/alignsettings.htm";
constexpr char16_t kShowMatchesHelp[] = u"./tools/showmatches.htm";
constexpr char16_t kRayOfSightHelp[] = u"./tools/rayofsighttool.htm";
constexpr char16_t kOrthoDistanceHelp[] = u"./tools/orthoprojectiondistance.htm";
constexpr char16_t kShowControlPointsHelp[] = u"./tools/showctlpoints.htm";
constexpr char16_t kPointsSelectionHelp[] = u"./appbasics/pointsselection.htm";
constexpr char16_t kFindControlPointsHelp[] = u"./tools/controlpoints.htm#RelationToCameras";

struct CommandName {
    std::uint32_t id;
    const char* name;
};

// An id added here also needs a case in both switches below; without one it is registered, shows
// the default state and answers E_INVALIDARG when run.
constexpr CommandName kCommandNames[] = {
    {C::ControlPoints, "ID_MANAGE_MATCHES"},
    {C::DefineDistance, "ID_CONSTRAIN_DISTANCE"},
    {C::UpdateConstraints, "ID_CONSTRAIN_UPDATE"},
    {C::Settings, "ID_ALIGNMENT_SETTINGS"},
    {C::ShowMatches, "ID_VIEW_MATCHES"},
    {C::ShowSharedMatches, "ID_VIEW_SHARED_MATCHES"},
    {C::RayOfSight, "ID_VIEW_EPIPOLAR_GEOMETRY"},
    {C::ShowPivot, "ID_SHOW_PIVOT"},
    {C::OrthoDistance, "ID_BUTTON_ORTHO_PROJECTION_DISTANCE_TOOL"},
    {C::ShowControlPoints, "ID_VIEW_CONTROL_POINTS"},
    {C::ExpandSelection, "ID_ANALYZE_EXPAND_SELECTION"},
    {C::FindPoints, "ID_FIND_POINTS"},
    {C::FindImages, "ID_FIND_IMAGES"},
    {C::FindControlPoints, "ID_FIND_CONTROL_POINTS"},
};

// The check value is 1 or 0 for a toggle; commands that have no check mark give -1 instead.
CommandState flagState(bool enabled, bool checked) { return {enabled, checked ? 1 : 0}; }

// A match bit inverted: the shared overlay is pushed when neither bit was
// set and stopped when `bit` was the only one.
HRESULT toggleMatches(AlignmentCommandHost& host, std::uint32_t bit, std::uint32_t other, const char16_t* help)
{
    const std::uint32_t flags = host.getFlags();
    host.setFlags(flags ^ bit);
    HRESULT hr = S_OK;
    // Starting from 0x0: Matches on gives 0x1 and pushes the overlay; SharedMatches on gives 0x3
    // and leaves the running overlay alone; Matches off gives 0x2, still without a call;
    // SharedMatches off gives 0x0 and stops it. Help opens only on the push, so not when the
    // second bit joins.
    if (!(flags & (bit | other))) {
        hr = host.pushImageTool(ImageViewOverlayTool::Matches);
        if (SUCCEEDED(hr) && help)
            host.postHelp(help);
    } else if (!(flags & other)) {
        hr = host.postStopImageTool(kMatchesOverlayToolId);
    }
    if (FAILED(hr))
        host.setFlags(flags);
    return hr;
}

HRESULT toggleRayOfSight(AlignmentCommandHost& host)
{
    AnalysisToolState& state = host.toolState();
    const std::uint32_t flags = host.getFlags();
    const bool on = state.rayOfSightActive || (flags & F::RayOfSight) != 0;
    // The bit is set or cleared outright, not inverted: a running tool may have its bit clear, and
    // inverting 0x0 would then turn 0x4 on just as the tool is being stopped.
    host.setFlags(on ? flags & ~F::RayOfSight : flags | F::RayOfSight);
    HRESULT hr = S_OK;
    if (on) {
        hr = host.postStopViewTool(ViewToolGroup::Views2d, kRayOfSightToolId);
    } else {
        hr = host.postAddViewTool(AnalysisViewTool::RayOfSight);
        if (SUCCEEDED(hr))
            host.postHelp(kRayOfSightHelp);
    }
    // The state changes here only after the request was accepted, so a failure leaves both the
    // word and the state as they were.
    if (FAILED(hr))
        host.setFlags(flags);
    else
        state.rayOfSightActive = !on;
    host.refresh();
    return hr;
}

HRESULT togglePivot(AlignmentCommandHost& host)
{
    const std::uint32_t flags = host.getFlags();
    host.setFlags(flags ^ F::Pivot);
    // The choice goes by the word as read before the write: a bit that was set means there is an
    // overlay to stop.
    const HRESULT hr = (flags & F::Pivot) ? host.postStopImageTool(kImagePivotToolId)
                                          : host.pushImageTool(ImageViewOverlayTool::Pivot);
    if (FAILED(hr))
        host.setFlags(flags);
    return hr;
}

HRESULT stopDistanceTools(AlignmentCommandHost& host)
{
    // Both stops are requested even if the first fails, so one failure does not keep the other
    // tool running. If both fail, the image tool's code is returned.
    const HRESULT image = host.postStopViewTool(ViewToolGroup::Views2d, kImageDistanceToolId);
    const HRESULT scene = host.postStopViewTool(ViewToolGroup::Views3d, kSceneDistanceToolId);
    return FAILED(image) ? image : scene;
}

HRESULT runControlPoints(AlignmentCommandHost& host)
{
    HRESULT hr = S_OK;
    // While the distance tool runs, a click asks for picking on, whatever pickingActive says;
    // otherwise it inverts picking. A failed stop does not hold back the switch, but its code wins
    // over the switch's.
    if (host.toolState().distanceToolActive) {
        hr = stopDistanceTools(host);
        const HRESULT picking = host.setControlPointPickMode(true);
        if (SUCCEEDED(hr))
            hr = picking;
    } else {
        hr = host.setControlPointPickMode(!host.toolState().pickingActive);
    }
    // Read again after the switch, so help opens only if picking is on now, not when the click
    // turned it off.
    if (host.toolState().pickingActive)
        host.postHelp(kControlPointsHelp);
    host.refresh();
    return hr;
}

HRESULT runDefineDistance(AlignmentCommandHost& host)
{
    HRESULT hr = S_OK;
    // distanceToolActive is read but not written here, since the tools set it themselves as they
    // activate and end.
    if (host.toolState().distanceToolActive) {
        hr = stopDistanceTools(host);
    } else {
        hr = host.postAddViewTool(AnalysisViewTool::ImageDistance);
        if (SUCCEEDED(hr)) {
            hr = host.postAddViewTool(AnalysisViewTool::SceneDistance);
            // Half a distance tool is none: the image one goes again.
            if (FAILED(hr))
                (void)host.postStopViewTool(ViewToolGroup::Views2d, kImageDistanceToolId);
        }
        if (SUCCEEDED(hr))
            host.postHelp(kScalingHelp);
    }
    host.refresh();
    return hr;
}

HRESULT runOrthoDistance(AlignmentCommandHost& host)
{
    HRESULT hr = S_OK;
    if (host.toolState().orthoDistanceActive) {
        hr = host.postStopViewTool(ViewToolGroup::Views2d, kOrthoDistanceToolId);
    } else {
        hr = host.postAddViewTool(AnalysisViewTool::OrthoDistance);
        if (SUCCEEDED(hr))
            host.postHelp(kOrthoDistanceHelp);
    }
    host.refresh();
    return hr;
}

// The image views' control points: one display for the whole program,
// which every input's page follows.
HRESULT runShowControlPoints(AlignmentCommandHost& host)
{
    const bool shown = !controlPointsDisplayed();
    // The new value is set before the refresh so that the repaint can already follow it.
    setControlPointsDisplayed(shown);
    host.refresh();
    if (shown)
        host.postHelp(kShowControlPointsHelp);
    return S_OK;
}

// Opens `page`, then runs the work.
template <class Work>
HRESULT withHelp(AlignmentCommandHost& host, const char16_t* page, Work work)
{
    // Help comes first, so the page is posted even when the work then fails; the settings command
    // posts its page only after success.
    host.postHelp(page);
    return work();
}

bool findImagesAllowed(AlignmentCommandHost& host)
{
    if (!host.hasCurrentComponent())
        return false;
    for (const GUID& kind : {kTiePointSelectionKind, kControlPointSelectionKind, kMeasurementSelectionKind})
        if (host.selectionHolds(kind))
            return true;
    return false;
}

} // namespace

std::uint32_t selectedCountOfKind(ISelectionProvider* selection, const GUID& kind)
{
    if (kind == ICameraSet::IID_) {
        Holder<ICameraSet> images;
        return SUCCEEDED(getServiceIdSet(selection, images.put())) && images ? images->count() : 0;
    }
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (!selection || FAILED(selection->GetSelectionHolder(holder.put())) || !holder ||
        FAILED(holder->Get(current.put())) || !current)
        return 0;
    void* typed = nullptr;
    if (FAILED(queryHeldObject(current.get(), kind, &typed)) || !typed)
        return 0;
    // Any interface is its object's IUnknown.
    Holder<IUnknown> answer;
    // attach takes over the reference that came with the pointer, so every return below releases
    // it.
    answer.attach(static_cast<IUnknown*>(typed));
    Holder<ISelectionSet> set;
    if (FAILED(answer->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return 0;
    return set->count();
}

CommandState alignmentCommandState(std::uint32_t id, AlignmentCommandHost& host)
{
    switch (id) {
    case C::ControlPoints: {
        const AnalysisToolState& state = host.toolState();
        // Suspended picking stays active but shows unchecked: pickingActive with a suspension of 1
        // gives 0, and the mark returns when the count is back at zero.
        return flagState(host.inputsPresent(), state.pickingActive && state.pickingSuspension == 0);
    }
    case C::DefineDistance:
        return flagState(host.inputsPresent(), host.toolState().distanceToolActive);
    case C::UpdateConstraints:
        return {host.componentCount() > 0, -1};
    case C::ShowMatches:
        return flagState(true, (host.getFlags() & F::Matches) != 0);
    case C::ShowSharedMatches:
        return flagState(host.inputsPresent(), (host.getFlags() & F::SharedMatches) != 0);
    case C::RayOfSight:
        // The same test as in toggleRayOfSight, so the check mark and the direction of the next
        // click agree.
        return flagState(host.inputsPresent(),
                         host.toolState().rayOfSightActive || (host.getFlags() & F::RayOfSight) != 0);
    case C::ShowPivot:
        return flagState(true, (host.getFlags() & F::Pivot) != 0);
    case C::OrthoDistance:
        return flagState(host.activeViewShowsOrtho(), host.toolState().orthoDistanceActive);
    case C::ShowControlPoints:
        return flagState(true, controlPointsDisplayed());
    case C::ExpandSelection:
        return {host.hasCurrentComponent() && host.selectionHolds(kTiePointSelectionKind), -1};
    case C::FindPoints:
    case C::FindControlPoints:
        return {host.hasCurrentComponent() && host.selectionHolds(kImageSelectionKind), -1};
    case C::FindImages:
        return {findImagesAllowed(host), -1};
    default:
        return {};
    }
}

// The enable rules are not consulted here: a caller that skips alignmentCommandState still runs
// the work.
HRESULT runAlignmentCommand(std::uint32_t id, AlignmentCommandHost& host)
{
    switch (id) {
    case C::ControlPoints:
        return runControlPoints(host);
    case C::DefineDistance:
        return runDefineDistance(host);
    case C::UpdateConstraints:
        return withHelp(host, kUpdateConstraintsHelp, [&] { return host.postConstraintUpdate(); });
    case C::Settings: {
        const HRESULT hr = host.openAlignmentSettings();
        if (SUCCEEDED(hr))
            host.postHelp(kAlignmentSettingsHelp);
        return hr;
    }
    case C::ShowMatches:
        return toggleMatches(host, F::Matches, F::SharedMatches, kShowMatchesHelp);
    case C::ShowSharedMatches:
        return toggleMatches(host, F::SharedMatches, F::Matches, nullptr);
    case C::RayOfSight:
        return toggleRayOfSight(host);
    case C::ShowPivot:
        return togglePivot(host);
    case C::OrthoDistance:
        return runOrthoDistance(host);
    case C::ShowControlPoints:
        return runShowControlPoints(host);
    case C::ExpandSelection:
        return withHelp(host, kPointsSelectionHelp, [&] { return host.expandSelection(); });
    case C::FindPoints:
        return withHelp(host, kPointsSelectionHelp, [&] { return host.findPoints(); });
    case C::FindImages:
        return withHelp(host, kPointsSelectionHelp, [&] { return host.findImages(); });
    case C::FindControlPoints:
        return withHelp(host, kFindControlPointsHelp, [&] { return host.findControlPoints(); });
    default:
        return E_INVALIDARG;
    }
}

HRESULT registerAlignmentCommands(CommandRegistry& registry, std::shared_ptr<AlignmentCommandHost> host)
{
    if (!host)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // The first failure ends the loop, and commands already added stay in the registry.
        for (const CommandName& entry : kCommandNames) {
            Command command;
            command.id = entry.id;
            command.name = entry.name;
            // Each closure holds its own share of the host, which therefore lives at least as long
            // as the closures do, and its own copy of the id.
            command.handler = [host, id = entry.id] { return runAlignmentCommand(id, *host); };
            command.update = [host, id = entry.id] { return alignmentCommandState(id, *host); };
            const HRESULT hr = registry.addOrFulfil(std::move(command));
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}

} // namespace vm
