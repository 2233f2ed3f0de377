#include "applications/frame/tree/component_tree_item.h"

#include "applications/app/jobs/common/delete_commands.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm {
namespace {

// The message id for the plain row that replaces the camera poses list; the literal "Camera poses"
// is used when the lookup gives no text.
inline constexpr std::uint32_t kCameraPosesText = 7724;
// The click mode that selects nothing (a click that only focuses).
inline constexpr std::int32_t kTreeClickFocusOnly = 1;
// Where the name column's icons and the value text end: this far inside
// the column's right edge.
inline constexpr std::int32_t kColumnInset = 4;
// The mark fills the last two pixels before the divider, while the name cells end four pixels
// before it, so the two never overlap. With the divider at 200 the mark spans 198 to 200 and the
// cells end at 196.
inline constexpr std::int32_t kMarkWidth = 2;
inline constexpr std::int32_t kMarkHeight = 10;
inline constexpr std::int32_t kMarkInset = 2;

// std::to_string yields only ASCII digits here, so widening each char to a char16_t gives the
// right text.
std::u16string toText(std::uint32_t value)
{
    std::u16string text;
    const std::string digits = std::to_string(value);
    text.assign(digits.begin(), digits.end());
    return text;
}

// The identity of an object, for matching: its IUnknown.
IUnknown* identityOf(IUnknown* object)
{
    // Null stays null, and callers rely on that to tell "no document" from a document.
    if (!object)
        return nullptr;
    Holder<IUnknown> unknown;
    // An object that does not answer IUnknown is represented by its own pointer, so matching still
    // has a key for it.
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put()))) || !unknown)
        return object;
    // The reference taken here is dropped on return, so the result is borrowed: it is good only
    // while something else holds the object. It is meant for comparing and for map keys within one
    // operation.
    return unknown.get();
}

// Returns the identity of the shown document, or null when the item is null, does not answer the
// Row interface or shows nothing. The null result doubles as the test of a row's kind in
// OldChildren::isKind and in the indexing of old rows.
template <class Row>
IUnknown* documentOfRow(ITreeItem* item)
{
    Holder<Row> row;
    if (!item || FAILED(item->QueryInterface(iidOf<Row>(), reinterpret_cast<void**>(row.put()))) || !row)
        return nullptr;
    return identityOf(row->shownDocument());
}

// The model a model row shows; the row keeps it alive.
template <>
IUnknown* documentOfRow<IModelTreeItem>(ITreeItem* item)
{
    Holder<IModelTreeItem> row;
    if (!item || FAILED(item->QueryInterface(iidOf<IModelTreeItem>(), reinterpret_cast<void**>(row.put()))) || !row)
        return nullptr;
    Holder<IModelDocument> model;
    if (FAILED(row->getItemModel(model.put())) || !model)
        return nullptr;
    return identityOf(model.get());
}

// A named row that shows one document.
template <class Row>
class NamedDocumentRow final : public TreeItemObject<NamedDocumentRow<Row>, TreeItemBase, Row> {
public:
    // An empty or null text gives an empty name rather than a failure; any result of setString
    // other than S_OK is reported as E_OUTOFMEMORY.
    HRESULT init(const char16_t* text, IUnknown* document)
    {
        document_.retain(document);
        return setString(name_, text ? text : u"") == S_OK ? S_OK : E_OUTOFMEMORY;
    }
    // Borrowed from document_. These methods carry no `override` because one template serves both
    // row interfaces, and IOrthoTreeRow declares only this one.
    IUnknown* shownDocument() { return document_.get(); }
    // As a model row: the document it stands for.
    bool isForModel(IUnknown* model) { return model && identityOf(model) == identityOf(document_.get()); }
    // On success the caller owns the reference that QueryInterface adds. A row without a document
    // answers E_FAIL, which documentOfRow turns into null, so such a row is never indexed for
    // reuse.
    HRESULT getItemModel(IModelDocument** out)
    {
        if (!out)
            return E_POINTER;
        if (!document_)
            return E_FAIL;
        return document_->QueryInterface(iidOf<IModelDocument>(), reinterpret_cast<void**>(out));
    }
    bool isModelShown() { return false; }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        drawItemName(context, x, y, line, stringText(name_));
    }
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}

private:
    StringHolder name_;
    Holder<IUnknown> document_;
};

// "Delete Component" for an entry rather than an index: the index is the
// one the entry has when the command runs.
class DeleteEntryCommand final : public UndoableCommandObject<DeleteEntryCommand> {
public:
    // Keeps its own copy of the services and a reference to the entry, since the command may run
    // after a countdown, when the row that made it could be gone.
    HRESULT init(const AppServices& services, IComponentEntry* entry)
    {
        if (!entry || !services.components)
            return E_INVALIDARG;
        services_ = services;
        entry_.retain(entry);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Dropping the previous inner command first means that a run which finds no entry leaves
        // nothing behind, and Undo and Redo then answer S_FALSE instead of acting on an older
        // deletion.
        inner_.reset();
        // The index is looked up at this late moment because the list can change between the click
        // and the run. An entry that was at 3 when clicked is at 2 once an earlier one has gone,
        // and 2 is what gets deleted.
        const std::int32_t index = services_.components->indexOfComponent(entry_.get());
        if (index < 0)
            return S_FALSE;
        VM_RETURN_IF_FAILED(createDeleteComponentCommand(inner_.put(), services_, index));
        return inner_->Execute();
    }
    HRESULT Undo() override { return inner_ ? inner_->Undo() : S_FALSE; }
    HRESULT Redo() override { return inner_ ? inner_->Redo() : S_FALSE; }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        return createStaticString(out, u"Delete Component");
    }

private:
    AppServices services_;
    Holder<IComponentEntry> entry_;
    Holder<IUndoableCommand> inner_;
};

// Detaches the children before the first of them goes, so that code a
// child's release reaches sees an empty list.
void clearTreeItemChildren(ITreeItem* item)
{
    // These references keep the children alive past truncateChildren; they are released when the
    // vector goes out of scope, by which time the item's list is already empty.
    std::vector<Holder<ITreeItem>> held;
    const std::int32_t count = item->getChildCount();
    try {
        held.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ITreeItem> child;
            if (SUCCEEDED(item->getChild(static_cast<std::uint32_t>(i), child.put())))
                held.push_back(std::move(child));
        }
    } catch (const std::bad_alloc&) {
        // Without memory for the holders the children are simply truncated in place. Nothing is
        // thrown on, which matters because the caller is a destructor.
        held.clear();
    }
    (void)item->truncateChildren(0);
}

} // namespace

class ComponentTreeItem final : public TreeItemObject<ComponentTreeItem, CommandTreeItem, IComponentTreeItem,
                                                      ITreeItemLineSelection, IAppEventListener> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // ITreeItemActivity and ICellRowSource are not named in the class's own base list but come
        // in through its base, so they have to be listed here along with the interfaces it adds.
        return queryInterfaces<IComponentTreeItem, ITreeItemActivity, ICellRowSource, ITreeItem, ITreeItemLineSelection,
                               IAppEventListener>(this, iid, out);
    }

    HRESULT init(std::int32_t index, const ComponentRowSetup* setup);
    ~ComponentTreeItem() override
    {
        // The entry goes first, so a child whose release reaches back to this row finds no
        // component: isForComponent answers false and getItemComponent E_FAIL.
        entry_.reset();
        clearTreeItemChildren(this);
    }

    // IComponentTreeItem
    bool isForComponent(IComponentEntry* entry) override { return entry && entry == entry_.get(); }
    HRESULT getItemComponent(IComponentEntry** out) override
    {
        if (!out)
            return E_POINTER;
        if (!entry_)
            return E_FAIL;
        *out = Holder<IComponentEntry>(entry_).detach();
        return S_OK;
    }

    // ITreeItemLineSelection: the row has no panel of its own.
    HRESULT getLineSelection(std::int32_t, std::int32_t, IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        // S_FALSE with a null result says that there is no selection, as distinct from a failure.
        return S_FALSE;
    }

    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    // ITreeItem
    void setHot(bool on) override;
    HRESULT refresh() override;
    // The row has no lines that need work ahead of painting, so setting the flag is all there is
    // to do.
    HRESULT prepareLines(std::int32_t, const PaintRect*) override
    {
        setFlags(getFlags() | kTreeItemLinesPrepared);
        return S_OK;
    }
    void onLineClicked(std::int32_t line, std::int32_t clickKind) override;
    HRESULT setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                       TreeHitInfo* hit) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;

    // ICellRowSource
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t cell) override;

private:
    struct OldChildren;

    HRESULT rebuildChildren();
    HRESULT appendPoses();
    HRESULT appendDocuments(bool models, OldChildren& old, std::size_t& p, bool& appended);
    HRESULT makeDocumentRow(bool models, IComponentItem* item, IUnknown* document, ITreeItem** out);
    HRESULT deleteOrTakeBack();
    bool isCurrent();
    std::u16string countsText();
    void drawNameCells(std::int32_t y, TreePaintContext* context);
    std::uint32_t valueCellHint(std::int32_t cell);

    const ComponentRowSetup* setup_ = nullptr;
    Holder<IComponentEntry> entry_;
    // getNameCells points its caller at these two members, so what the caller sees changes with
    // the next call and dies with the row.
    std::uint32_t nameValue_ = 0;
    std::uint8_t nameFlag_ = 0;
    // Three parallel arrays filled from slot 0 by getValueCells. Two slots are enough because it
    // adds at most the imported and the geo-referenced icon; a third icon needs larger arrays.
    std::uint32_t cellValues_[2] = {};
    std::uint8_t cellFlags_[2] = {};
    // Not handed out with the values and flags; valueCellHint reads it by the same cell index.
    std::uint32_t cellHints_[2] = {};
};

HRESULT ComponentTreeItem::init(std::int32_t index, const ComponentRowSetup* setup)
{
    // The component list is required here, which is why deleteOrTakeBack can use it later without
    // a check. The views, stores and timers are optional and are tested where they are used.
    if (!setup || !setup->services.components)
        return E_INVALIDARG;
    setup_ = setup;
    VM_RETURN_IF_FAILED(setup->services.components->getComponent(index, entry_.put()));
    // The countdown is set up only when the timer host, the event source and the queues are all
    // present; otherwise the row is still created.
    if (setup->timers && setup->services.events && setup->services.queues)
        VM_RETURN_IF_FAILED(initCountdown({setup->timers, setup->services.events.get(), setup->services.queues.get()}));
    return S_OK;
}

void ComponentTreeItem::setHot(bool on)
{
    // While a deletion is pending the hot state of the row and of its children is frozen,
    // whichever way the caller wants to switch it.
    if (isCommandPending())
        return;
    TreeItemBase::setHot(on);
    setHotOnChildren(on);
}

HRESULT ComponentTreeItem::refresh()
{
    const std::uint32_t models = entry_ ? entry_->getModelCount() : 0;
    const std::uint32_t orthos = entry_ ? entry_->getOrthoProjectionCount() : 0;
    // The extra 1 is the camera poses row: 2 models and 1 ortho need 4 children. The sum is made
    // in 64 bits so that large unsigned counts cannot wrap before the signed comparison. A hot row
    // kept for a document that has left the component makes the counts differ, so later refreshes
    // rebuild again until it is gone.
    if (static_cast<std::int64_t>(models) + orthos + 1 != getChildCount())
        setFlags(getFlags() & ~kTreeItemContentValid);
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    // Set before the rebuild, so an invalidation that arrives during it is not overwritten
    // afterwards.
    setFlags(getFlags() | kTreeItemContentValid);
    return rebuildChildren();
}

// The children before the rebuild, with the model and ortho rows indexed
// by the document they show.
struct ComponentTreeItem::OldChildren {
    // Holds every old child in its former order, poses row included, so positions here equal the
    // former child indices. The maps store those positions, and the references keep the rows alive
    // once the item's list is emptied.
    std::vector<Holder<ITreeItem>> rows;
    std::unordered_map<IUnknown*, std::size_t> models;
    std::unordered_map<IUnknown*, std::size_t> orthos;

    bool isKind(bool model, std::size_t at) const
    {
        return (model ? documentOfRow<IModelTreeItem>(rows[at].get()) : documentOfRow<IOrthoTreeRow>(rows[at].get())) !=
               nullptr;
    }
    // Here "disabled" means carrying the hot flag. Such a row is kept through a rebuild even when
    // its document is no longer listed.
    bool isDisabled(std::size_t at) const { return (rows[at]->getFlags() & kTreeItemHot) != 0; }
};

HRESULT ComponentTreeItem::rebuildChildren()
{
    const std::int32_t before = getChildCount();
    OldChildren old;
    try {
        for (std::int32_t i = 0; i < before; ++i) {
            Holder<ITreeItem> child;
            // A failure while collecting returns before anything is truncated, so the row keeps
            // its present children.
            VM_RETURN_IF_FAILED(getChild(static_cast<std::uint32_t>(i), child.put()));
            old.rows.push_back(std::move(child));
            // Child 0 is the camera poses row, which is made anew each time and never matched by
            // document.
            if (i == 0)
                continue;
            // Rows without a document enter neither map, so null is never a key. If two rows show
            // the same document, emplace keeps the first one's position.
            if (IUnknown* model = documentOfRow<IModelTreeItem>(old.rows.back().get()))
                old.models.emplace(model, static_cast<std::size_t>(i));
            else if (IUnknown* ortho = documentOfRow<IOrthoTreeRow>(old.rows.back().get()))
                old.orthos.emplace(ortho, static_cast<std::size_t>(i));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    VM_RETURN_IF_FAILED(truncateChildren(0));
    bool appended = false;
    HRESULT hr = appendPoses();
    // p is the old position handled last, starting at the poses row. It is shared by both passes,
    // so the ortho pass continues where the model pass ended.
    std::size_t p = 0;
    if (SUCCEEDED(hr)) {
        appended = true;
        hr = appendDocuments(true, old, p, appended);
    }
    if (SUCCEEDED(hr))
        hr = appendDocuments(false, old, p, appended);
    // Layout is redone even after a failure if the number of children changed, since the rows
    // added so far stay in the tree.
    if (appended || getChildCount() != before) {
        invalidateHeight();
        markLayout();
    }
    return FAILED(hr) ? hr : S_OK;
}

// A list that cannot be made leaves its named row in its place.
HRESULT ComponentTreeItem::appendPoses()
{
    Holder<ITreeItem> poses;
    if (!setup_->makePoses || FAILED(setup_->makePoses(entry_.get(), poses.put())) || !poses) {
        // Drops whatever a failing factory may have left in the holder before it is filled again.
        poses.reset();
        char16_t buffer[1024];
        const char16_t* text = messageTextById(kCameraPosesText, buffer);
        VM_RETURN_IF_FAILED(createNamedTreeItem(poses.put(), text ? text : u"Camera poses"));
    }
    return addChild(poses.get());
}

// The row of one model (ortho) showing `document`; when the factory
// cannot make it, a named row of the same document stands in, so that
// the component keeps its other children.
HRESULT ComponentTreeItem::makeDocumentRow(bool models, IComponentItem* item, IUnknown* document, ITreeItem** out)
{
    // A missing factory, a failing one and one that succeeds without a row all lead to the named
    // row below.
    const auto& make = models ? setup_->makeModel : setup_->makeOrtho;
    if (make) {
        Holder<ITreeItem> made;
        if (SUCCEEDED(make(entry_.get(), document, made.put())) && made) {
            *out = made.detach();
            return S_OK;
        }
    }
    Holder<IString> name;
    // The item may be null when the entry could not give it but the document is known from the
    // model list; the row then gets an empty name.
    if (item)
        (void)item->getItemName(name.put());
    const char16_t* text = name ? stringText(name) : nullptr;
    return models ? createNamedModelRow(out, text ? text : u"", document)
                  : createNamedOrthoRow(out, text ? text : u"", document);
}

HRESULT ComponentTreeItem::appendDocuments(bool models, OldChildren& old, std::size_t& p, bool& appended)
{
    const std::uint32_t count = models ? entry_->getModelCount() : entry_->getOrthoProjectionCount();
    auto& map = models ? old.models : old.orthos;
    // The project's entries hand out list items that are not the model
    // documents themselves; the rows show (and are matched by) the
    // documents. Other entries' items stand for their documents.
    std::vector<Holder<IModelDocument>> documents;
    // Without the list, each model falls back to the identity of its item.
    if (models && FAILED(listEntryModels(entry_.get(), documents)))
        documents.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IComponentItem> item;
        const HRESULT got = models ? entry_->getModel(i, item.put()) : entry_->getOrthoProjection(i, item.put());
        // This pointer is borrowed from `documents`, `item` or, below, `ortho`, all of which
        // outlive its use in this iteration.
        IUnknown* document = i < documents.size() ? identityOf(documents[i].get()) : identityOf(item.get());
        // An ortho item that stands for its document is matched by it.
        Holder<IOrthoDocument> ortho;
        if (!models && item &&
            SUCCEEDED(item->queryItemObject(IOrthoDocument::IID_, reinterpret_cast<void**>(ortho.put()))) && ortho)
            document = identityOf(ortho.get());
        // An item that failed is skipped only if its document is unknown too; a model known from
        // the list still gets its row.
        if (FAILED(got) && !document)
            continue;
        const auto found = map.find(document);
        if (found != map.end()) {
            const std::size_t q = found->second;
            // Hot rows lying between the last handled position and the match are put back first,
            // so they keep their place. With old rows poses, A, B (hot), C and the models now A
            // and C, A sets p to 1; C is found at 3, so B at 2 is added before C.
            for (std::size_t at = p + 1; at < q; ++at) {
                if (old.isDisabled(at))
                    VM_RETURN_IF_FAILED(addChild(old.rows[at].get()));
            }
            // The same row object goes back in, so whatever state it holds survives the rebuild.
            VM_RETURN_IF_FAILED(addChild(old.rows[q].get()));
            p = q;
            continue;
        }
        Holder<ITreeItem> row;
        VM_RETURN_IF_FAILED(makeDocumentRow(models, item.get(), document, row.put()));
        VM_RETURN_IF_FAILED(addChild(row.get()));
        appended = true;
    }
    // Handles the old rows of this kind after the last match: hot ones are kept, others dropped,
    // and p moves past both. With old rows poses, A, B, ortho O and only A still listed, p goes
    // from 1 to 2 and the loop stops at O, so the ortho pass starts at 3.
    for (std::size_t at = p + 1; at < old.rows.size() && old.isKind(models, at); ++at) {
        if (old.isDisabled(at))
            VM_RETURN_IF_FAILED(addChild(old.rows[at].get()));
        p = at;
    }
    return S_OK;
}

void ComponentTreeItem::onLineClicked(std::int32_t line, std::int32_t clickKind)
{
    // Line -1 is the row's own line, the only one on which this class draws, hits or offers cells.
    // A hot row ignores the click.
    if (line != -1 || clickKind == kTreeClickFocusOnly || (getFlags() & kTreeItemHot) || !entry_)
        return;
    if (setup_->openPanel)
        (void)setup_->openPanel(entry_.get());
    if (setup_->services.views)
        (void)setup_->services.views->postSelectScene(entry_.get());
}

HRESULT ComponentTreeItem::onAppEvent(std::uint32_t code, void* data)
{
    bool invalidated = false;
    if (code == kAppEventOrthoAdded || code == kAppEventOrthoRemoved || code == kAppEventItemsInvalidated) {
        (void)invalidate();
        invalidated = true;
    }
    bool someChildTook = false;
    // The count is read once; if a child's handler removes rows, getChild fails for the missing
    // positions and they are skipped.
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        Holder<IAppEventListener> listener;
        if (FAILED(child->QueryInterface(iidOf<IAppEventListener>(), reinterpret_cast<void**>(listener.put()))) ||
            !listener)
            continue;
        // Every event is forwarded, not just those the row itself reacts to. The first failing
        // child ends the loop, and the children after it do not see the event.
        const HRESULT hr = listener->onAppEvent(code, data);
        if (FAILED(hr))
            return hr;
        someChildTook = someChildTook || hr == S_OK;
    }
    return invalidated || someChildTook ? S_OK : S_FALSE;
}

bool ComponentTreeItem::isCurrent()
{
    if (!entry_ || !setup_->services.components)
        return false;
    Holder<IComponentEntry> current;
    return SUCCEEDED(setup_->services.components->getCurrentComponent(current.put())) && current.get() == entry_.get();
}

std::u16string ComponentTreeItem::countsText()
{
    std::uint32_t cameras = 0;
    Holder<IComponent> component;
    if (entry_ && SUCCEEDED(entry_->getComponent(component.put())) && component)
        cameras = component->getCameraCount();
    const std::uint32_t total = setup_->services.stores ? setup_->services.stores->alignmentInputCount() : 0;
    const std::uint32_t models = entry_ ? entry_->getModelCount() : 0;
    const auto u32 = static_cast<std::uint32_t>(TemplateValueType::UInt32);
    const MessageArgument arguments[] = {
        {"camCount", u32, &cameras}, {"totalCamCount", u32, &total}, {"modelCount", u32, &models}};
    // Only exactly one model selects the singular text; zero uses the plural one.
    const std::uint32_t id = models == 1 ? kComponentCountsOneModelText : kComponentCountsText;
    StringHolder text;
    // The characters are copied into the returned string before `text` releases them.
    if (const char16_t* formatted = formatMessageTemplate(id, 3, arguments, text))
        return formatted;
    // With 12 of 15 cameras and one model this gives "12/15 cams, 1 model"; with none it ends in
    // "0 models".
    std::u16string fallback = toText(cameras) + u"/" + toText(total) + u" cams, ";
    return fallback + (models == 1 ? u"1 model" : toText(models) + u" models");
}

void ComponentTreeItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                 std::int32_t line)
{
    if (line != -1 || !context || !context->paint)
        return;
    Holder<IString> name;
    if (entry_)
        (void)entry_->getName(name.put());
    const char16_t* text = name ? stringText(name) : nullptr;
    drawActivityLabel(text ? text : u"", {x, y, context->divider, y + kTreeItemRowHeight}, context);
    if (isCurrent()) {
        const std::int32_t left = context->divider - kMarkInset;
        // Centres the mark vertically: in a row 20 pixels high it would start 5 pixels below y.
        const std::int32_t top = y + (kTreeItemRowHeight - kMarkHeight) / 2;
        context->paint->fillRect({left, top, left + kMarkWidth, top + kMarkHeight},
                                 deviceColourToRgb(kCurrentComponentMarkColour));
    }
    // The cells show under the pointer and also throughout a pending command, so that the way to
    // take a deletion back stays visible. They come last and so lie over the name.
    if (context->hotPart != kPartNone || isCommandPending())
        drawNameCells(y, context);
}

void ComponentTreeItem::drawNameCells(std::int32_t y, TreePaintContext* context)
{
    const CellRow row = nameCellRow(-1, context);
    CellRowRenderer* renderer = getCellRenderer();
    if (row.count == 0 || !renderer)
        return;
    // The row is measured first because it is aligned by its right edge, while drawCellRow takes
    // the left one.
    const PaintSize size = renderer->measureCellRow(context->paint, row);
    renderer->drawCellRow(context->paint, context->divider - kColumnInset - size.width, y, row);
}

void ComponentTreeItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                                  std::int32_t line)
{
    if (line != -1 || !context || !context->paint)
        return;
    const std::u16string text = countsText();
    const PaintSize size = context->paint->measureText(text);
    const std::int32_t right = context->right - kColumnInset;
    context->paint->drawText({right - size.width, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    // The base draws the icon cells that getValueCells reports, after the counts text.
    CellRowItemBase::drawValue(x, y, context, reserved, line);
}

bool ComponentTreeItem::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                    std::int32_t* part, PaintRect* partRect)
{
    if (line != -1)
        return false;
    // The cells are drawn kColumnInset left of the column's edge, so the point is moved right by
    // that much for the base's test and the found rectangle is moved back. A pointer at x 190 is
    // tested as 194. Changing the inset in drawNameCells alone would separate the icon from its
    // click area.
    if (CellRowItemBase::hitTestName({local.x + kColumnInset, local.y}, width, line, paint, part, partRect)) {
        if (partRect)
            *partRect = partRect->offset(-kColumnInset, 0);
        return true;
    }
    // Away from the cells, the name's own text is tested with the unshifted point.
    return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
}

std::int32_t ComponentTreeItem::getNameCells(std::int32_t line, const std::uint32_t** values,
                                             const std::uint8_t** flags)
{
    if (line != -1)
        return 0;
    // Pending is tested before hot, so a hot row still offers its take-back button while the
    // countdown runs; a hot row without a command has no cell.
    if (isCommandPending()) {
        nameValue_ = countdown()->getCountdownLabelId();
        nameFlag_ = kPendingDeleteFlags;
    } else if (getFlags() & kTreeItemHot) {
        return 0;
    } else {
        nameValue_ = kDeleteIcon;
        nameFlag_ = kDeleteIconFlags;
    }
    *values = &nameValue_;
    *flags = &nameFlag_;
    return 1;
}

std::int32_t ComponentTreeItem::getValueCells(std::int32_t line, const std::uint32_t** values,
                                              const std::uint8_t** flags)
{
    Holder<IComponent> component;
    if (line != -1 || !entry_ || FAILED(entry_->getComponent(component.put())) || !component)
        return 0;
    std::int32_t count = 0;
    GUID second{};
    // The imported icon needs a run id that was read successfully and is the empty GUID; a failed
    // read shows no icon.
    if (SUCCEEDED(component->getRunId(&second)) && second == GUID{}) {
        cellValues_[count] = kImportedIcon;
        cellHints_[count++] = kImportedHint;
    }
    if (component->getFlags() & kGeoReferencedComponent) {
        cellValues_[count] = kGeoReferencedIcon;
        // Icons are packed from slot 0: a component that is only geo-referenced has that icon and
        // its hint in slot 0, not slot 1.
        cellHints_[count++] = kGeoReferencedHint;
    }
    for (std::int32_t i = 0; i < count; ++i)
        cellFlags_[i] = kCellKindIcon;
    *values = cellValues_;
    *flags = cellFlags_;
    return count;
}

void ComponentTreeItem::onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo*)
{
    if (button == 1 && cell == 0)
        (void)deleteOrTakeBack();
}

HRESULT ComponentTreeItem::deleteOrTakeBack()
{
    // The same cell starts and cancels, so this test must come first, or a second click would
    // start another deletion.
    if (isCommandPending())
        return undoPendingCommand();
    // An entry that has already left the list starts no countdown; the command looks it up again
    // when it runs.
    if (!entry_ || setup_->services.components->indexOfComponent(entry_.get()) < 0)
        return S_FALSE;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createDeleteEntryCommand(command.put(), setup_->services, entry_.get()));
    return runCommandWithCountdown(command.get());
}

std::uint32_t ComponentTreeItem::getCellHint(std::int32_t cell)
{
    if (cell != 0)
        return 0;
    return isCommandPending() ? kPendingDeleteHint : kDeleteHint;
}

std::uint32_t ComponentTreeItem::valueCellHint(std::int32_t cell)
{
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    // getValueCells is called for its count and also refills cellHints_, so the hint read
    // afterwards belongs to the current icons. An index outside the count gives 0, meaning no
    // hint.
    return cell >= 0 && cell < getValueCells(-1, &values, &flags) ? cellHints_[cell] : 0;
}

HRESULT ComponentTreeItem::setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                                      TreeHitInfo* hit)
{
    // Hints are shown only when the pointer enters and its position, rectangle and hit are all
    // given; the base is called in every case to keep its own hot state.
    if (on && point && rect && hit && line == -1) {
        std::uint32_t hint = 0;
        if (hit->part == nameCellPart(0))
            hint = getCellHint(0);
        else if (hit->part >= kPartFirstValueCell)
            hint = valueCellHint(hit->part - kPartFirstValueCell);
        if (hint != 0)
            (void)showCellHint(*point, *rect, hint);
    }
    return TreeItemBase::setHotLine(line, on, point, rect, hit);
}

HRESULT createComponentTreeItem(ITreeItem** out, std::int32_t index, const ComponentRowSetup* setup)
{
    if (!out)
        return E_POINTER;
    // The arguments after `out` are those of ComponentTreeItem::init; the other creators below
    // pair up with their class's init in the same way.
    return createObject<ITreeItem, ComponentTreeItem>(out, index, setup);
}

HRESULT createNamedModelRow(ITreeItem** out, const char16_t* text, IUnknown* document)
{
    if (!out)
        return E_POINTER;
    return createObject<ITreeItem, NamedDocumentRow<IModelTreeItem>>(out, text, document);
}

HRESULT createNamedOrthoRow(ITreeItem** out, const char16_t* text, IUnknown* document)
{
    if (!out)
        return E_POINTER;
    return createObject<ITreeItem, NamedDocumentRow<IOrthoTreeRow>>(out, text, document);
}

HRESULT createDeleteEntryCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry)
{
    if (!out)
        return E_POINTER;
    return createObject<IUndoableCommand, DeleteEntryCommand>(out, services, entry);
}

} // namespace vm
