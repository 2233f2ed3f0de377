// The in-place editors of a property grid's value column: the delegate
// builds the editor a row's editor() asks for (a line edit for text and
// numbers, a list-only combo for choices and yes/no, a colour line with
// "..." and "Default", a path line with "...", a masked password edit, a
// push button for command rows and for coordinate systems) and commits
// every typed edit through the row's commitText, the one path an edit
// takes. A refused commit leaves the row as it was, puts the row's text
// back into the editor and is reported through commitRefused (the row has
// already asked its owner for the hint). User-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>

class QLineEdit;

namespace vm {

class ColourRow;
class CoordinateSystemPicker;
class PropertyRow;

// Keeps a number edit to the characters a number is written with: digits
// and a sign, and for floating-point numbers the point and the exponent.
// It filters typed characters only; whether the text is a number, and
// whether it lies in the row's range, the row decides on commit (so an
// out-of-range number still reaches the row's clamp).
class NumberCharacterFilter final : public QObject {
public:
    NumberCharacterFilter(bool floatingPoint, QObject* parent);
    // Whether `c` may be typed into the edit.
    bool allows(QChar c) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool floatingPoint_;
};

class PropertyRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What a file or folder row's "..." asks: the path chosen, or an empty
    // text when cancelled. `folder` picks a folder; `filter` is in Qt's
    // filter form.
    using PathChooser =
        std::function<QString(QWidget* parent, bool folder, const QString& current, const QString& filter)>;

    explicit PropertyRowDelegate(QObject* parent = nullptr);

    // The grid's row height, which every row takes.
    void setRowHeight(int height) { rowHeight_ = height; }
    // Replaces the file dialogs (tests; the window's pickers).
    void setPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }
    // The picker a coordinate-system row without one of its own runs
    // (borrowed; may be null).
    void setCoordinateSystemPicker(CoordinateSystemPicker* picker) { coordinatePicker_ = picker; }
    // Runs the path question: the chooser handed in, else Qt's file dialogs.
    QString choosePath(QWidget* parent, bool folder, const QString& current, const QString& filter) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The text an editor holds for a commit (the line edit's, the combo's
    // chosen entry's commit text); empty for editors without text.
    static QString editorText(QWidget* editor);
    // The line edit inside an editor (itself, or the colour and path
    // editors' line), or null.
    static QLineEdit* editorLine(QWidget* editor);

Q_SIGNALS:
    // A commit the row refused, with the row's message.
    void commitRefused(vm::PropertyRow* row, const QString& message) const;
    // The row's value changed through an editor (a commit, a press, a pick).
    void rowEdited(vm::PropertyRow* row) const;

private:
    QWidget* createChoiceEditor(QWidget* parent, PropertyRow& row) const;
    QWidget* createBoolEditor(QWidget* parent, PropertyRow& row) const;
    QWidget* createColourEditor(QWidget* parent, PropertyRow& row) const;
    QWidget* createPathEditor(QWidget* parent, PropertyRow& row, bool folder) const;
    QWidget* createButtonEditor(QWidget* parent, PropertyRow& row) const;
    // The editor of the row's kind, at its natural size.
    QWidget* rowEditor(QWidget* parent, const QModelIndex& index) const;
    QWidget* createLineEditor(QWidget* parent, PropertyRow& row) const;
    void commit(QWidget* editor, PropertyRow& row, const QString& text) const;
    void chooseColour(QLineEdit* line, ColourRow& row, std::uint32_t gridColour) const;

    int rowHeight_ = 17;
    PathChooser chooser_;
    CoordinateSystemPicker* coordinatePicker_ = nullptr;
};

} // namespace vm
