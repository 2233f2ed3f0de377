/*
 * Moves a project's entities between XML elements and separate data files, which lie in a data
 * folder under a base folder. On loading, an element's name selects the entity type and its file
 * path is resolved against the base folder. On saving, an entity gets a file in the data folder,
 * and an element with the relative path refers to it. Both contexts pass themselves along as a
 * service directory, so the objects they load or save can reach registered services. Both also
 * collect the project's file paths, and deleteStaleDataFiles compares two such sets to remove
 * files no longer used.
 */
#include "applications/core/entities/project_data_files.h"

#include "applications/core/entities/data_paths.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/xml/keyed_block.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vm {

namespace {

// WriteEntity refuses a type name of this many bytes or more, so the longest one accepted has 63.
constexpr std::uint32_t kMaxTypeNameBytes = 64;
// openXmlElement's mode that writes the fields as attributes of the tag.
constexpr std::uint32_t kFieldsAsAttributes = 1;

// ---------------------------------------------------------------------------
// Paths

HRESULT joinPath(const char16_t* folder, const char16_t* name, StringHolder& out)
{
    // A null part counts as empty text. No separator is put between the parts, so a folder must
    // already end with one.
    StringHolder joined;
    VM_RETURN_IF_FAILED(setString(joined, folder ? folder : u""));
    VM_RETURN_IF_FAILED(appendString(joined, name ? name : u""));
    return normalizeDataPath(stringText(joined), out);
}

// Fills the buffer from its end: 305 yields 5, 0, 3 and reads as 305. The largest value,
// 4294967295, has 10 digits and takes places 1 to 10, before the terminator in place 11. The loop
// tests at its end, so 0 still gives one digit.
HRESULT appendDecimal(StringHolder& holder, std::uint32_t n)
{
    char16_t digits[12];
    int k = 11;
    digits[k] = 0;
    do {
        digits[--k] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n);
    return appendString(holder, digits + k);
}

HRESULT widenName(const char* name, StringHolder& out)
{
    return setStringFromAnsi(out, name);
}

// Anything found there, or that cannot be examined: only "not there" frees
// the name.
bool pathExists(const char16_t* path)
{
    const HRESULT hr = fileExists(path);
    return hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && hr != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The temporary name is the target's with a suffix, as in mesh0.dat.new, so the final move stays
// inside one folder.
HRESULT temporaryName(const char16_t* target, StringHolder& out)
{
    VM_RETURN_IF_FAILED(setString(out, target));
    return appendString(out, u".new");
}

// A temporary file created anew: a stale entry of its name (a file or a
// link, never the link's target) is removed first, and the creation fails
// rather than open anything that appears there meanwhile.
HRESULT createTemporaryFile(const StringHolder& temporary, std::uint32_t access, IStream** out)
{
    const HRESULT removed = deleteFile(stringText(temporary));
    // Having nothing to remove is the normal case. Another failure means the old entry may still
    // be there, so it is returned before the creation is tried.
    if (FAILED(removed) && removed != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
        removed != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return removed;
    return createFileStream(out, stringText(temporary), kFileStreamCreate | kFileStreamCreateNew | access);
}

// ---------------------------------------------------------------------------
// Service directory shared by both contexts.

class ServiceMap {
public:
    HRESULT get(const GUID& key, IUnknown** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A key registered with a null object is answered like a key that was never registered.
        auto* node = services_.find(key);
        if (!node || !node->value)
            return E_FAIL;
        return node->value.copyTo(out);
    }
    HRESULT add(const GUID& key, IUnknown* object)
    {
        // The latest registration is the one found: replacing the value in
        // place keeps that true whatever the table does on growth.
        if (auto* node = services_.find(key)) {
            node->value.retain(object);
            return S_OK;
        }
        return services_.insert(key, Holder<IUnknown>(object));
    }

private:
    GuidMap<Holder<IUnknown>> services_;
};

// ---------------------------------------------------------------------------

class DataFileSet final : public ComObject<DataFileSet, IDataFileSet> {
public:
    // The iterator walks this set's own table, so the set has to outlive it and stay unchanged
    // during the walk.
    HRESULT First(DataFileSetIterator* out) override
    {
        if (!out)
            return E_POINTER;
        const DataFileTable& table = files_;
        table.begin(*out);
        return S_OK;
    }
    std::uint8_t Contains(const char16_t* path) override { return path && files_.contains(path) ? 1 : 0; }

    DataFileTable files_;
};

// Hands the collected paths over instead of copying them. The set is created before the move, so
// when creation fails the context still has its files; after a success its table has been moved
// from.
HRESULT takeFileSet(DataFileTable& files, IDataFileSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    DataFileSet* set = nullptr;
    VM_RETURN_IF_FAILED((createObject<DataFileSet, DataFileSet>(&set)));
    set->files_ = std::move(files);
    *out = set;
    return S_OK;
}

// The same file can be reported more than once, for example when several elements refer to it, so
// a path already present counts as success.
HRESULT addUnique(DataFileTable& files, const StringHolder& path)
{
    if (files.contains(stringText(path)))
        return S_OK;
    return files.insert(path);
}

// ---------------------------------------------------------------------------
// The stream data-file objects get: the file, plus the context's services.

class ContextStream final : public OwnStream, public IPersistenceContext {
public:
    // Keeps plain pointers without taking references. The stream is built on the stack around one
    // Load, Save or Update call, and the file and the context must outlive it.
    ContextStream(IStream* file, IPersistenceContext* context) : file_(file), context_(context) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Both base classes lead to IUnknown, so the cast picks one of them. IUnknown is answered
        // with the IStream side, which gives one identity pointer whichever side is asked.
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            if (out) {
                *out = static_cast<IStream*>(this);
                AddRef();
            }
            return S_OK;
        }
        // This is how an object that was handed only a stream gets to the services: it asks the
        // stream for the context.
        if (iid == iidOf<IPersistenceContext>()) {
            if (out) {
                *out = static_cast<IPersistenceContext*>(this);
                AddRef();
            }
            return S_OK;
        }
        // Other interfaces come from the wrapped file itself, so a pointer obtained here no longer
        // passes through this object.
        return file_->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() override { return ++refs_; }
    // Counts only and never deletes, because the object is a local variable. An object being
    // loaded must not keep the stream after its call returns, whatever references it took.
    std::uint32_t Release() override { return --refs_; }

    HRESULT Read(void* b, std::uint32_t n, std::uint32_t* r) override { return file_->Read(b, n, r); }
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override { return file_->Write(b, n, w); }
    HRESULT Seek(std::int64_t m, std::uint32_t o, std::uint64_t* p) override { return file_->Seek(m, o, p); }
    HRESULT SetSize(std::uint64_t s) override { return file_->SetSize(s); }
    HRESULT Stat(STATSTG* r, std::uint32_t f) override { return file_->Stat(r, f); }

    HRESULT GetService(const GUID& key, IUnknown** out) override { return context_->GetService(key, out); }
    HRESULT RegisterService(const GUID& key, IUnknown* object) override
    {
        return context_->RegisterService(key, object);
    }

private:
    IStream* file_;
    IPersistenceContext* context_;
    std::uint32_t refs_ = 0;
};

// ---------------------------------------------------------------------------

HRESULT setFolders(const char16_t* baseFolder, const char16_t* projectName, StringHolder& base, StringHolder& data)
{
    // The project name becomes the last part of the data folder's path, so it has to be a plain
    // relative name; otherwise the data folder could lie outside the base folder.
    if (!baseFolder || !projectName || !isPlainRelativeName(projectName))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(normalizeDataPath(baseFolder, base));
    // The base folder ends with a separator, so names join directly.
    const std::uint64_t n = stringLength(base);
    if (n > 0 && stringText(base)[n - 1] != u'\\')
        VM_RETURN_IF_FAILED(appendString(base, u"\\"));
    VM_RETURN_IF_FAILED(joinPath(stringText(base), projectName, data));
    // The data folder without a trailing separator.
    const std::uint64_t d = stringLength(data);
    // newDataFileName adds the separator itself when it builds a name in this folder.
    if (d > 0 && stringText(data)[d - 1] == u'\\')
        VM_RETURN_IF_FAILED(setStringN(data, stringText(data), d - 1));
    return S_OK;
}

// What the load and the save context share: their services, the base and
// data folders, the disk cache, and the set of files the project refers to.
template <class Derived, class Primary>
class ProjectContextBase : public ComObject<Derived, Primary> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Primary is the only interface given to the helper below, so the context interface it
        // extends is answered here.
        if (iid == iidOf<IPersistenceContext>()) {
            if (out) {
                *out = static_cast<IPersistenceContext*>(this);
                this->AddRef();
            }
            return S_OK;
        }
        return queryInterfaces<Primary>(static_cast<Derived*>(this), iid, out);
    }

    HRESULT GetService(const GUID& key, IUnknown** out) override { return services_.get(key, out); }
    HRESULT RegisterService(const GUID& key, IUnknown* object) override { return services_.add(key, object); }
    // The text belongs to the context and lives no longer than it. This folder has no trailing
    // separator, while a base folder that is not empty ends with one.
    const char16_t* GetDataFolder() override { return stringText(data_); }
    const char16_t* GetBaseFolder() override { return stringText(base_); }

protected:
    // Has to succeed before paths are resolved or named, since these build on both folders. The
    // disk cache may be null; saving then writes files without consulting it.
    HRESULT initFolders(const char16_t* baseFolder, const char16_t* projectName, IDiskCache* diskCache)
    {
        VM_RETURN_IF_FAILED(setFolders(baseFolder, projectName, base_, data_));
        cache_.retain(diskCache);
        return S_OK;
    }

    // Adds the normalised path to the project's files.
    HRESULT addFile(const char16_t* path)
    {
        StringHolder normal;
        VM_RETURN_IF_FAILED(normalizeDataPath(path, normal));
        return addUnique(files_, normal);
    }

    ServiceMap services_;
    // Normalised paths, each entered once through addUnique, so lookups must use the same form.
    DataFileTable files_;
    StringHolder base_;
    StringHolder data_;
    Holder<IDiskCache> cache_;
};

// The loading side: creates entities through the registry, fills them from XML or from their data
// files, and records which files belong to the project.
class ProjectLoadContext final : public ProjectContextBase<ProjectLoadContext, IProjectLoadContext> {
public:
    HRESULT init(const char16_t* baseFolder, const char16_t* projectName, IEntityTypeRegistry* registry,
                 IDiskCache* diskCache)
    {
        VM_RETURN_IF_FAILED(initFolders(baseFolder, projectName, diskCache));
        registry_.retain(registry);
        return S_OK;
    }


    HRESULT AddReferencedFile(const char16_t* path) override { return addFile(path); }

    HRESULT ResolveDataFile(const char16_t* name, IString** path) override
    {
        if (path)
            *path = nullptr;
        if (!name)
            return E_INVALIDARG;
        StringHolder resolved;
        // Runs even when the caller wants no path back, because resolving also enters the file in
        // the project's set.
        VM_RETURN_IF_FAILED(resolve(name, resolved));
        if (path)
            *path = resolved.detach();
        return S_OK;
    }

    HRESULT LoadEntity(const char* elementName, IXmlPullReader* reader, IEntity** entity, IString** name) override
    {
        if (!entity)
            return E_POINTER;
        *entity = nullptr;
        if (name)
            *name = nullptr;
        if (!elementName || !reader)
            return E_INVALIDARG;
        // Only the creation of entities needs the registry. A context without one can still
        // resolve names and load data files into existing objects.
        if (!registry_)
            return E_NOTIMPL;
        GUID typeId{};
        VM_RETURN_IF_FAILED(registry_->FindTypeByName(elementName, &typeId));
        Holder<IEntity> made;
        VM_RETURN_IF_FAILED(registry_->CreateEntity(typeId, made.put()));
        if (!made)
            return E_FAIL;

        // An entity that knows XML reads its whole element itself, and this context goes along so
        // that it can resolve files and load nested entities. On a failure the holder releases the
        // half-read entity and the caller's pointer stays null.
        Holder<IXmlPersistentEntity> xml;
        if (SUCCEEDED(made.queryTo(xml))) {
            StringHolder readName;
            VM_RETURN_IF_FAILED(xml->ReadElement(reader, this, readName.put()));
            if (name)
                *name = readName.detach();
            *entity = made.detach();
            return S_OK;
        }

        // The type name is the default, because writeReference leaves the name out when it equals
        // the type name. A name item replaces it.
        StringHolder entityName;
        StringHolder path;
        bool named = false;
        bool hasFile = false;
        VM_RETURN_IF_FAILED(widenName(made->GetTypeName(), entityName));
        VM_RETURN_IF_FAILED(forEachChildItem(
            reader, [&](std::uint32_t kind, const char* itemName, const char16_t* value) {
                if (kind != ItemNameValue || !itemName)
                    return S_OK;
                // Resolving here also records the file, before it is opened. Items with other
                // names are skipped without an error.
                if (std::strcmp(itemName, "fileName") == 0) {
                    VM_RETURN_IF_FAILED(resolve(value ? value : u"", path));
                    hasFile = true;
                } else if (std::strcmp(itemName, "name") == 0) {
                    VM_RETURN_IF_FAILED(setString(entityName, value ? value : u""));
                    named = true;
                }
                return S_OK;
            }));
        // With neither item there is nothing to load: the entity is returned as created, and the
        // name stays null.
        if (!hasFile && !named) {
            *entity = made.detach();
            return S_OK;
        }
        if (hasFile) {
            Holder<IStream> file;
            VM_RETURN_IF_FAILED(createFileStream(file.put(), stringText(path), 0));
            Holder<IDataFileObject> dataFile;
            Holder<IPersistentEntity> persistent;
            // A data file object reads its own format from the stream. Other entities are read as
            // an object graph, whose tag and version init checks before ReadRoot fills the entity
            // just made.
            if (SUCCEEDED(made.queryTo(dataFile))) {
                VM_RETURN_IF_FAILED(dataFile->SetFileName(stringText(path)));
                ContextStream stream(file.get(), this);
                VM_RETURN_IF_FAILED(dataFile->Load(&stream));
            } else {
                ObjectGraphReader graph;
                VM_RETURN_IF_FAILED(graph.init(file.get(), registry_.get(), this));
                if (SUCCEEDED(made.queryTo(persistent))) {
                    VM_RETURN_IF_FAILED(persistent->SetFileName(stringText(path)));
                    VM_RETURN_IF_FAILED(graph.ReadRoot(persistent.get()));
                }
            }
        }
        if (!name)
            return E_POINTER;
        *name = entityName.detach();
        *entity = made.detach();
        return S_OK;
    }

    HRESULT LoadDataFile(const char16_t* name, IDataFileObject* object) override
    {
        if (!name || !object)
            return E_INVALIDARG;
        StringHolder path;
        VM_RETURN_IF_FAILED(resolve(name, path));
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(createFileStream(file.put(), stringText(path), 0));
        ContextStream stream(file.get(), this);
        VM_RETURN_IF_FAILED(object->Load(&stream));
        // The name is set only after a successful load, so a failed one leaves the object with the
        // name it had.
        return object->SetFileName(stringText(path));
    }

    HRESULT TakeReferencedFiles(IDataFileSet** out) override { return takeFileSet(files_, out); }

private:
    // The base folder joined with the name. Only a file inside the data
    // folder becomes part of the project's file set; others can be read
    // but are never written or deleted on the project's behalf.
    HRESULT resolve(const char16_t* name, StringHolder& path)
    {
        VM_RETURN_IF_FAILED(joinPath(stringText(base_), name, path));
        if (isPlainRelativeName(name) && isInsideFolderOnDisk(stringText(data_), stringText(path)))
            VM_RETURN_IF_FAILED(addUnique(files_, path));
        return S_OK;
    }

    Holder<IEntityTypeRegistry> registry_;
};

// The saving side: picks file names, decides whether a data file must be written, updated or left
// alone, and writes the elements that refer to the files.
class ProjectSaveContext final : public ProjectContextBase<ProjectSaveContext, IProjectSaveContext> {
public:
    HRESULT init(const char16_t* baseFolder, const char16_t* projectName, std::uint8_t renumbering,
                 IDiskCache* diskCache)
    {
        VM_RETURN_IF_FAILED(initFolders(baseFolder, projectName, diskCache));
        renumbering_ = renumbering;
        return S_OK;
    }

    ~ProjectSaveContext() override
    {
        // The map stores bare pointers, and newDataFileName allocated each key, so the keys are
        // freed here.
        for (auto& node : counters_)
            freeBlock(const_cast<char16_t*>(node.key));
    }


    HRESULT AddSavedFile(const char16_t* path) override { return addFile(path); }

    const char16_t* RelativeFileName(const char16_t* path) override
    {
        if (!path)
            return nullptr;
        const char16_t* base = stringText(base_);
        const std::uint64_t n = stringLength(base_);
        if (n == 0 || !isInsideFolder(base, path))
            return path;
        return path + n;
    }

    HRESULT TakeSavedFiles(IDataFileSet** out) override { return takeFileSet(files_, out); }

    HRESULT WriteEntity(const char* elementName, IEntity* entity, XmlTextWriter* writer) override
    {
        if (!entity || !writer || !elementName)
            return E_INVALIDARG;
        const char* typeName = entity->GetTypeName();
        if (!typeName || std::strlen(typeName) >= kMaxTypeNameBytes)
            return E_UNEXPECTED;

        // Declared outside the branches because the file name used at the end belongs to the
        // entity; the holder keeps the interface it came from until the reference is written.
        Holder<IXmlPersistentEntity> xml;
        Holder<IDataFileObject> dataFile;
        Holder<IPersistentEntity> persistent;
        // The order of the queries decides the format: XML comes first, then the object's own data
        // file, then an object graph.
        if (SUCCEEDED(entity->QueryInterface(iidOf<IXmlPersistentEntity>(), reinterpret_cast<void**>(xml.put())))) {
            // No file name, or one outside the data folder, gets replaced before the element is
            // written, so the entity writes the new name. An entity already in the folder keeps
            // its file.
            if (!insideDataFolder(xml->GetFileName())) {
                StringHolder target;
                VM_RETURN_IF_FAILED(newDataFileName(typeName, target));
                VM_RETURN_IF_FAILED(xml->SetFileName(stringText(target)));
            }
            return xml->WriteElement(elementName, writer, this);
        }
        const char16_t* fileName = nullptr;
        if (SUCCEEDED(entity->QueryInterface(iidOf<IDataFileObject>(), reinterpret_cast<void**>(dataFile.put())))) {
            VM_RETURN_IF_FAILED(SaveDataFileObject(elementName, dataFile.get()));
            // Read after the save, since saving may have given the object a new name.
            fileName = dataFile->GetFileName();
        } else if (SUCCEEDED(entity->QueryInterface(iidOf<IPersistentEntity>(),
                                                    reinterpret_cast<void**>(persistent.put())))) {
            VM_RETURN_IF_FAILED(saveGraph(elementName, entity, persistent.get()));
            fileName = persistent->GetFileName();
        } else {
            // Nothing was written for this entity. S_FALSE passes a SUCCEEDED test, so a caller
            // that needs to know must compare with S_OK.
            return S_FALSE;
        }
        return writeReference(elementName, typeName, fileName, writer);
    }

    // Works in three steps: choose the target and find out what already holds the content, write
    // or update if needed, then bring the cache, the object's name and the file set in line with
    // the target.
    HRESULT SaveDataFileObject(const char* elementName, IDataFileObject* object) override
    {
        if (!elementName || !object)
            return E_INVALIDARG;
        StringHolder current;
        if (const char16_t* cur = object->GetFileName())
            VM_RETURN_IF_FAILED(normalizeDataPath(cur, current));
        StringHolder target;
        Holder<IUpdatableDataFile> updatable;
        // True once the object's own name is already the target, so it needs no new name at the
        // end and an update can start from the target. staleCopy marks a cache entry that the
        // written file must replace.
        bool oldName = false;
        bool mustWrite = true;
        bool staleCopy = false;
        Holder<IDiskCacheKey> key;

        if (current && insideDataFolder(stringText(current))) {
            target = current;
            oldName = true;
            // A file in the right place is written again only if the object changed. An unmodified
            // one is just added to the set, so that it does not count as stale.
            mustWrite = object->IsModified() != 0;
            (void)object->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(updatable.put()));
        } else {
            VM_RETURN_IF_FAILED(newDataFileName(elementName, target));
            if (FAILED(object->QueryInterface(iidOf<IDiskCacheKey>(), reinterpret_cast<void**>(key.put())))) {
                // Without a cache key, an object that came from another file may still be updated
                // from a copy of that file. Without a current name there is no source, so
                // updatable stays null and the object is written whole.
                if (current)
                    (void)object->QueryInterface(iidOf<IUpdatableDataFile>(),
                                                 reinterpret_cast<void**>(updatable.put()));
                mustWrite = true;
            } else if (!cache_ || FAILED(cache_->Contains(key->GetKind(), key.get(), key->GetIndex()))) {
                mustWrite = true;
            } else if (!object->IsModified()) {
                // The cached copy is current, so exporting it replaces the write. If the export
                // fails, the flags keep their values and the object is written whole.
                if (SUCCEEDED(cache_->ExportTo(0, key->GetKind(), key.get(), key->GetIndex(), stringText(target)))) {
                    VM_RETURN_IF_FAILED(object->SetFileName(stringText(target)));
                    oldName = true;
                    mustWrite = false;
                }
            } else {
                (void)object->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(updatable.put()));
                if (updatable && updatable->CanUpdate(renumbering_)) {
                    // A changed object that supports updates needs its old content as the base, so
                    // here a failed export is an error. The export becomes the target, and taking
                    // its name makes the update below start from it.
                    VM_RETURN_IF_FAILED(
                        cache_->ExportTo(0, key->GetKind(), key.get(), key->GetIndex(), stringText(target)));
                    VM_RETURN_IF_FAILED(object->SetFileName(stringText(target)));
                    oldName = true;
                } else {
                    staleCopy = true;
                }
                mustWrite = true;
            }
        }

        if (mustWrite) {
            // updatable is null wherever no earlier content can serve as a base, and that leads to
            // a full write. Objects that refuse an update under the current renumbering go the
            // same way.
            if (!updatable || !updatable->CanUpdate(renumbering_)) {
                VM_RETURN_IF_FAILED(writeNew(target, [&](IStream* file) {
                    ContextStream stream(file, this);
                    return object->Save(&stream);
                }));
            } else {
                // An update starts from a copy of the existing file (the
                // target itself for an old name), so a failure midway never
                // touches the only good copy.
                StringHolder source;
                if (oldName)
                    source = target;
                else
                    VM_RETURN_IF_FAILED(normalizeDataPath(object->GetFileName(), source));
                // The source is either the target itself or, for an object from elsewhere, the
                // file it still names; that file is only read.
                VM_RETURN_IF_FAILED(updateCopy(source, target, updatable.get()));
            }
        }

        if (!oldName) {
            // The cache holds the content from before the change. Its entry is removed first, then
            // the new file is attached under the same kind, key and index.
            if (staleCopy && cache_ && key) {
                VM_RETURN_IF_FAILED(cache_->Remove(key->GetKind(), key.get(), key->GetIndex()));
                VM_RETURN_IF_FAILED(
                    cache_->AttachExternalFile(0, key->GetKind(), key.get(), key->GetIndex(), stringText(target)));
            }
            VM_RETURN_IF_FAILED(object->SetFileName(stringText(target)));
        }
        // Listeners hear only of content written in this call, and only after the finished file
        // has replaced the target. An unmodified file or a plain cache export is not reported.
        if (mustWrite) {
            Holder<IDataFileSaveListener> listener;
            if (SUCCEEDED(object->QueryInterface(iidOf<IDataFileSaveListener>(), reinterpret_cast<void**>(listener.put()))))
                listener->OnDataFileSaved(stringText(target));
        }
        return addUnique(files_, target);
    }

private:
    bool insideDataFolder(const char16_t* path)
    {
        if (!path)
            return false;
        StringHolder normal;
        // A path that cannot be normalised counts as outside, so the object gets a new file name
        // instead of an error.
        if (FAILED(normalizeDataPath(path, normal)))
            return false;
        return isInsideFolderOnDisk(stringText(data_), stringText(normal));
    }

    HRESULT newDataFileName(const char* prefix, StringHolder& out)
    {
        StringHolder widePrefix;
        VM_RETURN_IF_FAILED(widenName(prefix, widePrefix));
        // The prefix names a file inside the data folder, never a path.
        const char16_t* p = stringText(widePrefix);
        // An empty prefix is refused too, since the name would then be only a number.
        if (!p || !*p)
            return E_INVALIDARG;
        for (const char16_t* c = p; *c; ++c)
            if (*c == u'\\' || *c == u'/' || *c == u':')
                return E_INVALIDARG;
        if (std::u16string_view(p) == u"." || std::u16string_view(p) == u"..")
            return E_INVALIDARG;

        // The counter continues after the last number given for this prefix. If mesh0.dat and
        // mesh1.dat exist, the first call returns mesh2.dat and stores 3. The file is not created
        // here, so the stored number is what keeps a second call from returning the same name.
        auto* node = counters_.find(p);
        std::uint32_t number = node ? node->value : 0;
        StringHolder path;
        for (;;) {
            VM_RETURN_IF_FAILED(setString(path, stringText(data_)));
            VM_RETURN_IF_FAILED(appendString(path, u"\\"));
            VM_RETURN_IF_FAILED(appendString(path, p));
            VM_RETURN_IF_FAILED(appendDecimal(path, number));
            VM_RETURN_IF_FAILED(appendString(path, u".dat"));
            // Stops before the increment could wrap to 0 and make the search endless.
            if (number == UINT32_MAX)
                return E_FAIL;
            ++number;
            if (!pathExists(stringText(path)))
                break;
        }
        // The node from the lookup above is still valid, because nothing was inserted in between.
        if (node) {
            node->value = number;
        } else {
            // The table keeps its own copy of each prefix.
            const std::uint64_t n = stringLength(widePrefix);
            auto* copy = static_cast<char16_t*>(allocateBlock(saturatingBytes(n + 1, sizeof(char16_t))));
            if (!copy)
                return E_OUTOFMEMORY;
            std::memcpy(copy, p, (n + 1) * sizeof(char16_t));
            // The map owns the copy only once the insert succeeds; until then it has to be freed
            // here.
            const HRESULT hr = counters_.insert(copy, number);
            if (FAILED(hr)) {
                freeBlock(copy);
                return hr;
            }
        }
        out = path;
        return S_OK;
    }

    // `body(file)` writes the new content into "<target>.new", which then
    // replaces the target; a failure leaves the target as it was.
    template <class Body>
    HRESULT writeNew(const StringHolder& target, Body&& body)
    {
        StringHolder temporary;
        VM_RETURN_IF_FAILED(temporaryName(stringText(target), temporary));
        HRESULT hr = S_OK;
        {
            // The inner block closes the file before it is moved, since Windows can refuse to move
            // a file that is still open.
            Holder<IStream> file;
            VM_RETURN_IF_FAILED(createTemporaryFile(temporary, kFileStreamWrite, file.put()));
            hr = body(file.get());
        }
        if (SUCCEEDED(hr))
            hr = moveFileReplacing(stringText(temporary), stringText(target));
        // Covers a failed body and a failed move alike, so no half-written temporary file stays
        // behind. The first error is returned, not the result of the deletion.
        if (FAILED(hr))
            (void)deleteFile(stringText(temporary));
        return hr;
    }

    HRESULT updateCopy(const StringHolder& source, const StringHolder& target, IUpdatableDataFile* object)
    {
        StringHolder temporary;
        VM_RETURN_IF_FAILED(temporaryName(stringText(target), temporary));
        Holder<IStream> from;
        VM_RETURN_IF_FAILED(createFileStream(from.put(), stringText(source), 0));
        HRESULT hr = S_OK;
        {
            Holder<IStream> file;
            VM_RETURN_IF_FAILED(createTemporaryFile(temporary, kFileStreamReadWrite, file.put()));
            hr = copyStream(from.get(), file.get());
            // Copying leaves the position at the end, and Update expects to start at the beginning
            // of the content.
            if (SUCCEEDED(hr))
                hr = file->Seek(0, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(hr)) {
                ContextStream stream(file.get(), this);
                hr = object->Update(&stream);
            }
        }
        // The source can be the target itself, and an open handle could block its replacement, so
        // it is closed before the move.
        from.reset();
        if (SUCCEEDED(hr))
            hr = moveFileReplacing(stringText(temporary), stringText(target));
        if (FAILED(hr))
            (void)deleteFile(stringText(temporary));
        return hr;
    }

    HRESULT saveGraph(const char* elementName, IEntity* entity, IPersistentEntity* persistent)
    {
        // Only a file inside the data folder is written again in place; a
        // name from elsewhere (another project, or a damaged project file)
        // gets a new file here.
        StringHolder target;
        const char16_t* current = persistent->GetFileName();
        // With renumbering on, even a file in the data folder gets a new number. With it off,
        // plan\mesh3.dat is written again under its own name.
        if (current && !renumbering_ && insideDataFolder(current))
            VM_RETURN_IF_FAILED(normalizeDataPath(current, target));
        else
            VM_RETURN_IF_FAILED(newDataFileName(elementName, target));
        VM_RETURN_IF_FAILED(addUnique(files_, target));
        VM_RETURN_IF_FAILED(writeNew(target, [&](IStream* file) {
            // A new writer for each file, so indexes start at 0 and back references stay within
            // the file. The header has to be written by init before the root.
            ObjectGraphWriter writer;
            VM_RETURN_IF_FAILED(writer.init(file, this));
            return writer.WriteObject(entity);
        }));
        // Set only after the file is in place; a failed write leaves the entity with its earlier
        // name.
        return persistent->SetFileName(stringText(target));
    }

    // The element that refers to the data file: its attributes are escaped
    // like every other XML text.
    HRESULT writeReference(const char* elementName, const char* typeName, const char16_t* fileName,
                           XmlTextWriter* writer)
    {
        StringHolder wideElement;
        VM_RETURN_IF_FAILED(widenName(elementName, wideElement));
        StringHolder relative;
        VM_RETURN_IF_FAILED(setString(relative, fileName ? RelativeFileName(fileName) : u""));
        // The descriptors find the two texts by their offsets in this record. It holds only
        // pointers, so both strings must live until the element is written.
        struct Reference {
            const char16_t* name;
            const char16_t* fileName;
        } record{stringText(wideElement), stringText(relative)};
        const FieldDescriptor withName[] = {
            {"name", FieldWideTextPointer, 1, offsetof(Reference, name)},
            {"fileName", FieldWideTextPointer, 1, offsetof(Reference, fileName)},
        };
        // Skipping the first descriptor drops the name: element Mesh of type Mesh writes only
        // fileName, while element Roof of type Mesh writes both. LoadEntity fills the gap with the
        // type name.
        const bool sameAsType = std::strcmp(elementName, typeName) == 0;
        return writer->openXmlElement(stringText(wideElement), &record, sameAsType ? 1 : 2,
                                      sameAsType ? withName + 1 : withName, true, kFieldsAsAttributes);
    }

    RawTextMap<std::uint32_t> counters_;
    std::uint8_t renumbering_ = 0;
};

// ---------------------------------------------------------------------------

class SavingIndexMap final : public ComObject<SavingIndexMap, IObjectIndexMap> {
public:
    // The saving direction, from object to index; adding an object again replaces its index. Keys
    // are bare addresses without a reference, so an object must stay alive while the map is in
    // use, or a new object at the same address would find the old index.
    HRESULT Add(const void* object, std::uint32_t index) override
    {
        if (auto* node = table_.find(object)) {
            node->value = index;
            return S_OK;
        }
        return table_.insert(object, index);
    }
    HRESULT Find(const void* object, std::uint32_t* index) override
    {
        if (!index)
            return E_POINTER;
        const auto* node = table_.find(object);
        if (!node)
            return E_FAIL;
        *index = node->value;
        return S_OK;
    }
    HRESULT Add(std::uint32_t, IUnknown*) override { return E_NOTIMPL; }
    HRESULT Find(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }

private:
    HashTable<detail::PointerKey, std::uint32_t> table_;
};

// The opposite direction, from index to object. It holds a reference to each object, so an entry
// stays valid even if the loader lets go of its own. The pointer-keyed half of the interface is
// refused.
class LoadingIndexMap final : public ComObject<LoadingIndexMap, IObjectIndexMap> {
public:
    HRESULT Add(const void*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Find(const void*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Add(std::uint32_t index, IUnknown* object) override
    {
        if (auto* node = table_.find(index)) {
            node->value.retain(object);
            return S_OK;
        }
        return table_.insert(index, Holder<IUnknown>(object));
    }
    HRESULT Find(std::uint32_t index, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        auto* node = table_.find(index);
        // An index that was added with a null object is reported as not found.
        if (!node || !node->value)
            return E_FAIL;
        return node->value.copyTo(object);
    }

private:
    IdMap<Holder<IUnknown>> table_;
};

} // namespace

HRESULT createSavingIndexMap(IObjectIndexMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IObjectIndexMap, SavingIndexMap>(out);
}

HRESULT createLoadingIndexMap(IObjectIndexMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IObjectIndexMap, LoadingIndexMap>(out);
}

HRESULT createProjectLoadContext(IProjectLoadContext** out, const char16_t* baseFolder, const char16_t* projectName,
                                 IEntityTypeRegistry* registry, IDiskCache* diskCache)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IProjectLoadContext, ProjectLoadContext>(out, baseFolder, projectName, registry, diskCache);
}

// A null cache is accepted, and renumbering stays fixed for the life of the context.
HRESULT createProjectSaveContext(IProjectSaveContext** out, const char16_t* baseFolder, const char16_t* projectName,
                                 std::uint8_t renumbering, IDiskCache* diskCache)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IProjectSaveContext, ProjectSaveContext>(out, baseFolder, projectName, renumbering,
                                                                 diskCache);
}

// Deletes what the previous set has and the current one lacks: with mesh0.dat and mesh1.dat before
// and only mesh1.dat now, mesh0.dat goes. The current set must be complete, because a file left
// out of it is deleted. A null current set keeps nothing.
HRESULT deleteStaleDataFiles(IDataFileSet* previous, IDataFileSet* current, const char16_t* dataFolder)
{
    if (!previous || !dataFolder)
        return E_INVALIDARG;
    StringHolder folder;
    VM_RETURN_IF_FAILED(normalizeDataPath(dataFolder, folder));
    DataFileSetIterator it;
    VM_RETURN_IF_FAILED(previous->First(&it));
    HRESULT result = S_OK;
    for (; it.node; it.table->next(it)) {
        const char16_t* path = stringText(it.node->key);
        if (!path || (current && current->Contains(path)))
            continue;
        StringHolder normal;
        VM_RETURN_IF_FAILED(normalizeDataPath(path, normal));
        // The sets may name files outside the data folder, since AddReferencedFile and
        // AddSavedFile take any path. These are left alone.
        if (!isInsideFolderOnDisk(stringText(folder), stringText(normal)))
            continue;
        const HRESULT hr = deleteFile(stringText(normal));
        // A file already gone is no error. After another failed deletion the loop goes on with the
        // remaining files, and the first such error is returned at the end.
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

} // namespace vm
