// The ribbon's selection commands: Select All, Deselect and Invert of the
// current selection, Hide, Show and Unhide All of cameras, and the
// shortcuts that lock the selected images into a lock group or disable
// them; each with its update rule and help page. The commands that start
// the 3-D selection tools are registered by those tools.
//
// What they need of the window goes through SelectionCommandHost; the
// work is submitted to the main queue and enters the undo history. Main
// thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;

inline constexpr std::uint32_t kCommandSelectAll = 33117; // ID_SELECTION_SELECT_ALL
inline constexpr std::uint32_t kCommandDeselect = 33115; // ID_SELECTION_DESELECT
inline constexpr std::uint32_t kCommandInvertSelection = 33116; // ID_SELECTION_INVERT
inline constexpr std::uint32_t kCommandHideCameras = 33468; // ID_CAMERAS_HIDE
inline constexpr std::uint32_t kCommandShowCameras = 33470; // ID_CAMERAS_SHOW
inline constexpr std::uint32_t kCommandShowAllCameras = 33467; // ID_CAMERAS_SHOW_ALL
inline constexpr std::uint32_t kCommandLockImages = 33118; // ID_IMAGES_LOCK
inline constexpr std::uint32_t kCommandDisableImages = 33120; // ID_IMAGES_DISABLE
// The point lasso's second command, without a ribbon element, update rule
// or help page.
inline constexpr std::uint32_t kCommandPointLassoShortcut = 33086; // ID_SELECT_POINTS_LASSO_SHORTCUT

// The undo name of hiding or showing cameras.
inline constexpr char16_t kHideCamerasName[] = u"Hide";

// What the commands need of the window.
class SelectionCommandHost {
public:
    virtual ~SelectionCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // The image set the user is working on (E_FAIL when there is none).
    virtual HRESULT getSelectionOwner(ICameraSet** out) = 0;
    // The point lasso tool started as its ribbon command starts it.
    virtual HRESULT startPointLasso() = 0;
};

// Hides (`hide` true) or shows the inputs of `images`: one command group
// "Hide" of the edit of their shown property and the empty selection, so
// that the change and the cleared selection are one undoable step.
// E_INVALIDARG for a null set or without the queues.
HRESULT postHideCameras(const AppServices& services, ICameraSet* images, bool hide);

// Disables every image of `images`, or enables them all when every one is
// disabled already. S_FALSE for an empty set (nothing posted).
HRESULT postToggleImagesEnabled(const AppServices& services, ICameraSet* images);

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned. The commands share the host, which lives as long as
// any of them.
HRESULT registerSelectionCommands(CommandRegistry& registry, std::shared_ptr<SelectionCommandHost> host);

} // namespace vm
