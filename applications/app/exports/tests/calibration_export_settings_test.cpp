// The camera image settings of camera exports: the stored block, the
// record filled from a settings store for one export, the folder
// separator and the naming the image writer gets from a record.
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/camera_image_writer.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/imaging/codecs/wic_types.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vm {
namespace {

// Holds the characters of `text` without a terminator, so an empty string gives a stream of no
// bytes. Where the result is used as `streamOf(...).get()`, the string and the holder are
// temporaries that live until the end of the full expression, so they outlast the call that reads
// the stream.
Holder<IStream> streamOf(const std::string& text)
{
    return testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Null becomes an empty text, so a missing store value or an empty record array can be compared
// without a null check. The price is that a comparison with u"" can't tell null from empty.
std::u16string text16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The helpers that return a value check with EXPECT: ASSERT expands to a plain return and compiles
// only in void functions. A failed creation is recorded here and the caller still gets a holder.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

// Sets three flags and leaves the rest of the format at its defaults. With one argument the format
// demands neither a fixed principal point nor equal image sizes.
ExportFormat undistortingFormat(bool undistort, bool principal = false, bool equalResolution = false)
{
    ExportFormat format;
    format.flags[kFormatUndistortImages] = undistort;
    format.flags[kFormatUndistortPrincipal] = principal;
    format.flags[kFormatRequiresEqualResolution] = equalResolution;
    return format;
}

TEST(CalibrationExportBlockTest, AnEmptyBlockGivesTheDefaults)
{
    // An element without attributes, another root element and a stream without any bytes must all
    // succeed and give the same record: a missing block is not an error.
    for (const char* text : {"<CalibrationExportSettings/>", "<Other a=\"1\"/>", ""}) {
        Holder<ICalibrationExportSettings> settings;
        ASSERT_EQ(S_OK, createCalibrationExportSettingsFromStream(settings.put(), streamOf(text).get())) << text;
        const CalibrationExportRecord& r = *settings->GetSettings();
        EXPECT_EQ(r.container, GUID_ContainerFormatPng);
        EXPECT_EQ(r.pixelFormat, kBgra32PixelFormat);
        EXPECT_EQ(text16(r.extension), u"png");
        EXPECT_EQ(r.suffix[0], 0);
        // One sum stands for nine checks: the fields are unsigned, so it is 0 when each of them
        // is. A failure shows the total, not the field that caused it. These zeros differ from the
        // defaults of an empty settings store, where downscale and naming are 1.
        EXPECT_EQ(r.downscale + r.naming + r.fit + r.resolution + r.principal + r.maxPixels + r.background + r.width +
                      r.height,
                  0u);
        EXPECT_EQ(r.cutOut, 0.0f);
        EXPECT_EQ(r.undistort + r.exportUndistorted + r.exportDisabled, 0);
    }
}

TEST(CalibrationExportBlockTest, SavedFieldsReadBackAndTheFolderIsNeverStored)
{
    // The values set below differ from what an empty block gives, so a field left out on saving or
    // on reading comes back as its default and fails its comparison.
    CalibrationExportRecord r = defaultCalibrationExportRecord();
    r.container = GUID_ContainerFormatJpeg;
    r.pixelFormat = GUID_WICPixelFormat8bppGray;
    r.downscale = 3;
    r.naming = 5;
    r.fit = 2;
    r.resolution = 1;
    r.principal = 1;
    r.cutOut = 0.75f;
    r.maxPixels = 4000000;
    r.background = 0xFF102030u;
    r.width = 1920;
    r.height = 1080;
    r.undistort = 1;
    // The sizes are in bytes and include the terminator: "jpeg" is 4 + 1 units of 2 bytes = 10,
    // "_mask.png" is (9 + 1) * 2 = 20 and "/out/" is (5 + 1) * 2 = 12. A smaller count would leave
    // the old end of the array behind the text.
    std::memcpy(r.extension, u"jpeg", 10);
    std::memcpy(r.suffix, u"_mask.png", 20);
    std::memcpy(r.folder, u"/out/", 12);
    r.exportUndistorted = 1;
    r.exportDisabled = 1;
    Holder<ICalibrationExportSettings> settings;
    ASSERT_EQ(S_OK, createCalibrationExportSettings(settings.put(), r));
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, settings->Save(stream.get()));
    std::uint64_t size = 0;
    // Moving by 0 from the end reports the end position, which is the length of the saved text.
    // The stream has to go back to 0 before the read, or nothing would be read.
    stream->Seek(0, STREAM_SEEK_END, &size);
    std::string saved(size, '\0');
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    stream->Read(saved.data(), static_cast<std::uint32_t>(size), nullptr);
    EXPECT_EQ(saved.find("/out/"), std::string::npos) << saved;
    // Gives the check above its weight: an empty buffer, or one in a wider encoding, would also
    // lack "/out/".
    EXPECT_NE(saved.find("undistBackColor"), std::string::npos) << saved;

    // The read above left the position at the end. Without the rewind the reader would see an
    // empty stream, and that yields the defaults with S_OK, not an error.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Holder<ICalibrationExportSettings> read;
    ASSERT_EQ(S_OK, createCalibrationExportSettingsFromStream(read.put(), stream.get()));
    const CalibrationExportRecord& b = *read->GetSettings();
    EXPECT_EQ(b.container, r.container);
    EXPECT_EQ(b.pixelFormat, r.pixelFormat);
    EXPECT_EQ(b.downscale, 3u);
    EXPECT_EQ(b.naming, 5u);
    EXPECT_EQ(b.fit, 2u);
    EXPECT_EQ(b.resolution, 1u);
    EXPECT_EQ(b.principal, 1u);
    EXPECT_EQ(b.cutOut, 0.75f);
    EXPECT_EQ(b.maxPixels, 4000000u);
    EXPECT_EQ(b.background, 0xFF102030u);
    EXPECT_EQ(b.width, 1920u);
    EXPECT_EQ(b.height, 1080u);
    EXPECT_EQ(b.undistort, 1);
    EXPECT_EQ(text16(b.extension), u"jpeg");
    EXPECT_EQ(text16(b.suffix), u"_mask.png");
    // The second half of the folder rule: absent from the text and empty in the record read back,
    // although `r` had one.
    EXPECT_EQ(b.folder[0], 0);
    EXPECT_EQ(b.exportUndistorted, 1);
    EXPECT_EQ(b.exportDisabled, 1);
}

TEST(CalibrationExportBlockTest, AnOverlongExtensionInTheFileFailsTheRead)
{
    Holder<ICalibrationExportSettings> settings;
    // The extension has 17 characters. It has to fail the read as a whole, not come back
    // shortened, and no settings object may be handed out.
    const HRESULT hr = createCalibrationExportSettingsFromStream(
        settings.put(), streamOf("<CalibrationExportSettings undistortImagesExtension=\"abcdefghijklmnopq\"/>").get());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(settings);
}

TEST(CalibrationExportFolderTest, OneSeparatorIsAddedWhenMissingAndWhenItFits)
{
    // The capacity counts the terminator: capacity - 2 characters, one separator and the
    // terminator fill the buffer exactly. With one character more the folder itself would still
    // fit, but not its separator.
    const std::u16string fits(kExportFolderCapacity - 2, u'a');
    const std::u16string tooLong(kExportFolderCapacity - 1, u'a');
    struct Case {
        std::u16string folder;
        HRESULT hr;
        std::u16string buffer; // when 0
    } cases[] = {
        {u"", 0, u"/"},    {u"out", 0, u"out/"},   {u"out\\", 1, u""},
        {u"out/", 1, u""}, {fits, 0, fits + u"/"}, {tooLong, E_FAIL, u""},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so that an untouched buffer reads as an empty text in the S_FALSE
        // and E_FAIL rows.
        char16_t buffer[kExportFolderCapacity] = {};
        EXPECT_EQ(c.hr, appendFolderSeparator(c.folder.c_str(), buffer)) << c.folder.size();
        EXPECT_EQ(text16(buffer), c.buffer) << c.folder.size();
    }
}

TEST(CalibrationExportReadTest, WithoutUndistortionOnlyTheDisabledSwitchIsReadAndTheFolderIsLeftAlone)
{
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetString(u"calexFolder", u"out"));
    ASSERT_EQ(S_OK, store->SetBool(u"calexExportDisabled", 1));
    // Stored only to be ignored: without undistortion the record must not show this 4.
    ASSERT_EQ(S_OK, store->SetUInt32(u"calexDownscale", 4));
    CalibrationExportRecord r;
    // A field the function doesn't write would keep the 0x55 pattern and fail the comparison
    // below, so this proves the whole record is reset, not just the switch.
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(S_OK, readCalibrationExportSettings(store.get(), undistortingFormat(false), r, nullptr));
    CalibrationExportRecord expected{};
    expected.exportDisabled = 1;
    EXPECT_EQ(0, std::memcmp(&r, &expected, sizeof r));
    // The store keeps "out" as it is; the separator is written back only on the undistorting path.
    EXPECT_EQ(text16(store->GetString(u"calexFolder", nullptr)), u"out");
}

TEST(CalibrationExportReadTest, StoreDefaultsWithUndistortion)
{
    // Nothing is stored, so each value below is a fallback of the reader.
    Holder<IPropertySet> store = newStore();
    CalibrationExportRecord r{};
    ASSERT_EQ(S_OK, readCalibrationExportSettings(store.get(), undistortingFormat(true), r, nullptr));
    EXPECT_EQ(r.undistort, 1);
    EXPECT_EQ(r.container, GUID_ContainerFormatPng);
    EXPECT_EQ(r.pixelFormat, kBgra32PixelFormat);
    EXPECT_EQ(text16(r.extension), u"png");
    EXPECT_EQ(r.downscale, 1u);
    EXPECT_EQ(r.naming, 1u);
    EXPECT_EQ(r.fit, 2u);
    EXPECT_EQ(r.resolution, kImageSizeFit);
    // The record's value is the reverse of the stored switch: 1 while nobody asks for the
    // principal point, 0 once the store or the format does.
    EXPECT_EQ(r.principal, 1u);
    EXPECT_EQ(r.cutOut, 1.0f);
    EXPECT_EQ(r.width, 640u);
    EXPECT_EQ(r.height, 480u);
    EXPECT_EQ(r.suffix[0], 0);
    // No folder: nothing to write the images into.
    EXPECT_EQ(r.exportUndistorted, 0);
    EXPECT_EQ(r.exportDisabled, 0);
}

TEST(CalibrationExportReadTest, FormatRequirementsAndStoredValues)
{
    struct Case {
        const char* what;
        ExportFormat format;
        std::uint32_t storedResolution;
        // Row by row: a stored `true` gives principal 0, and so does a format that requires it
        // over a stored `false`. Equal resolution replaces the stored mode 0 with the custom size,
        // while a format without that demand keeps the stored mode, such as 2 in the third row.
        bool storedPrincipal;
        std::uint32_t resolution, principal;
    } cases[] = {
        {"stored", undistortingFormat(true), 0, false, 0, 1},
        {"principal asked", undistortingFormat(true), 0, true, 0, 0},
        {"principal required", undistortingFormat(true, true), 2, false, 2, 0},
        {"equal resolution required", undistortingFormat(true, false, true), 0, false, kImageSizeCustom, 1},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> store = newStore();
        ASSERT_EQ(S_OK, store->SetUInt32(u"calexUndistResMode", c.storedResolution));
        ASSERT_EQ(S_OK, store->SetBool(u"calexUndistPrincipal", c.storedPrincipal));
        ASSERT_EQ(S_OK, store->SetString(u"calexImageLayerSuffix", u"_hdr.tif"));
        ASSERT_EQ(S_OK, store->SetUInt32(u"calexUndistortNaming", 5));
        // All 32 bits set, above the range of a signed value, so the colour has to pass through
        // the store unsigned.
        ASSERT_EQ(S_OK, store->SetUInt32(u"calexUndistBackColor", 0xFFFFFFFFu));
        CalibrationExportRecord r{};
        ASSERT_EQ(S_OK, readCalibrationExportSettings(store.get(), c.format, r, nullptr)) << c.what;
        EXPECT_EQ(r.resolution, c.resolution) << c.what;
        EXPECT_EQ(r.principal, c.principal) << c.what;
        EXPECT_EQ(text16(r.suffix), u"_hdr.tif") << c.what;
        EXPECT_EQ(r.naming, 5u) << c.what;
        EXPECT_EQ(r.background, 0xFFFFFFFFu) << c.what;
    }
}

TEST(CalibrationExportReadTest, TheFolderGetsItsSeparatorInTheRecordAndTheStore)
{
    struct Case {
        const char16_t* stored;
        const char16_t* folder;
        // Undistorted images are exported only when this switch is on and, as the test of the
        // store defaults shows, a folder is there. The folder gets its separator either way, as
        // the last row shows.
        bool undistortedSwitch;
        std::uint8_t exportUndistorted;
    } cases[] = {
        {u"out", u"out/", true, 1},
        {u"out/", u"out/", true, 1},
        {u"out\\", u"out\\", true, 1},
        {u"out", u"out/", false, 0},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> store = newStore();
        ASSERT_EQ(S_OK, store->SetString(u"calexFolder", c.stored));
        // The first and the last row differ in this switch alone and expect different results, so
        // the key has to be spelled exactly as the reader looks it up.
        ASSERT_EQ(S_OK, store->SetBool(u"calexExportUndistoted", c.undistortedSwitch));
        CalibrationExportRecord r{};
        ASSERT_EQ(S_OK, readCalibrationExportSettings(store.get(), undistortingFormat(true), r, nullptr));
        EXPECT_EQ(text16(r.folder), c.folder);
        // The completed folder is written back, so a later read finds "out/" and adds nothing, as
        // in the second row. A backslash is kept and not turned into a slash.
        EXPECT_EQ(text16(store->GetString(u"calexFolder", nullptr)), c.folder);
        EXPECT_EQ(r.exportUndistorted, c.exportUndistorted);
    }
}

TEST(CalibrationExportReadTest, AStoredFolderAndSizeAreReadBackWithTheFormatsRequirements)
{
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, storeExportFolderAndSize(store.get(), u"/exports", 1024, 768, true, true));
    // The fallback 0 makes a key that was never stored fail the check.
    EXPECT_EQ(1u, store->GetUInt32(u"calexRequiresUndistortPrincipal", 0));
    EXPECT_EQ(1u, store->GetUInt32(u"calexRequiresEqualResolution", 0));
    CalibrationExportRecord r{};
    ASSERT_EQ(S_OK, readCalibrationExportSettings(store.get(), undistortingFormat(true, true, true), r, nullptr));
    EXPECT_EQ(text16(r.folder), u"/exports/");
    EXPECT_EQ(r.width, 1024u);
    EXPECT_EQ(r.height, 768u);
    EXPECT_EQ(r.resolution, kImageSizeCustom);
    EXPECT_EQ(r.principal, 0u);
    EXPECT_EQ(r.exportUndistorted, 1);
    // Follows the stored size one step further: the equal resolution demand made the mode custom,
    // and only that mode hands width and height on as the fixed size.
    CameraImageNaming naming;
    ASSERT_EQ(S_OK, cameraImageNamingFromRecord(r, u"cams", naming, nullptr));
    EXPECT_EQ(naming.fixedWidth, 1024u);
    EXPECT_EQ(naming.fixedHeight, 768u);
}

TEST(CalibrationExportReadTest, TextsThatDoNotFitAreRefusedNeverCut)
{
    // Both texts are one character too long, and `substr(1)` makes the longest that is accepted:
    // 127 for the suffix, capacity - 1 for the folder.
    const std::u16string longSuffix(128, u's');
    const std::u16string longFolder(kExportFolderCapacity, u'f');
    struct Case {
        const char16_t* key;
        std::u16string value;
        HRESULT hr;
    } cases[] = {
        {u"calexImageLayerSuffix", longSuffix, E_INVALIDARG},
        {u"calexImageLayerSuffix", longSuffix.substr(1), S_OK},
        {u"calexFolder", longFolder, E_INVALIDARG},
        {u"calexFolder", longFolder.substr(1), S_OK},
        {u"calexUndistortImageFormat", u"nosuchformat", E_FAIL},
        {u"calexUndistortImageFormat", u"99999", E_FAIL},
        {u"calexUndistortPixelFormat", u"99999", E_FAIL},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> store = newStore();
        ASSERT_EQ(S_OK, store->SetString(c.key, c.value.c_str()));
        CalibrationExportRecord r{};
        // A marker: if the read fails after some values were taken from the store, the caller's
        // record must still hold 77.
        r.naming = 77;
        Holder<testing::ErrorRecordingSink> progress;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(progress.put())));
        EXPECT_EQ(c.hr, readCalibrationExportSettings(store.get(), undistortingFormat(true), r, progress.get()))
            << c.value.size();
        if (FAILED(c.hr)) {
            EXPECT_EQ(r.naming, 77u) << "nothing copied out";
            // A failure is reported once, with the same code that is returned.
            ASSERT_EQ(progress->errors.size(), 1u);
            EXPECT_EQ(progress->errors[0].code, c.hr);
        }
    }
}

TEST(CalibrationExportReadTest, TheImageFormatIsChosenByIndexOrExtension)
{
    Holder<IPropertySet> store = newStore();
    ImageFormatSelection png;
    ASSERT_EQ(S_OK, readImageFormatSelection(store.get(), png));
    EXPECT_EQ(png.container, GUID_ContainerFormatPng);
    EXPECT_EQ(png.pixelFormat, kBgra32PixelFormat);

    ASSERT_EQ(S_OK, store->SetString(u"calexUndistortImageFormat", u"JPG"));
    ImageFormatSelection jpeg;
    ASSERT_EQ(S_OK, readImageFormatSelection(store.get(), jpeg));
    EXPECT_EQ(jpeg.container, GUID_ContainerFormatJpeg);
    // The stored "JPG" only selects the format; the extension comes back in the spelling of the
    // encoder list.
    EXPECT_EQ(jpeg.extension, u"jpg");

    // The index of the format found by name gives the same format.
    GrowableArray<ImageEncoderEntry> encoders;
    ASSERT_EQ(S_OK, listImageEncoders(encoders));
    for (std::uint64_t i = 0; i < encoders.size(); ++i) {
        // Replaces the text under the same key with a number, so the reader has to accept both
        // kinds. The number is a position in the encoder list, so its meaning depends on the order
        // of that list.
        ASSERT_EQ(S_OK, store->SetInt32(u"calexUndistortImageFormat", static_cast<std::int32_t>(i)));
        ImageFormatSelection byIndex;
        ASSERT_EQ(S_OK, readImageFormatSelection(store.get(), byIndex)) << i;
        EXPECT_EQ(byIndex.container, encoders[i].container) << i;
        EXPECT_EQ(byIndex.extension, text16(encoders[i].extension)) << i;
    }
}

// One format however its extension is cased; a prefix is another one.
TEST(CalibrationExportReadTest, ExtensionsMatchWholeButForCase)
{
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"jpg", u"JPG", true},   {u"Tif", u"tIF", true}, {u"", u"", true},
        {u"tif", u"tiff", false}, {u"png", u"", false},   {u"jpg", u"jpe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.same, sameImageExtension(c.a, c.b)) << utf16ToUtf8(c.a) << " / " << utf16ToUtf8(c.b);
        // Checked both ways round, since a comparison that stops at the end of its first text
        // would take "tif" for "tiff" but not the reverse.
        EXPECT_EQ(c.same, sameImageExtension(c.b, c.a)) << utf16ToUtf8(c.b) << " / " << utf16ToUtf8(c.a);
    }
}

TEST(CalibrationExportNamingTest, TheRecordGivesTheImageSizeAndNames)
{
    CalibrationExportRecord r = defaultCalibrationExportRecord();
    r.naming = 3;
    r.downscale = 2;
    r.width = 800;
    r.height = 600;
    std::memcpy(r.suffix, u"_m.png", 14);
    struct Case {
        std::uint32_t resolution;
        std::uint32_t fixedWidth, fixedHeight;
    } cases[] = {{kImageSizePreserve, 0, 0}, {kImageSizeCustom, 800, 600}, {kImageSizeFit, 0, 0}};
    for (const Case& c : cases) {
        r.resolution = c.resolution;
        CameraImageNaming naming;
        ASSERT_EQ(S_OK, cameraImageNamingFromRecord(r, u"cams", naming, nullptr));
        EXPECT_EQ(naming.mode, 3u);
        EXPECT_EQ(naming.downscale, 2u);
        EXPECT_EQ(naming.fixedWidth, c.fixedWidth);
        EXPECT_EQ(naming.fixedHeight, c.fixedHeight);
        EXPECT_EQ(naming.prefix, u"cams");
        EXPECT_EQ(naming.extension, u"png");
        EXPECT_EQ(naming.layerSuffix, u"_m.png");
    }
    CameraImageNaming naming;
    // The mode is still kImageSizeFit from the loop's last case, so the 128 characters of the
    // prefix are the only thing to refuse.
    EXPECT_EQ(E_INVALIDARG, cameraImageNamingFromRecord(r, std::u16string(128, u'p'), naming, nullptr));
    // The custom mode is set first because the other modes drop the stored size, and one pixel
    // over the limit would then not matter.
    r.resolution = kImageSizeCustom;
    r.width = kMaxCameraImageSide + 1;
    EXPECT_EQ(E_INVALIDARG, cameraImageNamingFromRecord(r, u"cams", naming, nullptr));
}

} // namespace
} // namespace vm
