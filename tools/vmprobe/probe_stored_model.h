// What the subcommands over stored models share: the option
// `--put CODE {GUID} SUB FILE`, which imports a file into the disk cache
// as the entry (CODE, GUID, SUB) before the model is read, opening a
// stored model block on its cache folder with those entries in place, and
// the mesh of a model's parts joined.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <vector>

namespace vm {
struct IExportTransform;
}

namespace vmprobe {

struct ModelPut {
    std::uint32_t code;
    GUID id;
    std::uint32_t sub;
    const char* file;
};

// A 32-bit value in decimal or 0x hex, nothing after it.
bool parseModelU32(const char* text, std::uint32_t* out);
// With argv[i] == "--put": takes its four values into `puts` and leaves i
// on the last of them. False when a value is missing or malformed.
bool parseModelPut(int argc, char** argv, int& i, std::vector<ModelPut>& puts);
// Opens the cache folder, imports the puts, then reads the model block.
HRESULT openStoredModel(const char* modelFile, const char* cacheFolder, const std::vector<ModelPut>& puts,
                        vm::Holder<vm::IFileDiskCache>& cache, vm::Holder<vm::IReconstruction>& model);
// The model's parts joined into one: the joined model's one part and its
// mesh (E_UNEXPECTED when the part hands out none).
HRESULT loadJoinedMesh(vm::IReconstruction* model, vm::Holder<vm::IModelObject>& part, vm::Holder<vm::IPartMesh>& mesh);

// The model joined as a binary PLY file: float x, y, z in the world frame,
// uchar red, green, blue (`uncoloured` for every channel of a model without
// colours), faces as `list uchar int`. With `frame` the vertices go
// through its TransformPoints with the part's origin, as a model export
// writes them, instead.
HRESULT writeJoinedModelPly(vm::IReconstruction* model, const char* path, std::uint8_t uncoloured = 0,
                            vm::IExportTransform* frame = nullptr);
// Every part's vertices as they are, one after the other, in the same
// format without faces; `points` (may be null) their count. The parts'
// colours are read in the store's order, blue, green, red, as the model
// export reads them.
HRESULT writeModelPartsPly(vm::IReconstruction* model, const char* path, std::uint64_t* points);
// "entry CODE {GUID} SUB PATH" per stored entry of every part.
void printModelEntries(vm::IFileDiskCache* cache, vm::IReconstruction* model);

} // namespace vmprobe
