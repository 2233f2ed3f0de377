/*
 * Builds the in-place editors for property rows and carries what the user enters back to the row.
 * Qt asks createEditor for a widget, setEditorData fills it from the row, and setModelData sends
 * its text through commit; pick, default and command buttons act on the row at once instead. Rows
 * decide what they accept, and the delegate reads their text back and signals rowEdited when a
 * value changed. The button handlers keep plain pointers to their rows, so an editor must be gone
 * before its row is.
 */
#include "applications/ui/qt/property_row_delegate.h"

#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/settings/property_row.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace vm {
namespace {

// String ids of the yes/no captions, the colour's default button and a
// caption-less command button.
constexpr unsigned kFalseText = 4503;
constexpr unsigned kTrueText = 4504;

// What a combo entry commits: its data when it has any, else its caption.
QString comboCommitText(const QComboBox& combo)
{
    // Yes/no entries carry "true" or "false" as data, so their commit does not depend on the
    // translated caption. Choice entries carry none and commit the caption itself.
    const QVariant data = combo.currentData();
    return data.isValid() ? data.toString() : combo.currentText();
}

// The editors made of a line and buttons keep their line as the focus
// proxy; the line's object name tells it from the buttons.
const char* const kEditorLineName = "PropertyRowEditorLine";

QWidget* lineWithButtons(QWidget* parent, QLineEdit** line)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *line = new QLineEdit(box);
    (*line)->setObjectName(QString::fromLatin1(kEditorLineName));
    (*line)->setFrame(false);
    // The stretch factor gives the line all the width the buttons leave.
    layout->addWidget(*line, 1);
    // Focus given to the box lands in the line, so the user can type as soon as the editor opens.
    box->setFocusProxy(*line);
    // Without a filled background, the row's painted text could show through the box.
    box->setAutoFillBackground(true);
    return box;
}

QPushButton* addEditorButton(QWidget* box, const QString& caption, const char* name)
{
    auto* button = new QPushButton(caption, box);
    button->setObjectName(QString::fromLatin1(name));
    // A click on the button leaves the keyboard focus in the line.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMaximumWidth(button->fontMetrics().horizontalAdvance(caption) + 12);
    box->layout()->addWidget(button);
    return button;
}

// A Qt file filter from the common form "Text files|*.txt|All|*.*||".
QString qtFileFilter(const std::u16string& filter)
{
    // Empty parts are skipped, so the closing bars add nothing. "Text files|*.txt|All|*.*||" gives
    // four parts and becomes "Text files (*.txt);;All (*.*)". Within a pattern, "*.txt;*.log"
    // becomes "*.txt *.log", as Qt separates patterns by spaces. A last name without a pattern is
    // dropped by the i + 1 test.
    const QStringList parts = toQString(filter).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                       QLatin1Char(')');
    return filters.join(QStringLiteral(";;"));
}

} // namespace

NumberCharacterFilter::NumberCharacterFilter(bool floatingPoint, QObject* parent)
    : QObject(parent), floatingPoint_(floatingPoint)
{
}

// Judges one character, not the number's form: "1-2" gets through, and the row decides on commit.
// A decimal point or exponent is let in for floating-point rows only.
bool NumberCharacterFilter::allows(QChar c) const
{
    if (c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('+'))
        return true;
    return floatingPoint_ && (c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E'));
}

bool NumberCharacterFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts (Ctrl+V, Ctrl+A) and keys without text pass; so does a
    // paste, whose text the row checks on commit like any other.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    // Keys such as Backspace and Enter carry control characters as text; these aren't printable,
    // so they pass. Returning true swallows the whole key press, and the line never sees it.
    for (const QChar c : text)
        if (c.isPrint() && !allows(c))
            return true;
    return false;
}

PropertyRowDelegate::PropertyRowDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // Queued connections and signal spies carry the row.
    qRegisterMetaType<PropertyRow*>();
}

QString PropertyRowDelegate::choosePath(QWidget* parent, bool folder, const QString& current,
                                        const QString& filter) const
{
    // A chooser, when set, replaces both file dialogs. Whichever is used, an empty result means
    // that nothing was chosen, and the caller leaves the row alone.
    if (chooser_)
        return chooser_(parent, folder, current, filter);
    if (folder)
        return QFileDialog::getExistingDirectory(parent, QString(), current);
    return QFileDialog::getOpenFileName(parent, QString(), current, filter);
}

QWidget* PropertyRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    QWidget* editor = rowEditor(parent, index);
    // An editor never makes its row taller than the grid's rows: the view
    // measures rows by their editors too, and a row grown once the buttons
    // are polished moves the rows below while their button editors stay at
    // the old places, over the wrong rows.
    if (editor)
        editor->setMaximumHeight(rowHeight_);
    return editor;
}

// Null tells Qt to open no editor, as for the name column and for group rows. Text, number and
// password rows leave the switch and share the line editor. The casts in the functions called here
// rely on the row's editor kind matching its class, so a new kind needs its case to agree with
// both.
QWidget* PropertyRowDelegate::rowEditor(QWidget* parent, const QModelIndex& index) const
{
    PropertyRow* row = PropertyRowModel::rowOf(index);
    if (!row || index.column() != PropertyRowModel::ValueColumn)
        return nullptr;
    switch (row->editor()) {
    case RowEditor::None:
    case RowEditor::Group:
        return nullptr;
    case RowEditor::Choice:
        return createChoiceEditor(parent, *row);
    case RowEditor::Bool:
        return createBoolEditor(parent, *row);
    case RowEditor::Colour:
        return createColourEditor(parent, *row);
    case RowEditor::File:
        return createPathEditor(parent, *row, false);
    case RowEditor::Folder:
        return createPathEditor(parent, *row, true);
    case RowEditor::Button:
    case RowEditor::CoordinateSystem:
        return createButtonEditor(parent, *row);
    case RowEditor::Text:
    case RowEditor::Number:
    case RowEditor::Password:
        break;
    }
    return createLineEditor(parent, *row);
}

QWidget* PropertyRowDelegate::createLineEditor(QWidget* parent, PropertyRow& row) const
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QString::fromLatin1(kEditorLineName));
    line->setFrame(false);
    if (row.editor() == RowEditor::Password)
        line->setEchoMode(QLineEdit::Password);
    // The filter is a child of the line and is deleted with it. A row holding a double also
    // accepts a point and an exponent; other number rows accept digits and signs.
    if (row.editor() == RowEditor::Number)
        line->installEventFilter(new NumberCharacterFilter(row.value().type == GridValue::Double, line));
    return line;
}

QWidget* PropertyRowDelegate::createChoiceEditor(QWidget* parent, PropertyRow& row) const
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    // A list filled through the owner is filled now and dropped again: the
    // commit picks the entry by its caption, filling the list anew.
    auto& choice = static_cast<ChoiceRow&>(row);
    const bool fill = !choice.hasStaticOptions();
    if (fill)
        (void)choice.openList();
    // The options are read between openList and closeList, and the combo keeps its own copies of
    // the captions, so it no longer needs the list once it is closed.
    for (const ChoiceOption& option : choice.options())
        combo->addItem(toQString(option.caption));
    if (fill)
        choice.closeList();
    return combo;
}

QWidget* PropertyRowDelegate::createBoolEditor(QWidget* parent, PropertyRow&) const
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    // The caption is what the user reads, and the second argument is what gets committed.
    // setEditorData can also find an entry by that data.
    combo->addItem(resourceText(kTrueText, "True"), QStringLiteral("true"));
    combo->addItem(resourceText(kFalseText, "False"), QStringLiteral("false"));
    return combo;
}

QWidget* PropertyRowDelegate::createColourEditor(QWidget* parent, PropertyRow& row) const
{
    QLineEdit* line = nullptr;
    QWidget* box = lineWithButtons(parent, &line);
    QPushButton* pick = addEditorButton(box, QStringLiteral("..."), "PropertyRowEditorPick");
    QPushButton* automatic = addEditorButton(box, toQString(ColourRow::automaticCaption()), "PropertyRowEditorDefault");
    auto* colour = static_cast<ColourRow*>(&row);
    // With the box as the connection's context, the handler is disconnected when the editor is
    // destroyed.
    connect(pick, &QPushButton::clicked, box, [this, box, line, colour] {
        // The row holds the grid's form of a colour and the dialog works in RGB, so the value is
        // converted both ways. The mask drops the alpha byte that QColor adds: 0xFF102030 becomes
        // 0x102030. A cancelled dialog returns an invalid colour, and the row stays as it was.
        const std::uint32_t rgb = storeColourFromGrid(colour->colour());
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(rgb), box);
        if (chosen.isValid())
            chooseColour(line, *colour, gridColourFromStore(chosen.rgb() & 0xFFFFFFu));
    });
    connect(automatic, &QPushButton::clicked, box,
            [this, line, colour] { chooseColour(line, *colour, ColourRow::automaticColour()); });
    return box;
}

void PropertyRowDelegate::chooseColour(QLineEdit* line, ColourRow& row, std::uint32_t gridColour) const
{
    const bool changed = row.chooseColour(gridColour);
    // The line takes the row's own wording even when the colour did not change, which replaces
    // anything half typed. Listeners are told only of a real change.
    line->setText(toQString(row.editText()));
    if (changed)
        Q_EMIT rowEdited(&row);
}

QWidget* PropertyRowDelegate::createPathEditor(QWidget* parent, PropertyRow& row, bool folder) const
{
    QLineEdit* line = nullptr;
    QWidget* box = lineWithButtons(parent, &line);
    QPushButton* browse = addEditorButton(box, QStringLiteral("..."), "PropertyRowEditorPick");
    // File and folder rows are both handled as FileRow; the folder flag only selects the dialog.
    auto* file = static_cast<FileRow*>(&row);
    const QString filter = qtFileFilter(file->filter());
    connect(browse, &QPushButton::clicked, box, [this, box, line, file, folder, filter] {
        // The dialog starts from the text now in the line, which may not be committed yet.
        const QString chosen = choosePath(box, folder, line->text(), filter);
        if (chosen.isEmpty())
            return;
        // Set before the commit, because a refusal writes the row's own text back into the line.
        // The choice is committed at once, without waiting for the editor to close.
        line->setText(chosen);
        commit(box, *file, chosen);
    });
    return box;
}

QWidget* PropertyRowDelegate::createButtonEditor(QWidget* parent, PropertyRow& row) const
{
    if (row.editor() == RowEditor::CoordinateSystem) {
        // The label, read-only, and the picker's button.
        QLineEdit* line = nullptr;
        QWidget* box = lineWithButtons(parent, &line);
        line->setReadOnly(true);
        QPushButton* button = addEditorButton(box, QStringLiteral("..."), "PropertyRowEditorPick");
        auto* system = static_cast<CoordinateSystemRow*>(&row);
        connect(button, &QPushButton::clicked, box, [this, line, system] {
            // A picker the row already has is kept; the delegate's is only the fallback.
            if (!system->picker())
                system->setPicker(coordinatePicker_);
            // Only S_OK counts as a choice. S_FALSE is a success code as well, so a SUCCEEDED test
            // would report an edit for it. The line is refreshed in either case.
            const bool chosen = system->pick() == S_OK;
            line->setText(toQString(system->editText()));
            if (chosen)
                Q_EMIT rowEdited(system);
        });
        return box;
    }
    auto* command = static_cast<ButtonRow*>(&row);
    auto* button = new QPushButton(toQString(command->caption()), parent);
    button->setObjectName(QStringLiteral("PropertyRowEditorButton"));
    // Read once, when the button is made; a later change of the row's state shows only in a new
    // editor.
    button->setEnabled(row.isEnabled());
    connect(button, &QPushButton::clicked, button, [this, command] {
        if (command->press())
            Q_EMIT rowEdited(command);
    });
    return button;
}

QLineEdit* PropertyRowDelegate::editorLine(QWidget* editor)
{
    if (!editor)
        return nullptr;
    // A plain line editor is the line itself; in a box it is a direct child found by name. Combos
    // and command buttons give null, which callers must expect.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line;
    return editor->findChild<QLineEdit*>(QString::fromLatin1(kEditorLineName), Qt::FindDirectChildrenOnly);
}

QString PropertyRowDelegate::editorText(QWidget* editor)
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return comboCommitText(*combo);
    if (QLineEdit* line = editorLine(editor))
        return line->text();
    return {};
}

void PropertyRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    PropertyRow* row = PropertyRowModel::rowOf(index);
    if (!row)
        return;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // The caption is tried first, then the data in lower case. If the row says "True" but the
        // captions are translated, findText gives -1 and findData finds "true".
        const QString shown = toQString(row->editText());
        int at = combo->findText(shown);
        if (at < 0)
            at = combo->findData(shown.toLower());
        // When both searches fail this is -1, which shows no entry. setModelData then commits
        // nothing, so opening and closing the editor can't overwrite a value the list doesn't
        // hold.
        combo->setCurrentIndex(at);
        return;
    }
    if (QLineEdit* line = editorLine(editor)) {
        line->setText(toQString(row->editText()));
        // With everything selected, the first key typed replaces the old value.
        line->selectAll();
    }
}

// The model argument is unused: the value goes straight to the row, and the model hears of it
// through rowEdited.
void PropertyRowDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    PropertyRow* row = PropertyRowModel::rowOf(index);
    if (!row || index.column() != PropertyRowModel::ValueColumn)
        return;
    const RowEditor kind = row->editor();
    // Command and coordinate-system rows act on their button, not on a
    // commit.
    if (kind == RowEditor::Button || kind == RowEditor::CoordinateSystem || kind == RowEditor::None ||
        kind == RowEditor::Group)
        return;
    if (qobject_cast<QComboBox*>(editor) && qobject_cast<QComboBox*>(editor)->currentIndex() < 0)
        return;
    commit(editor, *row, editorText(editor));
}

void PropertyRowDelegate::commit(QWidget* editor, PropertyRow& row, const QString& text) const
{
    const RowCommit result = row.commitText(toU16String(text));
    // The line is put back to the row's text before commitRefused is emitted, so a listener that
    // shows the message does so over the value still in force. A result that is neither refused
    // nor changed is silent.
    if (result.kind == RowCommit::Refused) {
        if (QLineEdit* line = editorLine(editor))
            line->setText(toQString(row.editText()));
        Q_EMIT commitRefused(&row, toQString(result.message));
        return;
    }
    if (result.kind == RowCommit::Changed)
        Q_EMIT rowEdited(&row);
}

void PropertyRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const
{
    // Uses the whole cell, where the base class would place the editor over the text area only.
    // The maximum height set in createEditor still applies.
    editor->setGeometry(option.rect);
}

QSize PropertyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The width stays as Qt measured it, but the height is fixed whatever the font or content, in
    // line with the view's uniform rows.
    size.setHeight(rowHeight_);
    return size;
}

} // namespace vm
