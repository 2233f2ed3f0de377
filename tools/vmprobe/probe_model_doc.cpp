// vmprobe model-doc: model documents and "map" entities in a real project
// file. `add` opens PROJECT with both phases of the open command, attaches
// a model document around the stand-in container to component 0, adds the
// map to the project's "entities" document and saves; `dump` opens PROJECT
// and prints its model documents and maps; `resave` opens and saves it
// again. Every run is a new headless session with a cache folder of its own.
#include "applications/app/project/component_entry.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/document/model/model_document.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

namespace fs = std::filesystem;
using vm::Holder;
using vm::StringHolder;

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe model-doc: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

std::string guidDigits(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The session with PROJECT open: its first component entry and the
// project's "entities" document.
struct OpenProject {
    ProjectSession session;
    Holder<vm::IMetadataContainer> entities;

    ~OpenProject() { session.stop(); }

    HRESULT open(const char* file)
    {
        VM_RETURN_IF_FAILED(session.openInPlace(file));
        Holder<vm::IEntity> document;
        VM_RETURN_IF_FAILED(session.files.getProjectDocument("entities", document.put()));
        return document.queryTo(entities);
    }
    HRESULT entry(std::int32_t index, vm::ComponentEntry** out) { return session.entry(index, out); }
    HRESULT save() { return session.saveInPlace(); }
};

// TEXT written 64 times, so that an entry spans more than one line.
std::string repeated(const std::string& one)
{
    std::string all;
    for (int k = 0; k < 64; ++k)
        all += one;
    return all;
}

std::string itemText(std::uint32_t code, std::uint32_t model)
{
    return repeated("item " + std::to_string(code) + " model " + std::to_string(model) + " tag 0\n");
}

std::string textureText(std::uint32_t page, std::uint32_t image)
{
    return repeated("texture " + std::to_string(page) + " " + std::to_string(image) + "\n");
}

HRESULT putEntry(vm::IFileDiskCache* cache, std::uint32_t code, IUnknown* key, std::uint32_t tag,
                 const std::string& bytes)
{
    Holder<IStream> entry;
    VM_RETURN_IF_FAILED(cache->createEntryStream(code, key, tag, entry.put()));
    return vm::writeExactly(entry.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

int add(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    std::uint32_t pages = 0, images = 0, mapIds = 0;
    bool withoutSecond = false;
    bool haveMap = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i];
        else if (option == "--pages" && hasValue)
            pages = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (option == "--images" && hasValue)
            images = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (option == "--without-item" && hasValue && std::strcmp(argv[i + 1], "12293") == 0)
            withoutSecond = (++i, true);
        else if (option == "--map-ids" && hasValue)
            mapIds = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)), haveMap = true;
        else
            return fail("option", E_INVALIDARG);
    }
    OpenProject project;
    HRESULT hr = project.open(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    Holder<vm::IComponent> component;
    GUID componentId{};
    hr = project.entry(0, entry.put());
    if (SUCCEEDED(hr))
        hr = entry->getComponent(component.put());
    if (SUCCEEDED(hr))
        hr = component->getId(&componentId);
    if (FAILED(hr))
        return fail("component 0", hr);
    vm::ModelDocumentHost* host = project.session.context->modelDocumentHost();
    vm::IFileDiskCache* cache = host->diskCache();
    if (!cache)
        return fail("cache", E_UNEXPECTED);

    std::mt19937_64 random(std::random_device{}());
    vm::StandInReconstruction content;
    content.id = randomGuid(random);
    content.header = vm::StandInReconstructionHeader{};
    content.header.componentId = componentId;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(content.header.rotation, identity, sizeof identity);
    content.header.totalPointCount = 1000;
    for (std::uint32_t i = 0; i < 2; ++i) {
        vm::StandInModel model{};
        model.id = randomGuid(random);
        model.items[0] = 1;
        model.items[1] = withoutSecond ? 0 : 1;
        model.items[2] = 1;
        const float box[6] = {-1, -1, -1, 1, 1, 1};
        std::memcpy(model.info.boxes[0], box, sizeof box);
        std::memcpy(model.info.boxes[1], box, sizeof box);
        content.models.push_back(model);
    }
    content.pages = pages;
    content.images = images;
    Holder<vm::IStandInReconstruction> reconstruction;
    hr = vm::createStandInReconstruction(content, cache, reconstruction.put());
    if (FAILED(hr))
        return fail("container", hr);
    for (std::uint32_t i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        Holder<vm::IStandInModelObject> model;
        hr = reconstruction->getModel(i, model.put());
        for (std::uint32_t k = 0; k < 3 && SUCCEEDED(hr); ++k)
            if (model->hasItem(k))
                hr = putEntry(cache, vm::kModelItemCodes[k], model.get(), 0,
                              itemText(vm::kModelItemCodes[k], i));
    }
    for (std::uint32_t p = 0; p < pages && SUCCEEDED(hr); ++p)
        for (std::uint32_t q = 0; q < images && SUCCEEDED(hr); ++q)
            hr = putEntry(cache, vm::kTextureItemCode, reconstruction.get(), p * 256 + q,
                          textureText(p, q));
    if (FAILED(hr))
        return fail("items", hr);

    Holder<vm::IModelDocument> document;
    hr = vm::createModelDocument(host, document.put(), reconstruction.get());
    if (FAILED(hr))
        return fail("document", hr);
    const std::u16string wideName = vm::utf8ToUtf16(name);
    vm::IModelDocument* d = document.get();
    if (FAILED(hr = d->setName(wideName.c_str())) || FAILED(hr = d->setUnwrappedArea(12.75)) ||
        FAILED(hr = d->setUnwrapLargeTriangleRemovalThr(0.25f)) || FAILED(hr = d->setMinimalTexelSize(0.001)) ||
        FAILED(hr = d->setTexturesUtilization(0.8125)) || FAILED(hr = d->setTexelSize(0.002)) ||
        FAILED(hr = d->setMinimalAdaptiveTexelSize(0.0015)) || FAILED(hr = d->setMaximalAdaptiveTexelSize(0.004)) ||
        FAILED(hr = d->setChartsGutterSize(3)) || FAILED(hr = d->setAverageEdgeLength(0)) ||
        FAILED(hr = d->setCleanMark(1)) || FAILED(hr = d->setUnwrappingStyle(2)))
        return fail("properties", hr);
    hr = entry->insertModel(document.get(), -1);
    if (FAILED(hr))
        return fail("insert", hr);

    std::vector<GUID> ids;
    if (haveMap) {
        Holder<vm::IEntity> map;
        Holder<vm::IIdList> list;
        StringHolder mapName;
        hr = vm::createDocumentEntity(map.put());
        if (SUCCEEDED(hr))
            hr = map.queryTo(list);
        for (std::uint32_t i = 0; i < mapIds && SUCCEEDED(hr); ++i) {
            ids.push_back(randomGuid(random));
            hr = list->add(ids.back());
        }
        if (SUCCEEDED(hr))
            hr = vm::mapEntityName(content.id, mapName.put());
        if (SUCCEEDED(hr))
            hr = project.entities->Set(vm::stringText(mapName), map.get());
        if (FAILED(hr))
            return fail("map", hr);
    }

    hr = project.save();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("model-doc added id %s models", guidText(content.id).c_str());
    for (const vm::StandInModel& model : content.models)
        std::printf(" %s", guidDigits(model.id).c_str());
    std::printf("\n");
    for (const GUID& id : ids)
        std::printf("%s\n", guidText(id).c_str());
    return 0;
}

int dump(int argc, char** argv)
{
    if (argc != 3)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.open(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IModelDocument>> models;
    for (std::int32_t c = 0; c < project.session.context->getComponentCount(); ++c) {
        Holder<vm::ComponentEntry> entry;
        if (FAILED(hr = project.entry(c, entry.put())))
            return fail("component", hr);
        for (std::uint32_t m = 0; m < entry->getModelCount(); ++m) {
            Holder<vm::IModelDocument> model;
            if (FAILED(hr = entry->getModelDocument(m, model.put())))
                return fail("model", hr);
            models.push_back(model);
        }
    }
    for (const Holder<vm::IModelDocument>& model : models) {
        vm::IModelDocument* d = model.get();
        GUID id{}, component{};
        Holder<vm::IRenderSample> sample;
        Holder<vm::IXmlPersistentEntity> xml;
        (void)model.queryTo(xml);
        const char16_t* file = xml ? xml->GetFileName() : nullptr;
        std::printf("{\"component\": \"%s\", \"name\": %s, \"id\": \"%s\", \"properties\": {"
                    "\"sm_name\": %s, \"sm_unwrappedArea\": %.17g, \"sm_unwrapLargeTriangleRemovalThr\": %.9g, "
                    "\"sm_minimalTexelSize\": %.17g, \"sm_texturesUtilization\": %.17g, \"sm_texelSize\": %.17g, "
                    "\"sm_minimalAdaptiveTexelSize\": %.17g, \"sm_maximalAdaptiveTexelSize\": %.17g, "
                    "\"sm_chartsGutterSize\": %u, \"sm_averageEdgeLength\": %.17g, \"sm_cleanMark\": %u, "
                    "\"sm_texturingStyle\": %u, \"sm_unwrappingStyle\": %u}, \"renderSample\": %s, "
                    "\"dataFile\": %s}\n",
                    guidText(*d->getComponentId(&component)).c_str(), jsonString(vm::utf16ToUtf8(d->getName())).c_str(),
                    guidText(*d->getId(&id)).c_str(), jsonString(vm::utf16ToUtf8(d->getName())).c_str(),
                    d->getUnwrappedArea(), double(d->getUnwrapLargeTriangleRemovalThr()), d->getMinimalTexelSize(),
                    d->getTexturesUtilization(), d->getTexelSize(), d->getMinimalAdaptiveTexelSize(),
                    d->getMaximalAdaptiveTexelSize(), d->getChartsGutterSize(), d->getAverageEdgeLength(),
                    d->getCleanMark(), d->getTexturingStyle(), d->getUnwrappingStyle(),
                    SUCCEEDED(d->getRenderSample(sample.put())) ? "true" : "false",
                    jsonString(file ? vm::utf16ToUtf8(file) : std::string()).c_str());
    }
    std::printf("{\"maps\": {");
    vm::MetadataIterator it;
    bool first = true;
    if (SUCCEEDED(project.entities->First(&it))) {
        for (; it.node; it.table->next(it)) {
            Holder<vm::IIdList> list;
            if (!it.node->value || FAILED(it.node->value.queryTo(list)))
                continue;
            const GUID* ids = nullptr;
            std::uint32_t count = 0;
            list->items(&ids, &count);
            std::printf("%s%s: [", first ? "" : ", ", jsonString(vm::utf16ToUtf8(vm::stringText(it.node->key))).c_str());
            for (std::uint32_t i = 0; i < count; ++i)
                std::printf("%s\"%s\"", i ? ", " : "", guidText(ids[i]).c_str());
            std::printf("]");
            first = false;
        }
    }
    std::printf("}}\n");
    return 0;
}

int resave(int argc, char** argv)
{
    if (argc != 3)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.open(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    hr = project.save();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("model-doc saved\n");
    return 0;
}

} // namespace

int runModelDoc(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "add") == 0)
        return add(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "resave") == 0)
        return resave(argc, argv);
    return fail("subcommand", E_INVALIDARG);
}

} // namespace vmprobe
