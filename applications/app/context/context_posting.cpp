/*
 * Packs calls on the component list and the project into closures for the main queue, and passes
 * selection changes to a borrowed owner. The closures capture holders and a copy of the path, so
 * they do not depend on the caller's pointers once the post function has returned. Missing
 * services are refused before a task is made.
 */
#include "applications/app/context/context_posting.h"

#include "applications/app/context/context_tasks.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <filesystem>
#include <string>

namespace vm {

namespace {

// init refuses a null owner, which is why OnChanged can call it unchecked.
class SelectionChangeForwarder final : public ComObject<SelectionChangeForwarder, ISelectionChangeSink> {
public:
    HRESULT init(ISelectionChangeSink* owner)
    {
        if (!owner)
            return E_INVALIDARG;
        owner_ = owner;
        return S_OK;
    }
    HRESULT OnChanged(IUnknown* set) override { return owner_->OnChanged(set); }

private:
    ISelectionChangeSink* owner_ = nullptr;
};

} // namespace

HRESULT postAddComponent(const AppServices& services, IComponentEntry* entry)
{
    if (!entry)
        return E_INVALIDARG;
    if (!services.queues || !services.components)
        return E_UNEXPECTED;
    Holder<IComponentStore> components = services.components;
    Holder<IComponentEntry> held(entry);
    return postMainCall(*services.queues.get(),
                        [components, held]() { return components->addComponent(held.get(), -1); });
}

HRESULT canonicalFilePath(const char16_t* path, std::u16string& out)
{
    if (!path)
        return E_INVALIDARG;
    // lexically_normal works on the text alone: links are not followed and the file need not
    // exist. For example, "/a/./b/../c.x" becomes "/a/c.x".
    return answerOutOfMemory([&] {
        const std::filesystem::path normal = std::filesystem::path(utf16ToUtf8(path)).lexically_normal();
        out = utf8ToUtf16(normal.string());
        return S_OK;
    });
}

HRESULT postAddRecentFile(const AppServices& services, const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    if (!services.queues || !services.project)
        return E_UNEXPECTED;
    std::u16string copy;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        copy = path;
        return S_OK;
    }));
    Holder<IProjectState> project = services.project;
    auto* task = new (std::nothrow) CallTask([project, copy]() {
        std::u16string canonical;
        if (FAILED(canonicalFilePath(copy.c_str(), canonical)))
            (void)answerOutOfMemory([&] {
                // Without a canonical form the path is tried as it was given.
                canonical = copy;
                return S_OK;
            });
        // Only S_OK counts as existing; a test with SUCCEEDED would let S_FALSE through as well.
        if (fileExists(canonical.c_str()) == S_OK)
            (void)project->addRecentFile(canonical.c_str());
        return S_OK;
    });
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    (void)services.queues->postMainTask(holder.get());
    return S_OK;
}

HRESULT createSelectionChangeForwarder(ISelectionChangeSink** out, ISelectionChangeSink* owner)
{
    return createObject<ISelectionChangeSink, SelectionChangeForwarder>(out, owner);
}

} // namespace vm
