#include "applications/app/jobs/rigs/rig_image_import.h"

#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/command_group.h"

#include <unordered_set>

namespace vm {
namespace {

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::u16string collapsed(const std::u16string& path)
{
    std::u16string out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (isSeparator(c) && !out.empty() && isSeparator(out.back()))
            continue;
        out += c;
    }
    return out;
}

// The length of the folder's part at the front of `name` (the folder and
// one separator after it), or 0 when the name does not begin with it.
std::size_t folderPrefixLength(const std::u16string& name, const std::u16string& folder)
{
    std::u16string base = collapsed(folder);
    while (!base.empty() && isSeparator(base.back()))
        base.pop_back();
    if (base.empty() || name.size() <= base.size() || !isSeparator(name[base.size()]))
        return 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const bool same = name[i] == base[i] || (isSeparator(name[i]) && isSeparator(base[i]));
        if (!same)
            return 0;
    }
    return base.size() + 1;
}

class RigListMatcher final : public ComObject<RigListMatcher, IRigMatcher> {
public:
    HRESULT init(IRigList* list)
    {
        list_ = Holder<IRigList>(list);
        return S_OK;
    }

    HRESULT matchRig(const char16_t* path, GUID* rig, GUID* instance, std::int32_t* value) override
    {
        const char16_t* text = path ? path : u"";
        if (SUCCEEDED(list_->find(text, rig, instance, value)))
            return S_OK;
        std::u16string alt;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            alt = collapsed(text);
            return S_OK;
        }));
        return SUCCEEDED(list_->find(alt.c_str(), rig, instance, value)) ? S_OK : S_FALSE;
    }

private:
    friend class ComObject<RigListMatcher, IRigMatcher>;
    ~RigListMatcher() override = default;
    Holder<IRigList> list_;
};

class RigMappingStore final : public ComObject<RigMappingStore, IRigStore> {
public:
    HRESULT init(IRigMapping* mapping)
    {
        mapping_ = Holder<IRigMapping>(mapping);
        return S_OK;
    }

    HRESULT findRig(const GUID& rig, IRigDefinition** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = mapping_->getRigDefinition(rig, out);
        if (FAILED(hr) || !*out) {
            if (*out) {
                (*out)->Release();
                *out = nullptr;
            }
            return E_FAIL;
        }
        return S_OK;
    }
    std::uint32_t getRigCount() override { return mapping_->getRigDefinitionCount(); }
    HRESULT getRig(std::uint32_t index, IRigDefinition** out) override
    {
        return mapping_->getRigDefinitionAt(index, out);
    }
    std::uint32_t getRigInstanceCount() override { return mapping_->getRigInstanceCount(); }
    HRESULT getRigInstance(std::uint32_t index, IRigInstance** out) override
    {
        return mapping_->getRigInstanceAt(index, out);
    }

private:
    friend class ComObject<RigMappingStore, IRigStore>;
    ~RigMappingStore() override = default;
    Holder<IRigMapping> mapping_;
};

} // namespace

HRESULT createRigListMatcher(IRigMatcher** out, IRigList* list)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!list)
        return E_INVALIDARG;
    return createObject<IRigMatcher, RigListMatcher>(out, list);
}

HRESULT createRigMappingStore(IRigStore** out, IRigMapping* mapping)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mapping)
        return E_INVALIDARG;
    return createObject<IRigStore, RigMappingStore>(out, mapping);
}

HRESULT joinRigImageNames(IRigList* list, const std::u16string& folder, std::u16string& out)
{
    out.clear();
    if (!list)
        return E_INVALIDARG;
    RigListIterator it{};
    VM_RETURN_IF_FAILED(list->first(&it));
    return answerOutOfMemory([&] {
        std::unordered_set<std::u16string> seen;
        for (; it.node; it.table->next(it)) {
            const char16_t* text = stringText(it.node->key);
            std::u16string name = text ? text : u"";
            if (name.empty() || !seen.insert(name).second)
                continue;
            out.append(name, folderPrefixLength(name, folder));
            out += u'\0';
        }
        out += u'\0';
        return S_OK;
    });
}

std::u16string rigImageBaseFolder(const std::u16string& folder)
{
    if (folder.empty() || isSeparator(folder.back()))
        return folder;
    return folder + u'/';
}

HRESULT importImagesWithRig(const AppServices& services, const RigImageSetup& setup)
{
    if (!setup.list || !setup.mapping)
        return E_INVALIDARG;
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u""));
    if (setup.source == static_cast<std::int32_t>(RigSource::Folder)) {
        std::u16string names;
        VM_RETURN_IF_FAILED(joinRigImageNames(setup.list, setup.folder, names));
        std::u16string base;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            base = rigImageBaseFolder(setup.folder);
            return S_OK;
        }));
        Holder<ITask> add;
        VM_RETURN_IF_FAILED(createAddImagesTask(add.put(), services, names.data(), names.size(), base.c_str()));
        VM_RETURN_IF_FAILED(group->Add(add.get()));
    }
    Holder<IRigMatcher> matcher;
    VM_RETURN_IF_FAILED(createRigListMatcher(matcher.put(), setup.list));
    Holder<IRigStore> store;
    VM_RETURN_IF_FAILED(createRigMappingStore(store.put(), setup.mapping));
    Holder<ITask> assign;
    VM_RETURN_IF_FAILED(createRigAssignmentTask(assign.put(), services, matcher.get(), store.get()));
    VM_RETURN_IF_FAILED(group->Add(assign.get()));
    return services.queues->postProcessingTask(group.get());
}

} // namespace vm
