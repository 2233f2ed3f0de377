#include "tools/vmprobe/probe_sfm_register_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace vmprobe {
namespace {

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

// The ground-control records of a georeferencing scene: nullptr when read,
// else what is wrong; `known` is false for another kind of record.
const char* readGeorefRecord(std::string_view kind, std::string_view line, RegisterScene& out, bool& known)
{
    known = true;
    if (kind == "crs") {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty())
            return "expected \"crs DEFINITION\"";
        if (!out.system.empty())
            return "a second coordinate system";
        if (line.size() > kMaxGeorefSystemText)
            return "coordinate system definition too long";
        out.system.assign(line);
        return nullptr;
    }
    if (kind == "gcp") {
        std::uint32_t index = 0;
        RegisterControlPoint p;
        if (!takeInteger(line, index) || !takeInteger(line, p.type) || !takeNumbers(line, p.position, 3) ||
            !lineAtEnd(line))
            return "expected \"gcp K TYPE X Y Z\"";
        if (index != out.controlPoints.size())
            return "control point out of order";
        if (p.type < 0 || p.type > 2)
            return "control point type not 0, 1 or 2";
        if (out.controlPoints.size() >= kMaxGeorefRecords)
            return "too many control points";
        out.controlPoints.push_back(p);
        return nullptr;
    }
    if (kind == "mark") {
        RegisterMark m;
        if (!takeInteger(line, m.point) || !takeInteger(line, m.image) || !takeReal(line, m.x) ||
            !takeReal(line, m.y) || !lineAtEnd(line))
            return "expected \"mark K I X Y\"";
        if (out.marks.size() >= kMaxGeorefRecords)
            return "too many marks";
        out.marks.push_back(m);
        return nullptr;
    }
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
    for (const RegisterMark& m : scene.marks) {
        if (m.point >= scene.controlPoints.size() || m.image >= scene.images.size()) {
            error = "a mark of an unknown control point or image";
            return false;
        }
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
    out = RegisterScene{};
    unsigned long lines = 0;
    const bool read = forEachRecord(text, length, error, lines,
                                    [&](std::string_view kind, std::string_view line) -> const char* {
        if (sceneKind == RegisterSceneKind::Georef) {
            bool known = false;
            const char* what = readGeorefRecord(kind, line, out, known);
            if (known)
                return what;
        }
        if (kind == "image") {
            RegisterImage image;
            if (!takeInteger(line, image.width) || !takeInteger(line, image.height) || !takeReal(line, image.focal) ||
                !lineAtEnd(line))
                return "expected \"image W H F\"";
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
    return checkGeorefReferences(out, error);
}

} // namespace vmprobe
