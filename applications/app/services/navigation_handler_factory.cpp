/*
 * Builds the object tree through which input reaches the 3-D views: handlers go into lists, lists
 * into a navigation host, and widgets and interaction tools onto a tool host. One class, told
 * apart by a kind, plays the containers and the simple leaves, while a recipe's kind selects which
 * other handlers are created. At startup both tool stacks are built first, then a tool host is
 * made a listener of the selection, attached to the stacks and given its two widgets. A failure
 * after the tool host exists undoes its attachments. The free functions at the end accept a tool
 * host as a plain IUnknown and check its kind before they act.
 */
#include "applications/app/services/navigation_handler_factory.h"

#include "applications/app/members/command_handler.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/lens_distortion_overlay.h"
#include "applications/app/members/model_tool_standard_handler.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/interface_array.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/view_input_router.h"

#include <limits>
#include <string_view>

namespace vm {
namespace {

// The highest kind that init accepts. It rests on InputHandler being the last enumerator: a kind
// added after it would be refused until this is changed.
constexpr std::uint32_t kLastKind = static_cast<std::uint32_t>(StandInKind::InputHandler);

// These kinds answer IInputHandler and may therefore go into handler lists and interaction tools.
// Controllers are not among them, so a NavigationController fits in a widget but not in a list.
bool isHandlerKind(StandInKind kind)
{
    return kind == StandInKind::SceneHandler || kind == StandInKind::CursorHandler || kind == StandInKind::InputHandler;
}

// Used on both sides of a list: addHandler fills only these kinds, and a navigation host takes
// nothing else.
bool isListKind(StandInKind kind)
{
    return kind == StandInKind::HandlerList || kind == StandInKind::NavigationHandlerList;
}

// Containers only take stand-ins of a lower rank, so no chain of stand-ins
// can come back to where it started and keep itself alive.
int rankOf(StandInKind kind)
{
    // The two usual chains are handler 0, list 1, navigation host 3, and handler 0, tool 1, widget
    // 2, tool host 3. Rank 0 marks a leaf, for which Add and RemoveLast answer E_NOTIMPL, so a new
    // container kind has to be listed here before it can hold anything.
    switch (kind) {
    case StandInKind::HandlerList:
    case StandInKind::NavigationHandlerList:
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
INavigationPart* standInOfKind(IUnknown* object, StandInKind kind)
{
    // The pointer returned carries no reference of its own; it is good only while the caller keeps
    // `object` alive.
    INavigationPart* standIn = borrowInterface<INavigationPart>(object);
    return standIn && standIn->GetKind() == kind ? standIn : nullptr;
}

INavigationPart* toolHostOf(IUnknown* object) { return standInOfKind(object, StandInKind::ToolHost); }

// A part of the tree whose behaviour follows from its kind, set once in init. It implements the
// interfaces of all kinds, so QueryInterface and the kind tests in the methods are what keep a
// list from acting as a host.
class NavigationStandIn final : public ComObject<NavigationStandIn, INavigationPart, IInputHandler, ISelectionListener,
                                                 INavigationHost, IToolHost> {
public:
    HRESULT init(StandInKind kind, const char16_t* name)
    {
        // The cast to unsigned would turn a negative value into a large one, so this one
        // comparison covers both ends of the range.
        if (static_cast<std::uint32_t>(kind) > kLastKind)
            return E_INVALIDARG;
        kind_ = kind;
        // Without a name the holder stays empty, and GetName then returns an empty string and not
        // null.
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
        if ((iid == iidOf<ISelectionListener>() || iid == iidOf<IToolHost>()) && kind_ != StandInKind::ToolHost)
            return E_NOINTERFACE;
        if (iid == iidOf<INavigationHost>() && kind_ != StandInKind::NavigationHost)
            return E_NOINTERFACE;
        // The tool host's widgets are those of the widget manager it was
        // given, whose set the callers ask for.
        if (iid == iidOf<IInputHandlerSet>() && widgetManager_)
            return widgetManager_->QueryInterface(iid, out);
        return ComObject::QueryInterface(iid, out);
    }

    void setWidgetManager(IInputHandlerSet* manager) { widgetManager_.retain(manager); }

    StandInKind GetKind() override { return kind_; }
    const char16_t* GetName() override
    {
        const char16_t* text = name_ ? stringText(name_) : nullptr;
        return text ? text : u"";
    }

    // The checks run from general to particular: null, a leaf that holds nothing, the rank, then
    // what the kind demands. Nothing is stored until they have passed, so a refused item leaves
    // the container unchanged.
    HRESULT Add(IUnknown* item) override
    {
        if (!item)
            return E_INVALIDARG;
        const int rank = rankOf(kind_);
        if (rank == 0)
            return E_NOTIMPL;
        INavigationPart* standIn = borrowInterface<INavigationPart>(item);
        // A widget (2) may go on a tool host (3), but a tool host on a tool host is 3 against 3
        // and refused. An object that is no INavigationPart has no rank and skips this test.
        if (standIn && rankOf(standIn->GetKind()) >= rank)
            return E_INVALIDARG;
        switch (kind_) {
        case StandInKind::NavigationHost:
            if (!standIn || !isListKind(standIn->GetKind()))
                return E_INVALIDARG;
            break;
        case StandInKind::HandlerList:
        case StandInKind::NavigationHandlerList:
        case StandInKind::InteractionTool:
            // Asks for the interface and not for a kind, so the handlers made elsewhere are
            // accepted next to the simple ones.
            if (FAILED(item->QueryInterface(iidOf<IInputHandler>(), nullptr)))
                return E_INVALIDARG;
            break;
        // Widgets and tool hosts accept whatever has passed the rank test, including objects that
        // are no INavigationPart.
        default:
            break;
        }
        // GetCount and GetAt work with 32-bit numbers, so the size must stay within what they can
        // express.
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
        // The holder takes a reference of its own and detach passes it on, so the caller's item
        // outlives its removal from the array.
        Holder<IUnknown> item(items_[index]);
        *out = item.detach();
        return S_OK;
    }

    // Null is accepted and clears the link, which is how detachToolHost undoes an attachment. An
    // object that is a part must be a tool host; one that is no part is taken as it comes.
    HRESULT SetToolHost(IUnknown* toolHost) override
    {
        if (kind_ != StandInKind::NavigationHost)
            return E_NOTIMPL;
        INavigationPart* standIn = borrowInterface<INavigationPart>(toolHost);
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
        // Having no tool host is a failure here and not an S_OK with null. Kinds other than the
        // navigation host end here too, since SetToolHost refuses them.
        if (!toolHost_)
            return E_FAIL;
        return toolHost_.copyTo(out);
    }

    // The stand-in tool host has no tools that would react to a change of
    // the selection.
    HRESULT OnChanged(IUnknown*) override { return S_OK; }

    // Takes off the item added last. An empty container answers S_FALSE, so callers can tell it
    // from a leaf, which has nothing to remove by nature.
    HRESULT RemoveLast() override
    {
        if (rankOf(kind_) == 0)
            return E_NOTIMPL;
        if (items_.empty())
            return S_FALSE;
        return items_.removeAt(items_.size() - 1);
    }

    HRESULT RunCommand(std::int32_t) override { return kind_ == StandInKind::ToolHost ? S_OK : E_NOTIMPL; }

    // Drops the references to other objects; the kind and the name stay, and the part can be
    // filled again.
    void ReleaseContents() override
    {
        toolHost_.reset();
        widgetManager_.reset();
        items_.clear();
    }

private:
    StandInKind kind_ = StandInKind::InputHandler;
    StringHolder name_;
    InterfaceArray<IUnknown> items_;
    Holder<IUnknown> toolHost_;
    Holder<IInputHandlerSet> widgetManager_;
};

// Makes an unnamed part through the factory and hands it out as IUnknown.
HRESULT createStandIn(StandardNavigationHandlerFactory& factory, IUnknown** out, StandInKind kind)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The part is received through its own interface and handed on as IUnknown, its reference
    // moving to the caller.
    Holder<INavigationPart> standIn;
    VM_RETURN_IF_FAILED(factory.createPart(kind, nullptr, 0, standIn.put()));
    *out = standIn.detach();
    return S_OK;
}

// Hands a handler made as IInputHandler out as the IUnknown the lists take.
HRESULT handOut(Holder<IInputHandler>& handler, HRESULT hr, IUnknown** out)
{
    // The call that fills `handler` is another argument of the same call, so the holder comes by
    // reference: it is read here, after that call has run. Taken by value, it could have been
    // copied while still empty.
    VM_RETURN_IF_FAILED(hr);
    // A creator that reports success without an object is turned into a failure, so S_OK means
    // that `out` is set.
    if (!handler)
        return E_FAIL;
    *out = handler.detach();
    return S_OK;
}

// The index is not checked; the callers in createHandler pass 0 or 1.
std::int32_t argument(const NavigationHandlerRecipe& recipe, int index)
{
    return static_cast<std::int32_t>(recipe.arguments[index]);
}

// Builds an unnamed part of `kind` and adds it to `container`.
HRESULT addStandIn(StandardNavigationHandlerFactory& factory, INavigationPart* container, StandInKind kind,
                   std::int32_t setting = 0)
{
    Holder<INavigationPart> item;
    VM_RETURN_IF_FAILED(factory.createPart(kind, nullptr, setting, item.put()));
    // The container takes its own reference and the local one ends here, so a part that Add
    // refuses is destroyed.
    return container->Add(item.get());
}

// An interaction tool named "Background" with a cursor handler and, where
// asked, one more input handler.
HRESULT addBackgroundTool(StandardNavigationHandlerFactory& factory, INavigationPart* widget, bool withInputHandler)
{
    // The tool is filled before it goes on the widget, so a failure halfway leaves the widget
    // without a half-made tool.
    Holder<INavigationPart> tool;
    VM_RETURN_IF_FAILED(factory.createPart(StandInKind::InteractionTool, u"Background", 0, tool.put()));
    VM_RETURN_IF_FAILED(addStandIn(factory, tool.get(), StandInKind::CursorHandler));
    if (withInputHandler)
        VM_RETURN_IF_FAILED(addStandIn(factory, tool.get(), StandInKind::InputHandler));
    return widget->Add(tool.get());
}

// The overlay view mask of the box widget's two controllers.
constexpr std::int32_t kBoxControllerViewMask = 9;

// Makes a widget holding two controllers and then a background tool with a cursor handler. `out`
// is written only once the widget is complete.
HRESULT buildBoxWidget(StandardNavigationHandlerFactory& factory, INavigationPart** out)
{
    Holder<INavigationPart> widget;
    VM_RETURN_IF_FAILED(factory.createPart(StandInKind::NodeHitWidget, u"reconstructionBox", 0, widget.put()));
    VM_RETURN_IF_FAILED(addStandIn(factory, widget.get(), StandInKind::NavigationController, kBoxControllerViewMask));
    VM_RETURN_IF_FAILED(addStandIn(factory, widget.get(), StandInKind::BoxScaleController, kBoxControllerViewMask));
    VM_RETURN_IF_FAILED(addBackgroundTool(factory, widget.get(), false));
    *out = widget.detach();
    return S_OK;
}

// Differs from the box widget in its two view controllers, which get no setting, and in the input
// handler that its background tool has after the cursor handler.
HRESULT buildReconstructionWidget(StandardNavigationHandlerFactory& factory, INavigationPart** out)
{
    Holder<INavigationPart> widget;
    VM_RETURN_IF_FAILED(factory.createPart(StandInKind::NodeHitWidget, u"reconstruction", 0, widget.put()));
    VM_RETURN_IF_FAILED(addStandIn(factory, widget.get(), StandInKind::ViewController));
    VM_RETURN_IF_FAILED(addStandIn(factory, widget.get(), StandInKind::ViewController));
    VM_RETURN_IF_FAILED(addBackgroundTool(factory, widget.get(), true));
    *out = widget.detach();
    return S_OK;
}

} // namespace

HRESULT createNavigationStandIn(INavigationPart** out, StandInKind kind, const char16_t* name)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<INavigationPart, NavigationStandIn>(out, kind, name);
}

// The setting has no effect on the parts made here, so the box controllers come out the same with
// 9 as with 0.
HRESULT StandardNavigationHandlerFactory::createPart(StandInKind kind, const char16_t* name, std::int32_t,
                                                     INavigationPart** out)
{
    return createNavigationStandIn(out, kind, name);
}

// Turns a recipe into one handler. `out` is cleared first and set only on success; which of the
// recipe's arguments are read depends on the kind.
HRESULT StandardNavigationHandlerFactory::createHandler(const NavigationHandlerRecipe& recipe,
                                                        IPropertySet* userSettings, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IInputHandler> handler;
    using K = NavigationHandlerKind;
    // There is no default case: a value outside the enumeration falls through to the E_INVALIDARG
    // at the end.
    switch (recipe.kind) {
    case K::ScenePanHandler:
    case K::ScenePickHandler:
    case K::SceneOrbitHandler:
    case K::SceneDragZoomHandler:
    case K::WheelZoomHandler:
        return createSceneHandler(recipe, out);
    case K::CommandHandlerA:
        return handOut(handler, createCommandHandlerA(handler.put()), out);
    case K::CommandHandlerB:
        return handOut(handler, createCommandHandlerB(handler.put()), out);
    case K::DragOutHandler:
        return handOut(handler, createDragOutHandler(handler.put()), out);
    case K::ImageViewNavigator:
    case K::RenderViewZoomHandler: {
        // These creators deliver IViewInputHandler and not IInputHandler, so handOut does not fit
        // and its check for a missing object is repeated here.
        Holder<IViewInputHandler> navigator;
        const HRESULT hr = recipe.kind == K::ImageViewNavigator
                               ? createImageViewNavigator(navigator.put(), recipe.arguments[0], viewInput_,
                                                          viewPointer_)
                               : createRenderViewZoomHandler(navigator.put(), recipe.arguments[0], viewInput_,
                                                             viewPointer_);
        VM_RETURN_IF_FAILED(hr);
        *out = navigator.detach();
        return *out ? S_OK : E_FAIL;
    }
    case K::SecondViewNavigator:
    case K::ThirdViewNavigator:
        return createMapViewNavigator(recipe, out);
    case K::LensDistortionOverlay: {
        // A maker, when one is set, takes the place of the built-in overlay and gets the same two
        // arguments.
        if (!lensOverlayMaker_)
            return handOut(handler,
                           createLensDistortionOverlay(handler.put(), argument(recipe, 0), argument(recipe, 1)), out);
        Holder<IUnknown> made;
        VM_RETURN_IF_FAILED(lensOverlayMaker_(argument(recipe, 0), argument(recipe, 1), made.put()));
        // The set holds input handlers only.
        if (!borrowInterface<IInputHandler>(made.get()))
            return E_NOINTERFACE;
        *out = made.detach();
        return S_OK;
    }
    case K::PanelHandlerA:
        return handOut(handler, createPanelHandlerA(handler.put(), argument(recipe, 0)), out);
    case K::PanelHandlerB:
        return handOut(handler, createPanelHandlerB(handler.put(), argument(recipe, 0)), out);
    case K::ModelToolStandardHandler:
        return handOut(handler, createModelToolStandardHandler(handler.put()), out);
    case K::ModelToolHandlerB:
        return handOut(handler, createModelToolHandlerB(handler.put(), argument(recipe, 0)), out);
    case K::SettingsBoundHandler: {
        // The handler's factory consumes the reference in the slot, so it
        // gets one of its own and the caller's stays untouched.
        IPropertySet* slot = userSettings;
        // Null settings are passed on as a null slot, with no reference to take.
        if (slot)
            slot->AddRef();
        return handOut(handler, createSettingsBoundHandler(handler.put(), &slot), out);
    }
    }
    return E_INVALIDARG;
}

// The five scene kinds share this one part, whatever their recipe says.
HRESULT StandardNavigationHandlerFactory::createSceneHandler(const NavigationHandlerRecipe&, IUnknown** out)
{
    return createStandIn(*this, out, StandInKind::SceneHandler);
}

HRESULT StandardNavigationHandlerFactory::createMapViewNavigator(const NavigationHandlerRecipe& recipe, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IViewInputHandler> navigator;
    // createHandler sends two kinds here: the third view gets the map wheel navigator and the
    // second the notch zoom one.
    const HRESULT hr = recipe.kind == NavigationHandlerKind::ThirdViewNavigator
                           ? createMapWheelNavigator(navigator.put(), recipe.arguments[0], viewInput_, viewPointer_)
                           : createNotchZoomNavigator(navigator.put(), recipe.arguments[0], viewInput_, viewPointer_);
    VM_RETURN_IF_FAILED(hr);
    *out = navigator.detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT StandardNavigationHandlerFactory::createNavigationHost(IUnknown** out)
{
    return createStandIn(*this, out, StandInKind::NavigationHost);
}

HRESULT StandardNavigationHandlerFactory::createHandlerList(IUnknown** out)
{
    return createStandIn(*this, out, StandInKind::HandlerList);
}

HRESULT StandardNavigationHandlerFactory::createNavigationHandlerList(IUnknown** out)
{
    return createStandIn(*this, out, StandInKind::NavigationHandlerList);
}

// Only the list is checked here. Add then decides on the handler, so a null one, or one without
// IInputHandler, is refused there.
HRESULT StandardNavigationHandlerFactory::addHandler(IUnknown* list, IUnknown* handler)
{
    INavigationPart* target = borrowInterface<INavigationPart>(list);
    if (!target || !isListKind(target->GetKind()))
        return E_INVALIDARG;
    return target->Add(handler);
}

HRESULT StandardNavigationHandlerFactory::addList(IUnknown* host, IUnknown* list)
{
    // The kind of the host is checked here and that of the list in Add, which for a navigation
    // host refuses anything but the two list kinds.
    INavigationPart* target = standInOfKind(host, StandInKind::NavigationHost);
    return target ? target->Add(list) : E_INVALIDARG;
}

HRESULT createToolHost(StandardNavigationHandlerFactory& factory, ISelectionHolder* selection, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    Holder<INavigationPart> host;
    VM_RETURN_IF_FAILED(factory.createPart(StandInKind::ToolHost, nullptr, 0, host.put()));
    Holder<ISelectionListener> sink;
    VM_RETURN_IF_FAILED(host.queryTo(sink));
    // The host is handed out only after the selection has accepted it as a listener; if that
    // fails, `out` stays null.
    VM_RETURN_IF_FAILED(selection->AddListener(sink.get()));
    *out = host.detach();
    return S_OK;
}

HRESULT attachToolHost(IUnknown* toolHost, ToolStack& scene, ToolStack& view)
{
    // Both stacks must already be built, as their hosts are what the tool host is attached to.
    if (!toolHost || !scene.host || !view.host)
        return E_INVALIDARG;
    // A router keeps no tool host: its views take it from the context.
    for (ToolStack* stack : {&scene, &view})
        if (INavigationPart* host = borrowInterface<INavigationPart>(stack->host.get()))
            VM_RETURN_IF_FAILED(host->SetToolHost(toolHost));
    return S_OK;
}

HRESULT pushStandardWidgets(StandardNavigationHandlerFactory& factory, IUnknown* toolHost)
{
    INavigationPart* host = toolHostOf(toolHost);
    if (!host)
        return E_INVALIDARG;
    // The box goes on first, so the reconstruction widget is on top and is what removeTopTool
    // would take first. If the second widget fails, the box stays on the host.
    Holder<INavigationPart> box;
    VM_RETURN_IF_FAILED(buildBoxWidget(factory, box.put()));
    VM_RETURN_IF_FAILED(host->Add(box.get()));
    Holder<INavigationPart> reconstruction;
    VM_RETURN_IF_FAILED(buildReconstructionWidget(factory, reconstruction.put()));
    return host->Add(reconstruction.get());
}

namespace {

void detachToolHost(IUnknown* toolHost, ISelectionHolder* selection, ToolStack& scene, ToolStack& view)
{
    for (ToolStack* stack : {&scene, &view}) {
        INavigationPart* host = borrowInterface<INavigationPart>(stack->host.get());
        Holder<IUnknown> attached;
        // Clears a stack only if it holds this very tool host. That makes the function fit for a
        // half-finished attachment and leaves another tool host in place. Comparing raw pointers
        // works because attachToolHost stored this same pointer.
        if (host && SUCCEEDED(host->GetToolHost(attached.put())) && attached.get() == toolHost)
            (void)host->SetToolHost(nullptr);
    }
    // Asks for the interface that createToolHost registered, so that the selection is given the
    // same listener to remove.
    Holder<ISelectionListener> sink;
    if (SUCCEEDED(Holder<IUnknown>(toolHost).queryTo(sink)))
        (void)selection->RemoveListener(sink.get());
}

} // namespace

HRESULT setToolHostWidgetManager(IUnknown* toolHost, IInputHandlerSet* widgetManager)
{
    // setWidgetManager belongs to the class and not to INavigationPart, hence the cast. It yields
    // null for an object that is no tool host and for one of another class, and both are refused.
    auto* host = dynamic_cast<NavigationStandIn*>(toolHostOf(toolHost));
    if (!host)
        return E_INVALIDARG;
    host->setWidgetManager(widgetManager);
    return S_OK;
}

// A tool host takes tools, widgets and objects that are no INavigationPart; null, another tool
// host or a navigation host is refused by Add.
HRESULT pushOnToolHost(IUnknown* toolHost, IUnknown* widgetOrTool)
{
    INavigationPart* host = toolHostOf(toolHost);
    return host ? host->Add(widgetOrTool) : E_INVALIDARG;
}

// Answers S_OK when found and S_FALSE when not. Both pass SUCCEEDED, so a caller has to compare
// with S_OK.
HRESULT toolHostHasTool(IUnknown* toolHost, const char16_t* name)
{
    INavigationPart* host = toolHostOf(toolHost);
    if (!host || !name)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < host->GetCount(); ++i) {
        Holder<IUnknown> item;
        VM_RETURN_IF_FAILED(host->GetAt(i, item.put()));
        INavigationPart* tool = borrowInterface<INavigationPart>(item.get());
        // Looks at tools lying directly on the host: the "Background" tools inside the standard
        // widgets are not found. Names are compared by content, case included.
        if (tool && tool->GetKind() == StandInKind::InteractionTool && std::u16string_view(tool->GetName()) == name)
            return S_OK;
    }
    return S_FALSE;
}

// Removes the last item whatever it is, a widget as well as a tool, and answers S_FALSE when the
// host is empty.
HRESULT removeTopTool(IUnknown* toolHost)
{
    INavigationPart* host = toolHostOf(toolHost);
    return host ? host->RemoveLast() : E_INVALIDARG;
}

HRESULT runToolCommand(IUnknown* toolHost, std::int32_t value)
{
    INavigationPart* host = toolHostOf(toolHost);
    return host ? host->RunCommand(value) : E_INVALIDARG;
}

HRESULT buildStartupToolStacks(StandardNavigationHandlerFactory& factory, IPropertySet* userSettings,
                               ISelectionHolder* selection, ToolStack* scene, ToolStack* view, IUnknown** toolHost)
{
    // The result is cleared before the other arguments are checked, so each later failure leaves
    // it null.
    if (!toolHost)
        return E_POINTER;
    *toolHost = nullptr;
    if (!scene || !view || !selection)
        return E_INVALIDARG;
    const std::int32_t style = navigationStyle(userSettings);
    // Until the tool host exists there is nothing to undo, so failures in these steps return
    // directly. The stacks come first because attachToolHost refuses a stack without a host.
    VM_RETURN_IF_FAILED(buildSceneToolStack(style, factory, userSettings, scene));
    VM_RETURN_IF_FAILED(buildViewToolStack(style, factory, userSettings, view));
    Holder<IUnknown> host;
    VM_RETURN_IF_FAILED(createToolHost(factory, selection, host.put()));
    // From here the host is known to the selection and perhaps to a stack, so failures are
    // collected in `hr` and pass through the clean-up below.
    HRESULT hr = attachToolHost(host.get(), *scene, *view);
    if (SUCCEEDED(hr))
        hr = pushStandardWidgets(factory, host.get());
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
    // A stack's host is either a router or a simple navigation host, and each is emptied in its
    // own way. Any other object is left alone and answered with S_FALSE, which is no failure; null
    // is one.
    if (IViewInputRouter* router = borrowInterface<IViewInputRouter>(host)) {
        router->resetRouter();
        return S_OK;
    }
    INavigationPart* standIn = standInOfKind(host, StandInKind::NavigationHost);
    if (!standIn)
        return S_FALSE;
    standIn->ReleaseContents();
    return S_OK;
}

} // namespace vm
