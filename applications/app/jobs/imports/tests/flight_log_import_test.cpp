// Flight logs and GPS tracks: text logs by order and by name, the priors
// handed to the inputs and taken back by Undo, and the positions a track
// gives each capture time.
#include "applications/app/jobs/imports/flight_log_import.h"

#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/core/text/date_time_parse.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace vm {
namespace {

// Works at two levels. The reader tests pass strings through memoryStream to readFlightLogText or
// readGpxTrack and look at the priors that come out, whose input member is an index into the paths
// or capture times handed in. The command tests go through runCommand, which writes the text to a
// file, executes the import on the fixture's inputs and returns the import's own result; the
// command stays in command_ for Undo and Redo. A format has to be read by readFlightLogFormat
// first, because it carries the columns, the choice between name and order, and the time settings.
constexpr char kByName[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                           "<X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser>";
// There is no Image column here, which is what makes readFlightLogFormat leave byName false, so
// that records are matched to inputs by position in the file.
constexpr char kByOrder[] = "<parser separator=\";\"><Longitude index=\"0\" format=\"degrees\"/>"
                            "<Latitude index=\"1\" format=\"degrees\"/><Altitude index=\"2\"/></parser>";

Holder<IStream> memoryStream(const std::string& text)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createMemoryStream64(stream.put(), text.size()));
    std::uint32_t written = 0;
    stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
    // Write leaves the stream position behind the last byte, so without the seek a reader would
    // find the end at once.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

class FlightLogImportTest : public testing::TempFolderTest {
protected:
    FlightLogImportTest() : TempFolderTest("vm-flight-log") {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Inputs 0 and 2 share a base name and differ in folder and extension, and input 1 is
        // written in lower case, so a name lookup has to ignore case and still tell the two
        // DJI_0001 files apart when the log says more.
        const char16_t* paths[] = {u"/survey/DJI_0001.JPG", u"/survey/dji_0002.jpg", u"/other/DJI_0001.tif"};
        for (int i = 0; i < 3; ++i) {
            Holder<testing::FeatureInput> input;
            // The extra parentheses keep the comma between the template arguments from splitting
            // the macro's own arguments.
            ASSERT_EQ(S_OK, (createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 320u, 240u, i)));
            input->path = paths[i];
            inputs_.push_back(input);
        }
        ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", utm_.put()));
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(sink_.put())));
    }

    // Execute is expected to answer S_OK even when the import fails. The outcome of the import is
    // asked for separately and returned, so a test can expect E_FAIL from it.
    HRESULT runCommand(const std::string& text, const char* parser, ICoordinateSystem* system)
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the command opens the file.
        std::ofstream(dir_ / "log.csv", std::ios::binary) << text;
        const std::u16string path = utf8ToUtf16((dir_ / "log.csv").string());
        // These are bare pointers; the references stay with inputs_, which outlives the command's
        // use in a test.
        std::vector<IImageInput*> inputs;
        for (auto& input : inputs_)
            inputs.push_back(input.get());
        EXPECT_EQ(S_OK, createFlightLogImportCommand(inputs, {"log", "cvs", parser, nullptr}, system, path.c_str(),
                                                     sink_.get(), command_.put()));
        // ASSERT macros return without a value and so can't be used in a function that returns an
        // HRESULT; this check keeps a failed creation from being dereferenced.
        if (!command_)
            return E_UNEXPECTED;
        EXPECT_EQ(S_OK, command_->Execute());
        HRESULT result = E_UNEXPECTED;
        EXPECT_EQ(S_OK, flightLogImportResult(command_.get(), &result));
        return result;
    }

    std::vector<Holder<testing::FeatureInput>> inputs_;
    Holder<ICoordinateSystem> utm_;
    Holder<testing::ErrorRecordingSink> sink_;
    Holder<IUndoableCommand> command_;
};

TEST_F(FlightLogImportTest, NamesFindInputsAndMissingOnesAreCounted)
{
    FlightLogFormat format;
    ASSERT_EQ(S_OK, readFlightLogFormat({"log", "cvs", kByName, nullptr}, format));
    EXPECT_TRUE(format.byName);
    std::vector<FlightLogPrior> priors;
    const std::vector<std::u16string> paths = {u"/survey/DJI_0001.JPG", u"/survey/dji_0002.jpg",
                                               u"/other/DJI_0001.tif"};
    // kImportMissingImages comes together with a filled list: the records that found an input are
    // still delivered.
    ASSERT_EQ(kImportMissingImages,
              readFlightLogText(memoryStream("DJI_0002,1,2,3\n/SURVEY/DJI_0001.jpg,4,5,6\nDJI_0001.TIF,7,8,9\n"
                                             "nowhere,0,0,0\nDJI_0009.JPG,0,0,0\n\n")
                                    .get(),
                                format, paths, nullptr, sink_.get(), priors));
    ASSERT_EQ(3u, priors.size());
    // Priors keep the order of the records, not of the inputs. DJI_0002 without folder or
    // extension finds dji_0002.jpg at index 1.
    EXPECT_EQ(1u, priors[0].input);
    EXPECT_EQ(0u, priors[1].input);
    // The base name alone would also fit input 0; the extension .TIF settles it for input 2.
    EXPECT_EQ(2u, priors[2].input);
    EXPECT_EQ(9.0, priors[2].position[2]);
    // The two records without an image, nowhere and DJI_0009.JPG, are counted into one message,
    // and the blank last line adds nothing to the count.
    ASSERT_EQ(1u, sink_->errors.size());
    EXPECT_NE(std::u16string::npos, sink_->errors[0].text.find(u"contains 2 images"));

    // An empty file imports nothing and succeeds; a non-finite number is a
    // syntax error.
    EXPECT_EQ(S_OK, readFlightLogText(memoryStream("").get(), format, paths, nullptr, nullptr, priors));
    // The vector still held three priors from the read above, so the reader has to clear it and
    // not append.
    EXPECT_TRUE(priors.empty());
    EXPECT_EQ(E_INVALIDARG,
              readFlightLogText(memoryStream("DJI_0002,1,2,1e999\n").get(), format, paths, nullptr, nullptr, priors));
}

TEST_F(FlightLogImportTest, OrderModeGivesRecordsToInputsInTurnAndDegreesInRadians)
{
    FlightLogFormat format;
    ASSERT_EQ(S_OK, readFlightLogFormat({"log", "cvs", kByOrder, nullptr}, format));
    EXPECT_FALSE(format.byName);
    const std::vector<std::u16string> paths = {u"a.jpg", u"b.jpg"};
    std::vector<FlightLogPrior> priors;
    // Longitude is column 0 and goes to position[0], latitude to position[1]. For the first
    // record, 10.5 degrees times pi / 180 gives 0.18326.
    ASSERT_EQ(S_OK, readFlightLogText(memoryStream("10.5;48.25;500\n11;48;501\n").get(), format, paths, nullptr,
                                      nullptr, priors));
    ASSERT_EQ(2u, priors.size());
    EXPECT_NEAR(0.18326, priors[0].position[0], 1e-5);
    EXPECT_DOUBLE_EQ(48.25 * std::numbers::pi / 180, priors[0].position[1]);
    EXPECT_EQ(1u, priors[1].input);
    // Three records meet two paths. In order mode a record with no input left fails the read,
    // while in name mode a record without an image is only counted.
    EXPECT_TRUE(FAILED(
        readFlightLogText(memoryStream("1;2;3\n1;2;3\n1;2;3\n").get(), format, paths, nullptr, nullptr, priors)));
}

TEST_F(FlightLogImportTest, UndoRestoresTheEarlierPriorsAndRedoSetsThemAgain)
{
    // The first nine numbers form an identity matrix and the last three are the position, so the
    // imported X, Y and height are looked for at indexes 9 to 11.
    const double earlier[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9};
    for (auto& input : inputs_)
        input->poseResult = S_OK; // as image inputs answer
    // Only input 1 has a prior beforehand. Undo is thus tested both ways: it must bring back the
    // old prior on input 1 and leave input 2 with none.
    inputs_[1]->setPosePrior(earlier, 0x80000003u, nullptr);
    ASSERT_EQ(S_OK, runCommand("dji_0001,500000,5300000,400\nDJI_0002,500010,5300010,410\n", kByName, utm_.get()));
    EXPECT_EQ(kFlightLogPriorFlags, inputs_[2]->posePriorFlags); // the later input with the name
    EXPECT_EQ(500000.0, inputs_[2]->posePrior[9]);
    EXPECT_EQ(410.0, inputs_[1]->posePrior[11]);
    EXPECT_EQ(utm_.get(), inputs_[1]->posePriorSystem.get());

    ASSERT_EQ(S_OK, command_->Undo());
    EXPECT_EQ(0u, inputs_[2]->posePriorFlags);
    EXPECT_EQ(0x80000003u, inputs_[1]->posePriorFlags);
    EXPECT_EQ(9.0, inputs_[1]->posePrior[11]);
    // The earlier prior was set without a system, so Undo has to put back null and not keep the
    // import's UTM system.
    EXPECT_EQ(nullptr, inputs_[1]->posePriorSystem.get());

    ASSERT_EQ(S_OK, command_->Redo());
    EXPECT_EQ(kFlightLogPriorFlags, inputs_[1]->posePriorFlags);
    EXPECT_EQ(410.0, inputs_[1]->posePrior[11]);
}

TEST_F(FlightLogImportTest, APositionTheSystemCannotHoldFailsTheImport)
{
    Holder<ICoordinateSystem> geographic;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", geographic.put()));
    // The record is longitude 10 and latitude 95. It reads as plain numbers, so the failure comes
    // from checking the position against the geographic system, whose latitudes end at 90 degrees.
    EXPECT_EQ(E_FAIL, runCommand("10;95;3\n", kByOrder, geographic.get()));
    EXPECT_EQ(0u, inputs_[0]->posePriorFlags);
}

// The points stand out of time order, one lacks a time, and a second segment follows. What counts
// is 10:00:00, 10:00:07 and 10:00:14 once sorted, two steps of 7 seconds that give the fractions
// in the interpolation test.
constexpr char kTrack[] = "<?xml version=\"1.0\"?><gpx><trk><trkseg>"
                          "<trkpt lat=\"48.0010\" lon=\"11.0010\"><ele>510</ele><time>2024-05-01T10:00:07Z</time>"
                          "</trkpt>"
                          "<trkpt lat=\"48.0000\" lon=\"11.0000\"><ele>500</ele><time>2024-05-01T10:00:00Z</time>"
                          "</trkpt>"
                          "<trkpt lat=\"48.5\" lon=\"11.5\"><ele>1</ele></trkpt>"
                          "<trkpt lat=\"48.0020\" lon=\"11.0030\"><ele>530</ele><time>2024-05-01T10:00:14Z</time>"
                          "</trkpt>"
                          "</trkseg><trkseg><trkpt lat=\"1\" lon=\"1\"><ele>1</ele><time>2024-05-01T10:00:20Z</time>"
                          "</trkpt></trkseg></trk></gpx>";

std::int64_t ticksOf(const char16_t* text)
{
    FILETIME time{};
    EXPECT_EQ(S_OK, parseDateTime(text, &time));
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

TEST(GpsTrackTest, FirstSegmentCompletePointsSortedByTime)
{
    std::vector<GpsTrackPoint> track;
    ASSERT_EQ(S_OK, readGpxTrack(memoryStream(kTrack).get(), track));
    // Of the four points in the first segment the one without a time is dropped, and the point of
    // the second segment is not read at all.
    ASSERT_EQ(3u, track.size());
    EXPECT_EQ(ticksOf(u"2024-05-01T10:00:00Z"), track[0].time);
    EXPECT_EQ(ticksOf(u"2024-05-01T10:00:14Z"), track[2].time);
    // Track positions are geocentric metres, while the file holds degrees and heights, so the
    // expected value passes through the same conversion, latitude first.
    const std::array<double, 3> first = geodeticToGeocentric(48.0, 11.0, 500.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(first[k], track[0].position[k], 1e-6);
    // The ellipsoid: the equator at the semi-major axis, the pole at b.
    EXPECT_NEAR(6378137.0, geodeticToGeocentric(0, 0, 0)[0], 1e-6);
    // At the pole z equals b = a * sqrt(1 - e^2), about 6356752.3 m.
    EXPECT_NEAR(6378137.0 * std::sqrt(1 - 0.006694380022900787), geodeticToGeocentric(90, 0, 0)[2], 1e-6);
    // A track whose only point has no time is a failure, not an empty success.
    EXPECT_EQ(E_FAIL, readGpxTrack(memoryStream("<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>3</ele>"
                                                "</trkpt></trkseg></trk></gpx>")
                                       .get(),
                                   track));
}

TEST(GpsTrackTest, CaptureTimesTakeTheTimeLinearPositionOrNothing)
{
    std::vector<GpsTrackPoint> track;
    ASSERT_EQ(S_OK, readGpxTrack(memoryStream(kTrack).get(), track));
    // FILETIME counts steps of 100 ns, so ten million of them make a second.
    const std::int64_t second = 10000000;
    const std::int64_t local = ticksOf(u"2024-05-01T12:00:00Z"); // two hours ahead of UTC
    FlightLogFormat format;
    ASSERT_EQ(S_OK, readFlightLogFormat({"track", "gpx", "<parser TimeZoneOffset=\"2\"/>", nullptr}, format));
    EXPECT_EQ(2.0, format.timeZoneOffsetHours);
    // With two hours taken off, the captures lie 3 s, 10 s, 15 s and 0 s after the first track
    // point, and the third has no time at all.
    const std::vector<std::optional<std::int64_t>> captures = {local + 3 * second, local + 10 * second, std::nullopt,
                                                               local + 15 * second, local};
    std::vector<FlightLogPrior> priors;
    // Capture 2 has no time and capture 3 lies one second past the last point at 14 s. Positions
    // are not extended beyond the track, so both go without a prior and the result reports missing
    // images.
    EXPECT_EQ(kImportMissingImages, trackPriors(track, format, captures, nullptr, priors));
    ASSERT_EQ(3u, priors.size());
    EXPECT_EQ(0u, priors[0].input);
    EXPECT_EQ(1u, priors[1].input);
    EXPECT_EQ(4u, priors[2].input);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(track[0].position[k] + 3.0 / 7.0 * (track[1].position[k] - track[0].position[k]),
                    priors[0].position[k], 1e-6);
        // Ten seconds is 3 s past the middle point at 7 s, so the fraction is again 3/7, now
        // between the second and third points.
        EXPECT_NEAR(track[1].position[k] + 3.0 / 7.0 * (track[2].position[k] - track[1].position[k]),
                    priors[1].position[k], 1e-6);
        // This capture falls exactly on the first point, which belongs to the track and is
        // returned unchanged.
        EXPECT_EQ(track[0].position[k], priors[2].position[k]);
    }

    // Auto adjustment moves the earliest capture onto the first point.
    ASSERT_EQ(S_OK, readFlightLogFormat(
                        {"track", "gpx", "<parser TimeAutoAdjust=\"true\" TimeZoneOffset=\"5\"/>", nullptr}, format));
    // Unadjusted, these times would miss the track by hours. Auto adjustment maps 100 s to
    // 10:00:00 and so 114 s to 10:00:14, the last point, whatever the zone offset says.
    EXPECT_EQ(S_OK, trackPriors(track, format, {local + 100 * second, local + 114 * second}, nullptr, priors));
    ASSERT_EQ(2u, priors.size());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(track[0].position[k], priors[0].position[k]);
        EXPECT_NEAR(track[2].position[k], priors[1].position[k], 1e-6);
    }
}

TEST(FlightLogFormatTest, ReadersAndRequiredColumns)
{
    FlightLogFormat format;
    // An unknown reader gets a code of its own, apart from the E_INVALIDARG of a description that
    // lacks a needed column, here the altitude.
    EXPECT_EQ(E_NOTIMPL, readFlightLogFormat({"x", "kml", "<parser/>", nullptr}, format));
    EXPECT_EQ(E_INVALIDARG,
              readFlightLogFormat({"x", "cvs", "<parser><X index='0'/><Y index='1'/></parser>", nullptr}, format));
    // A gpx format needs no columns, and time settings left out mean no offset and no adjustment.
    ASSERT_EQ(S_OK, readFlightLogFormat({"x", "gpx", "<parser/>", nullptr}, format));
    EXPECT_TRUE(format.gpx);
    EXPECT_EQ(0.0, format.timeZoneOffsetHours);
    EXPECT_FALSE(format.timeAutoAdjust);
}

} // namespace
} // namespace vm
