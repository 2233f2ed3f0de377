/*
 * Fills the property panel of the selected ortho projections, passes its edits and buttons on to
 * commands, and builds an HTML table of a selection. A panel object shows either a selection of
 * its own or the one in a process-wide slot, and its value set holds what the rows display. A new
 * source clears and refills that set, restarts the volume and area task in the background and
 * recomputes the two flags that choose the conditional rows. Later events refill the values,
 * refresh the title or close the panel. Changing the shared slot also broadcasts an event, so the
 * slot must be updated before anyone is told.
 */
#include "applications/ui/panels/ortho_properties.h"

#include "applications/core/text/text_utilities.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/model/region_replace_command.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "applications/ui/panels/settings_stack_panels.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

namespace vm {

namespace {

using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;
using row_makers::whenExactly;

constexpr std::uint32_t kShown = 0;
constexpr std::uint32_t kReadOnly = kRowReadOnly;

// Builds a read-only number row that starts at 0. The minimum is made in the number kind of the
// row type, real for kRowFloat and integer otherwise; the caller must pass a maximum of the same
// kind.
constexpr SettingsRow rangedRow(std::uint16_t type, RowText label, const char16_t* key, std::uint32_t id,
                                RowText description, RowNumber maximum)
{
    SettingsRow row = valueRow(type, label, key, id, kReadOnly, u"0", description);
    row.minimum = type == kRowFloat ? RowNumber::ofReal(0) : RowNumber::of(0);
    row.maximum = maximum;
    return row;
}

constexpr SettingsRow statisticsRow(RowText label, const char16_t* key, std::uint32_t id, RowText description)
{
    return valueRow(kRowText, label, key, id, kReadOnly, u"< processing >", description);
}

constexpr SettingsRow buttonRow(RowText label, const char16_t* key, std::uint32_t id, RowText caption,
                                RowText description)
{
    SettingsRow row = valueRow(kRowCommandButton, label, key, id, kShown, caption, description);
    return row;
}

constexpr SettingsRow kSystemRows[] = {
    valueRow(kRowText, u"ID / Name", kOrthoSystemTypeKey, 5, kReadOnly, u"", {}),
    valueRow(kRowText, u"Projection", kOrthoSystemProjectionKey, 6, kReadOnly, u"", {}),
    valueRow(kRowText, u"Prime meridian", kOrthoSystemMeridianKey, 7, kReadOnly, u"", {}),
    valueRow(kRowText, u"Units", kOrthoSystemUnitsKey, 8, kReadOnly, u"", {}),
};
constexpr SettingsRowTable kSystemTable = table(kSystemRows);

constexpr SettingsRow kGeoreferencedRows[] = {
    groupRow(u"Coordinate system", 36921, u"Coordinate system", &kSystemTable),
};
constexpr SettingsRowTable kGeoreferencedTable = table(kGeoreferencedRows);

constexpr SettingsRow kButtonRows[] = {
    buttonRow(u"Render unprocessed ortho projections", kOrthoRenderEmptyKey, kOrthoRenderRow, u"Render",
              u"Render all unprocessed orthographic projections in the selection"),
    buttonRow(u"Delete unprocessed ortho projections", kOrthoDeleteEmptyKey, kOrthoDeleteRow, u"Delete",
              u"Delete all unprocessed orthographic projections in the selection"),
};
constexpr SettingsRowTable kButtonTable = table(kButtonRows);

// A table without rows, used for the 0 branch of both flags so that each flag value has a matching
// entry.
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};

// The same upper limit in both number kinds: the integer one for the pixel counts, the real one
// for the pixel sizes.
constexpr RowNumber kLargestCount = RowNumber::of(10000000);
constexpr RowNumber kLargestLength = RowNumber::ofReal(10000000.0);

// Of the value rows here only Name is not read-only, so it is the row whose edit reaches the edit
// command in onRowChanged. The last four entries depend on flags that updateGeoreferencedFlag and
// updateRenderEmptyFlag write as exactly 0 or 1; another value would match neither branch.
constexpr SettingsRow kPanelRows[] = {
    valueRow(kRowText, u"Name", kOrthoNameKey, 1, kShown, u"", {}),
    rangedRow(kRowUnsignedInteger, u"Width", kOrthoWidthValueKey, 2, u"Width of the selected orthographic projection",
              kLargestCount),
    rangedRow(kRowUnsignedInteger, u"Height", kOrthoHeightValueKey, 3,
              u"Height of the selected orthographic projection", kLargestCount),
    rangedRow(kRowFloat, u"Units per column pixel", kOrthoUnitsPerColumnKey, 4, u"Width of pixel in 3D space",
              kLargestLength),
    rangedRow(kRowFloat, u"Units per row pixel", kOrthoUnitsPerRowKey, 5, u"Height of pixel in 3D space",
              kLargestLength),
    statisticsRow(u"Cut Volume", kOrthoCutVolumeKey, 11,
                  u"Volume between the visible surface and the bottom side of the reconstruction region."),
    statisticsRow(u"Fill Volume", kOrthoFillVolumeKey, 12,
                  u"Volume between the visible surface and the top side of the reconstruction region."),
    statisticsRow(u"Area 2D", kOrthoArea2DKey, 13,
                  u"Are of the projection of the visible surface to the bottom side of the reconstruction region."),
    statisticsRow(u"Area 3D", kOrthoArea3DKey, 14, u"Area of the visible surface"),
    whenExactly(kOrthoGeoreferencedKey, 0, &kNoRows),
    whenExactly(kOrthoGeoreferencedKey, 1, &kGeoreferencedTable),
    whenExactly(kOrthoRenderEmptyPanelKey, 0, &kNoRows),
    whenExactly(kOrthoRenderEmptyPanelKey, 1, &kButtonTable),
};
constexpr SettingsRowTable kPanelTable = table(kPanelRows, kOrthoPropertiesRowsId);

// The shared ortho selection. Main thread only.
Holder<IDocumentSet>& activeSlot()
{
    static Holder<IDocumentSet> activeOrthoSelection;
    return activeOrthoSelection;
}

void announceSharedSource(const AppServices& services)
{
    // The event carries only an interface id, not the selection itself; a listener gets the new
    // selection from getActiveOrthoSelection.
    if (services.events)
        services.events->broadcastAppEvent(kOrthoSharedSourceChanged, const_cast<GUID*>(&IDocumentSet::IID_));
}

// Writes a value only when the key holds another one, so that the panel's
// rows and the key's listeners see no change for an equal value.
class ChangeWriter {
public:
    explicit ChangeWriter(IPropertySet* values) : values_(values) {}
    void text(const char16_t* key, const char16_t* value)
    {
        // A null text is treated as empty, so a missing name and an empty one compare equal.
        const char16_t* wanted = value ? value : u"";
        const PropertyValue* held = values_->FindValue(key);
        // The type is tested before the content is read. A key that is absent or holds another
        // type counts as changed and is written.
        if (held && held->type == PropertyValueType::Text && std::u16string_view(textOf(*held)) == wanted)
            return;
        (void)values_->SetString(key, wanted);
    }
    void unsignedValue(const char16_t* key, std::uint32_t value)
    {
        const PropertyValue* held = values_->FindValue(key);
        if (held && held->type == PropertyValueType::UInt32 && held->uint32() == value)
            return;
        (void)values_->SetUInt32(key, value);
    }
    void signedValue(const char16_t* key, std::int32_t value)
    {
        const PropertyValue* held = values_->FindValue(key);
        if (held && held->type == PropertyValueType::Int32 && held->int32() == value)
            return;
        (void)values_->SetInt32(key, value);
    }
    void floatValue(const char16_t* key, float value)
    {
        const PropertyValue* held = values_->FindValue(key);
        // The stored number is a double, so the float is widened before the comparison. Widening
        // is exact, which makes the equality test reliable for a value that was itself stored from
        // a float.
        if (held && held->type == PropertyValueType::Double && held->real() == static_cast<double>(value))
            return;
        (void)values_->SetFloat(key, value);
    }

private:
    static const char16_t* textOf(const PropertyValue& value)
    {
        const char16_t* text = variantText(value);
        return text ? text : u"";
    }
    IPropertySet* values_;
};

std::u16string nameText(IString* text)
{
    const char16_t* chars = text ? stringText(text) : nullptr;
    return chars ? std::u16string(chars) : std::u16string();
}

// A message resource expanded with one count, the built-in text when the
// resource cannot be loaded.
std::u16string countMessage(std::uint32_t id, const char16_t* fallback, std::uint32_t count)
{
    // The argument keeps a pointer to the count, so it must be used before this function returns.
    // Its name has to match the placeholder in the text: with the count 2, "and $(count) more"
    // becomes "and 2 more".
    const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::UInt32), &count};
    StringHolder text;
    const char16_t* made = formatMessageTemplate(id, 1, &argument, text);
    if (!made && SUCCEEDED(formatMessageText(text, fallback, 1, &argument)))
        made = stringText(text);
    return made ? std::u16string(made) : std::u16string();
}

// Copies the ids out first, so callers can look up documents and write values without holding an
// iterator into the set. A null set gives an empty list, which makes the loops over it do nothing.
std::vector<GUID> idsOf(IDocumentSet* set)
{
    std::vector<GUID> ids;
    if (!set)
        return ids;
    ids.reserve(set->count());
    DocumentSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    return ids;
}

// Hashes the address of the entry, not its content: two documents belong to the same component
// only if their lookup returned the same entry object.
struct GuidHash {
    std::size_t operator()(const IComponentEntry* entry) const { return std::hash<const void*>()(entry); }
};

} // namespace

const SettingsRowTable* orthoPropertiesRows() { return &kPanelTable; }

HRESULT getActiveOrthoSelection(IDocumentSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IDocumentSet>& slot = activeSlot();
    // Without a shared selection the answer is S_FALSE and a null out, which passes a success
    // check; callers have to test the pointer.
    return slot ? slot.copyTo(out) : S_FALSE;
}

void setActiveOrthoSelection(const AppServices& services, IDocumentSet* selection)
{
    // The slot is replaced before the broadcast, so a listener that reads it during the event
    // already sees the new selection. A null selection empties the slot and is announced the same
    // way.
    activeSlot().retain(selection);
    announceSharedSource(services);
}

// --- OrthoProperties ------------------------------------------------------

OrthoProperties::~OrthoProperties() { stopStatistics(); }

HRESULT OrthoProperties::init(const AppServices& services, IDocumentSet* source, bool followShared,
                              const OrthoPropertiesHooks& hooks)
{
    services_ = services;
    hooks_ = hooks;
    return setOrthoPropertiesSource(source, followShared);
}

// An empty own_ is what makes the panel follow the shared slot. The holder is returned by value,
// so the selection stays alive for the caller even if the slot is replaced while it is in use.
Holder<IDocumentSet> OrthoProperties::shownSource() const
{
    if (own_)
        return own_;
    return activeSlot();
}

// Switches the panel to another selection and refills it. Following the shared slot means dropping
// own_ and publishing the source there, which also reaches every other user of the slot; otherwise
// the source is kept in own_ and the slot is left alone.
HRESULT OrthoProperties::setOrthoPropertiesSource(IDocumentSet* source, bool followShared)
{
    if (followShared) {
        own_.reset();
        setActiveOrthoSelection(services_, source);
    } else {
        own_.retain(source);
    }
    // An existing value set is emptied and reused, so it stays the same object across source
    // changes and no value of the former selection survives.
    if (values_)
        (void)values_->Clear();
    else
        VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    const HRESULT filled = fillOrthoProperties();
    if (FAILED(filled))
        return filled;
    const HRESULT hooked = directionHook();
    // S_FALSE from the hook only means that it did not apply, so the result of the fill is
    // returned instead. A real failure of the hook is passed on although the values are already
    // filled.
    return hooked == S_FALSE ? filled : hooked;
}

// Starts the direction tool for a single ortho projection held by editor tool slot 0. It steps
// aside with S_FALSE when Alt is held, there are no views, the slot holds no document set, or the
// set does not have exactly one document.
HRESULT OrthoProperties::directionHook()
{
    if (hooks_.altHeld && hooks_.altHeld())
        return S_FALSE;
    if (!services_.views)
        return S_FALSE;
    Holder<IUnknown> tool;
    if (FAILED(services_.views->getEditorTool(0, tool.put())) || !tool)
        return S_FALSE;
    // The borrowed pointer adds no reference of its own; the tool holder above must outlive its
    // use.
    IDocumentSet* slotSet = borrowInterface<IDocumentSet>(tool.get());
    if (!slotSet || slotSet->count() != 1)
        return S_FALSE;
    const std::vector<GUID> ids = idsOf(slotSet);
    if (ids.size() != 1)
        return S_FALSE;
    // The region is arranged before the direction is activated, and a failure here prevents the
    // activation.
    VM_RETURN_IF_FAILED(ensureRegionFromOrtho(services_, ids[0]));
    return hooks_.activateDirection ? hooks_.activateDirection(ids[0]) : S_OK;
}

// Writes the values of one document into the shared value set. Each call uses the same keys, so
// with several documents the last one's values remain. A failure part way leaves the rows written
// so far, for example the name and size when the coordinate system cannot be created.
HRESULT OrthoProperties::fillOne(const GUID& id)
{
    ChangeWriter write(values_.get());
    Holder<IComponentEntry> entry;
    Holder<IOrthoDocument> ortho;
    VM_RETURN_IF_FAILED(findOrthoDocumentById(services_.components.get(), id, entry.put(), ortho.put()));
    write.text(kOrthoNameKey, ortho->getName());
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(ortho->getOrthoProjection(projection.put()));
    if (!projection)
        return E_FAIL;
    // The size starts at zero because the result of GetSize is ignored; a failed call then shows 0
    // unless it wrote something.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    (void)projection->GetSize(&width, &height);
    write.unsignedValue(kOrthoWidthValueKey, width);
    write.unsignedValue(kOrthoHeightValueKey, height);
    if (projection->IsGeoreferenced()) {
        Holder<ICoordinateSystem> system;
        const char16_t* definition = projection->GetCoordinateSystemDefinition();
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition ? definition : u"", system.put()));
        if (!system)
            return E_FAIL;
        write.text(kOrthoSystemTypeKey, projection->GetCoordinateSystemName());
        StringHolder projectionName, meridian, units;
        (void)system->getProjectionName(projectionName.put());
        (void)system->getPrimeMeridianName(meridian.put());
        (void)system->getUnitsLongName(units.put());
        write.text(kOrthoSystemProjectionKey, nameText(projectionName.get()).c_str());
        write.text(kOrthoSystemMeridianKey, nameText(meridian.get()).c_str());
        write.text(kOrthoSystemUnitsKey, nameText(units.get()).c_str());
    } else {
        // The four texts are emptied on purpose: without this, a document without a geo-reference
        // would keep the coordinate system of one filled before it.
        for (const char16_t* key :
             {kOrthoSystemTypeKey, kOrthoSystemProjectionKey, kOrthoSystemMeridianKey, kOrthoSystemUnitsKey})
            write.text(key, u"");
    }
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection.get(), sampler.put()));
    double x = 0;
    double y = 0;
    VM_RETURN_IF_FAILED(sampler->GetPixelSize(&x, &y));
    write.floatValue(kOrthoUnitsPerColumnKey, static_cast<float>(x));
    write.floatValue(kOrthoUnitsPerRowKey, static_cast<float>(y));
    return S_OK;
}

// Refills everything the panel shows. The first document that cannot be read ends the fill, before
// the statistics are restarted or the flags are updated.
HRESULT OrthoProperties::fillOrthoProperties()
{
    if (!values_)
        return E_UNEXPECTED;
    const Holder<IDocumentSet> source = shownSource();
    for (const GUID& id : idsOf(source.get()))
        VM_RETURN_IF_FAILED(fillOne(id));
    char16_t buffer[256];
    const char16_t* processing = loadLocalizedStringBuffer(kOrthoProcessingText, buffer, std::size(buffer),
                                                           u"processing");
    // The placeholder texts go in before the task is started; written afterwards, they could
    // replace a result the task had already delivered. The start's own failure is ignored, so the
    // remaining rows still work without statistics.
    ChangeWriter write(values_.get());
    for (const char16_t* key : {kOrthoCutVolumeKey, kOrthoFillVolumeKey, kOrthoArea2DKey, kOrthoArea3DKey})
        write.text(key, processing ? processing : u"processing");
    (void)startOrthoStatistics();
    updateRenderEmptyFlag();
    updateGeoreferencedFlag();
    return S_OK;
}

// Cancels the running statistics and drops the reference. It does nothing when none is pending, so
// the destructor and each restart can call it unconditionally.
void OrthoProperties::stopStatistics()
{
    if (pending_) {
        pending_->cancelOrthoVolumes();
        pending_.reset();
    }
}

HRESULT OrthoProperties::startOrthoStatistics()
{
    // The former run is cancelled first because it was made for an earlier state of the selection,
    // yet holds the same value set as the new one.
    stopStatistics();
    const Holder<IDocumentSet> source = shownSource();
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createPanelOrthoVolumeTask(task.put(), services_, source.get(), values_.get()));
    (void)task.queryTo(pending_);
    if (!services_.queues)
        return E_UNEXPECTED;
    return services_.queues->postBackgroundTask(task.get());
}

// Decides whether the render and delete buttons are offered: only if at least one projection is
// empty and none is done. Two empty ones give 1; two empty and one done give 0, as does a
// selection with no readable projection.
void OrthoProperties::updateRenderEmptyFlag()
{
    bool anyEmpty = false;
    bool anyDone = false;
    const Holder<IDocumentSet> source = shownSource();
    for (const GUID& id : idsOf(source.get())) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        Holder<IOrthoParameters> parameters;
        // A document without a readable record counts as neither empty nor done.
        if (FAILED(findOrthoDocumentById(services_.components.get(), id, entry.put(), ortho.put())) ||
            FAILED(ortho->getExportSettings(parameters.put())) || !parameters || !parameters->getRecord())
            continue;
        (parameters->getRecord()->bEmpty ? anyEmpty : anyDone) = true;
    }
    ChangeWriter(values_.get()).signedValue(kOrthoRenderEmptyPanelKey, anyEmpty && !anyDone ? 1 : 0);
}

// Sets the flag that shows the coordinate system group. The first region marked as geo-referenced
// settles it as 1; a document without a region block is passed over, while one that cannot be
// found ends the search with 0.
void OrthoProperties::updateGeoreferencedFlag()
{
    std::int32_t flag = 0;
    const Holder<IDocumentSet> source = shownSource();
    for (const GUID& id : idsOf(source.get())) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        if (FAILED(findOrthoDocumentById(services_.components.get(), id, entry.put(), ortho.put())))
            break;
        Holder<IReconstructionRegion> region;
        if (FAILED(ortho->getRegionRecord(region.put())) || !region || !region->getRegionBlock())
            continue;
        if (region->getRegionBlock()->isGeoreferenced) {
            flag = 1;
            break;
        }
    }
    ChangeWriter(values_.get()).signedValue(kOrthoGeoreferencedKey, flag);
}

// Composes the title from the component, up to four names and the counts. Two documents A and B of
// one component C give "C\A, B"; six documents in two components give, with the built-in texts,
// four names followed by "and 2 more in 2 components". An empty set gives an empty title, a
// missing one the general title.
HRESULT OrthoProperties::orthoPropertiesTitle(std::u16string& out)
{
    out.clear();
    const Holder<IDocumentSet> source = shownSource();
    if (!source) {
        StringHolder text;
        const char16_t* title = loadLocalizedString(kOrthoPropertiesTitleText, text, u"Selected ortho photo(s)");
        out = title ? title : u"";
        return S_OK;
    }
    const std::vector<GUID> ids = idsOf(source.get());
    std::vector<Holder<IOrthoDocument>> documents;
    std::vector<Holder<IComponentEntry>> entries;
    std::unordered_set<const IComponentEntry*, GuidHash> components;
    for (const GUID& id : ids) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        // One document that cannot be resolved replaces the whole title, since the names and
        // counts would be incomplete.
        if (FAILED(findOrthoDocumentById(services_.components.get(), id, entry.put(), ortho.put())) || !ortho) {
            out = u"???";
            return S_OK;
        }
        // The address is taken before the entry is moved into the list below, as the move empties
        // the holder. The list keeps the entries alive, so no address can be reused by another
        // entry while components are counted.
        components.insert(entry.get());
        documents.push_back(std::move(ortho));
        entries.push_back(std::move(entry));
    }
    if (components.size() == 1 && entries[0]) {
        StringHolder name;
        (void)entries[0]->getName(name.put());
        out = nameText(name.get()) + u"\\";
    }
    for (std::size_t k = 0; k < documents.size(); ++k) {
        // Reached only with five or more documents, so the subtraction gives at least 1 and cannot
        // wrap around.
        if (k == 4) {
            out += u" " +
                   countMessage(kOrthoMoreNamesText, u"and $(count) more", static_cast<std::uint32_t>(ids.size() - 4));
            break;
        }
        if (k > 0)
            out += u", ";
        const char16_t* name = documents[k]->getName();
        out += name ? name : u"";
    }
    if (components.size() >= 2)
        out += u" " + countMessage(kOrthoComponentsText, u"in $(count) components",
                                   static_cast<std::uint32_t>(components.size()));
    return S_OK;
}

HRESULT OrthoProperties::refreshOrthoPropertiesTitle(IStackPanel* panel)
{
    if (!panel)
        return E_INVALIDARG;
    std::u16string title;
    VM_RETURN_IF_FAILED(orthoPropertiesTitle(title));
    return panel->setNameText(title.c_str());
}

// Refills the values after an edit and tells the listeners, even when the fill failed; the fill's
// result is what the caller gets. With the keep-title flag set, the title is left alone and
// handled is not touched.
HRESULT OrthoProperties::refreshOrthoProperties(IStackPanel* panel, bool* handled)
{
    const HRESULT filled = fillOrthoProperties();
    if (panel && !(panel->getFlags() & kOrthoKeepTitleFlag)) {
        (void)refreshOrthoPropertiesTitle(panel);
        if (handled)
            *handled = true;
    }
    if (services_.events) {
        SettingChange change{values_.get(), nullptr};
        services_.events->broadcastAppEvent(kOrthoSettingChanged, &change);
    }
    return filled;
}

HRESULT OrthoProperties::getPanelSettings(IPropertySet** out) { return copyPanelSettings(values_.get(), out); }

HRESULT OrthoProperties::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

// The two buttons are recognised by row id and act on the whole selection. Every other row takes
// its new value from the value set and posts it as an edit, with the row id telling the command
// which property is meant.
HRESULT OrthoProperties::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    const Holder<IDocumentSet> source = shownSource();
    if (rowId == kOrthoRenderRow)
        return recalculateSelectedOrthoProjections(services_, source.get());
    if (rowId == kOrthoDeleteRow) {
        const std::int32_t answer = hooks_.askRemoval
                                        ? hooks_.askRemoval(services_)
                                        : showKindMessageBox(services_,
                                                             u"Do you really want to remove ortho projections?",
                                                             u"Remove ortho projections", 0, false, 0, kBoxYesNo);
        // 6 is the Yes answer of a Windows message box (IDYES); a replacement askRemoval hook has
        // to return the same number.
        constexpr std::int32_t kYes = 6;
        return answer == kYes ? postOrthoRemovalGroup(services_, source.get()) : S_OK;
    }
    const PropertyValue* value = values_ ? values_->FindValue(key) : nullptr;
    if (!value)
        return S_OK;
    return postEditOrthoProjectionCommand(services_, source.get(), static_cast<std::int32_t>(rowId), value);
}

// True when every document of the selection can still be found. No selection at all counts as
// unresolved, whereas an empty set resolves.
bool OrthoProperties::sourceResolves()
{
    const Holder<IDocumentSet> source = shownSource();
    if (!source)
        return false;
    for (const GUID& id : idsOf(source.get())) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        if (FAILED(findOrthoDocumentById(services_.components.get(), id, entry.put(), ortho.put())))
            return false;
    }
    return true;
}

HRESULT OrthoProperties::closeHost(IStackPanel* panel)
{
    // Several events can ask for the close before it has happened; once closePosted_ is set,
    // further requests do nothing.
    if (!panel || closePosted_)
        return S_OK;
    return postSettingsPanelClose(services_, panel, closePosted_);
}

// The type behind data depends on the code: a GUID for a deletion, a selection set for an edit. It
// is cast without a check, so a sender must pass exactly that type.
HRESULT OrthoProperties::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    switch (code) {
    case kOrthoItemGone:
        return sourceResolves() ? S_OK : closeHost(panel);
    case kOrthoProjectionsDeleted: {
        // The removal announces the id of the projection that went.
        const Holder<IDocumentSet> source = shownSource();
        const auto* removed = static_cast<const GUID*>(data);
        if (source && removed && source->containsGuid(*removed))
            return closeHost(panel);
        return S_OK;
    }
    case kOrthoProjectionsEdited: {
        const Holder<IDocumentSet> source = shownSource();
        auto* edited = static_cast<ISelectionSet*>(data);
        // An edit of other projections is ignored. A null set names no projections, so it
        // refreshes the panel whatever it shows.
        if (edited && !(source && source->intersects(edited)))
            return S_OK;
        return refreshOrthoProperties(panel, redraw);
    }
    case kOrthoRefreshTitle:
        (void)refreshOrthoPropertiesTitle(panel);
        if (redraw)
            *redraw = true;
        return S_OK;
    default:
        return S_OK;
    }
}

bool OrthoProperties::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    if (button == kOrthoPanelClosed) {
        // Only a panel that follows the shared selection may clear it; closing a pinned panel
        // leaves the slot to the others. The test for a filled slot avoids announcing a change
        // that is none.
        if (followsShared() && activeSlot())
            setActiveOrthoSelection(services_, nullptr);
    } else if (button == kOrthoPanelPinned) {
        // The order matters: the following state is read before own_ is assigned, because own_
        // decides it, and the selection is taken over before the slot is emptied, or it would be
        // lost.
        const bool following = followsShared();
        own_ = activeSlot();
        if (following)
            setActiveOrthoSelection(services_, nullptr);
        if (panel) {
            (void)refreshOrthoPropertiesTitle(panel);
            // With the flag cleared, later calls of refreshOrthoProperties update the title again.
            panel->setFlags(panel->getFlags() & ~kOrthoKeepTitleFlag);
        }
    }
    return false;
}

HRESULT createOrthoProperties(OrthoProperties** out, const AppServices& services, IDocumentSet* source,
                              bool followShared, const OrthoPropertiesHooks& hooks)
{
    return createObject<OrthoProperties, OrthoProperties>(out, services, source, followShared, hooks);
}

HRESULT openOrthoPropertiesPanel(const AppServices& services, IDocumentSet* selection,
                                 const OrthoPropertiesHooks& hooks)
{
    // Tested first because creating the object already publishes the selection in the shared slot
    // and broadcasts it, which should not happen for a panel that cannot be opened.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<OrthoProperties> properties;
    VM_RETURN_IF_FAILED(createOrthoProperties(properties.put(), services, selection, true, hooks));
    // The title is read from the object after its creation, when the shared slot already holds
    // this selection.
    std::u16string title;
    VM_RETURN_IF_FAILED(properties->orthoPropertiesTitle(title));
    return postOpenPanelByName(services, title.c_str(), kOrthoPropertiesPanelId, properties.get());
}

HRESULT closeOrthoPropertiesPanel(const AppServices& services)
{
    setActiveOrthoSelection(services, nullptr);
    return postMainCall(services.queues.get(), [] { return closeSettingsPanelByIdentity(kOrthoPropertiesPanelId); });
}

// Takes the reconstruction region from the ortho document only when the scene has no
// reconstruction box yet; an existing box is left as it is. The replacement is posted, so success
// means it was queued, not that the box is already there.
HRESULT ensureRegionFromOrtho(const AppServices& services, const GUID& id)
{
    IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
    if (hasSceneNode(scene, u"reconstruction\\reconstructionBox"))
        return S_OK;
    Holder<IComponentEntry> entry;
    Holder<IOrthoDocument> ortho;
    VM_RETURN_IF_FAILED(findOrthoDocumentById(services.components.get(), id, entry.put(), ortho.put()));
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(ortho->getRegionRecord(region.put()));
    return postReplaceReconstructionRegion(services, entry.get(), region.get());
}

// --- The HTML summary -----------------------------------------------------

HRESULT buildOrthoSummaryHtml(const AppServices& services, IDocumentSet* set, std::u16string& out)
{
    out.clear();
    return answerOutOfMemory([&]() -> HRESULT {
        // The page grows in a local string and is moved to out only at the end, so a document that
        // fails part way leaves out empty instead of half a table.
        std::u16string page = u"<HTML><body style=\"background-color:#202020;color:#ccc;\">"
                              u"<table style=\"font-size:11px;font-family:Tahoma;\">";
        for (const GUID& id : idsOf(set)) {
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> ortho;
            VM_RETURN_IF_FAILED(findOrthoDocumentById(services.components.get(), id, entry.put(), ortho.put()));
            Holder<IOrthoProjection> projection;
            VM_RETURN_IF_FAILED(ortho->getOrthoProjection(projection.put()));
            if (!projection)
                return E_FAIL;
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            (void)projection->GetSize(&width, &height);
            // The longest row end takes 50 characters: 9, 9 and 10 for the three pieces of markup
            // and 11 for each 32-bit number with its sign. With the terminator that is 51 of the
            // 64.
            char numbers[64];
            std::snprintf(numbers, sizeof numbers, "</td><td>%d</td><td>%d</td></tr>", static_cast<int>(width),
                          static_cast<int>(height));
            const char16_t* name = ortho->getName();
            // The name is free text and is escaped so that its characters cannot be read as
            // markup. The number text is plain ASCII, so widening it character by character below
            // gives correct UTF-16.
            page += u"<tr><td>" + escapeHtml(name ? name : u"");
            for (const char* p = numbers; *p; ++p)
                page.push_back(static_cast<char16_t>(*p));
        }
        page += u"</table></body></HTML>";
        out = std::move(page);
        return S_OK;
    });
}

HRESULT OrthoHtmlSummary::init(const AppServices& services, IDocumentSet* set)
{
    if (!set)
        return E_INVALIDARG;
    services_ = services;
    set_.retain(set);
    return S_OK;
}

// The page is built anew on each call and so shows the names and sizes of that moment. The caller
// receives the string's reference.
HRESULT OrthoHtmlSummary::GetInlineHtml(IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::u16string page;
    VM_RETURN_IF_FAILED(buildOrthoSummaryHtml(services_, set_.get(), page));
    StringHolder text;
    VM_RETURN_IF_FAILED(setString(text, page.c_str()));
    *out = text.detach();
    return S_OK;
}

// The summary exists only as inline text, so there is no address to give; out is still set to null
// for callers that ignore the result.
HRESULT OrthoHtmlSummary::GetAddress(IString** out)
{
    if (out)
        *out = nullptr;
    return E_FAIL;
}

HRESULT createOrthoHtmlSummary(IListContent** out, const AppServices& services, IDocumentSet* set)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<OrthoHtmlSummary> made;
    // The extra parentheses keep the comma between the template arguments from being read as a
    // separator of macro arguments.
    VM_RETURN_IF_FAILED((createObject<OrthoHtmlSummary, OrthoHtmlSummary>(made.put(), services, set)));
    *out = Holder<IListContent>(static_cast<IListContent*>(made.get())).detach();
    return S_OK;
}

} // namespace vm
