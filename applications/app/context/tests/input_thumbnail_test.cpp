// The context's thumbnail forms of the input tile request: the loaded
// thumbnail of an input by its path, and a request for it with the input
// index as cookie.
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/view_image_loader_defaults.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A pipeline with two inputs known by their paths. Index 0 and 1 exist; from 2 on getInput fails
// with E_INVALIDARG, and the test expects the context to pass that error on.
class TwoInputs final : public testing::SfmPipelineStub<TwoInputs> {
public:
    TwoInputs()
    {
        for (const char16_t* path : {u"/p/first.jpg", u"/p/second.jpg"}) {
            Holder<testing::FakeImageInput> input;
            EXPECT_EQ((createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), path)), S_OK);
            inputs.push_back(input);
        }
    }
    // The temporary Holder takes a reference of its own and detach hands it to the caller, so the
    // one kept in inputs is not given away.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }
    std::vector<Holder<testing::FakeImageInput>> inputs;
};

// A loader that holds the thumbnail of one path and notes every request.
class ThumbnailLoader final : public ComObject<ThumbnailLoader, ViewImageLoaderDefaults> {
public:
    struct Request {
        std::u16string name;
        std::uint32_t kind;
        IImageRequester* requester;
        std::uint32_t cookie;
    };
    // The name is noted before the checks, so asked also lists the lookups that fail. A hit needs
    // the thumbnail kind, the expected path and an image that has been set; otherwise out stays
    // null.
    HRESULT getLoadedTile(const char16_t* name, std::uint32_t kind, std::int32_t, std::int32_t, std::int32_t,
                          ILoaderImage** out) override
    {
        *out = nullptr;
        asked.emplace_back(name);
        if (kind != kImageKindThumbnail || name != loadedName || !loaded)
            return E_FAIL;
        *out = Holder<ILoaderImage>(loaded.get()).detach();
        return S_OK;
    }
    // Nothing is loaded and nobody is called back. The requester is kept as a bare pointer without
    // a reference, good for comparing while the test holds the object.
    HRESULT requestTile(const char16_t* name, std::uint32_t kind, std::int32_t, std::int32_t, std::int32_t,
                        IImageRequester* requester, std::uint32_t cookie) override
    {
        requests.push_back({name, kind, requester, cookie});
        return S_OK;
    }
    std::u16string loadedName;
    Holder<ILoaderImage> loaded;
    std::vector<std::u16string> asked;
    std::vector<Request> requests;
};

// The test knows the image by its pointer alone, so no pixels are offered. The byte size is 160 x
// 106 at four bytes a pixel, 67840.
class SomeImage final : public ComObject<SomeImage, ILoaderImage> {
public:
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 160;
        *h = 106;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t**) override { return E_NOTIMPL; }
    std::uint64_t getByteSize() override { return 160 * 106 * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }
};

// Needed only as an identity to compare: the loader above never calls it, so its answers have no
// effect.
class SomeRequester final : public ComObject<SomeRequester, IImageRequester> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
};

// Gives the context the pipeline and the loader of this test, and its own control point store. The
// test shares the three members: it fills the loader before the context starts and reads its notes
// afterwards.
class ThumbnailServices final : public ProjectService, public AlignmentService, public MapService {
public:
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override
    {
        // The base call makes the root and may deliver a store as well. The reference to that
        // store belongs to this method, so it is released before the pointer is replaced;
        // otherwise the store would leak.
        VM_RETURN_IF_FAILED(ProjectService::createDocumentRoot(root, controlPoints));
        if (*controlPoints)
            (*controlPoints)->Release();
        *controlPoints = Holder<IControlPointStore>(points.get()).detach();
        return S_OK;
    }
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(front.get()).detach();
        return S_OK;
    }
    HRESULT createTileService(const ViewImageLoaderSetup&, IViewImageLoader** out) override
    {
        *out = Holder<IViewImageLoader>(loader.get()).detach();
        return S_OK;
    }
    Holder<testing::MemoryControlPointStore> points{new testing::MemoryControlPointStore};
    Holder<TwoInputs> front{new TwoInputs};
    Holder<ThumbnailLoader> loader{new ThumbnailLoader};
};

TEST(InputThumbnail, TheLoadedThumbnailAndItsRequestGoByTheInputsPath)
{
    // Declared before the context's holder and so destroyed after it, because the context is given
    // services that live in this object.
    ThumbnailServices services;
    services.loader->loadedName = u"/p/second.jpg";
    services.loader->loaded = Holder<ILoaderImage>(new SomeImage);
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    ASSERT_EQ(context->startNewProject(), S_OK); // the front end with the two inputs

    Holder<ILoaderImage> image;
    // Index 1 becomes /p/second.jpg through getInput, which is the path the loader holds.
    EXPECT_EQ(context->requestInputTile(1, 0, image.put()), S_OK);
    EXPECT_EQ(image.get(), services.loader->loaded.get());
    EXPECT_EQ(context->requestInputTile(0, 0, image.put()), E_FAIL); // not loaded
    // A failed lookup leaves null, not the image of the call before.
    EXPECT_EQ(image.get(), nullptr);
    EXPECT_EQ(context->requestInputTile(2, 0, image.put()), E_INVALIDARG);
    // Index 2 already fails at the pipeline, so three calls leave two names here.
    EXPECT_EQ(services.loader->asked, (std::vector<std::u16string>{u"/p/second.jpg", u"/p/first.jpg"}));

    Holder<SomeRequester> requester(new SomeRequester);
    EXPECT_EQ(context->requestInputTile(1, requester.get()), S_OK);
    EXPECT_EQ(context->requestInputTile(2, requester.get()), E_INVALIDARG);
    // Again the index out of range gets no further than the pipeline. The single note carries the
    // input's index 1 as its cookie, by which an answer could be matched to the input.
    ASSERT_EQ(services.loader->requests.size(), 1u);
    EXPECT_EQ(services.loader->requests[0].name, u"/p/second.jpg");
    EXPECT_EQ(services.loader->requests[0].kind, kImageKindThumbnail);
    EXPECT_EQ(services.loader->requests[0].requester, requester.get());
    EXPECT_EQ(services.loader->requests[0].cookie, 1u);
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vm
