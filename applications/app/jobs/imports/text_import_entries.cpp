/*
 * Runs the ground-control, measurement and flight-log imports from stored settings. Each entry
 * point checks its arguments, looks up the chosen format and, for the first and last, the
 * coordinate system, then builds a command or task and runs it on the file at the given path.
 * Explicit settings take precedence over the user settings. The variants for use after a dialog
 * first run a change of the work system and stop if it fails.
 */
#include "applications/app/jobs/imports/text_import_entries.h"

#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/imports/flight_log_import.h"
#include "applications/app/jobs/imports/ground_control_import.h"
#include "applications/app/jobs/imports/measurement_file_reader.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <string>
#include <vector>

namespace vm {
namespace {

// The list is handed back along with the entry so that the caller keeps it alive while using the
// entry, whose reader, for one, is a bare pointer.
HRESULT chosenEntry(const char16_t* file, const char* root, const char16_t* key, IPropertySet* settings,
                    Holder<IImportFormatList>& list, ImportFormatEntry& entry)
{
    VM_RETURN_IF_FAILED(openImportFormatList(file, root, list.put()));
    ImportFormatChoice choice;
    VM_RETURN_IF_FAILED(choice.bind(key, settings, list.get()));
    return choice.currentEntry(&entry);
}

// The import's system from the table; none when the store names none.
HRESULT importSystem(IProjectStores* stores, IPropertySet* settings, const char16_t* key, const char16_t* typeKey,
                     Holder<ICoordinateSystem>& out)
{
    const char16_t* definition = settings->GetString(key, nullptr);
    const char16_t* type = settings->GetString(typeKey, nullptr);
    // A missing or empty definition is not an error: the result stays S_OK with no system, and the
    // callers pass that null on to the command.
    if (!definition || !*definition)
        return S_OK;
    // The table is needed only once a definition exists, so its absence fails only then.
    ICoordinateSystemTable* table = stores->coordinateSystemTable();
    if (!table)
        return E_FAIL;
    return table->GetCoordinateSystem(type ? type : u"", definition, out.put());
}

// Inputs are collected in pipeline order. A failure part way leaves the earlier ones in the
// output, so the list is usable only on success.
HRESULT pipelineInputs(IProjectStores* stores, std::vector<Holder<IImageInput>>& out)
{
    ISfmPipeline* pipeline = stores->sfmPipeline();
    if (!pipeline)
        return E_FAIL;
    const std::uint32_t count = pipeline->getInputCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(pipeline->getInput(i, input.put()));
        out.push_back(input);
    }
    return S_OK;
}

// The change of the work system before an import; its failure ends the
// import's stage.
HRESULT runWorkSystemChange(IUndoableCommand* change, std::uint32_t stage, IProgressReportCallback* progress)
{
    // The change is optional; without one the import goes straight ahead.
    if (!change)
        return S_OK;
    const HRESULT hr = change->Execute();
    // The stage is opened and closed here only on failure, so that the error shows up under the
    // import that never started.
    if (FAILED(hr) && progress) {
        progress->BeginStage(stage, 1.0f);
        progress->EndStage(hr, nullptr);
    }
    return hr;
}

} // namespace

static HRESULT groundControlImportFrom(const AppServices& services, const char16_t* path, IPropertySet* store,
                                       IProgressReportCallback* progress);

HRESULT copyWorkSystemToGroundControl(IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    static const char16_t* const kTexts[][2] = {
        {u"CoordinateSystemWorkType", u"CoordinateSystemGcpType"},
        {u"CoordinateSystemWork", u"CoordinateSystemGcp"},
        {u"CoordinateSystemWorkProjection", u"CoordinateSystemGcpProjection"},
        {u"CoordinateSystemWorkPrimeMeridian", u"CoordinateSystemGcpPrimeMeridian"},
        {u"CoordinateSystemWorkUnits", u"CoordinateSystemGcpUnits"},
    };
    // A text the work system does not have is skipped, leaving the ground-control value as it was.
    // The copy is taken before writing because the pointer comes from the same store that is about
    // to change.
    for (const auto& pair : kTexts) {
        const char16_t* text = settings->GetString(pair[0], nullptr);
        if (text) {
            const std::u16string copy = text;
            VM_RETURN_IF_FAILED(settings->SetString(pair[1], copy.c_str()));
        }
    }
    // Unlike the texts, this number is always written: a missing work value becomes 0.
    return settings->SetInt32(u"CoordinateSystemGcpInput", settings->GetInt32(u"CoordinateSystemWorkInput", 0));
}

HRESULT runGroundControlImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                               IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !path)
        return E_INVALIDARG;
    IPropertySet* application = services.settings->userSettings();
    if (!application)
        return E_FAIL;
    // The copy goes into the user settings and overwrites any ground-control system chosen there.
    // If the caller passes its own settings, format and system are read from those instead, and
    // the copy has no effect on this import.
    VM_RETURN_IF_FAILED(copyWorkSystemToGroundControl(application));
    return groundControlImportFrom(services, path, settings ? settings : application, progress);
}

// Shared by the direct import and the one after a dialog; they differ in whether the
// ground-control keys are overwritten first. The keys are used here as they stand.
static HRESULT groundControlImportFrom(const AppServices& services, const char16_t* path, IPropertySet* store,
                                       IProgressReportCallback* progress)
{
    Holder<IImportFormatList> list;
    ImportFormatEntry entry{};
    VM_RETURN_IF_FAILED(
        chosenEntry(kGroundControlFormatsFile, kGroundControlFormatsRoot, kGroundControlFormatKey, store, list, entry));
    Holder<IControlPointStore> points;
    VM_RETURN_IF_FAILED(services.stores->getControlPointStore(points.put()));
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(
        importSystem(services.stores.get(), store, u"CoordinateSystemGcp", u"CoordinateSystemGcpType", system));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createGroundControlImportCommand(points.get(), entry, system.get(), path, progress, command.put(), services));
    VM_RETURN_IF_FAILED(command->Execute());
    // A successful Execute only says that the command ran, so the outcome of the import is asked
    // for separately and returned.
    HRESULT result = S_OK;
    VM_RETURN_IF_FAILED(groundControlImportResult(command.get(), &result, nullptr));
    return result;
}

HRESULT runMeasurementImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                             IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !path)
        return E_INVALIDARG;
    IPropertySet* store = settings ? settings : services.settings->userSettings();
    if (!store)
        return E_FAIL;
    Holder<IImportFormatList> list;
    ImportFormatEntry entry{};
    VM_RETURN_IF_FAILED(
        chosenEntry(kMeasurementFormatsFile, kMeasurementFormatsRoot, kMeasurementFormatKey, store, list, entry));
    Holder<IMeasurementFormatObject> format;
    VM_RETURN_IF_FAILED(createMeasurementFormatObject(entry, format.put()));
    ISfmPipeline* pipeline = services.stores->sfmPipeline();
    if (!pipeline)
        return E_FAIL;
    // The reader kind's first four bytes, zero-padded.
    std::uint8_t kind[4] = {};
    // "cvs" becomes c, v, s, 0; a longer name is cut after four characters, and an entry without a
    // reader leaves four zeros.
    for (std::size_t i = 0; i < 4 && entry.reader && entry.reader[i]; ++i)
        kind[i] = static_cast<std::uint8_t>(entry.reader[i]);
    Holder<IPointImporter> task;
    VM_RETURN_IF_FAILED(
        createMeasurementImportTask(task.put(), services, kind, format.get(), pipeline, &createMeasurementFileReader));
    // The stage opens before the file does, so a file that cannot be opened also ends the stage
    // with its error.
    if (progress)
        progress->BeginStage(0x5078, 1.0f);
    Holder<IStream> stream;
    HRESULT hr = createFileStream(stream.put(), path, 0);
    // Success means the file was read; the points themselves are added later from the main queue.
    if (SUCCEEDED(hr))
        hr = task->Import(stream.get(), nullptr, progress, nullptr);
    if (progress) {
        progress->EndStage(hr, nullptr);
        if (SUCCEEDED(hr))
            progress->Log(textArgument(u"Control points imported successfully."));
    }
    return hr;
}

HRESULT runFlightLogImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                           IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !path)
        return E_INVALIDARG;
    IPropertySet* store = settings ? settings : services.settings->userSettings();
    if (!store)
        return E_FAIL;
    Holder<IImportFormatList> list;
    ImportFormatEntry entry{};
    VM_RETURN_IF_FAILED(
        chosenEntry(kFlightLogFormatsFile, kFlightLogFormatsRoot, kFlightLogFormatKey, store, list, entry));
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(importSystem(services.stores.get(), store, u"CoordinateSystemFlightLog",
                                     u"CoordinateSystemFlightLogType", system));
    std::vector<Holder<IImageInput>> inputs;
    VM_RETURN_IF_FAILED(pipelineInputs(services.stores.get(), inputs));
    // The command gets plain pointers, while the holders in inputs own the references. Being
    // declared before the command, they are released after it.
    std::vector<IImageInput*> raw;
    for (auto& input : inputs)
        raw.push_back(input.get());
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createFlightLogImportCommand(raw, entry, system.get(), path, progress, command.put(), services));
    VM_RETURN_IF_FAILED(command->Execute());
    HRESULT result = S_OK;
    VM_RETURN_IF_FAILED(flightLogImportResult(command.get(), &result));
    // Rows naming images outside the project do not make the import fail for the caller; other
    // results pass through unchanged.
    return result == kImportMissingImages ? S_OK : result;
}

HRESULT runGroundControlImportAfterDialog(const AppServices& services, const char16_t* path,
                                          IUndoableCommand* workSystemChange, IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !path)
        return E_INVALIDARG;
    IPropertySet* application = services.settings->userSettings();
    if (!application)
        return E_FAIL;
    // The change runs before the format and system are read, so the import sees the settings as
    // the change leaves them. The work system is deliberately not copied here, which keeps the
    // system picked in the dialog.
    VM_RETURN_IF_FAILED(runWorkSystemChange(workSystemChange, kGroundControlImportStage, progress));
    return groundControlImportFrom(services, path, application, progress);
}

HRESULT runFlightLogImportAfterDialog(const AppServices& services, const char16_t* path,
                                      IUndoableCommand* workSystemChange, IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !path)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(runWorkSystemChange(workSystemChange, kFlightLogImportStage, progress));
    // Passing no settings makes the import read the user settings.
    return runFlightLogImport(services, path, nullptr, progress);
}

} // namespace vm
