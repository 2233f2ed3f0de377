/*
 * Turns the text of a scene into a RegisterScene, record by record. parseRegisterScene hands
 * forEachRecord a callback that returns nullptr for a good record or the text of the complaint.
 * For a georeferencing scene the callback offers a record to readGeorefRecord first and handles it
 * itself when that one does not know the kind. The take functions consume the front of the line,
 * so the order of the calls is the order of the fields. A feature's image is checked at once, so
 * images come before their features; marks and priors wait for checkGeorefReferences after the
 * last line.
 */
#include "tools/vmprobe/probe_sfm_register_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace vmprobe {
namespace {

// Reads 96 hexadecimal digits as 48 bytes, high digit first: "1f" gives 1 * 16 + 15 = 31. After a
// bad digit `out` keeps the bytes decoded so far, so a caller has to drop it on false.
bool descriptor(std::string_view& line, std::array<std::uint8_t, 48>& out)
{
    std::string_view w;
    if (!takeWord(line, w) || w.size() != 96)
        return false;
    for (std::size_t i = 0; i < 48; ++i) {
        const int hi = hexDigit(w[2 * i]);
        const int lo = hexDigit(w[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool takeNumbers(std::string_view& line, double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!takeNumber(line, values[i]))
            return false;
    return true;
}

// The georeferencing records of a scene: nullptr when read,
// else what is wrong; `known` is false for another kind of record.
const char* readGeorefRecord(std::string_view kind, std::string_view line, RegisterScene& out, bool& known)
{
    // `known` is tested, not `what`: a ground-control record that was read well also returns here,
    // with nullptr. Testing `what` would let it fall through and be reported as unknown.
    if (const char* what = readGcpRecord(kind, line, out.control, known); known)
        return what;
    known = true;
    if (kind == "distance") {
        RegisterDistance d;
        if (!takeInteger(line, d.a) || !takeInteger(line, d.b) || !takeNumber(line, d.value) || !lineAtEnd(line))
            return "expected \"distance A B VALUE\"";
        if (out.distances.size() >= kMaxGeorefRecords)
            return "too many distances";
        out.distances.push_back(d);
        return nullptr;
    }
    if (kind == "prior") {
        RegisterPrior p;
        if (!takeInteger(line, p.image) || !takeNumbers(line, p.position, 3) || !lineAtEnd(line))
            return "expected \"prior I X Y Z\"";
        if (out.priors.size() >= kMaxGeorefRecords)
            return "too many priors";
        out.priors.push_back(p);
        return nullptr;
    }
    known = false;
    return nullptr;
}

// The references of the ground-control records, once every line is read.
bool checkGeorefReferences(const RegisterScene& scene, std::string& error)
{
    // Has to come first: the loop below uses m.image as an index into the images without a check
    // of its own.
    if (!checkGcpReferences(scene.control, scene.images.size(), error))
        return false;
    for (const GcpMark& m : scene.control.marks) {
        const RegisterImage& image = scene.images[m.image];
        if (m.x < 0.0 || m.y < 0.0 || m.x > image.width || m.y > image.height) {
            error = "a mark outside its image";
            return false;
        }
    }
    std::vector<std::uint8_t> withPrior(scene.images.size(), 0);
    for (const RegisterPrior& p : scene.priors) {
        if (p.image >= scene.images.size()) {
            error = "a prior of an unknown image";
            return false;
        }
        // The old value is tested: 0 for an image's first prior, 1 for the second, which is
        // refused.
        if (withPrior[p.image]++) {
            error = "a second prior of one image";
            return false;
        }
    }
    return true;
}

} // namespace

bool parseRegisterScene(const char* text, std::size_t length, RegisterScene& out, std::string& error,
                        RegisterSceneKind sceneKind)
{
    // Clears what an earlier call left. After a failure `out` holds the records read up to then
    // and is not to be used.
    out = RegisterScene{};
    unsigned long lines = 0;
    const bool read = forEachRecord(text, length, error, lines,
                                    [&](std::string_view kind, std::string_view line) -> const char* {
        if (sceneKind == RegisterSceneKind::Georef) {
            bool known = false;
            const char* what = readGeorefRecord(kind, line, out, known);
            // Image and feature records are unknown to the georeferencing reader and go on to the
            // branches below. In a Register scene its records are not tried at all and end as
            // "unknown record".
            if (known)
                return what;
        }
        if (kind == "image") {
            RegisterImage image;
            if (!takeInteger(line, image.width) || !takeInteger(line, image.height) || !takeReal(line, image.focal) ||
                !lineAtEnd(line))
                return "expected \"image W H F\"";
            // The focal test is written as a negation so that a NaN, which compares false with
            // everything, would be refused too.
            if (image.width == 0 || image.height == 0 || image.width > kMaxRegisterSide ||
                image.height > kMaxRegisterSide || !(image.focal > 0.0))
                return "image size or focal out of range";
            if (out.images.size() >= kMaxRegisterImages)
                return "too many images";
            out.images.push_back(image);
        } else if (kind == "feature") {
            RegisterFeature f;
            if (!takeInteger(line, f.image) || !takeReal(line, f.x) || !takeReal(line, f.y) ||
                !takeReal(line, f.scale) || !descriptor(line, f.descriptor) || !lineAtEnd(line))
                return "expected \"feature I X Y S D\" with 96 hexadecimal digits";
            if (f.image >= out.images.size())
                return "feature of an unknown image";
            const RegisterImage& image = out.images[f.image];
            if (f.x < 0.0 || f.y < 0.0 || f.x > image.width || f.y > image.height || !(f.scale > 0.0))
                return "feature outside its image or scale not above 0";
            if (out.features.size() >= kMaxRegisterFeatures)
                return "too many features";
            out.features.push_back(f);
        } else {
            return "unknown record";
        }
        return nullptr;
    });
    if (!read)
        return false;
    if (out.images.size() < 2) {
        error = "a scene needs at least two images";
        return false;
    }
    // Runs for both kinds of scene; a Register scene has no marks or priors, so the loops there
    // have nothing to do.
    return checkGeorefReferences(out, error);
}

} // namespace vmprobe
