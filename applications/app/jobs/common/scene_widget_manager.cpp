/*
 * Reaches the widget manager from the scene views through their tool host and its handler set; the
 * two helpers below start with that lookup.
 */
#include "applications/app/jobs/common/scene_widget_manager.h"

namespace vm {

HRESULT getSceneWidgetManager(ISceneViews* views, IWidgetManager** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IToolHost* host = views ? views->toolHost() : nullptr;
    if (!host)
        return E_FAIL;
    Holder<IInputHandlerSet> set;
    if (FAILED(host->QueryInterface(IInputHandlerSet::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return E_FAIL;
    // Only a widget manager answers its operations under the handler set's
    // id; any other set is no manager.
    auto* manager = dynamic_cast<IWidgetManager*>(set.get());
    if (!manager)
        return E_FAIL;
    // The caller gets a reference of its own, because the one in `set` ends with this function.
    manager->AddRef();
    *out = manager;
    return S_OK;
}

bool isSceneToolActive(ISceneViews* views, const char16_t* name)
{
    Holder<IWidgetManager> manager;
    // A failed lookup stops the expression before `manager` is used, so no manager reads as no
    // active tool.
    return SUCCEEDED(getSceneWidgetManager(views, manager.put())) && manager->hasWidget(name);
}

HRESULT deactivateSceneTools(ISceneViews* views, std::uint32_t level)
{
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(getSceneWidgetManager(views, manager.put()));
    return manager->deactivateLevel(level);
}

} // namespace vm
