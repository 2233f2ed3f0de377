// The `pick` step's part that needs no runner: which drop-down list a
// target stands for, and the choice of one of its entries as a click in
// the open list makes it.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace vm::vmwin {

// The widget itself when it is a drop-down list, else its only visible
// drop-down list; null for none or more than one.
QComboBox* dropDownListOf(QWidget* widget);

// Chooses the first entry whose text is `text`: the current entry changes
// and the list sends its activation signals, as for a person's click.
// False, and nothing changes, without such an entry.
bool pickListEntry(QComboBox& list, const QString& text);

} // namespace vm::vmwin
