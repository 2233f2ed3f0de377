// The image rows of camera exports: the "Layer" row's list values and the
// suffix it keeps, the rows set up for one export over images with layers
// beside them, and the page's row events passed on to the rows.
#include "applications/ui/panels/image_format_rows.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/string_object.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "applications/ui/settings/testing/recording_combo_filler.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Counts the stores of the layer suffix.
class CountingStore final : public PropertySet {
public:
    // Counts the call before passing it on to the base, so the value still lands in the store.
    // Writes of an unchanged value count as well, which is what lets a test tell a needless
    // rewrite from none.
    HRESULT SetValue(const char16_t* key, const PropertyValue& value) override
    {
        if (std::u16string_view(key) == kImageLayerSuffixKey)
            ++suffixWrites;
        return PropertySet::SetValue(key, value);
    }
    int suffixWrites = 0;
};

using Filler = testing::RecordingComboFiller;

using Items = std::vector<std::pair<std::u16string, std::int32_t>>;

// The result pointer is untyped, and the kind decides what it must point to: the address of an
// IString pointer for a text query, an IComboFiller for a list query.
RowQuery queryOf(const char16_t* key, std::uint32_t kind, void* result)
{
    RowQuery query;
    query.key = key;
    query.kind = kind;
    query.result = result;
    return query;
}

// The display request's text, through any handler of row events.
template <class Handler>
std::u16string shownText(Handler&& handler, const char16_t* key, HRESULT expected = S_OK)
{
    // Starts as null, so a handler that declines the query leaves nothing to release and the
    // function returns an empty string. The handler's own return code is checked against
    // `expected`, which callers set to S_FALSE for keys nobody answers.
    IString* text = nullptr;
    RowQuery query = queryOf(key, kRowQueryValueText, &text);
    EXPECT_EQ(expected, handler(kAppEventRowQuery, &query));
    StringHolder answer;
    answer.attach(text);
    return stringText(answer) ? stringText(answer) : u"";
}

// Asks a handler to fill a list and returns the entries in the order they were added, as pairs of
// text and value.
template <class Handler>
Items listed(Handler&& handler, const char16_t* key)
{
    Holder<Filler> filler(new Filler);
    // The cast to the interface comes before the conversion to void*. The receiver can only cast
    // back to IComboFiller, and the address of that base need not be the address of the whole
    // filler.
    RowQuery query = queryOf(key, kRowQueryFillChoices, static_cast<IComboFiller*>(filler.get()));
    EXPECT_EQ(S_OK, handler(kAppEventRowQuery, &query));
    // Returns a copy, so the list outlives the filler that the holder releases here.
    return filler->items;
}

// Drives the layer row alone: the options are written by hand instead of being found on disk. The
// store and the options are shared by the helpers, so a choice put in the store is what the next
// row event sees.
class LayerRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        ASSERT_EQ(S_OK, (createObject<IPropertySet, CountingStore>(store.put())));
        // Both holders refer to one store, so the writes made through the options are the ones
        // counting() reports.
        options.store = store;
        options.firstEntryName = u"Input images";
        options.layers = {{u"_mask.png", 2}, {u".depth.exr", 1}};
    }
    // The cast holds only because SetUp created the store as a CountingStore.
    CountingStore& counting() { return *static_cast<CountingStore*>(store.get()); }
    HRESULT event(std::uint32_t code, void* data) { return onImageLayerRowEvent(options, code, data); }

    Holder<IPropertySet> store;
    ImageLayerOptions options;
};

TEST_F(LayerRowTest, TheListIsTheInputImagesThenTheSuffixesInTheOrderFound)
{
    // Value 0 is taken by the input images, so the layer at index i has the value i + 1:
    // ".depth.exr" at index 1 is listed as 2. The number of images per layer, 2 and 1 here, plays
    // no part in the list.
    const Items want = {{u"Input images", 0}, {u"_mask.png", 1}, {u".depth.exr", 2}};
    EXPECT_EQ(want, listed([&](std::uint32_t c, void* d) { return event(c, d); }, kImageLayerOptionsKey));
}

TEST_F(LayerRowTest, TheShownLayerKeepsItsSuffixAndWritesItOnlyWhenItDiffers)
{
    const auto handler = [&](std::uint32_t c, void* d) { return event(c, d); };
    struct Case {
        std::int32_t chosen;
        const char16_t* name;
        const char16_t* suffix;
    };
    // With two layers the valid choices are 0 to 2. Both 3 and -1 fall back to the first entry and
    // an empty suffix. The order matters for the count below: the first three rows each change the
    // stored suffix, and the last two find it already empty.
    const Case cases[] = {
        {2, u".depth.exr", u".depth.exr"}, {1, u"_mask.png", u"_mask.png"},
        {3, u"Input images", u""}, // beyond the layers
        {-1, u"Input images", u""},        {0, u"Input images", u""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chosen);
        ASSERT_EQ(S_OK, store->SetInt32(kImageLayerOptionsKey, k.chosen));
        // Taken after the choice is stored, so the difference covers only the two display requests
        // that follow.
        const int before = counting().suffixWrites;
        EXPECT_EQ(k.name, shownText(handler, kImageLayerOptionsKey));
        // The default "?" tells a missing key from a stored empty suffix, which would otherwise
        // look alike.
        EXPECT_EQ(std::u16string(k.suffix), store->GetString(kImageLayerSuffixKey, u"?"));
        // Shown again (the grid asks after every announced change): no
        // second write, or the grid would refresh for ever.
        EXPECT_EQ(k.name, shownText(handler, kImageLayerOptionsKey));
        // One write when the suffix differs from the stored one and none when it matches, so the
        // bound is at most one rather than exactly one.
        EXPECT_LE(counting().suffixWrites - before, 1);
    }
    // Five choices, of which the last three share the empty suffix.
    EXPECT_EQ(3, counting().suffixWrites);

    // A missing suffix is written even when it would be empty.
    ASSERT_EQ(S_OK, store->Remove(kImageLayerSuffixKey));
    EXPECT_EQ(u"Input images", shownText(handler, kImageLayerOptionsKey));
    EXPECT_EQ(4, counting().suffixWrites);
    EXPECT_TRUE(store->Contains(kImageLayerSuffixKey));
}

TEST_F(LayerRowTest, OtherEventsKeysAndKindsAreLeftAlone)
{
    // The result pointers are null in these queries, so a call must be turned away before anything
    // is written through them. In turn they have a foreign key, a kind the row does not serve, the
    // right query under the wrong event, and no query at all.
    RowQuery query = queryOf(u"calexUndistFitMode", kRowQueryValueText, nullptr);
    EXPECT_EQ(S_FALSE, event(kAppEventRowQuery, &query));
    query = queryOf(kImageLayerOptionsKey, kRowQueryChoicesClosed, nullptr);
    EXPECT_EQ(S_FALSE, event(kAppEventRowQuery, &query));
    query = queryOf(kImageLayerOptionsKey, kRowQueryValueText, nullptr);
    EXPECT_EQ(S_FALSE, event(kAppEventSettingChanged, &query));
    EXPECT_EQ(S_FALSE, event(kAppEventRowQuery, nullptr));
    EXPECT_EQ(0, counting().suffixWrites);
}

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Sets up real files in a temporary folder, two image inputs that point at them and a component
// with one camera for each. Beside A.jpg lie "_mask.png" and ".depth.exr", beside B.jpg only
// "_mask.png", so the expected counts are 2 and 1.
class UndistortedRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Clearing it first removes what an earlier process with the same id may have
        // left, which would otherwise be found as extra layers.
        folder = fs::temp_directory_path() / ("vm-image-rows-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(inputs.put())));
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        // The files hold a single letter and no image data: what counts here is their names beside
        // the images.
        for (const char* name : {"A.jpg", "A_mask.png", "A.depth.exr", "B.jpg", "B_mask.png"})
            std::ofstream(folder / name) << "x";
        const char* images[] = {"A.jpg", "B.jpg"};
        for (std::int32_t i = 0; i < 2; ++i) {
            Holder<Input> input;
            // The input gets the full path, since the layers are looked for in the folder of the
            // image.
            ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), utf8ToUtf16((folder / images[i]).string()).c_str(),
                                                        64, 48, i)));
            inputs->inputs.push_back(input);
        }
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 2, 0, 0, 0, table.get(), component.put()));
        // Camera c names input c, so the exported cameras lead to A.jpg and B.jpg. The inputs have
        // to be in the list in that same order.
        for (std::uint32_t c = 0; c < 2; ++c) {
            CameraRecord camera{};
            camera.intrinsics.focal = 1;
            camera.intrinsics.aspect = 1;
            camera.inputIndex = c;
            ASSERT_EQ(S_OK, component->setCamera(c, camera));
        }
    }
    void TearDown() override { fs::remove_all(folder); }

    // Keyed by suffix so that a comparison does not depend on the order in which the file system
    // lists the folder.
    static std::map<std::u16string, std::uint32_t> layerCounts(const ImageFormatRows& rows)
    {
        std::map<std::u16string, std::uint32_t> out;
        for (const ImageLayer& layer : rows.layers.layers)
            out[layer.suffix] = layer.count;
        return out;
    }

    fs::path folder;
    Holder<Inputs> inputs;
    Holder<IComponent> component;
    Holder<IPropertySet> store;
};

TEST_F(UndistortedRowsTest, UndistortedImagesOfferTheLayersOfTheExportedCameras)
{
    ImageFormatRows rows;
    ASSERT_EQ(S_OK, initUndistortedImageRows(rows, store.get(), component.get(), inputs.get(), nullptr, true));
    // A's folder is searched first; the order inside it is the folder's.
    EXPECT_EQ(layerCounts(rows), (std::map<std::u16string, std::uint32_t>{{u"_mask.png", 2}, {u".depth.exr", 1}}));
    // The default of -1 is neither answer, so a key that was not written fails the check as well.
    EXPECT_EQ(1, store->GetInt32(u"calexInputHasLayers", -1));
    // The format rows were filled: the proposal is written.
    EXPECT_TRUE(store->Contains(kUndistortImageFormatKey));
    ImageFormatSelection chosen;
    ASSERT_EQ(S_OK, readImageFormatSelection(rows, chosen));
    EXPECT_EQ(kPngContainerFormat, chosen.container);
    EXPECT_EQ(kBgra32PixelFormat, chosen.pixelFormat);
    EXPECT_EQ(u"png", chosen.extension);

    // A disabled image counts only when disabled cameras are exported.
    inputs->inputs[0]->flags = 0x1;
    // The same rows are set up again, so the layers found before must be replaced and not added
    // to. With A.jpg out, only B_mask.png is left: the mask count drops from 2 to 1 and
    // ".depth.exr" goes.
    ASSERT_EQ(S_OK, initUndistortedImageRows(rows, store.get(), component.get(), inputs.get(), nullptr, true));
    EXPECT_EQ(layerCounts(rows), (std::map<std::u16string, std::uint32_t>{{u"_mask.png", 1}}));
    ASSERT_EQ(S_OK, store->SetBool(u"calexExportDisabled", 1));
    ASSERT_EQ(S_OK, initUndistortedImageRows(rows, store.get(), component.get(), inputs.get(), nullptr, true));
    // Both suffixes are back although A.jpg is still flagged, because the store now asks for
    // disabled cameras.
    EXPECT_EQ(2u, rows.layers.layers.size());
}

TEST_F(UndistortedRowsTest, WithoutUndistortionThereIsNoCameraNoLayerAndNoList)
{
    ImageFormatRows rows;
    ASSERT_EQ(S_OK, initUndistortedImageRows(rows, store.get(), component.get(), inputs.get(), nullptr, false));
    EXPECT_TRUE(rows.layers.layers.empty());
    // The flag is written as 0 rather than left out, while the format key two lines down is not
    // written at all.
    EXPECT_EQ(0, store->GetInt32(u"calexInputHasLayers", -1));
    EXPECT_FALSE(store->Contains(kUndistortImageFormatKey));
    EXPECT_EQ(kUndistortImageFormatKey, rows.formats.imageKey());
    ImageFormatSelection chosen;
    // The rows know their key but have no format to choose from, so reading the selection fails
    // instead of giving a default.
    EXPECT_EQ(E_UNEXPECTED, readImageFormatSelection(rows, chosen));
}

TEST_F(UndistortedRowsTest, ThePagesRowEventsReachTheFormatAndTheLayerRows)
{
    ImageFormatChoiceServices services;
    ASSERT_EQ(S_OK, createPropertySet(services.userSettings.put()));
    // Taken before the services are moved into the rows. The raw pointer stays usable because the
    // rows hold the reference from then on.
    IPropertySet* user = services.userSettings.get();
    ImageFormatRows rows(std::move(services));
    ASSERT_EQ(S_OK, initUndistortedImageRows(rows, store.get(), component.get(), inputs.get(), nullptr, true));
    const auto handler = [&](std::uint32_t c, void* d) { return onImageFormatRowEvent(rows, c, d); };
    EXPECT_EQ(rows.formats.chosenDescription(), shownText(handler, kUndistortImageFormatKey));
    EXPECT_EQ(rows.formats.chosenPixelFormatName(), shownText(handler, kUndistortPixelFormatKey));
    EXPECT_EQ(u"Input images", shownText(handler, kImageLayerOptionsKey));
    // The order of the two suffixes is the folder's, so the expected list is built from the rows.
    // The values still follow the position: 1 and 2.
    const Items layers = {{u"Input images", 0}, {rows.layers.layers[0].suffix, 1}, {rows.layers.layers[1].suffix, 2}};
    EXPECT_EQ(layers, listed(handler, kImageLayerOptionsKey));
    EXPECT_EQ(rows.formats.formatCount(), listed(handler, kUndistortImageFormatKey).size());
    // A key that neither group of rows owns is answered with S_FALSE and no text.
    EXPECT_EQ(u"", shownText(handler, u"calexDownscale", S_FALSE));

    EXPECT_EQ(S_FALSE, onImageFormatRowChanged(rows, u"calexDownscale"));
    // A changed pixel format is remembered in the user's settings under a key that contains the
    // chosen format's extension, here png.
    EXPECT_EQ(S_OK, onImageFormatRowChanged(rows, kUndistortPixelFormatKey));
    EXPECT_TRUE(user->Contains(u"calexUndistortImageFormat_png_lstUsedPixFVal"));
}

TEST_F(UndistortedRowsTest, TheHooksShareOneSetOfRows)
{
    // The hooks are separate callables, yet what init sets up is visible to the others: the
    // selection fails before init and succeeds after it. Separate rows behind each hook would keep
    // failing.
    ImageRowHooks hooks;
    ASSERT_EQ(S_OK, createImageRowHooks(AppServices{}, hooks));
    ImageFormatSelection chosen;
    EXPECT_EQ(E_UNEXPECTED, hooks.selection(chosen));
    ASSERT_EQ(S_OK, hooks.init(store.get(), component.get(), inputs.get(), nullptr, true));
    ASSERT_EQ(S_OK, hooks.selection(chosen));
    EXPECT_EQ(u"png", chosen.extension);
    EXPECT_EQ(u"Input images", shownText(hooks.rowEvent, kImageLayerOptionsKey));
    // The entry for the input images plus the two suffixes.
    EXPECT_EQ(3u, listed(hooks.rowEvent, kImageLayerOptionsKey).size());
    // Without a user store a pixel format is not remembered.
    EXPECT_EQ(S_FALSE, hooks.keyChanged(kUndistortPixelFormatKey));
}

} // namespace
} // namespace vm
