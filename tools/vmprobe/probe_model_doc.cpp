// vmprobe model-doc: model documents and "map" entities through the
// project save and load contexts. Until the project file carries
// documents, PROJECT is a document list of its own: a "documents" element
// holding the "model" elements and one "entities" element (the named
// entities: maps under their owner's GUID text), beside the data folder
// PROJECT without its extension. Every run is a new session with a cache
// folder of its own.
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/model/model_document.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"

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

std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes];
    (void)vm::formatGuid(id, text, sizeof text);
    return text;
}

std::string guidDigits(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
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

// One component stands for every component id; the cache lives in a
// temporary folder for the run.
class ProbeModelHost final : public vm::ModelDocumentHost {
public:
    HRESULT init()
    {
        VM_RETURN_IF_FAILED(vm::createEmptyComponent(component.put()));
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        component->setGeoRotation(identity);
        VM_RETURN_IF_FAILED(component->getId(&componentId));
        std::string pattern = (fs::temp_directory_path() / "vmprobe-model-cache-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return E_FAIL;
        cacheFolder = pattern;
        return vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(cacheFolder).c_str(), cache.put());
    }
    ~ProbeModelHost() override
    {
        if (cache)
            (void)cache->close();
        cache.reset();
        std::error_code ec;
        if (!cacheFolder.empty())
            fs::remove_all(cacheFolder, ec);
    }
    std::uint32_t displayLimit() override { return vm::kDefaultDisplayLimit; }
    HRESULT findComponent(const GUID&, vm::IComponent** out) override { return component.copyTo(out); }
    vm::IFileDiskCache* diskCache() override { return cache.get(); }
    bool askQuestion(const char16_t*, const char16_t*, std::uint32_t, std::uint32_t) override { return false; }
    HRESULT postRenderSampleRebuild(vm::IModelDocument*) override { return S_OK; }
    HRESULT workCoordinateSystem(StringHolder& definition) override
    {
        return vm::setString(definition, u"+proj=geocent +ellps=WGS84 +no_defs");
    }
    std::uint32_t nextModelNumber() override { return ++counter; }

    Holder<vm::IComponent> component;
    GUID componentId{};
    Holder<vm::IFileDiskCache> cache;
    std::string cacheFolder;
    std::uint32_t counter = 0;
};

struct Project {
    std::u16string base;    // folder with its separator
    std::u16string name;    // data folder name
    std::u16string path;    // the document list
    Holder<vm::IEntityTypeRegistry> registry;
    std::vector<Holder<vm::IModelDocument>> models;
    Holder<vm::IMetadataContainer> entities;
    Holder<vm::IDataFileSet> files;
};

HRESULT openProject(const char* path, ProbeModelHost& host, Project& project)
{
    const fs::path file = fs::absolute(path);
    project.path = vm::utf8ToUtf16(file.string());
    project.base = vm::utf8ToUtf16(file.parent_path().string() + "/");
    project.name = vm::utf8ToUtf16(file.stem().string());
    VM_RETURN_IF_FAILED(vm::createEntityTypeRegistry(project.registry.put()));
    Holder<vm::IEntityFactory> model, map;
    VM_RETURN_IF_FAILED(vm::createModelEntityFactory(&host, model.put()));
    VM_RETURN_IF_FAILED(vm::createMapEntityFactory(map.put()));
    VM_RETURN_IF_FAILED(project.registry->RegisterFactory(vm::kModelDocumentTypeId, model.get()));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kModelDocumentTypeId, "model"));
    VM_RETURN_IF_FAILED(project.registry->RegisterFactory(vm::kMapEntityTypeId, map.get()));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kMapEntityTypeId, "map"));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kMetadataContainerTypeId, "entities"));
    VM_RETURN_IF_FAILED(vm::createMetadataContainer(project.entities.put()));
    if (!fs::exists(file))
        return S_OK;

    Holder<vm::IProjectLoadContext> context;
    VM_RETURN_IF_FAILED(vm::createProjectLoadContext(context.put(), project.base.c_str(), project.name.c_str(),
                                                     project.registry.get(), nullptr));
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), project.path.c_str(), 0));
    Holder<vm::IXmlPullReader> reader;
    VM_RETURN_IF_FAILED(vm::createXmlPullReader(reader.put(), stream.get()));
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    do {
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
    } while (kind != vm::ItemStart && !reader->IsAtEnd());
    if (kind != vm::ItemStart || !name || std::strcmp(name, "documents") != 0)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(reader->Enter());
    for (;;) {
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        if (kind == vm::ItemEnd)
            break;
        if (kind != vm::ItemStart)
            continue;
        Holder<vm::IEntity> entity;
        StringHolder entityName;
        VM_RETURN_IF_FAILED(context->LoadEntity(name, reader.get(), entity.put(), entityName.put()));
        Holder<vm::IModelDocument> model;
        Holder<vm::IMetadataContainer> container;
        if (SUCCEEDED(entity.queryTo(model)))
            project.models.push_back(model);
        else if (SUCCEEDED(entity.queryTo(container)))
            project.entities = container;
    }
    return context->TakeReferencedFiles(project.files.put());
}

HRESULT saveProject(Project& project)
{
    Holder<vm::IProjectSaveContext> context;
    VM_RETURN_IF_FAILED(vm::createProjectSaveContext(context.put(), project.base.c_str(), project.name.c_str(), 0,
                                                     nullptr));
    VM_RETURN_IF_FAILED(vm::createFolders((project.base + project.name).c_str()));
    Holder<IStream> text;
    VM_RETURN_IF_FAILED(vm::createPagedMemoryStream(text.put()));
    vm::XmlTextWriter writer;
    VM_RETURN_IF_FAILED(writer.setXmlWriterStream(text.get()));
    VM_RETURN_IF_FAILED(writer.openXmlElement(u"documents", nullptr, 0, nullptr, false, 0));
    for (const Holder<vm::IModelDocument>& model : project.models) {
        Holder<vm::IEntity> entity;
        VM_RETURN_IF_FAILED(model.queryTo(entity));
        VM_RETURN_IF_FAILED(context->WriteEntity("model", entity.get(), &writer));
    }
    VM_RETURN_IF_FAILED(context->WriteEntity("entities", project.entities.get(), &writer));
    VM_RETURN_IF_FAILED(writer.closeXmlElement(u"documents"));

    // The list goes under a temporary name moved over the old one.
    const std::u16string temporary = project.path + u".new";
    {
        (void)vm::deleteFile(temporary.c_str());
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(vm::createFileStream(file.put(), temporary.c_str(),
                                                 vm::kFileStreamCreate | vm::kFileStreamWrite));
        VM_RETURN_IF_FAILED(text->Seek(0, STREAM_SEEK_SET, nullptr));
        VM_RETURN_IF_FAILED(vm::copyStream(text.get(), file.get()));
    }
    VM_RETURN_IF_FAILED(vm::moveFileReplacing(temporary.c_str(), project.path.c_str()));
    Holder<vm::IDataFileSet> saved;
    VM_RETURN_IF_FAILED(context->TakeSavedFiles(saved.put()));
    if (project.files)
        VM_RETURN_IF_FAILED(vm::deleteStaleDataFiles(project.files.get(), saved.get(), context->GetDataFolder()));
    project.files = saved;
    return S_OK;
}

// A new session's cache and the project at PATH; 0, or the exit code of
// the step that failed.
int openSession(const char* path, ProbeModelHost& host, Project& project)
{
    HRESULT hr = host.init();
    if (FAILED(hr))
        return fail("cache", hr);
    hr = openProject(path, host, project);
    if (FAILED(hr))
        return fail("open", hr);
    return 0;
}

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
    ProbeModelHost host;
    Project project;
    if (const int failed = openSession(argv[2], host, project))
        return failed;

    std::mt19937_64 random(std::random_device{}());
    vm::StandInReconstruction content;
    content.id = randomGuid(random);
    content.header = vm::ReconstructionHeader{};
    content.header.componentId = host.componentId;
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
    Holder<vm::IReconstruction> reconstruction;
    HRESULT hr = vm::createStandInReconstruction(content, host.cache.get(), reconstruction.put());
    if (FAILED(hr))
        return fail("container", hr);
    for (std::uint32_t i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        Holder<vm::IModelObject> model;
        hr = reconstruction->getModel(i, model.put());
        for (std::uint32_t k = 0; k < 3 && SUCCEEDED(hr); ++k)
            if (model->hasItem(k))
                hr = putEntry(host.cache.get(), vm::kModelItemCodes[k], model.get(), 0,
                              itemText(vm::kModelItemCodes[k], i));
    }
    for (std::uint32_t p = 0; p < pages && SUCCEEDED(hr); ++p)
        for (std::uint32_t q = 0; q < images && SUCCEEDED(hr); ++q)
            hr = putEntry(host.cache.get(), vm::kTextureItemCode, reconstruction.get(), p * 256 + q,
                          textureText(p, q));
    if (FAILED(hr))
        return fail("items", hr);

    Holder<vm::IModelDocument> document;
    hr = vm::createModelDocument(&host, document.put(), reconstruction.get());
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
    project.models.push_back(document);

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

    hr = saveProject(project);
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
    ProbeModelHost host;
    Project project;
    if (const int failed = openSession(argv[2], host, project))
        return failed;
    for (const Holder<vm::IModelDocument>& model : project.models) {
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
    ProbeModelHost host;
    Project project;
    if (const int failed = openSession(argv[2], host, project))
        return failed;
    const HRESULT hr = saveProject(project);
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("model-doc saved %zu\n", project.models.size());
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
