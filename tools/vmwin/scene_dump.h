// vmwin's `dump-scene`: the render scene's nodes (path, kind, flags, view
// mask, local and world transforms, bounds, and what the point sets,
// camera clouds and camera highlight lists hold), the current selection
// and highlight, the display switches, and the widget manager's active
// widgets in activation order (name, level, whether hot and the hot part,
// the highlighted part, each part's glow, and the geometry's frame for the
// given view host or null), as JSON.
#pragma once

#include "applications/core/base/object_model.h"

#include <QJsonObject>

namespace vm {
class ApplicationContext;
}

namespace vm::vmwin {

// `viewHost` (may be null) is the view the widgets' frames are asked for;
// its widget manager is dumped, else the tool host's.
QJsonObject dumpScene(ApplicationContext& context, IUnknown* viewHost = nullptr);

} // namespace vm::vmwin
