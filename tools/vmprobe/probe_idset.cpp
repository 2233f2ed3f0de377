/*
 * Computes a set operation on two comma-separated id lists and prints the result in ascending
 * order. runIdSet picks the operation, parses both lists into vectors and passes them to
 * applyIdSetOperation, which builds two id sets, combines them and copies the keys back out.
 * Parsing errors carry an offset that ends up in the message, while failures of the set calls
 * travel as HRESULTs.
 */
#include "tools/vmprobe/probe_idset.h"

#include "applications/core/selection/id_set.h"
#include "tools/vmprobe/probe_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vmprobe {

bool parseIdSetOperation(const char* text, IdSetOperation& operation)
{
    struct Name {
        const char* text;
        IdSetOperation operation;
    };
    static constexpr Name kNames[] = {
        {"union", IdSetOperation::Union},
        {"intersect", IdSetOperation::Intersect},
        {"diff", IdSetOperation::Difference},
        {"symdiff", IdSetOperation::SymmetricDifference},
    };
    for (const Name& name : kNames) {
        if (std::strcmp(text, name.text) == 0) {
            operation = name.operation;
            return true;
        }
    }
    return false;
}

// Reads one number per pass, then expects either the end or a comma. Leading zeros are accepted
// and repeats are kept. On failure the ids read so far remain in the output, and badOffset is
// written only then.
HRESULT parseIdList(const char* text, std::size_t size, std::vector<std::uint32_t>& ids, std::size_t* badOffset)
{
    ids.clear();
    if (size == 0)
        return S_OK;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = pos;
        std::uint64_t value = 0;
        while (pos < size && text[pos] >= '0' && text[pos] <= '9') {
            // The value is at most 4294967295 before each step, so the product plus a digit fits
            // easily in 64 bits. For 4294967296 the check trips on the last digit and reports
            // offset 9.
            value = value * 10 + std::uint64_t(text[pos] - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                *badOffset = pos;
                return E_INVALIDARG;
            }
            ++pos;
        }
        // No digit was read: "1,,2" fails at offset 2, and a trailing comma as in "1," fails at
        // offset 2 as well, which is then the length of the text.
        if (pos == start) {
            *badOffset = pos;
            return E_INVALIDARG;
        }
        ids.push_back(static_cast<std::uint32_t>(value));
        if (pos == size)
            return S_OK;
        if (text[pos] != ',') {
            *badOffset = pos;
            return E_INVALIDARG;
        }
        ++pos;
    }
}

HRESULT applyIdSetOperation(IdSetOperation operation, const std::vector<std::uint32_t>& a,
                            const std::vector<std::uint32_t>& b, std::vector<std::uint32_t>& result)
{
    // The set constructor takes 32-bit counts, so larger vectors are refused before the casts
    // could truncate them.
    if (a.size() > std::numeric_limits<std::uint32_t>::max() || b.size() > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    vm::Holder<vm::ICameraSet> setA;
    vm::Holder<vm::ICameraSet> setB;
    VM_RETURN_IF_FAILED(vm::createIdSetFrom(setA.put(), std::uint32_t(a.size()), a.data()));
    VM_RETURN_IF_FAILED(vm::createIdSetFrom(setB.put(), std::uint32_t(b.size()), b.data()));
    vm::Holder<vm::ISelectionSet> combined;
    // Stays in force if the operation holds a value outside the enumeration, since no case would
    // then assign it.
    HRESULT hr = E_INVALIDARG;
    switch (operation) {
    case IdSetOperation::Union: hr = setA->unite(setB.get(), combined.put()); break;
    case IdSetOperation::Intersect: hr = setA->intersection(setB.get(), combined.put()); break;
    case IdSetOperation::Difference: hr = setA->difference(setB.get(), combined.put()); break;
    case IdSetOperation::SymmetricDifference: hr = setA->symmetricDifference(setB.get(), combined.put()); break;
    }
    VM_RETURN_IF_FAILED(hr);
    // The operations return the general selection interface; walking the ids needs the camera set
    // interface.
    vm::Holder<vm::ICameraSet> typed;
    VM_RETURN_IF_FAILED(combined.queryTo(typed));
    // Cleared only once every fallible step has passed, so an error leaves the caller's vector as
    // it was.
    result.clear();
    vm::IdSetIterator it;
    for (typed->begin(it); it.node; it.table->next(it))
        result.push_back(it.node->key);
    // The walk follows the table's own order, so sorting is what makes the output ascending.
    std::sort(result.begin(), result.end());
    return S_OK;
}

// Exit code 2 stands for a wrong argument count or operation, 1 for a malformed list or a failed
// operation. An empty argument is a valid empty list, and an empty result prints a bare newline.
int runIdSet(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: vmprobe idset union|intersect|diff|symdiff A B\n", stderr);
        return 2;
    }
    IdSetOperation operation;
    if (!parseIdSetOperation(argv[1], operation)) {
        std::fprintf(stderr, "vmprobe idset: unknown operation '%s'\n", argv[1]);
        return 2;
    }
    std::vector<std::uint32_t> lists[2];
    for (int i = 0; i < 2; ++i) {
        const char* text = argv[2 + i];
        std::size_t bad = 0;
        if (FAILED(parseIdList(text, std::strlen(text), lists[i], &bad))) {
            std::fprintf(stderr, "vmprobe idset: list %c is not a comma-separated list of 32-bit ids (at offset %zu)\n",
                         i == 0 ? 'A' : 'B', bad);
            return 1;
        }
    }
    std::vector<std::uint32_t> result;
    const HRESULT hr = applyIdSetOperation(operation, lists[0], lists[1], result);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe idset: the operation failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    for (std::size_t i = 0; i < result.size(); ++i)
        std::printf(i ? ",%u" : "%u", static_cast<unsigned>(result[i]));
    std::printf("\n");
    return 0;
}

} // namespace vmprobe
