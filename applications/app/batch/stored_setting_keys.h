// Settings that the program reads by their stored key and that neither the
// public names of the batch's translator nor the central defaults list:
// "-set" accepts them under that key. A reader of a new such key adds it
// here with the type it reads.
#pragma once

#include "applications/core/properties/property_value.h"

#include <string_view>

namespace vm {

// The type the program reads `key` as; Void when the key is not listed.
PropertyValueType storedSettingType(std::u16string_view key);

} // namespace vm
