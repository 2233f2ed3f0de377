/*
 * Puts decoder, encoder, frame and codec-info objects over the whole-image functions of a
 * CodecDescription. A decoder reads and decodes the entire stream in Initialize and keeps the
 * result as one frame, which later calls hand out. An encoder makes one frame, which gathers rows
 * in its own buffer; the frame's Commit encodes them into the encoder's byte block, and the
 * encoder's Commit then writes that block to the stream, so the frame has to be committed first.
 * The objects keep a plain pointer to their description, which must outlive them.
 */
#include "applications/imaging/codecs/factory/bitmap_codec_objects.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/bitmap_source_object.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"
#include "applications/imaging/codecs/pixel_layout.h"
#include "applications/imaging/codecs/wic_stream.h"

#include <cstring>

namespace vm::imaging {

namespace {

// Case-sensitive. The loop ends at the first difference or at the end of a, and the last
// comparison tells the two apart: for "ab" and "abc" it compares the terminator with c and answers
// false.
bool textEquals(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Answers the decoder, encoder and frame objects give alike.

HRESULT answerContainer(const CodecDescription& codec, GUID* format)
{
    if (!format)
        return E_INVALIDARG;
    *format = codec.container;
    return S_OK;
}

// The cast down from IUnknown holds only if Info agrees with encoder: the encoder info interface
// with true, the decoder info interface with false. createCodecInfo picks the object by that flag,
// and its reference passes to the caller.
template <class Info>
HRESULT answerCodecInfo(const CodecDescription& codec, bool encoder, Info** out)
{
    if (!out)
        return E_INVALIDARG;
    IUnknown* info = nullptr;
    VM_RETURN_IF_FAILED(createCodecInfo(codec, encoder, &info));
    *out = static_cast<Info*>(info);
    return S_OK;
}

// Having no colour contexts is a success with a count of zero, so callers that ask for the count
// first need no error path.
HRESULT answerNoColorContexts(std::uint32_t* actual)
{
    if (!actual)
        return E_INVALIDARG;
    *actual = 0;
    return S_OK;
}

HRESULT answerNoThumbnail(IWICBitmapSource** out)
{
    if (out)
        *out = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

// ---------------------------------------------------------------------------

class ImageFrame final : public BitmapSourceObject<ImageFrame, IWICBitmapFrameDecode> {
public:
    // Moves the pixel block out of image, which cannot be copied. The frame frees the block from
    // then on, and image is left empty.
    void take(ImageBuffer& image)
    {
        image_.release();
        image_.width = image.width;
        image_.height = image.height;
        image_.format = image.format;
        image_.stride = image.stride;
        image_.dpiX = image.dpiX;
        image_.dpiY = image.dpiY;
        image_.pixels = image.pixels;
        // Cleared before release, which would otherwise free the block this frame has just taken
        // over.
        image.pixels = nullptr;
        image.release();
    }

    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        *width = image_.width;
        *height = image_.height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = image_.format;
        return S_OK;
    }
    HRESULT GetResolution(double* dpiX, double* dpiY) override
    {
        if (!dpiX || !dpiY)
            return E_INVALIDARG;
        *dpiX = image_.dpiX;
        *dpiY = image_.dpiY;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        // The rectangle, stride and buffer size come from the caller and are checked in
        // copyPixelRect, so nothing is tested here.
        return copyPixelRect(image_.pixels, image_.width, image_.height, bytesPerPixelOf(image_.format), image_.stride,
                             rect, stride, bufferSize, buffer);
    }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // The frame was made without a metadata reader.
        if (!metadata_)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        return getHeldInterface(metadata_.get(), out);
    }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t* actual) override
    {
        return answerNoColorContexts(actual);
    }
    HRESULT GetThumbnail(IWICBitmapSource** out) override { return answerNoThumbnail(out); }

    void setMetadata(IWICMetadataQueryReader* metadata) { metadata_.retain(metadata); }

private:
    ImageBuffer image_;
    Holder<IWICMetadataQueryReader> metadata_;
};

// ---------------------------------------------------------------------------

class CodecDecoder final : public ComObject<CodecDecoder, IWICBitmapDecoder> {
public:
    HRESULT init(const CodecDescription* codec)
    {
        codec_ = codec;
        return S_OK;
    }

    // Looks at up to 16 bytes and puts the stream back where it was, so the same stream can then
    // go to Initialize.
    HRESULT QueryCapability(IStream* stream, std::uint32_t* capability) override
    {
        if (!stream || !capability)
            return E_INVALIDARG;
        std::uint64_t position = 0;
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
        std::uint8_t head[16] = {};
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(head, sizeof(head), &got);
        // Done before the read's result is looked at, so a failed read also leaves the position
        // restored. Only the bytes actually got are matched, not the zero padding of head.
        stream->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr);
        VM_RETURN_IF_FAILED(hr);
        // Can decode all images (2) and some images (4) of a matching stream.
        *capability = codec_->matches(head, got) ? 0x6u : 0u;
        return S_OK;
    }

    HRESULT Initialize(IStream* stream, WICDecodeOptions) override
    {
        if (!stream)
            return E_INVALIDARG;
        // frame_ is set only when the whole call succeeds, so a second call is refused after a
        // success but allowed after a failure.
        if (frame_)
            return WINCODEC_ERR_WRONGSTATE;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        // The encoded input is held to the same byte limit as decoded pixels. From here on data
        // has to be either handed on or freed.
        VM_RETURN_IF_FAILED(readWholeStream(stream, decodeByteLimit(), &data, &size));
        ImageBuffer image;
        HRESULT hr = codec_->decode(data, size, image);
        // Damaged metadata leaves the reader's queries failing, not the decode.
        // The reader takes the file's bytes: a TIFF's are kept, not copied.
        Holder<IWICMetadataQueryReader> metadata;
        // Exactly one branch deals with data: after a good decode it goes to the metadata reader,
        // after a failed one it is freed here. If the reader cannot be created, hr fails and no
        // frame is made.
        if (SUCCEEDED(hr))
            hr = createImageMetadataReaderTaking(data, size, metadata.put());
        else
            freeBlock(data);
        if (SUCCEEDED(hr)) {
            IWICBitmapFrameDecode* frame = nullptr;
            hr = createImageFrame(image, &frame, metadata.get());
            // frame_ takes over the reference that createImageFrame added for its caller. The
            // pixels have moved out of image by now, so its destructor leaves them alone.
            if (SUCCEEDED(hr))
                frame_.attach(frame);
        }
        return hr;
    }

    HRESULT GetContainerFormat(GUID* format) override { return answerContainer(*codec_, format); }
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** out) override { return answerCodecInfo(*codec_, false, out); }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** out) override
    {
        if (out)
            *out = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT GetPreview(IWICBitmapSource** out) override
    {
        if (out)
            *out = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t* actual) override
    {
        return answerNoColorContexts(actual);
    }
    HRESULT GetThumbnail(IWICBitmapSource** out) override { return answerNoThumbnail(out); }
    // A decode function fills a single ImageBuffer, so the count is 1 even for a file that holds
    // several pages.
    HRESULT GetFrameCount(std::uint32_t* count) override
    {
        if (!count)
            return E_INVALIDARG;
        if (!frame_)
            return WINCODEC_ERR_NOTINITIALIZED;
        *count = 1;
        return S_OK;
    }
    HRESULT GetFrame(std::uint32_t index, IWICBitmapFrameDecode** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // Tested before the index, so an unopened decoder answers NOTINITIALIZED whatever index is
        // asked for.
        if (!frame_)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (index != 0)
            return E_INVALIDARG;
        // Repeated calls give out the same frame object, not a new decode.
        return frame_.copyTo(out);
    }

private:
    const CodecDescription* codec_ = nullptr;
    Holder<IWICBitmapFrameDecode> frame_;
};

// ---------------------------------------------------------------------------

// The option bag of an encoder frame: the one option "ImageQuality" (a
// 32-bit float 0..1) for the codecs that take it, nothing for the others.
class OptionBag final : public ComObject<OptionBag, IPropertyBag2> {
public:
    HRESULT init(bool hasQuality)
    {
        hasQuality_ = hasQuality;
        return S_OK;
    }
    // Negative until a quality is written, which the codec reads as a request for its own default.
    float quality() const { return quality_; }

    // Goes through the whole list even after a failure. Asked for "ImageQuality" and an unknown
    // name, it fills the first value, notes the failure for the second in errors and returns
    // PROPERTYNOTFOUND. With several failures the last one is returned.
    HRESULT Read(std::uint32_t count, PROPBAG2* properties, IErrorLog*, VARIANT* values, HRESULT* errors) override
    {
        if (!properties || !values)
            return E_INVALIDARG;
        HRESULT result = S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            HRESULT hr = WINCODEC_ERR_PROPERTYNOTFOUND;
            if (properties[i].pstrName && isQuality(properties[i].pstrName)) {
                VariantInit(&values[i]);
                values[i].vt = VT_R4;
                // An unset quality reads as 0.9, but quality_ stays negative, so reading the
                // option does not change what the codec is given.
                values[i].fltVal = quality_ < 0.0f ? 0.9f : quality_;
                hr = S_OK;
            }
            if (errors)
                errors[i] = hr;
            if (FAILED(hr))
                result = hr;
        }
        return result;
    }

    // Stops at the first property it refuses; a quality taken from an earlier entry of the same
    // call stays in force.
    HRESULT Write(std::uint32_t count, PROPBAG2* properties, VARIANT* values) override
    {
        if (!properties || !values)
            return E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!properties[i].pstrName || !isQuality(properties[i].pstrName))
                return WINCODEC_ERR_PROPERTYNOTFOUND;
            float value;
            if (values[i].vt == VT_R4)
                value = values[i].fltVal;
            else if (values[i].vt == VT_R8)
                value = float(values[i].dblVal);
            else
                return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too.
            if (!(value >= 0.0f && value <= 1.0f))
                return WINCODEC_ERR_VALUEOUTOFRANGE;
            quality_ = value;
        }
        return S_OK;
    }

    HRESULT CountProperties(std::uint32_t* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = hasQuality_ ? 1 : 0;
        return S_OK;
    }
    HRESULT GetPropertyInfo(std::uint32_t, std::uint32_t, PROPBAG2*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT LoadObject(const char16_t*, std::uint32_t, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

private:
    // For a codec without the option no name matches, so Read and Write answer PROPERTYNOTFOUND
    // just as for an unknown name.
    bool isQuality(const char16_t* name) const { return hasQuality_ && textEquals(name, u"ImageQuality"); }
    bool hasQuality_ = false;
    float quality_ = -1.0f;
};

// The frame calls back into the encoder, and the encoder creates the frame, so the frame members
// that use the encoder are defined below both classes.
class CodecEncoder;

// Collects the rows of one image in memory until Commit. Size and format can be changed until the
// first rows are prepared; from then on the buffer depends on them and the setters refuse. Rows
// arrive top-down, through WritePixels, WriteSource or a mix of both.
class CodecFrameEncode final : public ComObject<CodecFrameEncode, IWICBitmapFrameEncode> {
public:
    HRESULT init(const CodecDescription* codec, CodecEncoder* owner, OptionBag* bag);
    ~CodecFrameEncode() override;

    HRESULT Initialize(IPropertyBag2* options) override
    {
        if (state_ != State::Created)
            return WINCODEC_ERR_WRONGSTATE;
        // options serves as a yes or no: the value comes from the bag made together with this
        // frame, and null leaves the codec's default. It is read once, so a quality written to the
        // bag after this call has no effect.
        if (options)
            quality_ = bag_->quality();
        state_ = State::Initialized;
        return S_OK;
    }
    HRESULT SetSize(std::uint32_t width, std::uint32_t height) override
    {
        if (state_ != State::Initialized || pixels_)
            return WINCODEC_ERR_WRONGSTATE;
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
            return E_INVALIDARG;
        width_ = width;
        height_ = height;
        return S_OK;
    }
    // Allowed even after rows have been written, because the resolution is not used before Commit.
    // The negated tests refuse NaN as well as zero and negative values.
    HRESULT SetResolution(double dpiX, double dpiY) override
    {
        if (state_ != State::Initialized)
            return WINCODEC_ERR_WRONGSTATE;
        if (!(dpiX > 0) || !(dpiY > 0))
            return E_INVALIDARG;
        dpiX_ = dpiX;
        dpiY_ = dpiY;
        return S_OK;
    }
    // The format goes in as a wish and comes back as the one chosen. WritePixels does no
    // conversion, so a caller using it has to supply rows in the returned format; WriteSource
    // converts by itself.
    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        if (state_ != State::Initialized || pixels_)
            return WINCODEC_ERR_WRONGSTATE;
        format_ = negotiateEncoderFormat(*codec_, *format);
        *format = format_;
        return S_OK;
    }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

    HRESULT WritePixels(std::uint32_t lineCount, std::uint32_t stride, std::uint32_t bufferSize,
                        std::uint8_t* pixels) override
    {
        // Comes first because it sets rowBytes_ and pixels_, which the checks and the copy below
        // rely on.
        VM_RETURN_IF_FAILED(prepareRows(lineCount));
        // Without this return, lineCount - 1 below would wrap for zero lines.
        if (lineCount == 0)
            return S_OK;
        // The last row needs no padding. For 5 pixels of 24-bit BGR, rowBytes_ is 15; with a
        // stride of 16, three lines need 16 * 2 + 15 = 47 bytes, not 48.
        if (!pixels || stride < rowBytes_ ||
            std::uint64_t(stride) * (lineCount - 1) + rowBytes_ > std::uint64_t(bufferSize))
            return E_INVALIDARG;
        for (std::uint32_t y = 0; y < lineCount; ++y)
            std::memcpy(pixels_ + std::size_t(written_ + y) * rowBytes_, pixels + std::size_t(y) * stride, rowBytes_);
        written_ += lineCount;
        return S_OK;
    }

    // Appends a source, or a rectangle of it, below the rows already written. A size or format not
    // set yet is taken from this first source; the format still goes through negotiation.
    HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) override
    {
        if (!source)
            return E_INVALIDARG;
        if (state_ != State::Initialized)
            return WINCODEC_ERR_WRONGSTATE;
        std::uint32_t sw = 0, sh = 0;
        VM_RETURN_IF_FAILED(source->GetSize(&sw, &sh));
        WICRect r{0, 0, std::int32_t(sw), std::int32_t(sh)};
        if (rect) {
            // The signs are tested first, so the sums are made of non-negative values, and in 64
            // bits they cannot overflow.
            if (rect->X < 0 || rect->Y < 0 || rect->Width <= 0 || rect->Height <= 0 ||
                std::uint64_t(rect->X) + rect->Width > sw || std::uint64_t(rect->Y) + rect->Height > sh)
                return E_INVALIDARG;
            r = *rect;
        }
        if (width_ == 0)
            VM_RETURN_IF_FAILED(SetSize(std::uint32_t(r.Width), std::uint32_t(r.Height)));
        // Only the width has to match: an image may be filled by several calls that each bring a
        // band of rows.
        if (std::uint32_t(r.Width) != width_)
            return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
        GUID sourceFormat;
        VM_RETURN_IF_FAILED(source->GetPixelFormat(&sourceFormat));
        if (format_ == GUID_NULL) {
            GUID offer = sourceFormat;
            VM_RETURN_IF_FAILED(SetPixelFormat(&offer));
        }
        // Must follow the size and format steps, which it requires, and come before rowBytes_ is
        // used.
        VM_RETURN_IF_FAILED(prepareRows(std::uint32_t(r.Height)));
        Holder<IWICBitmapSource> input(source);
        // format_ may differ from the source's format because the caller set it or because
        // negotiation chose another. input is then the converter; otherwise it is the source
        // itself.
        if (sourceFormat != format_) {
            IWICBitmapSource* converted = nullptr;
            VM_RETURN_IF_FAILED(convertBitmapSource(format_, source, &converted));
            input.attach(converted);
        }
        // CopyPixels takes a 32-bit buffer size, so one call is limited to what that can express.
        // At 20000 pixels of 16 bytes a row is 320000 bytes, and at most 13421 rows fit; a taller
        // image has to come in bands.
        const std::uint64_t bytes = std::uint64_t(rowBytes_) * std::uint32_t(r.Height);
        if (bytes > 0xFFFFFFFFu)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            input->CopyPixels(&r, rowBytes_, std::uint32_t(bytes), pixels_ + std::size_t(written_) * rowBytes_));
        // Raised only after a successful copy, so a failed call can be repeated and fills the same
        // rows again.
        written_ += std::uint32_t(r.Height);
        return S_OK;
    }

    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** out) override
    {
        if (out)
            *out = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

private:
    // The states are passed in this order and none is returned to. Setters and writes need
    // Initialized, so after Commit the frame accepts nothing more.
    enum class State { Created, Initialized, Committed };

    // Gate for both ways of writing rows: checks that size and format are known and that the rows
    // fit, and allocates the full image on the first call.
    HRESULT prepareRows(std::uint32_t lineCount)
    {
        if (state_ != State::Initialized || width_ == 0 || format_ == GUID_NULL)
            return WINCODEC_ERR_WRONGSTATE;
        // The subtraction cannot wrap: written_ grows only by counts that passed this test, and
        // the height is fixed once the buffer exists. With height 100 and 90 rows written, 11 more
        // are refused.
        if (lineCount > height_ - written_)
            return WINCODEC_ERR_CODECTOOMANYSCANLINES;
        if (!pixels_) {
            rowBytes_ = width_ * bytesPerPixelOf(format_);
            const std::uint64_t bytes = std::uint64_t(rowBytes_) * height_;
            // The row size is worked out again in 64 bits, so a rowBytes_ that wrapped could not
            // pass.
            if (std::uint64_t(width_) * bytesPerPixelOf(format_) > 0xFFFFFFFFu || bytes > decodeByteLimit())
                return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
            pixels_ = static_cast<std::uint8_t*>(allocateBlock(std::size_t(bytes)));
            if (!pixels_)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    const CodecDescription* codec_ = nullptr;
    CodecEncoder* owner_ = nullptr; // holds a reference
    OptionBag* bag_ = nullptr; // holds a reference
    State state_ = State::Created;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    double dpiX_ = 96.0;
    double dpiY_ = 96.0;
    GUID format_ = GUID_NULL;
    float quality_ = -1.0f;
    // Bytes of a row without padding, also the stride of pixels_; zero until prepareRows
    // allocates.
    std::uint32_t rowBytes_ = 0;
    // Rows filled so far, which is also the index of the next row to fill.
    std::uint32_t written_ = 0;
    std::uint8_t* pixels_ = nullptr;
};

// Moves one way: Initialize gives it a stream, CreateNewFrame makes the single frame, that frame's
// Commit delivers the encoded bytes through acceptFrame, and Commit writes them out. A step taken
// out of turn answers WRONGSTATE.
class CodecEncoder final : public ComObject<CodecEncoder, IWICBitmapEncoder> {
public:
    HRESULT init(const CodecDescription* codec)
    {
        codec_ = codec;
        return S_OK;
    }

    HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption) override
    {
        if (!stream)
            return E_INVALIDARG;
        if (stream_)
            return WINCODEC_ERR_WRONGSTATE;
        stream_.retain(stream);
        return S_OK;
    }
    HRESULT GetContainerFormat(GUID* format) override { return answerContainer(*codec_, format); }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** out) override { return answerCodecInfo(*codec_, true, out); }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT SetPreview(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override
    {
        if (!frame)
            return E_INVALIDARG;
        *frame = nullptr;
        if (options)
            *options = nullptr;
        if (!stream_ || frameMade_ || committed_)
            return WINCODEC_ERR_WRONGSTATE;
        Holder<IPropertyBag2> bag;
        VM_RETURN_IF_FAILED((createObject<IPropertyBag2, OptionBag>(bag.put(), codec_->qualityOption)));
        // The cast is valid because the bag was made as an OptionBag just above. The frame adds
        // its own references to the bag and to this encoder.
        VM_RETURN_IF_FAILED((createObject<IWICBitmapFrameEncode, CodecFrameEncode>(
            frame, codec_, this, static_cast<OptionBag*>(bag.get()))));
        // Set only once the frame exists, so a failed creation can be tried again.
        frameMade_ = true;
        // The caller gets the holder's reference. If it did not ask for the bag, the holder gives
        // that reference up and the frame's own keeps the bag alive.
        if (options)
            *options = bag.detach();
        return S_OK;
    }

    HRESULT Commit() override
    {
        if (!stream_ || committed_ || !frameDone_)
            return WINCODEC_ERR_WRONGSTATE;
        // Set before the first write, so a Commit that failed halfway cannot be repeated and put a
        // second copy behind the partial one.
        committed_ = true;
        const std::uint8_t* data = encoded_.data();
        std::size_t left = encoded_.size();
        while (left) {
            // Write takes a 32-bit count, so large output goes in pieces of up to 1 GiB: 2.5 GiB
            // is written as 1, 1 and 0.5.
            const std::uint32_t chunk = left > 0x40000000u ? 0x40000000u : std::uint32_t(left);
            std::uint32_t put = 0;
            HRESULT hr = stream_->Write(data, chunk, &put);
            // A stream may report success after taking fewer bytes; going on would leave a gap in
            // the file.
            if (SUCCEEDED(hr) && put != chunk)
                hr = WINCODEC_ERR_STREAMWRITE;
            VM_RETURN_IF_FAILED(hr);
            data += chunk;
            left -= chunk;
        }
        const HRESULT hr = stream_->Commit(0);
        // A stream that does not implement Commit has nothing to finish, so that answer counts as
        // success.
        return hr == E_NOTIMPL ? S_OK : hr;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** out) override
    {
        if (out)
            *out = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

    // Called from the frame's Commit. If encoding fails, frameDone_ stays false and Commit keeps
    // refusing, so partial output does not reach the stream; as the single frame is used up, a new
    // encoder is needed then.
    HRESULT acceptFrame(const EncodeRequest& request)
    {
        if (frameDone_)
            return WINCODEC_ERR_WRONGSTATE;
        // The codecs write from the start of the block, so it has to be empty.
        encoded_.clear();
        VM_RETURN_IF_FAILED(codec_->encode(request, encoded_));
        frameDone_ = true;
        return S_OK;
    }

private:
    const CodecDescription* codec_ = nullptr;
    Holder<IStream> stream_;
    ByteBuffer encoded_;
    bool frameMade_ = false;
    bool frameDone_ = false;
    bool committed_ = false;
};

// The references let the frame go on working after the caller has released the encoder or the bag.
// The encoder keeps no pointer back to the frame, so no cycle arises.
HRESULT CodecFrameEncode::init(const CodecDescription* codec, CodecEncoder* owner, OptionBag* bag)
{
    codec_ = codec;
    owner_ = owner;
    owner_->AddRef();
    bag_ = bag;
    bag_->AddRef();
    return S_OK;
}

// Frees the rows of a frame that was dropped before Commit. The pointers are tested because they
// are null until init has run.
CodecFrameEncode::~CodecFrameEncode()
{
    freeBlock(pixels_);
    if (bag_)
        bag_->Release();
    if (owner_)
        owner_->Release();
}

// Needs all rows: an image of height 100 with 99 rows written is refused and can still be
// completed.
HRESULT CodecFrameEncode::Commit()
{
    if (state_ != State::Initialized || !pixels_ || written_ != height_)
        return WINCODEC_ERR_WRONGSTATE;
    EncodeRequest request;
    request.width = width_;
    request.height = height_;
    request.format = format_;
    request.stride = rowBytes_;
    // Lent to the codec for the length of acceptFrame; the buffer is freed right after it.
    request.pixels = pixels_;
    request.quality = quality_;
    request.dpiX = dpiX_;
    request.dpiY = dpiY_;
    const HRESULT hr = owner_->acceptFrame(request);
    // Set whatever the encoder answered, so a frame whose encoding failed cannot be committed
    // again.
    state_ = State::Committed;
    freeBlock(pixels_);
    pixels_ = nullptr;
    return hr;
}

// ---------------------------------------------------------------------------

template <class Info, bool kEncoder>
class CodecInfoBase : public Info {
public:
    HRESULT GetComponentType(WICComponentType* type) override
    {
        if (!type)
            return E_INVALIDARG;
        *type = kEncoder ? WICEncoder : WICDecoder;
        return S_OK;
    }
    HRESULT GetCLSID(CLSID*) override { return E_NOTIMPL; }
    HRESULT GetSigningStatus(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetAuthor(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"Veldmark", capacity, text, actual);
    }
    HRESULT GetVendorGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"1.0.0.0", capacity, text, actual);
    }
    HRESULT GetSpecVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"1.0.0.0", capacity, text, actual);
    }
    HRESULT GetFriendlyName(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(codec_->name, capacity, text, actual);
    }
    HRESULT GetContainerFormat(GUID* format) override
    {
        if (!format)
            return E_POINTER;
        *format = codec_->container;
        return S_OK;
    }
    // Capacity 0 with no array asks for the count. Otherwise it copies as many as fit and reports
    // that number: with 5 formats and room for 3, it copies 3, sets actual to 3 and returns S_OK.
    HRESULT GetPixelFormats(std::uint32_t capacity, GUID* formats, std::uint32_t* actual) override
    {
        if (!actual)
            return E_INVALIDARG;
        const std::uint32_t count = codec_->encodeFormatCount;
        if (capacity == 0) {
            *actual = formats ? 0 : count;
            return formats ? WINCODEC_ERR_INSUFFICIENTBUFFER : S_OK;
        }
        if (!formats)
            return E_INVALIDARG;
        const std::uint32_t n = capacity < count ? capacity : count;
        for (std::uint32_t i = 0; i < n; ++i)
            formats[i] = codec_->encodeFormats[i];
        *actual = n;
        return S_OK;
    }
    HRESULT GetColorManagementVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"1.0.0.0", capacity, text, actual);
    }
    HRESULT GetDeviceManufacturer(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"", capacity, text, actual);
    }
    HRESULT GetDeviceModels(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(u"", capacity, text, actual);
    }
    HRESULT GetMimeTypes(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(codec_->mimeTypes, capacity, text, actual);
    }
    HRESULT GetFileExtensions(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return answerText(codec_->extensions, capacity, text, actual);
    }
    HRESULT DoesSupportAnimation(BOOL* answer) override { return answerBool(answer, false); }
    HRESULT DoesSupportChromakey(BOOL* answer) override { return answerBool(answer, false); }
    HRESULT DoesSupportLossless(BOOL* answer) override { return answerBool(answer, codec_->lossless); }
    // Agrees with the decoder, which counts one frame, and with the encoder, which makes one.
    HRESULT DoesSupportMultiframe(BOOL* answer) override { return answerBool(answer, false); }
    HRESULT MatchesMimeType(const char16_t*, BOOL*) override { return E_NOTIMPL; }

    HRESULT init(const CodecDescription* codec)
    {
        codec_ = codec;
        return S_OK;
    }

protected:
    static HRESULT answerBool(BOOL* answer, bool value)
    {
        if (!answer)
            return E_INVALIDARG;
        *answer = value ? 1 : 0;
        return S_OK;
    }
    // The base interfaces share the primary's table prefix.
    template <class Self>
    static bool answerBases(Self* self, const IID& iid, void** out)
    {
        // Only these two base interfaces are answered here; for any other the caller falls back to
        // ComObject::QueryInterface.
        if (iid != IWICBitmapCodecInfo::IID_ && iid != IWICComponentInfo::IID_)
            return false;
        if (out) {
            *out = static_cast<Info*>(self);
            self->AddRef();
        }
        return true;
    }
    const CodecDescription* codec_ = nullptr;
};

class EncoderInfo final : public ComObject<EncoderInfo, CodecInfoBase<IWICBitmapEncoderInfo, true>> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (answerBases(this, iid, out))
            return S_OK;
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT CreateInstance(IWICBitmapEncoder** out) override
    {
        if (!out)
            return E_INVALIDARG;
        // Uses the description this info object reports on, so the new encoder writes the
        // container that GetContainerFormat names.
        return createCodecEncoder(*codec_, out);
    }
};

class DecoderInfo final : public ComObject<DecoderInfo, CodecInfoBase<IWICBitmapDecoderInfo, false>> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (answerBases(this, iid, out))
            return S_OK;
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT GetPatterns(std::uint32_t, void*, std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT MatchesPattern(IStream* stream, BOOL* matches) override
    {
        if (!stream || !matches)
            return E_INVALIDARG;
        std::uint8_t head[16] = {};
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream->Read(head, sizeof(head), &got));
        *matches = codec_->matches(head, got) ? 1 : 0;
        return S_OK;
    }
    HRESULT CreateInstance(IWICBitmapDecoder** out) override
    {
        if (!out)
            return E_INVALIDARG;
        return createCodecDecoder(*codec_, out);
    }
};

} // namespace

// Chooses what an encoder frame will store for an offered format. A format on the codec's list is
// returned unchanged, and one without a known layout gets the fallback. For the rest the listed
// formats are scored: 8 for the same sample kind or 4 if both are deeper than 8 bits, 2 for
// agreeing on grey or colour, 1 for agreeing on alpha.
GUID negotiateEncoderFormat(const CodecDescription& codec, const GUID& offered)
{
    for (std::uint32_t i = 0; i < codec.encodeFormatCount; ++i)
        if (codec.encodeFormats[i] == offered)
            return offered;
    const PixelLayout* want = findPixelLayout(offered);
    if (!want)
        return codec.fallbackFormat;
    auto hasAlpha = [](const PixelLayout& l) {
        for (std::uint32_t c = 0; c < l.channels; ++c)
            if (l.roles[c] == kAlpha)
                return true;
        return false;
    };
    auto isGrey = [](const PixelLayout& l) { return l.channels == 1; };
    // Starts below zero so that even a score of 0 replaces the fallback, which remains only if no
    // listed format has a known layout.
    int best = -1;
    GUID answer = codec.fallbackFormat;
    for (std::uint32_t i = 0; i < codec.encodeFormatCount; ++i) {
        const PixelLayout* l = findPixelLayout(codec.encodeFormats[i]);
        if (!l)
            continue;
        int score = 0;
        if (l->kind == want->kind)
            score += 8;
        else if (want->kind != ChannelKind::U8 && l->kind != ChannelKind::U8)
            score += 4; // deeper samples keep more of a deep source
        if (isGrey(*l) == isGrey(*want))
            score += 2;
        if (hasAlpha(*l) == hasAlpha(*want))
            score += 1;
        // Strictly greater, so on a tie the earlier entry of the codec's list wins. Offered
        // 128bppRGBAFloat against 24bppBGR, 32bppBGRA and 64bppRGBA, the scores are 2, 3 and 4 + 2
        // + 1 = 7, and 64bppRGBA is chosen.
        if (score > best) {
            best = score;
            answer = codec.encodeFormats[i];
        }
    }
    return answer;
}

// On success the pixels belong to the frame and image is empty. On failure image is untouched and
// still the caller's, because take runs only after the allocation has succeeded.
HRESULT createImageFrame(ImageBuffer& image, IWICBitmapFrameDecode** out, IWICMetadataQueryReader* metadata)
{
    if (!out)
        return E_INVALIDARG;
    ImageFrame* frame = new (std::nothrow) ImageFrame();
    if (!frame)
        return E_OUTOFMEMORY;
    frame->take(image);
    frame->setMetadata(metadata);
    // This is the reference the caller receives and has to release.
    frame->AddRef();
    *out = frame;
    return S_OK;
}

HRESULT createCodecDecoder(const CodecDescription& codec, IWICBitmapDecoder** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Passes the address of codec, which the decoder keeps, so the argument must not be a
    // temporary; the same holds for the encoder and info objects below.
    return createObject<IWICBitmapDecoder, CodecDecoder>(out, &codec);
}

HRESULT createCodecEncoder(const CodecDescription& codec, IWICBitmapEncoder** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return createObject<IWICBitmapEncoder, CodecEncoder>(out, &codec);
}

HRESULT createCodecInfo(const CodecDescription& codec, bool encoder, IUnknown** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Each branch creates through its own typed pointer and then converts to IUnknown, the
    // conversion that answerCodecInfo undoes. If creation fails, out stays null.
    if (encoder) {
        IWICBitmapEncoderInfo* info = nullptr;
        VM_RETURN_IF_FAILED((createObject<IWICBitmapEncoderInfo, EncoderInfo>(&info, &codec)));
        *out = info;
        return S_OK;
    }
    IWICBitmapDecoderInfo* info = nullptr;
    VM_RETURN_IF_FAILED((createObject<IWICBitmapDecoderInfo, DecoderInfo>(&info, &codec)));
    *out = info;
    return S_OK;
}

} // namespace vm::imaging
