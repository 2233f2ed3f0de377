// Splits the input at its first newline into two id lists for the reader of
// `vmprobe idset`; when both read, every set operation must match std::set.
#include "tools/vmprobe/probe_idset.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* newline = std::memchr(text, '\n', size);
    // With a newline at offset 3 of 7 bytes, a is read from bytes 0 to 2 and b from 4 to 6.
    // Without one, a gets the whole input and b a length of zero.
    const std::size_t split = newline ? std::size_t(static_cast<const char*>(newline) - text) : size;
    std::vector<std::uint32_t> a, b;
    std::size_t bad = 0;
    if (FAILED(vmprobe::parseIdList(text, split, a, &bad)))
        return 0;
    const std::size_t restStart = split < size ? split + 1 : size;
    if (FAILED(vmprobe::parseIdList(text + restStart, size - restStart, b, &bad)))
        return 0;

    // The sets put the ids in the ascending order the std algorithms need and drop repeats;
    // applyIdSetOperation gets the lists as parsed.
    const std::set<std::uint32_t> setA(a.begin(), a.end()), setB(b.begin(), b.end());
    using Op = vmprobe::IdSetOperation;
    for (Op op : {Op::Union, Op::Intersect, Op::Difference, Op::SymmetricDifference}) {
        std::vector<std::uint32_t> got, want;
        if (FAILED(vmprobe::applyIdSetOperation(op, a, b, got)))
            __builtin_trap();
        auto out = std::back_inserter(want);
        switch (op) {
        case Op::Union: std::set_union(setA.begin(), setA.end(), setB.begin(), setB.end(), out); break;
        case Op::Intersect: std::set_intersection(setA.begin(), setA.end(), setB.begin(), setB.end(), out); break;
        case Op::Difference: std::set_difference(setA.begin(), setA.end(), setB.begin(), setB.end(), out); break;
        case Op::SymmetricDifference:
            std::set_symmetric_difference(setA.begin(), setA.end(), setB.begin(), setB.end(), out);
            break;
        }
        // Vector equality makes order and repeats count: for the lists 3, 1 and 1, 2 the union
        // must come back as exactly 1, 2, 3 and the symmetric difference as 2, 3.
        if (got != want)
            __builtin_trap();
    }
    return 0;
}
