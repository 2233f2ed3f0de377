// The measurement file reader: name and index matching, normalised
// positions, the index range, non-finite numbers, missing images and the
// normal end after blank lines.
#include "applications/app/jobs/imports/measurement_file_reader.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Four comma-separated columns: image, point name, x, y. The lower-case "name" in the format
// attribute makes the first column a file name.
constexpr char kByName[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                           "<PointName index=\"1\"/><X index=\"2\"/><Y index=\"3\"/></parser>";
// Differs from kByName only in the capital N of "Name". The comparison is case sensitive, so this
// parser reads the first column as an image index.
constexpr char kByIndex[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"Name\"/>"
                            "<PointName index=\"1\"/><X index=\"2\"/><Y index=\"3\"/></parser>";

// Records every log line and error.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    // The variadic arguments are dropped and only the format text is kept. The checks on whole log
    // lines below therefore hold only if the reader passes text that is already composed.
    HRESULT Log(TextOrStringId format, ...) override
    {
        // A string id travels in the same argument as a pointer and must not be read as text. It
        // is stored as an empty string, so the number of log lines still counts it.
        logs.emplace_back(isStringIdArgument(format) ? u"" : reinterpret_cast<const char16_t*>(format));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        errors.emplace_back(code, isStringIdArgument(message) ? u"" : reinterpret_cast<const char16_t*>(message));
        return S_OK;
    }
    // Clears the out pointer before failing, so a caller that ignores the result doesn't use a
    // stale sink.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    std::vector<std::u16string> logs;
    std::vector<std::pair<HRESULT, std::u16string>> errors;
};

class MeasurementFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<RecordingSink, RecordingSink>(sink_.put())));
        // Path, image id, width, height. The first and last entries share the base name IMG_0001
        // across different folders and extensions, and the third is taller than wide, so the tests
        // can tell which side scales the positions.
        images_ = {{u"/data/flight/IMG_0001.JPG", 10, 320, 240},
                   {u"/data/flight/img_0002.jpg", 11, 320, 240},
                   {u"/data/flight/Ímage 3.jpg", 12, 240, 320},
                   {u"C:\\photos\\IMG_0001.tif", 13, 400, 200}};
    }

    // Reads the format from the parser text, puts the measurement text into a memory stream and
    // runs the reader into list_. The sink is not cleared here, so a test that runs more than once
    // has to empty logs and errors itself.
    HRESULT run(const std::string& text, const char* parser)
    {
        MeasurementFormat format;
        const ImportFormatEntry entry{"m", "cvs", parser, nullptr};
        EXPECT_EQ(S_OK, readMeasurementFormat(entry, format));
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createMemoryStream64(stream.put(), text.size()));
        std::uint32_t written = 0;
        stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
        // The write leaves the position at the end; without the rewind the reader would find no
        // text at all.
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        // Each run gets a new list, so items() shows the records of the latest run alone. Use the
        // pointers from items() before the next run.
        EXPECT_EQ(S_OK, createMeasurementList(list_.put()));
        return readMeasurementFile(stream.get(), format, images_, sink_.get(), list_.get());
    }

    // The list hands out its records as one contiguous array; an empty list gives an empty vector.
    std::vector<MeasurementItem*> items()
    {
        MeasurementItem* first = nullptr;
        std::uint32_t count = 0;
        list_->items(&first, &count);
        std::vector<MeasurementItem*> out;
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(first + i);
        return out;
    }

    std::vector<MeasurementImage> images_;
    Holder<RecordingSink> sink_;
    Holder<IMeasurementList> list_;
};

TEST_F(MeasurementFileReaderTest, NamesMatchWithoutExtensionInAnyCaseAndLaterInputsWin)
{
    // The same image is named by base name, by file name and by full path in mixed case. The
    // leading comment line yields no record, and the blank lines at the end finish the file
    // without an error.
    ASSERT_EQ(S_OK, run("# image, point, x, y\nimg_0002,P1,320,0\nIMG_0002.JPG,P2,-10,120\n"
                        "/DATA/FLIGHT/IMG_0002.jpg,P3,160,120\n\xc3\x8dmage 3,P4,0,0\nimg_0001,P5,200,100\n\n\n",
                        kByName));
    const std::vector<MeasurementItem*> got = items();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(11u, got[0]->imageId);
    EXPECT_FLOAT_EQ(0.5f, got[0]->record.x); // x equal to the width is accepted
    // Both axes are centred on their own half side but divided by the larger side: (0 - 120) / 320
    // = -0.375 for the 320 x 240 image.
    EXPECT_FLOAT_EQ(-0.375f, got[0]->record.y);
    EXPECT_FLOAT_EQ((-10.0f - 160.0f) / 320.0f, got[1]->record.x); // negative pixels are kept
    EXPECT_FLOAT_EQ(0.0f, got[2]->record.x);
    EXPECT_EQ(12u, got[3]->imageId); // UTF-8 image name
    // For the 240 x 320 image the centre is 120 and the divisor is the height, 320.
    EXPECT_FLOAT_EQ(-120.0f / 320.0f, got[3]->record.x);
    EXPECT_EQ(13u, got[4]->imageId); // the later input with the same name wins
    EXPECT_EQ(std::u16string(u"P5"), stringText(got[4]->name));
    // Points are identified by name here, so the numeric id stays at -1.
    EXPECT_EQ(-1, got[4]->pointId);
    EXPECT_TRUE(sink_->errors.empty());
}

TEST_F(MeasurementFileReaderTest, IndicesInRangeOnly)
{
    // Four images allow indices 0 to 3. 3.9 is cut to 3, " 0 " is read despite its blanks, and
    // text that is no number falls back to the zero-based record counter, here 2. The last line
    // needs no line break.
    ASSERT_EQ(S_OK, run("3,P,1,1\n3.9,P,1,1\nnot a number,P,1,1\n 0 ,P,1,1", kByIndex));
    const std::vector<MeasurementItem*> got = items();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(13u, got[0]->imageId);
    EXPECT_EQ(13u, got[1]->imageId);
    EXPECT_EQ(12u, got[2]->imageId); // the record counter
    EXPECT_EQ(10u, got[3]->imageId);
    // 4 is the first index past the end. Good lines before or between the bad ones don't rescue
    // the file, and reading stops with a single error.
    for (const char* text : {"0,P,1,1\n-1,P,1,1\n", "4,P,1,1\n", "-0.5,P,1,1\n1,P,1,1\n-7,P,1,1\n"}) {
        sink_->errors.clear();
        EXPECT_EQ(E_UNEXPECTED, run(text, kByIndex)) << text;
        ASSERT_EQ(1u, sink_->errors.size()) << text;
        EXPECT_EQ(E_UNEXPECTED, sink_->errors[0].first);
        EXPECT_EQ(u"Index of file is out of range. Check your file or use filename input format.",
                  sink_->errors[0].second);
    }
}

TEST_F(MeasurementFileReaderTest, BadLinesFailWithTheirLineNumber)
{
    struct Case {
        const char* text;
        HRESULT expected;
        std::u16string error;
    };
    const Case cases[] = {
        {"", STRSAFE_E_END_OF_FILE, u"Invalid file format. Error has occurred at line 1."},
        {"# nothing\n\n", STRSAFE_E_END_OF_FILE, u"Invalid file format. Error has occurred at line 1."},
        {"img_0001,P,1,1\nimg_0001,P,1e999,1\n", E_INVALIDARG, u"Invalid file format. Error has occurred at line 2."},
        {"img_0001,P,1,1\nimg_0001,P,1,-1e999\n", E_INVALIDARG, u"Invalid file format. Error has occurred at line 2."},
        {"img_0001,P,1,1\nimg_0001,P,2\nimg_0001,Q,1,1\n", E_INVALIDARG,
         u"Invalid file format. Error has occurred at line 2."},
        {"img_0001,P,401,1\n", E_FAIL, u"Control point coordinates are out of range."},
    };
    for (const Case& c : cases) {
        sink_->errors.clear();
        EXPECT_EQ(c.expected, run(c.text, kByName)) << c.text;
        ASSERT_EQ(1u, sink_->errors.size()) << c.text;
        EXPECT_EQ(c.error, sink_->errors[0].second) << c.text;
    }
}

TEST_F(MeasurementFileReaderTest, MissingImagesAreNamedUpToNinetyNine)
{
    std::string text = "img_0001,P,1,1\n";
    for (int i = 0; i < 150; ++i)
        text += "unknown" + std::to_string(i) + ",P,1,1\n";
    EXPECT_EQ(kImportMissingImages, run(text, kByName));
    // Missing images change the result code but don't discard the records that matched.
    EXPECT_EQ(1u, items().size());
    // 99 lines name an image and the hundredth sums up the rest, so index 98 holds "unknown98" and
    // index 99 the summary.
    ASSERT_EQ(100u, sink_->logs.size());
    EXPECT_EQ(u"Import control point measurements warning: image \"unknown98\" was not found in the current scene.",
              sink_->logs[98]);
    EXPECT_EQ(u"...more than 100 images were not found in the current scene.", sink_->logs[99]);
    ASSERT_EQ(1u, sink_->errors.size());
    EXPECT_EQ(kImportMissingImages, sink_->errors[0].first);
    // The error gives the full count of 150, not the capped number of log lines.
    EXPECT_NE(std::u16string::npos, sink_->errors[0].second.find(u"150 images"));

    sink_->logs.clear();
    sink_->errors.clear();
    // Names are compared with their blanks, unlike indices, where " 0 " is accepted.
    EXPECT_EQ(kImportMissingImages, run("img_0001 ,P,1,1\n", kByName)); // a trailing blank does not match
    ASSERT_EQ(1u, sink_->errors.size());
    // A single missing image gets its own singular wording.
    EXPECT_NE(std::u16string::npos, sink_->errors[0].second.find(u"image which is not"));
}

TEST(MeasurementFormatTest, RequiredColumnsAndReader)
{
    MeasurementFormat format;
    // An unsupported reader name is refused even with a parser text that is valid otherwise.
    EXPECT_EQ(E_NOTIMPL, readMeasurementFormat({"m", "gpx", kByName, nullptr}, format));
    EXPECT_EQ(E_INVALIDARG,
              readMeasurementFormat(
                  {"m", "cvs", "<parser><Image index='0'/><X index='1'/><Y index='2'/></parser>", nullptr}, format));
    // The same format object is read twice, which shows that byName is set anew by each read in
    // both directions.
    ASSERT_EQ(S_OK, readMeasurementFormat({"m", "cvs", kByIndex, nullptr}, format));
    EXPECT_FALSE(format.byName); // "Name" with a capital selects index mode
    ASSERT_EQ(S_OK, readMeasurementFormat({"m", "cvs", kByName, nullptr}, format));
    EXPECT_TRUE(format.byName);
}

// Each UTF-16 unit of the input stands for one byte of the file. The bytes are decoded as UTF-8
// only if the whole field is valid, otherwise they stay as Latin-1 characters.
TEST(DecodeFieldTextTest, Utf8WhenValidElseLatin1)
{
    EXPECT_EQ(u"\u00cdmage", decodeFieldText(u"\u00c3\u008dmage"));
    EXPECT_EQ(u"\u00cdmage", decodeFieldText(u"\u00cdmage")); // a lone Latin-1 byte
    EXPECT_EQ(u"a\u00c3", decodeFieldText(u"a\u00c3")); // cut short
    EXPECT_EQ(u"\u00c0\u0080", decodeFieldText(u"\u00c0\u0080")); // overlong
    // A four-byte sequence becomes one code point beyond U+FFFF, stored as the surrogate pair D83D
    // DE00.
    EXPECT_EQ(u"\U0001F600", decodeFieldText(u"\u00f0\u009f\u0098\u0080"));
}

} // namespace
} // namespace vm
