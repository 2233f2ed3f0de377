/*
 * Holds groups of tools and answers how strongly each group applies to a selection. The shared
 * base keeps the tool list with one reference for each entry, while the two derived sets decide
 * the match: one looks for a single scene node by name, the other wants every readable item to
 * answer an interface id. A set takes its matching rule from its create function and its tools
 * afterwards through addTool. A selection that does not fit, or is no selection at all, gives S_OK
 * with priority 0 rather than an error.
 */
#include "applications/render/tools/tool_sets.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/interaction_tool.h"

#include <string_view>

namespace vm {

namespace {

// The tools and the level every tool set shares; the kinds differ only in
// how they match a selection.
template <class Derived>
class ToolSetBase : public ComObject<Derived, IToolSet> {
public:
    std::uint32_t getLevel() override { return level_; }
    std::uint32_t getToolCount() override { return static_cast<std::uint32_t>(tools_.size()); }

    HRESULT getToolAt(std::uint32_t index, IWidget** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= tools_.size())
            return E_INVALIDARG;
        IWidget* tool = tools_[index];
        if (!tool)
            return E_FAIL;
        // The caller gets a reference of its own and must release it; the set keeps the one it
        // took in addTool.
        tool->AddRef();
        *out = tool;
        return S_OK;
    }

    HRESULT addTool(IWidget* tool) override
    {
        if (!tool)
            return E_INVALIDARG;
        // Stored before the reference is taken, so a failed push leaves the tool's count
        // untouched. A tool added twice is listed twice and holds two references, which the
        // destructor drops one by one.
        VM_RETURN_IF_FAILED(tools_.push(tool));
        tool->AddRef();
        return S_OK;
    }

protected:
    ~ToolSetBase() override
    {
        for (std::uint64_t i = 0; i < tools_.size(); ++i)
            if (tools_[i])
                tools_[i]->Release();
    }

    std::uint32_t level_ = kToolWidgetLevel;

private:
    GrowableArray<IWidget*> tools_;
};

std::u16string_view nameOrEmpty(const char16_t* name) { return name ? std::u16string_view(name) : u""; }

class NodeToolSet final : public ToolSetBase<NodeToolSet> {
public:
    HRESULT init(const char16_t* nodeName, std::uint32_t level)
    {
        nodeName_ = nodeName;
        // Replaces the default level of the base, which a kind set keeps.
        level_ = level;
        return S_OK;
    }

    HRESULT matchSelection(IUnknown* selection, std::uint32_t* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = 0;
        Holder<IObjectSelection> items;
        if (!selection ||
            FAILED(selection->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(items.put()))))
            return S_OK;
        const std::uint64_t count = items->Count();
        for (std::uint64_t i = 0; i < count; ++i) {
            Holder<IUnknown> item;
            Holder<ISceneNode> node;
            // An item that cannot be read or is no scene node is passed over, so it does not hide
            // a match further on.
            if (FAILED(items->Item(i, item.put())) || !item || FAILED(item.queryTo(node)))
                continue;
            if (nameOrEmpty(node->getName()) == nameOrEmpty(nodeName_)) {
                *priority = kNodeToolSetPriority;
                return S_OK;
            }
        }
        return S_OK;
    }

private:
    friend class ComObject<NodeToolSet, IToolSet>;
    ~NodeToolSet() override = default;

    // Not copied: the creator's text outlives the set.
    const char16_t* nodeName_ = nullptr;
};

class KindToolSet final : public ToolSetBase<KindToolSet> {
public:
    HRESULT init(const GUID& kind, std::uint32_t priority)
    {
        kind_ = kind;
        priority_ = priority;
        return S_OK;
    }

    HRESULT matchSelection(IUnknown* selection, std::uint32_t* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = 0;
        if (kind_ == GUID{})
            return S_OK;
        Holder<IObjectSelection> items;
        if (!selection ||
            FAILED(selection->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(items.put()))))
            return S_OK;
        bool anyRead = false;
        const std::uint64_t count = items->Count();
        for (std::uint64_t i = 0; i < count; ++i) {
            Holder<IUnknown> item;
            if (FAILED(items->Item(i, item.put())) || !item)
                continue;
            // Unreadable items count neither way: with one of three unreadable, the other two
            // decide, and with none readable the priority stays 0.
            anyRead = true;
            Holder<IUnknown> answer;
            // One item without the interface settles the answer, with the priority still 0 from
            // above. The interface is only probed for, and the holder drops it at the end of each
            // pass.
            if (FAILED(item->QueryInterface(kind_, reinterpret_cast<void**>(answer.put()))) || !answer)
                return S_OK;
        }
        if (anyRead)
            *priority = priority_;
        return S_OK;
    }

private:
    // The destructor is private, so outside code cannot delete a set directly; the friend
    // declaration gives ComObject access to it.
    friend class ComObject<KindToolSet, IToolSet>;
    ~KindToolSet() override = default;

    GUID kind_{};
    std::uint32_t priority_ = 0;
};

} // namespace

HRESULT createNodeHitWidget(IToolSet** out, const char16_t* nodeName, std::uint32_t level)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!nodeName)
        return E_INVALIDARG;
    return createObject<IToolSet, NodeToolSet>(out, nodeName, level);
}

HRESULT createKindHitWidget(IToolSet** out, const GUID& kind, std::uint32_t priority)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IToolSet, KindToolSet>(out, kind, priority);
}

} // namespace vm
