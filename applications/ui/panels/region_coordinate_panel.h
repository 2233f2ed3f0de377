// The reconstruction-region coordinate panel: the settings panel that edits
// the reconstruction box of the scene (its coordinate system, centre,
// rotation and size) through the "mvsRR_" keys of a settings store. It
// keeps three things consistent: the keys, the box node
// "reconstruction\reconstructionBox" and, for ortho projections, the
// projection type (a top or side projection levels the box, a map
// projection also removes the roll and states the box in WGS 84
// geographic coordinates).
//
// The panel listens to the box node (mask 0x20001: 1 the box moved,
// 0x20000 the box tool closed). Every "Set Transform" the panel submits
// itself increments its reentrancy counter, and the box notification that
// the move causes only decrements it, so the panel never reads its own
// move back into the settings; a move made with the 3-D widget is read.
//
// The Ortho Projection Tool panel (ortho_tool_panel.h) derives from it and
// replaces its row table, its reactions and its box notification.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The region panel's type in the settings stack (its title's string id).
inline constexpr std::int32_t kRegionToolPanelType = 4717;
inline constexpr GUID kRegionRowTableId = makeGuid("2468E3D5-C4DB-41DC-B7DE-8574496AA0F6");
// The box node's changes the panels hear: the box moved, the tool closed.
inline constexpr std::uint32_t kRegionBoxMoved = NodeChangeFlags::ChangeTransform;
inline constexpr std::uint32_t kRegionBoxToolClosed = NodeChangeFlags::ChangeRemoved;
inline constexpr std::uint32_t kRegionBoxListenMask = kRegionBoxMoved | kRegionBoxToolClosed;

// Row ids of the region rows.
inline constexpr std::uint32_t kRegionPosXRow = 0x1100;
inline constexpr std::uint32_t kRegionPosYRow = 0x1101;
inline constexpr std::uint32_t kRegionPosZRow = 0x1102;
inline constexpr std::uint32_t kRegionPosLatRow = 0x1103;
inline constexpr std::uint32_t kRegionPosLonRow = 0x1104;
inline constexpr std::uint32_t kRegionPitchRow = 0x1106;
inline constexpr std::uint32_t kRegionYawRow = 0x1107;
inline constexpr std::uint32_t kRegionRollRow = 0x1108;
inline constexpr std::uint32_t kRegionScaleXRow = 0x1109;
inline constexpr std::uint32_t kRegionScaleYRow = 0x1110;
inline constexpr std::uint32_t kRegionScaleZRow = 0x1111;
inline constexpr std::uint32_t kRegionCoordRow = 0x1112;
inline constexpr std::uint32_t kRegionGroupRow = 0x9048;

// The events the region panel answers.
inline constexpr std::uint32_t kRegionModelRemovedEvent = 0x5093;
inline constexpr std::uint32_t kRegionStoreReplacedEvent = 0x520A;
inline constexpr std::uint32_t kRegionRowsReleasedEvent = 0x6002;
// The 3-D widgets of this level and above go when the model goes.
inline constexpr std::uint32_t kRegionWidgetLevel = 1;

// Rotations up to this magnitude count as none (they are still cleared).
inline constexpr double kRegionAngleTolerance = 1.1920928955078125e-7;
// The geographic system a map projection states the box in.
inline constexpr char16_t kMapProjectionDefinition[] = u"+proj=longlat +datum=WGS84 +no_defs";
inline constexpr char16_t kMapProjectionName[] = u"epsg:4326 - GPS (WGS 84)";
// The definition a store without "mvsRR_COORD" reads.
inline constexpr char16_t kRegionDefaultDefinition[] = u"+proj=geocent +ellps=WGS84 +no_defs";
// The text of a key without value (string 4502).
inline constexpr std::uint32_t kRegionNoValueText = 4502;

// The region rows (constant, never freed); the ortho tool rows nest them.
extern const SettingsRowTable kRegionCoordinateRows;
const SettingsRowTable* regionRowTable();

// Live region panels of the process (ortho tool panels included): the
// region and ortho tool commands close the open panel instead of opening
// another while it is not zero. Main thread only.
std::int32_t openRegionPanelCount();

// Posts the closing of the registered settings stack's panel of `typeId`
// to the main queue. E_UNEXPECTED without queues.
HRESULT postRegionPanelClose(const AppServices& services, std::int32_t typeId);

class RegionCoordinatePanel : public ComObject<RegionCoordinatePanel, IPanelContentSource, IPanelListener,
                                               IPanelTextRowCheck, ISceneNodeListener> {
public:
    RegionCoordinatePanel() = default;

    // Keeps the services and the way the panel closes itself (empty: the
    // registered settings stack's panel of the panel's type, on the main
    // queue).
    void setRegionServices(const AppServices& services, std::function<HRESULT()> closePanel = {});

    // Keeps the box node and the store (the application's settings store
    // when null), counts the panel, copies the work coordinate system into a
    // fresh store, takes the current component, makes its coordinate
    // system and reads the box into the settings. E_INVALIDARG without a box
    // node.
    HRESULT initRegionCoordinatePanel(ISceneNode* box, IPropertySet* store);

    // Only while the main queue neither undoes nor redoes, and only when
    // "mvsRR_COORD" has no value: the application's work coordinate system
    // copied into the "mvsRR_COORD" keys.
    HRESULT initCoordinateSettingsFromWork();
    // The coordinate system of a georeferenced component made from
    // "mvsRR_COORD"; otherwise the projection type set to 0. Then
    // "mvsRR_displayCoordSystem" = 1 or 0.
    HRESULT updateRegionCoordinateSystem();
    // The box node's matrix as region keys, the rotations reset for the
    // projection type, the store's change posted. `changed` (may be null)
    // tells whether the reset changed an angle.
    HRESULT readBoxIntoSettings(bool* changed);
    // With a flag asked for and a top, side or map projection: yaw and
    // pitch (and for a map the roll) cleared, a change reported above the
    // tolerance; a map also switches the box to WGS 84 geographic and
    // re-reads it once.
    HRESULT resetRotationsForProjectionType(bool* changed);
    // The region of the keys put on the box node ("Set Transform" on the
    // main queue). The caller counts the move.
    HRESULT applySettingsToBox();
    // The same for a key another party announced, counted here, unless the
    // box is there already or the panel's last move put it there.
    HRESULT applyAnnouncedSettingsToBox();

    // Registers the panel with the box node (mask 0x20001); the rows'
    // release (0x6002) ends it. E_INVALIDARG without a box.
    HRESULT listenToBox(ISceneNode* box);
    // The box listener dropped; the panel hears the box no more.
    void stopListening();

    HRESULT onRegionValueChanged(const char16_t* key);
    HRESULT onRegionAppEvent(std::uint32_t code, void* data);
    HRESULT onRegionBoxNotify(std::uint32_t flags);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return panelRows(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // --- IPanelTextRowCheck: every typed text goes on ---
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

    // --- ISceneNodeListener ---
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) override;
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

    IPropertySet* store() const { return store_.get(); }
    ISceneNode* boxNode() const { return box_.get(); }
    IComponent* component() const { return component_.get(); }
    std::int32_t reentrancyCounter() const { return counter_; }

protected:
    friend class ComObject<RegionCoordinatePanel, IPanelContentSource, IPanelListener, IPanelTextRowCheck,
                           ISceneNodeListener>;
    ~RegionCoordinatePanel() override;

    virtual const SettingsRowTable* panelRows() { return regionRowTable(); }
    // The type the settings stack holds the panel under.
    virtual std::int32_t panelType() { return kRegionToolPanelType; }
    // The row tables hold a row of `key`.
    bool panelHoldsKey(const char16_t* key);
    // Whether the main queue is undoing or redoing.
    bool undoingOrRedoing();
    // A task or command submitted to the main queue.
    HRESULT submitToMainQueue(ITask* task);
    // The 3-D widgets of level 1 and above removed (not while undoing or
    // redoing).
    void removeSceneWidgets();
    HRESULT closeOwnPanel();
    HRESULT postStoreChanged();
    HRESULT boxMatrixFromSettings(Matrix4f& out);
    HRESULT submitBoxMatrix(const Matrix4f& matrix);

    AppServices services_;
    std::function<HRESULT()> closePanel_;
    std::int32_t counter_ = 0;
    Holder<IPropertySet> store_;
    Holder<ISceneNode> box_;
    Holder<ICoordinateSystem> system_;
    Holder<IComponent> component_;
    Holder<IComponentEntry> entry_;
    bool counted_ = false;
    bool listening_ = false;
    bool rereading_ = false;
    // The matrix of the panel's last "Set Transform".
    Matrix4f lastMove_{};
    bool hasLastMove_ = false;
};

// A standalone region panel over `box` and `store` (null: the
// application's settings store), registered with the box node. E_POINTER
// for a null out; E_INVALIDARG without a box.
HRESULT createRegionCoordinatePanel(RegionCoordinatePanel** out, const AppServices& services, ISceneNode* box,
                                    IPropertySet* store, std::function<HRESULT()> closePanel = {});

} // namespace vm
