/*
 * Reads and writes the text formats of bundle problems and pose sets, and copies the parsed
 * records into the structures the solver works on. A cursor walks the text line by line; section
 * parsers take it in the fixed order of the format and stop at the first error with a line and a
 * reason. Counts are checked against the remaining text before memory is reserved. Conversion to
 * solver cameras comes after parsing, and linking comes last, because it stores pointers into
 * camera, sensor and depth storage that must then stay in place.
 */
#include "probe_ba_problem.h"

#include "applications/bundle/records/camera_model_type.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace vmprobe {
namespace {

// The shortest text each record can take, newline included: a count that
// asks for more records than the rest of the text can hold is refused
// before anything is allocated.
constexpr std::uint64_t kMinCameraLine = 60;
// Keyword, then a blank and a digit for each value, then the newline: 5 for "point", 12 for six
// values and 1 make 18.
constexpr std::uint64_t kMinPointLine = 18;
// Taken without the optional depth index: 3 for the keyword, 6 for three values and 1 for the
// newline.
constexpr std::uint64_t kMinObservationLine = 10;
// Seven values after a four-letter keyword: 4 + 14 + 1.
constexpr std::uint64_t kMinItemLine = 19;
constexpr std::uint64_t kMinPriorLine = 20;
// Twelve values after a six-letter keyword: 6 + 24 + 1.
constexpr std::uint64_t kMinSensorLine = 31;
constexpr std::uint64_t kMinMountLine = 12;
// A depth count of 0 is valid, so the shortest form is "depth 0 0 0" and its newline.
constexpr std::uint64_t kMinDepthLine = 12;
// The most depth values one file holds.
constexpr std::uint64_t kMaxBaDepthValues = 100000000;

// Cursor over text it does not own, so the text has to outlive it. It holds two views and two
// numbers, which makes a copy a cheap bookmark for looking ahead and going back. The value readers
// use up their token even when they refuse it, so a refused value cannot be tried again as another
// type.
class Reader {
public:
    Reader(const char* text, std::size_t length) : text_(text, length) {}

    // The next line without its newline (and a final carriage return).
    bool nextLine()
    {
        // A final newline does not yield one more empty line, and at the end of the text the line
        // count stays as it is.
        if (position_ >= text_.size())
            return false;
        const std::size_t end = text_.find('\n', position_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        line_ = text_.substr(position_, stop - position_);
        if (!line_.empty() && line_.back() == '\r')
            line_.remove_suffix(1);
        position_ = stop == text_.size() ? stop : stop + 1;
        ++lineNumber_;
        return true;
    }
    std::uint64_t remaining() const { return text_.size() - position_; }
    // What is left of the current line.
    std::uint64_t lineRemaining() const { return line_.size(); }
    std::uint64_t lineNumber() const { return lineNumber_; }

    bool token(std::string_view& out)
    {
        while (!line_.empty() && (line_.front() == ' ' || line_.front() == '\t'))
            line_.remove_prefix(1);
        // False when nothing but blanks is left, which is what atEnd relies on.
        if (line_.empty())
            return false;
        std::size_t n = 0;
        while (n < line_.size() && line_[n] != ' ' && line_[n] != '\t')
            ++n;
        out = line_.substr(0, n);
        line_.remove_prefix(n);
        return true;
    }
    bool word(std::string_view expected)
    {
        std::string_view t;
        return token(t) && t == expected;
    }
    bool atEnd()
    {
        std::string_view t;
        return !token(t);
    }
    bool number(double& value)
    {
        std::string_view t;
        if (!token(t))
            return false;
        // from_chars does not take a leading plus, so one is dropped. "+-5" keeps its plus and is
        // refused, and "++5" still has one left and is refused too.
        if (t.size() > 1 && t[0] == '+' && t[1] != '-')
            t.remove_prefix(1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
        // The whole token has to be used up, so "1.5x" fails. The finite test refuses the inf and
        // nan spellings, which from_chars accepts.
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(value);
    }
    bool unsignedValue(std::uint64_t& value, int base)
    {
        std::string_view t;
        if (!token(t))
            return false;
        // The prefix is required for base 16 and has to be cut off, since from_chars does not skip
        // it. At least one character must follow it.
        if (base == 16) {
            if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X'))
                return false;
            t.remove_prefix(2);
        }
        // For an unsigned type from_chars takes no minus sign and reports overflow, so "-1" and
        // values from 2^64 on are refused.
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value, base);
        return r.ec == std::errc() && r.ptr == t.data() + t.size();
    }

private:
    std::string_view text_;
    std::string_view line_;
    std::size_t position_ = 0;
    std::uint64_t lineNumber_ = 0;
};

bool fail(const Reader& r, std::uint64_t* line, const char** reason, const char* why)
{
    *line = r.lineNumber() ? r.lineNumber() : 1;
    *reason = why;
    return false;
}

// Reads a line such as "points 12" and bounds the count twice, by the format's limit and by the
// text still to come. With 900 characters left and 18 per point, 50 points pass and 51 do not.
// Callers can reserve memory for the count once this returns true.
bool countLine(Reader& r, const char* keyword, std::uint64_t limit, std::uint64_t minRecord, std::uint64_t& count,
               std::uint64_t* line, const char** reason)
{
    if (!r.nextLine() || !r.word(keyword) || !r.unsignedValue(count, 10) || !r.atEnd())
        return fail(r, line, reason, "expected a count line");
    if (count > limit)
        return fail(r, line, reason, "count beyond its limit");
    if (count > r.remaining() / minRecord)
        return fail(r, line, reason, "count beyond what the file holds");
    return true;
}

void appendFormat(std::string& out, const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    out += buffer;
}

// The `cameras N` line and its N camera lines.
bool parseCameras(Reader& r, std::vector<BaCamera>& out, std::uint64_t* line, const char** reason)
{
    std::uint64_t cameras = 0;
    if (!countLine(r, "cameras", kMaxBaCameras, kMinCameraLine, cameras, line, reason))
        return false;
    out.reserve(static_cast<std::size_t>(cameras));
    for (std::uint64_t c = 0; c < cameras; ++c) {
        BaCamera camera{};
        std::uint64_t code = 0, flags = 0;
        if (!r.nextLine() || !r.word("camera") || !r.unsignedValue(code, 16) || !r.unsignedValue(flags, 16))
            return fail(r, line, reason, "expected a camera line");
        // The range is tested first, because the cast would drop the upper bits and could turn a
        // bad code into a known one. toAdjustedCamera repeats the lookup and stores its result
        // without a test, so unknown codes have to stop here.
        if (code > 0xFFFFFFFFu || !vm::getCameraModelType(static_cast<std::uint32_t>(code)))
            return fail(r, line, reason, "unknown camera model code");
        if (flags > 0xFFFFFFFFu)
            return fail(r, line, reason, "flags beyond 32 bits");
        camera.code = static_cast<std::uint32_t>(code);
        camera.flags = static_cast<std::uint32_t>(flags);
        // After the first bad value ok stays false and no further token is read, so one message
        // covers the whole line.
        bool ok = r.number(camera.residualScale);
        for (double& v : camera.rotation)
            ok = ok && r.number(v);
        for (double& v : camera.translation)
            ok = ok && r.number(v);
        for (double& v : camera.intrinsics)
            ok = ok && r.number(v);
        if (!ok || !r.atEnd())
            return fail(r, line, reason, "a camera line holds 26 finite numbers after its code and flags");
        out.push_back(camera);
    }
    return true;
}

// Composes the sensor pose after the master's world pose into the camera.
void mountPose(const BaSensor& s, const BaCamera& master, BaCamera& camera)
{
    // With row-major matrices, the new rotation is sensor times master, and the new translation is
    // the sensor rotation applied to the master's translation plus the sensor's own. A sensor with
    // identity rotation and translation (1, 0, 0) on a master with translation (0, 0, 5) gives (1,
    // 0, 5). The result is written while the master is still being read, so the two must be
    // different cameras.
    const double* r = s.rotation;
    const double* m = master.rotation;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            camera.rotation[3 * i + j] = r[3 * i] * m[j] + r[3 * i + 1] * m[3 + j] + r[3 * i + 2] * m[6 + j];
        camera.translation[i] = r[3 * i] * master.translation[0] + r[3 * i + 1] * master.translation[1] +
                                r[3 * i + 2] * master.translation[2] + s.translation[i];
    }
}

// The optional `sensors S` and `mounts M` sections after the cameras.
bool parseRig(Reader& r, BaProblem& out, std::uint64_t* line, const char** reason)
{
    // Bookmark for the optional section: its first line is read as a test and then again by
    // countLine. If the section is absent or the text has ended, the cursor goes back and the next
    // parser deals with that line.
    const Reader before = r;
    if (!r.nextLine() || !r.word("sensors")) {
        r = before;
        return true;
    }
    r = before;
    // Set even when the section lists no sensors, so that formatBaProblem writes it again.
    out.rig = true;
    std::uint64_t sensors = 0;
    if (!countLine(r, "sensors", kMaxBaCameras, kMinSensorLine, sensors, line, reason))
        return false;
    out.sensors.reserve(static_cast<std::size_t>(sensors));
    for (std::uint64_t k = 0; k < sensors; ++k) {
        BaSensor sensor{};
        bool ok = r.nextLine() && r.word("sensor");
        for (double& v : sensor.rotation)
            ok = ok && r.number(v);
        for (double& v : sensor.translation)
            ok = ok && r.number(v);
        if (!ok || !r.atEnd())
            return fail(r, line, reason, "expected \"sensor r00 .. r22 t0 t1 t2\"");
        out.sensors.push_back(sensor);
    }
    std::uint64_t mounts = 0;
    // A camera can be mounted once, so the camera count is the limit. After "sensors" the "mounts"
    // line is required, even with a count of 0.
    if (!countLine(r, "mounts", out.cameras.size(), kMinMountLine, mounts, line, reason))
        return false;
    std::vector<std::uint8_t> mounted(out.cameras.size(), 0);
    out.mounts.reserve(static_cast<std::size_t>(mounts));
    for (std::uint64_t k = 0; k < mounts; ++k) {
        std::uint64_t camera = 0, master = 0, sensor = 0;
        if (!r.nextLine() || !r.word("mount") || !r.unsignedValue(camera, 10) || !r.unsignedValue(master, 10) ||
            !r.unsignedValue(sensor, 10) || !r.atEnd())
            return fail(r, line, reason, "expected \"mount CAM MASTER SENSOR\"");
        if (camera >= out.cameras.size())
            return fail(r, line, reason, "camera index outside the cameras");
        // The top byte of the code is compared: 0x01000200 gives 0x01 and passes, 0x200 gives 0
        // and is refused.
        const std::uint32_t family = out.cameras[camera].code >> 24;
        if (family != 0x01 && family != 0x03)
            return fail(r, line, reason, "a mounted camera needs a rig-mounted code");
        if (mounted[camera])
            return fail(r, line, reason, "a camera mounted twice");
        // This rules out cycles and a camera mounted on itself. A master may itself be mounted on
        // a camera before it.
        if (master >= camera)
            return fail(r, line, reason, "the master must be an earlier camera");
        if (sensor >= out.sensors.size())
            return fail(r, line, reason, "sensor index outside the sensors");
        mounted[camera] = 1;
        out.mounts.push_back(
            {static_cast<std::uint32_t>(camera), static_cast<std::uint32_t>(master), static_cast<std::uint32_t>(sensor)});
    }
    // Masters are earlier cameras: composing in camera order places every
    // master before the cameras on it.
    std::vector<std::uint32_t> mountOf(out.cameras.size(), 0xFFFFFFFFu);
    // Mount lines may come in any order, so they are first indexed by camera. If the file mounts 2
    // on 1 before it mounts 1 on 0, camera 1 is still composed first.
    for (std::size_t k = 0; k < out.mounts.size(); ++k)
        mountOf[out.mounts[k].camera] = static_cast<std::uint32_t>(k);
    for (std::size_t c = 0; c < out.cameras.size(); ++c)
        if (mountOf[c] != 0xFFFFFFFFu) {
            // The pose read from the mounted camera's own line is replaced here.
            const BaMount& m = out.mounts[mountOf[c]];
            mountPose(out.sensors[m.sensor], out.cameras[m.master], out.cameras[c]);
        }
    return true;
}

// The optional `depths N` section before the metric.
bool parseDepths(Reader& r, BaProblem& out, std::uint64_t* line, const char** reason)
{
    const Reader before = r;
    if (!r.nextLine() || !r.word("depths")) {
        r = before;
        return true;
    }
    r = before;
    // Kept apart from the number of records, so that an empty section survives formatting.
    out.depthsGiven = true;
    std::uint64_t records = 0;
    if (!countLine(r, "depths", out.cameras.size(), kMinDepthLine, records, line, reason))
        return false;
    std::vector<std::uint8_t> seen(out.cameras.size(), 0);
    std::uint64_t total = 0;
    out.depths.reserve(static_cast<std::size_t>(records));
    for (std::uint64_t k = 0; k < records; ++k) {
        std::uint64_t camera = 0, count = 0;
        double weight = 0.0;
        if (!r.nextLine() || !r.word("depth") || !r.unsignedValue(camera, 10) || !r.number(weight) ||
            !r.unsignedValue(count, 10))
            return fail(r, line, reason, "expected \"depth CAM WD K d0 .. dK-1\"");
        if (camera >= out.cameras.size())
            return fail(r, line, reason, "camera index outside the cameras");
        const std::uint32_t code = out.cameras[camera].code;
        if (code != 0x02000300u && code != 0x03000300u)
            return fail(r, line, reason, "depths on a camera that is not a depth model");
        if (seen[camera])
            return fail(r, line, reason, "a camera with two depth records");
        seen[camera] = 1;
        // Each value takes at least a digit and a blank.
        if (count > (r.lineRemaining() + 1) / 2)
            return fail(r, line, reason, "depth count beyond what the line holds");
        // count is bounded by the length of the line by now, so the sum cannot wrap. The limit
        // applies to the file as a whole, not to one record.
        total += count;
        if (total > kMaxBaDepthValues)
            return fail(r, line, reason, "depth values beyond their limit");
        // The record owns its values; linkBaDepths later gives the cameras pointers to them.
        BaDepths depths{static_cast<std::uint32_t>(camera), weight, {}};
        depths.values.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            double v = 0.0;
            if (!r.number(v))
                return fail(r, line, reason, "a depth line holds K finite depths");
            // 1e39 is finite as a double but not as a float, so the test comes after the
            // narrowing.
            const float f = static_cast<float>(v);
            if (!std::isfinite(f))
                return fail(r, line, reason, "a depth not finite in single precision");
            depths.values.push_back(f);
        }
        if (!r.atEnd())
            return fail(r, line, reason, "more depths than the count");
        out.depths.push_back(std::move(depths));
    }
    return true;
}

// `metric M T` with M in 0..6 and T finite in single precision.
bool parseMetric(Reader& r, std::uint32_t& metric, float& threshold, std::uint64_t* line, const char** reason)
{
    // Both formats use this line. The outputs are written once the whole line has passed, so a
    // refused line leaves them unchanged.
    std::uint64_t m = 0;
    double t = 0.0;
    if (!r.nextLine() || !r.word("metric") || !r.unsignedValue(m, 10) || !r.number(t) || !r.atEnd())
        return fail(r, line, reason, "expected \"metric M T\"");
    if (m > 6)
        return fail(r, line, reason, "metric outside 0..6");
    if (!std::isfinite(static_cast<float>(t)))
        return fail(r, line, reason, "threshold not finite in single precision");
    metric = static_cast<std::uint32_t>(m);
    threshold = static_cast<float>(t);
    return true;
}

// Blank lines only after `end`.
bool parseTail(Reader& r, std::uint64_t* line, const char** reason)
{
    while (r.nextLine())
        if (!r.atEnd())
            return fail(r, line, reason, "text after \"end\"");
    return true;
}

// Seventeen significant digits are enough for a double to read back as the same value. Code and
// flags carry the 0x prefix that unsignedValue asks for in base 16.
void appendCamera(std::string& out, const BaCamera& c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "camera 0x%" PRIX32 " 0x%" PRIX32, c.code, c.flags);
    out += buffer;
    appendFormat(out, " %.17g", c.residualScale);
    for (double v : c.rotation)
        appendFormat(out, " %.17g", v);
    for (double v : c.translation)
        appendFormat(out, " %.17g", v);
    for (double v : c.intrinsics)
        appendFormat(out, " %.17g", v);
    out += "\n";
}

} // namespace

// Takes the sections in order: cameras, optional rig, optional depths, metric, points with their
// observations, then priors up to "end". Later sections check their indexes against the cameras,
// so these come first. On failure out holds what was read so far and should be discarded.
bool parseBaProblem(const char* text, std::size_t length, BaProblem& out, std::uint64_t* line, const char** reason)
{
    Reader r(text, length);
    out = BaProblem{};
    if (!r.nextLine() || !r.word("vmba") || !r.word("1") || !r.atEnd())
        return fail(r, line, reason, "expected the header \"vmba 1\"");
    if (!parseCameras(r, out.cameras, line, reason))
        return false;
    if (!parseRig(r, out, line, reason))
        return false;
    if (!parseDepths(r, out, line, reason))
        return false;
    if (!parseMetric(r, out.metric, out.threshold, line, reason))
        return false;
    std::uint64_t points = 0;
    if (!countLine(r, "points", kMaxBaPoints, kMinPointLine, points, line, reason))
        return false;
    out.points.reserve(static_cast<std::size_t>(points));
    for (std::uint64_t i = 0; i < points; ++i) {
        BaPoint point{};
        std::uint64_t fixed = 0, count = 0;
        if (!r.nextLine() || !r.word("point") || !r.unsignedValue(fixed, 10) || fixed > 1)
            return fail(r, line, reason, "expected \"point FIXED X Y Z W K\" with FIXED 0 or 1");
        bool ok = true;
        for (double& v : point.coordinates)
            ok = ok && r.number(v);
        if (!ok || !r.unsignedValue(count, 10) || !r.atEnd())
            return fail(r, line, reason, "a point line holds four finite coordinates and a count");
        // The first test bounds count, so the sum in the second cannot wrap.
        if (count > kMaxBaTrack || out.observations.size() + count > kMaxBaObservations)
            return fail(r, line, reason, "observation count beyond its limit");
        // The observations follow as lines of their own, so their number gets the same test as a
        // count line: 95 remaining characters hold at most 9.
        if (count > r.remaining() / kMinObservationLine)
            return fail(r, line, reason, "observation count beyond what the file holds");
        point.fixed = fixed == 1;
        // The observations of all points share one array, and a point keeps its start and length.
        // After points with 3 and 2 observations the next one starts at 5.
        point.firstObservation = out.observations.size();
        point.observationCount = static_cast<std::uint32_t>(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t camera = 0;
            double x = 0.0, y = 0.0;
            if (!r.nextLine() || !r.word("obs") || !r.unsignedValue(camera, 10) || !r.number(x) || !r.number(y))
                return fail(r, line, reason, "expected \"obs CAM x y [I]\"");
            // The depth index is optional. When it is left out the marker stays, and
            // formatBaProblem then writes no index either.
            std::uint32_t depthIndex = vm::kNoDepthIndex;
            std::string_view index;
            if (r.token(index)) {
                // Parsed straight into 32 bits, so a larger number is refused as out of range
                // instead of being cut.
                const auto got = std::from_chars(index.data(), index.data() + index.size(), depthIndex, 10);
                if (got.ec != std::errc() || got.ptr != index.data() + index.size())
                    return fail(r, line, reason, "the depth index must be a decimal 32-bit count");
                if (!r.atEnd())
                    return fail(r, line, reason, "expected \"obs CAM x y [I]\"");
            }
            if (camera >= out.cameras.size())
                return fail(r, line, reason, "camera index outside the cameras");
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (!std::isfinite(fx) || !std::isfinite(fy))
                return fail(r, line, reason, "image point not finite in single precision");
            out.observations.push_back({static_cast<std::uint32_t>(camera), fx, fy, depthIndex});
        }
        out.points.push_back(point);
    }
    // Priors have no count line: they go on until "end", and running out of text before it is an
    // error.
    for (;;) {
        std::string_view keyword;
        if (!r.nextLine() || !r.token(keyword))
            return fail(r, line, reason, "expected \"end\"");
        if (keyword == "end") {
            if (!r.atEnd())
                return fail(r, line, reason, "expected \"end\"");
            break;
        }
        BaPrior prior{};
        if (keyword == "orientation")
            prior.orientation = true;
        else if (keyword != "position")
            return fail(r, line, reason, "expected a position or orientation prior or \"end\"");
        std::uint64_t camera = 0, metric = 0;
        double threshold = 0.0;
        if (!r.unsignedValue(camera, 10) || !r.unsignedValue(metric, 10) || !r.number(threshold))
            return fail(r, line, reason, "a prior starts with CAM M T");
        if (camera >= out.cameras.size())
            return fail(r, line, reason, "camera index outside the cameras");
        if (metric > 6)
            return fail(r, line, reason, "metric outside 0..6");
        if (!std::isfinite(static_cast<float>(threshold)))
            return fail(r, line, reason, "threshold not finite in single precision");
        // An orientation prior fills 9 values and 1 weight, a position prior 3 and 3; the rest of
        // the arrays stays as initialised.
        const int values = prior.orientation ? 9 : 3, weights = prior.orientation ? 1 : 3;
        bool ok = true;
        for (int k = 0; k < values; ++k)
            ok = ok && r.number(prior.values[k]);
        for (int k = 0; k < weights; ++k)
            ok = ok && r.number(prior.weights[k]);
        if (!ok || !r.atEnd())
            return fail(r, line, reason,
                        prior.orientation ? "an orientation prior holds CAM M T, 9 rotation values and a weight"
                                          : "a position prior holds CAM M T, a centre and 3 weights");
        prior.camera = static_cast<std::uint32_t>(camera);
        prior.metric = static_cast<std::uint32_t>(metric);
        prior.threshold = static_cast<float>(threshold);
        out.priors.push_back(prior);
    }
    return parseTail(r, line, reason);
}

// Writes the sections in the order parseBaProblem expects, so the result can be parsed again. A
// mounted camera is written with its composed pose, which the parser then works out afresh from
// the sensors and mounts.
std::string formatBaProblem(const BaProblem& p)
{
    std::string out = "vmba 1\ncameras " + std::to_string(p.cameras.size()) + "\n";
    for (const BaCamera& c : p.cameras)
        appendCamera(out, c);
    if (p.rig) {
        out += "sensors " + std::to_string(p.sensors.size()) + "\n";
        for (const BaSensor& s : p.sensors) {
            out += "sensor";
            for (double v : s.rotation)
                appendFormat(out, " %.17g", v);
            for (double v : s.translation)
                appendFormat(out, " %.17g", v);
            out += "\n";
        }
        out += "mounts " + std::to_string(p.mounts.size()) + "\n";
        for (const BaMount& m : p.mounts)
            out += "mount " + std::to_string(m.camera) + " " + std::to_string(m.master) + " " +
                   std::to_string(m.sensor) + "\n";
    }
    if (p.depthsGiven) {
        out += "depths " + std::to_string(p.depths.size()) + "\n";
        for (const BaDepths& d : p.depths) {
            out += "depth " + std::to_string(d.camera);
            appendFormat(out, " %.17g", d.weight);
            out += " " + std::to_string(d.values.size());
            // Nine significant digits are enough to bring a float back exactly.
            for (float v : d.values)
                appendFormat(out, " %.9g", v);
            out += "\n";
        }
    }
    out += "metric " + std::to_string(p.metric);
    appendFormat(out, " %.17g", p.threshold);
    out += "\npoints " + std::to_string(p.points.size()) + "\n";
    for (const BaPoint& point : p.points) {
        out += point.fixed ? "point 1" : "point 0";
        for (double v : point.coordinates)
            appendFormat(out, " %.17g", v);
        out += " " + std::to_string(point.observationCount) + "\n";
        // The number in the point line and the obs lines after it come from the same field, so
        // they agree. The slice starting at firstObservation has to lie inside the observation
        // array.
        for (std::uint32_t k = 0; k < point.observationCount; ++k) {
            const BaObservation& o = p.observations[point.firstObservation + k];
            out += "obs " + std::to_string(o.camera);
            appendFormat(out, " %.17g", o.x);
            appendFormat(out, " %.17g", o.y);
            if (o.depthIndex != vm::kNoDepthIndex)
                out += " " + std::to_string(o.depthIndex);
            out += "\n";
        }
    }
    for (const BaPrior& prior : p.priors) {
        out += (prior.orientation ? "orientation " : "position ") + std::to_string(prior.camera) + " " +
               std::to_string(prior.metric);
        appendFormat(out, " %.17g", prior.threshold);
        // These sizes have to match the ones in the parser, 9 and 1 or 3 and 3, or the line will
        // not read back.
        for (int k = 0; k < (prior.orientation ? 9 : 3); ++k)
            appendFormat(out, " %.17g", prior.values[k]);
        for (int k = 0; k < (prior.orientation ? 1 : 3); ++k)
            appendFormat(out, " %.17g", prior.weights[k]);
        out += "\n";
    }
    out += "end\n";
    return out;
}

// Follows the same scheme with a fixed list of sections: kind, metric, start transform, cameras,
// two item sets, priors and "end". An empty set or prior list still needs its count line with 0.
bool parseBaPoseSet(const char* text, std::size_t length, BaPoseSet& out, std::uint64_t* line, const char** reason)
{
    Reader r(text, length);
    out = BaPoseSet{};
    if (!r.nextLine() || !r.word("vmposeset") || !r.word("1") || !r.atEnd())
        return fail(r, line, reason, "expected the header \"vmposeset 1\"");
    std::string_view kind;
    if (!r.nextLine() || !r.word("kind") || !r.token(kind) || !r.atEnd())
        return fail(r, line, reason, "expected \"kind similarity|rigid\"");
    if (kind != "similarity" && kind != "rigid")
        return fail(r, line, reason, "unknown kind");
    out.similarity = kind == "similarity";
    if (!parseMetric(r, out.metric, out.threshold, line, reason))
        return false;
    // With the line missing or another keyword on it, ok is false from the start and no value is
    // read.
    bool ok = r.nextLine() && r.word("start");
    for (double& v : out.rotation)
        ok = ok && r.number(v);
    for (double& v : out.translation)
        ok = ok && r.number(v);
    if (!ok || !r.number(out.scale) || !r.atEnd())
        return fail(r, line, reason, "expected \"start r00 .. r22 t0 t1 t2 s\" of finite numbers");
    if (!parseCameras(r, out.cameras, line, reason))
        return false;
    static const char* const kSetNames[2] = {"set1", "set2"};
    // Both sets have the same layout and differ in the keyword, which also fixes their order in
    // the file.
    for (int set = 0; set < 2; ++set) {
        std::uint64_t count = 0;
        if (!countLine(r, kSetNames[set], kMaxBaPoseSetItems, kMinItemLine, count, line, reason))
            return false;
        out.sets[set].reserve(static_cast<std::size_t>(count));
        for (std::uint64_t k = 0; k < count; ++k) {
            BaPoseSetItem item{};
            std::uint64_t camera = 0;
            double x = 0.0, y = 0.0;
            ok = r.nextLine() && r.word("item");
            for (double& v : item.point)
                ok = ok && r.number(v);
            if (!ok || !r.unsignedValue(camera, 10) || !r.number(x) || !r.number(y) || !r.atEnd())
                return fail(r, line, reason, "expected \"item X Y Z W CAM x y\"");
            if (camera >= out.cameras.size())
                return fail(r, line, reason, "camera index outside the cameras");
            item.camera = static_cast<std::uint32_t>(camera);
            item.x = static_cast<float>(x);
            item.y = static_cast<float>(y);
            // Tested after the narrowing, since a finite double may be too large for a float.
            if (!std::isfinite(item.x) || !std::isfinite(item.y))
                return fail(r, line, reason, "image point not finite in single precision");
            out.sets[set].push_back(item);
        }
    }
    std::uint64_t priors = 0;
    if (!countLine(r, "priors", kMaxBaCameras, kMinPriorLine, priors, line, reason))
        return false;
    out.priors.reserve(static_cast<std::size_t>(priors));
    for (std::uint64_t k = 0; k < priors; ++k) {
        BaCentrePrior prior{};
        std::uint64_t camera = 0;
        ok = r.nextLine() && r.word("prior") && r.unsignedValue(camera, 10);
        for (double& v : prior.position)
            ok = ok && r.number(v);
        for (double& v : prior.weights)
            ok = ok && r.number(v);
        if (!ok || !r.atEnd())
            return fail(r, line, reason, "expected \"prior CAM Px Py Pz wx wy wz\"");
        if (camera >= out.cameras.size())
            return fail(r, line, reason, "camera index outside the cameras");
        prior.camera = static_cast<std::uint32_t>(camera);
        out.priors.push_back(prior);
    }
    if (!r.nextLine() || !r.word("end") || !r.atEnd())
        return fail(r, line, reason, "expected \"end\"");
    return parseTail(r, line, reason);
}

// Starts from an empty camera, so rig links and depth tables set earlier are lost. Call
// linkBaMounts and linkBaDepths after it.
void toAdjustedCamera(const BaCamera& in, vm::AdjustedCamera& out)
{
    out = vm::AdjustedCamera{};
    std::memcpy(out.rotation.m, in.rotation, sizeof(in.rotation));
    out.translation = {in.translation[0], in.translation[1], in.translation[2]};
    // Copied as raw bytes, so the order of the values in a camera line has to match the member
    // order of the target struct.
    std::memcpy(&out.intrinsics, in.intrinsics, sizeof(in.intrinsics));
    // After the reset these ids would be 0 on all cameras alike; the marker states that the blocks
    // are not shared.
    out.focalBlockId = out.principalPointBlockId = out.aspectBlockId = out.skewBlockId = out.distortionBlockId =
        vm::kUnsharedBlock;
    out.residualScale = in.residualScale;
    out.modelType = vm::getCameraModelType(in.code);
    out.fixFlags = in.flags;
}

// cameras must already hold the converted cameras in file order. Neither vector may be resized
// afterwards, because rigLink and sensorPose point into them.
void linkBaMounts(const BaProblem& problem, std::vector<vm::AdjustedCamera>& cameras,
                  std::vector<vm::SensorPose>& sensors)
{
    sensors.resize(problem.sensors.size());
    for (std::size_t k = 0; k < sensors.size(); ++k) {
        const BaSensor& in = problem.sensors[k];
        std::memcpy(sensors[k].rotation.m, in.rotation, sizeof(in.rotation));
        sensors[k].translation = {in.translation[0], in.translation[1], in.translation[2]};
        sensors[k].serial = 0;
    }
    for (const BaMount& m : problem.mounts) {
        vm::AdjustedCamera& c = cameras[m.camera];
        c.rigLink = &cameras[m.master];
        c.sensorPose = &sensors[m.sensor];
        // Sensor ids start after the camera indexes: with 5 cameras, sensor 2 gets id 7. Cameras
        // on the same sensor get the same id and the same pose object.
        c.sensorBlockId = static_cast<std::uint32_t>(cameras.size()) + m.sensor;
    }
}

// The cameras borrow the depth values, so problem has to outlive them and its depth lists must not
// change meanwhile. A camera without a depth record is left as it was.
void linkBaDepths(const BaProblem& problem, std::vector<vm::AdjustedCamera>& cameras)
{
    for (const BaDepths& d : problem.depths) {
        vm::AdjustedCamera& c = cameras[d.camera];
        c.depthCount = static_cast<std::uint32_t>(d.values.size());
        c.depthTable = d.values.empty() ? nullptr : d.values.data();
        c.depthWeight = d.weight;
    }
}

// An empty file is read successfully and is refused later by the parser, which misses the header.
bool readBaText(const char* path, std::string& text)
{
    std::error_code error;
    // The size is checked before memory is taken, and a path whose size cannot be found ends here.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxBaTextBytes)
        return false;
    // Binary mode keeps the number of bytes read equal to the file size, which the last test
    // needs.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A short read, for instance when the file shrinks in between, is a failure; the text would
    // otherwise end in zero bytes.
    return static_cast<std::uintmax_t>(in.gcount()) == size;
}

namespace {

// The parse function passed in decides which format is read, and File has to fit both it and out.
// Errors are printed here, so callers need not print them again.
template <class File>
bool loadBaFile(const char* path, File& out,
                bool (*parse)(const char*, std::size_t, File&, std::uint64_t*, const char**))
{
    std::string text;
    if (!readBaText(path, text)) {
        std::fprintf(stderr, "error: cannot read %s\n", path);
        return false;
    }
    std::uint64_t line = 0;
    // The parsers set a reason on each refusal, so it is not null when it is printed.
    const char* reason = nullptr;
    if (!parse(text.data(), text.size(), out, &line, &reason)) {
        std::fprintf(stderr, "error: line %" PRIu64 ": %s\n", line, reason);
        return false;
    }
    return true;
}

} // namespace

bool loadBaProblem(const char* path, BaProblem& out) { return loadBaFile(path, out, parseBaProblem); }

bool loadBaPoseSet(const char* path, BaPoseSet& out) { return loadBaFile(path, out, parseBaPoseSet); }

} // namespace vmprobe
