// vmwin's `dump-scene`: the render scene's nodes (path, kind, flags, view
// mask, local and world transforms, bounds, and what the point sets,
// camera clouds and camera highlight lists hold), the current selection
// and highlight, and the display switches, as JSON.
#pragma once

#include <QJsonObject>

namespace vm {
class ApplicationContext;
}

namespace vm::vmwin {

QJsonObject dumpScene(ApplicationContext& context);

} // namespace vm::vmwin
