/*
 * Builds the scene and view tool stacks and the tool host that joins them, then walks the
 * resulting object trees to check order, parameters, reference counts and error codes. The walk
 * goes through INavigationPart: a host yields its lists, a list its handlers, and these are turned
 * into text that is compared with the same text made from the recipe tables. Two factories derived
 * from the standard one do the observing: one records what each object was made from, the other
 * fails at a chosen step and keeps what it made. The failure tests repeat a build with the failure
 * moved one place further each time until the build succeeds, so they need no fixed count of
 * steps. Helpers that return holders add references of their own, so those holders must be gone
 * before references are counted.
 */
#include "applications/app/services/navigation_handler_factory.h"

#include "applications/app/members/command_handler.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/lens_distortion_overlay.h"
#include "applications/app/members/model_tool_standard_handler.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/core/base/memory.h"
#include "applications/render/tools/handler_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Null and objects that are not navigation parts both give an empty holder, so the query's result
// can be dropped and callers test the holder instead. The returned holder owns a reference for as
// long as it lives.
Holder<INavigationPart> standIn(IUnknown* object)
{
    Holder<INavigationPart> result;
    if (object)
        (void)Holder<IUnknown>(object).queryTo(result);
    return result;
}

// An object that is no part yields an empty vector, the same as an empty container; tests that
// must tell them apart check the kind as well. The vector holds a reference on each item, which
// otherReferences would count while the vector is alive.
std::vector<Holder<IUnknown>> itemsOf(IUnknown* object)
{
    std::vector<Holder<IUnknown>> items;
    Holder<INavigationPart> container = standIn(object);
    if (!container)
        return items;
    for (std::uint32_t i = 0; i < container->GetCount(); ++i) {
        Holder<IUnknown> item;
        EXPECT_EQ(S_OK, container->GetAt(i, item.put()));
        items.push_back(item);
    }
    return items;
}

// The references held on `object` besides the caller's.
std::uint32_t otherReferences(IUnknown* object)
{
    // Release returns the count that remains, so the pair reads the count without changing it.
    // With the caller's holder and one list holding the object, AddRef makes 3, Release returns 2
    // and the result is 1. The caller must own a reference itself; otherwise the subtraction wraps
    // around.
    object->AddRef();
    return object->Release() - 1;
}

// The standard factory, recording what each handler and each part was made
// from: the stand-ins themselves keep none of it. The latest record of an
// address counts, as a released object's address may be reused.
class RecordingFactory : public StandardNavigationHandlerFactory {
public:
    // The base class reaches createSceneHandler through the virtual call while it makes a scene
    // handler, and that override raises the flag. The flag is read right after the base call
    // returns, so it tells which sort of handler this recipe gave.
    HRESULT createHandler(const NavigationHandlerRecipe& recipe, IPropertySet* userSettings, IUnknown** out) override
    {
        // Without this reset a member handler made after a scene handler would be recorded as a
        // scene handler too.
        madeSceneHandler_ = false;
        VM_RETURN_IF_FAILED(StandardNavigationHandlerFactory::createHandler(recipe, userSettings, out));
        // The record holds a bare pointer and no reference, so recording does not disturb the
        // reference counts the tests compare.
        handlers.push_back({*out, madeSceneHandler_, recipe});
        return S_OK;
    }
    HRESULT createPart(StandInKind kind, const char16_t* name, std::int32_t setting, INavigationPart** out) override
    {
        VM_RETURN_IF_FAILED(StandardNavigationHandlerFactory::createPart(kind, name, setting, out));
        parts.emplace_back(*out, setting);
        return S_OK;
    }

    // The recipe `handler` was made from, when it is a scene handler.
    const NavigationHandlerRecipe* recipeOf(IUnknown* handler) const
    {
        // The search runs from the newest record back, so a reused address finds its current
        // object. The first match decides even when it is not a scene handler: falling through to
        // an older record would report the recipe of a released object. The returned pointer
        // points into the vector and is good only until the next handler is recorded.
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
            if (it->object == handler)
                return it->scene ? &it->recipe : nullptr;
        return nullptr;
    }
    // The setting a part was made with.
    std::int32_t settingOf(IUnknown* part) const
    {
        // The records hold INavigationPart pointers, so the argument is converted to that
        // interface before the addresses are compared. Zero stands both for a part made with
        // setting 0 and for an object that was never recorded.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (it->first == borrowInterface<INavigationPart>(part))
                return it->second;
        return 0;
    }

    // The object pointer may outlive its object; it is compared as an address and must not be
    // dereferenced.
    struct Handler {
        IUnknown* object;
        bool scene;
        NavigationHandlerRecipe recipe;
    };
    std::vector<Handler> handlers;
    std::vector<std::pair<INavigationPart*, std::int32_t>> parts;

protected:
    HRESULT createSceneHandler(const NavigationHandlerRecipe& recipe, IUnknown** out) override
    {
        // Set before the base call, so the flag is up by the time createHandler looks at it.
        madeSceneHandler_ = true;
        return StandardNavigationHandlerFactory::createSceneHandler(recipe, out);
    }

private:
    bool madeSceneHandler_ = false;
};

std::string recipeText(const NavigationHandlerRecipe& r)
{
    return std::to_string(r.arguments[0]) + "," + std::to_string(r.arguments[1]) + "," +
           std::to_string(r.arguments[2]) + "," + std::to_string(r.factor);
}

// What a list entry is, as far as its class and parameters tell.
std::string signatureOf(const RecordingFactory& factory, IUnknown* handler)
{
    // Scene handlers are looked up in the records, since the objects cannot tell their parameters.
    // The handlers below are recognised by class and report their parameters through their own
    // accessors, so for them the text shows what the object really received.
    if (const NavigationHandlerRecipe* recipe = factory.recipeOf(handler))
        return "scene " + std::to_string(static_cast<int>(recipe->kind)) + " " + recipeText(*recipe);
    if (dynamic_cast<DragOutHandler*>(handler))
        return "dragOut";
    // dynamic_cast also matches derived classes, so in this chain a class has to be tested before
    // any class it derives from.
    if (auto* zoom = dynamic_cast<RenderViewZoomHandler*>(handler))
        return "renderViewZoom " + std::to_string(zoom->panButtons());
    if (auto* zoom = dynamic_cast<KindZoomNavigator*>(handler))
        return "kindZoom " + std::to_string(zoom->viewKind()) + " " + std::to_string(zoom->panButtons());
    if (auto* navigator = dynamic_cast<ImageViewNavigator*>(handler))
        return "navigator " + std::to_string(navigator->panButtons());
    if (auto* b = dynamic_cast<LensOverlayMember*>(handler))
        return "lensOverlay " + std::to_string(b->moveModifiers()) + "," + std::to_string(b->rotateModifiers());
    if (auto* p = dynamic_cast<PanelHandler*>(handler))
        return "panel " + std::to_string(p->buttonMask());
    if (dynamic_cast<ModelToolStandardHandler*>(handler))
        return "modelToolStandard";
    if (dynamic_cast<SettingsBoundHandler*>(handler))
        return "settingsBound";
    if (dynamic_cast<CommandHandler*>(handler))
        return "command";
    // No expected signature has this text, so a handler of an unknown class makes the comparison
    // fail instead of passing unnoticed.
    return "?";
}

// The same for the recipe entry that should have made it: panel handlers
// A and B and model-tool handler B share one class, as do the two command
// handlers.
std::string expectedSignature(const NavigationHandlerRecipe& r)
{
    using K = NavigationHandlerKind;
    // The text must match signatureOf character for character. The second and third view
    // navigators share a class and differ in a view kind, 1 or 3, that comes from the handler kind
    // and not from the recipe's arguments. A recipe for the third with first argument 4 would thus
    // give "kindZoom 3 4".
    switch (r.kind) {
    case K::DragOutHandler:
        return "dragOut";
    case K::LensDistortionOverlay:
        return "lensOverlay " + std::to_string(r.arguments[0]) + "," + std::to_string(r.arguments[1]);
    case K::PanelHandlerA:
    case K::PanelHandlerB:
    case K::ModelToolHandlerB:
        return "panel " + std::to_string(r.arguments[0]);
    case K::ImageViewNavigator:
        return "navigator " + std::to_string(r.arguments[0]);
    case K::RenderViewZoomHandler:
        return "renderViewZoom " + std::to_string(r.arguments[0]);
    case K::SecondViewNavigator:
        return "kindZoom 1 " + std::to_string(r.arguments[0]);
    case K::ThirdViewNavigator:
        return "kindZoom 3 " + std::to_string(r.arguments[0]);
    case K::ModelToolStandardHandler:
        return "modelToolStandard";
    case K::SettingsBoundHandler:
        return "settingsBound";
    case K::CommandHandlerA:
    case K::CommandHandlerB:
        return "command";
    // Kinds without a case of their own count as scene handlers. A new kind that is made as a
    // member object needs a case here and a test in signatureOf, or the two texts differ.
    default:
        return "scene " + std::to_string(static_cast<int>(r.kind)) + " " + recipeText(r);
    }
}

// Keeps the order of the list, so comparing with expectedSignatures checks the number of handlers,
// their order and their parameters in one step.
std::vector<std::string> signaturesOf(const RecordingFactory& factory, IUnknown* list)
{
    std::vector<std::string> result;
    for (const Holder<IUnknown>& item : itemsOf(list))
        result.push_back(signatureOf(factory, item.get()));
    return result;
}

// The count must be the one returned together with the recipe pointer; the array carries no end
// mark.
std::vector<std::string> expectedSignatures(const NavigationHandlerRecipe* recipe, std::size_t count)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < count; ++i)
        result.push_back(expectedSignature(recipe[i]));
    return result;
}

// An object that is no part gets a value with all bits set, which matches none of the kinds the
// tests expect, so a wrong object shows up as a failed comparison and not as a null access.
StandInKind kindOf(IUnknown* object)
{
    Holder<INavigationPart> s = standIn(object);
    return s ? s->GetKind() : static_cast<StandInKind>(~0u);
}

class NavigationFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        // 3.5 is exact in binary floating point, so the tests can compare the zoom read back with
        // plain equality.
        ASSERT_EQ(S_OK, settings->SetFloat(u"PointEditZoom", 3.5f));
    }

    Holder<IPropertySet> settings;
    // One factory serves a whole test, so its records pile up over several builds; this is why its
    // lookups start from the newest.
    RecordingFactory factory;
};

TEST_F(NavigationFactoryTest, BothStylesBuildBothStacksInRecipeOrder)
{
    for (std::int32_t style : {0, 1}) {
        SCOPED_TRACE(style);
        // Taken before the build and compared while both stacks are still alive, so a handler that
        // kept the store would show as a higher count.
        const std::uint32_t storeReferences = otherReferences(settings.get());
        ToolStack scene;
        ToolStack view;
        ASSERT_EQ(S_OK, buildSceneToolStack(style, factory, settings.get(), &scene));
        ASSERT_EQ(S_OK, buildViewToolStack(style, factory, settings.get(), &view));

        // The scene host: the filled navigation list, then the empty spare.
        EXPECT_EQ(StandInKind::NavigationHost, kindOf(scene.host.get()));
        // The holders in this vector let the lists be compared by address with the stack's spare
        // list: the scene stack keeps its spare inside the host, the view stack beside it.
        const auto sceneLists = itemsOf(scene.host.get());
        ASSERT_EQ(2u, sceneLists.size());
        EXPECT_EQ(StandInKind::NavigationHandlerList, kindOf(sceneLists[0].get()));
        EXPECT_EQ(StandInKind::HandlerList, kindOf(sceneLists[1].get()));
        EXPECT_EQ(sceneLists[1].get(), scene.spareList.get());
        EXPECT_TRUE(itemsOf(scene.spareList.get()).empty());
        const NavigationHandlerRecipe* recipe = nullptr;
        std::size_t count = sceneToolStackRecipe(style, &recipe);
        // Both sides are built from the same recipe table, so this checks that the build follows
        // the table, not that the table holds particular handlers.
        EXPECT_EQ(expectedSignatures(recipe, count), signaturesOf(factory, sceneLists[0].get()));

        // The view host: the filled main list only; the spare stays out.
        const auto viewLists = itemsOf(view.host.get());
        ASSERT_EQ(1u, viewLists.size());
        EXPECT_EQ(StandInKind::HandlerList, kindOf(viewLists[0].get()));
        EXPECT_NE(viewLists[0].get(), view.spareList.get());
        EXPECT_EQ(StandInKind::HandlerList, kindOf(view.spareList.get()));
        EXPECT_TRUE(itemsOf(view.spareList.get()).empty());
        count = viewToolStackRecipe(style, &recipe);
        const std::vector<std::string> built = signaturesOf(factory, viewLists[0].get());
        EXPECT_EQ(expectedSignatures(recipe, count), built);

        // Every list entry is an input handler, the members' ones included.
        for (const auto& handler : itemsOf(viewLists[0].get()))
            EXPECT_EQ(S_OK, handler->QueryInterface(iidOf<IInputHandler>(), nullptr));

        // The settings-bound handler read the per-user store, and the
        // build kept no reference of the caller's on it.
        for (const auto& handler : itemsOf(viewLists[0].get())) {
            // The handler is found by its class and not by position, because its place in the list
            // belongs to the recipe of the style.
            if (auto* bound = dynamic_cast<SettingsBoundHandler*>(handler.get())) {
                EXPECT_EQ(3.5f, bound->zoom());
            }
        }
        EXPECT_EQ(storeReferences, otherReferences(settings.get()));
    }
}

// The layer that draws the lens grid hands its maker in: the lens slot of
// the 2-D set is what it makes, with the masks of the style.
class MadeLens final : public ComObject<MadeLens, IInputHandler> {};

TEST_F(NavigationFactoryTest, ALensMakerFillsTheLensSlotWithTheStylesMasks)
{
    // Both vectors are captured by reference, and the factory keeps the maker beyond this
    // statement. They must stay alive until the last build that uses it.
    std::vector<std::pair<std::int32_t, std::int32_t>> asked;
    std::vector<IUnknown*> made;
    factory.setLensOverlayMaker([&](std::int32_t move, std::int32_t rotate, IUnknown** out) {
        asked.emplace_back(move, rotate);
        Holder<IInputHandler> lens;
        VM_RETURN_IF_FAILED((createObject<IInputHandler, MadeLens>(lens.put())));
        // Only the address is noted; the reference itself moves to the caller through detach, so
        // the built list becomes the owner of the lens.
        made.push_back(lens.get());
        *out = lens.detach();
        return S_OK;
    });
    for (std::int32_t style : {0, 1}) {
        ToolStack view;
        ASSERT_EQ(S_OK, buildViewToolStack(style, factory, settings.get(), &view));
        const auto lists = itemsOf(view.host.get());
        ASSERT_EQ(1u, lists.size());
        bool found = false;
        // The maker runs anew for each build, so the newest entry of `made` is the lens that
        // belongs to this style's stack.
        for (const Holder<IUnknown>& handler : itemsOf(lists[0].get()))
            found = found || handler.get() == made.back();
        EXPECT_TRUE(found) << style;
    }
    // The whole vector is compared, which also proves that the maker was asked exactly once per
    // build: masks 5 and 6 for style 0, then 1 and 5 for style 1.
    EXPECT_EQ(asked, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 6}, {1, 5}}));

    // A maker that hands over no input handler fails the build.
    factory.setLensOverlayMaker([](std::int32_t, std::int32_t, IUnknown** out) {
        // A property set is a valid object but does not answer as IInputHandler. The maker reports
        // S_OK, so the refusal has to come from the check made on its result.
        Holder<IPropertySet> notAHandler;
        VM_RETURN_IF_FAILED(createPropertySet(notAHandler.put()));
        *out = notAHandler.detach();
        return S_OK;
    });
    ToolStack refused;
    EXPECT_EQ(E_NOINTERFACE, buildViewToolStack(0, factory, settings.get(), &refused));
}

TEST_F(NavigationFactoryTest, SettingsBoundHandlerWithoutStoreKeepsDefaultZoom)
{
    const NavigationHandlerRecipe recipe{NavigationHandlerKind::SettingsBoundHandler, {0, 0, 0}, 0.0};
    Holder<IUnknown> handler;
    // A null store is allowed for this kind: the handler is made all the same and keeps its
    // default.
    ASSERT_EQ(S_OK, factory.createHandler(recipe, nullptr, handler.put()));
    auto* bound = dynamic_cast<SettingsBoundHandler*>(handler.get());
    ASSERT_NE(nullptr, bound);
    EXPECT_EQ(kDefaultPointEditZoom, bound->zoom());

    const std::uint32_t before = otherReferences(settings.get());
    ASSERT_EQ(S_OK, factory.createHandler(recipe, settings.get(), handler.put()));
    EXPECT_EQ(3.5f, dynamic_cast<SettingsBoundHandler*>(handler.get())->zoom());
    // The handler made from the store is still held here, so an equal count means that it read the
    // value and took no lasting reference.
    EXPECT_EQ(before, otherReferences(settings.get()));

    NavigationHandlerRecipe unknown = recipe;
    unknown.kind = static_cast<NavigationHandlerKind>(99);
    EXPECT_EQ(E_INVALIDARG, factory.createHandler(unknown, settings.get(), handler.put()));
    // The holder had a handler before the failed call; a null here shows that the old pointer is
    // not left standing as if it were a result.
    EXPECT_EQ(nullptr, handler.get());
    EXPECT_EQ(E_POINTER, factory.createHandler(recipe, settings.get(), nullptr));
}

// Fails its `failAt`-th operation and keeps every object it made, so the
// test can see afterwards that nobody else still holds any of them.
class FailingFactory final : public StandardNavigationHandlerFactory {
public:
    // Each override takes its step before calling the base class, so a failing step makes no
    // object and changes no container. Parts made through createPart are not counted, as that
    // method is not overridden here.
    HRESULT createHandler(const NavigationHandlerRecipe& recipe, IPropertySet* settings, IUnknown** out) override
    {
        VM_RETURN_IF_FAILED(step());
        return keep(StandardNavigationHandlerFactory::createHandler(recipe, settings, out), out);
    }
    HRESULT createNavigationHost(IUnknown** out) override
    {
        VM_RETURN_IF_FAILED(step());
        return keep(StandardNavigationHandlerFactory::createNavigationHost(out), out);
    }
    HRESULT createHandlerList(IUnknown** out) override
    {
        VM_RETURN_IF_FAILED(step());
        return keep(StandardNavigationHandlerFactory::createHandlerList(out), out);
    }
    HRESULT createNavigationHandlerList(IUnknown** out) override
    {
        VM_RETURN_IF_FAILED(step());
        return keep(StandardNavigationHandlerFactory::createNavigationHandlerList(out), out);
    }
    HRESULT addHandler(IUnknown* list, IUnknown* handler) override
    {
        // Adding makes no new object, so the call counts as a step but has nothing to keep.
        VM_RETURN_IF_FAILED(step());
        return StandardNavigationHandlerFactory::addHandler(list, handler);
    }
    HRESULT addList(IUnknown* host, IUnknown* list) override
    {
        VM_RETURN_IF_FAILED(step());
        return StandardNavigationHandlerFactory::addList(host, list);
    }

    // Lets the made containers drop what they hold of each other; any
    // reference still held afterwards comes from outside: a leak.
    void expectNoneHeldElsewhere()
    {
        // The containers are emptied in a pass of their own, because an object may stand in `made`
        // before the container that holds it. Counting in the same pass would still see that
        // container's reference. The holder from standIn is also gone by the time the counting
        // starts.
        for (const Holder<IUnknown>& object : made)
            if (Holder<INavigationPart> s = standIn(object.get()))
                s->ReleaseContents();
        for (const Holder<IUnknown>& object : made)
            EXPECT_EQ(0u, otherReferences(object.get()));
    }

    // Counted from zero; -1 matches no call, so the steps never fail and the factory just keeps
    // what it makes.
    int failAt = -1;
    int calls = 0;
    std::vector<Holder<IUnknown>> made;

private:
    // The counter goes up even when the step fails. With failAt 2 the first two calls pass, the
    // third fails and `calls` stands at 3, which is failAt + 1. Any later call would pass but
    // raise the count, and so reveal a build that carried on after the failure.
    HRESULT step() { return calls++ == failAt ? E_OUTOFMEMORY : S_OK; }
    HRESULT keep(HRESULT hr, IUnknown** out)
    {
        // The out pointer is read only on success, since a failed call leaves no object to keep.
        if (SUCCEEDED(hr))
            made.push_back(Holder<IUnknown>(*out));
        return hr;
    }
};

TEST_F(NavigationFactoryTest, FailureStopsTheBuildAndLeaksNothing)
{
    using Builder = HRESULT (*)(std::int32_t, NavigationHandlerFactory&, IPropertySet*, ToolStack*);
    for (Builder build : {Builder(buildSceneToolStack), Builder(buildViewToolStack)}) {
        for (std::int32_t style : {0, 1}) {
            // A failing factory operation at every step of the build.
            bool completed = false;
            // A build of N steps fails for failAt 0 to N - 1 and succeeds at N, where the failure
            // point lies beyond its end; that success ends the loop. The limit of 64 only stops a
            // build that never succeeds, and the check of `completed` reports that case.
            for (int failAt = 0; !completed && failAt < 64; ++failAt) {
                SCOPED_TRACE(::testing::Message() << "style " << style << " failAt " << failAt);
                FailingFactory failing;
                failing.failAt = failAt;
                ToolStack stack;
                const HRESULT hr = build(style, failing, settings.get(), &stack);
                if (hr == S_OK) {
                    completed = true;
                    continue;
                }
                EXPECT_EQ(E_OUTOFMEMORY, hr);
                EXPECT_EQ(failAt + 1, failing.calls) << "nothing runs after the failure";
                EXPECT_EQ(nullptr, stack.host.get());
                EXPECT_EQ(nullptr, stack.spareList.get());
                // Runs while `stack` is still in scope, so a reference left in it would be counted
                // as well.
                failing.expectNoneHeldElsewhere();
            }
            EXPECT_TRUE(completed);

            // Running out of memory inside the lists and the handlers.
            completed = false;
            for (int failAt = 0; !completed && failAt < 256; ++failAt) {
                SCOPED_TRACE(::testing::Message() << "style " << style << " allocation " << failAt);
                // failAt stays at -1 here, so each failure in this loop comes from an allocation
                // and not from a factory step.
                FailingFactory counting;
                ToolStack stack;
                HRESULT hr;
                {
                    // The inner block ends the failing of allocations before the checks run, as
                    // these allocate memory themselves. This is also why `hr` is declared outside
                    // it.
                    vm::testing::FailAllocations fail(failAt);
                    hr = build(style, counting, settings.get(), &stack);
                }
                if (hr == S_OK) {
                    completed = true;
                    continue;
                }
                EXPECT_EQ(E_OUTOFMEMORY, hr);
                EXPECT_EQ(nullptr, stack.host.get());
                counting.expectNoneHeldElsewhere();
            }
            EXPECT_TRUE(completed);
        }
    }
}

TEST(NavigationStandInTest, ContainersTakeOnlyWhatFits)
{
    auto make = [](StandInKind kind) {
        Holder<INavigationPart> s;
        EXPECT_EQ(S_OK, createNavigationStandIn(s.put(), kind));
        return s;
    };
    Holder<INavigationPart> host = make(StandInKind::NavigationHost);
    Holder<INavigationPart> list = make(StandInKind::HandlerList);
    Holder<INavigationPart> toolHost = make(StandInKind::ToolHost);
    Holder<INavigationPart> widget = make(StandInKind::NodeHitWidget);
    Holder<INavigationPart> tool = make(StandInKind::InteractionTool);
    Holder<INavigationPart> controller = make(StandInKind::ViewController);
    Holder<IInputHandler> handler;
    ASSERT_EQ(S_OK, createCommandHandlerA(handler.put()));

    // The pointers are borrowed from the holders above, which outlive the table.
    struct Case {
        INavigationPart* container;
        IUnknown* item;
        HRESULT expected;
    };
    const Case cases[] = {
        {list.get(), handler.get(), S_OK},
        {list.get(), nullptr, E_INVALIDARG},
        {list.get(), controller.get(), E_INVALIDARG}, // not an input handler
        {list.get(), list.get(), E_INVALIDARG}, // itself
        {host.get(), list.get(), S_OK},
        {host.get(), handler.get(), E_INVALIDARG},
        {host.get(), host.get(), E_INVALIDARG},
        {host.get(), toolHost.get(), E_INVALIDARG},
        {tool.get(), handler.get(), S_OK},
        {tool.get(), widget.get(), E_INVALIDARG},
        {widget.get(), tool.get(), S_OK},
        {widget.get(), controller.get(), S_OK},
        {widget.get(), toolHost.get(), E_INVALIDARG}, // would hold its own holder
        {toolHost.get(), widget.get(), S_OK},
        {toolHost.get(), host.get(), E_INVALIDARG},
        {toolHost.get(), toolHost.get(), E_INVALIDARG},
        {controller.get(), handler.get(), E_NOTIMPL},
    };
    // The cases share their objects and run in order, so accepted items stay in place: by the end
    // the tool host holds the widget, the widget holds the tool and the tool holds the handler.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "into kind " << static_cast<int>(c.container->GetKind()));
        EXPECT_EQ(c.expected, c.container->Add(c.item));
    }
    // Four items were offered to the list and one was accepted, so the refused ones left nothing
    // behind. Index 1 below is therefore the first one past the end.
    EXPECT_EQ(1u, list->GetCount());
    Holder<IUnknown> item;
    EXPECT_EQ(E_INVALIDARG, list->GetAt(1, item.put()));
    EXPECT_EQ(E_POINTER, list->GetAt(0, nullptr));
    // The two errors differ in whose fault it is: a list has no tool host to set, while a host
    // does but refuses an object that is not one. After the refusal the host still has none, hence
    // E_FAIL from the getter.
    EXPECT_EQ(E_NOTIMPL, list->SetToolHost(toolHost.get()));
    EXPECT_EQ(E_INVALIDARG, host->SetToolHost(list.get()));
    EXPECT_EQ(E_FAIL, host->GetToolHost(item.put()));

    // Only handlers answer as handlers, only the tool host as a listener.
    EXPECT_EQ(E_NOINTERFACE, host->QueryInterface(iidOf<IInputHandler>(), nullptr));
    // With a null out pointer the query only tells whether the interface is supported, so there is
    // no reference to release afterwards.
    EXPECT_EQ(E_NOINTERFACE, list->QueryInterface(iidOf<ISelectionListener>(), nullptr));
    EXPECT_EQ(S_OK, toolHost->QueryInterface(iidOf<ISelectionListener>(), nullptr));
    EXPECT_EQ(S_OK, host->QueryInterface(iidOf<INavigationHost>(), nullptr));
    EXPECT_EQ(E_NOINTERFACE, toolHost->QueryInterface(iidOf<INavigationHost>(), nullptr));
    EXPECT_EQ(S_OK, toolHost->QueryInterface(iidOf<IToolHost>(), nullptr));
    EXPECT_EQ(E_NOINTERFACE, list->QueryInterface(iidOf<IToolHost>(), nullptr));
    EXPECT_EQ(E_NOTIMPL, list->RunCommand(1));
    EXPECT_EQ(S_OK, toolHost->RunCommand(1));

    // The factory's scene handlers are stand-in handlers of the scene kind.
    StandardNavigationHandlerFactory factory;
    Holder<IUnknown> scene;
    const NavigationHandlerRecipe recipe{NavigationHandlerKind::SceneOrbitHandler, {2, 7, 0x100001}, 0.0};
    ASSERT_EQ(S_OK, factory.createHandler(recipe, nullptr, scene.put()));
    EXPECT_EQ(S_OK, scene->QueryInterface(iidOf<IInputHandler>(), nullptr));
    EXPECT_EQ(StandInKind::SceneHandler, kindOf(scene.get()));

    // The factory's own checks: lists into hosts, handlers into lists.
    EXPECT_EQ(E_INVALIDARG, factory.addHandler(host.get(), handler.get()));
    // The container is checked as well as the item: a null list, a list used as a host and a
    // handler used as a host are all turned down.
    EXPECT_EQ(E_INVALIDARG, factory.addHandler(nullptr, handler.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addList(list.get(), list.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addList(handler.get(), list.get()));

    Holder<INavigationPart> bad;
    EXPECT_EQ(E_INVALIDARG, createNavigationStandIn(bad.put(), static_cast<StandInKind>(40)));
    EXPECT_EQ(nullptr, bad.get());
    EXPECT_EQ(E_POINTER, createNavigationStandIn(nullptr, StandInKind::HandlerList));
}

// A selection holder that only keeps its listeners, so a test can see who
// is still registered.
class ListenerCountingHolder final : public ComObject<ListenerCountingHolder, ISelectionHolder> {
public:
    HRESULT Get(IUnknown** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
    HRESULT Set(IUnknown*) override { return S_OK; }
    HRESULT AddListener(ISelectionListener* listener) override
    {
        if (!listener)
            return E_INVALIDARG;
        // Holds a strong reference, so a registered listener lives until it is removed or this
        // holder goes. Duplicates are not filtered, so registering twice shows as a size of 2.
        listeners.push_back(Holder<ISelectionListener>(listener));
        return S_OK;
    }
    HRESULT RemoveListener(ISelectionListener* listener) override
    {
        for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if (it->get() == listener) {
                // Erasing invalidates the iterator, so the method returns at once; it removes one
                // registration per call. A listener that is not found gives S_FALSE, which is not
                // a failure code.
                listeners.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT Filter(IUnknown*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT AddFilter(ISelectionFilter*) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(ISelectionFilter*) override { return E_NOTIMPL; }

    std::vector<Holder<ISelectionListener>> listeners;
};

// The one widget, as kinds and names down the tree, with each part's
// setting as the factory was asked for it.
std::string describe(const RecordingFactory& factory, IUnknown* object)
{
    // Writes kind number, name, "=setting" when it is not zero, and the items in brackets with a
    // semicolon after each, calling itself for every item. The object and everything below it must
    // be navigation parts, and names must be plain ASCII, as each character is narrowed to one
    // byte.
    Holder<INavigationPart> s = standIn(object);
    std::string text = std::to_string(static_cast<int>(s->GetKind()));
    for (const char16_t* c = s->GetName(); *c; ++c)
        text += static_cast<char>(*c);
    if (const std::int32_t setting = factory.settingOf(object))
        text += "=" + std::to_string(setting);
    const auto items = itemsOf(object);
    if (!items.empty()) {
        text += "[";
        for (const auto& item : items)
            text += describe(factory, item.get()) + ";";
        text += "]";
    }
    return text;
}

// Uses the same number as describe, so the expected texts follow the enumeration if its values
// change.
std::string kindText(StandInKind kind) { return std::to_string(static_cast<int>(kind)); }

// The framing commands take the widgets' set from the tool host.
TEST(NavigationStandInTest, TheToolHostAnswersTheWidgetManagerItWasGiven)
{
    Holder<INavigationPart> toolHost;
    ASSERT_EQ(S_OK, createNavigationStandIn(toolHost.put(), StandInKind::ToolHost));
    Holder<INavigationPart> list;
    ASSERT_EQ(S_OK, createNavigationStandIn(list.put(), StandInKind::HandlerList));
    Holder<IHandlerSet> widgets;
    ASSERT_EQ(S_OK, createHandlerSet(widgets.put()));
    Holder<IInputHandlerSet> answered;
    // The tool host answers for this interface only while it has a widget manager, so the same
    // query fails, succeeds and fails again in the course of this test.
    EXPECT_EQ(E_NOINTERFACE, toolHost.queryTo(answered));
    EXPECT_EQ(E_INVALIDARG, setToolHostWidgetManager(list.get(), widgets.get()));
    ASSERT_EQ(S_OK, setToolHostWidgetManager(toolHost.get(), widgets.get()));
    ASSERT_EQ(S_OK, toolHost.queryTo(answered));
    // The very set that was given comes back, not a wrapper around it, so commands that ask the
    // tool host work on the shared widgets.
    EXPECT_EQ(static_cast<IInputHandlerSet*>(widgets.get()), answered.get());
    answered.reset();
    toolHost->ReleaseContents();
    EXPECT_EQ(E_NOINTERFACE, toolHost.queryTo(answered));
}

TEST_F(NavigationFactoryTest, ToolHostJoinsBothStacksAndCarriesTheStandardWidgets)
{
    Holder<ListenerCountingHolder> selection;
    ASSERT_EQ(S_OK, (createObject<ListenerCountingHolder, ListenerCountingHolder>(selection.put())));
    ToolStack scene;
    ToolStack view;
    Holder<IUnknown> toolHost;
    // Refused calls come first, on empty stacks: without a selection holder, a host or a factory
    // result to work on, the builders answer E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, buildStartupToolStacks(factory, settings.get(), nullptr, &scene, &view, toolHost.put()));
    EXPECT_EQ(E_INVALIDARG, createToolHost(factory, nullptr, toolHost.put()));
    EXPECT_EQ(E_INVALIDARG, pushStandardWidgets(factory, nullptr));

    ASSERT_EQ(S_OK, settings->SetInt32(kNavigationStyleKey, 1));
    ASSERT_EQ(S_OK, buildStartupToolStacks(factory, settings.get(), selection.get(), &scene, &view, toolHost.put()));
    ASSERT_NE(nullptr, toolHost.get());
    // The style came from the store: the alternative scene set ends with
    // the drag-zoom handler.
    const auto sceneHandlers = itemsOf(itemsOf(scene.host.get())[0].get());
    ASSERT_EQ(6u, sceneHandlers.size());
    const NavigationHandlerRecipe* last = factory.recipeOf(sceneHandlers.back().get());
    // recipeOf also gives null for handlers that are not scene handlers, so this must hold before
    // `last` is read.
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(NavigationHandlerKind::SceneDragZoomHandler, last->kind);

    for (ToolStack* stack : {&scene, &view}) {
        Holder<IUnknown> attached;
        ASSERT_EQ(S_OK, standIn(stack->host.get())->GetToolHost(attached.put()));
        EXPECT_EQ(toolHost.get(), attached.get());
    }
    // It listens to the selection, and only it does.
    Holder<INavigationPart> host = standIn(toolHost.get());
    // `host` keeps a reference on the tool host from here on and has to be reset before the final
    // count.
    ASSERT_EQ(1u, selection->listeners.size());
    // Compared as listener pointers, because one object can have different addresses for its
    // different interfaces.
    EXPECT_EQ(borrowInterface<ISelectionListener>(toolHost.get()), selection->listeners[0].get());
    EXPECT_EQ(S_OK, selection->listeners[0]->OnChanged(scene.spareList.get()));

    const std::string cursor = kindText(StandInKind::CursorHandler);
    const std::string input = kindText(StandInKind::InputHandler);
    const std::string backgroundTool = kindText(StandInKind::InteractionTool) + "Background";
    const auto widgets = itemsOf(toolHost.get());
    ASSERT_EQ(2u, widgets.size());
    EXPECT_EQ(kindText(StandInKind::NodeHitWidget) + "reconstructionBox[" +
                  kindText(StandInKind::NavigationController) + "=9;" + kindText(StandInKind::BoxScaleController) +
                  "=9;" + backgroundTool + "[" + cursor + ";];]",
              describe(factory, widgets[0].get()));
    EXPECT_EQ(kindText(StandInKind::NodeHitWidget) + "reconstruction[" + kindText(StandInKind::ViewController) + ";" +
                  kindText(StandInKind::ViewController) + ";" + backgroundTool + "[" + cursor + ";" + input + ";];]",
              describe(factory, widgets[1].get()));

    // The tool operations the rest of the program uses.
    EXPECT_EQ(S_FALSE, toolHostHasTool(toolHost.get(), u"SetReconstructionRegion"));
    Holder<INavigationPart> regionTool;
    ASSERT_EQ(S_OK,
              createNavigationStandIn(regionTool.put(), StandInKind::InteractionTool, u"SetReconstructionRegion"));
    ASSERT_EQ(S_OK, pushOnToolHost(toolHost.get(), regionTool.get()));
    EXPECT_EQ(S_OK, toolHostHasTool(toolHost.get(), u"SetReconstructionRegion"));
    EXPECT_EQ(S_FALSE, toolHostHasTool(toolHost.get(), u"reconstruction")) << "widgets are not tools";
    EXPECT_EQ(S_OK, removeTopTool(toolHost.get()));
    EXPECT_EQ(S_FALSE, toolHostHasTool(toolHost.get(), u"SetReconstructionRegion"));
    EXPECT_EQ(0u, otherReferences(regionTool.get())) << "the host let go of the tool";
    EXPECT_EQ(2u, itemsOf(toolHost.get()).size());
    EXPECT_EQ(S_OK, runToolCommand(toolHost.get(), 1));
    // Null and a navigation host are both turned down, so these helpers accept only a tool host.
    // The cast gives both entries of the list the same type.
    for (IUnknown* notAHost : {static_cast<IUnknown*>(nullptr), scene.host.get()}) {
        EXPECT_EQ(E_INVALIDARG, pushOnToolHost(notAHost, regionTool.get()));
        EXPECT_EQ(E_INVALIDARG, toolHostHasTool(notAHost, u"x"));
        EXPECT_EQ(E_INVALIDARG, removeTopTool(notAHost));
        EXPECT_EQ(E_INVALIDARG, runToolCommand(notAHost, 1));
    }
    EXPECT_EQ(E_INVALIDARG, toolHostHasTool(toolHost.get(), nullptr));

    // Shutdown: the hosts let go of their contents, then the selection
    // holder goes; nothing else keeps the tool host.
    EXPECT_EQ(S_OK, releaseNavigationHostContents(scene.host.get()));
    EXPECT_EQ(S_OK, releaseNavigationHostContents(view.host.get()));
    EXPECT_EQ(S_FALSE, releaseNavigationHostContents(toolHost.get()));
    EXPECT_EQ(E_INVALIDARG, releaseNavigationHostContents(nullptr));
    EXPECT_TRUE(itemsOf(scene.host.get()).empty());
    selection.reset();
    host.reset();
    // Zero is reached only after the two hosts, the selection holder's listener entry and `host`
    // have each given up their reference, which is why those releases come first.
    EXPECT_EQ(0u, otherReferences(toolHost.get()));
}

TEST_F(NavigationFactoryTest, FailedStartupLeavesNoToolHostBehind)
{
    bool completed = false;
    for (int failAt = 0; !completed && failAt < 512; ++failAt) {
        SCOPED_TRACE(failAt);
        // Made anew each round, so a listener found later can only come from this round's build.
        Holder<ListenerCountingHolder> selection;
        ASSERT_EQ(S_OK, (createObject<ListenerCountingHolder, ListenerCountingHolder>(selection.put())));
        ToolStack scene;
        ToolStack view;
        Holder<IUnknown> toolHost;
        HRESULT hr;
        {
            vm::testing::FailAllocations fail(failAt);
            hr = buildStartupToolStacks(factory, settings.get(), selection.get(), &scene, &view, toolHost.put());
        }
        if (hr == S_OK) {
            completed = true;
            EXPECT_EQ(1u, selection->listeners.size());
            continue;
        }
        EXPECT_EQ(E_OUTOFMEMORY, hr);
        EXPECT_EQ(nullptr, toolHost.get());
        // The selection holder owns its listeners, so an entry left behind would keep a half-built
        // tool host alive and notified.
        EXPECT_TRUE(selection->listeners.empty());
        for (ToolStack* stack : {&scene, &view}) {
            // A stack may have been finished before the failure or never begun. One that exists is
            // still usable for this check, and it must not stay attached to the tool host that was
            // given up.
            if (!stack->host)
                continue;
            Holder<IUnknown> attached;
            EXPECT_EQ(E_FAIL, standIn(stack->host.get())->GetToolHost(attached.put()));
        }
    }
    EXPECT_TRUE(completed);
}

} // namespace
} // namespace vm
