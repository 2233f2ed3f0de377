// texture-records: a model unwrapped as `unwrap` does it, cut into texture
// parts and blocks by the one-pass block split, filled into part batches
// within a memory limit, and every block prepared as an accumulating work
// record; prints the batches, parts and records and writes each record's
// texel points.
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_texture_pass_model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Each pass of the outer loop fills one batch, acquires it, prepares a record per block and
// releases what it took. The first failure stays in hr and ends the loops; a cleanup result counts
// only when nothing failed before it.
HRESULT runRecords(const std::string& out, const TexturePassOptions& options, UnwrappedModel& built,
                   TexturePassModel& pass)
{
    VM_RETURN_IF_FAILED(openTexturePassModel(out, options, built, 1, 2, 0xFFFFFFFFu, pass));
    HRESULT hr = S_OK;
    // The loop itself moves only b and relies on fillTexturePassBatch to advance
    // pass.iterator.nextIndex. With no parts the body never runs and just the frame line is
    // printed.
    for (std::uint32_t b = 0; SUCCEEDED(hr) && pass.iterator.nextIndex < pass.iterator.partCount; ++b) {
        TexturePassBatch filled;
        hr = fillTexturePassBatch(pass, filled);
        if (FAILED(hr))
            break;
        vm::ITexturingPartBatch* batch = filled.batch.get();
        std::string line = "batch " + std::to_string(b) + " parts";
        for (std::uint32_t i = 0; i < batch->partCount(); ++i)
            line += " " + std::to_string(batch->partIndex(i));
        std::printf("%s memory %llu\n", line.c_str(), static_cast<unsigned long long>(batch->batchCost()));
        for (std::uint32_t i = 0; i < batch->partCount(); ++i)
            std::printf("part %u memory %llu\n", batch->partIndex(i),
                        static_cast<unsigned long long>(batch->partMemory(i)));
        // Both arrays are indexed by the block's place in the batch: owner gives its part,
        // firstBlock the place where that part's blocks begin. With firstBlock[5] at 3, record 5
        // is printed as block 2 of its part.
        const std::vector<std::uint32_t>& owner = filled.owner;
        const std::vector<std::uint32_t>& firstBlock = filled.firstBlock;
        hr = batch->acquireBatch();
        vm::TexturingCameraArray cameras;
        for (std::uint32_t k = 0; SUCCEEDED(hr) && k < batch->blockCount(); ++k) {
            vm::AccumulatingWorkRecord record;
            hr = vm::prepareWorkRecord(record, k, batch, &cameras, pass.pages.get());
            if (SUCCEEDED(hr))
                hr = vm::prepareAccumulators(record);
            if (SUCCEEDED(hr) && k < owner.size()) {
                std::printf("record %u %u part %u block %u footprints %u texels %llu inregion %zu memory %llu box "
                            "%.9g %.9g %.9g %.9g %.9g %.9g\n",
                            b, k, owner[k], k - firstBlock[k], record.footprintCount,
                            static_cast<unsigned long long>(record.texels->GetTexelCount()), record.inRegion.size(),
                            static_cast<unsigned long long>(vm::estimateAccumulatingRecordMemory(record)),
                            record.boxMin[0], record.boxMin[1], record.boxMin[2], record.boxMax[0], record.boxMax[1],
                            record.boxMax[2]);
                std::string text;
                hr = appendRecordTexels(record, text);
                if (SUCCEEDED(hr))
                    hr = writeRawFile((out + "/rec_" + std::to_string(b) + "_" + std::to_string(k) + ".txt").c_str(),
                                      text.data(), text.size());
            }
            // Runs for each record, also when preparing or writing it failed, so that accumulators
            // do not outlive this pass of the loop.
            const HRESULT released = vm::releaseAccumulators(record);
            if (SUCCEEDED(hr))
                hr = released;
        }
        // Pairs with acquireBatch and runs even when that call or a record failed. It has to stay
        // after the record loop, because the records are prepared from this batch.
        const HRESULT closed = batch->releaseBatch();
        if (SUCCEEDED(hr))
            hr = closed;
    }
    if (SUCCEEDED(hr)) {
        std::printf("frame");
        // Seventeen significant digits carry a double through text without loss, so a reader gets
        // the same rotation back.
        for (double v : pass.rotation)
            std::printf(" %.17g", v);
        std::printf("\n");
    }
    return hr;
}

} // namespace

// Returns 2 for bad arguments, 1 when loading, building or running fails, and 0 on success.
int runTextureRecords(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "vmprobe texture-records: bad arguments (see vmprobe help)\n");
        return 2;
    }
    TexturePassOptions options;
    std::vector<char*> rest;
    if (!takeTexturePassOptions("texture-records", argc, argv, rest, options))
        return 2;
    UnwrappedModelOptions modelOptions;
    // The model options are read from index 4 of rest, so rest has to keep the leading arguments
    // in their places.
    if (!parseUnwrappedModelOptions("texture-records", static_cast<int>(rest.size()), rest.data(), 4, modelOptions))
        return 2;
    TexturePassModel pass;
    // The cameras load before the model is built, so a bad scene ends the command before a scratch
    // cache exists.
    if (!loadTexturePassCameras("texture-records", argv[1], options, pass))
        return 1;
    const std::string out = argv[3];
    UnwrappedModel built;
    if (!buildUnwrappedModel("texture-records", argv[2], out.c_str(), modelOptions, built))
        return 1;
    HRESULT hr = runRecords(out, options, built, pass);
    // The pass is closed before finishUnwrappedModel releases the model and deletes the cache
    // folder behind it.
    pass.close();
    if (FAILED(hr))
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
}

} // namespace vmprobe
