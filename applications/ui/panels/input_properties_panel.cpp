/*
 * Feeds a settings panel with the merged values and the title of a set of inputs, and answers its
 * events. Values flow from the shown set, either the process-wide slot or the panel's own target,
 * through refresh() into the base's value store. Edits go the other way: onRowChanged() makes the
 * shown set the base's selection, then calls editRow(). following_ decides which set counts, and
 * pin() turns a following panel into one with its own target. showInputProperties() fills the slot
 * by creating a following panel and then posts its opening.
 */
#include "applications/ui/panels/input_properties_panel.h"

#include "applications/app/context/context_interfaces.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/component/component.h"
#include "applications/ui/panels/current_panel_set.h"
#include "applications/ui/panels/input_properties_binding.h"
#include "applications/ui/panels/input_selection_rows.h"
#include "applications/ui/panels/settings_stack_panels.h"

namespace vm {

namespace {

constexpr std::uint32_t kNoSetTitle = 4727;
constexpr std::uint32_t kCountTitle = 4728;
constexpr std::uint32_t kFollowingOne = 4735;
constexpr std::uint32_t kFollowingMany = 4736;
constexpr std::uint32_t kFollowingNone = 4737;
constexpr std::size_t kTitleNames = 5;

// The application's input selection: the set a following panel shows.
// Main thread only.
Holder<ICameraSet>& globalSelection()
{
    static Holder<ICameraSet> slot;
    return slot;
}

std::u16string digitsOf(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string countTemplate(std::uint32_t id, std::uint32_t count, std::u16string fallback)
{
    const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::UInt32), &count};
    StringHolder out;
    if (const char16_t* text = formatMessageTemplate(id, 1, &argument, out))
        return text;
    return fallback;
}

std::u16string plainString(std::uint32_t id, const char16_t* fallback)
{
    StringHolder out;
    if (const char16_t* text = formatMessageTemplate(id, 0, nullptr, out))
        return text;
    return fallback;
}

std::u16string fileNameOf(const char16_t* path)
{
    const std::u16string text = path ? path : u"";
    // Cuts at the last separator of either kind: "D:\set/a.jpg" gives "a.jpg". A path without one
    // stays whole, and one that ends in a separator gives an empty name.
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? text : text.substr(cut + 1);
}

std::u16string textOf(IString* text)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, static_cast<std::size_t>(text->GetLength()));
}

} // namespace

HRESULT getGlobalInputSelection(ICameraSet** out) { return copyCurrentPanelSet(globalSelection(), out); }

void setGlobalInputSelection(const AppServices& services, ICameraSet* inputs)
{
    replaceCurrentPanelSet(globalSelection(), inputs, services, kInputSelectionChangedEvent);
}

std::u16string ownInputsTitle(const std::vector<std::u16string>& names, bool hasSet)
{
    if (!hasSet)
        return plainString(kNoSetTitle, u"Selected input");
    if (names.size() == 1)
        return names[0];
    // With the fallback texts, six names a to f give "6 inputs, a, b, c, d, e, ...", and an
    // existing but empty set gives "0 inputs".
    const auto count = static_cast<std::uint32_t>(names.size());
    std::u16string text = countTemplate(kCountTitle, count, digitsOf(count) + u" inputs");
    for (std::size_t i = 0; i < names.size() && i < kTitleNames; ++i)
        text += u", " + names[i];
    if (names.size() > kTitleNames)
        text += u", ...";
    return text;
}

std::u16string followingInputsTitle(std::int64_t count)
{
    // Zero differs from no selection: an empty set reaches the count template and, with the
    // fallback, reads "Selected 0 inputs".
    if (count < 0)
        return plainString(kFollowingNone, u"Selected input(s)");
    if (count == 1)
        return plainString(kFollowingOne, u"Selected input");
    const auto n = static_cast<std::uint32_t>(count);
    return countTemplate(kFollowingMany, n, u"Selected " + digitsOf(n) + u" inputs");
}

HRESULT InputPropertiesPanel::init(const AppServices& services, ICameraSet* inputs, IComponentEntry* component,
                                   bool follow)
{
    services_ = services;
    following_ = follow;
    // `component` is not used here: a following panel is bound to none and looks up the current
    // one when it needs it. The slot is filled before the target is set, because the shown inputs
    // are read from it.
    if (follow) {
        setGlobalInputSelection(services, inputs);
        return setTarget(nullptr, nullptr);
    }
    return setTarget(inputs, component);
}

Holder<ICameraSet> InputPropertiesPanel::shownInputs() const
{
    Holder<ICameraSet> shown;
    if (following_)
        (void)getGlobalInputSelection(shown.put());
    else
        shown.retain(selection());
    return shown;
}

Holder<IComponentEntry> InputPropertiesPanel::shownComponent() const
{
    Holder<IComponentEntry> entry;
    if (component())
        entry.retain(component());
    else if (services_.components && FAILED(services_.components->getComponent(-1, entry.put())))
        entry.reset();
    return entry;
}

HRESULT InputPropertiesPanel::refresh()
{
    IPropertySet* values = valueSource();
    if (!values)
        return E_FAIL;
    Holder<ICameraSet> shown = shownInputs();
    // Copies the slot's set into the base's selection, which rowTable() and the row edits work
    // from.
    if (following_)
        setSelection(shown.get());
    Holder<IComponentEntry> entry = shownComponent();
    Holder<IComponent> component;
    // An unreadable component counts as none, so the inputs' own values still show and "aligIsReg"
    // becomes false.
    if (entry && FAILED(entry->getComponent(component.put())))
        component.reset();
    return fillInputAlignmentSet(inputFillSources(services_), shown.get(), component.get(), values);
}

HRESULT InputPropertiesPanel::title(std::u16string& out)
{
    Holder<ICameraSet> shown = shownInputs();
    if (following_) {
        out = followingInputsTitle(shown ? static_cast<std::int64_t>(shown->count()) : -1);
        return S_OK;
    }
    std::vector<std::u16string> names;
    if (shown) {
        ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
        if (!frontEnd)
            return E_UNEXPECTED;
        IdSetIterator it;
        for (shown->begin(it); it.node; it.table->next(it)) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(it.node->key, input.put()));
            if (!input)
                return E_FAIL;
            names.push_back(fileNameOf(input->getPath()));
        }
    }
    std::u16string text = ownInputsTitle(names, shown != nullptr);
    if (IComponentEntry* entry = component()) {
        Holder<IString> name;
        if (FAILED(entry->getName(name.put()))) {
            // The placeholder goes out together with a failure, so refreshTitle(), which accepts
            // nothing but S_OK, leaves the panel's name as it is.
            out = u"???";
            return E_UNEXPECTED;
        }
        text = textOf(name.get()) + u"\\" + text;
    }
    out = std::move(text);
    return S_OK;
}

const SettingsRowTable* InputPropertiesPanel::rowTable() const
{
    // A fill leaves the shown set as the base's selection.
    return rowGroup(inputPropertiesRowGroups());
}

HRESULT InputPropertiesPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT InputPropertiesPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    Holder<ICameraSet> shown = shownInputs();
    setSelection(shown.get());
    return editRow(key, rowId);
}

void InputPropertiesPanel::refreshTitle(IStackPanel* panel)
{
    std::u16string text;
    if (panel && title(text) == S_OK)
        (void)panel->setNameText(text.c_str());
}

HRESULT InputPropertiesPanel::refill(IStackPanel* panel, bool* redraw)
{
    // The store is filled before the rows are told to read it again. A failed fill does not stop
    // that; its code is returned at the end. Without a panel, filling the store is the whole job.
    const HRESULT filled = refresh();
    if (panel && !(panel->getFlags() & kPanelPinStyle)) {
        refreshTitle(panel);
        if (redraw)
            *redraw = true;
    }
    // Every row reads its value again.
    if (panel)
        (void)panel->refreshKey(nullptr);
    return filled;
}

HRESULT InputPropertiesPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    switch (code) {
    case kInputPropertiesInputChanged: {
        Holder<ICameraSet> shown = shownInputs();
        // The data is read as an id set. Without one, or when no set is shown, the panel refills
        // as if it were affected; a set that shares no id with the shown one is ignored.
        auto* changed = static_cast<ISelectionSet*>(data);
        if (!changed || !shown || shown->intersects(changed))
            return refill(panel, redraw);
        return S_OK;
    }
    case kInputPropertiesTitleStale:
        // The new title is set even while the pin button is there, which refill() would not do.
        // The null panel below then limits refill() to the value store.
        refreshTitle(panel);
        if (redraw)
            *redraw = true;
        return refill(nullptr, nullptr);
    case kInputPropertiesCurrentComponent:
        return component() ? S_OK : refill(panel, redraw);
    case kInputPropertiesComponentRemoved:
        return closeIfComponentGone(panel);
    case kInputPropertiesComponentChanged: {
        Holder<IComponentEntry> entry = shownComponent();
        const auto* index = static_cast<const std::int32_t*>(data);
        // The data points to a component index: a panel showing component 2 answers for 2 and
        // ignores 3.
        if (!entry || !index || !services_.components || services_.components->indexOfComponent(entry.get()) != *index)
            return S_OK;
        if (redraw)
            *redraw = true;
        return refill(nullptr, nullptr);
    }
    default:
        return S_OK;
    }
}

bool InputPropertiesPanel::componentGone() const
{
    // Without a component list nothing can be decided, so the panel stays. A bound component is
    // gone once the list has no index for it; an unbound panel loses its ground when there is no
    // current component.
    if (!services_.components)
        return false;
    if (component())
        return services_.components->indexOfComponent(component()) < 0;
    Holder<IComponentEntry> current;
    return FAILED(services_.components->getComponent(-1, current.put())) || !current;
}

HRESULT InputPropertiesPanel::closeIfComponentGone(IStackPanel* panel)
{
    // Once closePosted_ is set, another removal event posts no second close while the first still
    // waits in the queue.
    if (!panel || closePosted_ || !services_.queues || !componentGone())
        return S_OK;
    return postSettingsPanelClose(services_, panel, closePosted_);
}

void InputPropertiesPanel::pin(IStackPanel* panel)
{
    Holder<ICameraSet> current;
    (void)getGlobalInputSelection(current.put());
    if (following_) {
        // The order matters: the set is already held in `current`, following_ is cleared so that
        // the own target counts from here on, and the slot is emptied last. Emptying it earlier
        // would announce a change while this panel still showed the slot.
        following_ = false;
        Holder<IComponentEntry> entry = shownComponent();
        setTarget(current.get(), entry.get());
        setGlobalInputSelection(services_, nullptr);
    } else {
        (void)setTarget(current.get(), component());
    }
    if (panel) {
        refreshTitle(panel);
        panel->setFlags(panel->getFlags() & ~kPanelPinStyle);
    }
}

bool InputPropertiesPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // Closing a following panel also gives up the application's selection; closing one with its
    // own set leaves the selection alone.
    if (button == kPanelPinButton)
        pin(panel);
    else if (button == kPanelCloseButton && following_)
        setGlobalInputSelection(services_, nullptr);
    return false;
}

HRESULT createInputPropertiesPanel(InputPropertiesPanel** out, const AppServices& services, ICameraSet* inputs,
                                   IComponentEntry* component, bool follow)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<InputPropertiesPanel> panel(new (std::nothrow) InputPropertiesPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    const HRESULT filled = panel->init(services, inputs, component, follow);
    // A failed fill is tolerated as long as the value store exists: the panel is handed out and a
    // later event can fill it. Without a store the failure is returned.
    if (FAILED(filled) && !panel->valueSource())
        return filled;
    *out = panel.detach();
    return S_OK;
}

HRESULT showInputProperties(const AppServices& services, ICameraSet* inputs, IComponentEntry* component)
{
    if (!inputs || inputs->count() == 0)
        return hideInputProperties(services);
    // Checked before the panel is made, because making it already replaces the application's
    // selection.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<InputPropertiesPanel> panel;
    VM_RETURN_IF_FAILED(createInputPropertiesPanel(panel.put(), services, inputs, component, true));
    std::u16string title;
    VM_RETURN_IF_FAILED(panel->title(title));
    return postOpenPanelByName(services, title.c_str(), kInputPropertiesPanelKind, panel.get());
}

HRESULT hideInputProperties(const AppServices& services)
{
    setGlobalInputSelection(services, nullptr);
    return closeSettingsPanelByIdentity(kInputPropertiesPanelKind);
}

} // namespace vm
