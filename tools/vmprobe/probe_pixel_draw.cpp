// `vmprobe pixel-draw`: runs a script of drawing calls on a buffer of zeros
// and writes the buffer, so that an outside model of the drawing rules can
// compare every pixel.
#include "applications/ui/views2d/parallelogram_fill.h"
#include "applications/ui/views2d/pixel_drawing.h"
#include "tools/vmprobe/probe_command.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vmprobe {
namespace {

// Buffers and textures of up to 2^24 pixels, sides up to 2^16; scripts up
// to 16 MiB.
constexpr std::int64_t kMaxSide = 65536;
// Both sides of a buffer may reach 65536, so the pixel limit is the tighter bound: 4096 x 4096 is
// exactly 2^24 and passes, 65536 x 257 does not. At four bytes a pixel the largest buffer takes 64
// MiB.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;
constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;

// Thrown by Script for any line it cannot carry out and caught in runPixelDraw, which adds the
// line number; the message therefore names only the word or call at fault.
struct ScriptError {
    std::string message;
};

// Decimal only. The word must be used up entirely and lie in [low, high]; `value` is written only
// on success, so callers can keep a default in it.
bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // errno catches numbers beyond 64 bits, which strtoll clamps instead of refusing. A word such
    // as "12x" stops the parse at 'x' and is rejected through *end.
    if (errno != 0 || *end != '\0' || end == text.c_str() || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool parseColour(const std::string& text, std::uint32_t& value)
{
    // Three to ten characters means "0x" plus one to eight digits, so the value always fits 32
    // bits and strtoul below needs no overflow check.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    // Each digit is checked by hand because strtoul would accept a sign or a second "0x" after the
    // prefix. The cast to unsigned char is required: isxdigit is undefined for negative char
    // values.
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    value = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
    return true;
}

bool parseFloat(const std::string& text, float& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    // The whole word must be consumed. strtof also reads "inf" and "nan", so a caller that needs a
    // bounded number has to test for that itself.
    return *end == '\0' && end != text.c_str();
}

// Mixes the bits of a word so that neighbouring inputs give unrelated outputs. Each step can be
// undone modulo 2^32 (xor with a right shift, multiplication by an odd number), so distinct inputs
// give distinct outputs.
std::uint32_t fmix32(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v;
}

// Holds the target buffer and the current source texture, and carries out one script line per
// run() call. State carries over from line to line: later calls draw over earlier ones, and a
// texture stays in use until the next texture line replaces it.
class Script {
public:
    Script(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    {
    }

    // `words` must hold at least the call name. Each branch checks the word count before it reads
    // an argument, because the accessors index the vector without a bounds check. Arguments are
    // converted before the drawing function is entered, so a line with a bad word throws without
    // having changed the buffer.
    void run(const std::vector<std::string>& words)
    {
        // The accessors below read their words through this pointer, so it must be set before any
        // of them is called.
        words_ = &words;
        const std::string& call = words[0];
        if (call == "texture") {
            expect(3);
            const int tw = integer(1, 1, kMaxSide);
            const int th = integer(2, 1, kMaxSide);
            // Widened before multiplying: two sides of 65536 give 2^32, which would overflow an
            // int.
            if (static_cast<std::int64_t>(tw) * th > kMaxPixels) {
                throw ScriptError{"texture larger than 2^24 pixels"};
            }
            makeTexture(tw, th);
        } else if (call == "clear") {
            expect(2);
            const std::uint32_t colour = colourAt(1);
            for (std::uint32_t& pixel : pixels_) {
                pixel = colour;
            }
        } else if (call == "shade") {
            expect(5);
            vm::shadeRectangle(pixels_.data(), width_, height_, integer(1), integer(2), integer(3), integer(4));
        } else if (call == "line") {
            // Six words are fixed (the name, four coordinates and START), so 7, 8 or 10 words
            // leave 1, 2 or 4 colours.
            if (words.size() != 7 && words.size() != 8 && words.size() != 10) {
                throw ScriptError{"line takes X0 Y0 X1 Y1 START and 1, 2 or 4 colours"};
            }
            std::uint32_t pattern[4] = {};
            // For example, 8 words give a pattern of 2 colours, taken from words 6 and 7. The
            // unused entries of `pattern` stay zero and lie beyond the length passed on.
            const int length = static_cast<int>(words.size()) - 6;
            for (int i = 0; i < length; ++i) {
                pattern[i] = colourAt(6 + i);
            }
            const int counter = vm::drawLineClipped(pixels_.data(), width_, height_, integer(1), integer(2), integer(3),
                                                    integer(4), pattern, length, integer(5));
            std::printf("counter %d\n", counter);
        } else if (call == "hline") {
            expect(5);
            vm::drawHighlightLine(pixels_.data(), width_, height_, integer(1), integer(2), integer(3), integer(4));
        } else if (call == "dashed") {
            expect(7);
            const int drawn = vm::drawDashedLine(pixels_.data(), width_, height_, integer(1), integer(2), integer(3),
                                                 integer(4), colourAt(5), colourAt(6));
            std::printf("pixels %d\n", drawn);
        } else if (call == "linef") {
            expect(6);
            vm::drawLineF(pixels_.data(), width_, height_, real(1), real(2), real(3), real(4), colourAt(5));
        } else if (call == "dashf") {
            expect(8);
            const int counter = vm::drawDashedLineF(pixels_.data(), width_, height_, real(1), real(2), real(3), real(4),
                                                    colourAt(5), colourAt(6), integer(7));
            std::printf("counter %d\n", counter);
        } else if (call == "para") {
            expect(8);
            // The script gives three corners. The fourth pair starts at zero and is printed after
            // the fill, so the output shows what the call left there.
            float corners[8] = {real(1), real(2), real(3), real(4), real(5), real(6), 0.0f, 0.0f};
            vm::fillParallelogram(pixels_.data(), size(), corners, colourAt(7));
            // Nine significant digits are enough to restore a float exactly, so the outside model
            // can compare the corner bit for bit.
            std::printf("corner %.9g %.9g\n", static_cast<double>(corners[6]), static_cast<double>(corners[7]));
        } else if (call == "quad") {
            expect(12);
            requireTexture();
            float corners[8] = {real(1), real(2), real(3), real(4), real(5), real(6), 0.0f, 0.0f};
            // The test below is written as a negated conjunction so that a NaN coordinate is
            // refused as well: every comparison with NaN is false. The strict sx0 < sx1 and sy0 <
            // sy1 also refuse empty and mirrored rectangles.
            const float sx0 = real(7), sy0 = real(8), sx1 = real(9), sy1 = real(10);
            // The fill trusts its caller to keep the rectangle inside the
            // source.
            if (!(sx0 >= 0.0f && sy0 >= 0.0f && sx0 < sx1 && sy0 < sy1 && sx1 <= static_cast<float>(textureWidth_) &&
                  sy1 <= static_cast<float>(textureHeight_))) {
                throw ScriptError{"the source rectangle must lie inside the texture"};
            }
            const std::string& mode = words[11];
            if (mode == "opaque") {
                vm::fillQuadScanline(texture_.data(), textureWidth_, sx0, sy0, sx1, sy1, pixels_.data(), size(),
                                     corners, 0xFF000000u);
            } else if (mode == "veil") {
                vm::fillQuadScanlineVeiled(texture_.data(), textureWidth_, sx0, sy0, sx1, sy1, pixels_.data(), size(),
                                           corners, 127);
            } else {
                throw ScriptError{"quad mode must be opaque or veil"};
            }
        } else if (call == "blit" || call == "blend") {
            expect(3);
            requireTexture();
            if (call == "blit") {
                vm::blitPixelsClipped(texture_.data(), textureWidth_, textureHeight_, integer(1), integer(2),
                                      pixels_.data(), size());
            } else {
                vm::blendPixelsClipped(texture_.data(), textureWidth_, textureHeight_, integer(1), integer(2),
                                       pixels_.data(), size());
            }
        } else if (call == "thick") {
            expect(7);
            vm::drawThickLine(real(1), real(2), real(3), real(4), pixels_.data(), size(), real(5), colourAt(6));
        } else if (call == "quadline") {
            expect(10);
            const float corners[8] = {real(1), real(2), real(3), real(4), real(5), real(6), real(7), real(8)};
            vm::drawQuadOutline(pixels_.data(), width_, height_, corners, colourAt(9));
        } else if (call == "frame") {
            // Either 6 words without a transform or 12 with one; the six transform values are
            // words 6 to 11.
            if (words.size() != 6 && words.size() != 12) {
                throw ScriptError{"frame takes FLAGS X Y W H and optionally six transform values"};
            }
            std::int64_t flags = 0;
            // Flags use the full unsigned 32-bit range, which integer() would refuse above
            // 2147483647, so they are parsed here with their own limits.
            if (!parseInteger(words[1], 0, 0xFFFFFFFFll, flags)) {
                throw ScriptError{"bad flags '" + words[1] + "'"};
            }
            float transform[6] = {};
            const bool transformed = words.size() == 12;
            // Without a transform the loop does not run, and the frame call gets a null pointer
            // instead of the zeroed array.
            for (int i = 0; transformed && i < 6; ++i) {
                transform[i] = real(6 + i);
            }
            vm::drawItemFrame(pixels_.data(), size(), transformed ? transform : nullptr,
                              static_cast<std::uint32_t>(flags), real(2), real(3), real(4), real(5));
        } else if (call == "blendrgb") {
            // The one drawing rule that leaves the buffer alone: its result is only printed, as
            // eight hex digits.
            expect(4);
            std::printf("rgb 0x%08" PRIX32 "\n", vm::blendRgb(colourAt(1), colourAt(2), real(3)));
        } else {
            throw ScriptError{"unknown call '" + call + "'"};
        }
    }

    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

private:
    // `count` includes the call name, so expect(5) demands four arguments and the message reports
    // 4.
    void expect(std::size_t count) const
    {
        if (words_->size() != count) {
            throw ScriptError{(*words_)[0] + " takes " + std::to_string(count - 1) + " arguments"};
        }
    }

    // The default limits are those of a 32-bit int, and callers that pass their own stay within
    // them, so the cast at the end cannot change the value.
    int integer(std::size_t index, std::int64_t low = INT32_MIN, std::int64_t high = INT32_MAX) const
    {
        std::int64_t value = 0;
        if (!parseInteger((*words_)[index], low, high, value)) {
            throw ScriptError{"bad integer '" + (*words_)[index] + "'"};
        }
        return static_cast<int>(value);
    }

    std::uint32_t colourAt(std::size_t index) const
    {
        std::uint32_t value = 0;
        if (!parseColour((*words_)[index], value)) {
            throw ScriptError{"bad colour '" + (*words_)[index] + "' (0x followed by up to 8 hex digits)"};
        }
        return value;
    }

    float real(std::size_t index) const
    {
        float value = 0.0f;
        if (!parseFloat((*words_)[index], value)) {
            throw ScriptError{"bad number '" + (*words_)[index] + "'"};
        }
        return value;
    }

    void requireTexture() const
    {
        // Both sides of a texture are at least 1, so an empty vector can only mean that no texture
        // line has run yet.
        if (texture_.empty()) {
            throw ScriptError{(*words_)[0] + " needs a texture line first"};
        }
    }

    // Fills the texture from the pixel index alone, with no seed or other state, so the outside
    // model can rebuild the same texels from the width and height.
    void makeTexture(int tw, int th)
    {
        textureWidth_ = tw;
        textureHeight_ = th;
        texture_.assign(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), 0);
        for (std::int64_t y = 0; y < th; ++y) {
            for (std::int64_t x = 0; x < tw; ++x) {
                // Row-major index. The 64-bit loop variables keep the sum in 64 bits; the pixel
                // limit keeps it below 2^24, so the cast loses nothing.
                const std::uint32_t index = static_cast<std::uint32_t>(x + tw * y);
                // The multiplication wraps modulo 2^32 by design of unsigned arithmetic, and as
                // the factor is odd, different indices still reach the mixer as different words.
                std::uint32_t word = fmix32(0x9E3779B1u * index + 1u);
                // Clears the top byte of every third texel, shifted by one from row to row: x = 0,
                // 3, 6 in row 0, x = 1, 4, 7 in row 1, x = 2, 5, 8 in row 2. Drawing calls thus
                // meet both zero and varied top bytes in each direction.
                if ((x + 2 * y) % 3 == 0) {
                    word &= 0x00FFFFFFu;
                }
                texture_[static_cast<std::size_t>(x + tw * y)] = word;
            }
        }
    }

    vm::BufferSize size() const { return {width_, height_}; }

    int width_;
    int height_;
    // Row-major, width_ * height_ words, zeroed by the vector's constructor. The size does not
    // change afterwards, which the raw pointers handed to the drawing calls rely on.
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint32_t> texture_;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    // Borrowed from the caller of run() and valid only during that call; the vector in
    // runPixelDraw is a new one for each line.
    const std::vector<std::string>* words_ = nullptr;
};

// Writes to a temporary name beside the target and renames it once complete, so a reader of `path`
// does not find a half-written file there.
bool writeWords(const std::string& path, const std::vector<std::uint32_t>& words)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        std::vector<unsigned char> bytes(words.size() * 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (int b = 0; b < 4; ++b) {
                // Lowest byte first whatever the byte order of the machine: 0x11223344 is stored
                // as 44 33 22 11.
                bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
            }
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out errors that buffering would hide until the destructor, which
        // cannot report them. The enclosing block then closes the stream before the rename, which
        // Windows needs.
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // Reuses `error` only because this overload wants one; the function reports failure
        // whether or not the removal works.
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace

// Exit codes: 2 for a wrong argument count, 1 for bad sizes, unreadable input, a failing script
// line or a failed write, 0 otherwise. The buffer is written only after the whole script has
// succeeded.
int runPixelDraw(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: vmprobe pixel-draw W H SCRIPT OUT.raw\n", stderr);
        return 2;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The product is reached only when both sides have passed their checks, so it is at most 2^32
    // and fits 64 bits.
    if (!parseInteger(argv[1], 1, kMaxSide, width) || !parseInteger(argv[2], 1, kMaxSide, height) ||
        width * height > kMaxPixels) {
        std::fputs("vmprobe pixel-draw: W and H must be 1 ... 65536 with W*H at most 2^24\n", stderr);
        return 1;
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(argv[3], error);
    if (error || bytes > kMaxScriptBytes) {
        std::fprintf(stderr, "vmprobe pixel-draw: cannot read %s or it exceeds 16 MiB\n", argv[3]);
        return 1;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vmprobe pixel-draw: cannot open %s\n", argv[3]);
        return 1;
    }
    Script script(static_cast<int>(width), static_cast<int>(height));
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream split(line);
        std::vector<std::string> words;
        std::string word;
        // Stops collecting at 17 words. No call takes more than 12, so a line cut off here is
        // still refused for its word count.
        while (split >> word && words.size() <= 16) {
            words.push_back(word);
        }
        // Blank lines and lines whose first word starts with '#' are skipped but still counted, so
        // reported line numbers match the file. A carriage return at the end counts as white space
        // and is dropped by the split.
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        try {
            script.run(words);
        } catch (const ScriptError& failure) {
            std::fprintf(stderr, "vmprobe pixel-draw: line %d: %s\n", lineNumber, failure.message.c_str());
            return 1;
        }
    }
    // Brings the printed counters out before any message about the output file.
    std::fflush(stdout);
    if (!writeWords(argv[4], script.pixels())) {
        std::fprintf(stderr, "vmprobe pixel-draw: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}

} // namespace vmprobe
