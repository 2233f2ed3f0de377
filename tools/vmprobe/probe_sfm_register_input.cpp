#include "tools/vmprobe/probe_sfm_register_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
            RegisterImage image;
            if (!takeInteger(line, image.width) || !takeInteger(line, image.height) || !real(line, image.focal) ||
                !lineAtEnd(line))
                return fail("expected \"image W H F\"");
            if (image.width == 0 || image.height == 0 || image.width > kMaxRegisterSide ||
                image.height > kMaxRegisterSide || !(image.focal > 0.0))
                return fail("image size or focal out of range");
            if (out.images.size() >= kMaxRegisterImages)
                return fail("too many images");
            out.images.push_back(image);
        } else if (kind == "feature") {
            RegisterFeature f;
            if (!takeInteger(line, f.image) || !real(line, f.x) || !real(line, f.y) || !real(line, f.scale) ||
                !descriptor(line, f.descriptor) || !lineAtEnd(line))
                return fail("expected \"feature I X Y S D\" with 96 hexadecimal digits");
            if (f.image >= out.images.size())
                return fail("feature of an unknown image");
            const RegisterImage& image = out.images[f.image];
            if (f.x < 0.0 || f.y < 0.0 || f.x > image.width || f.y > image.height || !(f.scale > 0.0))
                return fail("feature outside its image or scale not above 0");
            if (out.features.size() >= kMaxRegisterFeatures)
                return fail("too many features");
            out.features.push_back(f);
        } else {
            return fail("unknown record");
        }
    }
    if (out.images.size() < 2) {
        error = "a scene needs at least two images";
        return false;
    }
    return true;
}

} // namespace vmprobe
