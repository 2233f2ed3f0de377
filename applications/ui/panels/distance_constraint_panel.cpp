/*
 * Shows the chosen constraints as rows of a settings panel and keeps those rows in step with the
 * control-point store. The set shown is the panel's own or, failing that, the process-wide current
 * one, and shownSet makes that choice for the methods that read it. A refresh copies a constraint
 * under the store's lock, then computes and writes its values into `values_` with the lock
 * released. Edits leave as posted commands, and application events lead back to
 * refreshAndAnnounce. init has to come first, since it creates `values_`.
 */
#include "applications/ui/panels/distance_constraint_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/panels/current_panel_set.h"
#include "applications/ui/panels/panel_title_texts.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "applications/ui/panels/settings_stack_panels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vm {

namespace {

// Ids of localized texts; the uses below pass an English text along with the id.
constexpr std::uint32_t kFollowingTitle = 4722;
constexpr std::uint32_t kMoreTitle = 4723;
constexpr std::uint32_t kManyConstraintsWord = 4724;
constexpr std::uint32_t kOneConstraintWord = 4725;
constexpr std::uint32_t kNoPointName = 4537;
constexpr std::uint32_t kNotEnoughPoints = 4538;
constexpr std::uint32_t kTooFewImages = 4539;
constexpr std::uint32_t kUseOtherPoints = 4540;
constexpr std::uint32_t kUnknownPointRefusal = 7860;
constexpr std::uint32_t kNegativeDistanceRefusal = 7861;
// The most names a title lists before the remaining constraints are given as a count.
constexpr std::size_t kTitleNames = 4;
// The host's pin button: while it shows, the title stays the following one.
constexpr std::uint32_t kHostPinStyle = 0x8;
constexpr std::int32_t kHostClosed = 1;
constexpr std::int32_t kHostPinned = 2;

constexpr char16_t kName[] = u"cName";
constexpr char16_t kEnabled[] = u"cEnabled";
constexpr char16_t kValue[] = u"cValue1";
constexpr char16_t kSecondValue[] = u"cValue2";
constexpr char16_t kSystemName[] = u"cCoordinateSystemName";
constexpr char16_t kActualValue[] = u"cActValue1";
constexpr char16_t kActualMessage[] = u"cActValue1InfoMessage";
// Chooses between two read-only rows: 0 shows the measured value, 1 shows the message that
// explains why there is none.
constexpr char16_t kStatus[] = u"calculatedDistanceStatus";
// Indexed by end point, so a constraint may have at most four; the distance table has rows for the
// first two.
constexpr const char16_t* kPointKeys[4] = {u"pA", u"pB", u"pC", u"pD"};

// --- Row tables ----------------------------------------------------------

struct RowTexts {
    std::uint32_t label;
    std::uint32_t help;
};

constexpr SettingsRow row(const char16_t* key, std::uint32_t rowId, std::uint16_t type, RowTexts texts,
                          RowText defaultValue, bool readOnly = false)
{
    return row_makers::valueRow(type, RowText::id(texts.label), key, rowId, readOnly ? kRowReadOnly : 0, defaultValue,
                                RowText::id(texts.help));
}

// A row that shows nothing itself but brings in `children` while the status key equals `value`.
constexpr SettingsRow statusCondition(std::int32_t value, const SettingsRowTable* children)
{
    return row_makers::whenExactly(kStatus, value, children);
}

constexpr SettingsRow kActualValueRows[] = {
    row(kActualValue, kConstraintRowActualValue, kRowFloat, {3200, 3201}, u"0", true),
};
constexpr SettingsRowTable kActualValueTable{{}, 1, kActualValueRows};
constexpr SettingsRow kActualMessageRows[] = {
    row(kActualMessage, kConstraintRowActualMessage, kRowText, {3363, 3364}, u":-)", true),
};
constexpr SettingsRowTable kActualMessageTable{{}, 1, kActualMessageRows};

// The two conditions at the end share one place in the panel: as the status is either 0 or 1, the
// measured value and the message do not appear together.
constexpr SettingsRow kDistanceRows[] = {
    row(kName, kConstraintRowName, kRowText, {3365, 3367}, u""),
    row(kPointKeys[0], kConstraintRowPointA, kRowText, {3368, 3370}, u""),
    row(kPointKeys[1], kConstraintRowPointB, kRowText, {3371, 3373}, u""),
    row(kEnabled, kConstraintRowEnabled, kRowBoolean, {3374, 3375}, u"true"),
    row(kSystemName, kConstraintRowSystem, kRowText, {4399, 4401}, RowText(), true),
    row(kValue, kConstraintRowValue, kRowFloat, {3376, 3377}, u"0"),
    statusCondition(0, &kActualValueTable),
    statusCondition(1, &kActualMessageTable),
};
constexpr SettingsRow kAngleRows[] = {
    row(kName, kConstraintRowName, kRowText, {3378, 3380}, u""),
    row(kEnabled, kConstraintRowEnabled, kRowBoolean, {3381, 3382}, u"true"),
    row(kValue, kConstraintRowValue, kRowFloat, {3383, 3384}, u"0"),
    row(kActualValue, kConstraintRowActualValue, kRowFloat, {3385, 3386}, u"0", true),
};
constexpr SettingsRow kSidesRows[] = {
    row(kName, kConstraintRowName, kRowText, {3392, 3394}, u""),
    row(kEnabled, kConstraintRowEnabled, kRowBoolean, {3395, 3396}, u"true"),
    row(kValue, kConstraintRowValue, kRowFloat, {3397, 3398}, u"0"),
    row(kSecondValue, kConstraintRowSecondValue, kRowFloat, {3399, 3400}, u"0"),
};
constexpr SettingsRow kOtherRows[] = {
    row(kName, kConstraintRowName, kRowText, {3387, 3389}, u""),
    row(kEnabled, kConstraintRowEnabled, kRowBoolean, {3390, 3391}, u"false"),
};

constexpr GUID kDistanceTableId = makeGuid("2C5F8B1E-7A43-4D0B-9E16-8F3A0C6D5B21");
constexpr GUID kAngleTableId = makeGuid("6E1D4A7C-3B82-4F59-A0C4-1D7E9B2F8A63");
constexpr GUID kSidesTableId = makeGuid("9A4B2E6F-1C75-4D38-B8E0-5F2C7A1D3E94");
constexpr GUID kOtherTableId = makeGuid("D3F7A91C-5E26-4B84-9C1A-7E0B4D2F6A85");
// The number must match the length of the row array, conditions included: six value rows and two
// conditions make 8 here. The tables are also told apart by address in rowTable and checkRowText,
// so there must be one object for each.
constexpr SettingsRowTable kDistanceTable{kDistanceTableId, 8, kDistanceRows};
constexpr SettingsRowTable kAngleTable{kAngleTableId, 4, kAngleRows};
constexpr SettingsRowTable kSidesTable{kSidesTableId, 4, kSidesRows};
constexpr SettingsRowTable kOtherTable{kOtherTableId, 2, kOtherRows};

// A type without a table of its own falls back to the name and enabled rows, so the result is
// never null.
const SettingsRowTable* tableOfType(std::uint32_t type)
{
    switch (type) {
    case 0:
        return &kDistanceTable;
    case 1:
        return &kAngleTable;
    case 5:
        return &kSidesTable;
    default:
        return &kOtherTable;
    }
}

// --- Texts ---------------------------------------------------------------

std::u16string textOf(IString* text)
{
    // Both a null string object and one without characters give an empty string.
    const char16_t* chars = text ? stringText(text) : nullptr;
    return chars ? std::u16string(chars) : std::u16string();
}

// The application's current constraint set. Main thread only.
Holder<IConstraintSet>& currentSet()
{
    // Built on first use, and keeps its reference to the set until the slot is replaced or reset.
    static Holder<IConstraintSet> slot;
    return slot;
}

Holder<IControlPointStore> storeOf(const AppServices& services)
{
    Holder<IControlPointStore> store;
    // The reset drops whatever a failing call may have put in the holder, so callers need only
    // test for null.
    if (!services.stores || FAILED(services.stores->getControlPointStore(store.put())))
        store.reset();
    return store;
}

std::vector<std::uint32_t> idsOf(IConstraintSet* set)
{
    std::vector<std::uint32_t> ids;
    // A null set gives an empty list; a failure of idsOfSet is not passed on, so callers work with
    // the ids that arrived.
    if (set)
        (void)idsOfSet(set, ids);
    return ids;
}

// The constraint's own name, or the default name of its type (`byDefault`
// set then).
std::u16string constraintName(const DistanceConstraint& record, std::uint32_t index, bool* byDefault)
{
    char16_t buffer[128] = {};
    // The flag is set but never cleared here, which lets title gather it over several constraints
    // with one variable that starts as false.
    if (byDefault && !(record.name && stringText(record.name) && *stringText(record.name)))
        *byDefault = true;
    const char16_t* text = formatConstraintName(record, buffer, 128, index);
    return text ? std::u16string(text) : std::u16string();
}

// --- The fill ------------------------------------------------------------

// The work system's name and its units-to-metre factor.
struct WorkSystem {
    std::u16string name;
    double unitsToMetre = 1.0;
};

// Uses the work system object when there is one. Otherwise the name comes from the user settings
// and the factor stays 1, which leaves lengths unscaled.
WorkSystem workSystemOf(const AppServices& services)
{
    WorkSystem work;
    ICoordinateSystem* system = services.stores ? services.stores->workCoordinateSystem() : nullptr;
    if (system) {
        Holder<IString> name;
        if (SUCCEEDED(system->getName(name.put())))
            work.name = textOf(name.get());
        double factor = 1.0;
        // writeDistance divides by this factor, so zero, negative and non-finite values are turned
        // away and 1 is kept.
        if (SUCCEEDED(system->getUnitsToMeter(&factor)) && factor > 0.0 && std::isfinite(factor))
            work.unitsToMetre = factor;
        return work;
    }
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    const char16_t* type = settings ? settings->GetString(u"CoordinateSystemWorkType", nullptr) : nullptr;
    work.name = type ? type : u"";
    return work;
}

// One end point as the fill needs it, copied under the store's lock.
struct EndPoint {
    // False when the constraint's slot names no control point; the other fields then keep their
    // defaults.
    bool exists = false;
    bool hasEstimate = false;
    double estimate[4] = {};
    std::uint32_t imageCount = 0;
    bool enabled = false;
    bool triangulated = false;
    // Holds a reference because the coordinate system is needed after the lock has been released.
    Holder<ICoordinateSystem> system;
    // Set, together with `position`, by locateEndPoints and not by the copy under the lock.
    bool located = false;
    double position[3] = {};
};

// What the fill reads of one constraint, copied under the store's lock.
struct ConstraintCopy {
    std::uint32_t type = 0;
    bool disabled = false;
    double values[2] = {};
    std::u16string name;
    // Says how many entries of the two arrays below are meaningful; it must not exceed their size
    // of four.
    int endPointCount = 0;
    std::u16string pointNames[4];
    EndPoint ends[4];
};

bool copyConstraint(IControlPointStore* store, std::uint32_t id, ConstraintCopy& out)
{
    // `record` and the points belong to the store and may be used only while this lock is held,
    // which is why what the fill needs is copied out before returning.
    ControlPointStoreLock lock(store);
    // Sets hold ids while the store is read by index, so the id is looked up afresh; a negative
    // index means the constraint no longer exists.
    const std::int32_t index = store->findDistanceConstraintById(static_cast<std::int32_t>(id));
    const DistanceConstraint* record = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index))
                                                  : nullptr;
    if (!record)
        return false;
    out.type = record->kind & kConstraintTypeMask;
    out.disabled = (record->flags & kConstraintDisabled) != 0;
    out.values[0] = record->value;
    out.values[1] = record->secondValue;
    out.name = constraintName(*record, static_cast<std::uint32_t>(index), nullptr);
    out.endPointCount = constraintEndpointCount(record->kind);
    for (int j = 0; j < out.endPointCount; ++j) {
        const std::int32_t pointIndex = record->endpoints[j];
        const ControlPoint* point = pointIndex >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(pointIndex))
                                                    : nullptr;
        EndPoint& end = out.ends[j];
        // A missing point is not an error: its row shows a prompt to enter a name, and because
        // `exists` and `hasEstimate` stay false, locateEndPoints later answers false for this
        // constraint.
        if (!point) {
            out.pointNames[j] = panelTitleText(kNoPointName, u"< enter point name >");
            continue;
        }
        end.exists = true;
        if (point->name && stringText(point->name)) {
            // Long names are cut to 127 UTF-16 units.
            out.pointNames[j] = std::u16string(stringText(point->name)).substr(0, 127);
        } else {
            char text[32];
            // The number is the point's index in the store, not its id: an unnamed point at index
            // 7 reads "point 7".
            std::snprintf(text, sizeof text, "point %d", pointIndex);
            out.pointNames[j].assign(text, text + std::char_traits<char>::length(text));
        }
        // A point without a measurement list has no estimate, so its position cannot be computed.
        if (const PointMeasurementList* list = point->measurements) {
            end.hasEstimate = true;
            for (int k = 0; k < 4; ++k)
                end.estimate[k] = list->position[k];
            end.imageCount = list->count;
            end.enabled = (list->flags & kMeasurementListEnabled) != 0;
        }
        end.triangulated = point->triangulated != 0;
        end.system.retain(point->coordinateSystem);
    }
    return true;
}

// Each end point with an estimate is taken into the work frame; false when
// any is not located.
bool locateEndPoints(const AppServices& services, ConstraintCopy& copy)
{
    double rotation[9], origin[3];
    // Without a georeferenced current component the frame is the identity.
    (void)getWorkTransform(services.components.get(), rotation, origin);
    // The loop does not stop at the first failure, so the remaining ends still get their
    // positions. With no end points at all the answer is true, and the count test in writeDistance
    // then ends the work.
    bool all = true;
    for (int j = 0; j < copy.endPointCount; ++j) {
        EndPoint& end = copy.ends[j];
        // The tests run from left to right, so the transform is reached only with an estimate
        // whose fourth component is not zero. `position` is meaningful only when `located` is
        // true.
        end.located = end.hasEstimate && end.estimate[3] != 0.0 &&
                      SUCCEEDED(transformLocalPoint(services, end.position, end.estimate, rotation, origin,
                                                    end.system.get()));
        all = all && end.located;
    }
    return all;
}

void writeDistance(const AppServices& services, const ConstraintCopy& copy, IPropertySet* values)
{
    const EndPoint& a = copy.ends[0];
    const EndPoint& b = copy.ends[1];
    // After locateEndPoints has succeeded, existing points and estimates are given, so it is the
    // count that can still stop a constraint here. Nothing is written in that case.
    if (copy.endPointCount < 2 || !a.exists || !b.exists || !a.hasEstimate || !b.hasEstimate)
        return;
    // The estimate alone is not enough: an end seen in fewer than two images gets the message row
    // instead of a distance.
    if (a.imageCount < 2 || b.imageCount < 2) {
        (void)values->SetString(kActualMessage,
                                panelTitleText(kTooFewImages, u"Please assign points to two or more images").c_str());
        (void)values->SetBool(kStatus, 1);
        return;
    }
    // The triangulation test applies only to points whose measurement list is enabled; a point
    // with a disabled list passes without it.
    if ((a.enabled && !a.triangulated) || (b.enabled && !b.triangulated)) {
        (void)values->SetString(kActualMessage, panelTitleText(kUseOtherPoints, u"Please use other points").c_str());
        (void)values->SetBool(kStatus, 1);
        return;
    }
    // The system's name is written on this path alone, next to status 0, because it tells in which
    // system the measured value is given.
    const WorkSystem work = workSystemOf(services);
    (void)values->SetString(kSystemName, work.name.c_str());
    (void)values->SetBool(kStatus, 0);
    // The length between two ends is the measure of type 0 only; other types keep the status and
    // system name without a number from here.
    if (copy.type != 0)
        return;
    // The straight distance over three axes, brought into the work system's units. Differences of
    // 3, 4 and 0 sum to 25 and give a root of 5; with 0.5 metres to the unit the row shows 10.
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        sum += (a.position[k] - b.position[k]) * (a.position[k] - b.position[k]);
    (void)values->SetFloat(kActualValue, static_cast<float>(std::sqrt(sum) / work.unitsToMetre));
}

// Writes the stored values first, as they are valid even if nothing can be measured, and then
// either the measured distance or the reason for its absence. `copy` is not const because
// locateEndPoints fills in the positions.
void writeConstraint(const AppServices& services, ConstraintCopy& copy, IPropertySet* values)
{
    (void)values->SetString(kName, copy.name.c_str());
    (void)values->SetBool(kEnabled, copy.disabled ? 0 : 1);
    (void)values->SetFloat(kValue, static_cast<float>(copy.values[0]));
    (void)values->SetFloat(kSecondValue, static_cast<float>(copy.values[1]));
    for (int j = 0; j < copy.endPointCount; ++j)
        (void)values->SetString(kPointKeys[j], copy.pointNames[j].c_str());
    // False as soon as one end point is missing or cannot be placed, which leads to the message
    // and status 1 below.
    if (locateEndPoints(services, copy)) {
        writeDistance(services, copy, values);
        return;
    }
    (void)values->SetString(kActualMessage,
                            panelTitleText(kNotEnoughPoints, u"the constraint has not enough points defined").c_str());
    (void)values->SetBool(kStatus, 1);
}

} // namespace

HRESULT getCurrentConstraintSelection(IConstraintSet** out) { return copyCurrentPanelSet(currentSet(), out); }

void setCurrentConstraintSelection(const AppServices& services, IConstraintSet* set)
{
    replaceCurrentPanelSet(currentSet(), set, services, kConstraintSelectionChangedEvent);
}

// A following panel makes `set` the process-wide current set and keeps no reference of its own;
// otherwise the set is held in `own_` and the current one is left alone.
HRESULT DistanceConstraintPanel::init(const AppServices& services, IConstraintSet* set, bool follow)
{
    services_ = services;
    following_ = follow;
    if (follow)
        setCurrentConstraintSelection(services, set);
    else
        own_.retain(set);
    // Failing to create the property set fails init, while a failed first refresh does not:
    // without a set or a store the panel merely starts without values and can be filled by a later
    // event.
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    (void)refresh();
    return S_OK;
}

Holder<IConstraintSet> DistanceConstraintPanel::shownSet() const
{
    Holder<IConstraintSet> shown;
    // The panel's own set wins over the current one. The result is null when neither exists, and
    // callers must test for that.
    if (own_)
        shown.retain(own_.get());
    else
        (void)getCurrentConstraintSelection(shown.put());
    return shown;
}

void DistanceConstraintPanel::pinCurrentDistanceConstraintSet()
{
    Holder<IConstraintSet> current;
    (void)getCurrentConstraintSelection(current.put());
    // The panel now holds the set itself, so replacing the current set later no longer changes
    // what it shows.
    own_ = std::move(current);
}

HRESULT DistanceConstraintPanel::refresh()
{
    if (!values_)
        return E_FAIL;
    Holder<IConstraintSet> shown = shownSet();
    // Without a set the old values would describe constraints that are no longer chosen, so they
    // are removed. A missing store, tested next, leaves them in place.
    if (!shown) {
        (void)values_->Clear();
        return E_FAIL;
    }
    Holder<IControlPointStore> store = storeOf(services_);
    if (!store)
        return E_FAIL;
    // A multi-selection shows the values of the last constraint found.
    for (std::uint32_t id : idsOf(shown.get())) {
        ConstraintCopy copy;
        // A constraint that has left the store is passed over and does not fail the refresh.
        if (copyConstraint(store.get(), id, copy))
            writeConstraint(services_, copy, values_.get());
    }
    return S_OK;
}

std::u16string DistanceConstraintPanel::title() const
{
    // A following panel keeps one fixed title, whatever the current set holds; names are listed
    // only for a set of the panel's own.
    if (following_ || !own_)
        return panelTitleText(kFollowingTitle, u"Selected constraint(s)");
    Holder<IControlPointStore> store = storeOf(services_);
    const std::vector<std::uint32_t> ids = idsOf(own_.get());
    std::u16string text;
    bool byDefault = false;
    std::size_t named = 0;
    for (std::uint32_t id : ids) {
        // Reached only with at least five ids, so the subtraction below cannot wrap. With six
        // constraints, all found, four are named and the count is 6 - 4 = 2.
        if (named == kTitleNames) {
            // The count follows the fourth name directly.
            const auto more = static_cast<std::uint32_t>(ids.size() - kTitleNames);
            text += panelTitleWithNumber(kMoreTitle, "count", more, u"and " + panelTitleDigits(more) + u" more");
            break;
        }
        if (!store)
            break;
        // Taken anew in each pass; the record is read only until the pass ends.
        ControlPointStoreLock lock(store.get());
        const std::int32_t index = store->findDistanceConstraintById(static_cast<std::int32_t>(id));
        const DistanceConstraint* record = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index))
                                                      : nullptr;
        if (!record)
            continue;
        // Counts names and not ids, so a constraint that was not found leaves no stray comma
        // behind.
        if (named++ > 0)
            text += u", ";
        text += constraintName(*record, static_cast<std::uint32_t>(index), &byDefault);
    }
    // One default name among those listed is enough to leave this word out. Two constraints named
    // "a" and "b" give "a, b, Constraints" with the English texts.
    if (!byDefault)
        text += u", " + (ids.size() < 2 ? panelTitleText(kOneConstraintWord, u"Constraint")
                                        : panelTitleText(kManyConstraintsWord, u"Constraints"));
    return text;
}

// Chooses rows that fit the whole shown set. Null means there are no rows to offer, because the
// set, the store or one of the constraints is missing.
const SettingsRowTable* DistanceConstraintPanel::rowTable() const
{
    Holder<IConstraintSet> shown = shownSet();
    Holder<IControlPointStore> store = storeOf(services_);
    if (!shown || !store)
        return nullptr;
    const SettingsRowTable* table = nullptr;
    ControlPointStoreLock lock(store.get());
    for (std::uint32_t id : idsOf(shown.get())) {
        const std::int32_t index = store->findDistanceConstraintById(static_cast<std::int32_t>(id));
        const DistanceConstraint* record = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index))
                                                      : nullptr;
        if (!record)
            return nullptr;
        const SettingsRowTable* own = tableOfType(record->kind & kConstraintTypeMask);
        // The first constraint sets the table, and a differing one turns it into the common table,
        // where it stays. Types 0, 1, 0 go from the distance table to the common one and remain
        // there; types 0, 0 keep the distance table.
        table = !table || table == own ? own : &kOtherTable;
    }
    return table;
}

HRESULT DistanceConstraintPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(values_.get(), out); }

HRESULT DistanceConstraintPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT DistanceConstraintPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key || !values_)
        return S_OK;
    // The new value is read back from the property set, so it must have been stored there before
    // this call.
    PropertyValue* value = values_->FindValue(key);
    Holder<IConstraintSet> shown = shownSet();
    if (!value || !shown)
        return S_FALSE;
    // The edit goes to the whole shown set, not just to the constraint whose values are on
    // display. The row id tells the command which field is meant.
    const HRESULT posted = postEditConstraint(services_, shown.get(), static_cast<std::int32_t>(rowId), *value);
    // An edit that could not be posted shows the stored values again.
    if (FAILED(posted))
        (void)refreshAndAnnounce(nullptr, nullptr);
    return posted;
}

// S_OK accepts the text and S_FALSE refuses it, with the reason in `refusal` if the caller wants
// one. Rows without a rule here are accepted as they are.
HRESULT DistanceConstraintPanel::checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                                              std::u16string* refusal)
{
    (void)key;
    if (rowId == kConstraintRowPointA || rowId == kConstraintRowPointB) {
        Holder<IControlPointStore> store = storeOf(services_);
        // An empty name is refused like an unknown one, and so is any name while there is no store
        // to look it up in.
        if (text && *text && store && store->findControlPointByName(text) >= 0)
            return S_OK;
        if (refusal)
            *refusal = panelTitleText(kUnknownPointRefusal, u"No control point has this name.");
        return S_FALSE;
    }
    // The sign matters only when the shown constraints are all distances; with the other tables a
    // negative value is accepted.
    if (rowId == kConstraintRowValue && text && rowTable() == &kDistanceTable) {
        const std::string narrow(text, text + std::char_traits<char16_t>::length(text));
        // Text that does not start with a number reads as 0 and passes: "-2.5" is refused, "abc"
        // is not. This tests the sign and not the format.
        if (std::strtod(narrow.c_str(), nullptr) < 0.0) {
            if (refusal)
                *refusal = panelTitleText(kNegativeDistanceRefusal, u"A distance cannot be negative.");
            return S_FALSE;
        }
    }
    return S_OK;
}

void DistanceConstraintPanel::retitle(IStackPanel* panel, bool* redraw)
{
    if (!panel)
        return;
    (void)panel->setNameText(title().c_str());
    // Only ever raised, so a request for redrawing made earlier by the caller is kept.
    if (redraw)
        *redraw = true;
}

HRESULT DistanceConstraintPanel::refreshAndAnnounce(IStackPanel* panel, bool* redraw)
{
    // The result is kept until the end, because title and views are brought up to date even when
    // the fill fails; otherwise they would go on showing values that refresh has just cleared.
    const HRESULT filled = refresh();
    if (panel && !(panel->getFlags() & kHostPinStyle))
        retitle(panel, redraw);
    // Every view of the property set reads all its keys again.
    if (services_.events && values_) {
        // The null key stands for all keys. onPanelEvent handles the same event code but ignores
        // this change, since the store named here is `values_` and not the user settings; that
        // keeps the broadcast from starting another refresh.
        SettingChange change{values_.get(), nullptr};
        services_.events->broadcastAppEvent(kConstraintPanelSettingChanged, &change);
    }
    if (panel)
        (void)panel->refreshKey(nullptr);
    return filled;
}

HRESULT DistanceConstraintPanel::closeHost(IStackPanel* panel)
{
    return postSettingsPanelClose(services_, panel, closePosted_);
}

bool DistanceConstraintPanel::dependsOnPoint(std::uint32_t pointId) const
{
    Holder<IConstraintSet> shown = shownSet();
    Holder<IControlPointStore> store = storeOf(services_);
    if (!shown || !store)
        return false;
    ControlPointStoreLock lock(store.get());
    // Constraints refer to their end points by index, so the id is translated once before the
    // comparison. A point no longer in the store matches nothing.
    const std::int32_t pointIndex = store->findControlPointById(static_cast<std::int32_t>(pointId));
    if (pointIndex < 0)
        return false;
    for (std::uint32_t id : idsOf(shown.get())) {
        const std::int32_t index = store->findDistanceConstraintById(static_cast<std::int32_t>(id));
        const DistanceConstraint* record = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index))
                                                      : nullptr;
        // The test of `record` in the condition skips a missing constraint without ending the
        // outer loop.
        for (int j = 0; record && j < constraintEndpointCount(record->kind); ++j)
            if (record->endpoints[j] == pointIndex)
                return true;
    }
    return false;
}

bool DistanceConstraintPanel::dependsOnMeasurements(IMeasurementSet* measurements) const
{
    if (!measurements)
        return false;
    MeasurementSetIterator it;
    // Stops at the first measurement whose point is an end point of a shown constraint; one is
    // enough to need a refresh.
    for (measurements->begin(it); it.node; it.table->next(it))
        if (dependsOnPoint(it.node->value.second))
            return true;
    return false;
}

// The event code decides what `data` points to, so it is cast only inside the matching case.
// Events that do not touch the shown set answer S_OK without any work.
HRESULT DistanceConstraintPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    switch (code) {
    case kConstraintPanelComponentChanged:
        return refreshAndAnnounce(panel, redraw);
    case kConstraintPanelSettingChanged: {
        const auto* change = static_cast<const SettingChange*>(data);
        IPropertySet* user = services_.settings ? services_.settings->userSettings() : nullptr;
        // Changes in other stores are ignored, among them the panel's own announcement from
        // refreshAndAnnounce.
        if (!change || !user || change->store != user)
            return S_OK;
        // A null key may mean any setting, so it counts as a hit. Otherwise only the work
        // coordinate system matters, as the measured distance and the system name depend on it.
        if (!change->key || std::u16string_view(change->key) == u"CoordinateSystemWork")
            return refreshAndAnnounce(panel, redraw);
        return S_OK;
    }
    case kAppEventMeasurementAdded:
    case kAppEventMeasurementRemoved: {
        const auto* event = static_cast<const MeasurementEvent*>(data);
        return event && dependsOnPoint(event->pointId) ? refreshAndAnnounce(panel, redraw) : S_OK;
    }
    case kAppEventMeasurementMoved:
        return dependsOnMeasurements(static_cast<IMeasurementSet*>(data)) ? refreshAndAnnounce(panel, redraw) : S_OK;
    case kAppEventConstraintRemoved: {
        Holder<IConstraintSet> shown = shownSet();
        const auto* id = static_cast<const std::int32_t*>(data);
        // Losing one shown constraint closes the panel, even if the set holds others. The sign is
        // tested before the id is cast to unsigned, where a negative one would become a large
        // valid-looking number.
        if (id && *id >= 0 && shown && shown->containsId(static_cast<std::uint32_t>(*id)))
            return closeHost(panel);
        return S_OK;
    }
    case kAppEventConstraintsChanged: {
        Holder<IConstraintSet> shown = shownSet();
        auto* changed = static_cast<ISelectionSet*>(data);
        // Without a list of what changed the panel assumes it is affected; with one, it refreshes
        // only if the two sets share a constraint.
        if (!changed || (shown && shown->intersects(changed)))
            return refreshAndAnnounce(panel, redraw);
        return S_OK;
    }
    case kConstraintPanelLanguageChanged:
        retitle(panel, redraw);
        return S_OK;
    default:
        return S_OK;
    }
}

bool DistanceConstraintPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // Closing a following panel also ends the current selection and announces that. A panel with
    // its own set leaves the current one untouched.
    if (button == kHostClosed && following_) {
        currentSet().reset();
        if (services_.events)
            services_.events->broadcastAppEvent(kConstraintSelectionChangedEvent, nullptr);
    } else if (button == kHostPinned) {
        // Must come before the current set is reset below, or there would be nothing left to take
        // over.
        pinCurrentDistanceConstraintSet();
        if (following_) {
            // Cleared before title is called further down, which would otherwise still return the
            // fixed following title.
            following_ = false;
            currentSet().reset();
            if (services_.events)
                services_.events->broadcastAppEvent(kConstraintSelectionChangedEvent, nullptr);
        }
        if (panel) {
            (void)panel->setNameText(title().c_str());
            // With this bit gone, refreshAndAnnounce may retitle the panel, so its names follow
            // later changes.
            panel->setFlags(panel->getFlags() & ~kHostPinStyle);
        }
    }
    return false;
}

HRESULT createDistanceConstraintPanel(DistanceConstraintPanel** out, const AppServices& services, IConstraintSet* set,
                                      bool follow)
{
    return createObject<DistanceConstraintPanel, DistanceConstraintPanel>(out, services, set, follow);
}

HRESULT openConstraintPanel(const AppServices& services, IConstraintSet* set)
{
    // An empty selection is treated like none: it closes the panel instead of opening one without
    // rows.
    if (!set || set->count() == 0)
        return closeConstraintPanel(services);
    // Checked before the panel is created, because creating a following panel already replaces the
    // current set.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<DistanceConstraintPanel> panel;
    VM_RETURN_IF_FAILED(createDistanceConstraintPanel(panel.put(), services, set, true));
    return postOpenPanelByName(services, panel->title().c_str(), kDistanceConstraintPanelKind, panel.get());
}

HRESULT closeConstraintPanel(const AppServices& services)
{
    // The current set is emptied whether or not a panel of this kind is open, so other readers see
    // the selection end too.
    setCurrentConstraintSelection(services, nullptr);
    return closeSettingsPanelByIdentity(kDistanceConstraintPanelKind);
}

} // namespace vm
