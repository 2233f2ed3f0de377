// Damaged or crafted project files: the reader must answer them with an
// error code, never crash, hang or allocate by a forged count or length.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/project_documents.h"
#include "applications/app/project/project_file.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 20))
        return 0;
    Holder<IStream> stream;
    if (FAILED(createPagedMemoryStream(stream.put())))
        return 0;
    std::uint32_t written = 0;
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, 0, nullptr);
    // Components and documents are read through a load context over a
    // folder that does not exist: their attributes are parsed, their data
    // files are not found.
    Holder<IEntityTypeRegistry> registry;
    Holder<IProjectLoadContext> load;
    if (FAILED(createEntityTypeRegistry(registry.put())) ||
        FAILED(createProjectLoadContext(load.put(), u"/nonexistent-vm-fuzz/", u"site", registry.get(), nullptr)))
        return 0;
    ProjectDocuments documents;
    std::uint32_t components = 0;
    const ProjectElementReader readOther = [&](IXmlPullReader* reader, const char* name,
                                               const ProjectContent&) -> HRESULT {
        if (std::string_view(name) != "reconstructions")
            return readProjectDocument(reader, name, load.get(), documents);
        return forEachChildItem(reader, [&](std::uint32_t kind, const char* child, const char16_t*) -> HRESULT {
            if (kind != ItemStart || !child || std::string_view(child) != "component" || ++components > 64)
                return S_OK;
            Holder<ComponentEntry> entry;
            VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
            return entry->readComponentElement(reader, load.get(), UniqueNameMaker(), nullptr);
        });
    };
    ProjectContent content;
    if (FAILED(readProjectXml(stream.get(), content, readOther)))
        return 0;
    Holder<ISfmPipeline> frontEnd;
    if (SUCCEEDED(createNullSfmPipeline(frontEnd.put())))
        (void)applyProjectInputs(content, frontEnd.get(), nullptr, nullptr);
    return 0;
}
