#include "probe_ba_problem.h"

#include "applications/bundle/solver/camera_model_type.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace vmprobe {
namespace {

// The shortest text each record can take, newline included: a count that
// asks for more records than the rest of the text can hold is refused
// before anything is allocated.
constexpr std::uint64_t kMinCameraLine = 60;
constexpr std::uint64_t kMinPointLine = 18;
constexpr std::uint64_t kMinObservationLine = 10;

class Reader {
public:
    Reader(const char* text, std::size_t length) : text_(text, length) {}

    // The next line without its newline (and a final carriage return).
    bool nextLine()
    {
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
    std::uint64_t lineNumber() const { return lineNumber_; }

    bool token(std::string_view& out)
    {
        while (!line_.empty() && (line_.front() == ' ' || line_.front() == '\t'))
            line_.remove_prefix(1);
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
        if (t.size() > 1 && t[0] == '+' && t[1] != '-')
            t.remove_prefix(1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(value);
    }
    bool unsignedValue(std::uint64_t& value, int base)
    {
        std::string_view t;
        if (!token(t))
            return false;
        if (base == 16) {
            if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X'))
                return false;
            t.remove_prefix(2);
        }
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

} // namespace

bool parseBaProblem(const char* text, std::size_t length, BaProblem& out, std::uint64_t* line, const char** reason)
{
    Reader r(text, length);
    out = BaProblem{};
    if (!r.nextLine() || !r.word("vmba") || !r.word("1") || !r.atEnd())
        return fail(r, line, reason, "expected the header \"vmba 1\"");
    std::uint64_t cameras = 0;
    if (!countLine(r, "cameras", kMaxBaCameras, kMinCameraLine, cameras, line, reason))
        return false;
    out.cameras.reserve(static_cast<std::size_t>(cameras));
    for (std::uint64_t c = 0; c < cameras; ++c) {
        BaCamera camera{};
        std::uint64_t code = 0, flags = 0;
        if (!r.nextLine() || !r.word("camera") || !r.unsignedValue(code, 16) || !r.unsignedValue(flags, 16))
            return fail(r, line, reason, "expected a camera line");
        if (code > 0xFFFFFFFFu || !vm::getCameraModelType(static_cast<std::uint32_t>(code)))
            return fail(r, line, reason, "unknown camera model code");
        if (flags > 0xFFFFFFFFu)
            return fail(r, line, reason, "flags beyond 32 bits");
        camera.code = static_cast<std::uint32_t>(code);
        camera.flags = static_cast<std::uint32_t>(flags);
        bool ok = r.number(camera.residualScale);
        for (double& v : camera.rotation)
            ok = ok && r.number(v);
        for (double& v : camera.translation)
            ok = ok && r.number(v);
        for (double& v : camera.intrinsics)
            ok = ok && r.number(v);
        if (!ok || !r.atEnd())
            return fail(r, line, reason, "a camera line holds 26 finite numbers after its code and flags");
        out.cameras.push_back(camera);
    }
    std::uint64_t metric = 0;
    double threshold = 0.0;
    if (!r.nextLine() || !r.word("metric") || !r.unsignedValue(metric, 10) || !r.number(threshold) || !r.atEnd())
        return fail(r, line, reason, "expected \"metric M T\"");
    if (metric > 6)
        return fail(r, line, reason, "metric outside 0..6");
    if (!std::isfinite(static_cast<float>(threshold)))
        return fail(r, line, reason, "threshold not finite in single precision");
    out.metric = static_cast<std::uint32_t>(metric);
    out.threshold = static_cast<float>(threshold);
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
        if (count > kMaxBaTrack || out.observations.size() + count > kMaxBaObservations)
            return fail(r, line, reason, "observation count beyond its limit");
        if (count > r.remaining() / kMinObservationLine)
            return fail(r, line, reason, "observation count beyond what the file holds");
        point.fixed = fixed == 1;
        point.firstObservation = out.observations.size();
        point.observationCount = static_cast<std::uint32_t>(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t camera = 0;
            double x = 0.0, y = 0.0;
            if (!r.nextLine() || !r.word("obs") || !r.unsignedValue(camera, 10) || !r.number(x) || !r.number(y) ||
                !r.atEnd())
                return fail(r, line, reason, "expected \"obs CAM x y\"");
            if (camera >= out.cameras.size())
                return fail(r, line, reason, "camera index outside the cameras");
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (!std::isfinite(fx) || !std::isfinite(fy))
                return fail(r, line, reason, "image point not finite in single precision");
            out.observations.push_back({static_cast<std::uint32_t>(camera), fx, fy});
        }
        out.points.push_back(point);
    }
    if (!r.nextLine() || !r.word("end") || !r.atEnd())
        return fail(r, line, reason, "expected \"end\"");
    while (r.nextLine())
        if (!r.atEnd())
            return fail(r, line, reason, "text after \"end\"");
    return true;
}

std::string formatBaProblem(const BaProblem& p)
{
    std::string out = "vmba 1\ncameras " + std::to_string(p.cameras.size()) + "\n";
    char buffer[64];
    for (const BaCamera& c : p.cameras) {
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
    out += "metric " + std::to_string(p.metric);
    appendFormat(out, " %.17g", p.threshold);
    out += "\npoints " + std::to_string(p.points.size()) + "\n";
    for (const BaPoint& point : p.points) {
        out += point.fixed ? "point 1" : "point 0";
        for (double v : point.coordinates)
            appendFormat(out, " %.17g", v);
        out += " " + std::to_string(point.observationCount) + "\n";
        for (std::uint32_t k = 0; k < point.observationCount; ++k) {
            const BaObservation& o = p.observations[point.firstObservation + k];
            out += "obs " + std::to_string(o.camera);
            appendFormat(out, " %.17g", o.x);
            appendFormat(out, " %.17g", o.y);
            out += "\n";
        }
    }
    out += "end\n";
    return out;
}

} // namespace vmprobe
