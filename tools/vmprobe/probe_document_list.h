// The document list of `ortho-doc`. Until the project file carries ortho
// documents,
// PROJECT is a document list of its own: a "documents" element holding the
// "model" and "orthoprojection" elements and one "entities" element (the
// named entities: maps under their owner's GUID text), beside the data
// folder PROJECT without its extension. Every run is a new session with a
// cache folder of its own.
#pragma once

#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/wide_text.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

using vm::Holder;
using vm::StringHolder;

// Braced upper-case GUID text.
std::string guidText(const GUID& id);
// The 32 upper-case hexadecimal digits.
std::string guidDigits(const GUID& g);
GUID randomGuid(std::mt19937_64& random);
std::string jsonText(const std::string& utf8);

// One component stands for every component id; the cache lives in a
// temporary folder for the run.
class ProbeModelHost final : public vm::ModelDocumentHost, public vm::OrthoDocumentHost {
public:
    HRESULT init()
    {
        VM_RETURN_IF_FAILED(vm::createEmptyComponent(component.put()));
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        component->setGeoRotation(identity);
        VM_RETURN_IF_FAILED(component->getId(&componentId));
        std::string pattern = (std::filesystem::temp_directory_path() / "vmprobe-model-cache-XXXXXX").string();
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
            std::filesystem::remove_all(cacheFolder, ec);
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
    void countOrthoProjection() override { ++orthoCounter; }
    vm::ModelScene* modelScene() override { return scene; }

    Holder<vm::IComponent> component;
    GUID componentId{};
    Holder<vm::IFileDiskCache> cache;
    std::string cacheFolder;
    std::uint32_t counter = 0;
    std::uint32_t orthoCounter = 0;
    vm::ModelScene* scene = nullptr;
};

struct Project {
    std::u16string base;    // folder with its separator
    std::u16string name;    // data folder name
    std::u16string path;    // the document list
    Holder<vm::IEntityTypeRegistry> registry;
    std::vector<Holder<vm::IModelDocument>> models;
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    Holder<vm::IMetadataContainer> entities;
    Holder<vm::IDataFileSet> files;
};

HRESULT openProject(const char* path, ProbeModelHost& host, Project& project);
HRESULT saveProject(Project& project);

} // namespace vmprobe
