// `vmprobe model-parts`: loads a stored model and passes every part through
// the model processor with a boundary collector; prints the part pairs that
// share seam vertices, the holes with their parts, the hole part groups and
// each part's topology; optionally joins the parts into one mesh (written
// raw) or clears a part and commits the result as a new model, so that all
// of it can be checked from outside against an independently cut mesh.
#include "applications/core/text/guid_text.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/part_adjacency.h"
#include "applications/mesh/join/join_model_parts.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/seams/repair_edge_collector.h"
#include "applications/mesh/topology/mesh_topology.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Parses the arguments into one options record, opens the stored model and runs the boundary
// collection over a model processor. The requested steps then work in a fixed order: print the
// collection, repeat it for repairs, join, commit. The printing steps and the commit share one
// open processor, while the join reads the stored model itself. Failures travel up as an HRESULT
// to the run step, which turns them into an exit code. In this record a null pointer or a zero
// budget means the option was not given.
struct Options {
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* join = nullptr;
    const char* out = nullptr;
    std::uint32_t clear = 0;
    std::uint64_t budget = 0;
    bool repair = false;
    std::vector<ModelPut> puts;
};

// Base 0 lets the prefix choose the notation, so "0x10" gives 16 and "010" gives 8. Null or empty
// text is refused, and *out is written only on success.
bool parseU64(const char* text, std::uint64_t max, std::uint64_t* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // The end pointer must have reached the terminator, so "12k" is refused because parsing stops
    // at the "k".
    if (*end || v > max)
        return false;
    *out = v;
    return true;
}

// An option that needs a value but comes last on the command line fails its i + 1 < argc test and
// drops to the final else, so it is refused like an unknown option.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 3)
        return false;
    o.model = argv[1];
    o.cache = argv[2];
    // Tracked apart from o.clear because 0 is also that field's default and can't show whether
    // --clear was given.
    bool cleared = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--budget" && i + 1 < argc) {
            // An explicit 0 is refused since a zero budget later selects the default one.
            if (!parseU64(argv[++i], ~std::uint64_t(0), &o.budget) || o.budget == 0)
                return false;
        } else if (option == "--repair") {
            o.repair = true;
        } else if (option == "--join" && i + 1 < argc) {
            o.join = argv[++i];
        } else if (option == "--commit" && i + 1 < argc) {
            o.out = argv[++i];
        } else if (option == "--clear" && i + 1 < argc) {
            if (!parseModelU32(argv[++i], &o.clear))
                return false;
            cleared = true;
        } else {
            return false;
        }
    }
    // --commit and --clear are accepted only together or both absent; either one alone makes the
    // arguments invalid.
    return (o.out != nullptr) == cleared;
}

void printList(const char* head, const std::uint32_t* values, std::uint32_t count)
{
    std::printf("%s", head);
    for (std::uint32_t k = 0; k < count; ++k)
        std::printf(" %u", values[k]);
    std::printf("\n");
}

// Both searches run before anything is printed, so a failure leaves no partial line in the output.
HRESULT printTopology(const char* name, const vm::MeshDescription& mesh)
{
    std::uint8_t edges = 0;
    std::uint8_t vertices = 0;
    VM_RETURN_IF_FAILED(vm::findNonManifoldEdges(mesh, &edges));
    VM_RETURN_IF_FAILED(vm::findNonManifoldVertices(mesh, &vertices));
    std::printf("topology %s unique %d unreferenced %" PRIu64 " nmedges %u nmvertices %u\n", name,
                vm::hasUniqueVertexKeys(mesh) ? 1 : 0, vm::countUnreferencedVertices(mesh), unsigned(edges),
                unsigned(vertices));
    return S_OK;
}

// The topology of every part as the processor holds it (an unreadable part
// is its empty mesh).
HRESULT printPartTopology(vm::ModelProcessor& processor)
{
    for (std::uint32_t i = 0; i < vm::partCount(processor); ++i) {
        // Between pin and unpin, errors are kept in hr instead of being returned at once, so that
        // a part that was pinned is also unpinned when loading or printing fails.
        HRESULT hr = S_OK;
        {
            // The inner block ends the holders' lifetime before the part is unpinned. A failed pin
            // returns directly, as there is nothing to undo.
            Holder<vm::IModelObject> part;
            VM_RETURN_IF_FAILED(vm::pinPart(processor, i, part.put()));
            vm::MeshDescription mesh;
            // A part without a mesh, or a load that succeeds with a null mesh, leaves the
            // description at its default and still gets a topology line.
            if (part->hasMesh()) {
                Holder<vm::IPartMesh> loaded;
                hr = part->loadMesh(loaded.put());
                if (SUCCEEDED(hr) && loaded)
                    hr = vm::getMeshDescription(loaded.get(), mesh);
            }
            if (SUCCEEDED(hr))
                hr = printTopology(std::to_string(i).c_str(), mesh);
        }
        const HRESULT released = vm::unpinPart(processor, i);
        // The load or print error takes precedence over an unpin error.
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(released);
    }
    return S_OK;
}

HRESULT printCollection(vm::ModelProcessor& processor, const vm::PartEdgeCollector& collector)
{
    vm::PartAdjacency adjacency;
    VM_RETURN_IF_FAILED(vm::partAdjacencyFromRegistry(collector.registry(), adjacency));
    for (const auto& pair : adjacency.pairs)
        std::printf("pair %u %u\n", pair.lower, pair.higher);
    vm::HoleList holes;
    VM_RETURN_IF_FAILED(collector.extractHoles(holes));
    vm::HoleList holeParts;
    VM_RETURN_IF_FAILED(collector.listHoleParts(holeParts));
    // The two lists are read side by side with the same index, so differing sizes would pair a
    // hole with another hole's parts or read past the end.
    if (holes.holes.size() != holeParts.holes.size())
        return E_UNEXPECTED;
    for (std::size_t h = 0; h < holes.holes.size(); ++h) {
        const std::string head = "hole " + std::to_string(holes.holes[h].count) + " parts";
        // The parts of all holes lie in one flat array, and each record gives its slice: first 4
        // and count 2 print indices[4] and indices[5].
        printList(head.c_str(), holeParts.indices.data() + holeParts.holes[h].first, holeParts.holes[h].count);
    }
    Holder<vm::IPartGroupList> groups;
    VM_RETURN_IF_FAILED(vm::createHolePartGroupList(groups.put(), &collector));
    for (std::uint32_t g = 0; g < groups->groupCount(); ++g) {
        std::uint32_t count = 0;
        const std::uint32_t* parts = nullptr;
        VM_RETURN_IF_FAILED(groups->groupParts(g, &count, &parts));
        printList("group", parts, count);
    }
    return printPartTopology(processor);
}

// A second collection with the repair collector: the vertices to repair
// with their parts, the flagged parts and the next free key space.
HRESULT printRepairs(vm::ModelProcessor& processor)
{
    vm::RepairEdgeCollector collector;
    // The same allocator goes through the collection and is asked for an id afterwards, so the key
    // space printed last takes the collected parts into account.
    vm::KeySpaceAllocator allocator;
    VM_RETURN_IF_FAILED(vm::collectModelParts(processor, nullptr, collector, &allocator));
    vm::SeamVertexRegistry repairs;
    VM_RETURN_IF_FAILED(collector.finishRepair(repairs));
    repairs.forEachKey([&](const vm::VertexKey& key, std::uint32_t id) {
        std::vector<std::uint32_t> parts = repairs.partsOf(id);
        // Sorted so that the printed line doesn't depend on the order in which the registry
        // returns the parts.
        std::sort(parts.begin(), parts.end());
        const std::string head = "repair " + std::to_string(key.space) + " " + std::to_string(key.index) + " parts";
        printList(head.c_str(), parts.data(), static_cast<std::uint32_t>(parts.size()));
    });
    std::vector<std::uint32_t> flagged;
    VM_RETURN_IF_FAILED(collector.flaggedParts(flagged));
    printList("flagged", flagged.data(), static_cast<std::uint32_t>(flagged.size()));
    std::uint32_t space = 0;
    VM_RETURN_IF_FAILED(vm::allocateUniqueId(allocator, &space));
    std::printf("keyspace %u\n", space);
    return S_OK;
}

// Reduces the HRESULT to a bool so that the writes can be chained with &&.
bool writeRaw(const std::string& path, const void* data, std::uint64_t bytes)
{
    return SUCCEEDED(writeRawFile(path.c_str(), data, bytes));
}

// Joins the parts; prints "joined V T" and the joined topology, and writes
// the arrays under PREFIX.
HRESULT join(vm::IReconstruction* model, const std::string& prefix)
{
    Holder<vm::IModelObject> part;
    Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(loadJoinedMesh(model, part, mesh));
    vm::MeshDescription d;
    VM_RETURN_IF_FAILED(vm::getMeshDescription(mesh.get(), d));
    // The printed count adds the owned and shared ranges, whereas the files below are sized by
    // vertexTotal, so the two need not agree.
    const std::uint32_t vertices = d.owned.count + d.shared.count;
    std::printf("joined %u %u\n", vertices, d.ownTriangles.count);
    VM_RETURN_IF_FAILED(printTopology("joined", d));
    // The chain stops at the first failed write; files written before it stay on disk and the
    // function ends with E_FAIL. A triangle takes 12 bytes, so 1000 triangles give a 12000-byte
    // .tri file.
    bool ok = writeRaw(prefix + ".pos", d.positions, std::uint64_t(d.vertexTotal) * sizeof(vm::Float4)) &&
              writeRaw(prefix + ".key", d.keys, std::uint64_t(d.vertexTotal) * sizeof(vm::VertexKey)) &&
              writeRaw(prefix + ".tri", d.triangles, std::uint64_t(d.triangleTotal) * 12) &&
              writeRaw(prefix + ".cam", d.cameraLists,
                       std::uint64_t(d.cameraListCount) * sizeof(vm::CameraListRecord)) &&
              writeRaw(prefix + ".idx", d.indexList, std::uint64_t(d.indexCount) * 4);
    Holder<vm::IPartVertexColours> colours;
    // Colours are optional: if there are none or they fail to load, no .col file is written and
    // the join still succeeds. Only a failing getColours or a failed write counts as an error.
    if (ok && part->hasColours() && SUCCEEDED(part->loadColours(colours.put())) && colours) {
        vm::Float4* values = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(colours->getColours(&values, &count));
        ok = writeRaw(prefix + ".col", values, std::uint64_t(count) * sizeof(vm::Float4));
    }
    return ok ? S_OK : E_FAIL;
}

// The part is cleared in the processor first because the new model is made from the processor's
// state. The entries are printed only once the file has been written.
HRESULT commit(vm::ModelProcessor& processor, vm::IFileDiskCache* cache, const Options& o)
{
    VM_RETURN_IF_FAILED(vm::clearPart(processor, o.clear));
    Holder<vm::IReconstruction> made;
    VM_RETURN_IF_FAILED(vm::commitAsNewModel(processor, made.put(), nullptr, nullptr));
    VM_RETURN_IF_FAILED(writeFileSafely(o.out, [&](IStream* stream) { return made->writeReconstruction(stream); }));
    printModelEntries(cache, made.get());
    return S_OK;
}

// Two outcomes are tracked: hr gates the following steps, while code holds the exit status and can
// become 1 without stopping them.
int run(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    int code = 0;
    if (SUCCEEDED(hr)) {
        vm::ModelProcessor processor;
        // Without --budget the value is 0 and the budget is derived by memoryBudget.
        const std::uint64_t budget = o.budget ? o.budget : vm::memoryBudget(0.25);
        vm::ModelProcessorScope scope;
        hr = scope.open(processor, vm::kProcessColours, budget, model.get(), nullptr);
        vm::BoundaryEdgeCollector collector;
        if (SUCCEEDED(hr))
            hr = vm::collectModelParts(processor, nullptr, collector);
        // Covers opening the processor and the collection only. A later failure in printing,
        // repair or commit shows in the exit code, not in this line.
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        if (SUCCEEDED(hr)) {
            std::printf("parts %u corrupted %u\n", vm::partCount(processor), vm::countCorruptedParts(processor));
            hr = printCollection(processor, collector);
        }
        if (SUCCEEDED(hr) && o.repair)
            hr = printRepairs(processor);
        if (SUCCEEDED(hr) && o.join) {
            // A join failure is reported on its own line and sets the exit code, but hr stays
            // untouched, so a requested commit still runs.
            const HRESULT joined = join(model.get(), o.join);
            if (FAILED(joined)) {
                std::printf("join 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(joined));
                code = 1;
            }
        }
        if (SUCCEEDED(hr) && o.out)
            hr = commit(processor, cache.get(), o);
        // Discarding needs the processor still open, so it comes before the scope is closed. Its
        // own result is ignored to keep the first error.
        if (FAILED(hr))
            (void)vm::discardResultParts(processor);
        scope.close();
    } else
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (FAILED(hr))
        code = 1;
    // The holder can be empty if opening the model failed. A failing close doesn't change the exit
    // code.
    if (cache)
        (void)cache->close();
    return code;
}

} // namespace

// Returns 2 for bad arguments, 1 for a failed run and 0 for success, so a caller can tell misuse
// from a model problem.
int runModelParts(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "vmprobe model-parts: bad arguments (see vmprobe model-parts --help)\n");
        return 2;
    }
    const int code = run(o);
    std::fflush(stdout);
    return code;
}

} // namespace vmprobe
