/*
 * Exercises project saving and loading against a real temporary folder: path normalisation, the
 * choice of data file names, reference elements in the project XML, cached data files and the
 * deletion of stale ones. A test usually obtains a save context, passes it entities or a
 * TestDocument, then compares the files on disk, the XML held in a RecordingStream and the set of
 * saved files. Load contexts read such XML back through a pull reader and collect the files it
 * refers to. TestDocument counts its calls and fails on request, so a test can tell whether a file
 * was saved, updated or left alone. Contexts made by one fixture share its memory disk cache,
 * while file numbering and file sets are followed through a single context.
 */
#include "applications/core/entities/data_paths.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/entities/tests/project_folder_test.h"
#include "applications/core/entities/tests/test_entities.h"
#include "applications/core/entities/transform_entity.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::RecordingStream;

TEST(DataPaths, NormalisingAndInsideTests)
{
    struct Norm {
        const char16_t* in;
        const char16_t* out;
    };
    // Each row isolates one rule. In "\tmp\F\P\..\..\x" the two climbs remove P and F, giving
    // "\tmp\x". A rooted path can't climb above its root, so "/../../etc" becomes "\etc", but in
    // the relative "a/../../b" the first climb cancels "a" and the second has to stay, giving
    // "..\b". A trailing separator survives.
    const Norm norms[] = {
        {u"/tmp/F/P/model0.dat", u"\\tmp\\F\\P\\model0.dat"},
        {u"\\tmp\\F\\P\\..\\..\\x", u"\\tmp\\x"},
        {u"/tmp//F/./P/", u"\\tmp\\F\\P\\"},
        {u"/../../etc", u"\\etc"},
        {u"a/../../b", u"..\\b"},
        {u"C:\\F\\..\\P", u"C:\\P"},
        {u"", u""},
    };
    for (const Norm& n : norms) {
        StringHolder out;
        ASSERT_EQ(S_OK, normalizeDataPath(n.in, out));
        // An empty result may come back as a null text, and building a u16string from null is
        // undefined, so null is mapped to an empty string first.
        EXPECT_EQ(std::u16string(n.out), std::u16string(stringText(out) ? stringText(out) : u""))
            << utf16ToUtf8(n.in);
    }

    struct Inside {
        const char16_t* folder;
        const char16_t* path;
        bool inside;
    };
    // The folder may be given with or without its trailing separator, but the folder itself is not
    // inside itself. Comparison is case-sensitive, and a folder that still begins with ".."
    // contains nothing, even where the path repeats it letter for letter.
    const Inside cases[] = {
        {u"\\F\\P", u"\\F\\P\\m0.dat", true},
        {u"\\F\\P\\", u"\\F\\P\\sub\\m0.dat", true},
        {u"\\F\\P", u"\\F\\P2\\m0.dat", false}, // a sibling that shares the prefix
        {u"\\F\\P", u"\\F\\P", false},
        {u"\\F\\P", u"\\F\\P\\", false},
        {u"\\F\\P", u"\\F\\p\\m0.dat", false},
        {u"..\\P", u"..\\P\\m0.dat", false},
    };
    for (const Inside& c : cases)
        EXPECT_EQ(c.inside, isInsideFolder(c.folder, c.path)) << utf16ToUtf8(c.path);

    EXPECT_TRUE(isPlainRelativeName(u"P\\model0.dat"));
    // Rooted names with either separator, drive names, the empty name and names that climb are all
    // refused. "P\..\..\x" shows that a climb in the middle counts too: it starts in P but ends
    // above the base folder.
    for (const char16_t* bad : {u"", u"\\etc\\passwd", u"/etc/passwd", u"C:\\x", u"P\\..\\..\\x", u".."})
        EXPECT_FALSE(isPlainRelativeName(bad)) << utf16ToUtf8(bad);
}

// A document with its own data file: bytes of its own, an update that
// appends "U", and switches to make Save or Update fail.
inline constexpr GUID kTestDocumentTypeId = makeGuid("5B0E2C71-84D3-4F6A-9C1E-2A7D3B5F8E04");

// The type id doubles as the interface id, so a query for ITestDocument uses the same GUID that
// GetTypeId returns.
struct ITestDocument : IEntity {
    static constexpr IID IID_ = kTestDocumentTypeId;
};

class TestDocument final : public ComObject<TestDocument, ITestDocument, IUpdatableDataFile, IDiskCacheKey> {
public:
    // Answers IDataFileObject, IEntity and the optional cache key by hand before falling back to
    // the general lookup. The order matters: the cacheKey check must come before the last line,
    // which would otherwise hand out IDiskCacheKey regardless of the switch.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IDataFileObject>()) {
            // A null out only asks whether the interface is supported, so no reference is added; a
            // stored pointer carries one that the caller must release.
            if (out) {
                *out = static_cast<IDataFileObject*>(this);
                AddRef();
            }
            return S_OK;
        }
        if (iid == iidOf<IEntity>())
            return queryInterfaces<ITestDocument>(this, iidOf<ITestDocument>(), out);
        // Without the switch the document looks like one that has no cache identity, so the same
        // class serves both the cached and the uncached tests.
        if (iid == iidOf<IDiskCacheKey>() && !cacheKey)
            return E_NOINTERFACE;
        return queryInterfaces<ITestDocument, IUpdatableDataFile, IDiskCacheKey>(this, iid, out);
    }
    const GUID* GetTypeId() override { return &kTestDocumentTypeId; }
    const char* GetTypeName() override { return "document"; }
    // No name is reported as null, not as an empty string. The returned pointer refers to the
    // member's own buffer and does not outlive the next SetFileName.
    const char16_t* GetFileName() override { return fileName.empty() ? nullptr : fileName.c_str(); }
    HRESULT SetFileName(const char16_t* name) override
    {
        fileName = name ? name : u"";
        return S_OK;
    }
    std::uint8_t IsModified() override { return modified; }
    std::uint8_t SetModified(std::uint8_t m) override
    {
        const std::uint8_t old = modified;
        modified = m;
        return old;
    }
    HRESULT Save(IStream* stream) override
    {
        // Counted before anything can fail, so a failed save counts as well; a value of 0 proves
        // that Save was not entered.
        ++saves;
        Holder<IUnknown> service;
        Holder<IPersistenceContext> context;
        // The stream passed to Save may also expose the persistence context. The flag records
        // whether the index map service can be reached that way, and keeps its earlier value when
        // the stream has no such interface.
        if (SUCCEEDED(stream->QueryInterface(iidOf<IPersistenceContext>(), reinterpret_cast<void**>(context.put()))))
            sawService = SUCCEEDED(context->GetService(kCoordinateSystemIndexMapKey, service.put()));
        std::uint32_t put = 0;
        VM_RETURN_IF_FAILED(stream->Write(content.data(), std::uint32_t(content.size()), &put));
        // The failure is reported only after the content was written, so a half-finished save
        // leaves real bytes behind. A caller writing straight to the target would already have
        // lost the old file by then.
        return failSave ? E_ABORT : S_OK;
    }
    HRESULT Load(IStream* stream) override
    {
        content.clear();
        std::uint8_t buf[256];
        for (;;) {
            std::uint32_t got = 0;
            VM_RETURN_IF_FAILED(stream->Read(buf, sizeof buf, &got));
            content.append(reinterpret_cast<const char*>(buf), got);
            // A short read marks the end of the stream. Content of exactly 256 bytes takes a
            // second round, which reads 0 bytes, appends nothing and returns.
            if (got < sizeof buf)
                return S_OK;
        }
    }
    HRESULT Update(IStream* stream) override
    {
        ++updates;
        // Appending after a seek keeps the existing bytes visible, so the file's text shows which
        // path ran: "kept" turns into "keptU" after an update but would read "data" after a full
        // save.
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_END, nullptr));
        std::uint32_t put = 0;
        // The failing variant also writes before it aborts. Its "X" would show up in the data file
        // if the update worked on the file itself.
        VM_RETURN_IF_FAILED(stream->Write(failUpdate ? "X" : "U", 1, &put));
        return failUpdate ? E_ABORT : S_OK;
    }
    // An update in place keeps the old bytes, so the document declines it whenever renumbering is
    // requested, whatever the switch says.
    std::uint8_t CanUpdate(std::uint8_t renumbering) override { return updatable && !renumbering; }
    // Together with the kind 5 and index 0 below, this is the key under which the cache tests
    // store their entries. Every TestDocument returns the same values, so two documents share one
    // cache entry.
    std::uint32_t GetKeyHash() override { return 77; }
    std::uint32_t GetKind() override { return 5; }
    std::uint32_t GetIndex() override { return 0; }

    std::u16string fileName;
    std::string content = "data";
    // A new document counts as modified, so a test that expects it to be left unwritten has to
    // clear this first.
    std::uint8_t modified = 1;
    bool updatable = false;
    bool cacheKey = false;
    bool failSave = false;
    bool failUpdate = false;
    bool sawService = false;
    int saves = 0;
    int updates = 0;
};

class ProjectFilesTest : public vm::testing::ProjectFolderTest {
protected:
    ProjectFilesTest() : ProjectFolderTest("vm-project") {}

    void SetUp() override
    {
        ProjectFolderTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before going on with a folder that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, createMemoryDiskCache(cache_.put()));
    }
    // Each call makes an independent context over the same base folder and the same cache. Tests
    // that need consecutive file numbers or one set of saved files must therefore keep using one
    // context.
    HRESULT saveContext(Holder<IProjectSaveContext>& out, std::uint8_t renumbering = 0, const char16_t* project = u"P")
    {
        return createProjectSaveContext(out.put(), base_.c_str(), project, renumbering, cache_.get());
    }
    static std::string text(const RecordingStream& s) { return std::string(s.bytes.begin(), s.bytes.end()); }
    static Holder<TestDocument> document()
    {
        auto* d = new TestDocument;
        // Supplies the reference that the Holder adopts, so the document lives until the last
        // Holder releases it.
        d->AddRef();
        return Holder<TestDocument>::adopt(d);
    }

    Holder<IMemoryDiskCache> cache_;
};

TEST_F(ProjectFilesTest, DataFileNamesSkipExistingFilesAndNeverRepeat)
{
    struct Case {
        bool existing;
        const char* first;
        const char* second;
    };
    // With an empty folder the numbers start at 0. With model0.dat already present the first
    // entity gets model1.dat and the second model2.dat, so the counter moves past the taken name
    // and does not return to it.
    const Case cases[] = {{false, "model0.dat", "model1.dat"}, {true, "model1.dat", "model2.dat"}};
    for (const Case& c : cases) {
        // The files written for the previous case would otherwise shift the numbers expected in
        // this one.
        fs::remove_all(dir_ / "P");
        fs::create_directories(dir_ / "P");
        if (c.existing)
            put(dir_ / "P" / "model0.dat", "someone else's");
        Holder<IProjectSaveContext> context;
        ASSERT_EQ(S_OK, saveContext(context));
        RecordingStream xml;
        XmlTextWriter writer;
        ASSERT_EQ(S_OK, writer.setXmlWriterStream(&xml));
        // Both entities go through the same context and start without a file name, so the second
        // must get a new number instead of the first one's file.
        for (const char* expected : {c.first, c.second}) {
            Holder<IMetadataContainer> entity;
            ASSERT_EQ(S_OK, createMetadataContainer(entity.put()));
            ASSERT_EQ(S_OK, context->WriteEntity("model", entity.get(), &writer));
            Holder<IFileBacked> file;
            ASSERT_EQ(S_OK, entity.queryTo(file));
            EXPECT_NE(std::string::npos, utf16ToUtf8(file->GetFileName()).find(std::string("\\P\\") + expected));
        }
        if (c.existing) {
            // The name was skipped, and the foreign file must also still have its content.
            EXPECT_EQ("someone else's", read(dir_ / "P" / "model0.dat"));
        }
    }
}

// Writes two metadata containers as reference elements, adds a bare element by hand, then loads
// all three through a fresh context and compares names, content and the referenced files.
TEST_F(ProjectFilesTest, ReferenceElementsRoundTrip)
{
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save));
    RecordingStream xml;
    XmlTextWriter writer;
    ASSERT_EQ(S_OK, writer.setXmlWriterStream(&xml));
    ASSERT_EQ(S_OK, writer.openXmlElement(u"doc", nullptr, 0, nullptr, false, 0));

    Holder<IMetadataContainer> entities, plain;
    ASSERT_EQ(S_OK, createMetadataContainer(entities.put()));
    ASSERT_EQ(S_OK, createMetadataContainer(plain.put()));
    Holder<ITransformEntity> t;
    ASSERT_EQ(S_OK, createTransformEntity(t.put()));
    float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    t->SetMatrix(m);
    // The nested transform makes the first container tell its own story: it comes back only if the
    // data file's graph was really read, not just the element.
    ASSERT_EQ(S_OK, entities->Set(u"t", t.get()));
    ASSERT_EQ(S_OK, save->WriteEntity("entities", entities.get(), &writer));
    ASSERT_EQ(S_OK, save->WriteEntity("metadata", plain.get(), &writer));
    Holder<IEntity> nothing;
    ASSERT_EQ(S_OK, (createObject<IEntity, testing::PlainEntity>(nothing.put())));
    // An entity that can't be persisted is not an error: the call returns S_FALSE and writes no
    // element, which the search for "plain" below confirms. A null entity is rejected with
    // E_INVALIDARG.
    EXPECT_EQ(S_FALSE, save->WriteEntity("plain", nothing.get(), &writer));
    EXPECT_EQ(E_INVALIDARG, save->WriteEntity("plain", nullptr, &writer));
    ASSERT_EQ(S_OK, writer.closeXmlElement(u"doc"));
    // Hand-written elements: one without a file and name, one named only.
    const std::string written = text(xml);
    EXPECT_NE(std::string::npos, written.find("<entities name=\"entities\" fileName=\"P\\entities0.dat\""));
    EXPECT_NE(std::string::npos, written.find("<metadata fileName=\"P\\metadata0.dat\""));
    EXPECT_EQ(std::string::npos, written.find("plain"));

    std::string document = written;
    // Inserted before the closing tag so that it becomes the last child of doc. It has no
    // attributes, which makes it the case that ends up as "(none)" in the list of names.
    document.insert(document.rfind("</doc>"), "<metadata/>\n");

    // The container was saved under the element name "entities", so the registry is told that this
    // name stands for the container type before the load context has to resolve it.
    ASSERT_EQ(S_OK, registry_->RegisterName(kMetadataContainerTypeId, "entities"));
    Holder<IProjectLoadContext> load;
    ASSERT_EQ(S_OK, createProjectLoadContext(load.put(), base_.c_str(), u"P", registry_.get(), cache_.get()));
    RecordingStream in(Bytes(document.begin(), document.end()));
    Holder<IXmlPullReader> reader;
    ASSERT_EQ(S_OK, createXmlPullReader(reader.put(), &in));
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(SUCCEEDED(reader->Next(&kind, &name, &value)));
    // Steps into doc, so that the following Next calls deliver its children and ItemEnd marks the
    // end of doc itself.
    ASSERT_EQ(S_OK, reader->Enter());
    std::vector<std::u16string> names;
    for (;;) {
        ASSERT_TRUE(SUCCEEDED(reader->Next(&kind, &name, &value)));
        if (kind == ItemEnd)
            break;
        if (kind != ItemStart)
            continue;
        Holder<IEntity> entity;
        StringHolder entityName;
        // The loop goes straight on to Next afterwards, so LoadEntity must leave the reader where
        // the next sibling follows, also for an element without content.
        ASSERT_EQ(S_OK, load->LoadEntity(name, reader.get(), entity.put(), entityName.put())) << name;
        names.push_back(entityName ? stringText(entityName) : u"(none)");
        if (names.size() == 1) {
            Holder<IMetadataContainer> c;
            ASSERT_EQ(S_OK, entity.queryTo(c));
            Holder<IEntity> back;
            ASSERT_EQ(S_OK, c->Get(u"t", back.put()));
            Holder<ITransformEntity> bt;
            ASSERT_EQ(S_OK, back.queryTo(bt));
            // 64 bytes are the 16 floats of the matrix. The comparison is bitwise, so the values
            // must survive without any rounding.
            EXPECT_EQ(0, std::memcmp(m, bt->GetMatrix(), 64));
        }
    }
    EXPECT_EQ((std::vector<std::u16string>{u"entities", u"metadata", u"(none)"}), names);

    Holder<IDataFileSet> files;
    ASSERT_EQ(S_OK, load->TakeReferencedFiles(files.put()));
    EXPECT_EQ(0, files->Contains(nullptr));
    StringHolder expected;
    // The set is searched by normalised path. The base ends in "/" while the name uses "\", so the
    // joined text has to be normalised before it can match.
    ASSERT_EQ(S_OK, normalizeDataPath((base_ + u"P\\metadata0.dat").c_str(), expected));
    EXPECT_EQ(1, files->Contains(stringText(expected)));
}

// A project folder named "R&D" puts an ampersand into the fileName attribute. It must be written
// as "&amp;" for the XML to stay well-formed, and be turned back on reading so that the load finds
// the folder on disk.
TEST_F(ProjectFilesTest, ReferenceTextsAreEscaped)
{
    fs::create_directories(dir_ / "R&D");
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save, 0, u"R&D"));
    RecordingStream xml;
    XmlTextWriter writer;
    ASSERT_EQ(S_OK, writer.setXmlWriterStream(&xml));
    Holder<IMetadataContainer> entity;
    ASSERT_EQ(S_OK, createMetadataContainer(entity.put()));
    ASSERT_EQ(S_OK, save->WriteEntity("metadata", entity.get(), &writer));
    const std::string written = text(xml);
    EXPECT_NE(std::string::npos, written.find("fileName=\"R&amp;D\\metadata0.dat\"")) << written;

    Holder<IProjectLoadContext> load;
    ASSERT_EQ(S_OK, createProjectLoadContext(load.put(), base_.c_str(), u"R&D", registry_.get(), nullptr));
    RecordingStream in(xml.bytes);
    Holder<IXmlPullReader> reader;
    ASSERT_EQ(S_OK, createXmlPullReader(reader.put(), &in));
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(SUCCEEDED(reader->Next(&kind, &name, &value)));
    Holder<IEntity> loaded;
    StringHolder loadedName;
    EXPECT_EQ(S_OK, load->LoadEntity("metadata", reader.get(), loaded.put(), loadedName.put()));
}

TEST_F(ProjectFilesTest, CraftedNamesNeverReachWritesOrDeletions)
{
    // Files a crafted project file points at: beside the project, in a
    // sibling folder sharing the data folder's prefix, and by absolute path.
    fs::create_directories(dir_ / "P2");
    put(dir_ / "victim.dat", "victim");
    put(dir_ / "P2" / "sibling.dat", "sibling");
    put(dir_ / "P" / "stale.dat", "stale");
    {
        // A valid graph file as the "victim", so that loading succeeds.
        Holder<IMetadataContainer> c;
        ASSERT_EQ(S_OK, createMetadataContainer(c.put()));
        RecordingStream out;
        ASSERT_EQ(S_OK, saveObjectGraph(&out, nullptr, c.get()));
        // Replaces the plain text written above, since a file that isn't a valid graph would fail
        // to load and the test would never get to the saving stage.
        put(dir_ / "victim.dat", text(out));
    }
    const std::string victim = read(dir_ / "victim.dat");
    const std::string absolute = (dir_ / "victim.dat").string();
    // The first name climbs out of P and resolves to victim.dat in the base folder. The second is
    // the full path of the same file, which becomes a path that doesn't exist once it is appended
    // to the base.
    const std::string document = "<doc>\n<metadata fileName=\"P\\..\\victim.dat\"/>\n<metadata fileName=\"" +
                                 absolute + "\"/>\n</doc>\n";

    Holder<IProjectLoadContext> load;
    ASSERT_EQ(S_OK, createProjectLoadContext(load.put(), base_.c_str(), u"P", registry_.get(), nullptr));
    RecordingStream in(Bytes(document.begin(), document.end()));
    Holder<IXmlPullReader> reader;
    ASSERT_EQ(S_OK, createXmlPullReader(reader.put(), &in));
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(SUCCEEDED(reader->Next(&kind, &name, &value)));
    ASSERT_EQ(S_OK, reader->Enter());
    std::vector<Holder<IEntity>> loaded;
    for (;;) {
        ASSERT_TRUE(SUCCEEDED(reader->Next(&kind, &name, &value)));
        if (kind == ItemEnd)
            break;
        if (kind != ItemStart)
            continue;
        Holder<IEntity> entity;
        StringHolder entityName;
        // A climbing name may be read; an absolute one is joined to the base
        // folder like any other and so names no file there.
        const HRESULT hr = load->LoadEntity(name, reader.get(), entity.put(), entityName.put());
        // The first element must load and the second must fail. The failure ends the loop, so
        // exactly one entity is left for the save below.
        if (loaded.empty())
            ASSERT_EQ(S_OK, hr);
        else
            EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), hr);
        if (SUCCEEDED(hr))
            loaded.push_back(entity);
        else
            break;
    }
    ASSERT_EQ(1u, loaded.size());
    // The entity read from outside keeps that name until it is saved.
    Holder<IFileBacked> outsideFile;
    ASSERT_EQ(S_OK, loaded[0].queryTo(outsideFile));
    EXPECT_NE(std::string::npos, utf16ToUtf8(outsideFile->GetFileName()).find("victim.dat"));
    Holder<IDataFileSet> referenced;
    ASSERT_EQ(S_OK, load->TakeReferencedFiles(referenced.put()));
    DataFileSetIterator it;
    ASSERT_EQ(S_OK, referenced->First(&it));
    EXPECT_EQ(nullptr, it.node) << "no outside file may enter the project's file set";

    // Saving those entities writes new files inside the data folder.
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save));
    RecordingStream xml;
    XmlTextWriter writer;
    ASSERT_EQ(S_OK, writer.setXmlWriterStream(&xml));
    // The entity still carries the outside name here. Saving must give it a new one in P, because
    // writing to its current name would overwrite the victim.
    for (auto& entity : loaded)
        ASSERT_EQ(S_OK, save->WriteEntity("metadata", entity.get(), &writer));
    EXPECT_EQ(text(xml).find(".."), std::string::npos);
    Holder<IDataFileSet> saved;
    ASSERT_EQ(S_OK, save->TakeSavedFiles(saved.put()));

    // A previous set naming outside files: only the stale file inside the
    // data folder goes.
    Holder<IProjectSaveContext> previousContext;
    ASSERT_EQ(S_OK, saveContext(previousContext));
    // Three of the four names lead outside: directly, through the sibling P2, and through a climb
    // that begins with the data folder's own path. The last is inside P and absent from the saved
    // set, so it alone is due for deletion.
    for (const std::string& p : {dir_.string() + "/victim.dat", dir_.string() + "/P2/sibling.dat",
                                 dir_.string() + "/P/../victim.dat", dir_.string() + "/P/stale.dat"})
        ASSERT_EQ(S_OK, previousContext->AddSavedFile(utf8ToUtf16(p).c_str()));
    Holder<IDataFileSet> previous;
    ASSERT_EQ(S_OK, previousContext->TakeSavedFiles(previous.put()));
    ASSERT_EQ(S_OK, deleteStaleDataFiles(previous.get(), saved.get(), save->GetDataFolder()));
    EXPECT_EQ(victim, read(dir_ / "victim.dat"));
    EXPECT_EQ("sibling", read(dir_ / "P2" / "sibling.dat"));
    EXPECT_FALSE(fs::exists(dir_ / "P" / "stale.dat"));
    EXPECT_TRUE(fs::exists(dir_ / "P" / "metadata0.dat"));
    // The Holder refers to the same entity that was saved, so its file name must have moved to the
    // new data file.
    EXPECT_EQ(utf16ToUtf8(outsideFile->GetFileName()).find("victim"), std::string::npos);
}

// Links inside the data folder: a folder link leading out of it does not
// count as inside (its files are neither kept, rewritten nor deleted), and a
// link planted under a data file's ".new" name is replaced, never followed.
TEST_F(ProjectFilesTest, LinksNeverLeadWritesOrDeletionsOutOfTheDataFolder)
{
    fs::create_directories(dir_ / "outside");
    put(dir_ / "outside" / "x.dat", "outside");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "P" / "link");
    put(dir_ / "target.txt", "target");
    put(dir_ / "P" / "d.dat", "old");
    fs::create_symlink(dir_ / "target.txt", dir_ / "P" / "d.dat.new");

    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save));
    // A document named through the link gets a new file of its own.
    auto linked = document();
    linked->fileName = utf8ToUtf16((dir_ / "P" / "link" / "x.dat").string());
    // An unmodified document inside the data folder would be left as it is, so only the location
    // behind the link can cause the new file here.
    linked->modified = 0;
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", linked.get()));
    EXPECT_EQ(std::string::npos, utf16ToUtf8(linked->fileName).find("link"));
    EXPECT_EQ("outside", read(dir_ / "outside" / "x.dat"));
    // The planted ".new" link is replaced; its target stays.
    auto plain = document();
    plain->fileName = utf8ToUtf16((dir_ / "P" / "d.dat").string());
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", plain.get()));
    EXPECT_EQ("data", read(dir_ / "P" / "d.dat"));
    EXPECT_EQ("target", read(dir_ / "target.txt"));
    // symlink_status looks at the link itself; a plain exists would follow it and report on its
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "P" / "d.dat.new")));

    // A previous set naming the file through the link: not deleted.
    Holder<IProjectSaveContext> previousContext;
    ASSERT_EQ(S_OK, saveContext(previousContext));
    // As text this path lies inside P and it is missing from the saved set, so a comparison of
    // names alone would delete the outside file.
    ASSERT_EQ(S_OK, previousContext->AddSavedFile(utf8ToUtf16((dir_ / "P" / "link" / "x.dat").string()).c_str()));
    Holder<IDataFileSet> previous, saved;
    ASSERT_EQ(S_OK, previousContext->TakeSavedFiles(previous.put()));
    ASSERT_EQ(S_OK, save->TakeSavedFiles(saved.put()));
    ASSERT_EQ(S_OK, deleteStaleDataFiles(previous.get(), saved.get(), save->GetDataFolder()));
    EXPECT_EQ("outside", read(dir_ / "outside" / "x.dat"));
}

TEST_F(ProjectFilesTest, DataFileObjectsAreWrittenOnlyWhenNeeded)
{
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save));
    Holder<IObjectIndexMap> map;
    ASSERT_EQ(S_OK, createSavingIndexMap(map.put()));
    // Registered before the first save, because the document looks the service up from within
    // Save.
    ASSERT_EQ(S_OK, save->RegisterService(kCoordinateSystemIndexMapKey, map.get()));

    // Outside the data folder (a project saved under a new name): a new file.
    put(dir_ / "old.dat", "old");
    auto moved = document();
    moved->fileName = utf8ToUtf16((dir_ / "old.dat").string());
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", moved.get()));
    EXPECT_EQ(1, moved->saves);
    EXPECT_TRUE(moved->sawService);
    EXPECT_NE(std::string::npos, utf16ToUtf8(moved->fileName).find("\\P\\component0.dat"));
    EXPECT_EQ("data", read(dir_ / "P" / "component0.dat"));
    // Moving to a new file leaves the old one alone, so the project saved earlier under the other
    // name keeps its data.
    EXPECT_EQ("old", read(dir_ / "old.dat"));

    // Unmodified inside the data folder: not written, still recorded.
    auto kept = document();
    put(dir_ / "P" / "kept.dat", "kept");
    kept->fileName = utf8ToUtf16((dir_ / "P" / "kept.dat").string());
    kept->modified = 0;
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", kept.get()));
    EXPECT_EQ(0, kept->saves);
    Holder<IDataFileSet> files;
    ASSERT_EQ(S_OK, save->TakeSavedFiles(files.put()));
    StringHolder keptPath;
    ASSERT_EQ(S_OK, normalizeDataPath(kept->fileName.c_str(), keptPath));
    // Recording an unwritten file matters for the clean-up: a file missing from the saved set
    // counts as stale and would be deleted, although the project still uses it.
    EXPECT_EQ(1, files->Contains(stringText(keptPath)));

    // Modified and updatable in place: the update runs on a copy, so a
    // failure leaves the file as it was.
    kept->modified = 1;
    kept->updatable = true;
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", kept.get()));
    // "keptU" shows that Update extended the old bytes. After the failing run the text must be the
    // same, without the "X" that was appended before the abort.
    EXPECT_EQ("keptU", read(dir_ / "P" / "kept.dat"));
    kept->failUpdate = true;
    EXPECT_EQ(E_ABORT, save->SaveDataFileObject("component", kept.get()));
    EXPECT_EQ("keptU", read(dir_ / "P" / "kept.dat"));

    // A failing save keeps the previous file and removes the ".new" file.
    auto failing = document();
    put(dir_ / "P" / "f.dat", "previous");
    failing->fileName = utf8ToUtf16((dir_ / "P" / "f.dat").string());
    failing->failSave = true;
    EXPECT_EQ(E_ABORT, save->SaveDataFileObject("component", failing.get()));
    EXPECT_EQ("previous", read(dir_ / "P" / "f.dat"));
    EXPECT_FALSE(fs::exists(dir_ / "P" / "f.dat.new"));

    const char16_t* outside = u"/elsewhere/x.dat";
    // Both sides are pointers, so this compares addresses: a name outside the base folder comes
    // back as the very pointer passed in.
    EXPECT_EQ(outside, save->RelativeFileName(outside));
}

TEST_F(ProjectFilesTest, CachedDataFilesAreExportedOrRelinked)
{
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(S_OK, saveContext(save));

    // Cached and unmodified: the cache's file becomes the data file.
    auto cached = document();
    // With the key exposed and the modified flag cleared, the cache entry is known to match the
    // document, so its bytes can be used without calling Save.
    cached->cacheKey = true;
    cached->modified = 0;
    ASSERT_EQ(S_OK, cache_->Put(5, 77, 0, "cached", 6));
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", cached.get()));
    EXPECT_EQ(0, cached->saves);
    EXPECT_EQ("cached", read(dir_ / "P" / "component0.dat"));
    ASSERT_NE(nullptr, cache_->ExternalFile(5, 77, 0));
    // The cache now refers to the exported data file, by the same path that the document was
    // given.
    EXPECT_EQ(cached->fileName, cache_->ExternalFile(5, 77, 0));

    // Cached but modified and not updatable: written anew, and the cache is
    // pointed at the new file instead of its stale copy.
    ASSERT_EQ(S_OK, cache_->Remove(5, cached.get(), 0));
    ASSERT_EQ(S_OK, cache_->Put(5, 77, 0, "stale", 5));
    auto changed = document();
    changed->cacheKey = true;
    ASSERT_EQ(S_OK, save->SaveDataFileObject("component", changed.get()));
    EXPECT_EQ(1, changed->saves);
    // The number is 1 because the same context already handed out component0.dat for the first
    // document.
    EXPECT_EQ("data", read(dir_ / "P" / "component1.dat"));
    EXPECT_FALSE(cache_->HoldsCopy(5, 77, 0));
    ASSERT_NE(nullptr, cache_->ExternalFile(5, 77, 0));
    EXPECT_EQ(changed->fileName, cache_->ExternalFile(5, 77, 0));
}

TEST_F(ProjectFilesTest, ServicesAndIndexMaps)
{
    Holder<IProjectLoadContext> load;
    ASSERT_EQ(S_OK, createProjectLoadContext(load.put(), base_.c_str(), u"P", registry_.get(), nullptr));
    Holder<IUnknown> got;
    EXPECT_EQ(E_FAIL, load->GetService(kCoordinateSystemIndexMapKey, got.put()));
    EXPECT_EQ(E_POINTER, load->GetService(kCoordinateSystemIndexMapKey, nullptr));
    Holder<IObjectIndexMap> first, second;
    ASSERT_EQ(S_OK, createLoadingIndexMap(first.put()));
    ASSERT_EQ(S_OK, createLoadingIndexMap(second.put()));
    ASSERT_EQ(S_OK, load->RegisterService(kCoordinateSystemIndexMapKey, first.get()));
    // Registering under a key already in use replaces the earlier service, so the lookup must
    // return the second map. Comparing as IUnknown gives both sides the same pointer type.
    ASSERT_EQ(S_OK, load->RegisterService(kCoordinateSystemIndexMapKey, second.get()));
    ASSERT_EQ(S_OK, load->GetService(kCoordinateSystemIndexMapKey, got.put()));
    EXPECT_EQ(static_cast<IUnknown*>(second.get()), got.get());

    // A loading map goes from index to object. Any COM object will do as the value, so the other
    // map is used. The reverse lookup, from object to index, is answered with E_NOTIMPL.
    ASSERT_EQ(S_OK, second->Add(3, first.get()));
    Holder<IUnknown> found;
    ASSERT_EQ(S_OK, second->Find(3, found.put()));
    EXPECT_EQ(static_cast<IUnknown*>(first.get()), found.get());
    EXPECT_EQ(E_FAIL, second->Find(4, found.put()));
    std::uint32_t index = 0;
    EXPECT_EQ(E_NOTIMPL, second->Find(&index, &index));

    Holder<IObjectIndexMap> saving;
    ASSERT_EQ(S_OK, createSavingIndexMap(saving.put()));
    // A saving map works the other way, from an object's address to its index. The address serves
    // only as a key, so a local variable can stand for an object; another address is unknown and
    // gives E_FAIL.
    ASSERT_EQ(S_OK, saving->Add(&index, 9));
    ASSERT_EQ(S_OK, saving->Find(&index, &index));
    EXPECT_EQ(9u, index);
    EXPECT_EQ(E_FAIL, saving->Find(&found, &index));

    // Outside names resolve for reading but are not referenced.
    StringHolder path;
    ASSERT_EQ(S_OK, load->ResolveDataFile(u"..\\x.dat", path.put()));
    // Reuses the holder, so path ends up with the inside name that is looked up below. No m0.dat
    // was ever created: resolving a name does not need the file to exist.
    ASSERT_EQ(S_OK, load->ResolveDataFile(u"P\\m0.dat", path.put()));
    Holder<IDataFileSet> files;
    ASSERT_EQ(S_OK, load->TakeReferencedFiles(files.put()));
    EXPECT_EQ(1, files->Contains(stringText(path)));
    DataFileSetIterator it;
    ASSERT_EQ(S_OK, files->First(&it));
    ASSERT_NE(nullptr, it.node);
    // One step past the first entry must reach the end, which proves that the set holds a single
    // file and that "..\x.dat" was left out.
    it.table->next(it);
    EXPECT_EQ(nullptr, it.node);
}

} // namespace
} // namespace vm
