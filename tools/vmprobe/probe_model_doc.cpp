// vmprobe model-doc: model documents and "map" entities in a real project
// file. `add` opens PROJECT with both phases of the open command, attaches
// a model document around a small real container to component 0 (two
// parts with a mesh each, the first with colours and a texture map, the
// second with them only with --complete, and a page table of pages ×
// images BGRA pages), adds the
// map to the project's "entities" document and saves; `dump` opens PROJECT
// and prints its model documents and maps; `resave` opens and saves it
// again. Every run is a new headless session with a cache folder of its own.
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"
#include "tools/vmprobe/probe_ortho_mesh.h"
#include "tools/vmprobe/probe_parted_obj_model.h"
#include "tools/vmprobe/probe_project_session.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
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

constexpr std::uint32_t kPageSize = 8;

// An 8 × 8 BGRA page whose pixels tell where they are: blue i + seed,
// green 3i, red seed, alpha 255, seed = page × 16 + image.
HRESULT pageImage(std::uint32_t page, std::uint32_t image, vm::IRasterImage** out)
{
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(out, kPageSize, kPageSize));
    const auto seed = static_cast<std::uint8_t>(page * 16 + image);
    auto* p = static_cast<std::uint8_t*>((*out)->getPixels());
    for (std::uint32_t i = 0; i < kPageSize * kPageSize; ++i) {
        p[4 * i] = static_cast<std::uint8_t>(i + seed);
        p[4 * i + 1] = static_cast<std::uint8_t>(i * 3);
        p[4 * i + 2] = seed;
        p[4 * i + 3] = 255;
    }
    return S_OK;
}

// Part i: one triangle at x = 3i, its box [3i − 1, 3i + 1] × [−1, 1]²,
// stored with its colours (unless `withoutColours`) and a texture map onto
// page 0 when `textured`.
HRESULT addPart(vm::IReconstruction* reconstruction, vm::IFileDiskCache* cache, std::uint32_t i, std::uint32_t pages,
                bool textured, bool withoutColours)
{
    const float x = 3.0f * static_cast<float>(i);
    const vm::PartBox box{{x - 1, -1, -1, 0}, {x + 1, 1, 1, 0}};
    const double origin[3] = {0, 0, 0};
    Holder<vm::IModelObject> model;
    VM_RETURN_IF_FAILED(vm::createModelObject(static_cast<std::int32_t>(i), box, origin, cache, model.put()));
    Holder<vm::IModelPart> part;
    VM_RETURN_IF_FAILED(model.queryTo(part));

    Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        vm::allocatePartMesh(mesh.put(), origin, vm::makeVertexLayout(3, 3, 0), vm::makeTriangleLayout(1, 1), 0, 1));
    vm::Float4* positions = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vertices{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vertices));
    positions[0] = {x - 1, -1, 0, 1};
    positions[1] = {x + 1, -1, 0, 1};
    positions[2] = {x, 1, 0, 1};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    triangles[0] = {{0, 1, 2}};
    VM_RETURN_IF_FAILED(part->storeMesh(box, mesh.get()));

    if (textured && !withoutColours) {
        const vm::Float4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        Holder<vm::IPartVertexColours> made;
        VM_RETURN_IF_FAILED(vm::createVertexColoursFrom(made.put(), 3, colours));
        VM_RETURN_IF_FAILED(part->storeColours(made.get()));
    }
    if (textured) {
        const vm::TextureUv uvs[3] = {{0, 0}, {1, 0}, {0.5f, 1}};
        const vm::TextureTriangle record{0, {0, 1, 2}};
        Holder<vm::IPartTextureMap> map;
        VM_RETURN_IF_FAILED(vm::createTextureMapFrom(map.put(), 3, uvs, 1, &record, kPageSize, 0, pages));
        VM_RETURN_IF_FAILED(part->storeTextureMap(map.get()));
    }

    vm::IModelData* data = vm::queryModelData(reconstruction);
    return data ? data->addModel(model.get()) : E_NOINTERFACE;
}

// A container of component `componentId` on `cache`: two parts, a tree
// splitting them at x = 1.5 and a page table of pages × images pages.
// Without `complete` only the first part is coloured and textured, so the
// container passes neither completeness test.
HRESULT buildContainer(vm::IFileDiskCache* cache, const GUID& componentId, std::uint32_t pages, std::uint32_t images,
                       bool complete, bool withoutColours, vm::IReconstruction** out)
{
    Holder<vm::IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, reconstruction.put()));
    vm::IModelData* data = vm::queryModelData(reconstruction.get());
    if (!data)
        return E_NOINTERFACE;
    data->getHeaderForWrite()->componentId = componentId;

    Holder<vm::ITexturePageTable> table;
    Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(reconstruction->getTexturePageTable(table.put()));
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    for (std::uint32_t q = 0; q < images; ++q)
        VM_RETURN_IF_FAILED(writer->addLayer(0));
    for (std::uint32_t p = 0; p < pages; ++p) {
        for (std::uint32_t q = 0; q < images; ++q) {
            Holder<vm::IRasterImage> image;
            VM_RETURN_IF_FAILED(pageImage(p, q, image.put()));
            VM_RETURN_IF_FAILED(writer->storePage(q, p, image.get()));
        }
    }
    for (std::uint32_t i = 0; i < 2; ++i)
        VM_RETURN_IF_FAILED(addPart(reconstruction.get(), cache, i, pages, complete || i == 0, withoutColours));
    VM_RETURN_IF_FAILED(data->recountModels());
    const vm::PartTreeNode node{0, 1.5f, ~0, ~1};
    VM_RETURN_IF_FAILED(data->setPartTree(1, &node, 0));
    *out = reconstruction.detach();
    return S_OK;
}

int add(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name, meshPath, objPath;
    std::uint32_t pages = 0, images = 0, mapIds = 0, objParts = 1;
    bool objColours = false;
    bool withoutSecond = false;
    bool haveMap = false;
    bool complete = false;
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
        else if (option == "--complete")
            complete = true;
        else if (option == "--mesh" && hasValue)
            meshPath = argv[++i];
        else if (option == "--obj" && hasValue)
            objPath = argv[++i];
        else if (option == "--parts" && hasValue)
            objParts = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (option == "--colours")
            objColours = true;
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
    Holder<vm::IReconstruction> reconstruction;
    double similarity[13] = {};
    if (!meshPath.empty() || !objPath.empty()) {
        // The mesh lies in the component's frame: the model's similarity is
        // the component's.
        const vm::SimilarityTransform& s = *component->getSimilarity();
        for (int k = 0; k < 9; ++k)
            similarity[k] = s.rotation.m[k];
        similarity[9] = s.translation.x;
        similarity[10] = s.translation.y;
        similarity[11] = s.translation.z;
        similarity[12] = s.scale;
        if (!objPath.empty()) {
            hr = buildPartedObjModel(objPath, objParts, objColours, cache, componentId, similarity,
                                     reconstruction.put());
        } else {
            OrthoMeshFile mesh;
            hr = readOrthoMeshFile(meshPath, mesh);
            if (SUCCEEDED(hr))
                hr = buildOrthoMeshModel(mesh, std::string(), cache, componentId, similarity, reconstruction.put());
        }
    } else {
        hr = buildContainer(cache, componentId, pages, images, complete, withoutSecond, reconstruction.put());
    }
    if (FAILED(hr))
        return fail("container", hr);
    const GUID reconstructionId = reconstruction->getReconstructionId();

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
            hr = vm::mapEntityName(reconstructionId, mapName.put());
        if (SUCCEEDED(hr))
            hr = project.entities->Set(vm::stringText(mapName), map.get());
        if (FAILED(hr))
            return fail("map", hr);
    }

    hr = project.save();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("model-doc added id %s models", guidText(reconstructionId).c_str());
    for (std::uint32_t i = 0; i < reconstruction->getModelCount(); ++i) {
        Holder<vm::IModelObject> model;
        if (FAILED(hr = reconstruction->getModel(i, model.put())))
            return fail("model", hr);
        std::printf(" %s", guidDigits(model->getModelId()).c_str());
    }
    std::printf("\n");
    if (!meshPath.empty()) {
        std::printf("similarity");
        for (double v : similarity)
            std::printf(" %.17g", v);
        std::printf("\n");
    }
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
            std::printf("%s%s: [", first ? "" : ", ",
                        jsonString(vm::utf16ToUtf8(vm::stringText(it.node->key))).c_str());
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

// The stored model copied part by part onto the project's cache, in the
// component's frame record: the header's region and counts, the part tree.
HRESULT copyStoredModel(vm::IReconstruction* source, vm::IFileDiskCache* cache, const GUID& componentId,
                        vm::IReconstruction** out)
{
    Holder<vm::IReconstruction> made;
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, made.put()));
    Holder<vm::IModelData> data;
    VM_RETURN_IF_FAILED(made.queryTo(data));
    vm::ReconstructionHeader* header = data->getHeaderForWrite();
    const vm::ReconstructionHeader* from = source->getHeader();
    header->region = from->region;
    header->hasRegion = from->hasRegion;
    std::memcpy(header->transform, from->transform, sizeof header->transform);
    header->componentId = componentId;
    for (std::uint32_t i = 0; i < source->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(source->getModel(i, part.put()));
        const vm::ModelPartInfo* info = part->getPartInfo();
        const vm::PartBox region{info->partBoxMin, info->partBoxMax};
        const vm::PartBox bounds{info->boundsMin, info->boundsMax};
        Holder<vm::IModelObject> copy;
        VM_RETURN_IF_FAILED(vm::createModelObject(part->getPartIndex(), region, info->origin, cache, copy.put()));
        Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        VM_RETURN_IF_FAILED(vm::queryModelPart(copy.get())->storeMesh(bounds, mesh.get()));
        if (part->hasColours()) {
            Holder<vm::IPartVertexColours> colours;
            VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
            VM_RETURN_IF_FAILED(vm::queryModelPart(copy.get())->storeColours(colours.get()));
        }
        VM_RETURN_IF_FAILED(data->addModel(copy.get()));
    }
    const vm::PartTreeNode* nodes = nullptr;
    std::uint32_t count = 0;
    std::int32_t root = 0;
    VM_RETURN_IF_FAILED(source->getPartTree(&nodes, &count, &root));
    VM_RETURN_IF_FAILED(data->setPartTree(count, nodes, root));
    VM_RETURN_IF_FAILED(data->recountModels());
    *out = made.detach();
    return S_OK;
}

int attach(int argc, char** argv)
{
    if (argc < 5)
        return fail("arguments", E_INVALIDARG);
    std::vector<ModelPut> puts;
    std::string name;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, puts))
                return fail("option", E_INVALIDARG);
        } else if (option == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else {
            return fail("option", E_INVALIDARG);
        }
    }
    Holder<vm::IFileDiskCache> storeCache;
    Holder<vm::IReconstruction> stored;
    HRESULT hr = openStoredModel(argv[3], argv[4], puts, storeCache, stored);
    if (FAILED(hr))
        return fail("model", hr);
    OpenProject project;
    hr = project.open(argv[2]);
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
    if (!host->diskCache())
        return fail("cache", E_UNEXPECTED);
    Holder<vm::IReconstruction> copy;
    hr = copyStoredModel(stored.get(), host->diskCache(), componentId, copy.put());
    if (FAILED(hr))
        return fail("copy", hr);
    Holder<vm::IModelDocument> document;
    hr = vm::createModelDocument(host, document.put(), copy.get());
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (SUCCEEDED(hr) && !name.empty())
        hr = document->setName(wideName.c_str());
    if (SUCCEEDED(hr))
        hr = document->setCleanMark(1);
    if (SUCCEEDED(hr))
        hr = entry->insertModel(document.get(), -1);
    if (FAILED(hr))
        return fail("document", hr);
    hr = project.save();
    if (FAILED(hr))
        return fail("save", hr);
    std::printf("model-doc attached id %s\n", guidText(copy->getReconstructionId()).c_str());
    (void)storeCache->close();
    return 0;
}

int ply(int argc, char** argv)
{
    if (argc != 6)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.open(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    hr = project.entry(static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)), entry.put());
    if (FAILED(hr))
        return fail("component", hr);
    Holder<vm::IModelDocument> model;
    hr = entry->getModelDocument(static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)), model.put());
    Holder<vm::IReconstruction> reconstruction;
    if (SUCCEEDED(hr))
        hr = model->getReconstruction(reconstruction.put());
    if (FAILED(hr))
        return fail("model", hr);
    const vm::ReconstructionHeader* header = reconstruction->getHeader();
    std::printf("model %s parts %u triangles %llu vertices %llu cleanmark %u\n",
                vm::utf16ToUtf8(model->getName() ? model->getName() : u"").c_str(), reconstruction->getModelCount(),
                static_cast<unsigned long long>(header->totalTriangles),
                static_cast<unsigned long long>(header->totalVertices), model->getCleanMark());
    hr = writeJoinedModelPly(reconstruction.get(), argv[5]);
    if (FAILED(hr))
        return fail("ply", hr);
    return 0;
}

// The stages begun on it, in order; with `cancel`, its first progress
// report answers E_ABORT, and so does every later one.
class DuplicateSink final : public vm::ComObject<DuplicateSink, vm::IProgressReportCallback> {
public:
    bool cancel = false;
    std::mutex lock;
    std::vector<std::uint32_t> stages;
    std::atomic<bool> cancelled{false};

    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> guard(lock);
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        if (cancel)
            cancelled = true;
        return cancelled ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        if (!out)
            return E_POINTER;
        *out = this;
        AddRef();
        return S_OK;
    }
};

// Files of the model store's folder (the index files left out).
std::size_t storeFileCount(vm::IFileDiskCache* cache)
{
    const char16_t* folder = cache ? cache->getFolder() : nullptr;
    if (!folder)
        return 0;
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(vm::utf16ToUtf8(folder), error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && it->path().filename().string().find("index") == std::string::npos)
            ++count;
    return count;
}

void printProperties(const char* tag, vm::IModelDocument* model)
{
    Holder<vm::IPropertySet> properties;
    Holder<vm::IPropertySetEnumerator> it;
    if (FAILED(model->getProperties(properties.put())) || FAILED(properties->GetEnumerator(it.put())))
        return;
    // In key order, so that two models' lines compare line by line.
    std::vector<std::pair<std::string, const vm::PropertyValue*>> entries;
    for (it->Reset(); !it->IsDone(); it->Next())
        entries.emplace_back(vm::utf16ToUtf8(it->Key()), it->Value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : entries) {
        switch (value->type) {
        case vm::PropertyValueType::Int32:
            std::printf("%s %s %d\n", tag, key.c_str(), value->int32());
            break;
        case vm::PropertyValueType::UInt32:
        case vm::PropertyValueType::Bool:
            std::printf("%s %s %u\n", tag, key.c_str(), value->uint32());
            break;
        case vm::PropertyValueType::Double:
            std::printf("%s %s %.17g\n", tag, key.c_str(), value->real());
            break;
        case vm::PropertyValueType::Text:
            std::printf("%s %s %s\n", tag, key.c_str(), vm::utf16ToUtf8(vm::stringText(value->text)).c_str());
            break;
        default:
            std::printf("%s %s\n", tag, key.c_str());
            break;
        }
    }
}

// The stored entries of a model: each part's mesh, colours and texture
// map, and the texture pages under the model's key.
void printEntries(const char* tag, vm::IReconstruction* model, vm::IFileDiskCache* cache)
{
    const std::uint32_t codes[] = {vm::kPartMeshEntryCode, vm::kPartColoursEntryCode, vm::kPartTextureMapEntryCode};
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        if (FAILED(model->getModel(i, part.put())) || !part)
            continue;
        for (const std::uint32_t code : codes)
            if (cache->exists(code, part.get(), 0) == S_OK)
                std::printf("%s %u %s 0\n", tag, code, guidText(part->getModelId()).c_str());
    }
    Holder<vm::ITexturePageTable> pages;
    Holder<vm::IGuidValue> key;
    if (FAILED(model->getTexturePageTable(pages.put())) || !pages ||
        FAILED(vm::createGuidObject(key.put(), model->getReconstructionId())))
        return;
    for (std::uint32_t page = 0; page < pages->getPageCount(); ++page)
        for (std::uint32_t layer = 0; layer < pages->getLayerCount(); ++layer) {
            const std::uint32_t sub = layer + page * 256;
            if (cache->exists(vm::kTexturePageEntryCode, key.get(), sub) == S_OK)
                std::printf("%s %u %s %u\n", tag, vm::kTexturePageEntryCode,
                            guidText(model->getReconstructionId()).c_str(), sub);
        }
}

void printModelLine(vm::IModelDocument* model, vm::IReconstruction* reconstruction)
{
    const vm::ReconstructionHeader* header = reconstruction->getHeader();
    std::printf("model %s parts %u triangles %llu vertices %llu cleanmark %u\n",
                vm::utf16ToUtf8(model->getName() ? model->getName() : u"").c_str(), reconstruction->getModelCount(),
                static_cast<unsigned long long>(header->totalTriangles),
                static_cast<unsigned long long>(header->totalVertices), model->getCleanMark());
}

// duplicate PROJECT C I [--set-double KEY VALUE]... [--cancel]: model tool
// job 29 over model I of component C made the active item.
int duplicate(int argc, char** argv)
{
    if (argc < 5)
        return fail("arguments", E_INVALIDARG);
    std::vector<std::pair<std::u16string, double>> doubles;
    bool cancel = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--set-double" && i + 2 < argc) {
            char* end = nullptr;
            const double value = std::strtod(argv[i + 2], &end);
            if (!end || *end)
                return fail("option", E_INVALIDARG);
            doubles.emplace_back(vm::utf8ToUtf16(argv[i + 1]), value);
            i += 2;
        } else if (option == "--cancel") {
            cancel = true;
        } else {
            return fail("option", E_INVALIDARG);
        }
    }
    OpenProject project;
    HRESULT hr = project.open(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    hr = project.entry(static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)), entry.put());
    if (FAILED(hr))
        return fail("component", hr);
    const auto index = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    Holder<vm::IModelDocument> source;
    Holder<vm::IReconstruction> sourceModel;
    Holder<vm::IComponentItem> item;
    hr = entry->getModelDocument(index, source.put());
    if (SUCCEEDED(hr))
        hr = source->getReconstruction(sourceModel.put());
    if (SUCCEEDED(hr))
        hr = entry->getModel(index, item.put());
    if (SUCCEEDED(hr)) {
        entry->setSelectedModel(static_cast<std::int32_t>(index));
        hr = project.session.context->setActiveItem(item.get());
    }
    if (FAILED(hr))
        return fail("model", hr);
    if (!doubles.empty()) {
        Holder<vm::IPropertySet> properties;
        hr = source->getProperties(properties.put());
        for (std::size_t i = 0; i < doubles.size() && SUCCEEDED(hr); ++i)
            hr = properties->SetDouble(doubles[i].first.c_str(), doubles[i].second);
        if (FAILED(hr))
            return fail("properties", hr);
    }
    vm::IFileDiskCache* cache = project.session.context->modelDocumentHost()->diskCache();
    if (!cache)
        return fail("cache", E_UNEXPECTED);
    const std::size_t before = storeFileCount(cache);
    const std::uint32_t modelsBefore = entry->getModelCount();

    Holder<DuplicateSink> sink;
    Holder<vm::ITask> job;
    hr = vm::createObject<DuplicateSink, DuplicateSink>(sink.put());
    if (SUCCEEDED(hr))
        hr = vm::createDuplicateModelJob(job.put(), project.session.context);
    if (FAILED(hr))
        return fail("job", hr);
    sink->cancel = cancel;
    const HRESULT result = project.session.onProcessingPumped([&] { return job->Invoke(0, sink.get()); });
    std::printf("stages");
    for (const std::uint32_t code : sink->stages)
        std::printf(" %X", code);
    std::printf("\nresult 0x%08X\n", static_cast<unsigned>(result));

    if (SUCCEEDED(result) && entry->getModelCount() == modelsBefore + 1) {
        const std::uint32_t copyIndex = entry->getModelCount() - 1;
        Holder<vm::IModelDocument> copy;
        Holder<vm::IReconstruction> copyModel;
        hr = entry->getModelDocument(copyIndex, copy.put());
        if (SUCCEEDED(hr))
            hr = copy->getReconstruction(copyModel.put());
        if (FAILED(hr))
            return fail("copy", hr);
        std::printf("index %u\n", copyIndex);
        printModelLine(copy.get(), copyModel.get());
        printProperties("prop", copy.get());
        printProperties("source-prop", source.get());
        printEntries("source-entry", sourceModel.get(), cache);
        printEntries("copy-entry", copyModel.get(), cache);
    } else {
        printProperties("source-prop", source.get());
        printEntries("source-entry", sourceModel.get(), cache);
    }
    std::printf("store-entries %zu %zu\n", before, storeFileCount(cache));
    hr = project.save();
    if (FAILED(hr))
        return fail("save", hr);
    return SUCCEEDED(result) ? 0 : 1;
}

} // namespace

int runModelDoc(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "add") == 0 || std::strcmp(argv[1], "add-mesh") == 0))
        return add(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "resave") == 0)
        return resave(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "attach") == 0)
        return attach(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "ply") == 0)
        return ply(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "duplicate") == 0)
        return duplicate(argc, argv);
    return fail("subcommand", E_INVALIDARG);
}

} // namespace vmprobe
