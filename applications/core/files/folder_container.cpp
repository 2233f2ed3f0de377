/*
 * Turns bare file names into paths under one stored folder and opens file streams or folder
 * searches there. The folder text is the only state, and it is read afresh on each call, so
 * SetPath affects every later search, file and GetPath.
 */
#include "applications/core/files/file_container.h"

#include "applications/core/streams/file_stream.h"

namespace vm {
namespace {

// Lets setFolderContainerPath recognise this class: a container that does not answer to this IID
// is refused there.
struct IFolderContainerSelf : IUnknown {
    static constexpr IID IID_ = makeGuid("63CC2061-5966-414C-8D3E-A579596EAEF1");
    virtual HRESULT SetPath(const char16_t* path) = 0;
};

class FolderContainer final : public ComObject<FolderContainer, IFolderContainerSelf, IFileContainer> {
public:
    HRESULT init(const char16_t* path) { return SetPath(path); }

    HRESULT SetPath(const char16_t* path) override
    {
        if (!path)
            path = u"";
        return setString(path_, path);
    }

    HRESULT CreateSearch(IFolderSearch** out, const char16_t* pattern, std::uint32_t recursive) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // An empty path goes on as null, which the search takes as the current folder; an empty
        // string would be checked as a folder name.
        const char16_t* folder = stringLength(path_) ? stringText(path_) : nullptr;
        // The mask makes 0x100 a flat search and 0x101 a recursive one.
        const HRESULT hr = (recursive & 0xFF) ? createRecursiveFolderSearch(out, folder, pattern)
                                              : createFolderSearch(out, folder, pattern);
        if (SUCCEEDED(hr) && !*out)
            return E_FAIL;
        return hr;
    }

    HRESULT CreateFile(const char16_t* name, std::uint32_t flags, IStream** out) override
    {
        StringHolder full;
        VM_RETURN_IF_FAILED(fullPath(name, full));
        return createFileStream(out, stringText(full), flags | 0x1001);
    }

    HRESULT OpenFile(const char16_t* name, std::uint32_t flags, IStream** out) override
    {
        StringHolder full;
        VM_RETURN_IF_FAILED(fullPath(name, full));
        return createFileStream(out, stringText(full), flags);
    }

    HRESULT Close() override { return S_OK; }

    HRESULT GetPath(StringHolder& holder) override { return setString(holder, stringText(path_)); }

private:
    HRESULT fullPath(const char16_t* name, StringHolder& full)
    {
        if (!name)
            return E_INVALIDARG;
        // Without a folder no separator is added, since "\a.txt" would no longer mean a file of
        // the current folder. With "data" the result is "data\a.txt".
        if (stringLength(path_) == 0)
            return setString(full, name);
        return formatString(full, u"%s\\%s", stringText(path_), name);
    }

    StringHolder path_;
};

} // namespace

HRESULT createFolderContainer(IFileContainer** out, const char16_t* path)
{
    return createObject<IFileContainer, FolderContainer>(out, path);
}

HRESULT setFolderContainerPath(IFileContainer* container, const char16_t* path)
{
    IFolderContainerSelf* self = borrowInterface<IFolderContainerSelf>(container);
    if (!self)
        return E_INVALIDARG;
    return self->SetPath(path);
}

} // namespace vm
