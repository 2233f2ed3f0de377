// component-metadata: the scene state each component of a project keeps,
// read from the project opened headless: every transform of its metadata
// and its tie points switch.
#include "applications/app/project/component_entry.h"
#include "applications/core/entities/transform_entity.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_project_session.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The transform entries of `metadata` by name, in code-unit order of
// their names; entries of other kinds are left out.
std::vector<std::pair<std::u16string, std::vector<float>>> transformsOf(vm::IMetadataContainer* metadata)
{
    std::vector<std::pair<std::u16string, std::vector<float>>> out;
    vm::MetadataIterator it;
    // Missing metadata, or a failed First, gives an empty list rather than an error.
    if (!metadata || FAILED(metadata->First(&it)))
        return out;
    // The step to the next node sits in the loop header, so the `continue` for other kinds of
    // entry still advances.
    for (; it.node; it.table->next(it)) {
        Holder<vm::ITransformEntity> transform;
        vm::IEntity* value = it.node->value.get();
        if (!value ||
            FAILED(value->QueryInterface(vm::ITransformEntity::IID_, reinterpret_cast<void**>(transform.put()))))
            continue;
        // The 16 floats are copied because `transform` gives up its reference at the end of each
        // round. A null matrix drops the entry; a null key is kept as an empty name.
        const float* m = transform->GetMatrix();
        const char16_t* key = vm::stringText(it.node->key);
        if (m)
            out.emplace_back(key ? key : u"", std::vector<float>(m, m + 16));
    }
    // Sorting frees the output from the table's own order; entries with equal names stay in the
    // order they were met.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

void printEntry(std::int32_t k, vm::ComponentEntry* entry)
{
    Holder<vm::IMetadataContainer> metadata;
    if (SUCCEEDED(entry->getMetadata(metadata.put())))
        for (const auto& [key, m] : transformsOf(metadata.get())) {
            std::printf("component %d metadata %s", k, vm::utf16ToUtf8(key.c_str()).c_str());
            // Nine significant digits are enough to read back the exact float.
            for (float v : m)
                std::printf(" %.9g", static_cast<double>(v));
            std::printf("\n");
        }
    // Printed even when the metadata could not be had.
    std::printf("component %d sparsePointsVisible %d\n", k, entry->sparsePointsVisible() ? 1 : 0);
}

} // namespace

int runComponentMetadata(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("usage: vmprobe component-metadata PROJECT\n", stderr);
        return 2;
    }
    ProjectSession session;
    const HRESULT hr = session.openInPlace(argv[1]);
    if (FAILED(hr)) {
        std::printf("result %s\n", hexCode(hr).c_str());
        session.stop();
        return 1;
    }
    // A component whose entry cannot be opened is skipped, but the others keep their own index.
    // Each holder releases its entry before session.stop() runs.
    for (std::int32_t k = 0; k < session.context->getComponentCount(); ++k) {
        Holder<vm::ComponentEntry> entry;
        if (SUCCEEDED(session.entry(k, entry.put())))
            printEntry(k, entry.get());
    }
    session.stop();
    return 0;
}

} // namespace vmprobe
