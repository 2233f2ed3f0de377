// The dark visual style on Qt: the application's style sheet and palette,
// both made from the one table of applications/ui/visual_style.h.
#pragma once

#include "platform/hresult.h"

#include <QPalette>
#include <QString>

class QApplication;

namespace vm {

QString visualStyleSheetText();
QPalette visualStylePalette();

// Sets the style's palette and style sheet on the application (over the
// Fusion style, which draws with the palette wherever the sheet says
// nothing). S_OK; S_FALSE when the screen keeps the toolkit's own look
// (8 bits per pixel or fewer), nothing changed. Running it again, as after
// a resume, gives the same sheet and palette.
HRESULT applyVisualStyle(QApplication& app);
// The same for a screen of `depthBits` bits per pixel.
HRESULT applyVisualStyle(QApplication& app, int depthBits);

} // namespace vm
