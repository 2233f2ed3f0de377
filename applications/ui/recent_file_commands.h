// The File menu's recent-file commands (ID_FILE_MRU_FILE1 to 16): choosing
// one asks whether to save the current project, then (once it is saved, or
// at once when nothing is to be saved) starts a new scene and opens the
// chosen project; an entry whose project cannot be opened leaves the list,
// so a moved or deleted project does not stay offered.
//
// Main thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "applications/ui/recent_file_list.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>

namespace vm {

class ApplicationContext;
class ProjectFileService;
class ProjectSaveHost;

inline constexpr std::uint32_t kCommandRecentFileFirst = 57616; // ID_FILE_MRU_FILE1
inline constexpr std::uint32_t kCommandRecentFileLast = 57631; // ID_FILE_MRU_FILE16

// What opening a recent project needs of the program.
class RecentFileHost {
public:
    virtual ~RecentFileHost() = default;
    // Asks whether to save a modified project: S_FALSE when the user
    // cancels (`proceed` never runs); otherwise `proceed` runs at once (its
    // result returned) or, after a save, on the main queue once the save
    // has succeeded (S_OK returned now).
    virtual HRESULT askSaveProject(std::function<HRESULT()> proceed) = 0;
    // Queues the new empty scene the project is opened into.
    virtual HRESULT requestNewScene() = 0;
    // Queues the opening of `path`; a failure means it cannot be opened.
    virtual HRESULT openProjectFile(const char16_t* path) = 0;
};

// The host over the application context: the new scene is the context's
// NewScene command on the processing queue; a path that names no file
// cannot be opened (its file-status error), any other is queued through
// the project-file service. `saveHost` asks and saves (null: nothing to
// ask, the opening goes ahead at once). The context, the service and the
// save host must outlive the host.
class ContextRecentFileHost final : public RecentFileHost {
public:
    ContextRecentFileHost(ApplicationContext& context, ProjectFileService* projectFiles,
                          ProjectSaveHost* saveHost = nullptr)
        : context_(context), projectFiles_(projectFiles), saveHost_(saveHost)
    {
    }
    HRESULT askSaveProject(std::function<HRESULT()> proceed) override;
    HRESULT requestNewScene() override;
    HRESULT openProjectFile(const char16_t* path) override;

private:
    ApplicationContext& context_;
    ProjectFileService* projectFiles_;
    ProjectSaveHost* saveHost_;
};

// Command `commandId` of the list: E_INVALIDARG for an id outside 57616 to
// 57631, without a list, or past the list's end; S_FALSE when the save
// question is cancelled; the new scene's or the opening's failure (the
// entry is then taken out of the list); else S_OK. After a save the new
// scene and the opening wait for its end (S_OK now); the list and the host
// must outlive it.
HRESULT openProjectFromRecentList(RecentFileList* list, RecentFileHost& host, std::uint32_t commandId);

// Registers the sixteen commands, each enabled while the list has its
// entry. The list and the host must outlive the registry's use. The
// registry's refusal (a command already there) is returned.
HRESULT registerRecentFileCommands(CommandRegistry& registry, RecentFileList& list, RecentFileHost& host);

} // namespace vm
