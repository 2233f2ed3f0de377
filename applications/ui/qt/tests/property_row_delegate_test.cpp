// The property grid's Qt model and editors over real rows: what the model
// shows, and edits typed into the delegate's editors reaching the rows
// through their commit (a clamp, a refusal, a list, a masked edit).
#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/property_row_delegate.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/settings/property_grid.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

// Fills a choice list through the binder, counting the requests.
class ListBinder final : public PropertyGridBinder {
public:
    // Null unless a test fills `settings`. Only the coordinate system test does, since its picker
    // writes into the store.
    IPropertySet* store() override { return settings.get(); }
    Holder<IPropertySet> settings;
    void onPropertyChanged(PropertyRow&) override { ++changes; }
    // Anything but a request to fill choices, or one without a filler, is accepted and changes
    // nothing. The list is cleared first, so a repeated request gives two entries again and not
    // four.
    HRESULT onListRequest(PropertyRow&, std::uint32_t kind, IComboFiller* filler) override
    {
        if (kind != kRowQueryFillChoices || !filler)
            return S_OK;
        filler->clearItems();
        filler->addItem(u"Near", 1);
        filler->addItem(u"Far", 2);
        return S_OK;
    }
    int changes = 0;
};

IntegerLimits limits(std::int64_t minimum, std::int64_t maximum)
{
    IntegerLimits out;
    out.minimum = minimum;
    out.maximum = maximum;
    return out;
}

class PropertyRowDelegateTest : public ::testing::Test {
protected:
    // The binder is set before any row is added. The tree then has four top-level rows, General,
    // Secret, Quality and Distance, with Count and Fixed under General. The grid owns the rows,
    // and the plain pointers kept here are good only while it holds them.
    PropertyRowDelegateTest()
    {
        grid.setBinder(&binder);
        group = grid.addRow(std::make_unique<GroupRow>(u"General", u"", nullptr, true));
        count = grid.addRow(std::make_unique<IntRangeRow>(u"Count", 40, u"How many", nullptr, limits(0, 100), false),
                            group);
        fixed = grid.addRow(std::make_unique<TextRow>(u"Fixed", u"locked"), group);
        fixed->setEditable(false);
        secret = grid.addRow(std::make_unique<PasswordRow>(u"Secret", u"hunter22"));
        quality = grid.addRow(std::make_unique<ChoiceRow>(
            u"Quality", u"High", u"", nullptr, std::vector<ChoiceOption>{{u"Low", 1}, {u"High", 4}, {u"Highest", 8}}));
        // Starts without options, so that its editor has to ask the binder for them. Its text,
        // Far, is one of the two entries the binder gives.
        distance = grid.addRow(
            std::make_unique<ChoiceRow>(u"Distance", u"Far", u"", nullptr, std::vector<ChoiceOption>{}, false));
    }

    // Looks the index up on every call. Tests that add rows reset the model, and an index kept
    // from before a reset is no longer valid.
    QModelIndex valueIndex(const PropertyRow* row) const { return model.indexOf(row, PropertyRowModel::ValueColumn); }

    // The editor the delegate builds for a row's value, owned by `host`.
    QWidget* editorFor(const PropertyRow* row)
    {
        // Does by hand what a view does when it opens an editor: create it, then load the row's
        // value into it. A row without an editor gives null, so callers check the result.
        QWidget* editor = delegate.createEditor(&host, QStyleOptionViewItem(), valueIndex(row));
        if (editor)
            delegate.setEditorData(editor, valueIndex(row));
        return editor;
    }

    // First: the widgets below need the application.
    QApplication& application = qtTestApplication();
    ListBinder binder;
    PropertyGrid grid;
    PropertyRow* group = nullptr;
    PropertyRow* count = nullptr;
    PropertyRow* fixed = nullptr;
    PropertyRow* secret = nullptr;
    PropertyRow* quality = nullptr;
    PropertyRow* distance = nullptr;
    // Members are set up before the constructor's body runs, so the model starts on an empty grid.
    // It is first asked for rows once the fixture's own are in, while tests that add more call
    // reset() themselves.
    PropertyRowModel model{grid};
    PropertyRowDelegate delegate;
    // Declared last and so destroyed first: its editors go while the delegate, the model and the
    // rows they were made for still exist.
    QWidget host;
};

TEST_F(PropertyRowDelegateTest, ModelShowsTheRowsTheirTextsAndWhatMayBeEdited)
{
    // Count and Fixed are not counted here, as they are children of General.
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 2);
    const QModelIndex general = model.index(0, 0);
    ASSERT_EQ(model.rowCount(general), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0) << "children hang off the name column only";
    const QModelIndex countName = model.index(0, 0, general);
    // The row leads to the index and the index back to the same row and parent. A top-level row
    // has no parent, and a row number past the end gives an invalid index, not a wrong row.
    EXPECT_EQ(PropertyRowModel::rowOf(countName), count);
    EXPECT_EQ(model.parent(countName), general);
    EXPECT_FALSE(model.parent(general).isValid());
    EXPECT_EQ(model.index(5, 0), QModelIndex());

    EXPECT_EQ(countName.data().toString(), QStringLiteral("Count"));
    EXPECT_EQ(valueIndex(count).data().toString(), QStringLiteral("40"));
    EXPECT_EQ(valueIndex(count).data(Qt::EditRole).toString(), QStringLiteral("40"));
    EXPECT_EQ(countName.data(Qt::ToolTipRole).toString(), QStringLiteral("How many"));
    // The shown text is masked, while the edit role gives the plain text because the password
    // editor is filled from it. Code that displays or copies a value must not take it from the
    // edit role.
    EXPECT_EQ(valueIndex(secret).data().toString(), QStringLiteral("********"));
    EXPECT_EQ(valueIndex(secret).data(Qt::EditRole).toString(), QStringLiteral("hunter22"));

    // Three things have to hold for a cell to be editable: it is in the value column, its row is
    // editable, and the row has an editor. The checks below each take one of them away.
    EXPECT_TRUE(model.flags(valueIndex(count)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(countName) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(valueIndex(fixed)) & Qt::ItemIsEditable) << "read-only";
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable) << "a group has no editor";

    // A mixed row shows so through the model once told.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An empty value stands for the mixed state. Setting it on the row does not inform the model,
    // so rowChanged() has to follow before views learn of it, and it gives exactly one signal.
    count->setValue(GridValue{});
    model.rowChanged(count);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), countName);
    // The expected text is asked from the row, so the wording can change freely. The next check
    // makes sure it is not simply the old 40.
    EXPECT_EQ(valueIndex(count).data().toString(), toQString(count->formatValue()));
    EXPECT_NE(valueIndex(count).data().toString(), QStringLiteral("40"));
}

TEST_F(PropertyRowDelegateTest, NumberEditorFiltersLettersButLetsOutOfRangeNumbersReachTheClamp)
{
    auto* line = qobject_cast<QLineEdit*>(editorFor(count));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("40"));
    line->clear();
    // The x and the semicolon are dropped while typing, which leaves 1, 5 and 0. The result, 150,
    // is over the limit of 100 and still has to be accepted, because an editor that blocked it
    // would never let the commit clamp it.
    QTest::keyClicks(line, QStringLiteral("1x5;0"));
    EXPECT_EQ(line->text(), QStringLiteral("150")) << "letters are kept out, digits pass whatever the range";
    EXPECT_TRUE(line->hasAcceptableInput()) << "Enter must reach the commit";

    QSignalSpy edited(&delegate, &PropertyRowDelegate::rowEdited);
    delegate.setModelData(line, &model, valueIndex(count));
    // The commit clamps 150 to the upper limit of 100, and the model shows the clamped number, not
    // the typed one.
    EXPECT_EQ(count->value().i, 100);
    EXPECT_EQ(valueIndex(count).data().toString(), QStringLiteral("100"));
    EXPECT_EQ(edited.count(), 1);
    // Remembered after the accepted edit, so that the refusals below can be shown to add nothing
    // to it.
    const int changes = binder.changes;
    EXPECT_GT(changes, 0);

    // A pasted text that is no number is refused: the row keeps its value
    // and the editor shows it again.
    QSignalSpy refused(&delegate, &PropertyRowDelegate::commitRefused);
    // setText passes the typing filter, so these texts reach the commit. The last one starts with
    // digits, which is not enough: the whole text has to be a number, and no 12 is taken from it.
    for (const char* text : {"abc", "", "12abc"}) {
        line->setText(QString::fromLatin1(text));
        delegate.setModelData(line, &model, valueIndex(count));
        EXPECT_EQ(count->value().i, 100) << text;
        EXPECT_EQ(line->text(), QStringLiteral("100")) << text;
    }
    // One signal for each refused text, carrying the row and the message for the user.
    ASSERT_EQ(refused.count(), 3);
    EXPECT_EQ(qvariant_cast<PropertyRow*>(refused[0][0]), count);
    EXPECT_EQ(refused[0][1].toString(), QStringLiteral("Enter a number."));
    EXPECT_EQ(binder.changes, changes) << "a refusal tells nobody";
}

TEST_F(PropertyRowDelegateTest, FloatingPointEditorTakesThePointAndTheExponent)
{
    PropertyRow* scale = grid.addRow(
        std::make_unique<DoubleRangeRow>(u"Scale", 1.0, u"", nullptr, RealLimits{0.0, 10.0}));
    // The row was added after the model was built, so the model is reset before an index for the
    // new row is asked for.
    model.reset();
    auto* line = qobject_cast<QLineEdit*>(editorFor(scale));
    ASSERT_NE(line, nullptr);
    line->clear();
    // The point and the e pass the filter and the x does not. 2.5e1 is 25, which the commit then
    // clamps to the row's upper limit of 10.
    QTest::keyClicks(line, QStringLiteral("2.5e1x"));
    EXPECT_EQ(line->text(), QStringLiteral("2.5e1"));
    delegate.setModelData(line, &model, valueIndex(scale));
    EXPECT_EQ(scale->value().d, 10.0);
}

TEST_F(PropertyRowDelegateTest, ChoiceComboIsListOnlyWithExactlyTheRowsOptions)
{
    auto* combo = qobject_cast<QComboBox*>(editorFor(quality));
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    // Collected in the order of the combo, so that a missing, extra or moved option fails the
    // comparison.
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("Low"), QStringLiteral("High"), QStringLiteral("Highest")}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("High"));
    combo->setCurrentIndex(2);
    delegate.setModelData(combo, &model, valueIndex(quality));
    // The row takes the option's text, not its number 8.
    EXPECT_EQ(quality->value().text, u"Highest");

    // Without options of its own the list is filled through the binder.
    auto* filled = qobject_cast<QComboBox*>(editorFor(distance));
    ASSERT_NE(filled, nullptr);
    ASSERT_EQ(filled->count(), 2);
    // Only the two entries from ListBinder appear, and the row's present text, Far, is selected
    // among them.
    EXPECT_EQ(filled->itemText(0), QStringLiteral("Near"));
    EXPECT_EQ(filled->currentText(), QStringLiteral("Far"));
    filled->setCurrentIndex(0);
    delegate.setModelData(filled, &model, valueIndex(distance));
    EXPECT_EQ(distance->value().text, u"Near");
}

TEST_F(PropertyRowDelegateTest, YesNoPasswordAndButtonEditors)
{
    PropertyRow* enabled = grid.addRow(std::make_unique<BoolRow>(u"Enabled", false));
    auto* command = static_cast<ButtonRow*>(
        grid.addRow(std::make_unique<ButtonRow>(u"Export", GridValue::ofInt(1), u"Run")));
    model.reset();

    auto* yesNo = qobject_cast<QComboBox*>(editorFor(enabled));
    ASSERT_NE(yesNo, nullptr);
    EXPECT_EQ(yesNo->count(), 2);
    // Yes is entry 0 and No is entry 1, so false starts at 1, and choosing entry 0 commits true.
    EXPECT_EQ(yesNo->currentIndex(), 1);
    yesNo->setCurrentIndex(0);
    delegate.setModelData(yesNo, &model, valueIndex(enabled));
    EXPECT_TRUE(enabled->value().b);

    auto* password = qobject_cast<QLineEdit*>(editorFor(secret));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), QStringLiteral("hunter22"));
    const QString shown = password->displayText();
    // One mask character for each of the eight letters, and none of the plain ones among them.
    EXPECT_EQ(shown.size(), 8);
    EXPECT_FALSE(shown.contains(QLatin1Char('h'))) << shown.toStdString();

    auto* button = qobject_cast<QPushButton*>(editorFor(command));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Run"));
    // Taken just before the click, because the yes/no commit above may have raised the count
    // already.
    const int before = binder.changes;
    QTest::mouseClick(button, Qt::LeftButton);
    // The button acts on the click itself, without a setModelData call, and reports one change.
    EXPECT_EQ(binder.changes, before + 1) << "a click presses the row";
}

TEST_F(PropertyRowDelegateTest, ColourEditorTakesHexTextAndItsDefaultButton)
{
    auto* tint = static_cast<ColourRow*>(
        grid.addRow(std::make_unique<ColourRow>(u"Tint", gridColourFromStore(0x102030))));
    model.reset();
    QWidget* editor = editorFor(tint);
    ASSERT_NE(editor, nullptr);
    // This editor holds a text line and a button together, so the line is fetched from inside it,
    // while commits are still given the whole editor.
    QLineEdit* line = PropertyRowDelegate::editorLine(editor);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("102030"));
    line->setText(QStringLiteral("ff8000"));
    delegate.setModelData(editor, &model, valueIndex(tint));
    // The row keeps its colour in the grid's form, so it is converted back to the store's form
    // before it is compared with the typed digits.
    EXPECT_EQ(storeColourFromGrid(tint->colour()), 0xFF8000u);
    line->setText(QStringLiteral("zz"));
    delegate.setModelData(editor, &model, valueIndex(tint));
    EXPECT_EQ(storeColourFromGrid(tint->colour()), 0xFF8000u) << "no hex digits: refused";
    // After the refusal the line shows the last accepted colour, so the text on screen and the row
    // agree again.
    EXPECT_EQ(line->text(), QStringLiteral("ff8000"));

    auto* automatic = editor->findChild<QPushButton*>(QStringLiteral("PropertyRowEditorDefault"));
    ASSERT_NE(automatic, nullptr);
    // The default button commits at once: the row has the automatic colour and the line shows its
    // text without a setModelData call.
    automatic->click();
    EXPECT_EQ(tint->colour(), ColourRow::automaticColour());
    EXPECT_EQ(line->text(), toQString(tint->editText()));
}

TEST_F(PropertyRowDelegateTest, FileRowsDotsButtonAsksThePathQuestion)
{
    // The row's filter is a list of name and pattern pairs split by bars. The delegate turns it
    // into Qt's form: "Text files|*.txt|" becomes "Text files (*.txt)", and ";;" separates the
    // pairs.
    PropertyRow* file = grid.addRow(
        std::make_unique<FileRow>(u"Log", u"a.txt", u"", nullptr, false, u"Text files|*.txt|All files|*.*||"));
    model.reset();
    QString askedFilter;
    // Stands in for the file dialog, which would otherwise wait for a user. It notes the filter,
    // checks that a file is asked for starting from the row's present path, and answers with a
    // fixed path.
    delegate.setPathChooser([&](QWidget*, bool folder, const QString& current, const QString& filter) {
        askedFilter = filter;
        EXPECT_FALSE(folder);
        EXPECT_EQ(current, QStringLiteral("a.txt"));
        return QStringLiteral("/tmp/b.txt");
    });
    QWidget* editor = editorFor(file);
    ASSERT_NE(editor, nullptr);
    auto* dots = editor->findChild<QPushButton*>(QStringLiteral("PropertyRowEditorPick"));
    ASSERT_NE(dots, nullptr);
    dots->click();
    EXPECT_EQ(askedFilter, QStringLiteral("Text files (*.txt);;All files (*.*)"));
    // The click alone carries the answer into both the row and the open editor, with no separate
    // commit.
    EXPECT_EQ(file->value().text, u"/tmp/b.txt");
    EXPECT_EQ(PropertyRowDelegate::editorText(editor), QStringLiteral("/tmp/b.txt"));
}

// Writes a label under key + "Type", counting its runs.
class LabelPicker final : public CoordinateSystemPicker {
public:
    // With the row's key "outCs" the label goes under "outCsType". The result of the write is also
    // the picker's result, so a failed write is a failed pick.
    HRESULT pick(const std::u16string&, const char16_t* key, IPropertySet* store) override
    {
        ++runs;
        return store->SetString((std::u16string(key) + u"Type").c_str(), u"tst:32633 - WGS 84 / UTM zone 33N");
    }
    int runs = 0;
};

TEST_F(PropertyRowDelegateTest, ACoordinateSystemRowWithoutAPickerRunsTheDelegates)
{
    // The picker writes through the store it is handed, so the binder needs a real one before the
    // dots button is clicked.
    ASSERT_EQ(createPropertySet(binder.settings.put()), S_OK);
    auto* system = static_cast<CoordinateSystemRow*>(
        grid.addRow(std::make_unique<CoordinateSystemRow>(u"cs", u"outCs", u"Local")));
    model.reset();
    LabelPicker picker;
    delegate.setCoordinateSystemPicker(&picker);
    QSignalSpy edited(&delegate, &PropertyRowDelegate::rowEdited);
    QWidget* editor = editorFor(system);
    ASSERT_NE(editor, nullptr);
    auto* dots = editor->findChild<QPushButton*>(QStringLiteral("PropertyRowEditorPick"));
    ASSERT_NE(dots, nullptr);
    dots->click();
    EXPECT_EQ(1, picker.runs);
    // The picker returns no text, only a result code, so the label in the row shows that the row
    // took its value from what was written to the store.
    EXPECT_EQ(system->value().text, u"tst:32633 - WGS 84 / UTM zone 33N");
    EXPECT_EQ(1, edited.count());
    // The row had no picker of its own, and afterwards it holds the one set on the delegate.
    EXPECT_EQ(&picker, system->picker());
}

} // namespace
} // namespace vm
