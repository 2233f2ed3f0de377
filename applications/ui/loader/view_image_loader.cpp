#include "applications/ui/loader/view_image_loader.h"

#include "applications/ui/loader/loader_internals.h"

namespace vm {

HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out)
{
    return createViewImageLoader(setup, out, LoaderHooks{});
}

HRESULT createViewImageLoader(const ViewImageLoaderSetup&, IViewImageLoader** out, const LoaderHooks&)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

DeepZoomLoadHost* loaderHostOf(IViewImageLoader*) { return nullptr; }

HRESULT getLoaderStatistics(IViewImageLoader* loader, LoaderStatistics* out)
{
    if (!out)
        return E_POINTER;
    *out = LoaderStatistics{};
    return loader ? E_INVALIDARG : E_POINTER;
}

} // namespace vm
