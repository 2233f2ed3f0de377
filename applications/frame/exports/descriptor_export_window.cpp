/*
 * Shows a request's panel in a modal dialog and blocks until the user closes it, then answers with
 * an HRESULT.
 */
#include "applications/frame/exports/descriptor_export_window.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/qt_text.h"

namespace vm {

HRESULT FramePanelDialogRunner::run(const PanelDialogRequest& request)
{
    if (!request.source || !context_)
        return E_INVALIDARG;
    PanelDialog dialog(static_cast<std::int32_t>(request.templateId), AppServices(context_),
                       parent_ ? parent_() : nullptr);
    dialog.setPanelDialogTitleText(toQString(request.title));
    dialog.setPanelDialogHeadingText(toQString(request.heading));
    VM_RETURN_IF_FAILED(
        dialog.setPanelDialogContentText(toQString(request.description), request.source, request.flags));
    // Cancel is a success code too: a caller that tests only for failure would take it for OK, so
    // it has to compare with S_OK.
    return dialog.exec() == QDialog::Accepted ? S_OK : S_FALSE;
}

} // namespace vm
