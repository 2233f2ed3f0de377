// The cutter behind the library's CreateImage360Cutter export.
#pragma once

#include "libraries/devodedozovore/include/devodedozovore.h"

namespace Orvanta::DevodEdozoVore {

HRESULT createImage360Cutter(std::uint32_t projectionType, std::uint32_t interpolationMode, IImage360Cutter** out);

} // namespace Orvanta::DevodEdozoVore
