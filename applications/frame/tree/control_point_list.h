// The control-point list of the project tree: the "Control points" row with
// its "Create" and "Create distance" lines, the "Constraints" row (one line
// per distance constraint, with its status, an enable toggle and a delete
// icon) and one row per control point, whose lines are the images that
// measure the point, defined and suggested measurements together, sorted
// by image. Icons enable, delete, validate or forbid; drags move
// measurements between points, split them into new points and give
// constraints their end points, each as one undoable step.
//
// The rows read the store on demand and change it only through the
// commands of the host. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/controlpoints/constraint_status.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/tree/cell_row.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

class IInputState;

// Icons of the tree's strip the rows use.
inline constexpr std::uint32_t kCpIconEnabled = 0;
inline constexpr std::uint32_t kCpIconDisabled = 1;
inline constexpr std::uint32_t kCpIconGround = 11;
inline constexpr std::uint32_t kCpIconTest = 13;
inline constexpr std::uint32_t kCpIconNotice = 15;
inline constexpr std::uint32_t kCpIconWarning = 24;
inline constexpr std::uint32_t kCpIconError = 25;
inline constexpr std::uint32_t kCpIconValidate = 26;
inline constexpr std::uint32_t kCpIconDelete = 28;

// Icon states (the cell flags): a switched-on toggle, a clickable icon, a
// display-only icon, an empty slot.
inline constexpr std::uint8_t kCpStateOn = 0x41;
inline constexpr std::uint8_t kCpStateClickable = 0x01;
inline constexpr std::uint8_t kCpStatePlain = 0x00;
inline constexpr std::uint8_t kCpStateEmpty = 0x05;

// Error-state bits of the rows' flag words.
inline constexpr std::uint32_t kCpRowError = 0x40000;
inline constexpr std::uint32_t kCpRowWarning = 0x20000;
inline constexpr std::uint32_t kCpRowNotice = 0x10000;
inline constexpr std::uint32_t kCpRowErrorBits = kCpRowError | kCpRowWarning | kCpRowNotice;

// Reprojection errors in pixels: a warning from 2.0, an error icon from
// 4.0; the row's error bit needs more than 4.0.
inline constexpr float kCpWarningPixels = 2.0f;
inline constexpr float kCpErrorPixels = 4.0f;

// The error icon of a reprojection error (0: none) and the error bits a
// defined measurement with it gives its row.
constexpr std::uint32_t cpErrorIcon(float error)
{
    return error >= kCpErrorPixels ? kCpIconError : error >= kCpWarningPixels ? kCpIconWarning : 0;
}
constexpr std::uint32_t cpErrorBits(float error)
{
    return error > kCpErrorPixels ? kCpRowError : error >= kCpWarningPixels ? kCpRowWarning : 0;
}

// The gap, in pixels, between the texts and cells of a row's value column.
inline constexpr std::int32_t kCpInset = 4;

// Colours (RGB words 0x00RRGGBB).
inline constexpr std::uint32_t kCpValueColour = 0x996033; // RGB(153, 96, 51)
inline constexpr std::uint32_t kCpAlertColour = 0x993360; // RGB(153, 51, 96)
// Each of the four bytes of the colour times 0.5.
constexpr std::uint32_t halvedColour(std::uint32_t colour)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((colour >> shift) & 0xFFu) / 2) << shift;
    return out;
}

// The application events the rows hear.
inline constexpr std::uint32_t kCpEventSelectionKind = 0x5007;
inline constexpr std::uint32_t kCpEventEditorTool = 0x5010;
inline constexpr std::uint32_t kCpEventComponent = 0x5014;
inline constexpr std::uint32_t kCpEventHighlight = 0x5025;
inline constexpr std::uint32_t kCpEventSelection = 0x5026;
inline constexpr std::uint32_t kCpEventSetting = 0x5500;
inline constexpr std::uint32_t kCpEventPointAdded = 0x5801;
inline constexpr std::uint32_t kCpEventPointRemoved = 0x5802;
inline constexpr std::uint32_t kCpEventPointsChanged = 0x5803;
inline constexpr std::uint32_t kCpEventMeasurementAdded = 0x5806;
inline constexpr std::uint32_t kCpEventMeasurementRemoved = 0x5807;
inline constexpr std::uint32_t kCpEventMeasurementMoved = 0x5808;
inline constexpr std::uint32_t kCpEventConstraintAdded = 0x5811;
inline constexpr std::uint32_t kCpEventConstraintRemoved = 0x5812;
inline constexpr std::uint32_t kCpEventConstraintEdited = 0x5813;

// One icon of a row.
struct CpIcon {
    std::uint32_t image = 0;
    std::uint8_t state = 0;
    std::uint32_t tooltip = 0;
    bool operator==(const CpIcon&) const = default;
};

// What an editor view slot shows: an image, with a measurement of a point
// or without (kNoViewSlotId where there is nothing).
struct CpEditorView {
    std::uint32_t image = 0xFFFFFFFFu;
    std::uint32_t measurementId = 0xFFFFFFFFu;
    std::uint32_t pointId = 0xFFFFFFFFu;
};

// What the rows ask of the application; tests override the commands.
class ControlPointListHost {
public:
    // Digit keys from `keys` (none without).
    explicit ControlPointListHost(const AppServices& services, const IInputState* keys = nullptr)
        : services_(services), keys_(keys)
    {
    }
    virtual ~ControlPointListHost() = default;

    const AppServices& services() const { return services_; }
    // With a reference; null without a project store.
    Holder<IControlPointStore> store() const;

    // The current selection's set of the kind (S_FALSE, null, when none).
    virtual HRESULT selectedSet(const GUID& kind, ISelectionSet** out);
    // The highlighted object answers the kind.
    virtual bool highlightIs(const GUID& kind);
    // The current component is georeferenced (flags 0xC0000).
    virtual bool componentGeoreferenced();
    // The short units name of the work coordinate system; false without
    // one.
    virtual bool workUnitsName(std::u16string* out);
    virtual void editorViews(CpEditorView out[4]);
    // The digit key (1 … 4) held now, 0 for none.
    virtual std::uint32_t heldDigitKey();
    // The file name of the input ("" when unknown).
    virtual std::u16string imageName(std::uint32_t input);
    virtual ConstraintErrorLimits loadLimits();
    // The evaluation of every constraint (evaluateConstraints).
    virtual std::int32_t evaluate(ConstraintGroupEvaluation& group);

    virtual HRESULT addControlPoint();
    virtual HRESULT addConstraint(const DistanceConstraint& record);
    virtual HRESULT removeControlPoint(std::int32_t id);
    virtual HRESULT removeConstraint(std::int32_t id);
    virtual HRESULT removeMeasurement(std::uint32_t image, std::int32_t measurementId, bool suggested);
    virtual HRESULT setPointEnabled(std::int32_t id, bool enabled);
    virtual HRESULT setConstraintEnabled(std::int32_t id, bool enabled);
    // "d&d Control Points to Constraint": end points 1 and 2 (-1: left
    // alone) as one undo step.
    virtual HRESULT setConstraintEnds(std::int32_t id, std::int32_t first, std::int32_t second);
    virtual HRESULT validateSuggestion(std::int32_t pointId, std::uint32_t image, std::int32_t slot);
    virtual HRESULT toggleEditorImage(std::uint32_t image, std::int32_t pointId, std::int32_t measurementId,
                                      std::uint32_t slot, bool toggle);
    virtual HRESULT transferMeasurements(IMeasurementSet* set, std::int32_t targetId);
    virtual HRESULT splitMeasurements(IMeasurementSet* set);
    virtual HRESULT createPointFromMeasurements(IMeasurementSet* set);

private:
    AppServices services_;
    const IInputState* keys_;
};

// Whether some ground or test point of the store yields a coordinate
// system (its own, else the work system); false without a store. The
// coordinate-system choice of a point asks before it leaves the project's.
bool anyControlPointGeoreferenced(IControlPointStore* store);

// The set of the interface a drag carries: the set itself, or the one
// member of a selection, also inside the main window's drag object; null
// otherwise.
Holder<IControlPointSet> draggedControlPoints(IUnknown* data);
Holder<IMeasurementSet> draggedMeasurements(IUnknown* data);

// A point row's image line.
struct CpMeasurementRow {
    std::uint32_t image = 0;
    std::int32_t measurementId = -1;
    float error = -1.0f;
    bool defined = false;
};

// What tests and the window read of a point row.
struct IControlPointRow : IUnknown {
    static constexpr IID IID_ = makeGuid("6A1C3E52-8F04-4B7D-9E21-3D5B7C90A4E8");
    // -1 once the point is gone.
    virtual std::int32_t pointIndex() = 0;
    virtual const std::vector<CpMeasurementRow>& rows() = 0;
    virtual std::vector<CpIcon> stateIcons(std::int32_t line) = 0;
    virtual std::vector<CpIcon> actionIcons(std::int32_t line) = 0;
    // The texts the line's columns show.
    virtual std::u16string nameText(std::int32_t line) = 0;
    virtual std::u16string valueText(std::int32_t line) = 0;
    // A click on icon `cell` of the state (or action) icons of the line.
    virtual void clickIcon(bool action, std::int32_t cell, std::int32_t line) = 0;
};

// The constraints row as tests read it.
struct IConstraintsRow : IUnknown {
    static constexpr IID IID_ = makeGuid("0E7D4B21-6C3A-4F98-B15E-8A2D9C4F3E17");
    virtual std::vector<CpIcon> stateIcons(std::int32_t line) = 0;
    virtual std::vector<CpIcon> actionIcons(std::int32_t line) = 0;
    virtual std::u16string nameText(std::int32_t line) = 0;
    virtual std::u16string valueText(std::int32_t line) = 0;
    virtual void clickIcon(bool action, std::int32_t cell, std::int32_t line) = 0;
};

// The row of the point at `index` (an index with no point gives a row
// that shows nothing). Answers ITreeItem, ICellRowSource, ITreeItemId (the
// point's id), ITreeItemDragDrop, ITreeItemLineSelection,
// ITreeItemActivation, IAppEventListener and IControlPointRow.
HRESULT createControlPointItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host, std::uint32_t index);
// The "Constraints" row; answers ITreeItemRevealMark besides.
HRESULT createConstraintsGroupItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host);
// The "Control points" row, expanded; the rows it adds are expanded too.
HRESULT createControlPointListItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host);

// The tree's own action and filter for a walk request's objects (the
// expand action, the constraints-row and point-row selectors);
// E_NOINTERFACE for other objects.
HRESULT treeWalkAction(ITask* request, ITreeItemAction** out);
HRESULT treeWalkFilter(ITask* request, ITreeItemFilter** out);

// Shared by the rows: the icon lists as cells with their hints, the
// texts of string ids, counted texts and right-aligned drawing.
class CpIconCells {
public:
    void assign(const std::vector<CpIcon>& icons);
    std::int32_t count() const { return static_cast<std::int32_t>(values_.size()); }
    const std::uint32_t* values() const { return values_.data(); }
    const std::uint8_t* flags() const { return flags_.data(); }
    std::uint32_t hint(std::int32_t cell) const;

private:
    std::vector<std::uint32_t> values_;
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> hints_;
};
std::u16string cpText(std::uint32_t id);
// The text of `zero`, `one` or, with "count", `many`.
std::u16string cpCountText(std::uint32_t count, std::uint32_t zero, std::uint32_t one, std::uint32_t many);
std::u16string cpFormat(const char* format, double value, const std::u16string& suffix = {});
// Draws right-aligned ending at `right`; answers the text's width.
std::int32_t cpDrawRight(IPaintContext* paint, std::int32_t y, std::int32_t right, std::u16string_view text);

} // namespace vm
