// The rows of a rig's pose below the rig's own settings: a "Rig definition"
// row with an "Import" link that imports a rig setup file into the rig,
// then one "Relative pose N" row per camera showing the camera's pose kind
// ("exact", "draft" or "unknown"), the first also marked "reference".
//
// Each row is a panel item (`RigPoseRow`) that draws and hit-tests itself:
// its label in the name column (part code 10), the link 5 pixels after
// the label's measured width (part code 200), the kinds right-aligned. A
// click announces the row's object: the definition row
// kAppEventRigDefinitionSelected with the rig's GUID, a pose row
// kAppEventRigCameraPoseSelected with the rig's GUID and the camera index.
// `RigPoseGridRow` shows such an item as a row of a settings panel's grid.
//
// The import target of the definition row is a pose-import row object: a
// value record (four numbers and two objects) and two further objects, the
// first of them the rig, with the import it runs.
//
// User-interface thread only.
#pragma once

#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

// The selection events a rig's rows announce (the rig report opens the
// matching panel).
inline constexpr std::uint32_t kAppEventRigCameraPoseSelected = 0x5752;
inline constexpr std::uint32_t kAppEventRigDefinitionSelected = 0x5753;

// The data of kAppEventRigCameraPoseSelected.
struct RigCameraPoseSelection {
    GUID rig{};
    std::int32_t camera = 0;
};

// Part codes of the rows' hit tests.
inline constexpr std::int32_t kRigPoseLabelPart = kPartItemText;
inline constexpr std::int32_t kRigPoseImportLinkPart = 200;
// The link lies this far right of the label, the reference mark this far
// left of the pose kind.
inline constexpr std::int32_t kRigPoseTextGap = 5;
// The reference mark's colour, a device colour word (red 0x99, green 0x60,
// blue 0x33).
inline constexpr std::uint32_t kRigPoseReferenceColour = 0x336099;
// What the rows answer to the layout query of a negative column.
inline constexpr std::int32_t kRigPoseLayoutFirst = 48;
inline constexpr std::int32_t kRigPoseLayoutSecond = 1;

// "Rig definition" for a negative index, else "Relative pose N".
std::u16string rigPoseRowLabel(std::int32_t index);
// "exact" for flags with 0x100, "draft" for another bit of 0x700, else
// "unknown".
std::u16string rigPoseKindText(std::uint32_t flags);
// "reference".
std::u16string rigPoseReferenceText();

// Four numbers and two objects; the objects are counted references.
struct PoseImportRecord {
    std::int32_t values[4] = {0, 0, 0, 0};
    IUnknown* objects[2] = {nullptr, nullptr};
};

// Copies the record: the new objects gain a reference, the ones the
// target held lose theirs (a record assigned to itself stays as it is).
void assignValueRecord(PoseImportRecord* target, const PoseImportRecord* source);
// Lets the record's objects go and zeroes it.
void clearValueRecord(PoseImportRecord* record);

// What the "Import" link of a rig's definition row runs.
struct IPoseImportRow : IUnknown {
    static constexpr IID IID_ = makeGuid("6F1E2C3A-8B47-4D59-A0E6-3C2B7D9F4E81");
    // Runs the import for the rig in the first slot; E_FAIL when that slot
    // holds no rig.
    virtual HRESULT runImport() = 0;
    // A copy of the value record (its objects with a reference each; let go
    // with clearValueRecord). E_POINTER for a null out.
    virtual HRESULT getValueRecord(PoseImportRecord* out) = 0;
    // Slot 0 or 1 with a reference. E_POINTER for a null out, E_INVALIDARG
    // past slot 1, E_FAIL for an empty slot.
    virtual HRESULT getSlot(std::uint32_t index, IUnknown** out) = 0;
};

// What the import does with the rig.
using PoseImportAction = std::function<HRESULT(IRigDefinition* rig)>;

// A pose-import row object over a copy of `record` and the two objects
// (either may be null), initialised with `action`. E_POINTER for a null
// out, E_INVALIDARG without an action, E_OUTOFMEMORY.
HRESULT createPoseImportRow(IPoseImportRow** out, const PoseImportRecord& record, IUnknown* first, IUnknown* second,
                            PoseImportAction action);

// Where a row's click goes (the application's broadcast in the window).
using RigPoseBroadcast = std::function<void(std::uint32_t code, void* data)>;

struct IRigPoseRow : IUnknown {
    static constexpr IID IID_ = makeGuid("C8D2A4B6-1E3F-4A57-9B0C-7D6E5F4A3B21");
    // Negative for the definition row, else the camera index.
    virtual std::int32_t rowIndex() = 0;
    // E_INVALIDARG for none; keeps the target with a reference.
    virtual HRESULT setImportTarget(IPoseImportRow* target) = 0;
    // The row's action: with a false flag the definition row runs its
    // import target's import (E_FAIL without one); S_FALSE for a pose row
    // or a true flag.
    virtual HRESULT runAction(bool flag) = 0;
    // True for a negative column, with kRigPoseLayoutFirst and
    // kRigPoseLayoutSecond; false, the outputs untouched, otherwise.
    virtual bool layoutQuery(std::int32_t column, std::int32_t* first, std::int32_t* second) = 0;
    // Announces the row's object; E_FAIL when the rig's GUID cannot be
    // read.
    virtual HRESULT click() = 0;
    // The texts of the value column in drawing order, joined by a space:
    // "Import", or the reference mark and the pose kind.
    virtual std::u16string valueText() = 0;
};

// A row of `rig` (the pose provider, one reference): index -1 the
// definition row, else camera `index`. E_POINTER for a null out,
// E_INVALIDARG without a rig or for an index not below its camera count.
HRESULT createRigPoseRow(ITreeItem** out, IRigDefinition* rig, std::int32_t index, RigPoseBroadcast broadcast);

// A settings grid row showing a pose row: its label as the name, its
// value texts as the value; a click on the value of the definition row
// runs the row's action, any other click the row's click.
class RigPoseGridRow final : public PropertyRow {
public:
    // `item` answers IRigPoseRow; held with a reference.
    explicit RigPoseGridRow(ITreeItem* item);

    RowEditor editor() const override { return RowEditor::None; }
    bool click(RowClickPart part) override;
    // Reads the value texts again (the poses changed).
    void refreshTexts();
    IRigPoseRow* poseRow() const { return row_; }

protected:
    std::u16string plainText() const override { return valueText_; }
    RowCommit acceptText(std::u16string_view) override { return {}; }

private:
    Holder<ITreeItem> item_;
    IRigPoseRow* row_ = nullptr;
    std::u16string valueText_;
};

} // namespace vm
