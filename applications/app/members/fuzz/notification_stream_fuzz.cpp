// Feeds arbitrary bytes as a stored notification list to a centre that
// already holds a few entries: nothing may crash, hang or allocate beyond
// what the bytes hold; a refused stream leaves the list as it was, and a
// list that was read saves a stream that loads back to the same bytes.
#include "applications/app/members/notification_center.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::uint8_t> saved(vm::NotificationCenter* centre)
{
    vm::Holder<IStream> stream;
    if (FAILED(vm::createPagedMemoryStream(stream.put())) || FAILED(centre->saveNotifications(stream.get())))
        std::abort();
    std::uint64_t size = 0;
    if (FAILED(IStream_Size(stream.get(), &size)) || FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        std::abort();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::uint32_t got = 0;
    if (size && (FAILED(stream->Read(bytes.data(), static_cast<std::uint32_t>(size), &got)) || got != size))
        std::abort();
    return bytes;
}

HRESULT load(vm::NotificationCenter* centre, const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    return centre->loadNotifications(&stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::Holder<vm::INotificationCenter> itf;
    if (FAILED(vm::createNotificationCenter(itf.put())))
        return 0;
    auto* centre = static_cast<vm::NotificationCenter*>(itf.get());
    vm::StringHolder title;
    (void)vm::setString(title, u"Title");
    for (std::uint32_t kind = 0; kind < 3; ++kind) {
        vm::NotificationContent content;
        content.kind = kind;
        content.id.Data1 = kind + 1;
        content.title = title.get();
        content.message = title.get();
        if (FAILED(centre->appendEntry(content)))
            return 0;
    }
    const std::vector<std::uint8_t> before = saved(centre);
    if (FAILED(load(centre, data, size))) {
        if (saved(centre) != before)
            std::abort();
        return 0;
    }
    const std::vector<std::uint8_t> first = saved(centre);
    vm::Holder<vm::INotificationCenter> otherItf;
    if (FAILED(vm::createNotificationCenter(otherItf.put())))
        return 0;
    auto* other = static_cast<vm::NotificationCenter*>(otherItf.get());
    if (load(other, first.data(), first.size()) != S_OK || saved(other) != first)
        std::abort();
    return 0;
}
