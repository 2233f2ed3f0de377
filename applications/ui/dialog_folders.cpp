/*
 * Keeps one per-user registry string per folder value, so a file dialog can reopen in the folder
 * last used. dialogStartPath puts the stored folder in front of a bare name, and
 * rememberDialogFolder stores the folder part of a chosen path under the same section and value
 * name.
 */
#include "applications/ui/dialog_folders.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/registry.h"

namespace vm {

namespace {

constexpr char16_t kSeparator = u'/';

} // namespace

std::u16string dialogStartPath(const std::u16string& folderValue, const std::u16string& initialName)
{
    if (folderValue.empty() || initialName.find(kSeparator) != std::u16string::npos)
        return initialName;
    std::u16string folder;
    if (FAILED(registryGetString(RegistryHive::CurrentUser, appRegistrySection(), folderValue.c_str(), &folder)) ||
        folder.empty())
        return initialName;
    // A stored "/a" needs a separator before "b.txt", while the root "/" already ends in one.
    if (folder.back() != kSeparator)
        folder.push_back(kSeparator);
    return folder + initialName;
}

HRESULT rememberDialogFolder(const std::u16string& folderValue, const std::u16string& chosenPath, bool isFolder)
{
    if (folderValue.empty() || chosenPath.empty())
        return S_FALSE;
    std::u16string folder;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        if (isFolder) {
            folder = chosenPath;
        } else {
            const std::size_t slash = chosenPath.rfind(kSeparator);
            // A slash at index 0 is kept, so "/b.txt" stores "/" and not an empty folder, which
            // would count as none.
            if (slash != std::u16string::npos)
                folder = chosenPath.substr(0, slash == 0 ? 1 : slash);
        }
        return S_OK;
    }));
    if (folder.empty())
        return S_FALSE;
    VM_RETURN_IF_FAILED(registryCreateKey(RegistryHive::CurrentUser, appRegistrySection()));
    return registrySetString(RegistryHive::CurrentUser, appRegistrySection(), folderValue.c_str(), folder.c_str());
}

} // namespace vm
