// `vmprobe model-select OP MODEL CACHEDIR [--put CODE {GUID} SUB FILE]...
// [--threshold X] [--mode M] [--input ROWS] [--input2 ROWS] [--seed S]
// [--box X0 Y0 Z0 X1 Y1 Z1] [--rows OUT] [--ply OUT.ply]`: the model
// selections of a stored model.
// `components` prints the part key map; the selecting operations print the
// selection and its rows; `colour` paints the components in place. ROWS
// files hold per part a line "part I L" and a line of L characters 0/1.
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/part_key_map.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_selection_rows.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Runs one selection operation on a stored model and prints what came out. runModelSelect parses
// the arguments into Options, opens the model with its disk cache and hands both to runOperation,
// which picks a branch by the operation's name. Most branches leave a selection in `result`, which
// report prints row by row and can write to a file in the row text format that the input files
// also use. `components`, `colour` and `inverted` return earlier, since they print a key map,
// change the model or show a selection through its own interface. Failures travel up as an HRESULT
// and become the exit code at the top.
struct Options {
    std::string op;
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* input = nullptr;
    const char* input2 = nullptr;
    const char* rows = nullptr;
    const char* ply = nullptr;
    double threshold = 0;
    std::uint32_t mode = 0;
    std::uint32_t seed = 0;
    double box[6] = {};
    bool haveBox = false;
    bool twice = false;
    std::string combine;
    bool haveIds = false;
    std::uint32_t idsPart = 0;
    std::vector<std::uint32_t> ids;
    std::vector<ModelPut> puts;
};

// Accepts the text just when strtod uses it up to its end. "2.5" passes, "2.5mm" stops at the m
// and fails, and "1e999" fails because it sets errno to ERANGE. A null or empty text is turned
// away first, since strtod would report no error for an empty one.
bool parseDouble(const char* text, double* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    *out = std::strtod(text, &end);
    return !*end && !errno;
}

// Fills `o` from argv, where argv[1] to argv[3] are the fixed arguments and options start at
// argv[4]. A branch moves `i` onto the last value it used, and the loop's own step then reaches
// the next option. On false, `o` may be partly filled and must not be used.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 4)
        return false;
    o.op = argv[1];
    // The gate for operation names. runOperation ends in an unconditional branch that computes the
    // symmetric difference, so a name added here without a branch of its own there would be run as
    // `symdiff`.
    static const char* const ops[] = {"components", "largest", "marginal",     "edge-length", "grow",
                                      "triangles",  "union",   "intersection", "difference",  "symdiff",
                                      "invert",     "colour",  "box",          "inverted"};
    bool known = false;
    for (const char* op : ops)
        known = known || o.op == op;
    if (!known)
        return false;
    o.model = argv[2];
    o.cache = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // An option standing last on the line has no value. The branches that need one test this
        // flag, so such an option drops to the final else and is refused instead of reading past
        // the arguments.
        const bool value = i + 1 < argc;
        if (option == "--put") {
            // `i` goes along because a put takes four values of its own; the loop relies on it
            // standing on the last of them afterwards.
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--threshold" && value) {
            if (!parseDouble(argv[++i], &o.threshold))
                return false;
        } else if (option == "--mode" && value) {
            if (!parseModelU32(argv[++i], &o.mode))
                return false;
        } else if (option == "--seed" && value) {
            if (!parseModelU32(argv[++i], &o.seed))
                return false;
        } else if (option == "--box" && i + 6 < argc) {
            // The six values fill the array in the order given: X0 Y0 Z0 go to elements 0 to 2 and
            // X1 Y1 Z1 to 3 to 5. runOperation splits the array at element 3 on that ground.
            for (double& v : o.box)
                if (!parseDouble(argv[++i], &v))
                    return false;
            o.haveBox = true;
        } else if (option == "--input" && value) {
            o.input = argv[++i];
        } else if (option == "--input2" && value) {
            o.input2 = argv[++i];
        } else if (option == "--rows" && value) {
            o.rows = argv[++i];
        } else if (option == "--twice") {
            o.twice = true;
        } else if (option == "--combine" && value) {
            o.combine = argv[++i];
            // Checked here because runInverted treats a name it does not recognise as the
            // symmetric difference.
            if (o.combine != "union" && o.combine != "intersection" && o.combine != "difference" &&
                o.combine != "symdiff" && o.combine != "contains")
                return false;
        } else if (option == "--ids" && i + 2 < argc) {
            if (!parseModelU32(argv[++i], &o.idsPart))
                return false;
            // A comma list whose order and duplicates are kept: `--ids 2 5,9,5` gives part 2 and
            // the ids 5, 9, 5, for which runInverted prints three flags in that order.
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                std::uint32_t id = 0;
                if (!parseModelU32(item.c_str(), &id))
                    return false;
                o.ids.push_back(id);
            }
            o.haveIds = true;
        } else if (option == "--ply" && value) {
            o.ply = argv[++i];
        } else {
            return false;
        }
    }
    // `inverted` needs a first rows file, and a second one as soon as a combination is asked for.
    // Without --combine, a given --input2 is simply not read.
    if (o.op == "inverted" && (!o.input || (!o.combine.empty() && !o.input2)))
        return false;
    // The box values default to zeros, which a user could also have typed, so the separate flag
    // tells whether the box was given.
    return o.op != "box" || o.haveBox;
}

// Writes the flags in the text form described for ROWS files. Flags 1, 0, 1 for part 0 become
// "part 0 3" and then "101". A part of length 0 still gets its heading and an empty line, so part
// numbers stay consecutive.
HRESULT writeRowsFile(const char* path, const std::vector<std::vector<std::uint8_t>>& all)
{
    return writeFileSafely(path, [&](IStream* stream) -> HRESULT {
        for (std::size_t p = 0; p < all.size(); ++p) {
            std::string text = "part " + std::to_string(p) + " " + std::to_string(all[p].size()) + "\n";
            for (std::uint8_t b : all[p])
                text += b ? '1' : '0';
            text += '\n';
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
            // A stream may report success and yet take fewer bytes than offered; that counts as a
            // failure, so a cut row does not pass as a complete file.
            if (written != text.size())
                return E_FAIL;
        }
        return S_OK;
    });
}

HRESULT report(vm::IReconstruction* model, vm::ISelectionSet* selection, const char* rowsPath);

// The inverted selection of --input (twice with --twice), printed through
// its own faces, or its combination with --input2.
HRESULT runInverted(const Options& o, vm::IReconstruction* model)
{
    Holder<vm::ISelectionSet> input;
    VM_RETURN_IF_FAILED(readRows(o.input, model, input));
    Holder<vm::ISelectionSet> view;
    // detach gives up the holder's reference and hands the raw pointer to the new selection, so
    // `input` is empty from here on and must not be used again.
    VM_RETURN_IF_FAILED(vm::createInvertedSelection(view.put(), input.detach()));
    if (o.twice) {
        Holder<vm::ISelectionSet> again;
        // The first view becomes the input of the second, which inverts an inverted selection.
        // `view` is empty after the detach until the move below refills it.
        VM_RETURN_IF_FAILED(vm::createInvertedSelection(again.put(), view.detach()));
        view = std::move(again);
    }
    if (!o.combine.empty()) {
        Holder<vm::ISelectionSet> other;
        VM_RETURN_IF_FAILED(readRows(o.input2, model, other));
        // `contains` yields a yes or no and no selection, so it prints its line and leaves before
        // the row output; a --rows path has no effect here.
        if (o.combine == "contains") {
            std::printf("contains %d\n", view->intersects(other.get()) ? 1 : 0);
            return S_OK;
        }
        Holder<vm::ISelectionSet> result;
        if (o.combine == "union")
            VM_RETURN_IF_FAILED(view->unite(other.get(), result.put()));
        else if (o.combine == "intersection")
            VM_RETURN_IF_FAILED(view->intersection(other.get(), result.put()));
        else if (o.combine == "difference")
            VM_RETURN_IF_FAILED(view->difference(other.get(), result.put()));
        else
            VM_RETURN_IF_FAILED(view->symmetricDifference(other.get(), result.put()));
        // A combination is printed by report, which asks for ISelectionRows and takes the row
        // lengths from the model. The plain view below is read through IVertexSelectionParts
        // instead.
        return report(model, result.get(), o.rows);
    }
    Holder<vm::IVertexSelectionParts> parts;
    VM_RETURN_IF_FAILED(view.queryTo(parts));
    const std::uint32_t count = model->getModelCount();
    std::printf("selection kind %u selected %u items %" PRIu64 "\n", vm::kVertexRows, view->count(),
                parts->itemTotal());
    std::vector<std::vector<std::uint8_t>> all(count);
    for (std::uint32_t p = 0; p < count; ++p) {
        // The length and the selected count come from the view's own methods, not from the model's
        // records or from counting the copied flags. This exercises the interface itself.
        const std::uint32_t length = parts->rowLength(p);
        std::printf("row %u length %u selected %" PRIu64 "\n", p, length, parts->rowSelectedCount(p));
        all[p].resize(length);
        VM_RETURN_IF_FAILED(parts->getRow(p, length, all[p].data()));
    }
    void* range = nullptr;
    // Asks just whether the view offers IRangeState. A successful QueryInterface adds a reference,
    // so it is released at once, and the pointer is not used after that.
    const bool boxTest = SUCCEEDED(view->QueryInterface(iidOf<vm::IRangeState>(), &range));
    if (boxTest)
        static_cast<vm::IRangeState*>(range)->Release();
    std::printf("box-test %s\n", boxTest ? "yes" : "no");
    if (o.haveIds) {
        std::vector<std::uint8_t> flags(o.ids.size());
        // Reads flags for chosen items of one part without copying its whole row. `flags` has one
        // byte per id, so the output order follows the --ids list.
        VM_RETURN_IF_FAILED(
            parts->getRowFlags(o.idsPart, static_cast<std::uint32_t>(o.ids.size()), o.ids.data(), flags.data()));
        std::printf("flags");
        for (std::uint8_t f : flags)
            std::printf(" %u", f);
        std::printf("\n");
    }
    return o.rows ? writeRowsFile(o.rows, all) : S_OK;
}

// Prints the selection and its rows, and writes them on request.
HRESULT report(vm::IReconstruction* model, vm::ISelectionSet* selection, const char* rowsPath)
{
    Holder<vm::ISelectionRows> rows;
    // The selection must offer ISelectionRows; one that does not ends here with the QueryInterface
    // error and nothing printed.
    VM_RETURN_IF_FAILED(selection->QueryInterface(iidOf<vm::ISelectionRows>(), reinterpret_cast<void**>(rows.put())));
    const std::uint32_t kind = rows->kind();
    const std::uint32_t count = model->getModelCount();
    std::uint64_t items = 0;
    std::vector<std::vector<std::uint8_t>> all(count);
    for (std::uint32_t p = 0; p < count; ++p) {
        const vm::ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        // The kind decides what a row counts. For a part with 8 vertices and 12 triangles, a
        // vertex selection has a row of 8 flags and any other kind a row of 12.
        const std::uint32_t length = kind == vm::kVertexRows ? record->vertexCount : record->triangleCount;
        items += length;
        all[p].resize(length);
        // The rows are all fetched before the first line is printed, so a failing part leaves no
        // half report on the output.
        VM_RETURN_IF_FAILED(rows->getRow(p, length, all[p].data()));
    }
    // The total comes from the selection, while the row counts below are summed from the copied
    // flags. The two are found independently, so comparing them shows whether they agree.
    std::printf("selection kind %u selected %" PRIu64 " items %" PRIu64 "\n", kind, vm::selectedTotalOf(selection),
                items);
    for (std::uint32_t p = 0; p < count; ++p) {
        std::uint64_t selected = 0;
        for (std::uint8_t b : all[p])
            selected += b;
        std::printf("row %u length %zu selected %" PRIu64 "\n", p, all[p].size(), selected);
    }
    if (!rowsPath)
        return S_OK;
    return writeFileSafely(rowsPath, [&](IStream* stream) -> HRESULT {
        for (std::uint32_t p = 0; p < count; ++p) {
            std::string text = "part " + std::to_string(p) + " " + std::to_string(all[p].size()) + "\n";
            for (std::uint8_t b : all[p])
                text += b ? '1' : '0';
            text += '\n';
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
            if (written != text.size())
                return E_FAIL;
        }
        return S_OK;
    });
}

// Prints one line per part and then the global sizes. A part with two keys of sizes 10 and 4, of
// which just the first has global key 0, ends in "keys 2 sizes 10 4 global 0 -1".
void printComponents(vm::IPartKeyMap* map)
{
    for (std::uint32_t p = 0; p < map->partCount(); ++p) {
        std::uint32_t count = 0, sizeCount = 0;
        const std::uint32_t* keys = nullptr;
        const std::uint32_t* sizes = nullptr;
        // A part whose keys or sizes cannot be read gets no line, and the rest are still printed.
        // The part number in the output is the real index, so the gap is visible.
        if (FAILED(map->partKeys(p, &count, &keys)) || FAILED(map->keySizes(p, &sizeCount, &sizes)))
            continue;
        std::printf("part %u keys %u sizes", p, count);
        for (std::uint32_t k = 0; k < sizeCount; ++k)
            std::printf(" %u", sizes[k]);
        std::printf(" global");
        // The marker for a key without a global one is printed as -1, which keeps it apart from
        // real key numbers.
        for (std::uint32_t k = 0; k < count; ++k)
            std::printf(" %d", keys[k] == vm::kNoGlobalKey ? -1 : static_cast<int>(keys[k]));
        std::printf("\n");
    }
    std::uint32_t count = 0;
    const std::uint32_t* sizes = nullptr;
    if (FAILED(map->globalKeySizes(&count, &sizes)))
        return;
    std::printf("global %u sizes", count);
    for (std::uint32_t g = 0; g < count; ++g)
        std::printf(" %u", sizes[g]);
    std::printf("\n");
}

HRESULT runOperation(const Options& o, vm::IReconstruction* model)
{
    const std::string& op = o.op;
    if (op == "inverted")
        return runInverted(o, model);
    Holder<vm::ISelectionSet> result;
    // These four operations share the part key map, so it is computed once here; the other
    // operations do not pay for it.
    if (op == "components" || op == "largest" || op == "grow" || op == "colour") {
        Holder<vm::IPartKeyMap> map;
        VM_RETURN_IF_FAILED(vm::computePartKeyMap(map.put(), model, nullptr));
        if (op == "components") {
            printComponents(map.get());
            return S_OK;
        }
        if (op == "colour") {
            // Colours the loaded model itself and makes no selection, so this branch returns
            // before the check for a result. The seed is passed through, and the joined PLY is
            // written after the colouring so that it shows the new colours.
            VM_RETURN_IF_FAILED(vm::colourConnectedComponents(model, map.get(), nullptr, o.seed));
            return o.ply ? writeJoinedModelPly(model, o.ply) : S_OK;
        }
        if (op == "largest") {
            VM_RETURN_IF_FAILED(vm::selectMaximalComponent(model, map.get(), nullptr, result.put()));
        } else {
            Holder<vm::ISelectionSet> input;
            VM_RETURN_IF_FAILED(readRows(o.input, model, input));
            VM_RETURN_IF_FAILED(vm::selectConnectedComponents(model, map.get(), input.get(), nullptr, result.put()));
        }
    } else if (op == "marginal") {
        VM_RETURN_IF_FAILED(vm::selectMarginalVertices(model, nullptr, result.put()));
    } else if (op == "edge-length") {
        VM_RETURN_IF_FAILED(vm::selectByEdgeLength(o.threshold, o.mode, model, nullptr, result.put()));
    } else if (op == "triangles") {
        Holder<vm::ISelectionSet> input;
        VM_RETURN_IF_FAILED(readRows(o.input, model, input));
        // Declared before the scope that opens it. Locals are destroyed in reverse order, so the
        // scope goes first while the processor still exists.
        vm::ModelProcessor processor;
        vm::ModelProcessorScope scope;
        VM_RETURN_IF_FAILED(scope.open(processor, 0, vm::memoryBudget(0.5), model, nullptr));
        VM_RETURN_IF_FAILED(vm::toTriangleSelection(processor, input.get(), nullptr, result.put()));
    } else if (op == "box") {
        // The part masks of a scripted selection of the world axis box.
        Holder<vm::ISpatialSelection> box;
        VM_RETURN_IF_FAILED(vm::createAxisBoxSelection(box.put(), o.box, o.box + 3));
        vm::ModelProcessor processor;
        vm::ModelProcessorScope scope;
        // From here errors are carried in `hr` and not returned, so that the scope is closed below
        // whatever step fails.
        HRESULT hr = scope.open(processor, 0, vm::memoryBudget(0.5), model, nullptr);
        if (SUCCEEDED(hr))
            hr = vm::createVertexSelectionForProcessor(result.put(), processor);
        Holder<vm::ISelectionRows> rows;
        if (SUCCEEDED(hr))
            hr = result.queryTo(rows);
        // Moves the mask of a part straight into the row of the same index. The condition tests
        // `hr` first, so the loop ends at the first failing part.
        for (std::uint32_t p = 0; SUCCEEDED(hr) && p < vm::partCount(processor); ++p) {
            vm::PartSelectionMask mask;
            hr = vm::initPartSelectionMask(mask, p, processor, box.get());
            if (SUCCEEDED(hr) && mask.loaded)
                std::printf("loaded %u\n", p);
            if (SUCCEEDED(hr))
                hr = rows->setRow(p, mask.vertexCount, mask.vertices.data());
        }
        scope.close();
        VM_RETURN_IF_FAILED(hr);
    } else if (op == "invert") {
        // Inverts the rows of the selection just read, in place, and that same object is the
        // result. The `inverted` operation instead builds a second selection around its input.
        VM_RETURN_IF_FAILED(readRows(o.input, model, result));
        Holder<vm::ISelectionRows> rows;
        VM_RETURN_IF_FAILED(result.queryTo(rows));
        VM_RETURN_IF_FAILED(rows->invertRows());
    } else {
        Holder<vm::ISelectionSet> a, b;
        VM_RETURN_IF_FAILED(readRows(o.input, model, a));
        VM_RETURN_IF_FAILED(readRows(o.input2, model, b));
        if (op == "union")
            VM_RETURN_IF_FAILED(a->unite(b.get(), result.put()));
        else if (op == "intersection")
            VM_RETURN_IF_FAILED(a->intersection(b.get(), result.put()));
        else if (op == "difference")
            VM_RETURN_IF_FAILED(a->difference(b.get(), result.put()));
        else
            VM_RETURN_IF_FAILED(a->symmetricDifference(b.get(), result.put()));
    }
    // Guards report against a call that succeeded but left no selection.
    if (!result)
        return E_UNEXPECTED;
    return report(model, result.get(), o.rows);
}

} // namespace

// Returns 2 for bad arguments, 1 when opening or running failed and 0 otherwise. The failure code
// goes to standard output as a result line; on success no such line is printed.
int runModelSelect(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "vmprobe model-select: bad arguments (see vmprobe model-select --help)\n");
        return 2;
    }
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    if (SUCCEEDED(hr))
        hr = runOperation(o, model.get());
    if (FAILED(hr))
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    // Drops this function's reference to the model before the cache is closed, so the model is let
    // go while its cache is still open.
    model.reset();
    // The cache holder may be empty when opening failed early, and a failing close does not change
    // the exit code.
    if (cache)
        (void)cache->close();
    std::fflush(stdout);
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
