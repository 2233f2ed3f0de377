#include "tools/vmprobe/probe_sfm_register_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

} // namespace

bool parseRegisterScene(const char* text, std::size_t length, RegisterScene& out, std::string& error)
{
    out = RegisterScene{};
    unsigned long lines = 0;
    const bool read = forEachRecord(text, length, error, lines,
                                    [&](std::string_view kind, std::string_view line) -> const char* {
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
    return true;
}

} // namespace vmprobe
