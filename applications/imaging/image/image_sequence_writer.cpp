/*
 * Turns each frame into one image file: writeFrame forms the next name and passes it to
 * writeImageFile, which sets up a new encoder for every call. Between frames the object keeps just
 * its settings and the counter.
 */
#include "applications/imaging/image/image_sequence_writer.h"

#include "applications/imaging/image/imaging_helper.h"
#include "platform/wide_format.h"

#include <memory>
#include <new>

namespace vm {

namespace {

class ImageSequenceWriter final : public ComObject<ImageSequenceWriter, IFrameSink, IImageFileWriter> {
public:
    // The extension and the container are stored independently and not compared, so the caller
    // must pass a matching pair.
    HRESULT init(const std::u16string& prefix, const std::u16string& extension, const GUID& container,
                 std::int32_t quality, bool alpha)
    {
        prefix_ = prefix;
        extension_ = extension;
        container_ = container;
        quality_ = quality;
        alpha_ = alpha;
        return S_OK;
    }

    // S_FALSE is a success code, so a FAILED() test lets it through while a comparison with S_OK
    // does not.
    HRESULT isOpen() override { return S_FALSE; }
    HRESULT finish() override { return S_FALSE; }

    HRESULT writeFrame(const std::uint32_t* pixels, std::uint64_t size) override
    {
        std::u16string name;
        const HRESULT formatted = formatSequenceFrameName(prefix_, counter_, extension_, name);
        // Advances before either result is known: if frame 7 fails, the next one is still named
        // 000008.
        ++counter_;
        if (FAILED(formatted))
            return formatted;
        return writeImageFile(name.c_str(), pixels, size);
    }

    // Can also be called directly with a path of the caller's choice; that leaves the counter
    // alone but uses the same container, quality and alpha settings.
    HRESULT writeImageFile(const char16_t* path, const std::uint32_t* pixels, std::uint64_t size) override
    {
        if (!path || !pixels)
            return E_INVALIDARG;
        // The helper's apartment belongs to the calling thread, which may
        // not be the one that made the writer.
        ImagingHelper helper;
        Holder<IWICBitmapEncoder> encoder;
        VM_RETURN_IF_FAILED(helper.createImageFileEncoder(path, container_, encoder.put()));
        // `size` is unpacked here: 0x0000043800000780 gives width 1920 and height 1080, so
        // `pixels` must hold 1920 * 1080 values.
        return writeBgrxFrame(encoder.get(), container_, quality_, alpha_, frameSizeWidth(size), frameSizeHeight(size),
                              pixels);
    }

private:
    std::u16string prefix_;
    std::u16string extension_;
    GUID container_{};
    std::int32_t quality_ = -1;
    std::int32_t counter_ = 0;
    bool alpha_ = false;
};

} // namespace

HRESULT formatSequenceFrameName(const std::u16string& prefix, std::int32_t number, const std::u16string& extension,
                                std::u16string& name)
{
    // Cleared first, so a failure leaves it empty; `name` must therefore not be the same string as
    // `prefix` or `extension`.
    name.clear();
    // 32768 units take 64 KiB, held on the heap; the nothrow form turns a failed allocation into
    // an HRESULT.
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[kSequenceNameCapacity]);
    if (!buffer)
        return E_OUTOFMEMORY;
    // Prefix "run", number 42 and ".png" give "run_000042.png"; number 1000000 gives seven digits
    // and sorts by name before 999999. A percent sign in the prefix is copied as it is, being an
    // argument and not part of the format.
    VM_RETURN_IF_FAILED(formatTextChecked(buffer.get(), kSequenceNameCapacity, u"%ls_%06i%ls", prefix.c_str(), number,
                                          extension.c_str()));
    name = buffer.get();
    return S_OK;
}

HRESULT createImageSequenceWriter(IFrameSink** out, const std::u16string& prefix, const std::u16string& extension,
                                  const GUID& container, std::int32_t quality, bool alpha)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return createObject<IFrameSink, ImageSequenceWriter>(out, prefix, extension, container, quality, alpha);
}

} // namespace vm
