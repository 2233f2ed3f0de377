#include "applications/app/project/project_file_service.h"

#include "applications/app/context/context_tasks.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/streams/file_stream.h"

namespace vm {

HRESULT ProjectFileService::saveProject(const char16_t* basePath, bool /*targetIsNew*/)
{
    if (!context_)
        return E_UNEXPECTED;
    // The project file does not carry components yet: refuse the save rather
    // than write a project that silently loses them.
    if (context_->getComponentCount() > 0)
        return E_NOTIMPL;
    ProjectWriteSource source;
    source.frontEnd = context_->sfmPipeline();
    source.table = context_->coordinateSystemTable();
    for (const auto& system : systems_)
        source.systems.push_back(system.get());
    source.projectSystem = projectSystem_.get();
    return saveProjectFile(
        basePath, [&](IStream* stream) { return writeProjectXml(stream, source); }, []() { return S_OK; });
}

void ProjectFileService::releaseProjectWriterState()
{
    systems_.clear();
    projectSystem_.reset();
}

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
    ProjectContent content;
    VM_RETURN_IF_FAILED(readProjectXml(stream.get(), content));

    ICoordinateSystemTable* table = context_->coordinateSystemTable();
    loadedSystems_.clear();
    loadedProjectSystem_.reset();
    for (const auto& record : content.coordinateSystems) {
        if (!table)
            break;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(table->GetCoordinateSystem(record.name.c_str(), record.definition.c_str(), system.put()));
        if (record.index == content.projectSystemIndex)
            loadedProjectSystem_ = system;
        loadedSystems_.push_back(std::move(system));
    }

    ISfmPipeline* frontEnd = context_->sfmPipeline();
    hr = frontEnd ? applyProjectInputs(content, frontEnd, table, progress.get()) : E_FAIL;
    if (FAILED(hr)) {
        // The front end holds part of the inputs: start again from nothing.
        if (progress)
            (void)progress->ReportError(hr, textArgument(u"The project could not be opened; a new project was started."),
                                        split.file.c_str());
        ApplicationContext* context = context_;
        (void)postMainCall(*context_, [context]() { return context->startNewProject(); });
    }
    return hr;
}

HRESULT ProjectFileService::commitLoadedProject(const ProjectOpenPath& split)
{
    if (!context_)
        return E_UNEXPECTED;
    IControlPointStore* store = context_->controlPointStore();
    if (!store)
        return E_FAIL;
    if (ISfmPipeline* frontEnd = context_->sfmPipeline())
        VM_RETURN_IF_FAILED(frontEnd->setControlPointStore(store));
    systems_ = std::move(loadedSystems_);
    loadedSystems_.clear();
    projectSystem_ = std::move(loadedProjectSystem_);
    if (projectSystem_ && context_->coordinateSystemTable())
        (void)context_->coordinateSystemTable()->setTableWorkSystem(projectSystem_.get());
    VM_RETURN_IF_FAILED(context_->setProjectPath(split.basePath.c_str()));
    (void)context_->markProjectModified(false);
    return S_OK;
}

} // namespace vm
