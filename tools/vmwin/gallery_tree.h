// The gallery's tree: the `tree` control's file read into panel items.
//
// The file is `{"divider": N, "showRoot": BOOL, "root": ITEM}` with ITEM
// `{"name": TEXT, "value": TEXT, "id": N, "lines": N, "expanded": BOOL,
// "childrenFirst": BOOL, "drag": BOOL, "children": [ITEM...], "cells":
// {"name": [[VALUE, FLAG]...], "value": [[VALUE, FLAG]...], "hint": ID}}`,
// every member but "name" optional. An item shows its name and value (or
// its cells) on its header row and "NAME.i" on its line i; its rows stand
// for camera ids of the gallery's scope: `id` for the header row, id + 1 + i
// for line i. With "drag" its rows can be dragged. It keeps the clicks on
// its cells in the tree's shared log.
#pragma once

#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "applications/ui/tree/cell_row.h"
#include "platform/guid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::vmwin {

// The scope of the gallery's camera sets.
inline constexpr GUID kGalleryTreeScope = makeGuid("5E1C7A40-93B2-4C1D-8F6E-2A9B0D3C4E51");

// One cell click: the item's id, the line, the column, the cell and the
// button (1 left, 2 right).
struct GalleryCellClick {
    std::int32_t id = 0;
    std::int32_t line = -1;
    bool valueColumn = false;
    std::int32_t cell = 0;
    std::int32_t button = 1;
};

struct GalleryTreeLog {
    std::vector<GalleryCellClick> clicks;
    // Refresh calls since the last paint began.
    std::int64_t refreshes = 0;
};

struct GalleryTree {
    std::int32_t divider = 160;
    bool showRoot = false;
    Holder<ITreeItem> root;
    std::shared_ptr<GalleryTreeLog> log;
};

// "" when `file` has the form, else why not. Lines must not be negative;
// at most 64 levels and 1,000,000 items.
QString checkGalleryTree(const QJsonObject& file);
// Builds the items of a file that passed the check.
HRESULT buildGalleryTree(const QJsonObject& file, GalleryTree& out);

// The drags begun, each as the ids of the gallery's camera set it carried.
class RecordingSelectionDrags final : public ISelectionDragSource {
public:
    HRESULT beginSelectionDrag(IUnknown* set) override;
    std::vector<std::vector<std::uint32_t>> drags;
};

// The hints the context broadcast (0x6100): text and place.
class HintRecorder;

// What a tree control shows for the dumps: its scroll, divider, state, hot
// row and part, and the rows it painted last.
QJsonObject dumpTreeControl(const TreeControlWidget& widget);
// The keys of the camera set the application's selection (or highlight)
// holds, ascending; with `scope`, only a set of that scope.
QJsonArray heldCameraKeys(bool selection, std::optional<GUID> scope);

// The gallery's tree control: the tree of a file, the drags and hints it
// made, reported in the dump as the node's "tree" member.
class GalleryTreeWidget final : public TreeControlWidget {
    Q_OBJECT

public:
    GalleryTreeWidget(GalleryTree tree, ITimerHost& timers, QWidget* parent);
    ~GalleryTreeWidget() override;

    Q_INVOKABLE QJsonObject dumpExtra();

private:
    GalleryTree model_;
    RecordingSelectionDrags drags_;
    Holder<HintRecorder> hints_;
    std::int64_t paintRefreshes_ = 0;
};

} // namespace vm::vmwin
