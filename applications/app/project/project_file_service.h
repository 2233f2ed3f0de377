// The project-file side of the application context: saving the project
// through the project writer, and opening one in two phases, the reading
// and applying of the inputs on the processing thread and the commit on the
// main thread.
//
// Saving writes the components' data files through a save context into the
// data folder, moves the new project file over the old one, and only then
// replaces the data-file set and deletes files no longer referred to.
//
// A failed read leaves the current project as it was. A failure while the
// inputs are applied leaves a partly filled front end, which the open
// replaces by a new empty project (that also releases the project path, so
// the next save cannot delete the previous project's files).
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/control_point_store_host.h"
#include "applications/app/project/project_documents.h"
#include "applications/app/project/project_file.h"
#include "applications/app/project/project_open_path.h"
#include "applications/core/entities/project_data_files.h"

#include <vector>

namespace vm {

class ProjectFileService : public ProjectService {
public:
    // The context whose project this service saves and opens; set before
    // the first save or open.
    void attach(ApplicationContext* context)
    {
        context_ = context;
        controlPointHost_.attach(context);
    }

    // Registers the control-point store with the project's kinds.
    HRESULT registerEntityKinds(IEntityTypeRegistry* registry) override;
    // A new project's control-point store is the real store over this
    // service's host; it becomes the saved "controlpoints" document.
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override;
    HRESULT saveProject(const char16_t* basePath, bool targetIsNew) override;
    void releaseProjectWriterState() override;

    // Whether missing image files are looked for (on by default; off for
    // inputs that are not files).
    void setMissingImageResolution(bool on) { resolveMissingImages_ = on; }

    // Processing thread: reads the file `path` names and adds its inputs to
    // the context's front end. `split` gets the paths the commit uses.
    HRESULT loadProject(const char16_t* path, ProjectOpenPath& split);
    // Main thread: makes the loaded project current.
    HRESULT commitLoadedProject(const ProjectOpenPath& split);

    // The current project's document named `name` ("controlpoints",
    // "entities"); a new project has them from its first save on. E_FAIL
    // when there is none.
    HRESULT getProjectDocument(const char* name, IEntity** out);
    // The same, first making a new project's documents when it has none
    // yet (a save then writes those).
    HRESULT projectDocument(const char* name, IEntity** out) override;
    // What the project's control-point stores ask of the program.
    ControlPointStoreHost* controlPointHost() { return &controlPointHost_; }

private:
    // A new project's documents, the context's control-point store among
    // them, unless it has them already.
    HRESULT prepareDocuments();
    // The systems a load read, kept until the commit.
    HRESULT loadCoordinateSystems(const ProjectContent& content, ICoordinateSystemTable* table,
                                  IProgressReportCallback* progress);
    // A load that failed after the inputs began to change: what it read
    // goes, and a new project starts.
    void abandonLoad(HRESULT failure, const ProjectOpenPath& split, IProgressReportCallback* progress);

    ApplicationContext* context_ = nullptr;
    ContextControlPointHost controlPointHost_;
    std::vector<Holder<ICoordinateSystem>> systems_;
    Holder<ICoordinateSystem> projectSystem_;
    Holder<ICoordinateSystem> loadedProjectSystem_;
    std::vector<Holder<ICoordinateSystem>> loadedSystems_;
    // The data files the current project refers to; a save under the same
    // path deletes those of them the new project no longer refers to.
    Holder<IDataFileSet> dataFiles_;
    // What a load read, installed only by the commit.
    Holder<IDataFileSet> loadedDataFiles_;
    std::vector<Holder<ComponentEntry>> loadedComponents_;
    // The project's named documents; a new project gets its two documents
    // at its first save.
    ProjectDocuments documents_;
    bool documentsReady_ = false;
    ProjectDocuments loadedDocuments_;
    std::uint32_t loadedStatus_ = 0;
    bool resolveMissingImages_ = true;
};

} // namespace vm
