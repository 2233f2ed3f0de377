/*
 * Builds, reads and writes the list of named documents a project carries. putDocument is the way
 * into the list both for new projects and for elements read from a file, and it keeps names unique
 * and the count bounded. Control-point stores come from a factory that passes one shared host to
 * each store it makes. Writing walks the list in its order and hands each entity to
 * writeEntityLines.
 */
#include "applications/app/project/project_documents.h"

#include "applications/app/project/component_entry.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <new>

namespace vm {

namespace {

// Longest document name taken from a project file (bytes).
constexpr std::size_t kMaxDocumentNameBytes = 256;
// Most documents a project file may hold.
constexpr std::size_t kMaxProjectDocuments = 4096;

class ControlPointStoreFactory final : public ComObject<ControlPointStoreFactory, IEntityFactory> {
public:
    HRESULT init(ControlPointStoreHost* host)
    {
        host_ = host;
        return S_OK;
    }
    HRESULT Create(const GUID& typeId, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The factory makes one kind only; any other id is refused, with *out already null.
        if (typeId != kControlPointsKind)
            return E_INVALIDARG;
        return createControlPointStoreDocument(out, host_);
    }

private:
    // Borrowed, with no reference taken; it must outlive the factory and its stores.
    ControlPointStoreHost* host_ = nullptr;
};

HRESULT putDocument(ProjectDocuments& documents, const std::string& name, IEntity* entity)
{
    return answerOutOfMemory([&] {
        // A known name gets the new entity in its old place, so the writing order holds and a full
        // list of 4096 can still be updated; only a new name meets the limit.
        for (auto& document : documents)
            if (document.name == name) {
                document.entity = Holder<IEntity>(entity);
                return S_OK;
            }
        if (documents.size() >= kMaxProjectDocuments)
            return E_INVALIDARG;
        documents.push_back(ProjectDocument{name, Holder<IEntity>(entity)});
        return S_OK;
    });
}

} // namespace

HRESULT createControlPointStoreDocument(IEntity** out, ControlPointStoreHost* host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IControlPointStoreData> store;
    VM_RETURN_IF_FAILED(createControlPointStore(store.put()));
    // The host is set before the store is handed out. The local holder then drops its own
    // reference and the caller keeps the one from QueryInterface.
    store->setHost(host);
    return store->QueryInterface(IEntity::IID_, reinterpret_cast<void**>(out));
}

HRESULT createControlPointStoreFactory(IEntityFactory** out, ControlPointStoreHost* host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntityFactory, ControlPointStoreFactory>(out, host);
}

HRESULT createProjectDocuments(IEntityTypeRegistry* registry, ProjectDocuments& out)
{
    if (!registry)
        return E_INVALIDARG;
    // Collected locally and moved at the end, so a failure leaves the caller's list as it was.
    ProjectDocuments documents;
    GUID typeId{};
    Holder<IEntity> store;
    // A registry that cannot make the store is no error: the project then starts with "entities"
    // alone.
    if (SUCCEEDED(registry->FindTypeByName(kControlPointStoreTypeName, &typeId)) &&
        SUCCEEDED(registry->CreateEntity(typeId, store.put())) && store)
        VM_RETURN_IF_FAILED(putDocument(documents, kControlPointStoreTypeName, store.get()));
    Holder<IMetadataContainer> entities;
    VM_RETURN_IF_FAILED(createMetadataContainer(entities.put()));
    Holder<IEntity> entity;
    VM_RETURN_IF_FAILED(entities.queryTo(entity));
    VM_RETURN_IF_FAILED(putDocument(documents, "entities", entity.get()));
    out = std::move(documents);
    return S_OK;
}

HRESULT readProjectDocument(IXmlPullReader* reader, const char* elementName, IProjectLoadContext* context,
                            ProjectDocuments& documents)
{
    if (!reader || !elementName || !context)
        return E_INVALIDARG;
    Holder<IEntity> entity;
    StringHolder name;
    VM_RETURN_IF_FAILED(context->LoadEntity(elementName, reader, entity.put(), name.put()));
    if (!entity)
        return E_FAIL;
    // Document names are element names: plain ASCII.
    std::string narrow;
    // Document names become element names again at the next save: only
    // letters, digits, "_", "-", "." and ":" are taken.
    for (const char16_t* c = name ? stringText(name) : nullptr; c && *c; ++c) {
        // Digits, "-", "." and ":" may not come first: "points2" passes, "2points" fails the read.
        const bool allowed = (*c >= u'a' && *c <= u'z') || (*c >= u'A' && *c <= u'Z') ||
                             (*c >= u'0' && *c <= u'9' && !narrow.empty()) || *c == u'_' ||
                             (!narrow.empty() && (*c == u'-' || *c == u'.' || *c == u':'));
        if (!allowed || narrow.size() >= kMaxDocumentNameBytes)
            return E_INVALIDARG;
        narrow += static_cast<char>(*c);
    }
    // An entity that came without a name is filed under its element name.
    if (narrow.empty())
        narrow = elementName;
    return putDocument(documents, narrow, entity.get());
}

HRESULT writeProjectDocuments(IIndentedTextWriter* writer, IProjectSaveContext* context,
                              const ProjectDocuments& documents)
{
    if (!writer || !context)
        return E_INVALIDARG;
    // Entries without an entity are passed over and leave no element.
    for (const auto& document : documents)
        if (document.entity)
            VM_RETURN_IF_FAILED(writeEntityLines(writer, context, document.name.c_str(), document.entity.get()));
    return S_OK;
}

} // namespace vm
