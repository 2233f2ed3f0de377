// The texts of the model rows: each string resource expanded with its
// arguments, or its English default when the resources lack it.
#pragma once

#include <cstdint>
#include <string>

namespace vm {

struct IModelDocument;

// "empty", "N tris, singleton", "P parts, N tris", N the model's
// triangles through formatCountShort.
std::u16string modelRowValueText(IModelDocument* model);
// "Model parts" and "Part I".
std::u16string modelPartsItemText();
std::u16string modelPartLineText(std::uint32_t index);
// "empty", "singleton, enabled", "singleton", "P parts, E enabled".
std::u16string modelPartsValueText(std::uint32_t partCount, std::uint32_t enabledCount);
// "N tris", N through formatCount.
std::u16string modelPartTrianglesText(std::uint32_t triangles);

} // namespace vm
