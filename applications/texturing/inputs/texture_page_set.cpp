/*
 * Keeps the texture pages of a model in memory only while parts still need them. Creation counts
 * how many parts use each page; opening a part gives its pages images, and closing it drops one
 * reference per page and stores a page in a separate output table when the last reference goes.
 * Finishing copies the stored pages into the model and deletes them from the output table, and it
 * is refused while references remain. makeTexelUseTextures runs that whole cycle to paint the
 * texels covered by triangles white.
 */
#include "applications/texturing/inputs/texture_page_set.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/texels/texel_sample_set.h"
#include "platform/random_guid.h"

#include <cstring>

namespace vm {

// Bytes of one texel; formats not listed count as 4 bytes.
std::uint32_t layerTexelBytes(std::uint32_t format)
{
    switch (format) {
    case 2:
        return 16;
    case 3:
        return 1;
    case 5:
        return 8;
    default:
        return 4;
    }
}

namespace {

// State of one page, shared by all its layers. The records start zeroed.
struct PageRecord {
    // Parts that still have to close this page, whether or not they have opened it.
    std::int32_t references;
    std::uint8_t open;
    // Set once the page has been stored in the output table; later opens then read it from there,
    // and finishing copies only such pages.
    std::uint8_t flushed;
    // Number of the last countDistinctPages call that saw this page.
    std::uint32_t visit;
};

class TexturePageSet final : public ComObject<TexturePageSet, ITexturePageSet> {
public:
    HRESULT init(std::uint32_t layers, IReconstruction* model);

    std::uint32_t layerCount() override { return layers_; }
    std::uint32_t textureSide() override { return side_; }
    std::uint32_t textureCount() override { return count_; }
    HRESULT countPageReferences() override;
    HRESULT openPartPages(bool fromModel, std::uint32_t part) override;
    HRESULT closePartPages(std::uint32_t part) override;
    HRESULT pageImage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) override;
    HRESULT finishPages(bool fillEmptyTexels) override;
    std::uint32_t countDistinctPages(std::uint32_t partCount, const std::uint32_t* parts) override;
    std::uint64_t pageBytes() override;

private:
    HRESULT partRange(std::uint32_t part, std::uint32_t* first, std::uint32_t* end) const;
    // The layers of a page lie next to each other: with 2 layers, layer 1 of page 3 is entry 7.
    // The 64-bit arithmetic keeps large products from wrapping. A non-null entry owns one
    // reference.
    IRasterImage*& slot(std::uint32_t layer, std::uint32_t page)
    {
        return images_[std::uint64_t{layer} + std::uint64_t{layers_} * page];
    }

    std::uint32_t layers_ = 0;
    Holder<IReconstruction> model_;
    Holder<IFileDiskCache> store_;
    Holder<ITexturePageTable> modelPages_;
    Holder<ITexturePageTable> output_;
    // A plain pointer that is not released here; it stays usable because output_ is held as long
    // as the set.
    ITexturePageWriter* outputWriter_ = nullptr; // borrowed from output_
    ITexturePageWriter* modelWriter_ = nullptr; // borrowed from modelPages_
    std::uint32_t side_ = 0;
    std::uint32_t count_ = 0;
    CountedBuffer<TextureMapLayout> parts_;
    CountedBuffer<IRasterImage*> images_;
    CountedBuffer<PageRecord> pages_;
    // Pages with references left, not pages open: a part that has not been opened yet also blocks
    // finishing.
    std::int32_t pagesInUse_ = 0;
    std::uint32_t visit_ = 0;

public:
    // Drops the images still in their slots, for example when a caller gives up between opening
    // and closing. The buffer holds raw pointers and would not release them itself.
    ~TexturePageSet()
    {
        for (std::uint64_t i = 0; i < images_.size(); ++i)
            if (images_[i])
                images_[i]->Release();
    }
};

// Reads the model's page layout, creates the output table with the requested layers and takes the
// first reference count. The counting comes last because it needs the part ranges, the page count
// and the zeroed records.
HRESULT TexturePageSet::init(std::uint32_t layers, IReconstruction* model)
{
    layers_ = layers;
    model_.retain(model);
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store_.put()));
    GUID id{};
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    Holder<IGuidValue> key;
    VM_RETURN_IF_FAILED(createGuidObject(key.put(), id));
    VM_RETURN_IF_FAILED(model->getTexturePageTable(modelPages_.put()));
    if (!modelPages_)
        return E_UNEXPECTED;
    modelWriter_ = borrowTexturePageWriter(modelPages_.get());
    // The output table gets a fresh random key and is separate from the model's table, so the
    // model's pages stay unchanged until finishPages.
    VM_RETURN_IF_FAILED(createTexturePageTable(output_.put(), store_.get(), key.get()));
    outputWriter_ = borrowTexturePageWriter(output_.get());
    if (!outputWriter_ || !modelWriter_)
        return E_UNEXPECTED;
    // The low 32 bits of this descriptor are 0, which pageBytes reads as a format of 4 bytes per
    // texel.
    for (std::uint32_t j = 0; j < layers; ++j)
        VM_RETURN_IF_FAILED(outputWriter_->addLayer(0x100000000ull));
    side_ = modelPages_->getPageSize();
    count_ = modelPages_->getPageCount();
    const std::uint32_t partCount = model->getModelCount();
    VM_RETURN_IF_FAILED(parts_.reallocate(partCount));
    for (std::uint32_t i = 0; i < partCount; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        // Parts without a texture map keep an empty range and so use no page.
        parts_[i] = TextureMapLayout{};
        if (part && part->hasTextureMap())
            VM_RETURN_IF_FAILED(part->getTextureMapHeader(&parts_[i]));
    }
    VM_RETURN_IF_FAILED(images_.reallocateFilled(std::uint64_t{count_} * layers_, 0));
    VM_RETURN_IF_FAILED(pages_.reallocateFilled(count_, 0));
    return countPageReferences();
}

// Gives the half-open page range [first, end) of a part, and refuses one that runs past the
// model's pages. A part with no pages gets end == first, so the callers' loops do nothing.
HRESULT TexturePageSet::partRange(std::uint32_t part, std::uint32_t* first, std::uint32_t* end) const
{
    if (part >= parts_.size())
        return E_INVALIDARG;
    const TextureMapLayout& l = parts_[part];
    // Summed in 64 bits: first page 0xFFFFFFFF with 2 pages ends at 0x100000001 and is refused,
    // where a 32-bit sum would wrap to 1.
    const std::uint64_t last = std::uint64_t{l.firstPage} + l.pageCount;
    if (l.pageCount != 0 && last > count_)
        return E_INVALIDARG;
    *first = l.firstPage;
    *end = l.pageCount ? static_cast<std::uint32_t>(last) : l.firstPage;
    return S_OK;
}

// Adds one reference per part and page. It is refused while pages are in use, since counting again
// would add to references that have not been used up.
HRESULT TexturePageSet::countPageReferences()
{
    if (pagesInUse_ != 0)
        return E_UNEXPECTED;
    std::uint32_t first = 0, end = 0;
    // A first pass checks every range, so a bad part fails before any count has changed.
    for (std::uint32_t i = 0; i < parts_.size(); ++i)
        VM_RETURN_IF_FAILED(partRange(i, &first, &end));
    for (std::uint32_t i = 0; i < parts_.size(); ++i) {
        (void)partRange(i, &first, &end);
        for (std::uint32_t p = first; p < end; ++p)
            ++pages_[p].references;
    }
    std::int32_t inUse = 0;
    for (std::uint32_t p = 0; p < count_; ++p)
        inUse += pages_[p].references > 0 ? 1 : 0;
    pagesInUse_ = inUse;
    return S_OK;
}

// Gives each page of a part one image per layer. Pages already open for another part are left
// alone, so what was drawn into them stays. References do not change here; they were taken by the
// count.
HRESULT TexturePageSet::openPartPages(bool fromModel, std::uint32_t part)
{
    std::uint32_t first = 0, end = 0;
    VM_RETURN_IF_FAILED(partRange(part, &first, &end));
    for (std::uint32_t p = first; p < end; ++p) {
        PageRecord& page = pages_[p];
        if (page.open)
            continue;
        for (std::uint32_t j = 0; j < layers_; ++j) {
            Holder<IRasterImage> image;
            // A stored page is read back from the output table whatever `fromModel` says.
            // Otherwise the page starts from the model's texture or blank.
            if (page.flushed)
                VM_RETURN_IF_FAILED(output_->loadPage(j, p, image.put()));
            else if (fromModel)
                VM_RETURN_IF_FAILED(modelPages_->loadPage(j, p, image.put()));
            else
                VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), side_, side_));
            if (!image)
                return E_UNEXPECTED;
            // A slot can still be filled when an earlier open failed after some layers; the old
            // image is released before it is replaced.
            IRasterImage*& s = slot(j, p);
            if (s)
                s->Release();
            s = image.detach();
        }
        // Set only after all layers have an image, so a page that failed halfway does not pass as
        // open.
        page.open = 1;
    }
    return S_OK;
}

// Uses up one reference on each page of the part and stores the pages that reach zero. Each call
// takes a reference, so a part must be closed exactly once per count, after its drawing is done.
HRESULT TexturePageSet::closePartPages(std::uint32_t part)
{
    std::uint32_t first = 0, end = 0;
    VM_RETURN_IF_FAILED(partRange(part, &first, &end));
    for (std::uint32_t p = first; p < end; ++p) {
        PageRecord& page = pages_[p];
        if (!page.open)
            return E_UNEXPECTED;
        // Other parts still need the page: it stays open and nothing is written yet.
        if (--page.references > 0)
            continue;
        for (std::uint32_t j = 0; j < layers_; ++j) {
            IRasterImage* image = slot(j, p);
            if (!image)
                return E_UNEXPECTED;
            VM_RETURN_IF_FAILED(outputWriter_->storePage(j, p, image));
        }
        // Released only after all layers have been stored, so a failed store leaves the images in
        // their slots.
        for (std::uint32_t j = 0; j < layers_; ++j) {
            IRasterImage*& s = slot(j, p);
            s->Release();
            s = nullptr;
        }
        page.open = 0;
        page.flushed = 1;
        --pagesInUse_;
    }
    return S_OK;
}

// Hands out the live image of an open page with a reference of its own for the caller; writing to
// its pixels changes what closing will store. A page with no image gives S_FALSE and null, which
// is not a failure.
HRESULT TexturePageSet::pageImage(std::uint32_t layer, std::uint32_t page, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (layer >= layers_ || page >= count_)
        return E_INVALIDARG;
    IRasterImage* image = slot(layer, page);
    if (!image)
        return S_FALSE;
    image->AddRef();
    *out = image;
    return S_OK;
}

// Copies layer 0 of each stored page into the model, filling empty texels first when asked. Call
// it after every part has been closed.
HRESULT TexturePageSet::finishPages(bool fillEmptyTexels)
{
    // Fails with E_UNEXPECTED while references remain. When none do, it also sets them back to one
    // per part and page.
    VM_RETURN_IF_FAILED(countPageReferences());
    CountedBuffer<std::uint8_t> levels;
    for (std::uint32_t i = 0; i < count_; ++i) {
        // A page no part uses was never written: the model keeps its own.
        if (!pages_[i].flushed)
            continue;
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(output_->loadPage(0, i, image.put()));
        if (!image)
            return E_UNEXPECTED;
        if (fillEmptyTexels) {
            auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
            const std::uint64_t n = std::uint64_t{side_} * side_;
            // A texel with alpha 0 counts as empty, so any colour left in it is cleared before the
            // pyramid is built: 0x00FFFFFF becomes 0.
            for (std::uint64_t k = 0; k < n; ++k)
                if ((pixels[k] >> 24) == 0)
                    pixels[k] = 0;
            // All pages have the same side, so the buffer is allocated for the first one and
            // reused.
            const std::uint64_t bytes = maskedPyramidBufferBytes(side_, side_, 32);
            if (levels.size() < bytes)
                VM_RETURN_IF_FAILED(levels.reallocate(bytes));
            VM_RETURN_IF_FAILED(buildMaskedRgbaPyramid(side_, side_, 32, pixels, levels.data(), levels.size()));
        }
        VM_RETURN_IF_FAILED(modelWriter_->storePage(0, i, image.get()));
    }
    // Deletion waits until every page has reached the model, so a failed copy leaves the stored
    // pages in place.
    for (std::uint32_t i = 0; i < count_; ++i)
        if (pages_[i].flushed)
            VM_RETURN_IF_FAILED(outputWriter_->deletePage(0, i));
    return S_OK;
}

// Counts the pages a list of parts uses together, each once. Parts with a bad index are skipped,
// and a null list gives 0.
std::uint32_t TexturePageSet::countDistinctPages(std::uint32_t partCount, const std::uint32_t* parts)
{
    // Each call has a new number, so the marks of earlier calls need no clearing. The records
    // start at 0 and the first call uses 1.
    ++visit_;
    std::uint32_t distinct = 0;
    for (std::uint32_t k = 0; parts && k < partCount; ++k) {
        std::uint32_t first = 0, end = 0;
        if (FAILED(partRange(parts[k], &first, &end)))
            continue;
        for (std::uint32_t p = first; p < end; ++p)
            if (pages_[p].visit != visit_) {
                pages_[p].visit = visit_;
                ++distinct;
            }
    }
    return distinct;
}

// Bytes of one page over all layers: a single layer of 4-byte texels with side 8 gives 4 x 8 x 8 =
// 256.
std::uint64_t TexturePageSet::pageBytes()
{
    std::uint64_t texelBytes = 0;
    for (std::uint32_t j = 0; j < layers_; ++j) {
        std::uint64_t descriptor = 0;
        (void)output_->getLayer(j, &descriptor);
        // The cast keeps the low 32 bits of the descriptor, where the format is.
        texelBytes += layerTexelBytes(static_cast<std::uint32_t>(descriptor));
    }
    return texelBytes * side_ * side_;
}

// The texels one part's triangles cover, marked white in its open pages.
HRESULT markCoveredTexels(ITexturePageSet* pages, IModelObject* part, std::uint32_t side, std::uint32_t pageCount)
{
    Holder<IPartTextureMap> map;
    VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!map || !mesh)
        return S_OK;
    Holder<IUvMap> atlas;
    VM_RETURN_IF_FAILED(buildAtlasLabelMap(atlas.put(), pageCount, map.get()));
    std::uint32_t triangleCount = 0;
    TextureTriangle* records = nullptr;
    VM_RETURN_IF_FAILED(map->getTriangleRecords(&triangleCount, &records));
    // One block per page: a block is rasterised inside its own page.
    CountedBuffer<std::uint32_t> pageOf, counts, starts, list;
    CountedBuffer<TexelBlockSpan> spans;
    VM_RETURN_IF_FAILED(pageOf.reallocate(triangleCount));
    VM_RETURN_IF_FAILED(list.reallocate(triangleCount));
    // One extra bucket, at index pageCount, takes the triangles whose page number is out of range.
    VM_RETURN_IF_FAILED(counts.reallocateFilled(std::uint64_t{pageCount} + 1, 0));
    VM_RETURN_IF_FAILED(starts.reallocate(std::uint64_t{pageCount} + 1));
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        pageOf[t] = records[t].page < pageCount ? records[t].page : pageCount;
        ++counts[pageOf[t]];
    }
    std::uint32_t spanCount = 0;
    for (std::uint32_t p = 0; p < pageCount; ++p)
        spanCount += counts[p] ? 1 : 0;
    VM_RETURN_IF_FAILED(spans.reallocate(spanCount));
    std::uint32_t running = 0;
    spanCount = 0;
    // Turns counts into start positions, with a span for each page that has triangles. For 2 pages
    // and triangles on pages 1, 0, 1, 7 the counts are 1, 2, 1, the starts 0, 1, 3 and the spans
    // {0, 1} and {1, 2}. The last bucket gets no span, so its triangles are not rasterised.
    for (std::uint64_t p = 0; p <= pageCount; ++p) {
        starts[p] = running;
        if (counts[p] && p < pageCount)
            spans[spanCount++] = {running, counts[p]};
        running += counts[p];
    }
    // Each start moves on as its page fills, so triangles keep their order within a page. The
    // example above gives the list 1, 0, 2, 3; the spans were taken before the starts moved.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        list[starts[pageOf[t]]++] = t;
    Holder<ITexelBlockLayout> layout;
    VM_RETURN_IF_FAILED(createTexelBlockLayout(layout.put(), spans.data(), spanCount, list.data(), triangleCount));
    Holder<ITexelSampleSet> set;
    VM_RETURN_IF_FAILED(createTexelSampleSet(set.put(), side, atlas.get(), layout.get(), mesh.get()));
    std::uint32_t blockCount = 0, rowCount = 0, runCount = 0;
    TexelBlock* blocks = nullptr;
    TexelRow* rows = nullptr;
    TexelRun* runs = nullptr;
    VM_RETURN_IF_FAILED(set->GetBlocks(&blockCount, &blocks));
    VM_RETURN_IF_FAILED(set->GetRows(&rowCount, &rows));
    VM_RETURN_IF_FAILED(set->GetRuns(&runCount, &runs));
    const std::uint64_t columns = atlasColumns(pageCount);
    // Matches no page, since page numbers stay below pageCount, so the first texel fetches its
    // image.
    std::uint32_t cachedPage = UINT32_MAX;
    Holder<IRasterImage> image;
    std::uint32_t* pixels = nullptr;
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        const TexelBlock& block = blocks[b];
        for (std::uint32_t i = 0; i < block.rowCount; ++i) {
            // Row and run indices are checked in 64 bits against the array sizes before use, so
            // the sum cannot wrap past the test.
            if (std::uint64_t{block.firstRow} + i >= rowCount)
                return E_UNEXPECTED;
            const TexelRow& row = rows[block.firstRow + i];
            const std::int64_t r = std::int64_t{block.atlasY} + i;
            for (std::uint32_t k = 0; k < row.runCount; ++k) {
                if (std::uint64_t{row.firstRun} + k >= runCount)
                    return E_UNEXPECTED;
                const TexelRun& run = runs[row.firstRun + k];
                for (std::uint32_t j = 0; j < run.count; ++j) {
                    // Signed 64-bit, so a position left of or above the atlas stays negative and
                    // is skipped below.
                    const std::int64_t c = std::int64_t{block.atlasX} + run.firstColumn + j;
                    if (r < 0 || c < 0)
                        continue;
                    // Pages lie in the atlas row by row. With side 8 and 2 columns, the texel at
                    // row 9, column 3 is on page 2 x 1 + 0 = 2, at index 8 x 1 + 3 = 11 within it.
                    const std::uint64_t page = columns * (std::uint64_t(r) / side) + std::uint64_t(c) / side;
                    // Without the column test, a texel to the right of the atlas would be taken
                    // for one on the next row of pages.
                    if (std::uint64_t(c) / side >= columns || page >= pageCount)
                        continue;
                    // Neighbouring texels are mostly on the same page, so the image is fetched
                    // only when the page changes.
                    if (page != cachedPage) {
                        cachedPage = static_cast<std::uint32_t>(page);
                        VM_RETURN_IF_FAILED(pages->pageImage(0, cachedPage, image.put()));
                        pixels = image ? static_cast<std::uint32_t*>(image->getPixels()) : nullptr;
                    }
                    // A texel on a page without an open image (a UV outside
                    // its page) is skipped.
                    if (!pixels)
                        continue;
                    pixels[std::uint64_t{side} * (std::uint64_t(r) % side) + std::uint64_t(c) % side] = 0xFFFFFFFFu;
                }
            }
        }
    }
    return S_OK;
}

} // namespace

HRESULT createTexturePageSet(ITexturePageSet** out, std::uint32_t layerCount, IReconstruction* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || layerCount == 0)
        return E_INVALIDARG;
    return createObject<ITexturePageSet, TexturePageSet>(out, layerCount, model);
}

// Replaces the model's used pages with masks: white where a triangle covers a texel, blank
// elsewhere. Pages that no part uses keep their content.
HRESULT makeTexelUseTextures(IReconstruction* model)
{
    if (!model)
        return E_INVALIDARG;
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    // Has to come before the set is created: with no pages, a part that still names one would make
    // the creation fail.
    if (!table || table->getPageCount() == 0)
        return S_OK;
    const std::uint32_t side = table->getPageSize();
    const std::uint32_t pageCount = table->getPageCount();
    Holder<ITexturePageSet> pages;
    VM_RETURN_IF_FAILED(createTexturePageSet(pages.put(), 1, model));
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        // Opened blank, not from the model, so the old texture does not show in the mask. Pages
        // shared with later parts stay open and collect the marks of all of them.
        VM_RETURN_IF_FAILED(pages->openPartPages(false, i));
        VM_RETURN_IF_FAILED(markCoveredTexels(pages.get(), part.get(), side, pageCount));
        VM_RETURN_IF_FAILED(pages->closePartPages(i));
    }
    // No filling here, because it would give colour to the uncovered texels that the mask must
    // leave blank.
    return pages->finishPages(false);
}

} // namespace vm
