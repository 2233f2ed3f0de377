/*
 * Gives export templates two functions, `SaveImage` and `GetImageInfo`, and holds the image saving
 * they rest on. A provider object takes the output folder and progress callback from the job,
 * registers both functions with itself as the user pointer, and parses their argument text when
 * the template calls them. Relative names are placed in the job's folder, so `Prepare` has to run
 * before the functions are called. Saving picks the container from the target's extension, then
 * scales, copies or re-encodes; the information function expands the rest of its argument text
 * with the image's measures as variables.
 */
#include "applications/app/exports/image_functions.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/containers/paged_store.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/image_input.h"
#include "platform/file_system.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

namespace {

constexpr GUID kGifContainer = makeGuid("1F8A5601-7D4D-4CBD-9C82-1BC8D4EEB9A5");

struct ImageExtension {
    const char16_t* extension;
    const GUID* container;
};
// Serves both the lookup and the list of supported formats in the error message, which follows
// this order. Extensions are written in lower case with their dot, as `extensionOf` returns them
// with it.
const ImageExtension kExtensions[] = {
    {u".jpe", &GUID_ContainerFormatJpeg},
    {u".jpeg", &GUID_ContainerFormatJpeg},
    {u".jpg", &GUID_ContainerFormatJpeg},
    {u".png", &GUID_ContainerFormatPng},
    {u".bmp", &GUID_ContainerFormatBmp},
    {u".dib", &GUID_ContainerFormatBmp},
    {u".gif", &kGifContainer},
    {u".tiff", &GUID_ContainerFormatTiff},
    {u".tif", &GUID_ContainerFormatTiff},
};

// Folds only the ASCII letters A to Z, so the result doesn't depend on the locale: `.JPG` equals
// `.jpg`, while accented letters must match exactly.
bool sameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? char16_t(a[i] + 32) : a[i];
        const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? char16_t(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Returns the extension with its dot as a view into `path`, which must outlive it. A dot before
// the last separator belongs to a folder name: `set.v2/photo` gives an empty view,
// `set.v2/photo.JPG` gives `.JPG`, and `photo.` gives just the dot.
std::u16string_view extensionOf(std::u16string_view path)
{
    const std::size_t dot = path.rfind(u'.');
    const std::size_t separator = path.find_last_of(u"\\/");
    if (dot == std::u16string_view::npos || (separator != std::u16string_view::npos && dot < separator))
        return {};
    return path.substr(dot);
}

const GUID* containerOf(std::u16string_view path)
{
    const std::u16string_view extension = extensionOf(path);
    for (const ImageExtension& e : kExtensions)
        if (sameNoCase(extension, e.extension))
            return e.container;
    return nullptr;
}

// Each byte becomes one UTF-16 unit. The cast through `unsigned char` matters where `char` is
// signed: byte 0xE9 must become 0x00E9, not the sign-extended 0xFFE9.
HRESULT widenedText(const TemplateValue& value, std::u16string& out)
{
    if (value.type != TemplateValueType::NarrowText || !value.ref)
        return E_UNEXPECTED;
    return answerOutOfMemory([&] {
        out.clear();
        for (const char* c = static_cast<const char*>(value.ref); *c; ++c)
            out += static_cast<char16_t>(static_cast<unsigned char>(*c));
        return S_OK;
    });
}

// The variables table below addresses these fields by offset and type code, so a changed field
// type needs the matching change there.
struct InfoRecord {
    std::uint32_t width, height;
    float ratio, relWidth, relHeight;
};
const TemplateVariableDescriptor kInfoVariables[] = {
    {"width", static_cast<std::uint32_t>(TemplateValueType::UInt32), offsetof(InfoRecord, width)},
    {"height", static_cast<std::uint32_t>(TemplateValueType::UInt32), offsetof(InfoRecord, height)},
    {"ratio", static_cast<std::uint32_t>(TemplateValueType::Float), offsetof(InfoRecord, ratio)},
    {"relWidth", static_cast<std::uint32_t>(TemplateValueType::Float), offsetof(InfoRecord, relWidth)},
    {"relHeight", static_cast<std::uint32_t>(TemplateValueType::Float), offsetof(InfoRecord, relHeight)},
};

class ImageFunctions final : public ComObject<ImageFunctions, PlainTemplateDataProvider> {
public:
    HRESULT init(ISfmPipeline* pipeline)
    {
        pipeline_.retain(pipeline);
        return S_OK;
    }
    HRESULT Prepare(const TemplateJob& job) override
    {
        return answerOutOfMemory([&] {
            folder_ = job.filePath;
            progress_ = job.progress;
            return S_OK;
        });
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // Kept as a plain pointer without a reference; `save` and `info` parse through it, so the
        // context has to be alive whenever they are called.
        context_ = context;
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "SaveImage", saveCall, this));
        return registerTemplateFunction(context, "GetImageInfo", infoCall, this);
    }

private:
    friend class ComObject<ImageFunctions, PlainTemplateDataProvider>;
    ~ImageFunctions() override = default;

    float expandWeight() override { return 0.5f; }

    static HRESULT saveCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ImageFunctions*>(user)->save(a, n);
    }
    static HRESULT infoCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ImageFunctions*>(user)->info(a, n);
    }

    // Reads one quoted string, after optional blanks, and widens it into the caller's own string
    // at once, because `scratch_` is reused by the next call.
    HRESULT quoted(TemplateContext* c, std::u16string& out)
    {
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
        TemplateValue value;
        VM_RETURN_IF_FAILED(parseTemplateString(c, &value, scratch_, false));
        return widenedText(value, out);
    }

    HRESULT integer(TemplateContext* c, std::int32_t* out)
    {
        TemplateValue value;
        VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
        *out = templateValueToInt(value);
        return S_OK;
    }

    // Joins folder and name without adding a separator, so the folder must bring its own: `out/`
    // and `a.jpg` give `out/a.jpg`. A name starting with a slash or backslash is taken as it
    // stands, as is any name when the folder is empty.
    HRESULT inFolder(const std::u16string& path, std::u16string& out)
    {
        return answerOutOfMemory([&] {
            const bool absolute = !path.empty() && (path[0] == u'/' || path[0] == u'\\');
            out = absolute || folder_.empty() ? path : folder_ + path;
            return S_OK;
        });
    }

    // Parses source, target, width and height, separated by commas. Once the scope is open,
    // failures travel in `hr` instead of returning early, so each later step is skipped but
    // `scope.pop()` is still reached.
    HRESULT save(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::u16string source, target;
        std::int32_t width = 0, height = 0;
        HRESULT hr = skipTemplateBlanks(c);
        if (SUCCEEDED(hr)) {
            // The source is either a quoted path or the index of a pipeline input, whose path is
            // then used. Only the index form needs a pipeline and gives E_FAIL without one.
            if (peekTemplateChar(c) == u'"') {
                hr = quoted(c, source);
            } else {
                std::int32_t index = 0;
                hr = integer(c, &index);
                Holder<ISfmInput> input;
                if (SUCCEEDED(hr))
                    hr = pipeline_ ? pipeline_->getInput(static_cast<std::uint32_t>(index), input.put()) : E_FAIL;
                // An input without a path must be stopped here, since assigning a null pointer to
                // the string below would be undefined.
                if (SUCCEEDED(hr) && (!input || !input->getPath()))
                    hr = E_FAIL;
                if (SUCCEEDED(hr))
                    hr = answerOutOfMemory([&] {
                        source = input->getPath();
                        return S_OK;
                    });
            }
        }
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        if (SUCCEEDED(hr))
            hr = quoted(c, target);
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        if (SUCCEEDED(hr))
            hr = integer(c, &width);
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        if (SUCCEEDED(hr))
            hr = integer(c, &height);
        scope.pop();
        std::u16string placed;
        // Only the target is placed in the job's folder; the source path is used as given.
        if (SUCCEEDED(hr))
            hr = inFolder(target, placed);
        if (SUCCEEDED(hr))
            hr = saveTemplateImage(source.c_str(), placed.c_str(), width, height, progress_.get());
        return hr;
    }

    HRESULT info(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::u16string path;
        HRESULT hr = quoted(c, path);
        // A path of 511 characters is accepted, one of 512 is refused.
        if (SUCCEEDED(hr) && path.size() > 511)
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        // Declared at function level because the variables are registered with its address: it
        // must live through the expansion and until the scope is popped.
        InfoRecord record{};
        if (SUCCEEDED(hr)) {
            std::u16string placed;
            hr = inFolder(path, placed);
            ImagingHelper helper;
            Holder<IWICBitmapSource> frame;
            if (SUCCEEDED(hr) && SUCCEEDED(helper.openImageFrame(placed.c_str(), frame.put())) && frame &&
                SUCCEEDED(frame->GetSize(&record.width, &record.height)) && record.width && record.height) {
                const float w = static_cast<float>(record.width), h = static_cast<float>(record.height);
                record.ratio = w / h;
                // The longer side counts as 1 and the other as its fraction: 4000 x 3000 gives
                // ratio 1.333, relWidth 1 and relHeight 0.75; 3000 x 4000 gives 0.75, 0.75 and 1.
                record.relWidth = record.width < record.height ? w / h : 1.0f;
                record.relHeight = record.width < record.height ? 1.0f : h / w;
            } else {
                // An image that can't be opened or has a zero side is no error: the text is still
                // expanded, with all five values zero. The reset also clears a size that was only
                // partly valid.
                record = InfoRecord{};
            }
        }
        if (SUCCEEDED(hr))
            hr = registerTemplateVariables(c, kInfoVariables, sizeof kInfoVariables / sizeof kInfoVariables[0],
                                           &record);
        if (SUCCEEDED(hr))
            hr = expandTemplateRange(c);
        scope.pop();
        return hr;
    }

    Holder<ISfmPipeline> pipeline_;
    Holder<IProgressReportCallback> progress_;
    std::u16string folder_;
    TemplateContext* context_ = nullptr;
    PagedStore<char> scratch_{65536};
};

} // namespace

HRESULT imageContainerForPath(const char16_t* path, GUID* out, IProgressReportCallback* progress)
{
    if (!path || !out)
        return E_POINTER;
    const std::u16string_view extension = extensionOf(path);
    // The length test rules out both a missing extension and a lone dot. `out` is written only on
    // success.
    if (const GUID* container = extension.size() > 1 ? containerOf(path) : nullptr) {
        *out = *container;
        return S_OK;
    }
    const HRESULT hr = extension.size() > 1 ? E_NOTIMPL : E_FAIL;
    if (progress) {
        std::u16string text = extension.size() > 1 ? u"Unsupported file format '" + std::u16string(extension) + u"'."
                                                   : u"Unknown file format of '" + std::u16string(path) + u"'.";
        text += u" Supported formats are:";
        for (const ImageExtension& e : kExtensions)
            text += std::u16string(u" ") + e.extension;
        progress->ReportError(E_NOTIMPL, textArgument(text.c_str()), nullptr);
    }
    return hr;
}

// Width and height are upper limits, applied only when both are at least 1; an image is never
// enlarged. The source is opened before the target's format is looked up, so an unreadable source
// fails without the format message.
HRESULT saveTemplateImage(const char16_t* source, const char16_t* target, std::int32_t maxWidth, std::int32_t maxHeight,
                          IProgressReportCallback* progress)
{
    if (!source || !target)
        return E_INVALIDARG;
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(source, frame.put()));
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(frame->GetSize(&w, &h));
    GUID container{};
    VM_RETURN_IF_FAILED(imageContainerForPath(target, &container, progress));
    if (maxWidth >= 1 && maxHeight >= 1 && (std::uint32_t(maxWidth) < w || std::uint32_t(maxHeight) < h)) {
        const double sx = double(maxWidth) / w, sy = double(maxHeight) / h;
        // The smaller factor keeps the proportions and fits both limits: 4000 x 3000 into 1000 x
        // 1000 gives factors 0.25 and 0.333, so 1000 x 750.
        const double s = sx < sy ? sx : sy;
        const auto width = static_cast<std::uint32_t>(w * s + 0.5);
        const auto height = static_cast<std::uint32_t>(h * s + 0.5);
        Holder<IWICBitmapScaler> scaler;
        VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
        // Rounding can bring the short side of a very narrow image to 0, which is raised to 1:
        // 10000 x 10 into 100 x 100 gives 100 x 0.1, saved as 100 x 1.
        VM_RETURN_IF_FAILED(
            scaler->Initialize(frame.get(), width ? width : 1, height ? height : 1, WICBitmapInterpolationModeCubic));
        return helper.encodeImageToFile(target, scaler.get(), container, nullptr, nullptr, nullptr);
    }
    // With no scaling needed and both extensions naming the same container, as with `.jpg` and
    // `.jpeg`, the file is copied and a lossy format isn't encoded a second time. The source's
    // format is judged by its extension, not its content.
    const GUID* from = containerOf(source);
    if (from && *from == container)
        return copyFileOverwriting(source, target);
    return helper.encodeImageToFile(target, frame.get(), container, nullptr, nullptr, nullptr);
}

HRESULT createImageTemplateFunctions(ITemplateDataProvider** out, ISfmPipeline* pipeline)
{
    return createObject<ITemplateDataProvider, ImageFunctions>(out, pipeline);
}

} // namespace vm
