// `vmprobe image-convert` and `vmprobe image-info`: the imaging factory
// from outside. Decoding, conversion, scaling and encoding all go through
// the imaging helper and the factory it obtains.
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_image_formats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// Pairs a short name with its pixel format GUID; the one table serves lookups in both directions.
struct NamedFormat {
    const char* name;
    GUID format;
};

const NamedFormat kFormats[] = {
    {"8bppGray", GUID_WICPixelFormat8bppGray},
    {"16bppGray", GUID_WICPixelFormat16bppGray},
    {"16bppGrayHalf", GUID_WICPixelFormat16bppGrayHalf},
    {"32bppGrayFloat", GUID_WICPixelFormat32bppGrayFloat},
    {"24bppBGR", GUID_WICPixelFormat24bppBGR},
    {"24bppRGB", GUID_WICPixelFormat24bppRGB},
    {"32bppBGR", GUID_WICPixelFormat32bppBGR},
    {"32bppBGRA", GUID_WICPixelFormat32bppBGRA},
    {"32bppPBGRA", GUID_WICPixelFormat32bppPBGRA},
    {"32bppRGB", GUID_WICPixelFormat32bppRGB},
    {"32bppRGBA", GUID_WICPixelFormat32bppRGBA},
    {"32bppPRGBA", GUID_WICPixelFormat32bppPRGBA},
    {"48bppRGB", GUID_WICPixelFormat48bppRGB},
    {"48bppBGR", GUID_WICPixelFormat48bppBGR},
    {"64bppRGBA", GUID_WICPixelFormat64bppRGBA},
    {"64bppBGRA", GUID_WICPixelFormat64bppBGRA},
    {"48bppRGBHalf", GUID_WICPixelFormat48bppRGBHalf},
    {"64bppRGBAHalf", GUID_WICPixelFormat64bppRGBAHalf},
    {"96bppRGBFloat", GUID_WICPixelFormat96bppRGBFloat},
    {"128bppRGBFloat", GUID_WICPixelFormat128bppRGBFloat},
    {"128bppRGBAFloat", GUID_WICPixelFormat128bppRGBAFloat},
};

} // namespace

// Accepts the name with or without the GUID prefix, so 24bppBGR and GUID_WICPixelFormat24bppBGR
// find the same entry. The comparison is case-sensitive, and the output is untouched on false.
bool formatByName(const char* name, GUID* format)
{
    const char* prefix = "GUID_WICPixelFormat";
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
        name += std::strlen(prefix);
    for (const NamedFormat& f : kFormats)
        if (std::strcmp(f.name, name) == 0) {
            *format = f.format;
            return true;
        }
    return false;
}

// Formats missing from the table are still reported, as a GUID in braces, so image-info has
// something to print for any format.
std::string formatName(const GUID& format)
{
    for (const NamedFormat& f : kFormats)
        if (f.format == format)
            return f.name;
    // The braced form takes 38 characters plus the terminator, which fits in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", format.Data1,
                  format.Data2, format.Data3, format.Data4[0], format.Data4[1], format.Data4[2], format.Data4[3],
                  format.Data4[4], format.Data4[5], format.Data4[6], format.Data4[7]);
    return text;
}

// Chooses the encoder container from the text after the last dot, ignoring case: out.TIFF selects
// TIFF. In dir.x/file that text is x/file, which matches nothing, so the path is refused.
bool containerForPath(const std::string& path, GUID* container)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const struct {
        const char* ext;
        GUID container;
    } kContainers[] = {{"png", GUID_ContainerFormatPng},  {"jpg", GUID_ContainerFormatJpeg},
                       {"jpeg", GUID_ContainerFormatJpeg}, {"tif", GUID_ContainerFormatTiff},
                       {"tiff", GUID_ContainerFormatTiff}, {"bmp", GUID_ContainerFormatBmp},
                       {"jxr", GUID_ContainerFormatWmp},  {"wdp", GUID_ContainerFormatWmp}};
    for (const auto& c : kContainers)
        if (ext == c.ext) {
            *container = c.container;
            return true;
        }
    return false;
}

namespace {

int fail(const char* command, const char* what, const char* path, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe %s: %s %s: 0x%08X\n", command, what, path, static_cast<unsigned>(hr));
    return 1;
}

// Writes one frame in the order WIC requires: options go into the bag before Initialize, size and
// pixel format follow it, and pixels come last. Each failure returns at once, so the commits run
// only after a complete write. A negative quality means that none was requested.
HRESULT encodeToFile(vm::ImagingHelper& helper, const char16_t* path, const GUID& container, IWICBitmapSource* source,
                     float quality)
{
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(helper.createImageFileEncoder(path, container, encoder.put()));
    Holder<IWICBitmapFrameEncode> frame;
    Holder<IPropertyBag2> bag;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), bag.put()));
    if (quality >= 0.0f) {
        // ImageQuality is a WIC encoder option that takes a float (VT_R4) from 0 to 1. If the bag
        // refuses it, the whole encode fails rather than going on without the setting.
        PROPBAG2 option{};
        option.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = quality;
        VM_RETURN_IF_FAILED(bag->Write(1, &option, &value));
    }
    VM_RETURN_IF_FAILED(frame->Initialize(bag.get()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    VM_RETURN_IF_FAILED(frame->SetSize(width, height));
    GUID format;
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    // SetPixelFormat works in both directions: it takes the wanted format and replaces it with the
    // one the encoder will use. A copy is passed so that the source format stays intact.
    GUID answer = format;
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&answer));
    Holder<IWICBitmapSource> input;
    // Converts to the encoder's answer rather than the source format, since WriteSource must
    // deliver pixels in the format the frame settled on.
    VM_RETURN_IF_FAILED(vm::convertToPixelFormat(answer, source, input.put()));
    VM_RETURN_IF_FAILED(frame->WriteSource(input.get(), nullptr));
    // The frame has to be committed before the encoder, whose own commit finishes the file.
    VM_RETURN_IF_FAILED(frame->Commit());
    return encoder->Commit();
}

} // namespace

int runImageInfo(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe image-info FILE\n", stderr);
        return 2;
    }
    vm::ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    const std::u16string path = widePath(argv[1]);
    HRESULT hr = helper.openImageFrame(path.c_str(), frame.put());
    if (FAILED(hr))
        return fail("image-info", "cannot decode", argv[1], hr);
    std::uint32_t width = 0, height = 0;
    GUID format;
    // The assignments inside the condition keep the code of whichever call failed, and the second
    // call is skipped if the first fails.
    if (FAILED(hr = frame->GetSize(&width, &height)) || FAILED(hr = frame->GetPixelFormat(&format)))
        return fail("image-info", "cannot read the frame of", argv[1], hr);
    std::printf("%u %u %s\n", width, height, formatName(format).c_str());
    return 0;
}

int runImageConvert(int argc, char** argv)
{
    const char* usage = "usage: vmprobe image-convert IN OUT [--format GUIDNAME] [--quality Q] "
                        "[--size WxH [--mode nearest|linear|cubic|fant]]\n";
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    bool haveFormat = false, haveSize = false;
    GUID format{};
    // Negative stands for no --quality option. encodeToFile then writes no quality property and
    // the encoder keeps its default.
    float quality = -1.0f;
    std::uint32_t width = 0, height = 0;
    // Takes effect only together with --size; without it no scaler is created.
    WICBitmapInterpolationMode mode = WICBitmapInterpolationModeFant;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option here takes a value, so the loop consumes arguments in pairs and a lone last
        // one is refused.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vmprobe image-convert: %s needs a value\n%s", argv[i], usage);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--format") {
            if (!formatByName(value, &format)) {
                std::fprintf(stderr, "vmprobe image-convert: unknown pixel format %s\n", value);
                return 2;
            }
            haveFormat = true;
        } else if (option == "--quality") {
            char* end = nullptr;
            quality = std::strtof(value, &end);
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too.
            if (!end || *end || !(quality >= 0.0f && quality <= 1.0f)) {
                std::fprintf(stderr, "vmprobe image-convert: quality must lie in 0..1, not %s\n", value);
                return 2;
            }
        } else if (option == "--size") {
            unsigned w = 0, h = 0;
            char tail = 0;
            // The extra %c detects trailing text: 640x480 fills two fields and passes, 640x480px
            // fills three and 640 just one, and both of those are refused.
            if (std::sscanf(value, "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0) {
                std::fprintf(stderr, "vmprobe image-convert: size must be WxH, not %s\n", value);
                return 2;
            }
            width = w;
            height = h;
            haveSize = true;
        } else if (option == "--mode") {
            const std::string m = value;
            if (m == "nearest")
                mode = WICBitmapInterpolationModeNearestNeighbor;
            else if (m == "linear")
                mode = WICBitmapInterpolationModeLinear;
            else if (m == "cubic")
                mode = WICBitmapInterpolationModeCubic;
            else if (m == "fant")
                mode = WICBitmapInterpolationModeFant;
            else {
                std::fprintf(stderr, "vmprobe image-convert: unknown mode %s\n", value);
                return 2;
            }
        } else {
            // The index already points at the value, so the option name is one position back.
            std::fprintf(stderr, "vmprobe image-convert: unknown option %s\n%s", argv[i - 1], usage);
            return 2;
        }
    }
    GUID container;
    // Settled before the input is opened, so an unsupported output extension ends the command
    // without decoding anything.
    if (!containerForPath(out, &container)) {
        std::fprintf(stderr, "vmprobe image-convert: no encoder for the extension of %s\n", out);
        return 2;
    }

    vm::ImagingHelper helper;
    Holder<IWICBitmapSource> image;
    const std::u16string inPath = widePath(in);
    HRESULT hr = helper.openImageFrame(inPath.c_str(), image.put());
    if (FAILED(hr))
        return fail("image-convert", "cannot decode", in, hr);
    // Conversion runs before scaling, so the interpolation works on pixels in the requested
    // format. The encoder may still answer with another format, and encodeToFile then converts
    // once more.
    if (haveFormat) {
        Holder<IWICBitmapSource> converted;
        if (FAILED(hr = vm::convertToPixelFormat(format, image.get(), converted.put())))
            return fail("image-convert", "cannot convert", in, hr);
        image = converted;
    }
    if (haveSize) {
        Holder<IWICBitmapScaler> scaler;
        if (FAILED(hr = helper.createBitmapScaler(scaler.put())) ||
            FAILED(hr = scaler->Initialize(image.get(), width, height, mode)))
            return fail("image-convert", "cannot scale", in, hr);
        // A scaler is itself a bitmap source and takes the place of the image. retain keeps it
        // beyond this block, where its own holder goes out of scope.
        image.retain(scaler.get());
    }
    const std::u16string outPath = widePath(out);
    // The size is not passed on: encodeToFile asks the source, which reports the scaled dimensions
    // when a scaler is in place.
    if (FAILED(hr = encodeToFile(helper, outPath.c_str(), container, image.get(), quality)))
        return fail("image-convert", "cannot write", out, hr);
    return 0;
}

} // namespace vmprobe
