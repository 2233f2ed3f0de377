// The ground-control, flight-log and measurement imports as they announce
// their results from the main queue.
#include "applications/app/jobs/imports/text_import_entries.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {

// A text file in the test's temporary folder.
std::u16string writeTemporary(const char* name, const std::string& text)
{
    // The file stream is a temporary, closed at the end of its statement, so the text is complete
    // on disk before the path is returned. A file of the same name is overwritten. The path is
    // widened byte by byte, which requires it to be ASCII.
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream(path, std::ios::binary) << text;
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

// The application events a listener heard in a range, in order.
std::vector<std::uint32_t> eventsIn(const std::vector<std::uint32_t>& codes, std::uint32_t low, std::uint32_t high)
{
    // Both bounds are inclusive, so passing the same code twice selects that single event.
    std::vector<std::uint32_t> out;
    for (std::uint32_t code : codes)
        if (code >= low && code <= high)
            out.push_back(code);
    return out;
}

TEST_F(JobsTest, AGroundControlImportAnnouncesItsPointsFromTheMainQueueAndMarksTheProject)
{
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    std::vector<std::int32_t> announced;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        // The list is copied inside the callback, so the test does not depend on the event's data
        // living any longer than the call.
        if (code == kAppEventGroundControlImported && data)
            announced = *static_cast<const std::vector<std::int32_t>*>(data);
    };
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    static constexpr char kFormat[] = "<parser separator=\",\" comment=\"#\"><Name index=\"0\"/><X index=\"1\"/>"
                                      "<Y index=\"2\"/><Altitude index=\"3\"/></parser>";
    const ImportFormatEntry entry{"points", "cvs", kFormat, nullptr};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=geocent +datum=WGS84 +units=m +no_defs", system.put()));
    // The first text lacks the altitude column the format asks for, so its only row yields no
    // point. The second names three rows but two points, since "A" and "a" are the same name.
    struct Case {
        const char* text;
        bool imported;
    } cases[] = {
        {"bad,1,2\n", false},
        {"a,4000000,100,4900000\nb,4000010,100,4900000\nA,4000020,100,4900000\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::u16string path = writeTemporary("gcp.txt", c.text);
        // Events still queued from earlier work are delivered before the record is cleared;
        // otherwise they would be counted against this case.
        pump();
        listener->codes.clear();
        announced.clear();
        (void)context_->markProjectModified(false);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createGroundControlImportCommand(store.get(), entry, system.get(), path.c_str(), nullptr,
                                                         command.put(), context_));
        // Execute succeeds even when no row could be used, so the modified flag and the events are
        // what distinguish the two cases. The flag is checked before the queue is pumped, so it
        // must be set during Execute itself.
        ASSERT_EQ(S_OK, command->Execute());
        EXPECT_EQ(c.imported, context_->isProjectModified());
        // Nothing is announced from the processing thread itself.
        EXPECT_TRUE(eventsIn(listener->codes, 0x5200, 0x58FF).empty());
        pump();
        if (!c.imported) {
            EXPECT_TRUE(eventsIn(listener->codes, 0x5200, 0x58FF).empty());
            continue;
        }
        // The order counts as well as the set: listeners hear these three codes in exactly this
        // sequence.
        EXPECT_EQ((std::vector<std::uint32_t>{0x5211, 0x5801, 0x5803}), eventsIn(listener->codes, 0x5200, 0x58FF));
        ASSERT_EQ(2u, store->getControlPointCount());
        const std::int32_t a = store->controlPointAt(0)->id, b = store->controlPointAt(1)->id;
        // One id is announced per accepted row, not per distinct point, so the third row repeats
        // the id of the first.
        EXPECT_EQ((std::vector<std::int32_t>{a, b, a}), announced);
        (void)context_->markProjectModified(false);
        // The flag was cleared just above, so its being set afterwards is the work of Undo alone.
        ASSERT_EQ(S_OK, command->Undo());
        EXPECT_EQ(0u, store->getControlPointCount());
        EXPECT_TRUE(context_->isProjectModified());
    }
}

TEST_F(JobsTest, AFlightLogImportDropsTheCachedComponentAndPostsTheInputsEvent)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    (void)makeComponentCurrent(context_, entry.get(), nullptr, true);
    pump();
    Holder<IComponent> cached;
    // Asking for the object once fills the cache. Without this the later checks could not tell a
    // dropped cache from one that was never filled.
    ASSERT_EQ(S_OK, context_->getCurrentComponentObject(cached.put()));
    ASSERT_EQ(entry->component.get(), cached.get());
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));

    static constexpr char kFormat[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                                      "<X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser>";
    const ImportFormatEntry format{"log", "cvs", kFormat, nullptr};
    // These are borrowed pointers; the front end keeps the inputs alive for the whole test.
    std::vector<IImageInput*> inputs;
    for (const auto& input : frontEnd_->inputs)
        inputs.push_back(input.get());
    struct Case {
        const char* text;
        bool imported;
    } cases[] = {{nullptr, false}, {"a,1,2,3\nmissing,4,5,6\n", true}};
    // The missing file comes first on purpose: its import must leave the cache alone, so the old
    // component is still cached when the second case starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        const std::u16string path = c.text ? writeTemporary("log.txt", c.text) : u"/nonexistent/folder/log.txt";
        // The entry's component changes under the cache.
        Holder<CameraEntry> replacement(new CameraEntry({0, 1}));
        // From here on the cached object and the entry's component differ, so the two match again
        // only if the import discards the cache.
        entry->component = replacement->component;
        pump();
        listener->codes.clear();
        (void)context_->markProjectModified(false);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createFlightLogImportCommand(inputs, format, nullptr, path.c_str(), nullptr, command.put(),
                                                     context_));
        ASSERT_EQ(S_OK, command->Execute());
        HRESULT result = S_OK;
        // Execute returns S_OK for the missing file too; the import's own outcome has to be
        // fetched separately. In the good case it is kImportMissingImages, because the row
        // "missing" matches no input, while "a" finds a.jpg without its extension.
        ASSERT_EQ(S_OK, flightLogImportResult(command.get(), &result));
        EXPECT_EQ(c.imported, result == kImportMissingImages) << std::hex << result;
        Holder<IComponent> now;
        ASSERT_EQ(S_OK, context_->getCurrentComponentObject(now.put()));
        // The cache is dropped and the project marked before the pump, whereas the inputs event is
        // delivered only by it.
        EXPECT_EQ(c.imported, now.get() == entry->component.get());
        EXPECT_EQ(c.imported, context_->isProjectModified());
        EXPECT_TRUE(eventsIn(listener->codes, 0x5100, 0x5100).empty());
        pump();
        EXPECT_EQ(c.imported ? 1u : 0u, eventsIn(listener->codes, 0x5100, 0x5100).size());
        if (!c.imported)
            continue;
        EXPECT_EQ(kFlightLogPriorFlags, frontEnd_->inputs[0]->posePriorFlags);
        // Undo brings the earlier bit back; Redo marks the project again.
        ASSERT_EQ(S_OK, command->Undo());
        // This differs from the ground-control command, whose Undo leaves the project marked.
        EXPECT_FALSE(context_->isProjectModified());
        ASSERT_EQ(S_OK, command->Redo());
        EXPECT_TRUE(context_->isProjectModified());
    }
}

TEST_F(JobsTest, TheInstalledMeasurementReaderReadsTheInputsWhenItRunsAndThePointsArriveFromTheMainQueue)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    // The task is given only the context, so the store must be part of the document for the points
    // to reach it.
    ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store.get()));
    static constexpr char kByName[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                                      "<PointName index=\"1\"/><X index=\"2\"/><Y index=\"3\"/></parser>";
    Holder<IMeasurementFormatObject> format;
    // The second field selects the reader kind; "gpx" is refused although the rest of the entry is
    // the same as the accepted one.
    EXPECT_EQ(E_NOTIMPL, createMeasurementFormatObject({"m", "gpx", kByName, nullptr}, format.put()));
    ASSERT_EQ(S_OK, createMeasurementFormatObject({"m", "cvs", kByName, nullptr}, format.put()));

    const std::uint8_t cvs[4] = {'c', 'v', 's', 0};
    Holder<IPointImporter> task;
    // Without a reader factory there is nothing to parse the file, so creation itself is refused.
    EXPECT_EQ(E_NOTIMPL, createMeasurementImportTask(task.put(), context_, cvs, format.get(), frontEnd_, nullptr));
    // The reader takes its format and its inputs as objects.
    EXPECT_EQ(E_NOINTERFACE, createMeasurementImportTask(task.put(), context_, cvs, frontEnd_, frontEnd_,
                                                         &createMeasurementFileReader));
    ASSERT_EQ(S_OK, createMeasurementImportTask(task.put(), context_, cvs, format.get(), frontEnd_,
                                                &createMeasurementFileReader));
    // An input added after the task was made is among the images.
    ASSERT_EQ(S_OK, addList(block(u"c.jpg\0\0"), u"/g/"));

    const std::string text = "a,P1,320,240\nc,P1,0,0\n";
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createMemoryStream64(stream.put(), text.size()));
    std::uint32_t written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    // Writing leaves the position at the end of the text, so without the rewind the import would
    // find nothing to read.
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, task->Import(stream.get(), nullptr, nullptr, nullptr));
    // Import has already reported success here, but the point is added only when the main queue
    // runs.
    EXPECT_EQ(0u, store->getControlPointCount());
    pump();
    ASSERT_EQ(1u, store->getControlPointCount());
    const PointMeasurementList* list = store->controlPointAt(0)->measurements;
    ASSERT_NE(nullptr, list);
    // Both rows name P1, so they become two measurements of one point.
    ASSERT_EQ(2u, list->count);
    EXPECT_EQ(0u, list->entries()[0].inputId);
    // Pixel positions are stored relative to the image centre, with one scale for both axes. Pixel
    // 320 gives 0, pixel 0 gives -320 / 640 = -0.5 in x, and in y -240 / 640 = -0.375.
    EXPECT_FLOAT_EQ(0.0f, list->entries()[0].x);
    EXPECT_EQ(2u, list->entries()[1].inputId);
    EXPECT_FLOAT_EQ(-0.5f, list->entries()[1].x);
    EXPECT_FLOAT_EQ(-0.375f, list->entries()[1].y);
}

// A change of the work system that records when it ran and answers
// `result`.
class RecordedChange final : public UndoableCommandObject<RecordedChange> {
public:
    explicit RecordedChange(HRESULT result, std::function<void()> onRun) : result_(result), onRun_(std::move(onRun)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The callback runs before the result is returned, so a failing change is recorded as
        // well.
        onRun_();
        return result_;
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return out ? E_NOTIMPL : E_POINTER; }

private:
    HRESULT result_;
    std::function<void()> onRun_;
};

// The program folder as the installed descriptors, for one test.
class InstalledDescriptors {
public:
    InstalledDescriptors()
    {
        if (const char* before = std::getenv("VELDMARK_PROGRAM_DIR"))
            saved_ = before;
        ::setenv("VELDMARK_PROGRAM_DIR", VM_INSTALLED_DESCRIPTORS, 1);
    }
    ~InstalledDescriptors()
    {
        if (saved_)
            ::setenv("VELDMARK_PROGRAM_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("VELDMARK_PROGRAM_DIR");
    }

private:
    // Empty means the variable was not set at all, which the destructor restores by unsetting it;
    // a variable set to an empty text is put back as such.
    std::optional<std::string> saved_;
};

class DialogImportTest : public ControlPointStoreTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp so that the option is already in place while the fixture is
        // built.
        services_.realCoordinateSystems = true;
        ControlPointStoreTest::SetUp();
    }
};

TEST_F(DialogImportTest, AfterTheDialogTheGroundControlSystemIsTheChosenOneAndTheChangeRunsFirst)
{
    // It needs a name: an unnamed temporary would restore the variable at the end of this
    // statement, before the imports look for their format lists. The variable belongs to the whole
    // process, hence the restore on leaving the test.
    const InstalledDescriptors descriptors;
    IPropertySet* settings = context_->userSettings();
    // The work system differs from the ground-control one set below, so a copy made by mistake
    // would show in the settings.
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWorkType", u"UTM 32N"));
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWork", u"+proj=utm +zone=32 +datum=WGS84 +units=m"));
    // The dialog left these: the first delivered format, a system of its own.
    constexpr char16_t kChosen[] = u"+proj=geocent +datum=WGS84 +units=m +no_defs";
    ASSERT_EQ(S_OK, settings->SetInt32(kGroundControlFormatKey, 0));
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemGcpType", u"Geocentric"));
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemGcp", kChosen));
    const std::u16string path = writeTemporary("gcp_dialog.txt", "a,4000000,100,4900000\n");

    // A failing change ends the import before the file is read.
    std::vector<std::string> order;
    Holder<RecordedChange> failing(new RecordedChange(E_FAIL, [&] { order.push_back("change"); }));
    EXPECT_EQ(E_FAIL, runGroundControlImportAfterDialog(context_, path.c_str(), failing.get(), nullptr));
    EXPECT_EQ(0u, store_->getControlPointCount());

    // The failing change has recorded its run too, so the record starts afresh.
    order.clear();
    Holder<RecordedChange> change(new RecordedChange(S_OK, [&] {
        order.push_back("change");
        // The store is inspected at the moment the change runs, which proves the order directly.
        // The comparison below also shows that the change runs exactly once.
        order.push_back(store_->getControlPointCount() == 0 ? "before the points" : "after the points");
    }));
    EXPECT_EQ(S_OK, runGroundControlImportAfterDialog(context_, path.c_str(), change.get(), nullptr));
    EXPECT_EQ((std::vector<std::string>{"change", "before the points"}), order);
    // The chosen definition is still there, so this route does not copy the work system over it.
    EXPECT_EQ(std::u16string(kChosen), settings->GetString(u"CoordinateSystemGcp", u""));
    ASSERT_EQ(1u, store_->getControlPointCount());
    ICoordinateSystem* system = store_->controlPointAt(0)->coordinateSystem;
    ASSERT_NE(nullptr, system);
    // The batch's run resets the keys to the work system first.
    EXPECT_EQ(S_OK, runGroundControlImport(context_, path.c_str(), nullptr, nullptr));
    EXPECT_EQ(std::u16string(u"+proj=utm +zone=32 +datum=WGS84 +units=m"),
              settings->GetString(u"CoordinateSystemGcp", u""));
    // Delivers what the imports have queued while the test's objects still exist.
    pump();
}

} // namespace jobs_testing
} // namespace vm
