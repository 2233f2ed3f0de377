/*
 * Keeps the region's box in the scene and the rows of its settings panel in step, in both
 * directions. An edited row arrives at onRowChanged, and the settings are turned into a matrix
 * that an undoable command on the main queue gives to the box. A box moved by other means arrives
 * at onNodeChanged and is read back into the settings store. counter_ holds the number of the
 * panel's own moves still to be notified, so that these are not read back. Services must be set
 * and the box listened to before initRegionCoordinatePanel, as createRegionCoordinatePanel does.
 */
#include "applications/ui/panels/region_coordinate_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/ui/panels/ortho_direction.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "applications/ui/panels/settings_stack_panels.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace vm {

namespace {

using row_makers::table;

// Live region panels; see openRegionPanelCount.
std::int32_t gOpenRegionPanels = 0;

// These four keys are filled from the application's settings when the store has no coordinate
// system yet. The first also selects the centre rows: 0 shows x, y and z, 1 shows latitude,
// longitude and altitude.
constexpr char16_t kCoordInputKey[] = u"mvsRR_COORDInput";
constexpr char16_t kCoordProjectionKey[] = u"mvsRR_COORDProjection";
constexpr char16_t kCoordPrimeMeridianKey[] = u"mvsRR_COORDPrimeMeridian";
constexpr char16_t kCoordUnitsKey[] = u"mvsRR_COORDUnits";

// The work coordinate system of the application's settings, and the region
// keys it is copied into.
struct WorkKey {
    const char16_t* from;
    const char16_t* to;
};
// Texts only. The input kind is an integer, so initCoordinateSettingsFromWork copies it separately
// through kWorkInputKey.
constexpr WorkKey kWorkTexts[] = {
    {u"CoordinateSystemWorkType", kRegionCoordTypeKey},
    {u"CoordinateSystemWork", kRegionCoordKey},
    {u"CoordinateSystemWorkProjection", kCoordProjectionKey},
    {u"CoordinateSystemWorkPrimeMeridian", kCoordPrimeMeridianKey},
    {u"CoordinateSystemWorkUnits", kCoordUnitsKey},
};
constexpr char16_t kWorkInputKey[] = u"CoordinateSystemWorkInput";

constexpr SettingsRow valueRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t rowId,
                               RowText defaultValue, const char16_t* description)
{
    return row_makers::valueRow(type, label, key, rowId, 0, defaultValue, description);
}

constexpr SettingsRow doubleRow(const char16_t* label, const char16_t* key, std::uint32_t rowId,
                                const char16_t* description)
{
    return valueRow(kRowDouble, label, key, rowId, u"0", description);
}

// `children` shown while `key` holds `value`, `defaultText` when unset.
constexpr SettingsRow condition(const char16_t* key, std::int32_t value, const char16_t* defaultText,
                                const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowCondition;
    row.key = key;
    // Minimum and maximum are equal, so the range admits one value: condition(kCoordInputKey, 1,
    // ...) matches from 1 to 1. With the default "0" an unset key matches the condition for 0
    // instead.
    row.minimum = RowNumber::of(value);
    row.maximum = row.minimum;
    row.defaultValue = defaultText;
    row.children = children;
    return row;
}

// The groups made here share the row id kRegionGroupRow, so the id does not tell one from another.
constexpr SettingsRow group(const char16_t* label, const char16_t* description, const SettingsRowTable* children)
{
    return row_makers::groupRow(label, kRegionGroupRow, description, children);
}

// An empty table for a condition that has nothing to show. Its row pointer is null, which
// tableHoldsKey tests before walking.
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};

constexpr SettingsRow kCoordRows[] = {
    valueRow(kRowCoordinateSystem, u"Coordinate system", kRegionCoordKey, kRegionCoordRow, {}, u"Coordinate system"),
};
// The tables are built from the leaves up, because a row holds the address of its child table and
// that table must be declared first.
constexpr SettingsRowTable kCoordTable = table(kCoordRows);

constexpr SettingsRow kPlainCentreRows[] = {
    doubleRow(u"x", kRegionPosXKey, kRegionPosXRow, u"X coordinate of the box centre"),
    doubleRow(u"Y", kRegionPosYKey, kRegionPosYRow, u"Y coordinate of the box centre"),
    doubleRow(u"Z", kRegionPosZKey, kRegionPosZRow, u"Z coordinate of the box centre"),
};
constexpr SettingsRowTable kPlainCentreTable = table(kPlainCentreRows);

// Altitude uses the same key and row id as Z in the plain rows. The conditions in kCentreRows show
// one set at a time, and the value carries over between them. Latitude and longitude are texts
// under keys of their own.
constexpr SettingsRow kGeographicCentreRows[] = {
    valueRow(kRowText, u"Latitude", kRegionPosLatKey, kRegionPosLatRow, {}, u"Latitude of the box centre"),
    valueRow(kRowText, u"Longitude", kRegionPosLonKey, kRegionPosLonRow, {}, u"Longitude of the box centre"),
    doubleRow(u"Altitude", kRegionPosZKey, kRegionPosZRow, u"Altitude of the box centre"),
};
constexpr SettingsRowTable kGeographicCentreTable = table(kGeographicCentreRows);

constexpr SettingsRow kCentreRows[] = {
    condition(kCoordInputKey, 0, u"0", &kPlainCentreTable),
    condition(kCoordInputKey, 1, u"0", &kGeographicCentreTable),
};
constexpr SettingsRowTable kCentreTable = table(kCentreRows);

// Yaw, pitch and roll are stored under the Y, X and Z keys, in that order.
// resetRotationsForProjectionType goes by these keys.
constexpr SettingsRow kRotationRows[] = {
    doubleRow(u"Yaw", kRegionRotYKey, kRegionYawRow, u"Yaw angle (rotation around y axis)"),
    doubleRow(u"Pitch", kRegionRotXKey, kRegionPitchRow, u"Pitch angle (rotation around x axis)"),
    doubleRow(u"Roll", kRegionRotZKey, kRegionRollRow, u"Roll angle (rotation around z axis)"),
};
constexpr SettingsRowTable kRotationTable = table(kRotationRows);

constexpr SettingsRow kSizeRows[] = {
    doubleRow(u"Depth", kRegionScaleXKey, kRegionScaleXRow, u"Depth of the box (Size in x dimension)"),
    doubleRow(u"Width", kRegionScaleYKey, kRegionScaleYRow, u"Width of the box (Size in y dimension)"),
    doubleRow(u"Height", kRegionScaleZKey, kRegionScaleZRow, u"Height of the box (Size in z dimension)"),
};
constexpr SettingsRowTable kSizeTable = table(kSizeRows);

// The coordinate system row appears when the display key is 1 or unset.
// updateRegionCoordinateSystem writes that key from the component's georeferenced flag.
constexpr SettingsRow kRegionRows[] = {
    condition(kRegionDisplayCoordSystemKey, 0, u"1", &kNoRows),
    condition(kRegionDisplayCoordSystemKey, 1, u"1", &kCoordTable),
    group(u"Centre", u"Box centre", &kCentreTable),
    group(u"Rotation", u"Box rotation", &kRotationTable),
    group(u"Size", u"Box size", &kSizeTable),
};

// Searches the rows depth first and compares keys by their text. Tables nested deeper than level 8
// are not searched, which also ends the walk if tables ever refer to each other in a circle.
bool tableHoldsKey(const SettingsRowTable* rows, std::u16string_view key, int depth)
{
    if (!rows || !rows->rows || depth > 8)
        return false;
    for (std::uint32_t i = 0; i < rows->count; ++i) {
        const SettingsRow& row = rows->rows[i];
        // The key of a condition is one it tests, not one it edits, so it does not count.
        // kCoordInputKey is thus not found in kRegionRows, while kRegionPosLatKey is, through the
        // Centre group and then a condition, whether or not that condition holds.
        if (row.type != kRowCondition && row.key && key == row.key)
            return true;
        // The children of the three choice types are not walked as setting rows.
        if (row.type != kRowIntegerChoice && row.type != kRowFloatChoice && row.type != kRowTextChoice &&
            tableHoldsKey(row.children, key, depth + 1))
            return true;
    }
    return false;
}

// Compares the texts, not the pointers. Null equals nothing, not even another null.
bool sameKey(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == b; }

// The store's text of `key`, "ERROR" (string 4502) when it has none.
std::u16string textOrError(IPropertySet* store, const char16_t* key)
{
    if (const char16_t* text = store->GetString(key, nullptr))
        return text;
    StringHolder error;
    // The returned string is built as a copy before `error` goes out of scope.
    return loadLocalizedString(kRegionNoValueText, error, u"ERROR");
}

} // namespace

const SettingsRowTable kRegionCoordinateRows = table(kRegionRows, kRegionRowTableId);

const SettingsRowTable* regionRowTable() { return &kRegionCoordinateRows; }

// Counts panels from their first initialisation with a box until their destruction, so one whose
// initialisation failed later on still counts while it lives.
std::int32_t openRegionPanelCount() { return gOpenRegionPanels; }

HRESULT postRegionPanelClose(const AppServices& services, std::int32_t typeId)
{
    // The call runs later on the main queue, so it captures the type by value and looks up the
    // panel host only then. If there is no settings stack at that time, it answers S_FALSE.
    return postMainCall(services.queues.get(), [typeId] {
        auto* stack = dynamic_cast<SettingsStackPanels*>(panelHost());
        return stack ? stack->closePanelByType(typeId) : S_FALSE;
    });
}

RegionCoordinatePanel::~RegionCoordinatePanel()
{
    // A panel that never got as far as being counted must not lower the count.
    if (counted_)
        --gOpenRegionPanels;
}

void RegionCoordinatePanel::setRegionServices(const AppServices& services, std::function<HRESULT()> closePanel)
{
    services_ = services;
    closePanel_ = std::move(closePanel);
}

HRESULT RegionCoordinatePanel::initRegionCoordinatePanel(ISceneNode* box, IPropertySet* store)
{
    if (!box)
        return E_INVALIDARG;
    box_.retain(box);
    // Initialising the same panel again must not count it twice.
    if (!counted_) {
        counted_ = true;
        ++gOpenRegionPanels;
    }
    counter_ = 0;
    // Without a store of its own the panel edits the user settings directly.
    if (store)
        store_.retain(store);
    else
        store_.retain(services_.settings ? services_.settings->userSettings() : nullptr);
    if (!store_)
        return E_INVALIDARG;
    // Comes before updateRegionCoordinateSystem, which builds the coordinate system from a key
    // that this step may fill.
    VM_RETURN_IF_FAILED(initCoordinateSettingsFromWork());
    if (services_.components) {
        entry_.reset();
        component_.reset();
        // Having no current component is not an error at this point. component_ stays null, the
        // next step does nothing, and readBoxIntoSettings then ends the initialisation with
        // E_INVALIDARG.
        if (SUCCEEDED(services_.components->getCurrentComponent(entry_.put())) && entry_)
            VM_RETURN_IF_FAILED(entry_->getComponent(component_.put()));
    }
    VM_RETURN_IF_FAILED(updateRegionCoordinateSystem());
    bool changed = false;
    VM_RETURN_IF_FAILED(readBoxIntoSettings(&changed));
    // `changed` is true only when an angle beyond the tolerance was set to zero. Otherwise the
    // settings describe the box as it stands, and no move or undo step is needed.
    if (!changed)
        return S_OK;
    // Raised before the command is submitted, because the move may run, and be notified, within
    // that call.
    ++counter_;
    return applySettingsToBox();
}

bool RegionCoordinatePanel::undoingOrRedoing()
{
    Holder<ITaskExecutor> executor;
    if (!services_.queues || FAILED(services_.queues->getTaskExecutor(executor.put())) || !executor)
        return false;
    // Relies on the order of the executor's states: those above kExecutorExecuting are taken as
    // undo or redo. With no executor the answer is false.
    return executor->GetState() > kExecutorExecuting;
}

HRESULT RegionCoordinatePanel::submitToMainQueue(ITask* task)
{
    Holder<ITaskExecutor> executor;
    if (!services_.queues)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(services_.queues->getTaskExecutor(executor.put()));
    return executor ? executor->Submit(task) : E_UNEXPECTED;
}

HRESULT RegionCoordinatePanel::initCoordinateSettingsFromWork()
{
    // A store that already names a coordinate system keeps it, so earlier choices are not
    // overwritten. During undo or redo nothing is written either.
    if (undoingOrRedoing() || store_->GetString(kRegionCoordKey, nullptr))
        return S_OK;
    IPropertySet* application = services_.settings ? services_.settings->userSettings() : nullptr;
    // When the panel works on the user settings themselves, there is no second store to copy from.
    if (!application || application == store_.get())
        return S_OK;
    // A text the application does not have is skipped, and the store keeps what it holds under
    // that key.
    for (const WorkKey& key : kWorkTexts)
        if (const char16_t* text = application->GetString(key.from, nullptr))
            VM_RETURN_IF_FAILED(store_->SetString(key.to, text));
    return store_->SetInt32(kCoordInputKey, application->GetInt32(kWorkInputKey, 0));
}

HRESULT RegionCoordinatePanel::updateRegionCoordinateSystem()
{
    if (!component_)
        return S_OK;
    // Dropped first, so a component that is not georeferenced leaves no coordinate system behind.
    system_.reset();
    const bool georeferenced = (component_->getFlags() & kComponentGeoreferenced) != 0;
    if (georeferenced)
        VM_RETURN_IF_FAILED(
            CreateCoordinateSystem(store_->GetString(kRegionCoordKey, kRegionDefaultDefinition), system_.put()));
    else
        VM_RETURN_IF_FAILED(store_->SetInt32(kOrthoCommandTypeKey, 0));
    // Shows the coordinate system row for a georeferenced component and hides it for any other.
    return store_->SetUInt32(kRegionDisplayCoordSystemKey, georeferenced ? 1 : 0);
}

// Turns the box's local transform into region parameters, stated in the stored coordinate system,
// and writes them to the store. The box itself is not moved. A true `*changed` tells the caller
// that the settings no longer match the box and must be applied to it.
HRESULT RegionCoordinatePanel::readBoxIntoSettings(bool* changed)
{
    if (changed)
        *changed = false;
    if (!component_)
        return E_INVALIDARG;
    if (!box_)
        return E_UNEXPECTED;
    const float* local = box_->getLocalTransform();
    if (!local)
        return E_UNEXPECTED;
    Matrix4 box{};
    for (int k = 0; k < 16; ++k)
        box.m[k] = local[k];
    // A missing text is passed on as the "ERROR" string, so the conversion below gets a text and
    // not a null pointer.
    const std::u16string definition = textOrError(store_.get(), kRegionCoordKey);
    const std::u16string name = textOrError(store_.get(), kRegionCoordTypeKey);
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(component_.get(), frame));
    RegionParameters params{};
    VM_RETURN_IF_FAILED(resetRegionParameters(params));
    VM_RETURN_IF_FAILED(
        regionParametersFromBox(params, frame, box, frame.georeferenced, definition.c_str(), name.c_str()));
    VM_RETURN_IF_FAILED(writeRegionParametersToSettings(params, store_.get()));
    // Must follow the writing, since it examines the angles just stored. The announcement comes
    // last, so listeners find the final values.
    VM_RETURN_IF_FAILED(resetRotationsForProjectionType(changed));
    return postStoreChanged();
}

// Forces the angles that the projection type does not allow to zero. Top and side clear yaw and
// pitch but keep roll; map clears all three and also switches the region to the map coordinate
// system.
HRESULT RegionCoordinatePanel::resetRotationsForProjectionType(bool* changed)
{
    if (changed)
        *changed = false;
    const std::uint32_t type = store_->GetUInt32(kOrthoCommandTypeKey, kOrthoTypeArbitrary);
    // A null `changed` turns the reset off. onRegionBoxNotify uses this, so that the angles of a
    // box the user has turned are stored as they are.
    if (!changed || (type != kOrthoTypeTop && type != kOrthoTypeSide && type != kOrthoTypeMap))
        return S_OK;
    auto clear = [&](const char16_t* key) {
        // The tolerance decides only whether the box must move. The key is set to 0 in either
        // case, so a tiny angle vanishes without a move.
        if (std::fabs(store_->GetDouble(key, 0)) > kRegionAngleTolerance)
            *changed = true;
        return store_->SetDouble(key, 0);
    };
    VM_RETURN_IF_FAILED(clear(kRegionRotYKey));
    VM_RETURN_IF_FAILED(clear(kRegionRotXKey));
    if (type != kOrthoTypeMap)
        return S_OK;
    VM_RETURN_IF_FAILED(clear(kRegionRotZKey));
    // With the system already in place only the angles needed clearing; this is also where the
    // inner call of a re-read stops.
    if (std::u16string_view(store_->GetString(kRegionCoordKey, kRegionDefaultDefinition)) == kMapProjectionDefinition)
        return S_OK;
    VM_RETURN_IF_FAILED(store_->SetInt32(kRegionDisplayCoordSystemKey, 1));
    VM_RETURN_IF_FAILED(store_->SetString(kRegionCoordKey, kMapProjectionDefinition));
    VM_RETURN_IF_FAILED(store_->SetString(kRegionCoordTypeKey, kMapProjectionName));
    // The box again, now stated in the geographic system, once: the inner
    // reset finds the system set and stops there (a box that cannot be
    // stated in it is not re-read again and again).
    if (rereading_)
        return S_OK;
    rereading_ = true;
    // A flag of its own, because readBoxIntoSettings clears the one it is given. Passing `changed`
    // would lose a yaw already found and zeroed above, if the inner read reported no change.
    bool again = false;
    // The result is held instead of returned at once, so that rereading_ is cleared after a
    // failure too.
    const HRESULT hr = readBoxIntoSettings(&again);
    rereading_ = false;
    *changed = *changed || again;
    return hr;
}

// The way back from settings to scene: the store gives parameters, these give a region, and the
// region gives the matrix. It changes neither the box nor the store, so
// applyAnnouncedSettingsToBox can compare before it moves anything.
HRESULT RegionCoordinatePanel::boxMatrixFromSettings(Matrix4f& out)
{
    if (!component_ || !box_)
        return E_UNEXPECTED;
    const SimilarityTransform* similarity = component_->getSimilarity();
    RegionParameters params{};
    // A component without a similarity transform is treated as having the identity.
    VM_RETURN_IF_FAILED(readRegionParametersFromSettings(
        params, similarity ? *similarity : SimilarityTransform::identity(), store_.get()));
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(buildRegion(params, region.put()));
    return getRegionMatrix(region.get(), component_.get(), out);
}

// Does not touch counter_: a caller must have raised it by one for the notification this move will
// cause.
HRESULT RegionCoordinatePanel::submitBoxMatrix(const Matrix4f& matrix)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetTransformCommand(command.put(), box_.get(), matrix.m));
    VM_RETURN_IF_FAILED(submitToMainQueue(command.get()));
    // Remembered only once the command was accepted. The box may not have moved yet, so this is
    // how a move still in the queue is recognised.
    lastMove_ = matrix;
    hasLastMove_ = true;
    return S_OK;
}

HRESULT RegionCoordinatePanel::applySettingsToBox()
{
    Matrix4f matrix{};
    VM_RETURN_IF_FAILED(boxMatrixFromSettings(matrix));
    return submitBoxMatrix(matrix);
}

HRESULT RegionCoordinatePanel::applyAnnouncedSettingsToBox()
{
    Matrix4f matrix{};
    VM_RETURN_IF_FAILED(boxMatrixFromSettings(matrix));
    // The edit that announced the key has moved the box there already (or
    // its move is queued): a second move would be one the scene folds into
    // the first, and its count would swallow the next drag.
    const float* now = box_->getLocalTransform();
    // The comparison is byte for byte, so a difference in the last bit of one element counts as
    // another move.
    if ((hasLastMove_ && std::memcmp(lastMove_.m, matrix.m, sizeof matrix.m) == 0) ||
        (now && std::memcmp(now, matrix.m, sizeof matrix.m) == 0))
        return S_OK;
    // Counted only after the check above. A move that is skipped causes no notification, and its
    // count would stay behind.
    ++counter_;
    return submitBoxMatrix(matrix);
}

HRESULT RegionCoordinatePanel::postStoreChanged() { return postSettingsStoreChanged(services_, store_.get()); }

HRESULT RegionCoordinatePanel::onRegionValueChanged(const char16_t* key)
{
    if (!key)
        return S_OK;
    bool changed = false;
    // A new coordinate system restates the box in other numbers but leaves it in place, so it is
    // read again and moved only if angles were reset. For other keys the settings lead and the box
    // follows.
    if (sameKey(key, kRegionCoordKey)) {
        VM_RETURN_IF_FAILED(updateRegionCoordinateSystem());
        VM_RETURN_IF_FAILED(readBoxIntoSettings(&changed));
        if (!changed)
            return S_OK;
    } else {
        // A failed reset does not stop the edit: the box is still moved to what the store holds.
        const HRESULT reset = resetRotationsForProjectionType(&changed);
        if (SUCCEEDED(reset) && changed)
            VM_RETURN_IF_FAILED(postStoreChanged());
    }
    ++counter_;
    return applySettingsToBox();
}

// Rows hidden by a condition count as well, because the search does not evaluate conditions.
bool RegionCoordinatePanel::panelHoldsKey(const char16_t* key) { return key && tableHoldsKey(panelRows(), key, 0); }

void RegionCoordinatePanel::removeSceneWidgets()
{
    // While commands are being undone or redone, the scene tools are left as they are.
    if (!undoingOrRedoing())
        (void)deactivateSceneTools(services_.views.get(), kRegionWidgetLevel);
}

HRESULT RegionCoordinatePanel::closeOwnPanel()
{
    // The callback given at creation takes precedence. Without one, a close by panel type is
    // posted to the main queue.
    if (closePanel_)
        return closePanel_();
    return postRegionPanelClose(services_, panelType());
}

HRESULT RegionCoordinatePanel::listenToBox(ISceneNode* box)
{
    if (!box)
        return E_INVALIDARG;
    // Listening again to the same box adds no second listener, which would deliver each move twice
    // and upset counter_.
    if (listening_ && box == box_.get())
        return S_OK;
    // Must come before box_ is replaced, since stopListening removes the listener from the box
    // held there.
    stopListening();
    box_.retain(box);
    VM_RETURN_IF_FAILED(box->addListener(this, 0, kRegionBoxListenMask));
    // Set only after the box accepted the listener, so stopListening does not remove one that was
    // never added.
    listening_ = true;
    return S_OK;
}

void RegionCoordinatePanel::stopListening()
{
    if (box_ && listening_)
        (void)box_->removeListener(this);
    listening_ = false;
}

// The type behind `data` depends on the code, so it is cast only within the matching case. Codes
// not handled here are answered with S_OK.
HRESULT RegionCoordinatePanel::onRegionAppEvent(std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventSettingChanged: {
        const auto* change = static_cast<const SettingChange*>(data);
        // A change that names no store is taken to concern this one; a change in another store, or
        // of a key without a row here, is ignored.
        if (!change || !change->key || (change->store && change->store != store_.get()) || !panelHoldsKey(change->key))
            return S_OK;
        return applyAnnouncedSettingsToBox();
    }
    case kRegionRowsReleasedEvent:
        stopListening();
        return S_OK;
    case kRegionModelRemovedEvent:
        // The scene tools go first, then the panel that belongs to them.
        removeSceneWidgets();
        return closeOwnPanel();
    case kRegionStoreReplacedEvent: {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        // Follows the replacement only when the store being replaced is the one in use. Later
        // reads and writes then go to the new store.
        if (replaced && replaced->current && replaced->current == store_.get() && replaced->replacement)
            store_.retain(replaced->replacement);
        return S_OK;
    }
    default:
        return S_OK;
    }
}

HRESULT RegionCoordinatePanel::onRegionBoxNotify(std::uint32_t flags)
{
    // Tested before the move bit, so when both are set the panel closes and the box is not read.
    if (flags & kRegionBoxToolClosed)
        return closeOwnPanel();
    if (!(flags & kRegionBoxMoved))
        return S_OK;
    // Each move the panel submits raises the counter, and its notification lowers it again. A row
    // edit takes it from 0 to 1 and its notification back to 0 with nothing read; the next drag
    // finds 0 and is read into the settings.
    if (counter_ > 0) {
        --counter_;
        return S_OK;
    }
    return readBoxIntoSettings(nullptr);
}

HRESULT RegionCoordinatePanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(store_.get(), out); }

HRESULT RegionCoordinatePanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT RegionCoordinatePanel::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    return onRegionValueChanged(key);
}

HRESULT RegionCoordinatePanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* redraw)
{
    // The stack is not asked to redraw for the events handled here.
    if (redraw)
        *redraw = false;
    return onRegionAppEvent(code, data);
}

bool RegionCoordinatePanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // Buttons are not handled by this panel; the result is still set, so the caller does not read
    // an unset value.
    return false;
}

HRESULT RegionCoordinatePanel::checkRowText(const char16_t*, std::uint32_t, const char16_t*, std::u16string*)
{
    // Every text is accepted, and the output string is left untouched.
    return S_OK;
}

HRESULT RegionCoordinatePanel::onNodeChanged(ISceneNode* /*node*/, std::int32_t /*cookie*/, std::uint32_t bits)
{
    // The node and cookie are not needed, as the panel listens to one box at a time.
    return onRegionBoxNotify(bits);
}

// On success the caller owns the panel's reference. Once `out` has passed the null test, a failure
// leaves `*out` null.
HRESULT createRegionCoordinatePanel(RegionCoordinatePanel** out, const AppServices& services, ISceneNode* box,
                                    IPropertySet* store, std::function<HRESULT()> closePanel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!box)
        return E_INVALIDARG;
    Holder<RegionCoordinatePanel> panel(new (std::nothrow) RegionCoordinatePanel);
    if (!panel)
        return E_OUTOFMEMORY;
    // Needed before the initialisation, which takes the settings, the component and the task
    // queues from the services.
    panel->setRegionServices(services, std::move(closePanel));
    // Listening before the first move, so that a move run at once is
    // uncounted by its own notification.
    VM_RETURN_IF_FAILED(panel->listenToBox(box));
    const HRESULT hr = panel->initRegionCoordinatePanel(box, store);
    if (FAILED(hr)) {
        // The listener is taken off before the holder lets go of the panel, so the box does not go
        // on notifying a panel that was given up.
        panel->stopListening();
        return hr;
    }
    *out = panel.detach();
    return S_OK;
}

} // namespace vm
