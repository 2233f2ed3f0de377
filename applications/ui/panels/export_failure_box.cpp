/*
 * Filters out successes and user aborts, then reports any other result in a message box with a
 * close button.
 */
#include "applications/ui/panels/export_failure_box.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/members/job_texts.h"

namespace vm {

bool showExportFailure(const AppServices& services, const char16_t* title, HRESULT hr, const char16_t* text)
{
    if (SUCCEEDED(hr) || hr == E_ABORT)
        return false;
    char16_t buffer[1024];
    // The buffer has to outlive text, which may point into it.
    if (!text || !*text)
        text = errorMessageText(hr, buffer);
    (void)showKindMessageBox(services, text ? text : u"", title ? title : u"", kExportFailureBoxHeight, false, 0,
                             kBoxClose);
    return true;
}

} // namespace vm
