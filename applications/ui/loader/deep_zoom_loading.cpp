#include "applications/ui/loader/deep_zoom_loading.h"

namespace vm {

HRESULT loadDeepZoomEntry(DeepZoomLoadHost&, const LoaderQueueItem&, std::uint32_t) { return E_NOTIMPL; }

} // namespace vm
