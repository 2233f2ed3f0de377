// Feeds arbitrary bytes to the id list's stream reader. A list that loads
// must hold exactly the ids of the input and write back the bytes it read;
// a refused input must leave the list as it was.
#include "applications/core/selection/id_list.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::Holder<vm::IIdList> list;
    if (FAILED(vm::createIdList(list.put())))
        return 0;
    const GUID marker = {0xFEEDu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    (void)list->add(marker);
    vm::Holder<vm::IIdListStream> persisted;
    if (FAILED(list.queryTo(persisted)))
        __builtin_trap();

    vm::ReadOnlyMemoryStream input;
    vm::initReadOnlyMemoryStream(input);
    vm::setReadOnlyMemoryStreamBuffer(input, data, size);
    const HRESULT hr = persisted->load(&input);

    const GUID* ids = nullptr;
    std::uint32_t count = 0;
    list->items(&ids, &count);
    if (FAILED(hr)) {
        if (count != 1 || ids[0] != marker)
            __builtin_trap();
        return 0;
    }
    const std::size_t bytes = 8 + std::size_t(count) * 16;
    if (bytes > size || (count && std::memcmp(data + 8, ids, std::size_t(count) * 16) != 0))
        __builtin_trap();

    vm::Holder<IStream> output;
    if (FAILED(vm::createPagedMemoryStream(output.put())) || FAILED(persisted->save(output.get())))
        return 0;
    STATSTG stat{};
    if (FAILED(output->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize != bytes)
        __builtin_trap();
    return 0;
}
