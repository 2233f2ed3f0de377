/*
 * Measures loaded objects and replaces disk-cache entries without exposing a half-written one.
 * Both replacement functions fill an entry under a random scratch key and then pass their result
 * to finishReplacement, which renames the entry over the target or removes it. The target is
 * touched only by that rename, after the content has been written successfully.
 */
#include "applications/document/modelstore/model_store_types.h"

#include "platform/random_guid.h"

namespace vm {

// An answer of 0 can mean a null object, one without IByteSize, or one that reports 0. The
// reference gained from QueryInterface is released before returning.
std::uint64_t queryByteSize(IUnknown* object)
{
    if (!object)
        return 0;
    IByteSize* size = nullptr;
    if (FAILED(object->QueryInterface(iidOf<IByteSize>(), reinterpret_cast<void**>(&size))) || !size)
        return 0;
    const std::uint64_t bytes = size->getByteSize();
    size->Release();
    return bytes;
}

} // namespace vm

namespace vm {

namespace {

// A fresh key for each write keeps two unfinished replacements of the same entry from sharing a
// scratch entry.
HRESULT makeScratchKey(IGuidValue** out)
{
    GUID id{};
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    return createGuidObject(out, id);
}

// Renames the scratch entry over the target, or removes it when `hr`
// (the write's result) failed or the rename fails.
HRESULT finishReplacement(HRESULT hr, IFileDiskCache* store, std::uint32_t code, IGuidValue* scratch, IUnknown* key,
                          std::uint32_t sub)
{
    if (SUCCEEDED(hr)) {
        hr = store->renameEntry(code, scratch, sub, code, key, sub, true);
        // A rename that did nothing counts as a failure, so the scratch entry is removed below and
        // the caller learns that the target was not replaced.
        if (hr == kDiskCacheNothingDone)
            hr = E_FAIL;
    }
    // The result of the removal is ignored so that the caller receives the first failure.
    if (FAILED(hr))
        store->removeEntry(code, scratch, sub);
    return hr;
}

} // namespace

HRESULT replaceEntryFrom(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                         HRESULT (*write)(void* context, IStream* stream), void* context)
{
    if (!store || !key)
        return E_INVALIDARG;
    Holder<IGuidValue> scratch;
    VM_RETURN_IF_FAILED(makeScratchKey(scratch.put()));
    HRESULT hr = S_OK;
    {
        // The inner scope releases this stream before finishReplacement renames or removes the
        // entry it writes to.
        Holder<IStream> stream;
        hr = store->createEntryStream(code, scratch.get(), sub, stream.put());
        if (SUCCEEDED(hr))
            hr = write(context, stream.get());
    }
    return finishReplacement(hr, store, code, scratch.get(), key, sub);
}

HRESULT importEntryReplacing(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                             const char16_t* path)
{
    if (!store || !key || !path)
        return E_INVALIDARG;
    Holder<IGuidValue> scratch;
    VM_RETURN_IF_FAILED(makeScratchKey(scratch.put()));
    const HRESULT hr = store->putFile(code, scratch.get(), sub, path);
    return finishReplacement(hr, store, code, scratch.get(), key, sub);
}

} // namespace vm
