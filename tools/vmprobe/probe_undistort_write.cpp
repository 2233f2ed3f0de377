// vmprobe undistort-write IN OUT --code HEX --intrinsics ... [undistort options] --file-format NAME
//
// The options and defaults of `undistort`; the source is made by format
// code through createUndistortedSource and written by writeImageInStrips
// into the container of OUT's extension with the named pixel format.
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_image_formats.h"
#include "tools/vmprobe/probe_undistort.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Ends a run that failed after its arguments were accepted: the HRESULT goes to stderr in hex and
// the exit code is 1, while argument errors return 2.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe undistort-write: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

} // namespace

// The whole command line is checked before the input image is opened, so an argument error (2)
// leaves no output behind. Failures in decoding, creating the source or writing return 1 through
// fail.
int runUndistortWrite(int argc, char** argv)
{
    // --file-format is this command's own; everything else is `undistort`'s.
    std::vector<const char*> rest;
    const char* fileFormatName = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file-format") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vmprobe undistort-write: --file-format needs a value\n");
                return 2;
            }
            // The increment consumes the value as well, so neither word reaches the undistort
            // parser. If the option is repeated, the last name wins.
            fileFormatName = argv[++i];
            continue;
        }
        rest.push_back(argv[i]);
    }
    UndistortOptions options;
    std::string error;
    if (!parseUndistortArguments(int(rest.size()), rest.data(), options, error)) {
        std::fprintf(stderr, "vmprobe undistort-write: %s\n", error.c_str());
        return 2;
    }
    GUID fileFormat{}, container{};
    // The null test comes first because formatByName must not be asked about a name that was never
    // given.
    if (!fileFormatName || !formatByName(fileFormatName, &fileFormat)) {
        std::fprintf(stderr, "vmprobe undistort-write: --file-format needs a known pixel format name\n");
        return 2;
    }
    if (!containerForPath(options.out, &container)) {
        std::fprintf(stderr, "vmprobe undistort-write: no encoder for the extension of %s\n", options.out.c_str());
        return 2;
    }
    if (options.in == "none") {
        std::fprintf(stderr, "vmprobe undistort-write: IN must be an image\n");
        return 2;
    }
    // Bytes per pixel of the chosen format: 4 for format 0, 16 for format 2, 6 for format 7 and 8
    // for the others. The --back value takes two hex digits per byte, so format 7 wants 12 digits
    // and format 2 wants 32.
    const std::uint32_t bpp = options.format == 0 ? 4 : options.format == 2 ? 16 : options.format == 7 ? 6 : 8;
    // Sixteen bytes hold the widest pixel chosen above; narrower formats use only the first bpp
    // bytes.
    alignas(16) std::uint8_t back[16];
    if (!parseBackValue(options.backHex, bpp, back)) {
        std::fprintf(stderr, "vmprobe undistort-write: --back needs %u hex digits\n", 2 * bpp);
        return 2;
    }

    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> image;
    HRESULT hr = helper.openImageFrame(widePath(options.in).c_str(), image.put());
    if (FAILED(hr))
        return fail(("cannot decode " + options.in).c_str(), hr);
    vm::Holder<vm::IUndistortedBitmapSource> source;
    // The source size is passed only when it was given; null stands for its absence.
    hr = vm::createUndistortedSource(options.format, image.get(), options.code, &options.intrinsics, options.fit,
                                     options.resolution, options.principal, source.put(),
                                     options.haveSourceSize ? options.sourceSize : nullptr);
    if (FAILED(hr))
        return fail("cannot create the undistorted source", hr);
    // Settings are applied only for options that were given, so the others stay as
    // createUndistortedSource left them. They must come before the write, which reads its pixels
    // from this source.
    if (options.haveSize)
        source->SetOutputSize(options.size[0], options.size[1]);
    if (options.haveCutOut)
        source->SetCutOut(options.cutOut);
    if (options.haveScale)
        source->SetScale(options.scale);
    if (options.haveMaxPixels)
        source->SetMaxPixels(options.maxPixels);
    hr = vm::writeImageInStrips(source.get(), widePath(options.out).c_str(), container, fileFormat, back);
    if (FAILED(hr))
        return fail("cannot write the image", hr);
    std::uint32_t width = 0, height = 0;
    // Asked after the settings are in place, so the printed size reflects any output size,
    // cut-out, scale or pixel limit.
    source->GetSize(&width, &height);
    std::printf("size %u %u\n", width, height);
    return 0;
}

} // namespace vmprobe
