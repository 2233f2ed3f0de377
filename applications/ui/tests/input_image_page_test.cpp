/*
 * Checks the image page's rotation, layers, caption, keys and events against a host held in
 * memory, so no project, loader or window is needed. The fake host answers reads from maps and
 * appends each command to a vector; a test fills the maps, drives the page, then inspects the
 * vectors. Most tests share a fixture that builds one page over eleven inputs and choose the input
 * with setInput before anything else. Pure rules such as quarterTurnsOf, maskPixel and
 * captionSuffix are run from case tables. The registration tests change process-wide factories, so
 * they save the old ones first and put them back at the end.
 */
#include "applications/ui/input_image_page.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/image_index_step.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/input_set_info_page.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vm {
namespace {

// Each call makes a new object, so tests can tell two loaded images apart by pointer alone. The
// checks inside are EXPECT rather than ASSERT because GoogleTest's ASSERT macros return without a
// value and so cannot be used in a function that returns one.
Holder<ILoaderImage> tiledLoaderImage()
{
    Holder<ITiledImage> tiled;
    EXPECT_EQ(S_OK, createTiledImage(tiled.put(), kTileKindColour));
    Holder<ILoaderImage> image;
    EXPECT_EQ(S_OK, tiled.queryTo(image));
    return image;
}

struct Request {
    std::u16string name;
    std::uint32_t kind;
    std::uint32_t cookie;
    // Lets EXPECT_EQ compare whole vectors of requests, which checks their number and order as
    // well as their fields.
    bool operator==(const Request&) const = default;
};

// A project of inputs in memory, with the loader's table, the broadcast,
// the keys' step and the commands recorded.
class FakePageHost final : public InputImagePageHost {
public:
    // Keyed by input index. A missing index makes readInput fail, which is how tests simulate an
    // unreadable input. The map's size also serves as the input count for stepping, so keys should
    // run from 0 without gaps in tests that step.
    std::map<std::int32_t, ImagePageSource> inputs;
    std::map<std::u16string, ImagePageSource> files;
    // Having an entry here is what counts as registered: the caption then gains its [registered]
    // suffix, even if the flags are 0.
    std::map<std::int32_t, std::uint32_t> cameras;
    // The kind is part of the key, so a thumbnail and a deep zoom image of the same path are
    // separate entries and one can be present without the other.
    std::map<std::pair<std::u16string, std::uint32_t>, Holder<ILoaderImage>> loaded;
    std::vector<Request> requests;
    // Keeps the data pointer as it was passed, so that a test can send the same event back to the
    // page.
    std::vector<std::pair<std::uint32_t, void*>> events;
    // Pairs of input index and editor slot, in call order.
    std::vector<std::pair<std::int32_t, std::int32_t>> slotSwitches;
    // Pairs of input index and mode, in call order.
    std::vector<std::pair<std::int32_t, std::int32_t>> deletes;
    std::vector<std::u16string> clipboard;

    HRESULT readInput(std::int32_t index, ImagePageSource* out) override
    {
        const auto it = inputs.find(index);
        if (it == inputs.end())
            return E_INVALIDARG;
        *out = it->second;
        return S_OK;
    }
    HRESULT readImageFile(const std::u16string& path, ImagePageSource* out) override
    {
        const auto it = files.find(path);
        if (it == files.end())
            return E_FAIL;
        *out = it->second;
        return S_OK;
    }
    bool cameraFlags(std::int32_t index, std::uint32_t* flags) override
    {
        const auto it = cameras.find(index);
        if (it == cameras.end())
            return false;
        *flags = it->second;
        return true;
    }
    HRESULT getLoadedImage(const std::u16string& name, std::uint32_t kind, ILoaderImage** out) override
    {
        const auto it = loaded.find({name, kind});
        // On a miss the out pointer is left untouched and E_FAIL stands for "not in memory"; on a
        // hit the map keeps its own holder and the caller gets a further one.
        return it == loaded.end() ? E_FAIL : it->second.copyTo(out);
    }
    // The requester is ignored, which lets tests pass an invented non-null address merely to say
    // that a request is wanted.
    HRESULT requestImage(const std::u16string& name, std::uint32_t kind, IImageRequester*,
                         std::uint32_t cookie) override
    {
        requests.push_back({name, kind, cookie});
        return S_OK;
    }
    HRESULT requestInputImage(std::int32_t index, IImageRequester*, std::uint32_t cookie) override
    {
        // Recorded under a made-up name so that a request by index can be told from a request by
        // path: index 5 becomes "input 5". The single character gives a readable digit for indexes
        // 0 to 9.
        requests.push_back({u"input " + std::u16string(1, static_cast<char16_t>(u'0' + index)), 1, cookie});
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void* data) override { events.emplace_back(code, data); }
    std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool registeredOnly) override
    {
        // The index comes from the real stepping rule, with just the input count filled in, so the
        // key tests cover that rule together with the page. Eleven inputs give the range 0 to 10.
        ImageStepInputs project;
        project.inputCount = static_cast<std::uint32_t>(inputs.size());
        return stepImageIndex(project, current, step, false, registeredOnly);
    }
    HRESULT switchEditorSlot(std::int32_t index, std::int32_t slot) override
    {
        slotSwitches.emplace_back(index, slot);
        return S_OK;
    }
    HRESULT createInputViewContext(std::int32_t index, IViewContext** out) override
    {
        return createImageViewContext(out, static_cast<std::uint32_t>(index));
    }
    HRESULT copyTextToClipboard(const std::u16string& text) override
    {
        clipboard.push_back(text);
        return S_OK;
    }
    HRESULT submitDeleteImage(std::int32_t index, std::int32_t mode) override
    {
        deletes.emplace_back(index, mode);
        return S_OK;
    }
};

// Counts the calls the page makes on its view. Tests set current to false to see what the page
// still does for a view that is not in front.
class RecordingView final : public ImagePageView {
public:
    int refits = 0;
    int redraws = 0;
    int ribbonUpdates = 0;
    bool current = true;
    void refitPicture() override { ++refits; }
    void redraw() override { ++redraws; }
    bool isCurrentView() override { return current; }
    void updateRibbonControls() override { ++ribbonUpdates; }
};

struct DrawnText {
    std::u16string text;
    CaptionRect rect;
    std::uint32_t flags;
    std::uint32_t colour;
};

// Every character is 7 pixels wide.
class RecordingCanvas final : public CaptionCanvas {
public:
    std::vector<DrawnText> texts;
    std::uint32_t colour = 0;
    std::uint32_t background = 0;
    bool transparent = false;
    bool captionFont = false;
    void setBackground(std::uint32_t rgb, bool clear) override
    {
        background = rgb;
        transparent = clear;
    }
    void setTextColour(std::uint32_t rgb) override { colour = rgb; }
    void useCaptionFont() override { captionFont = true; }
    // The fixed width makes caption positions computable by hand: an eight-character name is 56
    // pixels wide whatever fonts the machine has.
    std::int32_t textWidth(std::u16string_view text) override { return 7 * static_cast<std::int32_t>(text.size()); }
    void drawText(std::u16string_view text, const CaptionRect& rect, std::uint32_t flags) override
    {
        // Stores the colour in force at this moment, so a later setTextColour cannot alter what
        // was recorded for earlier texts.
        texts.push_back({std::u16string(text), rect, flags, colour});
    }
};

// The defaults describe an unrotated input: no state flags and orientation 1, which gives zero
// quarter turns.
ImagePageSource image(std::u16string path, std::uint32_t flags = 0, std::int32_t orientation = 1)
{
    ImagePageSource source;
    source.path = std::move(path);
    source.stateFlags = flags;
    source.width = 3072;
    source.height = 2048;
    source.orientation = orientation;
    return source;
}

class InputImagePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_shared<FakePageHost>();
        // Eleven inputs make 10 the last index, which the key tests use as their upper end.
        for (std::int32_t i = 0; i < 11; ++i)
            host_->inputs[i] = image(u"/data/f/000" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg");
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma in the template argument list.
        ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(content_.put(), host_)));
        Holder<IImageViewContent> view;
        ASSERT_EQ(S_OK, content_.queryTo(view));
        // A borrowed pointer: content_ holds the reference that keeps the page alive after the
        // local view holder is gone, so page_ must not be used once content_ is released.
        page_ = static_cast<InputImagePage*>(view.get());
    }

    std::shared_ptr<FakePageHost> host_;
    Holder<IPanelContent> content_;
    InputImagePage* page_ = nullptr;
};

// Each quarter turn must give exact 0, 1 and -1 entries with no offset in the last two places. The
// entries are compared with plain equality, so a matrix built from rounded sines and cosines would
// fail.
TEST(InputImagePageRules, ViewTransformTurnsByQuarters)
{
    auto host = std::make_shared<FakePageHost>();
    const double expected[4][6] = {{1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    for (std::int32_t r = 0; r < 4; ++r) {
        // The turn count is stored from bit 11 upwards: r = 3 gives 3 << 11 = 0x1800, which takes
        // effect because the stored flag is set beside it.
        host->inputs[0] = image(u"a.jpg", kInputRotationStored | (static_cast<std::uint32_t>(r) << 11));
        Holder<IPanelContent> content;
        ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(content.put(), host)));
        Holder<IImageViewContent> page;
        ASSERT_EQ(S_OK, content.queryTo(page));
        ASSERT_EQ(S_OK, static_cast<InputImagePage*>(page.get())->setInput(0));
        // Filled with 9, a value found in no expected matrix, so an entry the page forgot to write
        // shows up.
        double m[6] = {9, 9, 9, 9, 9, 9};
        page->viewTransform(m);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m[i], expected[r][i]) << "rotation " << r << " entry " << i;
        // A null matrix must be tolerated; reaching the next round without a crash is the whole
        // check.
        page->viewTransform(nullptr);
    }
}

// Orientations 3, 6 and 8 are the pure rotations of EXIF and map to 2, 1 and 3 quarter turns. The
// mirrored ones 2, 5 and 7, and the invalid 0, count as no turn.
TEST(InputImagePageRules, StoredRotationWinsOverExifOrientation)
{
    struct Case {
        std::uint32_t flags;
        std::int32_t orientation;
        std::int32_t turns;
    };
    // With the stored flag set, the turns are the bits from 11 up: 0x1800 >> 11 = 3 and 0x1000 >>
    // 11 = 2. A stored count of 0 is still a choice, so it overrides orientation 6 instead of
    // falling back to it.
    const Case cases[] = {
        {0, 1, 0},
        {0, 3, 2},
        {0, 6, 1},
        {0, 8, 3},
        {0, 0, 0},
        {0, 2, 0},
        {0, 5, 0},
        {0, 7, 0},
        {kInputRotationStored, 6, 0},
        {kInputRotationStored | 0x1800, 1, 3},
        {kInputRotationStored | 0x1000, 8, 2},
        {0x1800, 6, 1}, // bits without the stored flag mean nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(quarterTurnsOf(c.flags, c.orientation), c.turns) << std::hex << c.flags << " " << c.orientation;
}

TEST_F(InputImagePageTest, SettingTheInputReadsItsRotationAndAnnouncesThePage)
{
    host_->inputs[4] = image(u"/data/f/0004.jpg", 0, 6);
    ASSERT_EQ(S_OK, page_->setInput(4));
    EXPECT_EQ(page_->rotation(), 1);
    ASSERT_EQ(host_->events.size(), 1u);
    EXPECT_EQ(host_->events[0].first, kPageEventRotationChanged);
    RecordingView view;
    // The announcement re-fits the view of this page only.
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventRotationChanged, host_->events[0].second));
    EXPECT_EQ(view.refits, 1);
    int other = 0;
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventRotationChanged, &other));
    EXPECT_EQ(view.refits, 1);

    // A rotation chosen later is stored in the input and wins on refresh.
    host_->inputs[4].stateFlags = kInputRotationStored | (2u << 11);
    // This event carries no data and makes the page read its input again: 2 << 11 now gives two
    // turns although the orientation is still 6, which alone would give one.
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventComponentChanged, nullptr));
    EXPECT_EQ(page_->rotation(), 2);
    EXPECT_EQ(view.redraws, 1);
    EXPECT_EQ(view.ribbonUpdates, 1);
}

// Layer 0 is the image, 1 the intensity layer of a laser scan and 2 the mask. The cycle runs 0, 1,
// 2, 0 and skips 1 when the input is not a laser scan.
TEST_F(InputImagePageTest, TabCyclesTheAvailableLayersAndNeverTheDepthMap)
{
    struct Case {
        bool laserScan;
        std::vector<std::int32_t> layers;
    };
    // Both sequences go round twice and end on layer 0, so the next case starts from the plain
    // image.
    const Case cases[] = {
        {false, {2, 0, 2, 0}},
        {true, {1, 2, 0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        host_->inputs[3].laserScan = c.laserScan;
        ASSERT_EQ(S_OK, page_->setInput(3));
        std::vector<std::int32_t> seen;
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            bool handled = false;
            EXPECT_EQ(S_OK, page_->onKey(ImagePageKey::Tab, 0, -1, &handled));
            EXPECT_TRUE(handled);
            seen.push_back(page_->layer());
        }
        EXPECT_EQ(seen, c.layers) << "laser scan " << c.laserScan;
    }
    // An input that cannot be read still offers the image and its mask.
    host_->inputs.erase(7);
    // setInput succeeds even though the host cannot read the input; the failure shows up in later
    // calls that need its data.
    ASSERT_EQ(S_OK, page_->setInput(7));
    bool handled = false;
    EXPECT_EQ(S_OK, page_->onKey(ImagePageKey::Tab, 0, -1, &handled));
    EXPECT_EQ(page_->layer(), kPageLayerMask);
}

// Each colour channel becomes c * alpha / 512 + c / 2, both parts rounded down, and the result
// gets full alpha. For 0x80C86432 the red channel 200 gives 200 * 128 / 512 + 100 = 150, which is
// 0x96.
TEST(InputImagePageRules, MaskFilterDimsByAlphaAndMakesPixelsOpaque)
{
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
    };
    const Case cases[] = {
        {0x00FFFFFFu, 0xFF7F7F7Fu}, // masked out: half brightness
        {0xFFFFFFFFu, 0xFFFEFEFEu}, // kept: 255 * 255 / 512 + 127
        {0x80C86432u, 0xFF964B25u}, // half alpha: per channel c / 4 + c / 2
        {0x40000000u, 0xFF000000u}, {0xFF010203u, 0xFF000102u}, // both halves round down: 3 -> 1 + 1, 1 -> 0 + 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskPixel(c.in), c.out) << std::hex << c.in;

    // Rows keep their strides; the destination's padding is left alone.
    const std::uint32_t source[2 * 3] = {0x00FFFFFFu, 0xFFFFFFFFu, 0x12345678u, 0x80C86432u, 0x40000000u, 0x12345678u};
    std::uint32_t destination[2 * 4];
    // The marker value reveals any write beyond the two pixels of a row.
    std::fill(std::begin(destination), std::end(destination), 0xDEADBEEFu);
    MaskTileFilter filter;
    filter.process(0, 0, 0, 2, 2, 3, 4, source, destination);
    const std::uint32_t expected[2 * 4] = {0xFF7F7F7Fu, 0xFFFEFEFEu, 0xDEADBEEFu, 0xDEADBEEFu,
                                           0xFF964B25u, 0xFF000000u, 0xDEADBEEFu, 0xDEADBEEFu};
    EXPECT_TRUE(std::equal(std::begin(destination), std::end(destination), std::begin(expected)));
}

TEST_F(InputImagePageTest, LayerSourceAsksTheLoaderForTheLayersKeyAtDeepZoomKind)
{
    host_->inputs[2].laserScan = true;
    ASSERT_EQ(S_OK, page_->setInput(2));
    const std::u16string path = u"/data/f/0002.jpg";
    Holder<ITiledImage> layer;
    // Starts as a non-null dummy so that the check after the first call proves the page clears the
    // filter even when it fails.
    TileFilter* filter = reinterpret_cast<TileFilter*>(1);

    // Not in memory: requested with the input as cookie, and no bitmap.
    EXPECT_EQ(E_FAIL, page_->getLayerSource(layer.put(), nullptr, &filter));
    EXPECT_TRUE(host_->requests.empty());
    EXPECT_EQ(filter, nullptr);
    IImageRequester* requester = reinterpret_cast<IImageRequester*>(0x10);
    EXPECT_EQ(E_FAIL, page_->getLayerSource(layer.put(), requester, &filter));
    EXPECT_EQ(host_->requests, (std::vector<Request>{{path, kImageKindDeepZoomColour, 2}}));

    // Two distinct images under two keys, so the pointer returned shows which key the page asked
    // for.
    host_->loaded[{path, kImageKindDeepZoomColour}] = tiledLoaderImage();
    host_->loaded[{path + u"$intensity", kImageKindDeepZoomColour}] = tiledLoaderImage();
    struct Case {
        std::int32_t tabs;
        bool filtered;
        const ILoaderImage* image;
    };
    // The rows build on each other, one more Tab each: intensity, then mask, then image. Mask and
    // image come from the same loaded picture; what sets the mask apart is the filter returned
    // with it.
    const Case cases[] = {
        {1, false, host_->loaded[{path + u"$intensity", kImageKindDeepZoomColour}].get()},
        {1, true, host_->loaded[{path, kImageKindDeepZoomColour}].get()},
        {1, false, host_->loaded[{path, kImageKindDeepZoomColour}].get()},
    };
    for (const Case& c : cases) {
        for (std::int32_t i = 0; i < c.tabs; ++i)
            ASSERT_EQ(S_OK, page_->onKey(ImagePageKey::Tab, 0, -1, nullptr));
        ASSERT_EQ(S_OK, page_->getLayerSource(layer.put(), nullptr, &filter)) << "layer " << page_->layer();
        Holder<ILoaderImage> same;
        // Goes back to the interface the map stores, because pointers to different interfaces of
        // one object need not be equal.
        ASSERT_EQ(S_OK, layer.queryTo(same));
        EXPECT_EQ(same.get(), c.image) << "layer " << page_->layer();
        EXPECT_EQ(filter != nullptr, c.filtered) << "layer " << page_->layer();
    }
    EXPECT_EQ(E_POINTER, page_->getLayerSource(nullptr, nullptr, nullptr));
}

TEST_F(InputImagePageTest, BitmapIsTheThumbnailOrARequestForIt)
{
    ASSERT_EQ(S_OK, page_->setInput(5));
    Holder<ILoaderImage> bitmap;
    // A missing thumbnail is requested by input index, not by path as the deep zoom layers are,
    // and the call still reports failure since there is no bitmap yet.
    EXPECT_EQ(E_FAIL, page_->requestBitmap(bitmap.put(), reinterpret_cast<IImageRequester*>(0x10)));
    EXPECT_EQ(host_->requests, (std::vector<Request>{{u"input 5", 1, 5}}));
    host_->loaded[{u"/data/f/0005.jpg", kImageKindThumbnail}] = tiledLoaderImage();
    EXPECT_EQ(S_OK, page_->requestBitmap(bitmap.put(), nullptr));
    EXPECT_NE(bitmap.get(), nullptr);
    // Index -1 means no input. The thumbnail for input 5 is still in the map, yet the page must no
    // longer return it.
    ASSERT_EQ(S_OK, page_->setInput(-1));
    EXPECT_EQ(E_FAIL, page_->requestBitmap(bitmap.put(), nullptr));
}

TEST_F(InputImagePageTest, SizeKeyAndIdentity)
{
    ASSERT_EQ(S_OK, page_->setInput(6));
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(S_OK, page_->imageSize(&w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(3072u, 2048u));
    host_->inputs.erase(6);
    // The size follows the host's current data: once the input is gone the page answers 160 by 120
    // and still reports success, so callers get a usable size.
    EXPECT_EQ(S_OK, page_->imageSize(&w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(160u, 120u));

    // The page fills only the last two words, with 0 and the input index; 7 and 8 are there to
    // show that the first two stay as the caller set them.
    std::uint32_t itemKey[4] = {7, 8, 9, 9};
    EXPECT_EQ(S_OK, page_->key(itemKey));
    EXPECT_EQ((std::vector<std::uint32_t>(itemKey, itemKey + 4)), (std::vector<std::uint32_t>{7, 8, 0, 6}));
    EXPECT_FALSE(page_->isOtherInput(6));
    EXPECT_TRUE(page_->isOtherInput(5));
    EXPECT_EQ(page_->pageIndex(), 6);
    EXPECT_EQ(page_->pageSettings()->overlayFlags, 8);
    EXPECT_EQ(page_->pageSettings()->trackLengthThreshold, 1);
    EXPECT_EQ(page_->fitToView(), E_NOTIMPL);
}

// A page shows one image, so a context of two must be refused, and refused without disturbing the
// input already shown.
TEST_F(InputImagePageTest, AttachTakesTheOneImageOfItsViewContext)
{
    Holder<IViewContext> context;
    ASSERT_EQ(S_OK, createImageViewContext(context.put(), 9));
    Holder<IImageViewContent> view;
    ASSERT_EQ(S_OK, content_.queryTo(view));
    ASSERT_EQ(S_OK, view->attach(context.get()));
    EXPECT_EQ(page_->inputIndex(), 9);

    const std::uint32_t two[] = {1, 2};
    Holder<ICameraSet> set;
    ASSERT_EQ(S_OK, createIdSetFrom(set.put(), 2, two));
    Holder<IViewContext> pair;
    // detach gives up the holder's reference, and the new context takes it over; passing a plain
    // pointer here would leave two owners for one reference.
    ASSERT_EQ(S_OK, createImageViewContextForSet(pair.put(), set.detach()));
    EXPECT_EQ(E_FAIL, view->attach(pair.get()));
    EXPECT_EQ(page_->inputIndex(), 9);

    Holder<IViewContext> made;
    ASSERT_EQ(S_OK, view->createViewContext(made.put()));
    Holder<IIdSetViewContext> ids;
    ASSERT_EQ(S_OK, made.queryTo(ids));
}

// The order of the suffixes comes from the rule, not from the order or value of the bits. Each one
// begins with a space so it can be drawn straight after the file name, and bits without a suffix,
// such as 0x8, add nothing.
TEST(InputImagePageRules, CaptionSuffixesFollowTheirFixedOrder)
{
    struct Case {
        std::uint32_t state;
        std::uint32_t camera;
        bool registered;
        const char16_t* suffix;
    };
    const Case cases[] = {
        {0, 0, false, u""},
        {0x2, 0x2, false, u""},
        {kInputDisabled, kCameraPoseLocked, true, u" (disabled) (lock) [registered]"},
        {kInputNoTexturing | kInputNoMeshing | kInputDisabled, kCameraIgnored | kCameraPoseLocked, true,
         u" (disabled) (ignore) (lock) (no mesh) (no txt) [registered]"},
        {kInputNoTexturing, 0, false, u" (no txt)"},
        {0, 0, true, u" [registered]"},
        {0x8, 0, false, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captionSuffix(c.state, c.camera, c.registered), c.suffix) << std::hex << c.state << " " << c.camera;
}

TEST_F(InputImagePageTest, CaptionDrawsNameSuffixAndFolderLineByLine)
{
    host_->inputs[1] = image(u"/data/f/0001.jpg", kInputDisabled);
    // The entry makes the input registered and its flag makes it locked, which accounts for two of
    // the three suffixes expected below.
    host_->cameras[1] = kCameraPoseLocked;
    ASSERT_EQ(S_OK, page_->setInput(1));
    RecordingCanvas canvas;
    ASSERT_EQ(S_OK, page_->drawCaption(canvas, {10, 100, 410, 200}));
    EXPECT_TRUE(canvas.captionFont);
    EXPECT_TRUE(canvas.transparent);
    EXPECT_EQ(canvas.background, 0x202020u);
    ASSERT_EQ(canvas.texts.size(), 3u);
    const CaptionRect name{13, 183, 407, 198};
    EXPECT_EQ(canvas.texts[0].text, u"0001.jpg");
    EXPECT_EQ(std::make_tuple(canvas.texts[0].rect.left, canvas.texts[0].rect.top, canvas.texts[0].rect.right,
                              canvas.texts[0].rect.bottom),
              std::make_tuple(name.left, name.top, name.right, name.bottom));
    EXPECT_EQ(canvas.texts[1].text, u" (disabled) (lock) [registered]");
    // The suffix starts where the name ends: "0001.jpg" has 8 characters of 7 pixels, so 13 + 56 =
    // 69.
    EXPECT_EQ(canvas.texts[1].rect.left, 13 + 7 * 8);
    EXPECT_EQ(canvas.texts[1].rect.bottom, 198);
    EXPECT_EQ(canvas.texts[2].text, u"/data/f/");
    // The folder sits one line above the name, and its 56 pixels fit, so it is drawn whole with no
    // flags.
    EXPECT_EQ(canvas.texts[2].rect.bottom, 198 - 15);
    EXPECT_EQ(canvas.texts[2].flags, 0u);
    for (const DrawnText& t : canvas.texts)
        EXPECT_EQ(t.colour, kCaptionTextColour);
}

TEST_F(InputImagePageTest, CaptionSplitsATooWideFolderInHalves)
{
    // 21 characters of folder, 147 pixels, in a 100-pixel line: the last
    // 11 right-aligned, the first 10 on the line above.
    host_->inputs[0] = image(u"/abcdefgh/ijklmnopqr/x.jpg");
    ASSERT_EQ(S_OK, page_->setInput(0));
    RecordingCanvas canvas;
    // A right edge of 106 less the 3-pixel margins leaves exactly the 100 pixels of the example.
    // Lines stack upwards from the bottom, at 98, 83 and 68.
    ASSERT_EQ(S_OK, page_->drawCaption(canvas, {0, 0, 106, 100}));
    ASSERT_EQ(canvas.texts.size(), 3u);
    EXPECT_EQ(canvas.texts[1].text, u"ijklmnopqr/");
    EXPECT_EQ(canvas.texts[1].flags, kCaptionAlignRight);
    EXPECT_EQ(canvas.texts[1].rect.bottom, 98 - 15);
    EXPECT_EQ(canvas.texts[2].text, u"/abcdefgh/");
    EXPECT_EQ(canvas.texts[2].flags, kCaptionWordEllipsis);
    EXPECT_EQ(canvas.texts[2].rect.bottom, 98 - 30);
    EXPECT_EQ(canvas.texts[2].rect.top, 98 - 45);

    // No folder, or too narrow a caption: the file name alone.
    for (const auto& [path, right] : {std::pair<std::u16string, std::int32_t>{u"bare.jpg", 300},
                                      std::pair<std::u16string, std::int32_t>{u"/a/b.jpg", 31}}) {
        host_->inputs[0] = image(path);
        ASSERT_EQ(S_OK, page_->setInput(0));
        RecordingCanvas narrow;
        ASSERT_EQ(S_OK, page_->drawCaption(narrow, {0, 0, right, 100}));
        ASSERT_EQ(narrow.texts.size(), 1u) << std::string(path.begin(), path.end());
    }

    host_->inputs[0] = image(u"");
    ASSERT_EQ(S_OK, page_->setInput(0));
    RecordingCanvas unknown;
    ASSERT_EQ(S_OK, page_->drawCaption(unknown, {0, 0, 300, 100}));
    // at() throws when nothing was drawn, which GoogleTest reports as a failure instead of reading
    // past the end.
    EXPECT_EQ(unknown.texts.at(0).text, u"< unknown source >");

    host_->inputs.erase(0);
    ASSERT_EQ(S_OK, page_->setInput(0));
    // The host's own error for an unreadable input is passed on, whereas a page without any input
    // answers E_FAIL.
    EXPECT_EQ(E_INVALIDARG, page_->drawCaption(unknown, {0, 0, 300, 100}));
    ASSERT_EQ(S_OK, page_->setInput(-1));
    EXPECT_EQ(E_FAIL, page_->drawCaption(unknown, {0, 0, 300, 100}));
}

TEST_F(InputImagePageTest, KeysStepThroughTheInputsAndStopAtTheEnds)
{
    struct Case {
        std::int32_t from;
        std::uint32_t key;
        std::int32_t to;
    };
    // Steps are clamped to 0 and 10 rather than wrapping round. A key that cannot move the page
    // any further still counts as handled, so 10 with Right returns S_OK and stays at 10.
    const Case cases[] = {
        {10, ImagePageKey::Right, 10}, {10, ImagePageKey::PageDown, 10}, {10, ImagePageKey::Left, 9},
        {0, ImagePageKey::Left, 0},    {5, ImagePageKey::PageUp, 0},     {3, ImagePageKey::PageDown, 10},
        {3, ImagePageKey::Right, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, page_->setInput(c.from));
        bool handled = false;
        EXPECT_EQ(S_OK, page_->onKey(c.key, 0, -1, &handled));
        EXPECT_TRUE(handled);
        EXPECT_EQ(page_->inputIndex(), c.to) << c.from << " key " << c.key;
    }

    // With an editor slot the slot moves instead, and only on a change.
    ASSERT_EQ(S_OK, page_->setInput(10));
    bool handled = false;
    // Right from 10 leads back to 10, so no switch is sent; Left leads to 9 and sends the pair 9
    // and 2. Both return S_FALSE, and the page keeps its own index because the move is left to the
    // host.
    EXPECT_EQ(S_FALSE, page_->onKey(ImagePageKey::Right, 0, 2, &handled));
    EXPECT_EQ(S_FALSE, page_->onKey(ImagePageKey::Left, 0, 2, &handled));
    EXPECT_EQ(host_->slotSwitches, (std::vector<std::pair<std::int32_t, std::int32_t>>{{9, 2}}));
    EXPECT_EQ(page_->inputIndex(), 10);

    // No inputs: nothing to step to, nothing handled.
    host_->inputs.clear();
    // Set to true beforehand to show that the page clears it when there is no input to go to.
    handled = true;
    EXPECT_EQ(S_FALSE, page_->onKey(ImagePageKey::Right, 0, -1, &handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(page_->inputIndex(), 10);
    ASSERT_EQ(S_OK, page_->setInput(-1));
    EXPECT_EQ(E_FAIL, page_->onKey(ImagePageKey::Right, 0, -1, &handled));
}

TEST_F(InputImagePageTest, CopyAndDisableKeys)
{
    ASSERT_EQ(S_OK, page_->setInput(3));
    bool handled = false;
    // Plain C is not a command; copying needs Control, and the refused key must leave handled
    // false so that others can use it.
    EXPECT_EQ(S_FALSE, page_->onKey(ImagePageKey::C, 0, -1, &handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(S_OK, page_->onKey(ImagePageKey::C, ImagePageKey::Control, -1, &handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ(host_->clipboard, (std::vector<std::u16string>{u"/data/f/0003.jpg"}));
    EXPECT_EQ(S_OK, page_->onKey(ImagePageKey::D, 0, -1, &handled));
    EXPECT_EQ(S_OK, page_->onKey(ImagePageKey::E, 0, -1, &handled));
    // D and E submit the same command for the shown input and differ only in the mode, 0 and 1.
    EXPECT_EQ(host_->deletes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 0}, {3, 1}}));
}

TEST_F(InputImagePageTest, InputEventsRefreshOnlyThePageOfTheirInput)
{
    ASSERT_EQ(S_OK, page_->setInput(4));
    // loadState caches the input's data. The path changed in the host below must stay unseen until
    // an event for this input makes the cached state stale.
    ASSERT_EQ(S_OK, page_->loadState());
    ASSERT_EQ(page_->path(), u"/data/f/0004.jpg");
    host_->inputs[4].path = u"/moved/0004.jpg";
    RecordingView view;

    Holder<ICameraSet> others;
    ASSERT_EQ(S_OK, createSingleIdSet(others.put(), 3));
    // The event data travels as void*, so it has to be converted to the interface the page casts
    // it back to; another interface of the same object could have a different address.
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventInputsChanged, static_cast<ISelectionSet*>(others.get())));
    // For this event the data points to the index itself, not to a set.
    std::uint32_t otherIndex = 5;
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventInputLoaded, &otherIndex));
    EXPECT_EQ(view.redraws, 0);
    ASSERT_EQ(S_OK, page_->loadState());
    EXPECT_EQ(page_->path(), u"/data/f/0004.jpg");

    std::uint32_t ownIndex = 4;
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventInputLoaded, &ownIndex));
    EXPECT_EQ(view.redraws, 1);
    ASSERT_EQ(S_OK, page_->loadState());
    EXPECT_EQ(page_->path(), u"/moved/0004.jpg");

    Holder<ICameraSet> own;
    ASSERT_EQ(S_OK, createSingleIdSet(own.put(), 4));
    view.current = false;
    // The set contains input 4, so the page redraws even though its view is not current; the
    // ribbon, however, is left alone.
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventInputsChanged, static_cast<ISelectionSet*>(own.get())));
    // Null data names no particular inputs and is taken as concerning this page too, which brings
    // the redraws from 1 to 3 over these two events.
    EXPECT_EQ(S_OK, page_->onAppEvent(&view, kPageEventInputsChanged, nullptr));
    EXPECT_EQ(view.redraws, 3);
    EXPECT_EQ(view.ribbonUpdates, 0);
}

// One integer holds either a layer state or a failure code. E_ABORT marks a request that is no
// longer wanted, so it leaves the value alone, even an earlier error; other failures replace it.
TEST(InputImagePageRules, ItemStateKeepsItsValueOnAnObsoleteRequest)
{
    struct Case {
        std::int32_t state;
        HRESULT result;
        std::int32_t after;
    };
    const Case cases[] = {
        {kItemLayersWanted, E_ABORT, kItemLayersWanted},
        {kItemLayersPresent, E_ABORT, kItemLayersPresent},
        {static_cast<std::int32_t>(E_FAIL), E_ABORT, static_cast<std::int32_t>(E_FAIL)},
        {kItemLayersWanted, E_FAIL, static_cast<std::int32_t>(E_FAIL)},
        {kItemLayersPresent, E_OUTOFMEMORY, static_cast<std::int32_t>(E_OUTOFMEMORY)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(itemStateAfterFailure(c.state, c.result), c.after) << std::hex << c.result;
}

TEST_F(InputImagePageTest, FetchedLayersSetTheItemStateOrFallBackToTheThumbnail)
{
    ASSERT_EQ(S_OK, page_->setInput(8));
    Holder<IImageViewContent> view;
    ASSERT_EQ(S_OK, content_.queryTo(view));
    // Only the thumbnail is loaded at first, so the deep zoom layer misses: the call fails, the
    // state keeps waiting, and the thumbnail is returned as something to show meanwhile.
    host_->loaded[{u"/data/f/0008.jpg", kImageKindThumbnail}] = tiledLoaderImage();
    std::int32_t state = kItemLayersWanted;
    PageLayers layers;
    EXPECT_EQ(E_FAIL, fetchPageLayers(view.get(), nullptr, &layers, &state));
    EXPECT_EQ(state, kItemLayersWanted);
    EXPECT_EQ(layers.layer.get(), nullptr);
    EXPECT_NE(layers.fallback.get(), nullptr);

    host_->loaded[{u"/data/f/0008.jpg", kImageKindDeepZoomColour}] = tiledLoaderImage();
    // A fresh result object, so the layer found in it can only come from this second call.
    PageLayers present;
    EXPECT_EQ(S_OK, fetchPageLayers(view.get(), nullptr, &present, &state));
    EXPECT_EQ(state, kItemLayersPresent);
    EXPECT_NE(present.layer.get(), nullptr);
}

TEST(FileItemTest, MakesAPageOfItsFile)
{
    auto host = std::make_shared<FakePageHost>();
    host->files[u"/rig/left.png"] = image(u"/rig/left.png", 0, 8);
    Holder<IViewContext> item;
    // A null path is rejected at creation, so an existing item has a file name.
    EXPECT_EQ(E_INVALIDARG, createFileItem(item.put(), nullptr, host));
    ASSERT_EQ(S_OK, createFileItem(item.put(), u"/rig/left.png", host));
    EXPECT_EQ(item->capabilities(), 2u);
    EXPECT_EQ(item->preferredViewType(3), 5u);
    EXPECT_EQ(E_NOTIMPL, item->createViewContent(nullptr));
    EXPECT_EQ(E_NOTIMPL, item->createSelection(nullptr));
    EXPECT_EQ(E_POINTER, item->createPanel(nullptr));

    Holder<IPanelContent> panel;
    ASSERT_EQ(S_OK, item->createPanel(panel.put()));
    Holder<IImageViewContent> page;
    ASSERT_EQ(S_OK, panel.queryTo(page));
    // The casts go down through the page class in two steps and are unchecked; they hold because
    // the panel of a file item is a FileImagePage.
    auto* file = static_cast<FileImagePage*>(static_cast<InputImagePage*>(page.get()));
    EXPECT_EQ(file->filePath(), u"/rig/left.png");
    // Orientation 8 with no stored rotation gives three quarter turns, by the same rule as for
    // project inputs.
    EXPECT_EQ(file->rotation(), 3);
    RecordingCanvas canvas;
    ASSERT_EQ(S_OK, page->drawCaption(canvas, {0, 0, 300, 100}));
    EXPECT_EQ(canvas.texts.at(0).text, u"left.png");
    // A file's page takes a measurement whatever is selected; an input's
    // page needs one selected control point.
    InputImagePage* asPage = file;
    EXPECT_TRUE(asPage->canPlaceMeasurement(nullptr));
    Holder<IPanelContent> inputPanel;
    ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(inputPanel.put(), host)));
    Holder<IImageViewContent> inputPage;
    ASSERT_EQ(S_OK, inputPanel.queryTo(inputPage));
    EXPECT_FALSE(static_cast<InputImagePage*>(inputPage.get())->canPlaceMeasurement(nullptr));

    // Its view context is another item of the same file; an image view
    // context is not a file item.
    Holder<IViewContext> again;
    ASSERT_EQ(S_OK, page->createViewContext(again.put()));
    Holder<IFileItem> text;
    ASSERT_EQ(S_OK, again.queryTo(text));
    EXPECT_EQ(std::u16string(text->itemText()), u"/rig/left.png");
    Holder<IViewContext> images;
    ASSERT_EQ(S_OK, createImageViewContext(images.put(), 0));
    // The file page expects a context that offers IFileItem, so one holding image indexes must
    // fail.
    EXPECT_TRUE(FAILED(page->attach(images.get())));
}

TEST(InputImagePageRegistration, TheImageViewContextsPanelIsThePageOfItsImage)
{
    auto host = std::make_shared<FakePageHost>();
    host->inputs[3] = image(u"/data/f/0003.jpg");
    // The factories are shared by the whole process; without saving them here and restoring them
    // at the end, later tests would run with this test's host.
    const ImageContentFactories before = imageContentFactories();
    registerInputImagePages(host);
    Holder<IViewContext> context;
    ASSERT_EQ(S_OK, createImageViewContext(context.put(), 3));
    Holder<IPanelContent> panel;
    ASSERT_EQ(S_OK, context->createPanel(panel.put()));
    Holder<IImagePageSettings> settings;
    ASSERT_EQ(S_OK, panel.queryTo(settings));
    EXPECT_EQ(settings->pageIndex(), 3);
    Holder<IImageViewContent> content;
    EXPECT_EQ(S_OK, panel.queryTo(content));

    registerInputImagePages(nullptr);
    // A context made before the host was removed fails as well, which shows that it looks up the
    // factory when the panel is made and keeps none of its own.
    EXPECT_EQ(E_FAIL, context->createPanel(panel.put()));
    setImageContentFactories(before);
}

TEST(InputImagePageRegistration, SeveralImagesShowTheirInformationPageThroughTheHost)
{
    auto host = std::make_shared<FakePageHost>();
    host->inputs[1] = image(u"/data/f/0001.jpg");
    host->inputs[1].width = 768;
    host->inputs[1].height = 512;
    host->inputs[4] = image(u"/data/f/a&b.jpg");
    const ImageContentFactories before = imageContentFactories();
    registerInputImagePages(host);
    // Given as 4, 1 on purpose: the page must list the images in ascending order, so input 1 is
    // expected first.
    const std::uint32_t ids[] = {4, 1};
    Holder<ICameraSet> images;
    ASSERT_EQ(S_OK, createIdSetFrom(images.put(), 2, ids));
    Holder<IViewContext> context;
    ASSERT_EQ(S_OK, createImageViewContextForSet(context.put(), images.detach()));
    Holder<IListContent> content;
    ASSERT_EQ(S_OK, context->createViewContent(content.put()));
    Holder<IEntityInfoPage> page;
    ASSERT_EQ(S_OK, content.queryTo(page));
    Holder<IString> text;
    ASSERT_EQ(S_OK, page->writeInfoPage(text.put()));
    const std::u16string html(stringText(text.get()));
    const std::size_t first = html.find(u"<td>/data/f/0001.jpg</td><td>768</td><td>512</td>");
    EXPECT_NE(std::u16string::npos, first);
    // The path's ampersand must arrive escaped as &amp;, or it would not be valid text in the HTML
    // table.
    EXPECT_LT(first, html.find(u"<td>/data/f/a&amp;b.jpg</td>"));

    // Once the host is gone the page reads nothing, and no new page is made.
    registerInputImagePages(nullptr);
    host.reset();
    EXPECT_EQ(E_FAIL, page->writeInfoPage(text.put()));
    EXPECT_EQ(E_FAIL, context->createViewContent(content.put()));
    setImageContentFactories(before);
}

TEST(InputImagePageRegistration, TheApplicationsHostWithoutAProjectReadsNothing)
{
    // Built from empty services, so each call has to cope with having no project: reads fail, a
    // step yields -1 for "no index", and nothing may crash.
    AppInputImagePageHost host(AppServices{}, {});
    ImagePageSource source;
    EXPECT_EQ(E_INVALIDARG, host.readInput(0, &source));
    std::uint32_t flags = 0;
    EXPECT_FALSE(host.cameraFlags(0, &flags));
    Holder<ILoaderImage> loaded;
    EXPECT_EQ(E_FAIL, host.getLoadedImage(u"a.jpg", kImageKindThumbnail, loaded.put()));
    EXPECT_EQ(host.stepInputIndex(0, 1, false), -1);
    EXPECT_EQ(E_NOTIMPL, host.copyTextToClipboard(u"a"));
    // A file that cannot be opened keeps its path and fails.
    EXPECT_TRUE(FAILED(host.readImageFile(u"/nonexistent/left.png", &source)));
    EXPECT_EQ(source.path, u"/nonexistent/left.png");
}

} // namespace
} // namespace vm
