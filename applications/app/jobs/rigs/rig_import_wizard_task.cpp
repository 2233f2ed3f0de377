/*
 * Checks a request for the rig wizard on the caller's side, then posts it to the main queue, where
 * the source is written to the user settings and the wizard is shown. The writes come before the
 * show call because the wizard's view reads them, and a failed write leaves the wizard unopened.
 */
#include "applications/app/jobs/rigs/rig_import_wizard_task.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/core/base/out_of_memory.h"

#include <string>
#include <utility>

namespace vm {

HRESULT showRigImportWizard(const AppServices& services, std::int32_t mode, const char16_t* path,
                            const RigWizardShower& show)
{
    if (!services.settings)
        return E_UNEXPECTED;
    IPropertySet* store = services.settings->userSettings();
    if (!store)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(services.settings->setSettingInt(store, u"", u"rigSource", mode));
    bool visible = mode > 1;
    // The selection is looked up for modes 0 and 1 only; a failed lookup counts as no selection
    // and stores 0.
    if (!visible && services.selection) {
        Holder<ICameraSet> current;
        visible = SUCCEEDED(getServiceIdSet(services.selection.get(), current.put())) && current;
    }
    VM_RETURN_IF_FAILED(services.settings->setSettingInt(store, u"", u"rigSourceVisible", visible ? 1 : 0));
    if (mode == 2 || mode == 3) {
        const char16_t* key = mode == 2 ? u"rigSrcFolder" : u"rigSrcImageList";
        VM_RETURN_IF_FAILED(services.settings->setSettingText(store, u"", key, path ? path : u""));
    }
    return show ? show() : E_NOTIMPL;
}

HRESULT postProjectTask(const AppServices& services, std::int32_t mode, const char16_t* path, RigWizardShower show)
{
    if (mode < 0 || mode > 3)
        return E_INVALIDARG;
    if ((mode == 2 || mode == 3) && (!path || !*path))
        return E_UNEXPECTED;
    if (!services.queues)
        return E_UNEXPECTED;
    // The posted call runs later, when the caller's buffer may be gone, so the path is copied here
    // and the copy moves into the call.
    std::u16string kept;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        kept = path ? path : u"";
        return S_OK;
    }));
    return postMainCall(services.queues.get(), [services, mode, kept = std::move(kept), show = std::move(show)]() {
        return showRigImportWizard(services, mode, kept.empty() ? nullptr : kept.c_str(), show);
    });
}

} // namespace vm
