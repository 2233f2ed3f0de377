// The "set" keyword's parser and task, the setting-name tables and the
// bound call's failure report.
#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/batch_handlers.h"
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/imports/laser_scan_import_program.h"
#include "applications/app/settings/setting_name_translator.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/ortho/region_parameters.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// A progress sink that records the stage codes and stage outcomes in the order they arrive and
// answers the other calls with success or "not cancelled". Tests read the two lists afterwards to
// see whether a failure was reported, and how often.
class StageSink final : public ComObject<StageSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override { begun.push_back(code); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ended.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        // The comma expression clears the caller's pointer before it answers E_NOTIMPL, so no
        // child is left looking valid. A null out gets E_POINTER and is not written to.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<std::uint32_t> begun;
    std::vector<HRESULT> ended;
};

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. If the creation
// fails, the holder comes back empty and the failure is already recorded.
Holder<ISettingNameTranslator> translator()
{
    Holder<ISettingNameTranslator> made;
    EXPECT_EQ(S_OK, createSettingNameTranslator(made.put()));
    return made;
}

TEST(SettingNameTranslator, NamesAndEnumeratedValues)
{
    // The two sizes pin the tables, so a row added or lost by accident shows up here. A deliberate
    // change has to update the number.
    EXPECT_EQ(104u, settingNameTableSize());
    EXPECT_EQ(24u, settingEnumerationTableSize());
    Holder<ISettingNameTranslator> names = translator();
    ASSERT_TRUE(names);
    // In the source "\\0" is a backslash and the digit 0, not a terminating null, so the stored
    // key really has three parts: sfm, 0 and f003.
    EXPECT_EQ(std::u16string(u"sfm\\0\\f003"), names->toStoredKey(u"sfmImageDownscaleFactor"));
    // The public name and the stored key can differ in nothing but the case of a letter, which is
    // why the comparison must not ignore case.
    EXPECT_EQ(std::u16string(u"AppIgnoreExifGPS"), names->toStoredKey(u"appIgnoreExifGPS"));
    EXPECT_EQ(std::u16string(u"unwrapUseLegacyUnwrapAlgorithm"), names->toStoredKey(u"unwrapUseLegacyAlgorithm"));
    // Case matters; unknown names pass through both ways.
    EXPECT_EQ(std::u16string(u"SfmImageDownscaleFactor"), names->toStoredKey(u"SfmImageDownscaleFactor"));
    EXPECT_EQ(std::u16string(u"AppForceEqualCalibration"), names->toStoredKey(u"AppForceEqualCalibration"));
    // The middle part tells two settings apart: sfm\1\s220 is the draft-mode overlap, while
    // sfm\0\s220 is the ordinary one, to which the next test maps "sfmImagesOverlap".
    EXPECT_EQ(std::u16string(u"sfmImagesOverlapDraftMode"), names->toPublicName(u"sfm\\1\\s220"));
    EXPECT_EQ(std::u16string(u"noSuchKey"), names->toPublicName(u"noSuchKey"));

    // One value is reused for the calls below, so each type check also shows that the call
    // replaced what the previous one had left.
    SettingValue value;
    // Public or stored key; the enumeration's value with its type.
    ASSERT_EQ(S_OK, names->valueFromText(u"sfmImagesOverlap", u"High", &value));
    EXPECT_EQ(SettingValue::Int32, value.type);
    EXPECT_EQ(30, value.int32);
    ASSERT_EQ(S_OK, names->valueFromText(u"appProcessAction", u"PlaySound", &value));
    EXPECT_EQ(SettingValue::UInt32, value.type);
    EXPECT_EQ(1u, value.uint32);
    ASSERT_EQ(S_OK, names->valueFromText(u"MvsPreviewUseSfm", u"true", &value));
    // The word "true" is an entry of this key's enumeration, so it gives the Int32 -1, not a
    // Boolean and not 1.
    EXPECT_EQ(SettingValue::Int32, value.type);
    EXPECT_EQ(-1, value.int32);
    // Not a value name (case matters): the text.
    ASSERT_EQ(S_OK, names->valueFromText(u"sfmImagesOverlap", u"high", &value));
    EXPECT_EQ(SettingValue::Text, value.type);
    EXPECT_EQ(std::u16string(u"high"), value.text);

    // valueName hands back a bare pointer. The test reads it and does not free it.
    const char16_t* name = nullptr;
    SettingValue ultra;
    ultra.type = SettingValue::Int32;
    ultra.int32 = 20;
    ASSERT_EQ(S_OK, names->valueName(u"sfmDetectorSensitivity", ultra, &name));
    EXPECT_EQ(std::u16string(u"Ultra"), name);
    // 20 has the name "Ultra" and 21 has none. A number next to a known one must fail and not be
    // given the nearest name.
    ultra.int32 = 21;
    EXPECT_EQ(E_FAIL, names->valueName(u"sfmDetectorSensitivity", ultra, &name));
}

TEST(SetArgument, KeysAndValuesByForm)
{
    Holder<ISettingNameTranslator> names = translator();
    // A double holds each 32-bit integer exactly, so the one number field serves Boolean, Int32,
    // UInt32 and Double. Numeric rows leave the text null, so it may be read for Text rows alone.
    struct Case {
        const char16_t* argument;
        const char16_t* key;
        std::int32_t type;
        double number; // the value of a numeric type
        const char16_t* text;
    };
    // The rows fix how the form of a value picks its type. 2147483648 is one more than an Int32
    // can hold and becomes a Double; 0x1f is 1*16 + 15 = 31 as UInt32, while the capital digit in
    // 0x1F leaves it as text. "k=a=b" splits at the first "=", and an empty or blank value is an
    // empty text, not an error. Blanks around the key and the value are dropped.
    const Case cases[] = {
        {u"appQuitOnError=true", u"appQuitOnError", SettingValue::Boolean, 1, nullptr},
        {u"AppForceEqualCalibration=FALSE", u"AppForceEqualCalibration", SettingValue::Boolean, 0, nullptr},
        {u" \t sfmImageDownscaleFactor = 2 \r\n", u"sfm\\0\\f003", SettingValue::Int32, 2, nullptr},
        {u"k=-17", u"k", SettingValue::Int32, -17, nullptr},
        // "007" does not format back the same: a double.
        {u"k=007", u"k", SettingValue::Double, 7, nullptr},
        {u"k=1.25", u"k", SettingValue::Double, 1.25, nullptr},
        {u"k=2147483648", u"k", SettingValue::Double, 2147483648.0, nullptr},
        {u"k=0x1f", u"k", SettingValue::UInt32, 31, nullptr},
        {u"k=0x1F", u"k", SettingValue::Text, 0, u"0x1F"},
        {u"k=abc", u"k", SettingValue::Text, 0, u"abc"},
        {u"k=", u"k", SettingValue::Text, 0, u""},
        {u"k=  ", u"k", SettingValue::Text, 0, u""},
        {u"k=a=b", u"k", SettingValue::Text, 0, u"a=b"},
        {u"sfmImagesOverlap=Medium", u"sfm\\0\\s220", SettingValue::Int32, 60, nullptr},
        // A dotted address stays the text a host name is read as.
        {u"mapDefaultProviderHost=127.0.0.1", u"mapDefaultProviderHost", SettingValue::Text, 0, u"127.0.0.1"},
    };
    for (const Case& c : cases) {
        // Names the failing row in the test output. Each UTF-16 unit is narrowed to one char,
        // which works because the arguments are plain ASCII.
        SCOPED_TRACE(std::string(c.argument, c.argument + std::u16string(c.argument).size()));
        // Both are declared inside the loop, so a result left from the row before can't satisfy
        // the checks of this one.
        std::u16string key;
        SettingValue value;
        ASSERT_EQ(S_OK, parseSettingAssignment(names.get(), c.argument, key, value));
        EXPECT_EQ(std::u16string(c.key), key);
        // This has to stop the test on a mismatch: the switch below follows the actual type, and a
        // numeric row that came back as text would build a string from its null text pointer.
        ASSERT_EQ(c.type, value.type);
        switch (value.type) {
        case SettingValue::Boolean:
            EXPECT_EQ(c.number != 0, value.boolean);
            break;
        case SettingValue::Int32:
            EXPECT_EQ(static_cast<std::int32_t>(c.number), value.int32);
            break;
        case SettingValue::UInt32:
            EXPECT_EQ(static_cast<std::uint32_t>(c.number), value.uint32);
            break;
        case SettingValue::Double:
            // Exact comparison is fine for these rows, since 7, 1.25 and 2147483648 all have an
            // exact double.
            EXPECT_EQ(c.number, value.number);
            break;
        // Text is the only type in the table without a case of its own above.
        default:
            EXPECT_EQ(std::u16string(c.text), value.text);
        }
    }
    std::u16string key;
    SettingValue value;
    // What is required is the "=", not a value: "k=" was accepted above, while "novalue" and an
    // empty argument have no separator and are refused.
    EXPECT_EQ(E_UNEXPECTED, parseSettingAssignment(names.get(), u"novalue", key, value));
    EXPECT_EQ(E_UNEXPECTED, parseSettingAssignment(names.get(), u"", key, value));
}

TEST(SetSettingTask, StoresTheValueAndAnnouncesItWithoutAWindow)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put()));
    // Borrowed from the holder and not retained, so the holder has to stay in scope for as long as
    // this pointer is used.
    auto* context = static_cast<ApplicationContext*>(holder.get());

    // Collects the keys of setting changes and ignores other events. Since the test holds a
    // reference of its own, it can read the list after the task has run.
    struct Listener final : ComObject<Listener, IAppEventListener> {
        HRESULT onAppEvent(std::uint32_t code, void* data) override
        {
            // The code is checked before the cast, because the data pointer means a SettingChange
            // for this event alone. The key is copied into a string, so the later check does not
            // depend on how long the change object lives.
            if (code == kAppEventSettingChanged && data)
                keys.emplace_back(static_cast<SettingChange*>(data)->key);
            return S_OK;
        }
        std::vector<std::u16string> keys;
    };
    Holder<Listener> listener(new Listener);
    ASSERT_EQ(S_OK, context->addAppEventListener(listener.get()));

    Holder<ISettingNameTranslator> names = translator();
    std::u16string key;
    SettingValue value;
    // The parser has already turned the public name into the stored key, so the task is given
    // sfm\0\f003 and the checks below look under that key.
    ASSERT_EQ(S_OK, parseSettingAssignment(names.get(), u"sfmImageDownscaleFactor=3", key, value));
    Holder<ITask> task;
    // The null store sends the value to the context's own settings, which is where the test reads
    // it back.
    ASSERT_EQ(S_OK, createSetSettingTask(task.put(), context, key.c_str(), value, nullptr));
    // Without a main window the change still happened: no failure that
    // would stop a batch.
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(3, context->userSettings()->GetInt32(u"sfm\\0\\f003", 0));
    // Comparing the whole list shows that the change was announced exactly once and under the
    // stored key, not under the public name.
    EXPECT_EQ(std::vector<std::u16string>{u"sfm\\0\\f003"}, listener->keys);

    // A given store is written instead; type 0 changes nothing.
    Holder<IPropertySet> store(new PropertySet);
    SettingValue text;
    text.type = SettingValue::Text;
    text.text = u"x";
    ASSERT_EQ(S_OK, createSetSettingTask(task.put(), context, u"name", text, store.get()));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(std::u16string(u"x"), store->GetString(u"name", u""));
    // The same key is looked up in the context's settings as well, to show that a given store
    // replaces them and is not written in addition.
    EXPECT_FALSE(context->userSettings()->Contains(u"name"));
    ASSERT_EQ(S_OK, createSetSettingTask(task.put(), context, u"other", SettingValue{}, store.get()));
    EXPECT_EQ(S_FALSE, task->Invoke(0, nullptr));
    EXPECT_FALSE(store->Contains(u"other"));
    // 9 is none of the known types. Creating the task still succeeds and the error comes from
    // Invoke, so a caller can't rely on the creation to check the value.
    SettingValue bad;
    bad.type = 9;
    ASSERT_EQ(S_OK, createSetSettingTask(task.put(), context, u"other", bad, store.get()));
    EXPECT_EQ(E_FAIL, task->Invoke(0, nullptr));
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

TEST(BoundCall, AFailureIsReportedAsAStageAndPassedOn)
{
    Holder<StageSink> sink(new StageSink);
    // Both success codes come back unchanged and open no stage. With a null sink a failure can't
    // be reported, but its code still has to be returned.
    EXPECT_EQ(S_OK, reportBoundCallFailure(sink.get(), S_OK));
    EXPECT_EQ(S_FALSE, reportBoundCallFailure(sink.get(), S_FALSE));
    EXPECT_TRUE(sink->begun.empty());
    EXPECT_EQ(E_NOTIMPL, reportBoundCallFailure(nullptr, E_NOTIMPL));

    // Captured by reference, so changing it later changes what the same task answers on its second
    // run.
    HRESULT answer = E_ACCESSDENIED;
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createBoundCallTask(task.put(), [&](IProgressReportCallback* given) {
                  EXPECT_EQ(sink.get(), given);
                  return answer;
              }));
    EXPECT_EQ(E_ACCESSDENIED, task->Invoke(0, sink.get()));
    // One failure gives one begin with the fixed stage code and one end that carries the call's
    // own error, which Invoke returns as well.
    EXPECT_EQ(std::vector<std::uint32_t>{kBoundCallFailureStage}, sink->begun);
    EXPECT_EQ(std::vector<HRESULT>{E_ACCESSDENIED}, sink->ended);
    answer = S_OK;
    EXPECT_EQ(S_OK, task->Invoke(0, sink.get()));
    // The count is still 1 after the second run, so the successful call added no stage.
    EXPECT_EQ(1u, sink->begun.size());
    // An empty function is refused when the task is created, not when it is invoked.
    EXPECT_EQ(E_INVALIDARG, createBoundCallTask(task.put(), BoundCall()));
}

} // namespace
} // namespace vm

// "calculateOrthoProjection" reads the parameters and the region from one
// file; a missing file or another kind of file fails with its reader's code.
TEST(ApplicationBatchHostFiles, OrthoParametersAndRegionFromOneFile)
{
    // The process number in the folder's name keeps test processes that run at the same time out
    // of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("vm_batch_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "ortho.xml").string();
    {
        // The inner block releases the objects that were written before anything is read, so the
        // values checked below can come from nowhere but the file.
        vm::Holder<vm::IOrthoParameters> parameters;
        ASSERT_EQ(vm::createDefaultOrthoParameters(parameters.put()), S_OK);
        // The 5 goes into the ortho parameters and the 7 below into the region. Finding each
        // through its own reader shows that both parts of the file are used.
        parameters->getRecord()->boxSideConerIndex = 5;
        vm::RegionParameters params{};
        ASSERT_EQ(vm::resetRegionParameters(params), S_OK);
        params.block.widthHeightDepth[2] = 7;
        vm::Holder<vm::IReconstructionRegion> region;
        ASSERT_EQ(vm::buildRegion(params, region.put()), S_OK);
        const std::u16string target = vm::utf8ToUtf16(path);
        ASSERT_EQ(vm::writeFileThroughTemporary(target.c_str(),
                                                [&](IStream* stream) {
                                                    // Both objects go into one stream, parameters first
                                                    // and the region after them. The macro returns from
                                                    // the lambda, so a failed first part skips the
                                                    // second and becomes the result of the whole write.
                                                    VM_RETURN_IF_FAILED(parameters->writeXml(stream));
                                                    return region->save(stream);
                                                }),
                  S_OK);
    }
    // Both arguments are null, because reading these files needs neither of them.
    vm::ApplicationBatchHost host(nullptr, nullptr);
    const std::u16string file = vm::utf8ToUtf16(path);
    vm::Holder<IUnknown> read;
    // The kind picks the reader. The path is the same in this call and the Region call below, and
    // each must find its own part of the shared file.
    ASSERT_EQ(host.readBatchFile(vm::BatchFileKind::OrthoParameters, file.c_str(), read.put()), S_OK);
    vm::Holder<vm::IOrthoParameters> parameters;
    // readBatchFile hands out a plain IUnknown. The query for the typed interface is what shows
    // that the right sort of object was made.
    ASSERT_EQ(read.queryTo(parameters), S_OK);
    EXPECT_EQ(parameters->getRecord()->boxSideConerIndex, 5u);
    ASSERT_EQ(host.readBatchFile(vm::BatchFileKind::Region, file.c_str(), read.put()), S_OK);
    vm::Holder<vm::IReconstructionRegion> region;
    ASSERT_EQ(read.queryTo(region), S_OK);
    EXPECT_EQ(region->getRegionBlock()->widthHeightDepth[2], 7.0);

    const std::u16string missing = vm::utf8ToUtf16((folder / "none.xml").string());
    EXPECT_TRUE(FAILED(host.readBatchFile(vm::BatchFileKind::Region, missing.c_str(), read.put())));
    // The holder still had the region of the previous read when the call began. It must be empty
    // now, so that a failed read can't be taken for the old object.
    EXPECT_FALSE(read);
    std::filesystem::remove_all(folder);
}

// The laser-scan keywords run wherever the app does: the host calls the
// import itself. Without the context it imports into, the import answers
// an error instead of succeeding with nothing imported.
TEST(ApplicationBatchHostKeywords, LaserScanImportsRunAndNeedTheirContext)
{
    // Asked of the class without a host object. The keyword is given without its dash, in the same
    // spelling as the guide table.
    EXPECT_TRUE(vm::ApplicationBatchHost::runsKeyword(u"importLaserScan"));
    EXPECT_TRUE(vm::ApplicationBatchHost::runsKeyword(u"importLaserScanFolder"));
    // The written null ends the one path and the literal's own null ends the list. std::size
    // counts both: 17 characters and 2 nulls make 19.
    const char16_t list[] = u"/nowhere/room.ptx\0";
    EXPECT_EQ(vm::laserscan::importLaserScansBatch(nullptr, list, std::size(list), nullptr), E_UNEXPECTED);
    // Starts as false and must still be false after the failed call, so an import that never began
    // does not ask for its dialog again.
    bool showAgain = false;
    EXPECT_EQ(vm::laserscan::importLaserScansAfterDialog(nullptr, nullptr, list, std::size(list), &showAgain),
              E_UNEXPECTED);
    EXPECT_FALSE(showAgain);
}

// The keywords that select by the reconstruction region run: each posts
// the box filter for the moment its step runs.
TEST(ApplicationBatchHostKeywords, TheRegionSelectionKeywordsRun)
{
    // Checks just the answer to whether the keyword runs; no model is loaded and nothing is
    // selected here.
    EXPECT_TRUE(vm::ApplicationBatchHost::runsKeyword(u"modelSelectTrianglesInsideReconReg"));
    EXPECT_TRUE(vm::ApplicationBatchHost::runsKeyword(u"modelSelectTrianglesOutsideReconReg"));
}

// "update" runs: the draft update of ground control.
TEST(ApplicationBatchHostKeywords, TheGroundControlUpdateRuns)
{
    // As above, this holds the answer for the keyword alone and does not carry out an update.
    EXPECT_TRUE(vm::ApplicationBatchHost::runsKeyword(u"update"));
}
