// vmprobe ortho-doc: ortho documents around a stand-in projection in a real
// project file (one made with `project-file create`). `add` opens PROJECT
// with both phases of the open command, attaches the document to component
// 0 and saves; `edit` changes the first ortho document and saves; `dump`
// prints every component's ortho documents. Every run is a new headless
// session with a cache folder of its own.
#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/ortho/ortho_document.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"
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

std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes];
    (void)vm::formatGuid(id, text, sizeof text);
    return text;
}

GUID randomGuid(std::mt19937_64& random)
{
    GUID g{};
    const std::uint64_t a = random(), b = random();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    return g;
}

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

std::string layerText(std::uint32_t code)
{
    std::string all;
    for (int k = 0; k < 64; ++k)
        all += "layer " + std::to_string(code) + "\n";
    return all;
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
    int layers = 0;
    double volumes[4] = {-1, -1, -1, -1};
    bool haveVolumes = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i], named = true;
        else if (option == "--layers" && hasValue)
            layers = std::atoi(argv[++i]);
        else if (option == "--volumes" && hasValue && parseVolumes(argv[i + 1], volumes))
            haveVolumes = (++i, true);
        else
            return fail("option", E_INVALIDARG);
    }
    if (!named || layers < 0 || layers > 2)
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
    vm::StandInOrthoProjection content{};
    content.id = randomGuid(random);
    content.componentId = componentId;
    content.rasterValues[0] = 0.05;
    content.rasterValues[1] = 0.05;
    content.similarity = vm::SimilarityTransform::identity();
    content.layers[0] = layers >= 1;
    content.layers[1] = layers >= 2;
    Holder<vm::IOrthoProjection> projection;
    hr = vm::createStandInOrthoProjection(content, projection.put());
    if (FAILED(hr))
        return fail("projection", hr);
    const std::uint32_t codes[2] = {vm::kOrthoFirstLayerItem, vm::kOrthoSecondLayerItem};
    for (int k = 0; k < layers && SUCCEEDED(hr); ++k) {
        Holder<IUnknown> key;
        Holder<IStream> entry;
        hr = projection.queryTo(key);
        if (SUCCEEDED(hr))
            hr = cache->createEntryStream(codes[k], key.get(), 0, entry.put());
        const std::string bytes = layerText(codes[k]);
        if (SUCCEEDED(hr))
            hr = vm::writeExactly(entry.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    if (FAILED(hr))
        return fail("layers", hr);

    Holder<vm::IOrthoParameters> settings;
    hr = vm::createDefaultOrthoParameters(settings.put());
    if (FAILED(hr))
        return fail("settings", hr);
    settings->getRecord()->width = content.rasterValues[0];
    settings->getRecord()->height = content.rasterValues[1];
    vm::RegionBlock block{};
    const double centre[3] = {0, 0, 0};
    const double scales[3] = {2, 3, 5};
    for (int k = 0; k < 3; ++k)
        block.widthHeightDepth[k] = scales[k];
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::setString(block.globalCoordinateSystem, u"NONE")) ||
        FAILED(hr = vm::setString(block.globalCoordinateSystemName, u"NONE")) ||
        FAILED(hr = vm::createRegionRecord(region.put(), block, centre, content.similarity)))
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
    std::printf("ortho-doc added id %s\n", guidText(content.id).c_str());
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
