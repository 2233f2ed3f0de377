#include "applications/app/members/command_handler.h"
#include "applications/app/members/model_tool_standard_handler.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/app/members/settings_value_holder.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/lens_distortion_overlay.h"
#include "applications/app/members/tests/member_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::countOf;
using testing::expectInterfaceLayout;
using testing::ReleaseLog;
using testing::ITrackedObject;
using testing::TrackedObject;

// Every identity the handlers and holders answer between them; each class
// must answer exactly its own row and refuse the rest.
const IID kAllInterfaces[] = {
    iidOf<IInputHandler>(),         iidOf<IDragOutHandler>(),     iidOf<ILensDistortionOverlay>(),
    iidOf<IImageViewOverlay>(),     iidOf<ICursorProvider>(),   iidOf<IPanelInputHandler>(),
    iidOf<ISettingsBoundHandler>(), iidOf<ISelectionFilter>(),  iidOf<IViewContext>(),
    iidOf<IViewObject>(),           iidOf<ISelectionListener>(), iidOf<IString>(),
};

struct HandlerCase {
    const char* name;
    std::function<HRESULT(IUnknown**)> create;
    std::vector<IID> interfaces; // in layout order; the first is the identity
};

// The factory with its arguments after the out pointer bound.
template <class I, class... Params, class... Args>
std::function<HRESULT(IUnknown**)> made(HRESULT (*factory)(I**, Params...), Args... args)
{
    return [factory, args...](IUnknown** out) { return factory(reinterpret_cast<I**>(out), args...); };
}

std::vector<HandlerCase> handlerCases()
{
    const IID handler = iidOf<IInputHandler>();
    const IID panel = iidOf<IPanelInputHandler>();
    const IID cursor = iidOf<ICursorProvider>();
    return {
        {"view handler A", made(&createDragOutHandler), {iidOf<IDragOutHandler>(), handler}},
        {"view handler B", made(&createLensDistortionOverlay, 5, 6),
         {iidOf<ILensDistortionOverlay>(), iidOf<IImageViewOverlay>(), handler}},
        {"panel handler A", made(&createPanelHandlerA, 1), {panel, handler}},
        {"panel handler B", made(&createPanelHandlerB, 16), {panel, handler}},
        {"model-tool handler B", made(&createModelToolHandlerB, 1), {panel, handler}},
        {"model-tool handler A", made(&createModelToolStandardHandler), {handler}},
        {"command handler A", made(&createCommandHandlerA), {handler, cursor}},
        {"command handler B", made(&createCommandHandlerB), {handler, cursor}},
        {"settings-bound handler",
         [](IUnknown** out) {
             IPropertySet* store = nullptr;
             return createSettingsBoundHandler(reinterpret_cast<IInputHandler**>(out), &store);
         },
         {iidOf<ISettingsBoundHandler>(), iidOf<IImageViewOverlay>(), handler, cursor, iidOf<ISelectionFilter>()}},
        {"value holder",
         [](IUnknown** out) {
             // The part outlives the call: its log must too.
             static ReleaseLog log;
             Holder<ITrackedObject> part = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "part"));
             return createSettingsValueHolder(reinterpret_cast<IViewContext**>(out), part.get());
         },
         {iidOf<IViewContext>(), iidOf<IViewObject>()}},
    };
}

TEST(InputHandlers, AnswerExactlyTheirInterfacesWithTheFirstAsIdentity)
{
    for (const HandlerCase& c : handlerCases()) {
        SCOPED_TRACE(c.name);
        IUnknown* raw = nullptr;
        ASSERT_EQ(c.create(&raw), S_OK);
        Holder<IUnknown> object = Holder<IUnknown>::adopt(raw);
        ASSERT_EQ(countOf(object.get()), 1u);

        std::vector<IID> refused;
        for (const IID& iid : kAllInterfaces)
            if (std::find(c.interfaces.begin(), c.interfaces.end(), iid) == c.interfaces.end())
                refused.push_back(iid);
        expectInterfaceLayout(object.get(), c.interfaces, refused);
        EXPECT_EQ(countOf(object.get()), 1u);
    }
}

TEST(InputHandlers, QueryWithoutAnOutPointerLeavesTheCountAlone)
{
    for (const HandlerCase& c : handlerCases()) {
        SCOPED_TRACE(c.name);
        IUnknown* raw = nullptr;
        ASSERT_EQ(c.create(&raw), S_OK);
        Holder<IUnknown> object = Holder<IUnknown>::adopt(raw);
        for (const IID& iid : c.interfaces)
            EXPECT_EQ(object->QueryInterface(iid, nullptr), S_OK);
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), S_OK);
        EXPECT_EQ(object->QueryInterface(iidOf<IString>(), nullptr), E_NOINTERFACE);
        EXPECT_EQ(countOf(object.get()), 1u);
    }
}

TEST(InputHandlers, DragOutHandlerIdentityIsNotTheHandlerInterface)
{
    Holder<IInputHandler> handler;
    ASSERT_EQ(createDragOutHandler(handler.put()), S_OK);
    Holder<IUnknown> identity;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())), S_OK);
    EXPECT_NE(static_cast<void*>(identity.get()), static_cast<void*>(handler.get()));
    EXPECT_EQ(static_cast<void*>(identity.get()),
              static_cast<void*>(static_cast<IDragOutHandler*>(static_cast<DragOutHandler*>(handler.get()))));
}

TEST(InputHandlers, FactoriesRefuseAMissingOutPointer)
{
    EXPECT_EQ(createDragOutHandler(nullptr), E_POINTER);
    EXPECT_EQ(createLensDistortionOverlay(nullptr, 1, 5), E_POINTER);
    EXPECT_EQ(createPanelHandlerA(nullptr, 1), E_POINTER);
    EXPECT_EQ(createPanelHandlerB(nullptr, 1), E_POINTER);
    EXPECT_EQ(createModelToolStandardHandler(nullptr), E_POINTER);
    EXPECT_EQ(createModelToolHandlerB(nullptr, 1), E_POINTER);
    EXPECT_EQ(createCommandHandlerA(nullptr), E_POINTER);
    EXPECT_EQ(createCommandHandlerB(nullptr), E_POINTER);
    EXPECT_EQ(createSettingsValueHolder(nullptr, nullptr), E_POINTER);
    Holder<IViewContext> holder;
    EXPECT_EQ(createSettingsValueHolder(holder.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(holder.get(), nullptr);
}

TEST(InputHandlers, ParametersAreKept)
{
    Holder<IInputHandler> b;
    ASSERT_EQ(createLensDistortionOverlay(b.put(), 5, 6), S_OK);
    auto* viewB = static_cast<LensDistortionOverlay*>(b.get());
    EXPECT_EQ(viewB->moveModifiers(), 5);
    EXPECT_EQ(viewB->rotateModifiers(), 6);
    Holder<IInputHandler> panel;
    ASSERT_EQ(createPanelHandlerB(panel.put(), 16), S_OK);
    EXPECT_EQ(static_cast<PanelHandler*>(panel.get())->buttonMask(), 16);
}

// --- What the last release lets go of. ---

TEST(InputHandlers, PanelHandlersReleaseTheirOneObjectAtTheLastRelease)
{
    for (auto factory : {&createPanelHandlerA, &createPanelHandlerB, &createModelToolHandlerB}) {
        ReleaseLog log;
        Holder<ITrackedObject> target = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "target"));
        IInputHandler* handler = nullptr;
        ASSERT_EQ(factory(&handler, 1), S_OK);
        static_cast<PanelHandler*>(handler)->setTarget(target.get());
        EXPECT_EQ(countOf(target.get()), 2u);
        handler->AddRef();
        EXPECT_EQ(handler->Release(), 1u);
        EXPECT_EQ(countOf(target.get()), 2u) << "a release that leaves references must not free anything";
        target.reset();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(handler->Release(), 0u);
        EXPECT_EQ(log, ReleaseLog{"target"});
    }
}

TEST(InputHandlers, CommandHandlerReleasesTheLaterDeclaredObjectFirst)
{
    ReleaseLog log;
    IInputHandler* handler = nullptr;
    ASSERT_EQ(createCommandHandlerA(&handler), S_OK);
    auto* command = static_cast<CommandHandler*>(handler);
    Holder<ITrackedObject> first = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "command"));
    Holder<ITrackedObject> second = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "view"));
    command->setCommand(first.get());
    command->setView(second.get());
    first.reset();
    second.reset();
    EXPECT_TRUE(log.empty());
    handler->Release();
    EXPECT_EQ(log, (ReleaseLog{"view", "command"}));
}

TEST(InputHandlers, SettingsBoundHandlerReleasesItsViewsFromTheLast)
{
    ReleaseLog log;
    IInputHandler* handler = nullptr;
    IPropertySet* store = nullptr;
    ASSERT_EQ(createSettingsBoundHandler(&handler, &store), S_OK);
    auto* bound = static_cast<SettingsBoundHandler*>(handler);
    // More views than the first block holds, so growth has copied records.
    for (int i = 0; i < 6; ++i) {
        Holder<ITrackedObject> view = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "v" + std::to_string(i)));
        ASSERT_EQ(bound->attachView(view.get(), static_cast<std::uint32_t>(i)), S_OK);
    }
    EXPECT_EQ(bound->attachView(nullptr, 7), E_INVALIDARG);
    ASSERT_EQ(bound->addTargetPoint(3), S_OK);
    ASSERT_EQ(bound->addPendingPoint(4), S_OK);
    EXPECT_TRUE(log.empty());
    handler->Release();
    EXPECT_EQ(log, (ReleaseLog{"v5", "v4", "v3", "v2", "v1", "v0"}));
}

TEST(InputHandlers, SettingsBoundHandlerReadsTheZoomAndAlwaysTakesTheStore)
{
    struct Case {
        const char* name;
        bool withStore;
        bool storeZoom;
        bool withOut;
        HRESULT result;
        float zoom;
        float stored = 3.5f;
    };
    const Case cases[] = {
        {"stored zoom", true, true, true, S_OK, 3.5f},
        {"no zoom stored", true, false, true, S_OK, kDefaultPointEditZoom},
        {"no store", false, false, true, S_OK, kDefaultPointEditZoom},
        {"no out pointer", true, true, false, E_POINTER, 0.0f},
        // Damaged settings must not reach the view transforms.
        {"zero zoom stored", true, true, true, S_OK, kDefaultPointEditZoom, 0.0f},
        {"negative zoom stored", true, true, true, S_OK, kDefaultPointEditZoom, -2.0f},
        {"not-a-number stored", true, true, true, S_OK, kDefaultPointEditZoom, std::nanf("")},
        {"infinite zoom stored", true, true, true, S_OK, kDefaultPointEditZoom, HUGE_VALF},
        {"small positive zoom stored", true, true, true, S_OK, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IPropertySet> keep;
        IPropertySet* slot = nullptr;
        if (c.withStore) {
            ASSERT_EQ(createPropertySet(keep.put()), S_OK);
            if (c.storeZoom) {
                ASSERT_EQ(keep->SetFloat(u"PointEditZoom", c.stored), S_OK);
            }
            slot = keep.get();
            slot->AddRef(); // the reference the factory takes over
        }
        Holder<IInputHandler> handler;
        EXPECT_EQ(createSettingsBoundHandler(c.withOut ? handler.put() : nullptr, &slot), c.result);
        EXPECT_EQ(slot, nullptr);
        if (keep) {
            EXPECT_EQ(countOf(keep.get()), 1u);
        }
        if (SUCCEEDED(c.result)) {
            EXPECT_FLOAT_EQ(static_cast<SettingsBoundHandler*>(handler.get())->zoom(), c.zoom);
        }
    }
    // The selection passes the handler's filter unchanged.
    Holder<IInputHandler> handler;
    IPropertySet* none = nullptr;
    ASSERT_EQ(createSettingsBoundHandler(handler.put(), &none), S_OK);
    Holder<ISelectionFilter> filter;
    ASSERT_EQ(handler.queryTo(filter), S_OK);
    IUnknown* replacement = nullptr;
    EXPECT_EQ(filter->Apply(handler.get(), &replacement), E_NOTIMPL);
    EXPECT_EQ(replacement, nullptr);
}

TEST(InputHandlers, ValueHolderKeepsItsPartUntilTheLastRelease)
{
    ReleaseLog log;
    Holder<ITrackedObject> part = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "part"));
    IViewContext* holder = nullptr;
    ASSERT_EQ(createSettingsValueHolder(&holder, part.get()), S_OK);
    EXPECT_EQ(static_cast<SettingsValueHolder*>(holder)->part(), part.get());
    part.reset();
    EXPECT_TRUE(log.empty());
    holder->Release();
    EXPECT_EQ(log, ReleaseLog{"part"});
}

} // namespace
} // namespace vm
