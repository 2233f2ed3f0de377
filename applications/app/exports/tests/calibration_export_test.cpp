// The batch pieces of descriptor exports: the format choice, the writers
// by keyword, the export frame read from a settings store, and the
// control-point functions (ToDMS, pixel positions of measurements).
#include "applications/app/exports/calibration_export.h"
#include "applications/app/exports/control_point_functions.h"
#include "applications/core/streams/testing/byte_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

Holder<IExportFormatList> formats(const std::string& text)
{
    Holder<IStream> stream = testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    Holder<IExportFormatList> list;
    EXPECT_EQ(S_OK, createExportFormatList(stream.get(), "Calibration", list.put()));
    return list;
}

// The position of a format is its index: Geo 0, Cams 1, Own 2, Xyz 3, Short 4, Long 5. The tests
// use these numbers directly and inside remembered keys such as "*.txt1", so a new format belongs
// at the end.
const char kDescriptor[] = "<Calibration>"
                           "<format desc=\"Geo\" writer=\"cvs\" mask=\"*.geo\" requiresGeoref=\"1\">g</format>"
                           "<format desc=\"Cams\" writer=\"cvs\" mask=\"*.txt\">c</format>"
                           "<format desc=\"Own\" writer=\"vma\" mask=\"*.vmalign\">v</format>"
                           "<format desc=\"Xyz\" writer=\"xyz\" mask=\"*.xyz\">x</format>"
                           "<format desc=\"Short\" writer=\"cv\" mask=\"*.s\">s</format>"
                           "<format desc=\"Long\" writer=\"cvsx\" mask=\"*.l\">l</format>"
                           "</Calibration>";

TEST(BatchExportFormatTest, NamedFormatElseTheFirstOfferedAndGeoreferencedOnesOnlyWhenAllowed)
{
    const Holder<IExportFormatList> list = formats(kDescriptor);
    // One store serves all cases and a stored name stays in it. The rows without a name must
    // therefore come first; placed later, they would still see the previous name.
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    struct Case {
        const char16_t* name; // null: none stored
        // Geo is the first format but requires georeferencing. Without it the default moves on to
        // Cams, and asking for Geo by name fails instead of falling back.
        bool georeferenced;
        HRESULT hr;
        const char* desc;
    } cases[] = {
        {nullptr, false, S_OK, "Cams"},   {nullptr, true, S_OK, "Geo"}, {u"Own", false, S_OK, "Own"},
        {u"Geo", false, E_FAIL, nullptr}, {u"Geo", true, S_OK, "Geo"},  {u"Missing", true, E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        if (c.name) {
            ASSERT_EQ(S_OK, store->SetString(u"calexFileFormat", c.name));
        }
        ExportFormat format;
        EXPECT_EQ(c.hr, chooseBatchExportFormat(list.get(), store.get(), c.georeferenced, &format));
        if (c.desc) {
            EXPECT_STREQ(c.desc, format.desc);
        }
    }
}

TEST(BatchExportFormatTest, TheRememberedFileTypeIsTakenByMaskAndIndexWhenNoFormatIsNamed)
{
    const Holder<IExportFormatList> list = formats(kDescriptor);
    struct Case {
        const char16_t* named; // "calexFileFormat", null: none
        // A remembered key is the mask followed by the index: "*.vmalign2" is mask "*.vmalign" at
        // index 2, so Own. Both parts have to match. A key that leads nowhere falls back silently,
        // unlike an unknown format name, and a format name goes before the key.
        const char16_t* remembered;
        bool georeferenced;
        const char* desc;
    } cases[] = {
        {nullptr, u"", false, "Cams"},
        {nullptr, u"*.vmalign2", false, "Own"},
        {nullptr, u"*.txt1", true, "Cams"},
        {nullptr, u"*.geo0", true, "Geo"},
        // A hidden format, a key of another index and an unknown key leave
        // the first offered format.
        {nullptr, u"*.geo0", false, "Cams"},
        {nullptr, u"*.vmalign1", false, "Cams"},
        {nullptr, u"*.png7", true, "Geo"},
        {u"Own", u"*.txt1", false, "Own"},
    };
    for (const Case& c : cases) {
        // A new store for each case, so a name stored by one row can't decide the next.
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        if (c.named) {
            ASSERT_EQ(S_OK, store->SetString(u"calexFileFormat", c.named));
        }
        ExportFormat format;
        EXPECT_EQ(S_OK, chooseBatchExportFormat(list.get(), store.get(), c.georeferenced, &format, c.remembered));
        EXPECT_STREQ(c.desc, format.desc) << c.desc;
    }
}

TEST(BatchExportFormatTest, WriterKeywordsAreComparedWhole)
{
    const Holder<IExportFormatList> list = formats(kDescriptor);
    struct Case {
        // The indexes point into kDescriptor. 1 is "cvs" and 2 is "vma"; 3 is an unknown keyword,
        // while 4 ("cv") and 5 ("cvsx") are a shortened and a lengthened "cvs", which a prefix
        // comparison would let through.
        std::uint32_t index;
        HRESULT hr;
    } cases[] = {{1, S_OK}, {2, S_OK}, {3, E_NOTIMPL}, {4, E_NOTIMPL}, {5, E_NOTIMPL}};
    for (const Case& c : cases) {
        ExportFormat format;
        ASSERT_EQ(S_OK, list->GetFormat(c.index, &format));
        Holder<IFormatWriter> writer;
        EXPECT_EQ(c.hr, createFormatWriter(format, writer.put())) << format.writer;
        // A writer is handed out exactly when the call succeeds.
        EXPECT_EQ(c.hr == S_OK, static_cast<bool>(writer)) << format.writer;
    }
    // Only the template writer takes data providers.
    ExportFormat own;
    ASSERT_EQ(S_OK, list->GetFormat(2, &own));
    Holder<IFormatWriter> writer;
    ASSERT_EQ(S_OK, createFormatWriter(own, writer.put()));
    Holder<IProviderSink> sink;
    EXPECT_EQ(E_NOINTERFACE, writer->QueryInterface(IProviderSink::IID_, reinterpret_cast<void**>(sink.put())));
}

TEST(BatchExportFrameTest, MoveAndScaleComeFromTheStoreAndAZeroScaleIsRefused)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    // All counts are 0: the component is only a required argument here, and the move and scale
    // come from the store.
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put()));
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    // Keys that are not stored act as move 0 and scale 1, so (1, 2, 3) becomes (1 + 10, 2 * 2, 3)
    // = (11, 4, 3). No axis has both a move and a scale, so the test doesn't fix their order.
    ASSERT_EQ(S_OK, store->SetDouble(u"MvsExportMoveX", 10));
    ASSERT_EQ(S_OK, store->SetString(u"MvsExportScaleY", u"2")); // as a Configuration file may keep it
    ExportCoordinateSettings frame;
    ASSERT_EQ(S_OK, readExportCoordinateSettings(store.get(), component.get(), frame));
    EXPECT_EQ(kExportProjectFrame, frame.kind);
    Holder<IExportTransform> transform;
    ASSERT_EQ(S_OK, createExportTransform(transform.put(), frame, nullptr));
    double p[3] = {1, 2, 3};
    ASSERT_EQ(S_OK, transform->TransformPoint(p));
    EXPECT_NEAR(11, p[0], 1e-12);
    EXPECT_NEAR(4, p[1], 1e-12);
    EXPECT_NEAR(3, p[2], 1e-12);

    // Reading accepts the zero and returns S_OK; the refusal comes from createExportTransform.
    // Code that only reads the settings can't rely on the scales being usable.
    ASSERT_EQ(S_OK, store->SetDouble(u"MvsExportScaleZ", 0));
    ASSERT_EQ(S_OK, readExportCoordinateSettings(store.get(), component.get(), frame));
    Holder<IExportTransform> refused;
    EXPECT_EQ(E_INVALIDARG, createExportTransform(refused.put(), frame, nullptr));
}

TEST(ControlPointFunctionsTest, DegreesMinutesSecondsAndMeasurementPixels)
{
    struct Case {
        double value;
        // True only above zero, so 0 and -0.0 both give false. The parts carry no sign: -12.5 is
        // 12 degrees 30 minutes with the flag false. For 48.2084722, 0.2084722 * 60 = 12.508332
        // gives 12 minutes, and 0.508332 * 60 gives 30.49992 seconds.
        bool positive;
        std::uint32_t degrees, minutes;
        double seconds;
    } cases[] = {
        {48.2084722, true, 48, 12, 30.49992}, {-12.5, false, 12, 30, 0}, {0, false, 0, 0, 0}, {-0.0, false, 0, 0, 0}};
    for (const Case& c : cases) {
        const DmsParts parts = toDms(c.value);
        EXPECT_EQ(c.positive, parts.positive) << c.value;
        EXPECT_EQ(c.degrees, parts.degrees) << c.value;
        EXPECT_EQ(c.minutes, parts.minutes) << c.value;
        EXPECT_NEAR(c.seconds, parts.seconds, 1e-6) << c.value;
    }
    float x = 0, y = 0;
    // A measurement is relative to the image centre in units of the larger side, so 0, 0 lands on
    // 4000 / 2 and 3000 / 2.
    measurementPixel(0, 0, 4000, 3000, &x, &y);
    EXPECT_EQ(2000.0f, x);
    EXPECT_EQ(1500.0f, y);
    // x = -0.5 * 4000 + 3000 / 2 = -500 and y = 0.25 * 4000 + 4000 / 2 = 3000. Both axes use the
    // larger side 4000, and a position outside the image is not clamped.
    measurementPixel(-0.5f, 0.25f, 3000, 4000, &x, &y); // the larger side is the height
    EXPECT_EQ(-500.0f, x);
    EXPECT_EQ(3000.0f, y);
}

} // namespace
} // namespace vm
