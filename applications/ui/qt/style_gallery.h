// The style's gallery control: a menu bar ("styleMenuBar"), a tool-tip
// label ("styleToolTip"), a focused line edit ("styleEditFocused") and a
// list with row 0 selected ("styleSelection"), for looking at the style's
// colours in one window.
#pragma once

class QWidget;

namespace vm {

QWidget* createStyleGallery(QWidget* parent = nullptr);

} // namespace vm
