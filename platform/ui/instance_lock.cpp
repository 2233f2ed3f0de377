#include "platform/ui/instance_lock.h"

#include "platform/registry.h"

namespace vm {

std::string instanceLockPath()
{
    // The hive is ".../Orvanta/Veldmark"; the lock sits beside it.
    return registryHiveFolder(RegistryHive::CurrentUser) + ".lock";
}

} // namespace vm
