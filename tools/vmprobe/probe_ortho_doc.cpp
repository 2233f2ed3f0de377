// vmprobe ortho-doc: ortho documents through the project save and load
// contexts, in the document list of probe_document_list.h, around a
// stand-in projection.
#include "applications/core/streams/stream_copy.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_document_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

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
    ProbeModelHost host;
    HRESULT hr = host.init();
    if (FAILED(hr))
        return fail("cache", hr);
    Project project;
    hr = openProject(argv[2], host, project);
    if (FAILED(hr))
        return fail("open", hr);

    std::mt19937_64 random(std::random_device{}());
    vm::StandInOrthoProjection content{};
    content.id = randomGuid(random);
    content.componentId = host.componentId;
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
            hr = host.cache->createEntryStream(codes[k], key.get(), 0, entry.put());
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
    hr = vm::createOrthoDocument(&host, document.put(), settings.get(), region.get(), projection.get());
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (SUCCEEDED(hr))
        hr = document->setName(wideName.c_str());
    if (SUCCEEDED(hr) && haveVolumes)
        hr = document->setVolumes(volumes[0], volumes[1], volumes[2], volumes[3]);
    if (FAILED(hr))
        return fail("document", hr);
    project.orthos.push_back(document);
    hr = saveProject(project);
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
    ProbeModelHost host;
    HRESULT hr = host.init();
    if (FAILED(hr))
        return fail("cache", hr);
    Project project;
    hr = openProject(argv[2], host, project);
    if (FAILED(hr))
        return fail("open", hr);
    if (project.orthos.empty())
        return fail("ortho document", E_FAIL);
    vm::IOrthoDocument* d = project.orthos.front().get();
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (named && FAILED(hr = d->setName(wideName.c_str())))
        return fail("name", hr);
    if (orientation >= 0) {
        Holder<vm::IOrthoParameters> settings;
        if (FAILED(hr = d->getExportSettings(settings.put())))
            return fail("settings", hr);
        settings->getRecord()->boxSideConerIndex = static_cast<std::uint32_t>(orientation);
    }
    hr = saveProject(project);
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("ortho-doc saved %zu\n", project.orthos.size());
    return 0;
}

int dump(int argc, char** argv)
{
    if (argc != 3)
        return fail("arguments", E_INVALIDARG);
    ProbeModelHost host;
    HRESULT hr = host.init();
    if (FAILED(hr))
        return fail("cache", hr);
    Project project;
    hr = openProject(argv[2], host, project);
    if (FAILED(hr))
        return fail("open", hr);
    for (const Holder<vm::IOrthoDocument>& ortho : project.orthos) {
        vm::IOrthoDocument* d = ortho.get();
        GUID id{};
        double volumes[4] = {};
        (void)d->getVolumes(volumes);
        const char16_t* name = d->getName();
        std::printf("{\"name\": %s, \"id\": \"%s\", \"volumes\": [%.17g, %.17g, %.17g, %.17g], ",
                    jsonText(name ? vm::utf16ToUtf8(name) : std::string()).c_str(), guidText(*d->getId(&id)).c_str(),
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
