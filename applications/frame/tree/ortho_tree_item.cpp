/*
 * Shows one orthographic projection as a tree row and turns clicks on it into editor-tool changes,
 * deletion or the undoing of a deletion. Facts about the document are cached in the row and read
 * again on a refresh, while the views that show the projection are looked up at paint time by its
 * id. An edit event that names this id invalidates the row. Deletion runs through the countdown of
 * the base class, and the same cell serves to start it and to take it back. Free functions create
 * the row, find a projection by name and act out a row click without a row.
 */
#include "applications/frame/tree/ortho_tree_item.h"

#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/templates/message_template.h"
#include "applications/frame/tree/command_tree_item.h"
#include "applications/frame/tree/component_tree_item.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "platform/ui/input_state.h"

#include <string>

namespace vm {

namespace {

// The click mode that only focuses.
inline constexpr std::int32_t kClickFocusOnly = 1;
// The name cells and the value text end this far inside their column.
inline constexpr std::int32_t kColumnInset = 4;
// The view bars end this far before the name's right edge.
inline constexpr std::int32_t kBarInset = 2;

std::u16string decimal(std::uint32_t value)
{
    // The digits are plain ASCII, so widening each char gives valid UTF-16.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The short unit name of the system `definition` names; empty when the
// system or its unit cannot be had.
std::u16string unitNameOf(const char16_t* definition)
{
    if (!definition)
        return {};
    Holder<ICoordinateSystem> system;
    if (FAILED(CreateCoordinateSystem(definition, system.put())) || !system)
        return {};
    Holder<IString> name;
    if (FAILED(system->getUnitsShortName(name.put())) || !name)
        return {};
    // The characters are copied here, before the holder gives up the string.
    const char16_t* text = stringText(name);
    return text ? std::u16string(text) : std::u16string();
}

class OrthoTreeRow final : public TreeItemObject<OrthoTreeRow, CommandTreeItem, IOrthoProjectionTreeItem, IOrthoTreeRow,
                                                 ITreeItemLineSelection, IAppEventListener> {
public:
    HRESULT init(const AppServices& services, ITimerHost* timers, const IInputState* keys, IComponentEntry* entry,
                 IOrthoDocument* document)
    {
        if (!timers || !entry || !document)
            return E_INVALIDARG;
        services_ = services;
        keys_ = keys;
        entry_.retain(entry);
        document_.retain(document);
        // Selection sets, edit events and view look-ups are matched by this id, not by the
        // document pointer.
        document_->getId(&id_);
        setFlags(getFlags() & ~kTreeItemHeightValid);
        // Read now as well as in refresh, so the row has facts to paint from the start.
        facts_ = readOrthoRowFacts(document_.get());
        return initCountdown({timers, services_.events.get(), services_.queues.get()});
    }

    // IOrthoProjectionTreeItem
    HRESULT getItemOrtho(IOrthoDocument** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return document_ ? document_.copyTo(out) : E_FAIL;
    }
    // IOrthoTreeRow
    IUnknown* shownDocument() override { return document_.get(); }

    // ITreeItemLineSelection: the projection, for a click on a row that
    // takes input.
    HRESULT getLineSelection(std::int32_t first, std::int32_t, IUnknown** out) override;
    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    // ITreeItem
    HRESULT refresh() override
    {
        // S_FALSE means the cached facts still hold and nothing was read.
        if (getFlags() & kTreeItemContentValid)
            return S_FALSE;
        setFlags(getFlags() | kTreeItemContentValid);
        facts_ = readOrthoRowFacts(document_.get());
        return S_OK;
    }
    // The row has no lines of its own below it, so setting the mark is all the preparation there
    // is.
    HRESULT prepareLines(std::int32_t, const PaintRect*) override
    {
        setFlags(getFlags() | kTreeItemLinesPrepared);
        return S_OK;
    }
    void setHot(bool on) override
    {
        // A running countdown keeps the row as it is.
        if (isCommandPending())
            return;
        TreeItemBase::setHot(on);
    }
    void onLineClicked(std::int32_t line, std::int32_t clickKind) override;
    bool isLineSelected(std::int32_t line) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override;

    // ICellRowSource: the indicator and the action button.
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t cell) override;

private:
    // The destructor is private, so the base template needs this access to destroy the row.
    friend class TreeItemObject<OrthoTreeRow, CommandTreeItem, IOrthoProjectionTreeItem, IOrthoTreeRow,
                                ITreeItemLineSelection, IAppEventListener>;
    ~OrthoTreeRow() override = default;

    // A blocked row need not have a pending command of its own, so this is tested apart from
    // isCommandPending.
    bool blocked() { return (getFlags() & kTreeItemHot) != 0; }
    bool parentBlocked()
    {
        ITreeItem* parent = getParent();
        return parent && (parent->getFlags() & kTreeItemHot) != 0;
    }
    HRESULT deleteOrTakeBack();

    AppServices services_;
    const IInputState* keys_ = nullptr;
    Holder<IComponentEntry> entry_;
    Holder<IOrthoDocument> document_;
    GUID id_{};
    OrthoRowFacts facts_;
    // Two places suffice: one indicator and at most one action. getNameCells hands out pointers
    // into these arrays, so its results last until the next call rewrites them.
    std::uint32_t cellValues_[2] = {};
    std::uint8_t cellFlags_[2] = {};
    std::uint32_t cellHints_[2] = {};
};

HRESULT OrthoTreeRow::getLineSelection(std::int32_t first, std::int32_t, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A line number of zero or more means a line below the row, and the row itself is negative. On
    // S_FALSE `out` stays null, so callers must not take success alone as having a selection.
    if (first >= 0 || blocked())
        return S_FALSE;
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(createSingleDocumentSet(set.put(), id_));
    Holder<ISelectionKind> kind;
    VM_RETURN_IF_FAILED(set.queryTo(kind));
    *out = kind.detach();
    return S_OK;
}

HRESULT OrthoTreeRow::onAppEvent(std::uint32_t code, void* data)
{
    // The code is tested before the cast below, because only this event's data is read as a
    // document set.
    if (code != kAppEventOrthoEdited || !data)
        return S_FALSE;
    auto* edited = static_cast<IDocumentSet*>(data);
    if (!edited->containsGuid(id_))
        return S_FALSE;
    (void)invalidate();
    return S_OK;
}

void OrthoTreeRow::onLineClicked(std::int32_t line, std::int32_t clickKind)
{
    if (line >= 0 || clickKind == kClickFocusOnly || blocked())
        return;
    std::uint32_t slot = 0;
    bool toggle = false;
    orthoClickSlot(heldDigitKey(keys_), &slot, &toggle);
    (void)toggleEditorToolById(services_, id_, slot, toggle);
}

// The row counts as selected only when the first view slot shows it. A projection shown in another
// slot alone gets a marker in drawName but is not selected.
bool OrthoTreeRow::isLineSelected(std::int32_t line)
{
    if (line >= 0 || !services_.views)
        return false;
    Holder<IUnknown> tool;
    Holder<IDocumentSet> shown;
    return SUCCEEDED(services_.views->getEditorTool(0, tool.put())) && tool && SUCCEEDED(tool.queryTo(shown)) &&
           shown && shown->containsGuid(id_);
}

void OrthoTreeRow::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line)
{
    if (line >= 0 || !context || !context->paint)
        return;
    // The cells show while the pointer is over the row or the countdown
    // runs, right-aligned 4 pixels inside the name column; the bars of the
    // views that show the projection come left of them, and the name
    // ends where they begin. The name is drawn first.
    const bool cells = context->hotPart != kPartNone || isCommandPending();
    const CellRow row = cells ? nameCellRow(-1, context) : CellRow{};
    CellRowRenderer* renderer = getCellRenderer();
    // Without cells or a renderer the width is zero, which also keeps the drawing call further
    // down from using a null renderer.
    const std::int32_t cellsWidth = row.count > 0 && renderer ? renderer->measureCellRow(context->paint, row).width : 0;
    // With the divider at 300 and cells 40 wide, the cells start at 300 - 4 - 40 = 256; without
    // cells the name may run to 296.
    const std::int32_t cellsLeft = context->divider - kColumnInset - cellsWidth;
    bool shown[kViewSlotCount] = {};
    std::int32_t bars = 0;
    for (std::uint32_t slot = 0; slot < kViewSlotCount; ++slot) {
        Holder<IUnknown> tool;
        Holder<IDocumentSet> set;
        shown[slot] = services_.views && SUCCEEDED(services_.views->getEditorTool(slot, tool.put())) && tool &&
                      SUCCEEDED(tool.queryTo(set)) && set && set->containsGuid(id_);
        bars += shown[slot] ? 1 : 0;
    }
    // The first bar costs the inset plus one gap, which is the wider choice of the hovered state
    // when a part is hot, and each further bar adds one plain gap. Two bars on a row without a hot
    // part take 2 + 2 * kViewSlotGap.
    const std::int32_t barsWidth = bars == 0
                                       ? 0
                                       : kBarInset + (context->hotPart >= 0 ? kViewSlotHoveredGap : kViewSlotGap) +
                                             (bars - 1) * kViewSlotGap;
    const char16_t* name = document_->getName();
    drawActivityLabel(name ? name : u"", {x, y, cellsLeft - barsWidth, y + kTreeItemRowHeight}, context);
    if (cellsWidth > 0)
        renderer->drawCellRow(context->paint, cellsLeft, y, row);
    // The right edge uses the same inset as barsWidth, so the bars fall into the space the name
    // left free.
    PaintRect area{x, y, cellsLeft - kBarInset, y + kTreeItemRowHeight};
    drawShownViewSlotMarkers(area, context->paint, context->hotPart, shown);
}

void OrthoTreeRow::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                             std::int32_t line)
{
    if (line >= 0 || !context || !context->paint)
        return;
    const std::u16string text = orthoRowValueText(facts_);
    // The text is right-aligned by measuring it: with context->right at 500 and a text 120 wide,
    // it is drawn from 376 to 496.
    const std::int32_t right = context->right - kColumnInset;
    const std::int32_t width = context->paint->measureText(text).width;
    context->paint->drawText({right - width, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    CellRowItemBase::drawValue(x, y, context, reserved, line);
}

bool OrthoTreeRow::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                               std::int32_t* part, PaintRect* partRect)
{
    if (line >= 0)
        return false;
    // The cells are drawn 4 pixels left of the column's edge, so the point is moved right by as
    // much before the base tests it: x = 190 is tested as 194. The rectangle that comes back is
    // then moved left again to match what is on screen.
    if (CellRowItemBase::hitTestName({local.x + kColumnInset, local.y}, width, line, paint, part, partRect)) {
        if (partRect)
            *partRect = partRect->offset(-kColumnInset, 0);
        return true;
    }
    return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
}

bool OrthoTreeRow::hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                std::int32_t* part, PaintRect* partRect)
{
    // Here the column is narrowed instead of the point being moved, so the returned rectangle
    // needs no correction.
    if (CellRowItemBase::hitTestValue(local, width - kColumnInset, line, paint, part, partRect))
        return true;
    return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
}

std::int32_t OrthoTreeRow::getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    if (line >= 0 || !values || !flags)
        return 0;
    std::int32_t count = 0;
    // The indicator comes first and the action last, and clicks and hints rely on this order. An
    // idle georeferenced row has the indicator at 0 and delete at 1; without georeferencing,
    // delete is at 0.
    if (facts_.georeferencedRegion) {
        cellValues_[count] = kOrthoGeoReferencedIcon;
        cellFlags_[count] = kOrthoIndicatorFlags;
        cellHints_[count++] = kOrthoGeoReferencedHint;
    }
    // Under a blocked parent no action is offered, not even taking back a pending deletion.
    if (!parentBlocked()) {
        // Pending is tested before blocked, since a row whose own countdown runs must still offer
        // the way back. A row blocked for another reason gets no action cell.
        if (isCommandPending()) {
            cellValues_[count] = countdown()->getCountdownLabelId();
            cellFlags_[count] = kOrthoPendingDeleteFlags;
            cellHints_[count++] = kOrthoPendingDeleteHint;
        } else if (!blocked()) {
            cellValues_[count] = kOrthoDeleteIcon;
            cellFlags_[count] = kOrthoDeleteFlags;
            cellHints_[count++] = kOrthoDeleteHint;
        }
    }
    *values = cellValues_;
    *flags = cellFlags_;
    return count;
}

void OrthoTreeRow::onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    if (button != 1 || (hit && hit->line >= 0))
        return;
    // The indicator takes no clicks; the action button is the last cell.
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    // The cells are built afresh, so the click is judged by the row's present state and not by
    // what was last painted.
    const std::int32_t count = getNameCells(-1, &values, &flags);
    if (cell >= 0 && cell < count && flags[cell] != kOrthoIndicatorFlags)
        (void)deleteOrTakeBack();
}

HRESULT OrthoTreeRow::deleteOrTakeBack()
{
    // This must come before the blocked test, or a blocked row with a running countdown could not
    // take its deletion back.
    if (isCommandPending())
        return undoPendingCommand();
    if (blocked() || parentBlocked())
        return S_FALSE;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createDeleteOrthoProjectionCommand(command.put(), services_, entry_.get(), document_.get()));
    // Reached only with a command in hand; if creating it fails, no countdown starts.
    return runCommandWithCountdown(command.get());
}

std::uint32_t OrthoTreeRow::getCellHint(std::int32_t cell)
{
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    // The order of the tests matters: getNameCells fills cellHints_ before the hint is read. An
    // index outside the present cells gives 0.
    return cell >= 0 && cell < getNameCells(-1, &values, &flags) ? cellHints_[cell] : 0;
}

} // namespace

// The reads stand apart from one another: one that fails leaves its field at the default and does
// not fail the whole.
OrthoRowFacts readOrthoRowFacts(IOrthoDocument* document)
{
    OrthoRowFacts facts;
    if (!document)
        return facts;
    // Read before the projection, so the georeferenced indicator can appear even when the
    // projection cannot be had and the function returns early.
    Holder<IReconstructionRegion> region;
    if (SUCCEEDED(document->getRegionRecord(region.put())) && region)
        if (const RegionBlock* block = region->getRegionBlock())
            facts.georeferencedRegion = block->isGeoreferenced;
    Holder<IOrthoProjection> projection;
    if (FAILED(document->getOrthoProjection(projection.put())) || !projection)
        return facts;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (SUCCEEDED(projection->GetSize(&width, &height))) {
        facts.width = width;
        facts.height = height;
    }
    Holder<IOrthoParameters> parameters;
    if (SUCCEEDED(document->getExportSettings(parameters.put())) && parameters)
        if (const OrthoParametersRecord* record = parameters->getRecord())
            facts.unprocessed = record->bEmpty;
    // This asks the projection, while the indicator's flag above came from the region record. A
    // georeferenced projection whose system or unit cannot be had gets an empty name, not "unit".
    facts.unitName = projection->IsGeoreferenced() ? unitNameOf(projection->GetCoordinateSystemDefinition()) : u"unit";
    return facts;
}

std::u16string orthoRowValueText(const OrthoRowFacts& facts)
{
    // The text begins with a space: 4096 by 2048 gives " 4096 x 2048", and an unprocessed
    // projection adds " unprocessed" or the resource's word. The unit name is not part of it.
    std::u16string text = u" " + decimal(facts.width) + u" x " + decimal(facts.height);
    if (facts.unprocessed) {
        // Declared outside the look-up because the word may point into it until it has been
        // appended.
        char16_t buffer[1024];
        const char16_t* word = messageTextById(kOrthoUnprocessedText, buffer);
        text += u" ";
        text += word ? word : u"unprocessed";
    }
    return text;
}

// Digits 2, 3 and 4 choose slots 1, 2 and 3 without toggling. Digit 1 chooses slot 0 and toggles;
// any other value, 0 included, chooses slot 0 without toggling.
void orthoClickSlot(std::uint32_t digit, std::uint32_t* slot, bool* toggle)
{
    *slot = digit >= 2 && digit <= 4 ? digit - 1 : 0;
    *toggle = digit == 1;
}

HRESULT createOrthoProjectionTreeItem(const AppServices& services, ITimerHost* timers, const IInputState* keys,
                                      IComponentEntry* entry, IUnknown* orthoDocument, ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!orthoDocument)
        return E_INVALIDARG;
    Holder<IOrthoDocument> document;
    // An object that is not an ortho document is reported as a bad argument, whatever code the
    // query gave. The row retains the document itself, so this holder may let go on return.
    if (FAILED(orthoDocument->QueryInterface(IOrthoDocument::IID_, reinterpret_cast<void**>(document.put()))) ||
        !document)
        return E_INVALIDARG;
    return createObject<ITreeItem, OrthoTreeRow>(out, services, timers, keys, entry, document.get());
}

HRESULT findEntryOrthoByName(IComponentEntry* entry, const char16_t* name, IOrthoDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!entry || !name)
        return E_INVALIDARG;
    const std::uint32_t count = entry->getOrthoProjectionCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IComponentItem> item;
        Holder<IOrthoDocument> document;
        // An item that cannot be read is skipped, so one bad entry does not hide the matches after
        // it.
        if (FAILED(entry->getOrthoProjection(i, item.put())) || !item ||
            FAILED(item->queryItemObject(IOrthoDocument::IID_, reinterpret_cast<void**>(document.put()))) || !document)
            continue;
        const char16_t* own = document->getName();
        // The comparison is exact, including case, and the first match in the entry's order wins
        // when names repeat. A document without a name never matches, even against an empty one.
        if (own && std::u16string_view(own) == name) {
            *out = document.detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT postOrthoRowClick(const AppServices& services, IOrthoDocument* document)
{
    if (!document)
        return E_INVALIDARG;
    // Tested before anything is changed, so a call without queues leaves the views as they were.
    if (!services.queues)
        return E_UNEXPECTED;
    GUID id{};
    document->getId(&id);
    // Slot 0 without toggling is what a click with no digit held does. The view comes first: if
    // this fails, the selection is not posted.
    VM_RETURN_IF_FAILED(toggleEditorToolById(services, id, 0, false));
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(createSingleDocumentSet(set.put(), id));
    Holder<ISelectionKind> kind;
    VM_RETURN_IF_FAILED(set.queryTo(kind));
    // A borrowed pointer; `kind` keeps the object alive for the length of the call below.
    IUnknown* member = kind.get();
    return postSetSelection(1, &member);
}

} // namespace vm
