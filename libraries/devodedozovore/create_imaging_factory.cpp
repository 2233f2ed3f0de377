// The library's export. The platform factory stands where the platform's
// imaging component would be created.
#include "applications/imaging/codecs/factory/imaging_factory.h"
#include "libraries/devodedozovore/exr_codec.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "libraries/devodedozovore/panorama_cutter.h"

namespace Orvanta::DevodEdozoVore {

// Clears `*out` before anything can fail, so a failure of the platform factory leaves the caller
// with null.
extern "C" HRESULT CreateImagingFactory(IWICImagingFactory** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Gives up its reference when this function returns; the wrapper lives on because it takes a
    // reference of its own.
    vm::Holder<IWICImagingFactory> platform;
    VM_RETURN_IF_FAILED(vm::imaging::createPlatformImagingFactory(platform.put()));
    return vm::exr::createImageFactoryWrapper(platform.get(), out);
}

// The callee differs only in its lower-case first letter; capitalising it would make this function
// call itself.
extern "C" HRESULT CreateImage360Cutter(std::uint32_t projectionType, std::uint32_t interpolationMode,
                                        IImage360Cutter** out)
{
    return createImage360Cutter(projectionType, interpolationMode, out);
}

} // namespace Orvanta::DevodEdozoVore
