// Pose fields over arbitrary UTF-16 text: the parsers answer S_OK with
// finite numbers or E_UNEXPECTED, and a text that makes a matrix makes a
// vector of its first three numbers.
#include "applications/core/text/pose_text.h"
#include "applications/core/text/strict_number.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char16_t> text(size / 2 + 1, 0);
    std::memcpy(text.data(), data, (size / 2) * 2);
    double matrix[9];
    const HRESULT matrixResult = vm::parseMatrix3x3(text.data(), matrix);
    double vector[3];
    const HRESULT vectorResult = vm::parseVector3(text.data(), vector);
    if ((matrixResult != S_OK && matrixResult != E_UNEXPECTED) ||
        (vectorResult != S_OK && vectorResult != E_UNEXPECTED))
        std::abort();
    if (matrixResult == S_OK) {
        for (double value : matrix)
            if (!std::isfinite(value))
                std::abort();
        if (vectorResult != S_OK || std::memcmp(vector, matrix, sizeof vector) != 0)
            std::abort();
    }
    double value = 0;
    std::uint64_t used = 0;
    if (vm::readLeadingDouble(text.data(), &value, &used) == S_OK && (used == 0 || used > size / 2))
        std::abort();
    return 0;
}
