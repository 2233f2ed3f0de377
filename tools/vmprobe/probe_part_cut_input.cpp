/*
 * Reads one grid line and then one sample per line into flat arrays, checking counts and values as
 * it goes. The samples share a single observation array, and a list of offsets marks where each
 * sample's run starts and ends. Camera names are numbered in order of first appearance, so an
 * observation carries an index instead of text. The first bad line ends the parse with its number
 * in the message, and the output then holds only what was read before the error.
 */
#include "tools/vmprobe/probe_part_cut_input.h"

#include "tools/vmprobe/probe_numbers.h"

#include <cmath>
#include <unordered_map>

namespace vmprobe {
namespace {

// Newline is missing because lines are already cut there. Counting the carriage return as a blank
// lets lines that end in CR LF parse like the others.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// part-cut builds file names from these names, so path separators are not among the accepted
// characters; the colon is what divides a name from its weight.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The whitespace-separated tokens of one line.
void tokens(const char* p, const char* end, std::vector<std::pair<const char*, const char*>>& out)
{
    // The caller passes the same vector for each line, so its storage is reused.
    out.clear();
    while (p < end) {
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            break;
        const char* t = p;
        while (t < end && !isSpace(*t))
            ++t;
        out.emplace_back(p, t);
        p = t;
    }
}

bool number(const std::pair<const char*, const char*>& token, double limit, double& value)
{
    // The limit is applied to the double, before the callers narrow it to float.
    return parseFiniteNumber(token.first, token.second, value) && std::fabs(value) <= limit;
}

// Returns false so that a parse error can be reported and returned in one statement. A null error
// only drops the message.
bool fail(std::string* error, std::size_t line, const char* what)
{
    if (error)
        *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

} // namespace

bool parsePartCutSamples(const std::string& text, PartCutSamples& out, std::string* error)
{
    out = PartCutSamples{};
    // With this leading 0, sample i owns the observations from entry i up to entry i + 1. Samples
    // with 2, 0 and 1 observations give 0, 2, 2, 3.
    out.firstObservation.push_back(0);
    std::unordered_map<std::string, std::uint32_t> cameraOf;
    std::vector<std::pair<const char*, const char*>> t;
    const char* p = text.data();
    const char* const end = p + text.size();
    bool haveGrid = false;
    std::size_t line = 0;
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n')
            ++eol;
        ++line;
        tokens(p, eol, t);
        p = eol < end ? eol + 1 : end;
        if (t.empty())
            continue;
        if (!haveGrid) {
            if (t.size() != 5 || std::string(t[0].first, t[0].second) != "grid")
                return fail(error, line, "the first line must be 'grid OX OY OZ C'");
            for (int i = 0; i < 4; ++i) {
                double v = 0;
                if (!number(t[std::size_t(i) + 1], kPartCutMaxMagnitude, v))
                    return fail(error, line, "grid values must be finite numbers of moderate size");
                out.grid[i] = float(v);
            }
            // Tested after the narrowing to float, so a value such as 1e-50, positive as a double
            // but zero as a float, is refused too. The cell size is later used as a divisor.
            if (!(out.grid[3] > 0.0f))
                return fail(error, line, "the cell size must be positive");
            haveGrid = true;
            continue;
        }
        if (t.size() < 4)
            return fail(error, line, "a sample line needs X Y Z SIZE");
        // The subtraction can't wrap, because lines with fewer than four tokens have just been
        // refused.
        if (t.size() - 4 > kPartCutMaxObservationsPerSample)
            return fail(error, line, "too many observations");
        // The offsets number one more than the samples stored so far, so this refuses the first
        // sample past the limit and not the last one allowed.
        if (out.firstObservation.size() > kPartCutMaxSamples)
            return fail(error, line, "too many samples");
        if (out.observations.size() + (t.size() - 4) > kPartCutMaxObservations)
            return fail(error, line, "too many observations");
        float xyzs[4];
        for (int i = 0; i < 4; ++i) {
            double v = 0;
            if (!number(t[std::size_t(i)], kPartCutMaxMagnitude, v))
                return fail(error, line, "X Y Z SIZE must be finite numbers of moderate size");
            xyzs[i] = float(v);
        }
        if (!(xyzs[3] > 0.0f))
            return fail(error, line, "the size must be positive");
        for (std::size_t k = 4; k < t.size(); ++k) {
            const char* colon = t[k].first;
            while (colon < t[k].second && *colon != ':')
                ++colon;
            if (colon == t[k].second)
                return fail(error, line, "an observation is NAME:WEIGHT");
            const std::string name(t[k].first, colon);
            if (name.empty() || name.size() > kPartCutMaxNameLength)
                return fail(error, line, "a camera name must have 1 to 200 characters");
            for (const char c : name)
                if (!isNameChar(c))
                    return fail(error, line, "a camera name may hold letters, digits, '_', '-' and '.'");
            double w = 0;
            if (!parseFiniteNumber(colon + 1, t[k].second, w) || !(w >= 0.0 && w <= kPartCutMaxWeight))
                return fail(error, line, "a weight must be a number in [0, 1000]");
            // A known name keeps its index; a new one gets the current length of names, so
            // names[index] gives the text back. A camera named twice on one line adds two
            // observations.
            auto it = cameraOf.find(name);
            if (it == cameraOf.end()) {
                if (out.names.size() >= kPartCutMaxCameras)
                    return fail(error, line, "too many cameras");
                it = cameraOf.emplace(name, std::uint32_t(out.names.size())).first;
                out.names.push_back(name);
            }
            out.observations.push_back(PartCutObservation{it->second, float(w)});
        }
        // The point and its closing offset go in only after the whole line has passed. A refused
        // line can leave observations behind, but no sample claims them.
        out.points.insert(out.points.end(), xyzs, xyzs + 4);
        out.firstObservation.push_back(std::uint32_t(out.observations.size()));
    }
    // Reached by empty or blank text. A grid line without samples is accepted and gives an empty
    // set.
    if (!haveGrid)
        return fail(error, line, "no grid line");
    return true;
}

} // namespace vmprobe
