// The online services of the running program: the hosting account
// service that the context's start-up registers (`initOnlineServices`,
// through the program's context services) in the context's registry
// (applications/app/context/online_service_registry.h), where the upload
// and its dialog look it up.
#pragma once

#include "applications/app/context/online_service_registry.h"
#include "platform/guid.h"
#include "platform/hresult.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vm {

struct HostingClients;
struct ISettingsStores;

// Clients to the endpoint that the user settings name at the time of each
// call ("appUploadApiEndpoint", with "appNetworkCaFile"); E_FAIL without a
// user store, the settings' failure, E_INVALIDARG for a missing or
// malformed endpoint.
std::function<HRESULT(HostingClients* out)> settingsHostingClients(ISettingsStores* settings);

// Registers the program's services with `registry`: one fresh hosting
// account service whose requests go to the endpoint the user settings name
// at the time of each request. The service must not be used after the
// settings' owner (the context) is destroyed.
HRESULT initOnlineServices(ISettingsStores* settings, OnlineServiceRegistry& registry);

} // namespace vm
