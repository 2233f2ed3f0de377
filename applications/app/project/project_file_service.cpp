/*
 * Saves the open project to its file and data folder, and opens another one in two stages.
 * loadProject parses the file into locals and the loaded members, then adds the inputs to the
 * front end; commitLoadedProject afterwards moves the loaded members over the current ones and
 * hands them to the context. Saving collects components, documents and coordinate systems, prints
 * them through callbacks, and swaps the data-file set only after the new project file is in place.
 * The coordinate-system index map ties both directions together: it is registered with the save or
 * load context so that components and documents can refer to systems by number.
 */
#include "applications/app/project/project_file_service.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "platform/wide_text.h"

#include <string>
#include <string_view>

namespace vm {

namespace {

// Most components a project file may hold.
constexpr std::size_t kMaxProjectComponents = 1u << 16;

// The folder keeps its trailing separator, so folder + name gives the base path back:
// "C:\work\Church" splits into "C:\work\" and "Church". A base without a separator gives an empty
// folder, and one ending in a separator an empty name.
void splitBasePath(const std::u16string& base, std::u16string& folder, std::u16string& name)
{
    const std::size_t cut = base.find_last_of(u"\\/");
    folder = cut == std::u16string::npos ? std::u16string() : base.substr(0, cut + 1);
    name = cut == std::u16string::npos ? base : base.substr(cut + 1);
}

// Compares exactly, so names that differ only in case are different. An empty holder or an entry
// whose name cannot be had counts as no match.
bool holdsName(const std::vector<Holder<ComponentEntry>>& entries, const std::u16string& name)
{
    for (const auto& entry : entries) {
        StringHolder text;
        if (entry && SUCCEEDED(entry->getName(text.put())) && text && name == stringText(text))
            return true;
    }
    return false;
}

// Names unique among `components` (read so far; the vector must outlive
// the maker).
UniqueNameMaker uniqueNamesAmong(const std::vector<Holder<ComponentEntry>>& components)
{
    return [&components](const char16_t* name, IString** out) -> HRESULT {
        std::u16string candidate = name;
        // Each try starts again from the given name, so suffixes do not pile up: with "Model" and
        // "Model (1)" taken, the result is "Model (2)". A free name comes back unchanged.
        for (int number = 1; holdsName(components, candidate) && number <= 9998; ++number)
            candidate = std::u16string(name) + u" (" + utf8ToUtf16(std::to_string(number)) + u")";
        StringHolder result;
        VM_RETURN_IF_FAILED(setString(result, candidate.c_str()));
        *out = result.detach();
        return S_OK;
    };
}

// A system the table cannot give fails the coordinate systems' table.
HRESULT reportTableFailure(IProgressReportCallback* progress, HRESULT failure)
{
    if (FAILED(failure) && progress)
        (void)progress->ReportError(failure, textArgument(kCoordinateTableErrorMessage), nullptr);
    // The code is passed through unchanged, so a call can be wrapped in this function inside
    // VM_RETURN_IF_FAILED.
    return failure;
}

} // namespace

// The factory is bound to controlPointHost_, like the store made in createDocumentRoot. The struct
// gets a plain pointer; the local holder keeps the factory alive during the registration call. The
// vm:: prefix is needed because this method hides the free function of the same name.
HRESULT ProjectFileService::registerEntityKinds(IEntityTypeRegistry* registry)
{
    Holder<IEntityFactory> controlPoints;
    VM_RETURN_IF_FAILED(createControlPointStoreFactory(controlPoints.put(), &controlPointHost_));
    EntityKindFactories factories;
    factories.controlPoints = controlPoints.get();
    return vm::registerEntityKinds(registry, factories);
}

// Lets the base class build the root and a store, then replaces that store with one bound to
// controlPointHost_.
HRESULT ProjectFileService::createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints)
{
    VM_RETURN_IF_FAILED(ProjectService::createDocumentRoot(root, controlPoints));
    Holder<IEntity> entity;
    Holder<IControlPointStore> store;
    HRESULT hr = createControlPointStoreDocument(entity.put(), &controlPointHost_);
    if (SUCCEEDED(hr))
        hr = entity->QueryInterface(IControlPointStore::IID_, reinterpret_cast<void**>(store.put()));
    // The base class has already filled both results, so they are released here and a failed call
    // leaves the caller no references to give back.
    if (FAILED(hr)) {
        releaseInterface(*root);
        releaseInterface(*controlPoints);
        return hr;
    }
    releaseInterface(*controlPoints);
    *controlPoints = store.detach();
    return S_OK;
}

// Looks only at the documents already present and does not build them; projectDocument does that
// first. An entry without an entity is passed over, so it answers E_FAIL just like an unknown
// name.
HRESULT ProjectFileService::getProjectDocument(const char* name, IEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!name)
        return E_INVALIDARG;
    for (const ProjectDocument& document : documents_)
        if (document.name == name && document.entity)
            return document.entity.copyTo(out);
    return E_FAIL;
}

HRESULT ProjectFileService::projectDocument(const char* name, IEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] { return prepareDocuments(); }));
    return getProjectDocument(name, out);
}

// Builds the document set once, on first need, for a project that was not opened from a file.
// After an open, commitLoadedProject supplies the set and raises the flag itself.
HRESULT ProjectFileService::prepareDocuments()
{
    if (documentsReady_)
        return S_OK;
    Holder<IEntityTypeRegistry> registry;
    VM_RETURN_IF_FAILED(context_->getEntityTypeRegistry(registry.put()));
    VM_RETURN_IF_FAILED(createProjectDocuments(registry.get(), documents_));
    // The context's store is the one the project's points are in.
    Holder<IEntity> store;
    // Without this swap the set would keep the newly created store, and a save would write that
    // one instead of the store the context works with.
    if (context_->controlPointStore() &&
        SUCCEEDED(context_->controlPointStore()->QueryInterface(IEntity::IID_, reinterpret_cast<void**>(store.put()))))
        for (auto& document : documents_)
            if (document.name == kControlPointStoreTypeName)
                document.entity = store;
    // Raised last, so that a failure above leaves the flag down and the next call tries again.
    documentsReady_ = true;
    return S_OK;
}

HRESULT ProjectFileService::saveProject(const char16_t* basePath, bool targetIsNew)
{
    if (!context_)
        return E_UNEXPECTED;
    if (!basePath || !*basePath)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // Only entries this writer knows can be written: a save that would
        // lose a component is refused.
        std::vector<Holder<ComponentEntry>> entries;
        const std::int32_t count = context_->getComponentCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<IComponentEntry> entry;
            VM_RETURN_IF_FAILED(context_->getComponent(i, entry.put()));
            // writeComponentElement is called on the concrete class, so the interface pointer has
            // to be a ComponentEntry. This runs before the save context is created and before the
            // temporary file is written, so a refusal leaves the target as it was.
            auto* known = dynamic_cast<ComponentEntry*>(entry.get());
            if (!known)
                return E_NOTIMPL;
            entries.emplace_back(known);
        }

        VM_RETURN_IF_FAILED(prepareDocuments());
        std::u16string folder, name;
        splitBasePath(basePath, folder, name);
        Holder<IProjectSaveContext> save;
        VM_RETURN_IF_FAILED(createProjectSaveContext(save.put(), folder.c_str(), name.c_str(), targetIsNew ? 1 : 0,
                                                     context_->diskCache()));

        Holder<IProgressReportCallback> progress;
        (void)context_->getProgressSink(progress.put());
        ProjectWriteSource source;
        source.frontEnd = context_->sfmPipeline();
        source.table = context_->coordinateSystemTable();
        for (const auto& system : systems_)
            source.systems.push_back(system.get());
        // The project's coordinate system is the work system.
        source.projectSystem = context_->workCoordinateSystem() ? context_->workCoordinateSystem()
                                                                : projectSystem_.get();
        // The coordinate-system indexes, for the elements that use them.
        Holder<IObjectIndexMap> indexes;
        // One map serves two sides: writeProjectXml fills it through source.coordinateIndexes
        // while it writes the systems, and the elements printed later find it through the save
        // context under the key. It must therefore be registered before writing begins.
        VM_RETURN_IF_FAILED(createSavingIndexMap(indexes.put()));
        VM_RETURN_IF_FAILED(save->RegisterService(kCoordinateSystemIndexMapKey, indexes.get()));
        source.coordinateIndexes = indexes.get();
        // Captures locals by reference, which holds because saveProjectFile runs it before this
        // scope ends. Without components the reconstructions element is left out altogether.
        // Progress counts finished components, so three of them report 1, 2 and 3 of 3; the sink's
        // answer is ignored and cannot stop the save.
        source.writeAfterSource = [&](IIndentedTextWriter* writer) -> HRESULT {
            if (entries.empty())
                return writeProjectDocuments(writer, save.get(), documents_);
            VM_RETURN_IF_FAILED(writer->beginIndentedBlock("<reconstructions>\r\n"));
            const auto total = static_cast<std::uint32_t>(entries.size());
            for (std::uint32_t i = 0; i < total; ++i) {
                VM_RETURN_IF_FAILED(entries[i]->writeComponentElement(writer, save.get()));
                if (progress)
                    (void)progress->ReportProgress(i + 1, total);
            }
            VM_RETURN_IF_FAILED(writer->endIndentedBlock("</reconstructions>\r\n"));
            return writeProjectDocuments(writer, save.get(), documents_);
        };
        // The first callback prints into the temporary file, the second runs after the move. If
        // printing fails, dataFiles_ still describes the project file that is on disk.
        return saveProjectFile(
            basePath, [&](IStream* stream) { return writeProjectXml(stream, source); },
            [&]() -> HRESULT {
                // The new project file is in place: its data files replace
                // the old set, and files no longer referred to go.
                Holder<IDataFileSet> saved;
                VM_RETURN_IF_FAILED(save->TakeSavedFiles(saved.put()));
                // Needs the old set, so it comes before dataFiles_ is replaced. With a new target
                // the old files still belong to the previous project file and stay. A failed
                // deletion is ignored, since the project itself is already saved.
                if (!targetIsNew && dataFiles_)
                    (void)deleteStaleDataFiles(dataFiles_.get(), saved.get(), save->GetDataFolder());
                dataFiles_ = saved;
                return S_OK;
            });
    });
}

// documents_ and documentsReady_ have to be reset together: with the flag left up,
// prepareDocuments would return at once and the next save would find an empty set. The loaded
// members of a pending open are not touched.
void ProjectFileService::releaseProjectWriterState()
{
    systems_.clear();
    projectSystem_.reset();
    dataFiles_.reset();
    documents_.clear();
    documentsReady_ = false;
}

// Results go to the loaded members, so the current systems, documents and data-file set stay in
// force until commitLoadedProject. The front end is the exception: it receives the inputs here,
// which is why that step comes last.
HRESULT ProjectFileService::loadProject(const char16_t* path, ProjectOpenPath& split)
{
    if (!context_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(splitProjectOpenPath(path, split));
    Holder<IProgressReportCallback> progress;
    (void)context_->getProgressSink(progress.put());

    Holder<IStream> stream;
    HRESULT hr = createFileStream(stream.put(), split.file.c_str(), 0);
    if (FAILED(hr)) {
        if (progress)
            (void)progress->ReportError(hr, textArgument(u"Failed to load project. Please, check the path."),
                                        split.file.c_str());
        return hr;
    }
    Holder<IEntityTypeRegistry> registry;
    (void)context_->getEntityTypeRegistry(registry.put());
    Holder<IProjectLoadContext> load;
    VM_RETURN_IF_FAILED(createProjectLoadContext(load.put(), split.folder.c_str(), split.name.c_str(), registry.get(),
                                                 context_->diskCache()));
    loadedComponents_.clear();
    loadedDataFiles_.reset();
    std::vector<Holder<ComponentEntry>> components;
    // Holds a reference to `components`, so it sees each component as it is added. The vector is
    // moved away only after reading has ended, when the maker is no longer called.
    const UniqueNameMaker unique = uniqueNamesAmong(components);
    ProjectDocuments documents;
    if (registry)
        VM_RETURN_IF_FAILED(createProjectDocuments(registry.get(), documents));
    // The coordinate systems by index for the elements after `coordinates`,
    // filled when the first of them is read.
    Holder<IObjectIndexMap> indexes;
    VM_RETURN_IF_FAILED(createLoadingIndexMap(indexes.put()));
    // Registered while still empty, because the load context is handed to the element readers
    // during the parse; fillIndexes supplies the contents just before the first of them runs.
    VM_RETURN_IF_FAILED(load->RegisterService(kCoordinateSystemIndexMapKey, indexes.get()));
    bool indexesFilled = false;
    // Works from the systems read so far and runs once, so the map holds only systems that stand
    // in the document before the first other root child.
    auto fillIndexes = [&](const ProjectContent& content) -> HRESULT {
        if (indexesFilled)
            return S_OK;
        // Set before the work is done: a failure below ends the whole read, so no second attempt
        // is needed.
        indexesFilled = true;
        ICoordinateSystemTable* systems = context_->coordinateSystemTable();
        if (!systems)
            return S_OK;
        Holder<ICoordinateSystem> first, second;
        if (SUCCEEDED(systems->getFirstBuiltInSystem(first.put())))
            VM_RETURN_IF_FAILED(indexes->Add(0u, first.get()));
        // Index -1 as an unsigned key. Record indexes go through the same cast below, so a
        // reference to -1 and this entry meet at 0xFFFFFFFF.
        if (SUCCEEDED(systems->getSecondBuiltInSystem(second.put())))
            VM_RETURN_IF_FAILED(indexes->Add(0xFFFFFFFFu, second.get()));
        for (const auto& record : content.coordinateSystems) {
            Holder<ICoordinateSystem> system;
            VM_RETURN_IF_FAILED(reportTableFailure(
                progress.get(),
                systems->GetCoordinateSystem(record.name.c_str(), record.definition.c_str(), system.put())));
            VM_RETURN_IF_FAILED(indexes->Add(static_cast<std::uint32_t>(record.index), system.get()));
        }
        return S_OK;
    };
    const ProjectElementReader readOther = [&](IXmlPullReader* reader, const char* name,
                                               const ProjectContent& readSoFar) -> HRESULT {
        VM_RETURN_IF_FAILED(fillIndexes(readSoFar));
        if (std::string_view(name) != "reconstructions") {
            const HRESULT read = readProjectDocument(reader, name, load.get(), documents);
            if (FAILED(read) && progress) {
                const std::u16string node = utf8ToUtf16(std::string(reader->GetPath()) + "/" + name);
                (void)progress->ReportError(read, textArgument(u"Failed to load project node"), node.c_str());
            }
            return read;
        }
        return forEachChildItem(reader, [&](std::uint32_t kind, const char* child, const char16_t*) -> HRESULT {
            if (kind != ItemStart || !child || std::string_view(child) != "component")
                return S_OK;
            // Checked before the next entry is created: 65536 components are accepted and one more
            // ends the read with E_INVALIDARG.
            if (components.size() >= kMaxProjectComponents)
                return E_INVALIDARG;
            Holder<ComponentEntry> entry;
            VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
            VM_RETURN_IF_FAILED(entry->readComponentElement(reader, load.get(), unique, progress.get()));
            // Added only after it has been read, so the unique-name check made during its own
            // reading compares it with earlier components and not with itself.
            components.push_back(std::move(entry));
            return S_OK;
        });
    };
    ProjectContent content;
    VM_RETURN_IF_FAILED(readProjectXml(stream.get(), content, readOther, progress.get()));

    ICoordinateSystemTable* table = context_->coordinateSystemTable();
    // Looks the systems up again, since fillIndexes keeps them only in the index map and does not
    // run at all when the root has no other children.
    VM_RETURN_IF_FAILED(loadCoordinateSystems(content, table, progress.get()));

    loadedComponents_ = std::move(components);
    loadedDocuments_ = std::move(documents);
    VM_RETURN_IF_FAILED(load->TakeReferencedFiles(loadedDataFiles_.put()));

    ISfmPipeline* frontEnd = context_->sfmPipeline();
    MissingImageResolver resolver(context_->uiServices(), progress.get());
    loadedStatus_ = 0;
    // Failures up to here return directly, because the front end has not been changed. From this
    // call on it may hold some of the inputs, so a failure has to go through abandonLoad. A
    // missing front end takes the same way with E_FAIL.
    hr = frontEnd ? applyProjectInputs(content, frontEnd, table, progress.get(),
                                       resolveMissingImages_ ? &resolver : nullptr, &loadedStatus_)
                  : E_FAIL;
    if (FAILED(hr))
        abandonLoad(hr, split, progress.get());
    return hr;
}

// Keeps the systems in document order and picks out the project's own by index: with records 1 and
// 2 and a project index of 2, the second becomes loadedProjectSystem_. Without a table both
// members stay empty and the call succeeds.
HRESULT ProjectFileService::loadCoordinateSystems(const ProjectContent& content, ICoordinateSystemTable* table,
                                                  IProgressReportCallback* progress)
{
    loadedSystems_.clear();
    loadedProjectSystem_.reset();
    for (const auto& record : content.coordinateSystems) {
        if (!table)
            break;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(reportTableFailure(
            progress, table->GetCoordinateSystem(record.name.c_str(), record.definition.c_str(), system.put())));
        // Has to come before the push below, which moves the holder's content away.
        if (record.index == content.projectSystemIndex)
            loadedProjectSystem_ = system;
        loadedSystems_.push_back(std::move(system));
    }
    return S_OK;
}

void ProjectFileService::abandonLoad(HRESULT failure, const ProjectOpenPath& split, IProgressReportCallback* progress)
{
    // The front end holds part of the inputs: start again from nothing.
    loadedComponents_.clear();
    loadedDataFiles_.reset();
    loadedDocuments_.clear();
    if (progress) {
        const char16_t* message = u"The project could not be opened; a new project was started.";
        (void)progress->ReportError(failure, textArgument(message), split.file.c_str());
    }
    // The context pointer is copied so that the posted call does not depend on this service
    // object. The new project is started from that call, not from within the load.
    ApplicationContext* context = context_;
    (void)postMainCall(*context_, [context]() { return context->startNewProject(); });
}

// Second stage of an open, to be called after loadProject has succeeded.
HRESULT ProjectFileService::commitLoadedProject(const ProjectOpenPath& split)
{
    if (!context_)
        return E_UNEXPECTED;
    // The opened project's control-point store becomes the application's.
    for (const auto& document : loadedDocuments_) {
        Holder<IControlPointStore> loadedStore;
        if (document.name == kControlPointStoreTypeName && document.entity &&
            SUCCEEDED(
                document.entity->QueryInterface(IControlPointStore::IID_, reinterpret_cast<void**>(loadedStore.put()))))
            VM_RETURN_IF_FAILED(context_->setDocument(context_->documentRoot(), loadedStore.get()));
    }
    // Fetched after the loop, so that the front end is given the store now in the context, be it
    // the opened project's or, when the file supplied none, the existing one.
    IControlPointStore* store = context_->controlPointStore();
    if (!store)
        return E_FAIL;
    if (ISfmPipeline* frontEnd = context_->sfmPipeline())
        VM_RETURN_IF_FAILED(frontEnd->setControlPointStore(store));
    systems_ = std::move(loadedSystems_);
    // A moved-from vector has no guaranteed content; clearing makes sure nothing remains for a
    // later open.
    loadedSystems_.clear();
    projectSystem_ = std::move(loadedProjectSystem_);
    if (projectSystem_ && context_->coordinateSystemTable()) {
        // The context takes the work system as text, so the system is first turned back into name
        // and definition. saveProject prefers the work system, which is how the opened project's
        // system gets into the next save. A system that cannot be described leaves the work system
        // as it is.
        StringHolder name, definition;
        if (SUCCEEDED(
                context_->coordinateSystemTable()->describeSystem(projectSystem_.get(), name.put(), definition.put())))
            (void)context_->applyWorkCoordinateSystem(stringText(name), stringText(definition));
    }
    // The opened project's components and data files replace the current
    // ones.
    VM_RETURN_IF_FAILED(context_->clearComponents());
    for (auto& entry : loadedComponents_)
        VM_RETURN_IF_FAILED(context_->addComponent(entry.get(), -1));
    loadedComponents_.clear();
    dataFiles_ = std::move(loadedDataFiles_);
    documents_ = std::move(loadedDocuments_);
    loadedDocuments_.clear();
    // The opened documents are complete as they stand; without the flag the next prepareDocuments
    // would run createProjectDocuments on them again.
    documentsReady_ = true;
    VM_RETURN_IF_FAILED(context_->setProjectPath(split.basePath.c_str()));
    // A project viewed with placeholder images opens in viewer mode; one
    // whose images were found elsewhere is modified, so the new paths are
    // not lost.
    context_->setProjectFlags((loadedStatus_ & kOpenViewerMode) ? kProjectViewerMode : 0, kProjectViewerMode);
    (void)context_->markProjectModified((loadedStatus_ & kOpenInputRelocated) != 0);
    return S_OK;
}

} // namespace vm
