/*
 * Checks the JSON dump of a 2-D view while it shows an input's page, against a host that serves
 * two made-up inputs. The page is created over that host and bound to a view inside a shown
 * widget. The view is then turned a quarter, and the dump is compared with what the view reports
 * and draws. Key presses sent to the page must show up in a second dump, and a view without a page
 * must leave the page's fields out.
 */
#include "applications/ui/image_view_2d.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "tools/vmwin/dump_writer.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace vm::vmwin {
namespace {

// Two inputs of 300 x 200 pixels; the second is disabled.
class TwoInputs final : public InputImagePageHost {
public:
    // The index is checked before out is touched, so a refused index leaves the caller's struct as
    // it was. A good index clears it first, so nothing from an earlier input survives in fields
    // not set here.
    HRESULT readInput(std::int32_t index, ImagePageSource* out) override
    {
        if (index < 0 || index > 1)
            return E_INVALIDARG;
        *out = {};
        out->path = index == 0 ? u"/data/set/0000.jpg" : u"/data/set/0001.jpg";
        out->stateFlags = index == 1 ? kInputDisabled : 0;
        out->width = 300;
        out->height = 200;
        return S_OK;
    }
    // Every image read or request fails, so no pixels ever arrive; the page has only the path,
    // flags and size from readInput to work with.
    HRESULT readImageFile(const std::u16string&, ImagePageSource*) override { return E_FAIL; }
    bool cameraFlags(std::int32_t, std::uint32_t*) override { return false; }
    HRESULT getLoadedImage(const std::u16string&, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT requestImage(const std::u16string&, std::uint32_t, IImageRequester*, std::uint32_t) override
    {
        return E_FAIL;
    }
    HRESULT requestInputImage(std::int32_t, IImageRequester*, std::uint32_t) override { return E_FAIL; }
    void broadcastAppEvent(std::uint32_t, void*) override {}
    // Does not wrap and ignores the flag: 0 + 1 gives 1, while 1 + 1 and 0 - 1 give -1.
    std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool) override
    {
        const std::int32_t next = current + step;
        return next < 0 || next > 1 ? -1 : next;
    }
    HRESULT switchEditorSlot(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
    HRESULT createInputViewContext(std::int32_t, IViewContext**) override { return E_NOTIMPL; }
    HRESULT copyTextToClipboard(const std::u16string&) override { return S_OK; }
    HRESULT submitDeleteImage(std::int32_t, std::int32_t) override { return S_OK; }
};

TEST(View2DPageDump, TheInputsPageAddsItsStateCaptionAndTheMapToImageCoordinates)
{
    qtTestApplication();
    Holder<IPanelContent> content;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(content.put(), std::make_shared<TwoInputs>())));
    Holder<IImageViewContent> page;
    ASSERT_EQ(S_OK, content.queryTo(page));
    // The cast holds because the object behind content was created as an InputImagePage just
    // above. The pointer owns nothing; content and page keep the object alive.
    auto* inputPage = static_cast<InputImagePage*>(page.get());
    ASSERT_EQ(S_OK, inputPage->setInput(0));

    ImageView2D view;
    ImageViewWidget widget(view, nullptr);
    // Half of 320 x 200 is (160, 100), the same point as the state's offset below.
    widget.resize(320, 200);
    widget.show();
    InputPageViewBinding binding(page.get(), &view);
    view.setContentItem(binding.makeItem());
    // A quarter turn, the image centre at the client's (160, 100).
    ViewState2D state;
    state.scale = 400.0;
    state.offsetX = 160.0;
    state.offsetY = 100.0;
    ASSERT_EQ(S_OK, view.setNavigationState(state, Affine2D{0.0, 1.0, -1.0, 0.0, 0.0, 0.0}));

    QJsonObject dump = view2dJson(view2dDumpOf(view));
    // The default of -1 matters where 0 is expected: a missing key would otherwise read as 0 and
    // pass.
    EXPECT_EQ(dump.value(QStringLiteral("input")).toInt(-1), 0);
    EXPECT_EQ(dump.value(QStringLiteral("rotation")).toInt(-1), 0);
    EXPECT_EQ(dump.value(QStringLiteral("layer")).toInt(-1), 0);
    EXPECT_EQ(dump.value(QStringLiteral("availableLayers")).toInt(), 5);
    EXPECT_EQ(dump.value(QStringLiteral("caption")).toArray(), (QJsonArray{"0000.jpg", "/data/set/"}));
    // The picture's points come back from where the view draws them, and
    // the quarter turn leaves no diagonal.
    const QJsonArray toImage = dump.value(QStringLiteral("toImage")).toArray();
    // Three coefficients for x, then three for y, each row applied to (cx, cy, 1). The size is
    // asserted first because the reads below index up to 5.
    ASSERT_EQ(toImage.size(), 6);
    EXPECT_EQ(toImage[0].toDouble(), 0.0);
    EXPECT_EQ(toImage[4].toDouble(), 0.0);
    EXPECT_GT(toImage[1].toDouble(), 0.0);
    EXPECT_LT(toImage[3].toDouble(), 0.0);
    ItemViewState drawn;
    ASSERT_EQ(S_OK, view.getNavigationState(&drawn));
    // Each point goes through the drawn matrix to the client and must come back through toImage.
    // (0.5, -0.25) must also land below and to the right of (160, 100); the other two points test
    // only the round trip.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{0.5, -0.25}, std::pair{-0.3, 0.33}}) {
        double cx = 0.0;
        double cy = 0.0;
        applyAffine(drawn.matrix, x, y, &cx, &cy);
        // The image's right goes down the client, its bottom to the left.
        if (x > 0.0)
            EXPECT_GT(cy, 100.0);
        if (y < 0.0)
            EXPECT_GT(cx, 160.0);
        EXPECT_NEAR(toImage[0].toDouble() * cx + toImage[1].toDouble() * cy + toImage[2].toDouble(), x, 1e-12);
        EXPECT_NEAR(toImage[3].toDouble() * cx + toImage[4].toDouble() * cy + toImage[5].toDouble(), y, 1e-12);
    }

    // The keys move the page: Tab to the mask, Right to the next input with
    // its suffix.
    bool handled = false;
    // The order matters for the dump below: the layer chosen on input 0 must still be 2 after the
    // step to input 1.
    ASSERT_EQ(S_OK, page->onKey(ImagePageKey::Tab, 0, -1, &handled));
    ASSERT_EQ(S_OK, page->onKey(ImagePageKey::Right, 0, -1, &handled));
    dump = view2dJson(view2dDumpOf(view));
    EXPECT_EQ(dump.value(QStringLiteral("layer")).toInt(), 2);
    EXPECT_EQ(dump.value(QStringLiteral("input")).toInt(), 1);
    EXPECT_EQ(dump.value(QStringLiteral("caption")).toArray().first().toString(),
              QStringLiteral("0001.jpg (disabled)"));

    // A view without an input's page has none of these.
    ImageView2D plain;
    EXPECT_FALSE(view2dJson(view2dDumpOf(plain)).contains(QStringLiteral("toImage")));
}

} // namespace
} // namespace vm::vmwin
