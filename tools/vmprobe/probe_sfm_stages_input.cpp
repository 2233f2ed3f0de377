/*
 * Reads a scene from text in one forward pass: a lambda gets each record, parses and checks its
 * fields and stores them in the caller's StagesScene. It returns nullptr to accept a record or a
 * message to refuse it. Records that name an image are checked against the images read so far, so
 * image lines must come before them. Rules that span the whole scene are tested after the last
 * record.
 */
#include "tools/vmprobe/probe_sfm_stages_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace vmprobe {

bool parseStagesScene(const char* text, std::size_t length, StagesScene& out, std::string& error)
{
    // Old content is dropped first. After a false return, out may still hold the records read
    // before the error.
    out = StagesScene{};
    unsigned long number = 0;
    const bool read = forEachRecord(text, length, error, number,
                                    [&](std::string_view kind, std::string_view line) -> const char* {
        if (kind == "image") {
            SceneImage image;
            if (!takeInteger(line, image.width) || !takeInteger(line, image.height) || !takeReal(line, image.focal) ||
                !lineAtEnd(line))
                return "expected \"image W H F\"";
            if (image.width == 0 || image.height == 0 || image.width > kMaxSceneSide ||
                image.height > kMaxSceneSide || image.focal < 0.0)
                return "image size or focal out of range";
            if (out.images.size() >= kMaxSceneImages)
                return "too many images";
            out.images.push_back(image);
        } else if (kind == "obs") {
            SceneObservation o;
            if (!takeInteger(line, o.image) || !takeInteger(line, o.point) || !takeReal(line, o.x) ||
                !takeReal(line, o.y) || !lineAtEnd(line))
                return "expected \"obs I P X Y\"";
            // After one image record only index 0 is valid; an obs naming image 1 is refused even
            // if a later line adds that image.
            if (o.image >= out.images.size())
                return "observation of an unknown image";
            if (o.point >= kMaxScenePoint)
                return "point number out of range";
            if (out.observations.size() >= kMaxSceneObservations)
                return "too many observations";
            out.observations.push_back(o);
        } else if (kind == "seed") {
            if (!takeInteger(line, out.seedA) || !takeInteger(line, out.seedB) || !lineAtEnd(line))
                return "expected \"seed A B\"";
            if (out.seedA >= out.images.size() || out.seedB >= out.images.size() || out.seedA == out.seedB)
                return "seed images out of range";
            out.hasSeed = true;
        } else if (kind == "start") {
            SceneStart s;
            // Once a field fails, ok stops the later takeReal calls, so one message covers all 14
            // fields.
            bool ok = takeInteger(line, s.image) && takeReal(line, s.focal);
            for (double& v : s.rotation)
                ok = ok && takeReal(line, v);
            for (double& v : s.translation)
                ok = ok && takeReal(line, v);
            if (!ok || !lineAtEnd(line))
                return "expected \"start I F R11 .. R33 T1 T2 T3\"";
            if (s.image >= out.images.size() || s.focal <= 0.0)
                return "start image or focal out of range";
            out.starts.push_back(s);
        } else if (kind == "homography") {
            bool ok = true;
            for (double& v : out.homography)
                ok = ok && takeReal(line, v);
            if (!ok || !lineAtEnd(line))
                return "expected \"homography H11 .. H33\"";
            out.hasHomography = true;
        } else {
            return "unknown record";
        }
        return nullptr;
    });
    if (!read)
        return false;
    // Errors from here on belong to no single record, so they are reported one past the number
    // forEachRecord left.
    ++number;
    auto fail = [&](const char* what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    if (!out.hasSeed || !out.hasHomography)
        return fail("missing seed or homography");
    bool startA = false, startB = false;
    for (const SceneStart& s : out.starts) {
        // Starts may come in any order and for other images too; each seed image needs at least
        // one.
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
    // Sorting puts equal pairs side by side, so one scan of neighbours finds a repeat: (0,7),
    // (1,7), (0,7) becomes (0,7), (0,7), (1,7). Point 7 seen in two different images passes.
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
        return fail("an image sees a point twice");
    return true;
}

} // namespace vmprobe
