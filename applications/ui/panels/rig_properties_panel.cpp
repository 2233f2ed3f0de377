/*
 * Feeds a two-row settings panel from a rig through a property set, and writes an edited name back
 * to the rig. Initialisation fills the set, a row change leads to the rename, and a request for
 * extra rows builds the pose rows around one shared import target. The rig is either the one
 * handed in or is looked up again by GUID at each use, so every step copes with its absence.
 * Callbacks have to be set before the pose rows are built, because the rows take copies of them.
 */
#include "applications/ui/panels/rig_properties_panel.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/core/text/guid_text.h"

#include <iterator>
#include <memory>

namespace vm {

namespace {

// Makes a text row with an empty default; fields not named here keep the defaults of SettingsRow.
// Being constexpr, it lets the table below be a compile-time constant.
constexpr SettingsRow rigRow(const char16_t* label, const char16_t* key, std::uint32_t id, std::uint32_t flags,
                             const char16_t* description)
{
    SettingsRow row;
    row.type = kRowText;
    row.label = label;
    row.key = key;
    row.rowId = id;
    row.flags = rowFlagBits(flags);
    row.defaultValue = u"";
    row.description = description;
    return row;
}

constexpr SettingsRow kRigRows[] = {
    rigRow(u"Rig ID", kRigIdKey, 1, kRowReadOnly, u"Rig unique identifier"),
    rigRow(u"Name", kRigNameKey, 2, 0, u"Rig-friendly name"),
};
constexpr SettingsRowTable kRigTable{GUID{}, static_cast<std::uint32_t>(std::size(kRigRows)), kRigRows};

std::u16string bracedGuid(const GUID& id)
{
    // Zero-filled, and returned only if formatting succeeded; a failure gives an empty text.
    char16_t buffer[kGuidTextBytes] = {};
    return formatGuid(id, buffer) < 0 ? std::u16string() : std::u16string(buffer);
}

bool isLeadingBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The rows' clicks in the window: broadcast from the main queue, so that
// the panel a click opens may replace this one.
RigPoseBroadcast windowPoseBroadcast(const AppServices& services)
{
    // Captures the services by value, since the callback is copied into rows that may outlive the
    // panel.
    return [services](std::uint32_t code, void* data) {
        if (!data || !services.events)
            return;
        Holder<IAppEvents> events = services.events;
        if (code == kAppEventRigCameraPoseSelected) {
            // The data points to a local of the row's click, which is gone by the time the queued
            // call runs, so the value is copied now. The queued call also holds its own reference
            // to the events object.
            RigCameraPoseSelection selection = *static_cast<const RigCameraPoseSelection*>(data);
            (void)postMainCall(services.queues.get(), [events, code, selection]() mutable {
                events->broadcastAppEvent(code, &selection);
                return S_OK;
            });
            return;
        }
        // Every other code is taken to carry a GUID. An event with different data needs its own
        // branch above, or it would be misread here.
        GUID rig = *static_cast<const GUID*>(data);
        (void)postMainCall(services.queues.get(), [events, code, rig]() mutable {
            events->broadcastAppEvent(code, &rig);
            return S_OK;
        });
    };
}

} // namespace

const SettingsRowTable* RigPropertiesPanel::rowTable() { return &kRigTable; }

std::u16string RigPropertiesPanel::pinnedTitle() const { return u"Rig - " + bracedGuid(rig_); }

HRESULT RigPropertiesPanel::init(const AppServices& services, const GUID& rig)
{
    services_ = services;
    rig_ = rig;
    return fill();
}

HRESULT RigPropertiesPanel::init(const AppServices& services, IRigDefinition* rig)
{
    if (!rig)
        return E_INVALIDARG;
    services_ = services;
    given_ = Holder<IRigDefinition>(rig);
    // The GUID has to be known before fill(), which writes it into the ID row.
    VM_RETURN_IF_FAILED(rig->getRigId(&rig_));
    return fill();
}

HRESULT RigPropertiesPanel::fill()
{
    VM_RETURN_IF_FAILED(createPropertySet(store_.put()));
    VM_RETURN_IF_FAILED(store_->SetString(kRigIdKey, bracedGuid(rig_).c_str()));
    // Without a rig the name key is not written at all, which rename() tells apart from an empty
    // name. A rig with a null name gets an empty text.
    if (Holder<IRigDefinition> rig = definition())
        VM_RETURN_IF_FAILED(store_->SetString(kRigNameKey, rig->getRigName() ? rig->getRigName() : u""));
    return S_OK;
}

Holder<IRigDefinition> RigPropertiesPanel::definition() const
{
    // A rig handed in wins over the lookup, so a rig the front end does not know can still be
    // shown and renamed.
    if (given_)
        return given_;
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    Holder<IRigDefinition> found;
    if (frontEnd && FAILED(frontEnd->findRigDefinition(&rig_, found.put())))
        found = {};
    return found;
}

HRESULT RigPropertiesPanel::rename()
{
    Holder<IRigDefinition> definition = this->definition();
    // A missing or typeless value is handled before the text is read, because GetString would
    // return the empty fallback and make it look like a cleared name.
    if (!store_->Contains(kRigNameKey) || store_->GetType(kRigNameKey) == 0)
        return store_->SetString(kRigNameKey, bracedGuid(rig_).c_str());
    const std::u16string typed = store_->GetString(kRigNameKey, u"");
    std::size_t start = 0;
    // Only the front is trimmed: "  Front rig " becomes "Front rig " with its trailing blank kept.
    while (start < typed.size() && isLeadingBlank(typed[start]))
        ++start;
    const std::u16string name = typed.substr(start);
    // Covers a cleared row as well as one holding nothing but blanks; the rig itself is not
    // touched.
    if (name.empty()) {
        const char16_t* current = definition ? definition->getRigName() : nullptr;
        return store_->SetString(kRigNameKey, current ? current : u"");
    }
    // The trimmed text goes back to the store before the rig is looked at, so the row shows it
    // even if the rename then fails or changes nothing.
    if (start > 0)
        VM_RETURN_IF_FAILED(store_->SetString(kRigNameKey, name.c_str()));
    if (!definition)
        return E_FAIL;
    const char16_t* before = definition->getRigName();
    // An unchanged name stops here, so the project is not marked modified for nothing.
    if (before && name == before)
        return S_FALSE;
    VM_RETURN_IF_FAILED(definition->setRigName(name.c_str()));
    if (services_.project)
        (void)services_.project->markProjectModified(true);
    return S_OK;
}

HRESULT RigPropertiesPanel::onRowChanged(const char16_t* key, std::uint32_t)
{
    if (!key || std::u16string_view(key) != kRigNameKey)
        return S_OK;
    return rename();
}

HRESULT RigPropertiesPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    // For other events the panel is not even looked up, and the redraw flag stays false.
    PropertyGridPanel* grid = code == kAppEventRigPosesChanged ? propertyGridPanelOf(panel) : nullptr;
    if (!grid)
        return S_OK;
    // The pose kinds the rows show may have changed.
    for (PropertyRow* row : grid->grid().allRows()) {
        // The grid also holds the two table rows, which the cast skips. Only texts are refreshed:
        // a changed camera count neither adds nor removes rows here.
        if (auto* pose = dynamic_cast<RigPoseGridRow*>(row)) {
            pose->refreshTexts();
            if (redraw)
                *redraw = true;
        }
    }
    return S_OK;
}

HRESULT RigPropertiesPanel::appendPanelRows(PropertyGrid& grid)
{
    Holder<IRigDefinition> rig = definition();
    if (!rig)
        return S_OK;
    // The window's broadcast is the fallback. Each row gets a copy, so a callback set later does
    // not reach rows already built.
    const RigPoseBroadcast broadcast = broadcast_ ? broadcast_ : windowPoseBroadcast(services_);
    PoseImportAction import = import_;
    if (!import)
        import = [services = services_](IRigDefinition * target) { return importRigSetup(services, target);
};
const std::uint32_t cameras = rig->getRigCameraCount();
PoseImportRecord record;
record.values[0] = -1;
record.values[1] = static_cast<std::int32_t>(cameras);
// Borrowed without AddRef: the local holder keeps the rig alive, and the row object takes its own
// reference when it copies the record. This local record must therefore not go through
// clearValueRecord.
record.objects[0] = rig.get();
Holder<IPoseImportRow> target;
VM_RETURN_IF_FAILED(createPoseImportRow(target.put(), record, rig.get(), nullptr, std::move(import)));
// The signed 64-bit index lets the loop start at -1; compared with the unsigned count directly, -1
// would become a huge number and no row would be made. Two cameras give -1, 0 and 1, so three
// rows.
for (std::int64_t index = -1; index < static_cast<std::int64_t>(cameras); ++index) {
    Holder<ITreeItem> item;
    VM_RETURN_IF_FAILED(createRigPoseRow(item.put(), rig.get(), static_cast<std::int32_t>(index), broadcast));
    // Only the definition row has an import to run, so it alone gets the target and keeps it alive
    // after this function returns.
    if (index < 0)
        VM_RETURN_IF_FAILED(borrowInterface<IRigPoseRow>(item.get())->setImportTarget(target.get()));
    grid.addRow(std::make_unique<RigPoseGridRow>(item.get()));
}
return S_OK;
} // namespace vm

bool RigPropertiesPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // The pin button names the rig in the title and goes.
    if (button == 2 && panel) {
        (void)panel->setNameText(pinnedTitle().c_str());
        // Clears bit 0x8 alone, leaving the panel's other flags as they were.
        panel->setFlags(panel->getFlags() & ~0x8u);
    }
    // The answer is false for every button, the pin button included, with S_OK as the result.
    return false;
}

} // namespace vm
