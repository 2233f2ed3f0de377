/*
 * Implements the texture resource node, which files its image with an image source under a text
 * key and keeps it only while the source has not taken it. Setting, fetching and requesting an
 * image all rebuild the key from identifier, name and version and then pass it to the source. A
 * held image takes precedence over the source, so no key is needed while there is one.
 */
#include "applications/render/scene/texture_resource_node.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/text/guid_value.h"
#include "applications/render/scene/scene_node.h"
#include "platform/wide_format.h"

#include <string>

namespace vm {

namespace {

// 38 characters and the terminator.
constexpr std::size_t kBracedGuidUnits = 39;

// Holds its image in one of two places: held_ when the source did not store it, otherwise the
// source under key_.
class TextureResourceNode final : public SceneNodeObject<TextureResourceNode, ITextureResource, IGuidValue> {
public:
    HRESULT init(const GUID& textureId, ITextureImageSource* source)
    {
        if (!source)
            return E_INVALIDARG;
        textureId_ = textureId;
        source_.retain(source);
        // The name is part of the key, so renaming the node later changes where its image is
        // looked up.
        return setName(u"diffuseTexture");
    }

    // ITextureResource.
    HRESULT setImage(IRasterImage* image) override
    {
        if (!image)
            return E_INVALIDARG;
        // Kept before the source is tried, so the image stays available when the key cannot be
        // built or the store fails.
        held_.retain(image);
        HRESULT keyed = S_OK;
        if (source_) {
            keyed = buildKey();
            // Only a successful store lets the node drop its reference. A refusal is not reported,
            // as held_ still serves the image.
            if (SUCCEEDED(keyed) && SUCCEEDED(source_->storeImageByKey(key_.c_str(), image)))
                held_.reset();
        }
        // Sent after the image has its final place, so a listener that calls getImage at once gets
        // the new one.
        const HRESULT hr = notifyChange(NodeChangeFlags::ChangeImage);
        // A key that could not be built outranks the result of the notification, which has been
        // sent all the same.
        return FAILED(keyed) ? keyed : hr;
    }

    HRESULT getImage(IRasterImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (held_) {
            *out = held_.get();
            // The caller receives a reference of its own besides the one in held_.
            held_->AddRef();
            return S_OK;
        }
        if (!source_)
            return E_FAIL;
        const HRESULT hr = buildKey();
        if (FAILED(hr))
            return hr;
        return source_->getImageByKey(key_.c_str(), out);
    }

    HRESULT requestImage(ITextureUploadCallback* sink) override
    {
        if (!sink)
            return E_INVALIDARG;
        if (held_) {
            // A second reference for the length of the call: the sink may call setImage, which
            // replaces held_.
            Holder<IRasterImage> image(held_.get());
            return sink->onImage(image.get());
        }
        if (!source_)
            return E_FAIL;
        const HRESULT hr = buildKey();
        if (FAILED(hr))
            return hr;
        return source_->requestImageByKey(key_.c_str(), sink);
    }

    HRESULT getTextureId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = textureId_;
        return S_OK;
    }

    std::uint32_t getVersion() override { return version_; }
    // Later lookups use the new key. An image stored under the former version is not moved.
    void setVersion(std::uint32_t version) override { version_ = version; }

    // IGuidValue: the key text.
    HRESULT FormatText(char16_t* buffer, std::uint64_t capacity) override
    {
        if (!buffer)
            return E_POINTER;
        // The comparison includes equality to leave room for the terminator: 72 characters need a
        // capacity of 73. The buffer is untouched on failure.
        if (FAILED(buildKey()) || key_.size() >= capacity)
            return E_FAIL;
        key_.copy(buffer, key_.size());
        buffer[key_.size()] = 0;
        return S_OK;
    }

private:
    // Built again before every use: the name and the version may have
    // changed since.
    HRESULT buildKey()
    {
        char16_t braced[kBracedGuidUnits];
        const GUID& g = textureId_;
        // The wide formatter reads l as 32 bits, so Data1 goes whole.
        if (formatText(
                braced, kBracedGuidUnits, u"{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
                g.Data1, static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                static_cast<unsigned>(g.Data4[0]), static_cast<unsigned>(g.Data4[1]), static_cast<unsigned>(g.Data4[2]),
                static_cast<unsigned>(g.Data4[3]), static_cast<unsigned>(g.Data4[4]), static_cast<unsigned>(g.Data4[5]),
                static_cast<unsigned>(g.Data4[6]), static_cast<unsigned>(g.Data4[7])) < 0)
            return E_FAIL;
        const char16_t* name = getName();
        // Building the text allocates and may throw, which must not cross the interface; the
        // failure comes back as an HRESULT.
        return answerOutOfMemory([&]() -> HRESULT {
            std::u16string key = formatToString(u"TextureResource::%s-%s-%d", braced, name ? name : u"",
                                                static_cast<int>(version_));
            // Swapped in only when complete, so a failed build leaves the former text in key_.
            key_.swap(key);
            return S_OK;
        });
    }

    GUID textureId_ = GUID_NULL;
    Holder<IRasterImage> held_;
    Holder<ITextureImageSource> source_;
    // Scratch for the last key built; call buildKey before reading it.
    std::u16string key_;
    std::uint32_t version_ = 1;
};

} // namespace

// A null source is refused by init with E_INVALIDARG.
HRESULT createTextureResourceNode(const GUID& textureId, ITextureImageSource* source, ITextureResource** out)
{
    return createSceneNode<ITextureResource, TextureResourceNode>(out, textureId, source);
}

} // namespace vm
