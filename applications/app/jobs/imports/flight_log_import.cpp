/*
 * Gives images position priors taken from a flight log, as a command that can be undone and
 * redone. A delimited text file is matched to the images by name or by row order; a GPX track is
 * interpolated at each image's capture time. Both ways yield a list of input indices with
 * positions, which apply writes to the inputs while it saves the previous priors for revert. Rows
 * or inputs without a partner are counted, and kImportMissingImages then reports an import that
 * still went through.
 */
#include "applications/app/jobs/imports/flight_log_import.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/app/jobs/imports/image_name_keys.h"
#include "applications/app/jobs/imports/measurement_file_reader.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/date_time_parse.h"
#include "applications/core/text/text_scanner.h"
#include "applications/core/text/text_utilities.h"
#include "applications/core/xml/keyed_block.h"
#include "applications/core/xml/xml_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <unordered_map>

namespace vm {
namespace {

constexpr char16_t kSyntax[] = u"The selected file format does not match the file syntax.";
constexpr char16_t kInvalidPosition[] = u"The flight log position is not valid for the given coordinate system.";
constexpr char16_t kImageMissing[] = u"Flight log warning: image \"%s\" was not found in the current scene";
constexpr char16_t kNoTrackPosition[] = u"Flight log warning: input %d has no capture time within the track";
constexpr char16_t kMissing[] = u"The flight log contains %d images which are not in the current scene.\nPlease "
                                u"check the console for a complete list of images.";
constexpr char16_t kImported[] = u"Flight log imported successfully.";
constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kEccentricitySquared = 0.006694380022900787;
// Times are kept as FILETIME ticks of 100 nanoseconds, on the track as well as for the captures.
constexpr std::int64_t kTicksPerSecond = 10000000;

void reportMissing(IProgressReportCallback* progress, std::uint32_t missing)
{
    if (!progress)
        return;
    char16_t text[1024];
    // The limit is passed in bytes, 2048 for these 1024 characters. If the formatting fails,
    // nothing is reported.
    if (SUCCEEDED(formatWideBounded(text, sizeof text, kMissing, static_cast<int>(missing))))
        progress->ReportError(kImportMissingImages, textArgument(text), nullptr);
}

void logWithName(IProgressReportCallback* progress, const char16_t* format, const std::u16string& name)
{
    if (!progress)
        return;
    char16_t text[1024];
    if (SUCCEEDED(formatWideBounded(text, sizeof text, format, name.c_str())))
        progress->Log(textArgument(text));
}

// Filled by the scanner through byte offsets, so the members may change places, but their types
// must fit the field types that readFlightLogText assigns.
struct Row {
    StringHolder image;
    double position[3];
};

// The target of the keyed-block reader, which writes through the offsets listed in
// readFlightLogFormat; the member types must agree with the descriptors there.
struct TrackSettings {
    double timeZoneOffset;
    bool timeAutoAdjust;
};

// A whole text as a finite decimal number.
bool parseNumber(const char16_t* text, double* out)
{
    if (!text)
        return false;
    std::string narrow;
    for (const char16_t* p = text; *p; ++p) {
        // Characters outside ASCII are refused, since narrowing them could turn them into digits
        // that the text does not contain.
        if (*p > 0x7F)
            return false;
        narrow.push_back(static_cast<char>(*p));
    }
    const char* begin = narrow.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
        ++end;
    // Something must have been read, and nothing but white space may follow: "12.5 " passes and
    // "12.5m" does not. strtod also accepts "inf" and "nan", which the finite test turns away.
    if (end == begin || !end || *end || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// A missing child gives null, which parseNumber refuses and the test of the time text catches, so
// the track reader handles missing and unreadable values alike.
const char16_t* childText(XmlNode* node, const char* name)
{
    XmlNode* child = XmlReader::findXmlChild(name, node);
    return child ? variantText(child->value) : nullptr;
}

} // namespace

// Turns the format's description into settings for one of two readers: "gpx" needs only the time
// settings, "cvs" the column layout. Any other reader name answers E_NOTIMPL.
HRESULT readFlightLogFormat(const ImportFormatEntry& entry, FlightLogFormat& out)
{
    if (!entry.reader || !entry.format)
        return E_INVALIDARG;
    out = FlightLogFormat{};
    if (std::strcmp(entry.reader, "gpx") == 0) {
        out.gpx = true;
        // These values hold when the block does not set the keys: no offset and no automatic
        // adjustment.
        TrackSettings settings{0.0, false};
        static const FieldDescriptor kFields[] = {
            {"TimeZoneOffset", FieldDouble, 1, offsetof(TrackSettings, timeZoneOffset)},
            {"TimeAutoAdjust", FieldBool, 1, offsetof(TrackSettings, timeAutoAdjust)},
        };
        KeyedBlockReader reader;
        // The 2 is the number of entries in kFields and has to grow with it.
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor("parser\\", &settings, kFields, 2));
        const std::size_t length = std::strlen(entry.format);
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(createMemoryStream64(stream.put(), length));
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(entry.format, static_cast<std::uint32_t>(length), &written));
        // Writing leaves the position at the end of the stream, so without this step the reader
        // would find no text.
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        if (FAILED(reader.readKeyedBlock(stream.get())) || !std::isfinite(settings.timeZoneOffset))
            return E_UNEXPECTED;
        out.timeZoneOffsetHours = settings.timeZoneOffset;
        out.timeAutoAdjust = settings.timeAutoAdjust;
        return S_OK;
    }
    if (std::strcmp(entry.reader, "cvs") != 0)
        return E_NOTIMPL;
    // The second list ties Longitude to X and Latitude to Y, and the code below asks for X, Y and
    // Altitude alone.
    VM_RETURN_IF_FAILED(readDelimitedFormat(entry.format, {{"Image", 15}, {"X", 7}, {"Y", 7}, {"Altitude", 7}},
                                            {{"Longitude", "X"}, {"Latitude", "Y"}}, out.columns));
    for (const char* required : {"X", "Y", "Altitude"})
        if (!out.columns.column(required)->present())
            return E_INVALIDARG;
    const ImportColumn* image = out.columns.column("Image");
    // The Image column may be absent. Then, or when its format is neither of these two, byName
    // stays false and rows are matched to images by their order.
    out.byName = image->present() && (image->format == "name" || image->format == "name.ext");
    return S_OK;
}

// Each record yields at most one prior. A failure inside the loop leaves `out` empty, whereas
// unknown image names leave it filled and only change the result code.
HRESULT readFlightLogText(IStream* stream, const FlightLogFormat& format, const std::vector<std::u16string>& paths,
                          ICoordinateSystem* check, IProgressReportCallback* progress, std::vector<FlightLogPrior>& out)
{
    out.clear();
    if (!stream || format.gpx)
        return E_INVALIDARG;
    std::unordered_map<std::u16string, std::uint32_t> keys;
    // Maps a key made from each path to the index of that path; it is needed only when rows name
    // their images.
    if (format.byName)
        VM_RETURN_IF_FAILED(imageNameKeys(
            paths.size(), [&](std::size_t i) -> const std::u16string& { return paths[i]; }, keys));
    const DelimitedFormat& columns = format.columns;
    TextScanner scanner;
    VM_RETURN_IF_FAILED(scanner.initDelimited(stream, columns.comments.c_str(), columns.separators.c_str()));
    // Four slots are enough: three coordinates and the optional image name.
    DelimitedField fields[4];
    std::uint32_t count = 0;
    const char* coordinates[] = {"X", "Y", "Altitude"};
    for (int i = 0; i < 3; ++i) {
        const ImportColumn* column = columns.column(coordinates[i]);
        // Columns in degrees are read as angles, the others as plain numbers. The offset advances
        // by one double per coordinate, so Altitude (i = 2) lands 16 bytes into `position`.
        fields[count++] = {
            static_cast<std::uint32_t>(column->degrees() ? DelimitedFieldType::Angle : DelimitedFieldType::Double),
            column->index, static_cast<std::uint32_t>(offsetof(Row, position) + sizeof(double) * i)};
    }
    if (columns.column("Image")->present())
        fields[count++] = {static_cast<std::uint32_t>(DelimitedFieldType::TokenText), columns.column("Image")->index,
                           static_cast<std::uint32_t>(offsetof(Row, image))};

    std::uint32_t records = 0;
    std::uint32_t missing = 0;
    for (;;) {
        // A fresh row for every record, so no value of the previous one can carry over.
        Row row{};
        HRESULT hr = scanner.readDelimitedRecord(count, fields, &row);
        if (hr == STRSAFE_E_END_OF_FILE)
            break;
        // A number that is not finite is treated like a syntax error and takes the same way out
        // below.
        if (SUCCEEDED(hr))
            for (double value : row.position)
                if (!std::isfinite(value))
                    hr = E_INVALIDARG;
        // This code stands for a file that does not fit the chosen format and is reported with its
        // own message; other failures are passed on without one.
        if (hr == E_INVALIDARG) {
            if (progress)
                progress->ReportError(E_INVALIDARG, textArgument(kSyntax), nullptr);
            out.clear();
            return E_INVALIDARG;
        }
        if (FAILED(hr)) {
            out.clear();
            return hr;
        }
        // S_FALSE comes with a valid record that is also the last, so the row is still used and
        // the loop ends after it. The end-of-file code above comes without a record.
        const bool last = hr == S_FALSE;
        // A value of -1 means that no image belongs to this row; the row is then skipped without
        // ending the import.
        std::int64_t input = -1;
        VM_RETURN_IF_FAILED(answerOutOfMemory(
            [&] {
                if (format.byName) {
                    const std::u16string name = decodeFieldText(stringText(row.image));
                    // The lookup uses the name in ASCII upper case, so the keys made by
                    // imageNameKeys must have that form. The log line below shows the name before
                    // this change.
                    const auto found = keys.find(upperAscii(name));
                    if (found != keys.end()) {
                        input = found->second;
                    } else {
                        ++missing;
                        logWithName(progress, kImageMissing, name);
                    }
                } else {
                    // Matching by order refuses more rows than images: with three images the
                    // fourth row fails. Fewer rows are accepted, and the images left over get no
                    // prior.
                    if (records >= paths.size()) {
                        out.clear();
                        return E_INVALIDARG;
                    }
                    input = records;
                }
                if (input >= 0) {
                    if (check) {
                        // Converts a copy, because the conversion is only a test here: the prior
                        // keeps the log's own coordinates, and apply stores the coordinate system
                        // beside them.
                        double copy[3] = {row.position[0], row.position[1], row.position[2]};
                        const HRESULT converted = coordsys::storedPositionToCommon(check, copy);
                        // An infinite first coordinate also counts as a failed conversion, even
                        // when the call reports success.
                        if (FAILED(converted) || copy[0] == std::numeric_limits<double>::infinity()) {
                            if (progress)
                                progress->ReportError(FAILED(converted) ? converted : E_FAIL,
                                                      textArgument(kInvalidPosition), nullptr);
                            out.clear();
                            return E_FAIL;
                        }
                    }
                    // Two rows may name the same image. Both are kept, and as apply goes through
                    // them in order, the later one prevails.
                    out.push_back(
                        {static_cast<std::uint32_t>(input), {row.position[0], row.position[1], row.position[2]}});
                }
                return S_OK;
            },
            [&] { out.clear(); }));
        ++records;
        if (last)
            break;
    }
    if (missing == 0)
        return S_OK;
    reportMissing(progress, missing);
    return kImportMissingImages;
}

// Converts latitude, longitude and height above the ellipsoid to Cartesian coordinates from the
// earth's centre, in metres. `n` is the radius of curvature in the prime vertical. At 0, 0, 0 the
// sine is 0, `n` is 6378137 and the result is (6378137, 0, 0).
std::array<double, 3> geodeticToGeocentric(double latitudeDegrees, double longitudeDegrees, double height)
{
    const double phi = latitudeDegrees * std::numbers::pi / 180.0;
    const double lambda = longitudeDegrees * std::numbers::pi / 180.0;
    const double s = std::sin(phi);
    const double n = kSemiMajorAxis / std::sqrt(1.0 - kEccentricitySquared * s * s);
    return {(n + height) * std::cos(phi) * std::cos(lambda), (n + height) * std::cos(phi) * std::sin(lambda),
            ((1.0 - kEccentricitySquared) * n + height) * s};
}

// Collects the usable points of the track in order of time. Points with missing or unreadable
// values are left out, and only a track without a single usable point is a failure.
HRESULT readGpxTrack(IStream* stream, std::vector<GpsTrackPoint>& out)
{
    out.clear();
    if (!stream)
        return E_INVALIDARG;
    XmlReader reader;
    const HRESULT parsed = reader.parseXmlStream(stream);
    if (FAILED(parsed))
        return parsed;
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            // Starts at the first match and follows its siblings; the name test below passes over
            // other elements that stand between the points.
            for (XmlNode* node = reader.findXmlChild("gpx/trk/trkseg/trkpt"); node; node = node->next) {
                if (!node->name || std::u16string_view(stringText(node->name)) != u"trkpt")
                    continue;
                double lat = 0, lon = 0, ele = 0;
                // All three values are required, so a point without an elevation is skipped as
                // well. Longitudes up to 360 let tracks counted from 0 to 360 through.
                if (!parseNumber(childText(node, "lat"), &lat) || !parseNumber(childText(node, "lon"), &lon) ||
                    !parseNumber(childText(node, "ele"), &ele) || std::fabs(lat) > 90.0 || std::fabs(lon) > 360.0)
                    continue;
                const char16_t* timeText = childText(node, "time");
                FILETIME time{};
                if (!timeText || FAILED(parseDateTime(timeText, &time)))
                    continue;
                // The high half is widened before the shift, since shifting a 32-bit value by 32
                // is undefined.
                const std::int64_t ticks = static_cast<std::int64_t>(
                    (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
                out.push_back({ticks, geodeticToGeocentric(lat, lon, ele)});
            }
            return S_OK;
        },
        [&] { out.clear(); }));
    if (out.empty())
        return E_FAIL;
    // trackPriors searches by bisection and takes the first and last point as the time range, so
    // it depends on this order. Points with equal times keep their order in the file.
    std::stable_sort(out.begin(), out.end(),
                     [](const GpsTrackPoint& a, const GpsTrackPoint& b) { return a.time < b.time; });
    return S_OK;
}

// Shifts each capture time onto the track's clock and interpolates the position there. `track`
// must be sorted by time, and `captureTimes` needs one entry per input, because the entry's index
// becomes the input's index.
HRESULT trackPriors(const std::vector<GpsTrackPoint>& track, const FlightLogFormat& format,
                    const std::vector<std::optional<std::int64_t>>& captureTimes, IProgressReportCallback* progress,
                    std::vector<FlightLogPrior>& out)
{
    out.clear();
    if (track.empty())
        return E_FAIL;
    std::int64_t shift = 0;
    if (format.timeAutoAdjust) {
        std::optional<std::int64_t> earliest;
        for (const auto& time : captureTimes)
            if (time && (!earliest || *time < *earliest))
                earliest = time;
        // Puts the earliest capture on the start of the track: captured at 500 with a track from
        // 2000, the shift is 1500, and a capture at 700 lands on 2200. Without any capture time
        // the shift stays 0 and no input is placed.
        if (earliest)
            shift = track.front().time - *earliest;
    } else {
        const double ticks = format.timeZoneOffsetHours * 3600.0 * static_cast<double>(kTicksPerSecond);
        // Written as a negated comparison so that NaN is refused too. The bound lies below the
        // largest 64-bit integer, about 9.22e18, so the rounding below cannot overflow.
        if (!(std::fabs(ticks) < 9.0e18))
            return E_INVALIDARG;
        // The offset is taken off the capture time: 2 hours make 72,000,000,000 ticks to subtract.
        shift = -static_cast<std::int64_t>(std::llround(ticks));
    }
    std::uint32_t missing = 0;
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            for (std::uint32_t i = 0; i < captureTimes.size(); ++i) {
                const auto& capture = captureTimes[i];
                bool placed = false;
                if (capture) {
                    const std::int64_t t = *capture + shift;
                    // Nothing is extrapolated: a time before the first or after the last point
                    // leaves the input without a position.
                    if (t >= track.front().time && t <= track.back().time) {
                        // Finds the first point at or after t. The range test above guarantees
                        // that there is one, so `after` can be dereferenced.
                        auto after = std::lower_bound(
                            track.begin(), track.end(), t,
                            [](const GpsTrackPoint& p, std::int64_t v) { return p.time < v; });
                        std::array<double, 3> position = after->position;
                        // An exact hit takes the point's own position. Otherwise the point before
                        // it is earlier than t, so the divisor below is above zero.
                        if (after->time != t && after != track.begin()) {
                            const GpsTrackPoint& before = *(after - 1);
                            // The share of the way between the two points: t = 130 between 100 and
                            // 200 gives 0.3, and a coordinate going from 10 to 20 becomes 13.
                            const double f = static_cast<double>(t - before.time) /
                                             static_cast<double>(after->time - before.time);
                            for (int k = 0; k < 3; ++k)
                                position[k] = before.position[k] + f * (after->position[k] - before.position[k]);
                        }
                        out.push_back({i, position});
                        placed = true;
                    }
                }
                // Reached by inputs without a capture time as well as by those outside the track;
                // both are counted and logged by index.
                if (!placed) {
                    ++missing;
                    char16_t text[1024];
                    if (progress &&
                        SUCCEEDED(formatWideBounded(text, sizeof text, kNoTrackPosition, static_cast<int>(i))))
                        progress->Log(textArgument(text));
                }
            }
            return S_OK;
        },
        [&] { out.clear(); }));
    if (missing == 0)
        return S_OK;
    reportMissing(progress, missing);
    return kImportMissingImages;
}

namespace {

// Lets flightLogImportResult fetch the real outcome from a command it knows only as
// IUndoableCommand, because Invoke itself answers S_OK.
struct IFlightLogImportState : IUnknown {
    static constexpr IID IID_ = makeGuid("9B41D2E6-7C35-4A8F-B0E2-5D16C3A7F948");
    virtual HRESULT lastResult(HRESULT* result) = 0;
};

// The prior an input had before apply changed it. Zero flags with a null system stand for an input
// whose prior could not be read.
struct PriorChange {
    std::uint32_t input;
    double pose[12];
    std::uint32_t flags;
    Holder<ICoordinateSystem> system;
};

// Reads the log once in Invoke and keeps the priors, so Redo works without the file. Inputs,
// coordinate system and progress sink are held by reference for as long as the command lives.
class ImportFlightLogCommand final : public UndoableCommandObject<ImportFlightLogCommand, IFlightLogImportState> {
public:
    HRESULT init(const std::vector<IImageInput*>& inputs, const ImportFormatEntry& entry, ICoordinateSystem* system,
                 const char16_t* path, IProgressReportCallback* progress, const AppServices& services)
    {
        if (!path)
            return E_INVALIDARG;
        // The follow-up needs all four; with fewer the import runs as one
        // without an application.
        if (services.components && services.queues && services.events && services.project)
            services_ = services;
        // The format is read here and not in Invoke, so an unusable one already fails the creation
        // of the command.
        VM_RETURN_IF_FAILED(readFlightLogFormat(entry, format_));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            for (IImageInput* input : inputs) {
                if (!input)
                    return E_INVALIDARG;
                inputs_.emplace_back();
                inputs_.back().retain(input);
            }
            path_ = path;
            return S_OK;
        }));
        // Track positions are geocentric, so the caller's system is not used for them; only a
        // delimited log takes its coordinates in that system.
        if (format_.gpx)
            VM_RETURN_IF_FAILED(CreateCoordinateSystem(kGeocentricDefinition, system_.put()));
        else
            system_.retain(system);
        progress_.retain(progress);
        return S_OK;
    }

    // Reads, applies and records the outcome in result_. Only a usable import goes on to the
    // follow-up on component, events and project.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (progress_)
            progress_->BeginStage(kFlightLogImportStage, 1.0f);
        Holder<IStream> stream;
        HRESULT hr = createFileStream(stream.put(), path_.c_str(), 0);
        if (SUCCEEDED(hr))
            hr = read(stream.get());
        stream.reset();
        // Missing images do not hold back the others: the priors that were found are still
        // applied.
        if (SUCCEEDED(hr) || hr == kImportMissingImages) {
            const HRESULT applied = apply();
            // Only a failure replaces the code, so kImportMissingImages outlives a successful
            // apply.
            if (FAILED(applied))
                hr = applied;
        }
        result_ = hr;
        if (progress_) {
            progress_->EndStage(hr, nullptr);
            if (SUCCEEDED(hr) || hr == kImportMissingImages)
                progress_->Log(textArgument(kImported));
        }
        if ((SUCCEEDED(hr) || hr == kImportMissingImages) && services_) {
            // The current component's cameras read the priors afresh.
            services_.components->dropCachedComponent();
            // The posted call captures its own reference, so the events object stays alive even if
            // the command is gone by the time it runs.
            Holder<IAppEvents> events(services_.events);
            (void)postMainCall(*services_.queues.get(), [events] {
                (void)events->dispatchAppEvent(kAppEventInputsChanged, nullptr);
                return S_OK;
            });
            // Remembered before the project is marked, so that Undo can put the mark back.
            wasModified_ = services_.project->isProjectModified();
            if (!wasModified_)
                (void)services_.project->markProjectModified(true);
        }
        // Answers S_OK even after a failed import; callers learn the outcome through
        // flightLogImportResult.
        return S_OK;
    }

    HRESULT Undo() override
    {
        // Empties changes_ as well, so another Undo without a Redo in between writes no priors.
        revert();
        if (services_ && services_.project->isProjectModified() != wasModified_)
            (void)services_.project->markProjectModified(wasModified_);
        return S_OK;
    }
    HRESULT Redo() override
    {
        if (services_ && !services_.project->isProjectModified())
            (void)services_.project->markProjectModified(true);
        // After a failed read there are no priors and nothing to repeat. Otherwise apply saves the
        // present priors afresh, which gives the next Undo its data.
        if (priors_.empty())
            return S_OK;
        return apply();
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, u"ImportFlightLogCommand"));
        *out = name.detach();
        return S_OK;
    }
    HRESULT lastResult(HRESULT* result) override
    {
        if (!result)
            return E_POINTER;
        *result = result_;
        return S_OK;
    }

private:
    // Fills priors_ from either kind of log. Both branches build a list with one entry per input,
    // so the indices in the priors are valid for inputs_.
    HRESULT read(IStream* stream)
    {
        if (format_.gpx) {
            std::vector<GpsTrackPoint> track;
            VM_RETURN_IF_FAILED(readGpxTrack(stream, track));
            std::vector<std::optional<std::int64_t>> times;
            for (const auto& input : inputs_) {
                std::optional<std::int64_t> time;
                Holder<IImageMetadata> metadata;
                FILETIME capture{};
                // A capture time of zero counts as none, as does an input without metadata.
                if (SUCCEEDED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) &&
                    metadata && SUCCEEDED(metadata->getCaptureTime(&capture)) &&
                    (capture.dwHighDateTime || capture.dwLowDateTime))
                    time = static_cast<std::int64_t>((static_cast<std::uint64_t>(capture.dwHighDateTime) << 32) |
                                                     capture.dwLowDateTime);
                times.push_back(time);
            }
            return trackPriors(track, format_, times, progress_.get(), priors_);
        }
        std::vector<std::u16string> paths;
        // An input without a path still adds an empty entry; leaving it out would shift the
        // indices of all inputs after it.
        for (const auto& input : inputs_)
            paths.emplace_back(input->getPath() ? input->getPath() : u"");
        return readFlightLogText(stream, format_, paths, system_.get(), progress_.get(), priors_);
    }

    // Writes all priors or none: if one input refuses its prior, those written before it are put
    // back.
    HRESULT apply()
    {
        changes_.clear();
        for (const FlightLogPrior& prior : priors_) {
            IImageInput* input = inputs_[prior.input].get();
            PriorChange change{prior.input, {}, 0, {}};
            if (FAILED(input->getPosePrior(change.pose, &change.flags, change.system.put()))) {
                // A failed read may have left partial values, so the entry is reset to a clear "no
                // prior" before it is saved.
                std::fill(std::begin(change.pose), std::end(change.pose), 0.0);
                change.flags = 0;
                change.system.reset();
            }
            // Nine values of an identity rotation followed by the position, as a log row carries
            // no orientation here.
            const double pose[12] = {
                1, 0, 0, 0, 1, 0, 0, 0, 1, prior.position[0], prior.position[1], prior.position[2]};
            const HRESULT hr = input->setPosePrior(pose, kFlightLogPriorFlags, system_.get());
            if (FAILED(hr)) {
                // The refusing input is not in changes_ yet, because entries are added only after
                // a successful write.
                revert();
                return hr;
            }
            changes_.push_back(std::move(change));
        }
        return S_OK;
    }

    void revert()
    {
        // Goes backwards for inputs that were written twice. The first change saved the old prior,
        // the second the first row's; in reverse the old one is written last and stays.
        for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
            inputs_[it->input]->setPosePrior(it->pose, it->flags, it->system.get());
        changes_.clear();
    }

    AppServices services_;
    bool wasModified_ = false;
    std::vector<Holder<IImageInput>> inputs_;
    FlightLogFormat format_;
    Holder<ICoordinateSystem> system_;
    Holder<IProgressReportCallback> progress_;
    std::u16string path_;
    std::vector<FlightLogPrior> priors_;
    // Filled by apply and emptied by revert, so it is non-empty only while priors of this command
    // are in place.
    std::vector<PriorChange> changes_;
    HRESULT result_ = S_OK;
};

} // namespace

// The arguments are passed on to the command's init, so an unusable format, a null input or a null
// path makes the creation fail.
HRESULT createFlightLogImportCommand(const std::vector<IImageInput*>& inputs, const ImportFormatEntry& entry,
                                     ICoordinateSystem* system, const char16_t* path, IProgressReportCallback* progress,
                                     IUndoableCommand** out, const AppServices& services)
{
    return createObject<IUndoableCommand, ImportFlightLogCommand>(out, inputs, entry, system, path, progress, services);
}

HRESULT flightLogImportResult(IUndoableCommand* command, HRESULT* result)
{
    if (!command)
        return E_INVALIDARG;
    Holder<IFlightLogImportState> state;
    // A command of another kind lacks this interface and is answered like a null one.
    if (FAILED(command->QueryInterface(IFlightLogImportState::IID_, reinterpret_cast<void**>(state.put()))))
        return E_INVALIDARG;
    return state->lastResult(result);
}

} // namespace vm
