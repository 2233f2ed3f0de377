/*
 * Measures the cut and fill volumes and the flat and surface areas of a set of projections and
 * adds them up in one common unit. For each projection run() finds the document, lets measure()
 * take the values from the document's cache or compute them, and converts them to metres. The
 * totals are then converted to the unit of the first measured projection and go to a listener as
 * numbers, to a settings store as texts, or to both. Cancelling sets a flag that the loop and the
 * measurement share.
 */
#include "applications/app/jobs/ortho/ortho_volume_task.h"

#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/resources/string_resources.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/ortho/ortho_volumes.h"

#include <atomic>

namespace vm {
namespace {

// Same order as the values array in writeTexts(): the two volumes first, then the two areas.
const char16_t* const kVolumeTextKeys[4] = {kOrthoCutVolumeKey, kOrthoFillVolumeKey, kOrthoArea2DKey, kOrthoArea3DKey};

// A missing resource becomes an empty text, so the %s it is formatted with does not get a null
// pointer.
const char16_t* resourceText(std::uint32_t id)
{
    const char16_t* text = findStringResource(id);
    return text ? text : u"";
}

class OrthoVolumeTask final : public ComObject<OrthoVolumeTask, ITask, IOrthoVolumeCancel> {
public:
    HRESULT init(const AppServices& services, IDocumentSet* projections, IPropertySet* store,
                 IAppEventListener* listener, double lower, double upper)
    {
        // At least one receiver is required, as the results would otherwise go nowhere.
        if (!services.components || !services.project || !projections || (!store && !listener))
            return E_INVALIDARG;
        // Needed just for the store, whose changes are announced through these services; a task
        // with a listener alone can do without them.
        if (store && (!services.queues || !services.events))
            return E_INVALIDARG;
        services_ = services;
        projections_.retain(projections);
        store_.retain(store);
        listener_.retain(listener);
        lower_ = lower;
        upper_ = upper;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return run(); }
    // The flag is not cleared again, so a task cancelled before it starts aborts at its first
    // projection.
    void cancelOrthoVolumes() override { cancel_.store(true); }

private:
    bool cancelled() const { return cancel_.load(); }

    // The values of one projection in its world units: the document's cache
    // for the projection's own range, a fresh measurement otherwise.
    HRESULT measure(IOrthoDocument* ortho, IOrthoProjection* projection, OrthoVolumeValues& out)
    {
        OrthoFrame frame{};
        VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
        // Equal levels, such as the 0 and 0 passed for the report and the panel, stand for the
        // projection's own depth range.
        const bool ownRange = lower_ == upper_;
        double a = 0, b = 0;
        orthoVolumeLevels(frame, lower_, upper_, &a, &b);
        // The cached values carry no range, so they are read and written for the own range alone;
        // values for other levels would later be taken for the projection's own.
        if (ownRange) {
            double cached[4] = {kUnsetOrthoVolume, 0, 0, 0};
            VM_RETURN_IF_FAILED(ortho->getVolumes(cached));
            // The cut volume alone tells whether the cache is filled.
            if (cached[0] != kUnsetOrthoVolume) {
                out = {cached[0], cached[1], cached[2], cached[3]};
                return S_OK;
            }
        }
        VM_RETURN_IF_FAILED(computeOrthoVolumes(&cancel_, projection, a, b, &out));
        if (ownRange) {
            VM_RETURN_IF_FAILED(ortho->setVolumes(out.cut, out.fill, out.area2d, out.area3d));
            if (!services_.project->isProjectModified())
                (void)services_.project->markProjectModified(true);
        }
        return S_OK;
    }

    HRESULT run()
    {
        OrthoVolumeResult result;
        // Factor from metres to the unit of the results; 0 means that no projection has set it
        // yet.
        double e = 0;
        std::uint32_t measured = 0;
        bool nonMetric = false;
        DocumentSetIterator it;
        for (projections_->begin(it); it.node; it.table->next(it)) {
            // Leaving here skips both the listener and the store, so no partial sums are
            // delivered.
            if (cancelled())
                return E_ABORT;
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> ortho;
            VM_RETURN_IF_FAILED(
                findOrthoDocumentById(services_.components.get(), it.node->key, entry.put(), ortho.put()));
            Holder<IOrthoProjection> projection;
            VM_RETURN_IF_FAILED(ortho->getOrthoProjection(projection.put()));
            if (!projection)
                return E_FAIL;
            Holder<ICoordinateSystem> system;
            VM_RETURN_IF_FAILED(projection->GetCoordinateSystem(system.put()));
            if (system) {
                bool geographic = false;
                VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
                // Geographic coordinates are angles, which give no meaningful volume or area. One
                // such projection voids the whole sum: the totals are zeroed and the remaining
                // projections are not visited.
                if (geographic) {
                    result.cut = result.fill = result.area2d = result.area3d = 0;
                    nonMetric = true;
                    break;
                }
            }
            OrthoVolumeValues v;
            VM_RETURN_IF_FAILED(measure(ortho.get(), projection.get(), v));
            if (system) {
                double f = 1;
                VM_RETURN_IF_FAILED(system->getUnitsToMeter(&f));
                // Volumes scale with the cube of the unit and areas with its square. With feet, f
                // = 0.3048, so 1000 cubic feet become about 28.32 cubic metres; the closing step
                // multiplies by e cubed, about 35.31, and returns to 1000.
                v.cut *= f * f * f;
                v.fill *= f * f * f;
                v.area2d *= f * f;
                v.area3d *= f * f;
                // The first measured projection decides the unit; later ones are just converted to
                // metres and added.
                if (e == 0) {
                    e = 1 / f;
                    Holder<IString> unit;
                    // A unit name that can't be had leaves an empty label instead of failing the
                    // measurement.
                    if (SUCCEEDED(system->getUnitsShortName(unit.put())) && unit)
                        result.unit = std::move(unit);
                    else
                        VM_RETURN_IF_FAILED(setString(result.unit, u""));
                }
            } else if (e == 0) {
                // Without a coordinate system the values are added as they are, under the neutral
                // label "u".
                e = 1;
                VM_RETURN_IF_FAILED(setString(result.unit, u"u"));
            }
            result.cut += v.cut;
            result.fill += v.fill;
            result.area2d += v.area2d;
            result.area3d += v.area3d;
            ++measured;
        }
        result.cut *= e * e * e;
        result.fill *= e * e * e;
        result.area2d *= e * e;
        result.area3d *= e * e;
        // Still unset when the set is empty or its first projection is geographic.
        if (!result.unit)
            VM_RETURN_IF_FAILED(setString(result.unit, u""));

        // The result is a local object, so its address is good for the duration of the call. A
        // failing listener ends the run before the texts are written.
        if (listener_)
            VM_RETURN_IF_FAILED(listener_->onAppEvent(kAppEventOrthoVolumes, &result));
        if (store_)
            VM_RETURN_IF_FAILED(writeTexts(result, measured, nonMetric));
        return S_OK;
    }

    // Works in three passes: all texts are formatted before one is stored, and all are stored
    // before one is announced. A formatting failure thus leaves the store untouched, and whoever
    // reacts to the first announcement already finds all four new texts.
    HRESULT writeTexts(const OrthoVolumeResult& result, std::uint32_t measured, bool nonMetric)
    {
        StringHolder texts[4];
        const char16_t* unit = stringText(result.unit) ? stringText(result.unit) : u"";
        const double values[4] = {result.cut, result.fill, result.area2d, result.area3d};
        for (int k = 0; k < 4; ++k) {
            const bool volume = k < 2;
            if (nonMetric)
                VM_RETURN_IF_FAILED(formatString(texts[k], u"%s", resourceText(kOrthoNonMetricText)));
            else if (measured < 2)
                VM_RETURN_IF_FAILED(
                    formatString(texts[k], volume ? u"%.2f %s\u00B3" : u"%.2f %s\u00B2", values[k], unit));
            else
                VM_RETURN_IF_FAILED(formatString(texts[k], volume ? u"%.2f %s\u00B3 %s" : u"%.2f %s\u00B2 %s",
                                                 values[k], unit, resourceText(kOrthoSumText)));
        }
        for (int k = 0; k < 4; ++k)
            VM_RETURN_IF_FAILED(store_->SetString(kVolumeTextKeys[k], stringText(texts[k])));
        for (int k = 0; k < 4; ++k)
            VM_RETURN_IF_FAILED(postSettingChanged(services_, store_.get(), kVolumeTextKeys[k]));
        return S_OK;
    }

    AppServices services_;
    Holder<IDocumentSet> projections_;
    Holder<IPropertySet> store_;
    Holder<IAppEventListener> listener_;
    double lower_ = 0;
    double upper_ = 0;
    // Atomic because the cancelling call may come from another thread while run() is measuring.
    std::atomic<bool> cancel_{false};
};

} // namespace

HRESULT createOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections, IPropertySet* store,
                              IAppEventListener* listener, double lower, double upper)
{
    return createObject<ITask, OrthoVolumeTask>(out, services, projections, store, listener, lower, upper);
}

HRESULT createReportOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                    IAppEventListener* listener)
{
    return createOrthoVolumeTask(out, services, projections, nullptr, listener, 0, 0);
}

HRESULT createViewOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                  IAppEventListener* listener, double lower, double upper)
{
    // Equal levels passed here also select each projection's own range, and with it the cache.
    return createOrthoVolumeTask(out, services, projections, nullptr, listener, lower, upper);
}

HRESULT createPanelOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                   IPropertySet* store)
{
    return createOrthoVolumeTask(out, services, projections, store, nullptr, 0, 0);
}

} // namespace vm
