#include "applications/texturing/inputs/depth_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Cell i has depth i and word 1000 + i, so a copied cell tells where it came from: column 2 of row
// 3 in a grid 5 wide is cell 17, with word 1017. The pointer from getCells leads into the grid's
// own vector, so it is good only while the grid lives.
class TestGrid final : public ComObject<TestGrid, IDepthGrid> {
public:
    HRESULT init(std::uint32_t w, std::uint32_t h)
    {
        w_ = w;
        h_ = h;
        // Widening one factor first makes the product a size_t and not a 32-bit value that could
        // wrap.
        cells_.resize(std::size_t(w) * h);
        for (std::size_t i = 0; i < cells_.size(); ++i)
            cells_[i] = {float(i), std::uint32_t(1000 + i)};
        return S_OK;
    }
    std::uint32_t getWidth() override { return w_; }
    std::uint32_t getHeight() override { return h_; }
    HRESULT getCells(std::uint32_t* w, std::uint32_t* h, const DepthGridCell** cells) override
    {
        *w = w_;
        *h = h_;
        *cells = cells_.data();
        return S_OK;
    }

private:
    std::uint32_t w_ = 0, h_ = 0;
    std::vector<DepthGridCell> cells_;
};

// The 5 x 4 grid deliberately differs from the 1000 x 750 that the downscale of 4 gives for the
// images, so the tests can tell a grid's own size from a computed one. Camera 1 has an image but
// no grid, which gives a failure to pass on.
class TestGrids final : public ComObject<TestGrids, IDepthGridSet> {
public:
    std::uint32_t getDepthDownscale() override { return 4; }
    HRESULT getDepthGrid(std::int32_t camera, IDepthGrid** out) override
    {
        if (camera != 0)
            return E_INVALIDARG;
        return createObject<IDepthGrid, TestGrid>(out, 5u, 4u);
    }
};

// Sizes that do not divide evenly by 4 show the rounding: 4001 gives 1000 and 3001 gives 750. Both
// image calls fail, so a provider that loaded camera images in place of grids would be noticed.
class TestImages final : public ComObject<TestImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return 2; }
    HRESULT GetImageSize(std::int32_t camera, std::uint32_t* size) override
    {
        if (camera > 1)
            return E_INVALIDARG;
        size[0] = 4001;
        size[1] = 3001;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_UNEXPECTED; }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_UNEXPECTED;
    }
};

// Uses EXPECT because a fatal ASSERT returns without a value, which does not compile in a function
// that returns one. The images holder ends here, so the provider must keep its own reference.
Holder<ICameraImageProvider> makeProvider()
{
    IDepthGridSet* grids = nullptr;
    EXPECT_EQ(S_OK, (createObject<IDepthGridSet, TestGrids>(&grids)));
    Holder<ICameraImageProvider> images;
    EXPECT_EQ(S_OK, (createObject<ICameraImageProvider, TestImages>(images.put())));
    Holder<ICameraImageProvider> provider;
    EXPECT_EQ(S_OK, createDepthSourceProvider(provider.put(), grids, images.get()));
    EXPECT_EQ(nullptr, grids); // taken over
    return provider;
}

TEST(DepthSourceTest, SizesAreDividedByTheDepthDownscaleAndOnlyDepthGridsAreServed)
{
    Holder<ICameraImageProvider> provider = makeProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(2u, provider->GetCount());
    std::uint32_t size[2] = {7, 7};
    ASSERT_EQ(S_OK, provider->GetImageSize(0, size));
    EXPECT_EQ(1000u, size[0]);
    EXPECT_EQ(750u, size[1]);
    std::uint32_t untouched[2] = {7, 7};
    // Camera 5 is unknown to the image set; its error must come through with the caller's size not
    // written.
    EXPECT_EQ(E_INVALIDARG, provider->GetImageSize(5, untouched));
    EXPECT_EQ(7u, untouched[0]);

    Holder<IImageSource> image;
    EXPECT_EQ(E_INVALIDARG, provider->CreateImage(0, 0, image.put()));
    EXPECT_FALSE(image);
    EXPECT_EQ(E_INVALIDARG, provider->CreateImage(5, 1, image.put())); // the grid set's failure
    EXPECT_EQ(E_NOTIMPL, provider->CreateImageScaled(5, 0, 10, 10, image.put()));
    ASSERT_EQ(S_OK, provider->CreateImage(5, 0, image.put()));
    EXPECT_EQ(5u, image->getWidth());
    EXPECT_EQ(4u, image->getHeight());
    EXPECT_EQ(5u, image->getPixelType());
}

TEST(DepthSourceTest, CopiesRowsAtTheStrideAndChecksRectangleAndBuffer)
{
    Holder<ICameraImageProvider> provider = makeProvider();
    Holder<IImageSource> image;
    ASSERT_EQ(S_OK, provider->CreateImage(5, 0, image.put()));
    // The whole grid at a stride of six cells.
    std::vector<DepthGridCell> buffer(6 * 4, DepthGridCell{-1.0f, 0});
    const std::uint32_t stride = 6 * sizeof(DepthGridCell);
    // 3 x 48 + 5 x 8 = 184 bytes: the last row needs its five cells but not the gap after them, so
    // this is 8 less than the full 192.
    const std::uint32_t whole = 3 * stride + 5 * sizeof(DepthGridCell);
    ASSERT_EQ(S_OK, image->copyPixels(nullptr, buffer.data(), whole, stride));
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(float(y * 5 + x), buffer[y * 6 + x].depth);
        EXPECT_EQ(-1.0f, buffer[y * 6 + 5].depth); // the gap is not written
    }
    // One cell.
    DepthGridCell one{-1.0f, 0};
    // Both corners are inclusive, so equal corners mean one cell, at index 3 x 5 + 2 = 17.
    const ImageRect cell{2, 3, 2, 3};
    ASSERT_EQ(S_OK, image->copyPixels(&cell, &one, sizeof one, sizeof one));
    EXPECT_EQ(float(3 * 5 + 2), one.depth);
    EXPECT_EQ(1000u + 17u, one.word);

    // Rectangles outside the grid and buffers too small are refused.
    struct Case {
        ImageRect rect;
        std::uint32_t size;
        HRESULT expected;
    };
    // The first three rectangles step one cell outside the 5 x 4 grid, with sizes large enough
    // that only the rectangle can be refused. The next two sit on either side of the 184-byte
    // minimum. The last has its right edge left of its left edge and succeeds even with size 0.
    const Case cases[] = {
        {{0, 0, 5, 0}, 6 * 8, E_INVALIDARG},  {{-1, 0, 0, 0}, 16, E_INVALIDARG},
        {{0, 0, 0, 4}, 5 * 48, E_INVALIDARG}, {{0, 0, 4, 3}, whole - 1, E_INVALIDARG},
        {{0, 0, 4, 3}, whole, S_OK},          {{3, 0, 2, 0}, 0, S_OK}, // empty: nothing copied
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, image->copyPixels(&c.rect, buffer.data(), c.size, stride))
            << c.rect.left << " " << c.rect.top << " " << c.rect.right << " " << c.rect.bottom;
}

TEST(DepthSourceTest, FactoriesTakeTheReferenceOverOnEveryPath)
{
    IDepthGrid* grid = nullptr;
    ASSERT_EQ(S_OK, (createObject<IDepthGrid, TestGrid>(&grid, 2u, 2u)));
    grid->AddRef(); // keep one to watch the count
    // A second variable is passed because the factory clears the one it is given; grid keeps the
    // address for the count check.
    IDepthGrid* taken = grid;
    EXPECT_EQ(E_POINTER, createDepthGridPixelSource(nullptr, taken));
    EXPECT_EQ(nullptr, taken);
    // The count was 2 before the call. Reaching 0 here means the factory released exactly one
    // reference, even though it failed.
    EXPECT_EQ(0u, grid->Release()); // the factory released its reference

    IDepthGridSet* grids = nullptr;
    ASSERT_EQ(S_OK, (createObject<IDepthGridSet, TestGrids>(&grids)));
    Holder<ICameraImageProvider> provider;
    EXPECT_EQ(E_INVALIDARG, createDepthSourceProvider(provider.put(), grids, nullptr));
    EXPECT_EQ(nullptr, grids);
}

} // namespace
} // namespace vm
