/*
 * Turns untrusted text into the case list and the track input that the probe commands work on.
 * Both parsers pull non-blank lines from one line reader, take words and integers off the front of
 * each line, and require the line to be used up. Counts on a case header decide how many lines and
 * values follow, so the order of reading is the format itself. The first problem stops the parse
 * with a message carrying the current line number.
 */
#include "tools/vmprobe/probe_tracks_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <charconv>
#include <string_view>

namespace vmprobe {

namespace {

// Walks the text without copying it, so the caller's buffer must outlive the reader and each view
// it hands out.
class Lines {
public:
    Lines(const char* text, std::size_t length) : rest_(text, length) {}

    // The next line that is not blank; false at the end.
    bool next(std::string_view& line)
    {
        while (!rest_.empty()) {
            const std::size_t end = rest_.find('\n');
            line = rest_.substr(0, end);
            // The last line may lack a newline; then everything left is dropped, since npos + 1
            // would wrap to 0 and the loop would never advance.
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
            ++number_;
            if (line.find_first_not_of(" \t\r") != std::string_view::npos)
                return true;
        }
        return false;
    }

    unsigned long number() const { return number_; }

private:
    std::string_view rest_;
    unsigned long number_ = 0;
};

// Returns false so that callers can report and leave in one statement.
bool fail(std::string& error, unsigned long line, const char* what)
{
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// Appends exactly count nodes, one per line. The limits belong to the querying and the found
// camera, so the caller swaps them for the reverse list.
bool readNodes(Lines& lines, const char* tag, std::uint32_t count, std::uint32_t queryLimit,
               std::uint32_t foundLimit, std::vector<FilterNode>& out, std::string& error)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view line, w;
        if (!lines.next(line))
            return fail(error, lines.number(), "input ends inside a case");
        FilterNode n{};
        if (!takeWord(line, w) || w != tag || !takeInteger(line, n.query) || !takeInteger(line, n.found) ||
            !takeInteger(line, n.distance) || !lineAtEnd(line))
            return fail(error, lines.number(), tag[0] == 'f' ? "expected \"fwd a b d\"" : "expected \"rev b a d\"");
        if (n.query >= queryLimit || n.found >= foundLimit)
            return fail(error, lines.number(), "feature index beyond its camera");
        out.push_back(n);
    }
    return true;
}

// Reads all values of one camera from a single line. The tag line is required even when count is
// 0, and then holds the tag alone.
bool readBounds(Lines& lines, const char* tag, std::uint32_t count, std::vector<std::uint32_t>& out,
                std::string& error)
{
    std::string_view line, w;
    if (!lines.next(line))
        return fail(error, lines.number(), "input ends inside a case");
    if (!takeWord(line, w) || w != tag)
        return fail(error, lines.number(), tag[3] == '1' ? "expected \"min1\"" : "expected \"min2\"");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t v = 0;
        if (!takeInteger(line, v))
            return fail(error, lines.number(), "too few or bad minDistance values");
        out.push_back(v);
    }
    if (!lineAtEnd(line))
        return fail(error, lines.number(), "too many minDistance values");
    return true;
}

} // namespace

bool parseFilterCases(const char* text, std::size_t length, std::vector<FilterCase>& out, std::string& error)
{
    out.clear();
    Lines lines(text, length);
    std::string_view line;
    while (lines.next(line)) {
        std::string_view w;
        FilterCase c;
        std::uint32_t fwd = 0, rev = 0;
        if (!takeWord(line, w) || w != "case" || !takeInteger(line, c.featuresA) || !takeInteger(line, c.featuresB) ||
            !takeInteger(line, fwd) || !takeInteger(line, rev) || !takeInteger(line, c.controlCount) ||
            !takeInteger(line, c.stateA) || !takeInteger(line, c.stateB) || !takeInteger(line, c.requiredInliers) ||
            !lineAtEnd(line))
            return fail(error, lines.number(), "expected \"case NA NB FWD REV CONTROL STATE1 STATE2 REQUIRED\"");
        // These caps come before the loops that trust the counts. Nothing is reserved from them
        // either, so a large count without matching lines fails at the first missing line.
        if (c.featuresA > kMaxFilterFeatures || c.featuresB > kMaxFilterFeatures || fwd > kMaxFilterNodes ||
            rev > kMaxFilterNodes || c.controlCount > kMaxFilterNodes || c.requiredInliers > kMaxFilterNodes)
            return fail(error, lines.number(), "count too large");
        if (!readNodes(lines, "fwd", fwd, c.featuresA, c.featuresB, c.forward, error) ||
            !readNodes(lines, "rev", rev, c.featuresB, c.featuresA, c.reverse, error) ||
            !readBounds(lines, "min1", c.featuresA, c.minA, error) ||
            !readBounds(lines, "min2", c.featuresB, c.minB, error))
            return false;
        if (!lines.next(line) || !takeWord(line, w) || w != "end" || !lineAtEnd(line))
            return fail(error, lines.number(), "expected \"end\"");
        // Only finished cases are stored; after a failure the list still holds the cases before
        // the bad one.
        out.push_back(std::move(c));
    }
    return true;
}

bool parseTrackInput(const char* text, std::size_t length, TrackInput& out, std::string& error)
{
    out = TrackInput{};
    Lines lines(text, length);
    std::string_view line, w;
    if (!lines.next(line) || !takeWord(line, w) || w != "cameras")
        return fail(error, lines.number(), "expected \"cameras c0 c1 ...\"");
    while (takeWord(line, w)) {
        std::uint32_t c = 0;
        const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), c);
        // The whole word must be a number: for "12x" parsing stops at the x, short of the end, and
        // the word is refused.
        if (r.ec != std::errc() || r.ptr != w.data() + w.size() || c >= kMaxTrackCamera)
            return fail(error, lines.number(), "bad camera index");
        if (out.cameraOf.size() >= kMaxTrackFeatures)
            return fail(error, lines.number(), "too many features");
        out.cameraOf.push_back(c);
    }
    const std::uint64_t n = out.cameraOf.size();
    while (lines.next(line)) {
        std::uint32_t a = 0, b = 0;
        if (!takeInteger(line, a) || !takeInteger(line, b) || !lineAtEnd(line))
            return fail(error, lines.number(), "expected \"A B\"");
        // With no features on the cameras line n is 0, so any pair is refused.
        if (a >= n || b >= n)
            return fail(error, lines.number(), "feature outside the cameras line");
        if (a == b)
            return fail(error, lines.number(), "the same feature twice");
        // Pairs are kept in input order, with repeats and swapped pairs left in.
        out.correspondences.emplace_back(a, b);
    }
    return true;
}

} // namespace vmprobe
