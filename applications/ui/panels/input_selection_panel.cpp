/*
 * Shows one or more selected inputs as a group of settings panels over one shared value store,
 * with a header naming them. build() brings the stack in line with what wantedPanels() allows by
 * keeping, removing or creating panels. built_ ties the steps together: a new selection or a
 * reload event clears it, and the next drawHeader() or settingsStackHeader() builds again. The
 * same content serves a page view through the PanelView methods and the settings stack through
 * openInputPanels(). The factory for single images takes its services from a slot that is filled
 * at registration.
 */
#include "applications/ui/panels/input_selection_panel.h"

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/component/component.h"
#include "applications/ui/image_index_step.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/panels/content_services_slot.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/selection_input_kind.h"
#include "applications/ui/panels/settings_stack_panels.h"

namespace vm {

namespace {

constexpr std::uint32_t kSingleInputText = 4741;
constexpr std::uint32_t kNothingText = 4745;
constexpr std::uint32_t kCountText = 4728;
constexpr std::size_t kHeaderNames = 5;
constexpr std::int32_t kPageStep = 20;

std::u16string fileNameOf(const char16_t* path)
{
    const std::u16string text = path ? path : u"";
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? text : text.substr(cut + 1);
}

// A string resource expanded with one argument, or `fallback` expanded by
// hand when the table lacks it.
std::u16string expand(std::uint32_t id, const char* name, std::uint32_t type, const void* value,
                      std::u16string fallback)
{
    const MessageArgument argument{name, type, value};
    StringHolder out;
    // A null value means a text without arguments; the count of 0 then keeps `argument` from being
    // read.
    if (const char16_t* text = formatMessageTemplate(id, value ? 1 : 0, &argument, out))
        return text;
    return fallback;
}

std::u16string countText(std::uint32_t count)
{
    const std::string digits = std::to_string(count);
    return expand(kCountText, "count", static_cast<std::uint32_t>(TemplateValueType::UInt32), &count,
                  std::u16string(digits.begin(), digits.end()) + u" inputs");
}

std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> ids;
    if (!set)
        return ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    return ids;
}

ISfmPipeline* frontEndOf(const AppServices& services)
{
    return services.stores ? services.stores->sfmPipeline() : nullptr;
}

} // namespace

std::u16string inputPanelsHeader(const std::vector<std::u16string>& names)
{
    // With the fallback texts, one name gives Input 'a.jpg' and two give 2 inputs, "a.jpg",
    // "b.jpg". From six names on, the list stops after the fifth and ends in a comma and three
    // dots outside the quotes.
    if (names.size() == 1)
        return expand(kSingleInputText, "name", static_cast<std::uint32_t>(TemplateValueType::WideText),
                      names[0].c_str(), u"Input '" + names[0] + u"'");
    std::u16string text = countText(static_cast<std::uint32_t>(names.size()));
    text += u", \"";
    for (std::size_t i = 0; i < names.size() && i < kHeaderNames; ++i) {
        if (i)
            text += u"\", \"";
        text += names[i];
    }
    text += names.size() <= kHeaderNames ? u"\"" : u"\", ...";
    return text;
}

void drawInputPanelsHeader(IPaintContext& paint, const PaintRect& header, std::int32_t scrollY,
                           const std::u16string& text)
{
    PaintRect area = header;
    area.left = kInputPanelsHeaderLeft;
    area.top = kInputPanelsHeaderTop - scrollY;
    paint.setTextColour(kInputPanelsHeaderText);
    paint.drawText(area, text, PaintTextAlign::Left);
}

void settleBuiltPanels(PanelStack& stack, HRESULT built)
{
    // A build can fail with some panels already added, so the stack is emptied rather than left
    // showing half a group.
    if (FAILED(built))
        stack.clearPanelStack();
    else
        stack.layoutPanelStack();
}

HRESULT InputSelectionPanel::init(const AppServices& services, ICameraSet* inputs)
{
    if (!inputs || inputs->count() != 1)
        return E_UNEXPECTED;
    return initMany(services, inputs);
}

HRESULT InputSelectionPanel::initMany(const AppServices& services, ICameraSet* inputs)
{
    if (!inputs)
        return E_INVALIDARG;
    services_ = services;
    setSelection(inputs);
    // No panel is made here: the cleared flag leaves that to the next paint or header request.
    built_ = false;
    return S_OK;
}

HRESULT InputSelectionPanel::refresh()
{
    if (!valueSource())
        return E_UNEXPECTED;
    return SelectionToolBase::refresh();
}

HRESULT InputSelectionPanel::wantedPanels(IComponentEntry* component, bool wanted[kInputPanelCount])
{
    for (std::uint32_t i = 0; i < kInputPanelCount; ++i)
        wanted[i] = true;
    ISfmPipeline* frontEnd = frontEndOf(services_);
    const std::vector<std::uint32_t> ids = idsOf(selection());
    if (!ids.empty() && !frontEnd)
        return E_FAIL;
    for (std::uint32_t id : ids) {
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(id, input.put()));
        GUID kind{};
        // One laser scan in the selection is enough to drop the editor panel for the whole set, so
        // the search ends there. An input that is null or cannot tell its class leaves the panel
        // wanted.
        if (input && SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanInputKindId) {
            wanted[static_cast<std::uint32_t>(InputPanel::Editor)] = false;
            break;
        }
    }
    bool registered = component != nullptr;
    Holder<IComponent> object;
    if (registered)
        registered = SUCCEEDED(component->getComponent(object.put())) && object;
    // The registration panel needs a readable component that holds a camera for every input: of
    // three inputs, a miss on the second ends the loop and drops the panel. With an empty set the
    // loop does not run and the component alone decides.
    for (std::size_t i = 0; registered && i < ids.size(); ++i)
        registered = SUCCEEDED(findCameraByInputId(object.get(), ids[i], nullptr, nullptr));
    wanted[static_cast<std::uint32_t>(InputPanel::Registration)] = registered;
    return S_OK;
}

HRESULT InputSelectionPanel::build(PanelStack& stack)
{
    // Set before the work and not after it, so that a failing build is not tried again at every
    // paint; it waits until something clears the flag.
    built_ = true;
    Holder<IComponentEntry> component;
    if (services_.components)
        (void)services_.components->getComponent(-1, component.put());
    VM_RETURN_IF_FAILED(setTarget(selection(), component.get()));
    Holder<IPropertySet> values;
    VM_RETURN_IF_FAILED(getValueSource(values.put()));
    bool wanted[kInputPanelCount];
    VM_RETURN_IF_FAILED(wantedPanels(component.get(), wanted));
    for (std::uint32_t i = 0; i < kInputPanelCount; ++i) {
        const InputPanelInfo& info = inputPanelInfo(static_cast<InputPanel>(i));
        // The title id finds the panel and the listener tells whose it is. The listener is
        // compared as an IPanelListener pointer, since in a class with several bases the address
        // of one base can differ from the object's.
        std::int32_t index = stack.findPanelById(static_cast<std::int32_t>(info.titleId));
        // A panel of that title made by another owner goes.
        if (index >= 0 && stack.getPanelAt(index) &&
            stack.getPanelAt(index)->getListener() != static_cast<IPanelListener*>(this)) {
            (void)stack.removePanelAt(index);
            // From here on the panel counts as absent, so a wanted one is made afresh with this
            // object as its listener.
            index = -1;
        }
        // Four cases follow: present and wanted re-reads its rows in place, present but unwanted
        // is removed, absent but wanted is created, and absent and unwanted needs nothing.
        if (index >= 0 && wanted[i]) {
            if (IStackPanel* panel = stack.getPanelAt(index))
                (void)panel->refreshKey(nullptr);
        } else if (index >= 0) {
            (void)stack.removePanelAt(index);
        } else if (wanted[i]) {
            // A panel that cannot be made is left out.
            (void)stack.createAndAddSettingsPanel(services_, info.name, info.titleId, info.flags, info.rows,
                                                  values.get(), this, GUID{}, false);
        }
    }
    return S_OK;
}

HRESULT InputSelectionPanel::headerText(std::u16string& out) const
{
    ICameraSet* inputs = selection();
    // No set and an empty set differ: the first reads "Nothing to view", the second goes on to a
    // count of 0.
    if (!inputs) {
        out = expand(kNothingText, nullptr, 0, nullptr, u"Nothing to view");
        return S_OK;
    }
    ISfmPipeline* frontEnd = frontEndOf(services_);
    if (!frontEnd)
        return E_FAIL;
    const std::vector<std::uint32_t> ids = idsOf(inputs);
    if (ids.size() == 1 && ids[0] >= frontEnd->getInputCount())
        return E_INVALIDARG;
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Names past the fifth are not printed, so empty entries stand in for them and keep the
        // count right: 200 inputs cost five lookups, not 200.
        if (i >= kHeaderNames && ids.size() > 1) {
            names.emplace_back();
            continue;
        }
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(ids[i], input.put()));
        if (!input)
            return E_FAIL;
        names.push_back(fileNameOf(input->getPath()));
    }
    out = inputPanelsHeader(names);
    return S_OK;
}

HRESULT InputSelectionPanel::drawHeader(PanelStack& stack, IPaintContext& paint, const PaintRect& header,
                                        std::int32_t scrollY)
{
    // The panels are built at the first paint after the flag was cleared. A failure leaves the
    // stack empty but does not keep the header from being drawn.
    if (!built_)
        settleBuiltPanels(stack, build(stack));
    std::u16string text;
    VM_RETURN_IF_FAILED(headerText(text));
    drawInputPanelsHeader(paint, header, scrollY, text);
    return S_OK;
}

HRESULT InputSelectionPanel::attach(IUnknown* source)
{
    if (!source)
        return E_POINTER;
    Holder<IIdSetViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(context));
    Holder<ISelectionSet> set;
    VM_RETURN_IF_FAILED(context->getIdSet(set.put()));
    Holder<ICameraSet> inputs;
    VM_RETURN_IF_FAILED(set.queryTo(inputs));
    // Reached after every query has succeeded, so a source without a usable input set leaves the
    // present selection and its panels as they were.
    setSelection(inputs.get());
    built_ = false;
    return S_OK;
}

HRESULT InputSelectionPanel::createViewContext(IViewContext** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICameraSet> inputs(selection());
    const HRESULT hr = createImageViewContextForSet(out, inputs.detach());
    if (FAILED(hr))
        return hr;
    return *out ? S_OK : E_FAIL;
}

bool InputSelectionPanel::takeEvent(std::uint32_t code, void* data)
{
    bool stale = code == kInputPanelsEventReload;
    // For this event the pointer carries the input id itself, not an address, so it must not be
    // dereferenced. Without a selection the event concerns nothing here.
    if (code == kInputPanelsEventInput && selection())
        stale = selection()->containsId(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data)));
    if (stale)
        built_ = false;
    return stale;
}

HRESULT InputSelectionPanel::stepKey(std::uint32_t key, std::int32_t slot, bool shift, bool* handled)
{
    if (!handled)
        return E_POINTER;
    *handled = false;
    std::int32_t step = 0;
    switch (key) {
    case ImagePageKey::PageUp:
        step = -kPageStep;
        break;
    case ImagePageKey::PageDown:
        step = kPageStep;
        break;
    case ImagePageKey::Left:
        step = -1;
        break;
    case ImagePageKey::Right:
        step = 1;
        break;
    default:
        return S_OK;
    }
    ICameraSet* inputs = selection();
    ISfmPipeline* frontEnd = frontEndOf(services_);
    // Stepping is defined from a single image, so an empty or multiple selection fails here. This
    // check also makes the access to the first id below valid.
    if (!inputs || inputs->count() != 1 || !frontEnd)
        return E_FAIL;
    const std::int32_t current = static_cast<std::int32_t>(idsOf(inputs)[0]);
    if (static_cast<std::uint32_t>(current) >= frontEnd->getInputCount())
        return E_FAIL;
    const std::int32_t next = stepImageIndex(gatherImageStepInputs(services_), current, step, false, shift);
    if (next < 0)
        return E_FAIL;
    // With a slot given, the step goes to the editor in that slot and this panel keeps its
    // selection. `handled` stays false on this path, whatever the editor call returns.
    if (slot >= 0) {
        // The step led back to the same image, so no command is posted; 1 is S_FALSE, a success
        // code that differs from S_OK.
        if (next == current)
            return 1;
        return toggleEditorTool(services_, static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(slot), false);
    }
    Holder<ICameraSet> moved;
    // A fresh set replaces the old one instead of changing it, so others who hold the old set keep
    // what they had.
    VM_RETURN_IF_FAILED(createSingleIdSet(moved.put(), static_cast<std::uint32_t>(next)));
    setSelection(moved.get());
    (void)refresh();
    // Announced after the refill: a listener that read the store any earlier would still find the
    // values of the previous image.
    if (valueSource())
        (void)postSettingsStoreChanged(services_, valueSource());
    // The new image may want other panels, for example no editor panel for a laser scan, so the
    // group is worked out again at the next paint.
    built_ = false;
    *handled = true;
    return S_OK;
}

HRESULT InputSelectionPanel::fillPanelStack(PanelView& view) { return build(view.stack()); }

HRESULT InputSelectionPanel::paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client,
                                            std::int32_t, std::int32_t scrollY, std::int32_t, std::int32_t)
{
    return drawHeader(view.stack(), paint, client, scrollY);
}

HRESULT InputSelectionPanel::showObject(IUnknown* object, PanelView&) { return attach(object); }

HRESULT InputSelectionPanel::getShownObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    Holder<IViewContext> context;
    VM_RETURN_IF_FAILED(createViewContext(context.put()));
    *out = Holder<IUnknown>(context.get()).detach();
    return S_OK;
}

HRESULT InputSelectionPanel::onAppEvent(PanelView& view, std::uint32_t code, void* data)
{
    if (takeEvent(code, data))
        (void)view.refresh();
    return S_OK;
}

HRESULT InputSelectionPanel::onKey(std::uint32_t key, std::uint32_t, std::uint32_t keyFlags, std::int32_t cursor,
                                   bool* handled)
{
    // `cursor` serves as the slot: a negative value moves this panel's own selection, any other
    // the editor's image.
    return stepKey(key, cursor, (keyFlags & ImagePageKey::Shift) != 0, handled);
}

HRESULT InputSelectionPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    return editRow(key, rowId);
}

HRESULT InputSelectionPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    if (takeEvent(code, data)) {
        if (redraw)
            *redraw = true;
        return S_OK;
    }
    // An edit announced its inputs: the rows show the values as they now
    // stand.
    if (code != kInputPanelsEventInputsChanged || !panel)
        return S_OK;
    // Without an id set the change is taken to concern everything; a set that shares no id with
    // the selection is ignored. With no selection the rows are read again too.
    auto* changed = static_cast<ISelectionSet*>(data);
    if (changed && selection() && !selection()->intersects(changed))
        return S_OK;
    // The four panels share one value source: the first to hear re-reads it.
    if (SUCCEEDED(refresh()) && redraw)
        *redraw = true;
    (void)panel->refreshKey(nullptr);
    return S_OK;
}

bool InputSelectionPanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT createInputSelectionPanel(InputSelectionPanel** out, const AppServices& services, ICameraSet* inputs)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<InputSelectionPanel> made;
    VM_RETURN_IF_FAILED((createObject<InputSelectionPanel, InputSelectionPanel>(made.put())));
    // Unlike init(), this takes a set of any size, also an empty one; a null set is refused.
    VM_RETURN_IF_FAILED(made->initMany(services, inputs));
    *out = made.detach();
    return S_OK;
}

namespace {

// Holds the services between registration and use: the factory function below receives nothing but
// a place for its result and the images, so it has no other way to reach them.
ContentServicesSlot& contentServices()
{
    static ContentServicesSlot services;
    return services;
}

} // namespace

HRESULT createSingleInputContent(IListContent** out, ICameraSet* images)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const AppServices services = contentServices().get();
    Holder<InputSelectionPanel> made;
    VM_RETURN_IF_FAILED((createObject<InputSelectionPanel, InputSelectionPanel>(made.put())));
    VM_RETURN_IF_FAILED(made->init(services, images));
    *out = Holder<IListContent>(static_cast<IListContent*>(made.get())).detach();
    return S_OK;
}

void registerInputSelectionContent(const AppServices& services)
{
    // The services go in before the factory is known, so the factory cannot be called while the
    // slot is still empty.
    contentServices().set(services);
    registerImageContentFactory(&ImageContentFactories::singleImageContent, &createSingleInputContent);
}

void unregisterInputSelectionContent()
{
    contentServices().set(AppServices{});
    unregisterImageContentFactory(&ImageContentFactories::singleImageContent, &createSingleInputContent);
}

HRESULT openInputPanels(const AppServices& services, const std::vector<std::uint32_t>& ids)
{
    if (ids.empty())
        return E_INVALIDARG;
    auto* stack = dynamic_cast<SettingsStackPanels*>(panelHost());
    if (!stack)
        return E_UNEXPECTED;
    Holder<ICameraSet> inputs;
    VM_RETURN_IF_FAILED(createIdSetFrom(inputs.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
    // The panels shown for other inputs take the new ones.
    Holder<InputSelectionPanel> content;
    Holder<IPanelPageContent> shown;
    if (stack->stackContent() && SUCCEEDED(Holder<IUnknown>(stack->stackContent()).queryTo(shown)) && shown)
        content.retain(dynamic_cast<InputSelectionPanel*>(shown.get()));
    // Content of this class that is already shown is used again, so its panels keep their listener
    // and build() can refresh them in place. Any other content fails the cast and leaves `content`
    // empty.
    if (content) {
        content->setSelection(inputs.get());
        content->invalidate();
    } else {
        VM_RETURN_IF_FAILED(createInputSelectionPanel(content.put(), services, inputs.get()));
        // The stack shows one content under its header: what another
        // content opened there goes.
        stack->stack().clearPanelStack();
    }
    const HRESULT built = content->build(stack->stack());
    // The stack is emptied on failure and the content is not installed, so no partly built group
    // stays behind.
    if (FAILED(built)) {
        stack->stack().clearPanelStack();
        return built;
    }
    stack->setStackContent(static_cast<IListContent*>(content.get()));
    PanelStackMetrics metrics = stack->stack().metrics();
    // Leaves room above the first panel for the header; settingsStackHeader() sets the margin back
    // to 0 when the content goes.
    metrics.topMargin = kInputPanelsStackTop;
    stack->stack().setMetrics(metrics);
    stack->showStackPanels();
    return S_OK;
}

HRESULT settingsStackHeader(SettingsStackPanels& stack, std::u16string& out)
{
    out.clear();
    Holder<IPanelPageContent> shown;
    if (!stack.stackContent() || FAILED(Holder<IUnknown>(stack.stackContent()).queryTo(shown)) || !shown)
        return S_FALSE;
    auto* content = dynamic_cast<InputSelectionPanel*>(shown.get());
    if (!content)
        return S_FALSE;
    PanelStack& panels = stack.stack();
    bool owns = false;
    for (std::int32_t i = 0; i < panels.panelCount() && !owns; ++i)
        owns = panels.getPanelAt(i)->getListener() == static_cast<IPanelListener*>(content);
    // A built content that no panel listens to any more has lost the stack to someone else, so it
    // is let go and the header room closes. The test for built() matters: a content still waiting
    // for its build has no panels yet either and must stay.
    if (!owns && content->built()) {
        stack.setStackContent(nullptr);
        PanelStackMetrics metrics = panels.metrics();
        metrics.topMargin = 0;
        panels.setMetrics(metrics);
        panels.layoutPanelStack();
        return S_FALSE;
    }
    // A failed build empties the stack but leaves the content marked as built, so the next call
    // finds it without panels and lets it go through the branch above.
    if (!content->built()) {
        if (FAILED(content->build(panels)))
            panels.clearPanelStack();
        else
            panels.layoutPanelStack();
    }
    VM_RETURN_IF_FAILED(content->headerText(out));
    return S_OK;
}

} // namespace vm
