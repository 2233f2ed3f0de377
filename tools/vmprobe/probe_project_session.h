// A headless application context for the probe commands that open and save
// real project files (project-file, model-doc, ortho-doc): every question is answered
// No, nothing is located, the front end opens real image files, the work
// coordinate system comes from the settings, and the disk cache is a file
// cache in a temporary folder removed at the end of the run.
#pragma once

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/members/log_file.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/project_file_service.h"
#include "platform/threading.h"

#include <functional>
#include <random>
#include <string>

namespace vmprobe {

class HeadlessUi final : public vm::UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    // Every question is answered No.
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 0; }
    void setWaitCursor(bool) override {}
};

class FileFrontEnd final : public vm::AlignmentService {
public:
    HRESULT createSfmPipeline(vm::IPropertySet* settings, ::ICoordinateSystemTable* table,
                              vm::IControlPointStore* store, vm::IDiskCache* cache, vm::ISensorDatabase* sensors,
                              vm::IMetadataCache* metadata, vm::ISfmPipeline** out) override;
};

class SessionStores final : public vm::DataStoreService {
public:
    ~SessionStores() override;
    HRESULT openDiskCache(vm::IPropertySet* settings, vm::IDiskCache** out) override;
    HRESULT closeDiskCache(vm::IDiskCache* cache, bool clearAfterwards) override;
    HRESULT createCoordinateSystems(vm::IPropertySet* settings, ::ICoordinateSystemTable** table,
                                    ::ICoordinateSystem** work) override;

private:
    std::string cacheFolder_;
};

struct ProjectSession {
    HeadlessUi ui;
    vm::ProjectFileService files;
    FileFrontEnd alignment;
    SessionStores stores;
    // Set before `start`: the run's log also goes to "Veldmark.log" in the
    // temporary folder.
    bool logToFile = false;
    vm::Holder<vm::ILogFile> logFile;
    vm::Holder<vm::IApplicationContext> holder;
    vm::ApplicationContext* context = nullptr;
    vm::Event done{true};

    HRESULT start();
    void pump();
    // Runs `body` on the processing thread and waits for it.
    HRESULT onProcessing(std::function<HRESULT()> body);
    // The same, running the main queue meanwhile, for work that waits for it.
    HRESULT onProcessingPumped(std::function<HRESULT()> body);
    // Both phases of the open command.
    HRESULT open(const char* path);
    // Saves the current project to `path` on the processing thread.
    HRESULT saveTo(const std::u16string& path);
    // Starts the session and opens `file` (made absolute); `savePath`
    // becomes the project file where the open put the project, so that
    // `saveInPlace` saves it in place.
    HRESULT openInPlace(const char* file);
    HRESULT saveInPlace() { return saveTo(savePath); }
    // The component entry at `index`, with a reference.
    HRESULT entry(std::int32_t index, vm::ComponentEntry** out);
    std::u16string savePath;
    void stop();
};

std::string hexCode(HRESULT hr);

// The braced text of a document id, as the documents print it.
std::string guidText(const GUID& id);
// A new document id drawn from `random`.
GUID randomGuid(std::mt19937_64& random);

} // namespace vmprobe
