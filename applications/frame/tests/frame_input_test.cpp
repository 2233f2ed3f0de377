/*
 * Drives the frame's input helpers with real Qt widgets and events: who gets a key, who gets a
 * wheel, what happens to the frame while a modal dialog blocks it, and how an object is dragged
 * between views. The key, wheel and blocking tests build their own windows, whereas the drag tests
 * share a fixture with a chain of targets, from client to pane to frame, that writes down what it
 * is told. A drag is begun on a session, fed with mouse positions and ended by a release, a lost
 * grab or a new drag; the tests then compare the log, the object's reference count and the mouse
 * grabber. Exposed and active windows are needed, since Qt ties focus and shortcuts to them.
 */
#include "applications/frame/frame_input.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// An object whose references the drag tests count.
class CountedObject final : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!(iid == IUnknown::IID_))
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Reaching zero deletes nothing, because the tests own these objects as locals or fixture
    // members. The count is plain data to compare with, and it starts at 1 for the owner.
    std::uint32_t Release() override { return --references; }

    std::uint32_t references = 1;
};

void showAndWait(QWidget& window)
{
    // Focus and mouse grabs need a window that is really on screen. A failed wait ends this helper
    // alone, not the calling test.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

TEST(EditorKeyFilter, KeysTypedIntoAnEditorStayThereUnlessCtrlOrAltIsHeld)
{
    QApplication& application = qtTestApplication();
    // Declared before the window, so it outlives the widgets whose events it sees. Qt takes a
    // filter off the application when the filter object is destroyed, so it does not reach into
    // later tests.
    EditorKeyFilter filter;
    application.installEventFilter(&filter);

    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* spin = new QSpinBox(&window);
    spin->move(0, 40);
    auto* button = new QPushButton(QStringLiteral("b"), &window);
    button->move(0, 80);
    showAndWait(window);
    // A QShortcut by default fires just while its window is the active one. Without this step the
    // cases that expect no shortcut would pass for the wrong reason.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    std::vector<std::string> fired;
    const char* sequences[] = {"A", "F2", "Ctrl+A", "Alt+A"};
    for (const char* sequence : sequences) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(sequence)), &window);
        // The lambda copies the pointer to the string literal, which lives as long as the program,
        // but refers to the local list.
        QObject::connect(shortcut, &QShortcut::activated, [&fired, sequence] { fired.push_back(sequence); });
    }

    const struct {
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shortcut; // the shortcut that fires, or null
    } cases[] = {
        {edit, Qt::Key_A, Qt::NoModifier, nullptr},
        // The editor itself has no use for F2: the rule alone keeps it.
        {edit, Qt::Key_F2, Qt::NoModifier, nullptr},
        // The editor would select its text: the shortcut comes first.
        {edit, Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
        {edit, Qt::Key_A, Qt::AltModifier, "Alt+A"},
        {spin, Qt::Key_F2, Qt::NoModifier, nullptr},
        {spin, Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
        // Outside an editor the shortcuts take every key.
        {button, Qt::Key_A, Qt::NoModifier, "A"},
        {button, Qt::Key_F2, Qt::NoModifier, "F2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " modifiers " + std::to_string(c.modifiers.toInt()) + " on " +
                     c.focus->metaObject()->className());
        // The focus is checked before the key is sent, because the case's outcome depends on which
        // widget holds it.
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        fired.clear();
        edit->clear();
        // Before matching shortcuts, Qt offers the press to the focus widget as a ShortcutOverride
        // event; if that is accepted, the shortcut stays silent. The list therefore shows which
        // side won: "A" fires from the button but not from the line edit.
        QTest::keyClick(c.focus, c.key, c.modifiers);
        if (c.shortcut) {
            EXPECT_EQ(fired, std::vector<std::string>{c.shortcut});
        } else {
            EXPECT_TRUE(fired.empty());
        }
    }

    // A plain letter is typed into the field.
    edit->setFocus();
    edit->clear();
    fired.clear();
    // The cases above show that no shortcut fires; this one shows that the letters also arrive,
    // although a shortcut for "A" exists in the same window.
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
    EXPECT_TRUE(fired.empty());
}

// A widget that takes or refuses the wheel and counts what reached it.
class WheelWidget : public QWidget {
public:
    WheelWidget(QWidget* parent, bool takes) : QWidget(parent), takes_(takes) {}
    int wheels = 0;
    QPoint lastPosition;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++wheels;
        // The position is in this widget's own coordinates, so it tells whether the router
        // translated the event for its receiver or passed on the frame's numbers.
        lastPosition = event->position().toPoint();
        if (takes_)
            event->accept();
        else
            event->ignore();
    }

private:
    bool takes_;
};

// The frame routes the wheels it gets itself, as the main frame does.
class RoutingFrame final : public WheelWidget {
public:
    RoutingFrame() : WheelWidget(nullptr, false) {}

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++wheels;
        // Qt hands an ignored wheel on to the parent widget, so a wheel that a child refused can
        // come back to the frame while it is still being routed. It must not be sent to that child
        // a second time; the count of 1 for the refuser checks this.
        if (!routeFrameWheel(this, event))
            event->ignore();
    }
};

TEST(FrameWheel, GoesToTheMouseHolderElseUnderTheCursorAndNeverToTheFrameOrRibbon)
{
    qtTestApplication();
    RoutingFrame frame;
    frame.resize(400, 300);
    auto* taker = new WheelWidget(&frame, true);
    taker->setGeometry(0, 0, 100, 100);
    auto* refuser = new WheelWidget(&frame, false);
    refuser->setGeometry(100, 0, 100, 100);
    auto* ribbon = new QWidget(&frame);
    // The ribbon is an ordinary widget here; the object name is what sets it apart from the other
    // children. Its slider would accept a wheel, so a count of 0 on the slider comes from the rule
    // and not from a refusal.
    ribbon->setObjectName(QStringLiteral("Ribbon"));
    ribbon->setGeometry(0, 200, 400, 100);
    auto* ribbonSlider = new WheelWidget(ribbon, true);
    ribbonSlider->setGeometry(0, 0, 50, 50);
    auto* holder = new WheelWidget(&frame, true);
    holder->setGeometry(200, 0, 100, 100);
    showAndWait(frame);

    // The points follow from the geometry above: (350, 150) is bare frame, right of the holder and
    // above the ribbon, (10, 210) lies on the ribbon's slider, and (450, 150) is outside the 400
    // wide frame. In both grab cases (10, 20) is over the taker, which must get nothing.
    const struct {
        const char* name;
        QWidget* grabber;
        QPoint local; // in frame coordinates
        WheelWidget* receiver; // the widget that gets the wheel, or null
        bool routed;
    } cases[] = {
        {"under the cursor", nullptr, {10, 20}, taker, true},
        {"refused", nullptr, {150, 50}, refuser, false},
        {"the frame itself", nullptr, {350, 150}, nullptr, false},
        {"inside the ribbon", nullptr, {10, 210}, nullptr, false},
        {"nothing under the cursor", nullptr, {450, 150}, nullptr, false},
        {"held mouse", holder, {10, 20}, holder, true},
        {"held by the frame", &frame, {10, 20}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.grabber)
            c.grabber->grabMouse();
        WheelWidget* widgets[] = {taker, refuser, ribbonSlider, holder};
        for (WheelWidget* w : widgets)
            w->wheels = 0;
        frame.wheels = 0;
        const QPointF global = frame.mapToGlobal(QPointF(c.local));
        QWheelEvent wheel(QPointF(c.local), global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        EXPECT_EQ(routeFrameWheel(&frame, &wheel), c.routed);
        // The grab is released before the next case, since Qt has one mouse grabber for the whole
        // application and it would decide that case too.
        if (c.grabber)
            c.grabber->releaseMouse();
        for (WheelWidget* w : widgets)
            EXPECT_EQ(w->wheels, w == c.receiver ? 1 : 0);
        if (c.receiver) {
            // For the held mouse, frame point (10, 20) becomes (-190, 20) in the holder, whose
            // left edge is at 200: a receiver may well see a position outside itself.
            EXPECT_EQ(c.receiver->lastPosition, c.receiver->mapFromGlobal(global.toPoint()));
        }
    }
}

TEST(FrameBlockRule, StaysDisabledWhileCoveredAndFadesTheOverlayOtherwise)
{
    qtTestApplication();
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "covered" : "not covered");
        QWidget frame;
        auto* edit = new QLineEdit(&frame);
        // The rule's callback reads this variable by reference, so changing it later changes the
        // answer the rule gets the next time it asks.
        bool stillCovered = covered;
        std::vector<int> fades;
        FrameBlockRule rule(
            &frame, [&] { return stillCovered; }, [&](int opacity) { fades.push_back(opacity); });
        showAndWait(frame);
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        edit->setFocus();

        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        // Showing an application modal dialog makes Qt block the other windows, and hiding it
        // unblocks them. The rule reacts to these two moments without being called by the test.
        dialog.show();
        EXPECT_EQ(fades, std::vector<int>{120});
        dialog.hide();

        if (!covered) {
            EXPECT_EQ(fades, (std::vector<int>{120, 0}));
            EXPECT_TRUE(frame.isEnabled());
            EXPECT_FALSE(rule.holdsFrameDisabled());
            // With nothing covering the frame, the unblocking has already restored it; the steps
            // below apply to the covered case.
            continue;
        }
        // The dialog is gone, but the fade back to 0 is still held off: overlay and disabled state
        // are let go together, when the covering window has closed.
        EXPECT_EQ(fades, std::vector<int>{120});
        EXPECT_FALSE(frame.isEnabled());
        // Qt takes the focus from a widget that becomes disabled, so the field cannot receive keys
        // while the frame waits.
        EXPECT_FALSE(edit->hasFocus());
        // Asked too early, the rule keeps the frame; once the covering
        // window has gone it lets go.
        rule.coveringWindowClosed();
        EXPECT_FALSE(frame.isEnabled());
        stillCovered = false;
        rule.coveringWindowClosed();
        EXPECT_TRUE(frame.isEnabled());
        EXPECT_EQ(fades, (std::vector<int>{120, 0}));
    }
}

// A window of the drag chain: it accepts or refuses, and logs what it was
// told with the references the object had meanwhile.
struct DragLog {
    struct Entry {
        std::string window;
        std::uint32_t code;
        std::uint32_t references;
    };
    std::vector<Entry> entries;
    // The entries other than the acceptance questions.
    std::vector<std::string> told() const
    {
        std::vector<std::string> out;
        for (const Entry& e : entries) {
            // How many questions are asked depends on how often the mouse moved and how far up the
            // chain the search went. Leaving them out lets the tests compare the exact order of
            // enter, leave and drop as text such as "paneA:2".
            if (e.code != kDragMayAccept)
                out.push_back(e.window + ":" + std::to_string(e.code));
        }
        return out;
    }
};

class LoggingTarget final : public DragTarget {
public:
    LoggingTarget(DragLog& log, std::string name, bool accepts, DragTarget* parent)
        : log_(log), name_(std::move(name)), accepts_(accepts), parent_(parent)
    {
    }
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override
    {
        std::uint32_t references = 0;
        if (object) {
            // Adding and releasing a reference leaves the count as it was, and the value Release
            // returns is the current number of holders.
            object->AddRef();
            references = object->Release();
        }
        log_.entries.push_back({name_, code, references});
        // The accepting flag matters for the question and for the drop. For enter and leave the
        // answer is 0 whatever the flag says.
        return (code == kDragMayAccept || code == kDragDrop) && accepts_ ? 1 : 0;
    }
    DragTarget* dragParent() const override { return parent_; }

private:
    DragLog& log_;
    std::string name_;
    bool accepts_;
    DragTarget* parent_;
};

// The frame with two panes of one client each; client A accepts drops
// but is the source, pane A and pane B accept, client B and the frame
// refuse.
class ViewDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.resize(400, 300);
        paneA->setGeometry(0, 0, 200, 200);
        clientA->setGeometry(10, 10, 100, 100);
        paneB->setGeometry(200, 0, 200, 200);
        clientB->setGeometry(10, 10, 100, 100);
        // Each widget is paired with its target by hand. The search then climbs from target to
        // target through dragParent, in the same shape as the widget tree.
        setWidgetDragTarget(&frame, &frameTarget);
        setWidgetDragTarget(paneA, &paneATarget);
        setWidgetDragTarget(clientA, &clientATarget);
        setWidgetDragTarget(paneB, &paneBTarget);
        setWidgetDragTarget(clientB, &clientBTarget);
        showAndWait(frame);
        strip.fill(qRgb(200, 30, 30));
    }
    // Checked after each drag test: a grab left behind would keep the mouse from other windows and
    // disturb the next test.
    void TearDown() override { EXPECT_EQ(QWidget::mouseGrabber(), nullptr); }

    QPoint centreOf(const QWidget* w) const { return w->mapToGlobal(w->rect().center()); }

    // Has to be the first member, because members are built in this order and the widgets below
    // need an existing QApplication. The targets stand before the frame for the opposite reason:
    // they are destroyed after the widgets that point to them.
    QApplication& application = qtTestApplication();
    DragLog log;
    LoggingTarget frameTarget{log, "frame", false, nullptr};
    LoggingTarget paneATarget{log, "paneA", true, &frameTarget};
    LoggingTarget clientATarget{log, "clientA", true, &paneATarget};
    LoggingTarget paneBTarget{log, "paneB", true, &frameTarget};
    LoggingTarget clientBTarget{log, "clientB", false, &paneBTarget};
    QWidget frame;
    QWidget* paneA = new QWidget(&frame);
    QWidget* clientA = new QWidget(paneA);
    QWidget* paneB = new QWidget(&frame);
    QWidget* clientB = new QWidget(paneB);
    // Two cells of 48 by 48 side by side, the smallest strip here that holds more than one image.
    QImage strip{96, 48, QImage::Format_RGB32};
    CountedObject object;
};

TEST_F(ViewDrag, ReleasedOverTheSourceDropsOnItsFirstAcceptingAncestor)
{
    ViewDragSession session(&frame);
    ASSERT_EQ(session.beginViewDrag(clientA, nullptr, &object, nullptr, &strip), S_OK);
    EXPECT_TRUE(session.dragging());
    // One reference belongs to the test and one to the session.
    EXPECT_EQ(object.references, 2u);
    EXPECT_EQ(QWidget::mouseGrabber(), &frame);

    EXPECT_EQ(session.lastDropAnswer(), -1);
    session.mouseReleased(centreOf(clientA));
    // The mouse did not move before the release, so no target had been entered: the pane gets the
    // drop alone, with no enter before it and no leave after it.
    EXPECT_EQ(log.told(), std::vector<std::string>{"paneA:1"});
    EXPECT_EQ(session.lastDropAnswer(), 1);
    // The source's own target is not even asked whether it would accept, although it would say
    // yes.
    for (const DragLog::Entry& e : log.entries)
        EXPECT_NE(e.window, "clientA");
    EXPECT_FALSE(session.dragging());
    EXPECT_EQ(object.references, 1u);
    EXPECT_FALSE(session.imageWindow()->isVisible());
}

TEST_F(ViewDrag, TargetsAreToldOfEnterAndLeaveInOrderAndTheObjectIsHeldOnce)
{
    ViewDragSession session(&frame);
    // The source named by its window: its target is skipped.
    ASSERT_EQ(session.beginViewDrag(clientA, nullptr, &object, nullptr, &strip), S_OK);
    session.mouseMoved(centreOf(clientA));
    EXPECT_EQ(session.currentTarget(), &paneATarget);
    // Still the same target after one pixel, so this move must add nothing to what was told.
    session.mouseMoved(centreOf(clientA) + QPoint(1, 1));
    session.mouseMoved(centreOf(clientB));
    EXPECT_EQ(session.currentTarget(), &paneBTarget);
    // The frame refuses: nothing is under the drag.
    session.mouseMoved(frame.mapToGlobal(QPoint(150, 250)));
    EXPECT_EQ(session.currentTarget(), nullptr);
    session.mouseMoved(centreOf(clientB));
    EXPECT_EQ(session.imageWindow()->pos(), centreOf(clientB) - QPoint(24, 24));
    session.mouseReleased(centreOf(clientB));

    // Read in pairs: paneA entered and left, paneB entered and left as the drag passes over the
    // bare frame, paneB entered again. On release the drop, code 1, comes before the leave, code
    // 3, so a target sees its drop while it is still the current one.
    EXPECT_EQ(log.told(),
              (std::vector<std::string>{"paneA:2", "paneA:3", "paneB:2", "paneB:3", "paneB:2", "paneB:1", "paneB:3"}));
    // The session's reference, the caller's and one for each question.
    for (const DragLog::Entry& e : log.entries)
        EXPECT_EQ(e.references, 3u) << e.window << " " << e.code;
    EXPECT_EQ(object.references, 1u);
}

TEST_F(ViewDrag, LosingTheMouseOrANewDragEndsTheDragInProgress)
{
    QWidget other;
    other.setGeometry(frame.geometry().right() + 20, 0, 50, 50);
    showAndWait(other);
    CountedObject second;
    const struct {
        const char* name;
        std::function<void(ViewDragSession&)> end;
    } cases[] = {
        {"ungrabbed", [](ViewDragSession& s) { s.ungrabbed(); }},
        {"grab taken, then a move",
         [&](ViewDragSession& s) {
             // Another window takes the grab away without a word to the session. The next move has
             // to notice that the frame no longer holds the mouse and end the drag; paneB, which
             // lies under that position, is told nothing.
             other.grabMouse();
             s.mouseMoved(centreOf(clientB));
             other.releaseMouse();
         }},
        {"a new drag",
         [&](ViewDragSession& s) {
             // Beginning a second drag first closes the running one: paneA is told of the leave
             // and the first object gets its reference back. The second drag ends before a move,
             // so it adds nothing to the log.
             ASSERT_EQ(s.beginViewDrag(clientB, nullptr, &second, nullptr, &strip), S_OK);
             EXPECT_EQ(second.references, 2u);
             s.endViewDrag();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log belongs to the fixture and would otherwise carry the entries of the case before.
        log.entries.clear();
        ViewDragSession session(&frame);
        ASSERT_EQ(session.beginViewDrag(clientA, nullptr, &object, nullptr, &strip), S_OK);
        session.mouseMoved(centreOf(clientA));
        c.end(session);
        EXPECT_FALSE(session.dragging());
        EXPECT_EQ(session.lastDropAnswer(), -1);
        EXPECT_EQ(log.told(), (std::vector<std::string>{"paneA:2", "paneA:3"}));
        EXPECT_EQ(object.references, 1u);
        EXPECT_EQ(second.references, 1u);
        EXPECT_FALSE(session.imageWindow()->isVisible());
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST_F(ViewDrag, NoDragStartsWithoutAFrameAnObjectOrAnImage)
{
    const QImage narrow(47, 48, QImage::Format_RGB32);
    const QImage low(96, 47, QImage::Format_RGB32);
    const QImage empty;
    auto gone = std::make_unique<QWidget>();
    ViewDragSession orphan(gone.get());
    // The session was made with a valid frame that is destroyed afterwards. It must find this out
    // when a drag begins and answer as if it had been given no frame, without touching the dead
    // widget.
    gone.reset();
    ViewDragSession noFrame(nullptr);
    ViewDragSession session(&frame);

    // The two bad strips miss the cell size of 48 by a single pixel, one in width and one in
    // height. The null bitmap fails although a good strip is passed with it: a bitmap that is
    // given is not replaced by the strip.
    const struct {
        const char* name;
        ViewDragSession* session;
        IUnknown* object;
        const QImage* bitmap;
        const QImage* strip;
        HRESULT expected;
    } cases[] = {
        {"no frame", &noFrame, &object, nullptr, &strip, E_UNEXPECTED},
        {"frame gone", &orphan, &object, nullptr, &strip, E_UNEXPECTED},
        {"no object", &session, nullptr, nullptr, &strip, E_POINTER},
        {"no image", &session, &object, nullptr, nullptr, E_FAIL},
        {"null bitmap", &session, &object, &empty, &strip, E_FAIL},
        {"strip narrower than a cell", &session, &object, nullptr, &narrow, E_FAIL},
        {"strip lower than a cell", &session, &object, nullptr, &low, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.session->beginViewDrag(clientA, nullptr, c.object, c.bitmap, c.strip), c.expected);
        EXPECT_FALSE(c.session->dragging());
        // A refused drag leaves no trace: no reference kept on the object and no grab on the
        // mouse.
        EXPECT_EQ(object.references, 1u);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST_F(ViewDrag, TheImageIsTheFirstMaskedCellOrTheBitmapCentredOnTheCursor)
{
    // Pixel (5, 7) lies in the first cell and must turn transparent, while its neighbour (6, 7)
    // keeps the strip's colour. Pixel (60, 7) belongs to the second cell, beyond the 48 wide
    // image.
    strip.setPixel(5, 7, ViewDragSession::kMaskColour);
    strip.setPixel(60, 7, qRgb(0, 0, 255));
    const QPoint cursor = centreOf(paneB);
    // The image has to appear in the right place before the first move, so the session reads the
    // cursor's position when the drag begins; the test puts it at a known point.
    QCursor::setPos(cursor);
    ViewDragSession session(&frame);
    ASSERT_EQ(session.beginViewDrag(clientA, nullptr, &object, nullptr, &strip), S_OK);
    const QImage& image = session.image();
    ASSERT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(qAlpha(image.pixel(5, 7)), 0);
    EXPECT_EQ(image.pixel(6, 7), qRgb(200, 30, 30));
    EXPECT_EQ(session.imageWindow()->objectName(), QStringLiteral("DragImage"));
    EXPECT_TRUE(session.imageWindow()->isVisible());
    EXPECT_TRUE(session.imageWindow()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(session.imageWindow()->pos(), cursor - QPoint(24, 24));
    session.endViewDrag();

    // A provider's bitmap is taken whole, its own colours kept.
    QImage bitmap(30, 20, QImage::Format_ARGB32);
    bitmap.fill(qRgb(0xFB, 0, 0xFF));
    // Bitmap and strip are both given and the bitmap wins. It is not cut to a cell, stays opaque
    // at the pixel tested, and is centred by its own half size, (15, 10) for 30 by 20.
    ASSERT_EQ(session.beginViewDrag(clientA, nullptr, &object, &bitmap, &strip), S_OK);
    EXPECT_EQ(session.image().size(), QSize(30, 20));
    EXPECT_EQ(qAlpha(session.image().pixel(3, 3)), 255);
    EXPECT_EQ(session.imageWindow()->pos(), cursor - QPoint(15, 10));
    session.endViewDrag();
    EXPECT_EQ(object.references, 1u);
}

} // namespace
} // namespace vm
