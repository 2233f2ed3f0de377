/*
 * Writes marker sheets as a task that reports one progress stage, and reads the marker type and
 * count from the user settings. createMarkerSheetTask copies the path and keeps the queues; Invoke
 * later asks those queues for the progress sink and brackets the writing with the stage. The
 * settings objects share one atomic counter of live instances.
 */
#include "applications/app/jobs/markers/marker_sheet_task.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/markers/marker_sheets.h"

#include <string>

namespace vm {

namespace {

std::atomic<std::uint32_t> gGenerationSettingsCount{0};

class MarkerSheetTask final : public ComObject<MarkerSheetTask, ITask> {
public:
    // Null queues are accepted here and show only in Invoke, while a null path is refused at once.
    HRESULT init(IAppQueues* queues, const char16_t* path, std::int32_t type, std::uint32_t count)
    {
        if (!path)
            return E_INVALIDARG;
        queues_.retain(queues);
        type_ = type;
        count_ = count;
        return answerOutOfMemory([&] {
            path_ = path;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!queues_)
            return E_UNEXPECTED;
        // Progress is optional: if no sink is obtained, the sheets are still written.
        Holder<IProgressReportCallback> progress;
        (void)queues_->getProgressSink(progress.put());
        if (progress)
            progress->BeginStage(kGenerateMarkersStage, 1.0f);
        const HRESULT result = writeMarkerSheets(path_.c_str(), type_, count_, nullptr);
        if (progress)
            progress->EndStage(result, nullptr);
        return result;
    }

private:
    Holder<IAppQueues> queues_;
    std::u16string path_;
    std::int32_t type_ = 0;
    std::uint32_t count_ = 0;
};

} // namespace

HRESULT createMarkerSheetTask(ITask** out, IAppQueues* queues, const char16_t* path, std::int32_t type,
                              std::uint32_t count)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, MarkerSheetTask>(out, queues, path, type, count);
}

MarkerGenerationSettings::~MarkerGenerationSettings()
{
    if (counted_)
        gGenerationSettingsCount.fetch_sub(1);
}

HRESULT MarkerGenerationSettings::bindSettings(ISettingsStores* settings)
{
    // Counting comes before the store check, so a failed bind counts too; the flag stops a second
    // bind, or the destructor, from unbalancing the counter.
    if (!counted_) {
        gGenerationSettingsCount.fetch_add(1);
        counted_ = true;
    }
    settings_.reset();
    IPropertySet* store = settings ? settings->userSettings() : nullptr;
    if (!store)
        return E_UNEXPECTED;
    settings_.retain(store);
    return S_OK;
}

std::int32_t MarkerGenerationSettings::markerType() const
{
    return settings_ ? settings_->GetInt32(u"detectMarkersMarkerType", 0) : 0;
}

std::uint32_t MarkerGenerationSettings::count() const
{
    // Read from the store on each call, so a changed setting shows without binding again.
    return settings_ ? settings_->GetUInt32(u"generateMarkersCount", 4) : 4;
}

std::uint32_t MarkerGenerationSettings::instanceCount() { return gGenerationSettingsCount.load(); }

std::atomic<std::uint32_t>* MarkerGenerationSettings::instanceCounter() { return &gGenerationSettingsCount; }

} // namespace vm
