/*
 * Builds the row tables, values, titles and edits of the panel for selected measurements. The
 * tables are compile-time constants, while the values live in one property set that fill() clears
 * and rewrites from the image, the control-point store and the current component. A typed pixel
 * goes the other way: onRowChanged() hands it to editMeasurementPosition(), which clamps it,
 * normalises it and submits a command. Change events arrive in onPanelEvent(), which decides
 * whether to refill. A panel with no set of its own reads the process-wide slot, so shownSet() is
 * asked afresh on each call. init() has to run first, because it creates the property set.
 */
#include "applications/ui/panels/measurement_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/ui/command_posters.h"
#include "applications/ui/editor_tool_summary.h"
#include "applications/ui/panels/current_panel_set.h"
#include "applications/ui/panels/input_properties_panel.h"
#include "applications/ui/panels/panel_title_texts.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/scene_selection_reactions.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kFollowingNone = 4703;
constexpr std::uint32_t kFollowingOne = 4701;
constexpr std::uint32_t kFollowingMany = 4702;
constexpr std::uint32_t kOwnMany = 4704;
// Only the range of the rows themselves; the limit of the actual image is applied later, in
// editMeasurementPosition().
constexpr std::int32_t kLargestPixel = 1048576;

using row_makers::table;

constexpr SettingsRow valueRow(std::uint16_t type, std::uint32_t label, const char16_t* key, std::uint32_t id,
                               std::uint32_t flags, const char16_t* defaultValue, std::uint32_t description)
{
    return row_makers::valueRow(type, RowText::id(label), key, id, flags, defaultValue, RowText::id(description));
}

// The default of -1 lies below the minimum of 0, so a row without a value cannot be mistaken for
// pixel 0.
constexpr SettingsRow pixelRow(std::uint32_t label, const char16_t* key, std::uint32_t id, std::uint32_t flags,
                               std::uint32_t description)
{
    SettingsRow row = valueRow(kRowUnsignedInteger, label, key, id, flags, u"-1", description);
    row.minimum = RowNumber::of(0);
    row.maximum = RowNumber::of(kLargestPixel);
    return row;
}

constexpr SettingsRow errorRow()
{
    SettingsRow row = valueRow(kRowFloat, 3189, kMeasurementKeyError, kMeasurementRowError, kRowReadOnly, u"-1.0f",
                               3190);
    row.minimum = RowNumber::ofReal(0.0);
    row.maximum = RowNumber::ofReal(FLT_MAX);
    return row;
}

// The tables are built from the innermost outwards: each parent row stores the address of its
// child table, so the child must already exist as a constant with static storage.
constexpr SettingsRow kProjectionRows[] = {
    pixelRow(3185, kMeasurementKeyProjectedX, kMeasurementRowProjectedX, kRowReadOnly, 3186),
    pixelRow(3187, kMeasurementKeyProjectedY, kMeasurementRowProjectedY, kRowReadOnly, 3188),
    errorRow(),
};
constexpr SettingsRowTable kProjectionTable = table(kProjectionRows);

constexpr SettingsRow projectionGroup()
{
    SettingsRow row;
    row.type = kRowGroup;
    row.label = RowText::id(3191);
    row.rowId = kMeasurementRowProjection;
    row.description = RowText::id(3192);
    row.defaultValue = u"";
    row.children = &kProjectionTable;
    return row;
}

constexpr SettingsRow kAlignedRows[] = {projectionGroup()};
constexpr SettingsRowTable kAlignedTable = table(kAlignedRows);

// The block depends on the value under its key: writeMeasurementRows() sets 0 first, and
// writeProjection() sets 1, the minimum given here, once the projected values are in place.
constexpr SettingsRow alignedBlock()
{
    SettingsRow row;
    row.type = kRowCondition;
    row.key = kMeasurementKeyAligned;
    row.minimum = RowNumber::of(1);
    row.children = &kAlignedTable;
    return row;
}

constexpr SettingsRow kPositionRows[] = {
    pixelRow(3193, kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 0, 3194),
    pixelRow(3195, kMeasurementKeyDefinedY, kMeasurementRowDefinedY, 0, 3196),
    alignedBlock(),
};
constexpr SettingsRowTable kPositionTable = table(kPositionRows);

// The position rows are copied by value, so both tables carry the same keys and row ids and share
// one projection table through the child pointer. A row added to kPositionRows has to be added
// here as well.
constexpr SettingsRow kPanelRows[] = {
    valueRow(kRowText, 3197, kMeasurementKeyName, kMeasurementRowName, kRowReadOnly, nullptr, 3199),
    kPositionRows[0],
    kPositionRows[1],
    kPositionRows[2],
};
constexpr SettingsRowTable kPanelTable = table(kPanelRows, kMeasurementPanelRowTableId);

// The current measurement set: what a following panel shows. Main thread
// only.
Holder<IMeasurementSet>& currentSet()
{
    // Created on first use and shared by every following panel. Changes go through
    // setCurrentMeasurementSet(), because writing to the slot directly would skip the
    // announcement.
    static Holder<IMeasurementSet> slot;
    return slot;
}

ISfmPipeline* frontEndOf(const AppServices& services)
{
    return services.stores ? services.stores->sfmPipeline() : nullptr;
}

// On S_OK `out` is never null: a lookup that succeeds without delivering an input becomes E_FAIL,
// so callers use the input without a further check.
HRESULT inputOf(const AppServices& services, std::uint32_t inputId, Holder<ISfmInput>& out)
{
    ISfmPipeline* frontEnd = frontEndOf(services);
    if (!frontEnd)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(frontEnd->getInput(inputId, out.put()));
    return out ? S_OK : E_FAIL;
}

HRESULT imageSizeOf(const AppServices& services, std::uint32_t inputId, std::uint32_t& w, std::uint32_t& h)
{
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(inputOf(services, inputId, input));
    w = h = 0;
    VM_RETURN_IF_FAILED(input->getSize(&w, &h));
    // With at least one side above zero the larger side is above zero too, which the division in
    // measurementNormalised() relies on.
    return w == 0 && h == 0 ? E_UNEXPECTED : S_OK;
}

// The entries of a set in set order: {image, point}.
std::vector<MeasurementValues> entriesOf(IMeasurementSet* set)
{
    // The pairs are copied out, so callers can loop over them while other calls run, without
    // holding an iterator into the set. A null set gives an empty list.
    std::vector<MeasurementValues> out;
    if (!set)
        return out;
    MeasurementSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        out.push_back(it.node->value);
    return out;
}

// The projection rows of a triangulated point with both lists.
HRESULT writeProjection(IControlPointStore* store, IComponent* component, const ControlPoint& point,
                        std::uint32_t inputId, std::uint32_t w, std::uint32_t h, IPropertySet* values)
{
    // A confirmed measurement is preferred and the suggestions are searched only when there is
    // none. `at` is an index into whichever list `list` ends up pointing to, so the two must be
    // used together.
    const PointMeasurementList* list = point.measurements;
    std::int32_t at = findLastMeasurementOfImage(list, inputId);
    if (at < 0) {
        list = point.suggested;
        at = findLastMeasurementOfImage(list, inputId);
    }
    if (at < 0)
        return E_UNEXPECTED;
    CameraRecord camera{};
    // Fails when no camera is found for the image. The aligned key is then still 0 and the defined
    // position already written stays.
    VM_RETURN_IF_FAILED(findCameraByInputId(component, inputId, nullptr, &camera));
    ICameraModelProjector* projector = component->getCameraModelObject();
    if (!projector)
        return E_FAIL;
    double projected[3] = {};
    // The world position is read from the measurement list even when the entry was found among the
    // suggestions, which is why the caller requires both lists.
    projector->ProjectWorldPoint(camera, point.measurements->position, projected);
    const std::uint32_t m = std::max(w, h);
    VM_RETURN_IF_FAILED(
        values->SetInt32(kMeasurementKeyProjectedX, measurementPixel(static_cast<float>(projected[0]), w, m)));
    VM_RETURN_IF_FAILED(
        values->SetInt32(kMeasurementKeyProjectedY, measurementPixel(static_cast<float>(projected[1]), h, m)));
    const PointMeasurementEntry& entry = list->entries()[at];
    VM_RETURN_IF_FAILED(
        values->SetFloat(kMeasurementKeyError, store->reprojectionError(list, entry.x, entry.y, inputId)));
    // Written last, so a failure in any step above leaves the projection block marked as not
    // aligned.
    return values->SetInt32(kMeasurementKeyAligned, 1);
}

HRESULT writeDefinedPosition(IControlPointStore* store, std::int32_t pointId, std::uint32_t inputId, std::uint32_t w,
                             std::uint32_t h, IPropertySet* values)
{
    ImageMeasurement measurement{};
    // Anything but S_OK is passed on unchanged, success codes included, so the caller can tell a
    // position that was written from one that was not.
    const HRESULT read = getImageMeasurement(store, &measurement, nullptr, pointId, inputId);
    if (read != S_OK)
        return read;
    const std::uint32_t m = std::max(w, h);
    VM_RETURN_IF_FAILED(values->SetInt32(kMeasurementKeyDefinedX, measurementPixel(measurement.x, w, m)));
    return values->SetInt32(kMeasurementKeyDefinedY, measurementPixel(measurement.y, h, m));
}

std::int32_t storedPixel(IPropertySet* values, const char16_t* key) { return values->GetInt32(key, -1); }

// Null when there is no component list, no entry or no loaded component. writeMeasurementRows()
// accepts that and leaves the projection out.
Holder<IComponent> currentComponentOf(const AppServices& services)
{
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (services.components && SUCCEEDED(services.components->getComponent(-1, entry.put())) && entry &&
        FAILED(entry->getComponent(component.put())))
        component.reset();
    return component;
}

// Whether a change (a control-point set or a measurement set) concerns
// one of the entries.
bool changeTouches(IMeasurementSet* set, IUnknown* change)
{
    const std::vector<MeasurementValues> entries = entriesOf(set);
    // For a measurement set both image and point must match: {3, 7} matches {3, 7} but not {4, 7}.
    // Without an equal pair the answer is left to the set's own intersection test.
    if (IMeasurementSet* moved = borrowInterface<IMeasurementSet>(change)) {
        for (const MeasurementValues& other : entriesOf(moved))
            for (const MeasurementValues& mine : entries)
                if (mine.first == other.first && mine.second == other.second)
                    return true;
        return set->intersects(moved);
    }
    // A control-point set carries no images, so an entry counts as touched by its point id alone:
    // a change of point 7 concerns {3, 7} and {4, 7} alike.
    if (ISelectionSet* points = borrowInterface<IControlPointSet>(change))
        return std::any_of(entries.begin(), entries.end(),
                           [points](const MeasurementValues& e) { return points->containsId(e.second); });
    return false;
}

// A null key stands for the whole property set, as refresh() uses it; an edit names the one key it
// rewrote. The dispatch result is ignored, so a listener's failure does not stop the caller.
void announce(const AppServices& services, IPropertySet* values, const char16_t* key)
{
    if (!services.events || !values)
        return;
    SettingChange change{values, key};
    (void)services.events->dispatchAppEvent(kAppEventSettingChanged, &change);
}

} // namespace

const SettingsRowTable& measurementPanelRowTable() { return kPanelTable; }

const SettingsRowTable& measurementPositionRowTable() { return kPositionTable; }

// Both axes are scaled by the larger side, but each is shifted by half of its own. In a 4000 by
// 3000 image x = 0.25 gives 1000 + 2000 = 3000, and y = -0.125 gives -500 + 1500 = 1000.
std::int32_t measurementPixel(float normalised, std::uint32_t side, std::uint32_t larger)
{
    const float value = normalised * static_cast<float>(larger) + static_cast<float>(side) * 0.5f;
    // Far outside any image (or not a number): the nearest end of the
    // integers, never an undefined conversion.
    if (!(std::fabs(value) < 2147483520.0f))
        return std::isnan(value) ? 0 : (value < 0 ? INT32_MIN : INT32_MAX);
    // The cast drops the fraction toward zero, so 3000.6 shows as 3000 and -0.7 shows as 0.
    return static_cast<std::int32_t>(value);
}

// `larger` must not be zero. Pixel 3000 on the 4000 side gives (3000 - 2000) / 4000 = 0.25. The
// fraction cut off by measurementPixel() does not come back, so a position read as 3000.6 returns
// as exactly 3000.
float measurementNormalised(std::int32_t pixel, std::uint32_t side, std::uint32_t larger)
{
    return (static_cast<float>(pixel) - static_cast<float>(side) / 2.0f) / static_cast<float>(larger);
}

HRESULT writeMeasurementRows(const AppServices& services, IComponent* component, std::int32_t pointId,
                             std::uint32_t inputId, IPropertySet* values, bool withName)
{
    if (!values)
        return E_INVALIDARG;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(inputOf(services, inputId, input));
    if (withName)
        VM_RETURN_IF_FAILED(values->SetString(kMeasurementKeyName, input->getPath() ? input->getPath() : u""));
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    VM_RETURN_IF_FAILED(input->getSize(&w, &h));
    Holder<IControlPointStore> store;
    if (!services.stores || FAILED(services.stores->getControlPointStore(store.put())) || !store)
        return E_FAIL;
    // Held until the function returns, because `point` and its lists are read straight from the
    // store, also inside writeProjection(). It is declared after `store`, so it is released before
    // the store reference is.
    ControlPointStoreLock lock(store.get());
    const HRESULT defined = writeDefinedPosition(store.get(), pointId, inputId, w, h, values);
    if (defined != S_OK)
        return defined;
    // Clears the mark left by an earlier entry or fill, so each exit below that writes no
    // projection also hides the block.
    VM_RETURN_IF_FAILED(values->SetInt32(kMeasurementKeyAligned, 0));
    const std::int32_t index = store->findControlPointById(pointId);
    const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    // A point that is not triangulated, or no component at all, is an ordinary state: the defined
    // position is shown and the result is S_OK.
    if (!component || !point || !point->triangulated || !point->measurements || !point->suggested)
        return S_OK;
    return writeProjection(store.get(), component, *point, inputId, w, h, values);
}

HRESULT editMeasurementPosition(const AppServices& services, IPropertySet* values, const char16_t* key,
                                std::uint32_t rowId, std::int32_t pointId, std::uint32_t inputId)
{
    if (!values || !key)
        return E_INVALIDARG;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    VM_RETURN_IF_FAILED(imageSizeOf(services, inputId, w, h));
    const std::int32_t typed = values->GetInt32(key, -1);
    // A missing value reads as -1 and is treated like a typed negative number, so it becomes 0.
    const std::int32_t v = std::max<std::int32_t>(typed, 0);
    const bool horizontal = rowId == kMeasurementRowDefinedX;
    // Compared in 64 bits because the sides are unsigned and the value is signed. In an image 4000
    // wide, 5000 becomes 4000, which is the right edge and normalises to 0.5. Any row id other
    // than the x row counts as y.
    const auto clamped = static_cast<std::int32_t>(std::min<std::int64_t>(v, horizontal ? w : h));
    // The coordinate that was not edited comes from the property set, not from the store. It is
    // therefore a whole pixel, and editing x also moves y to the pixel shown.
    const std::int32_t x = horizontal ? clamped : storedPixel(values, kMeasurementKeyDefinedX);
    const std::int32_t y = horizontal ? storedPixel(values, kMeasurementKeyDefinedY) : clamped;
    // Only a value that the clamp changed is written back (a negative one
    // that the row let through included).
    if (clamped != typed) {
        VM_RETURN_IF_FAILED(values->SetInt32(key, clamped));
        announce(services, values, key);
    }
    Holder<IControlPointStore> store;
    if (!services.stores || FAILED(services.stores->getControlPointStore(store.put())) || !store)
        return S_FALSE;
    std::uint32_t suggested = 0;
    // Only the suggestion flag is wanted here, to choose between the two commands below. If the
    // measurement has gone, no command is submitted, though a clamped value has already been
    // written back.
    if (getImageMeasurement(store.get(), nullptr, &suggested, pointId, inputId) != S_OK)
        return S_FALSE;
    const std::uint32_t m = std::max(w, h);
    const float nx = measurementNormalised(x, w, m);
    const float ny = measurementNormalised(y, h, m);
    if (suggested) {
        // The slot is -1 when no editor shows this measurement, and the cast passes that on as
        // 0xFFFFFFFF.
        const std::int32_t slot = editorSlotOfMeasurement(services, inputId, pointId);
        return submitValidateSuggestionCommand(services, pointId, inputId, static_cast<std::uint32_t>(slot), nx, ny);
    }
    return submitMoveMeasurement(services, inputId, pointId, nx, ny);
}

std::int32_t editorSlotOfMeasurement(const AppServices& services, std::uint32_t inputId, std::int32_t pointId)
{
    EditorToolSummary summary;
    getCameraToolInfo(services.views.get(), summary);
    // The summary holds the image ids of all slots first, then their point ids in the same order.
    // The sign test comes before the cast, so a slot holding -1 cannot match an input id of
    // 0xFFFFFFFF.
    for (std::size_t slot = 0; slot < kEditorToolSlotCount; ++slot)
        if (summary[slot] >= 0 && static_cast<std::uint32_t>(summary[slot]) == inputId &&
            summary[kEditorToolSlotCount + slot] == pointId)
            return static_cast<std::int32_t>(slot);
    return -1;
}

HRESULT getCurrentMeasurementSet(IMeasurementSet** out) { return copyCurrentPanelSet(currentSet(), out); }

void setCurrentMeasurementSet(const AppServices& services, IMeasurementSet* set)
{
    replaceCurrentPanelSet(currentSet(), set, services, kMeasurementSetChangedEvent);
}

// No set and an empty set differ: -1 takes the plain title, while 0 falls through to the numbered
// one with a count of 0.
std::u16string followingMeasurementsTitle(std::int64_t count)
{
    if (count < 0)
        return panelTitleText(kFollowingNone, u"Selected measurement(s)");
    if (count == 1)
        return panelTitleText(kFollowingOne, u"Selected measurement");
    const auto n = static_cast<std::uint32_t>(count);
    return panelTitleWithNumber(kFollowingMany, "count", n, u"Selected " + panelTitleDigits(n) + u" measurements");
}

// One path gives just its file name. Two give the count followed by the names, such as "2
// measurements, a.jpg, b.jpg"; an empty list gives the count 0 alone.
std::u16string ownMeasurementsTitle(const std::vector<std::u16string>& paths)
{
    if (paths.size() == 1)
        return fileNamePartOf(paths[0].c_str());
    const auto n = static_cast<std::uint32_t>(paths.size());
    std::u16string text = panelTitleWithNumber(kOwnMany, "count", n, panelTitleDigits(n) + u" measurements");
    for (const std::u16string& path : paths)
        text += u", " + fileNamePartOf(path.c_str());
    return text;
}

// --- The panel ----------------------------------------------------------------

HRESULT MeasurementPanel::init(const AppServices& services, IMeasurementSet* set, bool follow)
{
    // The services and the set have to be in place before fill(), which reads both. When
    // following, own_ stays empty, and that alone marks the panel as following.
    services_ = services;
    if (follow)
        setCurrentMeasurementSet(services, set);
    else
        own_.retain(set);
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    return fill();
}

Holder<IMeasurementSet> MeasurementPanel::shownSet() const
{
    Holder<IMeasurementSet> shown;
    if (own_)
        shown.retain(own_.get());
    else
        (void)getCurrentMeasurementSet(shown.put());
    return shown;
}

HRESULT MeasurementPanel::fill()
{
    if (!values_)
        return E_FAIL;
    // Cleared before the set is looked at, so an emptied selection does not leave the previous
    // measurement's values behind.
    VM_RETURN_IF_FAILED(values_->Clear());
    Holder<IMeasurementSet> shown = shownSet();
    const std::vector<MeasurementValues> entries = entriesOf(shown.get());
    // 1 is a success code, so callers that test with FAILED carry on with an empty panel.
    if (entries.empty())
        return 1;
    Holder<IComponent> component = currentComponentOf(services_);
    // Every entry writes to the same keys, so a later entry overwrites an earlier one. The first
    // failure ends the loop and keeps what was written so far.
    for (const MeasurementValues& entry : entries)
        VM_RETURN_IF_FAILED(writeMeasurementRows(services_, component.get(), static_cast<std::int32_t>(entry.second),
                                                 entry.first, values_.get(), true));
    return S_OK;
}

HRESULT MeasurementPanel::title(std::u16string& out) const
{
    Holder<IMeasurementSet> shown = shownSet();
    if (!own_) {
        // A following title depends only on the count, so no image has to be looked up for it.
        out = followingMeasurementsTitle(shown ? static_cast<std::int64_t>(shown->count()) : -1);
        return S_OK;
    }
    std::vector<std::u16string> paths;
    for (const MeasurementValues& entry : entriesOf(shown.get())) {
        Holder<ISfmInput> input;
        // One image that cannot be found fails the whole title; refreshTitle() then leaves the
        // panel's name as it was.
        VM_RETURN_IF_FAILED(inputOf(services_, entry.first, input));
        paths.emplace_back(input->getPath() ? input->getPath() : u"");
    }
    out = ownMeasurementsTitle(paths);
    return S_OK;
}

HRESULT MeasurementPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(values_.get(), out); }

HRESULT MeasurementPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

// The table has static storage, so the pointer stays valid after the set or the panel is gone.
const SettingsRowTable* MeasurementPanel::getPanelRowTable() { return shownSet() ? &kPanelTable : nullptr; }

HRESULT MeasurementPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    Holder<IMeasurementSet> shown = shownSet();
    const std::vector<MeasurementValues> entries = entriesOf(shown.get());
    // With several entries the shared rows do not say which measurement is meant, so an edit is
    // accepted only for a set of exactly one.
    if (!key || entries.size() != 1)
        return S_OK;
    return editMeasurementPosition(services_, values_.get(), key, rowId, static_cast<std::int32_t>(entries[0].second),
                                   entries[0].first);
}

void MeasurementPanel::refreshTitle(IStackPanel* panel)
{
    std::u16string text;
    if (panel && title(text) == S_OK)
        (void)panel->setNameText(text.c_str());
}

HRESULT MeasurementPanel::refresh(IStackPanel* panel, bool* redraw)
{
    const HRESULT filled = fill();
    // pin() clears this flag, so a panel pinned there is retitled and redrawn here. While the flag
    // is set, only the values are refilled and announced.
    if (panel && !(panel->getFlags() & kPanelPinStyle)) {
        if (redraw)
            *redraw = true;
        refreshTitle(panel);
    }
    // Announced even when fill() failed or found nothing, because the property set was cleared and
    // listeners would otherwise keep showing old values.
    announce(services_, values_.get(), nullptr);
    return filled;
}

HRESULT MeasurementPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    // The reference keeps the set alive for the whole call, even if the current slot is replaced
    // meanwhile.
    Holder<IMeasurementSet> shown = shownSet();
    auto* change = static_cast<IUnknown*>(data);
    switch (code) {
    case kMeasurementPanelPointsChanged:
        // Here the change data is required: without it, or without a set, nothing is refreshed.
        return change && shown && changeTouches(shown.get(), change) ? refresh(panel, redraw) : S_OK;
    case kMeasurementPanelAdded:
    case kMeasurementPanelRemoved:
        // The data is not examined, so any addition or removal refreshes a panel whose set is not
        // empty.
        return shown && shown->count() > 0 ? refresh(panel, redraw) : S_OK;
    case kMeasurementPanelMoved:
        // The reverse default of the points event: the refresh is skipped only when the change is
        // known to miss the shown set. Missing data, or no set, still refreshes.
        return change && shown && !changeTouches(shown.get(), change) ? S_OK : refresh(panel, redraw);
    // Only the title text depends on the language here, so the values are not read again.
    case kMeasurementPanelLanguage:
        refreshTitle(panel);
        if (redraw)
            *redraw = true;
        return S_OK;
    default:
        return S_OK;
    }
}

void MeasurementPanel::pin(IStackPanel* panel)
{
    Holder<IMeasurementSet> current;
    (void)getCurrentMeasurementSet(current.put());
    // Read before own_ is assigned, since following is defined by own_ being empty.
    const bool wasFollowing = !own_;
    own_ = std::move(current);
    // The slot is released only after own_ holds the set. When the change is announced, this panel
    // already shows its own set and does not turn empty.
    if (wasFollowing)
        setCurrentMeasurementSet(services_, nullptr);
    if (panel) {
        // Comes after own_ is filled, so title() gives the file names instead of the following
        // title.
        refreshTitle(panel);
        panel->setFlags(panel->getFlags() & ~kPanelPinStyle);
    }
}

bool MeasurementPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    if (button == kPanelPinButton) {
        // Closing a pinned panel leaves the slot alone, because the current set may belong to
        // another, following panel.
        pin(panel);
    } else if (button == kPanelCloseButton && !own_) {
        Holder<IMeasurementSet> current;
        // Cleared only when there is a set, so closing an empty panel announces no change. The
        // result is false for every button, pin and close included.
        if (getCurrentMeasurementSet(current.put()) == S_OK)
            setCurrentMeasurementSet(services_, nullptr);
    }
    return false;
}

HRESULT createMeasurementPanel(MeasurementPanel** out, const AppServices& services, IMeasurementSet* set, bool follow)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<MeasurementPanel> panel(new (std::nothrow) MeasurementPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    const HRESULT filled = panel->init(services, set, follow);
    // A failed fill is accepted once the property set exists: the panel is returned with whatever
    // rows could be written. Only a panel without a property set is given up.
    if (FAILED(filled) && !panel->values())
        return filled;
    *out = panel.detach();
    return S_OK;
}

HRESULT openMeasurementPanel(const AppServices& services, IMeasurementSet* set)
{
    // Checked before anything else, so the current set is not replaced when there is no queue to
    // open the panel through.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<MeasurementPanel> panel;
    std::u16string title;
    HRESULT hr = createMeasurementPanel(panel.put(), services, set, true);
    if (SUCCEEDED(hr))
        hr = panel->title(title);
    Holder<ITask> task;
    if (SUCCEEDED(hr))
        hr = createOpenPanelTaskByName(task.put(), title.c_str(), kMeasurementPanelId, panel.get());
    // init() may already have made `set` the current one, so a failure here has to clear the slot
    // as well as close the panel.
    if (FAILED(hr)) {
        (void)closeMeasurementPanel(services);
        return hr;
    }
    return services.queues->postMainTask(task.get());
}

HRESULT closeMeasurementPanel(const AppServices& services)
{
    // The slot is emptied at once, while the panel closes later in a main-queue call. A following
    // panel still open in between finds no set and returns a null row table. The posted call
    // captures nothing, so it does not depend on the lifetime of `services`.
    setCurrentMeasurementSet(services, nullptr);
    return postMainCall(services.queues.get(), [] { return closeSettingsPanelByIdentity(kMeasurementPanelId); });
}

} // namespace vm
