/*
 * Turns the text of a pair file into cameras and constraints in one forward pass and stops at the
 * first line that breaks the format. The main loop takes a line, reads its first word and passes
 * the remaining tokens to small helpers that accept or refuse a value. Indexes are checked against
 * the cameras already read, so a rig or a pair can refer only to lines above it. A refusal stores
 * the line and a static reason for the caller to print, and success is reported at the end record.
 */
#include "probe_ba_pair_input.h"

#include "probe_line_reader.h"

#include <cmath>
#include <string_view>

namespace vmprobe {
namespace {

bool fail(std::uint64_t at, std::uint64_t* line, const char** reason, const char* why)
{
    *line = at;
    *reason = why;
    return false;
}

bool finiteNumbers(LineTokens& t, double* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!t.number(values[i]) || !std::isfinite(values[i]))
            return false;
    return true;
}

// The limit of 3.0e38 lies below the largest float, about 3.4e38, so the narrowing cast gives a
// finite value. 1e39 is refused although it is a finite double.
bool floatNumber(LineTokens& t, float& out)
{
    double v = 0.0;
    if (!t.number(v) || !std::isfinite(v) || std::fabs(v) > 3.0e38)
        return false;
    out = static_cast<float>(v);
    return true;
}

bool signedIndex(LineTokens& t, std::int64_t& out)
{
    std::string_view token;
    // Eleven characters are enough for any signed 32-bit value, such as -2147483648, and keep v
    // far below the 64-bit limit.
    if (!t.next(token) || token.empty() || token.size() > 11)
        return false;
    bool negative = token[0] == '-';
    if (negative)
        token.remove_prefix(1);
    // A lone minus sign is empty by now and is refused.
    if (token.empty())
        return false;
    std::int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

} // namespace

bool parsePairProbeProblem(const char* text, std::size_t length, PairProbeProblem& out, std::uint64_t* line,
                           const char** reason)
{
    out = PairProbeProblem{};
    std::string_view rest(text, length);
    std::uint64_t number = 0;
    bool header = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view current = rest.substr(0, end);
        // A final newline leaves rest empty, so it does not count as one more, blank line.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++number;
        LineTokens t(current);
        std::string_view word;
        if (!t.next(word))
            return fail(number, line, reason, "empty line");
        if (!header) {
            std::string_view version;
            if (word != "vmpair" || !t.next(version) || version != "1" || !t.atEnd())
                return fail(number, line, reason, "expected the header \"vmpair 1\"");
            header = true;
        } else if (word == "camera") {
            if (out.cameras.size() >= kMaxPairCameras)
                return fail(number, line, reason, "too many cameras");
            PairProbeCamera c{};
            unsigned kind = 0, flags = 0;
            std::int64_t rig = 0;
            if (!t.count(1, kind))
                return fail(number, line, reason, "expected a pose kind 0 or 1");
            if (!t.count(3, flags))
                return fail(number, line, reason, "expected flags 0 to 3");
            if (!signedIndex(t, rig))
                return fail(number, line, reason, "expected a rig index or -1");
            if (rig < -1 || rig >= static_cast<std::int64_t>(out.cameras.size()))
                return fail(number, line, reason, "the rig is not an earlier camera");
            // With camera 0 free and camera 1 on rig 0, camera 2 may name 0 but not 1.
            if (rig >= 0 && out.cameras[static_cast<std::size_t>(rig)].rig >= 0)
                return fail(number, line, reason, "the rig is itself rig-mounted");
            if (!finiteNumbers(t, c.rotation, 9) || !finiteNumbers(t, c.translation, 3) || !t.atEnd())
                return fail(number, line, reason, "expected \"r00 .. r22 t0 t1 t2\" of finite numbers");
            c.kind = kind;
            c.flags = flags;
            c.rig = static_cast<std::int32_t>(rig);
            out.cameras.push_back(c);
        } else if (word == "pair") {
            if (out.pairs.size() >= kMaxPairConstraints)
                return fail(number, line, reason, "too many pairs");
            PairProbeConstraint p{};
            unsigned a = 0, b = 0, metric = 0;
            if (!t.count(0xFFFFFFFFu, a) || !t.count(0xFFFFFFFFu, b))
                return fail(number, line, reason, "expected two camera indexes");
            // Compared with the cameras read so far, so a pair has to follow both of its camera
            // lines.
            if (a >= out.cameras.size() || b >= out.cameras.size())
                return fail(number, line, reason, "camera index outside the cameras");
            // The full 32-bit range passes, so a metric that the adjuster refuses can be probed
            // too.
            if (!t.count(0xFFFFFFFFu, metric))
                return fail(number, line, reason, "expected a metric");
            if (!floatNumber(t, p.threshold) || !floatNumber(t, p.rotationWeight) ||
                !floatNumber(t, p.positionWeight) || !t.atEnd())
                return fail(number, line, reason, "expected \"T WR WP\" of finite numbers");
            p.a = a;
            p.b = b;
            p.metric = metric;
            out.pairs.push_back(p);
        } else if (word == "end") {
            if (!t.atEnd())
                return fail(number, line, reason, "text after \"end\"");
            // Reading stops here; lines after "end" are not looked at.
            return true;
        } else {
            return fail(number, line, reason, "unknown record");
        }
    }
    return fail(number + 1, line, reason, header ? "missing \"end\"" : "expected the header \"vmpair 1\"");
}

} // namespace vmprobe
