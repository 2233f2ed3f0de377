/*
 * Turns the path of an absent image into one that can be opened: a real file elsewhere, or a small
 * JPEG drawn here. resolveMissingImage drives it: it tries the learned folders, then asks, and
 * hands over to locate or createMockImage. locate feeds the folder table through learnFolder, so
 * one answer serves later files of the same folder. The flags set by the answers last as long as
 * the object, so the outcome depends on the order in which files are resolved. createMockImage and
 * its name helpers keep no state between calls.
 */
#include "applications/imaging/import/missing_image_resolver.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/codecs/com_scope.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/codecs/wic_types.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/private_append.h"

#include <string>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

namespace {

constexpr std::uint32_t kTextOpenSceneTitle = 6175;
constexpr std::uint32_t kTextLocateQuestion = 6176;
constexpr std::uint32_t kTextImagesNotFound = 6177;
constexpr std::uint32_t kTextViewerQuestion = 6178;
constexpr std::uint32_t kTextLocateTitle = 7965;
constexpr std::uint32_t kTextImageDataNotFound = 7966;
constexpr std::uint32_t kTextAllFiles = 7967;

// Units of the path a placeholder name is made from.
constexpr std::uint64_t kMockNameSourceUnits = kMockNameCapacity - 1;

std::uint64_t lengthOf(const char16_t* text)
{
    std::uint64_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// Length of the folder part: up to and including the last '/' or '\'.
std::uint64_t folderLength(const char16_t* path)
{
    // Without a separator the result stays 0 and the folder part is empty; "D:\pics/a.jpg" gives
    // 8, so the name starts at "a.jpg".
    std::uint64_t folder = 0;
    for (std::uint64_t i = 0; path[i]; ++i) {
        if (path[i] == u'/' || path[i] == u'\\')
            folder = i + 1;
    }
    return folder;
}

// Only S_OK counts, so a check that ends in an error makes the file missing too.
bool exists(const char16_t* path) { return fileExists(path) == S_OK; }

HRESULT joined(StringHolder& out, const char16_t* first, const char16_t* second)
{
    // Built in a local and moved over last, so `first` or `second` may point into `out`, and a
    // failure leaves `out` as it was.
    StringHolder text;
    VM_RETURN_IF_FAILED(setString(text, first ? first : u""));
    VM_RETURN_IF_FAILED(appendString(text, second ? second : u""));
    out = std::move(text);
    return S_OK;
}

// A message with one named text argument; the bare argument when the
// message cannot be formed.
HRESULT formatOne(StringHolder& out, std::uint32_t id, const char* name, const char16_t* value)
{
    const MessageArgument argument{name, static_cast<std::uint32_t>(TemplateValueType::WideText), value};
    if (formatMessageTemplate(id, 1, &argument, out))
        return S_OK;
    return setString(out, value);
}

// Black with a grey exclamation mark: column 4 of rows 1 to 5 and row 7.
bool isMarkPixel(std::uint32_t x, std::uint32_t y) { return x == 4 && ((y >= 1 && y <= 5) || y == 7); }

HRESULT encodeMockImage(IStream* stream)
{
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(CreateImagingFactory(factory.put()));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put()));
    VM_RETURN_IF_FAILED(encoder->Initialize(stream, WICBitmapEncoderNoCache));
    Holder<IWICBitmapFrameEncode> frame;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), nullptr));
    VM_RETURN_IF_FAILED(frame->Initialize(nullptr));
    VM_RETURN_IF_FAILED(frame->SetSize(kMockImageSize, kMockImageSize));
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    // SetPixelFormat writes back the format the encoder will take, so the write below branches on
    // the returned value, not on the one asked for.
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&format));

    std::uint8_t pixels[kMockImageSize][kMockImageSize * 4] = {};
    for (std::uint32_t y = 0; y < kMockImageSize; ++y) {
        for (std::uint32_t x = 0; x < kMockImageSize; ++x) {
            if (isMarkPixel(x, y)) {
                for (std::uint32_t c = 0; c < 3; ++c)
                    pixels[y][4 * x + c] = kMockImageGrey;
            }
        }
    }
    HRESULT hr = S_OK;
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGR)) {
        hr = frame->WritePixels(kMockImageSize, kMockImageSize * 4, sizeof pixels, &pixels[0][0]);
    } else if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        // 24-bit pixels have no fourth byte: each row is repacked from 36 bytes to 27 and written
        // by itself, and the first failing row ends the loop.
        for (std::uint32_t y = 0; y < kMockImageSize && SUCCEEDED(hr); ++y) {
            std::uint8_t row[kMockImageSize * 3];
            for (std::uint32_t x = 0; x < kMockImageSize; ++x) {
                for (std::uint32_t c = 0; c < 3; ++c)
                    row[3 * x + c] = pixels[y][4 * x + c];
            }
            hr = frame->WritePixels(1, sizeof row, sizeof row, row);
        }
    } else {
        return E_NOTIMPL;
    }
    // The frame has to be committed before the encoder. Both commits run even after a failed
    // write, but the write's code is reported first, then the frame's, then the encoder's.
    const HRESULT frameCommit = frame->Commit();
    const HRESULT encoderCommit = encoder->Commit();
    if (FAILED(hr))
        return hr;
    return FAILED(frameCommit) ? frameCommit : encoderCommit;
}

HRESULT streamBytes(IStream* stream, GrowableArray<std::uint8_t>& bytes)
{
    STATSTG stat{};
    VM_RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
    // A 9 x 9 JPEG is a few hundred bytes; anything near this is not one.
    if (stat.cbSize > (1u << 20))
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(bytes.setSize(stat.cbSize));
    // Encoding left the position behind the written data, so the read has to start from 0 again.
    // The size limit above makes the cast of cbSize lossless.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::uint32_t got = 0;
    VM_RETURN_IF_FAILED(stream->Read(bytes.data(), static_cast<std::uint32_t>(stat.cbSize), &got));
    return got == stat.cbSize ? S_OK : E_FAIL;
}

} // namespace

HRESULT makeMockImageName(const char16_t* path, char16_t* out)
{
    if (!path || !out)
        return E_POINTER;
    const std::uint64_t length = lengthOf(path);
    std::uint64_t n = 0;
    // Starting at most 259 units before the end keeps n at 259 or less, so the terminator fits in
    // 260. A path of 300 units starts at 41; "C:\a b\é.jpg" becomes "Cab_.jpg".
    for (std::uint64_t i = length > kMockNameSourceUnits ? length - kMockNameSourceUnits : 0; i < length; ++i) {
        const char16_t c = path[i];
        if (c == u' ' || c == u'/' || c == u':' || c == u'\\')
            continue;
        out[n++] = c >= 0x80 ? u'_' : c;
    }
    out[n] = 0;
    return S_OK;
}

HRESULT makeMockFileName(const char16_t* path, StringHolder& out)
{
    char16_t name[kMockNameCapacity];
    VM_RETURN_IF_FAILED(makeMockImageName(path, name));
    std::uint64_t stemEnd = lengthOf(name);
    // The last '.' ends the stem: "/data/img.01.png" gives the name "dataimg.01.png" and the file
    // "mock_dataimg.01.jpeg". Without a '.' the whole name is the stem.
    for (std::uint64_t i = stemEnd; i > 0; --i) {
        if (name[i - 1] == u'.') {
            stemEnd = i - 1;
            break;
        }
    }
    // Linux file names end at 255 bytes: keep the end of the name, which
    // tells images of one folder apart.
    const std::uint64_t stemStart = stemEnd > kMockStemLimit ? stemEnd - kMockStemLimit : 0;
    // Each unit is ASCII by now and so one byte: 5 for "mock_", up to 245 for the stem and 5 for
    // ".jpeg" make 255. A stem of 255 units starts at 10.
    name[stemEnd] = 0;
    StringHolder text;
    VM_RETURN_IF_FAILED(setString(text, u"mock_"));
    VM_RETURN_IF_FAILED(appendString(text, name + stemStart));
    VM_RETURN_IF_FAILED(appendString(text, u".jpeg"));
    out = std::move(text);
    return S_OK;
}

HRESULT createMockImage(StringHolder& path)
{
    // `source` points into `path`, so `path` must not change before the file name is made from it;
    // it is replaced in the last step, once the file is written.
    const char16_t* source = stringText(path);
    if (!source)
        return E_INVALIDARG;
    std::u16string folder;
    VM_RETURN_IF_FAILED(getTemporaryFolder(folder));
    folder += u"Veldmark/";
    const std::string nativeFolder = nativePath(folder.c_str());
    // Other creation failures show again when the file is written.
    if (createPrivateFolder(nativeFolder.c_str()) == E_ACCESSDENIED)
        return E_ACCESSDENIED;

    StringHolder fileName;
    VM_RETURN_IF_FAILED(makeMockFileName(source, fileName));

    GrowableArray<std::uint8_t> bytes;
    {
        // S_FALSE, for a thread already initialised, needs its CoUninitialize as well, hence the
        // SUCCEEDED test below. A thread set up in another mode gives a failure; the work goes on
        // in that mode and must not be balanced.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Holder<IStream> stream;
        HRESULT hr = createPagedMemoryStream(stream.put());
        if (SUCCEEDED(hr))
            hr = encodeMockImage(stream.get());
        if (SUCCEEDED(hr))
            hr = streamBytes(stream.get(), bytes);
        // The stream is released while COM is still up, and `hr` is returned only after
        // CoUninitialize so that a failure cannot skip it.
        stream.reset();
        if (SUCCEEDED(com))
            CoUninitialize();
        VM_RETURN_IF_FAILED(hr);
    }
    VM_RETURN_IF_FAILED(writePrivateFileReplacing(nativeFolder.c_str(), nativePath(stringText(fileName)).c_str(),
                                                  bytes.data(), bytes.size()));
    return joined(path, folder.c_str(), stringText(fileName));
}

MissingImageResolver::MissingImageResolver(UserPrompts* prompts, IProgressReportCallback* progress) : prompts_(prompts)
{
    // The sink is held by a Holder, while `prompts_` is a bare pointer and has to outlive the
    // resolver.
    progress_.retain(progress);
}

HRESULT MissingImageResolver::resolveMissingImage(StringHolder& path)
{
    const char16_t* text = stringText(path);
    if (!text || !text[0])
        return E_INVALIDARG;
    if (exists(text))
        return S_OK;
    somethingMissing_ = true;
    // The search below overwrites `path`, into which `text` points, so the full path for the
    // question and both of its parts are taken first.
    const StringHolder original = path;
    const std::uint64_t folderUnits = folderLength(text);
    StringHolder missingFolder;
    StringHolder name;
    VM_RETURN_IF_FAILED(setStringN(missingFolder, text, folderUnits));
    VM_RETURN_IF_FAILED(setString(name, text + folderUnits));

    // Folders are tried in the order they were learned, and the file name is kept: once "/old/"
    // has led to "/new/", "/old/b.jpg" is looked for as "/new/b.jpg".
    if (folders_.bucketCount()) {
        if (const auto* entry = folders_.find(stringText(missingFolder))) {
            for (IString* replacement : entry->value) {
                VM_RETURN_IF_FAILED(joined(path, stringText(replacement), stringText(name)));
                if (exists(stringText(path)))
                    return S_FALSE;
            }
        }
    }
    // Comes after the folder search, so a file in a learned folder is still used once placeholders
    // were chosen.
    if (alwaysPlaceholder_)
        return createMockImage(path);
    // The questions are put until one is answered Yes. Two Noes give up on this file and leave
    // both flags unset, so the next missing file asks again.
    if (!alwaysLocate_) {
        StringHolder title;
        StringHolder question;
        loadLocalizedString(kTextOpenSceneTitle, title, u"Open Scene");
        VM_RETURN_IF_FAILED(formatOne(question, kTextLocateQuestion, "originalFile", stringText(original)));
        if (prompts_ && prompts_->askQuestion(stringText(title), stringText(question))) {
            alwaysLocate_ = true;
        } else {
            loadLocalizedString(kTextViewerQuestion, question, u"Do you want to view the scene?");
            if (!prompts_ || !prompts_->askQuestion(stringText(title), stringText(question)))
                return giveUp(kTextImagesNotFound);
            alwaysLocate_ = true;
            alwaysPlaceholder_ = true;
            return createMockImage(path);
        }
    }
    return locate(path, missingFolder, stringText(name));
}

HRESULT MissingImageResolver::locate(StringHolder& path, const StringHolder& missingFolder, const char16_t* name)
{
    StringHolder title;
    StringHolder filter;
    VM_RETURN_IF_FAILED(formatOne(title, kTextLocateTitle, "filename", name));
    loadLocalizedString(kTextAllFiles, filter, u"All Files");
    StringHolder chosen;
    // S_FALSE stands for a cancelled dialog and is also the result without prompts. alwaysLocate_
    // stays set after a cancel, so a later missing file goes to the dialog without the questions.
    HRESULT hr = S_FALSE;
    if (prompts_)
        hr = prompts_->chooseOpenFile(stringText(title), stringText(filter), u"*.*", name, nullptr, chosen);
    VM_RETURN_IF_FAILED(hr);
    const char16_t* chosenText = stringText(chosen);
    if (hr == S_FALSE || !chosenText || !chosenText[0])
        return giveUp(kTextImageDataNotFound);
    std::uint64_t chosenFolder = 0;
    // Only '/' splits the chosen path here, while folderLength also takes '\'; "/new/a.jpg" gives
    // 5 and teaches "/new/".
    for (std::uint64_t i = 0; chosenText[i]; ++i) {
        if (chosenText[i] == u'/')
            chosenFolder = i + 1;
    }
    VM_RETURN_IF_FAILED(learnFolder(missingFolder, chosenText, chosenFolder));
    path = chosen;
    return S_FALSE;
}

HRESULT MissingImageResolver::learnFolder(const StringHolder& missingFolder, const char16_t* chosenFolder,
                                          std::uint64_t length)
{
    StringHolder replacement;
    VM_RETURN_IF_FAILED(setStringN(replacement, chosenFolder, length));
    // Files of one folder may have moved to several places, so a new place is appended to the
    // entry and does not replace the earlier ones; the entry is made on first use.
    auto* entry = folders_.find(stringText(missingFolder));
    if (!entry)
        VM_RETURN_IF_FAILED(folders_.insert(missingFolder, InterfaceArray<IString>{}, &entry));
    return entry->value.push(replacement);
}

HRESULT MissingImageResolver::giveUp(std::uint32_t message)
{
    if (progress_)
        (void)progress_->ReportError(E_FAIL, stringIdArgument(message), nullptr);
    return E_FAIL;
}

} // namespace vm
