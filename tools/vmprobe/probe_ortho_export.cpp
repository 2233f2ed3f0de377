// vmprobe ortho-export: the three ortho writers (GeoTIFF, KML/KMZ tile
// pyramid, layer image) run on a loaded projection.
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/ortho/kml_export.h"
#include "applications/ortho/ortho_geotiff_export.h"
#include "applications/ortho/ortho_layer_images.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_ortho.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The handlers return through here, which ends their output with one result line. Success codes
// other than S_OK also give exit code 0.
int finish(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}

// The whole text has to be a number: an empty string or "12px" is refused. out is written even
// then, so callers must look at the return value first.
bool readNumber(const char* text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && !*end;
}

bool readCount(const char* text, std::uint32_t* out)
{
    double v = 0;
    // The range is checked before the conversion to an integer. Comparing with the converted value
    // then catches fractions: 256 passes, while 2.5 becomes 2 and is refused.
    if (!readNumber(text, &v) || v < 0 || v > 4294967295.0 || v != static_cast<double>(static_cast<std::uint64_t>(v)))
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// argv[3] is the kind, argv[4] the output path, and options follow from argv[5].
int geotiff(vm::IOrthoProjection* projection, int argc, char** argv)
{
    if (argc < 5)
        return finish(E_INVALIDARG);
    const std::string kind = argv[3];
    std::uint32_t mode = 0;
    if (kind == "colour")
        mode = vm::kTiffModeColour;
    else if (kind == "elevation")
        mode = vm::kTiffModeProjectionElevation;
    else if (kind == "elevation-world")
        mode = vm::kTiffModeWorldElevation;
    else
        return finish(E_INVALIDARG);
    // LZW applies when --compression is absent. If the option is repeated, the last one wins.
    std::uint32_t compression = vm::kTiffCompressionLzw;
    bool bigTiff = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--compression" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "none")
                compression = vm::kTiffCompressionNone;
            else if (name == "lzw")
                compression = vm::kTiffCompressionLzw;
            else if (name == "deflate")
                compression = vm::kTiffCompressionDeflate;
            else
                return finish(E_INVALIDARG);
        } else if (option == "--bigtiff") {
            bigTiff = true;
        } else {
            return finish(E_INVALIDARG);
        }
    }
    Holder<IWICBitmapSource> source;
    // Both elevation modes read the same depth source; the difference between them is made by the
    // mode passed to the writer.
    HRESULT hr = mode == vm::kTiffModeColour ? vm::createOrthoColorSource(projection, source.put())
                                             : vm::createOrthoDepthSource(projection, source.put());
    // Stays false when the source cannot be created, so the georeferenced line is printed with 0
    // and still comes before the result line.
    bool georeferenced = false;
    if (SUCCEEDED(hr))
        hr = vm::exportOrthoToGeoTiff(mode, compression, source.get(), vm::utf8ToUtf16(argv[4]).c_str(), bigTiff,
                                      nullptr, &georeferenced);
    std::printf("georeferenced %d\n", georeferenced ? 1 : 0);
    return finish(hr);
}

int kml(vm::IOrthoProjection* projection, bool kmz, int argc, char** argv)
{
    if (argc < 4)
        return finish(E_INVALIDARG);
    // settings keeps only a pointer to this text, so the string must live until the export has
    // run.
    const std::u16string output = vm::utf8ToUtf16(argv[3]);
    vm::KmlExportSettings settings;
    settings.outputPath = output.c_str();
    settings.kmz = kmz;
    bool depth = false;
    // Each control point keeps a pointer into one of these strings. A deque does not move its
    // elements on push_back; a vector could, and short strings stored inside the moved objects
    // would leave the pointers dangling.
    std::deque<std::u16string> names;
    std::vector<vm::KmlGroundControlPoint> gcps;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--tile" && i + 1 < argc) {
            if (!readCount(argv[++i], &settings.tileSize))
                return finish(E_INVALIDARG);
        } else if (option == "--format" && i + 1 < argc) {
            const std::string format = argv[++i];
            // Container format and file extension are set together so that they cannot disagree.
            if (format == "jpg") {
                settings.containerFormat = GUID_ContainerFormatJpeg;
                settings.extension = u"jpg";
            } else if (format == "png") {
                settings.containerFormat = GUID_ContainerFormatPng;
                settings.extension = u"png";
            } else {
                return finish(E_INVALIDARG);
            }
        } else if (option == "--quality" && i + 1 < argc) {
            double q = 0;
            // -1 is accepted besides 0 to 100. Fractions are cut off by the cast, 87.9 becoming
            // 87.
            if (!readNumber(argv[++i], &q) || q < -1 || q > 100)
                return finish(E_INVALIDARG);
            settings.quality = static_cast<std::int32_t>(q);
        } else if (option == "--layer" && i + 1 < argc) {
            const std::string layer = argv[++i];
            if (layer != "colour" && layer != "depth")
                return finish(E_INVALIDARG);
            depth = layer == "depth";
        } else if (option == "--gcp" && i + 4 < argc) {
            vm::KmlGroundControlPoint p{};
            if (!readNumber(argv[i + 1], &p.longitude) || !readNumber(argv[i + 2], &p.latitude) ||
                !readNumber(argv[i + 3], &p.altitude))
                return finish(E_INVALIDARG);
            names.push_back(vm::utf8ToUtf16(argv[i + 4]));
            p.name = names.back().c_str();
            gcps.push_back(p);
            i += 4;
        } else {
            return finish(E_INVALIDARG);
        }
    }
    // Taken after the loop because push_back may move the vector's storage. Without points the
    // pointer is null and the count 0.
    settings.gcps = gcps.empty() ? nullptr : gcps.data();
    settings.gcpCount = static_cast<std::uint32_t>(gcps.size());
    Holder<IWICBitmapSource> raster;
    Holder<IWICBitmapSource> coloured;
    HRESULT hr = depth ? vm::createOrthoDepthSource(projection, raster.put())
                       : vm::createOrthoColorSource(projection, raster.put());
    // A depth export passes two sources, the depths and the depth layer's image. For a colour
    // export coloured stays empty and the writer gets null.
    if (SUCCEEDED(hr) && depth)
        hr = vm::createOrthoLayerSource(projection, vm::kLayerImageDepth, coloured.put());
    if (SUCCEEDED(hr))
        hr = vm::exportOrthoToKml(settings, raster.get(), coloured.get(), nullptr);
    return finish(hr);
}

int image(vm::IOrthoProjection* projection, int argc, char** argv)
{
    if (argc < 5)
        return finish(E_INVALIDARG);
    const std::string kind = argv[3];
    std::uint32_t layer = 0;
    if (kind == "colour")
        layer = vm::kLayerImageColour;
    else if (kind == "depth")
        layer = vm::kLayerImageDepth;
    else if (kind == "altitude")
        layer = vm::kLayerImageAltitude;
    else
        return finish(E_INVALIDARG);
    std::uint32_t box[2] = {0, 0};
    bool haveBox = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        // Both counts are read inside the condition, so a bad or missing one ends in the same
        // error as an unknown option.
        if (option == "--box" && i + 2 < argc && readCount(argv[i + 1], &box[0]) && readCount(argv[i + 2], &box[1])) {
            haveBox = true;
            i += 2;
        } else {
            return finish(E_INVALIDARG);
        }
    }
    // The box has no default size; leaving it out is an error.
    if (!haveBox)
        return finish(E_INVALIDARG);
    return finish(vm::saveOrthoLayerImage(projection, layer, vm::utf8ToUtf16(argv[4]).c_str(), box[0], box[1]));
}

} // namespace

int runOrthoExport(int argc, char** argv)
{
    if (argc < 3)
        return finish(E_INVALIDARG);
    const std::string writer = argv[2];
    // Checked before loading, so an unknown writer is refused without opening the source.
    if (writer != "geotiff" && writer != "kml" && writer != "kmz" && writer != "image")
        return finish(E_INVALIDARG);
    // Owns the projection together with the cache and session it reads from. The handlers below
    // get a plain pointer, so loaded must live until they return.
    LoadedOrtho loaded;
    const HRESULT hr = loadOrthoSource(argv[1], loaded);
    if (FAILED(hr)) {
        // Keeps the geotiff output in the same shape when loading fails: the georeferenced line
        // first, then the result.
        if (writer == "geotiff")
            std::printf("georeferenced 0\n");
        return finish(hr);
    }
    if (writer == "geotiff")
        return geotiff(loaded.projection.get(), argc, argv);
    if (writer == "image")
        return image(loaded.projection.get(), argc, argv);
    // Only kml and kmz are left here. They share one handler and differ in the flag.
    return kml(loaded.projection.get(), writer == "kmz", argc, argv);
}

} // namespace vmprobe
