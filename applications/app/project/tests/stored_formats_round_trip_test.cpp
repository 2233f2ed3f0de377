// Every stored format the program writes, opened and saved the way a user
// opens and saves a project: the original (a checked-in fixture or a file of
// this build's writer) is loaded and saved, the save is loaded and saved
// again, and the two saves must be the same bytes. The first save must also
// hold what the original held: byte for byte when the original came from
// this build's writer, and as the row's description of the loaded content
// tells otherwise (fixtures of earlier versions).
//
// The table sits here because the project is the lowest group that sees
// every format: its own file and, below it, the components, model
// documents, stored models, depth maps, samples and the disk cache.
#include "applications/app/project/tests/alignment_files.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/context_log.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/project_file_service.h"
#include "applications/core/text/guid_text.h"

#include "applications/core/properties/property_set.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/component/testing/component_file_writer.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/controlpoints/testing/context_byte_stream.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/diskcache/disk_cache_index.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/testing/synthetic_results.h"
#include "applications/render/scene/camera_file.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The file a single-file format keeps in its folder.
constexpr const char* kFile = "/stored";

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the file
// has to check for emptiness, as the test body does for its fixtures.
Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folders are made first because an output stream does not create them. The stream is a
// temporary that closes at the end of its statement, so the file is complete on disk when the
// caller goes on to load it.
void writeBytes(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file under the folder by its relative name.
std::map<std::string, Bytes> filesUnder(const std::string& folder)
{
    std::map<std::string, Bytes> files;
    // Folders themselves are left out and the map sorts by relative name, so two trees compare
    // equal exactly when they hold the same file names with the same bytes, in whatever order the
    // disk lists them.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = readBytes(entry.path().string());
    return files;
}

// The fixtures are the fuzz targets' seeds, found from the source tree that
// the environment names, else from the working folder (ctest runs the tests
// in the source tree) or the build folder beside it.
std::string fixturePath(const char* name)
{
    // A root named by the environment is used without looking whether the fixture exists. A wrong
    // root shows up as an empty read, and the test then prints the path.
    if (const char* root = std::getenv("VELDMARK_SOURCE_DIR"))
        return std::string(root) + "/fuzz-corpus/" + name;
    for (const char* root : {".", ".."}) {
        const std::string path = std::string(root) + "/fuzz-corpus/" + name;
        if (fs::exists(path))
            return path;
    }
    // Neither folder has the fixture. The bare name goes back so that the test's emptiness check
    // fails with a name to look for.
    return name;
}

// --- Single-stream formats: the reader over the whole file, the writer into
// a new one. ---

using StreamResave = HRESULT (*)(IStream* in, IStream* out);

// Resave is a template argument and not a parameter, so that each instantiation is a plain
// function whose address fits the `resave` field of a table row.
template <StreamResave Resave>
HRESULT resaveFile(const std::string& from, const std::string& to)
{
    const Bytes original = readBytes(from + kFile);
    Holder<IStream> in = testing::pagedStreamOver(original.data(), original.size());
    Bytes saved;
    // The whole load and save runs inside the callback. A failure in either returns here, before
    // anything is written under `to`.
    VM_RETURN_IF_FAILED(testing::savedBytes([&](IStream* out) { return Resave(in.get(), out); }, saved));
    writeBytes(to + kFile, saved);
    return S_OK;
}

HRESULT resaveRasterGrid(IStream* in, IStream* out)
{
    Holder<IRasterGrid> grid;
    VM_RETURN_IF_FAILED(readRasterGrid(grid.put(), in));
    // The tiles are requested between the read and the write, so a tile that cannot be loaded ends
    // the resave here with its own result.
    VM_RETURN_IF_FAILED(grid->loadAllTiles());
    return grid->writeRasterGrid(out);
}

HRESULT resaveWorkList(IStream* in, IStream* out)
{
    Holder<IDepthMapWorkList> list;
    VM_RETURN_IF_FAILED(loadDepthMapWorkList(in, nullptr, nullptr, list.put()));
    return list->save(out);
}

HRESULT resaveSampleSet(IStream* in, IStream* out)
{
    Holder<ISampleSet> set;
    VM_RETURN_IF_FAILED(readSampleSet(set.put(), in));
    return set->writeSampleSet(out);
}

// The depth-sample object refers to its data objects by key; the fixture's
// were made over these two synthetic results.
HRESULT resaveDepthSamples(IStream* in, IStream* out)
{
    // The holders own the two results until the function returns. The `raw` array below only
    // borrows them, so it must not outlive them. The views differ in the first coordinate (0 and
    // 1) and in the last argument (100 and 101), and they are passed on in that order.
    Holder<IDepthResult> results[2];
    for (int i = 0; i < 2; ++i) {
        testing::SyntheticView v = testing::uniformView(256, 128, {double(i), 0.0, 0.0}, 1.0f, 2.0f, 10, 100 + i);
        VM_RETURN_IF_FAILED(testing::makeDepthResult(v, results[i].put()));
    }
    IDepthResult* raw[2] = {results[0].get(), results[1].get()};
    Holder<IDepthSampleSource> object;
    VM_RETURN_IF_FAILED(loadDepthSampleObject(object.put(), raw, 2, in));
    return object->writeDepthSamples(out);
}

HRESULT resavePartMesh(IStream* in, IStream* out)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(loadPartMesh(mesh.put(), in, false));
    return mesh->writePartMesh(out);
}

HRESULT resaveVertexColours(IStream* in, IStream* out)
{
    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(readVertexColours(colours.put(), in));
    return colours->writeVertexColours(out);
}

HRESULT resaveTextureMap(IStream* in, IStream* out)
{
    Holder<IPartTextureMap> map;
    VM_RETURN_IF_FAILED(readTextureMap(map.put(), in));
    return map->writeTextureMap(out);
}

HRESULT resavePageTable(IStream* in, IStream* out)
{
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(readTexturePageTable(table.put(), nullptr, nullptr, in));
    return table->writeTexturePageTable(out);
}

HRESULT resaveModelObject(IStream* in, IStream* out)
{
    Holder<IModelObject> object;
    VM_RETURN_IF_FAILED(loadModelObject(GUID{}, in, nullptr, object.put()));
    return object->writeModelObject(out);
}

HRESULT resaveReconstruction(IStream* in, IStream* out)
{
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(loadReconstruction(in, nullptr, model.put()));
    return model->writeReconstruction(out);
}

// The control-point store reads and writes through a stream that carries
// the coordinate-system index map.
HRESULT resaveControlPoints(IStream* in, IStream* out)
{
    // Loading and saving get a stream and an index map each, made by different functions, so
    // nothing that the load leaves in its map reaches the save except through the store.
    testing::ContextByteStream loading, saving;
    VM_RETURN_IF_FAILED(createLoadingIndexMap(loading.indexes.put()));
    VM_RETURN_IF_FAILED(createSavingIndexMap(saving.indexes.put()));
    const Bytes bytes = testing::bytesOf(in);
    loading.bytes.assign(bytes.begin(), bytes.end());
    Holder<IControlPointStoreData> store;
    VM_RETURN_IF_FAILED(createControlPointStore(store.put()));
    VM_RETURN_IF_FAILED(store->deserializeControlPoints(&loading));
    VM_RETURN_IF_FAILED(store->serializeControlPoints(&saving));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(out->Write(saving.bytes.data(), static_cast<std::uint32_t>(saving.bytes.size()), &written));
    // A stream may report success for fewer bytes than it was given, so the count is compared as
    // well. A short write would otherwise pass as a complete save.
    return written == saving.bytes.size() ? S_OK : E_FAIL;
}

// A settings store is the binary value of its registry entry.
HRESULT resaveSettingsStore(IStream* in, IStream* out)
{
    const Bytes file = testing::bytesOf(in);
    std::uint32_t type = 0;
    Bytes payload;
    // The file holds a type and a payload. Only the payload is the property set's stream, so the
    // two are taken apart before the store is read.
    VM_RETURN_IF_FAILED(decodeRegistryValueFile(file.data(), file.size(), &type, &payload));
    if (type != REG_BINARY)
        return E_INVALIDARG;
    // The stream is made over `payload`, which is declared earlier and therefore outlives it.
    Holder<IStream> values = testing::pagedStreamOver(payload.data(), payload.size());
    Holder<IPropertySet> store;
    VM_RETURN_IF_FAILED(initPropertySetFromStream(store.put(), values.get()));
    // The type goes back in front of the values, because the second resave decodes this output
    // with the same function that took the type off the original.
    VM_RETURN_IF_FAILED(writeExactly(out, &type, sizeof(type)));
    return store->Save(out);
}

HRESULT resaveDiskCacheIndex(IStream* in, IStream* out)
{
    // The header read from the file is handed to the writer unchanged, so its values are part of
    // what the byte comparison covers.
    DiskCacheIndexHeader header;
    DiskCacheEntryMap entries;
    VM_RETURN_IF_FAILED(readDiskCacheIndex(in, &header, entries));
    std::vector<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(serializeDiskCacheIndex(header, entries, bytes));
    return writeExactly(out, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

HRESULT resaveCameraFile(IStream* in, IStream* out)
{
    // The buffer is one byte longer than the limit. A file that is too long then arrives with a
    // size of kCameraFileMaxBytes + 1, and is not cut to a length that looks allowed.
    std::vector<char> text(kCameraFileMaxBytes + 1);
    std::uint32_t size = 0;
    VM_RETURN_IF_FAILED(in->Read(text.data(), static_cast<std::uint32_t>(text.size()), &size));
    CameraFileContent content;
    std::string message;
    // The text has no terminating zero of its own, so the parser gets the number of bytes read and
    // not the size of the buffer.
    VM_RETURN_IF_FAILED(parseCameraFile(text.data(), size, &content, &message));
    std::string saved;
    VM_RETURN_IF_FAILED(formatCameraFile(content, &saved));
    return writeExactly(out, saved.data(), static_cast<std::uint32_t>(saved.size()));
}

// --- Components: opened from their data file as a project opens them, so
// that version 15 reads its bulk lazily from the file. ---

HRESULT openComponentFile(const std::string& path, IComponent** out)
{
    // The component stays in this holder until Load has succeeded. On a failure the holder
    // releases it and `out` is left as it was.
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createEmptyComponent(component.put()));
    Holder<IUpdatableDataFile> storage;
    VM_RETURN_IF_FAILED(component.queryTo(storage));
    // The name is set before Load, so that the component already knows its file when the load
    // leaves the bulk there to be read later.
    VM_RETURN_IF_FAILED(storage->SetFileName(utf8ToUtf16(path).c_str()));
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), utf8ToUtf16(path).c_str(), 0));
    VM_RETURN_IF_FAILED(storage->Load(file.get()));
    *out = component.detach();
    return S_OK;
}

// `from` and `to` must be different folders. The component may still read its bulk from the source
// while the save is being written, and creating the output over that source would take the data
// away.
HRESULT resaveComponent(const std::string& from, const std::string& to)
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(openComponentFile(from + kFile, component.put()));
    fs::create_directories(to);
    // The stream is declared after the component and so is released first. The caller reads the
    // folder only after this function has returned.
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(
        createFileStream(file.put(), utf8ToUtf16(to + kFile).c_str(), kFileStreamCreate | kFileStreamWrite));
    return component->saveToStream(file.get());
}

// This goes through the load and save functions that take a path, where resaveComponent opens the
// stream and the data file interface itself.
HRESULT resaveAlignmentComponent(const std::string& from, const std::string& to)
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(loadComponentFile(utf8ToUtf16(from + kFile).c_str(), component.put()));
    fs::create_directories(to);
    return saveComponentFile(component.get(), utf8ToUtf16(to + kFile).c_str());
}

// What a component holds in any stored version: the header's values, every
// camera, input tag, point and observation, and the input table.
std::string describeComponent(const std::string& folder)
{
    Holder<IComponent> component;
    // The test describes the files only after both resaves have succeeded, and resaveComponent
    // opens its input with the same function. A file that does not open therefore gives a text
    // that differs from the original's description.
    if (FAILED(openComponentFile(folder + kFile, component.put())))
        return "unreadable";
    // This is the 64-bit FNV-1a hash: each byte is xored in and the result multiplied by the
    // prime. The order of the bytes counts, so two records that changed places give another hash,
    // while an empty array leaves it as it was.
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ b[i]) * 0x100000001B3ull;
    };
    // The getters fill in pointers that are not freed here. They are used only while `component`
    // is held, which is until the function returns.
    CameraRecord* cameras = nullptr;
    InputTag* tags = nullptr;
    TrackPoint* points = nullptr;
    TrackPoint* references = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t nc = 0, nt = 0, np = 0, nr = 0, no = 0;
    if (FAILED(component->getCameras(&cameras, &nc)) || FAILED(component->getInputTags(&tags, &nt)) ||
        FAILED(component->getPoints(&points, &np)) || FAILED(component->getReferencePoints(&references, &nr)) ||
        FAILED(component->getObservations(&observations, &no)))
        return "arrays unreadable";
    // The id starts as zeros, so the bytes hashed are defined even if the component does not give
    // its id.
    GUID id{};
    (void)component->getId(&id);
    mix(&id, sizeof id);
    const std::uint32_t words[2] = {component->getFlags(), component->getCameraModelCode()};
    mix(words, sizeof words);
    const float scale = component->getSceneScale();
    mix(&scale, sizeof scale);
    mix(component->getOrigin(), 3 * sizeof(double));
    mix(component->getGeoRotation(), 9 * sizeof(double));
    mix(component->getSimilarity(), sizeof(SimilarityTransform));
    // The records are hashed as they lie in memory after loading and not as the file stores them.
    // That is what lets a file of an older version be compared with the save made from it.
    mix(cameras, nc * sizeof(CameraRecord));
    mix(tags, nt * sizeof(InputTag));
    // Points and reference points are walked as one run. With 3 points and 2 references, i = 2
    // takes points[2], i = 3 takes references[0] and i = 4 takes references[1]. The size hashed is
    // kPackedTrackPointBytes and not sizeof(TrackPoint), so a field beyond the packed part does
    // not count.
    for (std::int32_t i = 0; i < np + nr; ++i)
        mix(i < np ? &points[i] : &references[i - np], kPackedTrackPointBytes);
    mix(observations, no * sizeof(PointObservation));
    Holder<IInputRecordTable> table;
    std::ostringstream text;
    // A component without an input table is still described. Its text then starts with the counts,
    // so a table lost in a save shows as a difference.
    if (SUCCEEDED(component->getInputRecordTable(table.put()))) {
        mix(table->getRecord(), kInputRecordSize);
        Holder<IInputRecordEnumerator> e;
        // The entries are listed in the order the enumerator gives them and are not sorted, so a
        // save that changes this order changes the text. Input 4 of componentContent, for example,
        // appears as " 4:44".
        if (SUCCEEDED(table->createEnumerator(e.put())))
            for (; !e->isDone(); e->moveNext()) {
                // Both are reset in each round, so an entry that cannot be read shows as 0:0 and
                // does not repeat the one before it.
                std::uint32_t key = 0;
                std::int32_t values[kInputRecordValueCount] = {};
                (void)e->getCurrent(&key, values);
                text << " " << key << ":" << values[0];
            }
    }
    // The counts stand beside the hash so that a failed comparison shows at once whether something
    // was lost or only altered. std::hex stays in force on the stream and therefore comes after
    // the last count.
    text << " cameras " << nc << " points " << np << "+" << nr << " observations " << no << " hash " << std::hex << h;
    return text.str();
}

// Five inputs, so that inputs 0 and 4 share a bucket of the input table.
testing::ComponentFileContent componentContent()
{
    auto content = testing::makeComponentContent(5, 40, 120, 2, 11);
    content.tableRecord[0] = 3;
    // The first value is 40 plus the key, 40 for input 0 up to 44 for input 4, so an entry filed
    // under a wrong key is visible in the description.
    for (std::uint32_t key = 0; key < 5; ++key)
        content.tableEntries.push_back({key, {std::int32_t(40 + key), 7, 1, 0, 0, 0, 0, 0, 0}});
    return content;
}

void makeComponentV15(const std::string& folder)
{
    writeBytes(folder + kFile, testing::writeComponentFile(componentContent(), 15));
}

// The content is the same as for version 15 and only the version number given to the writer
// differs. The row has a description, so the save need not repeat the original's bytes.
void makeComponentV13(const std::string& folder)
{
    writeBytes(folder + kFile, testing::writeComponentFile(componentContent(), 13));
}

void makeComponentV9(const std::string& folder)
{
    // The reference points are dropped from the content before it is written, so this row runs
    // with points alone.
    auto content = componentContent();
    content.referenceCount = 0;
    writeBytes(folder + kFile, testing::writeComponentFile(content, 9));
}

void makeAlignmentComponent(const std::string& folder)
{
    // The file is not written through writeBytes, which would have made the folder, so it is made
    // here. The id that the writer returns is needed only by makeProject.
    fs::create_directories(folder);
    (void)testing::writeAlignmentFile(folder + kFile, 700, 1, 5);
}

// --- The project file with its data files: a plain component, an
// alignment component and a model document with its stored model. ---

// An application context that opens and saves projects, as the program
// does without a window.
class ProjectSession {
public:
    // A constructor has no result to return, so a failure leaves `context_` null, and open and
    // save turn that into E_UNEXPECTED. The context is given the file service first and the
    // service is attached to the context afterwards, because each needs the other.
    ProjectSession()
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services.project = &files_;
        if (FAILED(createApplicationContext(holder_.put(), options)))
            return;
        context_ = static_cast<ApplicationContext*>(holder_.get());
        files_.attach(context_);
        // Only `context_` is cleared here. `holder_` still has the created context, so the
        // destructor shuts it down all the same.
        if (FAILED(context_->startNewProject()))
            context_ = nullptr;
    }
    // This asks `holder_` and not `context_`, so that a context whose new project could not be
    // started is shut down too. The members that the context was given are still alive at this
    // point.
    ~ProjectSession()
    {
        if (holder_)
            static_cast<ApplicationContext*>(holder_.get())->shutdownApplicationContext();
    }
    ApplicationContext* context() { return context_; }
    // Opening takes two steps: loadProject fills `split` from the path, and commitLoadedProject
    // makes it the session's project. When the load fails nothing is committed.
    HRESULT open(const std::string& path)
    {
        if (!context_)
            return E_UNEXPECTED;
        ProjectOpenPath split;
        VM_RETURN_IF_FAILED(files_.loadProject(utf8ToUtf16(path).c_str(), split));
        return files_.commitLoadedProject(split);
    }
    HRESULT save(const std::string& path)
    {
        return context_ ? context_->saveProjectToPath(utf8ToUtf16(path).c_str()) : E_UNEXPECTED;
    }

private:
    // Members are destroyed in reverse order, so the context is released before the file service,
    // the log and the user interface that its options point to. Keep `holder_` below them.
    testing_support::TitleRecordingUi ui_;
    MemoryContextLog log_;
    ProjectFileService files_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

// EXPECT is used because an ASSERT can stand only in a function that returns void. The buffer is
// zeroed, so the returned text is terminated.
std::string guidText(const GUID& id)
{
    char text[kGuidTextBytes] = {};
    EXPECT_EQ(S_OK, formatGuid(id, text, sizeof text));
    return text;
}

// Written by hand beside the folder, opened, given a model and saved into
// the folder, so that every file of the original comes from this build.
void makeProject(const std::string& folder)
{
    // The seed lies beside the folder and not in it, so its files are not counted among the
    // original's when the saves are compared. It is still inside the test's temporary folder and
    // goes with it if an assertion ends this function early.
    const std::string seed = folder + ".seed";
    const auto content = componentContent();
    writeBytes(seed + "/p/sfm0.dat", testing::writeComponentFile(content, 15));
    GUID plainId;
    // The file's id is a run of bytes, copied here into a GUID. The same id has to stand in the
    // project file below and in the model made for this component.
    std::memcpy(&plainId, content.id, 16);
    const GUID alignedId = testing::writeAlignmentFile(seed + "/p/sfm1.dat", 300, 2, 5);
    // The file names are relative to the project file and use a backslash, so p\sfm0.dat is the
    // file written above as p/sfm0.dat. The two entries have different class ids, one for the
    // plain component and one for the alignment component.
    const std::string xml = "<Veldmark><source/><reconstructions>"
                            "<component name=\"plain\" id=\"" +
                            guidText(plainId) +
                            "\" classId=\"{21845778-D8E3-435C-9493-2E39FEE10F29}\" "
                            "fileName=\"p\\sfm0.dat\"/>"
                            "<component name=\"aligned\" id=\"" +
                            guidText(alignedId) +
                            "\" classId=\"{8D0E72A7-E499-4613-8F63-1D2B1532A73E}\" "
                            "fileName=\"p\\sfm1.dat\"/>"
                            "</reconstructions></Veldmark>";
    writeBytes(seed + "/p.vmproj", Bytes(xml.begin(), xml.end()));

    ProjectSession session;
    // A failed ASSERT leaves makeProject only and not the test that called it. The test then goes
    // on to the first resave.
    ASSERT_EQ(S_OK, session.open(seed + "/p.vmproj"));
    Holder<IComponentEntry> held;
    // Index 0 is the component listed first in the project file, the plain one, whose id the model
    // is made with.
    ASSERT_EQ(S_OK, session.context()->getComponent(0, held.put()));
    // The cast is needed because the model is inserted through the class ComponentEntry, while the
    // context hands out the interface.
    auto* entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK,
              testing::createTestReconstruction(testing::testContent(plainId, 0, 0), nullptr, reconstruction.put()));
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, createModelDocument(session.context()->modelDocumentHost(), model.put(), reconstruction.get()));
    ASSERT_EQ(S_OK, model->setName(u"model"));
    ASSERT_EQ(S_OK, entry->insertModel(model.get(), -1));
    fs::create_directories(folder);
    ASSERT_EQ(S_OK, session.save(folder + "/p.vmproj"));
    // The seed is removed only after the save, which may still read the components' bulk from it.
    fs::remove_all(seed);
}

// Each call has a session of its own, so the second load sees only what the first save put on disk
// and nothing that stayed in memory.
HRESULT resaveProject(const std::string& from, const std::string& to)
{
    ProjectSession session;
    VM_RETURN_IF_FAILED(session.open(from + "/p.vmproj"));
    fs::create_directories(to);
    return session.save(to + "/p.vmproj");
}

// A row uses either `fixture` or `make`, and `make` is not called when a fixture is named.
struct StoredFormat {
    // The letters and digits of the name become the test's name, so they must differ from those of
    // the other rows.
    const char* name;
    // A fixture under fuzz-corpus/ (its first byte dropped when it picks the
    // fuzz target's reader), or null and `make` writes the original.
    const char* fixture;
    bool fixtureHasSelector;
    void (*make)(const std::string& folder);
    // Loads the folder `from` and saves what it loaded into `to`.
    HRESULT (*resave)(const std::string& from, const std::string& to);
    // The loaded content, for originals that this build's writer would not
    // write byte for byte; null: the first save must equal the original,
    // unless it comes from an earlier or another writer (`foreign`), when
    // only the two saves are compared.
    std::string (*describe)(const std::string& folder);
    // This is read only when `describe` is null. The default lets a row leave it out.
    bool foreign = false;
};

// The last fields of a row choose how strict it is. "part mesh" has no description and is not
// foreign, so its first save must equal the fixture without its first byte. "part mesh, version 1"
// is foreign, so only its two saves are compared. The component streams are compared by their
// description.
const StoredFormat kFormats[] = {
    {"component stream, version 15", nullptr, false, makeComponentV15, resaveComponent, describeComponent},
    {"component stream, version 13", nullptr, false, makeComponentV13, resaveComponent, describeComponent},
    {"component stream, version 9", nullptr, false, makeComponentV9, resaveComponent, describeComponent},
    {"alignment component with run extension and feature data", nullptr, false, makeAlignmentComponent,
     resaveAlignmentComponent, nullptr},
    {"project with components and a model document", nullptr, false, makeProject, resaveProject, nullptr},
    {"stored model", "model_store_fuzz/dhm14_one_part", true, nullptr, resaveFile<resaveReconstruction>, nullptr, true},
    {"model object", "model_store_fuzz/hpm5", true, nullptr, resaveFile<resaveModelObject>, nullptr},
    {"part mesh", "model_store_fuzz/tgs3_full", true, nullptr, resaveFile<resavePartMesh>, nullptr},
    {"part mesh, version 1", "model_store_fuzz/tgs1_full", true, nullptr, resaveFile<resavePartMesh>, nullptr, true},
    {"vertex colours", "model_store_fuzz/hct4", true, nullptr, resaveFile<resaveVertexColours>, nullptr},
    {"texture map", "model_store_fuzz/htt7", true, nullptr, resaveFile<resaveTextureMap>, nullptr},
    {"texture page table", "model_store_fuzz/ptt1", true, nullptr, resaveFile<resavePageTable>, nullptr},
    {"depth-map work list", "depth_work_list_fuzz/three_images.rpm", false, nullptr, resaveFile<resaveWorkList>,
     nullptr},
    {"empty depth-map work list", "depth_work_list_fuzz/empty.rpm", false, nullptr, resaveFile<resaveWorkList>,
     nullptr},
    {"depth result", "raster_grid_fuzz/grid_64x60.tbdm", false, nullptr, resaveFile<resaveRasterGrid>, nullptr},
    {"sample set", "sample_set_fuzz/two_points.tbss", false, nullptr, resaveFile<resaveSampleSet>, nullptr, true},
    {"depth-sample object", "depth_sample_object_fuzz/built.tbds", false, nullptr, resaveFile<resaveDepthSamples>,
     nullptr},
    {"settings store", "settings_value_fuzz/small-store.bin", false, nullptr, resaveFile<resaveSettingsStore>, nullptr},
    {"settings store with every default", "settings_value_fuzz/defaults.bin", false, nullptr,
     resaveFile<resaveSettingsStore>, nullptr},
    {"disk-cache index", "disk_cache_index_fuzz/three-entries.ovdb", false, nullptr, resaveFile<resaveDiskCacheIndex>,
     nullptr},
    {"control-point store", "control_point_store_fuzz/version6", false, nullptr, resaveFile<resaveControlPoints>,
     nullptr},
    {"control-point store, version 2", "control_point_store_fuzz/version2", false, nullptr,
     resaveFile<resaveControlPoints>, nullptr, true},
    {"view camera file", "view_camera_file_fuzz/perspective.json", false, nullptr, resaveFile<resaveCameraFile>,
     nullptr},
    {"view camera file, fixed view", "view_camera_file_fuzz/top.json", false, nullptr, resaveFile<resaveCameraFile>,
     nullptr},
};

class StoredFormatRoundTrip : public ::testing::TestWithParam<StoredFormat> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's name over the six X's, so the pattern must be a writable
        // array and not a literal. Each test gets a new folder, so tests running side by side do
        // not meet.
        char pattern[] = "/tmp/vm-round-trip-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override
    {
        // With this variable set the three folders stay on disk, where the files of a failed row
        // can be compared by hand.
        if (!std::getenv("VM_KEEP_ROUND_TRIP"))
            fs::remove_all(folder_);
    }
    std::string folder_;
};

TEST_P(StoredFormatRoundTrip, OpenedAndSavedTwiceGivesTheSameBytes)
{
    const StoredFormat& format = GetParam();
    const std::string original = folder_ + "/original", first = folder_ + "/first", second = folder_ + "/second";
    if (format.fixture) {
        Bytes bytes = readBytes(fixturePath(format.fixture));
        // readBytes does not report a missing file, so this check is what stops a row whose
        // fixture was not found.
        ASSERT_FALSE(bytes.empty()) << fixturePath(format.fixture);
        if (format.fixtureHasSelector)
            bytes.erase(bytes.begin());
        writeBytes(original + kFile, bytes);
    } else {
        format.make(original);
    }
    ASSERT_EQ(S_OK, format.resave(original, first));
    // The second resave starts from the first save, so it also proves that the program can read
    // what it has just written.
    ASSERT_EQ(S_OK, format.resave(first, second));
    const auto firstFiles = filesUnder(first);
    // Two empty folders would compare equal, so at least one saved file is required before the
    // comparison means anything.
    ASSERT_FALSE(firstFiles.empty());
    // The maps are compared inside EXPECT_TRUE so that a failure prints the sentence and not the
    // bytes of every file.
    EXPECT_TRUE(firstFiles == filesUnder(second)) << "the second save differs from the first";
    // A description takes precedence over the byte comparison with the original. Both saves are
    // described, so a loss in either one shows.
    if (format.describe) {
        const std::string loaded = format.describe(original);
        EXPECT_EQ(loaded, format.describe(first));
        EXPECT_EQ(loaded, format.describe(second));
    } else if (!format.foreign) {
        // File names are compared as well as bytes, so for the project row the saved data files
        // must also keep the names they have in the original.
        EXPECT_TRUE(firstFiles == filesUnder(original)) << "the first save differs from the original";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. "part mesh, version 1" becomes partmeshversion1.
INSTANTIATE_TEST_SUITE_P(EveryFormat, StoredFormatRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<StoredFormat>& info) {
                             std::string name;
                             // The cast matters because isalnum is undefined for a negative char.
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
} // namespace vm
