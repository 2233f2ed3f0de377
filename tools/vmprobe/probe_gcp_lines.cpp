#include "tools/vmprobe/probe_gcp_lines.h"

#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vmprobe {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's blank-separated fields.
std::vector<std::string> splitFields(const char* begin, const char* end)
{
    std::vector<std::string> fields;
    const char* p = begin;
    while (p < end) {
        while (p < end && isBlank(*p))
            ++p;
        const char* start = p;
        while (p < end && !isBlank(*p))
            ++p;
        if (p > start)
            fields.emplace_back(start, p);
    }
    return fields;
}

// A coordinate: finite, or nan / inf / -inf as they are.
bool parseCoordinate(const std::string& text, double& value)
{
    if (text == "nan" || text == "NaN" || text == "-nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "inf" || text == "+inf") {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == "-inf") {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    return parseFiniteNumber(text.data(), text.data() + text.size(), value);
}

bool parseIndex(const std::string& text, std::uint64_t max, std::uint64_t& value)
{
    return parseDecimalCount(text.c_str(), max, &value);
}

} // namespace

bool parseGcpLines(const char* text, std::size_t length, std::uint32_t imageCount, GcpLines& out,
                   std::string& error)
{
    out = GcpLines{};
    bool haveSystem = false;
    std::size_t lineNumber = 0;
    const char* p = text;
    const char* const end = text + length;
    auto refuse = [&](const char* what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (p < end) {
        ++lineNumber;
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const bool cut = lineEnd == nullptr;
        if (cut)
            lineEnd = end;
        const char* content = p;
        p = cut ? end : lineEnd + 1;
        if (std::memchr(content, '\0', std::size_t(lineEnd - content)))
            return refuse("a NUL character");
        const char* hash = static_cast<const char*>(std::memchr(content, '#', std::size_t(lineEnd - content)));
        const char* stop = hash ? hash : lineEnd;
        const std::vector<std::string> f = splitFields(content, stop);
        if (f.empty())
            continue;
        // A last line without its newline was cut short.
        if (cut)
            return refuse("the line is cut short");
        if (f[0] == "crs") {
            if (haveSystem)
                return refuse("a second crs line");
            const char* q = content;
            while (q < stop && isBlank(*q))
                ++q;
            q += 3;
            while (q < stop && isBlank(*q))
                ++q;
            const char* r = stop;
            while (r > q && isBlank(r[-1]))
                --r;
            if (r == q)
                return refuse("crs without a definition");
            if (std::size_t(r - q) > kMaxGcpSystemLength)
                return refuse("crs definition too long");
            out.system.assign(q, r);
            haveSystem = true;
        } else if (f[0] == "gcp") {
            if (f.size() != 6)
                return refuse("gcp takes K TYPE X Y Z");
            std::uint64_t k = 0, type = 0;
            if (!parseIndex(f[1], kMaxGcpPoints, k) || k != out.points.size())
                return refuse("gcp K must be the number of gcp lines before it");
            if (out.points.size() >= kMaxGcpPoints)
                return refuse("too many control points");
            if (!parseIndex(f[2], 2, type))
                return refuse("gcp TYPE must be 0, 1 or 2");
            GcpPoint point;
            point.type = std::int32_t(type);
            for (int c = 0; c < 3; ++c)
                if (!parseCoordinate(f[3 + c], point.position[c]))
                    return refuse("gcp coordinate is not a number");
            out.points.push_back(point);
        } else if (f[0] == "mark") {
            if (f.size() != 5)
                return refuse("mark takes K I X Y");
            if (out.marks.size() >= kMaxGcpMarks)
                return refuse("too many marks");
            std::uint64_t k = 0, image = 0;
            if (!parseIndex(f[1], kMaxGcpPoints - 1, k))
                return refuse("mark K is not a control point index");
            if (!parseIndex(f[2], 0xFFFFFFFFull, image) || image >= imageCount)
                return refuse("mark I is not an image");
            GcpMark mark;
            mark.point = std::uint32_t(k);
            mark.image = std::uint32_t(image);
            if (!parseFiniteNumber(f[3].data(), f[3].data() + f[3].size(), mark.x) ||
                !parseFiniteNumber(f[4].data(), f[4].data() + f[4].size(), mark.y))
                return refuse("mark position is not a finite number");
            out.marks.push_back(mark);
        } else {
            return refuse("unknown record");
        }
    }
    for (const GcpMark& m : out.marks)
        if (m.point >= out.points.size()) {
            error = "a mark of control point " + std::to_string(m.point) + ", which no gcp line gives";
            return false;
        }
    return true;
}

} // namespace vmprobe
