/*
 * Keeps opaque metadata blobs in memory, grouped by image folder, and persists each group as one
 * file in that folder. A path is split after its last separator: the first part finds or loads a
 * folder table, the second is the key within it. Stores only change memory and set dirty flags on
 * the folder and the cache; flushing writes the dirty folders. The write methods and the read
 * functions mirror each other field by field, so a change of layout has to be made on both sides.
 */
#include "applications/imaging/input/metadata_cache.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/text_utilities.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {
namespace {

constexpr std::uint8_t kFolderTag[4] = {'T', 'B', 'F', 'M'};
constexpr std::uint32_t kFolderVersion = 2;
// Stream calls take a 32-bit byte count while sizes here are 64-bit, so transfers are cut into
// pieces: 150000 bytes go as 65536, 65536 and 18928.
constexpr std::uint32_t kWriteChunk = 65536;

// Writes all of it; a stream that takes less gives E_FAIL.
HRESULT writeAll(IStream* stream, const void* data, std::uint64_t size)
{
    const std::uint8_t* at = static_cast<const std::uint8_t*>(data);
    // A size of zero makes no stream call at all, so a null data pointer is fine for empty text.
    while (size) {
        const std::uint32_t chunk = size > kWriteChunk ? kWriteChunk : std::uint32_t(size);
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(at, chunk, &written));
        if (written != chunk)
            return E_FAIL;
        at += chunk;
        size -= chunk;
    }
    return S_OK;
}

// Reads all of it; a short read gives E_FAIL.
HRESULT readAll(IStream* stream, void* data, std::uint64_t size)
{
    std::uint8_t* at = static_cast<std::uint8_t*>(data);
    while (size) {
        const std::uint32_t chunk = size > kWriteChunk ? kWriteChunk : std::uint32_t(size);
        std::uint32_t read = 0;
        const HRESULT hr = stream->Read(at, chunk, &read);
        if (FAILED(hr))
            return hr;
        // A stream can report success and still deliver fewer bytes at its end, so the count is
        // checked as well as the result.
        if (read != chunk)
            return E_FAIL;
        at += chunk;
        size -= chunk;
    }
    return S_OK;
}

// Bytes between the stream's position and its end.
HRESULT bytesLeft(IStream* stream, std::uint64_t* left)
{
    std::uint64_t position = 0;
    // Seeking by zero from the current place reports the position without moving it.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
    STATSTG record{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    VM_RETURN_IF_FAILED(stream->Stat(&record, STATFLAG_NONAME));
    *left = record.cbSize > position ? record.cbSize - position : 0;
    return S_OK;
}

// Owns one block of bytes. Creation only sizes the block; createBlobFromBytes and readBlob fill it
// through bytes() before they hand the object out.
class MetadataBlob final : public ComObject<MetadataBlob, IMetadataBlob> {
public:
    ~MetadataBlob() { freeBlock(data_); }

    HRESULT init(std::uint64_t size)
    {
        if (size > 0x7FFFFFFFFFFFull)
            return E_OUTOFMEMORY;
        // An empty blob still gets one byte, so a null pointer can only mean that the allocation
        // failed. size_ stays 0 in that case.
        data_ = static_cast<std::uint8_t*>(allocateBlock(size ? std::size_t(size) : 1));
        if (!data_)
            return E_OUTOFMEMORY;
        size_ = size;
        return S_OK;
    }
    std::uint8_t* bytes() { return data_; }

    // Lends the internal block rather than copying it: the pointer is good only while the caller
    // holds a reference to the blob.
    HRESULT getData(std::uint64_t* size, const std::uint8_t** data) override
    {
        if (!size || !data)
            return E_POINTER;
        *size = size_;
        *data = data_;
        return S_OK;
    }
    HRESULT write(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t header[8];
        storeLe64(header, size_);
        VM_RETURN_IF_FAILED(writeAll(stream, header, 8));
        return writeAll(stream, data_, size_);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// The table of one folder, from file name to blob. It has no lock of its own; the cache calls it
// with its lock held. setDirty is not part of the interface, which is why the cache keeps the
// concrete type.
class FolderMetadata final : public ComObject<FolderMetadata, IFolderMetadata> {
public:
    bool isDirty() override { return dirty_; }
    void setDirty(bool dirty) { dirty_ = dirty; }

    HRESULT store(const char16_t* name, IMetadataBlob* blob) override
    {
        if (!name || !blob)
            return E_INVALIDARG;
        Holder<IMetadataBlob> held(blob);
        // An existing name gets its blob swapped in place, so storing the same image twice does
        // not add a second entry.
        if (auto* node = entries_.find(name)) {
            node->value = held;
        } else {
            VM_RETURN_IF_FAILED(entries_.insertText(name, held));
        }
        // Reached only when the table took the blob, so a failed insert does not cause a rewrite
        // of the file.
        dirty_ = true;
        return S_OK;
    }
    // Loading links entries as they come, duplicates included.
    HRESULT add(StringHolder name, Holder<IMetadataBlob> blob) { return entries_.insert(name, blob); }

    HRESULT get(const char16_t* name, IMetadataBlob** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* node = name ? entries_.find(name) : nullptr;
        // A null name ends here too and is answered like a name without an entry. On success the
        // caller gets its own reference, so the blob outlives a cleared cache.
        if (!node || !node->value)
            return E_FAIL;
        *out = node->value.get();
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT write(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        // The entry count has a 32-bit field in the header; a larger table is refused before the
        // first byte is written.
        if (entries_.size() > 0xFFFFFFFFull)
            return E_UNEXPECTED;
        std::uint8_t header[12];
        std::memcpy(header, kFolderTag, 4);
        storeLe32(header + 4, kFolderVersion);
        storeLe32(header + 8, std::uint32_t(entries_.size()));
        VM_RETURN_IF_FAILED(writeAll(stream, header, 12));
        for (auto& node : entries_) {
            // Lengths count UTF-16 units, not bytes, and leave out the terminator: "a.jpg" is
            // written as the count 5 followed by 10 bytes. A null key is written as length 0.
            const std::uint64_t length = node.key ? node.key->GetLength() : 0;
            if (length > 0x7FFFFFFFull)
                return E_UNEXPECTED;
            std::uint8_t count[4];
            storeLe32(count, std::uint32_t(length));
            VM_RETURN_IF_FAILED(writeAll(stream, count, 4));
            VM_RETURN_IF_FAILED(writeAll(stream, stringText(node.key), length * 2));
            VM_RETURN_IF_FAILED(node.value->write(stream));
        }
        // An early return above leaves the flag set. The bytes may still be in a temporary file at
        // this point, so writeFolder sets the flag again if the move fails.
        dirty_ = false;
        return S_OK;
    }

private:
    StringKeyTable<Holder<IMetadataBlob>> entries_;
    bool dirty_ = false;
};

// Reads one name as FolderMetadata::write lays it out and leaves the stream at the blob that
// follows.
HRESULT readName(IStream* stream, StringHolder& name)
{
    std::uint8_t count[4];
    VM_RETURN_IF_FAILED(readAll(stream, count, 4));
    const std::uint32_t length = loadLe32(count);
    std::uint64_t left = 0;
    VM_RETURN_IF_FAILED(bytesLeft(stream, &left));
    // Checked before allocating, so a damaged length cannot ask for gigabytes. The widening to 64
    // bits keeps the doubling from wrapping.
    if (std::uint64_t(length) * 2 > left)
        return E_FAIL;
    Holder<HeapString> text;
    // One unit more than the stored length, for the terminator set below.
    VM_RETURN_IF_FAILED(allocHeapString(std::uint64_t(length) + 1, text.put()));
    char16_t* units = nullptr;
    std::uint64_t capacity = 0;
    VM_RETURN_IF_FAILED(text->GetWritableBuffer(&units, &capacity));
    std::uint8_t* raw = reinterpret_cast<std::uint8_t*>(units);
    VM_RETURN_IF_FAILED(readAll(stream, raw, std::uint64_t(length) * 2));
    // Converts in place from little-endian bytes. Unit i occupies exactly the two bytes it is read
    // from, so no later unit is overwritten.
    for (std::uint32_t i = 0; i < length; ++i)
        units[i] = char16_t(loadLe16(raw + 2 * i));
    units[length] = 0;
    name = StringHolder::adopt(text.detach());
    return S_OK;
}

// Path split at the last '\' or '/': the folder keeps the separator.
std::uint64_t folderLength(const char16_t* path) { return std::uint64_t(fileNamePart(path) - path); }

// lock_ guards folders_ and dirty_; the private helpers expect it to be held already. For
// "C:\shots\a.jpg" the folder key is "C:\shots\" and the entry name "a.jpg".
class MetadataCache final : public ComObject<MetadataCache, IMetadataCache> {
public:
    ~MetadataCache() { deleteOwnedCriticalSection(lock_); }
    HRESULT init() { return initOwnedCriticalSection(lock_); }

    HRESULT getEntry(const char16_t* path, IMetadataBlob** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!path)
            return E_INVALIDARG;
        // Held across the file load as well, so two threads asking for the same folder do not both
        // read it; other callers wait for the disk meanwhile.
        LockGuard guard(lock_);
        FolderMetadata* folder = nullptr;
        VM_RETURN_IF_FAILED(loadedFolder(path, &folder));
        return folder->get(fileNamePart(path), out);
    }

    HRESULT storeEntry(const char16_t* path, IMetadataBlob* blob) override
    {
        if (!path || !blob)
            return E_INVALIDARG;
        LockGuard guard(lock_);
        FolderMetadata* folder = nullptr;
        if (FAILED(loadedFolder(path, &folder))) {
            // No file, or one that cannot be read: it is replaced by what
            // this run stores.
            Holder<FolderMetadata> created;
            // The new folder starts out clean. Only the store below marks it dirty, so if that
            // store fails, a flush does not replace the file with an empty table.
            VM_RETURN_IF_FAILED((createObject<FolderMetadata, FolderMetadata>(created.put())));
            StringHolder key;
            VM_RETURN_IF_FAILED(setStringN(key, path, folderLength(path)));
            typename Folders::Node* node = nullptr;
            VM_RETURN_IF_FAILED(folders_.insert(key, created, &node));
            folder = node->value.get();
        }
        VM_RETURN_IF_FAILED(folder->store(fileNamePart(path), blob));
        dirty_ = true;
        return S_OK;
    }

    HRESULT flushMetadataCache() override
    {
        LockGuard guard(lock_);
        HRESULT result = S_OK;
        // A failure does not end the loop, so one folder that cannot be written does not hold back
        // those after it.
        for (auto& node : folders_) {
            if (!node.value->isDirty())
                continue;
            result = writeFolder(stringText(node.key), node.value.get());
        }
        dirty_ = false;
        return result;
    }

    HRESULT clearMetadataCache() override
    {
        LockGuard guard(lock_);
        // Releases the table's references only; blobs already handed out by getEntry live on
        // through their own.
        folders_ = Folders();
        dirty_ = false;
        return S_OK;
    }

    bool isDirty() override
    {
        LockGuard guard(lock_);
        return dirty_;
    }

private:
    using Folders = StringKeyTable<Holder<FolderMetadata>>;

    // The folder of the path, loaded from its file on first use.
    HRESULT loadedFolder(const char16_t* path, FolderMetadata** out)
    {
        const std::uint64_t length = folderLength(path);
        StringHolder key;
        VM_RETURN_IF_FAILED(setStringN(key, path, length));
        // A bare file name has an empty folder part. The literal covers a null text, so the lookup
        // and the formatting below get a real string.
        const char16_t* keyText = stringText(key) ? stringText(key) : u"";
        // The pointer handed back is borrowed from the table, so it must not be used after the
        // lock is released.
        if (auto* node = folders_.find(keyText)) {
            *out = node->value.get();
            return S_OK;
        }
        StringHolder file;
        VM_RETURN_IF_FAILED(formatString(file, u"%s%s", keyText, kMetadataCacheFileName));
        // Left as a raw pointer because readFolderMetadata takes over this reference, also when it
        // fails.
        IStream* stream = nullptr;
        if (FAILED(createFileStream(&stream, stringText(file), 0)))
            return E_FAIL;
        Holder<IFolderMetadata> loaded;
        if (FAILED(readFolderMetadata(loaded.put(), stream)))
            return E_FAIL;
        // The cast holds because readFolderMetadata creates no other class than FolderMetadata.
        Holder<FolderMetadata> folder(static_cast<FolderMetadata*>(loaded.get()));
        typename Folders::Node* node = nullptr;
        // The table is changed only after the whole file was read, so a failed load leaves no
        // half-filled folder behind.
        VM_RETURN_IF_FAILED(folders_.insert(key, folder, &node));
        *out = node->value.get();
        return S_OK;
    }

    // Through a temporary file, so that a failed write never leaves a
    // truncated cache behind.
    static HRESULT writeFolder(const char16_t* folderText, FolderMetadata* folder)
    {
        StringHolder target;
        StringHolder temporary;
        VM_RETURN_IF_FAILED(formatString(target, u"%s%s", folderText, kMetadataCacheFileName));
        VM_RETURN_IF_FAILED(formatString(temporary, u"%s%s.tmp", folderText, kMetadataCacheFileName));
        HRESULT hr = S_OK;
        {
            // The inner block releases the stream before the move below, since a file that is
            // still open can refuse to be renamed.
            Holder<IStream> stream;
            hr = createFileStream(stream.put(), stringText(temporary), kFileStreamCreate | kFileStreamReadWrite);
            if (FAILED(hr))
                return hr;
            hr = folder->write(stream.get());
        }
        if (SUCCEEDED(hr))
            hr = moveFileReplacing(stringText(temporary), stringText(target));
        // folder->write clears the flag on success, so a failed move has to set it again or the
        // entries would never be retried.
        if (FAILED(hr)) {
            deleteFile(stringText(temporary));
            folder->setDirty(true);
        }
        return hr;
    }

    OwnedCriticalSection lock_;
    Folders folders_;
    bool dirty_ = false;
};

} // namespace

// Copies the bytes, so the caller keeps its buffer. Null data is accepted when the size is 0.
HRESULT createBlobFromBytes(IMetadataBlob** out, const void* data, std::uint64_t size)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!data && size)
        return E_INVALIDARG;
    Holder<MetadataBlob> blob;
    VM_RETURN_IF_FAILED((createObject<MetadataBlob, MetadataBlob>(blob.put(), size)));
    if (size)
        std::memcpy(blob->bytes(), data, std::size_t(size));
    *out = blob.detach();
    return S_OK;
}

// Consumes exactly the size field and the bytes, so that entries can be read one after another.
HRESULT readBlob(IMetadataBlob** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[8];
    VM_RETURN_IF_FAILED(readAll(stream, header, 8));
    const std::uint64_t size = loadLe64(header);
    std::uint64_t left = 0;
    VM_RETURN_IF_FAILED(bytesLeft(stream, &left));
    // What is left is measured after the size field: in a stream of 20 bytes, a size of up to 12
    // passes.
    if (size > left)
        return E_INVALIDARG;
    Holder<MetadataBlob> blob;
    VM_RETURN_IF_FAILED((createObject<MetadataBlob, MetadataBlob>(blob.put(), size)));
    VM_RETURN_IF_FAILED(readAll(stream, blob->bytes(), size));
    *out = blob.detach();
    return S_OK;
}

HRESULT readFolderMetadata(IFolderMetadata** out, IStream* streamIn)
{
    // Adopted before the argument checks, so the early returns release the stream too.
    Holder<IStream> stream = Holder<IStream>::adopt(streamIn);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[12];
    // The order of the tests matters: the header bytes are looked at only once all 12 have been
    // read.
    if (FAILED(readAll(stream.get(), header, 12)) || std::memcmp(header, kFolderTag, 4) != 0 ||
        loadLe32(header + 4) != kFolderVersion)
        return E_FAIL;
    const std::uint32_t count = loadLe32(header + 8);
    Holder<FolderMetadata> folder;
    VM_RETURN_IF_FAILED((createObject<FolderMetadata, FolderMetadata>(folder.put())));
    // The count only limits the loop and sizes no allocation. If it is too high, readName fails as
    // soon as the stream runs out.
    for (std::uint32_t i = 0; i < count; ++i) {
        StringHolder name;
        Holder<IMetadataBlob> blob;
        HRESULT hr = readName(stream.get(), name);
        if (SUCCEEDED(hr))
            hr = readBlob(blob.put(), stream.get());
        // Out of memory passes through because it says nothing about the file. Other failures,
        // such as E_INVALIDARG from readBlob for an oversized entry, become E_FAIL.
        if (FAILED(hr))
            return hr == E_OUTOFMEMORY ? hr : E_FAIL;
        VM_RETURN_IF_FAILED(folder->add(name, blob));
    }
    *out = folder.detach();
    return S_OK;
}

HRESULT createMetadataCache(IMetadataCache** out) { return createObject<IMetadataCache, MetadataCache>(out); }

} // namespace vm
