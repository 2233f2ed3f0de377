// File containers: where an export that writes many files (tile pyramids,
// folder archives, KMZ) puts them, either a folder of the file system or a
// ZIP archive, behind one interface.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/files/folder_search.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IFileContainer : IUnknown {
    static constexpr IID IID_ = makeGuid("DD2A0FED-3099-4588-9DE3-1DE4E2219F7D");

    // A search over the container's folder (only the low byte of
    // `recursive` counts).
    virtual HRESULT CreateSearch(IFolderSearch** out, const char16_t* pattern, std::uint32_t recursive) = 0;
    // A new file of the container, opened for writing.
    virtual HRESULT CreateFile(const char16_t* name, std::uint32_t flags, IStream** out) = 0;
    // An existing file of the container.
    virtual HRESULT OpenFile(const char16_t* name, std::uint32_t flags, IStream** out) = 0;
    // Ends the container's work.
    virtual HRESULT Close() = 0;
    virtual HRESULT GetPath(StringHolder& holder) = 0;
};

// A container over the folder `path` (null or empty: the current folder).
// Files are "path\name" (the name alone without a path), made as file
// streams: CreateFile with the caller's flags and create-or-replace for
// writing (0x1001), OpenFile with exactly the caller's flags. Close does
// nothing.
HRESULT createFolderContainer(IFileContainer** out, const char16_t* path);
// Replaces the path of a folder container made above; E_INVALIDARG for
// another kind of container.
HRESULT setFolderContainerPath(IFileContainer* container, const char16_t* path);

} // namespace vm
