/*
 * Fills a property set from the shown control points and keeps it in step with the point store,
 * for a panel that follows the application's current set or holds one of its own.
 * fillGroundPointsPanel walks the ids under the store's lock; every point found is resolved to a
 * system, written as actual, stored and converted position, and added to the sums behind the
 * report. Edits run the other way: onRowChanged reads the new value from the property set and
 * posts an edit command. Store events lead to refresh, which refills the set and announces the
 * change.
 */
#include "applications/ui/panels/ground_points_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/work_system_confirmation.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/core/text/degree_text.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/panels/current_panel_set.h"
#include "applications/ui/panels/ground_points_rows.h"
#include "applications/ui/panels/panel_title_texts.h"
#include "applications/ui/panels/settings_stack_panels.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kSelectionChangedEvent = 0x5007;
constexpr std::uint32_t kComponentChangedEvent = 0x5014;
constexpr std::uint32_t kPointRemovedEvent = 0x5802;
constexpr std::uint32_t kPointsChangedEvent = 0x5803;
constexpr std::uint32_t kLanguageChangedEvent = 0x50004;
// Set on a panel that still follows the current set; pin() clears it, and refresh() reads it to
// tell the two modes apart.
constexpr std::uint32_t kPinStyle = 0x8;
constexpr std::int32_t kCloseButton = 1;
constexpr std::int32_t kPinButton = 2;

constexpr std::uint32_t kFollowingTitle = 4726;
constexpr std::uint32_t kUnnamedTitle = 4747;
constexpr std::uint32_t kMoreTitle = 4723;
constexpr std::uint32_t kOnePointTitle = 4749;
constexpr std::uint32_t kPointsTitle = 4748;
constexpr std::uint32_t kUnknownSystem = 4542;
constexpr std::uint32_t kInvalidInput = 4543;
constexpr std::uint32_t kEnterNumber = 6294;
constexpr std::size_t kTitlePoints = 4;
// Below this every coordinate counts as unchanged by a conversion.
constexpr double kSamePosition = 1e-20;

// The application's current control-point set. Main thread only.
Holder<IControlPointSet>& currentSet()
{
    static Holder<IControlPointSet> slot;
    return slot;
}

// A null string, a failed GetBuffer and a null buffer all give an empty text, so callers can treat
// "no text" as one case.
std::u16string textOf(IString* text)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, static_cast<std::size_t>(text->GetLength()));
}

// A null system or a failed query counts as not geographic, so the coordinates are then shown as
// plain numbers.
bool isGeographic(ICoordinateSystem* system)
{
    bool geographic = false;
    return system && SUCCEEDED(system->isGeographic(&geographic)) && geographic;
}

// Test points count like ground points, so they enter the report and the georeferenced count as
// well; tie points do not.
bool isGroundPoint(const ControlPoint& point)
{
    return point.type == kControlPointGround || point.type == kControlPointTest;
}

// R^T (p / w) + o, the rotation row-major: x' = r0 x + r3 y + r6 z + o0.
bool toProjectFrame(const double point[4], const double rotation[9], const double origin[3], double out[3])
{
    // A weight of zero, infinity or NaN has no finite position to divide out. `out` is left
    // unwritten then, so callers must check the result before reading it.
    if (point[3] == 0.0 || !std::isfinite(point[3]))
        return false;
    // Example: {2, 4, 6, 2} becomes {1, 2, 3}; with an identity rotation and the origin {10, 0, 0}
    // the result is {11, 2, 3}.
    const double p[3] = {point[0] / point[3], point[1] / point[3], point[2] / point[3]};
    for (int c = 0; c < 3; ++c)
        out[c] = p[0] * rotation[c] + p[1] * rotation[3 + c] + p[2] * rotation[6 + c] + origin[c];
    return true;
}

// The first two coordinates (radians for a geographic system) as
// longitude and latitude texts, or as doubles.
void setPlanar(IPropertySet* values, const char16_t* first, const char16_t* second, const double* p, bool geographic)
{
    if (!geographic) {
        (void)values->SetDouble(first, p[0]);
        (void)values->SetDouble(second, p[1]);
        return;
    }
    // The formatters report failure with a negative result; an empty text is stored then, so
    // whatever is in the buffer is not shown.
    char16_t buffer[64];
    (void)values->SetString(first, formatLongitudeDms(p[0], std::size(buffer), buffer) >= 0 ? buffer : u"");
    (void)values->SetString(second, formatLatitudeDms(p[1], std::size(buffer), buffer) >= 0 ? buffer : u"");
}

// Gathered over the ground and test points that have an actual position. `aligned` counts them and
// is the divisor for the means; maxError is a running maximum, not a sum.
struct ReportSums {
    double distance = 0;
    double difference[3] = {0, 0, 0};
    float maxError = 0;
    std::uint32_t aligned = 0;
};

// What stays the same for all points of one fill. The pointers and the services reference are
// borrowed, so a frame must not outlive the call that made it; `work` and `table` may be null.
struct FillFrame {
    const AppServices& services;
    IPropertySet* values;
    IControlPointStore* store;
    ICoordinateSystem* work;
    ICoordinateSystemTable* table;
    double rotation[9];
    double origin[3];
};

// The point's system and the texts the coordinate-system row shows.
Holder<ICoordinateSystem> resolvePointSystem(const FillFrame& f, const ControlPoint& p, std::uint32_t index,
                                             Holder<ICoordinateSystem>& panelSystem, std::u16string& type,
                                             std::u16string& definition)
{
    Holder<ICoordinateSystem> system;
    // For a tie point the system row and the coordinates use different systems: the row shows the
    // ground point system from the user settings, while the returned system, in which the position
    // is displayed, is the project's or, without one, the point's own.
    if (p.type == kControlPointTie) {
        Holder<ICoordinateSystem> ground;
        if (SUCCEEDED(getGroundPointsCoordinateSystem(f.services, ground.put())))
            panelSystem = ground;
        IPropertySet* user = f.services.settings ? f.services.settings->userSettings() : nullptr;
        const char16_t* t = user ? user->GetString(u"CoordinateSystemGroundPointsType", nullptr) : nullptr;
        const char16_t* d = user ? user->GetString(u"CoordinateSystemGroundPoints", nullptr) : nullptr;
        type = t ? t : u"";
        definition = d ? d : u"";
        system.retain(f.work ? f.work : p.coordinateSystem);
        return system;
    }
    // A point whose system cannot be read goes on with a null one: its coordinates show as plain
    // numbers and both texts stay empty.
    if (FAILED(f.store->getControlPointCoordinateSystem(index, system.put())))
        system.reset();
    // Overwritten by each point that is not a tie point, so with several of them in the set the
    // last one found decides the panel's system.
    panelSystem = system;
    Holder<IString> name, text;
    if (system && f.table && SUCCEEDED(f.table->describeSystem(system.get(), name.put(), text.put()))) {
        type = textOf(name.get());
        definition = textOf(text.get());
    }
    return system;
}

// The actual position A and, for a ground point, its differences to the
// defined position D, both in the project frame, before A is shown in the
// point's system.
void fillActual(const FillFrame& f, const ControlPoint& p, ICoordinateSystem* system, bool geographic, ReportSums& sums)
{
    IPropertySet* values = f.values;
    double a[3], d[3];
    // Without a usable triangulated position just the flag is written; the actual coordinates stay
    // unset and the point adds nothing to the report.
    if (!p.triangulated || !p.measurements || !toProjectFrame(p.measurements->position, f.rotation, f.origin, a)) {
        (void)values->SetInt32(u"gpTriangulated", 0);
        return;
    }
    // `d` is filled only when this is true; the code below must not read it otherwise.
    const bool ground = isGroundPoint(p) && toProjectFrame(p.localPosition, f.rotation, f.origin, d);
    if (ground) {
        const double delta[3] = {a[0] - d[0], a[1] - d[1], a[2] - d[2]};
        // A difference of {3, 4, 0} adds 5 to the distance, and 3 and 4 to the x and y sums. The
        // axis sums keep their signs, so opposite errors cancel there but not in the distance.
        sums.distance += std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
        for (int c = 0; c < 3; ++c)
            sums.difference[c] += delta[c];
        sums.maxError = std::max(sums.maxError, p.error);
        ++sums.aligned;
    }
    std::u16string systemName;
    if (system) {
        // Two points go through the transform in one call: A, then D, or A again when there is no
        // D. Just the first three values are copied back, and only if both steps succeed;
        // otherwise A stays in the project frame.
        double both[6] = {a[0], a[1], a[2], ground ? d[0] : a[0], ground ? d[1] : a[1], ground ? d[2] : a[2]};
        if (SUCCEEDED(system->transformPointsFromCommon(2, both)) &&
            SUCCEEDED(coordsys::systemPositionToStored(system, both)))
            std::copy(both, both + 3, a);
        Holder<IString> name;
        if (SUCCEEDED(system->getName(name.put())))
            systemName = textOf(name.get());
    }
    // Covers a point without a system as well as one whose name cannot be read or is empty.
    if (systemName.empty())
        systemName = panelTitleText(kUnknownSystem, u"Unknown");
    (void)values->SetString(u"gpCoordinateSystemName", systemName.c_str());
    (void)values->SetInt32(u"gpTriangulated", 1);
    setPlanar(values, u"gpActualP1", u"gpActualP2", a, geographic);
    (void)values->SetDouble(u"gpActualP3", a[2]);
}

// The defined position in the project's system, when the point's system is
// another one.
void fillConverted(const FillFrame& f, const ControlPoint& p, ICoordinateSystem* system)
{
    IPropertySet* values = f.values;
    // The comparison is by object, so two separate objects for the same system go on to the
    // conversion; the position test further down then hides the row if nothing moved.
    if (!system || system == f.work) {
        (void)values->SetInt32(u"gpCsConvert", 0);
        return;
    }
    double q[3] = {p.position[0], p.position[1], p.position[2]};
    // Goes through the common frame: stored position to common, then common to the project's
    // system. An infinite first coordinate counts as failure even when the call succeeded. Without
    // a project system the common position itself is shown.
    const bool converted = SUCCEEDED(coordsys::storedPositionToCommon(system, q)) &&
                           q[0] != std::numeric_limits<double>::infinity() &&
                           (!f.work || SUCCEEDED(coordsys::commonToStoredPosition(f.work, q))) &&
                           q[0] != std::numeric_limits<double>::infinity();
    // The limit is far below the spacing of doubles at ordinary sizes (about 1.4e-14 near 100), so
    // there the coordinates must be equal bit for bit to count as unchanged.
    if (converted && std::fabs(q[0] - p.position[0]) < kSamePosition &&
        std::fabs(q[1] - p.position[1]) < kSamePosition && std::fabs(q[2] - p.position[2]) < kSamePosition) {
        (void)values->SetInt32(u"gpCsConvert", 0);
        return;
    }
    (void)values->SetInt32(u"gpCsConvert", 1);
    // gpConvInput tells how the converted rows are to be read: 0 for plain numbers, 1 for
    // longitude and latitude texts, 2 for the message stored in place of the first coordinate.
    if (!converted) {
        (void)values->SetInt32(u"gpConvInput", 2);
        (void)setLocalizedPropertyB(values, u"gpcP1", kInvalidInput, u"Invalid input");
        return;
    }
    const bool geographic = isGeographic(f.work);
    (void)values->SetInt32(u"gpConvInput", geographic ? 1 : 0);
    setPlanar(values, u"gpcP1", u"gpcP2", q, geographic);
    (void)values->SetDouble(u"gpcP3", q[2]);
}

void fillPoint(const FillFrame& f, const ControlPoint& p, std::uint32_t index, Holder<ICoordinateSystem>& panelSystem,
               ReportSums& sums)
{
    IPropertySet* values = f.values;
    // A missing name and an empty one are treated alike: both show "point" and the position in the
    // store, which is not the point's id.
    const char16_t* name = p.name ? stringText(p.name) : nullptr;
    if (name && *name)
        (void)values->SetString(u"gpName", name);
    else
        (void)values->SetString(u"gpName", (u"point " + panelTitleDigits(index)).c_str());
    std::u16string type, definition;
    // Must come first: the resolved system decides whether the actual and stored positions below
    // are written as degree texts or as doubles.
    Holder<ICoordinateSystem> system = resolvePointSystem(f, p, index, panelSystem, type, definition);
    const bool geographic = isGeographic(system.get());
    (void)values->SetBool(u"gpEnabled", p.measurements && (p.measurements->flags & kMeasurementListEnabled) ? 1 : 0);
    fillActual(f, p, system.get(), geographic, sums);
    (void)values->SetInt32(u"gpType", p.type);
    (void)values->SetDouble(u"gpP4", p.extra[0]);
    (void)values->SetDouble(u"gpP5", p.extra[1]);
    (void)values->SetDouble(u"gpP6", p.extra[2]);
    (void)values->SetFloat(u"gpWeight", static_cast<float>(p.weights[0]));
    (void)values->SetString(u"gpCs", definition.c_str());
    (void)values->SetString(u"gpCsType", type.c_str());
    (void)values->SetInt32(u"gpCsInput", geographic ? 1 : 0);
    // gpCsInput above and these values have to agree on `geographic`, since checkRowText relies on
    // that flag to know that the two rows hold coordinate texts.
    setPlanar(values, u"gpP1", u"gpP2", p.position, geographic);
    (void)values->SetDouble(u"gpP3", p.position[2]);
    fillConverted(f, p, system.get());
}

void fillReport(IPropertySet* values, const ReportSums& sums)
{
    // Avoids a division by zero. The other report keys are left out, and since the set was cleared
    // before the fill, no old averages remain.
    if (sums.aligned == 0) {
        (void)values->SetInt32(u"gpAligned", 0);
        return;
    }
    // Despite the "Max" in the keys, the four values divided by n are means: x differences of 3
    // and -1 over two points give a gpMaxErrX of 1. The reprojection value is a true maximum.
    const double n = sums.aligned;
    (void)values->SetInt32(u"gpAligned", 1);
    (void)values->SetDouble(u"gpMaxErrX", sums.difference[0] / n);
    (void)values->SetDouble(u"gpMaxErrY", sums.difference[1] / n);
    (void)values->SetDouble(u"gpMaxErrZ", sums.difference[2] / n);
    (void)values->SetDouble(u"gpMaxErr", sums.distance / n);
    (void)values->SetFloat(u"gpMaxErrReproject", sums.maxError);
}

} // namespace

HRESULT getCurrentControlPointSet(IControlPointSet** out) { return copyCurrentPanelSet(currentSet(), out); }

void setCurrentControlPointSet(const AppServices& services, IControlPointSet* set)
{
    replaceCurrentPanelSet(currentSet(), set, services, kSelectionChangedEvent);
}

HRESULT getGroundPointsCoordinateSystem(const AppServices& services, ICoordinateSystem** out)
{
    return getGroundPointCoordinateSystem(services, out);
}

HRESULT fillGroundPointsPanel(const AppServices& services, ISelectionSet* ids, IPropertySet* values,
                              Holder<ICoordinateSystem>& panelSystem)
{
    if (!values)
        return E_INVALIDARG;
    // Points write different keys depending on their state, so without the clear a value such as
    // gpActualP1 would survive from the previous fill.
    VM_RETURN_IF_FAILED(values->Clear());
    IControlPointStore* store = services.stores ? services.stores->controlPointStore() : nullptr;
    if (!store)
        return E_FAIL;
    FillFrame frame{
        services, values, store, services.stores->workCoordinateSystem(), services.stores->coordinateSystemTable(),
        {},       {}};
    (void)getWorkTransform(services.components.get(), frame.rotation, frame.origin);
    // Without a set the list stays empty and the result is a cleared property set with gpAligned
    // at 0.
    std::vector<std::uint32_t> list;
    if (ids)
        VM_RETURN_IF_FAILED(idsOfSet(ids, list));
    ReportSums sums;
    // Held across the whole loop because the points are used through raw pointers into the store.
    ControlPointStoreLock lock(store);
    // The points write to the same keys, so the rows end up with the values of later points over
    // those of earlier ones, while `sums` covers them all. Ids the store no longer knows are
    // skipped.
    for (std::uint32_t id : list) {
        const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(id));
        const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (point)
            fillPoint(frame, *point, static_cast<std::uint32_t>(index), panelSystem, sums);
    }
    fillReport(values, sums);
    return S_OK;
}

std::u16string followingGroundPointsTitle() { return panelTitleText(kFollowingTitle, u"Selected control point(s)"); }

// Joins names and numbers with commas. A point named A followed by unnamed points 3 and 7 gives,
// with the English fallbacks, "A, Control point 3, 7"; A and B alone give "A, B, Control points".
std::u16string ownGroundPointsTitle(const std::vector<GroundPointTitleEntry>& points)
{
    std::u16string text;
    bool unnamedListed = false;
    bool inRun = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Reached only with more than four points: for six, the first four are already in the text
        // and `rest` is 2, giving "and 2 more". This return also skips the closing noun.
        if (i == kTitlePoints) {
            const auto rest = static_cast<std::uint32_t>(points.size() - i);
            return text + u", " +
                   panelTitleWithNumber(kMoreTitle, "count", rest, u"and " + panelTitleDigits(rest) + u" more");
        }
        if (i > 0)
            text += u", ";
        const GroundPointTitleEntry& p = points[i];
        if (!p.name.empty()) {
            text += p.name;
            // A name breaks a run of numbers, so the next unnamed point gets the full "Control
            // point" wording again.
            inRun = false;
            continue;
        }
        // A negative index would wrap to a huge number in the unsigned conversion; it is shown as
        // 0.
        const auto index = static_cast<std::uint32_t>(std::max(p.index, 0));
        text += inRun
                    ? panelTitleDigits(index)
                    : panelTitleWithNumber(kUnnamedTitle, "index", index, u"Control point " + panelTitleDigits(index));
        inRun = true;
        unnamedListed = true;
    }
    // Names alone do not say what they stand for, so the noun is added. An unnamed point in the
    // list has already brought it in.
    if (!unnamedListed)
        text += u", " + (points.size() < 2 ? panelTitleText(kOnePointTitle, u"Control point")
                                           : panelTitleText(kPointsTitle, u"Control points"));
    return text;
}

// Counts ground and test points that have a system of their own or can fall back on the project's.
// changeSystem compares the count with 2.
std::uint32_t countGeoreferencedGroundPoints(IControlPointStore* store, ICoordinateSystem* work)
{
    if (!store)
        return 0;
    ControlPointStoreLock lock(store);
    std::uint32_t count = 0;
    const std::uint32_t points = store->getControlPointCount();
    for (std::uint32_t i = 0; i < points; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        if (point && isGroundPoint(*point) && (point->coordinateSystem || work))
            ++count;
    }
    return count;
}

// --- The panel -----------------------------------------------------------------

HRESULT GroundPointsPanel::init(const AppServices& services)
{
    services_ = services;
    // The set has to exist before the refill. createGroundPointsPanel also uses its presence to
    // tell a failed creation from a failed fill.
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    return refill();
}

// The panel's own set wins over the current one. The result may be null, which the fill and the
// event handlers accept.
Holder<IControlPointSet> GroundPointsPanel::shownSet() const
{
    Holder<IControlPointSet> shown;
    if (own_)
        shown = own_;
    else
        (void)getCurrentControlPointSet(shown.put());
    return shown;
}

HRESULT GroundPointsPanel::refill()
{
    Holder<IControlPointSet> shown = shownSet();
    return fillGroundPointsPanel(services_, shown.get(), values_.get(), system_);
}

HRESULT GroundPointsPanel::title(std::u16string& out)
{
    if (!own_) {
        out = followingGroundPointsTitle();
        return S_OK;
    }
    IControlPointStore* store = services_.stores ? services_.stores->controlPointStore() : nullptr;
    if (!store)
        return E_UNEXPECTED;
    std::vector<std::uint32_t> ids;
    VM_RETURN_IF_FAILED(idsOfSet(own_.get(), ids));
    std::vector<GroundPointTitleEntry> points;
    {
        // The lock covers just the lookup; the names are copied into `points`, so the title is put
        // together after the lock is released.
        ControlPointStoreLock lock(store);
        for (std::uint32_t id : ids) {
            const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(id));
            const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
            if (!point)
                continue;
            const char16_t* name = point->name ? stringText(point->name) : nullptr;
            points.push_back({name ? name : u"", index});
        }
    }
    out = ownGroundPointsTitle(points);
    return S_OK;
}

HRESULT GroundPointsPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(values_.get(), out); }

HRESULT GroundPointsPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

const SettingsRowTable* GroundPointsPanel::getPanelRowTable() { return groundPointsRowTable(); }

HRESULT GroundPointsPanel::checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                                        std::u16string* refusal)
{
    // Only the first two coordinate rows are checked, and only while they hold degree texts;
    // everything else is accepted here unexamined.
    if ((rowId != kGroundRowP1 && rowId != kGroundRowP2) || !key || !values_ || values_->GetInt32(u"gpCsInput", 0) != 1)
        return S_OK;
    double degrees = 0;
    // Text that parses to infinity or NaN is refused like text that does not parse.
    if (text && SUCCEEDED(parseSignedCoordinate(text, &degrees)) && std::isfinite(degrees))
        return S_OK;
    if (refusal)
        *refusal = panelTitleText(kEnterNumber, u"Enter a number.");
    return S_FALSE;
}

// The steps are ordered so that system_ changes last: a failed lookup, question or settings write
// returns with the panel still on its old system.
HRESULT GroundPointsPanel::changeSystem(Holder<IUndoableCommand>& workCommand)
{
    ICoordinateSystemTable* table = services_.stores ? services_.stores->coordinateSystemTable() : nullptr;
    if (!table)
        return E_FAIL;
    const char16_t* type = values_->GetString(u"gpCsType", u"");
    const char16_t* definition = values_->GetString(u"gpCs", u"");
    Holder<ICoordinateSystem> chosen;
    VM_RETURN_IF_FAILED(table->GetCoordinateSystem(type, definition, chosen.put()));
    // Asked only when the system really changes and at most one point is georeferenced so far. The
    // command that comes back is handed to the caller, which posts it after the point's own edit.
    if (chosen.get() != system_.get() && countGeoreferencedGroundPoints(services_.stores->controlPointStore(),
                                                                        services_.stores->workCoordinateSystem()) < 2)
        VM_RETURN_IF_FAILED(askSetWorkCoordinateSystem(services_, type, definition, workCommand.put()));
    if (services_.settings) {
        if (IPropertySet* user = services_.settings->userSettings()) {
            VM_RETURN_IF_FAILED(
                services_.settings->setSettingText(user, u"", u"CoordinateSystemGroundPoints", definition));
            VM_RETURN_IF_FAILED(
                services_.settings->setSettingText(user, u"", u"CoordinateSystemGroundPointsType", type));
        }
    }
    system_ = chosen;
    return S_OK;
}

HRESULT GroundPointsPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key || !values_)
        return S_OK;
    const PropertyValue* found = values_->FindValue(key);
    if (!found)
        return S_OK;
    // Copied because `found` points into values_, which a refill clears.
    const PropertyValue value = *found;
    Holder<IUndoableCommand> workCommand;
    // Must run before the edit is posted: it replaces system_, which the edit command below
    // receives.
    if (rowId == kGroundRowSystem) {
        const HRESULT changed = changeSystem(workCommand);
        if (FAILED(changed)) {
            // The rows show the point's values again.
            (void)refresh(nullptr, nullptr);
            return changed;
        }
    }
    Holder<IControlPointSet> shown = shownSet();
    const HRESULT posted = postEditControlPoint(services_, shown.get(), static_cast<std::int32_t>(rowId), value,
                                                system_.get());
    // Nothing was queued, so the property set still holds the typed value; the refill puts the
    // store's value back.
    if (FAILED(posted)) {
        (void)refresh(nullptr, nullptr);
        return posted;
    }
    // Posted after the point's edit, so the two enter the queue in that order. If this post fails,
    // the edit is already queued.
    if (workCommand && services_.queues)
        VM_RETURN_IF_FAILED(services_.queues->postMainTask(workCommand.get()));
    return S_OK;
}

void GroundPointsPanel::retitle(IStackPanel* panel)
{
    std::u16string text;
    if (panel && title(text) == S_OK)
        (void)panel->setNameText(text.c_str());
}

HRESULT GroundPointsPanel::refresh(IStackPanel* panel, bool* redraw)
{
    const HRESULT filled = refill();
    // A panel that still follows the current set has a fixed title, so only a pinned one is
    // renamed; its title lists points whose names may have changed.
    if (panel && !(panel->getFlags() & kPinStyle)) {
        retitle(panel);
        if (redraw)
            *redraw = true;
    }
    // Sent even when the refill failed, because the property set may have been cleared by then and
    // listeners would otherwise keep showing old values.
    if (services_.events) {
        SettingChange change{values_.get(), nullptr};
        (void)services_.events->dispatchAppEvent(kAppEventSettingChanged, &change);
    }
    return filled;
}

HRESULT GroundPointsPanel::postClose(IStackPanel* panel)
{
    return postSettingsPanelClose(services_, panel, closePosted_);
}

HRESULT GroundPointsPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    // The type behind `data` depends on the code: a 32-bit id for a removed point, a selection set
    // for changed points. Null is accepted in both cases.
    switch (code) {
    case kComponentChangedEvent:
        return refresh(panel, redraw);
    case kPointRemovedEvent: {
        Holder<IControlPointSet> shown = shownSet();
        const auto* id = static_cast<const std::int32_t*>(data);
        // Negative ids are dropped before the unsigned conversion, which would turn -1 into
        // 4294967295.
        if (id && *id >= 0 && shown && shown->containsId(static_cast<std::uint32_t>(*id)))
            return postClose(panel);
        return S_OK;
    }
    case kPointsChangedEvent: {
        Holder<IControlPointSet> shown = shownSet();
        auto* changed = static_cast<ISelectionSet*>(data);
        // Null data counts as "anything may have changed" and refreshes; a given set matters only
        // if it overlaps the shown one.
        if (changed && (!shown || !shown->intersects(changed)))
            return S_OK;
        return refresh(panel, redraw);
    }
    case kLanguageChangedEvent:
        // Here the title is renewed in both modes, since the fixed one is translated text too. The
        // values are not refilled.
        retitle(panel);
        if (redraw)
            *redraw = true;
        return S_OK;
    default:
        return S_OK;
    }
}

void GroundPointsPanel::pin(IStackPanel* panel)
{
    Holder<IControlPointSet> current;
    (void)getCurrentControlPointSet(current.put());
    // Read before own_ is replaced. The first pin moves the current set into the panel and clears
    // the current one; pinning again adopts the current set but leaves it in place for the others.
    const bool hadOwn = own_ != nullptr;
    own_ = current;
    if (!hadOwn)
        setCurrentControlPointSet(services_, nullptr);
    if (panel) {
        // Needs own_ to be set already, as title() chooses its wording by it.
        retitle(panel);
        panel->setFlags(panel->getFlags() & ~kPinStyle);
    }
}

bool GroundPointsPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    if (button == kPinButton) {
        pin(panel);
    } else if (button == kCloseButton && !own_) {
        Holder<IControlPointSet> current;
        if (getCurrentControlPointSet(current.put()) == S_OK)
            setCurrentControlPointSet(services_, nullptr);
    }
    return false;
}

HRESULT createGroundPointsPanel(GroundPointsPanel** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<GroundPointsPanel> panel(new (std::nothrow) GroundPointsPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    const HRESULT filled = panel->init(services);
    // A panel whose fill failed is still handed out as long as its property set exists; a later
    // event can fill it. Such a failure is not reported to the caller.
    if (FAILED(filled) && !panel->values())
        return filled;
    *out = panel.detach();
    return S_OK;
}

HRESULT openGroundPointsPanel(const AppServices& services, IControlPointSet* set)
{
    if (!services.queues)
        return E_UNEXPECTED;
    // Has to precede the creation: a new panel has no set of its own, so its first fill reads the
    // current one and would otherwise show the previous selection.
    setCurrentControlPointSet(services, set);
    Holder<GroundPointsPanel> panel;
    VM_RETURN_IF_FAILED(createGroundPointsPanel(panel.put(), services));
    std::u16string title;
    VM_RETURN_IF_FAILED(panel->title(title));
    return postOpenPanelByName(services, title.c_str(), kGroundPointsPanelId, panel.get());
}

HRESULT closeGroundPointsPanel(const AppServices& services)
{
    setCurrentControlPointSet(services, nullptr);
    return closeSettingsPanelByIdentity(kGroundPointsPanelId);
}

} // namespace vm
