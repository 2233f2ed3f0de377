#include "applications/ui/qt/image_list_widget.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QImage>
#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr std::int32_t kInputs = 11;
constexpr QRgb kThumbColour = 0xFF3C78B4;

// Eleven inputs; the even ones have a 256 × 170 thumbnail of one colour.
class FakeData final : public IImageListData {
public:
    FakeData() : pixels(256 * 170, kThumbColour) {}

    std::int32_t inputCount() override { return inputs; }
    std::u16string inputPath(std::int32_t image) override
    {
        const std::string name = "/data/set/000" + std::to_string(image) + ".jpg";
        return std::u16string(name.begin(), name.end());
    }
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
        return slot == 0 ? firstCursor : std::vector<std::int32_t>{};
    }
    bool hasComponent() override { return true; }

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
    HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) override
    {
        for (std::int32_t i = 0; i < request.inputCount; ++i)
            out->push_back(i);
        return S_OK;
    }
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

    void make(std::unique_ptr<IImageListOrdering> ordering = nullptr, IImageListPanel* panel = nullptr)
    {
        view_ = std::make_unique<ImageListWidget>(data_, timers_, std::move(ordering), panel);
        view_->resize(900, 800);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        ASSERT_TRUE(view_->runCommand(kImageListTileSizeCommand, 5));
        paint();
    }
    QImage paint() const { return view_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QJsonObject list() const { return view_->dumpExtra().value(QStringLiteral("imagelist")).toObject(); }
    QPoint centre(std::int32_t position) const
    {
        const ListRect t = view_->layout().tile(position);
        return QPoint(t.left + t.width() / 2, t.top + t.height() / 2);
    }
    void click(QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, keys, at);
        paint();
    }

    ManualTimerHost timers_;
    FakeData data_;
    std::unique_ptr<ImageListWidget> view_;
};

TEST_F(ImageListWidgetTest, LaysOutAndDrawsTheGridAsTheRuleSays)
{
    make();
    const QJsonObject dump = list();
    const QSize client = view_->viewport()->size();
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
    click(centre(3), Qt::ControlModifier);
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{5}));
    click(centre(1), Qt::ShiftModifier); // the anchor is 3: the range 1 .. 3
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(list().value(QStringLiteral("summary")).toString(), QStringLiteral("selected 3 images"));

    // Beside the tiles nothing changes.
    const ListRect last = view_->layout().tile(kInputs - 1);
    click(QPoint(last.left + 10, last.bottom + 60));
    EXPECT_EQ(data_.selection, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(ImageListWidgetTest, DoubleClickOnEmptySpaceOrdersBySimilarityToNoImage)
{
    make();
    const ListRect last = view_->layout().tile(kInputs - 1);
    QTest::mouseDClick(view_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(last.left + 10, last.bottom + 60));
    paint();
    const QJsonObject dump = list();
    EXPECT_EQ(dump.value(QStringLiteral("sortType")).toInt(), kImageSortSimilarity);
    EXPECT_EQ(dump.value(QStringLiteral("reference")).toInt(), -1);
    EXPECT_EQ(dump.value(QStringLiteral("order")).toArray().size(), kInputs);
}

TEST_F(ImageListWidgetTest, RegisteredImagesGetTheDotAndSharedCountsABadge)
{
    data_.firstCursor = {4};
    make(std::make_unique<RegisteredOrdering>());
    const QImage shot = paint();
    const QJsonArray stats = list().value(QStringLiteral("stats")).toArray();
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
    QTest::mouseMove(view_->viewport(), centre(2));
    EXPECT_EQ(view_->highlighted(), 2);
    EXPECT_TRUE(view_->hoverTimerRunning());

    const std::uint32_t alignment[2] = {kImageListRefreshedJob, kImageListRefreshedJob};
    view_->onAppEvent(kImageListEventProcessingBegins, const_cast<std::uint32_t*>(alignment), 0);
    EXPECT_TRUE(view_->refreshTimerRunning());
    paint();
    ASSERT_TRUE(view_->model().isSorted());
    timers_.advance(kImageListRefreshPeriodMs);
    EXPECT_FALSE(view_->model().isSorted()); // the tick orders again at the next paint
    view_->onAppEvent(kImageListEventProcessingEnds, const_cast<std::uint32_t*>(alignment), 0);
    EXPECT_FALSE(view_->refreshTimerRunning());
}

TEST_F(ImageListWidgetTest, AnEmptyProjectShowsNoGrid)
{
    data_.inputs = 0;
    make();
    const QJsonObject dump = list();
    EXPECT_EQ(dump.value(QStringLiteral("order")).toArray().size(), 0);
    EXPECT_EQ(dump.value(QStringLiteral("footer")).toString(), QString());
}

TEST_F(ImageListWidgetTest, ThePanelShowsTheHoveredImageElseTheFirstCursorViewsOverTheGrid)
{
    FakePanel panel;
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
    const QColor inside(paint().pixel(rect[2].toInt() - 3, rect[3].toInt() - 3));
    EXPECT_GT(inside.red(), 190);
    EXPECT_LT(inside.red(), 230);

    QTest::mouseMove(view_->viewport(), centre(2));
    paint();
    shown = list().value(QStringLiteral("panel")).toObject();
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), QStringLiteral("0002.jpg"));

    ASSERT_TRUE(view_->runCommand(kImageListOptionFirst, 0)); // "Enable Panel" off
    paint();
    EXPECT_TRUE(list().value(QStringLiteral("panel")).isNull());
}

} // namespace
} // namespace vm
