/*
 * Reads 0/1 rows from a text file into a vertex selection laid out over the model's parts. The
 * parts may come in any order, and each row goes into a set local to the call. The caller's holder
 * is assigned after every part has had a row, so a failure part way leaves it as it was.
 */
#include "tools/vmprobe/probe_selection_rows.h"

#include "applications/mesh/selection/model_selection.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

using vm::Holder;

HRESULT readRows(const char* path, vm::IReconstruction* model, Holder<vm::ISelectionSet>& out)
{
    if (!path)
        return E_INVALIDARG;
    std::ifstream file(path);
    if (!file)
        return E_FAIL;
    Holder<vm::IPartLayout> layout;
    VM_RETURN_IF_FAILED(vm::createPartLayoutFromModel(layout.put(), model));
    Holder<vm::ISelectionSet> set;
    VM_RETURN_IF_FAILED(vm::createVertexSelection(set.put(), layout.get()));
    Holder<vm::ISelectionRows> rows;
    VM_RETURN_IF_FAILED(set.queryTo(rows));
    const std::uint64_t count = layout->partCount();
    std::vector<bool> seen(count, false);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string tag;
        std::uint64_t part = 0, length = 0;
        if (!(words >> tag >> part >> length) || tag != "part" || part >= count)
            return E_INVALIDARG;
        std::string bits;
        // The line right after the header is taken even when empty, so a part without vertices is
        // written as "part 3 0" and an empty line.
        if (!std::getline(file, bits) || bits.size() != length)
            return E_INVALIDARG;
        const std::uint32_t vertices = layout->partRecord(part)->vertexCount;
        if (length < vertices)
            return E_INVALIDARG;
        std::vector<std::uint8_t> flags(vertices);
        // With length 6 and 4 vertices the last 2 characters are ignored, whatever they are.
        for (std::uint32_t i = 0; i < vertices; ++i) {
            if (bits[i] != '0' && bits[i] != '1')
                return E_INVALIDARG;
            flags[i] = bits[i] == '1';
        }
        VM_RETURN_IF_FAILED(rows->setRow(static_cast<std::uint32_t>(part), vertices, flags.data()));
        seen[part] = true;
    }
    for (bool s : seen)
        if (!s)
            return E_INVALIDARG;
    out = std::move(set);
    return S_OK;
}

} // namespace vmprobe
