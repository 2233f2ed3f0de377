// The image and pixel format choice over scripted encoder lists: the
// proposal on first use, the pixel format remembered per image format,
// stale indices settled when the choice is filled, and the rows' list
// values.
#include "applications/ui/panels/image_format_choice.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/settings/testing/recording_combo_filler.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Drives the image and pixel format choice with encoder lists from lambdas and two property sets:
// `store` holds the chosen indices, and `user` holds the pixel format remembered per image format.
// fill() comes first, as it reads the encoders and settles what is stored. A test then writes an
// index into the store and calls onKeyChanged, the way a row does, and compares the stored values,
// the names and the recorded broadcasts. Indices count positions in the lists, so the order of
// standardEncoders() decides most expected numbers.
constexpr GUID kBmp = makeGuid("0AF1D87E-FCFE-4188-BDEB-A7906471CBE3");
constexpr GUID kJpeg = makeGuid("19E4A5AA-5662-4FC5-A0C0-1758028E1057");
constexpr GUID kTiff = makeGuid("163BCC30-E2E9-4F0B-961D-A3E9FDB788A3");
constexpr GUID kBgr24 = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90C");
constexpr GUID kGray8 = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC908");
constexpr GUID kRgba64 = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC916");

// The remembered keys are built from this image key, so the long names in the tests below start
// with it.
constexpr char16_t kImageKey[] = u"MvsMeshExportTexImgFormat";
constexpr char16_t kPixelKey[] = u"MvsMeshExportTexPixFormat";

// One scripted encoder. The order of `pixels` matters, because the stored pixel value is a
// position in it.
struct Encoder {
    GUID container;
    const char16_t* extension;
    const char16_t* description;
    std::vector<std::pair<GUID, const char16_t*>> pixels;
};

// Fills a fixed array whose size is taken from its type. Text longer than N - 1 units is cut to
// leave room for the end mark.
template <std::size_t N>
void copyField(char16_t (&field)[N], const char16_t* text)
{
    const std::u16string value(text);
    value.copy(field, N - 1);
    // copy() writes no terminator. It belongs after the units really copied, which is the shorter
    // of the text and N - 1.
    field[std::min(value.size(), N - 1)] = 0;
}

// bmp (BGRA second), jpg (no BGRA), png (BGRA second), tiff, a second png.
std::vector<Encoder> standardEncoders()
{
    // The positions 0 to 4 are used throughout. The first png is at 2 with BGRA at 1, jpg has no
    // BGRA, tif has it first, and the second png shows that the first match is the one proposed.
    return {
        {kBmp, u"bmp", u"Bitmap", {{kBgr24, u"24bpp BGR"}, {kBgra32PixelFormat, u"32bpp BGRA"}}},
        {kJpeg, u"jpg", u"JPEG", {{kBgr24, u"24bpp BGR"}, {kGray8, u"8bpp Gray"}}},
        {kPngContainerFormat,
         u"png",
         u"Portable Network Graphics",
         {{kBgr24, u"24bpp BGR"}, {kBgra32PixelFormat, u"32bpp BGRA"}, {kRgba64, u"64bpp RGBA"}}},
        {kTiff, u"tif", u"TIFF", {{kBgra32PixelFormat, u"32bpp BGRA"}, {kRgba64, u"64bpp RGBA"}}},
        {kPngContainerFormat, u"png", u"Second PNG", {{kGray8, u"8bpp Gray"}}},
    };
}

// Sorts broadcasts into setting changes and the rest, so a test can check both what was announced
// and that nothing else was.
class Broadcasts final : public testing::AppEventsStub<Broadcasts> {
public:
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged) {
            // The data is read as a SettingChange for this code alone; for the others it may be
            // something else.
            const auto* change = static_cast<SettingChange*>(data);
            // The key is copied, so it can be compared after the broadcast has ended. The store is
            // a plain pointer, kept to compare addresses.
            changes.emplace_back(change->store, change->key);
        } else {
            others.push_back(code);
        }
    }
    std::vector<std::pair<IPropertySet*, std::u16string>> changes;
    std::vector<std::uint32_t> others;
};

using Filler = testing::RecordingComboFiller;

class ImageFormatChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        ASSERT_EQ(S_OK, createPropertySet(user.put()));
        events = Holder<Broadcasts>(new Broadcasts);
    }

    // Both lambdas hold their own copy of the encoders, so the choice can use them after this
    // call. The first one also uses the fixture and must not be called after it is gone.
    ImageFormatChoice choice(std::vector<Encoder> encoders = standardEncoders())
    {
        ImageFormatChoiceServices services;
        services.userSettings = user;
        services.events.retain(events.get());
        services.lists.encoders = [this, encoders](GrowableArray<ImageEncoderEntry>& out) {
            ++encoderReads;
            // The flag is looked at when the list is read, not when the choice is built.
            if (failEncoders)
                return E_FAIL;
            for (const Encoder& e : encoders) {
                // Starts as all zeros, so fields that the test does not set have a known value.
                ImageEncoderEntry entry{};
                entry.container = e.container;
                copyField(entry.extension, e.extension);
                copyField(entry.description, e.description);
                VM_RETURN_IF_FAILED(out.push(entry));
            }
            return S_OK;
        };
        services.lists.pixelFormats = [encoders](const GUID& container, GrowableArray<PixelFormatEntry>& out) {
            // The list is found by container, so the second png gets the pixel formats of the
            // first. Its own single entry is never reached.
            for (const Encoder& e : encoders) {
                if (e.container != container)
                    continue;
                for (const auto& [format, name] : e.pixels) {
                    PixelFormatEntry entry{};
                    entry.format = format;
                    copyField(entry.name, name);
                    VM_RETURN_IF_FAILED(out.push(entry));
                }
                return S_OK;
            }
            // An unknown container gives an empty list and success, not a failure.
            return S_OK;
        };
        return ImageFormatChoice(std::move(services));
    }

    // Chooses an image format in the dialog: the row writes, the change
    // is passed on.
    void chooseImage(ImageFormatChoice& c, std::int32_t index)
    {
        // The index must be in the store before the call, since onKeyChanged is handed the key and
        // not the value.
        ASSERT_EQ(S_OK, store->SetInt32(kImageKey, index));
        ASSERT_EQ(S_OK, c.onKeyChanged(kImageKey));
    }
    void choosePixel(ImageFormatChoice& c, std::int32_t index)
    {
        // Same order as for the image format: write first, then report.
        ASSERT_EQ(S_OK, store->SetInt32(kPixelKey, index));
        ASSERT_EQ(S_OK, c.onKeyChanged(kPixelKey));
    }
    std::u16string valueText(const ImageFormatChoice& c, const char16_t* key)
    {
        // The answer arrives as a raw pointer that carries a reference. attach() takes that
        // reference over without adding one, so it is released with the holder.
        IString* text = nullptr;
        RowQuery query;
        query.store = store.get();
        query.key = key;
        query.kind = kRowQueryValueText;
        query.result = &text;
        EXPECT_EQ(S_OK, c.onRowQuery(query));
        StringHolder answer;
        answer.attach(text);
        return stringText(answer) ? stringText(answer) : u"";
    }

    Holder<IPropertySet> store;
    Holder<IPropertySet> user;
    Holder<Broadcasts> events;
    // Counts how often the encoder list was asked for, to show that a fill for keys alone does not
    // ask.
    int encoderReads = 0;
    bool failEncoders = false;
};

TEST_F(ImageFormatChoiceTest, FirstUseProposesTheFirstPngWithBgraWrittenAsUnsigned)
{
    ImageFormatChoice c = choice();
    // Both stores are empty here, so the proposal rests on the lists alone.
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), store->GetType(kImageKey));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), store->GetType(kPixelKey));
    // png stands at position 2, and 32-bit BGRA at position 1 of its pixel formats.
    EXPECT_EQ(2u, store->GetUInt32(kImageKey, 99));
    EXPECT_EQ(1u, store->GetUInt32(kPixelKey, 99));
    EXPECT_EQ(u"png", c.chosenExtension());
    EXPECT_EQ(u"Portable Network Graphics", c.chosenDescription());
    EXPECT_EQ(u"32bpp BGRA", c.chosenPixelFormatName());
    ImageEncoderEntry image{};
    PixelFormatEntry pixel{};
    ASSERT_EQ(S_OK, c.getChosenFormats(image, pixel));
    EXPECT_EQ(kPngContainerFormat, image.container);
    EXPECT_EQ(kBgra32PixelFormat, pixel.format);
    // An encoder without 32-bit BGRA defaults to its first pixel format.
    EXPECT_EQ(0u, c.defaultPixelIndex(1));
    // tif gives 0 for another reason than jpg: BGRA is the first entry of its list.
    EXPECT_EQ(0u, c.defaultPixelIndex(3));
    // A fill writes its proposal without announcing it.
    EXPECT_TRUE(events->changes.empty());
}

TEST_F(ImageFormatChoiceTest, EachImageFormatGetsBackThePixelFormatLastChosenWithIt)
{
    ImageFormatChoice c = choice();
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    chooseImage(c, 1); // jpg: never chosen, so its default
    // The fill had left 1, the BGRA of png. For jpg the value is set to 0, since its list has no
    // BGRA.
    EXPECT_EQ(0, store->GetInt32(kPixelKey, -1));
    // The image key was written by the row, so the choice announces just the pixel key, which it
    // wrote itself.
    ASSERT_EQ(1u, events->changes.size());
    EXPECT_EQ(store.get(), events->changes[0].first);
    EXPECT_EQ(kPixelKey, events->changes[0].second);

    // Remembered in the user settings under the extension, as a signed number, apart from the
    // store that holds the current choice.
    choosePixel(c, 1);
    EXPECT_EQ(u"8bpp Gray", c.chosenPixelFormatName());
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::Int32),
              user->GetType(u"MvsMeshExportTexImgFormat_jpg_lstUsedPixFVal"));
    EXPECT_EQ(1, user->GetInt32(u"MvsMeshExportTexImgFormat_jpg_lstUsedPixFVal", -1));

    // No pixel format was picked for png so far, so it gets its default. The next line picks one,
    // and the last return to png brings that one back.
    chooseImage(c, 2);
    EXPECT_EQ(u"32bpp BGRA", c.chosenPixelFormatName());
    choosePixel(c, 2);
    chooseImage(c, 1);
    EXPECT_EQ(u"8bpp Gray", c.chosenPixelFormatName());
    chooseImage(c, 2);
    EXPECT_EQ(u"64bpp RGBA", c.chosenPixelFormatName());
    // One for each of the four image changes. The pixel choices add none.
    EXPECT_EQ(4u, events->changes.size());
    EXPECT_TRUE(events->others.empty());

    // Other keys are not the choice's.
    EXPECT_EQ(S_FALSE, c.onKeyChanged(u"MvsMeshExportNormals"));
    EXPECT_EQ(4u, events->changes.size());
}

TEST_F(ImageFormatChoiceTest, StaleIndicesAreSettledAndWrittenBackWhenFilled)
{
    // A stored value: signed or unsigned, or missing.
    struct Stored {
        // Wide enough for signed and unsigned 32-bit values and for the mark of a missing one.
        std::int64_t value;
        bool asUnsigned = false;
    };
    constexpr std::int64_t kMissing = INT64_MIN;
    struct Case {
        const char* name;
        Stored image;
        Stored pixel;
        std::uint32_t wantImage;
        std::uint32_t wantPixel;
        const char16_t* pixelName;
    };
    // When the image index is replaced by the proposal, the pixel index goes with it: -4 with 2
    // becomes 2 with 1, although 2 would fit png's list of three. When the image index is good, it
    // stays and just the pixel index falls back, as with 1 and 7, which become 1 and 0.
    const Case cases[] = {
        {"image index past the list", {9}, {0}, 2, 1, u"32bpp BGRA"},
        {"negative image index", {-4}, {2}, 2, 1, u"32bpp BGRA"},
        {"pixel index past its list", {1, true}, {7}, 1, 0, u"24bpp BGR"},
        {"pixel index past BGRA's list", {0}, {5, true}, 0, 1, u"32bpp BGRA"},
        {"missing pixel index", {3}, {kMissing}, 3, 0, u"32bpp BGRA"},
        {"both in their lists", {3}, {1}, 3, 1, u"64bpp RGBA"},
    };
    const auto put = [&](const char16_t* key, const Stored& stored) {
        // Leaves the key out of the store, which was cleared just before.
        if (stored.value == kMissing)
            return;
        if (stored.asUnsigned)
            ASSERT_EQ(S_OK, store->SetUInt32(key, static_cast<std::uint32_t>(stored.value)));
        else
            ASSERT_EQ(S_OK, store->SetInt32(key, static_cast<std::int32_t>(stored.value)));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(S_OK, store->Clear());
        put(kImageKey, k.image);
        put(kPixelKey, k.pixel);
        // A new choice for each case, so no list or key is carried over.
        ImageFormatChoice c = choice();
        ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
        EXPECT_EQ(k.wantImage, store->GetUInt32(kImageKey, 99));
        EXPECT_EQ(k.wantPixel, store->GetUInt32(kPixelKey, 99));
        EXPECT_EQ(k.pixelName, c.chosenPixelFormatName());
        EXPECT_NE(kUndefinedFormatText, c.chosenDescription());
        EXPECT_NE(kUndefinedFormatText, valueText(c, kPixelKey));
        ImageEncoderEntry image{};
        PixelFormatEntry pixel{};
        // After the fill both indices can be resolved, so the call must succeed in every case.
        EXPECT_EQ(S_OK, c.getChosenFormats(image, pixel));
    }
}

TEST_F(ImageFormatChoiceTest, AFormatNamedByItsExtensionBecomesItsIndex)
{
    // The extension matches without regard to case: the list has it in small letters.
    ASSERT_EQ(S_OK, store->SetString(kImageKey, u"JPG"));
    // Position 1 is valid in the list of jpg and therefore survives the fill. Falling back would
    // give 0, the 24-bit format.
    ASSERT_EQ(S_OK, store->SetInt32(kPixelKey, 1));
    ImageFormatChoice c = choice();
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), store->GetType(kImageKey));
    EXPECT_EQ(1u, store->GetUInt32(kImageKey, 99));
    EXPECT_EQ(u"8bpp Gray", c.chosenPixelFormatName());

    // An unknown name, an empty text and a number in text form.
    const std::pair<const char16_t*, std::uint32_t> texts[] = {{u"webp", 2}, {u"", 2}, {u"3", 3}};
    for (const auto& [text, index] : texts) {
        ASSERT_EQ(S_OK, store->SetString(kImageKey, text));
        // The same choice is filled again, which has to settle the new text just as a first fill
        // would.
        ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
        EXPECT_EQ(index, store->GetUInt32(kImageKey, 99)) << utf16ToUtf8(text);
        EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), store->GetType(kImageKey));
    }
}

TEST_F(ImageFormatChoiceTest, ARememberedIndexOutsideTheListGivesTheDefault)
{
    // The list of tif has two entries, so 12 cannot be used even though it was remembered.
    ASSERT_EQ(S_OK, user->SetInt32(u"MvsMeshExportTexImgFormat_tif_lstUsedPixFVal", 12));
    ImageFormatChoice c = choice();
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    chooseImage(c, 3);
    // The default of tif is its BGRA at position 0.
    EXPECT_EQ(0, store->GetInt32(kPixelKey, -1));
    EXPECT_EQ(u"32bpp BGRA", c.chosenPixelFormatName());
}

TEST_F(ImageFormatChoiceTest, IndicesOutsideTheListsShowUndefinedAndWriteNothing)
{
    // Without a png encoder nothing is proposed.
    ImageFormatChoice c = choice({standardEncoders()[1]});
    // Filling still succeeds; having nothing to propose is not a failure.
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    EXPECT_FALSE(store->Contains(kImageKey));
    EXPECT_FALSE(store->Contains(kPixelKey));
    EXPECT_EQ(kUndefinedFormatText, c.chosenExtension());
    EXPECT_EQ(kUndefinedFormatText, c.chosenDescription());
    EXPECT_EQ(kUndefinedFormatText, c.chosenPixelFormatName());
    ImageEncoderEntry image{};
    PixelFormatEntry pixel{};
    // Both outputs must be resolved for success, so the caller gets an error and no half-filled
    // pair.
    EXPECT_EQ(E_UNEXPECTED, c.getChosenFormats(image, pixel));

    // A change made after the fill that leaves the list is not followed.
    ASSERT_EQ(S_OK, store->SetInt32(kImageKey, 5));
    EXPECT_EQ(S_FALSE, c.onKeyChanged(kImageKey));
    // 0 would be a valid position in the list of jpg, but the image index is still 5, so there is
    // no list to choose from.
    ASSERT_EQ(S_OK, store->SetInt32(kPixelKey, 0));
    EXPECT_EQ(S_FALSE, c.onKeyChanged(kPixelKey));
    EXPECT_FALSE(store->Contains(kPixelKey) && store->GetInt32(kPixelKey, -1) != 0);
    EXPECT_TRUE(events->changes.empty());
    // This is the key that an empty extension would give; it must not appear in the settings.
    EXPECT_FALSE(user->Contains(u"MvsMeshExportTexImgFormat__lstUsedPixFVal"));
    EXPECT_EQ(kUndefinedFormatText, valueText(c, kImageKey));

    // A pixel index left past the list after the fill is not remembered.
    ImageFormatChoice full = choice();
    // The store still holds image index 5, which is also past the five standard entries 0 to 4.
    // The fill therefore settles on png before the pixel index is changed.
    ASSERT_EQ(S_OK, full.fill(store.get(), kImageKey, kPixelKey, false));
    // png has three pixel formats, so 9 is past the end.
    ASSERT_EQ(S_OK, store->SetInt32(kPixelKey, 9));
    EXPECT_EQ(S_FALSE, full.onKeyChanged(kPixelKey));
    EXPECT_FALSE(user->Contains(u"MvsMeshExportTexImgFormat_png_lstUsedPixFVal"));
    EXPECT_EQ(kUndefinedFormatText, full.chosenPixelFormatName());
}

TEST_F(ImageFormatChoiceTest, KeysOnlyReadsNoListAndAFailingListEndsTheFill)
{
    ImageFormatChoice c = choice();
    // The last argument asks for the keys alone: they are taken over, and neither the lists nor
    // the store are touched.
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, true));
    EXPECT_EQ(0, encoderReads);
    EXPECT_FALSE(store->Contains(kImageKey));
    EXPECT_EQ(kImageKey, c.imageKey());
    EXPECT_EQ(kPixelKey, c.pixelKey());
    EXPECT_EQ(kUndefinedFormatText, c.chosenDescription());

    failEncoders = true;
    ImageFormatChoice failing = choice();
    EXPECT_EQ(E_FAIL, failing.fill(store.get(), kImageKey, kPixelKey, false));
    // The list failed before anything was written, so the store is still empty.
    EXPECT_FALSE(store->Contains(kImageKey));
    // The encoder list would still fail with E_FAIL, so this code shows that the store is checked
    // first.
    EXPECT_EQ(E_INVALIDARG, failing.fill(nullptr, kImageKey, kPixelKey, false));
}

TEST_F(ImageFormatChoiceTest, TheRowsListTheFormatsAndThePixelFormatsOfTheChosenOne)
{
    ImageFormatChoice c = choice();
    ASSERT_EQ(S_OK, c.fill(store.get(), kImageKey, kPixelKey, false));
    Holder<Filler> filler(new Filler);
    RowQuery query;
    query.store = store.get();
    query.key = kImageKey;
    query.kind = kRowQueryFillChoices;
    // The result field takes pointers of different kinds, so the filler is cast to the interface
    // under which the receiver reads it.
    query.result = static_cast<IComboFiller*>(filler.get());
    ASSERT_EQ(S_OK, c.onRowQuery(query));
    // Each pair is the text shown and the value stored for it, which is the position in the list.
    // The second png is offered too, although it is not proposed.
    const std::vector<std::pair<std::u16string, std::int32_t>> formats = {
        {u"Bitmap", 0}, {u"JPEG", 1}, {u"Portable Network Graphics", 2}, {u"TIFF", 3}, {u"Second PNG", 4}};
    EXPECT_EQ(formats, filler->items);

    // The filler adds to what it has, so it is emptied before the next query.
    filler->items.clear();
    chooseImage(c, 1);
    query.key = kPixelKey;
    // Asked after jpg was chosen, so the answer comes from its list and not from that of png.
    ASSERT_EQ(S_OK, c.onRowQuery(query));
    const std::vector<std::pair<std::u16string, std::int32_t>> pixels = {{u"24bpp BGR", 0}, {u"8bpp Gray", 1}};
    EXPECT_EQ(pixels, filler->items);
    EXPECT_EQ(u"JPEG", valueText(c, kImageKey));
    EXPECT_EQ(u"24bpp BGR", valueText(c, kPixelKey));

    // Other keys and kinds are left to the page.
    query.key = u"calexImageLayerOptions";
    // S_FALSE says that the query was not answered here, so the caller can go on with its own
    // handling.
    EXPECT_EQ(S_FALSE, c.onRowQuery(query));
    query.key = kImageKey;
    query.kind = kRowQueryChoicesClosed;
    EXPECT_EQ(S_FALSE, c.onRowQuery(query));
}

TEST(ImageFormatChoiceKeyTest, TheRememberedKeyJoinsTheImageKeyAndTheExtension)
{
    // The parts are joined by underscores. With the image key in front, two pages that use the
    // same extension remember their pixel formats apart from each other.
    EXPECT_EQ(u"MvsMeshExportTexImgFormat_png_lstUsedPixFVal",
              rememberedPixelFormatKey(u"MvsMeshExportTexImgFormat", u"png"));
    EXPECT_EQ(u"calexUndistortImageFormat_jpg_lstUsedPixFVal",
              rememberedPixelFormatKey(u"calexUndistortImageFormat", u"jpg"));
}

} // namespace
} // namespace vm
