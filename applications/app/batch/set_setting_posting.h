// The window's way to write one setting: the "set" keyword's setting task
// submitted to the main queue, answering as the window's callers read it.
// The value is written with the store's setter of its type and announced
// (the setting's own reaction, then every listener); a change that no main
// window heard is a failure here, where the batch counts it as done.
#pragma once

#include "applications/app/batch/batch_handlers.h"

namespace vm {

// The task: S_FALSE for a value of type 0 (nothing written or announced),
// E_FAIL for an unknown type or, after the listeners were told, without a
// main window; a write failure as it came. A null `store` means the
// context's global settings ("appConfig"). E_POINTER for a null out.
HRESULT createWindowSetSettingTask(ITask** out, ApplicationContext* context, const char16_t* key,
                                   const SettingValue& value, IPropertySet* store);

// Creates the task and submits it to the context's main queue: the
// creation's or the submit's result (E_INVALIDARG without a context).
HRESULT postSetSetting(ApplicationContext* context, const char16_t* key, const SettingValue& value,
                       IPropertySet* store);

} // namespace vm
