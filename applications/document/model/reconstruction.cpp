/*
 * Keeps a model container in memory and moves it to and from a flat binary stream. A container is
 * filled once, either from a caller's struct or by reading a stream, and both ways apply the same
 * count limits, so a container built from a struct does not exceed what the reader accepts. The
 * container owns one texture set object and a list of model objects, which share the disk cache
 * passed in. Saving walks the same fields in the same order as loading, so a change to one side
 * needs the matching change on the other and a new version number.
 */
#include "applications/document/model/reconstruction.h"

#include "applications/core/containers/interface_array.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_value.h"

#include <cstring>

namespace vm {

namespace {

// Bytes of one stored model: id, three item flags and a pad byte, origin,
// two boxes.
constexpr std::uint32_t kStoredModelBytes = 16 + 4 + 24 + 48;

// A copy of one model's description plus the cache its items are read from. It also answers
// IGuidValue with its id, which is how it can serve as the key when it opens its own cache entry.
class StandInModelObject final : public ComObject<StandInModelObject, IStandInModelObject, IGuidValue> {
public:
    HRESULT init(const StandInModel& model, IFileDiskCache* cache)
    {
        model_ = model;
        cache_.retain(cache);
        return S_OK;
    }
    HRESULT getId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = model_.id;
        return S_OK;
    }
    // The range test comes first, so an index of 3 or more answers false without touching the
    // three-element array.
    bool hasItem(std::uint32_t k) override { return k < 3 && model_.items[k] != 0; }
    const StandInModelInfo* getInfo() override { return &model_.info; }
    // Opens the model's third item in the cache and decodes its first eight bytes. The item flags
    // are not consulted, so a missing entry shows up as the cache's own error code. The output is
    // written on success alone.
    HRESULT readItemCount(std::uint64_t* out) override
    {
        if (!out)
            return E_POINTER;
        // A container may be made without a cache; its models still describe themselves, but no
        // item can be read.
        if (!cache_)
            return E_FAIL;
        Holder<IStream> item;
        VM_RETURN_IF_FAILED(cache_->openEntryStream(kModelItemCodes[2], static_cast<IStandInModelObject*>(this), 0,
                                                    item.put()));
        std::uint8_t bytes[8];
        VM_RETURN_IF_FAILED(readExactly(item.get(), bytes, sizeof bytes));
        std::uint64_t n = 0;
        // Runs from the last byte to the first because the lowest byte is stored first. Bytes 2C
        // 01 followed by six zeros give 1 after index 1, then 1 * 256 + 44 = 300.
        for (int i = 7; i >= 0; --i)
            n = (n << 8) | bytes[i];
        *out = n;
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return formatGuidText(model_.id, buffer, size);
    }

private:
    StandInModel model_{};
    Holder<IFileDiskCache> cache_;
};

// Carries the two counts and no image data; the limits on them are checked by the container before
// it creates this object.
class StandInTextureSet final : public ComObject<StandInTextureSet, ITextureSet> {
public:
    HRESULT init(std::uint32_t pages, std::uint32_t images)
    {
        pages_ = pages;
        images_ = images;
        return S_OK;
    }
    std::uint32_t getPageCount() override { return pages_; }
    std::uint32_t getImageCount() override { return images_; }

private:
    std::uint32_t pages_ = 0;
    std::uint32_t images_ = 0;
};

// Little-endian fields of the stored form.
class Writer {
public:
    // Keeps a plain pointer without a reference, so the stream must outlive the writer; here both
    // live within one save call.
    explicit Writer(IStream* stream) : stream_(stream) {}
    HRESULT bytes(const void* data, std::uint32_t n) { return writeExactly(stream_, data, n); }
    // Splits the value by shifts, so the stored order does not depend on the host's byte order.
    HRESULT u32(std::uint32_t v)
    {
        std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        return bytes(b, 4);
    }
    template <class T>
    HRESULT values(const T* data, std::uint32_t n)
    {
        // Writes the elements exactly as they lie in memory, so T must be a plain type of the same
        // size and layout when it is read back. The byte count is 32 bits wide; the callers here
        // pass at most 12 elements.
        return bytes(data, n * sizeof(T));
    }

private:
    IStream* stream_;
};

class Reader {
public:
    explicit Reader(IStream* stream) : stream_(stream) {}
    HRESULT bytes(void* data, std::uint32_t n) { return readExactly(stream_, data, n); }
    HRESULT u32(std::uint32_t* v)
    {
        std::uint8_t b[4];
        VM_RETURN_IF_FAILED(bytes(b, 4));
        *v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        return S_OK;
    }
    template <class T>
    HRESULT values(T* data, std::uint32_t n)
    {
        return bytes(data, n * sizeof(T));
    }

private:
    IStream* stream_;
};

class StandInReconstructionObject final
    : public ComObject<StandInReconstructionObject, IStandInReconstruction, IGuidValue> {
public:
    // Empty until `load` reads it.
    HRESULT init() { return S_OK; }
    // Copies the content, so the caller's struct may go away afterwards. Counts are checked before
    // any object is made.
    HRESULT init(const StandInReconstruction& content, IFileDiskCache* cache)
    {
        if (content.models.size() > kMaxStandInModels || content.pages > kMaxTexturePages ||
            content.images > kMaxTextureImages)
            return E_INVALIDARG;
        id_ = content.id;
        header_ = content.header;
        similarity_ = content.similarity;
        completionA_ = content.completionA;
        completionB_ = content.completionB;
        VM_RETURN_IF_FAILED((createObject<ITextureSet, StandInTextureSet>(textures_.put(), content.pages,
                                                                         content.images)));
        for (const StandInModel& model : content.models) {
            Holder<IStandInModelObject> made;
            VM_RETURN_IF_FAILED((createObject<IStandInModelObject, StandInModelObject>(made.put(), model, cache)));
            VM_RETURN_IF_FAILED(models_.push(made));
        }
        return S_OK;
    }

    // Fills an empty container, field by field in the order save writes them. A failure part way
    // leaves the object half filled, so the caller must discard it.
    HRESULT load(IStream* stream, IFileDiskCache* cache)
    {
        Reader in(stream);
        std::uint32_t tag = 0, version = 0;
        VM_RETURN_IF_FAILED(in.u32(&tag));
        VM_RETURN_IF_FAILED(in.u32(&version));
        // Checked before anything else is interpreted, since the layout below holds for this
        // version alone.
        if (tag != kReconstructionTag || version != kStandInReconstructionVersion)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(in.bytes(&id_, 16));
        VM_RETURN_IF_FAILED(in.bytes(&header_.componentId, 16));
        VM_RETURN_IF_FAILED(in.values(header_.rotation, 9));
        VM_RETURN_IF_FAILED(in.values(header_.regionBox, 6));
        VM_RETURN_IF_FAILED(in.values(&header_.totalPointCount, 1));
        VM_RETURN_IF_FAILED(in.values(similarity_.rotation.m, 9));
        VM_RETURN_IF_FAILED(in.values(&similarity_.translation.x, 1));
        VM_RETURN_IF_FAILED(in.values(&similarity_.translation.y, 1));
        VM_RETURN_IF_FAILED(in.values(&similarity_.translation.z, 1));
        VM_RETURN_IF_FAILED(in.values(&similarity_.scale, 1));
        std::uint32_t pages = 0, images = 0, count = 0;
        VM_RETURN_IF_FAILED(in.u32(&completionA_));
        VM_RETURN_IF_FAILED(in.u32(&completionB_));
        VM_RETURN_IF_FAILED(in.u32(&pages));
        VM_RETURN_IF_FAILED(in.u32(&images));
        VM_RETURN_IF_FAILED(in.u32(&count));
        // Capping the count at 65536 also bounds the size product below: 65536 * 92 is 6029312
        // bytes.
        if (pages > kMaxTexturePages || images > kMaxTextureImages || count > kMaxStandInModels)
            return E_INVALIDARG;
        // The models must all be there before anything is sized by the count.
        STATSTG stat{};
        std::uint64_t position = 0;
        // Seeking by 0 reports the position without moving it. The position is compared with the
        // size first, so the subtraction cannot wrap. With 3 models 276 bytes are needed, and 200
        // remaining bytes are refused. If the stream cannot report its size or position, the test
        // is skipped and a missing model fails at its own read.
        if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
            SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &position)) &&
            (stat.cbSize < position ||
             std::uint64_t(count) * kStoredModelBytes > stat.cbSize - position))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED((createObject<ITextureSet, StandInTextureSet>(textures_.put(), pages, images)));
        for (std::uint32_t i = 0; i < count; ++i) {
            StandInModel model{};
            std::uint8_t flags[4];
            VM_RETURN_IF_FAILED(in.bytes(&model.id, 16));
            VM_RETURN_IF_FAILED(in.bytes(flags, 4));
            // Any non-zero byte counts as present and is normalised to 1; the fourth byte is
            // padding, read to stay aligned with the layout and then ignored.
            for (int k = 0; k < 3; ++k)
                model.items[k] = flags[k] ? 1 : 0;
            VM_RETURN_IF_FAILED(in.values(model.info.origin, 3));
            // The two boxes of six floats lie back to back, so they are read as one run of 12
            // floats, 48 bytes.
            VM_RETURN_IF_FAILED(in.values(&model.info.boxes[0][0], 12));
            Holder<IStandInModelObject> made;
            VM_RETURN_IF_FAILED((createObject<IStandInModelObject, StandInModelObject>(made.put(), model, cache)));
            VM_RETURN_IF_FAILED(models_.push(made));
        }
        return S_OK;
    }

    HRESULT getId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = id_;
        return S_OK;
    }
    // The returned pointer, like the similarity's, points into this object and is valid only while
    // the caller holds a reference to the container.
    const StandInReconstructionHeader* getHeader() override { return &header_; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    std::uint32_t getModelCount() override { return static_cast<std::uint32_t>(models_.size()); }
    // On success the caller receives its own reference and must release it; on a bad index the
    // output is null.
    HRESULT getModel(std::uint32_t index, IStandInModelObject** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= models_.size())
            return E_INVALIDARG;
        *out = models_[index];
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT getTextureSet(ITextureSet** out) override { return textures_.copyTo(out); }
    bool isCompleteA() override { return completionA_ != 0; }
    bool isCompleteB() override { return completionB_ != 0; }

    // Writes the block at the stream's current position. It needs a container that has been
    // filled, because the texture set does not exist before that. An error part way leaves the
    // bytes already written in the stream.
    HRESULT save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        Writer out(stream);
        VM_RETURN_IF_FAILED(out.u32(kReconstructionTag));
        VM_RETURN_IF_FAILED(out.u32(kStandInReconstructionVersion));
        VM_RETURN_IF_FAILED(out.bytes(&id_, 16));
        VM_RETURN_IF_FAILED(out.bytes(&header_.componentId, 16));
        VM_RETURN_IF_FAILED(out.values(header_.rotation, 9));
        VM_RETURN_IF_FAILED(out.values(header_.regionBox, 6));
        VM_RETURN_IF_FAILED(out.values(&header_.totalPointCount, 1));
        VM_RETURN_IF_FAILED(out.values(similarity_.rotation.m, 9));
        const double rest[4] = {similarity_.translation.x, similarity_.translation.y, similarity_.translation.z,
                                similarity_.scale};
        // Translation x, y, z and then the scale go out as four doubles; the reader takes them
        // back one at a time in this order.
        VM_RETURN_IF_FAILED(out.values(rest, 4));
        VM_RETURN_IF_FAILED(out.u32(completionA_));
        VM_RETURN_IF_FAILED(out.u32(completionB_));
        // The page and image counts are held by the texture set alone, so they are fetched from
        // it.
        VM_RETURN_IF_FAILED(out.u32(textures_->getPageCount()));
        VM_RETURN_IF_FAILED(out.u32(textures_->getImageCount()));
        VM_RETURN_IF_FAILED(out.u32(getModelCount()));
        for (IStandInModelObject* model : models_) {
            GUID id{};
            VM_RETURN_IF_FAILED(model->getId(&id));
            VM_RETURN_IF_FAILED(out.bytes(&id, 16));
            // Presence is stored as 0 or 1 for each item, and the zero fourth byte fills the pad
            // the reader expects.
            const std::uint8_t flags[4] = {std::uint8_t(model->hasItem(0)), std::uint8_t(model->hasItem(1)),
                                           std::uint8_t(model->hasItem(2)), 0};
            VM_RETURN_IF_FAILED(out.bytes(flags, 4));
            VM_RETURN_IF_FAILED(out.values(model->getInfo()->origin, 3));
            VM_RETURN_IF_FAILED(out.values(&model->getInfo()->boxes[0][0], 12));
        }
        return S_OK;
    }

    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override { return formatGuidText(id_, buffer, size); }

private:
    GUID id_{};
    StandInReconstructionHeader header_{};
    SimilarityTransform similarity_ = SimilarityTransform::identity();
    std::uint32_t completionA_ = 0;
    std::uint32_t completionB_ = 0;
    Holder<ITextureSet> textures_;
    // Holds the models in stored order, so an index stays the same across saving and loading.
    InterfaceArray<IStandInModelObject> models_;
};

} // namespace

// Builds the container in a local holder and hands it out after the whole stream has been read, so
// a failed load releases the partial object and leaves the output null.
HRESULT loadStandInReconstruction(IStream* stream, IFileDiskCache* cache, IStandInReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IStandInReconstruction> made;
    VM_RETURN_IF_FAILED((createObject<IStandInReconstruction, StandInReconstructionObject>(made.put())));
    // The cast is valid because the line above created exactly this class; it is needed because
    // load is not part of the interface.
    VM_RETURN_IF_FAILED(static_cast<StandInReconstructionObject*>(made.get())->load(stream, cache));
    *out = made.detach();
    return S_OK;
}

// Passes the content on to the container's init, whose limit checks decide whether the call fails
// with E_INVALIDARG.
HRESULT createStandInReconstruction(const StandInReconstruction& content, IFileDiskCache* cache,
                                    IStandInReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStandInReconstruction, StandInReconstructionObject>(out, content, cache);
}

} // namespace vm
