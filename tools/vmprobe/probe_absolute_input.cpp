/*
 * Turns line-based text into correspondence records and stops at the first line that breaks the
 * format. Both parsers follow one path: they clear the output, refuse an oversized text, read a
 * fixed first line, then take the remaining lines from a LineWalker and split each with
 * LineTokens. Every refusal goes through fail, which sets the reason and line number; on success
 * those two are left untouched. After a refusal the output may still hold what was read before the
 * bad line, so callers must go by the return value.
 */
#include "tools/vmprobe/probe_absolute_input.h"

#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_line_reader.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vmprobe {
namespace {

// The largest signed 32-bit value, so an accepted count fits the 32-bit fields it is stored in.
constexpr unsigned kMaxCount = 0x7FFFFFFF;

// Walks the lines of a text, skipping blank ones; a final carriage return
// on a line is allowed.
class LineWalker {
public:
    LineWalker(const char* text, std::size_t length) : rest_(text, length) {}

    bool next(std::string_view& line)
    {
        while (!rest_.empty()) {
            const std::size_t end = rest_.find('\n');
            line = rest_.substr(0, end);
            // A last line without a newline empties the rest, which ends the walk on the next
            // call.
            rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
            ++number_;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!LineTokens(line).atEnd())
                return true;
        }
        return false;
    }

    // The number of the line last returned, counted from 1. Once the text has run out it is the
    // count of all lines, or 0 for an empty text.
    std::size_t number() const { return number_; }

private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

bool finiteNumbers(LineTokens& tokens, double* values, std::size_t count)
{
    if (!tokens.numbers(values, count))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Must hold before a cast to float, since converting a double beyond the float range is undefined:
// 3e38 passes, 1e39 does not.
bool fitsFloat(double v) { return std::fabs(v) <= std::numeric_limits<float>::max(); }

// The token is consumed even when it does not match, so a caller has to refuse the line or have
// looked at the word beforehand.
bool keyword(LineTokens& tokens, std::string_view word)
{
    std::string_view token;
    return tokens.next(token) && token == word;
}

// Returns false so that a caller can refuse in one statement. Only the pointer is stored, so the
// reason has to be a string literal or live as long.
bool fail(const char* why, const char** reason, std::size_t* line, std::size_t at)
{
    *reason = why;
    *line = at;
    return false;
}

} // namespace

// A text holding just the prior line is accepted and gives no records.
bool parsePoseEstimateInput(const char* text, std::size_t length, PoseEstimateInput& out, const char** reason,
                            std::size_t* line)
{
    out = PoseEstimateInput{};
    if (length > kMaxAbsoluteInputBytes)
        return fail("file too large", reason, line, 0);
    LineWalker lines(text, length);
    std::string_view current;
    if (!lines.next(current))
        return fail("missing prior line", reason, line, lines.number());
    {
        LineTokens tokens(current);
        double v[5];
        unsigned primary = 0;
        if (!keyword(tokens, "prior") || !finiteNumbers(tokens, v, 5) || !tokens.count(kMaxCount, primary) ||
            !tokens.atEnd())
            return fail("expected \"prior SCALE F K1 WF WK1 PRIMARY\"", reason, line, lines.number());
        if (!(v[0] > 0))
            return fail("SCALE must be positive", reason, line, lines.number());
        out.scale = v[0];
        out.focal = v[1];
        out.k1 = v[2];
        out.focalWeight = v[3];
        out.k1Weight = v[4];
        out.primary = primary;
    }
    while (lines.next(current)) {
        LineTokens tokens(current);
        double v[5];
        // The test for the end of the line makes a sixth number an error instead of dropping it.
        if (!finiteNumbers(tokens, v, 5) || !tokens.atEnd() || !fitsFloat(v[3]) || !fitsFloat(v[4]))
            return fail("expected \"X Y Z x y\"", reason, line, lines.number());
        // Checked before adding, so exactly kMaxAbsoluteRecords are accepted and the next one is
        // refused.
        if (out.records.size() >= kMaxAbsoluteRecords)
            return fail("too many correspondences", reason, line, lines.number());
        vm::PoseCorrespondence r{};
        // Taken before the record is added, so it is the zero-based position: the third record
        // gets 2.
        r.callerData = out.records.size();
        r.point[0] = v[0];
        r.point[1] = v[1];
        r.point[2] = v[2];
        r.point[3] = 1.0;
        r.image[0] = static_cast<float>(v[3]);
        r.image[1] = static_cast<float>(v[4]);
        r.image[2] = 1.0f;
        out.records.push_back(r);
    }
    return true;
}

// With scale the order is fixed: group, rigid, cameras, records. Without it, a rigid or camera
// line is read as a record and refused because its first word is no number.
bool parseRayAlignInput(const char* text, std::size_t length, bool scale, RayAlignInput& out, const char** reason,
                        std::size_t* line)
{
    out = RayAlignInput{};
    if (length > kMaxAbsoluteInputBytes)
        return fail("file too large", reason, line, 0);
    LineWalker lines(text, length);
    std::string_view current;
    if (!lines.next(current))
        return fail("missing group line", reason, line, lines.number());
    {
        LineTokens tokens(current);
        unsigned g[3];
        if (!keyword(tokens, "group") || !tokens.count(kMaxCount, g[0]) || !tokens.count(kMaxCount, g[1]) ||
            !tokens.count(kMaxCount, g[2]) || !tokens.atEnd())
            return fail("expected \"group G1 K1 K2\"", reason, line, lines.number());
        out.g1 = g[0];
        out.k1 = g[1];
        out.k2 = g[2];
    }
    bool sawRigid = false;
    while (lines.next(current)) {
        LineTokens tokens(current);
        std::string_view first;
        // Peeks at the first word through a second reader, so that tokens still stands at the
        // start of the line for the record branch.
        LineTokens(current).next(first);
        // Until the rigid line has been read, any other line is refused here, so cameras and
        // records cannot come before it.
        if (scale && !sawRigid) {
            double v[15];
            if (!keyword(tokens, "rigid") || !finiteNumbers(tokens, v, 15) || !tokens.atEnd())
                return fail("expected \"rigid r00 .. r22 t0 t1 t2 C0 C1 C2\"", reason, line, lines.number());
            for (int i = 0; i < 9; ++i)
                out.rotation.m[i] = v[i];
            out.translation = {v[9], v[10], v[11]};
            out.centre = {v[12], v[13], v[14]};
            sawRigid = true;
            continue;
        }
        if (scale && first == "camera") {
            double v[15];
            tokens.next(first);
            // Records are checked against the number of cameras known at that point, so the list
            // must be complete before the first record.
            if (!out.records.empty())
                return fail("camera lines come before the records", reason, line, lines.number());
            if (!finiteNumbers(tokens, v, 15) || !tokens.atEnd())
                return fail("expected \"camera r00 .. r22 t0 t1 t2 f k1 sigma\"", reason, line, lines.number());
            if (out.cameras.size() >= kMaxAbsoluteCameras)
                return fail("too many cameras", reason, line, lines.number());
            vm::AdjustedCamera c{};
            for (int i = 0; i < 9; ++i)
                c.rotation.m[i] = v[i];
            c.translation = {v[9], v[10], v[11]};
            c.intrinsics.focal = v[12];
            // The text has no aspect field, so it is fixed at 1; fields not set here stay zero.
            c.intrinsics.aspect = 1.0;
            c.intrinsics.k1 = v[13];
            c.residualScale = v[14];
            c.poseBlockId = static_cast<std::uint32_t>(out.cameras.size());
            out.cameras.push_back(c);
            continue;
        }
        double v[10];
        unsigned camera = 0;
        double image[2];
        // With three cameras the indices 0 to 2 are accepted, and with none every record is
        // refused. Without scale there is no camera list, so only the general count limit applies.
        const unsigned cameraLimit = scale ? static_cast<unsigned>(out.cameras.size()) : kMaxCount;
        if (!finiteNumbers(tokens, v, 10) || !tokens.count(kMaxCount, camera) || !finiteNumbers(tokens, image, 2) ||
            !tokens.atEnd() || !fitsFloat(image[0]) || !fitsFloat(image[1]))
            return fail("expected \"cx cy cz dx dy dz X Y Z W CAMERA x y\"", reason, line, lines.number());
        if (camera >= cameraLimit)
            return fail("camera index out of range", reason, line, lines.number());
        if (out.records.size() >= kMaxAbsoluteRecords)
            return fail("too many records", reason, line, lines.number());
        vm::RayPointCorrespondence r{};
        r.origin = {v[0], v[1], v[2]};
        r.direction = {v[3], v[4], v[5]};
        // The fourth component W comes from the text here, unlike in the pose records, where it is
        // set to 1.
        for (int i = 0; i < 4; ++i)
            r.point[i] = v[6 + i];
        r.camera = camera;
        r.secondIndex = static_cast<std::uint32_t>(out.records.size());
        r.imagePoint[0] = static_cast<float>(image[0]);
        r.imagePoint[1] = static_cast<float>(image[1]);
        out.records.push_back(r);
    }
    // Reached only when nothing but blank lines follows the group line, as any other line would
    // have been taken or refused in the loop.
    if (scale && !sawRigid)
        return fail("missing rigid line", reason, line, lines.number());
    return true;
}

// Reads at most kMaxAbsoluteInputBytes + 1 bytes, so that a larger file is
// refused by the parser rather than held whole.
bool readAbsoluteInput(const char* name, std::string& text)
{
    return readBoundedText(name, text, kMaxAbsoluteInputBytes);
}

// Success codes are printed in decimal, so S_FALSE gives "status 1"; failures are negative and
// printed as eight hex digits, such as 0x80070057 for E_INVALIDARG.
void printAbsoluteStatus(HRESULT hr)
{
    if (hr >= 0)
        std::printf("status %d\n", int(hr));
    else
        std::printf("status 0x%08X\n", unsigned(hr));
}

} // namespace vmprobe
