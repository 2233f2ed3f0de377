/*
 * Runs a measurement reader and hands what it collected to the project as one posted command. The
 * task owns the list and gives it to the reader at creation; Import then fills the list through
 * the reader and posts it, so the reader must finish first.
 */
#include "applications/app/jobs/imports/measurement_import_task.h"

#include "applications/app/jobs/controlpoints/measurement_commands.h"

#include <cstring>

namespace vm {

namespace {

class MeasurementImportTask final : public ComObject<MeasurementImportTask, IPointImporter> {
public:
    HRESULT init(const AppServices& services, const std::uint8_t* formatIdentifier, IUnknown* format, IUnknown* source,
                 MeasurementReaderFactory factory)
    {
        // What the posted "Add Control Points Measurements" command uses.
        if (!services.queues || !services.stores || !services.events || !services.project)
            return E_INVALIDARG;
        services_ = services;
        VM_RETURN_IF_FAILED(createMeasurementList(list_.put(), 32));
        // All four bytes are compared, terminator included, so a longer identifier that merely
        // begins with these letters is refused. The caller's buffer must hold at least four bytes.
        static const std::uint8_t kReaderKind[4] = {0x63, 0x76, 0x73, 0x00};
        if (formatIdentifier && std::memcmp(formatIdentifier, kReaderKind, 4) != 0)
            return E_NOTIMPL;
        if (!factory)
            return E_NOTIMPL;
        VM_RETURN_IF_FAILED(factory(reader_.put(), format, source, list_.get()));
        // A factory that succeeds without giving a reader counts as a failure, because Import uses
        // `reader_` without a test.
        return reader_ ? S_OK : E_FAIL;
    }
    HRESULT Import(IStream* stream, IUnknown* context, IProgressReportCallback* progress, IUnknown** result) override
    {
        const HRESULT hr = reader_->Import(stream, context, progress, result);
        if (FAILED(hr) && hr != kImportMissingImages)
            return hr;
        // Reached also when images were missing. That code is then returned unless the posting
        // itself fails.
        const HRESULT posted = postAddMeasurementsList(services_, list_.get(), progress);
        return FAILED(posted) ? posted : hr;
    }

private:
    friend class ComObject<MeasurementImportTask, IPointImporter>;
    ~MeasurementImportTask() override = default;

    AppServices services_;
    Holder<IMeasurementList> list_;
    Holder<IPointImporter> reader_;
};

} // namespace

HRESULT createMeasurementImportTask(IPointImporter** out, const AppServices& services,
                                    const std::uint8_t* formatIdentifier, IUnknown* format, IUnknown* source,
                                    MeasurementReaderFactory reader)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPointImporter, MeasurementImportTask>(out, services, formatIdentifier, format, source, reader);
}

} // namespace vm
