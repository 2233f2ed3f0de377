/*
 * Builds the texture coordinates and texture images that a model export reads by index.
 * storedPartTexCoords copies a part's stored coordinates and page numbers into two arrays,
 * splitting coordinates shared between pages, and hands them to PartTexCoords, which checks them
 * before keeping them. Images come from three lists answering the same two calls: pages loaded on
 * request, images held in memory, and a concatenation that forwards to the list owning the index.
 * A triangle's texture number is its page number, so it indexes the stored page list directly;
 * inside a concatenation the same page sits at that number plus firstOf of its list.
 */
#include "applications/app/exports/model/model_texture_stream.h"

#include "applications/core/base/out_of_memory.h"

#include <map>
#include <new>
#include <utility>

namespace vm {

namespace {

// Keeps a reference to the page table and loads a page anew on each request; no image is cached
// here.
class StoredPageTextures final : public ComObject<StoredPageTextures, ITextureSource> {
public:
    HRESULT init(ITexturePageTable* table)
    {
        if (!table)
            return E_INVALIDARG;
        table_.retain(table);
        // The count is fixed here once. A table without layers or with page size zero counts as
        // empty, so GetTexture refuses every index before it asks the table for layer 0.
        count_ = table->getLayerCount() != 0 && table->getPageSize() != 0 ? table->getPageCount() : 0;
        return S_OK;
    }
    std::uint32_t GetTextureCount() override { return count_; }
    HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, IRasterImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (kind != 0 || index >= count_)
            return E_INVALIDARG;
        Holder<IRasterImage> page;
        VM_RETURN_IF_FAILED(table_->loadPage(0, index, page.put()));
        // A load that reports success but yields no page becomes a failure, so S_OK here means
        // that an image was handed out.
        if (!page)
            return E_FAIL;
        *out = page.detach();
        return S_OK;
    }

private:
    Holder<ITexturePageTable> table_;
    std::uint32_t count_ = 0;
};

class ImageTextureList final : public ComObject<ImageTextureList, ITextureSource> {
public:
    HRESULT init(const std::vector<Holder<IRasterImage>>& images)
    {
        // Keeps the size within 32 bits, so the cast in GetTextureCount loses nothing.
        if (images.size() >= 0xFFFFFFFFull)
            return E_INVALIDARG;
        // Null entries are refused up front because GetTexture hands out an entry without testing
        // it.
        for (const Holder<IRasterImage>& image : images)
            if (!image)
                return E_INVALIDARG;
        return answerOutOfMemory([&] {
            images_ = images;
            return S_OK;
        });
    }
    std::uint32_t GetTextureCount() override { return static_cast<std::uint32_t>(images_.size()); }
    HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, IRasterImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (kind != 0 || index >= images_.size())
            return E_INVALIDARG;
        return images_[index].copyTo(out);
    }

private:
    std::vector<Holder<IRasterImage>> images_;
};

} // namespace

HRESULT PartTexCoords::init(std::vector<float> coordinates, std::vector<std::int32_t> records)
{
    // Coordinates come in pairs and records in fours. The upper limits let a coordinate index fit
    // the signed 32-bit fields of a record, and let the two getters narrow their counts without
    // loss.
    if (coordinates.size() % 2 != 0 || records.size() % 4 != 0 || coordinates.size() / 2 >= 0x7FFFFFFFull ||
        records.size() / 4 >= 0xFFFFFFFFull)
        return E_INVALIDARG;
    const std::size_t count = coordinates.size() / 2;
    std::int64_t low = -1, high = -1;
    for (std::size_t i = 0; i < records.size(); i += 4) {
        const std::int32_t texture = records[i];
        if (texture < -1)
            return E_INVALIDARG;
        // The corner indices of an untextured record are neither checked nor used, so its zeros
        // pass even when there are no coordinates at all.
        if (texture < 0)
            continue;
        for (int k = 1; k <= 3; ++k)
            if (records[i + k] < 0 || std::size_t(records[i + k]) >= count)
                return E_INVALIDARG;
        // A low of -1 means that no texture has been seen yet. Records naming 5, -1 and 3 end with
        // low 3 and high 5, which gives first texture 3 and count 3, although nothing names 4.
        low = low < 0 || texture < low ? texture : low;
        high = texture > high ? texture : high;
    }
    // The members change only after every record has passed, so a refused call leaves them as they
    // were.
    coordinates_ = std::move(coordinates);
    records_ = std::move(records);
    firstTexture_ = low < 0 ? 0 : static_cast<std::uint32_t>(low);
    textureCount_ = low < 0 ? 0 : static_cast<std::uint32_t>(high - low + 1);
    return S_OK;
}

HRESULT PartTexCoords::GetTexCoords(std::uint32_t* count, const float** coordinates)
{
    // Both getters hand out pointers into this object's own arrays, so a caller has to keep the
    // object alive while reading them.
    if (!count || !coordinates)
        return E_POINTER;
    *count = static_cast<std::uint32_t>(coordinates_.size() / 2);
    *coordinates = coordinates_.data();
    return S_OK;
}

HRESULT PartTexCoords::GetTexCoordTriangles(std::uint32_t* count, const std::int32_t** triangles)
{
    if (!count || !triangles)
        return E_POINTER;
    *count = static_cast<std::uint32_t>(records_.size() / 4);
    *triangles = records_.data();
    return S_OK;
}

HRESULT storedPartTexCoords(IModelObject* part, std::uint32_t firstTriangle, std::uint32_t triangleCount,
                            std::uint32_t pageCount, ITexCoordSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!part)
        return E_INVALIDARG;
    std::vector<float> coordinates;
    std::vector<std::int32_t> records;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Every record starts as untextured with zero corners. A part without a texture map keeps
        // them that way, so the result still has one record per triangle, with no coordinates.
        records.assign(std::size_t(triangleCount) * 4, 0);
        for (std::size_t t = 0; t < triangleCount; ++t)
            records[4 * t] = -1;
        if (part->hasTextureMap()) {
            Holder<IPartTextureMap> map;
            VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
            if (!map)
                return E_UNEXPECTED;
            std::uint32_t uvCount = 0, recordCount = 0;
            TextureUv* uvs = nullptr;
            TextureTriangle* stored = nullptr;
            VM_RETURN_IF_FAILED(map->getUvs(&uvCount, &uvs));
            VM_RETURN_IF_FAILED(map->getTriangleRecords(&recordCount, &stored));
            // The sum is taken in 64 bits, since a start and count near the 32-bit limit would
            // wrap and pass the test.
            if (std::uint64_t(firstTriangle) + triangleCount > recordCount || (uvCount && !uvs) ||
                (recordCount && !stored) || uvCount >= 0x7FFFFFFFu)
                return E_UNEXPECTED;
            // All stored coordinates are copied, even those this triangle range doesn't use, so
            // stored indices stay valid and extra copies simply follow at the end.
            coordinates.resize(std::size_t(uvCount) * 2);
            for (std::size_t i = 0; i < uvCount; ++i) {
                coordinates[2 * i] = uvs[i].u;
                coordinates[2 * i + 1] = uvs[i].v;
            }
            // The exporters place a coordinate by the page of its triangles:
            // one that triangles of several pages share gets a copy per page.
            std::vector<std::uint32_t> pageOf(uvCount, kNoTexturePage);
            // Maps a stored coordinate index and a page to the index of the copy made for that
            // page.
            std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> copies;
            for (std::size_t t = 0; t < triangleCount; ++t) {
                const TextureTriangle& r = stored[firstTriangle + t];
                // Skipping these records also keeps kNoTexturePage free to mean "not claimed yet"
                // in pageOf.
                if (r.page == kNoTexturePage)
                    continue;
                if (r.page >= pageCount)
                    return E_UNEXPECTED;
                for (int k = 0; k < 3; ++k) {
                    std::uint32_t uv = r.uv[k];
                    if (uv >= uvCount)
                        return E_UNEXPECTED;
                    // The first page to use a coordinate keeps the original; later pages get
                    // copies. With 10 coordinates, if page 0 and then page 2 use coordinate 7,
                    // page 0 keeps 7 and page 2 gets new index 10. Further triangles of page 2
                    // find 10 in the map.
                    if (pageOf[uv] == kNoTexturePage) {
                        pageOf[uv] = r.page;
                    } else if (pageOf[uv] != r.page) {
                        const auto found = copies.find({uv, r.page});
                        if (found != copies.end()) {
                            uv = found->second;
                        } else {
                            // The pair count before the two appends is the index of the new copy.
                            const std::size_t copy = coordinates.size() / 2;
                            if (copy >= 0x7FFFFFFFu)
                                return E_UNEXPECTED;
                            coordinates.push_back(uvs[uv].u);
                            coordinates.push_back(uvs[uv].v);
                            // The key needs the stored index, so uv is replaced by the copy's
                            // index only after this entry is made.
                            copies.emplace(std::make_pair(uv, r.page), static_cast<std::uint32_t>(copy));
                            uv = static_cast<std::uint32_t>(copy);
                        }
                    }
                    records[4 * t + 1 + k] = static_cast<std::int32_t>(uv);
                }
                records[4 * t] = static_cast<std::int32_t>(r.page);
            }
        }
        return S_OK;
    }));
    Holder<ITexCoordSource> made;
    VM_RETURN_IF_FAILED(
        (createObject<ITexCoordSource, PartTexCoords>(made.put(), std::move(coordinates), std::move(records))));
    *out = made.detach();
    return S_OK;
}

bool storedModelHasTextures(IReconstruction* model)
{
    if (!model)
        return false;
    Holder<ITexturePageTable> table;
    if (FAILED(model->getTexturePageTable(table.put())) || !table || table->getPageSize() == 0 ||
        table->getLayerCount() == 0 || table->getPageCount() == 0)
        return false;
    // One part with a texture map is enough; a part without info counts as having none.
    const std::uint32_t parts = model->getModelCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (info && info->hasTextureMap)
            return true;
    }
    return false;
}

HRESULT createStoredPageTextures(ITexturePageTable* table, ITextureSource** out)
{
    return createObject<ITextureSource, StoredPageTextures>(out, table);
}

HRESULT createImageTextureList(const std::vector<Holder<IRasterImage>>& images, ITextureSource** out)
{
    return createObject<ITextureSource, ImageTextureList>(out, images);
}

HRESULT CombinedTextureList::init(const std::vector<ITextureSource*>& lists)
{
    return answerOutOfMemory([&] {
        std::uint64_t total = 0;
        for (ITextureSource* list : lists) {
            // Each list's first index is the number of textures before it. Lists of 3, null and 2
            // textures give firsts 0, 3, 3 and a total of 5. The null list keeps its place, so
            // firstOf still goes by the caller's numbering.
            firsts_.push_back(static_cast<std::uint32_t>(total));
            lists_.emplace_back(list);
            total += list ? list->GetTextureCount() : 0;
            // Tested after each addition, so the running total still fits 32 bits when the next
            // first index is stored.
            if (total >= 0xFFFFFFFFull)
                return E_INVALIDARG;
        }
        total_ = static_cast<std::uint32_t>(total);
        return S_OK;
    });
}

std::uint32_t CombinedTextureList::GetTextureCount() { return total_; }

HRESULT CombinedTextureList::GetTexture(std::uint32_t kind, std::uint32_t index, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= total_)
        return E_INVALIDARG;
    // Walks backwards to the last non-null list that starts at or before the index. An empty list
    // shares its start with the list after it, so going forwards could stop at the empty one. With
    // firsts 0, 3, 3, index 4 lands in the third list as local index 1.
    for (std::size_t k = lists_.size(); k-- > 0;) {
        if (index < firsts_[k] || !lists_[k])
            continue;
        const std::uint32_t local = index - firsts_[k];
        // The list is asked for its count again, so one that has shrunk since init gives
        // E_INVALIDARG.
        if (local >= lists_[k]->GetTextureCount())
            return E_INVALIDARG;
        return lists_[k]->GetTexture(kind, local, out);
    }
    return E_INVALIDARG;
}

} // namespace vm
