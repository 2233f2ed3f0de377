// The highlights of a model's selected and hovered elements in the 3-D
// view. Beside each model group "reconstruction\models\<id>" a sibling
// group "<id>-selection" or "<id>-hot" holds one highlight node per part
// node of the model, named after the part node with the same suffix. A
// highlight node is a selection overlay (render/scene) over its part node's
// geometry whose mask source is the model selection it draws and whose
// mode is the highlight colour.
//
// The tasks here run on the main queue, where every change of the scene
// graph is made. A rebuilt streamed highlight loads on its own loader
// thread and a rebuilt point highlight is prepared on the background
// queue; either way the replacement is posted back to the main queue, and
// a highlight whose geometry cannot be had keeps its old node, which then
// draws the new selection.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <string>

namespace vm {

// A highlight mode: the kind in the low four bits and what the task does.
namespace HighlightMode {
inline constexpr std::uint32_t Selection = 0;
inline constexpr std::uint32_t Hot = 1;
inline constexpr std::uint32_t KindMask = 0xF;
// Read the selection of the kind when the task runs (selection kind: the
// current model selection; hot kind: the hovered one).
inline constexpr std::uint32_t Reread = 0x10;
// Make new highlight nodes instead of handing the selection to the old.
inline constexpr std::uint32_t Rebuild = 0x20;

inline constexpr std::uint32_t SelectionChanged = Selection;
inline constexpr std::uint32_t ModelShown = Selection | Reread;
inline constexpr std::uint32_t HotChanged = Hot | Rebuild;
} // namespace HighlightMode

// ARGB.
inline constexpr std::uint32_t kSelectionHighlightColour = 0xBB55A1FF;
inline constexpr std::uint32_t kHotHighlightColour = 0x80A0A0A0;
inline constexpr std::uint32_t kOtherHighlightColour = 0xBBFFFFFF;

inline constexpr char16_t kModelsGroupPath[] = u"reconstruction\\models";
inline constexpr char16_t kSelectionHighlightSuffix[] = u"-selection";
inline constexpr char16_t kHotHighlightSuffix[] = u"-hot";

// The colour and group suffix of a mode's kind.
std::uint32_t highlightColour(std::uint32_t mode);
const char16_t* highlightSuffix(std::uint32_t mode);

// The name of a model's group: its identifier in upper-case hexadecimal
// without braces.
std::u16string modelGroupName(const GUID& modelId);

// The hovered model selection with one reference; E_FAIL when the hovered
// item holds none.
HRESULT getHotModelSelection(ISelectionSet** out);

// Shows `selection` (null: removes the highlights of the mode's kind from
// every model) as the highlight of its model. E_INVALIDARG without a scene,
// or without queues for a rebuild (which loads on other threads and posts
// the replacement back); the posting form always needs the queues.
HRESULT createModelHighlightTask(ITask** out, IAppQueues* queues, IRenderScene* scene, ISelectionSet* selection,
                                 std::uint32_t mode);
HRESULT postModelPartHighlight(IAppQueues* queues, IRenderScene* scene, ISelectionSet* selection, std::uint32_t mode);

// Adds (show) or removes the selection highlight nodes of one part of a
// model whose selection highlight group exists, for the part's node of
// every display mode. E_INVALIDARG without a scene.
HRESULT createPartHighlightTask(ITask** out, IRenderScene* scene, bool show, const GUID& modelId,
                                std::uint32_t partIndex);
HRESULT postPartHighlight(IAppQueues* queues, IRenderScene* scene, bool show, const GUID& modelId,
                          std::uint32_t partIndex);

} // namespace vm
