// vmwin's `dump-selection`: the selection holder's current selection by
// kind, as {"cameras": [ids], "points": {"owner": "{GUID}" or null, "ids":
// [...]}, "controlPoints": [...], "measurements": [[input, point id,
// measurement id], ...], "constraints": [...]}. Every list is in increasing
// order; a kind the selection does not hold is an empty list, and the
// points' owner is null without a point set or when the set has none.
#pragma once

#include <QJsonObject>

namespace vm {
struct ISelectionHolder;
} // namespace vm

namespace vm::vmwin {

QJsonObject dumpSelection(ISelectionHolder* holder);

} // namespace vm::vmwin
