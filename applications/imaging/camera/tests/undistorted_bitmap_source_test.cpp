#include "applications/imaging/camera/undistorted_bitmap_source.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/camera/undistorted_source_object.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::MemoryBitmapSource;
using undistortion_detail::UndistortedSourceObject;

struct FormatCase {
    const char* name;
    UndistortedSourceFactory create;
    std::uint32_t bpp;
    GUID format;
};

const FormatCase kFormats[] = {
    {"BGRA8", createUndistortedSourceBGRA8, 4, GUID_WICPixelFormat32bppBGRA},
    {"RGB16", createUndistortedSourceRGB16, 6, GUID_WICPixelFormat48bppRGB},
    {"RGBA16", createUndistortedSourceRGBA16, 8, GUID_WICPixelFormat64bppRGBA},
    {"RGBAFloat", createUndistortedSourceRGBAFloat, 16, GUID_WICPixelFormat128bppRGBAFloat},
    {"RGBAHalf", createUndistortedSourceRGBAHalf, 8, GUID_WICPixelFormat64bppRGBAHalf},
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CameraIntrinsics identityIntrinsics() { return {1.0, 0.0, 0.0, 1.0, 0.0, 0, 0, 0, 0, 0, 0}; }

// 16-byte aligned storage, as the float format asks of its buffers.
struct AlignedBuffer {
    explicit AlignedBuffer(std::size_t bytes) : size(bytes)
    {
        data = static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16 + 16));
        std::memset(data, 0xCD, size);
    }
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::uint8_t* data;
    std::size_t size;
};

Holder<MemoryBitmapSource> makeSource(const GUID& format, std::uint32_t w, std::uint32_t h, std::uint32_t bpp,
                                      std::vector<std::uint8_t> pixels)
{
    IWICBitmapSource* raw = nullptr;
    const HRESULT hr = createObject<IWICBitmapSource, MemoryBitmapSource>(&raw, format, w, h, bpp, std::move(pixels));
    EXPECT_EQ(hr, S_OK);
    return Holder<MemoryBitmapSource>::adopt(static_cast<MemoryBitmapSource*>(raw));
}

// Random bytes, except that half-float patterns are kept finite and away
// from the exponent extremes, and float channels hold real values.
std::vector<std::uint8_t> randomPixels(const FormatCase& f, std::uint32_t w, std::uint32_t h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * f.bpp);
    if (f.bpp == 16) {
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            const float v = value(rng);
            std::memcpy(&pixels[i], &v, 4);
        }
    } else if (f.format == GUID_WICPixelFormat64bppRGBAHalf) {
        std::uniform_int_distribution<int> sign(0, 1), exponent(1, 29), mantissa(0, 1023);
        for (std::size_t i = 0; i < pixels.size(); i += 2) {
            const std::uint16_t hbits = std::uint16_t((sign(rng) << 15) | (exponent(rng) << 10) | mantissa(rng));
            std::memcpy(&pixels[i], &hbits, 2);
        }
        // Zeros of both signs must survive as well.
        std::memset(&pixels[0], 0, 2);
        pixels[3] = 0x80;
        pixels[2] = 0;
    } else {
        for (std::uint8_t& b : pixels)
            b = std::uint8_t(rng());
    }
    return pixels;
}

Holder<IUndistortedBitmapSource> create(const FormatCase& f, IWICBitmapSource* source, CameraModelCode code,
                                        const CameraIntrinsics& k, int fit, int resolution, int principal,
                                        const std::uint32_t* size = nullptr)
{
    Holder<IUndistortedBitmapSource> object;
    EXPECT_EQ(f.create(source, code, &k, fit, resolution, principal, object.put(), size), S_OK);
    return object;
}

// ---------------------------------------------------------------------------
// Creation and interface

TEST(UndistortedBitmapSourceTest, ModelCodesSelectVariantsAndAliasesAgree)
{
    const std::uint32_t size[2] = {400, 300};
    CameraIntrinsics k{0.9, 0.01, -0.02, 1.05, 0.01, -0.1, 0.02, 0.003, 0.001, 0.002, -0.001};
    // Aliases must give identical windows; fit mode 1 makes every variant
    // invert its border, so the matrix depends on the variant's lens.
    const CameraModelCode aliases[][2] = {{0x300, 0x000}, {0x301, 0x001}, {0x400, 0x200}, {0x401, 0x201}};
    for (const auto& pair : aliases) {
        double a[9], b[9];
        auto first = create(kFormats[0], nullptr, pair[0], k, 1, 2, 1, size);
        auto second = create(kFormats[0], nullptr, pair[1], k, 1, 2, 1, size);
        ASSERT_EQ(first->GetWindowMatrix(a), S_OK);
        ASSERT_EQ(second->GetWindowMatrix(b), S_OK);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << std::hex << pair[0];
    }
    for (CameraModelCode code : kCameraModelCodes) {
        Holder<IUndistortedBitmapSource> object;
        EXPECT_EQ(createUndistortedSourceRGBAHalf(nullptr, code, &k, 1, 2, 1, object.put(), size), S_OK) << code;
    }
    // Refused before anything is allocated: even with every allocation
    // failing, the answer is the code's, not E_OUTOFMEMORY.
    for (CameraModelCode code : {0x202u, 0x203u, 0x204u, 0x205u, 0x002u, 0x003u, 0x004u, 0x005u, 0x106u, 0x01000100u}) {
        vm::testing::FailAllocations failing(0, true);
        Holder<IUndistortedBitmapSource> object;
        EXPECT_EQ(createUndistortedSourceBGRA8(nullptr, code, &k, 2, 2, 1, object.put(), size), E_UNEXPECTED)
            << std::hex << code;
        EXPECT_EQ(object.get(), nullptr);
    }
}

TEST(UndistortedBitmapSourceTest, CreationRefusesMissingOrEmptyInput)
{
    const CameraIntrinsics k = identityIntrinsics();
    const std::uint32_t good[2] = {10, 10};
    struct Case {
        const char* what;
        const std::uint32_t* size;
        bool nullIntrinsics;
        bool nullOut;
        HRESULT expected;
    };
    const std::uint32_t zeroWidth[2] = {0, 10}, zeroHeight[2] = {10, 0};
    const Case cases[] = {
        {"no source, no size", nullptr, false, false, E_INVALIDARG},
        {"zero width", zeroWidth, false, false, E_INVALIDARG},
        {"zero height", zeroHeight, false, false, E_INVALIDARG},
        {"no intrinsics", good, true, false, E_INVALIDARG},
        {"no out pointer", good, false, true, E_POINTER},
    };
    for (const Case& c : cases) {
        Holder<IUndistortedBitmapSource> object;
        EXPECT_EQ(createUndistortedSourceBGRA8(nullptr, 0x100, c.nullIntrinsics ? nullptr : &k, 0, 0, 0,
                                               c.nullOut ? nullptr : object.put(), c.size),
                  c.expected)
            << c.what;
    }
    // A source that reports an empty image is refused the same way.
    auto empty = makeSource(GUID_WICPixelFormat32bppBGRA, 0, 0, 4, {});
    Holder<IUndistortedBitmapSource> object;
    EXPECT_EQ(createUndistortedSourceBGRA8(empty.get(), 0x100, &k, 0, 0, 0, object.put()), E_INVALIDARG);
}

TEST(UndistortedBitmapSourceTest, AnswersOnlyItsOwnInterface)
{
    const std::uint32_t size[2] = {8, 8};
    auto object = create(kFormats[3], nullptr, 0x100, identityIntrinsics(), 0, 0, 0, size);
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IWICBitmapSource::IID_, &out), E_NOINTERFACE);
    EXPECT_EQ(object->QueryInterface(IUndistortedBitmapSource::IID_, nullptr), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    for (const FormatCase& f : kFormats)
        EXPECT_EQ(create(f, nullptr, 0x100, identityIntrinsics(), 0, 0, 0, size)->GetPixelFormat(), f.format)
            << f.name;
    std::uint32_t w = 0;
    EXPECT_EQ(object->GetSize(&w, nullptr), E_POINTER);
    EXPECT_EQ(object->GetWindowMatrix(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Geometry

TEST(UndistortedBitmapSourceTest, PinholeFrameGeometryAndPixelBudget)
{
    const std::uint32_t size[2] = {4000, 3000};
    // Resolution mode 1 at creation behaves as mode 0 (scaled source size).
    for (int resolution : {0, 1}) {
        auto object = create(kFormats[0], nullptr, 0x100, identityIntrinsics(), 0, resolution, 0, size);
        double m[9];
        ASSERT_EQ(object->GetWindowMatrix(m), S_OK);
        const double expected[9] = {4000, 0, 2000, 0, 4000, 1500, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            EXPECT_DOUBLE_EQ(m[i], expected[i]) << i;
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(object->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 4000u);
        EXPECT_EQ(h, 3000u);

        object->SetMaxPixels(1000000);
        ASSERT_EQ(object->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 1155u);
        EXPECT_EQ(h, 866u);
        ASSERT_EQ(object->GetWindowMatrix(m), S_OK);
        EXPECT_NEAR(m[0], m[4], 1e-9 * m[0]);
        EXPECT_NEAR(m[2], 1155 / 2.0, 1e-9);
        EXPECT_NEAR(m[5], 866 / 2.0, 1e-9);
    }
    // The focal length does not enter the frame window.
    CameraIntrinsics twice = identityIntrinsics();
    twice.focal = 2.0;
    double a[9], b[9];
    ASSERT_EQ(create(kFormats[0], nullptr, 0x100, twice, 0, 0, 0, size)->GetWindowMatrix(a), S_OK);
    ASSERT_EQ(create(kFormats[0], nullptr, 0x100, identityIntrinsics(), 0, 0, 0, size)->GetWindowMatrix(b), S_OK);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

// The sampling grid steps by one pixel size along both axes, so the window
// matrix must have equal scales whatever the principal mode, or the
// undistorted camera it describes is not the one the pixels show.
TEST(UndistortedBitmapSourceTest, WindowMatrixDescribesSquareSamplingGridInEveryPrincipalMode)
{
    const std::uint32_t size[2] = {4000, 3000};
    CameraIntrinsics k = identityIntrinsics();
    k.cx = 0.03;
    k.cy = -0.02;
    k.k1 = -0.05;
    for (int principal : {0, 1}) {
        for (int fit : {0, 1, 2, 3}) {
            auto object = create(kFormats[0], nullptr, 0x102, k, fit, 0, principal, size);
            object->SetOutputSize(1000, 500);
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(object->GetSize(&w, &h), S_OK);
            EXPECT_EQ(w, 1000u);
            EXPECT_EQ(h, 500u);
            double m[9];
            ASSERT_EQ(object->GetWindowMatrix(m), S_OK);
            EXPECT_EQ(m[1], 0.0);
            EXPECT_NEAR(m[0], m[4], 1e-9 * m[0]) << "fit " << fit << " principal " << principal;
            if (principal == 0) {
                // Symmetric about the principal point: it falls on the centre.
                EXPECT_NEAR(m[2], 500.0, 1e-6);
                EXPECT_NEAR(m[5], 250.0, 1e-6);
            }
        }
    }
}

TEST(UndistortedBitmapSourceTest, FitModesOrderTheBarrelWindows)
{
    const std::uint32_t size[2] = {600, 400};
    CameraIntrinsics k = identityIntrinsics();
    k.k1 = -0.2; // barrel division
    double window[4][4]; // xMin, yMin, xMax, yMax by fit mode
    for (int fit = 1; fit <= 3; ++fit) {
        auto object = create(kFormats[0], nullptr, 0x101, k, fit, 2, 1, size);
        // Fitted to the source size, so the widening to square pixels is
        // negligible.
        auto* o = static_cast<UndistortedSourceObject*>(object.get());
        window[fit][0] = o->xMin;
        window[fit][1] = o->yMin;
        window[fit][2] = o->xMax;
        window[fit][3] = o->yMax;
    }
    // Outer contains mean contains inner (the widening to square pixels
    // only moves one axis outwards, never inwards).
    EXPECT_LT(window[1][0], window[3][0]);
    EXPECT_LT(window[3][0], window[2][0]);
    EXPECT_GT(window[1][2], window[3][2]);
    EXPECT_GT(window[3][2], window[2][2]);
    EXPECT_LE(window[1][1], window[3][1]);
    EXPECT_GE(window[1][3], window[3][3]);
}

TEST(UndistortedBitmapSourceTest, ExplicitSizeIsKeptUnlessBudgeted)
{
    const std::uint32_t size[2] = {640, 480};
    auto object = create(kFormats[0], nullptr, 0x102, identityIntrinsics(), 2, 2, 1, size);
    std::uint32_t w = 0, h = 0;
    for (auto [rw, rh] : {std::pair{123u, 77u}, std::pair{1u, 1u}, std::pair{5000u, 20u}}) {
        object->SetOutputSize(rw, rh);
        ASSERT_EQ(object->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, rw);
        EXPECT_EQ(h, rh);
    }
    object->SetOutputSize(1000, 1000);
    object->SetMaxPixels(10000);
    ASSERT_EQ(object->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 100u);
    // Lifting the budget brings the requested size back.
    object->SetMaxPixels(0xFFFFFFFFu);
    ASSERT_EQ(object->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 1000u);
}

// Degenerate intrinsics and settings must not reach integer conversions or
// divisions: the object reports 0 x 0 and refuses the matrix and the copy,
// or (when the window is still sound) everything it reports is finite.
TEST(UndistortedBitmapSourceTest, DegenerateGeometryShowsAsEmptyOutput)
{
    struct Case {
        const char* what;
        CameraModelCode code;
        CameraIntrinsics k;
        int fit;
        double scale;
        double cutOut;
        bool mustBeEmpty;
    };
    const CameraIntrinsics id = identityIntrinsics();
    auto with = [&](auto change) {
        CameraIntrinsics k = id;
        change(k);
        return k;
    };
    const Case cases[] = {
        {"NaN focal", 0x102, with([](CameraIntrinsics& k) { k.focal = kNaN; }), 2, 1, 1, true},
        {"NaN principal point", 0x100, with([](CameraIntrinsics& k) { k.cx = kNaN; }), 1, 1, 1, true},
        {"f = 0 with distortion", 0x101, with([](CameraIntrinsics& k) { k.focal = 0; k.k1 = 0.3; }), 2, 1, 1, false},
        {"huge negative k1", 0x102, with([](CameraIntrinsics& k) { k.k1 = -1e6; }), 1, 1, 1, false},
        {"zero aspect", 0x402, with([](CameraIntrinsics& k) { k.aspect = 0; }), 2, 1, 1, true},
        {"tiny f, huge k1", 0x103, with([](CameraIntrinsics& k) { k.focal = 1e-300; k.k1 = 1e300; }), 3, 1, 1, false},
        {"infinite skew", 0x404, with([](CameraIntrinsics& k) { k.skew = 1e308; k.focal = 1e-308; }), 1, 1, 1, false},
        {"zero scale", 0x100, id, 0, 0, 1, true},
        {"NaN scale", 0x100, id, 2, kNaN, 1, true},
        {"huge scale", 0x100, id, 0, 1e12, 1, true},
        {"zero cut-out", 0x100, id, 0, 1, 0, true},
        {"NaN cut-out", 0x102, id, 1, 1, kNaN, true},
        {"negative cut-out", 0x100, id, 0, 1, -1, true},
    };
    const std::uint32_t size[2] = {64, 48};
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, 64, 48, 4, std::vector<std::uint8_t>(64 * 48 * 4, 7));
    for (const Case& c : cases) {
        auto object = create(kFormats[0], source.get(), c.code, c.k, c.fit, 2, 1, size);
        object->SetScale(c.scale);
        object->SetCutOut(c.cutOut);
        std::uint32_t w = 1, h = 1;
        ASSERT_EQ(object->GetSize(&w, &h), S_OK);
        double m[9];
        const HRESULT matrix = object->GetWindowMatrix(m);
        std::vector<std::uint8_t> buffer(std::size_t(w ? w : 1) * 4 * 2);
        const std::uint8_t back[4] = {1, 2, 3, 4};
        const HRESULT copy = object->CopyRows(0, 2, buffer.data(), back);
        if (w == 0 || h == 0) {
            EXPECT_EQ(w, 0u) << c.what;
            EXPECT_EQ(h, 0u) << c.what;
            EXPECT_EQ(matrix, E_INVALIDARG) << c.what;
            EXPECT_EQ(copy, E_INVALIDARG) << c.what;
        } else {
            EXPECT_FALSE(c.mustBeEmpty) << c.what;
            ASSERT_EQ(matrix, S_OK) << c.what;
            for (double v : m)
                EXPECT_TRUE(std::isfinite(v)) << c.what;
            EXPECT_EQ(copy, S_OK) << c.what;
        }
    }
    // A sound setting brings the object back.
    auto object = create(kFormats[0], nullptr, 0x100, id, 0, 0, 0, size);
    object->SetScale(0.0);
    double m[9];
    EXPECT_EQ(object->GetWindowMatrix(m), E_INVALIDARG);
    object->SetScale(0.5);
    EXPECT_EQ(object->GetWindowMatrix(m), S_OK);
    // An explicit size of zero is a bad state, not a 0-wide image.
    object->SetOutputSize(0, 10);
    std::uint32_t w = 1, h = 1;
    object->GetSize(&w, &h);
    EXPECT_EQ(w + h, 0u);
    EXPECT_EQ(object->GetWindowMatrix(m), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Resampling

// Copies `rows` output rows in strips of `strip` rows into one buffer.
std::vector<std::uint8_t> copyAll(IUndistortedBitmapSource* object, std::uint32_t bpp, std::uint32_t strip,
                                  const std::uint8_t* back, HRESULT* result = nullptr)
{
    std::uint32_t w = 0, h = 0;
    object->GetSize(&w, &h);
    AlignedBuffer buffer(std::size_t(w) * h * bpp);
    HRESULT hr = S_OK;
    for (std::uint32_t y = 0; y < h && SUCCEEDED(hr); y += strip)
        hr = object->CopyRows(y, std::min(strip, h - y), buffer.data + std::size_t(y) * w * bpp, back);
    if (result)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK);
    return std::vector<std::uint8_t>(buffer.data, buffer.data + buffer.size);
}

TEST(UndistortedBitmapSourceTest, IdentityCameraReproducesTheSourceInEveryFormat)
{
    // A larger side that is a power of two keeps the grid positions exact.
    const std::uint32_t w = 64, h = 128;
    alignas(16) const std::uint8_t back[16] = {};
    for (const FormatCase& f : kFormats) {
        auto pixels = randomPixels(f, w, h, 7);
        auto source = makeSource(f.format, w, h, f.bpp, pixels);
        auto object = create(f, source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
        const auto out = copyAll(object.get(), f.bpp, 32, back);
        EXPECT_EQ(out, pixels) << f.name;
        // Each source row was read once although the strips overlap.
        const auto rows = source->rowsRead();
        EXPECT_EQ(rows.size(), std::size_t(h)) << f.name;
        EXPECT_EQ(std::set<int>(rows.begin(), rows.end()).size(), std::size_t(h)) << f.name;
    }
}

TEST(UndistortedBitmapSourceTest, SourceIsConvertedIntoTheOutputFormat)
{
    const std::uint32_t w = 32, h = 16;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i * 37 + 11);
    auto source = makeSource(GUID_WICPixelFormat32bppRGBA, w, h, 4, rgba);
    auto object = create(kFormats[0], source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
    const std::uint8_t back[4] = {};
    const auto out = copyAll(object.get(), 4, 32, back);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
        ASSERT_EQ(out[4 * p + 0], rgba[4 * p + 2]) << p;
        ASSERT_EQ(out[4 * p + 1], rgba[4 * p + 1]) << p;
        ASSERT_EQ(out[4 * p + 2], rgba[4 * p + 0]) << p;
        ASSERT_EQ(out[4 * p + 3], rgba[4 * p + 3]) << p;
    }
}

// Half a pixel to the right of every source column: each output pixel is the
// mean of two neighbours, rounded as the format says.
TEST(UndistortedBitmapSourceTest, HalfwayBetweenNeighboursRoundsPerFormat)
{
    const std::uint32_t w = 64, h = 4;
    CameraIntrinsics k = identityIntrinsics();
    k.cx = 0.5 / 64.0;
    struct Expect {
        std::size_t format;
        std::vector<std::uint8_t> low, high, mean; // one pixel each
    };
    auto bytesOf = [](auto... values) {
        std::vector<std::uint8_t> b;
        (
            [&] {
                const auto v = values;
                const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
                b.insert(b.end(), p, p + sizeof v);
            }(),
            ...);
        return b;
    };
    using u16 = std::uint16_t;
    const Expect cases[] = {
        {0, {0, 0, 0, 255}, {255, 255, 255, 0}, {128, 128, 128, 128}},
        {1, bytesOf(u16(0), u16(0), u16(0)), bytesOf(u16(65535), u16(65535), u16(1)),
         bytesOf(u16(32768), u16(32768), u16(1))},
        {2, bytesOf(u16(0), u16(65535), u16(0), u16(0)), bytesOf(u16(65535), u16(0), u16(2), u16(65535)),
         bytesOf(u16(32768), u16(32768), u16(1), u16(32768))},
        {3, bytesOf(0.0f, 1.0f, -2.0f, 0.25f), bytesOf(1.0f, 0.0f, 1.0f, 0.75f), bytesOf(0.5f, 0.5f, -0.5f, 0.5f)},
        // Half 1.0 and 0.0 average to 0.5; 2.0 and 2.0 stay 2.0.
        {4, bytesOf(u16(0x3C00), u16(0x4000), u16(0x0000), u16(0xBC00)),
         bytesOf(u16(0x0000), u16(0x4000), u16(0x3C00), u16(0xBC00)),
         bytesOf(u16(0x3800), u16(0x4000), u16(0x3800), u16(0xBC00))},
    };
    alignas(16) const std::uint8_t back[16] = {};
    for (const Expect& c : cases) {
        const FormatCase& f = kFormats[c.format];
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                pixels.insert(pixels.end(), (x % 2 ? c.high : c.low).begin(), (x % 2 ? c.high : c.low).end());
        auto source = makeSource(f.format, w, h, f.bpp, pixels);
        auto object = create(f, source.get(), 0x100, k, 0, 0, 0);
        const auto out = copyAll(object.get(), f.bpp, 32, back);
        for (std::uint32_t x = 0; x + 1 < w; ++x) {
            const std::vector<std::uint8_t> pixel(out.begin() + x * f.bpp, out.begin() + (x + 1) * f.bpp);
            ASSERT_EQ(pixel, c.mean) << f.name << " x " << x;
        }
    }
}

// A uniform image resamples to itself everywhere, also in the tolerance band
// past the last column and row, whose missing neighbours are the edge
// pixels rather than whatever the ring holds after the row.
TEST(UndistortedBitmapSourceTest, ToleranceBandReadsOnlyPixelsOfTheImage)
{
    const std::uint32_t w = 64, h = 40;
    for (const FormatCase& f : kFormats) {
        CameraIntrinsics k = identityIntrinsics();
        k.cx = 0.00005 / 64.0;
        k.cy = 0.00005 / 64.0;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * f.bpp, 0x3C);
        auto source = makeSource(f.format, w, h, f.bpp, pixels);
        auto object = create(f, source.get(), 0x100, k, 0, 0, 0);
        alignas(16) const std::uint8_t back[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        const auto out = copyAll(object.get(), f.bpp, 32, back);
        if (f.bpp == 16) {
            // Float sums of equal values carry rounding; compare as values.
            float expected, got;
            std::memcpy(&expected, pixels.data(), 4);
            for (std::size_t i = 0; i < out.size(); i += 4) {
                std::memcpy(&got, &out[i], 4);
                ASSERT_NEAR(got, expected, 1e-5f * std::fabs(expected)) << "channel " << i / 4;
            }
        } else if (f.format == GUID_WICPixelFormat64bppRGBAHalf) {
            // Weights that sum to a hair below 1 lose the last mantissa bit
            // to the truncating narrowing.
            for (std::size_t i = 0; i < out.size(); i += 2) {
                std::uint16_t got;
                std::memcpy(&got, &out[i], 2);
                ASSERT_NEAR(got, 0x3C3C, 1) << "channel " << i / 2;
            }
        } else {
            ASSERT_EQ(out, pixels) << f.name;
        }
    }
}

// Next to the first column and row one weight is slightly negative and the
// others slightly above their share: a full 16-bit channel beside black ones
// sums past 65535, and must stay white rather than wrap to nearly black.
TEST(UndistortedBitmapSourceTest, IntegerChannelsAreClampedToTheirRange)
{
    const std::uint32_t w = 64, h = 8;
    for (std::size_t fi : {1u, 2u}) {
        const FormatCase& f = kFormats[fi];
        CameraIntrinsics k = identityIntrinsics();
        k.cx = -0.00005 / 64.0;
        k.cy = -0.00005 / 64.0;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * f.bpp, 0);
        std::memset(pixels.data(), 0xFF, f.bpp); // pixel (0, 0) white
        auto source = makeSource(f.format, w, h, f.bpp, pixels);
        auto object = create(f, source.get(), 0x100, k, 0, 0, 0);
        const std::uint8_t back[8] = {};
        const auto out = copyAll(object.get(), f.bpp, 32, back);
        for (std::uint32_t b = 0; b < f.bpp; ++b)
            EXPECT_EQ(out[b], 0xFF) << f.name << " byte " << b;
    }
}

// Source positions along a strongly bent lens: an output narrower than 32
// pixels samples its row range at one column only, so the strip's estimate
// misses rows that pixels further along need. Each pixel must still come
// from its own rows, and the rows must not be read again and again.
TEST(UndistortedBitmapSourceTest, RowsTheStripEstimateMissesAreFetched)
{
    const std::uint32_t w = 30, h = 250;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(c == 0 ? y : c == 1 ? x * 8 : 200);
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, w, h, 4, pixels);
    // brown3t2 with only p1: v = y + 2 p1 x y changes with x along every
    // row, by some 15 source rows across the output at the top and bottom.
    CameraIntrinsics k = identityIntrinsics();
    k.p1 = 1.0;
    auto object = create(kFormats[0], source.get(), 0x104, k, 0, 0, 1);
    std::uint32_t ow = 0, oh = 0;
    object->GetSize(&ow, &oh);
    ASSERT_EQ(ow, w);
    auto* o = static_cast<UndistortedSourceObject*>(object.get());
    const std::uint8_t back[4] = {1, 1, 1, 1};
    const auto out = copyAll(object.get(), 4, 32, back);
    std::size_t checked = 0;
    for (std::uint32_t j = 0; j < oh; ++j) {
        for (std::uint32_t i = 0; i < ow; ++i) {
            const double x = o->xMin + i * o->pixelSize, y = o->yMin + j * o->pixelSize;
            const double r = x * x + y * y;
            const double xd = x + k.p1 * (2 * x * x + r), yd = y + 2 * k.p1 * x * y;
            const double px = o->maxSide * xd + o->halfWidth, py = o->maxSide * yd + o->halfHeight;
            if (!(px > 0.01 && px < w - 1.01 && py > 0.01 && py < h - 1.01))
                continue;
            ++checked;
            // Channel 0 holds the row index: the sample's own row.
            ASSERT_NEAR(out[(std::size_t(j) * ow + i) * 4], py, 1.0) << "pixel " << i << ", " << j;
        }
    }
    EXPECT_GT(checked, std::size_t(ow) * oh / 8);
    // Widening the band re-reads rows only when it reaches upwards; nothing
    // like one read per pixel.
    EXPECT_LT(source->rowsRead().size(), std::size_t(4) * h);
}

TEST(UndistortedBitmapSourceTest, StripsBeyondTheSourceGetTheBackValueWithoutReads)
{
    const std::uint32_t w = 64, h = 48;
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, w, h, 4, std::vector<std::uint8_t>(w * h * 4, 50));
    auto object = create(kFormats[0], source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
    const std::uint8_t back[4] = {1, 2, 3, 4};
    std::vector<std::uint8_t> rows(std::size_t(w) * 3 * 4, 0);
    // Rows past the output height continue the grid, here far below the
    // source.
    ASSERT_EQ(object->CopyRows(h + 100, 3, rows.data(), back), S_OK);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], back[i % 4]) << i;
    EXPECT_TRUE(source->requests.empty());
    // A count of 0 writes nothing.
    std::vector<std::uint8_t> untouched(16, 0xEE);
    EXPECT_EQ(object->CopyRows(0, 0, untouched.data(), back), S_OK);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 0xEE));
}

TEST(UndistortedBitmapSourceTest, CopyRowsRefusesBadCalls)
{
    const std::uint32_t size[2] = {64, 48};
    alignas(16) std::uint8_t buffer[64 * 16 + 16];
    alignas(16) const std::uint8_t back[32] = {};
    // A geometry-only object has no pixels to give.
    auto geometry = create(kFormats[0], nullptr, 0x100, identityIntrinsics(), 0, 0, 0, size);
    EXPECT_EQ(geometry->CopyRows(0, 1, buffer, back), E_UNEXPECTED);
    EXPECT_EQ(geometry->CopyRows(0, 1, nullptr, back), E_INVALIDARG);
    // The float format writes 16-byte units: misaligned buffers are refused.
    auto source = makeSource(GUID_WICPixelFormat128bppRGBAFloat, 64, 48, 16, std::vector<std::uint8_t>(64 * 48 * 16));
    auto floats = create(kFormats[3], source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
    EXPECT_EQ(floats->CopyRows(0, 1, buffer + 4, back), E_INVALIDARG);
    EXPECT_EQ(floats->CopyRows(0, 1, buffer, back + 8), E_INVALIDARG);
    EXPECT_EQ(floats->CopyRows(0, 1, buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(floats->CopyRows(0, 1, buffer, back), S_OK);
}

TEST(UndistortedBitmapSourceTest, CallersRoundingModeIsRestoredOnEveryPath)
{
    const std::uint32_t w = 64, h = 48;
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, w, h, 4, std::vector<std::uint8_t>(w * h * 4, 5));
    auto object = create(kFormats[0], source.get(), 0x102, identityIntrinsics(), 2, 2, 1);
    std::vector<std::uint8_t> buffer(std::size_t(w) * h * 4);
    const std::uint8_t back[4] = {};
    for (int mode : {FE_UPWARD, FE_TONEAREST, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        EXPECT_EQ(object->CopyRows(0, 4, buffer.data(), back), S_OK);
        EXPECT_EQ(std::fegetround(), mode);
        source->failRequest = int(source->requests.size()); // the next read fails
        EXPECT_EQ(object->CopyRows(40, 4, buffer.data(), back), E_FAIL);
        EXPECT_EQ(std::fegetround(), mode);
        source->failRequest = -1;
    }
    std::fesetround(FE_TONEAREST);
}

// ---------------------------------------------------------------------------
// Failures on the way to the pixels

TEST(UndistortedBitmapSourceTest, FailedFormatQueryIsRetriedNotForgotten)
{
    const std::uint32_t w = 64, h = 20;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i % 4 == 0 ? 200 : 10);
    auto source = makeSource(GUID_WICPixelFormat32bppRGBA, w, h, 4, rgba);
    source->formatFailure = E_FAIL;
    const std::uint32_t size[2] = {w, h};
    auto object = create(kFormats[0], source.get(), 0x100, identityIntrinsics(), 0, 0, 0, size);
    std::vector<std::uint8_t> buffer(std::size_t(w) * h * 4);
    const std::uint8_t back[4] = {};
    EXPECT_EQ(object->CopyRows(0, h, buffer.data(), back), E_FAIL);
    // Still failing: the copy must not go ahead with unconverted pixels.
    EXPECT_EQ(object->CopyRows(0, h, buffer.data(), back), E_FAIL);
    EXPECT_TRUE(source->requests.empty());
    // Once the source answers, the conversion happens and the channels come
    // out in the output's order.
    source->formatFailure = S_OK;
    ASSERT_EQ(object->CopyRows(0, h, buffer.data(), back), S_OK);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
        ASSERT_EQ(buffer[4 * p + 2], 200) << p;
}

TEST(UndistortedBitmapSourceTest, FailedReadLeavesNoRowsBehindAsCached)
{
    const std::uint32_t w = 64, h = 40;
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, w, h, 4, std::vector<std::uint8_t>(w * h * 4, 0xAB));
    auto object = create(kFormats[0], source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
    const std::uint8_t back[4] = {};
    std::vector<std::uint8_t> buffer(std::size_t(w) * h * 4, 0);
    source->failRequest = 0;
    EXPECT_EQ(object->CopyRows(0, h, buffer.data(), back), E_FAIL);
    source->failRequest = -1;
    ASSERT_EQ(object->CopyRows(0, h, buffer.data(), back), S_OK);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(w * h * 4, 0xAB));
}

TEST(UndistortedBitmapSourceTest, RingSizeIsComputedWithoutWrapping)
{
    // 65 slots of 2^28 float pixels wrap to a 16-byte block in 32-bit
    // arithmetic; it must be refused instead.
    auto tiny = makeSource(GUID_WICPixelFormat128bppRGBAFloat, 1, 1, 16, std::vector<std::uint8_t>(16));
    const std::uint32_t wide[2] = {1u << 28, 1};
    Holder<IUndistortedBitmapSource> object;
    const CameraIntrinsics k = identityIntrinsics();
    EXPECT_EQ(createUndistortedSourceRGBAFloat(tiny.get(), 0x100, &k, 0, 0, 0, object.put(), wide), E_OUTOFMEMORY);
    EXPECT_EQ(object.get(), nullptr);
    // Allocation failure is answered, not crashed on.
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, 8, 8, 4, std::vector<std::uint8_t>(256));
    for (int after = 0; after < 3; ++after) {
        vm::testing::FailAllocations failing(after);
        Holder<IUndistortedBitmapSource> o;
        const HRESULT hr = createUndistortedSourceBGRA8(source.get(), 0x100, &k, 0, 0, 0, o.put());
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << after;
    }
}

// The ring itself: which rows each fetch reads and where they sit.
TEST(UndistortedBitmapSourceTest, RingReadsOnlyMissingRowsAndKeepsThemInPlace)
{
    const std::uint32_t w = 3, h = 400;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t i = 0; i < w * 4; ++i)
            pixels[std::size_t(y) * w * 4 + i] = std::uint8_t(y * 7 + i);
    struct Step {
        int first, last;           // the fetch
        int readFrom, readCount;   // rows read (count 0: none)
        int firstRow, rowCount;    // ring afterwards
        int capacity;
    };
    const Step steps[] = {
        {10, 50, 10, 40, 10, 40, 64},    {20, 60, 50, 10, 20, 40, 64},  {5, 20, 5, 15, 5, 15, 64},
        {-5, 3, 0, 3, 0, 3, 64},         {0, 60, 3, 57, 0, 60, 64},     {50, 110, 60, 50, 50, 60, 64},
        {60, 200, 110, 90, 60, 140, 256}, {60, 200, 0, 0, 60, 140, 256}, {395, 420, 395, 5, 395, 5, 256},
    };
    auto source = makeSource(GUID_WICPixelFormat32bppBGRA, w, h, 4, pixels);
    auto object = create(kFormats[0], source.get(), 0x100, identityIntrinsics(), 0, 0, 0);
    auto* o = static_cast<UndistortedSourceObject*>(object.get());
    ASSERT_EQ(o->ensureSourcePixelFormat(), S_OK);
    for (const Step& s : steps) {
        const std::size_t before = source->rowsRead().size();
        ASSERT_EQ(o->fetchSourceRows(s.first, s.last), S_OK);
        const auto rows = source->rowsRead();
        std::vector<int> fresh(rows.begin() + before, rows.end()), expected;
        for (int r = 0; r < s.readCount; ++r)
            expected.push_back(s.readFrom + r);
        EXPECT_EQ(fresh, expected) << s.first << ".." << s.last;
        EXPECT_EQ(o->ring.firstRow, s.firstRow);
        EXPECT_EQ(o->ring.rowCount, s.rowCount);
        EXPECT_EQ(o->ring.slotMask + 1, s.capacity);
        EXPECT_EQ(o->ring.pixels.size(), (std::uint64_t(s.capacity) + 1) * w * 4 + 4);
        for (int r = o->ring.firstRow; r < o->ring.firstRow + o->ring.rowCount; ++r) {
            const int slot = (o->ring.startSlot + r - o->ring.firstRow) & o->ring.slotMask;
            ASSERT_EQ(std::memcmp(o->ring.pixels.data() + std::size_t(slot) * w * 4,
                                  pixels.data() + std::size_t(r) * w * 4, w * 4),
                      0)
                << "row " << r << " after " << s.first << ".." << s.last;
        }
    }
}

// ---------------------------------------------------------------------------
// Half floats

TEST(UndistortedBitmapSourceTest, HalfBitFormulasRoundTripAndFlushTinyResults)
{
    for (std::uint32_t h = 0; h <= 0xFFFF; ++h)
        ASSERT_EQ(narrowHalfBits(widenHalfBits(std::uint16_t(h))), h) << h;
    struct Case {
        float value;
        std::uint16_t half;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},       {-2.0f, 0xC000},       {0.5f, 0x3800},        {1e-6f, 0x0000},
        {-1e-6f, 0x8000},     {3.0e-5f, 0x0000},     {-3.0e-5f, 0x8000},    {0.0f, 0x0000},
        {-0.0f, 0x8000},      {1.0009765625f, 0x3C01},
    };
    for (const Case& c : cases) {
        std::uint32_t bits;
        std::memcpy(&bits, &c.value, 4);
        EXPECT_EQ(narrowHalfBits(bits), c.half) << c.value;
    }
}

// Neighbours of opposite sign and tiny size meet halfway: the result is a
// zero, not whatever the exponent re-bias wraps to.
TEST(UndistortedBitmapSourceTest, TinyHalfResultsBecomeZero)
{
    const std::uint32_t w = 64, h = 2;
    CameraIntrinsics k = identityIntrinsics();
    k.cx = 0.25 / 64.0;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint16_t v = x % 2 ? 0x8001 : 0x0001; // smallest subnormals of both signs
            for (int c = 0; c < 4; ++c) {
                pixels.push_back(std::uint8_t(v));
                pixels.push_back(std::uint8_t(v >> 8));
            }
        }
    auto source = makeSource(GUID_WICPixelFormat64bppRGBAHalf, w, h, 8, pixels);
    auto object = create(kFormats[4], source.get(), 0x100, k, 0, 0, 0);
    const std::uint8_t back[8] = {};
    const auto out = copyAll(object.get(), 8, 32, back);
    for (std::size_t i = 0; i + 8 < std::size_t(w) * 8; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, &out[i], 2);
        ASSERT_EQ(v & 0x7FFF, 0) << "channel " << i / 2 << " = " << std::hex << v;
    }
}

} // namespace
} // namespace vm
