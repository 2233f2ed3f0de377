// The tree of detected camera rigs shown while images are mapped to rigs:
// the root "Rigs" holds one item per rig definition (expanded), each with a
// folder "Rig instances" made when its first instance arrives, holding one
// item per instance (collapsed) with one line per camera of the rig and the
// path of the image that camera took. Without any rig the root holds the
// single item "None". Definitions and instances are sorted by their names,
// compared as unsigned 16-bit code units.
//
// Clicking a rig's label broadcasts kAppEventRigSelected with the rig's
// GUID, an instance's label kAppEventRigInstanceSelected with its
// IRigInstance, a filled camera line kAppEventRigImageSelected with the
// path (a "Not Set" line does nothing).
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/ui/tree/tree_control.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vm {

inline constexpr std::uint32_t kAppEventRigSelected = 0x5750;
inline constexpr std::uint32_t kAppEventRigInstanceSelected = 0x5751;
inline constexpr std::uint32_t kAppEventRigImageSelected = 0x5754;

// Where the items' clicks go (the application's broadcast in the window).
using RigTreeBroadcast = std::function<void(std::uint32_t code, void* data)>;

struct IRigTreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("90DB1474-E505-4248-9202-0C1AFA0F8C42");
    // The "Rig instances" folder, added as the item's child on the first call.
    virtual HRESULT getInstancesFolder(ITreeItem** out) = 0;
    // No reference added.
    virtual IRigDefinition* getRigDefinition() = 0;
};

struct IRigInstanceTreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("982B86E6-CCEB-4697-B4BC-9FB1D8B4216E");
    // E_INVALIDARG for a camera index at or beyond the rig's camera count.
    virtual HRESULT setCameraImage(std::uint32_t camera, const char16_t* path) = 0;
    virtual std::uint32_t getFilledCameraCount() = 0;
};

// Both factories consume the caller's reference to the rig object in every
// case. E_POINTER for a null out, E_INVALIDARG for a null rig object.
HRESULT createRigDefinitionItem(ITreeItem** out, IRigDefinition* rig, RigTreeBroadcast broadcast = {});
// An instance named by its rig's braced GUID is first renamed by its own.
HRESULT createRigInstanceItem(ITreeItem** out, IRigInstance* instance, std::uint32_t cameraCount,
                              RigTreeBroadcast broadcast = {});

// Code-unit order, the shorter text first when it is a prefix; null is empty.
bool rigNameLess(const char16_t* a, const char16_t* b);
// The part after the last "\" or "/", or the whole name when that is empty.
std::u16string_view rigItemLabel(std::u16string_view name);
// "2 cameras, 3 rig poses" and "2 images" (singular forms for 1).
std::u16string rigDetailText(std::uint32_t cameras, std::uint32_t instances);
std::u16string rigInstanceDetailText(std::uint32_t images);

// A new root from the two rig objects (either may be null: the root then
// holds "None"). E_UNEXPECTED for an instance whose rig has no definition
// or an assignment whose instance is unknown; on failure no root is given.
HRESULT buildRigTree(IRigList* list, IRigMapping* mapping, const RigTreeBroadcast& broadcast, ITreeItem** out);

// What the tree asks of the window that shows it: a busy indicator that
// appears 200 ms after its start unless stopped before, and a repaint.
struct RigTreeWindow {
    std::function<void()> startBusyIndicator;
    std::function<void()> stopBusyIndicator;
    std::function<void()> invalidate;
};

// The rig report's tree: holds the rig objects and rebuilds the control's
// root from them. Used on the user-interface thread only; the detection's
// end reaches it through the main queue.
class RigTreeView {
public:
    RigTreeView(TreeControl& tree, RigTreeBroadcast broadcast, RigTreeWindow window = {});

    // Takes a reference to each (null allowed) and clears the built flag;
    // the tree is not rebuilt here.
    void setRigTreeSources(IRigList* list, IRigMapping* mapping);
    // The control shows no tree while and after a failed rebuild; on
    // success the new root is shown expanded and repainted.
    HRESULT rebuildRigTree();
    // The window's creation: rebuilds unless a root built from the current
    // sources is shown. A failure fails the creation.
    HRESULT onCreate();
    bool built() const { return built_; }
    // kAppEventRigDetection (data: the std::uint32_t phase) starts the busy
    // indicator at phase 0 and stops it at phase 1; a setting change
    // repaints. Other events are not the tree's.
    void onAppEvent(std::uint32_t code, void* data);

private:
    TreeControl& tree_;
    RigTreeBroadcast broadcast_;
    RigTreeWindow window_;
    Holder<IRigList> list_;
    Holder<IRigMapping> mapping_;
    bool built_ = false;
};

} // namespace vm
