// `vmprobe worklist IN [--save OUT]`: loads a depth-map work-list stream,
// prints what it holds and optionally writes it again, so that the stored
// layout and the checks of a damaged stream can be compared with an
// independent writer.
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vmprobe {

// Parses the arguments, loads the list from the input stream and prints its parameters, then its
// items, then the item indices of each image. The list is saved last, so a failed save leaves the
// printed report complete. Returns 2 for bad arguments, including a second input name or a --save
// without a value, and 1 when opening, loading or saving fails.
int runWorklist(int argc, char** argv)
{
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (!input && argv[i][0] != '-')
            input = argv[i];
        else {
            std::fputs("usage: vmprobe worklist IN [--save OUT]\n", stderr);
            return 2;
        }
    }
    if (!input) {
        std::fputs("usage: vmprobe worklist IN [--save OUT]\n", stderr);
        return 2;
    }
    vm::Holder<IStream> stream;
    if (!openForReading(input, stream))
        return 1;
    vm::Holder<vm::IDepthMapWorkList> list;
    const HRESULT hr = vm::loadDepthMapWorkList(stream.get(), nullptr, nullptr, list.put());
    // The failure code goes to standard output, where a caller can compare it for a damaged
    // stream.
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    const vm::DepthMapParams* p = list->getParams();
    std::printf("params %d %d %d %d %u %u\n", p->quality, p->maxFilterNeighbours, p->iterationCount, p->randomStepCount,
                p->filterKind0On, p->filterKind1On);
    std::uint32_t images = 0;
    // The image count is found by asking for cameras until null comes back: with cameras at 0, 1
    // and 2 it ends as 3. The neighbours of an item are counted the same way below.
    while (list->getImageCamera(images))
        ++images;
    std::printf("images %u\n", images);
    for (std::uint32_t i = 0; i < list->getItemCount(); ++i) {
        const vm::WorkItem* item = list->getItem(i);
        const vm::ViewWindow& w = item->camera.window;
        std::uint32_t neighbours = 0;
        while (list->getNeighbourCamera(i, neighbours))
            ++neighbours;
        std::printf("item %u image %u window %d %d %d %d neighbours %u primary %u\n", i, list->getItemImage(i), w.x0,
                    w.y0, w.x1, w.y1, neighbours, list->getPrimaryNeighbourCount(i));
    }
    for (std::uint32_t k = 0; k < images; ++k) {
        // Both start empty, so if the call fails without setting them the line simply lists no
        // items.
        const std::uint32_t* items = nullptr;
        std::uint32_t count = 0;
        (void)list->getImageItems(k, &items, &count);
        std::printf("image %u items", k);
        for (std::uint32_t j = 0; j < count; ++j)
            std::printf(" %u", items[j]);
        std::printf("\n");
    }
    if (output) {
        const HRESULT saved = writeFileSafely(output, [&](IStream* out) { return list->save(out); });
        if (FAILED(saved)) {
            reportFailure("writing", output, saved);
            return 1;
        }
    }
    return 0;
}

} // namespace vmprobe
