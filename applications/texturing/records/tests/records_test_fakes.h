// Test doubles of the texture-record tests: a texel sample set with
// hand-made lists and a page set of small in-memory pages.
#pragma once

#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/texels/texel_sample_set.h"

#include <set>
#include <vector>

namespace vm {

// A sample set with hand-made layout lists.
class LayoutSet final : public ComObject<LayoutSet, ITexelSampleSet> {
public:
    // Tests fill these lists directly and nothing cross-checks them, so block, row and run indices
    // that disagree are handed out as they stand.
    std::vector<TexelRun> runs;
    std::vector<TexelRow> rows;
    std::vector<TexelBlock> blocks;
    std::vector<SurfaceTexel> texels;
    std::uint64_t GetByteSize() override { return 1000; }
    std::uint64_t GetTexelCount() override { return texels.size(); }
    HRESULT GetTexels(std::uint32_t* n, SurfaceTexel** r) override { return give(texels, n, r); }
    HRESULT GetTexelValues(std::uint32_t*, std::uint32_t**) override { return E_NOTIMPL; }
    HRESULT GetRuns(std::uint32_t* n, TexelRun** r) override { return give(runs, n, r); }
    HRESULT GetRows(std::uint32_t* n, TexelRow** r) override { return give(rows, n, r); }
    HRESULT GetBlocks(std::uint32_t* n, TexelBlock** r) override { return give(blocks, n, r); }

private:
    // Lends the vector's own storage, not a copy: the pointer holds until the vector is resized or
    // the set is destroyed, and writes through it change the list. An empty list gives count 0 and
    // S_OK.
    template <class T>
    static HRESULT give(std::vector<T>& v, std::uint32_t* n, T** r)
    {
        *n = std::uint32_t(v.size());
        *r = v.data();
        return S_OK;
    }
};

// Pages of side 4; page `missing` has no image. Part p uses the pages
// listed in partPages[p]; every call of the part page operations is logged.
class FakePages final : public ComObject<FakePages, ITexturePageSet> {
public:
    // Leaves a null holder at `missing`, so that page is counted but has no image; a `missing` of
    // `count` or more gives every page an image.
    HRESULT init(std::uint32_t count, std::uint32_t missing)
    {
        images.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (i != missing)
                VM_RETURN_IF_FAILED(createRgba8Image(4, 4, images[i].put()));
        return S_OK;
    }
    // Reads one pixel as a 32-bit word. The page must have an image, since the holder is not
    // checked for null here.
    std::uint32_t texel(std::uint32_t page, std::uint32_t element)
    {
        return static_cast<std::uint32_t*>(images[page]->getPixels())[element];
    }
    std::uint32_t layerCount() override { return layers; }
    std::uint32_t textureSide() override { return 4; }
    std::uint32_t textureCount() override { return std::uint32_t(images.size()); }
    HRESULT countPageReferences() override { return S_OK; }
    HRESULT openPartPages(bool, std::uint32_t part) override
    {
        // Logged before the outcome is decided, so a refused open shows in the log too.
        log.push_back(int(part));
        return part == failingPart ? E_FAIL : S_OK;
    }
    HRESULT closePartPages(std::uint32_t part) override
    {
        // Closes are logged as -1 - part so that part 0 differs from its open: opening and closing
        // parts 0 and 2 logs 0, -1, 2, -3.
        log.push_back(-1 - int(part));
        return S_OK;
    }
    HRESULT pageImage(std::uint32_t, std::uint32_t page, IRasterImage** out) override
    {
        *out = nullptr;
        // S_FALSE is a success code, so a caller that only tests for failure must still check the
        // image for null.
        if (page >= images.size() || !images[page])
            return S_FALSE;
        return images[page].copyTo(out);
    }
    HRESULT finishPages(bool) override { return S_OK; }
    std::uint32_t countDistinctPages(std::uint32_t n, const std::uint32_t* parts) override
    {
        // The set counts a shared page once: parts with pages {0, 1} and {1, 2} give 3. Part
        // numbers past the list add nothing.
        std::set<std::uint32_t> pages;
        for (std::uint32_t i = 0; i < n; ++i)
            if (parts[i] < partPages.size())
                pages.insert(partPages[parts[i]].begin(), partPages[parts[i]].end());
        return std::uint32_t(pages.size());
    }
    std::uint64_t pageBytes() override { return bytesPerPage; }

    std::vector<Holder<IRasterImage>> images;
    std::vector<std::vector<std::uint32_t>> partPages;
    std::uint64_t bytesPerPage = 64;
    std::uint32_t layers = 1;
    std::uint32_t failingPart = ~0u;
    std::vector<int> log;
};

} // namespace vm
