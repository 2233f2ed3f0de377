// model-formats and model-export: the model exchange library's format lists
// and its exporters driven over a small text scene in the program's calling
// order.
#include "applications/core/base/object_model.h"
#include "libraries/importexport/include/importexport.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using namespace Orvanta::ModelExport;
using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::FormatsProviderType;
using Orvanta::ImportExport::IFormatsProvider;

std::string narrow(const char16_t* text) { return vm::utf16ToUtf8(text); }

// Arrays behind one WriteTriangles call. uv holds two floats per coordinate, indices three vertex
// numbers per triangle, and texTriangles four values per triangle: a texture number and three
// coordinate indices. One "t" line extends both index arrays, so triangle k sits at indices[3k]
// and texTriangles[4k]; keep the two in step.
struct ScenePart {
    std::vector<float> uv;
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> texTriangles;
};

struct SceneCamera {
    // These strings own the text that the record points at. The pointers are left unset while
    // loading, because moving a camera or growing the vector can relocate a short string's
    // characters; GetCamera fills them in on request.
    std::u16string name;
    std::u16string folder;
    std::u16string extension;
    CameraExportRecord record{};
};

struct Scene {
    std::vector<vm::Holder<vm::IRasterImage>> textures;
    std::vector<SceneCamera> cameras;
    // Vertex arrays run in parallel: vertex k has its position at positions[3k], its colour at
    // colours[k] and its normal at normals[4k]. The size of colours serves as the vertex count.
    std::vector<double> positions;
    std::vector<std::uint32_t> colours;
    std::vector<float> normals;
    // Set by the first "n" line. While it is false the normals array holds nothing but zeros, and
    // the export passes null in its place.
    bool anyNormal = false;
    std::vector<ScenePart> parts;
};

class PartCoords final : public vm::ComObject<PartCoords, ITexCoordSource> {
public:
    // Borrowed from the scene and dereferenced without a test, so it must be set before the object
    // reaches the exporter, and the part must stay alive and unchanged while its arrays are in
    // use.
    const ScenePart* part = nullptr;
    // first and count describe a continuous range of texture numbers, gaps included: a part using
    // textures 2 and 5 reports first 2 and count 4.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t GetTextureCount() override { return count; }
    std::uint32_t GetFirstTexture() override { return first; }
    // Reports coordinate pairs, not floats, and lends the vector's own storage: 12 floats in uv
    // give a count of 6.
    HRESULT GetTexCoords(std::uint32_t* n, const float** coordinates) override
    {
        *n = static_cast<std::uint32_t>(part->uv.size() / 2);
        *coordinates = part->uv.data();
        return S_OK;
    }
    // Counts groups of four values, so the result matches the part's number of triangles.
    HRESULT GetTexCoordTriangles(std::uint32_t* n, const std::int32_t** triangles) override
    {
        *n = static_cast<std::uint32_t>(part->texTriangles.size() / 4);
        *triangles = part->texTriangles.data();
        return S_OK;
    }
};

class SceneTextures final : public vm::ComObject<SceneTextures, ITextureSource> {
public:
    const Scene* scene = nullptr;
    std::uint32_t GetTextureCount() override { return static_cast<std::uint32_t>(scene->textures.size()); }
    // Answers for kind 0 alone. The AddRef gives the caller a reference of its own, so a later
    // Release on it leaves the scene's holder intact.
    HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, vm::IRasterImage** out) override
    {
        if (kind != 0 || index >= scene->textures.size())
            return E_INVALIDARG;
        *out = scene->textures[index].get();
        (*out)->AddRef();
        return S_OK;
    }
};

// The scene's cameras as kind 5 records; the texts stay owned by the scene.
class SceneCameras final : public vm::ComObject<SceneCameras, CameraExportSource> {
public:
    Scene* scene = nullptr;
    HRESULT GetCameraCount(std::uint32_t* count, void** cameras) override
    {
        *count = static_cast<std::uint32_t>(scene->cameras.size());
        *cameras = scene->cameras.data();
        return S_OK;
    }
    // Refreshes the record's text pointers from the strings at their present address, then copies
    // the whole record into the caller's buffer, which must have room for a CameraExportRecord.
    HRESULT GetCamera(std::uint32_t kind, std::uint32_t index, void* record) override
    {
        if (kind != kCameraExportRecordKind || index >= scene->cameras.size() || !record)
            return E_INVALIDARG;
        SceneCamera& camera = scene->cameras[index];
        camera.record.imageName = camera.name.c_str();
        camera.record.imageFolder = camera.folder.c_str();
        camera.record.imageExtension = camera.extension.c_str();
        // The copy is shallow: the three texts are not duplicated, so the scene must outlive any
        // use of the record and its cameras must not be changed meanwhile.
        std::memcpy(record, &camera.record, sizeof(CameraExportRecord));
        return S_OK;
    }
    HRESULT GetWriterValues(std::uint32_t* writerTag, std::uint64_t* writerContext) override
    {
        *writerTag = 0;
        *writerContext = 0;
        return S_OK;
    }
};

// Reads one item per line, chosen by the first word; blank lines and those starting with '#' are
// skipped. Order matters, as "n" applies to the latest vertex and "uv" and "t" to the latest part.
// The first failure is reported and ends the load, leaving whatever was read so far in the scene,
// so a caller must discard it on false.
bool loadScene(const char* path, Scene& scene)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "vmprobe model-export: cannot read '%s'\n", path);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#')
            continue;
        bool ok = true;
        if (key == "texture") {
            std::string file;
            ok = bool(words >> file);
            vm::Holder<vm::IRasterImage> image;
            if (ok && FAILED(loadBgraImage(file, image))) {
                std::fprintf(stderr, "vmprobe model-export: cannot read texture '%s'\n", file.c_str());
                return false;
            }
            scene.textures.push_back(std::move(image));
        } else if (key == "v") {
            double x, y, z;
            unsigned r, g, b;
            // The range test keeps each channel within eight bits; a larger value would spill into
            // its neighbour when packed below.
            ok = bool(words >> x >> y >> z >> r >> g >> b) && r < 256 && g < 256 && b < 256;
            scene.positions.insert(scene.positions.end(), {x, y, z});
            // Red goes in the lowest byte and the top byte is always 255: colour 255 128 0 becomes
            // 0xFF0080FF.
            scene.colours.push_back(r | (g << 8) | (b << 16) | 0xFF000000u);
            // Reserves four zero floats even for a vertex without a normal, which keeps normals
            // aligned with the vertices and lets a following "n" line find its slot at the end of
            // the array.
            scene.normals.insert(scene.normals.end(), {0, 0, 0, 0});
        } else if (key == "n") {
            float x, y, z;
            ok = bool(words >> x >> y >> z) && !scene.colours.empty();
            if (ok) {
                // Steps back to the last vertex's four floats. The fourth stays zero, and a second
                // "n" line for the same vertex overwrites the first.
                float* n = scene.normals.data() + scene.normals.size() - 4;
                n[0] = x;
                n[1] = y;
                n[2] = z;
                scene.anyNormal = true;
            }
        } else if (key == "part") {
            scene.parts.emplace_back();
        } else if (key == "uv") {
            float u, v;
            // Coordinates need a part to belong to, and unlike "t" this keyword does not open one,
            // so a "part" or "t" line must come first.
            ok = bool(words >> u >> v) && !scene.parts.empty();
            if (ok)
                scene.parts.back().uv.insert(scene.parts.back().uv.end(), {u, v});
        } else if (key == "t") {
            // Three vertex indices come first, then the texture number and three coordinate
            // indices: "t 0 1 2 0 3 4 5" adds 0,1,2 to indices and 0,3,4,5 to texTriangles. A
            // negative texture number is left out of the part's texture range later on.
            std::int32_t a, b, c, t, i, j, k;
            ok = bool(words >> a >> b >> c >> t >> i >> j >> k);
            if (ok && scene.parts.empty())
                scene.parts.emplace_back();
            if (ok) {
                scene.parts.back().indices.insert(scene.parts.back().indices.end(), {a, b, c});
                scene.parts.back().texTriangles.insert(scene.parts.back().texTriangles.end(), {t, i, j, k});
            }
        } else if (key == "camera") {
            std::string name, folder, extension;
            SceneCamera camera;
            CameraExportRecord& r = camera.record;
            // The texts are split at white space, so none can be empty or contain a blank. With
            // the nine rotation values read below, a camera line needs 21 words after its keyword.
            ok = bool(words >> name >> folder >> extension >> r.imageWidth >> r.imageHeight >> r.normalisingSize >>
                      r.position[0] >> r.position[1] >> r.position[2] >> r.focalLength >> r.principalPointX >>
                      r.principalPointY);
            for (int k = 0; k < 9 && ok; ++k)
                ok = bool(words >> r.rotation[k]);
            if (ok) {
                camera.name = vm::utf8ToUtf16(name);
                camera.folder = vm::utf8ToUtf16(folder);
                camera.extension = vm::utf8ToUtf16(extension);
                scene.cameras.push_back(std::move(camera));
            }
        } else {
            ok = false;
        }
        // Shared exit for unknown keywords and for missing or unreadable values. Surplus words at
        // the end of a line are not looked at.
        if (!ok) {
            std::fprintf(stderr, "vmprobe model-export: %s:%d: bad line\n", path, number);
            return false;
        }
    }
    return true;
}

// Stores one command-line value in the field of the same name; false means an unknown name or a
// text that is too long. Numbers are parsed with base 0, so "0x10" gives 16, "010" gives 8 and a
// text without digits gives 0.
bool setField(XmlModelExportParams& p, const std::string& field, const char* value)
{
    const long long n = std::strtoll(value, nullptr, 0);
    // Keeps the low byte of the number instead of reducing it to 0 or 1, so a value of 2 is stored
    // as 2.
    const auto flag = [&](std::uint8_t& slot) { slot = static_cast<std::uint8_t>(n); };
    if (field == "binaryFormat")
        flag(p.binaryFormat);
    else if (field == "colorMode")
        p.colorMode = static_cast<std::int32_t>(n);
    else if (field == "exportNormals")
        flag(p.exportNormals);
    else if (field == "exportTriangles")
        flag(p.exportTriangles);
    else if (field == "exportTexturing")
        flag(p.exportTexturing);
    else if (field == "constantColor")
        p.constantColor = static_cast<std::uint32_t>(std::strtoull(value, nullptr, 0));
    else if (field == "textureTileType")
        p.textureTileType = static_cast<std::int32_t>(n);
    else if (field == "textureAlpha")
        flag(p.textureAlpha);
    else if (field == "textureOneFile")
        flag(p.textureOneFile);
    else if (field == "oneFileMaxResolution")
        p.oneFileMaxResolution = static_cast<std::int32_t>(n);
    else if (field == "oneFilePowerOfTwo")
        flag(p.oneFilePowerOfTwo);
    else if (field == "textureFormat") {
        const std::u16string wide = vm::utf8ToUtf16(value);
        if (wide.size() >= 32)
            return false;
        // Clearing first removes the default text: without it, writing "jp" over "png" would read
        // back as "jpg".
        std::fill(std::begin(p.textureFormat), std::end(p.textureFormat), 0);
        std::copy(wide.begin(), wide.end(), p.textureFormat);
    } else if (field == "numberFormat") {
        // Refusing a length equal to the array size keeps one byte for the terminating zero.
        if (std::strlen(value) >= sizeof p.numberFormat)
            return false;
        std::memset(p.numberFormat, 0, sizeof p.numberFormat);
        std::memcpy(p.numberFormat, value, std::strlen(value));
    } else
        return false;
    return true;
}

// Prints the outcome of one library call, such as "call Begin 0x00000000", and passes the code
// through. It makes no decision about failure; that is left to the caller.
int call(const char* op, HRESULT hr)
{
    std::printf("call %s 0x%08X\n", op, static_cast<unsigned>(hr));
    return hr;
}

} // namespace

// Prints a "format" line per format, each followed by its "version" lines, and a closing "default"
// line. Returns 2 for wrong usage, 1 when a provider call fails and 0 otherwise; lines printed
// before a failure stay in the output.
int runModelFormats(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "export") != 0 && std::strcmp(argv[1], "import") != 0)) {
        std::fprintf(stderr, "usage: vmprobe model-formats export|import\n");
        return 2;
    }
    const auto type = static_cast<FormatsProviderType>(std::strcmp(argv[1], "import") == 0 ? 1 : 0);
    vm::Holder<IFormatsProvider> provider;
    const HRESULT hr = CreateFormatsProvider(type, provider.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe model-formats: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Buffers are reused between calls: a holds the extension first and version names later, so
    // the format line has to be printed before the version loop starts.
    char16_t a[512];
    char16_t b[512];
    char16_t c[512];
    for (std::uint32_t i = 0; i < provider->GetFormatCount(); ++i) {
        FormatCaps caps{};
        if (FAILED(provider->GetFormatExtension(i, a, 512)) || FAILED(provider->GetFormatDescription(i, b, 512)) ||
            FAILED(provider->GetFormatCaps(i, &caps)))
            return 1;
        // The five capability values are printed without separators, so 1, 1, 0, 1, 0 appears as
        // 11010.
        std::printf("format %u %s|%s|%d%d%d%d%d\n", i, narrow(a).c_str(), narrow(b).c_str(), caps.fileTypeChoice,
                    caps.texturingAllowed, caps.normalsAllowed, caps.camerasAllowed, caps.numberFormatAllowed);
        std::uint32_t versions = 0;
        if (FAILED(provider->GetVersionCount(i, &versions)))
            return 1;
        for (std::uint32_t j = 0; j < versions; ++j) {
            std::int32_t number = 0;
            char16_t id[128];
            if (FAILED(provider->GetVersionNumber(i, j, &number)) || FAILED(provider->GetVersionName(i, j, a, 512)) ||
                FAILED(provider->GetVersionDescription(i, j, c, 512)) || FAILED(provider->GetVersionId(i, j, id, 128)))
                return 1;
            std::printf("version %u %u %d|%s|%s|%s\n", i, j, number, narrow(a).c_str(), narrow(c).c_str(),
                        narrow(id).c_str());
        }
    }
    char16_t id[128];
    if (FAILED(provider->GetDefaultVersionId(id, 128)))
        return 1;
    std::printf("default %s\n", narrow(id).c_str());
    return 0;
}

// Checks the arguments and loads the scene before creating anything in the library, so bad input
// returns 2 without a single exporter call. After that, 1 means the export failed and 0 that it
// succeeded.
int runModelExport(int argc, char** argv)
{
    // Six is the command name, three positional arguments and one option with its value, the least
    // that can include --version-id.
    if (argc < 6) {
        std::fprintf(stderr, "usage: vmprobe model-export SCENE OUTDIR NAME --version-id ID [--texture-base BASE] "
                             "[--FIELD VALUE]...\n");
        return 2;
    }
    XmlModelExportParams params;
    // Zeroing the whole structure gives every field not set below a defined value, and supplies
    // the terminator for versionId, which is later copied without one.
    std::memset(&params, 0, sizeof params);
    params.reservedFlag = 1;
    params.exportTriangles = 1;
    params.exportTexturing = 1;
    params.constantColor = 0xFFFFFFFFu;
    params.oneFileMaxResolution = 32768;
    params.oneFilePowerOfTwo = 1;
    params.textureFormat[0] = u'p';
    params.textureFormat[1] = u'n';
    params.textureFormat[2] = u'g';
    // One digit before the point and 16 after make 17 significant digits, enough for a double to
    // survive being written and read back.
    std::strcpy(params.numberFormat, "%.16e");
    std::string base = argv[3];
    bool haveId = false;
    // Options are taken in pairs, so an option at the end without a value is rejected before
    // argv[i + 1] is read.
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc || std::strncmp(argv[i], "--", 2) != 0) {
            std::fprintf(stderr, "vmprobe model-export: '%s' needs a value\n", argv[i]);
            return 2;
        }
        const std::string option = argv[i] + 2;
        if (option == "version-id") {
            const std::u16string wide = vm::utf8ToUtf16(argv[i + 1]);
            if (wide.size() >= 128)
                return 2;
            std::copy(wide.begin(), wide.end(), params.versionId);
            haveId = true;
        } else if (option == "texture-base") {
            base = argv[i + 1];
        } else if (!setField(params, option, argv[i + 1])) {
            std::fprintf(stderr, "vmprobe model-export: unknown option or bad value '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!haveId) {
        std::fprintf(stderr, "vmprobe model-export: --version-id is needed\n");
        return 2;
    }
    Scene scene;
    if (!loadScene(argv[1], scene))
        return 2;

    std::string folder = argv[2];
    // Makes the folder end in exactly the slash it needs: "out" becomes "out/", while "out/" is
    // left alone.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    const std::u16string wideFolder = vm::utf8ToUtf16(folder);
    const std::u16string wideName = vm::utf8ToUtf16(argv[3]);
    const std::u16string wideBase = vm::utf8ToUtf16(base);

    vm::Holder<IFormatsProvider> provider;
    vm::Holder<IReconstructionExporter> exporter;
    HRESULT hr = CreateFormatsProvider(Orvanta::ImportExport::kExportFormats, provider.put());
    if (SUCCEEDED(hr))
        hr = provider->CreateExporter(wideFolder.c_str(), wideName.c_str(), wideBase.c_str(), &params, exporter.put());
    call("CreateExporter", hr);
    if (FAILED(hr)) {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }

    XmlModelExportParams back;
    // The results of GetParams and GetState are printed but do not affect the exit code or stop
    // the run.
    call("GetParams", exporter->GetParams(&back));
    std::int32_t state = 0;
    call("GetState", exporter->GetState(&state));

    // Begin receives the totals for the whole scene before any data is written, so they are summed
    // over the parts first: parts with 6 and 9 indices give a triangleCount of 5.
    ExportBeginRecord record{};
    record.reserved = 1;
    record.vertexCount = static_cast<std::uint32_t>(scene.colours.size());
    std::uint32_t triangles = 0;
    std::uint32_t coordinates = 0;
    for (const ScenePart& part : scene.parts) {
        triangles += static_cast<std::uint32_t>(part.indices.size() / 3);
        coordinates += static_cast<std::uint32_t>(part.uv.size() / 2);
    }
    record.triangleCount = triangles;
    record.textureCount = static_cast<std::uint32_t>(scene.textures.size());
    // Taken from the first texture's width alone, or 0 when the scene has no textures.
    record.textureSize = scene.textures.empty() ? 0 : scene.textures[0]->getWidth();
    record.texCoordCount = coordinates;
    record.flags = coordinates ? 0x100u : 0u;

    HRESULT first = S_OK;
    // Prints the result and remembers the earliest failure. Later steps test first before running,
    // so one failure skips the remaining writes and its code is not overwritten.
    const auto step = [&](const char* op, HRESULT r) {
        call(op, r);
        if (FAILED(r) && SUCCEEDED(first))
            first = r;
    };
    hr = exporter->Begin(&record);
    call("Begin", hr);
    if (SUCCEEDED(hr)) {
        float reserved = 0.0f;
        // Goes through call and not step, so a failure here is printed without stopping the
        // export.
        call("ReservedCall", exporter->ReservedCall(&reserved));
        step("WriteVertices", exporter->WriteVertices(record.vertexCount, scene.positions.data(), scene.colours.data(),
                                                      scene.anyNormal ? scene.normals.data() : nullptr));
        if (params.exportTriangles)
            for (const ScenePart& part : scene.parts) {
                if (FAILED(first))
                    break;
                vm::Holder<PartCoords> coords;
                vm::createObject<PartCoords, PartCoords>(coords.put());
                coords->part = &part;
                std::int32_t low = -1;
                std::int32_t high = -1;
                // Moves in steps of four to visit just the texture numbers, and low stays -1 until
                // a textured triangle is found. Numbers 3, -1, 5 end with low 3 and high 5, giving
                // first 3 and count 3; a part with no textured triangles gets 0 and 0.
                for (std::size_t i = 0; i < part.texTriangles.size(); i += 4) {
                    const std::int32_t t = part.texTriangles[i];
                    if (t < 0)
                        continue;
                    low = low < 0 ? t : std::min(low, t);
                    high = std::max(high, t);
                }
                coords->first = low < 0 ? 0 : std::uint32_t(low);
                coords->count = low < 0 ? 0 : std::uint32_t(high - low + 1);
                step("WriteTriangles",
                     exporter->WriteTriangles(static_cast<std::uint32_t>(part.indices.size() / 3), part.indices.data(),
                                              params.exportTexturing ? coords.get() : nullptr));
            }
        if (SUCCEEDED(first))
            step("EndGeometry", exporter->EndGeometry());
        // Both steps read from the same source object, and the textures are written only if the
        // materials succeeded.
        if (params.exportTexturing && SUCCEEDED(first)) {
            vm::Holder<SceneTextures> textures;
            vm::createObject<SceneTextures, SceneTextures>(textures.put());
            textures->scene = &scene;
            step("WriteMaterials", exporter->WriteMaterials(textures.get(), nullptr));
            if (SUCCEEDED(first))
                step("WriteTextures", exporter->WriteTextures(textures.get(), nullptr));
        }
        // Cameras in the scene are enough to run this step, whatever the parameter says. When the
        // step runs without any, the exporter gets null instead of an empty source.
        if ((params.exportCameras || !scene.cameras.empty()) && SUCCEEDED(first)) {
            vm::Holder<SceneCameras> cameras;
            vm::createObject<SceneCameras, SceneCameras>(cameras.put());
            cameras->scene = &scene;
            step("WriteCameras",
                 exporter->WriteCameras(scene.cameras.empty() ? nullptr : cameras.get(), nullptr, nullptr));
        }
    } else {
        first = hr;
    }
    // Finish is called even when Begin or a later step failed.
    const HRESULT finished = exporter->Finish();
    call("Finish", finished);
    // A failure from Finish takes precedence over an earlier one; otherwise the first failing
    // step, or Begin, decides the result.
    const HRESULT result = FAILED(finished) ? finished : first;
    char16_t name[260];
    if (SUCCEEDED(exporter->GetFileName(name, 260)))
        std::printf("file %s\n", narrow(name).c_str());
    std::printf("result 0x%08X\n", static_cast<unsigned>(result));
    return SUCCEEDED(result) ? 0 : 1;
}

} // namespace vmprobe
