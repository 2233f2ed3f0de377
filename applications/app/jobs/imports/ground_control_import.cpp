/*
 * Turns a delimited text file into control points in two steps: rows are first read and checked in
 * memory, then set in the store under one lock, with each point's earlier state noted for undo.
 * The format reader turns a descriptor entry into column positions, the record reader fills a list
 * of records from them, and the command carries that list on to the store and keeps it for Redo.
 * One command object can run twice: its first run imports, and when the application services are
 * there it posts itself to the main queue, where the second run only announces the ids.
 */
#include "applications/app/jobs/imports/ground_control_import.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/text_scanner.h"
#include "applications/core/text/text_utilities.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace vm {
namespace {

constexpr char16_t kInvalidPosition[] = u"Ground control point position is not valid for given coordinate system.";
constexpr char16_t kInvalidFormat[] = u"Invalid file format.";
constexpr char16_t kInvalidFormatAt[] = u"Invalid file format. Error has occurred at line %d.";
constexpr char16_t kImported[] = u"Ground control points imported successfully.";

void reportInvalidFormat(IProgressReportCallback* progress, HRESULT code, std::uint32_t records)
{
    if (!progress)
        return;
    char16_t text[1024];
    // If the text cannot be formatted, the message without a line number is reported, so the error
    // itself is not lost.
    const bool formatted = SUCCEEDED(
        formatWideBounded(text, sizeof text, kInvalidFormatAt, static_cast<int>(records + 1)));
    progress->ReportError(code, textArgument(formatted ? text : kInvalidFormat), nullptr);
}

// The scanner writes into this struct through byte offsets taken with offsetof, so a change to its
// members has to be matched in the field table of readGroundControlRecords.
struct RowRecord {
    StringHolder name;
    double position[3];
};

} // namespace

HRESULT readGroundControlFormat(const ImportFormatEntry& entry, DelimitedFormat& out)
{
    if (!entry.reader || !entry.format)
        return E_INVALIDARG;
    // The comparison is exact and in lower case, so "CVS" is refused as well.
    if (std::strcmp(entry.reader, "cvs") != 0)
        return E_NOTIMPL;
    // The numbers are the longest column format text accepted, in characters. An alias writes into
    // the slot of the column it stands for, so a file format naming "Longitude" is found later
    // under "X" and no other code needs to know the alias.
    VM_RETURN_IF_FAILED(readDelimitedFormat(entry.format, {{"Name", 15}, {"X", 7}, {"Y", 7}, {"Altitude", 7}},
                                            {{"Longitude", "X"}, {"Latitude", "Y"}}, out));
    // "Name" is left out of this check on purpose of the rule that points may come without one;
    // apply then adds them unnamed.
    for (const char* required : {"X", "Y", "Altitude"})
        if (!out.column(required) || !out.column(required)->present())
            return E_INVALIDARG;
    return S_OK;
}

HRESULT readGroundControlRecords(IStream* stream, const DelimitedFormat& format, ICoordinateSystem* check,
                                 IProgressReportCallback* progress, std::vector<GroundControlRecord>& out)
{
    out.clear();
    if (!stream)
        return E_INVALIDARG;
    // The format reader's buffers hold 8 characters and may come back full without a terminator;
    // such a text is turned down here before the scanner sees it.
    if (format.separators.size() > 7 || format.comments.size() > 7)
        return E_UNEXPECTED;
    TextScanner scanner;
    VM_RETURN_IF_FAILED(scanner.initDelimited(stream, format.comments.c_str(), format.separators.c_str()));

    DelimitedField fields[4];
    std::uint32_t count = 0;
    const ImportColumn* name = format.column("Name");
    const char* coordinates[] = {"X", "Y", "Altitude"};
    // The index in each field says which file column it comes from, so the file may hold the
    // coordinates in any order. The offset picks the slot in the row: "Altitude", with i = 2,
    // lands 16 bytes after the start of `position`.
    for (int i = 0; i < 3; ++i) {
        const ImportColumn* column = format.column(coordinates[i]);
        if (!column || !column->present())
            return E_INVALIDARG;
        fields[count++] = {
            static_cast<std::uint32_t>(column->degrees() ? DelimitedFieldType::Angle : DelimitedFieldType::Double),
            column->index, static_cast<std::uint32_t>(offsetof(RowRecord, position) + sizeof(double) * i)};
    }
    // Without a name column only three fields are passed, and the name of every row stays empty.
    if (name && name->present())
        fields[count++] = {static_cast<std::uint32_t>(DelimitedFieldType::TokenText), name->index,
                           static_cast<std::uint32_t>(offsetof(RowRecord, name))};

    std::uint32_t records = 0;
    for (;;) {
        // A fresh row for each record keeps a name or number of the previous record from showing
        // through.
        RowRecord row{};
        HRESULT hr = scanner.readDelimitedRecord(count, fields, &row);
        if (hr == STRSAFE_E_END_OF_FILE && records > 0)
            break; // blank lines or comments after the last record
        // A last record that arrives with S_FALSE is also a success and gets the same check.
        // Replacing the code by E_INVALIDARG sends a NaN or infinity down the same path as a
        // syntax error.
        if (SUCCEEDED(hr))
            for (double value : row.position)
                if (!std::isfinite(value))
                    hr = E_INVALIDARG;
        if (hr == E_INVALIDARG || hr == STRSAFE_E_END_OF_FILE) {
            reportInvalidFormat(progress, hr, records);
            out.clear();
            return hr;
        }
        // Other failures, such as a stream that cannot be read, go back with their own code and
        // without a format message.
        if (FAILED(hr)) {
            out.clear();
            return hr;
        }
        if (check) {
            // The conversion works in place, so it gets a copy; the record keeps the coordinates
            // as read, which apply later stores together with their system.
            double copy[3] = {row.position[0], row.position[1], row.position[2]};
            const HRESULT converted = coordsys::storedPositionToCommon(check, copy);
            if (FAILED(converted) || copy[0] == std::numeric_limits<double>::infinity()) {
                if (progress)
                    progress->ReportError(E_FAIL, textArgument(kInvalidPosition), nullptr);
                out.clear();
                return E_FAIL;
            }
        }
        // Running out of memory empties `out` too, so no failure in the loop leaves a partial list
        // behind.
        VM_RETURN_IF_FAILED(answerOutOfMemory(
            [&] {
                GroundControlRecord record;
                const char16_t* text = stringText(row.name);
                if (text)
                    record.name = text;
                std::memcpy(record.position.data(), row.position, sizeof row.position);
                out.push_back(std::move(record));
                return S_OK;
            },
            [&] { out.clear(); }));
        ++records;
        // S_FALSE means success with nothing after it, so this record has to be stored before the
        // loop ends.
        if (hr == S_FALSE)
            break; // the data ended with this record
    }
    return S_OK;
}

namespace {

// Only the command class below implements this interface, so asking an object for it is how
// groundControlImportResult tells its own command from others.
struct IGroundControlImportState : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0C7A91-3B2D-4F68-9C1E-7A4D2B8F6E03");
    virtual HRESULT state(HRESULT* result, std::vector<std::int32_t>* ids) = 0;
};

// What setting one point changed, to undo it.
struct PointChange {
    std::int32_t id = 0;
    // When true, undoing removes the point, and the position, type and system below stay at their
    // defaults unused.
    bool created = false;
    double position[3] = {};
    std::int32_t type = kControlPointTie;
    Holder<ICoordinateSystem> system;
};

// The order of calls is init, then the importing Invoke, then Undo and Redo in turn. Between them
// `records_` stays as read, while `changes_` is filled by apply and emptied by revert.
class ImportGcpCommand final : public UndoableCommandObject<ImportGcpCommand, IGroundControlImportState> {
public:
    HRESULT init(IControlPointStore* store, const ImportFormatEntry& entry, ICoordinateSystem* system,
                 const char16_t* path, IProgressReportCallback* progress, const AppServices& services)
    {
        if (!store || !path)
            return E_INVALIDARG;
        // The entry is parsed at creation, so a bad descriptor fails here and Invoke no longer
        // needs `entry`.
        VM_RETURN_IF_FAILED(readGroundControlFormat(entry, format_));
        // The announcements need all four; with fewer the import runs as
        // one without an application.
        if (services.queues && services.events && services.shell && services.project)
            services_ = services;
        store_.retain(store);
        system_.retain(system);
        progress_.retain(progress);
        return answerOutOfMemory([&] {
            path_ = path;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // On the second run the import is already done; `result_` is left as the first run set it.
        if (announcing_)
            return announce();
        if (progress_)
            progress_->BeginStage(kGroundControlImportStage, 1.0f);
        HRESULT hr = S_OK;
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), path_.c_str(), 0);
        // Nothing in the store has been touched at this point, so a bad row needs no rollback.
        if (SUCCEEDED(hr))
            hr = readGroundControlRecords(stream.get(), format_, checkSystem(), progress_.get(), records_);
        stream.reset();
        if (SUCCEEDED(hr))
            hr = apply();
        // The set points are announced from the main queue, where the
        // command's second run also enters the history.
        if (SUCCEEDED(hr) && services_ && !ids_.empty()) {
            // The flag has to be set before posting, since the main queue may start the second run
            // at once and would otherwise import the file again.
            announcing_ = true;
            hr = services_.queues->postMainTask(this);
        }
        // Invoke itself answers S_OK, so the import's outcome is kept here for Redo and for
        // groundControlImportResult.
        result_ = hr;
        if (progress_) {
            progress_->EndStage(hr, nullptr);
            if (SUCCEEDED(hr))
                progress_->Log(textArgument(kImported));
        }
        if (SUCCEEDED(hr)) {
            store_->setModified(true);
            if (services_) {
                // The posted call holds its own reference to the events, because it may run after
                // this command is gone.
                Holder<IAppEvents> events(services_.events);
                (void)postMainCall(*services_.queues.get(), [events] {
                    (void)events->dispatchAppEvent(kAppEventControlPointAdded, nullptr);
                    (void)events->dispatchAppEvent(kAppEventControlPointsChanged, nullptr);
                    return S_OK;
                });
                markProject();
            }
        }
        return S_OK;
    }

    HRESULT Undo() override
    {
        // revert does not lock by itself, since apply also calls it with the lock already held.
        store_->lock();
        revert();
        store_->unlock();
        store_->setModified(true);
        markProject();
        return S_OK;
    }

    HRESULT Redo() override
    {
        // A failed import left nothing in the store, so there is nothing to set again.
        if (FAILED(result_) || records_.empty())
            return S_OK;
        // The points come from `records_`, not from the file, which may have changed or gone.
        // apply looks at the store afresh, so the next Undo goes back to the state just before
        // this Redo.
        const HRESULT hr = apply();
        store_->setModified(true);
        markProject();
        return hr;
    }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, u"ImportGcpCommand"));
        *out = name.detach();
        return S_OK;
    }

    HRESULT state(HRESULT* result, std::vector<std::int32_t>* ids) override
    {
        if (result)
            *result = result_;
        if (ids) {
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                *ids = ids_;
                return S_OK;
            }));
        }
        return S_OK;
    }

private:
    // The main queue's run: the ids of the set points to every listener.
    // E_FAIL without a main window.
    HRESULT announce()
    {
        // The listeners get the address of `ids_` itself, not a copy; the next apply clears and
        // refills that vector.
        services_.events->broadcastAppEvent(kAppEventGroundControlImported, &ids_);
        UiServices* ui = services_.shell->uiServices();
        return ui && ui->hasMainWindow() ? S_OK : E_FAIL;
    }

    void markProject()
    {
        if (services_ && !services_.project->isProjectModified())
            (void)services_.project->markProjectModified(true);
    }

    // The system the positions are checked in: the import's, else the
    // store's work system (none: positions are not checked).
    ICoordinateSystem* checkSystem()
    {
        if (system_)
            return system_.get();
        // Asked for once and then kept in `workSystem_`, which owns the returned pointer. The
        // fallback serves the check alone: apply passes `system_`, null included.
        if (!workSystem_)
            store_->getDefaultCoordinateSystem(workSystem_.put());
        return workSystem_.get();
    }

    // Sets every record's point, keeping what changed; a failure puts the
    // store back as it was.
    HRESULT apply()
    {
        // One lock covers all records and a possible rollback, so the indexes looked up below stay
        // valid while they are used.
        store_->lock();
        changes_.clear();
        ids_.clear();
        HRESULT hr = S_OK;
        hr = answerOutOfMemory([&] {
            // Room for all entries is taken before the first point is set. The push_backs after
            // addControlPoint then need no memory, so no point can be set without its change being
            // recorded.
            changes_.reserve(records_.size());
            ids_.reserve(records_.size());
            for (const GroundControlRecord& record : records_) {
                const char16_t* name = record.name.empty() ? nullptr : record.name.c_str();
                PointChange change;
                // The lookup has to come before addControlPoint, which overwrites a point of the
                // same name. The old values are copied, not pointed to, for the same reason.
                const std::int32_t existing = name ? store_->findControlPointByName(name) : -1;
                const ControlPoint* before = existing >= 0
                                                 ? store_->controlPointAt(static_cast<std::uint32_t>(existing))
                                                 : nullptr;
                if (before) {
                    change.id = before->id;
                    std::memcpy(change.position, before->position, sizeof change.position);
                    change.type = before->type;
                    change.system.retain(before->coordinateSystem);
                } else {
                    change.created = true;
                }
                hr = store_->addControlPoint(name, record.position.data(), system_.get());
                if (FAILED(hr))
                    break;
                // An unnamed point cannot be looked up, so it is taken to be the last one: with 5
                // points after the add, its index is 4.
                std::int32_t index = name ? store_->findControlPointByName(name)
                                          : static_cast<std::int32_t>(store_->getControlPointCount()) - 1;
                const ControlPoint* after = index >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(index))
                                                       : nullptr;
                if (!after) {
                    hr = E_FAIL;
                    break;
                }
                // The id is kept instead of the index, because removing a point can shift the
                // indexes of others.
                change.id = after->id;
                changes_.push_back(std::move(change));
                ids_.push_back(after->id);
            }
            return hr;
        });
        // Also reached when memory ran out. `changes_` holds just the points set so far, and the
        // lock is still held for putting them back.
        if (FAILED(hr)) {
            revert();
            ids_.clear();
        }
        store_->unlock();
        return hr;
    }

    // Undoes the recorded changes, the last first.
    void revert()
    {
        // Going backwards matters when a file names a point twice. If "A" stood at 1 and the file
        // sets 2 and then 3, the changes hold 1 and 2; restoring 2 first and 1 last ends at the
        // original value.
        for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
            // A point that has been removed in the meantime is passed over.
            const std::int32_t index = store_->findControlPointById(it->id);
            if (index < 0)
                continue;
            if (it->created) {
                store_->removeControlPoint(static_cast<std::uint32_t>(index));
                continue;
            }
            ControlPoint* point = store_->controlPointAt(static_cast<std::uint32_t>(index));
            if (!point)
                continue;
            std::memcpy(point->position, it->position, sizeof point->position);
            point->type = it->type;
            assignInterface(point->coordinateSystem, it->system.get());
            // Called last, once position, type and system are all back, so that it works from the
            // restored point.
            store_->triangulateControlPoint(static_cast<std::uint32_t>(index));
        }
        // Emptying the list makes a second revert without an apply in between do nothing.
        changes_.clear();
    }

    // Left empty unless queues, events, shell and project were all given, so one test of it covers
    // the four.
    AppServices services_;
    bool announcing_ = false;
    Holder<IControlPointStore> store_;
    Holder<ICoordinateSystem> system_;
    Holder<ICoordinateSystem> workSystem_;
    Holder<IProgressReportCallback> progress_;
    std::u16string path_;
    DelimitedFormat format_;
    std::vector<GroundControlRecord> records_;
    std::vector<PointChange> changes_;
    std::vector<std::int32_t> ids_;
    HRESULT result_ = S_OK;
};

} // namespace

HRESULT createGroundControlImportCommand(IControlPointStore* store, const ImportFormatEntry& entry,
                                         ICoordinateSystem* system, const char16_t* path,
                                         IProgressReportCallback* progress, IUndoableCommand** out,
                                         const AppServices& services)
{
    return createObject<IUndoableCommand, ImportGcpCommand>(out, store, entry, system, path, progress, services);
}

HRESULT groundControlImportResult(IUndoableCommand* command, HRESULT* result, std::vector<std::int32_t>* ids)
{
    if (!command)
        return E_INVALIDARG;
    Holder<IGroundControlImportState> state;
    // The interface's id is known only in this source, so a failed query means the object is some
    // other command.
    if (FAILED(command->QueryInterface(IGroundControlImportState::IID_, reinterpret_cast<void**>(state.put()))))
        return E_INVALIDARG;
    return state->state(result, ids);
}

} // namespace vm
