/*
 * Builds and runs a settings panel: a table of SettingsRow records is turned into rows of a
 * property grid, and edits go back to the property stores. buildRows walks the table through
 * buildRow, which reads each value, notes in conditions_ whether condition rows and rows hidden
 * when empty are visible, and picks the grid row type. An edit reaches onPropertyChanged, which
 * writes the store and tells the listener and the application's events; changes made elsewhere
 * arrive at onAppEvent and end in refreshKey. That refreshes matching rows in place and posts a
 * full rebuild only when a recorded visibility has flipped. init must supply the table and store
 * before create builds the rows, and header() gives drawing, sizing and hit testing the same
 * geometry.
 */
#include "applications/ui/settings/property_grid_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/interface_language.h"
#include "applications/app/settings/panel_settings_file.h"
#include "applications/app/settings/reset_settings_command.h"
#include "applications/app/settings/settings_file_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/closures.h"
#include "platform/random_guid.h"

#include <string_view>
#include <utility>

namespace vm {
namespace {

// Tables nested deeper than this are refused: a dynamic table that answers
// itself would never end.
constexpr int kMaxRowDepth = 64;

// A null table, a null row array and a zero count all mean empty. The loops over rows test this
// first and may then index without further checks.
bool hasEntries(const SettingsRowTable* table) { return table && table->rows && table->count; }

// Walks the fixed child tables only. Rows that a dynamic table supplies on request are not seen
// here, so they do not bring up the style bit that init sets from this answer.
bool anyAdvancedRow(const SettingsRowTable* table, int depth)
{
    if (!hasEntries(table) || depth > kMaxRowDepth)
        return false;
    for (std::uint32_t n = 0; n < table->count; ++n) {
        const SettingsRow& row = table->rows[n];
        if ((rowFlags(row) & kRowAdvanced) || anyAdvancedRow(row.children, depth + 1))
            return true;
    }
    return false;
}

// The key without its store prefix.
std::u16string_view bareKey(std::u16string_view key)
{
    // The lengths cut off here and below must stay equal to the lengths of the two prefixes.
    if (key.starts_with(kSharedStorePrefix))
        return key.substr(3);
    if (key.starts_with(kUserStorePrefix))
        return key.substr(2);
    return key;
}

// Whether a row key answers a refreshed key: exactly, or without its
// store prefix.
bool keyMatches(const char16_t* rowKey, const char16_t* key)
{
    // A null key stands for "everything may have changed" and matches all rows, even those without
    // a key of their own.
    if (!key)
        return true;
    if (!rowKey)
        return false;
    const std::u16string_view row(rowKey);
    // The match is one-sided: a prefixed row answers a bare key, but a bare row does not answer a
    // prefixed key. onAppEvent relies on this to reach only the rows of one store.
    return row == key || bareKey(row) == key;
}

// A coordinate system row depends on two keys, its own and the same key with kCoordinateTypeSuffix
// appended, so a change to either one has to refresh it.
bool rowKeyMatches(const SettingsRow& row, const char16_t* key)
{
    if (keyMatches(row.key, key))
        return true;
    if (row.type != kRowCoordinateSystem || !row.key)
        return false;
    const std::u16string labelKey = std::u16string(row.key) + kCoordinateTypeSuffix;
    return keyMatches(labelKey.c_str(), key);
}

// A row with an unset mark: while the store holds its key without a value
// the cell shows empty; any value set clears the mark.
class UnsetMark {
public:
    bool unset = false;

protected:
    // Protected and not virtual, so a row cannot be deleted through a pointer to its mark; rows
    // are owned and destroyed as PropertyRow.
    ~UnsetMark() = default;
};

// Adds the mark to whichever row class is given as Base. Inheriting the constructors lets
// makeGridRow pass on the arguments of that class unchanged.
template <class Base>
class PanelGridRow final : public Base, public UnsetMark {
public:
    using Base::Base;
    void setValue(const GridValue& value) override
    {
        // Cleared before the base class takes the value, so that a plainText call made during
        // Base::setValue already sees the row as set.
        unset = false;
        Base::setValue(value);
    }

protected:
    std::u16string plainText() const override { return unset ? std::u16string() : Base::plainText(); }
};

template <class Base, class... Args>
std::unique_ptr<PropertyRow> makeGridRow(bool unset, Args&&... args)
{
    auto row = std::make_unique<PanelGridRow<Base>>(std::forward<Args>(args)...);
    row->unset = unset;
    return row;
}

// Works on a plain PropertyRow by casting across to the mark. Rows not made by makeGridRow, such
// as groups, have no mark and are left alone.
void setUnset(PropertyRow& row, bool unset)
{
    if (auto* mark = dynamic_cast<UnsetMark*>(&row))
        mark->unset = unset;
}

// Only an unset value or an empty text counts as empty. A number 0 or a false boolean is a value,
// so a row hidden when empty stays visible with it.
bool isEmptyRowValue(const RowValue& value)
{
    return value.unset || (value.value.type == GridValue::Text && value.value.text.empty());
}

std::int64_t integerValue(const GridValue& value, bool isUnsigned)
{
    if (value.type == GridValue::UInt32)
        return value.u;
    if (value.type == GridValue::Int32)
        return isUnsigned ? static_cast<std::uint32_t>(value.i) : value.i;
    // A value of another type, such as text, gives 0, so that an integer row can still be built.
    return 0;
}

std::u16string loadName(std::uint32_t id)
{
    // The text is copied into a string of its own before this holder goes out of scope. If nothing
    // is found the name becomes "?", never a null pointer.
    StringHolder text;
    const char16_t* found = loadLocalizedString(id, text, u"?");
    return found ? std::u16string(found) : std::u16string(u"?");
}

} // namespace

PropertyGridPanel::PropertyGridPanel() = default;

// The grid is a member and is destroyed after this body has run, so it must stop pointing at the
// panel as its binder first.
PropertyGridPanel::~PropertyGridPanel() { grid_.setBinder(nullptr); }

HRESULT PropertyGridPanel::init(const AppServices& services)
{
    services_ = services;
    grid_.setBinder(this);
    grid_.setEvents(services_.events.get());
    return S_OK;
}

// Answers the class id with the concrete object, which is how propertyGridPanelOf gets from the
// interface to the class. With a null out the call is a mere test of the class and adds no
// reference.
HRESULT PropertyGridPanel::QueryInterface(const IID& iid, void** out)
{
    if (iid == kPropertyGridPanelClassId) {
        if (out) {
            AddRef();
            *out = this;
        }
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

// --- Initialisation ------------------------------------------------------

void PropertyGridPanel::setFlags(std::uint32_t flags)
{
    // One flags word carries both style and state bits. The masks split it, bits outside both are
    // dropped, and both members are overwritten, not merged.
    style_ = flags & kPanelStyleMask;
    state_ = flags & kPanelStatePersistentMask;
}

HRESULT PropertyGridPanel::setNameText(const char16_t* text)
{
    return answerOutOfMemory([&] {
        name_ = text ? text : u"";
        // A literal name drops the string id; otherwise the next language change would load the
        // name again and replace this text.
        nameId_ = kPanelNoNameId;
        return S_OK;
    });
}

// Sets what the panel shows and where its values live, without building any rows. Table and store
// are required, while name and listener may be null.
HRESULT PropertyGridPanel::init(const char16_t* name, std::uint32_t nameId, std::uint32_t flags,
                                const SettingsRowTable* table, IPropertySet* store, IPanelListener* listener,
                                const GUID& typeId)
{
    if (!table || !store)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // The name is made before any member changes, so an allocation that throws here leaves the
        // panel as it was.
        std::u16string newName = nameId == kPanelNoNameId ? std::u16string(name ? name : u"") : loadName(nameId);
        titleWidth_ = kPanelUnmeasuredTitleWidth;
        table_ = table;
        store_ = Holder<IPropertySet>(store);
        listener_ = Holder<IPanelListener>(listener);
        typeId_ = typeId;
        name_ = std::move(newName);
        nameId_ = nameId;
        // setFlags overwrites state_, so the old persistent bits are saved and merged back. A
        // state bit set before init therefore survives even if flags lacks it.
        const std::uint32_t oldState = state_;
        setFlags(flags);
        state_ |= oldState & kPanelStatePersistentMask;
        if (anyAdvancedRow(table_, 0))
            style_ |= kPanelStyleMore;
        return S_OK;
    });
}

// Made anew for each use from the current store_, so nothing needs updating when onAppEvent swaps
// the store.
RowValueSource PropertyGridPanel::valueSource() const { return liveRowValues(services_, store_.get()); }

// A fresh snapshot on each call. Code that changes state_ or rect_ must do so before calling this,
// or it will work with the old geometry.
PanelHeaderGeometry PropertyGridPanel::header() const
{
    PanelHeaderGeometry geometry;
    geometry.panel = rect_;
    geometry.style = style_;
    geometry.state = state_;
    geometry.titleWidth = titleWidth_;
    return geometry;
}

// --- The window ------------------------------------------------------------

HRESULT PropertyGridPanel::create(PanelWindow* window, const PaintRect& rect, std::uint32_t controlId,
                                  std::uint32_t windowStyle)
{
    (void)controlId, (void)windowStyle;
    rect_ = rect;
    // A rectangle without height is grown to the header alone. With top 40 and bottom 40, bottom
    // becomes 40 plus kPanelHeaderHeight.
    if (rect_.bottom <= rect_.top)
        rect_.bottom = rect_.top + kPanelHeaderHeight;
    window_ = window;
    grid_.setBinder(this);
    grid_.setColours(PropertyGridColours{});
    hasWindow_ = true;
    VM_RETURN_IF_FAILED(buildRows());
    if (state_ & kPanelStateCollapsed) {
        if (window_)
            window_->hide();
    } else {
        placeGrid();
    }
    return notify(kPanelNotifyCreated, this, 0);
}

// Ends the window but keeps table, store and listener.
HRESULT PropertyGridPanel::close()
{
    if (table_)
        (void)saveTreeItemState(*this);
    hasWindow_ = false;
    grid_.clear();
    conditions_.clear();
    // Must come before window_ is cleared, because notify sends through it and does nothing
    // without a window.
    const HRESULT hr = notify(kPanelNotifyClosed, this, 0);
    window_ = nullptr;
    // The owner hears that the rows are gone, so that it lets go of what it
    // watched for them.
    if (listener_) {
        // A second reference keeps the listener alive during the call, even if it makes the panel
        // drop its own.
        Holder<IPanelListener> owner = listener_;
        (void)owner->onPanelEvent(this, kPanelNotifyClosed, this, nullptr);
    }
    return hr;
}

HRESULT PropertyGridPanel::notify(std::uint32_t code, void* data, std::uintptr_t extra)
{
    (void)data, (void)extra;
    if (window_)
        window_->notify(code, this);
    return S_OK;
}

void PropertyGridPanel::placeGrid()
{
    if (!window_)
        return;
    window_->place(panelGridRect(rect_));
    window_->show();
}

// Collapsing hides the window and leaves rect_ alone; expanding computes the height again, since
// the rows may have changed in the meantime.
HRESULT PropertyGridPanel::show(bool visible)
{
    if (!visible) {
        state_ |= kPanelStateCollapsed;
        if (window_)
            window_->hide();
        return S_OK;
    }
    // The bit must go before getSize is called, because the size is worked out from header(),
    // which carries state_.
    state_ &= ~kPanelStateCollapsed;
    PaintSize size;
    VM_RETURN_IF_FAILED(getSize(&size));
    rect_.bottom = rect_.top + size.height;
    placeGrid();
    return S_OK;
}

HRESULT PropertyGridPanel::setRect(const PaintRect& rect)
{
    if (!hasWindow_)
        return E_UNEXPECTED;
    rect_ = rect;
    // While collapsed the new rectangle is only remembered; show places the grid from it later.
    if (!(state_ & kPanelStateCollapsed) && window_)
        window_->place(panelGridRect(rect_));
    return S_OK;
}

HRESULT PropertyGridPanel::getRect(PaintRect* out)
{
    if (!out)
        return E_POINTER;
    if (!hasWindow_)
        return E_FAIL;
    *out = rect_;
    return S_OK;
}

HRESULT PropertyGridPanel::getSize(PaintSize* out)
{
    if (!out)
        return E_POINTER;
    *out = panelSize(header(), hasWindow_, grid_.contentHeight());
    return S_OK;
}

HRESULT PropertyGridPanel::draw(IPaintContext& paint, bool maximisedByDefaultAllowed)
{
    // The width measured while painting is kept because header() passes it on to hit testing and
    // button rectangles. After init and before the first paint it is kPanelUnmeasuredTitleWidth.
    titleWidth_ = drawPanelHeader(paint, header(), name_, maximisedByDefaultAllowed);
    return S_OK;
}

// --- Building the rows -----------------------------------------------------

HRESULT PropertyGridPanel::rebuildRows() { return buildRows(); }

// Throws away all grid rows and makes them again from the table. Any PropertyRow pointer held from
// before is invalid afterwards, so code that is still working on a row must use postRebuild
// instead.
HRESULT PropertyGridPanel::buildRows()
{
    // The selected grid row dies in clear, but the table record behind it does not belong to the
    // grid. Its address is remembered and compared with the new rows to restore the selection.
    const PropertyRow* selected = grid_.selected();
    const SettingsRow* selectedRecord = selected ? selected->row() : nullptr;
    PropertyGrid::UpdateScope scope(grid_);
    ++buildCount_;
    conditions_.clear();
    grid_.clear();
    if (!hasEntries(table_))
        return S_OK;
    for (std::uint32_t n = 0; n < table_->count; ++n)
        VM_RETURN_IF_FAILED(buildRow(table_->rows[n], nullptr, 0));
    // A listener that offers IPanelOwnRows adds its rows after the table's. This happens before
    // the selection is restored, so those rows take part in the search too.
    if (IPanelOwnRows* own = listener_ ? borrowInterface<IPanelOwnRows>(listener_.get()) : nullptr)
        VM_RETURN_IF_FAILED(own->appendPanelRows(grid_));
    if (selectedRecord) {
        for (PropertyRow* row : grid_.allRows()) {
            if (row->row() == selectedRecord) {
                grid_.select(row);
                break;
            }
        }
    }
    return S_OK;
}

// Gives the fixed child table if there is one and asks for it only when the row is a dynamic
// table. A query that nobody answers returns S_FALSE, which is no failure, so out becomes null and
// the row simply has no children.
HRESULT PropertyGridPanel::childTable(const SettingsRow& row, const SettingsRowTable** out)
{
    *out = row.children;
    if (row.children || row.type != kRowDynamicTable)
        return S_OK;
    const SettingsRowTable* answer = nullptr;
    RowQuery query;
    query.store = store_.get();
    query.key = row.key;
    query.kind = kRowQueryChildRows;
    query.result = &answer;
    VM_RETURN_IF_FAILED(queryRow(query));
    *out = answer;
    return S_OK;
}

// Parent is the grid row that the children hang under, which need not belong to this record:
// conditions and dynamic tables have no grid row and pass on their own parent.
HRESULT PropertyGridPanel::buildChildren(const SettingsRow& row, PropertyRow* parent, int depth)
{
    const SettingsRowTable* children = nullptr;
    VM_RETURN_IF_FAILED(childTable(row, &children));
    if (!hasEntries(children))
        return S_OK;
    for (std::uint32_t n = 0; n < children->count; ++n)
        VM_RETURN_IF_FAILED(buildRow(children->rows[n], parent, depth + 1));
    return S_OK;
}

HRESULT PropertyGridPanel::addGridRow(std::unique_ptr<PropertyRow> row, PropertyRow* parent)
{
    return answerOutOfMemory([&] { return grid_.addRow(std::move(row), parent) ? S_OK : E_UNEXPECTED; });
}

// Handles one record and, through buildChildren, everything below it. A nesting deeper than the
// limit fails the whole build, whereas anyAdvancedRow just stops looking.
HRESULT PropertyGridPanel::buildRow(const SettingsRow& row, PropertyRow* parent, int depth)
{
    if (depth > kMaxRowDepth)
        return E_UNEXPECTED;
    // The whole subtree is left out, and no condition is recorded for it, until the advanced rows
    // are switched on and the rows are built again.
    if ((rowFlags(row) & kRowAdvanced) && !(state_ & kPanelStateAdvancedShown))
        return S_OK;
    RowValue value;
    VM_RETURN_IF_FAILED(readRowValue(row, valueSource(), this, &value));
    return answerOutOfMemory([&]() -> HRESULT {
        switch (row.type) {
        case kRowGroup: {
            // A group starts open if its record has any default value at all, whatever that value
            // is. A state remembered for its rowId takes precedence.
            bool expanded = !row.defaultValue.isNull();
            if (const std::optional<bool> remembered = lookupGroupState(row.rowId))
                expanded = *remembered;
            auto group = std::make_unique<GroupRow>(resolveRowText(row.label), resolveRowText(row.description), &row,
                                                    expanded);
            // The address is taken before ownership moves to the grid, because the children need
            // it as their parent.
            PropertyRow* added = group.get();
            VM_RETURN_IF_FAILED(addGridRow(std::move(group), parent));
            return buildChildren(row, added, depth);
        }
        case kRowCondition: {
            const bool holds = rowConditionHolds(row, value);
            // Recorded even when the condition fails. Without the entry refreshKey could not
            // notice that it holds later, and the children would never appear.
            conditions_.push_back({&row, holds});
            return holds ? buildChildren(row, parent, depth) : S_OK;
        }
        case kRowDynamicTable:
            return buildChildren(row, parent, depth);
        default:
            if (rowFlags(row) & kRowHideWhenEmpty) {
                const bool present = !isEmptyRowValue(value);
                // Treated like a condition: an absent row is recorded too, so that it can come
                // back once its key gets a value.
                conditions_.push_back({&row, present});
                if (!present)
                    return S_OK;
            }
            return buildTypedRow(row, value, parent);
        }
    });
}

// Chooses the grid row class by record type; types without a case of their own become text rows.
// Name and help are moved into the new row and must not be used after the switch.
HRESULT PropertyGridPanel::buildTypedRow(const SettingsRow& row, const RowValue& value, PropertyRow* parent)
{
    std::u16string name = resolveRowText(row.label);
    std::u16string help = resolveRowText(row.description);
    const bool unset = value.unset;
    const GridValue& v = value.value;
    std::unique_ptr<PropertyRow> made;
    // Rows whose typed text the listener may check.
    bool checked = false;
    switch (row.type) {
    case kRowSignedInteger:
    case kRowUnsignedInteger: {
        const bool isUnsigned = row.type == kRowUnsignedInteger;
        made = makeGridRow<IntRangeRow>(unset, std::move(name), integerValue(v, isUnsigned), std::move(help), &row,
                                        integerRowLimits(row), isUnsigned);
        checked = true;
        break;
    }
    case kRowFloat:
    case kRowDouble:
        made = makeGridRow<DoubleRangeRow>(unset, std::move(name), v.d, std::move(help), &row, realRowLimits(row));
        checked = true;
        break;
    case kRowBoolean:
        made = makeGridRow<BoolRow>(unset, std::move(name), v.b, std::move(help), &row);
        break;
    case kRowColour:
        made = makeGridRow<ColourRow>(unset, std::move(name), v.u, std::move(help), &row);
        break;
    case kRowFile:
    case kRowFolder:
        made = makeGridRow<FileRow>(unset, std::move(name), v.text, std::move(help), &row, row.type == kRowFolder,
                                    row.fileFilter ? std::u16string(row.fileFilter) : std::u16string());
        break;
    case kRowCommandButton:
        made = makeGridRow<ButtonRow>(unset, std::move(name), v, resolveRowText(row.defaultValue), std::move(help),
                                      &row);
        break;
    case kRowCoordinateSystem:
        made = makeGridRow<CoordinateSystemRow>(unset, std::move(name), std::u16string(row.key ? row.key : u""), v.text,
                                                std::move(help), &row, picker_);
        break;
    case kRowPassword:
        made = makeGridRow<PasswordRow>(unset, std::move(name), v.text, std::move(help), &row);
        break;
    case kRowIntegerChoice:
    case kRowFloatChoice:
    case kRowTextChoice: {
        std::vector<ChoiceOption> options;
        const bool entries = hasEntries(row.children);
        if (entries) {
            for (std::uint32_t n = 0; n < row.children->count; ++n)
                options.push_back({resolveRowText(row.children->rows[n].label), row.children->rows[n].minimum.integer});
        } else {
            // With no entries the only option is the current text, so the cell has something to
            // show before a list has been asked for.
            options.push_back({v.text, 0});
        }
        // Without entries an integer or text choice asks for its list each
        // time it opens.
        made = makeGridRow<ChoiceRow>(unset, std::move(name), v.text, std::move(help), &row, std::move(options),
                                      entries || row.type == kRowFloatChoice);
        break;
    }
    default:
        made = makeGridRow<TextRow>(unset, std::move(name), v.text, std::move(help), &row);
        checked = true;
        break;
    }
    // The listener, when it checks texts, may refuse a typed text or number
    // (asked when the text is typed: the listener may come after the rows).
    if (checked)
        made->setTextCheck(
            [this, key = std::u16string(row.key ? row.key : u""), rowId = row.rowId](std::u16string_view text) {
                // Only S_FALSE refuses the text, with the listener's message as the reason. All
                // other results, failures included, let it through.
                std::u16string refusal;
                IPanelTextRowCheck* check = borrowInterface<IPanelTextRowCheck>(listener_.get());
                if (check && check->checkRowText(key.c_str(), rowId, std::u16string(text).c_str(), &refusal) == S_FALSE)
                    return std::optional<std::u16string>(refusal);
                return std::optional<std::u16string>();
            });
    if (rowFlags(row) & kRowReadOnly)
        made->setEditable(false);
    return addGridRow(std::move(made), parent);
}

// --- Write-back --------------------------------------------------------------

void PropertyGridPanel::onPropertyChanged(PropertyRow& gridRow)
{
    // Rows that carry no table record are skipped, as there is no key or type to write them by.
    const SettingsRow* row = gridRow.row();
    if (!row)
        return;
    // Opening or closing a group is remembered under its rowId and never written to a store.
    if (row->type == kRowGroup) {
        recordGroupState(row->rowId, gridRow.isExpanded());
        return;
    }
    const char16_t* storedKey = nullptr;
    // The row key decides the store as well as the key inside it. A row without a key, such as a
    // plain button, has no target, and hr stays S_OK.
    Holder<IPropertySet> target(row->key ? storeForRowKey(valueSource(), row->key, &storedKey) : nullptr);
    HRESULT hr = S_OK;
    if (target) {
        const auto* choice = dynamic_cast<const ChoiceRow*>(&gridRow);
        // A choice also hands over the number of the selected entry; for all other rows -1 is
        // passed in its place.
        hr = writeRowValue(*row, target.get(), storedKey, gridRow.value(), choice ? choice->selectedItemValue() : -1);
    }
    lastWrite_ = hr;
    // Any result but S_OK counts as not written, S_FALSE included. The listener and the
    // application's events are then not told of a change.
    if (hr != S_OK) {
        // The row shows what the store holds, not what was typed.
        (void)refreshKey(row->key);
        return;
    }
    setUnset(gridRow, false);
    // A button reports a click, not a setting, so it returns before the change event. The listener
    // is preferred, and the window gets the record's minimum as a command id only when there is no
    // listener.
    if (row->type == kRowCommandButton) {
        if (listener_)
            (void)listener_->onRowChanged(row->key, row->rowId);
        else if (window_)
            window_->postCommand(row->minimum.integer);
        return;
    }
    if (!row->key)
        return;
    if (listener_)
        (void)listener_->onRowChanged(row->key, row->rowId);
    if (target && services_.events) {
        // The event names the store and the key within it, not the row key; onAppEvent puts the
        // store prefix back before it looks for rows.
        SettingChange change{target.get(), storedKey};
        (void)services_.events->dispatchAppEvent(kAppEventSettingChanged, &change);
    }
}

HRESULT PropertyGridPanel::onListRequest(PropertyRow& gridRow, std::uint32_t kind, IComboFiller* filler)
{
    const SettingsRow* row = gridRow.row();
    RowQuery query;
    query.store = store_.get();
    query.key = row ? row->key : nullptr;
    query.kind = kind;
    query.result = filler;
    return queryRow(query);
}

// A listener takes the query alone and its answer is final, even if it has none. The application's
// events are asked only when the panel has no listener.
HRESULT PropertyGridPanel::queryRow(RowQuery& query)
{
    if (listener_) {
        bool redraw = false;
        return listener_->onPanelEvent(this, kAppEventRowQuery, &query, &redraw);
    }
    if (services_.events)
        return services_.events->dispatchAppEvent(kAppEventRowQuery, &query);
    return S_FALSE;
}

// --- Other changes -----------------------------------------------------------

void PropertyGridPanel::refreshRow(PropertyRow& gridRow)
{
    const SettingsRow* row = gridRow.row();
    RowValue value;
    // If the value cannot be read, the row keeps what it shows.
    if (FAILED(readRowValue(*row, valueSource(), this, &value)))
        return;
    // The order matters: setValue clears the unset mark, so the mark from the store must be
    // applied after it.
    gridRow.setValue(value.value);
    setUnset(gridRow, value.unset);
}

bool PropertyGridPanel::conditionVisible(const ConditionEntry& entry)
{
    RowValue value;
    // A failed read answers the recorded visibility, which refreshKey sees as no change, so a read
    // error does not cause a rebuild.
    if (FAILED(readRowValue(*entry.row, valueSource(), this, &value)))
        return entry.visible;
    if (entry.row->type == kRowCondition)
        return rowConditionHolds(*entry.row, value);
    return !isEmptyRowValue(value);
}

// Updates matching rows in place and then compares the conditions on this key with what the last
// build recorded. Example: an entry recorded as hidden whose condition now holds differs, so one
// rebuild is posted; if all entries agree, the rows stay. A null key covers all of them.
HRESULT PropertyGridPanel::refreshKey(const char16_t* key)
{
    for (PropertyRow* gridRow : grid_.allRows()) {
        const SettingsRow* row = gridRow->row();
        if (row && row->type != kRowGroup && rowKeyMatches(*row, key))
            refreshRow(*gridRow);
    }
    bool changed = false;
    for (const ConditionEntry& entry : conditions_) {
        if (keyMatches(entry.row->key, key) && conditionVisible(entry) != entry.visible)
            changed = true;
    }
    // The rebuild is posted, not run here, because onPropertyChanged can get here while it still
    // holds one of the grid's rows, and buildRows would destroy that row.
    return changed ? postRebuild() : S_OK;
}

HRESULT PropertyGridPanel::postRebuild()
{
    // Several changes before the task runs share one rebuild, which reads the values as they are
    // by then.
    if (rebuildPending_)
        return S_OK;
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createBoundMemberTask(task.put(), this, &PropertyGridPanel::runPostedRebuild, 0));
    VM_RETURN_IF_FAILED(services_.queues->postMainTask(task.get()));
    // Set only once the task is queued. If creating or posting it fails, the flag stays false and
    // the next change tries again.
    rebuildPending_ = true;
    return S_OK;
}

HRESULT PropertyGridPanel::runPostedRebuild(std::uint32_t, IProgressReportCallback*)
{
    // Cleared before building, so that a change reported during the build can post another one. If
    // the panel was closed in the meantime, no rows are built.
    rebuildPending_ = false;
    return hasWindow_ ? buildRows() : S_OK;
}

void PropertyGridPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (listener_)
        (void)listener_->onRowChanged(key, rowId);
    (void)refreshKey(key);
}

HRESULT PropertyGridPanel::onAppEvent(std::uint32_t code, void* data, bool* redraw)
{
    if (code == kAppEventSettingChanged && data) {
        const auto* change = static_cast<const SettingChange*>(data);
        const RowValueSource source = valueSource();
        // The panel's own store is tested first and its key is used as it comes. The user and
        // shared stores report bare keys, so their prefix is put in front; then only rows that
        // spell out that prefix match, not a row of the same name in the panel's own store.
        if (change->store && change->store == store_.get())
            (void)refreshKey(change->key);
        else if (change->store && change->store == source.userStore)
            (void)answerOutOfMemory([&] {
                return change->key ? refreshKey((kUserStorePrefix + std::u16string(change->key)).c_str())
                                   : refreshKey(nullptr);
            });
        else if (change->store && change->store == source.sharedStore)
            (void)answerOutOfMemory([&] {
                return change->key ? refreshKey((kSharedStorePrefix + std::u16string(change->key)).c_str())
                                   : refreshKey(nullptr);
            });
    } else if (code == kAppEventUserSettingsReplaced && data) {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        // The replacement is taken only if this panel uses the store being replaced. All values
        // may differ, hence the refresh with a null key.
        if (replaced->current == store_.get() && replaced->replacement) {
            store_ = Holder<IPropertySet>(replaced->replacement);
            (void)refreshKey(nullptr);
        }
    } else if (code == kAppEventLanguageChanged) {
        // A name given as literal text has no id to load again and stays as it is.
        if (nameId_ != kPanelNoNameId)
            (void)answerOutOfMemory([&] {
                name_ = loadName(nameId_);
                return S_OK;
            });
        // Labels and descriptions are resolved to text while rows are built, so a refresh of the
        // values would leave them in the old language.
        if (hasWindow_)
            (void)buildRows();
    }
    // The listener hears each event after the panel has dealt with it, and its result becomes the
    // panel's answer.
    if (listener_)
        return listener_->onPanelEvent(this, code, data, redraw);
    return S_OK;
}

HRESULT PropertyGridPanel::requestClose()
{
    // A null key with row id 0 is how the listener is told of a close request. Without a listener
    // nobody can act on it, and the answer is S_FALSE.
    if (listener_)
        return listener_->onRowChanged(nullptr, 0);
    return S_FALSE;
}

// --- Header buttons ----------------------------------------------------------

std::int32_t PropertyGridPanel::hitTestButton(std::int32_t x, std::int32_t y)
{
    return hitTestHeaderButton(header(), x, y);
}

bool PropertyGridPanel::isButtonPressed(std::int32_t button) { return (state_ & headerButtonPressedBit(button)) != 0; }

bool PropertyGridPanel::getButtonRect(std::int32_t button, PaintRect* out)
{
    return out && headerButtonRect(header(), button, out);
}

// Turns the host's mouse actions into mark bits in state_, which header() passes to the drawing.
// Only the click action runs a command; the others change how the button looks or show its
// tooltip.
HRESULT PropertyGridPanel::buttonAction(std::int32_t action, std::int32_t button, std::int32_t argument)
{
    if (button < 0 || button >= kPanelButtonCount)
        return E_INVALIDARG;
    // The host acts only on buttons it can hit; an absent one does nothing.
    if (!headerButtonPresent(header(), button))
        return S_FALSE;
    const std::uint32_t marks = headerButtonMarkBits(button);
    switch (action) {
    case kPanelActionPress:
        state_ |= headerButtonPressedBit(button);
        return S_OK;
    case kPanelActionPressHot:
        state_ |= marks;
        return S_OK;
    case kPanelActionClick: {
        const HRESULT hr = clickButton(button, argument);
        // Buttons numbered from kPanelButtonSave up lose all their marks after a click; the ones
        // before stay hot, as the pointer is still over them.
        if (button >= kPanelButtonSave)
            state_ &= ~marks;
        else
            state_ = (state_ & ~marks) | headerButtonHotBit(button);
        // Shown after the click because the tooltip's id depends on state_, which the click may
        // just have changed.
        showButtonTooltip(button);
        return hr;
    }
    case kPanelActionHover:
        state_ |= headerButtonHotBit(button);
        showButtonTooltip(button);
        return S_OK;
    case kPanelActionClear:
        state_ &= ~marks;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

HRESULT PropertyGridPanel::clickButton(std::int32_t button, std::int32_t argument)
{
    HRESULT result = S_OK;
    // The listener is asked first for every button, but its return value matters only for the pin.
    // The result it sets stands for expand, close, pin and size; save, load and reset replace it
    // with their own.
    const bool ownerPins = listener_ && listener_->onPanelButton(this, button, &result);
    switch (button) {
    case kPanelButtonExpand:
        (void)show((state_ & kPanelStateCollapsed) != 0);
        break;
    case kPanelButtonClose:
        (void)requestClose();
        break;
    case kPanelButtonPin:
        if (!ownerPins) {
            GUID fresh{};
            // If no GUID can be made, the old type id stays.
            if (SUCCEEDED(createRandomGuid(&fresh)))
                typeId_ = fresh;
        }
        break;
    case kPanelButtonSize:
        // With only the maximised-by-default bit set, a nonzero argument clears both bits and the
        // panel ends up not maximised. With argument 0 the default bit is cleared and the other
        // one flipped, so the panel becomes maximised by choice.
        if (argument && (state_ & kPanelStateMaximisedByDefault))
            state_ &= ~(kPanelStateMaximised | kPanelStateMaximisedByDefault);
        else
            state_ = (state_ & ~kPanelStateMaximisedByDefault) ^ kPanelStateMaximised;
        break;
    case kPanelButtonMore:
        // Advanced rows are left out while building, not hidden afterwards, so switching them on
        // or off needs new rows.
        state_ ^= kPanelStateAdvancedShown;
        (void)buildRows();
        break;
    case kPanelButtonSave:
    case kPanelButtonLoad: {
        // The file is written or read by a task on the main queue, which
        // keeps the panel and its store alive until it has run.
        const PanelSettingsContext context{store_.get(), this, this, static_cast<IStackPanel*>(this)};
        result = button == kPanelButtonSave ? runExportSettingsCommand(services_, context)
                                            : importPanelSettingsCommand(services_, context);
        break;
    }
    case kPanelButtonReset:
        result = resetSettings();
        break;
    default:
        break;
    }
    return result;
}

// Gathers the keys of the rows now and leaves the reset itself to a task on the main queue.
// Success means that the task was posted, not that the values have changed yet.
HRESULT PropertyGridPanel::resetSettings()
{
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<IStringSet> keys;
    VM_RETURN_IF_FAILED(collectRowKeys(*this, valueSource(), keys.put()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createPanelResetTask(task.put(), services_, keys.get(), store_.get(), name_.c_str()));
    return services_.queues->postMainTask(task.get());
}

void PropertyGridPanel::showButtonTooltip(std::int32_t button)
{
    PaintRect rect;
    if (!services_.events || !headerButtonRect(header(), button, &rect))
        return;
    const std::uint32_t id = headerButtonTooltipId(button, state_);
    if (!id)
        return;
    // Without a window both points are 0,0, and the element rectangle stays in the panel's own
    // coordinates.
    const PaintPoint cursor = window_ ? window_->cursorInMainWindow() : PaintPoint{};
    const PaintPoint origin = window_ ? window_->hostOriginInMainWindow() : PaintPoint{};
    // Moves the button's rectangle into main window coordinates, like the cursor. A button at left
    // 10, top 5 in a host at 200,100 gives left 210, top 105.
    const PaintRect element{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
    (void)answerOutOfMemory([&] {
        const std::u16string text = loadName(id);
        return broadcastHint(services_.events.get(), text,
                             {cursor.x + kPanelTooltipOffsetX, cursor.y + kPanelTooltipOffsetY}, element);
    });
}

// --- The walks' view of the table --------------------------------------------

GUID PropertyGridPanel::tableIdentity() { return table_ ? table_->identity : GUID{}; }

// Lists one level of the table for walks such as the key collection in resetSettings. A null
// parent means the top level. Advanced rows and rows under failed conditions are included, since
// nothing is filtered here, and out is appended to, not cleared.
HRESULT PropertyGridPanel::rowsUnder(const PanelRow* parent, std::vector<PanelRow>& out)
{
    const SettingsRowTable* level = table_;
    if (parent) {
        const auto* row = static_cast<const SettingsRow*>(parent->node);
        if (!row)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(childTable(*row, &level));
    }
    if (!hasEntries(level))
        return S_OK;
    return answerOutOfMemory([&] {
        for (std::uint32_t n = 0; n < level->count; ++n) {
            const SettingsRow& row = level->rows[n];
            PanelRow copy;
            // The node is the address of the table's record, not a copy. It comes back as parent
            // for the next level, so the table must still exist then.
            copy.node = &row;
            copy.key = row.key ? row.key : u"";
            copy.rowId = row.rowId;
            copy.type = row.type;
            copy.flags = rowFlags(row);
            // On a condition row the label is not shown but holds the text to compare with,
            // provided it is literal text and not a string id. Otherwise compareValue, taken from
            // the minimum, is what counts.
            copy.comparesText = row.type == kRowCondition && !row.label.isId() && row.label.text();
            if (copy.comparesText)
                copy.compareText = row.label.text();
            copy.compareValue = row.minimum.integer;
            copy.defaultText = resolveRowText(row.defaultValue);
            out.push_back(std::move(copy));
        }
        return S_OK;
    });
}

// --- Factories -----------------------------------------------------------------

HRESULT createPropertyGridItem(IStackPanel** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStackPanel, PropertyGridPanel>(out, services);
}

// Makes a panel and initialises it in one step. out is cleared first and filled last, so the
// caller gets either a finished panel or null.
HRESULT createSettingsPanelItem(IStackPanel** out, const AppServices& services, const char16_t* name,
                                std::uint32_t nameId, std::uint32_t flags, const SettingsRowTable* table,
                                IPropertySet* store, IPanelListener* listener, const GUID& typeId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IStackPanel> panel;
    VM_RETURN_IF_FAILED(createPropertyGridItem(panel.put(), services));
    PropertyGridPanel* grid = propertyGridPanelOf(panel.get());
    // init keeps persistent state bits that are already set, so the state word is zeroed first and
    // flags alone decide them.
    grid->setStateWord(0);
    // If this fails, the holder releases the half-made panel on return. The remembered tree state
    // is applied only afterwards, when the panel has its table.
    VM_RETURN_IF_FAILED(panel->init(name, nameId, flags, table, store, listener, typeId));
    (void)setTreeItemState(*grid);
    *out = panel.detach();
    return S_OK;
}

// Returns a borrowed pointer, or null if the panel is of another class. The reference added by
// QueryInterface is given back at once, so the result is valid only while the caller holds the
// panel itself.
PropertyGridPanel* propertyGridPanelOf(IStackPanel* panel)
{
    void* out = nullptr;
    if (!panel || FAILED(panel->QueryInterface(kPropertyGridPanelClassId, &out)) || !out)
        return nullptr;
    // This cast is correct only because QueryInterface stores a PropertyGridPanel pointer for this
    // id, not one of its interfaces.
    auto* grid = static_cast<PropertyGridPanel*>(out);
    grid->Release();
    return grid;
}

} // namespace vm
