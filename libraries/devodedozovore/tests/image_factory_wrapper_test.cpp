// The imaging factory of the library: ".exr" names and the OpenEXR
// container reach the codec, everything else the platform; enumerations
// start with the OpenEXR entry; the codec information answers with the
// text protocol; and no object of the library adds a reference for a null
// QueryInterface out pointer.
#include "applications/imaging/codecs/factory/imaging_factory.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "libraries/devodedozovore/tests/exr_test_support.h"

#include <gtest/gtest.h>

namespace vm::exr {
namespace {

using testing::ScratchFolder;
using testing::wide;
using testing::writeExrFile;

// EXPECT_ is used because the function returns a value: ASSERT_ leaves a function with a bare
// return and compiles in void functions only. A failed creation is therefore reported here while
// the calling test goes on.
Holder<IWICImagingFactory> makeFactory()
{
    Holder<IWICImagingFactory> factory;
    EXPECT_EQ(Orvanta::DevodEdozoVore::CreateImagingFactory(factory.put()), S_OK);
    return factory;
}

// Takes the getter as a member pointer, so any information text with the (capacity, buffer,
// actual) signature can be read through one helper. The capacity counts char16_t units, not bytes,
// and the zeroed buffer still ends the string conversion if the call writes nothing.
std::u16string text(HRESULT (IWICBitmapCodecInfo::*method)(std::uint32_t, char16_t*, std::uint32_t*),
                    IWICBitmapCodecInfo* info)
{
    char16_t buffer[256] = {};
    std::uint32_t actual = 0;
    EXPECT_EQ((info->*method)(256, buffer, &actual), S_OK);
    return std::u16string(buffer);
}

// Every element of a decoder enumeration, by friendly name.
std::vector<std::u16string> decoderNames(IEnumUnknown* items)
{
    // Asks for one element at a time and stops at the first answer that is not S_OK with one
    // element, so the end of the list and a failing enumerator look the same to the caller.
    // Encoder enumerations pass through here as well, because their elements also answer to
    // IWICBitmapCodecInfo.
    std::vector<std::u16string> names;
    for (;;) {
        IUnknown* item = nullptr;
        std::uint32_t fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched != 1)
            break;
        Holder<IWICBitmapCodecInfo> info;
        EXPECT_EQ(item->QueryInterface(IWICBitmapCodecInfo::IID_, reinterpret_cast<void**>(info.put())), S_OK);
        // Next hands over a reference of its own. QueryInterface has given the holder a second
        // one, so the raw pointer is released here and would leak otherwise.
        item->Release();
        names.push_back(text(&IWICBitmapCodecInfo::GetFriendlyName, info.get()));
    }
    return names;
}

// Decoders are chosen by the last characters of the name, without regard to case. "d.exr.png"
// contains the ending but does not finish with it, and "f.exrx" goes one letter past it, so both
// go to the platform.
TEST(ImageFactoryWrapper, NamesEndingInExrReachTheCodecOthersThePlatform)
{
    ScratchFolder folder;
    Holder<IWICImagingFactory> factory = makeFactory();
    ASSERT_EQ(Orvanta::DevodEdozoVore::CreateImagingFactory(nullptr), E_POINTER);
    // Every file holds the same OpenEXR bytes: only the name decides.
    const struct {
        const char* name;
        bool exr;
    } cases[] = {{"a.exr", true},      {"b.EXR", true},        {"c.eXr", true},  {"d.exr.png", false},
                 {"e.exr.bak", false}, {"noextension", false}, {"f.exrx", false}};
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        // The last four numbers are an inclusive window from (0, 0) to (1, 1), which makes a
        // picture of 2 by 2 pixels.
        writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 1, 1);
        const std::u16string name = wide(path);
        Holder<IWICBitmapDecoder> decoder;
        // The first call passes no vendor and the second passes one. The platform answers both
        // with the same code, while the codec's path turns from S_OK to E_INVALIDARG, so the pair
        // also shows which side handled the name.
        const HRESULT hr = factory->CreateDecoderFromFilename(name.c_str(), nullptr, WIC_GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, decoder.put());
        // The platform knows no OpenEXR content.
        EXPECT_EQ(hr, c.exr ? S_OK : WINCODEC_ERR_COMPONENTNOTFOUND) << c.name;
        // A vendor fails the codec's path only.
        const HRESULT withVendor = factory->CreateDecoderFromFilename(
            name.c_str(), &GUID_ContainerFormatPng, WIC_GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.put());
        EXPECT_EQ(withVendor, c.exr ? E_INVALIDARG : WINCODEC_ERR_COMPONENTNOTFOUND) << c.name;
    }
    Holder<IWICBitmapDecoder> decoder;
    // Asking for a decoder by container GUID does not lead to the codec, even for the OpenEXR
    // container. For decoding, the tests here reach it by file name; for encoding, the GUID is
    // enough.
    EXPECT_EQ(factory->CreateDecoder(GUID_ContainerFormatExr, nullptr, decoder.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
}

// The OpenEXR container must give an encoder that reports this same container. PNG runs through
// the same loop to show that the other containers still reach their own encoder. A null out
// pointer is E_INVALIDARG here, whereas CreateImagingFactory answers E_POINTER.
TEST(ImageFactoryWrapper, TheExrContainerGivesTheCodecsEncoder)
{
    Holder<IWICImagingFactory> factory = makeFactory();
    EXPECT_EQ(factory->CreateEncoder(GUID_ContainerFormatExr, nullptr, nullptr), E_INVALIDARG);
    for (const GUID& container : {GUID_ContainerFormatExr, GUID_ContainerFormatPng}) {
        Holder<IWICBitmapEncoder> encoder;
        ASSERT_EQ(factory->CreateEncoder(container, nullptr, encoder.put()), S_OK);
        GUID answer{};
        EXPECT_EQ(encoder->GetContainerFormat(&answer), S_OK);
        EXPECT_EQ(answer, container);
    }
}

// The platform's own factory supplies the baseline, so the test does not depend on which codecs
// are installed: the library's list must be that baseline with one entry in front.
TEST(ImageFactoryWrapper, EnumerationsStartWithTheExrEntryAgainAfterReset)
{
    Holder<IWICImagingFactory> factory = makeFactory();
    Holder<IWICImagingFactory> platform;
    ASSERT_EQ(imaging::createPlatformImagingFactory(platform.put()), S_OK);
    for (WICComponentType types : {WICDecoder, WICEncoder}) {
        Holder<IEnumUnknown> own, theirs;
        ASSERT_EQ(factory->CreateComponentEnumerator(types, WICComponentEnumerateDefault, own.put()), S_OK);
        ASSERT_EQ(platform->CreateComponentEnumerator(types, WICComponentEnumerateDefault, theirs.put()), S_OK);
        std::vector<std::u16string> expected = decoderNames(theirs.get());
        // With an empty baseline the comparison could not show that the platform's entries follow
        // the OpenEXR one.
        ASSERT_FALSE(expected.empty());
        // The same name is expected for both component types, because the encoder information
        // answers with "EXR Decoder" too.
        expected.insert(expected.begin(), u"EXR Decoder");
        EXPECT_EQ(decoderNames(own.get()), expected);
        // The second pass fails if Reset rewinds only the platform's part of the list and forgets
        // that the OpenEXR entry has to come again.
        ASSERT_EQ(own->Reset(), S_OK);
        EXPECT_EQ(decoderNames(own.get()), expected);
        // The entry comes alone whatever count is asked for.
        ASSERT_EQ(own->Reset(), S_OK);
        // Four slots are offered and only the first is filled. The answer is S_OK with a count of
        // 1, so callers have to go by the fetched count rather than by the result code. The one
        // filled slot is then released by hand.
        IUnknown* items[4] = {};
        std::uint32_t fetched = 0;
        EXPECT_EQ(own->Next(4, items, &fetched), S_OK);
        EXPECT_EQ(fetched, 1u);
        items[0]->Release();
        EXPECT_EQ(own->Skip(1), E_NOTIMPL);
    }
}

// Runs the same checks over the decoder and the encoder information through their shared
// interface. The cast in the list is needed because both elements must have one type.
TEST(ImageFactoryWrapper, CodecInformationAnswersWithTheTextProtocol)
{
    Holder<IWICBitmapCodecInfo> decoderInfo;
    Holder<IWICBitmapEncoderInfo> encoderInfo;
    ASSERT_EQ(createExrCodecInfo(decoderInfo.put()), S_OK);
    ASSERT_EQ(createExrEncoderInfo(encoderInfo.put()), S_OK);
    for (IWICBitmapCodecInfo* info : {decoderInfo.get(), static_cast<IWICBitmapCodecInfo*>(encoderInfo.get())}) {
        char16_t buffer[16];
        // 99 is a marker that no call here would produce. It tells a call that writes the count
        // from one that leaves it alone.
        std::uint32_t actual = 99;
        // Zero capacity with no buffer is the size query. "EXR Decoder" has 11 characters, so 12
        // with the terminator are reported.
        EXPECT_EQ(info->GetFriendlyName(0, nullptr, &actual), S_OK);
        EXPECT_EQ(actual, 12u);
        // Zero capacity with a real buffer is not a size query: it fails and sets the count to 0.
        EXPECT_EQ(info->GetFriendlyName(0, buffer, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
        EXPECT_EQ(actual, 0u);
        actual = 99;
        // Eleven units hold the letters but not the terminator, so nothing is cut short: the call
        // fails and the marker stays in place.
        EXPECT_EQ(info->GetFriendlyName(11, buffer, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
        EXPECT_EQ(actual, 99u);
        // A capacity above zero promises a buffer, so a null one is an invalid argument rather
        // than a size query.
        EXPECT_EQ(info->GetFriendlyName(5, nullptr, &actual), E_INVALIDARG);
        // Exact fit: ".exr" is four characters and the terminator makes five.
        EXPECT_EQ(info->GetFileExtensions(5, buffer, &actual), S_OK);
        EXPECT_EQ(actual, 5u);
        EXPECT_EQ(std::u16string(buffer), u".exr");
        // Zeroed so that the third slot can show later that a call limited to two formats wrote no
        // more than two.
        GUID formats[3] = {};
        EXPECT_EQ(info->GetPixelFormats(0, nullptr, &actual), S_OK);
        EXPECT_EQ(actual, 3u);
        EXPECT_EQ(info->GetPixelFormats(0, formats, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
        // Unlike the texts, the format list may be cut: with room for two of the three formats the
        // call succeeds and reports 2.
        EXPECT_EQ(info->GetPixelFormats(2, formats, &actual), S_OK);
        EXPECT_EQ(actual, 2u);
        EXPECT_EQ(formats[0], GUID_WICPixelFormat48bppRGBHalf);
        EXPECT_EQ(formats[1], GUID_WICPixelFormat64bppRGBAHalf);
        EXPECT_EQ(formats[2], GUID_NULL);
        GUID container{};
        EXPECT_EQ(info->GetContainerFormat(nullptr), E_POINTER);
        EXPECT_EQ(info->GetContainerFormat(&container), S_OK);
        EXPECT_EQ(container, GUID_ContainerFormatExr);
        // Starts as true so that the expected 0 must have been written by the call.
        BOOL multi = 1;
        EXPECT_EQ(info->DoesSupportMultiframe(&multi), S_OK);
        EXPECT_EQ(multi, 0);
        EXPECT_EQ(info->GetMimeTypes(0, nullptr, &actual), E_NOTIMPL);
    }
    // The encoder information's second interface sits at its own address.
    void* asCodecInfo = nullptr;
    ASSERT_EQ(encoderInfo->QueryInterface(IWICBitmapCodecInfo::IID_, &asCodecInfo), S_OK);
    EXPECT_EQ(asCodecInfo, static_cast<void*>(static_cast<IWICBitmapCodecInfo*>(encoderInfo.get())));
    // The successful query added a reference that no holder owns.
    static_cast<IUnknown*>(asCodecInfo)->Release();
}

// Reference count after an AddRef/Release pair (the object stays alive).
std::uint32_t countOf(IUnknown* object)
{
    // Release returns the count that remains, which is the count before the pair: an object held
    // once goes to 2 and back, and 1 is returned.
    object->AddRef();
    return object->Release();
}

// Collects one live object of each kind first and then puts them all through the same reference
// checks. The holders keep the objects alive for the whole table, so the counts move only through
// the calls under test.
TEST(ImageFactoryWrapper, NoObjectAddsAReferenceForANullOutPointer)
{
    ScratchFolder folder;
    const std::string path = folder.file("q.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 1, 1);
    Holder<IWICImagingFactory> factory = makeFactory();
    const std::u16string name = wide(path);
    Holder<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromFilename(name.c_str(), nullptr, WIC_GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.put()),
              S_OK);
    Holder<IWICBitmapFrameDecode> frameDecode;
    ASSERT_EQ(decoder->GetFrame(0, frameDecode.put()), S_OK);
    Holder<IEnumUnknown> items;
    ASSERT_EQ(factory->CreateComponentEnumerator(WICDecoder, 0, items.put()), S_OK);
    Holder<IWICBitmapCodecInfo> codecInfo;
    ASSERT_EQ(createExrCodecInfo(codecInfo.put()), S_OK);
    Holder<IStream> stream;
    ASSERT_EQ(testing::emptyStream(stream.put()), S_OK);
    Holder<IWICBitmapEncoder> encoder;
    ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatExr, nullptr, encoder.put()), S_OK);
    // The encoder is bound to a stream before a frame is requested from it. The frame is created
    // without asking for its option bag.
    ASSERT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), S_OK);
    Holder<IWICBitmapEncoderInfo> encoderInfo;
    ASSERT_EQ(encoder->GetEncoderInfo(encoderInfo.put()), S_OK);
    Holder<IWICBitmapFrameEncode> frameEncode;
    ASSERT_EQ(encoder->CreateNewFrame(frameEncode.put(), nullptr), S_OK);

    // An additional interface that the decoder frame answers to. The end of the test shows that it
    // leads to the frame's own IWICBitmapSource pointer.
    const IID kExrBitmapSource = makeGuid("C1B1A402-8AA8-4379-B563-6EA03FA13F56");
    const struct {
        const char* label;
        IUnknown* object;
        IID known;
    } cases[] = {
        {"factory", factory.get(), IWICImagingFactory::IID_},
        {"enumerator", items.get(), IEnumUnknown::IID_},
        {"codec information", codecInfo.get(), IWICBitmapCodecInfo::IID_},
        {"encoder information", encoderInfo.get(), IWICBitmapCodecInfo::IID_},
        {"decoder", decoder.get(), IWICBitmapDecoder::IID_},
        {"decoder frame", frameDecode.get(), kExrBitmapSource},
        {"encoder", encoder.get(), IWICBitmapEncoder::IID_},
        {"encoder frame", frameEncode.get(), IWICBitmapFrameEncode::IID_},
    };
    for (const auto& c : cases) {
        // The count is taken relative to a starting value because the holders, and possibly other
        // objects, already own references.
        const std::uint32_t before = countOf(c.object);
        EXPECT_EQ(c.object->QueryInterface(c.known, nullptr), E_POINTER) << c.label;
        EXPECT_EQ(c.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << c.label;
        EXPECT_EQ(countOf(c.object), before) << c.label;
        void* answer = nullptr;
        // The positive case proves that the count does react: a successful query adds exactly one,
        // which is given back at once.
        ASSERT_EQ(c.object->QueryInterface(c.known, &answer), S_OK) << c.label;
        EXPECT_EQ(countOf(c.object), before + 1) << c.label;
        static_cast<IUnknown*>(answer)->Release();
        // A non-null start value makes it visible that a refused interface clears the out pointer.
        // No object here is a stream, so the query must fail for each of them.
        answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.object->QueryInterface(IStream::IID_, &answer), E_NOINTERFACE) << c.label;
        EXPECT_EQ(answer, nullptr);
    }
    // The decoder frame's second interface is the frame itself.
    void* source = nullptr;
    ASSERT_EQ(frameDecode->QueryInterface(kExrBitmapSource, &source), S_OK);
    EXPECT_EQ(source, static_cast<void*>(static_cast<IWICBitmapSource*>(frameDecode.get())));
    static_cast<IUnknown*>(source)->Release();
}

TEST(ImageFactoryWrapper, ADecoderOutlivesTheFactoryThatMadeIt)
{
    ScratchFolder folder;
    const std::string path = folder.file("keep.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 1, 1);
    Holder<IWICImagingFactory> factory = makeFactory();
    const std::u16string name = wide(path);
    Holder<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromFilename(name.c_str(), nullptr, WIC_GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.put()),
              S_OK);
    // Gives up the test's only reference to the factory before the frame is fetched and its pixels
    // are read, so both steps must work without it.
    factory.reset();
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    // Two by two pixels of three 16-bit halves: 6 bytes a pixel, 12 a row, 24 in all. The buffer
    // is exactly that large.
    std::uint8_t pixels[2 * 2 * 6];
    EXPECT_EQ(frame->CopyPixels(nullptr, 12, sizeof pixels, pixels), S_OK);
}

} // namespace
} // namespace vm::exr
