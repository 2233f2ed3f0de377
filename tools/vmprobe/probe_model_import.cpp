// model-import and geotiff-write: the model exchange library's OBJ
// importer and GeoTIFF writer driven through its exports.
#include "applications/core/base/object_model.h"
#include "libraries/importexport/include/importexport.h"
#include "libraries/importexport/testing/ortho_stand_ins.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

using Orvanta::ImportExport::CreateReconstructionImporterFbx;
using Orvanta::ImportExport::CreateReconstructionImporterObj;
using Orvanta::ImportExport::ExportOrthoProjectionToTiff;
using Orvanta::ImportExport::TiffExportParameterBag;
using Orvanta::ImportExport::TiffExportPointerBag;
using Orvanta::ModelImport::IReconstructionImporter;
using Orvanta::ModelImport::isObjImportPath;

// Any success code gives exit code 0, so S_FALSE counts as success as well as S_OK; a failure
// gives 1. Bad arguments leave through usage() or a direct return with 2, which keeps the two
// kinds of failure apart for a calling script.
int finish(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}

// Prints the importer's arrays; the FBX importer's result has the same
// shape, so nothing here depends on the importer.
HRESULT printResult(IReconstructionImporter* r)
{
    // n and the three pointers are reused from one getter to the next, so an array has to be
    // printed before the following call overwrites them. The pointers are read in place and not
    // freed here.
    std::uint64_t n = 0;
    const double* d = nullptr;
    const float* f = nullptr;
    const std::int32_t* i = nullptr;
    HRESULT hr = r->GetVertices(&n, &d);
    // n counts vertices, not doubles, so vertex k sits at d[3k] to d[3k + 2]; vertex 2 is d[6],
    // d[7], d[8]. Testing hr in the loop condition keeps n and d from being used after a failed
    // getter. Seventeen significant digits let a double be read back exactly, as nine do for the
    // floats below.
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("v %.17g %.17g %.17g\n", d[3 * k], d[3 * k + 1], d[3 * k + 2]);
    // From here on a getter runs only if the ones before it succeeded. The first failure therefore
    // skips the remaining sections and is the code returned, while the rows printed so far stay in
    // the output.
    if (SUCCEEDED(hr))
        hr = r->GetVertexColors(&n, &f);
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("c %.9g %.9g %.9g %.9g\n", f[4 * k], f[4 * k + 1], f[4 * k + 2], f[4 * k + 3]);
    if (SUCCEEDED(hr))
        hr = r->GetNormals(&n, &f);
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("n %.9g %.9g %.9g %.9g\n", f[4 * k], f[4 * k + 1], f[4 * k + 2], f[4 * k + 3]);
    if (SUCCEEDED(hr))
        hr = r->GetTexCoords(&n, &d);
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("uv %.17g %.17g\n", d[2 * k], d[2 * k + 1]);
    if (SUCCEEDED(hr))
        hr = r->GetTriangles(&n, &i);
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("tri %d %d %d\n", i[3 * k], i[3 * k + 1], i[3 * k + 2]);
    if (SUCCEEDED(hr))
        hr = r->GetTexCoordTriangles(&n, &i);
    // Texture coordinate triangles have four integers per row, where the plain and normal
    // triangles have three. A stride of 3 here would shift the rows from the second one on.
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("ttri %d %d %d %d\n", i[4 * k], i[4 * k + 1], i[4 * k + 2], i[4 * k + 3]);
    if (SUCCEEDED(hr))
        hr = r->GetNormalTriangles(&n, &i);
    for (std::uint64_t k = 0; SUCCEEDED(hr) && k < n; ++k)
        std::printf("ntri %d %d %d\n", i[3 * k], i[3 * k + 1], i[3 * k + 2]);
    for (std::uint32_t k = 0; SUCCEEDED(hr) && k < r->GetTextureCount(); ++k)
        std::printf("texture %s\n", vm::utf16ToUtf8(r->GetTextureName(k)).c_str());
    return hr;
}

class PrintingSampler final : public vm::ComObject<PrintingSampler, vm::IOrthoSampler> {
public:
    // Public because the --matrix option writes straight into inner.matrix before the export
    // starts.
    vm::importexport::testing::StandInSampler inner;
    HRESULT GetExportMatrix(std::uint32_t centre, std::uint32_t axes, vm::Matrix4* out) override
    {
        // Printed before forwarding, so the request shows up even when the inner call fails.
        std::printf("transform kind %u\n", axes);
        return inner.GetExportMatrix(centre, axes, out);
    }
    HRESULT PixelToExport(std::uint32_t c, std::uint32_t a, const vm::Vector3& in, vm::Vector3* out) override
    {
        return inner.PixelToExport(c, a, in, out);
    }
    vm::Vector3 WorldToPixel(const vm::Vector3& in) override { return inner.WorldToPixel(in); }
    vm::Vector3 PixelToWorld(const vm::Vector3& in) override { return inner.PixelToWorld(in); }
    HRESULT GetPixelSize(double* x, double* y) override { return inner.GetPixelSize(x, y); }
    HRESULT LocalToSource(const vm::Vector3& in, vm::Vector3* out) override { return inner.LocalToSource(in, out); }
    HRESULT SourceToLocal(const vm::Vector3& in, vm::Vector3* out) override { return inner.SourceToLocal(in, out); }
    vm::Vector3 SourceToPixel(const vm::Vector3& in) override { return inner.SourceToPixel(in); }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override { return inner.GetCoordinateSystem(out); }
};

// Succeeds only if the whole string is a number: end == text catches an empty or non-numeric
// string, and *end catches a tail as in "1.5x". *out is written even on failure, so a caller has
// to give up on false, as the option loop does.
bool number(const char* text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == 0;
}

// Parses in long long and then narrows, so "2147483648" is refused instead of wrapping. A number
// too long even for long long is clamped by strtoll to its limit, which the same range test
// refuses. *out is untouched on failure.
bool integer(const char* text, std::int32_t* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Returns the exit code as well as printing, so the option loop can leave with a single return
// statement.
int usage()
{
    std::fprintf(stderr, "usage: vmprobe geotiff-write OUT --mode M --size W H [options] (see --help)\n");
    return 2;
}

} // namespace

int runModelImport(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmprobe model-import FILE\n");
        return 2;
    }
    const std::u16string path = vm::utf8ToUtf16(argv[1]);
    vm::Holder<IReconstructionImporter> result;
    // The path alone picks the importer, and whatever is not recognised as OBJ goes to the FBX
    // one. Both fill the same interface, so the printing below is shared.
    HRESULT hr = isObjImportPath(path.c_str()) ? CreateReconstructionImporterObj(path.c_str(), nullptr, result.put())
                                               : CreateReconstructionImporterFbx(path.c_str(), nullptr, result.put());
    if (SUCCEEDED(hr))
        hr = printResult(result.get());
    return finish(hr);
}

int runGeoTiffWrite(int argc, char** argv)
{
    // argv[1] is the output path and options start at argv[2]. Whether mode and size were given
    // can be checked only after the loop, since options come in any order.
    if (argc < 2)
        return usage();
    TiffExportParameterBag params{};
    // The default strip height, which --rows-per-strip replaces. The other parameters start at
    // zero from the empty braces.
    params.rowsPerStrip = 256;
    // Zero is a usable mode, so the value alone can't tell "not given" from "given as 0"; these
    // flags can.
    bool haveMode = false;
    bool haveSize = false;
    vm::importexport::testing::StandInProjection projection;
    vm::importexport::testing::StandInRaster raster;
    PrintingSampler sampler;
    // The three objects live on the stack and must never be deleted through their reference count.
    // The extra reference taken here is not released in this function, so balanced AddRef and
    // Release pairs during the export can't bring the count down to zero.
    projection.AddRef();
    raster.AddRef();
    sampler.AddRef();
    for (int a = 2; a < argc; ++a) {
        const std::string option = argv[a];
        // The number of arguments after the option itself. With argc 6 and --size at index 3, left
        // is 2, just enough for argv[4] and argv[5].
        const int left = argc - a - 1;
        bool ok = true;
        if (option == "--mode" && left >= 1) {
            ok = integer(argv[++a], &params.mode);
            haveMode = true;
        } else if (option == "--size" && left >= 2) {
            ok = integer(argv[a + 1], &params.width) && integer(argv[a + 2], &params.height);
            a += 2;
            haveSize = true;
        } else if (option == "--compression" && left >= 1) {
            ok = integer(argv[++a], &params.compression);
        } else if (option == "--bigtiff") {
            params.bigTiff = 1;
        } else if (option == "--rows-per-strip" && left >= 1) {
            ok = integer(argv[++a], &params.rowsPerStrip);
        } else if (option == "--geo" && left >= 6) {
            // Stops at the first bad number, and the !ok test after the chain then ends the run.
            for (int k = 0; ok && k < 6; ++k)
                ok = number(argv[++a], &params.geoTransform[k]);
        } else if (option == "--proj4" && left >= 1) {
            projection.georeferenced = true;
            projection.definition = vm::utf8ToUtf16(argv[++a]);
        } else if (option == "--sampling" && left >= 1) {
            ok = number(argv[++a], &projection.depth);
        } else if (option == "--matrix" && left >= 16) {
            for (int k = 0; ok && k < 16; ++k)
                ok = number(argv[++a], &sampler.inner.matrix.m[k]);
        } else {
            // Reached by an unknown option and also by a known one with too few values behind it,
            // because the left tests above then fail.
            ok = false;
        }
        if (!ok)
            return usage();
    }
    if (!haveMode || !haveSize)
        return usage();
    // A negative size becomes 0 before the unsigned cast, which would otherwise turn -1 into
    // 4294967295. params keeps the number as typed, so the exporter still receives the negative
    // size.
    raster.width = static_cast<std::uint32_t>(std::max(params.width, 0));
    raster.height = static_cast<std::uint32_t>(std::max(params.height, 0));
    if (params.mode == 0) {
        // Mode 0 gets four separate bytes per pixel, computed from the position so that a swapped
        // or shifted pixel shows. Pixel (5, 3) gives 5, 3, 6, 255. The fourth byte is 0 where x +
        // y is a multiple of 7, as at (3, 4).
        raster.pixel = [](std::uint32_t x, std::uint32_t y, unsigned char out[4]) {
            out[0] = static_cast<unsigned char>(x & 255);
            out[1] = static_cast<unsigned char>(y & 255);
            out[2] = static_cast<unsigned char>((x ^ y) & 255);
            out[3] = (x + y) % 7 == 0 ? 0 : 255;
        };
    } else {
        // Other modes get one float in the same four bytes. NaN is planted where x * y leaves 3
        // modulo 97, as at (1, 3) or (10, 10); the product is taken in 64 bits so that it can't
        // wrap. Elsewhere (4, 2) gives -9.5. The subtraction is done in double, because unsigned x
        // - y would wrap when y is larger.
        raster.pixel = [](std::uint32_t x, std::uint32_t y, unsigned char out[4]) {
            const float v = (static_cast<std::uint64_t>(x) * y) % 97 == 3
                                ? std::nanf("")
                                : static_cast<float>((static_cast<double>(x) - static_cast<double>(y)) * 0.25 - 10.0);
            // Copies the bit pattern, since out is a plain byte array with no promise of float
            // alignment.
            std::memcpy(out, &v, 4);
        };
    }
    // Holds bare addresses of the stack objects, so those have to outlive the export call.
    TiffExportPointerBag bag{&projection, &raster, &sampler, nullptr};
    bool georeferenced = false;
    const std::u16string out = vm::utf8ToUtf16(argv[1]);
    const HRESULT hr = ExportOrthoProjectionToTiff(&bag, &params, out.c_str(), &georeferenced);
    // Printed whatever the export returned; the flag starts as false, so there is a defined value
    // to print after an early failure.
    std::printf("georeferenced %s\n", georeferenced ? "true" : "false");
    return finish(hr);
}

} // namespace vmprobe
