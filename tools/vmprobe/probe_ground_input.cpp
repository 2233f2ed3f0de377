/*
 * Turns the text of a ground scene into camera or point records, one per non-blank line. Both
 * parsers empty their output and hand a line callback to a shared loop, which enforces the size
 * limit, counts lines and stops at the first refusal. A callback accepts a line only when its
 * fields parse and nothing follows them. On failure the output may already hold the records of
 * earlier lines, so callers must go by the returned bool.
 */
#include "tools/vmprobe/probe_ground_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace vmprobe {

namespace {

// An integral number within [low, high].
bool integer(LineTokens& tokens, double low, double high, double& value)
{
    // The floor test refuses 7.5 and the bounds keep the callers' later casts in range. A double
    // holds every 32-bit integer exactly, so neither the comparison nor the cast rounds.
    return tokens.number(value) && std::isfinite(value) && value == std::floor(value) && value >= low &&
           value <= high;
}

// Calls `parseLine` for every non-blank line of the text.
template <class ParseLine>
bool forEachLine(const char* text, std::size_t length, const char** reason, std::size_t* line, ParseLine parseLine)
{
    *line = 0;
    // Refused before any line is read, so the reported line stays 0.
    if (length > kMaxGroundInputBytes) {
        *reason = "the input is larger than 256 MiB";
        return false;
    }
    std::string_view rest(text, length);
    while (!rest.empty()) {
        ++*line;
        const std::size_t end = rest.find('\n');
        const std::string_view current = rest.substr(0, end);
        // Without a newline the remainder is the last line and is consumed whole. A final newline
        // leaves nothing behind, so it adds no extra line.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        LineTokens tokens(current);
        if (tokens.atEnd())
            continue;
        if (!parseLine(tokens, reason))
            return false;
    }
    return true;
}

} // namespace

bool parseGroundCameras(const char* text, std::size_t length, std::vector<vm::testing::SceneCamera>& out,
                        const char** reason, std::size_t* line)
{
    out.clear();
    return forEachLine(text, length, reason, line, [&](LineTokens& tokens, const char** why) {
        // Checked before the line is parsed: the 65536th camera is accepted and the next non-blank
        // line is refused.
        if (out.size() == kMaxGroundCameras) {
            *why = "more than 65536 cameras";
            return false;
        }
        vm::testing::SceneCamera camera{};
        double orientation = 0;
        if (!tokens.numbers(camera.rotation, 9) || !tokens.numbers(camera.translation, 3) ||
            !integer(tokens, -2147483648.0, 2147483647.0, orientation) || !tokens.atEnd()) {
            *why = "a camera line needs nine rotation values, three translation values and an integer orientation";
            return false;
        }
        camera.orientation = static_cast<std::int32_t>(orientation);
        out.push_back(camera);
        return true;
    });
}

bool parseGroundPoints(const char* text, std::size_t length, std::vector<vm::testing::ScenePoint>& out,
                       const char** reason, std::size_t* line)
{
    out.clear();
    return forEachLine(text, length, reason, line, [&](LineTokens& tokens, const char** why) {
        if (out.size() == kMaxGroundPoints) {
            *why = "more than 4194304 points";
            return false;
        }
        double v[4], observations = 0, flags = 0;
        if (!tokens.numbers(v, 4) || !integer(tokens, 0.0, 4294967295.0, observations) ||
            !integer(tokens, 0.0, 4294967295.0, flags) || !tokens.atEnd()) {
            *why = "a point line needs X Y Z W and two unsigned integers (observations, flags)";
            return false;
        }
        out.push_back({v[0], v[1], v[2], v[3], static_cast<std::uint32_t>(observations),
                       static_cast<std::uint32_t>(flags)});
        return true;
    });
}

} // namespace vmprobe
