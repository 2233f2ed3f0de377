/*
 * Exercises the page set on small stored models with 8 x 8 texture pages. The tests follow pages
 * through their life: counted at creation, opened for a part, drawn into, stored when the last
 * part using them closes, and copied into the model at the end. Results are read back through the
 * model's own page table, so they show what finishing wrote and not what the set still holds in
 * memory.
 */
#include "applications/texturing/inputs/texture_page_set.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/charts/tests/textured_model.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::TexturedPart;

// A part with a single triangle on page `first`. `count` only sets the declared page range, so a
// test can declare ranges that do not fit the model.
TexturedPart partOnPages(std::uint32_t first, std::uint32_t count)
{
    TexturedPart p;
    p.uvs = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}};
    p.triangles = {{first, {0, 1, 2}}};
    p.firstPage = first;
    p.pageCount = count;
    return p;
}

class TexturePageSetTest : public testing::ModelStoreTest {
protected:
    // Reads one texel of layer 0 from the model's table. A page without an image gives 0xDEADBEEF,
    // a value the tests do not write, so the comparison fails instead of a null image being read.
    std::uint32_t pixel(std::uint32_t page, std::uint32_t index)
    {
        Holder<ITexturePageTable> table;
        EXPECT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<IRasterImage> image;
        EXPECT_EQ(S_OK, table->loadPage(0, page, image.put()));
        return image ? static_cast<std::uint32_t*>(image->getPixels())[index] : 0xDEADBEEFu;
    }
    // Fills a whole page (8 x 8 = 64 texels) of the model with one value, before a set is created
    // on it. A failed ASSERT leaves only this helper, not the calling test.
    void setModelPage(std::uint32_t page, std::uint32_t value)
    {
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<IRasterImage> image;
        ASSERT_EQ(S_OK, makeRgba8Image(image.put(), 8, 8));
        auto* p = static_cast<std::uint32_t*>(image->getPixels());
        for (int i = 0; i < 64; ++i)
            p[i] = value;
        ASSERT_EQ(S_OK, borrowTexturePageWriter(table.get())->storePage(0, page, image.get()));
    }

    Holder<IReconstruction> model_;
};

TEST_F(TexturePageSetTest, APageStaysOpenUntilTheLastPartUsingItCloses)
{
    std::vector<TexturedPart> parts;
    // Part 0 uses page 0, parts 1 and 5 share page 2, and parts 2, 3 and 4 share page 1.
    for (std::uint32_t i = 0; i < 6; ++i)
        parts.push_back(partOnPages(i == 1 || i == 5 ? 2 : (i == 0 ? 0 : 1), 1));
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), parts, 3, 8, 8, model_));
    Holder<ITexturePageSet> pages;
    ASSERT_EQ(S_OK, createTexturePageSet(pages.put(), 1, model_.get()));
    EXPECT_EQ(8u, pages->textureSide());
    EXPECT_EQ(3u, pages->textureCount());
    // 8 x 8 texels of 4 bytes in a single layer.
    EXPECT_EQ(256u, pages->pageBytes());
    EXPECT_EQ(E_UNEXPECTED, pages->countPageReferences()); // counted at creation
    const std::uint32_t list[] = {1, 5, 2, 0};
    // The first two entries, parts 1 and 5, share page 2 and count once; parts 2 and 0 then add
    // pages 1 and 0.
    EXPECT_EQ(1u, pages->countDistinctPages(2, list));
    EXPECT_EQ(3u, pages->countDistinctPages(4, list));

    Holder<IRasterImage> image;
    EXPECT_EQ(S_FALSE, pages->pageImage(0, 2, image.put()));
    ASSERT_EQ(S_OK, pages->openPartPages(false, 1));
    ASSERT_EQ(S_OK, pages->pageImage(0, 2, image.put()));
    static_cast<std::uint32_t*>(image->getPixels())[5] = 0xFF00FF00u;
    ASSERT_EQ(S_OK, pages->closePartPages(1));
    EXPECT_EQ(S_OK, pages->pageImage(0, 2, image.put())); // part 5 still uses it
    EXPECT_EQ(E_UNEXPECTED, pages->closePartPages(0)); // never opened
    EXPECT_EQ(E_UNEXPECTED, pages->finishPages(false)); // pages in use
    // Page 2 is still open, so this opens nothing new; the close that follows uses up its last
    // reference and stores it.
    ASSERT_EQ(S_OK, pages->openPartPages(false, 5));
    ASSERT_EQ(S_OK, pages->closePartPages(5));
    EXPECT_EQ(S_FALSE, pages->pageImage(0, 2, image.put()));
}

TEST_F(TexturePageSetTest, PartsNamingPagesPastTheModelsTexturesAreRefused)
{
    // With three pages, 2 + 2 and 3 + 1 both end at 4. The last two sums pass 32 bits and would
    // look small if they wrapped: 0xFFFFFFFF + 2 would become 1.
    const struct {
        std::uint32_t first, count;
    } cases[] = {{2, 2}, {3, 1}, {0xFFFFFFFFu, 2}, {1, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        std::vector<TexturedPart> parts = {partOnPages(0, 1), partOnPages(c.first, c.count)};
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), parts, 3, 8, 8, model));
        Holder<ITexturePageSet> pages;
        // The refusal comes at creation, because creating the set already counts the references of
        // every part.
        EXPECT_EQ(E_INVALIDARG, createTexturePageSet(pages.put(), 1, model.get())) << c.first << " " << c.count;
    }
}

TEST_F(TexturePageSetTest, FinishingReplacesUsedPagesAndKeepsThoseNoPartUses)
{
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {partOnPages(0, 1), partOnPages(1, 1)}, 3, 8, 8, model_));
    setModelPage(2, 0xFF123456u);
    setModelPage(1, 0xFF654321u);
    Holder<ITexturePageSet> pages;
    ASSERT_EQ(S_OK, createTexturePageSet(pages.put(), 1, model_.get()));
    for (std::uint32_t part = 0; part < 2; ++part) {
        // Part 0 starts from a blank page and part 1 from the model's page 1, so the untouched
        // texels tell the two sources apart.
        ASSERT_EQ(S_OK, pages->openPartPages(part == 1, part));
        Holder<IRasterImage> image;
        ASSERT_EQ(S_OK, pages->pageImage(0, part, image.put()));
        static_cast<std::uint32_t*>(image->getPixels())[0] = 0xFFABCDEFu;
        ASSERT_EQ(S_OK, pages->closePartPages(part));
    }
    ASSERT_EQ(S_OK, pages->finishPages(false));
    EXPECT_EQ(0xFFABCDEFu, pixel(0, 0));
    EXPECT_EQ(0u, pixel(0, 1)); // a new blank page
    EXPECT_EQ(0xFF654321u, pixel(1, 1)); // opened from the model's texture
    EXPECT_EQ(0xFF123456u, pixel(2, 0)); // no part uses page 2
}

TEST_F(TexturePageSetTest, EmptyTexelsAreFilledFromCoarserLevelsOnlyWhenAsked)
{
    for (bool fill : {false, true}) {
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {partOnPages(0, 1)}, 1, 8, 8, model));
        Holder<ITexturePageSet> pages;
        ASSERT_EQ(S_OK, createTexturePageSet(pages.put(), 1, model.get()));
        ASSERT_EQ(S_OK, pages->openPartPages(false, 0));
        Holder<IRasterImage> image;
        ASSERT_EQ(S_OK, pages->pageImage(0, 0, image.put()));
        auto* p = static_cast<std::uint32_t*>(image->getPixels());
        for (int i = 0; i < 64; ++i)
            p[i] = 0xFF404040u;
        p[9] = 0x00FFFFFFu; // alpha 0: empty whatever its colour
        ASSERT_EQ(S_OK, pages->closePartPages(0));
        ASSERT_EQ(S_OK, pages->finishPages(fill));
        // pixel() reads through model_, so it has to point at the model of this round.
        model_ = model;
        // The mask drops the alpha byte: only the filled colour is compared.
        if (fill)
            EXPECT_EQ(0x404040u, pixel(0, 9) & 0xFFFFFFu); // the colour of the level above
        else
            EXPECT_EQ(0x00FFFFFFu, pixel(0, 9));
        EXPECT_EQ(0xFF404040u, pixel(0, 10));
    }
}

TEST(TexturePageSetFormatsTest, TexelBytesFollowTheLayerFormat)
{
    // Formats 2, 3 and 5 have sizes of their own; the other values take the default of 4 bytes.
    const std::uint32_t expected[6] = {4, 4, 16, 1, 4, 8};
    for (std::uint32_t format = 0; format < 6; ++format)
        EXPECT_EQ(expected[format], layerTexelBytes(format)) << format;
}

TEST_F(TexturePageSetTest, AModelWithoutTexturesGetsNoTexelUseTextures)
{
    // The part names page 0 of a model with no pages. A page set would refuse that range, so S_OK
    // here shows that the call returns before it creates one.
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {partOnPages(0, 1)}, 0, 8, 8, model_));
    EXPECT_EQ(S_OK, makeTexelUseTextures(model_.get()));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
    EXPECT_EQ(0u, table->getPageCount());
    EXPECT_EQ(E_INVALIDARG, makeTexelUseTextures(nullptr));
}

} // namespace
} // namespace vm
