// The binary FBX reader over arbitrary bytes: it answers with a result code
// and never reads outside the input or nests without a limit.
#include "libraries/importexport/fbx/fbx_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

std::uint64_t walk(const vm::fbx::Record& record, std::uint32_t depth)
{
    if (depth > vm::fbx::kMaxRecordDepth + 2)
        std::abort();
    std::uint64_t count = record.values.size();
    for (const vm::fbx::Record& child : record.children)
        count += walk(child, depth + 1);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::fbx::Record root;
    std::uint32_t version = 0;
    if (SUCCEEDED(vm::fbx::readBinary(data, size, root, &version)))
        walk(root, 0);
    return 0;
}
