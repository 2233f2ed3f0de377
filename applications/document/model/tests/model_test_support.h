// What the model document tests share: a host with one component, a
// scripted question answer and a counter, and stand-in containers whose
// cache items hold known bytes.
#pragma once

#include "applications/document/model/model_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm::testing {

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

// Two models with items 12291, 12293 and 12294 (the second model without
// 12293 when `withoutSecond`), a pages × images texture set, both
// completeness counters 0 unless asked.
inline StandInReconstruction standInContent(const GUID& componentId, std::uint32_t pages, std::uint32_t images,
                                            bool withoutSecond = false, std::uint32_t completionA = 0)
{
    StandInReconstruction content;
    content.id = numberedGuid(0, 0x2222);
    content.header = StandInReconstructionHeader{};
    content.header.componentId = componentId;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, content.header.rotation);
    content.header.totalPointCount = 5000;
    for (std::uint32_t i = 0; i < 2; ++i) {
        StandInModel model{};
        model.id = numberedGuid(i + 1);
        model.items[0] = 1;
        model.items[1] = withoutSecond ? 0 : 1;
        model.items[2] = 1;
        model.info.origin[0] = 10.0 * i;
        const float box[6] = {-1, -2, -3, 1, 2, 3};
        std::copy(box, box + 6, model.info.boxes[0]);
        std::copy(box, box + 6, model.info.boxes[1]);
        content.models.push_back(model);
    }
    content.pages = pages;
    content.images = images;
    content.completionA = completionA;
    return content;
}

// ONE 64 times, as the items of the stand-in hold.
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
inline HRESULT fillCache(IFileDiskCache* cache, IStandInReconstruction* reconstruction)
{
    for (std::uint32_t i = 0; i < reconstruction->getModelCount(); ++i) {
        Holder<IStandInModelObject> model;
        VM_RETURN_IF_FAILED(reconstruction->getModel(i, model.put()));
        for (std::uint32_t k = 0; k < 3; ++k)
            if (model->hasItem(k))
                VM_RETURN_IF_FAILED(
                    putCacheEntry(cache, kModelItemCodes[k], model.get(), 0, itemBytes(kModelItemCodes[k], i)));
    }
    Holder<ITextureSet> textures;
    VM_RETURN_IF_FAILED(reconstruction->getTextureSet(textures.put()));
    for (std::uint32_t p = 0; p < textures->getPageCount(); ++p)
        for (std::uint32_t q = 0; q < textures->getImageCount(); ++q)
            VM_RETURN_IF_FAILED(
                putCacheEntry(cache, kTextureItemCode, reconstruction, p * 256 + q, textureBytes(p, q)));
    return S_OK;
}

} // namespace vm::testing
