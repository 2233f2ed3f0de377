// Rig detection from image names: each image path of a source (the
// project's inputs, the selected inputs, a folder or an image list) gets a
// rig, a rig instance (one moment of capture) and a camera index, either by
// cutting the images into consecutive n-tuples or by matching each path
// against a naming rule with "#rig", "#pose" and "#camera" (see
// `rig_name_rule`). The result fills a rig list (path to rig, instance,
// camera) and a rig mapping (the rig definitions and instances found).
//
// Rules are written with "\" between folders ("#rig\#pose\#camera.*"); the
// detection reads every "\" of a rule as "/" and collapses runs of "/" (and
// of "\") in paths before matching, so rules and paths agree whatever
// separator they were written with. Rig names keep the path's "/".
//
// The detection job runs one pass on the background queue between two
// announcements kAppEventRigDetection (0 before, 1 after), both made on the
// main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/rig_name_rule.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kAppEventRigDetection = 0x5755;

enum class RigSource : std::int32_t { AllInputs = 0, Selection = 1, Folder = 2, ImageList = 3 };

struct RigDetectionParams {
    std::int32_t source = 0;
    std::int32_t groupingType = 0; // 0 n-tuples, 1 naming rule
    std::int32_t cameraGroupingType = 0; // 0 file order, 1 file name (naming rule only)
    std::int32_t tupleSize = 2;
    std::u16string pattern;
    std::u16string sourcePath; // the folder or the image-list file
};

// The rigs and rig instances a pass found, each kept once by its GUID, in
// the order they were added.
struct IRigMapping : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0F7C21-8B3A-4D6E-9C14-2A7B6D0E3F58");
    // An existing rig of the GUID stays as it is (S_OK).
    virtual HRESULT addRigDefinition(const GUID& rig, std::uint32_t cameraCount, const char16_t* name) = 0;
    virtual HRESULT getRigDefinition(const GUID& rig, IRigDefinition** out) = 0;
    // An existing instance of the GUID stays as it is (S_OK).
    virtual HRESULT addRigInstance(const GUID& rig, const GUID& instance, const char16_t* poseName) = 0;
    virtual HRESULT getRigInstance(const GUID& instance, IRigInstance** out) = 0;
    virtual std::uint32_t getRigDefinitionCount() = 0;
    virtual HRESULT getRigDefinitionAt(std::uint32_t index, IRigDefinition** out) = 0;
    virtual std::uint32_t getRigInstanceCount() = 0;
    virtual HRESULT getRigInstanceAt(std::uint32_t index, IRigInstance** out) = 0;
};

HRESULT createRigMapping(IRigMapping** out);

// What a pass did with one candidate path (after its separators were
// collapsed): mapped, or skipped (`mapped` false, the rest zero). The names
// are null when the mapper has none.
struct RigDetectionEvent {
    const char16_t* path = nullptr;
    bool mapped = false;
    GUID rig{};
    GUID instance{};
    std::int32_t camera = 0;
    const char16_t* rigName = nullptr;
    const char16_t* poseName = nullptr;
};
using RigDetectionObserver = std::function<void(const RigDetectionEvent&)>;

// One pass over the paths given (used by the pass for every source):
// paths whose extension is not in `filter` ("*.ext;" entries, compared
// without case; empty accepts all) or that do not map are skipped.
// E_INVALIDARG for a pattern that does not compile or a tuple size of 0,
// E_NOTIMPL for an unknown camera grouping; a failure of the list or the
// mapping ends the pass.
HRESULT detectRigsInPaths(const RigDetectionParams& params, const std::vector<std::u16string>& paths,
                          const std::u16string& filter, IRigList* list, IRigMapping* mapping,
                          const RigDetectionObserver& observe = {});

// The candidate paths of the params' source: the inputs (all, or those of
// the current selection, every input without one), a folder with three
// levels of subfolders (names starting with "." skipped), or the lines of
// an image list (8-bit, or UTF-16LE after FF FE; leading blanks, tabs and
// line ends removed). E_NOTIMPL for another source; the open's failure.
HRESULT collectRigSourcePaths(const AppServices& services, const RigDetectionParams& params,
                              std::vector<std::u16string>& out);

// The filter of a pass: the image decoders' extensions, then the image
// lists ("*.lsp;*.imagelist;").
HRESULT rigDetectionFilter(std::u16string& out);

// One pass over the params' source with that filter. `list` and `mapping` may be null (fresh ones).
HRESULT runRigDetection(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                        IRigMapping* mapping);

// Makes the job (a copy of the params, references to the results) and
// submits it to the background queue. The job announces the start, runs
// the pass and announces the end; without a main window it runs nothing
// and answers E_FAIL. Invoked off the main thread, both announcements are
// dispatched on the main queue (the listeners touch the window): the start
// first, then, when a window heard it, the pass on the background queue,
// then the end. On the main thread, or without queues, all three run in
// turn within the invoke.
HRESULT createRigDetectionJob(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                              IRigMapping* mapping, ITask** out);
HRESULT submitRigDetection(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                           IRigMapping* mapping);

// The remembered naming rules, newest first, at most ten; kept in the
// application's registry section as "RigGroupingFormatOptions" (a u32
// count, then per text a u32 length and its UTF-16 units, little-endian).
class RigFormatHistory {
public:
    static constexpr std::size_t kMaxTexts = 10;
    static constexpr char16_t kValueName[] = u"RigGroupingFormatOptions";

    // The stored list, or the four default rules when nothing readable is
    // stored. A stored count above ten reads as ten.
    void load();
    // E_FAIL when the value cannot be written.
    HRESULT save() const;
    bool contains(const std::u16string& text) const;
    // At the front; the oldest falls out beyond ten.
    void insertAtFront(const std::u16string& text);
    // The settings listener: a new "rigRuleFormat" that compiles and is not
    // yet listed goes to the front and the list is saved. S_FALSE when
    // nothing changed.
    HRESULT onSettingChanged(IPropertySet* settings, const char16_t* key);

    const std::vector<std::u16string>& texts() const { return texts_; }

    // The value's bytes for a list, and a list from bytes (false for bytes
    // that do not hold one whole list).
    static std::vector<std::uint8_t> encode(const std::vector<std::u16string>& texts);
    static bool decode(const std::vector<std::uint8_t>& bytes, std::vector<std::u16string>& out);

private:
    std::vector<std::u16string> texts_;
};

} // namespace vm
