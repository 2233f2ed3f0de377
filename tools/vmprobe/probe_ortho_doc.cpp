// vmprobe ortho-doc: ortho documents in a real project file (one made with
// `project-file create`). `add` opens PROJECT with both phases of the open
// command, attaches a document around a fixture's projection (or one
// without layers) to component 0 and saves; `edit` changes the first ortho
// document and saves; `dump` prints every component's ortho documents.
// Every run is a new headless session with a cache folder of its own.
#include "applications/core/streams/stream_copy.h"
#include "applications/document/ortho/ortho_document.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The session with PROJECT open, closed at the end of the run.
struct OpenProject {
    ProjectSession session;
    ~OpenProject() { session.stop(); }

    // Every component's ortho documents, in component and list order.
    HRESULT orthos(std::vector<Holder<vm::IOrthoDocument>>& out)
    {
        for (std::int32_t c = 0; c < session.context->getComponentCount(); ++c) {
            Holder<vm::ComponentEntry> entry;
            VM_RETURN_IF_FAILED(session.entry(c, entry.put()));
            for (std::uint32_t k = 0; k < entry->getOrthoProjectionCount(); ++k) {
                Holder<vm::IOrthoDocument> ortho;
                VM_RETURN_IF_FAILED(entry->getOrthoDocument(k, ortho.put()));
                out.push_back(ortho);
            }
        }
        return S_OK;
    }
};

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe ortho-doc: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// A projection of one pixel in one tile without layers.
HRESULT bareProjection(const GUID& id, const GUID& component, vm::IOrthoProjection** out)
{
    vm::OrthoProjectionRecord record;
    vm::OrthoProjectionHeader& h = record.header;
    h.tileWidth = h.tileHeight = h.tilesAcross = h.tilesDown = 1;
    h.projectionId = id;
    h.sourceModelId = component;
    h.rotation = vm::Matrix3::identity();
    h.similarity = vm::SimilarityTransform::identity();
    const vm::Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    vm::buildOrthoFrame({0, 0, 0}, rows, 1, 1, 0.05, 0.05, h.frame);
    h.frame.width = h.frame.height = 1;
    h.frame.depth = 1;
    vm::OrthoTileRecord tile;
    tile.header.frame = h.frame;
    Holder<vm::IOrthoTile> made;
    VM_RETURN_IF_FAILED(vm::createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, nullptr, made.put()));
    vm::IOrthoTile* tiles[1] = {made.get()};
    return vm::assembleOrthoProjection(record, tiles, nullptr, out);
}

// The fixture's projection read against the project's cache, its layer
// entries imported there first.
HRESULT importedProjection(const std::string& source, vm::IFileDiskCache* cache, vm::IOrthoProjection** out)
{
    Holder<vm::IFileDiskCache> own;
    VM_RETURN_IF_FAILED(openFixtureCache(source, own.put()));
    Holder<vm::IOrthoProjection> original;
    VM_RETURN_IF_FAILED(loadFixtureProjection(source, own.get(), original.put()));
    Holder<IUnknown> key;
    VM_RETURN_IF_FAILED(original.queryTo(key));
    const struct {
        std::uint32_t code;
        bool present;
    } entries[2] = {{vm::kOrthoFirstLayerItem, original->HasColorLayer() != 0},
                    {vm::kOrthoSecondLayerItem, original->HasDepthLayer() != 0}};
    for (const auto& entry : entries) {
        if (!entry.present)
            continue;
        char16_t name[1024];
        VM_RETURN_IF_FAILED(own->getFileName(entry.code, key.get(), 0, false, 1024, name));
        VM_RETURN_IF_FAILED(cache->putFile(entry.code, key.get(), 0, name));
    }
    original.reset();
    (void)own->close();
    return loadFixtureProjection(source, cache, out);
}

bool parseVolumes(const char* text, double out[4])
{
    char* end = nullptr;
    for (int k = 0; k < 4; ++k) {
        out[k] = std::strtod(text, &end);
        if (end == text || (k < 3 && *end != ',') || (k == 3 && *end != 0))
            return false;
        text = end + 1;
    }
    return true;
}

int add(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    bool named = false;
    std::string source;
    double volumes[4] = {-1, -1, -1, -1};
    bool haveVolumes = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i], named = true;
        else if (option == "--projection" && hasValue)
            source = argv[++i];
        else if (option == "--volumes" && hasValue && parseVolumes(argv[i + 1], volumes))
            haveVolumes = (++i, true);
        else
            return fail("option", E_INVALIDARG);
    }
    if (!named)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    Holder<vm::IComponent> component;
    GUID componentId{};
    hr = project.session.entry(0, entry.put());
    if (SUCCEEDED(hr))
        hr = entry->getComponent(component.put());
    if (SUCCEEDED(hr))
        hr = component->getId(&componentId);
    if (FAILED(hr))
        return fail("component 0", hr);
    vm::OrthoDocumentHost* host = project.session.context->orthoDocumentHost();
    vm::IFileDiskCache* cache = host->diskCache();
    if (!cache)
        return fail("cache", E_UNEXPECTED);

    std::mt19937_64 random(std::random_device{}());
    Holder<vm::IOrthoProjection> projection;
    hr = source.empty() ? bareProjection(randomGuid(random), componentId, projection.put())
                        : importedProjection(source, cache, projection.put());
    if (FAILED(hr))
        return fail("projection", hr);
    GUID projectionId{};
    (void)projection->GetId(&projectionId);

    Holder<vm::IOrthoParameters> settings;
    hr = vm::createDefaultOrthoParameters(settings.put());
    if (FAILED(hr))
        return fail("settings", hr);
    settings->getRecord()->width = 0.05;
    settings->getRecord()->height = 0.05;
    vm::RegionBlock block{};
    const double centre[3] = {0, 0, 0};
    const double scales[3] = {2, 3, 5};
    for (int k = 0; k < 3; ++k)
        block.widthHeightDepth[k] = scales[k];
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::setString(block.globalCoordinateSystem, u"NONE")) ||
        FAILED(hr = vm::setString(block.globalCoordinateSystemName, u"NONE")) ||
        FAILED(hr = vm::createRegionRecord(region.put(), block, centre, vm::SimilarityTransform::identity())))
        return fail("region", hr);
    Holder<vm::IOrthoDocument> document;
    hr = vm::createOrthoDocument(host, document.put(), settings.get(), region.get(), projection.get());
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (SUCCEEDED(hr))
        hr = document->setName(wideName.c_str());
    if (SUCCEEDED(hr) && haveVolumes)
        hr = document->setVolumes(volumes[0], volumes[1], volumes[2], volumes[3]);
    if (FAILED(hr))
        return fail("document", hr);
    hr = entry->insertOrtho(document.get(), -1);
    if (FAILED(hr))
        return fail("insert", hr);
    hr = project.session.saveInPlace();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("ortho-doc added id %s\n", guidText(projectionId).c_str());
    return 0;
}

int edit(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    bool named = false;
    long orientation = -1;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i], named = true;
        else if (option == "--orientation" && hasValue)
            orientation = std::strtol(argv[++i], nullptr, 10);
        else
            return fail("option", E_INVALIDARG);
    }
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    if (FAILED(hr = project.orthos(orthos)))
        return fail("ortho documents", hr);
    if (orthos.empty())
        return fail("ortho document", E_FAIL);
    vm::IOrthoDocument* d = orthos.front().get();
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (named && FAILED(hr = d->setName(wideName.c_str())))
        return fail("name", hr);
    if (orientation >= 0) {
        Holder<vm::IOrthoParameters> settings;
        if (FAILED(hr = d->getExportSettings(settings.put())))
            return fail("settings", hr);
        settings->getRecord()->boxSideConerIndex = static_cast<std::uint32_t>(orientation);
    }
    hr = project.session.saveInPlace();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("ortho-doc saved %zu\n", orthos.size());
    return 0;
}

int dump(int argc, char** argv)
{
    if (argc != 3)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    if (FAILED(hr = project.orthos(orthos)))
        return fail("ortho documents", hr);
    for (const Holder<vm::IOrthoDocument>& ortho : orthos) {
        vm::IOrthoDocument* d = ortho.get();
        GUID id{};
        double volumes[4] = {};
        (void)d->getVolumes(volumes);
        const char16_t* name = d->getName();
        std::printf("{\"name\": %s, \"id\": \"%s\", \"volumes\": [%.17g, %.17g, %.17g, %.17g], ",
                    jsonString(name ? vm::utf16ToUtf8(name) : std::string()).c_str(), guidText(*d->getId(&id)).c_str(),
                    volumes[0], volumes[1], volumes[2], volumes[3]);
        double extents[3];
        hr = d->getRegionExtents(extents);
        if (SUCCEEDED(hr))
            std::printf("\"regionExtents\": [%.17g, %.17g, %.17g]}\n", extents[0], extents[1], extents[2]);
        else
            std::printf("\"regionExtents\": {\"error\": \"0x%08X\"}}\n", static_cast<unsigned>(hr));
    }
    return 0;
}

} // namespace

int runOrthoDoc(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "add") == 0)
        return add(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "edit") == 0)
        return edit(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    return fail("subcommand", E_INVALIDARG);
}

} // namespace vmprobe
