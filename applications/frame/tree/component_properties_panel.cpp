/*
 * Fills a value store from a component entry and supplies the row tables that show the store by
 * key. Statistics make a round trip: getPanelSettings starts a background task, which posts a
 * second task to the main queue, and that one calls applyStatistics. A request number ties each
 * result to the request it answers. An edited name arrives through onRowChanged, and rename reads
 * it from the store, writes it to the entry and announces the outcome. init has to succeed before
 * the other methods are used, since they rely on entry_ and values_ without testing them.
 */
#include "applications/frame/tree/component_properties_panel.h"

#include "applications/alignment/engine/alignment_run_record.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/settings/panel_header.h"
#include "applications/ui/time_texts.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace vm {

namespace {

constexpr std::uint16_t kReadOnly = rowFlagBits(kRowReadOnly);

// The base of the value-row builders, constexpr so that the tables below are constants. A text row
// is read-only unless the caller passes other flags; the name row passes 0, which is what makes it
// editable.
constexpr SettingsRow textRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId, RowText description,
                              std::uint16_t flags = kReadOnly, RowText defaultValue = u"")
{
    SettingsRow row;
    row.label = RowText::id(label);
    row.key = key;
    row.rowId = rowId;
    row.type = kRowText;
    row.flags = flags;
    row.defaultValue = defaultValue;
    row.description = description;
    return row;
}

constexpr SettingsRow typedRow(std::uint16_t type, std::uint32_t label, const char16_t* key, std::uint32_t rowId,
                               RowText description, RowText defaultValue)
{
    SettingsRow row = textRow(label, key, rowId, description, kReadOnly, defaultValue);
    row.type = type;
    return row;
}

constexpr SettingsRow intRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId, RowText description = {})
{
    return typedRow(kRowSignedInteger, label, key, rowId, description, u"0");
}

constexpr SettingsRow boolRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId, std::uint32_t description)
{
    return typedRow(kRowBoolean, label, key, rowId, RowText::id(description), u"false");
}

// The default is the same string id that writeStatisticsRows stores while a result is outstanding,
// so both ways of having no number read alike.
constexpr SettingsRow statisticsRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId,
                                    std::uint32_t description)
{
    return textRow(label, key, rowId, RowText::id(description), kReadOnly, RowText::id(kProcessingText));
}

// A group has no key and so no value of its own in the store. It keeps only the address of its
// child table, which therefore has to live as long as the row; the tables here are namespace
// constants.
constexpr SettingsRow groupRow(std::uint32_t label, std::uint32_t rowId, std::uint32_t description,
                               const SettingsRowTable* children)
{
    SettingsRow row;
    row.label = RowText::id(label);
    row.rowId = rowId;
    row.type = kRowGroup;
    row.description = RowText::id(description);
    row.defaultValue = u"1";
    row.children = children;
    return row;
}

// The five statistics rows get their values from writeStatisticsRows, the last three from
// fillRunRows.
constexpr SettingsRow kReportRows[] = {
    statisticsRow(3459, kMeasurementCountKey, 5, 3460),
    statisticsRow(3461, kTrackLengthKey, 15, 3462),
    statisticsRow(3463, kMaxErrorKey, 11, 3464),
    statisticsRow(3465, kMedianErrorKey, 12, 3466),
    statisticsRow(3467, kMeanErrorKey, 13, 3468),
    boolRow(3469, u"sfmGeoRef", 20, 3471),
    boolRow(3472, u"sfmMetric", 21, 3474),
    textRow(3475, u"cmpTime", 24, RowText::id(3477)),
};
constexpr SettingsRowTable kReportTable{GUID{}, std::size(kReportRows), kReportRows};

// Apart from the lens model, which fillValues writes, these keys are spelled out again in
// fillRunRows. A key changed in one place only would leave its row without the run's value.
constexpr SettingsRow kSettingsRows[] = {
    textRow(3478, u"cmpPipeline", 26, {}),
    textRow(3480, u"cmpSfmMode", 25, {}),
    intRow(3482, u"cmpMaxDensity", 35),
    intRow(3483, u"cmpMaxFeatures", 34),
    textRow(3484, u"cmpDetectorSensitivity", 38, {}),
    intRow(3485, u"cmpPreselector", 33),
    intRow(3486, u"cmpDownscale", 32),
    typedRow(kRowDouble, 3487, u"cmpFeatureError", 31, RowText::id(3488), u"0"),
    boolRow(3489, u"s223", 30, 3491),
    textRow(3492, u"cmpLensModel", 37, {}),
    boolRow(3493, u"sfmFinalOpt", 36, 3495),
};
constexpr SettingsRowTable kSettingsTable{GUID{}, std::size(kSettingsRows), kSettingsRows};

constexpr SettingsRow kPanelRows[] = {
    textRow(3496, kComponentNameKey, 1, RowText::id(3498), 0),
    textRow(3499, kComponentIdKey, 2, RowText::id(3501)),
    textRow(3502, kComponentRunIdKey, 6, RowText::id(3504)),
    intRow(3505, kComponentCamerasKey, 3, RowText::id(3506)),
    intRow(3507, kComponentPointsKey, 4, RowText::id(3508)),
    intRow(3509, u"cmpCPCount", 22),
    intRow(3510, u"cmpConstraintsCount", 23),
    groupRow(3511, 36885, 3512, &kReportTable),
    groupRow(3513, 36886, 3514, &kSettingsTable),
};
constexpr SettingsRowTable kPanelTable{kComponentPanelTableId, std::size(kPanelRows), kPanelRows};

// The localised text of a string id.
HRESULT setMessage(IPropertySet* values, const char16_t* key, std::uint32_t id)
{
    char16_t buffer[1024];
    return values->SetString(key, loadLocalizedStringBuffer(id, buffer, std::size(buffer), u""));
}

HRESULT setNumber(IPropertySet* values, const char16_t* key, const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return values->SetStringA(key, buffer);
}

HRESULT setPositiveCount(IPropertySet* values, const char16_t* key, std::int32_t count)
{
    return values->SetUInt32(key, static_cast<std::uint32_t>(count));
}

// True for an empty text or one of blanks only.
bool isBlank(const char16_t* text)
{
    // A null text counts as blank, because the loop ends before its first test. One character that
    // is not white space is enough to make the text count as a name.
    for (; text && *text; ++text)
        if (!std::iswspace(static_cast<wint_t>(*text)))
            return false;
    return true;
}

// Null and empty compare equal, so callers can pass store values and names without testing them.
// The comparison is exact, so a change of letter case is a different name.
bool sameText(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

// The run's record kept in the component's input table; all zero when the
// component has none.
AlignmentRunRecord runRecordOf(IComponent* component)
{
    // The record is copied because the table's reference ends with this function. Without a record
    // the zeros pass through the same code as real values: version 0 shows text 4518, and a zero
    // preset shows text 4519.
    AlignmentRunRecord record{};
    Holder<IInputRecordTable> table;
    if (SUCCEEDED(component->getInputRecordTable(table.put())) && table && table->getRecord())
        std::memcpy(&record, table->getRecord(), sizeof record);
    return record;
}

// The main queue's half of a statistics request: hands the result (if any)
// to the properties object, whose reference is let go there too.
class StatisticsResultTask final : public ComObject<StatisticsResultTask, ITask> {
public:
    // A null `stats` means that there is nothing to deliver. The task is still needed then, to
    // bring the owner's reference back to the main queue.
    HRESULT init(Holder<ComponentProperties> owner, std::uint32_t request, const ComponentReprojectionStats* stats)
    {
        owner_ = std::move(owner);
        request_ = request;
        if (stats)
            stats_ = *stats;
        delivered_ = stats != nullptr;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Moving the reference into a local releases it when this call ends, whether or not a
        // result is delivered. Left in the member, it would last until the task itself is freed.
        Holder<ComponentProperties> owner = std::move(owner_);
        return owner && delivered_ ? owner->applyStatistics(request_, stats_) : S_FALSE;
    }

private:
    Holder<ComponentProperties> owner_;
    std::uint32_t request_ = 0;
    ComponentReprojectionStats stats_{};
    bool delivered_ = false;
};

// The background half: computes and posts the result to the main queue.
// It never touches the properties object; it only carries its reference
// over to the main queue, so that the object is never freed here.
class StatisticsTask final : public ComObject<StatisticsTask, ITask> {
public:
    HRESULT init(const AppServices& services, ComponentProperties* owner, IComponent* component,
                 ComponentStatsFunction compute, std::uint32_t request)
    {
        queues_ = services.queues;
        if (services.stores)
            frontEnd_ = Holder<ISfmPipeline>(services.stores->sfmPipeline());
        // The task holds its own references to the properties object and the component, so both
        // outlive a panel that is closed while the task is waiting or computing.
        owner_ = Holder<ComponentProperties>(owner);
        component_ = Holder<IComponent>(component);
        compute_ = compute;
        request_ = request;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ComponentReprojectionStats stats{};
        const HRESULT computed = compute_(component_.get(), frontEnd_.get(), request_, &stats);
        Holder<ITask> result;
        // This runs whatever the computation returned, since the result task also carries the
        // owner's reference away from this thread. Only an exact S_OK passes the numbers on;
        // S_FALSE, E_ABORT and failures pass null.
        VM_RETURN_IF_FAILED((createObject<ITask, StatisticsResultTask>(result.put(), std::move(owner_), request_,
                                                                       computed == S_OK ? &stats : nullptr)));
        VM_RETURN_IF_FAILED(queues_->postMainTask(result.get()));
        // A newer request took over: this one ends quietly.
        return computed == E_ABORT ? S_OK : computed;
    }

private:
    Holder<IAppQueues> queues_;
    Holder<ISfmPipeline> frontEnd_;
    Holder<ComponentProperties> owner_;
    Holder<IComponent> component_;
    ComponentStatsFunction compute_ = nullptr;
    std::uint32_t request_ = 0;
};

// Gives the reports' computation the exact signature of ComponentStatsFunction, so that init can
// use its address as the default.
HRESULT reportStatistics(IComponent* component, ISfmPipeline* frontEnd, std::uint32_t request,
                         ComponentReprojectionStats* out)
{
    return computeComponentReprojectionStats(component, frontEnd, request, out);
}

} // namespace

const SettingsRowTable* componentPanelRowTable() { return &kPanelTable; }

// Fields are padded with zeros to a fixed width: a Data1 of 0x1A2B is written as 00001A2B. The
// text is 38 characters long with its braces and fits the buffer; it is plain ASCII, so it can be
// widened character by character.
std::u16string componentIdText(const GUID& id)
{
    char text[64];
    std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<std::uint32_t>(id.Data1), static_cast<unsigned>(id.Data2),
                  static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                  id.Data4[5], id.Data4[6], id.Data4[7]);
    return std::u16string(text, text + std::strlen(text));
}

// Codes outside 1 to 3, among them the 0 of an all-zero record, give 4518, the same id that
// detectorSensitivityTextId uses for a negative value.
std::uint32_t alignmentEngineTextId(std::int32_t engineCode)
{
    switch (engineCode) {
    case 1:
        return 4515;
    case 2:
        return 4516;
    case 3:
        return 4517;
    default:
        return 4518;
    }
}

// The limits are tested in rising order and each belongs to the class below it: 20 gives 4521,
// 20.5 gives 4522, 200 gives 4523 and 201 gives 4524. Reordering the tests would change the
// classes, because each one relies on the earlier ones having failed.
std::uint32_t detectorSensitivityTextId(float sensitivity)
{
    if (sensitivity < 0)
        return 4518;
    if (sensitivity <= 20)
        return 4521;
    if (sensitivity <= 100)
        return 4522;
    if (sensitivity <= 200)
        return 4523;
    return 4524;
}

// Clearing statisticsReady_ before the filling matters twice: fillValues then writes the
// processing text into the statistics rows, and the first getPanelSettings starts a computation.
HRESULT ComponentProperties::init(const AppServices& services, IComponentEntry* entry, ComponentStatsFunction compute)
{
    if (!entry)
        return E_INVALIDARG;
    services_ = services;
    compute_ = compute ? compute : &reportStatistics;
    entry_ = Holder<IComponentEntry>(entry);
    statistics_ = {};
    statisticsReady_ = false;
    values_.reset();
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    return fillValues();
}

// Stops at the first failure and leaves the values written so far in the store.
// createComponentProperties then drops the whole object, so its callers never receive a partly
// filled one. An entry without a component counts as a failure.
HRESULT ComponentProperties::fillValues()
{
    IPropertySet* values = values_.get();
    StringHolder name;
    VM_RETURN_IF_FAILED(entry_->getName(name.put()));
    VM_RETURN_IF_FAILED(values->SetString(kComponentNameKey, stringText(name) ? stringText(name) : u""));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    VM_RETURN_IF_FAILED(values->SetString(kComponentIdKey, componentIdText(id).c_str()));
    GUID runId{};
    VM_RETURN_IF_FAILED(component->getRunId(&runId));
    VM_RETURN_IF_FAILED(values->SetString(kComponentRunIdKey, componentIdText(runId).c_str()));
    std::int32_t points = 0;
    VM_RETURN_IF_FAILED(component->getPointCount(&points));
    VM_RETURN_IF_FAILED(setPositiveCount(values, kComponentPointsKey, points));
    VM_RETURN_IF_FAILED(values->SetUInt32(kComponentCamerasKey, component->getCameraCount()));
    const AlignmentRunRecord run = runRecordOf(component.get());
    VM_RETURN_IF_FAILED(writeStatisticsRows());
    char16_t lens[1024];
    // Only the low 16 bits of the code select the text: 0x00010003 is looked up as 3.
    VM_RETURN_IF_FAILED(
        values->SetString(u"cmpLensModel", distortionModelText(component->getCameraModelCode() & 0xFFFFu, lens)));
    return fillRunRows(run);
}

// Writes the rows that come from the run's record. Flags are reduced to 0 or 1, so any non-zero
// flag reads as true.
HRESULT ComponentProperties::fillRunRows(const AlignmentRunRecord& run)
{
    IPropertySet* values = values_.get();
    VM_RETURN_IF_FAILED(values->SetBool(u"sfmGeoRef", run.georeferenced ? 1 : 0));
    VM_RETURN_IF_FAILED(values->SetBool(u"sfmMetric", run.componentFlag2 ? 1 : 0));
    char16_t duration[32];
    VM_RETURN_IF_FAILED(values->SetString(u"cmpTime", formatDuration(duration, static_cast<float>(run.runSeconds))));
    VM_RETURN_IF_FAILED(setMessage(values, u"cmpPipeline", alignmentEngineTextId(run.version)));
    VM_RETURN_IF_FAILED(setMessage(values, u"cmpSfmMode", run.preset ? 4520 : 4519));
    VM_RETURN_IF_FAILED(setPositiveCount(values, u"cmpMaxDensity", run.maxFeaturesPerMegapixel));
    VM_RETURN_IF_FAILED(setPositiveCount(values, u"cmpMaxFeatures", run.maxFeaturesPerImage));
    VM_RETURN_IF_FAILED(
        setMessage(values, u"cmpDetectorSensitivity", detectorSensitivityTextId(run.detectorSensitivity)));
    VM_RETURN_IF_FAILED(setPositiveCount(values, u"cmpPreselector", run.preselectorFeatures));
    VM_RETURN_IF_FAILED(values->SetFloat(u"cmpDownscale", run.downscale));
    VM_RETURN_IF_FAILED(values->SetDouble(u"cmpFeatureError", run.maxReprojectionError));
    VM_RETURN_IF_FAILED(values->SetBool(u"s223", run.cameraPrior ? 1 : 0));
    VM_RETURN_IF_FAILED(values->SetBool(u"sfmFinalOpt", run.finalOptimisation ? 1 : 0));
    VM_RETURN_IF_FAILED(setPositiveCount(values, u"cmpCPCount", run.controlPointCount));
    return setPositiveCount(values, u"cmpConstraintsCount", run.distanceConstraintCount);
}

HRESULT ComponentProperties::writeStatisticsRows()
{
    IPropertySet* values = values_.get();
    if (!statisticsReady_) {
        for (const char16_t* key :
             {kMeasurementCountKey, kTrackLengthKey, kMaxErrorKey, kMedianErrorKey, kMeanErrorKey})
            VM_RETURN_IF_FAILED(setMessage(values, key, kProcessingText));
        return S_OK;
    }
    char count[32];
    std::snprintf(count, sizeof count, "%u", static_cast<unsigned>(statistics_.measurements));
    VM_RETURN_IF_FAILED(values->SetStringA(kMeasurementCountKey, count));
    VM_RETURN_IF_FAILED(setNumber(values, kTrackLengthKey, "%f", statistics_.meanTrackLength));
    VM_RETURN_IF_FAILED(setNumber(values, kMaxErrorKey, "%f", statistics_.maxError));
    VM_RETURN_IF_FAILED(setNumber(values, kMedianErrorKey, "%f", statistics_.medianError));
    return setNumber(values, kMeanErrorKey, "%f", statistics_.meanError);
}

// A failed start is ignored on purpose of the other rows: the panel can still show them, and the
// statistics rows keep their processing text. Until a result has arrived, each call starts another
// request, which supersedes the one before.
HRESULT ComponentProperties::getPanelSettings(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    if (!statisticsReady_)
        (void)startStatistics();
    return copyPanelSettings(values_.get(), out);
}

HRESULT ComponentProperties::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT ComponentProperties::startStatistics()
{
    // Without the queues nothing could carry the work to the background or the result back, so
    // this is tested before a request number is taken.
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    // A new request number makes every older computation stop at its next
    // test; the counter is shared with the reports and atomic.
    lastRequest_ = takeReprojectionStatsRequest();
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(
        (createObject<ITask, StatisticsTask>(task.put(), services_, this, component.get(), compute_, lastRequest_)));
    return services_.queues->postBackgroundTask(task.get());
}

// If this object started request 7 and then request 8, a late result for 7 finds lastRequest_ at 8
// and is dropped with S_FALSE, so it cannot overwrite newer numbers.
HRESULT ComponentProperties::applyStatistics(std::uint32_t request, const ComponentReprojectionStats& stats)
{
    // Only this object's newest request delivers values.
    if (request != lastRequest_)
        return S_FALSE;
    statistics_ = stats;
    // Has to be set before writeStatisticsRows, which would otherwise write the processing text
    // again. It also keeps later getPanelSettings calls from starting another computation.
    statisticsReady_ = true;
    VM_RETURN_IF_FAILED(writeStatisticsRows());
    return postSettingsStoreChanged(services_, values_.get());
}

// The new text is not passed in: rename reads it from values_, so the edit has to be in the store
// before this call.
HRESULT ComponentProperties::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    if (!key || !sameText(key, kComponentNameKey))
        return S_OK;
    return rename();
}

// Returns S_FALSE when the name is refused or the entry cannot be renamed, and S_OK when the name
// is unchanged or stored. When storing the new name fails, the old name is put back in both the
// entry and the store.
HRESULT ComponentProperties::rename()
{
    StringHolder oldName;
    VM_RETURN_IF_FAILED(entry_->getName(oldName.put()));
    // setName is called on the concrete ComponentEntry, so an entry of another class ends in the
    // branch that only shows the old name again.
    auto* known = dynamic_cast<ComponentEntry*>(entry_.get());
    Holder<IComponent> component;
    if (!known || FAILED(entry_->getComponent(component.put())) || !component) {
        // Nothing can be renamed: the row shows the name as it is.
        VM_RETURN_IF_FAILED(values_->SetString(kComponentNameKey, stringText(oldName) ? stringText(oldName) : u""));
        (void)announceName();
        return S_FALSE;
    }
    StringHolder wanted;
    // The old name is the fallback for a missing value, which then compares as unchanged and ends
    // without a rename.
    VM_RETURN_IF_FAILED(setString(wanted, values_->GetString(kComponentNameKey, stringText(oldName))));
    if (isBlank(stringText(wanted)))
        return refuseName(stringText(oldName));
    if (sameText(stringText(wanted), stringText(oldName)))
        return S_OK;
    UniqueNameMaker unique;
    if (services_.components)
        unique = [this](const char16_t* name, IString** out) {
            return services_.components->makeUniqueComponentName(name, out);
        };
    // Stored without a unique-name maker, so no number is asked for here. Once this has succeeded,
    // every later failure has to restore the old name, or the entry would keep the placeholder.
    VM_RETURN_IF_FAILED(known->setName(kRenamePlaceholder, {}));
    const HRESULT renamed = known->setName(stringText(wanted), unique);
    StringHolder actual;
    // Failing to read the name back also counts as a failed rename, because the steps below
    // compare the stored name. The rename's own error is returned if there is one, otherwise
    // E_FAIL.
    if (FAILED(renamed) || FAILED(entry_->getName(actual.put()))) {
        // The old name comes back rather than the placeholder.
        (void)known->setName(stringText(oldName), {});
        (void)values_->SetString(kComponentNameKey, stringText(oldName));
        (void)announceName();
        return FAILED(renamed) ? renamed : E_FAIL;
    }
    if (!sameText(stringText(actual), stringText(wanted))) {
        // A number was appended: the panel shows the stored name.
        VM_RETURN_IF_FAILED(values_->SetString(kComponentNameKey, stringText(actual)));
        (void)announceName();
    }
    // The stored name is compared, not the wanted one: if the unique name comes out equal to the
    // old name, nothing has changed and the project is not marked.
    if (!sameText(stringText(actual), stringText(oldName)) && services_.project)
        (void)services_.project->markProjectModified(true);
    if (services_.components && services_.events) {
        const std::int32_t index = services_.components->indexOfComponent(entry_.get());
        // A negative index means that the entry is not in the list, so there is no index to
        // announce. Listeners get the address of a local, which is valid only during the
        // broadcast.
        if (index >= 0) {
            std::uint32_t changed = static_cast<std::uint32_t>(index);
            services_.events->broadcastAppEvent(kFrameEventComponentChanged, &changed);
        }
    }
    return S_OK;
}

// Judges the text before it is accepted: S_OK lets it pass, S_FALSE refuses it. Rows other than
// the name always pass. The caller may leave out `refusal`, and rename applies the same blank test
// to the stored value.
HRESULT ComponentProperties::checkRowText(const char16_t* key, std::uint32_t, const char16_t* text,
                                          std::u16string* refusal)
{
    if (!key || !sameText(key, kComponentNameKey) || !isBlank(text))
        return S_OK;
    if (refusal) {
        char16_t buffer[1024];
        *refusal = loadLocalizedStringBuffer(kEmptyComponentNameText, buffer, std::size(buffer),
                                             u"Enter a component name.");
    }
    return S_FALSE;
}

HRESULT ComponentProperties::refuseName(const char16_t* oldName)
{
    VM_RETURN_IF_FAILED(values_->SetString(kComponentNameKey, oldName ? oldName : u""));
    // Set before the announcement, because onPanelEvent shows the hint only while this flag is up,
    // and showNameHint clears it. A flag still set after announceName means that no panel took the
    // hint.
    hintPending_ = true;
    (void)announceName();
    // Nobody showed the panel the change: the hint goes out on its own.
    if (hintPending_)
        showNameHint(nullptr);
    return S_FALSE;
}

HRESULT ComponentProperties::announceName()
{
    if (!services_.events)
        return S_FALSE;
    // The change lives on the stack and borrows the store, so receivers may use it only while the
    // dispatch runs.
    SettingChange change{values_.get(), kComponentNameKey};
    return services_.events->dispatchAppEvent(kAppEventSettingChanged, &change);
}

void ComponentProperties::showNameHint(IStackPanel* panel)
{
    // Cleared before anything is shown, so that events raised by the hint itself do not show it a
    // second time.
    hintPending_ = false;
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(kEmptyComponentNameText, buffer, std::size(buffer),
                                                     u"Enter a component name.");
    if (PropertyGridPanel* grid = propertyGridPanelOf(panel)) {
        // The hint is placed at the name row when the panel is a property grid that has one. In
        // every other case, a null panel included, it is broadcast without a position.
        for (PropertyRow* row : grid->grid().allRows()) {
            if (row->row() && sameText(row->row()->key, kComponentNameKey)) {
                grid->grid().showRowHint(*row, text);
                return;
            }
        }
    }
    (void)broadcastHint(services_.events.get(), text, PaintPoint{}, PaintRect{});
}

// The redraw flag is cleared first and set again only when the name row took a new text, so other
// events ask for no redraw.
HRESULT ComponentProperties::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    if (code == kAppEventSettingChanged && data && hintPending_) {
        const auto* change = static_cast<const SettingChange*>(data);
        // The store's address tells this object's change from one with the same key in another
        // store.
        if (change->store == values_.get() && sameText(change->key, kComponentNameKey))
            showNameHint(panel);
        return S_OK;
    }
    if (code == kAppEventComponentRemoved)
        return closeIfRemoved(panel);
    if (code != kFrameEventComponentChanged || !data || !services_.components)
        return S_OK;
    const auto index = static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(data));
    Holder<IComponentEntry> changed;
    // The event carries only an index, so the entry now at that index is compared with this one.
    // An index that no longer resolves is ignored, as is another component's change.
    if (FAILED(services_.components->getComponent(index, changed.put())) || changed.get() != entry_.get())
        return S_OK;
    // The name may have changed elsewhere: the row shows the entry's.
    StringHolder name;
    VM_RETURN_IF_FAILED(entry_->getName(name.put()));
    // This also ends the echo of rename's own broadcast: the store already holds the stored name
    // by then, so nothing is written or redrawn.
    if (sameText(stringText(name), values_->GetString(kComponentNameKey, nullptr)))
        return S_OK;
    VM_RETURN_IF_FAILED(values_->SetString(kComponentNameKey, stringText(name) ? stringText(name) : u""));
    if (panel)
        (void)panel->refreshKey(kComponentNameKey);
    if (redraw)
        *redraw = true;
    return S_OK;
}

HRESULT ComponentProperties::closeIfRemoved(IStackPanel* panel)
{
    // The event is not asked which component was removed; the entry's own place in the list
    // decides. The list is tested separately because isEntryListed also answers false without one,
    // which would look like a removal. closePosted_ keeps further removal events from posting a
    // second close.
    if (!panel || closePosted_ || !services_.queues || !services_.components || isEntryListed())
        return S_OK;
    return postSettingsPanelClose(services_, panel, closePosted_);
}

bool ComponentProperties::isEntryListed() const
{
    return services_.components && services_.components->indexOfComponent(entry_.get()) >= 0;
}

bool ComponentProperties::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT createComponentProperties(ComponentProperties** out, const AppServices& services, IComponentEntry* entry,
                                  ComponentStatsFunction compute)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!entry)
        return E_INVALIDARG;
    // The holder owns the object until detach, so a failed init frees it and `out` stays null.
    Holder<ComponentProperties> properties(new (std::nothrow) ComponentProperties);
    if (!properties)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(properties->init(services, entry, compute));
    *out = properties.detach();
    return S_OK;
}

HRESULT openComponentPropertiesPanel(const AppServices& services, IComponentEntry* entry)
{
    if (!entry)
        return E_INVALIDARG;
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ComponentProperties> properties;
    // The values are filled before the task is posted, so an entry that cannot be read is reported
    // to the caller directly. The statistics start later, when getPanelSettings is called.
    VM_RETURN_IF_FAILED(createComponentProperties(properties.put(), services, entry));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOpenPanelTaskForObject(task.put(), kComponentPanelTypeId, GUID{}, kComponentPanelFlags,
                                                     properties.get(), true, kOpenPanelOpen));
    return services.queues->postMainTask(task.get());
}

HRESULT openComponentPropertiesPanel(ApplicationContext& context, IComponentEntry* entry)
{
    return openComponentPropertiesPanel(AppServices(context), entry);
}

} // namespace vm
