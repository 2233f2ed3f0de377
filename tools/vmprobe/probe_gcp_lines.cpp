/*
 * Turns crs, gcp and mark lines into a GcpLines, checking each field before it is stored.
 * parseGcpLines walks a whole text and hands each record to readGcpRecord, which picks the reader
 * by the first word; other scene readers can call readGcpRecord directly. Readers return nullptr
 * or a message, and append nothing when they refuse a line. Marks may come before the points they
 * name, so checkGcpReferences has to run after the last line.
 */
#include "tools/vmprobe/probe_gcp_lines.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace vmprobe {
namespace {

// Counting '\r' as blank lets lines ending in CRLF trim cleanly.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A whole index of digits only.
bool takeIndex(LineTokens& tokens, std::uint32_t& value)
{
    std::string_view w;
    if (!tokens.next(w))
        return false;
    // from_chars takes no sign here and reports 4294967296 as out of range; the end test refuses
    // "12a".
    const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), value);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

const char* readSystem(std::string_view rest, GcpLines& out)
{
    while (!rest.empty() && isBlank(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && isBlank(rest.back()))
        rest.remove_suffix(1);
    if (rest.empty())
        return "expected \"crs DEFINITION\"";
    // An empty definition was refused above, so a non-empty system means a crs line was already
    // read.
    if (!out.system.empty())
        return "a second coordinate system";
    if (rest.size() > kMaxGcpSystemLength)
        return "coordinate system definition too long";
    out.system.assign(rest);
    return nullptr;
}

const char* readPoint(std::string_view rest, GcpLines& out)
{
    LineTokens tokens(rest);
    std::uint32_t index = 0, type = 0;
    GcpPoint p;
    if (!takeIndex(tokens, index) || !takeIndex(tokens, type) || !tokens.numbers(p.position, 3) || !tokens.atEnd())
        return "expected \"gcp K TYPE X Y Z\"";
    // The first gcp line must give K 0, the next 1, so an index in the file is also the position
    // in points.
    if (index != out.points.size())
        return "control point out of order: K must be the number of gcp lines before it";
    if (type > 2)
        return "control point type not 0, 1 or 2";
    if (out.points.size() >= kMaxGcpPoints)
        return "too many control points";
    p.type = static_cast<std::int32_t>(type);
    out.points.push_back(p);
    return nullptr;
}

const char* readMark(std::string_view rest, GcpLines& out)
{
    LineTokens tokens(rest);
    GcpMark m;
    if (!takeIndex(tokens, m.point) || !takeIndex(tokens, m.image) || !tokens.number(m.x) || !tokens.number(m.y) ||
        !tokens.atEnd())
        return "expected \"mark K I X Y\"";
    // Number parsing alone does not ensure this; gcp coordinates have no such test.
    if (!std::isfinite(m.x) || !std::isfinite(m.y))
        return "mark position is not a finite number";
    if (out.marks.size() >= kMaxGcpMarks)
        return "too many marks";
    out.marks.push_back(m);
    return nullptr;
}

} // namespace

const char* readGcpRecord(std::string_view kind, std::string_view rest, GcpLines& out, bool& known)
{
    known = true;
    if (kind == "crs")
        return readSystem(rest, out);
    if (kind == "gcp")
        return readPoint(rest, out);
    if (kind == "mark")
        return readMark(rest, out);
    known = false;
    return nullptr;
}

bool checkGcpReferences(const GcpLines& lines, std::size_t imageCount, std::string& error)
{
    for (const GcpMark& m : lines.marks) {
        // With 3 points, a mark of point 2 passes and one of point 3 is refused.
        if (m.point >= lines.points.size()) {
            error = "a mark of control point " + std::to_string(m.point) + ", which no gcp line gives";
            return false;
        }
        if (m.image >= imageCount) {
            error = "a mark in image " + std::to_string(m.image) + ", which the scene does not hold";
            return false;
        }
    }
    return true;
}

bool parseGcpLines(const char* text, std::size_t length, std::uint32_t imageCount, GcpLines& out,
                   std::string& error)
{
    out = GcpLines{};
    if (!text)
        length = 0;
    // The lines before one holding a NUL character are read (and answered)
    // first; that line is then refused as it stands.
    const char* nul = length ? static_cast<const char*>(std::memchr(text, '\0', length)) : nullptr;
    std::size_t readable = length;
    // Goes back to the start of the line with the NUL: for "crs A\nma" and a NUL, readable drops
    // from 8 to 6 and lastLine becomes 2.
    if (nul) {
        readable = std::size_t(nul - text);
        while (readable > 0 && text[readable - 1] != '\n')
            --readable;
    }
    const bool cut = readable > 0 && text[readable - 1] != '\n';
    const unsigned long lastLine = static_cast<unsigned long>(std::count(text, text + readable, '\n')) + 1;
    unsigned long lines = 0;
    const bool read = forEachRecord(text, readable, error, lines,
                                    [&](std::string_view kind, std::string_view rest) -> const char* {
        // Refused even if it would parse, since "mark 0 1 5 7" may be the start of a longer
        // number. This relies on forEachRecord having counted the current line in lines.
        if (cut && lines == lastLine)
            return "the line is cut short";
        bool known = false;
        if (const char* what = readGcpRecord(kind, rest, out, known))
            return what;
        if (!known)
            return "unknown record";
        // back() is valid because readMark has just appended this mark.
        if (kind == "mark" && out.marks.back().image >= imageCount)
            return "mark I is not an image";
        return nullptr;
    });
    if (!read)
        return false;
    if (nul) {
        error = "line " + std::to_string(lastLine) + ": a NUL character";
        return false;
    }
    return checkGcpReferences(out, imageCount, error);
}

} // namespace vmprobe
