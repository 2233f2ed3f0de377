// What the model document tests share: a host with one component, a
// scripted question answer and a counter, and small containers whose
// cache entries hold known bytes.
#pragma once

#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/testing/model_block_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm::testing {

// The disk-cache codes of a part's mesh, colours and texture map, and of a
// texture page.
inline constexpr std::uint32_t kModelItemCodes[3] = {kPartMeshEntryCode, kPartColoursEntryCode,
                                                     kPartTextureMapEntryCode};
inline constexpr std::uint32_t kTextureItemCode = kTexturePageEntryCode;

class TestModelHost final : public ModelDocumentHost {
public:
    TestModelHost()
    {
        EXPECT_EQ(S_OK, createEmptyComponent(component.put()));
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        component->setGeoRotation(identity);
        EXPECT_EQ(S_OK, component->getId(&componentId));
    }

    std::uint32_t displayLimit() override { return limit; }
    HRESULT findComponent(const GUID& id, IComponent** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!component || id != componentId)
            return E_FAIL;
        return component.copyTo(out);
    }
    IFileDiskCache* diskCache() override { return cache.get(); }
    bool askQuestion(const char16_t* title, const char16_t* text, std::uint32_t height,
                     std::uint32_t options) override
    {
        questions.push_back(std::u16string(title ? title : u"") + u"|" + (text ? text : u""));
        lastHeight = height;
        lastOptions = options;
        return answer;
    }
    HRESULT postRenderSampleRebuild(IModelDocument*) override
    {
        ++rebuildsPosted;
        return S_OK;
    }
    HRESULT workCoordinateSystem(StringHolder& definition) override
    {
        return setString(definition, u"+proj=geocent +ellps=WGS84 +no_defs");
    }
    std::uint32_t nextModelNumber() override { return ++counter; }
    ModelScene* modelScene() override { return scene; }

    Holder<IComponent> component;
    ModelScene* scene = nullptr;
    GUID componentId{};
    Holder<IFileDiskCache> cache;
    std::uint32_t limit = kDefaultDisplayLimit;
    bool answer = false;
    std::vector<std::u16string> questions;
    std::uint32_t lastHeight = 0;
    std::uint32_t lastOptions = 0;
    int rebuildsPosted = 0;
    std::uint32_t counter = 0;
};

inline GUID numberedGuid(std::uint32_t n, std::uint16_t family = 0x1111)
{
    GUID g{};
    g.Data1 = 0xA0B1C2D3u + n;
    g.Data2 = family;
    g.Data3 = 0x4E5F;
    for (int k = 0; k < 8; ++k)
        g.Data4[k] = static_cast<std::uint8_t>(0x10 * k + n);
    return g;
}

// What a test container is made of: its id, component and total point
// count, its parts (entries present: mesh, colours, texture map) and a
// page table of `pages` pages of `images` layers.
struct TestPart {
    GUID id;
    std::uint8_t items[3]; // mesh, colours, texture map
    double origin[3];
    float bounds[6];       // min (x, y, z) then max
    float partBox[6];      // used while the bounds are empty
};
struct TestContainer {
    GUID id{};
    GUID componentId{};
    std::uint64_t totalPointCount = 0;
    SimilarityTransform similarity = SimilarityTransform::identity();
    std::vector<TestPart> models;
    std::uint32_t pages = 0;
    std::uint32_t images = 0;
};

// Two models with a mesh each; the first with colours (none with
// `withoutSecond`) and a texture map, the second with them only when
// `completionA` is not 0 (every model textured and coloured; otherwise the
// container passes neither completeness test); a pages × images texture
// set.
inline TestContainer testContent(const GUID& componentId, std::uint32_t pages, std::uint32_t images,
                                    bool withoutSecond = false, std::uint32_t completionA = 0)
{
    TestContainer content;
    content.id = numberedGuid(0, 0x2222);
    content.componentId = componentId;
    content.totalPointCount = 5000;
    for (std::uint32_t i = 0; i < 2; ++i) {
        TestPart model{};
        model.id = numberedGuid(i + 1);
        model.items[0] = 1;
        model.items[1] = withoutSecond || (i == 1 && completionA == 0) ? 0 : 1;
        model.items[2] = i == 0 || completionA != 0 ? 1 : 0;
        model.origin[0] = 10.0 * i;
        const float box[6] = {-1, -2, -3, 1, 2, 3};
        std::copy(box, box + 6, model.bounds);
        std::copy(box, box + 6, model.partBox);
        content.models.push_back(model);
    }
    content.pages = pages;
    content.images = images;
    return content;
}

// The content's 'DHM\0' block in the newest version.
inline Bytes containerBytes(const TestContainer& content)
{
    ReconstructionHeader h{};
    h.componentId = content.componentId;
    h.id = content.id;
    h.modelCount = static_cast<std::uint32_t>(content.models.size());
    h.depthMapQuality = 2;
    h.downscaleFactor = 1;
    for (int k = 0; k < 3; ++k)
        h.region.axes[4 * k] = 1;
    static_assert(sizeof(h.transform) == sizeof(SimilarityTransform));
    std::memcpy(h.transform, &content.similarity, sizeof h.transform);
    h.treeRoot = kNoPartTree;
    std::vector<StoredPart> parts;
    const std::uint64_t n = content.models.empty() ? 0 : content.models.size();
    for (std::uint32_t i = 0; i < content.models.size(); ++i) {
        const TestPart& m = content.models[i];
        StoredPart part{};
        part.id = m.id;
        ModelPartInfo& info = part.info;
        info.hasMesh = m.items[0];
        info.hasColours = m.items[1];
        info.hasTextureMap = m.items[2];
        // The points spread over the parts, the first taking the rest.
        info.vertexCount = static_cast<std::uint32_t>(content.totalPointCount / n +
                                                      (i == 0 ? content.totalPointCount % n : 0));
        info.partBoxMin = Float4{m.partBox[0], m.partBox[1], m.partBox[2], 0};
        info.partBoxMax = Float4{m.partBox[3], m.partBox[4], m.partBox[5], 0};
        info.boundsMin = Float4{m.bounds[0], m.bounds[1], m.bounds[2], 0};
        info.boundsMax = Float4{m.bounds[3], m.bounds[4], m.bounds[5], 0};
        std::copy(m.origin, m.origin + 3, info.origin);
        info.partIndex = static_cast<std::int32_t>(i);
        parts.push_back(part);
    }
    const std::vector<std::uint64_t> layers(content.images, 0);
    return reconstructionBlock(kReconstructionBlockVersion, h, CalculationRecord{}, {},
                               pageTableBlock(content.pages ? 64 : 0, content.pages, layers), parts,
                               kModelObjectVersion);
}

// A real container read from the content's block, its entries on `cache`.
inline HRESULT createTestReconstruction(const TestContainer& content, IFileDiskCache* cache, IReconstruction** out)
{
    Holder<IStream> stream = streamOver(containerBytes(content));
    if (!stream)
        return E_OUTOFMEMORY;
    return loadReconstruction(stream.get(), cache, out);
}

// ONE 64 times, as the test entries hold.
inline std::string repeated64(const std::string& one)
{
    std::string all;
    for (int k = 0; k < 64; ++k)
        all += one;
    return all;
}

// "item C model I tag 0\n" 64 times.
inline std::string itemBytes(std::uint32_t code, std::uint32_t model)
{
    return repeated64("item " + std::to_string(code) + " model " + std::to_string(model) + " tag 0\n");
}

inline std::string textureBytes(std::uint32_t page, std::uint32_t image)
{
    return repeated64("texture " + std::to_string(page) + " " + std::to_string(image) + "\n");
}

inline HRESULT putCacheEntry(IFileDiskCache* cache, std::uint32_t kind, IUnknown* key, std::uint32_t tag,
                             const std::string& bytes)
{
    Holder<IStream> entry;
    VM_RETURN_IF_FAILED(cache->createEntryStream(kind, key, tag, entry.put()));
    std::uint32_t written = 0;
    return entry->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
}

// Fills the cache with the items the container's models and texture set
// report.
inline HRESULT fillCache(IFileDiskCache* cache, IReconstruction* reconstruction)
{
    for (std::uint32_t i = 0; i < reconstruction->getModelCount(); ++i) {
        Holder<IModelObject> model;
        VM_RETURN_IF_FAILED(reconstruction->getModel(i, model.put()));
        const std::uint32_t codes[3] = {kModelItemCodes[0], kModelItemCodes[1], kModelItemCodes[2]};
        const bool present[3] = {model->hasMesh() != 0, model->hasColours() != 0, model->hasTextureMap() != 0};
        for (std::uint32_t k = 0; k < 3; ++k)
            if (present[k])
                VM_RETURN_IF_FAILED(putCacheEntry(cache, codes[k], model.get(), 0, itemBytes(codes[k], i)));
    }
    Holder<ITexturePageTable> textures;
    VM_RETURN_IF_FAILED(reconstruction->getTexturePageTable(textures.put()));
    for (std::uint32_t p = 0; p < textures->getPageCount(); ++p)
        for (std::uint32_t q = 0; q < textures->getLayerCount(); ++q)
            VM_RETURN_IF_FAILED(putCacheEntry(cache, kTextureItemCode, textures.get(), texturePageSubIndex(q, p),
                                              textureBytes(p, q)));
    return S_OK;
}

} // namespace vm::testing
