/*
 * Checks how the input handlers claim events, keep their parameters, read settings and own the
 * objects given to them. Factories return handlers as interface pointers, and the tests cast them
 * to the concrete class to reach setters and getters. Ownership is observed through tracked
 * objects that write their name to a shared log when they are freed, so the log shows both the
 * moment and the order of release. A test therefore drops its own references first; otherwise the
 * handler's last release would free nothing.
 */
#include "applications/app/members/command_handler.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/lens_distortion_overlay.h"
#include "applications/app/members/model_tool_standard_handler.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/app/members/settings_value_holder.h"
#include "applications/app/members/tests/member_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::countOf;
using testing::ITrackedObject;
using testing::ReleaseLog;
using testing::TrackedObject;

// COM identity is the pointer that QueryInterface returns for IUnknown. The handler has several
// interface bases at different addresses, and the identity is the IDragOutHandler base, so
// comparing an IInputHandler pointer with an identity pointer would wrongly report two objects.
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

// A 2-D view's host that counts the drags of its pane's object.
class DraggingHost final : public ComObject<DraggingHost, IPaneObjectDrag> {
public:
    HRESULT beginPaneObjectDrag() override
    {
        // Counts the call before returning the chosen result, so failed drags are counted too.
        ++drags;
        return result;
    }
    int drags = 0;
    HRESULT result = S_OK;
};

TEST(InputHandlers, DragOutTakesOnlyControlDragsAndStartsThePanesDrag)
{
    Holder<IInputHandler> identity;
    ASSERT_EQ(createDragOutHandler(identity.put()), S_OK);
    // Casting down to the concrete class and up again lets the compiler adjust the address to the
    // right base.
    auto* handler = static_cast<IViewInputHandler*>(static_cast<DragOutHandler*>(identity.get()));
    namespace K = ViewInputKind;
    namespace M = ViewInputModifier;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    // A claim needs a press with Control held. The last row sets two kind bits and gets 0, so the
    // kind is compared as a whole and not tested for the press bit.
    const Case cases[] = {
        {K::Press, M::LeftButton | M::Control, 1},
        {K::Press, M::MiddleButton | M::Control | M::Shift, 1},
        {K::Press, M::LeftButton, 0},
        {K::Press, M::LeftButton | M::Shift, 0},
        {K::Click, M::LeftButton | M::Control, 0},
        {K::Move, M::LeftButton | M::Control, 0},
        {K::Press | K::Move, M::LeftButton | M::Control, 0},
    };
    for (const Case& c : cases) {
        ViewInputEvent e;
        e.kind = c.kind;
        e.modifiers = c.modifiers;
        std::uint32_t priority = 7;
        EXPECT_EQ(S_OK, handler->getPriority(&e, &priority));
        EXPECT_EQ(c.priority, priority) << c.kind << " " << c.modifiers;
    }

    Holder<DraggingHost> host;
    ASSERT_EQ(S_OK, (createObject<DraggingHost, DraggingHost>(host.put())));
    ViewInputEvent drag;
    drag.kind = K::Press;
    drag.modifiers = M::LeftButton | M::Control;
    drag.host = host.get();
    EXPECT_EQ(S_OK, handler->begin(&drag));
    EXPECT_EQ(1, host->drags);
    host->result = E_UNEXPECTED;
    // The host's failure is passed on unchanged. The call still reached the host, which is why the
    // count is 2 further down.
    EXPECT_EQ(E_UNEXPECTED, handler->begin(&drag)) << "a view in no pane";
    drag.host = nullptr;
    EXPECT_EQ(S_OK, handler->begin(&drag)) << "a host that cannot drag starts nothing";
    EXPECT_EQ(2, host->drags);
    EXPECT_EQ(S_OK, handler->process(&drag));
    EXPECT_EQ(S_OK, handler->end(nullptr));
}

TEST(InputHandlers, ParametersAreKept)
{
    Holder<IInputHandler> b;
    // Two different values, so that swapped parameters would be noticed.
    ASSERT_EQ(createLensDistortionOverlay(b.put(), 5, 6), S_OK);
    auto* overlay = static_cast<LensOverlayMember*>(b.get());
    EXPECT_EQ(overlay->moveModifiers(), 5);
    EXPECT_EQ(overlay->rotateModifiers(), 6);
    Holder<IInputHandler> panel;
    ASSERT_EQ(createPanelHandlerB(panel.put(), 16), S_OK);
    EXPECT_EQ(static_cast<PanelHandler*>(panel.get())->buttonMask(), 16);
}

// --- What the last release lets go of. ---

TEST(InputHandlers, PanelHandlersReleaseTheirOneObjectAtTheLastRelease)
{
    // The list compiles because the three factories share one signature. The cast below also
    // relies on each of them making a PanelHandler.
    for (auto factory : {&createPanelHandlerA, &createPanelHandlerB, &createModelToolHandlerB}) {
        ReleaseLog log;
        Holder<ITrackedObject> target = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "target"));
        // A raw pointer instead of a Holder, so the test makes each Release itself and can check
        // the count it returns.
        IInputHandler* handler = nullptr;
        ASSERT_EQ(factory(&handler, 1), S_OK);
        static_cast<PanelHandler*>(handler)->setTarget(target.get());
        // One reference belongs to the test and one to the handler: adopt takes over the reference
        // from make without adding another.
        EXPECT_EQ(countOf(target.get()), 2u);
        handler->AddRef();
        EXPECT_EQ(handler->Release(), 1u);
        EXPECT_EQ(countOf(target.get()), 2u) << "a release that leaves references must not free anything";
        // Now the handler has the last reference to the target, so the log entry can come from
        // nothing but the handler's final release.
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
    // C++ destroys members in reverse order of declaration, and the log expects that order: the
    // view goes before the command.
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
        // The local Holder ends with each pass of the loop, so from then on the view lives by the
        // handler's reference. Growth that copied a record without counting its reference would
        // free views early and show up in the log.
        ASSERT_EQ(bound->attachView(view.get(), static_cast<std::uint32_t>(i)), S_OK);
    }
    // A null view is refused and must leave no record behind; the log at the end still has six
    // names.
    EXPECT_EQ(bound->attachView(nullptr, 7), E_INVALIDARG);
    ASSERT_EQ(bound->addTargetPoint(3), S_OK);
    ASSERT_EQ(bound->addPendingPoint(4), S_OK);
    EXPECT_TRUE(log.empty());
    handler->Release();
    EXPECT_EQ(log, (ReleaseLog{"v5", "v4", "v3", "v2", "v1", "v0"}));
}

TEST(InputHandlers, SettingsBoundHandlerReadsTheZoomAndAlwaysTakesTheStore)
{
    // The stored value has a default, so rows that do not care about it can leave it out.
    struct Case {
        const char* name;
        bool withStore;
        bool storeZoom;
        bool withOut;
        HRESULT result;
        float zoom;
        float stored = 3.5f;
    };
    // A stored zoom is taken if it is finite and above zero, as 0.25 is; zero, negative, NaN and
    // infinite values fall back to the default. A missing store is not an error, but a missing out
    // pointer is.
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
        // The factory clears the slot even when it fails with E_POINTER, so a caller must not
        // release the store again after an error.
        EXPECT_EQ(slot, nullptr);
        if (keep) {
            // The handler is still alive here, yet the one reference left is the test's. The zoom
            // was read during creation and the store let go, so later changes to the store do not
            // reach the handler.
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
    // The filter is a second interface of the same handler, reached through QueryInterface.
    ASSERT_EQ(handler.queryTo(filter), S_OK);
    IUnknown* replacement = nullptr;
    EXPECT_EQ(filter->Apply(handler.get(), &replacement), E_NOTIMPL);
    EXPECT_EQ(replacement, nullptr);
}

TEST(InputHandlers, ValueHolderKeepsItsPartUntilTheLastRelease)
{
    Holder<IViewContext> none;
    // A holder without a part is refused, and the out pointer stays null.
    EXPECT_EQ(createSettingsValueHolder(none.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(none.get(), nullptr);

    ReleaseLog log;
    Holder<ITrackedObject> part = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "part"));
    IViewContext* holder = nullptr;
    ASSERT_EQ(createSettingsValueHolder(&holder, part.get()), S_OK);
    EXPECT_EQ(static_cast<SettingsValueHolder*>(holder)->part(), part.get());
    // The holder has its own reference, so the part outlives the test's and is freed by the single
    // release below.
    part.reset();
    EXPECT_TRUE(log.empty());
    holder->Release();
    EXPECT_EQ(log, ReleaseLog{"part"});
}

} // namespace
} // namespace vm
