#include "tools/vmprobe/probe_sfm_stages_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace vmprobe {
namespace {

bool real(std::string_view& line, double& value)
{
    std::string_view w;
    if (!takeWord(line, w))
        return false;
    const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), value);
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(value);
}

} // namespace

bool parseStagesScene(const char* text, std::size_t length, StagesScene& out, std::string& error)
{
    out = StagesScene{};
    std::string_view rest(text ? text : "", text ? length : 0);
    unsigned long number = 0;
    auto fail = [&](const char* what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::string_view kind;
        if (!takeWord(line, kind))
            continue;
        if (kind == "image") {
            SceneImage image;
            if (!takeInteger(line, image.width) || !takeInteger(line, image.height) || !real(line, image.focal) ||
                !lineAtEnd(line))
                return fail("expected \"image W H F\"");
            if (image.width == 0 || image.height == 0 || image.width > kMaxSceneSide ||
                image.height > kMaxSceneSide || image.focal < 0.0)
                return fail("image size or focal out of range");
            if (out.images.size() >= kMaxSceneImages)
                return fail("too many images");
            out.images.push_back(image);
        } else if (kind == "obs") {
            SceneObservation o;
            if (!takeInteger(line, o.image) || !takeInteger(line, o.point) || !real(line, o.x) || !real(line, o.y) ||
                !lineAtEnd(line))
                return fail("expected \"obs I P X Y\"");
            if (o.image >= out.images.size())
                return fail("observation of an unknown image");
            if (o.point >= kMaxScenePoint)
                return fail("point number out of range");
            if (out.observations.size() >= kMaxSceneObservations)
                return fail("too many observations");
            out.observations.push_back(o);
        } else if (kind == "seed") {
            if (!takeInteger(line, out.seedA) || !takeInteger(line, out.seedB) || !lineAtEnd(line))
                return fail("expected \"seed A B\"");
            if (out.seedA >= out.images.size() || out.seedB >= out.images.size() || out.seedA == out.seedB)
                return fail("seed images out of range");
            out.hasSeed = true;
        } else if (kind == "start") {
            SceneStart s;
            bool ok = takeInteger(line, s.image) && real(line, s.focal);
            for (double& v : s.rotation)
                ok = ok && real(line, v);
            for (double& v : s.translation)
                ok = ok && real(line, v);
            if (!ok || !lineAtEnd(line))
                return fail("expected \"start I F R11 .. R33 T1 T2 T3\"");
            if (s.image >= out.images.size() || s.focal <= 0.0)
                return fail("start image or focal out of range");
            out.starts.push_back(s);
        } else if (kind == "homography") {
            bool ok = true;
            for (double& v : out.homography)
                ok = ok && real(line, v);
            if (!ok || !lineAtEnd(line))
                return fail("expected \"homography H11 .. H33\"");
            out.hasHomography = true;
        } else {
            return fail("unknown record");
        }
    }
    ++number;
    if (!out.hasSeed || !out.hasHomography)
        return fail("missing seed or homography");
    bool startA = false, startB = false;
    for (const SceneStart& s : out.starts) {
        startA = startA || s.image == out.seedA;
        startB = startB || s.image == out.seedB;
    }
    if (!startA || !startB)
        return fail("missing start of a seed image");
    // One observation of a point per image.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    keys.reserve(out.observations.size());
    for (const SceneObservation& o : out.observations)
        keys.emplace_back(o.image, o.point);
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
        return fail("an image sees a point twice");
    return true;
}

} // namespace vmprobe
