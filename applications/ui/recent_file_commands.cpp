/*
 * Connects the sixteen recent-file ids to the list and opens the chosen entry in steps: save
 * question, new scene, project file. The steps after the question travel as one callback that may
 * run after the command has returned, so it holds its own copy of the path but borrows the list
 * and the host.
 */
#include "applications/ui/recent_file_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/ui/command_posters.h"
#include "applications/ui/project_save_flow.h"
#include "platform/file_status.h"

#include <string>

namespace vm {

HRESULT ContextRecentFileHost::askSaveProject(std::function<HRESULT()> proceed)
{
    if (saveHost_)
        return vm::askSaveProject(*saveHost_, std::move(proceed));
    // Without a save host the callback runs at once; an empty one counts as success.
    return proceed ? answerOutOfMemory(proceed) : S_OK;
}

HRESULT ContextRecentFileHost::requestNewScene() { return vm::requestNewScene(context_); }

HRESULT ContextRecentFileHost::openProjectFile(const char16_t* path)
{
    // The opening itself runs later on the processing queue; a file that is
    // not there is known now, so the list can drop it at once.
    FileStatus status{};
    VM_RETURN_IF_FAILED(getFileStatus(path, &status));
    // A folder has a valid status but is no project file.
    if (status.isFolder)
        return E_FAIL;
    return vm::openProjectFile(AppServices(context_), projectFiles_, path);
}

HRESULT openProjectFromRecentList(RecentFileList* list, RecentFileHost& host, std::uint32_t commandId)
{
    if (!list || commandId < kCommandRecentFileFirst || commandId > kCommandRecentFileLast)
        return E_INVALIDARG;
    // 57618 gives index 2, the third entry.
    const std::size_t index = commandId - kCommandRecentFileFirst;
    if (index >= list->entries().size())
        return E_INVALIDARG;
    // A copy: the save question runs the window, which may change the list,
    // and the opening may wait for a save.
    return answerOutOfMemory([&]() -> HRESULT {
        RecentFileHost* opener = &host;
        return host.askSaveProject([list, opener, path = list->entries()[index]]() -> HRESULT {
            // The new scene is requested first, since the project opens into it; if that fails,
            // the opening is skipped and the entry is dropped all the same.
            HRESULT hr = opener->requestNewScene();
            if (SUCCEEDED(hr))
                hr = opener->openProjectFile(path.c_str());
            if (FAILED(hr))
                (void)removeFromRecentFileList(list, path.c_str());
            // Other success codes become S_OK, leaving S_FALSE to mean a cancelled question.
            return FAILED(hr) ? hr : S_OK;
        });
    });
}

HRESULT registerRecentFileCommands(CommandRegistry& registry, RecentFileList& list, RecentFileHost& host)
{
    return answerOutOfMemory([&] {
        for (std::uint32_t id = kCommandRecentFileFirst; id <= kCommandRecentFileLast; ++id) {
            Command command;
            command.id = id;
            command.name = "ID_FILE_MRU_FILE" + std::to_string(id - kCommandRecentFileFirst + 1);
            command.handler = [&list, &host, id] { return openProjectFromRecentList(&list, host, id); };
            // Checked against the live list: with three entries, 57616 to 57618 are enabled.
            command.update = [&list, id] {
                return CommandState{id - kCommandRecentFileFirst < list.entries().size(), -1};
            };
            // The first refusal ends the loop; commands added before it stay registered.
            VM_RETURN_IF_FAILED(registry.add(std::move(command)));
        }
        return S_OK;
    });
}

} // namespace vm
