/*
 * Reads lines from standard input and turns each into a typed record or a reason for refusing it.
 * A line is first checked for printable bytes and cut into fields that point into the caller's
 * buffer, then the field count is tested, and the numbers are converted after that. Values stored
 * in single precision are tested again after narrowing. A record may be partly written when its
 * parser returns false, so callers must use it only after success.
 */
#include "tools/vmprobe/probe_bundle_lines.h"

#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace vmprobe {
namespace {

// A half-open range inside the caller's line. It owns nothing and has no terminating null, so it
// is valid only while that buffer is unchanged.
struct Field {
    const char* begin;
    const char* end;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at blanks into at most `max` fields; `count` may exceed `max` to
// report too many.
bool splitFields(const char* text, std::size_t length, Field* fields, std::size_t max, std::size_t& count,
                 const char** reason)
{
    // Drops the carriage return of a CRLF line ending. One anywhere else is below 0x20 and is
    // refused as not being text.
    if (length > 0 && text[length - 1] == '\r')
        --length;
    count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isBlank(static_cast<char>(c)) && (c < 0x20 || c >= 0x7F)) {
            *reason = "bytes that are not text";
            return false;
        }
    }
    std::size_t i = 0;
    while (i < length) {
        while (i < length && isBlank(text[i]))
            ++i;
        if (i == length)
            break;
        const std::size_t start = i;
        while (i < length && !isBlank(text[i]))
            ++i;
        // Fields beyond the array are counted but not stored. A caller must therefore compare the
        // count with its limit before it indexes: 17 words given to a 16-field array yield count
        // 17 and 16 valid entries.
        if (count < max)
            fields[count] = {text + start, text + i};
        ++count;
    }
    return true;
}

bool parseHex(const Field& f, std::uint32_t& value)
{
    // The prefix is mandatory and at least one digit must follow, so "0x" fails. from_chars does
    // not itself understand the prefix, which is why it starts two characters later; a value above
    // 32 bits such as 0x100000000 is refused as out of range.
    if (f.end - f.begin < 3 || f.begin[0] != '0' || (f.begin[1] != 'x' && f.begin[1] != 'X'))
        return false;
    const std::from_chars_result r = std::from_chars(f.begin + 2, f.end, value, 16);
    return r.ec == std::errc() && r.ptr == f.end;
}

bool parseNumbers(const Field* fields, std::size_t count, double* out, const char** reason)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!parseFiniteNumber(fields[i].begin, fields[i].end, out[i])) {
            *reason = "an unreadable or non-finite number";
            return false;
        }
    return true;
}

} // namespace

bool parseLensLine(const char* text, std::size_t length, LensLine& out, const char** reason)
{
    Field fields[16];
    std::size_t count = 0;
    if (!splitFields(text, length, fields, 16, count, reason))
        return false;
    // An empty line has 0 fields and is refused here too, rather than skipped.
    if (count != 16) {
        *reason = "expected 16 fields: CODE FLAGS f cx cy a s k1 k2 k3 k4 p1 p2 X Y Z";
        return false;
    }
    if (!parseHex(fields[0], out.code) || !parseHex(fields[1], out.flags)) {
        *reason = "CODE and FLAGS must be hexadecimal with 0x";
        return false;
    }
    double numbers[14];
    // The 14 numbers after the two codes are 11 intrinsics followed by the 3 coordinates of the
    // point.
    if (!parseNumbers(fields + 2, 14, numbers, reason))
        return false;
    for (int i = 0; i < 11; ++i)
        out.intrinsics[i] = numbers[i];
    for (int i = 0; i < 3; ++i)
        out.point[i] = numbers[11 + i];
    return true;
}

bool parseReweightLine(const char* text, std::size_t length, ReweightLine& out, const char** reason)
{
    Field fields[6];
    std::size_t count = 0;
    if (!splitFields(text, length, fields, 6, count, reason))
        return false;
    if (count != 5 && count != 6) {
        *reason = "expected METRIC T W r1 r2 [r3]";
        return false;
    }
    const Field& m = fields[0];
    // Exactly one character is allowed, so "01" and "1.0" are refused. This range is what lets
    // runBaReweight index its tables without a test of its own.
    if (m.end - m.begin != 1 || m.begin[0] < '1' || m.begin[0] > '4') {
        *reason = "METRIC must be 1, 2, 3 or 4";
        return false;
    }
    out.metric = static_cast<std::uint32_t>(m.begin[0] - '0');
    double numbers[5];
    if (!parseNumbers(fields + 1, count - 1, numbers, reason))
        return false;
    out.threshold = static_cast<float>(numbers[0]);
    // A number can be finite as a double and still be too large for a float, for example 1e39, so
    // the test has to follow the conversion.
    if (!std::isfinite(out.threshold)) {
        *reason = "T is not finite in single precision";
        return false;
    }
    out.weight = numbers[1];
    // METRIC, T and W take three fields, so 5 fields mean two residual components and 6 mean
    // three.
    out.components = static_cast<std::uint32_t>(count - 3);
    for (std::uint32_t i = 0; i < out.components; ++i)
        out.residual[i] = numbers[2 + i];
    if (out.components == 2)
        out.residual[2] = 0.0;
    return true;
}

bool parseKernelLine(const char* text, std::size_t length, KernelLine& out, const char** reason)
{
    constexpr std::size_t kFields = 40;
    constexpr std::size_t kNodeFields = 13;
    constexpr std::size_t kDepthFields = 4;
    // The longest valid line: 40 + 2 + 13 * 4 + 4 = 98 fields.
    constexpr std::size_t kMost = kFields + 2 + kNodeFields * kMaxKernelChain + kDepthFields;
    Field fields[kMost];
    std::size_t count = 0;
    if (!splitFields(text, length, fields, kMost, count, reason))
        return false;
    if (count < kFields) {
        *reason = "expected 40 fields (see --help)";
        return false;
    }
    // Must come before the suffixes are read, since fields past kMost were counted but never
    // stored.
    if (count > kMost) {
        *reason = "an unknown word after the suffixes";
        return false;
    }
    auto isWord = [](const Field& f, std::string_view w) {
        return std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin)) == w;
    };
    out.chainLength = 0;
    out.hasDepth = false;
    // The index of the first field not yet consumed. Each suffix moves it forward, and whatever is
    // left between it and `count` at the end is an error.
    std::size_t next = kFields;
    if (next < count && isWord(fields[next], "chain")) {
        double k = 0.0;
        // K is read as a floating number and must be whole, so "2.0" is accepted and "1.5" is not.
        // The count is tested first because the field after the word may be absent.
        if (count < next + 2 || !parseFiniteNumber(fields[next + 1].begin, fields[next + 1].end, k) ||
            !(k >= 1.0 && k <= kMaxKernelChain && k == std::floor(k))) {
            *reason = "chain K must be 1..4";
            return false;
        }
        out.chainLength = static_cast<std::uint32_t>(k);
        // Ensures that all node groups exist before any is read. With K = 2 the line needs at
        // least 40 + 2 + 26 = 68 fields.
        if (count < next + 2 + kNodeFields * out.chainLength) {
            *reason = "a missing chain field";
            return false;
        }
        for (std::uint32_t j = 0; j < out.chainLength; ++j) {
            const Field* node = fields + next + 2 + kNodeFields * j;
            KernelChainNode& n = out.chain[j];
            if (!parseHex(node[0], n.flags) || n.flags > 0x3) {
                *reason = "a node FLAGS must be hexadecimal 0x0..0x3";
                return false;
            }
            double v[12];
            if (!parseNumbers(node + 1, 12, v, reason))
                return false;
            for (int i = 0; i < 9; ++i)
                n.rotation[i] = v[i];
            for (int i = 0; i < 3; ++i)
                n.translation[i] = v[9 + i];
        }
        next += 2 + kNodeFields * out.chainLength;
    }
    if (next < count && isWord(fields[next], "depth")) {
        // The depth suffix is always last, so its field count must match exactly; that also
        // guarantees the three fields after the word exist.
        if (count != next + kDepthFields) {
            *reason = count < next + kDepthFields ? "a missing depth field" : "an unknown word after the depth";
            return false;
        }
        double v[2];
        if (!parseNumbers(fields + next + 1, 2, v, reason))
            return false;
        const Field& index = fields[next + 3];
        const std::from_chars_result r = std::from_chars(index.begin, index.end, out.depthIndex, 10);
        if (r.ec != std::errc() || r.ptr != index.end) {
            *reason = "the depth index must be a decimal 32-bit count";
            return false;
        }
        out.depth = static_cast<float>(v[0]);
        out.depthWeight = v[1];
        if (!std::isfinite(out.depth)) {
            *reason = "a depth not finite in single precision";
            return false;
        }
        out.hasDepth = true;
        next = count;
    }
    if (next != count) {
        *reason = out.chainLength ? "an unknown word after the chain" : "an unknown word after the 40 fields";
        return false;
    }
    // The fixed fields are checked after the suffixes, so when both are wrong the suffix is the
    // one reported. MODEL has to be known before the tests below can decide whether a suffix is
    // allowed.
    if (!parseHex(fields[0], out.code) || !parseHex(fields[3], out.flags)) {
        *reason = "MODEL and FLAGS must be hexadecimal with 0x";
        return false;
    }
    double small[2];
    const Field counts[2] = {fields[1], fields[2]};
    if (!parseNumbers(counts, 2, small, reason))
        return false;
    // Unlike METRIC in parseReweightLine, this one is read as a number, so "3.0" is valid. The
    // whole-number test makes the cast below exact.
    if (!(small[0] >= 0.0 && small[0] <= 6.0 && small[0] == std::floor(small[0]))) {
        *reason = "METRIC must be 0..6";
        return false;
    }
    if (!(small[1] >= 0.0 && small[1] <= 3.0 && small[1] == std::floor(small[1]))) {
        *reason = "FORM must be 0..3";
        return false;
    }
    out.metric = static_cast<std::uint32_t>(small[0]);
    out.form = static_cast<std::uint32_t>(small[1]);
    // The top byte is the family: 0x01000102 gives 0x01, which may carry a chain. Code 0x03000300
    // passes this test and the next, so it may have both suffixes.
    const std::uint32_t family = out.code >> 24;
    if (out.chainLength > 0 && family != 0x01 && family != 0x03) {
        *reason = "a chain on a code that is not rig-mounted";
        return false;
    }
    if (out.hasDepth && out.code != 0x02000300u && out.code != 0x03000300u) {
        *reason = "a depth on a code that is not a depth model";
        return false;
    }
    double v[36];
    // Positions in v: 0 scale, 1-9 rotation, 10-12 translation, 13-23 intrinsics, 24-25
    // observation, 26-29 point, 30-33 params, 34 and 35 weight and factor. The copies below depend
    // on this order.
    if (!parseNumbers(fields + 4, 36, v, reason))
        return false;
    out.residualScale = v[0];
    for (int i = 0; i < 9; ++i)
        out.rotation[i] = v[1 + i];
    for (int i = 0; i < 3; ++i)
        out.translation[i] = v[10 + i];
    for (int i = 0; i < 11; ++i)
        out.intrinsics[i] = v[13 + i];
    out.observation[0] = static_cast<float>(v[24]);
    out.observation[1] = static_cast<float>(v[25]);
    for (int i = 0; i < 4; ++i)
        out.point[i] = v[26 + i];
    for (int i = 0; i < 4; ++i)
        out.params[i] = static_cast<float>(v[30 + i]);
    out.pointWeight = static_cast<float>(v[34]);
    out.pointFactor = static_cast<float>(v[35]);
    // Every value narrowed from v is listed here; another float taken from v needs an entry too,
    // or an overflow to infinity would pass.
    const float singles[8] = {out.observation[0], out.observation[1], out.params[0], out.params[1],
                              out.params[2],      out.params[3],      out.pointWeight, out.pointFactor};
    for (float f : singles)
        if (!std::isfinite(f)) {
            *reason = "a value not finite in single precision";
            return false;
        }
    return true;
}

int readBundleLine(char* buffer, std::size_t* length)
{
    std::size_t n = 0;
    int c = std::getchar();
    // Only an end of input before the first character means there are no more lines. An empty line
    // returns 1 with length 0, and a last line without a newline is still delivered.
    if (c == EOF)
        return 0;
    while (c != EOF && c != '\n') {
        // Tested before storing, so a line of exactly 4096 characters is accepted and the next
        // character causes the refusal. `length` is not set in that case.
        if (n == kMaxBundleLine)
            return -1;
        buffer[n++] = static_cast<char>(c);
        c = std::getchar();
    }
    *length = n;
    return 1;
}

} // namespace vmprobe
