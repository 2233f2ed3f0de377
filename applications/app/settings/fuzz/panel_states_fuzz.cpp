// Feeds arbitrary bytes as the stored "panelstates" value, and as its
// uncompressed entries: nothing may crash, hang or allocate beyond what the
// inflated bytes justify, and a table that was read must write a value that
// reads back to the same entries (in another order: the table read back is
// sized for its count).
#include "applications/app/settings/panel_states.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

void checkRoundTrip(const vm::GroupStateTable& table)
{
    std::vector<std::uint8_t> value;
    if (FAILED(table.writeValue(&value)))
        std::abort();
    vm::GroupStateTable back;
    if (back.readValue(value.data(), value.size()) != S_OK || back.size() != table.size())
        std::abort();
    const std::vector<std::uint8_t> entries = table.entryBytes();
    for (std::size_t at = 8; at + vm::kPanelStateEntryBytes <= entries.size(); at += vm::kPanelStateEntryBytes) {
        const std::uint32_t rowId = entries[at] | entries[at + 1] << 8 | entries[at + 2] << 16 |
                                    std::uint32_t(entries[at + 3]) << 24;
        if (back.lookup(rowId) != std::optional<bool>(entries[at + 4] == 1))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::GroupStateTable table;
    if (table.readValue(data, size) == S_OK)
        checkRoundTrip(table);
    vm::GroupStateTable plain;
    if (plain.readEntries(data, size) == S_OK)
        checkRoundTrip(plain);
    return 0;
}
