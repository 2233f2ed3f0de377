/*
 * Checks the texture resource node against an image source that lives in memory. TextureFixture
 * makes the source first and then a node on top of it; a test drives the node and reads the
 * source's stored images and asked keys to learn whether the node or the source answered. The
 * refuseStores switch decides which of the two ends up holding an image after setImage. The key
 * text is compared in full, since images are filed under it.
 */
#include "applications/render/scene/texture_resource_node.h"

#include "applications/core/text/guid_value.h"

#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/tests/drawable_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::ChangeRecorder;

// The smallest image that can be passed around: one pixel that getPixels points at. The tests
// compare addresses of such images and read no pixels, so copyPixels can stay E_NOTIMPL.
class FakeImage final : public ComObject<FakeImage, IRasterImage> {
public:
    std::uint32_t getWidth() override { return 1; }
    std::uint32_t getHeight() override { return 1; }
    std::uint32_t getPixelType() override { return 0; }
    HRESULT copyPixels(const ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    void* getPixels() override { return &pixel; }
    std::uint32_t pixel = 0;
};

Holder<IRasterImage> makeImage()
{
    Holder<IRasterImage> image;
    EXPECT_EQ((createObject<IRasterImage, FakeImage>(image.put())), S_OK);
    return image;
}

// Keeps images by key, or refuses to store them; records the keys asked
// for.
class FakeImageSource final : public ComObject<FakeImageSource, ITextureImageSource> {
public:
    // Hands out a reference of the caller's own through AddRef, as the map keeps its own for the
    // next request.
    HRESULT getImageByKey(const char16_t* key, IRasterImage** out) override
    {
        // Noted before the lookup, so a key that finds nothing is recorded as well.
        asked.push_back(key);
        const auto found = images.find(key);
        if (found == images.end())
            return E_FAIL;
        *out = found->second.get();
        (*out)->AddRef();
        return S_OK;
    }
    // Answers within the call, on the caller's thread. An absent key gives S_FALSE, which counts
    // as success, and the sink is not called.
    HRESULT requestImageByKey(const char16_t* key, ITextureUploadCallback* sink) override
    {
        asked.push_back(key);
        const auto found = images.find(key);
        return found == images.end() ? S_FALSE : sink->onImage(found->second.get());
    }
    HRESULT storeImageByKey(const char16_t* key, IRasterImage* image) override
    {
        // Refusing leaves the map as it was, so the node has to keep the image itself.
        if (refuseStores)
            return E_FAIL;
        // A second store under the same key replaces the first image. Storing adds nothing to
        // asked, which lists lookups only.
        images[key] = Holder<IRasterImage>(image);
        return S_OK;
    }

    std::map<std::u16string, Holder<IRasterImage>> images;
    std::vector<std::u16string> asked;
    bool refuseStores = false;
};

// Stands in for the renderer's side of requestImage. The tests make it as a local variable, not
// through createObject.
class FakeUpload final : public CountOnlyObject<FakeUpload, ITextureUploadCallback> {
public:
    HRESULT onImage(IRasterImage* image) override
    {
        received.push_back(image);
        return S_OK;
    }
    // Plain pointers without references, good for comparing addresses while the test still holds
    // the image.
    std::vector<IRasterImage*> received;
};

constexpr GUID kTexture = makeGuid("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
// The key a fresh node gives for kTexture: 17 characters of prefix, 38 of braced identifier and 17
// of name and version, 72 in all.
constexpr char16_t kTextureKey[] = u"TextureResource::{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}-diffuseTexture-1";

struct TextureFixture {
    TextureFixture()
    {
        EXPECT_EQ((createObject<ITextureImageSource, FakeImageSource>(sourceSlot.put())), S_OK);
        // The source has to exist by now, because the factory refuses a null one.
        EXPECT_EQ(createTextureResourceNode(kTexture, sourceSlot.get(), texture.put()), S_OK);
    }
    // The cast holds because the constructor above fills the slot with a FakeImageSource.
    FakeImageSource& source() { return *static_cast<FakeImageSource*>(sourceSlot.get()); }
    // Asks the node afresh on each call, so the result reflects the name and version of that
    // moment.
    std::u16string key()
    {
        Holder<IGuidValue> keyText = queryNode<IGuidValue>(texture.get());
        char16_t buffer[128] = {};
        EXPECT_EQ(keyText->FormatText(buffer, 128), S_OK);
        return buffer;
    }

    Holder<ITextureImageSource> sourceSlot;
    Holder<ITextureResource> texture;
};

TEST(TextureResourceTest, NewNodeNamesItsTextureInTheKey)
{
    TextureFixture f;
    Holder<ISceneNode> node = queryNode<ISceneNode>(f.texture.get());
    EXPECT_EQ(std::u16string(node->getName()), u"diffuseTexture");
    EXPECT_EQ(f.texture->getVersion(), 1u);
    GUID id{};
    ASSERT_EQ(f.texture->getTextureId(&id), S_OK);
    EXPECT_EQ(id, kTexture);
    EXPECT_EQ(f.key(), kTextureKey);

    // The key follows the name and the version.
    f.texture->setVersion(12);
    // setVersion comes first and setName second, yet both show in the next key: the text is built
    // on request and not when either one changes.
    ASSERT_EQ(node->setName(u"other"), S_OK);
    EXPECT_EQ(f.key(), u"TextureResource::{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}-other-12");

    // The buffer must hold the terminator too.
    Holder<IGuidValue> keyText = queryNode<IGuidValue>(f.texture.get());
    const std::u16string key = f.key();
    // Filled with x so that only a terminator written by FormatText can end the string at the
    // right place.
    std::vector<char16_t> buffer(key.size() + 1, u'x');
    // A capacity of 72 for a key of 72 characters leaves no room for the terminator and fails; 73
    // succeeds.
    EXPECT_EQ(keyText->FormatText(buffer.data(), key.size()), E_FAIL);
    ASSERT_EQ(keyText->FormatText(buffer.data(), buffer.size()), S_OK);
    EXPECT_EQ(std::u16string(buffer.data()), key);
}

// The inputs are written in lower case, so the upper case must come from the node's formatting.
// The second identifier has leading zeros in its fields, which shows that they are padded to full
// width.
TEST(TextureResourceTest, IdentifierIsUpperCaseHexWithItsFullFirstField)
{
    // A first field with its top bit set must not widen past 8 digits.
    const struct {
        GUID id;
        const char16_t* braced;
    } cases[] = {
        {makeGuid("fedcba98-7654-3210-fedc-ba9876543210"), u"{FEDCBA98-7654-3210-FEDC-BA9876543210}"},
        {makeGuid("00000001-0002-0003-0405-060708090a0b"), u"{00000001-0002-0003-0405-060708090A0B}"},
    };
    for (const auto& c : cases) {
        Holder<ITextureImageSource> source;
        ASSERT_EQ((createObject<ITextureImageSource, FakeImageSource>(source.put())), S_OK);
        Holder<ITextureResource> texture;
        ASSERT_EQ(createTextureResourceNode(c.id, source.get(), texture.put()), S_OK);
        char16_t buffer[128] = {};
        ASSERT_EQ(queryNode<IGuidValue>(texture.get())->FormatText(buffer, 128), S_OK);
        EXPECT_EQ(std::u16string(buffer), u"TextureResource::" + std::u16string(c.braced) + u"-diffuseTexture-1");
    }
}

// Follows one image through the accepting path: stored under the key, released by the node, then
// fetched back by both getImage and requestImage.
TEST(TextureResourceTest, ImageGoesToTheSourceWhenItStoresIt)
{
    ChangeRecorder recorder; // outlives the node that holds it
    TextureFixture f;
    ASSERT_EQ(queryNode<ISceneNode>(f.texture.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    // Null is turned away before anything is notified, which is why the recorder below holds one
    // change and not two.
    EXPECT_EQ(f.texture->setImage(nullptr), E_INVALIDARG);
    Holder<IRasterImage> image = makeImage();
    ASSERT_EQ(f.texture->setImage(image.get()), S_OK);
    // One notification per accepted image, whether or not the node kept it.
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>{NodeChangeFlags::ChangeImage});
    ASSERT_EQ(f.source().images.count(kTextureKey), 1u);

    // The node let go: the image comes back through the source.
    Holder<IRasterImage> back;
    ASSERT_EQ(f.texture->getImage(back.put()), S_OK);
    EXPECT_EQ(back.get(), image.get());
    EXPECT_EQ(f.source().asked, std::vector<std::u16string>{kTextureKey});
    FakeUpload upload;
    ASSERT_EQ(f.texture->requestImage(&upload), S_OK);
    EXPECT_EQ(upload.received, std::vector<IRasterImage*>{image.get()});
    // One lookup from getImage and one from requestImage, which shows that the node kept no copy
    // after the first.
    EXPECT_EQ(f.source().asked.size(), 2u);
}

TEST(TextureResourceTest, ImageStaysWithTheNodeWhenTheSourceRefusesIt)
{
    TextureFixture f;
    f.source().refuseStores = true;
    Holder<IRasterImage> image = makeImage();
    // A source that refuses is not an error to the caller: the image is still available, from the
    // node.
    ASSERT_EQ(f.texture->setImage(image.get()), S_OK);
    Holder<IRasterImage> back;
    ASSERT_EQ(f.texture->getImage(back.put()), S_OK);
    EXPECT_EQ(back.get(), image.get());
    FakeUpload upload;
    ASSERT_EQ(f.texture->requestImage(&upload), S_OK);
    EXPECT_EQ(upload.received, std::vector<IRasterImage*>{image.get()});
    // Neither call reached the source, so both answers came from the image the node holds.
    EXPECT_TRUE(f.source().asked.empty());
    // The sink is checked before the held image is looked at.
    EXPECT_EQ(f.texture->requestImage(nullptr), E_INVALIDARG);
}

TEST(TextureResourceTest, FactoryNeedsASource)
{
    Holder<ITextureResource> texture;
    EXPECT_EQ(createTextureResourceNode(kTexture, nullptr, texture.put()), E_INVALIDARG);
    // A refused creation leaves the output slot empty.
    EXPECT_EQ(texture.get(), nullptr);
    TextureFixture f;
    // Nothing stored yet: the source's answer.
    Holder<IRasterImage> image;
    // The node holds no image, so the call goes through to the fake, whose E_FAIL comes back
    // unchanged.
    EXPECT_EQ(f.texture->getImage(image.put()), E_FAIL);
    EXPECT_EQ(f.texture->getImage(nullptr), E_POINTER);
}

} // namespace
} // namespace vm
