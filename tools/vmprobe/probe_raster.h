// `vmprobe raster` and `vmprobe box-view`: the software rasteriser's passes,
// normals and box tests run from text inputs. The view reader is declared
// here for the fuzz target.
#pragma once

#include "applications/core/raster/raster_view.h"
#include "platform/hresult.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace vmprobe {

inline constexpr std::uint64_t kMaxRasterPixels = std::uint64_t(1) << 24;

inline bool isRasterSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct RasterTokens {
    const char* p;
    const char* end;
    bool next(const char** first, const char** last)
    {
        while (p < end && isRasterSpace(*p))
            ++p;
        *first = p;
        while (p < end && !isRasterSpace(*p))
            ++p;
        *last = p;
        return *first < *last;
    }
    bool number(float* out)
    {
        const char *a, *b;
        if (!next(&a, &b))
            return false;
        if (*a == '+')
            ++a;
        const auto r = std::from_chars(a, b, *out);
        return r.ec == std::errc() && r.ptr == b;
    }
    bool integer(std::uint32_t* out)
    {
        const char *a, *b;
        if (!next(&a, &b))
            return false;
        const auto r = std::from_chars(a, b, *out);
        return r.ec == std::errc() && r.ptr == b;
    }
};

// `W H MAXDEPTH`, then 16 view and 16 projection floats, row-major.
// E_INVALIDARG for a missing or malformed number, a zero size or more than
// 2^24 pixels.
HRESULT parseRasterView(const char* text, std::size_t size, vm::RasterView& view);

} // namespace vmprobe
