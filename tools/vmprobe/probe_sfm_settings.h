// The settings arguments of the alignment probes (`sfm-settings`,
// `sfm-load`): KEY=TYPE:VALUE with TYPE int, uint, bool, float or double.
#pragma once

#include "applications/core/properties/property_set.h"

namespace vmprobe {

// Stores one argument; false with a message on standard error for a bad one.
bool storeSfmSettingArgument(vm::IPropertySet* store, const char* argument);

} // namespace vmprobe
