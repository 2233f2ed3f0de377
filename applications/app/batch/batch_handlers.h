// The pieces of the batch keywords' commands: the bound call that reports
// its failure through the progress interface, the "set" keyword's parser
// and its setting task.
#pragma once

#include "applications/app/settings/setting_name_translator.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <functional>
#include <string>

namespace vm {

class ApplicationContext;

// The stage code under which a failed bound call is reported.
inline constexpr std::uint32_t kBoundCallFailureStage = 18841;

// Returns `code`; a failure is reported on the progress interface as a
// stage that begins and ends with it, so the tracker logs it and applies
// its quit-on-error rule. Nothing is reported without a sink.
HRESULT reportBoundCallFailure(IProgressReportCallback* sink, HRESULT code);

// A task that calls `call` with the invocation's sink and passes its result
// through reportBoundCallFailure on the sink given at creation (the
// invocation's when none was given). What `call` binds it holds until the
// task goes.
using BoundCall = std::function<HRESULT(IProgressReportCallback* sink)>;
HRESULT createBoundCallTask(ITask** out, BoundCall call, IProgressReportCallback* reportTo = nullptr);

// The "set" argument "key=value": leading blanks (space, tab, line feed,
// carriage return) are skipped; without "=" E_UNEXPECTED. The key is
// turned into its stored key and the value into a typed value by the
// translator; a text value is classified by its form ("true"/"false", a
// decimal 32-bit integer that formats back the same, a strict double, an
// unsigned "0x" hexadecimal in lower case that formats back the same,
// else text).
HRESULT parseSettingAssignment(ISettingNameTranslator* translator, const char16_t* argument, std::u16string& key,
                               SettingValue& value);

// Stores a typed value under `key` in `store` with the store's setter of
// its type: type 0 gives S_FALSE, an unknown type E_FAIL.
HRESULT storeSettingValue(IPropertySet* store, const char16_t* key, const SettingValue& value);

// The setting task of "set": stores the value in `store`, or in the
// context's global settings store when `store` is null, and announces the
// change with the key (the setting's reaction, then the broadcast; without
// a main window the broadcast is no failure).
HRESULT createSetSettingTask(ITask** out, ApplicationContext* context, const char16_t* key, const SettingValue& value,
                             IPropertySet* store);

} // namespace vm
