// The question asked before an image list, control points or ground
// control are exported while several images or control points are
// selected: export only the selection, export everything, or cancel. Its "Don't show again" answer is kept like
// every remembered answer of the message boxes (message_boxes.h).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>
#include <string>

namespace vm {

// The texts of the question (string ids).
inline constexpr std::uint32_t kExportSelectionCaption = 6160; // "Export Selection"
inline constexpr std::uint32_t kExportSelectionText = 6161;
inline constexpr std::uint32_t kExportSelectionYes = 6162;
inline constexpr std::uint32_t kExportSelectionAll = 6163;
inline constexpr std::uint32_t kExportSelectionCancel = 6164;

// The answer that lets the export go ahead; with a selection only its
// points are exported, without one all of them.
inline constexpr std::int32_t kExportAnswerGo = 6;

// The key under which the question's "Don't show again" answer is kept,
// made from the caption and text the box shows (dontShowAgainKey). The
// failure of loading a text or of making the key is returned.
HRESULT exportSelectionQuestionKey(std::u16string* key);

// Asks, on the user-interface thread, what to export. With none or one
// control point selected nothing is asked: 6 and no selection. Otherwise a
// remembered answer is honoured without asking (7 "Export All": 6 and no
// selection; 6: 6 and the selection), else the question is shown: "Export
// All" (7) gives 6 and no selection, any other answer (6 "Yes", a cancel or
// -1 when no box can be shown) comes back as it is, with the selection.
// `selection` receives the selected points with a reference, or null; the
// caller exports only on 6.
std::int32_t askExportSelection(const AppServices& services, IControlPointSet** selection);
// The same question over the image selection (the selected input ids).
std::int32_t askExportSelection(const AppServices& services, ICameraSet** selection);

} // namespace vm
