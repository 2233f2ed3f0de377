#include "applications/app/services/navigation_handler_factory.h"

#include "applications/app/members/command_handler.h"
#include "applications/app/members/model_tool_handler_a.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/app/members/view_handler_a.h"
#include "applications/app/members/view_handler_b.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/interface_array.h"

#include <limits>
#include <string_view>

namespace vm {
namespace {

constexpr std::uint32_t kLastKind = static_cast<std::uint32_t>(StandInKind::InputHandler);

bool isHandlerKind(StandInKind kind)
{
    return kind == StandInKind::SceneHandler || kind == StandInKind::CursorHandler ||
           kind == StandInKind::InputHandler;
}

bool isListKind(StandInKind kind) { return kind == StandInKind::HandlerList || kind == StandInKind::HandlerListB; }

// Containers only take stand-ins of a lower rank, so no chain of stand-ins
// can come back to where it started and keep itself alive.
int rankOf(StandInKind kind)
{
    switch (kind) {
    case StandInKind::HandlerList:
    case StandInKind::HandlerListB:
    case StandInKind::InteractionTool:
        return 1;
    case StandInKind::NodeHitWidget:
        return 2;
    case StandInKind::NavigationHost:
    case StandInKind::ToolHost:
        return 3;
    default:
        return 0;
    }
}

// The stand-in behind `object` when it is one of `kind`, else null.
INavigationStandIn* standInOfKind(IUnknown* object, StandInKind kind)
{
    INavigationStandIn* standIn = borrowInterface<INavigationStandIn>(object);
    return standIn && standIn->GetKind() == kind ? standIn : nullptr;
}

INavigationStandIn* toolHostOf(IUnknown* object) { return standInOfKind(object, StandInKind::ToolHost); }

class NavigationStandIn final
    : public ComObject<NavigationStandIn, INavigationStandIn, IInputHandler, ISelectionListener> {
public:
    HRESULT init(StandInKind kind, const char16_t* name, std::int32_t setting, const NavigationHandlerRecipe& recipe)
    {
        if (static_cast<std::uint32_t>(kind) > kLastKind)
            return E_INVALIDARG;
        kind_ = kind;
        setting_ = setting;
        recipe_ = recipe;
        if (name)
            VM_RETURN_IF_FAILED(setString(name_, name));
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // One class serves every stand-in; each kind answers only what the
        // real object of that kind would.
        if (iid == iidOf<IInputHandler>() && !isHandlerKind(kind_))
            return E_NOINTERFACE;
        if (iid == iidOf<ISelectionListener>() && kind_ != StandInKind::ToolHost)
            return E_NOINTERFACE;
        return ComObject::QueryInterface(iid, out);
    }

    StandInKind GetKind() override { return kind_; }
    const char16_t* GetName() override
    {
        const char16_t* text = name_ ? stringText(name_) : nullptr;
        return text ? text : u"";
    }
    const NavigationHandlerRecipe& GetRecipe() override { return recipe_; }
    std::int32_t GetSetting() override { return setting_; }

    HRESULT Add(IUnknown* item) override
    {
        if (!item)
            return E_INVALIDARG;
        const int rank = rankOf(kind_);
        if (rank == 0)
            return E_NOTIMPL;
        INavigationStandIn* standIn = borrowInterface<INavigationStandIn>(item);
        if (standIn && rankOf(standIn->GetKind()) >= rank)
            return E_INVALIDARG;
        switch (kind_) {
        case StandInKind::NavigationHost:
            if (!standIn || !isListKind(standIn->GetKind()))
                return E_INVALIDARG;
            break;
        case StandInKind::HandlerList:
        case StandInKind::HandlerListB:
        case StandInKind::InteractionTool:
            if (FAILED(item->QueryInterface(iidOf<IInputHandler>(), nullptr)))
                return E_INVALIDARG;
            break;
        default:
            break;
        }
        if (items_.size() >= std::numeric_limits<std::uint32_t>::max())
            return E_OUTOFMEMORY;
        Holder<IUnknown> held(item);
        return items_.push(held);
    }

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(items_.size()); }

    HRESULT GetAt(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= items_.size())
            return E_INVALIDARG;
        Holder<IUnknown> item(items_[index]);
        *out = item.detach();
        return S_OK;
    }

    HRESULT SetToolHost(IUnknown* toolHost) override
    {
        if (kind_ != StandInKind::NavigationHost)
            return E_NOTIMPL;
        INavigationStandIn* standIn = borrowInterface<INavigationStandIn>(toolHost);
        if (standIn && standIn->GetKind() != StandInKind::ToolHost)
            return E_INVALIDARG;
        toolHost_.retain(toolHost);
        return S_OK;
    }

    HRESULT GetToolHost(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!toolHost_)
            return E_FAIL;
        return toolHost_.copyTo(out);
    }

    std::uint32_t GetSelectionChanges() override { return selectionChanges_; }

    HRESULT OnChanged(IUnknown*) override
    {
        if (selectionChanges_ < std::numeric_limits<std::uint32_t>::max())
            ++selectionChanges_;
        return S_OK;
    }

    HRESULT RemoveLast() override
    {
        if (rankOf(kind_) == 0)
            return E_NOTIMPL;
        if (items_.empty())
            return S_FALSE;
        return items_.removeAt(items_.size() - 1);
    }

    HRESULT RunCommand(std::int32_t value) override
    {
        if (kind_ != StandInKind::ToolHost)
            return E_NOTIMPL;
        if (commandCount_ < std::numeric_limits<std::uint32_t>::max())
            ++commandCount_;
        lastCommand_ = value;
        return S_OK;
    }
    std::uint32_t GetCommandCount() override { return commandCount_; }
    std::int32_t GetLastCommand() override { return lastCommand_; }

    void ReleaseContents() override
    {
        toolHost_.reset();
        items_.clear();
    }

private:
    StandInKind kind_ = StandInKind::InputHandler;
    StringHolder name_;
    std::int32_t setting_ = 0;
    NavigationHandlerRecipe recipe_{};
    InterfaceArray<IUnknown> items_;
    Holder<IUnknown> toolHost_;
    std::uint32_t selectionChanges_ = 0;
    std::uint32_t commandCount_ = 0;
    std::int32_t lastCommand_ = 0;
};

HRESULT createStandIn(IUnknown** out, StandInKind kind)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<INavigationStandIn> standIn;
    VM_RETURN_IF_FAILED(createNavigationStandIn(standIn.put(), kind));
    *out = standIn.detach();
    return S_OK;
}

// Hands a handler made as IInputHandler out as the IUnknown the lists take.
HRESULT handOut(Holder<IInputHandler>& handler, HRESULT hr, IUnknown** out)
{
    VM_RETURN_IF_FAILED(hr);
    if (!handler)
        return E_FAIL;
    *out = handler.detach();
    return S_OK;
}

std::int32_t argument(const NavigationHandlerRecipe& recipe, int index)
{
    return static_cast<std::int32_t>(recipe.arguments[index]);
}

// Builds an unnamed stand-in of `kind` and adds it to `container`.
HRESULT addStandIn(INavigationStandIn* container, StandInKind kind, std::int32_t setting = 0)
{
    Holder<INavigationStandIn> item;
    VM_RETURN_IF_FAILED(createNavigationStandIn(item.put(), kind, nullptr, setting));
    return container->Add(item.get());
}

// An interaction tool named "Background" with a cursor handler and, where
// asked, one more input handler.
HRESULT addBackgroundTool(INavigationStandIn* widget, bool withInputHandler)
{
    Holder<INavigationStandIn> tool;
    VM_RETURN_IF_FAILED(createNavigationStandIn(tool.put(), StandInKind::InteractionTool, u"Background"));
    VM_RETURN_IF_FAILED(addStandIn(tool.get(), StandInKind::CursorHandler));
    if (withInputHandler)
        VM_RETURN_IF_FAILED(addStandIn(tool.get(), StandInKind::InputHandler));
    return widget->Add(tool.get());
}

// The default controller setting of the box widget's two controllers.
constexpr std::int32_t kBoxControllerSetting = 9;

HRESULT buildBoxWidget(INavigationStandIn** out)
{
    Holder<INavigationStandIn> widget;
    VM_RETURN_IF_FAILED(createNavigationStandIn(widget.put(), StandInKind::NodeHitWidget, u"reconstructionBox"));
    VM_RETURN_IF_FAILED(addStandIn(widget.get(), StandInKind::NavigationController, kBoxControllerSetting));
    VM_RETURN_IF_FAILED(addStandIn(widget.get(), StandInKind::BoxScaleController, kBoxControllerSetting));
    VM_RETURN_IF_FAILED(addBackgroundTool(widget.get(), false));
    *out = widget.detach();
    return S_OK;
}

HRESULT buildReconstructionWidget(INavigationStandIn** out)
{
    Holder<INavigationStandIn> widget;
    VM_RETURN_IF_FAILED(createNavigationStandIn(widget.put(), StandInKind::NodeHitWidget, u"reconstruction"));
    VM_RETURN_IF_FAILED(addStandIn(widget.get(), StandInKind::ViewController));
    VM_RETURN_IF_FAILED(addStandIn(widget.get(), StandInKind::ViewController));
    VM_RETURN_IF_FAILED(addBackgroundTool(widget.get(), true));
    *out = widget.detach();
    return S_OK;
}

} // namespace

HRESULT createNavigationStandIn(INavigationStandIn** out, StandInKind kind, const char16_t* name,
                                std::int32_t setting)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const NavigationHandlerRecipe none{};
    return createObject<INavigationStandIn, NavigationStandIn>(out, kind, name, setting, none);
}

HRESULT createSceneHandlerStandIn(IInputHandler** out, const NavigationHandlerRecipe& recipe)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IInputHandler, NavigationStandIn>(out, StandInKind::SceneHandler, nullptr, 0, recipe);
}

HRESULT StandardNavigationHandlerFactory::createHandler(const NavigationHandlerRecipe& recipe,
                                                        IPropertySet* userSettings, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IInputHandler> handler;
    using K = NavigationHandlerKind;
    switch (recipe.kind) {
    case K::SceneHandlerA:
    case K::ScenePickHandler:
    case K::SceneHandlerB:
    case K::SceneHandlerC:
    case K::WheelZoomHandler:
        return createSceneHandler(recipe, out);
    case K::CommandHandlerA:
        return handOut(handler, createCommandHandlerA(handler.put()), out);
    case K::CommandHandlerB:
        return handOut(handler, createCommandHandlerB(handler.put()), out);
    case K::ViewHandlerA:
        return handOut(handler, createViewHandlerA(handler.put()), out);
    case K::ViewHandlerB:
        return handOut(handler, createViewHandlerB(handler.put(), argument(recipe, 0), argument(recipe, 1)), out);
    case K::PanelHandlerA:
        return handOut(handler, createPanelHandlerA(handler.put(), argument(recipe, 0)), out);
    case K::PanelHandlerB:
        return handOut(handler, createPanelHandlerB(handler.put(), argument(recipe, 0)), out);
    case K::ModelToolHandlerA:
        return handOut(handler, createModelToolHandlerA(handler.put()), out);
    case K::ModelToolHandlerB:
        return handOut(handler, createModelToolHandlerB(handler.put(), argument(recipe, 0)), out);
    case K::SettingsBoundHandler: {
        // The handler's factory consumes the reference in the slot, so it
        // gets one of its own and the caller's stays untouched.
        IPropertySet* slot = userSettings;
        if (slot)
            slot->AddRef();
        return handOut(handler, createSettingsBoundHandler(handler.put(), &slot), out);
    }
    }
    return E_INVALIDARG;
}

HRESULT StandardNavigationHandlerFactory::createSceneHandler(const NavigationHandlerRecipe& recipe, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IInputHandler> handler;
    return handOut(handler, createSceneHandlerStandIn(handler.put(), recipe), out);
}

HRESULT StandardNavigationHandlerFactory::createNavigationHost(IUnknown** out)
{
    return createStandIn(out, StandInKind::NavigationHost);
}

HRESULT StandardNavigationHandlerFactory::createHandlerList(IUnknown** out)
{
    return createStandIn(out, StandInKind::HandlerList);
}

HRESULT StandardNavigationHandlerFactory::createHandlerListB(IUnknown** out)
{
    return createStandIn(out, StandInKind::HandlerListB);
}

HRESULT StandardNavigationHandlerFactory::addHandler(IUnknown* list, IUnknown* handler)
{
    INavigationStandIn* target = borrowInterface<INavigationStandIn>(list);
    if (!target || !isListKind(target->GetKind()))
        return E_INVALIDARG;
    return target->Add(handler);
}

HRESULT StandardNavigationHandlerFactory::addList(IUnknown* host, IUnknown* list)
{
    INavigationStandIn* target = standInOfKind(host, StandInKind::NavigationHost);
    return target ? target->Add(list) : E_INVALIDARG;
}

HRESULT createToolHost(ISelectionHolder* selection, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    Holder<INavigationStandIn> host;
    VM_RETURN_IF_FAILED(createNavigationStandIn(host.put(), StandInKind::ToolHost));
    Holder<ISelectionListener> sink;
    VM_RETURN_IF_FAILED(host.queryTo(sink));
    VM_RETURN_IF_FAILED(selection->AddListener(sink.get()));
    *out = host.detach();
    return S_OK;
}

HRESULT attachToolHost(IUnknown* toolHost, ToolStack& scene, ToolStack& view)
{
    INavigationStandIn* sceneHost = borrowInterface<INavigationStandIn>(scene.host.get());
    INavigationStandIn* viewHost = borrowInterface<INavigationStandIn>(view.host.get());
    if (!toolHost || !sceneHost || !viewHost)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(sceneHost->SetToolHost(toolHost));
    return viewHost->SetToolHost(toolHost);
}

HRESULT pushStandardWidgets(IUnknown* toolHost)
{
    INavigationStandIn* host = toolHostOf(toolHost);
    if (!host)
        return E_INVALIDARG;
    Holder<INavigationStandIn> box;
    VM_RETURN_IF_FAILED(buildBoxWidget(box.put()));
    VM_RETURN_IF_FAILED(host->Add(box.get()));
    Holder<INavigationStandIn> reconstruction;
    VM_RETURN_IF_FAILED(buildReconstructionWidget(reconstruction.put()));
    return host->Add(reconstruction.get());
}

namespace {

void detachToolHost(IUnknown* toolHost, ISelectionHolder* selection, ToolStack& scene, ToolStack& view)
{
    for (ToolStack* stack : {&scene, &view}) {
        INavigationStandIn* host = borrowInterface<INavigationStandIn>(stack->host.get());
        Holder<IUnknown> attached;
        if (host && SUCCEEDED(host->GetToolHost(attached.put())) && attached.get() == toolHost)
            (void)host->SetToolHost(nullptr);
    }
    Holder<ISelectionListener> sink;
    if (SUCCEEDED(Holder<IUnknown>(toolHost).queryTo(sink)))
        (void)selection->RemoveListener(sink.get());
}

} // namespace

HRESULT pushOnToolHost(IUnknown* toolHost, IUnknown* widgetOrTool)
{
    INavigationStandIn* host = toolHostOf(toolHost);
    return host ? host->Add(widgetOrTool) : E_INVALIDARG;
}

HRESULT toolHostHasTool(IUnknown* toolHost, const char16_t* name)
{
    INavigationStandIn* host = toolHostOf(toolHost);
    if (!host || !name)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < host->GetCount(); ++i) {
        Holder<IUnknown> item;
        VM_RETURN_IF_FAILED(host->GetAt(i, item.put()));
        INavigationStandIn* tool = borrowInterface<INavigationStandIn>(item.get());
        if (tool && tool->GetKind() == StandInKind::InteractionTool && std::u16string_view(tool->GetName()) == name)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT removeTopTool(IUnknown* toolHost)
{
    INavigationStandIn* host = toolHostOf(toolHost);
    return host ? host->RemoveLast() : E_INVALIDARG;
}

HRESULT runToolCommand(IUnknown* toolHost, std::int32_t value)
{
    INavigationStandIn* host = toolHostOf(toolHost);
    return host ? host->RunCommand(value) : E_INVALIDARG;
}

HRESULT buildStartupToolStacks(NavigationHandlerFactory& factory, IPropertySet* userSettings,
                               ISelectionHolder* selection, ToolStack* scene, ToolStack* view, IUnknown** toolHost)
{
    if (!toolHost)
        return E_POINTER;
    *toolHost = nullptr;
    if (!scene || !view || !selection)
        return E_INVALIDARG;
    const std::int32_t style = navigationStyle(userSettings);
    VM_RETURN_IF_FAILED(buildSceneToolStack(style, factory, userSettings, scene));
    VM_RETURN_IF_FAILED(buildViewToolStack(style, factory, userSettings, view));
    Holder<IUnknown> host;
    VM_RETURN_IF_FAILED(createToolHost(selection, host.put()));
    HRESULT hr = attachToolHost(host.get(), *scene, *view);
    if (SUCCEEDED(hr))
        hr = pushStandardWidgets(host.get());
    if (FAILED(hr)) {
        // A tool host that is handed to no one must not stay behind as a
        // listener of the selection or in the stacks.
        detachToolHost(host.get(), selection, *scene, *view);
        return hr;
    }
    *toolHost = host.detach();
    return S_OK;
}

HRESULT releaseNavigationHostContents(IUnknown* host)
{
    if (!host)
        return E_INVALIDARG;
    INavigationStandIn* standIn = standInOfKind(host, StandInKind::NavigationHost);
    if (!standIn)
        return S_FALSE;
    standIn->ReleaseContents();
    return S_OK;
}

} // namespace vm
