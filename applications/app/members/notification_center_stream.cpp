// The stored form of the notification list (little-endian): the count (8
// bytes), then per entry the id (16), the kind (4), the image index (4), the
// task interface's id as a marker (16, not checked on reading), the message
// (a 32-bit unit count, then the UTF-16 units; no message is the count 0)
// and the saved word (4). Titles, flags, actions and buttons are not kept.
//
// The stream is outside data: the list is read whole into a scratch list
// and checked against the bytes the stream has left before the centre's
// list changes, so a forged count or length costs nothing.
#include "applications/app/members/notification_center.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/task.h"
#include "platform/little_endian.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vm {

struct StoredNotification {
    GUID id{};
    std::uint32_t kind = 0;
    std::uint32_t imageIndex = 0;
    StringHolder message;
    std::uint32_t savedWord = 0;
};

namespace {

constexpr std::uint32_t kFixedBytes = 16 + 4 + 4 + 16; // id, kind, image index, marker
constexpr std::uint32_t kLeastEntryBytes = kFixedBytes + 4 + 4; // with an empty message and the saved word
// Units read per call; a message grows only as its units arrive.
constexpr std::uint32_t kUnitsPerRead = 16384;
constexpr std::uint64_t kUnknownLeft = std::numeric_limits<std::uint64_t>::max();

void storeGuid(std::uint8_t* p, const GUID& id)
{
    storeLe32(p, id.Data1);
    storeLe16(p + 4, id.Data2);
    storeLe16(p + 6, id.Data3);
    std::memcpy(p + 8, id.Data4, 8);
}

GUID loadGuid(const std::uint8_t* p)
{
    GUID id{loadLe32(p), loadLe16(p + 4), loadLe16(p + 6), {}};
    std::memcpy(id.Data4, p + 8, 8);
    return id;
}

HRESULT writeExact(IStream* stream, const void* bytes, std::uint32_t size)
{
    std::uint32_t written = 0;
    const HRESULT hr = stream->Write(bytes, size, &written);
    if (FAILED(hr))
        return hr;
    return written < size ? E_FAIL : S_OK;
}

// Reads from a stream, keeping count of the bytes it has left (kUnknownLeft
// when the stream cannot tell, or reports the largest size as streams that
// produce their data do).
class BoundedReader {
public:
    explicit BoundedReader(IStream* stream) : stream_(stream)
    {
        std::uint64_t size = 0;
        std::uint64_t position = 0;
        if (SUCCEEDED(IStream_Size(stream, &size)) && size < static_cast<std::uint64_t>(INT64_MAX) &&
            SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &position)) && position <= size)
            left_ = size - position;
    }

    // Whether `count` items of at least `size` bytes each can still be there.
    bool mayHold(std::uint64_t count, std::uint64_t size) const
    {
        return left_ == kUnknownLeft || count <= left_ / size;
    }

    HRESULT read(void* buffer, std::uint32_t size)
    {
        std::uint32_t got = 0;
        const HRESULT hr = stream_->Read(buffer, size, &got);
        if (FAILED(hr))
            return hr;
        if (got < size)
            return E_FAIL;
        if (left_ != kUnknownLeft)
            left_ = got < left_ ? left_ - got : 0;
        return S_OK;
    }

private:
    IStream* stream_;
    std::uint64_t left_ = kUnknownLeft;
};

HRESULT readMessage(BoundedReader& reader, StringHolder& message)
{
    std::uint8_t bytes[4];
    VM_RETURN_IF_FAILED(reader.read(bytes, 4));
    const std::uint32_t units = loadLe32(bytes);
    if (!reader.mayHold(units, 2))
        return E_INVALIDARG;
    if (units == 0)
        return S_OK;
    std::u16string text;
    for (std::uint32_t done = 0; done < units;) {
        const std::uint32_t n = units - done < kUnitsPerRead ? units - done : kUnitsPerRead;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            text.resize(done + n);
            return S_OK;
        }));
        std::uint8_t chunk[kUnitsPerRead * 2];
        VM_RETURN_IF_FAILED(reader.read(chunk, n * 2));
        for (std::uint32_t k = 0; k < n; ++k)
            text[done + k] = static_cast<char16_t>(loadLe16(chunk + 2 * k));
        done += n;
    }
    return setStringN(message, text.data(), text.size());
}

HRESULT readStoredEntry(BoundedReader& reader, StoredNotification& out)
{
    std::uint8_t fixed[kFixedBytes];
    VM_RETURN_IF_FAILED(reader.read(fixed, kFixedBytes));
    out.id = loadGuid(fixed);
    out.kind = loadLe32(fixed + 16);
    out.imageIndex = loadLe32(fixed + 20);
    VM_RETURN_IF_FAILED(readMessage(reader, out.message));
    std::uint8_t saved[4];
    VM_RETURN_IF_FAILED(reader.read(saved, 4));
    out.savedWord = loadLe32(saved);
    return S_OK;
}

// The whole list of the stream, or the first failure.
HRESULT readStoredList(IStream* stream, std::vector<StoredNotification>& out)
{
    BoundedReader reader(stream);
    std::uint8_t bytes[8];
    VM_RETURN_IF_FAILED(reader.read(bytes, 8));
    const std::uint64_t count = loadLe64(bytes);
    if (!reader.mayHold(count, kLeastEntryBytes))
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Grown as the entries arrive: a stream of unknown size may still
        // claim more than it holds.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            out.emplace_back();
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(readStoredEntry(reader, out.back()));
    }
    return S_OK;
}

HRESULT writeStoredEntry(IStream* stream, const StoredNotification& entry)
{
    std::uint8_t fixed[kFixedBytes];
    storeGuid(fixed, entry.id);
    storeLe32(fixed + 16, entry.kind);
    storeLe32(fixed + 20, entry.imageIndex);
    storeGuid(fixed + 24, ITask::IID_);
    VM_RETURN_IF_FAILED(writeExact(stream, fixed, kFixedBytes));
    const std::uint64_t units = stringLength(entry.message);
    if (units > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    std::uint8_t count[4];
    storeLe32(count, static_cast<std::uint32_t>(units));
    VM_RETURN_IF_FAILED(writeExact(stream, count, 4));
    const char16_t* text = stringText(entry.message);
    for (std::uint64_t done = 0; done < units;) {
        const std::uint32_t n = units - done < kUnitsPerRead ? static_cast<std::uint32_t>(units - done) : kUnitsPerRead;
        std::uint8_t chunk[kUnitsPerRead * 2];
        for (std::uint32_t k = 0; k < n; ++k)
            storeLe16(chunk + 2 * k, text[done + k]);
        VM_RETURN_IF_FAILED(writeExact(stream, chunk, n * 2));
        done += n;
    }
    std::uint8_t saved[4];
    storeLe32(saved, entry.savedWord);
    return writeExact(stream, saved, 4);
}

} // namespace

HRESULT NotificationCenter::saveNotifications(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    if (!lock_)
        return E_UNEXPECTED;
    // A copy taken under the lock is written after it: the stream may be
    // slow, and the list may change meanwhile.
    std::vector<StoredNotification> stored;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        std::lock_guard<std::mutex> guard(*lock_);
        stored.resize(static_cast<std::size_t>(entries_.size()));
        for (std::uint64_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            StoredNotification& out = stored[static_cast<std::size_t>(i)];
            out = {entry.id, entry.kind, entry.imageIndex, StringHolder(entry.message), entry.savedWord};
        }
        return S_OK;
    }));
    std::uint8_t count[8];
    storeLe64(count, stored.size());
    VM_RETURN_IF_FAILED(writeExact(stream, count, 8));
    for (const StoredNotification& entry : stored)
        VM_RETURN_IF_FAILED(writeStoredEntry(stream, entry));
    return S_OK;
}

HRESULT NotificationCenter::loadNotifications(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    if (!lock_)
        return E_UNEXPECTED;
    std::vector<StoredNotification> stored;
    VM_RETURN_IF_FAILED(readStoredList(stream, stored));
    return adoptStoredEntries(stored);
}

HRESULT NotificationCenter::adoptStoredEntries(const std::vector<StoredNotification>& stored)
{
    // The places from the front keep their own title, flags, action and
    // button; the old messages and the places past the new count are let
    // go of once the lock is given back.
    GrowableArray<Entry> next;
    GrowableArray<Entry> old;
    VM_RETURN_IF_FAILED(next.setSize(stored.size()));
    {
        std::lock_guard<std::mutex> guard(*lock_);
        for (std::uint64_t i = 0; i < stored.size(); ++i) {
            const StoredNotification& from = stored[static_cast<std::size_t>(i)];
            Entry entry{};
            if (i < entries_.size()) {
                entry = entries_[i];
                entry.message = nullptr;
            }
            entry.id = from.id;
            entry.kind = from.kind;
            entry.imageIndex = from.imageIndex;
            entry.savedWord = from.savedWord;
            constructInterfacePointer(entry.message, from.message.get());
            next[i] = entry;
        }
        entries_.swapArrayContents(old);
        next.swapArrayContents(entries_);
    }
    for (std::uint64_t i = old.size(); i-- > 0;) {
        if (i < stored.size())
            releaseInterface(old[i].message);
        else
            releaseHeld(old[i]);
    }
    return S_OK;
}

} // namespace vm
