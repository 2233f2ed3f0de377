// The model rows of the project tree. Every model of a component is one
// row: the model's name with the active-model mark, a summary of its parts
// and triangles, a visibility box, a texture mark and a delete icon that
// deletes the model with three seconds to take it back. Below the row
// hangs one child, "Model parts", with one line per part: its triangles
// and a box that shows or hides the part in the 3-D view.
//
// The component row matches its model children by the document they show
// (IModelTreeItem) and keeps a row whose deletion is pending (kTreeItemHot
// set) in place. The parts item re-reads the model's part count on every
// refresh, so a model cut again lists only the parts it has.
//
// Threads: the user-interface thread only; commands run on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/model_info_panel.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class ApplicationContext;
class ITimerHost;
struct IComponentEntry;
struct IModelDocument;

// The face of a model row: the document it shows.
struct IModelTreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("FA3EDF90-6239-4BF0-8244-36C64CE31D37");
    // Whether `model` is this row's document (the same object).
    virtual bool isForModel(IUnknown* model) = 0;
    // The document with a reference. E_POINTER for a null out, E_FAIL
    // without one.
    virtual HRESULT getItemModel(IModelDocument** out) = 0;
    // Whether the model is its component's shown model.
    virtual bool isModelShown() = 0;
};

// Texts and marks of the rows.
inline constexpr std::uint32_t kModelEmptyText = 7736;
inline constexpr std::uint32_t kModelSingletonText = 7737;
inline constexpr std::uint32_t kModelPartsText = 7738;
inline constexpr std::uint32_t kModelPartsLargeText = 7739;
inline constexpr std::uint32_t kModelPartsItemText = 7740;
inline constexpr std::uint32_t kModelPartLineText = 7741;
inline constexpr std::uint32_t kModelPartsEmptyText = 7742;
inline constexpr std::uint32_t kModelPartsSingletonEnabledText = 7743;
inline constexpr std::uint32_t kModelPartsSingletonText = 7744;
inline constexpr std::uint32_t kModelPartsEnabledText = 7745;
inline constexpr std::uint32_t kModelPartTrianglesText = 7746;
// The active model's mark, a device colour word.
inline constexpr std::uint32_t kActiveModelMarkColour = 0xFF55A1;

// A model row for `modelDocument` (an IModelDocument) of `entry`, its
// delete countdown ticking through `timers` (borrowed; it outlives the
// row). The "Model parts" child is made on the row's first refresh.
// E_POINTER for a null out, E_INVALIDARG without an entry, a model
// document or timers, E_OUTOFMEMORY.
HRESULT createModelTreeItem(ApplicationContext& context, ITimerHost* timers, IComponentEntry* entry,
                            IUnknown* modelDocument, ITreeItem** out);

// The "Model parts" item of a model of `entry`. E_POINTER, E_INVALIDARG
// without an entry or a model, E_OUTOFMEMORY.
HRESULT createModelPartsItem(ApplicationContext& context, IComponentEntry* entry, IModelDocument* model,
                             ITreeItem** out);

// The entry's model documents in its order (what the component row
// matches its model children by). E_INVALIDARG without an entry; a
// document look-up's failure as it came, `out` then empty.
HRESULT listEntryModels(IComponentEntry* entry, std::vector<Holder<IModelDocument>>& out);

// Shows the model in the 3-D view (it becomes the entry's shown model and
// the active item) and opens or refreshes its information panel, as one
// undo entry "Show model" posted to the main queue. Nothing is posted
// when the panel cannot be made. E_INVALIDARG without an entry or a model,
// E_UNEXPECTED without the queues.
HRESULT showModelAndOpenInfo(const AppServices& services, IComponentEntry* entry, IModelDocument* model);

} // namespace vm
