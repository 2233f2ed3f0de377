/*
 * Keeps the panel's rows as constant tables and answers them with one handler object.
 * openInputsActionPanel makes the handler, wraps it in an open-panel task and posts that to the
 * main queue; a press then comes back through onRowChanged, which picks a calibration-group
 * command or the poster by row id. The handler's state is the services and the poster, both set
 * once by init.
 */
#include "applications/ui/panels/inputs_action_panel.h"

#include "applications/app/jobs/imports/calibration_group_commands.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <new>
#include <utility>

namespace vm {

namespace {

// The setting that shows the rig button, and the values its two
// conditions compare with (a Boolean reads -1 when on).
constexpr char16_t kRigButtonSetting[] = u"appInt";
constexpr std::int32_t kSettingOn = -1;
constexpr std::int32_t kSettingOff = 0;

// Label, caption and tooltip string ids of a button row.
struct ButtonTexts {
    std::uint32_t label;
    std::uint32_t caption;
    std::uint32_t tooltip;
};

// A button row has no value of its own, so its caption travels in the defaultValue field.
constexpr SettingsRow actionButton(const char16_t* key, std::uint32_t rowId, ButtonTexts texts)
{
    SettingsRow row;
    row.label = RowText::id(texts.label);
    row.key = key;
    row.rowId = rowId;
    row.type = kRowCommandButton;
    row.defaultValue = RowText::id(texts.caption);
    row.description = RowText::id(texts.tooltip);
    return row;
}

constexpr SettingsRow settingCondition(std::int32_t value, const SettingsRowTable* children)
{
    return row_makers::whenExactly(kRigButtonSetting, value, children);
}

constexpr SettingsRow kRigRows[] = {
    actionButton(u"inCreateRig", kInputsRowCreateRig, {3087, 3088, 3089}),
};
constexpr SettingsRowTable kRigTable{{}, 1, kRigRows};
// An empty table stands for "no rows", so the off condition has a child table just like the on
// condition.
constexpr SettingsRowTable kNoRows{{}, 0, nullptr};

constexpr SettingsRow kActionRows[] = {
    actionButton(u"inExifGroup", kInputsRowGroupByMetadata, {3090, 3091, 3092}),
    actionButton(u"inConstGroup", kInputsRowConstantGroups, {3093, 3094, 3095}),
    actionButton(u"inClearGroup", kInputsRowClearGroups, {3096, 3097, 3098}),
    settingCondition(kSettingOn, &kRigTable),
    settingCondition(kSettingOff, &kNoRows),
};
// The count is written by hand and must match kActionRows: three buttons plus two conditions make
// 5. A row added there without raising it would not be counted.
constexpr SettingsRowTable kActionTable{kInputsActionRowTableId, 5, kActionRows};

} // namespace

const SettingsRowTable* inputsActionRowTable() { return &kActionTable; }

HRESULT InputsActionHandler::init(const AppServices& services, ProjectTaskPoster postProjectTask)
{
    services_ = services;
    postProjectTask_ = std::move(postProjectTask);
    return S_OK;
}

HRESULT InputsActionHandler::getPanelSettings(IPropertySet** out)
{
    return copyPanelSettings(services_.settings ? services_.settings->userSettings() : nullptr, out);
}

HRESULT InputsActionHandler::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT InputsActionHandler::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    // Without a key nothing runs, even if the row id is that of a button.
    if (!key)
        return S_FALSE;
    switch (rowId) {
    case kInputsRowGroupByMetadata:
        return runSetCalibrationGroupsExif(services_);
    case kInputsRowConstantGroups:
        return runSetCalibrationGroupsConstant(services_);
    case kInputsRowClearGroups:
        return runSetCalibrationGroupsNone(services_);
    case kInputsRowCreateRig:
        // Calling an empty std::function would throw, so the poster is tested first.
        return postProjectTask_ ? postProjectTask_(kRigWizardTaskMode, nullptr) : E_NOTIMPL;
    default:
        return S_FALSE;
    }
}

HRESULT InputsActionHandler::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t /*code*/, void* /*data*/, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool InputsActionHandler::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    // The result is optional; false tells the caller that the button was not handled here.
    if (result)
        *result = S_OK;
    return false;
}

HRESULT createInputsActionHandler(InputsActionHandler** out, const AppServices& services,
                                  ProjectTaskPoster postProjectTask)
{
    return createObject<InputsActionHandler, InputsActionHandler>(out, services, std::move(postProjectTask));
}

HRESULT openInputsActionPanel(const AppServices& services, ProjectTaskPoster postProjectTask)
{
    // Tested before anything is made, because the last step dereferences the queues.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<InputsActionHandler> handler;
    VM_RETURN_IF_FAILED(createInputsActionHandler(handler.put(), services, std::move(postProjectTask)));
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenPanelTaskForObject(open.put(), kInputsPanelTitleId, kInputsPanelIdentity,
                                                     kInputsPanelFlags, handler.get(), true, kOpenPanelOpen));
    return services.queues->postMainTask(open.get());
}

} // namespace vm
