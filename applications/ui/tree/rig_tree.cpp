/*
 * Builds the tree of rigs from a rig list and a rig mapping, and keeps a tree control showing it.
 * The build runs in three passes that depend on each other: definitions first, then instances
 * placed under the definition with their rig's GUID, then image paths put into the instances'
 * camera lines. Two maps keyed by GUID link the passes and are dropped when the build ends. Clicks
 * leave the items through the broadcast function they hold. The view at the end keeps the sources
 * and replaces the control's root under the control's lock.
 */
#include "applications/ui/tree/rig_tree.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/core/text/guid_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kStringRigs = 7783;
constexpr std::uint32_t kStringNoRigs = 7784;
constexpr std::uint32_t kStringRigInstances = 7732;

std::u16string localized(std::uint32_t id, const char16_t* fallback)
{
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, 1024, fallback);
    // Building a string from a null pointer is undefined, so a null result becomes the empty text.
    return text ? text : u"";
}

// Only exactly 1 takes the singular: 1 gives "1 camera", 0 gives "0 cameras". The digits are
// ASCII, so widening them one by one is enough.
std::u16string counted(std::uint32_t count, std::u16string_view one, std::u16string_view many)
{
    std::u16string text;
    for (const char c : std::to_string(count))
        text.push_back(static_cast<char16_t>(c));
    text.push_back(u' ');
    text += count == 1 ? one : many;
    return text;
}

// Unlike rigItemLabel, a path that ends in a separator gives an empty name here.
std::u16string_view fileNamePart(std::u16string_view path)
{
    const std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

// The label's text area, 15 pixels high, from the item's origin.
bool hitLabel(std::u16string_view text, std::int32_t width, PaintPoint local, IPaintContext* paint, std::int32_t* part,
              PaintRect* partRect)
{
    if (!paint)
        return false;
    const PaintSize size = paint->measureText(text);
    // The area ends with the text or the column, whichever comes first: a text 84 wide in a column
    // of 60 reacts only up to 60.
    const PaintRect area{0, 0, std::min(size.width, width), kTreeItemRowHeight};
    return hitItemText(area, local, part, partRect);
}

// A name may run up to the divider and a value up to the right edge, so a long name does not spill
// into the value column.
void drawLine(TreePaintContext* context, std::int32_t x, std::int32_t y, std::u16string_view text, bool value)
{
    if (!context || !context->paint)
        return;
    const PaintRect area = value ? PaintRect{x, y, context->right, y + kTreeItemRowHeight}
                                 : PaintRect{x, y, context->divider, y + kTreeItemRowHeight};
    context->paint->drawText(area, text, PaintTextAlign::Left);
}

// GUID texts match whatever the case of their hexadecimal digits.
bool sameGuidText(const char16_t* a, const char16_t* b)
{
    // A missing name matches nothing, not even another missing one.
    if (!a || !b)
        return false;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'f' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b))
            return false;
    // The loop stops at the first terminator, so this is true only when both texts end together; a
    // mere prefix does not match.
    return *a == *b;
}

// A rig has a header row only (line -1) and no lines of its own; its instances are child items
// inside the folder.
class RigDefinitionItem final : public TreeItemObject<RigDefinitionItem, TreeItemBase, IRigTreeItem> {
public:
    HRESULT init(IRigDefinition* rig, RigTreeBroadcast broadcast)
    {
        // The reference is taken over before anything can fail, so the holder also releases it
        // when init returns an error.
        rig_ = Holder<IRigDefinition>::adopt(rig);
        if (!rig_)
            return E_INVALIDARG;
        broadcast_ = std::move(broadcast);
        const char16_t* name = rig_->getRigName();
        label_ = rigItemLabel(name ? name : u"");
        return rig_->getRigId(&id_);
    }

    // The folder is remembered only once it has been added as a child, so a failed call leaves
    // folder_ empty and the next call tries again. The caller gets its own reference and must
    // release it.
    HRESULT getInstancesFolder(ITreeItem** out) override
    {
        if (!out)
            return E_POINTER;
        if (!folder_) {
            Holder<ITreeItem> folder;
            VM_RETURN_IF_FAILED(
                createNamedTreeItem(folder.put(), localized(kStringRigInstances, u"Rig instances").c_str()));
            // Open, so that an expanded rig shows its instances.
            folder->setExpanded(true);
            VM_RETURN_IF_FAILED(addChild(folder.get()));
            folder_ = folder;
        }
        *out = folder_.get();
        (*out)->AddRef();
        return S_OK;
    }
    IRigDefinition* getRigDefinition() override { return rig_.get(); }

    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line == -1)
            drawLine(context, x, y, label_, false);
    }
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line == -1)
            drawLine(context, x, y, detail(), true);
    }
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        return line == -1 && hitLabel(label_, width, local, paint, part, partRect);
    }
    // The listener receives a pointer into this item, so it has to copy the GUID if it needs it
    // longer than the item lives.
    void onLineClicked(std::int32_t line, std::int32_t) override
    {
        if (line == -1 && broadcast_)
            broadcast_(kAppEventRigSelected, &id_);
    }

    std::u16string detail()
    {
        // Counted anew at each call, so the text follows instances added later. Before the folder
        // exists a rig of 4 cameras reads "4 cameras, 0 rig poses".
        const std::int32_t poses = folder_ ? folder_->getChildCount() : 0;
        return rigDetailText(rig_->getRigCameraCount(), static_cast<std::uint32_t>(std::max(poses, 0)));
    }

private:
    Holder<IRigDefinition> rig_;
    Holder<ITreeItem> folder_;
    RigTreeBroadcast broadcast_;
    std::u16string label_;
    GUID id_{};
};

// The camera lines are rows of this item, not child items. They are numbered from 0 to the camera
// count minus 1, beside -1 for the header row.
class RigInstanceItem final : public TreeItemObject<RigInstanceItem, TreeItemBase, IRigInstanceTreeItem> {
public:
    HRESULT init(IRigInstance* instance, std::uint32_t cameraCount, RigTreeBroadcast broadcast)
    {
        instance_ = Holder<IRigInstance>::adopt(instance);
        if (!instance_)
            return E_INVALIDARG;
        broadcast_ = std::move(broadcast);
        // The rename has to come before the name is read, or the label would still show the rig's
        // GUID.
        VM_RETURN_IF_FAILED(renameBracedRigName());
        const char16_t* name = instance_->getRigName();
        label_ = rigItemLabel(name ? name : u"");
        // The number of slots is fixed here, one per camera; setCameraImage, the line count and
        // the click handler all check against it.
        slots_.assign(cameraCount, std::u16string());
        return S_OK;
    }

    // filled_ is the number of non-empty slots, so it moves only when a slot changes between empty
    // and filled. Setting "a.jpg" on an empty slot takes it from 0 to 1, replacing that with
    // "b.jpg" leaves it at 1, and a null or empty path takes it back to 0.
    HRESULT setCameraImage(std::uint32_t camera, const char16_t* path) override
    {
        if (camera >= slots_.size())
            return E_INVALIDARG;
        if (slots_[camera].empty() && path && *path)
            ++filled_;
        else if (!slots_[camera].empty() && !(path && *path))
            --filled_;
        slots_[camera] = path ? path : u"";
        invalidateHeight();
        return S_OK;
    }
    std::uint32_t getFilledCameraCount() override { return filled_; }

    std::int32_t getLineCount() override { return static_cast<std::int32_t>(slots_.size()); }
    // The camera lines add to the base's rows only while the item is expanded; collapsed, the
    // count is 0.
    std::int32_t getVisibleRowCount() override
    {
        return (getFlags() & kTreeItemExpanded) ? TreeItemBase::getVisibleRowCount() + getLineCount() : 0;
    }
    // Camera lines alone make the item expandable; with no cameras the base decides.
    bool isExpandable() override { return !slots_.empty() || TreeItemBase::isExpandable(); }

    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line == -1)
            drawLine(context, x, y, label_, false);
        else
            drawLine(context, x, y, slotText(line), false);
    }
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line == -1)
            drawLine(context, x, y, rigInstanceDetailText(filled_), true);
    }
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        if (line == -1)
            return hitLabel(label_, width, local, paint, part, partRect);
        // An empty slot can be hit too, through its "not set" text; the click handler is what
        // ignores it.
        return line < getLineCount() && hitLabel(slotText(line), width, local, paint, part, partRect);
    }
    void onLineClicked(std::int32_t line, std::int32_t) override
    {
        if (!broadcast_)
            return;
        if (line == -1) {
            broadcast_(kAppEventRigInstanceSelected, instance_.get());
        } else if (line >= 0 && static_cast<std::size_t>(line) < slots_.size() && !slots_[line].empty()) {
            // The listener gets a writable copy, so it cannot alter the slot, and the text stays
            // valid even if the slot changes during the broadcast. The pointer dies when the
            // broadcast returns.
            std::u16string path = slots_[line];
            broadcast_(kAppEventRigImageSelected, path.data());
        }
    }

    std::u16string slotText(std::int32_t line)
    {
        if (line < 0 || static_cast<std::size_t>(line) >= slots_.size())
            return {};
        if (slots_[line].empty()) {
            char16_t buffer[1024];
            return notSetText(buffer);
        }
        // Only the file name is shown; the click sends the full path.
        return std::u16string(fileNamePart(slots_[line]));
    }

private:
    // Replaces a name that is just the rig's GUID, which instances of one rig could share, by the
    // instance's own GUID. This changes the rig instance itself, not only the label. Any other
    // name, or none, is left alone and counts as success.
    HRESULT renameBracedRigName()
    {
        GUID rig{};
        GUID own{};
        VM_RETURN_IF_FAILED(instance_->getRigId(&rig));
        VM_RETURN_IF_FAILED(instance_->getInstanceId(&own));
        char16_t rigText[kGuidTextBytes];
        formatGuid(rig, rigText);
        const char16_t* name = instance_->getRigName();
        if (!sameGuidText(name, rigText))
            return S_OK;
        char16_t ownText[kGuidTextBytes];
        formatGuid(own, ownText);
        return instance_->setRigName(ownText);
    }

    Holder<IRigInstance> instance_;
    RigTreeBroadcast broadcast_;
    std::u16string label_;
    std::vector<std::u16string> slots_;
    std::uint32_t filled_ = 0;
};

// The GUID's 16 bytes are copied into two integers, which avoids alignment and aliasing trouble.
// Multiplying one half before the XOR keeps two equal halves from cancelling to 0.
struct GuidHash {
    std::size_t operator()(const GUID& id) const
    {
        std::uint64_t parts[2];
        std::memcpy(parts, &id, sizeof(parts));
        return std::hash<std::uint64_t>{}(parts[0] ^ (parts[1] * 0x9E3779B97F4A7C15ull));
    }
};
// Compares the same 16 bytes that the hash reads, so equal keys always hash alike.
struct GuidEqual {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};
template <class T>
using RigItemsById = std::unordered_map<GUID, Holder<T>, GuidHash, GuidEqual>;

// The sort is stable, so items with equal names keep the order in which the mapping lists them.
template <class T>
void sortByName(std::vector<Holder<T>>& items)
{
    std::stable_sort(items.begin(), items.end(), [](const Holder<T>& a, const Holder<T>& b) {
        return rigNameLess(a->getRigName(), b->getRigName());
    });
}

HRESULT addDefinitions(IRigMapping* mapping, const RigTreeBroadcast& broadcast, ITreeItem* root,
                       RigItemsById<ITreeItem>& items)
{
    std::vector<Holder<IRigDefinition>> definitions(mapping->getRigDefinitionCount());
    for (std::uint32_t i = 0; i < definitions.size(); ++i)
        VM_RETURN_IF_FAILED(mapping->getRigDefinitionAt(i, definitions[i].put()));
    sortByName(definitions);
    for (Holder<IRigDefinition>& definition : definitions) {
        GUID id{};
        // The id is read while the holder still owns the definition; detach below empties it and
        // passes the reference to the factory.
        VM_RETURN_IF_FAILED(definition->getRigId(&id));
        Holder<ITreeItem> item;
        VM_RETURN_IF_FAILED(createRigDefinitionItem(item.put(), definition.detach(), broadcast));
        item->setExpanded(true);
        VM_RETURN_IF_FAILED(root->addChild(item.get()));
        // If two definitions share an id, both stand in the tree but the later one in name order
        // receives the instances.
        items[id] = item;
    }
    return S_OK;
}

// Needs the map filled by addDefinitions, and fills the one that assignImages looks instances up
// in.
HRESULT addInstances(IRigMapping* mapping, const RigTreeBroadcast& broadcast, RigItemsById<ITreeItem>& rigs,
                     RigItemsById<ITreeItem>& items)
{
    std::vector<Holder<IRigInstance>> instances(mapping->getRigInstanceCount());
    for (std::uint32_t i = 0; i < instances.size(); ++i)
        VM_RETURN_IF_FAILED(mapping->getRigInstanceAt(i, instances[i].put()));
    sortByName(instances);
    for (Holder<IRigInstance>& instance : instances) {
        GUID rig{};
        GUID own{};
        VM_RETURN_IF_FAILED(instance->getRigId(&rig));
        VM_RETURN_IF_FAILED(instance->getInstanceId(&own));
        const auto found = rigs.find(rig);
        // An instance without its definition has no place in the tree and no camera count, so the
        // whole build fails.
        if (found == rigs.end())
            return E_UNEXPECTED;
        IRigTreeItem* rigItem = borrowInterface<IRigTreeItem>(found->second.get());
        if (!rigItem)
            return E_UNEXPECTED;
        Holder<ITreeItem> item;
        VM_RETURN_IF_FAILED(createRigInstanceItem(item.put(), instance.detach(),
                                                  rigItem->getRigDefinition()->getRigCameraCount(), broadcast));
        Holder<ITreeItem> folder;
        // The first instance of a rig makes the folder, later ones share it; a rig without
        // instances therefore has none.
        VM_RETURN_IF_FAILED(rigItem->getInstancesFolder(folder.put()));
        VM_RETURN_IF_FAILED(folder->addChild(item.get()));
        items[own] = item;
    }
    return S_OK;
}

// Each list node has an image path as its key and an entry number as its value; getEntry turns
// that number into rig, instance and camera.
HRESULT assignImages(IRigList* list, RigItemsById<ITreeItem>& instances)
{
    RigListIterator it;
    VM_RETURN_IF_FAILED(list->first(&it));
    for (; it.node; it.table->next(it)) {
        GUID rig{};
        GUID instance{};
        std::int32_t camera = 0;
        VM_RETURN_IF_FAILED(list->getEntry(it.node->value, &rig, &instance, &camera));
        const auto found = instances.find(instance);
        // A negative camera is refused before the cast below, which would turn -1 into 4294967295.
        if (found == instances.end() || camera < 0)
            return E_UNEXPECTED;
        IRigInstanceTreeItem* item = borrowInterface<IRigInstanceTreeItem>(found->second.get());
        if (!item)
            return E_UNEXPECTED;
        // A camera index beyond the rig's count fails here and ends the build. If two images name
        // the same camera, the one visited last stays.
        VM_RETURN_IF_FAILED(item->setCameraImage(static_cast<std::uint32_t>(camera), stringText(it.node->key)));
    }
    return S_OK;
}

} // namespace

HRESULT createRigDefinitionItem(ITreeItem** out, IRigDefinition* rig, RigTreeBroadcast broadcast)
{
    return createObject<ITreeItem, RigDefinitionItem>(out, rig, std::move(broadcast));
}

HRESULT createRigInstanceItem(ITreeItem** out, IRigInstance* instance, std::uint32_t cameraCount,
                              RigTreeBroadcast broadcast)
{
    return createObject<ITreeItem, RigInstanceItem>(out, instance, cameraCount, std::move(broadcast));
}

// Plain code-unit order has no sense of case or numbers: "Z" comes before "a", and "rig10" before
// "rig2".
bool rigNameLess(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a ? a : u"") < std::u16string_view(b ? b : u"");
}

std::u16string_view rigItemLabel(std::u16string_view name)
{
    const std::size_t cut = name.find_last_of(u"\\/");
    // In "set/front/" the last separator is also the last character, so the whole name is returned
    // instead of an empty label. The result is a view into the caller's text and must not outlive
    // it.
    if (cut == std::u16string_view::npos || cut + 1 == name.size())
        return name;
    return name.substr(cut + 1);
}

std::u16string rigDetailText(std::uint32_t cameras, std::uint32_t instances)
{
    return counted(cameras, u"camera", u"cameras") + u", " + counted(instances, u"rig pose", u"rig poses");
}

std::u16string rigInstanceDetailText(std::uint32_t images) { return counted(images, u"image", u"images"); }

HRESULT buildRigTree(IRigList* list, IRigMapping* mapping, const RigTreeBroadcast& broadcast, ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The holder owns the root until the end, so an error in any pass releases the partly built
    // tree and leaves the caller's pointer null.
    Holder<ITreeItem> root;
    VM_RETURN_IF_FAILED(createNamedTreeItem(root.put(), localized(kStringRigs, u"Rigs").c_str()));
    bool noRigs = true;
    if (list && mapping) {
        RigItemsById<ITreeItem> rigs;
        RigItemsById<ITreeItem> instances;
        VM_RETURN_IF_FAILED(addDefinitions(mapping, broadcast, root.get(), rigs));
        VM_RETURN_IF_FAILED(addInstances(mapping, broadcast, rigs, instances));
        VM_RETURN_IF_FAILED(assignImages(list, instances));
        // A mapping without definitions ends up like missing sources: the root gets the
        // placeholder item.
        noRigs = mapping->getRigDefinitionCount() == 0;
    }
    if (noRigs) {
        Holder<ITreeItem> none;
        VM_RETURN_IF_FAILED(createNamedTreeItem(none.put(), localized(kStringNoRigs, u"None").c_str()));
        VM_RETURN_IF_FAILED(root->addChild(none.get()));
    }
    root->setExpanded(true);
    *out = root.detach();
    return S_OK;
}

// The control is held by reference and must outlive the view. Showing the root makes its "Rigs"
// row visible.
RigTreeView::RigTreeView(TreeControl& tree, RigTreeBroadcast broadcast, RigTreeWindow window)
    : tree_(tree), broadcast_(std::move(broadcast)), window_(std::move(window))
{
    tree_.setShowRoot(true);
}

// The old tree stays in the control until the next rebuild; clearing built_ is what makes onCreate
// do one.
void RigTreeView::setRigTreeSources(IRigList* list, IRigMapping* mapping)
{
    list_ = Holder<IRigList>(list);
    mapping_ = Holder<IRigMapping>(mapping);
    built_ = false;
}

HRESULT RigTreeView::rebuildRigTree()
{
    // Held until the function returns, so the empty state between the two setRoot calls stays
    // under the lock; the repaint callback runs under it too.
    std::lock_guard<CriticalSection> guard(tree_.lock());
    // Removed before building, so that a failure leaves an empty control and not a tree of earlier
    // sources.
    tree_.setRoot(nullptr);
    Holder<ITreeItem> root;
    VM_RETURN_IF_FAILED(buildRigTree(list_.get(), mapping_.get(), broadcast_, root.put()));
    tree_.setRoot(root.get());
    built_ = true;
    if (window_.invalidate)
        window_.invalidate();
    return S_OK;
}

void RigTreeView::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventRigDetection && data) {
        const std::uint32_t phase = *static_cast<const std::uint32_t*>(data);
        // Any phase other than 0 selects the stop function here, so the test below is what keeps a
        // phase such as 2 from stopping the indicator.
        const std::function<void()>& busy = phase == 0 ? window_.startBusyIndicator : window_.stopBusyIndicator;
        if ((phase == 0 || phase == 1) && busy)
            busy();
    } else if (code == kAppEventSettingChanged && window_.invalidate) {
        window_.invalidate();
    }
}

HRESULT RigTreeView::onCreate()
{
    // Both tests are needed: new sources clear built_ while the old root is still there, and a
    // failed rebuild removes the root without touching built_.
    if (tree_.root() && built_)
        return S_OK;
    return rebuildRigTree();
}

} // namespace vm
