// Asking before the open project is replaced: the save question, the save
// itself, and what runs once the project may go. A save only ends on the
// processing thread, so whatever replaces the project (a new scene, another
// project) is a continuation that the save's end posts to the main queue;
// a failed or cancelled save never runs it and the project stays open.
//
// Main thread only.
#pragma once

#include "applications/core/base/string_object.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

class ApplicationContext;
class ProjectFileService;

// The save question's texts and the save dialog's title.
inline constexpr std::uint32_t kSaveProjectQuestionTitle = 6092;
inline constexpr std::uint32_t kSaveProjectQuestionText = 6093;
inline constexpr std::uint32_t kSaveProjectDialogTitle = 7972;

// The save question's box: Yes, No and Cancel with the question icon, and
// its answers.
inline constexpr std::uint32_t kSaveQuestionBoxFlags = 0x3 | 0x20;
inline constexpr std::int32_t kSaveAnswerYes = 6;
inline constexpr std::int32_t kSaveAnswerNo = 7;
inline constexpr std::int32_t kSaveAnswerCancel = 2;

// What the save question and the opening need of the program.
class ProjectSaveHost {
public:
    virtual ~ProjectSaveHost() = default;
    virtual bool viewerMode() = 0;
    virtual bool projectModified() = 0;
    // Empty while the project has never been saved.
    virtual std::u16string projectPath() = 0;
    // The program's box with Yes, No and Cancel: 6 yes, 7 no, 2 cancel
    // (any other answer counts as cancel).
    virtual std::int32_t askSaveQuestion(const char16_t* title, const char16_t* text) = 0;
    // The save dialog for projects: S_OK with the chosen path, S_FALSE
    // when cancelled.
    virtual HRESULT chooseSavePath(const char16_t* title, StringHolder& chosen) = 0;
    // Queues the save of `path` on the processing queue; `ended` runs later
    // on the main queue with the save's result, never inside this call. A
    // failure here means nothing was queued and `ended` never runs.
    virtual HRESULT queueSave(const char16_t* path, std::function<void(HRESULT)> ended) = 0;
    // Queues the new empty scene a project is opened into.
    virtual HRESULT requestNewScene() = 0;
    // Queues the opening of the project file `path`.
    virtual HRESULT openProjectFile(const char16_t* path) = 0;
};

// The host over the application context: its project flags and path, the
// message box and save dialog of its UiServices, the save as a "Saving
// Project" stage on the processing queue, the context's NewScene command
// and the opening through `projectFiles` (may be null: the opening then
// fails). A save's end that reaches the main queue after the host has gone
// is dropped. The context and the service must outlive the host.
class ContextProjectSaveHost final : public ProjectSaveHost {
public:
    ContextProjectSaveHost(ApplicationContext& context, ProjectFileService* projectFiles);

    bool viewerMode() override;
    bool projectModified() override;
    std::u16string projectPath() override;
    std::int32_t askSaveQuestion(const char16_t* title, const char16_t* text) override;
    HRESULT chooseSavePath(const char16_t* title, StringHolder& chosen) override;
    HRESULT queueSave(const char16_t* path, std::function<void(HRESULT)> ended) override;
    HRESULT requestNewScene() override;
    HRESULT openProjectFile(const char16_t* path) override;

private:
    ApplicationContext& context_;
    ProjectFileService* projectFiles_;
    // Expires with the host; a save's end checks it on the main thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// S_FALSE when the user cancels (nothing runs). Otherwise `proceed` runs at
// once when there is nothing to save (not modified, viewer mode) or the
// user answers No, and its result is returned; after Yes it runs on the
// main queue once the save has succeeded and S_OK is returned now (a
// failed or cancelled save never runs it). The host and whatever `proceed`
// uses must outlive the save.
HRESULT askSaveProject(ProjectSaveHost& host, std::function<HRESULT()> proceed);
// As above; `failed` runs on the main queue in place of `proceed` when the
// save after Yes ends in failure.
HRESULT askSaveProject(ProjectSaveHost& host, std::function<HRESULT()> proceed, std::function<void()> failed);

// S_FALSE in viewer mode or when the save dialog is cancelled (`ended`
// never runs). The project's own path is saved unless `forcePrompt` or the
// project has none; then the dialog chooses it. S_OK once the save is
// queued: `ended(result)` follows on the main queue.
HRESULT saveCurrentProject(ProjectSaveHost& host, bool forcePrompt, std::function<void(HRESULT)> ended);

// Asks to save, then (once the project may go) queues the new scene and
// the opening of `path`. S_FALSE when cancelled, else the first failure or
// the opening's result (S_OK when they wait for the save).
HRESULT openProjectAfterAsking(ProjectSaveHost& host, const char16_t* path);

// `path` with ".vmproj" appended unless it already ends with it in any case.
std::u16string withProjectExtension(const char16_t* path);

} // namespace vm
