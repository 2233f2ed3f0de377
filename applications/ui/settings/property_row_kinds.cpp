// The row kinds with editors of their own: colour, file and folder,
// password, button, choice, coordinate system and group rows.
#include "applications/core/properties/property_set.h"
#include "applications/core/text/text_utilities.h"
#include "applications/ui/settings/property_row.h"

#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kDefaultColourText = 4505;
constexpr std::uint32_t kProcessText = 4579;

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// 1 to 6 hexadecimal digits, two per channel, red first; a channel the
// text does not reach is 0. The colour in grid order.
bool parseColourText(std::u16string_view text, std::uint32_t* out)
{
    // The upper bound keeps n / 2 within the three channels. Empty text is refused, not read as
    // black.
    if (text.empty() || text.size() > 6)
        return false;
    std::uint32_t channels[3] = {0, 0, 0};
    for (std::size_t n = 0; n < text.size(); ++n) {
        const int digit = hexDigit(text[n]);
        if (digit < 0)
            return false;
        // Digits 0 and 1 go to red, 2 and 3 to green, 4 and 5 to blue. "ff8000" gives 255, 128, 0
        // and so 0x0080FF, red in the low byte. A lone last digit counts as it stands: "f" gives
        // red 15, not 255.
        std::uint32_t& channel = channels[n / 2];
        channel = channel * 16 + static_cast<std::uint32_t>(digit);
    }
    *out = channels[0] | (channels[1] << 8) | (channels[2] << 16);
    return true;
}

} // namespace

// --- Colour rows ----------------------------------------------------------

ColourRow::ColourRow(std::u16string name, std::uint32_t gridColour, std::u16string description, const SettingsRow* row)
    : PropertyRow(std::move(name), GridValue::ofUInt(gridColour & 0xFFFFFFu), std::move(description), row)
{
}

void ColourRow::setValue(const GridValue& value)
{
    // An empty value only marks the row mixed; the colour stored before stays in place.
    if (value.isEmpty()) {
        setMixed(true);
        return;
    }
    setMixed(false);
    std::uint32_t colour = value.u;
    if (value.type == GridValue::Int32)
        colour = static_cast<std::uint32_t>(value.i);
    // The mask keeps the stored colour to its three channel bytes, so an Int32 of -1 is stored as
    // 0xFFFFFF.
    storeValue(GridValue::ofUInt(colour & 0xFFFFFFu));
}

std::u16string ColourRow::automaticCaption() { return rowString(kDefaultColourText, u"Default"); }

bool ColourRow::chooseColour(std::uint32_t gridColour)
{
    if (!isEditable())
        return false;
    // True only when applyValue reports a change; a refusal or any other outcome answers false.
    return applyValue(GridValue::ofUInt(gridColour & 0xFFFFFFu)).kind == RowCommit::Changed;
}

// Writes the low byte first, the reverse of parseColourText, so 0x0080FF becomes "ff8000" and
// reads back as the same colour. A formatting failure gives empty text.
std::u16string ColourRow::plainText() const
{
    const std::uint32_t c = colour();
    char16_t buffer[16];
    if (FAILED(
            formatWideBounded(buffer, sizeof(buffer), u"%02x%02x%02x", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu)))
        return {};
    return buffer;
}

RowCommit ColourRow::acceptText(std::u16string_view text)
{
    std::uint32_t colour = 0;
    if (!parseColourText(text, &colour))
        return refuseNumber();
    return applyValue(GridValue::ofUInt(colour));
}

// --- File and folder rows -------------------------------------------------

FileRow::FileRow(std::u16string name, std::u16string path, std::u16string description, const SettingsRow* row,
                 bool folder, std::u16string filter)
    : PropertyRow(std::move(name), GridValue::ofText(std::move(path)), std::move(description), row), folder_(folder),
      filter_(std::move(filter))
{
}

// Takes what follows the last dot of the file name: "a.tar.gz" gives "gz". A name with no dot, or
// with nothing after its last dot, gives the catch-all pattern instead.
std::u16string FileRow::defaultExtension() const
{
    const std::u16string& path = value().text;
    const std::u16string_view fileName(fileNamePart(path.c_str()));
    const std::size_t dot = fileName.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 == fileName.size())
        return u"*.*";
    return std::u16string(fileName.substr(dot + 1));
}

// --- Password rows --------------------------------------------------------

PasswordRow::PasswordRow(std::u16string name, std::u16string value, std::u16string description, const SettingsRow* row)
    : PropertyRow(std::move(name), GridValue::ofText(std::move(value)), std::move(description), row)
{
}

// One asterisk for each char16_t unit, so a character held as a surrogate pair shows as two.
std::u16string PasswordRow::formatValue() const { return std::u16string(value().text.size(), u'*'); }

// The editor gets the stored text itself, because the asterisks of formatValue carry nothing but
// its length.
std::u16string PasswordRow::editText() const { return value().text; }

// --- Button rows ----------------------------------------------------------

ButtonRow::ButtonRow(std::u16string name, GridValue enabledWord, std::u16string caption, std::u16string description,
                     const SettingsRow* row)
    : PropertyRow(std::move(name), {}, std::move(description), row), caption_(std::move(caption))
{
    setMixed(false);
    // Gives the row a stored value before the caller's word is looked at. If that word is empty,
    // setValue marks the row mixed and returns early, leaving this 1 and the enabled state alone.
    storeValue(GridValue::ofInt(1));
    ButtonRow::setValue(enabledWord);
}

// The value of a button row decides whether it can be pressed: each type is reduced to a word, and
// the word sets the enabled state.
void ButtonRow::setValue(const GridValue& value)
{
    if (value.isEmpty()) {
        setMixed(true);
        return;
    }
    setMixed(false);
    storeValue(value);
    std::uint32_t word = 0;
    switch (value.type) {
    case GridValue::Int32:
        word = static_cast<std::uint32_t>(value.i);
        break;
    case GridValue::UInt32:
        word = value.u;
        break;
    case GridValue::Bool:
        word = value.b ? 1u : 0u;
        break;
    case GridValue::Double:
        // Compared with zero, not cast, so that 0.5 enables the button instead of being cut to 0.
        word = value.d != 0.0 ? 1u : 0u;
        break;
    default:
        word = value.text.empty() ? 0u : 1u;
        break;
    }
    // Only the low 16 bits count: 1 and -1 enable the row, 0x10000 does not.
    setEnabled((word & 0xFFFFu) != 0);
}

std::u16string ButtonRow::caption() const { return caption_.empty() ? rowString(kProcessText, u"process") : caption_; }

bool ButtonRow::press()
{
    if (!isEnabled())
        return false;
    // A press leaves the stored value alone; the change notice is the whole effect.
    notifyChanged();
    return true;
}

// --- Choice rows ----------------------------------------------------------

// The filler a kind-1 list request hands out. It lives as long as its row
// and is not reference counted: the binder uses it only during the request.
class ChoiceRow::Filler final : public IComboFiller {
public:
    explicit Filler(ChoiceRow& row) : row_(row) {}
    virtual ~Filler() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IComboFiller::IID_ || iid == IID_IUnknown) {
            *out = static_cast<IComboFiller*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant and Release deletes nothing, since filler_ of the row owns this
    // object. QueryInterface can therefore hand out the pointer without counting it.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    HRESULT clearItems() override
    {
        row_.clearOptions();
        return S_OK;
    }
    HRESULT addItem(const char16_t* text, std::int32_t value) override
    {
        if (!text)
            return E_POINTER;
        row_.addOption(text, value);
        return S_OK;
    }

private:
    ChoiceRow& row_;
};

ChoiceRow::ChoiceRow(std::u16string name, std::u16string value, std::u16string description, const SettingsRow* row,
                     std::vector<ChoiceOption> options, bool staticOptions)
    : PropertyRow(std::move(name), GridValue::ofText(std::move(value)), std::move(description), row),
      options_(std::move(options)), static_(staticOptions)
{
    // Looked up in the body, once both the value and options_ are in place. The parameter hides
    // the method of the same name, hence this->. A row built without options starts at -1.
    selected_ = indexOf(this->value().text);
}

// Defined here, where Filler is a complete type, because destroying filler_ needs its definition.
ChoiceRow::~ChoiceRow() = default;

void ChoiceRow::setValue(const GridValue& value)
{
    PropertyRow::setValue(value);
    if (!value.isEmpty())
        selected_ = indexOf(this->value().text);
}

// The match is exact, case included. Of entries with equal captions the first is found.
int ChoiceRow::indexOf(std::u16string_view caption) const
{
    for (std::size_t n = 0; n < options_.size(); ++n) {
        if (options_[n].caption == caption)
            return static_cast<int>(n);
    }
    return -1;
}

void ChoiceRow::addOption(std::u16string caption, std::int32_t value)
{
    options_.push_back({std::move(caption), value});
    // Finds the selection again while a cleared list is being refilled. The test for a negative
    // index keeps the first of several equal captions, and the caption is read from the list
    // because the parameter has been moved from.
    if (selected_ < 0 && !isMixed() && options_.back().caption == this->value().text)
        selected_ = static_cast<int>(options_.size() - 1);
}

// Drops the entries and the index into them but not the value text, which addOption needs to
// restore the selection.
void ChoiceRow::clearOptions()
{
    options_.clear();
    selected_ = -1;
}

IComboFiller* ChoiceRow::filler()
{
    if (!filler_)
        filler_ = std::make_unique<Filler>(*this);
    return filler_.get();
}

HRESULT ChoiceRow::openList()
{
    listOpen_ = true;
    if (static_)
        return S_OK;
    // A list that is not static is emptied before each request, so entries from an earlier opening
    // do not pile up. With no owner it stays empty and the call still succeeds.
    clearOptions();
    if (!owner())
        return S_OK;
    return owner()->onListRequest(*this, kRowQueryFillChoices, filler());
}

void ChoiceRow::closeList()
{
    if (!listOpen_)
        return;
    // Cleared before the owner is told, so a closeList call made from within the notice returns at
    // once.
    listOpen_ = false;
    if (static_)
        return;
    if (owner())
        owner()->onListRequest(*this, kRowQueryChoicesClosed, nullptr);
    clearOptions();
}

RowCommit ChoiceRow::acceptText(std::u16string_view text)
{
    // A closed list that is not static has no entries to match against, so it is opened for the
    // lookup and closed afterwards. One the user already has open is left open.
    const bool fill = !static_ && !listOpen_;
    if (fill)
        openList();
    RowCommit result;
    const int index = indexOf(text);
    if (index < 0) {
        result = {RowCommit::Refused, u"\"" + std::u16string(text) + u"\" is not in the list."};
    } else {
        // Set ahead of applyValue, so that anything it calls already sees the new index.
        selected_ = index;
        result = applyValue(GridValue::ofText(options_[static_cast<std::size_t>(index)].caption));
    }
    if (fill)
        closeList();
    return result;
}

RowCommit ChoiceRow::selectChoice(std::u16string_view caption)
{
    if (!isEditable())
        return {};
    const RowCommit result = acceptText(caption);
    // acceptText only returns the refusal; here its message is shown as a hint on the row.
    if (result.kind == RowCommit::Refused && owner())
        owner()->showRowHint(*this, result.message);
    return result;
}

// Answers -1 when nothing is selected, which a caller cannot tell from an entry whose own value is
// -1.
std::int32_t ChoiceRow::selectedItemValue() const
{
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= options_.size())
        return -1;
    return options_[static_cast<std::size_t>(selected_)].value;
}

// --- Coordinate-system rows -----------------------------------------------

CoordinateSystemRow::CoordinateSystemRow(std::u16string name, std::u16string key, std::u16string value,
                                         std::u16string description, const SettingsRow* row,
                                         CoordinateSystemPicker* picker)
    : PropertyRow(std::move(name), GridValue::ofText(std::move(value)), std::move(description), row),
      key_(std::move(key)), picker_(picker)
{
}

std::u16string CoordinateSystemRow::pickerCaption() const
{
    // A copy, because capitalizeWords changes the characters in place.
    std::u16string caption = name();
    capitalizeWords(caption.data());
    return caption;
}

HRESULT CoordinateSystemRow::pick()
{
    IPropertySet* store = owner() ? owner()->store() : nullptr;
    if (!picker_ || !store)
        return E_UNEXPECTED;
    // The row is disabled while the picker runs, then put back to its earlier state whatever the
    // outcome, so a row that was disabled before stays so.
    const bool wasEnabled = isEnabled();
    setEnabled(false);
    const HRESULT hr = picker_->pick(pickerCaption(), key_.c_str(), store);
    setEnabled(wasEnabled);
    // Compared with S_OK rather than tested with FAILED, so another success code such as S_FALSE
    // also leaves the value untouched and sends no notice.
    if (hr != S_OK)
        return hr;
    // The picker returns no text, so the label to show is read back from the store, under the
    // row's key with the suffix added. It must be stored before notifyChanged, so that listeners
    // see the new label.
    const std::u16string labelKey = key_ + kCoordinateTypeSuffix;
    const char16_t* label = store->GetString(labelKey.c_str(), u"");
    storeValue(GridValue::ofText(label ? std::u16string(label) : std::u16string()));
    clearMixed();
    notifyChanged();
    return S_OK;
}

// --- Group rows -----------------------------------------------------------

GroupRow::GroupRow(std::u16string name, std::u16string description, const SettingsRow* row, bool expanded)
    : PropertyRow(std::move(name), {}, std::move(description), row)
{
    // A group has no value of its own, so it is never left marked as mixed here.
    setMixed(false);
    setExpanded(expanded);
}

} // namespace vm
