/*
 * Checks which drag a press on a gizmo part starts, and with which parameter. The drag tests build
 * a tool through its factory and pass a table of bindings to expectBindings, which looks up a
 * synthetic press and then asks the widget for the found handler's parameter. expectNoBinding
 * covers combinations that must find nothing. The background tool's test looks up a click instead
 * and compares handler pointers. No drag is run here, only lookups.
 */
#include "applications/render/tools/gizmo_tools.h"

#include "applications/render/tools/drag_handlers.h"
#include "applications/render/tools/tests/input_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using ViewInputModifier::LeftButton;
using ViewInputModifier::RightButton;
using ViewInputModifier::Shift;

// Each value stands for one handler class, which expectBindings recognises by dynamic_cast.
enum class Drag { Translate, Rotate };

// One binding as a press reaches it: the part, the buttons held, which
// drag takes it and with which parameter.
struct Expected {
    std::int32_t part;
    // Goes unchanged into the press's modifiers, so it may mix a button with a key, as in
    // LeftButton | Shift.
    std::uint32_t buttons;
    Drag drag;
    // For turns about an axis 0, 1 and 2 are x, y and z; the trackball has 20.
    std::uint32_t parameter;
};

// A failed ASSERT leaves only this function: the rest of the table is skipped, but the calling
// test goes on.
void expectBindings(IWidget* widget, std::initializer_list<Expected> bindings)
{
    for (const Expected& b : bindings) {
        ViewInputEvent press;
        press.kind = ViewInputKind::Press;
        press.modifiers = b.buttons;
        Holder<IViewInputHandler> handler;
        ASSERT_EQ(widget->findHandler(&press, b.part, handler.put()), S_OK) << b.part << " " << b.buttons;
        // Both casts are checked, so a handler of neither class fails too: a Translate row needs
        // exactly true and false.
        const bool translates = dynamic_cast<TranslateHandler*>(handler.get()) != nullptr;
        const bool rotates = dynamic_cast<RotateHandler*>(handler.get()) != nullptr;
        EXPECT_EQ(translates, b.drag == Drag::Translate) << b.part;
        EXPECT_EQ(rotates, b.drag == Drag::Rotate) << b.part;
        EXPECT_EQ(widget->getHandlerParameter(b.part, handler.get()), b.parameter) << b.part;
    }
}

// Nothing on the part takes a press with these buttons.
void expectNoBinding(IWidget* widget, std::int32_t part, std::uint32_t buttons)
{
    ViewInputEvent press;
    press.kind = ViewInputKind::Press;
    press.modifiers = buttons;
    Holder<IViewInputHandler> handler;
    // S_FALSE is a success code, so a SUCCEEDED test could not tell this miss from a hit.
    EXPECT_EQ(widget->findHandler(&press, part, handler.put()), S_FALSE) << part << " " << buttons;
}

TEST(GizmoToolsTest, NavigationMovesOnTheArrowsAndTurnsOnTheBands)
{
    Holder<IWidget> widget;
    ASSERT_EQ(createNavigationController(widget.put()), S_OK);
    EXPECT_EQ(std::u16string(widget->getName()), u"Navigation");
    // The parameter does not follow from the part number: parts 3, 4 and 5 turn with 2, 0 and 1.
    // Part 1 is the one that takes the right button.
    expectBindings(widget.get(), {{0, LeftButton, Drag::Translate, 0},
                                  {1, RightButton, Drag::Translate, 1},
                                  {2, LeftButton, Drag::Translate, 2},
                                  {3, LeftButton, Drag::Rotate, 2},
                                  {4, LeftButton, Drag::Rotate, 0},
                                  {5, LeftButton, Drag::Rotate, 1}});
    // Part 3 is bound to the left button, so this miss shows that the button counts in the match.
    expectNoBinding(widget.get(), 3, RightButton);
    expectNoBinding(widget.get(), kBackgroundPart, LeftButton);
}

TEST(GizmoToolsTest, GroundPositionMovesOnItsThreeArrows)
{
    Holder<IWidget> widget;
    ASSERT_EQ(createGroundPositionTool(widget.put()), S_OK);
    EXPECT_EQ(std::u16string(widget->getName()), u"GroundPosition");
    expectBindings(widget.get(), {{0, LeftButton, Drag::Translate, 0},
                                  {1, LeftButton, Drag::Translate, 1},
                                  {2, RightButton, Drag::Translate, 2}});
    expectNoBinding(widget.get(), 3, LeftButton);
}

// The rings turn about z, y and x; Shift with the left button on the
// background is the trackball.
TEST(GizmoToolsTest, RotationRingTurnsOnItsRingsAndAsATrackballOnTheBackground)
{
    Holder<IWidget> widget;
    ASSERT_EQ(createRotationRingTool(widget.put()), S_OK);
    EXPECT_EQ(std::u16string(widget->getName()), u"RotationRing");
    expectBindings(widget.get(), {{0, LeftButton, Drag::Rotate, 2},
                                  {1, LeftButton, Drag::Rotate, 1},
                                  {2, LeftButton, Drag::Rotate, 0},
                                  {kBackgroundPart, LeftButton | Shift, Drag::Rotate, 20}});
    // The same press without Shift must miss, or a plain left drag on the background would turn
    // the object.
    expectNoBinding(widget.get(), kBackgroundPart, LeftButton);
}

TEST(GizmoToolsTest, TheBackgroundToolLeavesOnARightClickAndCarriesTheGivenHandler)
{
    testing::CallLog log;
    // Priority 0 keeps this handler out of the first lookup, which must then give the tool's own.
    Holder<testing::FakeHandler> extra = Holder<testing::FakeHandler>::adopt(new testing::FakeHandler("x", &log, 0));
    Holder<IWidget> widget;
    ASSERT_EQ(createBackgroundTool(widget.put(), u"Background", extra.get()), S_OK);
    EXPECT_EQ(std::u16string(widget->getName()), u"Background");
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(widget->getGeometry(geometry.put()), S_OK);
    // Having no geometry is reported as S_OK with a null pointer, so callers must test the pointer
    // as well as the result.
    EXPECT_FALSE(geometry);

    ViewInputEvent click;
    click.kind = ViewInputKind::Click;
    click.modifiers = RightButton;
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(widget->findHandler(&click, kBackgroundPart, handler.put()), S_OK);
    EXPECT_NE(handler.get(), static_cast<IViewInputHandler*>(extra.get()));
    // The given handler is bound there too, and wins when it wants more.
    extra->priority = 5000;
    // The priority was raised after binding, so the lookup has to ask the handler again.
    ASSERT_EQ(widget->findHandler(&click, kBackgroundPart, handler.put()), S_OK);
    EXPECT_EQ(handler.get(), static_cast<IViewInputHandler*>(extra.get()));

    Holder<IWidget> plain;
    ASSERT_EQ(createBackgroundTool(plain.put(), u"ClippingBox"), S_OK);
    ASSERT_EQ(plain->findHandler(&click, kBackgroundPart, handler.put()), S_OK);
}

} // namespace
} // namespace vm
