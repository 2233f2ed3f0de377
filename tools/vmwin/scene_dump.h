// vmwin's `dump-scene`: the render scene's nodes (path, kind, flags, view
// mask, local and world transforms, bounds, and what the point sets,
// camera clouds and camera highlight lists hold), the current selection
// and highlight, the display switches, and the widget manager's active
// widgets in activation order (name, level, whether hot and the hot part,
// the highlighted part, each part's glow, and the geometry's frame for the
// given view host or null), and the current model selection, as JSON. A
// mesh part also gives its shading mode and, up to a size a check can
// read, its arrays.
#pragma once

#include "applications/core/base/object_model.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>

namespace vm {
class ApplicationContext;
struct IMeshGeometry;
struct IReconstruction;
struct ISelectionSet;
} // namespace vm

namespace vm::vmwin {

// `viewHost` (may be null) is the view the widgets' frames are asked for;
// its widget manager is dumped, else the tool host's.
QJsonObject dumpScene(ApplicationContext& context, IUnknown* viewHost = nullptr);

// Parts of more vertices give only their mode.
inline constexpr std::uint32_t kMaxDumpedPartVertices = 20000;
inline constexpr std::uint32_t kTexturedShadingMode = 2;

// A mesh part's fields: "renderMode" (1 lit, 2 textured, 3 coloured) and,
// for at most kMaxDumpedPartVertices vertices, "positions" (x, y, z a
// vertex), "triangles" (three indices each), "uv" (the textured layout's
// coordinates, after x, y and z) and "modelVertex" (each vertex's model
// vertex; the identity without that slot).
void addMeshPartFields(IMeshGeometry* mesh, QJsonObject& out);

// A model selection as {"model": "{GUID}", "kind": "vertices" or
// "triangles", "rows": [{"part": I, "selected": [indices]}]}, one row per
// part of its layout; null for no selection, one of another kind, or one
// whose rows cannot be read.
QJsonValue modelSelectionJson(ISelectionSet* selection);
// The same for the model's current selection: a region of the view, or a
// lazy combination with one, answers point tests instead of rows, so it is
// first built into vertex rows over the parts of `model` (its model), as
// the model tools would; null when that fails or `model` is null.
QJsonValue modelSelectionJson(ISelectionSet* selection, IReconstruction* model);

} // namespace vm::vmwin
