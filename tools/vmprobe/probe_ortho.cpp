// vmprobe ortho-fixture, ortho-read and ortho-sampler: orthographic
// projections without a model. `ortho-fixture` paints the colour and depth
// blocks of every tile from a generated pattern and builds the projection
// through the layer builder; `ortho-read` copies a rectangle of one layer's
// raster source (of the first ortho document of a project, or the one
// `--document` names); `ortho-sampler` answers the sampler's questions.
#include "tools/vmprobe/probe_ortho.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Puts the readable message on stderr and the bare result code on stdout, where scripts can
// compare it. Returns the exit code, so callers can write `return fail(...)`.
int fail(const char* command, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe %s: %s failed (0x%08X)\n", command, what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// The finalizer of MurmurHash3. Its xor-shifts and odd multiplications can each be undone, so
// different inputs give different outputs; 0 stays 0.
std::uint32_t fmix32(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v;
}

// Computes a pixel from its position in the whole raster and nothing else, so the blocks can be
// painted in any order and still join without seams.
struct FixturePattern {
    std::uint32_t width;
    bool noise;
    bool flat = false; // depth 0 and mid grey everywhere, no holes
    // Splits the raster into cells 97 wide and 61 high and drops the diagonals where column plus
    // row leaves 3 modulo 7. Pixel (300, 0) lies in column 3, row 0 and is a hole. Both layers ask
    // this function, so their holes coincide.
    bool hole(std::uint32_t x, std::uint32_t y) const { return !flat && (x / 97 + y / 61) % 7 == 3; }
    std::uint32_t colour(std::uint32_t x, std::uint32_t y) const
    {
        if (flat)
            return 0xFF808080u;
        if (hole(x, y))
            return 0;
        // Hashes the running pixel index, so the whole word, alpha included, is noise. Changing
        // the raster width changes the picture, because the index depends on it.
        if (noise)
            return fmix32(0x9E3779B1u * (x + width * y));
        // Blue and green hold the position inside a 256-pixel square and red numbers the square,
        // so a misplaced block shows. Pixel (300, 520) gives red 1 + 16 * 2 = 33, green 8, blue
        // 44, that is 0xFF21082C. Red numbers repeat once a raster is more than 16 squares wide.
        const std::uint32_t r = (x / 256 + 16 * (y / 256)) % 256;
        return 0xFF000000u | (r << 16) | ((y % 256) << 8) | (x % 256);
    }
    float depth(std::uint32_t x, std::uint32_t y) const
    {
        if (flat)
            return 0.0f;
        // Holes take the most negative finite float. Elsewhere the depth is a slanted plane,
        // computed in double and narrowed once: pixel (100, 50) gives 0.1 - 0.1 + 0.25 = 0.25.
        return hole(x, y) ? -3.4028235e38f : static_cast<float>(0.001 * x - 0.002 * y + 0.25);
    }
};

// Reads the n values after the option at argv[i] and moves i to the last of them, so the caller's
// ++i lands on the next option. On failure i is unchanged, but out may already hold some of the
// values.
bool parseNumbers(int argc, char** argv, int& i, int n, double* out)
{
    if (i + n >= argc)
        return false;
    for (int k = 0; k < n; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(argv[i + 1 + k], &end);
        // Refuses both a token without a number and one with text after it, such as "12px".
        if (end == argv[i + 1 + k] || *end)
            return false;
    }
    i += n;
    return true;
}

// The upper limit keeps the later casts to 32 bits exact. NaN fails the comparisons and is refused
// too.
bool positiveInteger(double v) { return v >= 1 && v <= 1e9 && std::floor(v) == v; }

std::u16string wide(const std::string& text) { return vm::utf8ToUtf16(text); }

HRESULT entryPath(vm::IFileDiskCache* cache, std::uint32_t code, IUnknown* key, std::string& out)
{
    char16_t name[1024];
    VM_RETURN_IF_FAILED(cache->getFileName(code, key, 0, false, 1024, name));
    out = vm::utf16ToUtf8(name);
    return S_OK;
}

// Works in a fixed order: check the options, open the cache, build the layers into it, save the
// projection, ask for the entry names, then let go of both. The success lines are printed last, so
// output that starts with "projection" means the cache was closed without an error.
int fixture(int argc, char** argv)
{
    const char* command = "ortho-fixture";
    if (argc < 2)
        return fail(command, "arguments", E_INVALIDARG);
    const std::string out = argv[1];
    double size[2] = {0, 0}, tile[2] = {0, 0}, block[2] = {2048, 1024}, centre[3] = {0, 0, 0};
    double pixel = 1, depth = 10;
    bool noise = false, flat = false, haveSize = false, haveTile = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        bool ok = true;
        if (option == "--size")
            ok = haveSize = parseNumbers(argc, argv, i, 2, size);
        else if (option == "--tile")
            ok = haveTile = parseNumbers(argc, argv, i, 2, tile);
        else if (option == "--block")
            ok = parseNumbers(argc, argv, i, 2, block);
        else if (option == "--centre")
            ok = parseNumbers(argc, argv, i, 3, centre);
        else if (option == "--pixel")
            ok = parseNumbers(argc, argv, i, 1, &pixel);
        else if (option == "--depth")
            ok = parseNumbers(argc, argv, i, 1, &depth);
        else if (option == "--pattern" && i + 1 < argc) {
            const std::string p = argv[++i];
            // "checker" sets neither flag, which is also the default. When the option is repeated,
            // the last one counts, since both flags are assigned anew.
            ok = p == "checker" || p == "noise" || p == "flat";
            noise = p == "noise";
            flat = p == "flat";
        } else
            ok = false;
        if (!ok)
            return fail(command, "option", E_INVALIDARG);
    }
    // Size and tile have no usable default and must be given. The negated comparisons on pixel and
    // depth also refuse NaN, which `pixel <= 0` would let through.
    if (!haveSize || !haveTile || !positiveInteger(size[0]) || !positiveInteger(size[1]) || !positiveInteger(tile[0]) ||
        !positiveInteger(tile[1]) || !positiveInteger(block[0]) || !positiveInteger(block[1]) || !(pixel > 0) ||
        !(depth > 0))
        return fail(command, "arguments", E_INVALIDARG);

    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    Holder<vm::IFileDiskCache> cache;
    HRESULT hr = openFixtureCache(out, cache.put());
    if (FAILED(hr))
        return fail(command, "cache", hr);

    std::mt19937_64 random(std::random_device{}());
    vm::OrthoProjectionRecord record;
    vm::OrthoProjectionHeader& h = record.header;
    h.tileWidth = static_cast<std::uint32_t>(tile[0]);
    h.tileHeight = static_cast<std::uint32_t>(tile[1]);
    // Drawn anew on each run, so two fixtures made with the same options have the same pixels but
    // different ids.
    h.projectionId = randomGuid(random);
    h.rotation = vm::Matrix3::identity();
    h.similarity = vm::SimilarityTransform::identity();
    // The second axis points along negative y, so going down the raster rows lowers the world y
    // coordinate.
    const vm::Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    const auto width = static_cast<std::uint32_t>(size[0]), height = static_cast<std::uint32_t>(size[1]);
    vm::buildOrthoFrame({centre[0], centre[1], centre[2]}, rows, width, height, pixel, pixel, h.frame);
    h.frame.width = width;
    h.frame.height = height;
    h.frame.depth = depth;
    h.colourLayer = 1;
    h.depthLayer = 1;
    if (FAILED(hr = vm::setString(record.definition, u"+proj=geocent +ellps=WGS84 +no_defs")) ||
        FAILED(hr = vm::setString(record.name, u"local:1 - Euclidean")))
        return fail(command, "texts", hr);
    record.trailing = 0xFFFFFFFFu;

    const FixturePattern pattern{width, noise, flat};
    const auto blockWidth = static_cast<std::uint32_t>(block[0]);
    Holder<vm::IOrthoProjection> projection;
    hr = vm::buildOrthoProjectionFromBlocks(
        record, blockWidth, static_cast<std::uint32_t>(block[1]),
        [&](std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t hh,
            void* pixels) -> HRESULT {
            auto* words = static_cast<std::uint32_t*>(pixels);
            for (std::uint32_t j = 0; j < hh; ++j) {
                for (std::uint32_t i = 0; i < w; ++i) {
                    // Rows are a full block width apart even when the block is cut off at the
                    // raster's edge and w is smaller. With a block width of 2048, pixel (5, 2) is
                    // word 2 * 2048 + 5 = 4101, whatever w is. The 64-bit product keeps large
                    // blocks from wrapping.
                    std::uint32_t& word = words[i + std::uint64_t(j) * blockWidth];
                    if (kind == vm::kOrthoLayerColour) {
                        word = pattern.colour(x + i, y + j);
                    } else {
                        const float d = pattern.depth(x + i, y + j);
                        // Both layers use four-byte pixels, so the float's bits are copied into
                        // the same word buffer that colours use.
                        std::memcpy(&word, &d, 4);
                    }
                }
            }
            return S_OK;
        },
        cache.get(), projection.put());
    if (FAILED(hr))
        return fail(command, "build", hr);
    const std::u16string target = wide(out + "/projection.dat");
    hr = vm::writeFileThroughTemporary(target.c_str(), [&](IStream* stream) { return projection->Save(stream); });
    if (FAILED(hr))
        return fail(command, "save", hr);
    // The cache files entries under a code and a key object, and the projection itself is that
    // key. The names therefore have to be fetched while the projection and the cache are both
    // still open.
    Holder<IUnknown> key;
    if (FAILED(hr = projection.queryTo(key)))
        return fail(command, "key", hr);
    std::string paths[2];
    const std::uint32_t codes[2] = {vm::kOrthoColourEntry, vm::kOrthoDepthEntry};
    for (int k = 0; k < 2; ++k) {
        if (FAILED(hr = entryPath(cache.get(), codes[k], key.get(), paths[k])))
            return fail(command, "entry", hr);
    }
    // The projection was built on this cache, so it is released before the cache closes;
    // ~LoadedOrtho keeps the same order.
    projection.reset();
    if (FAILED(hr = cache->close()))
        return fail(command, "cache close", hr);
    // Tile counts are rounded up: a width of 1000 with tiles of 256 gives 1255 / 256 = 4. Both
    // terms are at most 1e9, so the sum fits 32 bits.
    std::printf("projection %s tiles %u %u tile %u %u\n", guidText(h.projectionId).c_str(),
                (width + h.tileWidth - 1) / h.tileWidth, (height + h.tileHeight - 1) / h.tileHeight, h.tileWidth,
                h.tileHeight);
    for (int k = 0; k < 2; ++k)
        std::printf("entry 0x%04X %s\n", codes[k], paths[k].c_str());
    return 0;
}

// Takes a source, a layer name and options, of which --raw is required. The pixels go to that file
// as bare rows without a header, and stdout gets one line describing the layer.
int read(int argc, char** argv)
{
    const char* command = "ortho-read";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    const std::string layer = argv[2];
    if (layer != "colour" && layer != "depth")
        return fail(command, "layer", E_INVALIDARG);
    double rect[4] = {-1, -1, -1, -1};
    bool haveRect = false;
    std::string raw;
    std::string documentName;
    bool named = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // When the numbers cannot be read, the condition fails and no later branch matches
        // "--rect", so the chain ends in the option error. A second --document is turned away the
        // same way by the test of named.
        if (option == "--rect" && parseNumbers(argc, argv, i, 4, rect))
            haveRect = true;
        else if (option == "--raw" && i + 1 < argc)
            raw = argv[++i];
        else if (option == "--document" && i + 1 < argc && !named) {
            documentName = argv[++i];
            named = true;
        } else
            return fail(command, "option", E_INVALIDARG);
    }
    if (raw.empty())
        return fail(command, "arguments", E_INVALIDARG);
    std::error_code ec;
    // loadOrthoSource refuses this combination as well, but with a bare code; testing it first
    // allows a message that says what is wrong.
    if (named && std::filesystem::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "vmprobe %s: --document needs a project file, not a fixture folder\n", command);
        std::printf("result 0x%08X\n", static_cast<unsigned>(E_INVALIDARG));
        return 1;
    }
    LoadedOrtho loaded;
    HRESULT hr = loadOrthoSource(argv[1], loaded, named ? &documentName : nullptr);
    // The flag separates a name that matched nothing from other load failures, which can carry the
    // same code.
    if (FAILED(hr) && loaded.unknownDocument) {
        std::fprintf(stderr, "vmprobe %s: the project has no ortho document named \"%s\"\n", command,
                     documentName.c_str());
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (FAILED(hr))
        return fail(command, "load", hr);
    Holder<IWICBitmapSource> source;
    hr = layer == "colour" ? vm::createOrthoColorSource(loaded.projection.get(), source.put())
                           : vm::createOrthoDepthSource(loaded.projection.get(), source.put());
    if (FAILED(hr))
        return fail(command, "source", hr);
    std::uint32_t width = 0, height = 0;
    double rx = 0, ry = 0;
    if (FAILED(hr = source->GetSize(&width, &height)) || FAILED(hr = source->GetResolution(&rx, &ry)))
        return fail(command, "size", hr);
    WICRect r{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    if (haveRect) {
        // The limit is the largest 32-bit signed value, so the casts below are exact. NaN passes
        // the first two comparisons but differs from its own floor, so it is refused. The defaults
        // of -1 are not seen here, because haveRect means all four were read.
        for (double v : rect)
            if (v < 0 || v > 2147483647.0 || std::floor(v) != v)
                return fail(command, "rect", E_INVALIDARG);
        r = {static_cast<std::int32_t>(rect[0]), static_cast<std::int32_t>(rect[1]), static_cast<std::int32_t>(rect[2]),
             static_cast<std::int32_t>(rect[3])};
    }
    // Worked out in 64 bits before anything is allocated. Two sides of 2147483647 give a product
    // just under 2^64, so a requested rectangle cannot wrap around to a small size and slip under
    // the limit below. A rectangle of 1000 by 500 needs 2000000 bytes.
    const std::uint64_t bytes = std::uint64_t(4) * std::uint64_t(r.Width) * std::uint64_t(r.Height);
    // What this probe is willing to hold at once.
    if (bytes > (std::uint64_t(1) << 30) || r.Width < 0 || std::uint64_t(r.Width) * 4 > 0xFFFFFFFFu)
        return fail(command, "buffer", E_OUTOFMEMORY);
    std::vector<std::uint8_t> buffer(bytes);
    hr = source->CopyPixels(&r, static_cast<std::uint32_t>(r.Width) * 4, static_cast<std::uint32_t>(bytes),
                            buffer.data());
    if (FAILED(hr))
        return fail(command, "copy", hr);
    // Opened after the copy has succeeded, so a failed read does not truncate an existing file.
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    if (!file || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
        if (file)
            std::fclose(file);
        return fail(command, "write", E_FAIL);
    }
    std::fclose(file);
    // Width and height are those of the whole layer, not of the rectangle written to the file.
    std::printf("size %u %u format %s resolution %.17g %.17g\n", width, height, layer == "colour" ? "bgra" : "float",
                rx, ry);
    return 0;
}

int sampler(int argc, char** argv)
{
    const char* command = "ortho-sampler";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    const std::string question = argv[2];
    double values[3] = {};
    int i = 2;
    // How many numbers the question takes, with -1 marking an unknown question. Adding a question
    // means extending this table and the chain of branches below, whose last branch takes both
    // point conversions.
    const int needed = question == "geotransform" || question == "matrix"             ? 2
                       : question == "pixel-to-world" || question == "world-to-pixel" ? 3
                       : question == "pixel-size"                                     ? 0
                                                                                      : -1;
    // Parsing leaves i on the last argument used, so i + 1 must equal argc or something is left
    // over. "pixel-to-world 10 20 0" makes argc 6 and moves i from 2 to 5; "pixel-size" leaves i
    // at 2 and needs an argc of 3.
    if (needed < 0 || (needed && !parseNumbers(argc, argv, i, needed, values)) || i + 1 != argc)
        return fail(command, "arguments", E_INVALIDARG);
    LoadedOrtho loaded;
    HRESULT hr = loadOrthoSource(argv[1], loaded);
    if (FAILED(hr))
        return fail(command, "load", hr);
    Holder<vm::IOrthoSampler> s;
    if (FAILED(hr = vm::createOrthoSampler(loaded.projection.get(), s.put())))
        return fail(command, "sampler", hr);
    // Turns a number that is no 32-bit index, such as -1 or 1.5, into 0xFFFFFFFF instead of
    // refusing it, so the sampler itself gets to answer the odd choice.
    const auto choice = [](double v) {
        return v >= 0 && v < 4294967296.0 && std::floor(v) == v ? static_cast<std::uint32_t>(v) : 0xFFFFFFFFu;
    };
    std::vector<double> numbers;
    if (question == "geotransform") {
        double g[6];
        if (FAILED(hr = vm::getOrthoGeoTransform(s.get(), choice(values[0]), choice(values[1]), g)))
            return fail(command, "geotransform", hr);
        numbers.assign(g, g + 6);
    } else if (question == "matrix") {
        vm::Matrix4 m{};
        if (FAILED(hr = s->GetExportMatrix(choice(values[0]), choice(values[1]), &m)))
            return fail(command, "matrix", hr);
        numbers.assign(m.m, m.m + 16);
    } else if (question == "pixel-size") {
        double x = 0, y = 0;
        (void)s->GetPixelSize(&x, &y);
        numbers = {x, y};
    } else {
        const vm::Vector3 in{values[0], values[1], values[2]};
        const vm::Vector3 p = question == "pixel-to-world" ? s->PixelToWorld(in) : s->WorldToPixel(in);
        numbers = {p.x, p.y, p.z};
    }
    // The format without a blank is used for the first number alone, so the line has no leading or
    // trailing blank.
    for (std::size_t k = 0; k < numbers.size(); ++k)
        std::printf(k ? " %.17g" : "%.17g", numbers[k]);
    std::printf("\n");
    return 0;
}

} // namespace

// Releases the projection first, since it was obtained from the session or loaded on the cache,
// and then shuts down its provider. A loaded source fills either session or cache, and a failed
// load may leave both empty, hence the tests.
LoadedOrtho::~LoadedOrtho()
{
    projection.reset();
    if (session)
        session->stop();
    if (cache)
        (void)cache->close();
}

// Shared by the writer and the loader of fixtures, so both agree on where the cache lies inside
// the folder.
HRESULT openFixtureCache(const std::string& folder, vm::IFileDiskCache** out)
{
    const std::u16string path = wide(folder + "/cache");
    return vm::createDiskCache(vm::kDiskCacheGivenFolder, path.c_str(), out);
}

HRESULT loadFixtureProjection(const std::string& folder, vm::IFileDiskCache* cache, vm::IOrthoProjection** out)
{
    Holder<IStream> file;
    const std::u16string path = wide(folder + "/projection.dat");
    VM_RETURN_IF_FAILED(vm::createFileStream(file.put(), path.c_str(), 0));
    return vm::loadOrthoProjection(file.get(), cache, out);
}

// A directory is taken as a fixture and anything else as a project file. On failure, out may be
// partly filled; its destructor shuts down what was opened.
HRESULT loadOrthoSource(const std::string& source, LoadedOrtho& out, const std::string* documentName)
{
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) {
        if (documentName)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(openFixtureCache(source, out.cache.put()));
        return loadFixtureProjection(source, out.cache.get(), out.projection.put());
    }
    // Kept in out instead of a local variable, so the session stays open for as long as the
    // projection taken from it.
    out.session = std::make_unique<ProjectSession>();
    VM_RETURN_IF_FAILED(out.session->openInPlace(source.c_str()));
    const std::u16string wanted = documentName ? wide(*documentName) : std::u16string();
    // Walks components and their ortho documents in index order and returns at the first match.
    // Without a requested name the very first document matches.
    for (std::int32_t c = 0; c < out.session->context->getComponentCount(); ++c) {
        Holder<vm::ComponentEntry> entry;
        VM_RETURN_IF_FAILED(out.session->entry(c, entry.put()));
        for (std::uint32_t k = 0; k < entry->getOrthoProjectionCount(); ++k) {
            Holder<vm::IOrthoDocument> document;
            VM_RETURN_IF_FAILED(entry->getOrthoDocument(k, document.put()));
            const char16_t* name = document->getName();
            // A document without a name never matches a request, not even a request for the empty
            // string.
            if (documentName && (!name || wanted != name))
                continue;
            return document->getOrthoProjection(out.projection.put());
        }
    }
    // Reached when the search ran to its end without a match. A project with no ortho documents
    // gives the same E_FAIL, but the flag is set just when a name was asked for.
    out.unknownDocument = documentName != nullptr;
    return E_FAIL;
}

// The workers above have internal linkage, so these wrappers are what other source files can call.
int runOrthoFixture(int argc, char** argv) { return fixture(argc, argv); }
int runOrthoRead(int argc, char** argv) { return read(argc, argv); }
int runOrthoSampler(int argc, char** argv) { return sampler(argc, argv); }

} // namespace vmprobe
