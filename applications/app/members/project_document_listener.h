// The project document's listener: it registers the images whose tile
// pyramids the deep-zoom tile service should prepare and hears the
// application events through which processing begins. It is created over
// the tile service and keeps it with a reference.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"

namespace vm {

struct INamedImageRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("1B12A394-D1AC-4FBF-B24A-353965C3F773");
};

class ProjectDocumentListener final
    : public ComObject<ProjectDocumentListener, INamedImageRegistry, IAppEventListener> {
public:
    HRESULT init(IUnknown* tileService)
    {
        tileService_.retain(tileService);
        return S_OK;
    }
    HRESULT onAppEvent(std::uint32_t, void*) override { return S_OK; }
    IUnknown* tileService() const { return tileService_.get(); }
    std::int32_t references() const { return referenceCount(); }

private:
    Holder<IUnknown> tileService_;
};

// The service may be absent (null). E_POINTER, E_OUTOFMEMORY.
HRESULT createProjectDocumentListener(IAppEventListener** out, IUnknown* tileService);

} // namespace vm
