/*
 * Runs the image list widget in a shown window against fakes for its data, ordering, panel facts
 * and timers. A test sends mouse or application events, repaints, and then checks the JSON dump,
 * the pixels, the model or the calls the fakes recorded. Highlights make a round trip: the widget
 * asks FakeData, which queues the request, and deliverHighlights() hands it back as an event, so a
 * test can look at the state in between. Sorting happens during a paint, so tests repaint before
 * they read the dump or tile positions. Time passes only when a test advances the manual timers.
 */
#include "applications/ui/qt/image_list_widget.h"

#include "applications/app/context/application_context.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/client_window.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QJsonArray>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vm {
namespace {

constexpr std::int32_t kInputs = 11;
// The alpha is 0xFF because QImage::pixel returns opaque values for RGB32 images, which lets the
// tests compare pixels for equality.
constexpr QRgb kThumbColour = 0xFF3C78B4;

// Eleven inputs; the even ones have a 256 × 170 thumbnail of one colour.
class FakeData final : public IImageListData {
public:
    FakeData() : pixels(256 * 170, kThumbColour) {}

    std::int32_t inputCount() override { return inputs; }
    std::u16string inputPath(std::int32_t image) override
    {
        // The prefix is fixed, so image 4 gives 0004.jpg and image 10 gives 00010.jpg. Widening
        // char by char below is right because the name is plain ASCII.
        const std::string name = "/data/set/000" + std::to_string(image) + ".jpg";
        return std::u16string(name.begin(), name.end());
    }
    // Odd images fail, leave the output untouched and are noted in requested. Even ones all share
    // the buffer in pixels, which must keep its size while a thumbnail is in use.
    bool thumbnail(std::int32_t image, ImageListThumbnail* out) override
    {
        if (image % 2 != 0) {
            requested.push_back(image);
            return false;
        }
        *out = ImageListThumbnail{256, 170, pixels.data()};
        return true;
    }
    std::vector<std::int32_t> selectedImages() override { return selection; }
    void setSelectedImages(const std::vector<std::int32_t>& images) override { selection = images; }
    std::vector<std::int32_t> cursorImages(std::uint32_t slot) override
    {
        // Only slot 0 can show images here; the other cursor views are empty.
        return slot == 0 ? firstCursor : std::vector<std::int32_t>{};
    }
    bool hasComponent() override { return true; }
    void showInCursor(std::int32_t image, std::uint32_t slot, bool toggle) override
    {
        cursorCalls.push_back({image, slot, toggle});
    }
    // Both are posted in the application: the test hands them back as
    // highlight events (ImageListWidgetTest::deliverHighlights).
    void highlightImage(std::int32_t image) override
    {
        // The request goes into two lists: highlights is the log the tests check, while posted is
        // the queue that deliverHighlights() empties.
        highlights.push_back(image);
        posted.push_back({image});
    }
    void clearHighlight() override
    {
        ++clears;
        // An empty set in the queue stands for a cleared highlight, and highlightEvent() turns it
        // into a null set.
        posted.push_back({});
    }
    IPropertySet* applicationSettings() override { return settings; }
    // One input at most carries flags; with flagged at its default of -1 no image matches and all
    // flags are 0.
    std::uint32_t inputFlags(std::int32_t image) override { return image == flagged ? flags : 0u; }
    // The drag is only recorded and the call returns at once, so the test itself must send the
    // release that ends the gesture.
    HRESULT beginDrag(void* source, const std::vector<std::int32_t>& images, bool wholeSelection) override
    {
        drags.push_back({source, images, wholeSelection});
        return S_OK;
    }

    struct CursorCall {
        std::int32_t image;
        std::uint32_t slot;
        bool toggle;
    };
    struct Drag {
        void* source;
        std::vector<std::int32_t> images;
        bool whole;
    };
    std::vector<CursorCall> cursorCalls;
    std::vector<std::int32_t> highlights;
    std::int32_t clears = 0;
    std::vector<std::vector<std::int32_t>> posted;
    IPropertySet* settings = nullptr;
    std::vector<Drag> drags;
    std::int32_t flagged = -1;
    std::uint32_t flags = 0;

    std::int32_t inputs = kInputs;
    std::vector<std::uint32_t> pixels;
    std::vector<std::int32_t> selection;
    std::vector<std::int32_t> firstCursor;
    std::vector<std::int32_t> requested;
};

// Index order; every visible image registered and sharing 5 points with
// the reference when there is one.
class RegisteredOrdering final : public IImageListOrdering {
public:
    // Appends 0 to inputCount - 1 whatever sort type or reference the request names, so positions
    // and image indices stay equal.
    HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) override
    {
        for (std::int32_t i = 0; i < request.inputCount; ++i)
            out->push_back(i);
        return S_OK;
    }
    // The range first to end is half open and counts positions; order[p] translates a position
    // into its image. A negative reference means there is none, and the shared count is then 0
    // instead of 5.
    HRESULT statistics(const std::vector<std::int32_t>& order, std::int32_t reference, std::int32_t first,
                       std::int32_t end, std::vector<ImageListStat>* out) override
    {
        for (std::int32_t p = first; p < end; ++p)
            out->push_back({p, order[static_cast<std::size_t>(p)], true, 1, reference >= 0 ? 5u : 0u, 0});
        return S_OK;
    }
    void cancelOrdering() override {}
    void cancelStatistics() override {}
};

// The panel facts of an input of 3072 × 2048 pixels with its path; no
// component.
class FakePanel final : public IImageListPanel {
public:
    bool readFacts(std::int32_t image, PanelFacts& out) override
    {
        asked.push_back(image);
        // The text is kept in a member because the facts carry a pointer to it, which holds until
        // the next readFacts() call replaces the string. Only the last digit of the index is used,
        // so image 4 gives 0004.jpg.
        path = u"/data/set/000" + std::u16string(1, static_cast<char16_t>(u'0' + image % 10)) + u".jpg";
        out.hasInput = true;
        out.input.path = path.c_str();
        out.input.width = 3072;
        out.input.height = 2048;
        return true;
    }
    std::vector<std::int32_t> asked;
    std::u16string path;
};

class ImageListWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { (void)qtTestApplication(); }

    // Shows the widget at a fixed size and paints it once. Data that the first paint should see,
    // such as inputs, flags, cursor images or settings, has to be set in data_ before this call.
    void make(std::unique_ptr<IImageListOrdering> ordering = nullptr, IImageListPanel* panel = nullptr)
    {
        view_ = std::make_unique<ImageListWidget>(data_, timers_, std::move(ordering), panel);
        view_->resize(900, 800);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        // Size step 5 gives the tiles of 160 × 120 pixels on which the pixel positions in the
        // tests rest.
        ASSERT_TRUE(view_->runCommand(kImageListTileSizeCommand, 5));
        paint();
    }
    // Grabbing renders the viewport at once, which also runs the sorting and layout done while
    // painting. That is why many tests call this and ignore the image. The conversion to RGB32
    // makes every pixel opaque for comparison.
    QImage paint() const { return view_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QJsonObject list() const { return view_->dumpExtra().value(QStringLiteral("imagelist")).toObject(); }
    // Uses the layout as it stands now, so after a resize, a scroll or a new order the list must
    // be painted before positions are asked for.
    QPoint centre(std::int32_t position) const
    {
        const ListRect t = view_->layout().tile(position);
        return QPoint(t.left + t.width() / 2, t.top + t.height() / 2);
    }
    void click(QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // The repaint brings the dump and the layout up to date with the click before the caller
        // looks at them.
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, keys, at);
        paint();
    }
    // The highlight event of a set of images (none: cleared), as the
    // application broadcasts it.
    void highlightEvent(const std::vector<std::int32_t>& images)
    {
        // Without images the holder stays null, and the null pointer passed on below is what tells
        // the widget that the highlight was cleared.
        Holder<ICameraSet> set;
        if (!images.empty()) {
            const std::vector<std::uint32_t> ids(images.begin(), images.end());
            ASSERT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
        }
        // The event argument is untyped: other events pass an array or a SettingChange through it.
        // The cast therefore fixes that the address handed over is that of the IUnknown interface.
        view_->onAppEvent(kImageListEventHighlight, static_cast<IUnknown*>(set.get()), 0);
    }
    // Runs what the list posted to the application's highlight.
    void deliverHighlights()
    {
        // The queue is moved out before the loop, so a request the widget makes while it handles
        // an event waits for the next delivery and does not disturb the iteration.
        const std::vector<std::vector<std::int32_t>> posted = std::move(data_.posted);
        data_.posted.clear();
        for (const std::vector<std::int32_t>& images : posted)
            highlightEvent(images);
    }
    // A move without a button held (whatever Qt remembers of earlier
    // tests' buttons).
    void moveTo(QPoint at)
    {
        QWidget* port = view_->viewport();
        // The event is built by hand to state that no button is held, and sendEvent() below
        // delivers it before returning.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), port->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    }
    // The full round trip: the move makes the widget ask for a highlight and the delivery makes it
    // take effect. Tests that check the state in between call moveTo() alone.
    void hover(QPoint at)
    {
        moveTo(at);
        deliverHighlights();
    }

    ManualTimerHost timers_;
    FakeData data_;
    // Declared last and so destroyed first, while the data and the timers the widget was built on
    // still exist.
    std::unique_ptr<ImageListWidget> view_;
};

TEST_F(ImageListWidgetTest, LaysOutAndDrawsTheGridAsTheRuleSays)
{
    make();
    const QJsonObject dump = list();
    const QSize client = view_->viewport()->size();
    // The expectation is computed from the viewport's real size, since scroll bars and the
    // platform's style can change how much of the window is left.
    const ImageListLayout expected = computeImageListLayout(client.width(), client.height(), 160, 120, kInputs, 0);
    EXPECT_EQ(dump.value(QStringLiteral("tile")).toArray(), (QJsonArray{160, 120}));
    EXPECT_EQ(dump.value(QStringLiteral("columns")).toInt(), expected.columns);
    EXPECT_EQ(dump.value(QStringLiteral("first")).toInt(), expected.first);
    EXPECT_EQ(dump.value(QStringLiteral("end")).toInt(), expected.end);
    QJsonArray order;
    for (int i = 0; i < kInputs; ++i)
        order.append(i);
    EXPECT_EQ(dump.value(QStringLiteral("order")).toArray(), order);
    EXPECT_EQ(dump.value(QStringLiteral("footer")).toString(), QStringLiteral("displayed all 11 images"));
    EXPECT_EQ(dump.value(QStringLiteral("summary")).toString(), QString());
    EXPECT_TRUE(dump.value(QStringLiteral("panel")).isNull());

    // An even input's thumbnail: 106 rows high, 7 rows down, unsmoothed.
    const QImage shot = paint();
    const ListRect tile = view_->layout().tile(0);
    const std::int32_t x = tile.left + 80;
    EXPECT_EQ(shot.pixel(x, tile.top + 6), QColor(0x20, 0x20, 0x20).rgb());
    // Fitted to a width of 160, the thumbnail is 170 × 160 / 256 = 106.25, so 106 rows high. Of
    // the 120 tile rows 14 remain, 7 above and 7 below: the picture covers rows 7 to 112, and rows
    // 6 and 113 show the background.
    EXPECT_EQ(shot.pixel(x, tile.top + 7), kThumbColour);
    EXPECT_EQ(shot.pixel(x, tile.top + 112), kThumbColour);
    EXPECT_EQ(shot.pixel(x, tile.top + 113), QColor(0x20, 0x20, 0x20).rgb());
    // An odd input has no thumbnail yet: asked for, framed in grey.
    const ListRect missing = view_->layout().tile(1);
    EXPECT_EQ(shot.pixel(missing.left, missing.top + 50), QColor(0xA0, 0xA0, 0xA0).rgb());
    EXPECT_NE(std::find(data_.requested.begin(), data_.requested.end(), 1), data_.requested.end());
}

TEST_F(ImageListWidgetTest, ClicksSelectWithControlAndShift)
{
    make();
    click(centre(3));
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(list().value(QStringLiteral("summary")).toString(), QStringLiteral("selected 1 image"));
    // The selected frame sits 4 pixels outside the tile in (255, 161, 85).
    const ListRect tile = view_->layout().tile(3);
    EXPECT_EQ(paint().pixel(tile.left + 20, tile.top - 4), QColor(255, 161, 85).rgb());

    click(centre(5), Qt::ControlModifier);
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{3, 5}));
    // Control on a selected image removes it but still makes it the anchor. The shift click that
    // follows therefore spans 1 to 3, and it replaces the selection, so image 5 drops out.
    click(centre(3), Qt::ControlModifier);
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{5}));
    click(centre(1), Qt::ShiftModifier); // the anchor is 3: the range 1 .. 3
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(list().value(QStringLiteral("summary")).toString(), QStringLiteral("selected 3 images"));

    // Beside the tiles nothing changes.
    const ListRect last = view_->layout().tile(kInputs - 1);
    // Position 10 is the last one, so nothing lies 60 pixels below its tile, where a further row
    // would be.
    click(QPoint(last.left + 10, last.bottom + 60));
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(ImageListWidgetTest, DoubleClickOnEmptySpaceOrdersBySimilarityToNoImage)
{
    make();
    const ListRect last = view_->layout().tile(kInputs - 1);
    // With no tile under the cursor there is no image to compare with: the sort type changes all
    // the same, the reference is -1 and all 11 images stay listed.
    QTest::mouseDClick(view_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(last.left + 10, last.bottom + 60));
    paint();
    const QJsonObject dump = list();
    EXPECT_EQ(dump.value(QStringLiteral("sortType")).toInt(), kImageSortSimilarity);
    EXPECT_EQ(dump.value(QStringLiteral("reference")).toInt(), -1);
    EXPECT_EQ(dump.value(QStringLiteral("order")).toArray().size(), kInputs);
}

TEST_F(ImageListWidgetTest, RegisteredImagesGetTheDotAndSharedCountsABadge)
{
    // The image in the first cursor view serves as the reference, which makes RegisteredOrdering
    // report 5 shared points; without one it would report 0 and the badge check would have nothing
    // to find.
    data_.firstCursor = {4};
    make(std::make_unique<RegisteredOrdering>());
    const QImage shot = paint();
    const QJsonArray stats = list().value(QStringLiteral("stats")).toArray();
    // Statistics are fetched for the visible positions only, so there is one entry for each
    // position from first up to, but not including, end.
    ASSERT_EQ(stats.size(), view_->layout().end - view_->layout().first);
    EXPECT_EQ(stats[0].toObject().value(QStringLiteral("shared")).toInt(), 5);
    const ListRect tile = view_->layout().tile(0);
    const ListRect dot = registrationDot(tile);
    EXPECT_EQ(shot.pixel((dot.left + dot.right) / 2, (dot.top + dot.bottom) / 2), QColor(161, 255, 85).rgb());
    // The shared badge's fill just inside its outline, at the bottom right.
    EXPECT_EQ(shot.pixel(tile.right - 4, tile.bottom - 4), QColor(161, 255, 85).rgb());
}

TEST_F(ImageListWidgetTest, HoverHighlightsAndTheRefreshTimerFollowsAnAlignment)
{
    make();
    hover(centre(2));
    EXPECT_EQ(view_->highlighted(), (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(view_->hoverTimerRunning());

    // The processing events carry two job values. Both name the job that the list refreshes for,
    // so the timer starts with the first event and stops with the second.
    const std::uint32_t alignment[2] = {kImageListRefreshedJob, kImageListRefreshedJob};
    view_->onAppEvent(kImageListEventProcessingBegins, const_cast<std::uint32_t*>(alignment), 0);
    EXPECT_TRUE(view_->refreshTimerRunning());
    paint();
    // The paint has just sorted the list. This is asserted first, because otherwise the check
    // after the tick could pass without the timer having done anything.
    ASSERT_TRUE(view_->model().isSorted());
    timers_.advance(kImageListRefreshPeriodMs);
    EXPECT_FALSE(view_->model().isSorted()); // the tick orders again at the next paint
    view_->onAppEvent(kImageListEventProcessingEnds, const_cast<std::uint32_t*>(alignment), 0);
    EXPECT_FALSE(view_->refreshTimerRunning());
}

TEST_F(ImageListWidgetTest, AnEmptyProjectShowsNoGrid)
{
    // Set before make(), so that the very first paint already finds no inputs.
    data_.inputs = 0;
    make();
    const QJsonObject dump = list();
    EXPECT_EQ(dump.value(QStringLiteral("order")).toArray().size(), 0);
    EXPECT_EQ(dump.value(QStringLiteral("footer")).toString(), QString());
    // The project's hint is drawn in the middle of the window: its rows of
    // text darken some pixels there, none at the edges.
    const QImage shot = paint();
    const QRgb background = QColor(0x20, 0x20, 0x20).rgb();
    // Counts the pixels that differ from the background. Both corners belong to the area, as
    // QRect's bottom() and right() are its last row and column.
    const auto inked = [&](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += shot.pixel(x, y) != background ? 1 : 0;
        return count;
    };
    // Half the width and 80 rows around the centre. Asking for more than 50 pixels of ink, rather
    // than for exact ones, keeps the check independent of the font.
    const QRect middle(shot.width() / 4, shot.height() / 2 - 40, shot.width() / 2, 80);
    EXPECT_GT(inked(middle), 50);
    EXPECT_EQ(inked(QRect(0, 0, shot.width(), 40)), 0);
}

TEST_F(ImageListWidgetTest, ThePanelShowsTheHoveredImageElseTheFirstCursorViewsOverTheGrid)
{
    FakePanel panel;
    // No image is hovered at first, so the panel has to fall back to image 4 of the first cursor
    // view.
    data_.firstCursor = {4};
    make(nullptr, &panel);
    QJsonObject shown = list().value(QStringLiteral("panel")).toObject();
    EXPECT_EQ(shown.value(QStringLiteral("image")).toInt(), 4);
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), QStringLiteral("0004.jpg"));
    EXPECT_TRUE(shown.value(QStringLiteral("left")).toString().startsWith(QStringLiteral("3072x2048")));
    // Blended white over the grid, in the bottom-right corner.
    const QJsonArray rect = shown.value(QStringLiteral("rect")).toArray();
    const QSize client = view_->viewport()->size();
    EXPECT_EQ(rect[2].toInt(), client.width() - 10);
    EXPECT_EQ(rect[3].toInt(), client.height() - 10);
    // Three pixels inside the corner the dotted border is passed. White at alpha 200 over the
    // background 0x20 gives 200 + 32 × 55 / 255, about 207, which lies between the two limits.
    const QColor inside(paint().pixel(rect[2].toInt() - 3, rect[3].toInt() - 3));
    EXPECT_GT(inside.red(), 190);
    EXPECT_LT(inside.red(), 230);

    // The panel in the dump changes only after the highlight has been delivered and the list
    // painted again, hence both steps before reading it.
    hover(centre(2));
    paint();
    shown = list().value(QStringLiteral("panel")).toObject();
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), QStringLiteral("0002.jpg"));
    // Another view's hot items of two images leave the panel to the cursor.
    highlightEvent({2, 3});
    paint();
    shown = list().value(QStringLiteral("panel")).toObject();
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), QStringLiteral("0004.jpg"));

    ASSERT_TRUE(view_->runCommand(kImageListOptionFirst, 0)); // "Enable Panel" off
    paint();
    EXPECT_TRUE(list().value(QStringLiteral("panel")).isNull());
}

// The regions the viewport repaints while it is watched.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget* target) : target_(target) { target->installEventFilter(this); }
    ~PaintWatch() override { target_->removeEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == target_ && event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the event go on, so the viewport still paints itself.
        return false;
    }

private:
    QWidget* target_;
};

// A widget's update() only posts a repaint. This delivers what is pending, both to let a watch see
// it and, before a watch starts, to keep earlier updates from being counted in it.
void flushPaints()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QRect frameArea(const ListRect& tile)
{
    const ListRect r = imageListFrameArea(tile);
    return QRect(r.left, r.top, r.width(), r.height());
}

Holder<ICameraSet> imageSet(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    return set;
}

TEST_F(ImageListWidgetTest, TheContextMenuFindsAndResetsSimilarImages)
{
    make();
    std::vector<ImageListMenuItem> shown;
    std::uint32_t answer = kImageListMenuFindSimilar;
    // Takes the place of the menu: it keeps the items offered and returns the chosen command. The
    // answer is captured by reference, so assigning to it later decides what the next right click
    // chooses.
    view_->setMenuChooser([&](const std::vector<ImageListMenuItem>& items, const QPoint&) {
        shown = items;
        return answer;
    });
    QTest::mouseClick(view_->viewport(), Qt::RightButton, Qt::NoModifier, centre(3));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"Find similar");
    EXPECT_TRUE(shown[0].enabled);
    EXPECT_EQ(shown[1].text, u"Reset similar");
    EXPECT_EQ(view_->model().sortType(), kImageSortSimilarity);
    EXPECT_EQ(view_->model().reference(), 3);

    // Beside the tiles the first item is disabled and choosing it does nothing.
    const ListRect last = view_->layout().tile(kInputs - 1);
    QTest::mouseClick(view_->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(last.left + 10, last.bottom + 60));
    EXPECT_FALSE(shown[0].enabled);
    // The chooser still answered with the disabled command, so the unchanged reference shows that
    // the widget ignores it.
    EXPECT_EQ(view_->model().reference(), 3);

    answer = kImageListMenuResetSimilar;
    QTest::mouseClick(view_->viewport(), Qt::RightButton, Qt::NoModifier, centre(5));
    EXPECT_EQ(view_->model().sortType(), kImageSortIndex);
    // A closed menu changes nothing.
    answer = 0;
    QTest::mouseClick(view_->viewport(), Qt::RightButton, Qt::NoModifier, centre(5));
    // The click was on image 5, a tile where a choice would count, and 0 still leaves the index
    // order in place.
    EXPECT_EQ(view_->model().sortType(), kImageSortIndex);
    // The left button never opens the menu.
    shown.clear();
    // The items of the last menu were cleared first, so anything in shown now could only come from
    // this click.
    click(centre(2));
    EXPECT_TRUE(shown.empty());
}

TEST_F(ImageListWidgetTest, ScrollingToAnImageBringsItsRowIntoSightAndHighlightsIt)
{
    make();
    view_->resize(420, 300); // two columns of 160: several rows out of sight
    paint();
    const ImageListLayout& layout = view_->layout();
    ASSERT_EQ(layout.columns, 2);
    ASSERT_GT(layout.maxScroll, 0);
    // Rows are 130 pixels apart, 120 for the tile and 10 for the gap, after a first margin of 10.
    // With two columns image 4 is in row 4 / 2 = 2, so its target is 2 × 130 + 10 = 270, limited
    // to maxScroll. Image 42 would be in row 21, far past the end, and stops at maxScroll. Image 1
    // comes last and scrolls back up to row 0.
    const struct {
        std::int32_t image;
        std::int32_t scroll;
    } cases[] = {
        {4, std::min(layout.maxScroll, 2 * 130 + 10)},
        {-1, std::min(layout.maxScroll, 10)}, // no image: the top
        {42, layout.maxScroll}, // not displayed: the index stands for its position
        {1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // The log is emptied for each case, so the check below sees only the request this scroll
        // made.
        data_.highlights.clear();
        view_->scrollToImage(c.image);
        EXPECT_EQ(view_->scrolling().y(), c.scroll);
        if (c.image >= 0) {
            EXPECT_EQ(data_.highlights, (std::vector<std::int32_t>{c.image}));
            EXPECT_EQ(view_->requestedHighlight(), c.image);
        } else {
            EXPECT_TRUE(data_.highlights.empty());
        }
        paint();
    }
}

TEST_F(ImageListWidgetTest, HeldDigitKeysChooseTheCursorOfAClickedImage)
{
    make();
    testing::FakeInputState keys;
    view_->setInputState(&keys);
    // The digit less one is the slot, so 3 chooses slot 2. No key and the digit 1 both mean slot 0
    // and differ only in toggle, which is set whenever a digit is held.
    const struct {
        std::vector<HeldKey> held;
        std::uint32_t slot;
        bool toggle;
    } cases[] = {
        {{}, 0, false},
        {{HeldKey::Digit1}, 0, true},
        {{HeldKey::Digit3}, 2, true},
        {{HeldKey::Digit4}, 3, true},
    };
    for (const auto& c : cases) {
        // Assigning a fresh state releases the keys of the previous case in place; the widget
        // keeps the pointer it was given and need not be told again.
        keys = testing::FakeInputState();
        for (const HeldKey key : c.held)
            keys.hold(key);
        data_.cursorCalls.clear();
        click(centre(6));
        // A fatal check, because the lines below index the first element.
        ASSERT_EQ(data_.cursorCalls.size(), 1u);
        EXPECT_EQ(data_.cursorCalls[0].image, 6);
        EXPECT_EQ(data_.cursorCalls[0].slot, c.slot);
        EXPECT_EQ(data_.cursorCalls[0].toggle, c.toggle);
    }
}

TEST_F(ImageListWidgetTest, PressingAndMovingPastTenPixelsDragsTheHighlightOrTheSelection)
{
    make();
    QWidget* port = view_->viewport();
    // The hover comes first because the drag starts from the highlighted image. The move then
    // names no changed button but the left one as held, which is how Qt reports a move during a
    // press.
    const auto drag = [&](QPoint from, QPoint by) {
        hover(from);
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), port->mapToGlobal(QPointF(from + by)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    };
    // Ten pixels are not enough (dx² + dy² must exceed 100).
    drag(centre(2), QPoint(6, 8));
    // 6² + 8² is exactly 100 and so starts nothing. The later moves do: (8, 8) gives 128 and (0,
    // 20) gives 400.
    EXPECT_TRUE(data_.drags.empty());
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, centre(2));

    // Not selected: the highlighted image alone.
    data_.selection.clear(); // the release above clicked the tile
    drag(centre(2), QPoint(8, 8));
    ASSERT_EQ(data_.drags.size(), 1u);
    EXPECT_EQ(data_.drags[0].images, (std::vector<std::int32_t>{2}));
    EXPECT_FALSE(data_.drags[0].whole);
    EXPECT_EQ(data_.drags[0].source, view_.get());
    // Ends the press, so that the next drag begins from a clean button state.
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, centre(2));

    // Selected: the whole selection.
    data_.selection = {2, 5};
    // Image 2 is highlighted and also selected, so the drag takes image 5 along and is marked as
    // the whole selection.
    drag(centre(2), QPoint(0, 20));
    ASSERT_EQ(data_.drags.size(), 2u);
    EXPECT_EQ(data_.drags[1].images, (std::vector<std::int32_t>{2, 5}));
    EXPECT_TRUE(data_.drags[1].whole);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, centre(2));
}

TEST_F(ImageListWidgetTest, HighlightAndSelectionChangesRepaintOnlyTheFramesTheyTouch)
{
    make();
    // The list is painted with image 3 selected and pending repaints are flushed, so the widget
    // has an old frame to remove and the first watch starts with nothing queued.
    data_.selection = {3};
    paint();
    flushPaints();
    const QRect whole = view_->viewport()->rect();
    {
        PaintWatch watch(view_->viewport());
        data_.selection = {5};
        const Holder<ICameraSet> next = imageSet({5});
        // The event names only the new image 5. The widget has to remember by itself that the
        // frame of image 3 must go too.
        view_->onAppEvent(kImageListEventSelection, static_cast<IUnknown*>(next.get()), 0);
        flushPaints();
        EXPECT_TRUE(watch.painted.contains(frameArea(view_->layout().tile(3))));
        EXPECT_TRUE(watch.painted.contains(frameArea(view_->layout().tile(5))));
        EXPECT_FALSE(watch.painted.contains(centre(0)));
        EXPECT_NE(watch.painted.boundingRect(), whole);
    }
    {
        PaintWatch watch(view_->viewport());
        // The flush between the two hovers separates the repaint for gaining the highlight at
        // image 2 from the one for moving it on to image 4.
        hover(centre(2));
        flushPaints();
        hover(centre(4));
        flushPaints();
        EXPECT_EQ(view_->highlighted(), (std::vector<std::int32_t>{4}));
        EXPECT_TRUE(watch.painted.contains(frameArea(view_->layout().tile(2))));
        EXPECT_TRUE(watch.painted.contains(frameArea(view_->layout().tile(4))));
        EXPECT_FALSE(watch.painted.contains(centre(7)));
    }
    {
        // The hot items of another view repaint their frames alone.
        PaintWatch watch(view_->viewport());
        const Holder<ICameraSet> hot = imageSet({8});
        view_->onAppEvent(kImageListEventHighlight, static_cast<IUnknown*>(hot.get()), 0);
        flushPaints();
        EXPECT_TRUE(watch.painted.contains(frameArea(view_->layout().tile(8))));
        EXPECT_FALSE(watch.painted.contains(centre(0)));
    }
    {
        // Activation redraws the summary line.
        PaintWatch watch(view_->viewport());
        view_->activated();
        flushPaints();
        const ListRect line = view_->layout().summaryLine(ListRect{0, 0, whole.width(), whole.height()});
        EXPECT_TRUE(watch.painted.contains(QRect(line.left, line.top, line.width(), line.height())));
        EXPECT_FALSE(watch.painted.contains(centre(0)));
    }
}

TEST_F(ImageListWidgetTest, FlaggedInputsShowTheirIconsAtTheTilesBottomLeft)
{
    // The resources have to exist before the strip is fetched and before the list paints its icons
    // from it.
    ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
    const QImage strip = interfaceBitmap(kBitmapIconStrip).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(strip.isNull());
    // Icons are squares as high as the strip and lie side by side in it; stripX is the left edge
    // of each.
    const std::int32_t s = strip.height();
    data_.flagged = 0;
    // Two bits are set, so exactly two icons are expected. Input 0 is even and has a thumbnail,
    // over which they are drawn.
    data_.flags = 0x3;
    make();
    const QImage shot = paint();
    const ListRect tile = view_->layout().tile(0);
    const std::vector<ImageListFlagIcon> icons = imageListFlagIcons(tile, 0x3, s);
    ASSERT_EQ(icons.size(), 2u);
    for (const ImageListFlagIcon& icon : icons) {
        // The frame in the background colour, the icon's opaque pixels as
        // the strip has them.
        EXPECT_EQ(shot.pixel(icon.frame.left, icon.frame.top + s / 2), QColor(0x20, 0x20, 0x20).rgb());
        int opaque = 0;
        for (std::int32_t y = 0; y < s; ++y) {
            for (std::int32_t x = 0; x < s; ++x) {
                // Only fully opaque pixels can be compared directly; translucent ones are blended
                // with what lies beneath them.
                const QRgb source = strip.pixel(icon.stripX + x, y);
                if (qAlpha(source) != 255)
                    continue;
                ++opaque;
                EXPECT_EQ(shot.pixel(icon.icon.left + x, icon.icon.top + y), source | 0xFF000000u);
            }
        }
        // Without this an icon with no opaque pixel would pass, since the loop would have compared
        // nothing.
        EXPECT_GT(opaque, 0);
    }
    // An unflagged tile keeps its thumbnail there.
    const ListRect other = view_->layout().tile(2);
    // Twelve pixels above the bottom is row 108 of 120, still inside the thumbnail's rows 7 to
    // 112.
    EXPECT_EQ(shot.pixel(other.left + 4, other.bottom - 12), kThumbColour);
}

TEST_F(ImageListWidgetTest, HoverAsksTheApplicationForTheHighlightAndFramesItsHotItems)
{
    data_.firstCursor = {7};
    make();
    // Both moves happen before the application has answered. The widget must remember what it
    // asked for, apart from what is highlighted, or the second move would ask again.
    moveTo(centre(2));
    moveTo(centre(2) + QPoint(3, 3)); // asked already: not asked again
    EXPECT_EQ(data_.highlights, (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(view_->highlighted().empty()) << "the list follows the application's highlight";
    deliverHighlights();
    EXPECT_EQ(view_->highlighted(), (std::vector<std::int32_t>{2}));
    moveTo(centre(2) + QPoint(-3, 0));
    EXPECT_EQ(data_.highlights.size(), 1u);
    // Beside the tiles the highlight is cleared, once.
    const ListRect last = view_->layout().tile(kInputs - 1);
    moveTo(QPoint(last.left + 10, last.bottom + 60));
    moveTo(QPoint(last.left + 12, last.bottom + 60));
    // Two moves beside the tiles make one request, for the same reason: the clear has been asked
    // for although its event has not yet arrived.
    EXPECT_EQ(data_.clears, 1);
    deliverHighlights();
    EXPECT_TRUE(view_->highlighted().empty());

    // Another view's hot items: grey double frames, in the cursor view's
    // light colour for the image it shows.
    const QRgb grey = QColor(0xA0, 0xA0, 0xA0).rgb();
    const QRgb background = QColor(0x20, 0x20, 0x20).rgb();
    // Reads the pixel the given number of rows above the tile, 20 columns in and so away from the
    // corners. The list is in index order here, so a position is also the image's index.
    const auto frameAt = [&](const QImage& shot, std::int32_t position, std::int32_t outside) {
        const ListRect t = view_->layout().tile(position);
        return shot.pixel(t.left + 20, t.top - outside);
    };
    // Image 5 is hot only, while image 7 is also in the first cursor view, so the two frames must
    // differ in colour.
    highlightEvent({5, 7});
    QImage shot = paint();
    EXPECT_EQ(frameAt(shot, 5, 1), grey);
    EXPECT_EQ(frameAt(shot, 5, 2), grey);
    EXPECT_EQ(frameAt(shot, 7, 1), QColor(0x85, 0xD1, 0xFF).rgb());
    EXPECT_EQ(frameAt(shot, 7, 2), QColor(0x85, 0xD1, 0xFF).rgb());
    EXPECT_EQ(frameAt(shot, 2, 1), background);
    // Cleared: the cursor view's image keeps its strong frame alone.
    highlightEvent({});
    shot = paint();
    EXPECT_EQ(frameAt(shot, 5, 1), background);
    EXPECT_EQ(frameAt(shot, 7, 1), QColor(0x55, 0xA1, 0xFF).rgb());
    // Hovering an image another view highlighted with others asks for it alone.
    highlightEvent({2, 3});
    // Image 3 is highlighted already, but together with image 2. The widget has to compare the
    // whole set, not just look for the image in it, to see that a request is still needed.
    hover(centre(3));
    EXPECT_EQ(view_->highlighted(), (std::vector<std::int32_t>{3}));
}

TEST_F(ImageListWidgetTest, TheHoverTimerClearsTheHighlightOnceTheCursorLeftTheWindow)
{
    make();
    QWidget* port = view_->viewport();
    QCursor::setPos(port->mapToGlobal(centre(2)));
    // Some platforms ignore setPos(). The timer looks at the real cursor, so the test would mean
    // nothing there and is skipped.
    if (QCursor::pos() != port->mapToGlobal(centre(2)))
        GTEST_SKIP() << "the platform does not move the cursor";
    hover(centre(2));
    ASSERT_TRUE(view_->hoverTimerRunning());
    timers_.advance(kImageListHoverPeriodMs);
    EXPECT_EQ(data_.clears, 0) << "the cursor is over the list";

    QCursor::setPos(port->mapToGlobal(QPoint(-60, -60)));
    // The first tick outside the window asks for the clear and the second must not ask again, so
    // the count stays at 1. The timer runs on until the cleared highlight has been delivered; the
    // tick after that finds nothing highlighted and stops it.
    timers_.advance(kImageListHoverPeriodMs);
    timers_.advance(kImageListHoverPeriodMs);
    EXPECT_EQ(data_.clears, 1);
    EXPECT_TRUE(view_->hoverTimerRunning()) << "until the cleared highlight comes back";
    deliverHighlights();
    timers_.advance(kImageListHoverPeriodMs);
    EXPECT_FALSE(view_->hoverTimerRunning());
    EXPECT_EQ(data_.clears, 1);
}

TEST_F(ImageListWidgetTest, AnInputsEventRepaintsTheTilesOfItsSetAndColourSettingsTheWholeList)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(createPropertySet(store.put()), S_OK);
    // Has to happen before make(), as the setting events below are compared with the store the
    // data returns.
    data_.settings = store.get();
    make();
    flushPaints();
    const QRect whole = view_->viewport()->rect();
    const auto tileRect = [&](std::int32_t position) {
        const ListRect t = view_->layout().tile(position);
        return QRect(t.left, t.top, t.width(), t.height());
    };
    {
        PaintWatch watch(view_->viewport());
        Holder<ICameraSet> set;
        const std::uint32_t ids[] = {3, 8};
        ASSERT_EQ(createIdSetFrom(set.put(), 2, ids), S_OK);
        view_->onAppEvent(kImageListEventRedraw, static_cast<IUnknown*>(set.get()), 0);
        flushPaints();
        EXPECT_TRUE(watch.painted.contains(tileRect(3)));
        EXPECT_TRUE(watch.painted.contains(tileRect(8)));
        EXPECT_FALSE(watch.painted.contains(centre(0)));
    }
    // A change of setting counts only if it comes from the application's own store and names one
    // of the two colour keys. The last two rows break one condition each: a key without effect in
    // the right store, and a right key with another store.
    const struct {
        const char* name;
        std::uint32_t code;
        SettingChange change;
        bool whole;
    } cases[] = {
        {"inputs without a set", kImageListEventRedraw, {nullptr, nullptr}, true},
        {"normalisation", kImageListEventSettingChanged, {store.get(), u"MvsDoColorNormalization"}, true},
        {"colour reference", kImageListEventSettingChanged, {store.get(), u"MvsColorReference"}, true},
        {"another key", kImageListEventSettingChanged, {store.get(), u"MvsMaxDepth"}, false},
        {"another store", kImageListEventSettingChanged, {nullptr, u"MvsColorReference"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaintWatch watch(view_->viewport());
        // A copy, because the table is const and the event takes a pointer to a changeable value.
        SettingChange change = c.change;
        // The redraw row passes a null set, which stands for all inputs; its SettingChange is only
        // a filler.
        view_->onAppEvent(c.code, c.code == kImageListEventRedraw ? nullptr : &change, 0);
        flushPaints();
        EXPECT_EQ(watch.painted.contains(whole), c.whole);
        if (!c.whole) {
            EXPECT_TRUE(watch.painted.isEmpty());
        }
    }
}

TEST_F(ImageListWidgetTest, MouseMessagesGoOnToTheOwnerAfterTheList)
{
    make();
    QWidget* port = view_->viewport();
    std::vector<std::tuple<std::uint32_t, std::uint32_t, QPoint>> heard;
    // Every message is recorded in order, so the single comparison at the end checks sequence, key
    // bits and coordinates together.
    view_->setOwnerMouse(
        [&](std::uint32_t message, std::uint32_t keys, const QPoint& at) { heard.emplace_back(message, keys, at); });
    // Answers 0, a closed menu, so the right click cannot change the sort order that the last
    // check reads.
    view_->setMenuChooser([](const std::vector<ImageListMenuItem>&, const QPoint&) { return 0u; });
    const QPoint at = centre(3);
    const QPoint beside(at.x() + 1, at.y() + 2);
    moveTo(at);
    QTest::mousePress(port, Qt::LeftButton, Qt::ControlModifier, at);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::ControlModifier, at);
    // Built by hand because QTest's double click also sends presses and releases, which would add
    // entries to the record. It lands one pixel right and two below the other events, so a swapped
    // or stale position would show.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(beside), port->mapToGlobal(QPointF(beside)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &twice);
    QTest::mousePress(port, Qt::RightButton, Qt::ShiftModifier, at);
    QTest::mouseRelease(port, Qt::RightButton, Qt::ShiftModifier, at);
    const std::uint32_t left = 0x01, right = 0x02, shift = 0x04, control = 0x08;
    // The bits give the state after the event: a press includes its own button, a release no
    // longer does. Thus letting go of the left button with control held reports control alone.
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, QPoint>> expected{
        {kClientMouseMove, 0, at},
        {kClientLeftButtonDown, left | control, at},
        {kClientLeftButtonUp, control, at},
        {kClientLeftDoubleClick, left, beside},
        {kClientRightButtonDown, right | shift, at},
        {kClientRightButtonUp, shift, at},
    };
    EXPECT_EQ(heard, expected);
    // The list handled them first: the double click ordered by similarity.
    EXPECT_EQ(view_->model().sortType(), kImageSortSimilarity);
}

} // namespace
} // namespace vm
