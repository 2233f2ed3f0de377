/*
 * Turns the two text inputs into index arrays over the scene's image names. Both parsers hand
 * their text to forEachLine, which splits it into words and passes non-empty lines to a callback;
 * findName then replaces names by their position in the list. The first bad line stops the parse
 * with a message that carries its number. The positions are used later as image and camera
 * indices, so the name list must have the same order as those.
 */
#include "tools/vmprobe/probe_depth_maps_input.h"

#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vmprobe {

namespace {

// The returned views point into `line`, so the text behind it must outlive them. Carriage return
// counts as a blank, which lets files with CRLF line ends parse like the others.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        // False only for blanks at the end of the line or an empty line, where no word follows.
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Exact, case-sensitive match by linear scan. On a miss *index keeps its old value, so callers
// must test the result first.
bool findName(const std::vector<std::string>& names, std::string_view name, std::uint32_t* index)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            *index = static_cast<std::uint32_t>(i);
            return true;
        }
    return false;
}

// The body gets at least one word, so it may read w[0] unchecked. Empty lines are skipped but
// counted, which keeps the numbers in messages equal to those in an editor. A false from the body
// ends the walk.
template <class Body>
bool forEachLine(std::string_view text, Body&& body)
{
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        const std::vector<std::string_view> w = words(text.substr(start, end - start));
        if (!w.empty() && !body(w, lineNumber))
            return false;
        // For a last line without a newline this is text.size() + 1, which also ends the loop.
        start = end + 1;
    }
    return true;
}

} // namespace

// Tracks list the images of a point, records the points of an image. With images a, b, c, point 0
// seen by a, b and point 1 by b, c: trackImages is 0 1 1 2 and the tracks are (0,2), (2,2);
// indices is 0 0 1 1 and the records start at 0, 1, 3 with counts 1, 2, 1. On failure `out` holds
// the lines read so far.
bool parseDepthMapPoints(std::string_view text, const std::vector<std::string>& names, DepthMapPoints& out,
                         std::string& error)
{
    out = DepthMapPoints();
    std::vector<std::vector<std::uint32_t>> observed(names.size());
    const bool ok = forEachLine(text, [&](const std::vector<std::string_view>& words, std::size_t line) {
        std::uint32_t colour = 0x808080;
        // A copy, because the colour word is taken off the end and the callback's list is const.
        std::vector<std::string_view> w = words;
        if (!w.empty() && !w.back().empty() && w.back()[0] == '#') {
            const std::string_view hex = w.back().substr(1);
            // Exactly six hex digits also means that the stoul below can neither throw nor
            // overflow. The cast is needed because isxdigit is undefined for negative char values.
            const bool valid = hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](char c) {
                                   return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                               });
            if (!valid) {
                error = "line " + std::to_string(line) + ": '" + std::string(w.back()) + "' is not a colour #RRGGBB";
                return false;
            }
            colour = static_cast<std::uint32_t>(std::stoul(std::string(hex), nullptr, 16));
            w.pop_back();
        }
        // Three coordinates and two names, counted after the colour is gone: "1 2 3 a #FF0000" has
        // four words left and is refused.
        if (w.size() < 5) {
            error = "line " + std::to_string(line) + ": a point needs X Y Z and at least two images";
            return false;
        }
        if (out.points.size() >= kMaxDepthMapPoints) {
            error = "too many points";
            return false;
        }
        double xyz[3];
        // The value must stay finite as a float too. 1e39 is a finite double but becomes infinity
        // when narrowed, so it is refused.
        for (int k = 0; k < 3; ++k)
            if (!parseFiniteNumber(w[k].data(), w[k].data() + w[k].size(), xyz[k]) ||
                !std::isfinite(static_cast<float>(xyz[k]))) {
                error = "line " + std::to_string(line) + ": '" + std::string(w[k]) + "' is not a finite number";
                return false;
            }
        const auto point = static_cast<std::uint32_t>(out.points.size());
        const auto first = static_cast<std::uint32_t>(out.trackImages.size());
        for (std::size_t k = 3; k < w.size(); ++k) {
            std::uint32_t image = 0;
            if (!findName(names, w[k], &image)) {
                error = "line " + std::to_string(line) + ": no image '" + std::string(w[k]) + "'";
                return false;
            }
            // The search starts at `first`, so the names of this line are compared with each other
            // and not with earlier tracks.
            if (std::find(out.trackImages.begin() + first, out.trackImages.end(), image) != out.trackImages.end()) {
                error = "line " + std::to_string(line) + ": '" + std::string(w[k]) + "' listed twice";
                return false;
            }
            out.trackImages.push_back(image);
            observed[image].push_back(point);
        }
        // Points, colours and tracks grow together once per accepted line and therefore share one
        // index.
        out.points.push_back({float(xyz[0]), float(xyz[1]), float(xyz[2]), 1.0f});
        out.colours.push_back(colour);
        out.tracks.push_back({first, static_cast<std::uint32_t>(w.size() - 3)});
        return true;
    });
    if (!ok)
        return false;
    // An image that sees nothing still gets a record with count 0, so that records[i] belongs to
    // image i. The record is pushed before the indices are appended, because indices.size() is
    // then the start of its range.
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.records.push_back({0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(out.indices.size()),
                               static_cast<std::uint32_t>(observed[i].size())});
        out.indices.insert(out.indices.end(), observed[i].begin(), observed[i].end());
    }
    return true;
}

// The order of names on a line is kept: with images a, b, c the line "a c b" gives neighbours[0] =
// 2, 1.
bool parseDepthMapPairs(std::string_view text, const std::vector<std::string>& names,
                        std::vector<std::vector<std::uint32_t>>& neighbours, std::string& error)
{
    neighbours.assign(names.size(), {});
    std::vector<bool> seen(names.size(), false);
    return forEachLine(text, [&](const std::vector<std::string_view>& w, std::size_t line) {
        std::uint32_t reference = 0;
        // seen[reference] is read only once the name was found; before that `reference` is no
        // valid result.
        if (!findName(names, w[0], &reference) || seen[reference]) {
            error = "line " + std::to_string(line) + ": '" + std::string(w[0]) + "' is unknown or listed twice";
            return false;
        }
        seen[reference] = true;
        for (std::size_t k = 1; k < w.size(); ++k) {
            std::uint32_t image = 0;
            if (!findName(names, w[k], &image) || image == reference) {
                error = "line " + std::to_string(line) + ": '" + std::string(w[k]) + "' is not a neighbour";
                return false;
            }
            neighbours[reference].push_back(image);
        }
        return true;
    });
}

} // namespace vmprobe
