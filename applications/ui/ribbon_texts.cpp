/*
 * Supplies the wording the ribbon shows and looks after the notification button in its tab row. A
 * command's string is split into a description and a tooltip line, and answerRibbonTooltip reloads
 * and chooses between them on request. applyRibbonTexts walks a string table and the bar side by
 * side, replacing the labels for which the table has a text. The notification functions edit a
 * group's element vector in place, so pointers into it last only until the next change. Nothing is
 * kept between calls: the structures and the label counter belong to the caller.
 */
#include "applications/ui/ribbon_texts.h"

#include "applications/core/localisation/localized_string.h"

#include <algorithm>
#include <string>

namespace vm {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Returns a view into the caller's text, empty when all of it is blank; copy it before that text
// goes away.
std::u16string_view trimmed(std::u16string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One command string can hold up to this many characters.
constexpr std::uint64_t kCommandStringCapacity = 1024;

std::u16string decimalKey(std::uint32_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Joins prefix and number, so "panel" and 2 give "panel2". The callers in this file count
// positions from 0.
std::u16string numberedKey(const char* prefix, std::uint32_t index)
{
    return decimalKey(index).insert(0, std::u16string(prefix, prefix + std::char_traits<char>::length(prefix)));
}

// Null keeps the present text, so a partly filled table changes only what it holds. An empty
// string is not null and does replace it.
void setIfFound(std::u16string& target, const char16_t* text)
{
    if (text)
        target = text;
}

// A failed lookup gives an empty holder, which callers read as "no such child".
Holder<IStringTable> childTable(IStringTable* table, const std::u16string& key)
{
    Holder<IStringTable> child;
    if (FAILED(table->GetChild(key.c_str(), child.put())))
        child.reset();
    return child;
}

void relabelElements(IStringTable* table, std::vector<RibbonTextElement>& elements, std::uint32_t& labelCounter)
{
    for (RibbonTextElement& element : elements) {
        // Elements without a command are numbered by one counter that runs on through nested
        // elements, panels and categories. At 3, the next two become "label3" and "label4",
        // whether or not the table has a text for them, so reordering such elements changes their
        // keys.
        const std::u16string key = element.commandId ? decimalKey(element.commandId)
                                                     : numberedKey("label", labelCounter++);
        setIfFound(element.label,
                   element.commandId ? table->GetTextById(element.commandId) : table->GetText(key.c_str()));
        if (element.subElements.empty())
            continue;
        Holder<IStringTable> child = childTable(table, key);
        // Without a child table the sub-elements are looked up in the parent's table, so they
        // still take their label numbers.
        relabelElements(child ? child.get() : table, element.subElements, labelCounter);
    }
}

void relabelPanels(IStringTable* table, std::vector<RibbonTextPanel>& panels, std::uint32_t& labelCounter)
{
    for (std::size_t j = 0; j < panels.size(); ++j) {
        RibbonTextPanel& panel = panels[j];
        const std::u16string key = numberedKey("panel", static_cast<std::uint32_t>(j));
        // A panel's own texts are taken even when it has no child table. Its elements are then
        // skipped, and those without a command use up no label numbers.
        if (const char16_t* text = table->GetText(key.c_str())) {
            panel.name = text;
            panel.collapsedText = text;
        }
        if (Holder<IStringTable> child = childTable(table, key))
            relabelElements(child.get(), panel.elements, labelCounter);
    }
}

// The category's text is only taken when the table also has its child.
void relabelCategory(IStringTable* table, RibbonTextCategory& category, const std::u16string& key, const char16_t* text,
                     std::uint32_t& labelCounter)
{
    Holder<IStringTable> child = childTable(table, key);
    if (!child)
        return;
    setIfFound(category.text, text);
    relabelPanels(child.get(), category.panels, labelCounter);
}

// With element 2 removed, index 4 becomes 3, 1 stays 1 and 2 becomes -1, meaning none. An index
// that is already -1 stays so.
std::int32_t shiftAfterRemoval(std::int32_t index, std::int32_t removed)
{
    if (index == removed)
        return -1;
    return index > removed ? index - 1 : index;
}

} // namespace

std::u16string tooltipLineText(std::u16string_view line)
{
    // Doubled ampersands are parked on a placeholder so that removing the
    // access-key marks does not eat them.
    constexpr char16_t kPlaceholder = u'\u0001';
    std::u16string parked;
    parked.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u'&' && i + 1 < line.size() && line[i + 1] == u'&') {
            // Parked as a pair so the second pass can tell it from a single placeholder character
            // in the text. "Save && &Close" keeps the pair, loses the lone mark and comes out as
            // "Save & Close".
            parked.append(2, kPlaceholder);
            ++i;
        } else {
            parked.push_back(line[i]);
        }
    }
    std::u16string shown;
    shown.reserve(parked.size());
    for (std::size_t i = 0; i < parked.size(); ++i) {
        if (parked[i] == u'&')
            continue;
        if (parked[i] == kPlaceholder && i + 1 < parked.size() && parked[i + 1] == kPlaceholder) {
            shown.push_back(u'&');
            ++i;
            continue;
        }
        shown.push_back(parked[i]);
    }
    // Trimmed last, because dropping a mark can expose a blank: "& Open" becomes "Open".
    return std::u16string(trimmed(shown));
}

RibbonElementTexts splitCommandString(std::u16string_view text)
{
    RibbonElementTexts texts;
    const std::size_t firstBreak = text.find(u'\n');
    // Without a line break the whole text is the description and the tooltip stays empty. "Opens a
    // file\nOpen\nmore" gives "Opens a file" and "Open"; the third line is dropped. Ampersands are
    // removed from the tooltip only.
    texts.description = std::u16string(trimmed(text.substr(0, firstBreak)));
    if (firstBreak == std::u16string_view::npos)
        return texts;
    const std::u16string_view rest = text.substr(firstBreak + 1);
    texts.tooltip = tooltipLineText(rest.substr(0, rest.find(u'\n')));
    return texts;
}

RibbonElementTexts loadRibbonElementTexts(std::uint32_t commandId)
{
    if (commandId == 0 || commandId == 0xFFFFFFFFu)
        return {};
    // The buffer lives on the stack, which is fine because splitCommandString returns strings of
    // its own.
    char16_t buffer[kCommandStringCapacity];
    const char16_t* text = loadLocalizedStringBuffer(commandId, buffer, kCommandStringCapacity, nullptr);
    if (!text || !*text)
        return {};
    return splitCommandString(text);
}

void reloadRibbonElementTexts(RibbonTooltipElement& element)
{
    // These ids are tested here as well as in the loader: the loader would answer with empty
    // texts, and those would overwrite the ones the element has.
    if (!element.textsFromCommand || element.commandId == 0 || element.commandId == 0xFFFFFFFFu)
        return;
    element.texts = loadRibbonElementTexts(element.commandId);
}

RibbonTooltipAnswer answerRibbonTooltip(const RibbonTooltipRequest& request)
{
    RibbonTooltipAnswer answer;
    if (!request.tooltipsEnabled) {
        // Handled without setting `show`: the request is used up and no text is supplied. The next
        // test leaves `handled` unset instead.
        answer.handled = true;
        return answer;
    }
    if (!request.hasTooltipWindow || !request.fromTooltipWindow || request.popupMenuActive)
        return answer;
    answer.handled = true;
    if (!request.hit)
        return answer;
    // Must come before the texts are examined, since it may replace them.
    reloadRibbonElementTexts(*request.hit);
    const RibbonElementTexts& texts = request.hit->texts;
    // With no tooltip line the description takes its place as the main text, and is then not given
    // a second time as the description.
    const bool descriptionAsText = texts.tooltip.empty();
    answer.text = descriptionAsText ? texts.description : texts.tooltip;
    if (answer.text.empty())
        return answer;
    if (request.showsDescriptions && !descriptionAsText)
        answer.description = texts.description;
    answer.show = true;
    return answer;
}

TabRowElement* ensureNotificationButton(TabRowGroup& group)
{
    const auto found = std::find_if(group.elements.begin(), group.elements.end(),
                                    [](const TabRowElement& e) { return e.commandId == kNotificationButtonId; });
    if (found != group.elements.end())
        return &*found;
    TabRowElement button;
    button.commandId = kNotificationButtonId;
    button.visible = true;
    // The icon is set before the button joins the group, so a failure leaves the group as it was.
    if (!setNotificationIcon(button, kNotificationStartIcon))
        return nullptr;
    group.elements.push_back(std::move(button));
    moveToAboutPlace(group);
    // Searched again because the move may have put the button elsewhere. Without an About element
    // it simply stays last.
    const auto placed = std::find_if(group.elements.begin(), group.elements.end(),
                                     [](const TabRowElement& e) { return e.commandId == kNotificationButtonId; });
    return &*placed;
}

bool setNotificationIcon(TabRowElement& button, std::int32_t index)
{
    // The old icon goes before the index is checked, so a negative index leaves the button with no
    // icon at all.
    button.ownedIcon.reset();
    button.imageIndex = -1;
    if (index < 0)
        return false;
    button.ownedIcon = index;
    return true;
}

bool moveToAboutPlace(TabRowGroup& group)
{
    auto& elements = group.elements;
    const auto find = [&](std::uint32_t id) {
        return std::find_if(elements.begin(), elements.end(),
                            [id](const TabRowElement& e) { return e.commandId == id; });
    };
    const auto about = find(kAboutCommandId);
    const auto button = find(kNotificationButtonId);
    if (about == elements.end() || button == elements.end())
        return false;
    // A swap, not an insertion: About, X, button becomes button, X, About, and a second call would
    // swap them back. If either is missing nothing moves.
    std::iter_swap(about, button);
    return true;
}

bool removeNotificationButton(TabRowGroup& group, TabRowTracking& tracking)
{
    auto& elements = group.elements;
    const auto button = std::find_if(elements.begin(), elements.end(),
                                     [](const TabRowElement& e) { return e.commandId == kNotificationButtonId; });
    if (button == elements.end())
        return false;
    // The position is worked out before the erase, which invalidates the iterator, and both
    // tracked indexes are shifted to match the shorter vector.
    const auto removed = static_cast<std::int32_t>(button - elements.begin());
    tracking.highlighted = shiftAfterRemoval(tracking.highlighted, removed);
    tracking.pressed = shiftAfterRemoval(tracking.pressed, removed);
    elements.erase(button);
    return true;
}

bool showNewestNotification(TabRowGroup& group, TabRowTracking& tracking, const NewestNotification* newest)
{
    // No notification means no button; having none to remove is a success too.
    if (!newest) {
        (void)removeNotificationButton(group, tracking);
        return true;
    }
    TabRowElement* button = ensureNotificationButton(group);
    if (!button)
        return false;
    button->text = newest->text;
    return setNotificationIcon(*button, newest->iconIndex);
}

void applyRibbonTexts(IStringTable* ribbonTable, RibbonTextBar& bar, std::uint32_t& labelCounter)
{
    // Without a table neither the labels nor the counter change.
    if (!ribbonTable)
        return;
    relabelCategory(ribbonTable, bar.mainCategory, u"main", ribbonTable->GetText(u"main"), labelCounter);
    for (std::size_t i = 0; i < bar.categories.size(); ++i) {
        RibbonTextCategory& category = bar.categories[i];
        // Categories without a resource id are keyed by their position among all categories, so
        // one at index 2 is "category2" even when the two before it have ids.
        const std::u16string key = category.resourceId ? decimalKey(category.resourceId)
                                                       : numberedKey("category", static_cast<std::uint32_t>(i));
        const char16_t* text = category.resourceId ? ribbonTable->GetTextById(category.resourceId)
                                                   : ribbonTable->GetText(key.c_str());
        relabelCategory(ribbonTable, category, key, text, labelCounter);
    }
}

} // namespace vm
