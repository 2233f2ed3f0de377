/*
 * Parses the text in one forward pass, line by line, into a prior and a list of correspondences.
 * Each line is cut into pointer pairs that refer back into the caller's buffer, so the split count
 * is the only token copied out. A counter of non-blank lines picks the grammar: the scales first,
 * then the two lenses, then correspondences for the rest. The first violation ends the pass with a
 * static reason and leaves in the output whatever was already stored, so the output means
 * something only after a true return.
 */
#include "tools/vmprobe/probe_pair_input.h"

#include "tools/vmprobe/probe_numbers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vmprobe {

namespace {

constexpr int kMaxFields = 12;

// Splits [begin, end) at blanks into at most kMaxFields tokens; false when
// there are more or a byte is not printable text.
bool splitFields(const char* begin, const char* end, const char* starts[], const char* ends[], int* count)
{
    *count = 0;
    const char* p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == end)
            break;
        const char* q = p;
        while (q < end && *q != ' ' && *q != '\t') {
            // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
            // Control bytes fail here too, among them a carriage return that is not at the end of
            // the line.
            if (static_cast<unsigned char>(*q) < 0x21 || static_cast<unsigned char>(*q) > 0x7E)
                return false;
            ++q;
        }
        // A thirteenth token is refused before the write, so the two arrays are not overrun;
        // blanks after the twelfth are fine because the scan breaks out first.
        if (*count == kMaxFields)
            return false;
        starts[*count] = p;
        ends[*count] = q;
        ++*count;
        p = q;
    }
    return true;
}

bool isWord(const char* begin, const char* end, const char* word)
{
    const std::size_t n = std::strlen(word);
    // The length is compared first, so memcmp reads no further than the token: "scaleX" has 6
    // bytes against 5 and fails there.
    return std::size_t(end - begin) == n && std::memcmp(begin, word, n) == 0;
}

bool parseValues(const char* const* starts, const char* const* ends, int count, double* values)
{
    for (int i = 0; i < count; ++i)
        if (!parseFiniteNumber(starts[i], ends[i], values[i]))
            return false;
    return true;
}

bool finiteFloat(double v)
{
    // 1e39 is a finite double but lies beyond float's maximum of about 3.4e38, so it must be
    // refused before the cast to float.
    return std::fabs(v) <= double(std::numeric_limits<float>::max());
}

bool parseLens(const char* const* starts, const char* const* ends, int count, const char* word,
               vm::CameraIntrinsics& lens)
{
    double values[11];
    // The count has to be tested first: with fewer than 12 tokens the later pointers are unset.
    if (count != 12 || !isWord(starts[0], ends[0], word) || !parseValues(starts + 1, ends + 1, 11, values))
        return false;
    // The numbers go in as raw bytes, so their order on the line is the member order of the
    // struct. The assertion stops the build if its size is no longer that of eleven doubles.
    static_assert(sizeof(vm::CameraIntrinsics) == sizeof values);
    std::memcpy(&lens, values, sizeof values);
    return true;
}

} // namespace

bool parsePairInput(const char* text, std::size_t length, PairInput& out, const char** reason, std::size_t* line)
{
    out.correspondences.clear();
    *line = 0;
    if (length > kMaxPairInputBytes) {
        *reason = "the input is larger than 64 MiB";
        return false;
    }
    int header = 0; // header lines read
    std::size_t pos = 0;
    while (pos < length) {
        const char* begin = text + pos;
        const void* newline = std::memchr(begin, '\n', length - pos);
        const char* end = newline ? static_cast<const char*>(newline) : text + length;
        pos = std::size_t(end - text) + (newline ? 1 : 0);
        // Blank lines count as well, so a reported number is the line's real position in the text.
        ++*line;
        if (end > begin && end[-1] == '\r')
            --end;
        const char* starts[kMaxFields];
        const char* ends[kMaxFields];
        int count = 0;
        if (!splitFields(begin, end, starts, ends, &count)) {
            *reason = "a line holds bytes that are not text or too many fields";
            return false;
        }
        if (count == 0)
            continue;
        if (header == 0) {
            double values[2];
            std::uint64_t split = 0;
            // count is at least 1 here because blank lines were skipped above. The copy gives
            // parseDecimalCount a terminated string.
            std::string splitText(starts[count - 1], ends[count - 1]);
            if (count != 4 || !isWord(starts[0], ends[0], "scale") || !parseValues(starts + 1, ends + 1, 2, values) ||
                !(values[0] > 0) || !(values[1] > 0) ||
                !parseDecimalCount(splitText.c_str(), std::uint64_t(std::numeric_limits<std::int32_t>::max()),
                                   &split)) {
                *reason = "line 1 is not \"scale SA SB SPLIT\" with positive scales and a split count";
                return false;
            }
            out.prior.pixelScaleA = values[0];
            out.prior.pixelScaleB = values[1];
            out.prior.splitIndex = out.prior.firstListCount = std::int32_t(split);
        } else if (header == 1 || header == 2) {
            vm::CameraIntrinsics& lens = header == 1 ? out.prior.intrinsicsA : out.prior.intrinsicsB;
            if (!parseLens(starts, ends, count, header == 1 ? "lensA" : "lensB", lens)) {
                *reason = header == 1 ? "line 2 is not \"lensA\" with eleven numbers"
                                      : "line 3 is not \"lensB\" with eleven numbers";
                return false;
            }
        } else {
            double v[4];
            if (count != 4 || !parseValues(starts, ends, 4, v) || !finiteFloat(v[0]) || !finiteFloat(v[1]) ||
                !finiteFloat(v[2]) || !finiteFloat(v[3])) {
                *reason = "a correspondence line is not \"x1 y1 x2 y2\"";
                return false;
            }
            // Tested before the push, so exactly 2^20 correspondences are accepted and the next
            // one is refused.
            if (out.correspondences.size() == kMaxPairCorrespondences) {
                *reason = "more than 2^20 correspondences";
                return false;
            }
            // The first member takes the list's size before the push, which numbers the entries 0,
            // 1, 2 and so on without gaps.
            out.correspondences.push_back(vm::PointCorrespondence{
                out.correspondences.size(), float(v[0]), float(v[1]), 1.0f, float(v[2]), float(v[3]), 1.0f});
        }
        // Stays at 3 once the second lens is in, so each later non-blank line is read as a
        // correspondence.
        if (header < 3)
            ++header;
    }
    if (header < 3) {
        *reason = "the scale and lens lines are missing";
        return false;
    }
    return true;
}

} // namespace vmprobe
