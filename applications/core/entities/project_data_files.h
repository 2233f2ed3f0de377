// Project data files. A project saved as P in folder F (F ending with a
// separator) is the project file beside the data folder F + P, which holds
// one binary data file per document entity; the project XML refers to them
// by names relative to F ('P\model0.dat').
//
// While the project file is written, a ProjectSaveContext saves each entity
// into its data file and writes the element that refers to it; while it is
// read, a ProjectLoadContext turns such an element back into an entity. The
// contexts name the data files, write them safely (a ".new" file moved over
// the target; an existing file is copied there first when it is updated),
// keep the set of files the project uses, coordinate entities whose data
// live in the disk cache, and serve as a small service directory.
//
// Paths are normalised (see data_paths.h). Names read from a project file
// are joined to F; a name that is absolute or climbs with ".." may still be
// read, but never enters a file set, and the save never writes to or
// deletes a file outside the data folder: a crafted or damaged project file
// cannot make a later save touch files elsewhere.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/entity.h"
#include "applications/core/entities/persistence_context.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/core/xml/xml_text_writer.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

using DataFileTable = HashTable<StringObjectKey, NoValue>;
using DataFileSetIterator = HashTableIterator<const DataFileTable>;

// The data files a project uses, as kept between saves.
struct IDataFileSet : IUnknown {
    static constexpr IID IID_ = makeGuid("08717A8B-E8A4-4DFB-93F5-71F0F13C1159");

    virtual HRESULT First(DataFileSetIterator* out) = 0;
    // Exact, case-sensitive equality with a stored (normalised) path.
    virtual std::uint8_t Contains(const char16_t* path) = 0;
};

// Documents that write their own binary data file (components, the
// control-point store). The stream they get answers IPersistenceContext.
// The table begins with IFileBacked's two operations.
struct IDataFileObject : IFileBacked {
    static constexpr IID IID_ = makeGuid("3DF44124-58CB-46FA-911F-EF9F71D182E6");

    virtual std::uint8_t IsModified() = 0;
    // Returns the previous flag.
    virtual std::uint8_t SetModified(std::uint8_t modified) = 0;
    virtual HRESULT Save(IStream* stream) = 0;
    virtual HRESULT Load(IStream* stream) = 0;
};

struct IUpdatableDataFile : IDataFileObject {
    static constexpr IID IID_ = makeGuid("75018A39-1402-4851-A686-9FB7493FD3A5");

    // Brings a copy of the object's existing data file up to date.
    virtual HRESULT Update(IStream* stream) = 0;
    virtual std::uint8_t CanUpdate(std::uint8_t renumbering) = 0;
};

// Data-file objects whose state points into the file they were saved to
// (a position inside it, a side file it replaces) learn here when a save has
// put the new file in place, after the move: a failed save must leave them
// pointing into the file that is still there.
struct IDataFileSaveListener : IUnknown {
    static constexpr IID IID_ = makeGuid("2E9C4B71-83F0-4D5A-A6B2-7C1E09D4F358");

    virtual void OnDataFileSaved(const char16_t* path) = 0;
};

struct IProjectSaveContext;
struct IProjectLoadContext;

// Entities that write and read their own XML element.
struct IXmlPersistentEntity : IUnknown {
    static constexpr IID IID_ = makeGuid("11CE234E-5F41-4E4F-8CCB-1E87C7174CC8");

    virtual const char16_t* GetFileName() = 0;
    virtual HRESULT SetFileName(const char16_t* name) = 0;
    virtual HRESULT WriteElement(const char* elementName, XmlTextWriter* writer, IProjectSaveContext* context) = 0;
    // Called with the reader on the element's start; `name` (may be null)
    // gets the entity's name.
    virtual HRESULT ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name) = 0;
};

struct IProjectLoadContext : IPersistenceContext {
    static constexpr IID IID_ = makeGuid("B98147C5-0D47-401D-AD8A-8A584747E877");

    virtual const char16_t* GetDataFolder() = 0;
    virtual const char16_t* GetBaseFolder() = 0;
    // Adds the normalised path to the referenced files.
    virtual HRESULT AddReferencedFile(const char16_t* path) = 0;
    // The base folder joined with `name`, normalised; referenced when it
    // lies inside the data folder. `path` is optional.
    virtual HRESULT ResolveDataFile(const char16_t* name, IString** path) = 0;
    // Creates the entity named by the element and loads it (with the reader
    // on the element's start). E_NOTIMPL for an element no kind registered.
    virtual HRESULT LoadEntity(const char* elementName, IXmlPullReader* reader, IEntity** entity,
                               IString** name) = 0;
    virtual HRESULT LoadDataFile(const char16_t* name, IDataFileObject* object) = 0;
    // A new set taking over the referenced files; the context's set is left
    // empty.
    virtual HRESULT TakeReferencedFiles(IDataFileSet** out) = 0;
};

struct IProjectSaveContext : IPersistenceContext {
    static constexpr IID IID_ = makeGuid("4F741A40-3548-4756-9F5E-244E66EDECC3");

    virtual const char16_t* GetDataFolder() = 0;
    virtual const char16_t* GetBaseFolder() = 0;
    virtual HRESULT AddSavedFile(const char16_t* path) = 0;
    virtual HRESULT SaveDataFileObject(const char* elementName, IDataFileObject* object) = 0;
    // Saves the entity and writes its element. S_FALSE (nothing written)
    // for an entity that has no persistent form.
    virtual HRESULT WriteEntity(const char* elementName, IEntity* entity, XmlTextWriter* writer) = 0;
    // The path without the base folder when it lies in it, else the path
    // itself (no copy).
    virtual const char16_t* RelativeFileName(const char16_t* path) = 0;
    virtual HRESULT TakeSavedFiles(IDataFileSet** out) = 0;
};

// Translates shared objects into indexes while saving and back while
// loading (coordinate systems, under kCoordinateSystemIndexMapKey). A map
// of one side answers the other side's operations with E_NOTIMPL.
struct IObjectIndexMap : IUnknown {
    static constexpr IID IID_ = makeGuid("1BFEA2D2-E136-41BE-9601-DBCE1795BCC0");

    // Saving side.
    virtual HRESULT Add(const void* object, std::uint32_t index) = 0;
    // E_FAIL when absent.
    virtual HRESULT Find(const void* object, std::uint32_t* index) = 0;
    // Loading side: the object is held with a reference.
    virtual HRESULT Add(std::uint32_t index, IUnknown* object) = 0;
    // With a reference; E_FAIL when absent or null; E_POINTER for a null out.
    virtual HRESULT Find(std::uint32_t index, IUnknown** object) = 0;
};

inline constexpr GUID kCoordinateSystemIndexMapKey = makeGuid("DA3F02BF-0F93-4090-B0F7-B78E3348DB69");

HRESULT createSavingIndexMap(IObjectIndexMap** out);
HRESULT createLoadingIndexMap(IObjectIndexMap** out);

// Data folder = base folder followed directly by the project name.
HRESULT createProjectLoadContext(IProjectLoadContext** out, const char16_t* baseFolder, const char16_t* projectName,
                                 IEntityTypeRegistry* registry, IDiskCache* diskCache);
// With `renumbering` set every persistent entity gets a new data file and
// data-file objects are told through CanUpdate (the previous files stay
// untouched).
HRESULT createProjectSaveContext(IProjectSaveContext** out, const char16_t* baseFolder, const char16_t* projectName,
                                 std::uint8_t renumbering, IDiskCache* diskCache);

// After a save under the same name: deletes each file of `previous` that
// `current` does not hold, but only files inside `dataFolder`.
HRESULT deleteStaleDataFiles(IDataFileSet* previous, IDataFileSet* current, const char16_t* dataFolder);

} // namespace vm
