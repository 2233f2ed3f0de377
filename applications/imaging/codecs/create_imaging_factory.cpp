// Kept apart from the factory so the codec library's wrapper can take this
// export over without touching the platform layer.
#include "applications/imaging/codecs/imaging_factory.h"

HRESULT CreateImagingFactory(IWICImagingFactory** out)
{
    if (!out)
        return E_POINTER;
    return vm::imaging::createPlatformImagingFactory(out);
}
