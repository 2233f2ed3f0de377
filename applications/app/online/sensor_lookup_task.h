// The online sensor-database lookup of the current project's camera
// models: a task the main frame runs that gathers the distinct camera
// model names of the flagged inputs and starts the online query with them
// on the background queue, handing it the task that stores the answer.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/online/sensor_query.h"

#include <string>

namespace vm {

// The model list of the front end's inputs whose flags have bit 1 set:
// each distinct camera name once, in the order first met, each followed by
// its terminator, and a final terminator. E_INVALIDARG for a null front end
// or out; E_OUTOFMEMORY.
HRESULT buildCameraModelList(ISfmPipeline* frontEnd, std::u16string* out);

// Makes the task: its run builds the list from the project's front end and
// starts the query with `store` (startSensorDatabaseQuery); E_INVALIDARG
// without the stores or the completion task, E_POINTER for a null out.
HRESULT createSensorLookupTask(ITask** out, const AppServices& services, ISensorApplyTask* store);

} // namespace vm
