#include "applications/app/context/context_posting.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <filesystem>
#include <string>

namespace vm {

namespace {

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

HRESULT postAddComponent(ApplicationContext& context, IComponentEntry* entry)
{
    if (!entry)
        return E_INVALIDARG;
    Holder<ApplicationContext> self(&context);
    Holder<IComponentEntry> held(entry);
    return postMainCall(context, [self, held]() { return self->addComponent(held.get(), -1); });
}

HRESULT canonicalFilePath(const char16_t* path, std::u16string& out)
{
    if (!path)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::filesystem::path normal = std::filesystem::path(utf16ToUtf8(path)).lexically_normal();
        out = utf8ToUtf16(normal.string());
        return S_OK;
    });
}

HRESULT postAddRecentFile(ApplicationContext& context, const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    std::u16string copy;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        copy = path;
        return S_OK;
    }));
    Holder<ApplicationContext> self(&context);
    auto* task = new (std::nothrow) CallTask([self, copy]() {
        std::u16string canonical;
        if (FAILED(canonicalFilePath(copy.c_str(), canonical)))
            (void)answerOutOfMemory([&] {
                canonical = copy;
                return S_OK;
            });
        if (fileExists(canonical.c_str()) == S_OK)
            (void)self->addRecentFile(canonical.c_str());
        return S_OK;
    });
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    (void)context.postMainTask(holder.get());
    return S_OK;
}

HRESULT createSelectionChangeForwarder(ISelectionChangeSink** out, ISelectionChangeSink* owner)
{
    return createObject<ISelectionChangeSink, SelectionChangeForwarder>(out, owner);
}

} // namespace vm
