#include "applications/ui/loader/view_image_loader.h"

namespace vm {

HRESULT createViewImageLoader(const ViewImageLoaderSetup&, IViewImageLoader** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

} // namespace vm
