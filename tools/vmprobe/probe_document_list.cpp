/*
 * Loads a project's XML list of documents into a Project and writes it back, beside small helpers
 * that turn GUIDs and strings into text. openProject sets the paths, the type registry and the
 * entity container that saveProject relies on, so it has to run first. Loading sorts the listed
 * entities into models, orthos and the container, and saving writes them out again in that
 * grouping. The set of data files found by one operation is kept in the project, so that the next
 * save can delete those no longer used.
 */
#include "tools/vmprobe/probe_document_list.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/core/xml/xml_text_writer.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <cstdio>
#include <cstring>

namespace vmprobe {

namespace fs = std::filesystem;

std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes];
    (void)vm::formatGuid(id, text, sizeof text);
    return text;
}

// Gives 32 upper-case digits without braces or dashes. The first three fields are printed as
// numbers with leading zeros, so a Data1 of 0x1A starts the text with "0000001A".
std::string guidDigits(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Two draws fill the 16 bytes, so a generator with the same seed yields the same sequence of ids.
// The version and variant bits are random like the rest.
GUID randomGuid(std::mt19937_64& random)
{
    GUID g{};
    const std::uint64_t a = random(), b = random();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    return g;
}

std::string jsonText(const std::string& utf8)
{
    std::string out = "\"";
    // The bytes are taken as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up,
    // do not compare as below 0x20; they pass through unchanged.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A file that does not exist is not an error: the project is then empty but ready to be filled and
// saved, with its registry and container in place.
HRESULT openProject(const char* path, ProbeModelHost& host, Project& project)
{
    // Made absolute first, because a bare file name has no parent path and the base folder would
    // come out as "/".
    const fs::path file = fs::absolute(path);
    project.path = vm::utf8ToUtf16(file.string());
    project.base = vm::utf8ToUtf16(file.parent_path().string() + "/");
    project.name = vm::utf8ToUtf16(file.stem().string());
    VM_RETURN_IF_FAILED(vm::createEntityTypeRegistry(project.registry.put()));
    Holder<vm::IEntityFactory> model, map;
    VM_RETURN_IF_FAILED(vm::createModelEntityFactory(&host, model.put()));
    VM_RETURN_IF_FAILED(vm::createMapEntityFactory(map.put()));
    VM_RETURN_IF_FAILED(project.registry->RegisterFactory(vm::kModelDocumentTypeId, model.get()));
    // The names registered here are the element names in the list, and have to agree with those
    // saveProject passes to WriteEntity.
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kModelDocumentTypeId, "model"));
    Holder<vm::IEntityFactory> ortho;
    VM_RETURN_IF_FAILED(vm::createOrthoEntityFactory(&host, ortho.put()));
    VM_RETURN_IF_FAILED(project.registry->RegisterFactory(vm::kOrthoDocumentTypeId, ortho.get()));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kOrthoDocumentTypeId, "orthoprojection"));
    VM_RETURN_IF_FAILED(project.registry->RegisterFactory(vm::kMapEntityTypeId, map.get()));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kMapEntityTypeId, "map"));
    VM_RETURN_IF_FAILED(project.registry->RegisterName(vm::kMetadataContainerTypeId, "entities"));
    // Created before anything is read, so that there is a container to save even if the list holds
    // none; a loaded one replaces it.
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
    // Passes over whatever precedes the root element. Input that ends without one leaves the loop
    // too and is refused by the check below.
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
        // The loop counts on the reader being past the whole child element afterwards; otherwise
        // an end inside the child would be taken for the end of the list.
        VM_RETURN_IF_FAILED(context->LoadEntity(name, reader.get(), entity.put(), entityName.put()));
        Holder<vm::IModelDocument> model;
        Holder<vm::IOrthoDocument> ortho;
        Holder<vm::IMetadataContainer> container;
        // The kind is decided by the interface the entity answers to, not by its element name.
        if (SUCCEEDED(entity.queryTo(model)))
            project.models.push_back(model);
        else if (SUCCEEDED(entity.queryTo(ortho)))
            project.orthos.push_back(ortho);
        else if (SUCCEEDED(entity.queryTo(container)))
            project.entities = container;
    }
    return context->TakeReferencedFiles(project.files.put());
}

// The steps are ordered so that a failure before the final move leaves the old list in place and
// project.files as it was.
HRESULT saveProject(Project& project)
{
    Holder<vm::IProjectSaveContext> context;
    VM_RETURN_IF_FAILED(vm::createProjectSaveContext(context.put(), project.base.c_str(), project.name.c_str(), 0,
                                                     nullptr));
    // For a project file /a/b/site.xml this is the folder /a/b/site, made before the first entity
    // is written.
    VM_RETURN_IF_FAILED(vm::createFolders((project.base + project.name).c_str()));
    Holder<IStream> text;
    // The list is built in memory, so an entity that fails to be written never leaves a partial
    // list on disk.
    VM_RETURN_IF_FAILED(vm::createPagedMemoryStream(text.put()));
    vm::XmlTextWriter writer;
    VM_RETURN_IF_FAILED(writer.setXmlWriterStream(text.get()));
    VM_RETURN_IF_FAILED(writer.openXmlElement(u"documents", nullptr, 0, nullptr, false, 0));
    for (const Holder<vm::IModelDocument>& model : project.models) {
        Holder<vm::IEntity> entity;
        VM_RETURN_IF_FAILED(model.queryTo(entity));
        VM_RETURN_IF_FAILED(context->WriteEntity("model", entity.get(), &writer));
    }
    for (const Holder<vm::IOrthoDocument>& ortho : project.orthos) {
        Holder<vm::IEntity> entity;
        VM_RETURN_IF_FAILED(ortho.queryTo(entity));
        VM_RETURN_IF_FAILED(context->WriteEntity("orthoprojection", entity.get(), &writer));
    }
    VM_RETURN_IF_FAILED(context->WriteEntity("entities", project.entities.get(), &writer));
    VM_RETURN_IF_FAILED(writer.closeXmlElement(u"documents"));

    // The list goes under a temporary name moved over the old one.
    const std::u16string temporary = project.path + u".new";
    {
        (void)vm::deleteFile(temporary.c_str());
        // The inner block releases the file stream before the move. A temporary left from an
        // earlier save has just been deleted; the result of that is ignored because usually there
        // is none.
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(vm::createFileStream(file.put(), temporary.c_str(),
                                                 vm::kFileStreamCreate | vm::kFileStreamWrite));
        // Writing has left the position at the end, from where the copy would find nothing.
        VM_RETURN_IF_FAILED(text->Seek(0, STREAM_SEEK_SET, nullptr));
        VM_RETURN_IF_FAILED(vm::copyStream(text.get(), file.get()));
    }
    VM_RETURN_IF_FAILED(vm::moveFileReplacing(temporary.c_str(), project.path.c_str()));
    Holder<vm::IDataFileSet> saved;
    VM_RETURN_IF_FAILED(context->TakeSavedFiles(saved.put()));
    // Old data files go only once the new list is in place, since until then the list on disk may
    // still refer to them. A project that began without a file has no earlier set to compare with.
    if (project.files)
        VM_RETURN_IF_FAILED(vm::deleteStaleDataFiles(project.files.get(), saved.get(), context->GetDataFolder()));
    // The files just saved become the reference for the next save.
    project.files = saved;
    return S_OK;
}

} // namespace vmprobe
