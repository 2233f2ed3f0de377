// The rows of a property grid: each holds a value, the text the grid shows
// for it, and the one path a typed edit takes into the value (commitText).
// A row can stand for several objects that disagree (the mixed state): it
// then shows "< Different values >" until the user enters a value.
//
// Rows are window-free models. The widgets that show them (line edits,
// list-only combos, check boxes, colour and file pickers, masked edits,
// push buttons) are built by the Qt delegate from `editor()` and talk to
// the row only through the operations below.
//
// A row is owned by its parent row or by the grid (children by
// std::unique_ptr). Its owner (the grid, PropertyRowOwner) hears of every
// change; rows are used on the main thread only.
#pragma once

#include "applications/ui/settings/settings_row_table.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct IPropertySet;

// The data-word bit the binder sets on a row that stands for objects that
// disagree; it shows as mixed just like the row's own flag.
inline constexpr std::uint32_t kRowMixedBit = 0x10000u;

// The value a grid row holds. Colour rows hold UInt32 in grid order
// 0x00BBGGRR; choice rows hold the chosen caption as Text; button rows
// their enabled word as Int32 (or Bool).
struct GridValue {
    enum Type : std::uint8_t { Empty, Int32, UInt32, Double, Bool, Text };
    Type type = Empty;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    double d = 0.0;
    bool b = false;
    std::u16string text;

    static GridValue ofInt(std::int32_t value);
    static GridValue ofUInt(std::uint32_t value);
    static GridValue ofDouble(double value);
    static GridValue ofBool(bool value);
    static GridValue ofText(std::u16string value);

    bool isEmpty() const { return type == Empty; }
    bool operator==(const GridValue&) const = default;
};

// A value as a number whatever its kind: a double saturates far outside
// every 32-bit limit (a NaN reads 0), a text or an empty value reads 0.
std::int64_t gridValueNumber(const GridValue& value);
double gridValueReal(const GridValue& value);

// The outcome of an edit. Refused carries the message the row's hint
// shows; the row's value is then as before.
struct RowCommit {
    enum Kind { Unchanged, Changed, Refused };
    Kind kind = Unchanged;
    std::u16string message;
};

// The editor the delegate builds for a row.
enum class RowEditor {
    None,
    Text,
    Number,
    Bool,
    Choice,
    Colour,
    File,
    Folder,
    Password,
    Button,
    CoordinateSystem,
    Group,
};

class PropertyRow;

// The part of a row a click landed on.
enum class RowClickPart : std::uint8_t { Name, Value };

// What rows report to: the grid, which passes changes on to its binder.
class PropertyRowOwner {
public:
    // The row's value changed through an edit (or a button was pressed).
    virtual void onRowChanged(PropertyRow& row) = 0;
    // A choice row's list request: kind 1 (kRowQueryFillChoices) with the
    // filler to fill it through, kind 2 (kRowQueryChoicesClosed) with null
    // once the list closed. A failure ends the filling.
    virtual HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) = 0;
    // The binder's settings store (for the coordinate-system picker); may
    // be null.
    virtual IPropertySet* store() = 0;
    // Shows a short hint at the row, after a refused edit.
    virtual void showRowHint(PropertyRow& row, const std::u16string& message) = 0;

protected:
    ~PropertyRowOwner() = default;
};

// The grid row base with mixed values.
class PropertyRow {
public:
    PropertyRow(std::u16string name, GridValue value, std::u16string description = {},
                const SettingsRow* row = nullptr);
    virtual ~PropertyRow();
    PropertyRow(const PropertyRow&) = delete;
    PropertyRow& operator=(const PropertyRow&) = delete;

    virtual RowEditor editor() const { return RowEditor::Text; }

    const std::u16string& name() const { return name_; }
    void setName(std::u16string name) { name_ = std::move(name); }
    const std::u16string& description() const { return description_; }
    void setDescription(std::u16string text) { description_ = std::move(text); }
    // The table record the row was built from; null for rows made by hand.
    const SettingsRow* row() const { return row_; }
    void setRow(const SettingsRow* row) { row_ = row; }

    const GridValue& value() const { return value_; }
    // An empty value only marks the row mixed and keeps the value; any
    // other value clears the mark and is stored. Nobody is told.
    virtual void setValue(const GridValue& value);

    // Mixed: the row's flag or data bit kRowMixedBit.
    bool isMixed() const { return mixed_ || (data_ & kRowMixedBit) != 0; }
    // Sets or clears the row's own flag (not the data bit).
    void setMixed(bool mixed) { mixed_ = mixed; }
    std::uint32_t data() const { return data_; }
    void setData(std::uint32_t data) { data_ = data; }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // False for read-only rows: commitText then changes nothing.
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }

    // The text the grid shows: "< Different values >" while mixed,
    // otherwise the kind's own text.
    virtual std::u16string formatValue() const;
    // What an editor starts with (the shown text unless the kind says
    // otherwise).
    virtual std::u16string editText() const;
    // The path of every typed edit (Enter in an editor). The text is
    // compared with what the editor started with (editText, the shown text
    // but for password rows): the same text changes nothing (a mixed row
    // stays mixed); other text is taken by the kind, and on Changed the
    // owner has been told and the mixed marks are cleared. A refusal keeps
    // the value and has asked the owner to show the message at the row.
    RowCommit commitText(std::u16string_view text);
    // A check that may refuse a typed text before the kind takes it (its
    // answer is the hint the row shows); without one every text goes on.
    using TextCheck = std::function<std::optional<std::u16string>(std::u16string_view text)>;
    void setTextCheck(TextCheck check) { textCheck_ = std::move(check); }
    // The row's text for the clipboard (the shown text; empty for rows that
    // must not be copied).
    virtual std::u16string copyText() const;
    // A click on the row (not in an editor): true when the row acted on
    // it. The row may be gone once a true answer returns, when what it did
    // rebuilt the grid. Rows do nothing by default.
    virtual bool click(RowClickPart part)
    {
        (void)part;
        return false;
    }

    PropertyRow* parent() const { return parent_; }
    PropertyRowOwner* owner() const { return owner_; }
    // Sets the owner of this row and of every row under it.
    void setOwner(PropertyRowOwner* owner);

    // Appends a child (which takes this row's owner); returns it.
    PropertyRow* addChild(std::unique_ptr<PropertyRow> child);
    void removeChildren() { children_.clear(); }
    std::size_t childCount() const { return children_.size(); }
    PropertyRow* child(std::size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
    const std::vector<std::unique_ptr<PropertyRow>>& children() const { return children_; }

protected:
    // The shown text without the mixed rule.
    virtual std::u16string plainText() const;
    // Takes a text that differs from the shown one: stores the value and
    // answers Changed, or Refused with a message, or Unchanged. The base
    // stores the text as a Text value.
    virtual RowCommit acceptText(std::u16string_view text);
    // Stores a value without touching the mixed marks.
    void storeValue(const GridValue& value) { value_ = value; }
    void clearMixed()
    {
        mixed_ = false;
        data_ &= ~kRowMixedBit;
    }
    // Tells the owner (when there is one) that this row changed.
    void notifyChanged();
    // Stores a value the kind read from text: Unchanged when it equals the
    // value of a row that is not mixed; otherwise stored, the mixed marks
    // cleared, the owner told, Changed.
    RowCommit applyValue(const GridValue& value);
    // A refusal with "Enter a number." (string 6294).
    static RowCommit refuseNumber();

private:
    std::u16string name_;
    GridValue value_;
    std::u16string description_;
    const SettingsRow* row_ = nullptr;
    std::uint32_t data_ = 0;
    bool mixed_ = false;
    bool enabled_ = true;
    bool editable_ = true;
    bool expanded_ = false;
    PropertyRow* parent_ = nullptr;
    PropertyRowOwner* owner_ = nullptr;
    std::vector<std::unique_ptr<PropertyRow>> children_;
    TextCheck textCheck_;
};

// A localised string by id, with the English text when neither the
// translation table nor the resources have it.
std::u16string rowString(std::uint32_t id, const char16_t* english);

// The limits of an integer row. Values are held as 64-bit numbers so one
// type covers signed and unsigned rows.
struct IntegerLimits {
    std::int64_t minimum = -2147483648LL;
    std::int64_t maximum = 2147483647LL;
    // Shown as an unsigned number (a type-1 row whose maximum reaches
    // 0x80000000).
    bool showUnsigned = false;
};

// A table row's integer limits: its own when they differ, else
// [-2147483648, 2147483647] for signed rows and [0, 134217727] for
// unsigned ones (type kRowUnsignedInteger, whose limits read unsigned).
IntegerLimits integerRowLimits(const SettingsRow& row);
// Floating-point limits: the row's own when they differ, else
// [-1.7e308, 1.7e308].
struct RealLimits {
    double minimum = -1.7e308;
    double maximum = 1.7e308;
};
RealLimits realRowLimits(const SettingsRow& row);

// An integer row with limits. Signed rows hold Int32, unsigned rows UInt32.
// Text that is not wholly an integer is refused; numbers outside the
// limits (those beyond 32 bits included) are clamped to the nearer one.
class IntRangeRow : public PropertyRow {
public:
    IntRangeRow(std::u16string name, std::int64_t value, std::u16string description, const SettingsRow* row,
                IntegerLimits limits, bool isUnsigned);

    RowEditor editor() const override { return RowEditor::Number; }
    void setValue(const GridValue& value) override;

    const IntegerLimits& limits() const { return limits_; }
    bool isUnsigned() const { return unsigned_; }
    // The value as a number (UInt32 widened for unsigned rows).
    std::int64_t number() const;

protected:
    std::u16string plainText() const override;
    RowCommit acceptText(std::u16string_view text) override;

private:
    std::u16string textOf(std::int64_t number) const;
    IntegerLimits limits_;
    bool unsigned_ = false;
};

// A floating-point row with limits, holding Double. Text that is not
// wholly a finite number is refused; others are clamped; shown with "%g".
class DoubleRangeRow : public PropertyRow {
public:
    DoubleRangeRow(std::u16string name, double value, std::u16string description, const SettingsRow* row,
                   RealLimits limits);

    RowEditor editor() const override { return RowEditor::Number; }
    void setValue(const GridValue& value) override;
    const RealLimits& limits() const { return limits_; }

protected:
    std::u16string plainText() const override;
    RowCommit acceptText(std::u16string_view text) override;

private:
    RealLimits limits_;
};

// A yes/no row holding Bool, shown "True" / "False" (strings 4504 / 4503).
// Takes "true" / "false" in any case and the localised texts.
class BoolRow : public PropertyRow {
public:
    BoolRow(std::u16string name, bool value, std::u16string description = {}, const SettingsRow* row = nullptr);

    RowEditor editor() const override { return RowEditor::Bool; }
    void setValue(const GridValue& value) override;

protected:
    std::u16string plainText() const override;
    RowCommit acceptText(std::u16string_view text) override;
};

// A plain text row: every text the check lets through is taken.
class TextRow : public PropertyRow {
public:
    TextRow(std::u16string name, std::u16string value, std::u16string description = {},
            const SettingsRow* row = nullptr);
};

// The system's button face colour, the colour of a colour row's "Default"
// (string 4505) button, in grid order.
inline constexpr std::uint32_t kAutomaticRowColour = 0xF0F0F0u;
// A store colour 0xRRGGBB in grid order 0x00BBGGRR, and back.
constexpr std::uint32_t gridColourFromStore(std::uint32_t rgb)
{
    return ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
}
constexpr std::uint32_t storeColourFromGrid(std::uint32_t bgr) { return gridColourFromStore(bgr); }

// A colour row holding UInt32 in grid order, shown as six hexadecimal
// digits red, green, blue ("ff8000"). Typed text of 1 to 6 hexadecimal
// digits is read two digits per channel, red first (a missing channel is
// 0); anything else is refused.
class ColourRow : public PropertyRow {
public:
    ColourRow(std::u16string name, std::uint32_t gridColour, std::u16string description = {},
              const SettingsRow* row = nullptr);

    RowEditor editor() const override { return RowEditor::Colour; }
    void setValue(const GridValue& value) override;
    std::uint32_t colour() const { return value().u; }
    // A colour chosen in a colour dialog (grid order): stored and the
    // owner told when it differs or the row was mixed; true then.
    bool chooseColour(std::uint32_t gridColour);
    // The "Default" button's colour and caption.
    static constexpr std::uint32_t automaticColour() { return kAutomaticRowColour; }
    static std::u16string automaticCaption();

protected:
    std::u16string plainText() const override;
    RowCommit acceptText(std::u16string_view text) override;
};

// A file or folder row holding the path as Text. A file row keeps the
// open dialog's filter (the common form, "Text files|*.txt||").
class FileRow : public PropertyRow {
public:
    FileRow(std::u16string name, std::u16string path, std::u16string description, const SettingsRow* row, bool folder,
            std::u16string filter = {});

    RowEditor editor() const override { return folder_ ? RowEditor::Folder : RowEditor::File; }
    bool isFolder() const { return folder_; }
    const std::u16string& filter() const { return filter_; }
    // The text after the last "." of the current file name, else "*.*".
    std::u16string defaultExtension() const;
    // A path chosen in the file or folder dialog: committed like typed text.
    RowCommit choosePath(std::u16string_view path) { return commitText(path); }

private:
    bool folder_ = false;
    std::u16string filter_;
};

// A password row holding Text, shown as one "*" per character (never the
// mixed text) and never copied.
class PasswordRow : public PropertyRow {
public:
    PasswordRow(std::u16string name, std::u16string value, std::u16string description = {},
                const SettingsRow* row = nullptr);

    RowEditor editor() const override { return RowEditor::Password; }
    std::u16string formatValue() const override;
    // The real text, for the masked editor.
    std::u16string editText() const override;
    std::u16string copyText() const override { return {}; }
};

// A command button row. Its value is the enabled word: the row is enabled
// exactly when the low 16 bits are non-zero (a Bool counts as 1 or 0).
class ButtonRow : public PropertyRow {
public:
    ButtonRow(std::u16string name, GridValue enabledWord, std::u16string caption, std::u16string description = {},
              const SettingsRow* row = nullptr);

    RowEditor editor() const override { return RowEditor::Button; }
    void setValue(const GridValue& value) override;
    // The button's text: the caption, or "process" (string 4579) without.
    std::u16string caption() const;
    // The space bar or a click: tells the owner (the binder runs the
    // command). Nothing happens on a disabled row; true when told.
    bool press();

protected:
    std::u16string plainText() const override { return {}; }
    // Typed text never reaches a button.
    RowCommit acceptText(std::u16string_view) override { return {}; }

private:
    std::u16string caption_;
};

// One entry of a choice row's list.
struct ChoiceOption {
    std::u16string caption;
    std::int32_t value = 0;
};

// A list-only choice row holding the chosen caption as Text. With static
// options (from the table) the list is fixed; otherwise `openList` fills
// it through the owner's list request and `closeList` drops it again.
class ChoiceRow : public PropertyRow {
public:
    ChoiceRow(std::u16string name, std::u16string value, std::u16string description = {},
              const SettingsRow* row = nullptr, std::vector<ChoiceOption> options = {}, bool staticOptions = true);
    ~ChoiceRow() override;

    RowEditor editor() const override { return RowEditor::Choice; }
    // Also selects the entry of the new caption, when there is one.
    void setValue(const GridValue& value) override;
    bool hasStaticOptions() const { return static_; }
    const std::vector<ChoiceOption>& options() const { return options_; }
    void addOption(std::u16string caption, std::int32_t value);
    void clearOptions();

    // The list drops down: without static options it is emptied and filled
    // through a kind-1 list request; the request's result.
    HRESULT openList();
    // The list closed: without static options a kind-2 list request, then
    // the filled entries are dropped.
    void closeList();
    bool isListOpen() const { return listOpen_; }

    // Picks the entry with that caption: Changed (the owner told, while
    // the entries are still there for `selectedItemValue`), Unchanged when
    // it is already the value, Refused when no entry has the caption.
    RowCommit selectChoice(std::u16string_view caption);
    // The value of the selected entry; -1 when none is selected.
    std::int32_t selectedItemValue() const;
    int selectedIndex() const { return selected_; }

    // The filler handed out with a kind-1 request.
    IComboFiller* filler();

protected:
    // Typed text picks the entry of that caption (opening and closing the
    // list around it when it must be filled).
    RowCommit acceptText(std::u16string_view text) override;

private:
    class Filler;
    int indexOf(std::u16string_view caption) const;

    std::vector<ChoiceOption> options_;
    bool static_ = true;
    bool listOpen_ = false;
    int selected_ = -1;
    std::unique_ptr<Filler> filler_;
};

// The coordinate-system picker the row's button runs: chooses a system for
// the store's `key`, writing it there with its display label under
// key + "Type". Answers 0 when one was chosen (S_FALSE or an error code
// otherwise).
class CoordinateSystemPicker {
public:
    virtual HRESULT pick(const std::u16string& caption, const char16_t* key, IPropertySet* store) = 0;

protected:
    ~CoordinateSystemPicker() = default;
};

// A coordinate-system row holding the system's display label as Text. No
// free text: the button runs the picker.
class CoordinateSystemRow : public PropertyRow {
public:
    CoordinateSystemRow(std::u16string name, std::u16string key, std::u16string value, std::u16string description = {},
                        const SettingsRow* row = nullptr, CoordinateSystemPicker* picker = nullptr);

    RowEditor editor() const override { return RowEditor::CoordinateSystem; }
    const std::u16string& key() const { return key_; }
    void setPicker(CoordinateSystemPicker* picker) { picker_ = picker; }
    CoordinateSystemPicker* picker() const { return picker_; }
    // The picker's caption: the row's name with every word of four or more
    // letters capitalised, "with" and "into" excepted.
    std::u16string pickerCaption() const;
    // Runs the picker over the owner's store. On a choice (0) the value
    // becomes the store's text under key + "Type", the mixed marks are
    // cleared and the owner is told; S_OK. Otherwise the value stays and
    // the picker's answer is returned (E_UNEXPECTED without a picker or a
    // store). The row is disabled while the picker runs.
    HRESULT pick();

protected:
    // No free text.
    RowCommit acceptText(std::u16string_view) override { return {}; }

private:
    std::u16string key_;
    CoordinateSystemPicker* picker_ = nullptr;
};

// A collapsible group of rows. It has no value of its own.
class GroupRow : public PropertyRow {
public:
    GroupRow(std::u16string name, std::u16string description = {}, const SettingsRow* row = nullptr,
             bool expanded = false);

    RowEditor editor() const override { return RowEditor::Group; }
    std::u16string formatValue() const override { return {}; }
    std::u16string copyText() const override { return name(); }

protected:
    RowCommit acceptText(std::u16string_view) override { return {}; }
};

} // namespace vm
