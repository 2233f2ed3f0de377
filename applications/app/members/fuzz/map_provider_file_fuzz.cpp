// Feeds arbitrary bytes as a map tile providers file: the read answers
// S_OK with at most 50 providers, each with usable numbers and all four
// texts, and a request path built from each fits its buffer or is refused,
// never reading outside the texts, crashing or hanging.
#include "applications/app/members/map_provider_list.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createPagedMemoryStream(stream.put())))
        return 0;
    if (size > 0 && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), nullptr)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::GrowableArray<vm::MapProviderEntry> entries;
    vm::MapProviderFileResult result;
    const HRESULT hr = vm::readMapProviderFile(stream.get(), entries, &result);
    if (hr != S_OK && hr != E_OUTOFMEMORY)
        std::abort();
    if (entries.size() > vm::kMaxMapProviderRecords || result.recordsRead > vm::kMaxMapProviderRecords)
        std::abort();
    vm::Holder<vm::IMapProviderList> itf;
    if (FAILED((vm::createObject<vm::IMapProviderList, vm::MapProviderList>(itf.put(), 0))))
        std::abort();
    auto* list = static_cast<vm::MapProviderList*>(itf.get());
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        const vm::MapProviderEntry& e = entries[i];
        if (!e.name || !e.prefix || !e.postfix || !e.url ||
            !vm::isUsableMapProvider(e.tileResolution, e.zoomLevel, e.connectionPort))
            std::abort();
        (void)list->appendProvider(e);
    }
    for (std::uint64_t i = 0; i < list->providerCount(); ++i) {
        (void)list->selectProvider(static_cast<std::int32_t>(i));
        char path[96];
        std::memset(path, 'X', sizeof path);
        if (list->buildTileRequest(path, sizeof path, 19, 524287, 524287) == S_OK &&
            std::memchr(path, 0, sizeof path) == nullptr)
            std::abort();
        char host[32];
        (void)list->getHost(host, sizeof host);
        if (std::memchr(host, 0, sizeof host) == nullptr)
            std::abort();
    }
    for (std::uint64_t i = 0; i < entries.size(); ++i)
        vm::releaseMapProviderEntry(entries[i]);
    return 0;
}
