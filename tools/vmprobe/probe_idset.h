// `vmprobe idset`: set algebra of camera id sets on lists given on the
// command line. The list reader and the operation are shared with the
// fuzz target.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmprobe {

enum class IdSetOperation { Union, Intersect, Difference, SymmetricDifference };

// "union", "intersect", "diff" or "symdiff"; false for anything else.
bool parseIdSetOperation(const char* text, IdSetOperation& operation);

// Decimal ids from 0 to 4294967295 separated by single commas; the empty
// text is the empty list. E_INVALIDARG for anything else, with the offset of
// the offending character in `*badOffset`.
HRESULT parseIdList(const char* text, std::size_t size, std::vector<std::uint32_t>& ids, std::size_t* badOffset);

// Builds the two sets (repeats in a list count once), applies the operation
// and returns the resulting ids sorted ascending.
HRESULT applyIdSetOperation(IdSetOperation operation, const std::vector<std::uint32_t>& a,
                            const std::vector<std::uint32_t>& b, std::vector<std::uint32_t>& result);

} // namespace vmprobe
