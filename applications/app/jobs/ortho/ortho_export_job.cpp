/*
 * Exports ortho projections as GeoTIFF, plain image or KML/KMZ files with optional side files, and
 * writes the scene's region box as a region file. An export task calls runOrthoExport, whose
 * OrthoExportRun walks the projections, picks a colour or elevation source, hands it to the writer
 * for the chosen container and remembers the paths that succeeded so a failed export can remove
 * them. The flag for a raster without georeferencing travels back up to the task, which then posts
 * itself to the main queue to show the warning. The region task is independent of that path and
 * ends in one write after its checks.
 */
#include "applications/app/jobs/ortho/ortho_export_job.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ortho/kml_export.h"
#include "applications/ortho/ortho_geotiff_export.h"
#include "applications/ortho/ortho_layer_images.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vm {

namespace {

// The two warning texts and the close label fill the notice box of the ortho task; the two region
// texts are reported through the progress sink.
constexpr std::uint32_t kWarningTitle = 6211;
constexpr std::uint32_t kWarningText = 6212;
constexpr std::uint32_t kRegionNoWorkSystemText = 6213;
constexpr std::uint32_t kRegionExportFailedText = 6214;
constexpr std::uint32_t kCloseLabel = 6022;
// The box node sits below the reconstruction node, so its own transform is relative and has to be
// combined with the parent's before use.
constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";
constexpr char16_t kReconstructionPath[] = u"reconstruction";

// The export loop with the files it wrote, so that a failure takes back
// exactly those.
class OrthoExportRun {
public:
    OrthoExportRun(const OrthoExportSetup& setup, const AppServices& services, IProgressReportCallback* progress)
        : setup_(setup), services_(services), progress_(progress)
    {
    }

    // Returns S_OK when the whole list went out. A projection that can't be obtained records its
    // error and the loop goes on, keeping the files of the others; a failed or cancelled export
    // removes what was written and ends the loop. A later success doesn't clear an earlier
    // recorded error.
    HRESULT run(bool* warn)
    {
        const std::uint32_t count = static_cast<std::uint32_t>(setup_.projections.size());
        if (progress_)
            progress_->BeginStage(count > 1 ? kOrthoExportManyStage : kOrthoExportOneStage, 1.0f);
        HRESULT result = S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            const OrthoExportItem& item = setup_.projections[i];
            Holder<IOrthoProjection> projection;
            const HRESULT got = item.document ? item.document->getOrthoProjection(projection.put()) : E_POINTER;
            if (FAILED(got) || !projection) {
                result = FAILED(got) ? got : E_FAIL;
                continue;
            }
            // The number comes from the position in the set-up, not from a count of successes: if
            // the second of three projections can't be obtained, the files are still numbered
            // 00001 and 00003.
            const std::u16string stem = orthoFileStem(setup_, item.document->getName(), i, count);
            // Equal shares of the outer stage: with four projections each item takes 0.25 of the
            // bar. The loop body runs only when count is at least 1, so the division is defined.
            if (progress_)
                progress_->BeginStage(kOrthoExportItemStage, 1.0f / float(count));
            // A cancel noticed after a successful export becomes E_ABORT, so the files just
            // finished are taken back as well. An export that failed by itself keeps its own code.
            HRESULT hr = exportOne(item, projection.get(), stem, warn);
            if (SUCCEEDED(hr) && isCancelled(progress_))
                hr = E_ABORT;
            // The item stage is closed before the failure branch can leave the loop, which keeps
            // the Begin and End calls paired on both outcomes.
            if (progress_)
                progress_->EndStage(hr, nullptr);
            if (FAILED(hr)) {
                result = hr;
                deleteWrittenFiles();
                break;
            }
        }
        if (progress_)
            progress_->EndStage(result, nullptr);
        if (services_.project && !services_.project->isProjectModified())
            (void)services_.project->markProjectModified(true);
        return result;
    }

private:
    // Writes the raster first, because its result decides whether a world file is needed, then the
    // world file and the parameters file. The first failure returns at once, and run() removes the
    // files already noted.
    HRESULT exportOne(const OrthoExportItem& item, IOrthoProjection* projection, const std::u16string& stem, bool* warn)
    {
        const std::u16string path = stem + setup_.format.extension;
        // Starts true because only the GeoTIFF writer receives this flag; for the other formats it
        // stays true and causes neither a warning nor an extra world file.
        bool georeferenced = true;
        VM_RETURN_IF_FAILED(setup_.kind == 0 ? writeOrthoPhoto(item, projection, path, &georeferenced)
                                             : writeSurfaceModel(item, projection, path, &georeferenced));
        if (!georeferenced && warn)
            *warn = true;
        // A raster that went out without its coordinate system gets a world file even when none
        // was requested, so its placement isn't lost. The user's centre and axes types apply only
        // to a requested file; the forced one uses 0 for both.
        if (setup_.worldFile || !georeferenced) {
            const std::u16string world = stem + setup_.worldFileExtension;
            const std::uint32_t centre = setup_.worldFile ? setup_.worldCentreType : 0;
            const std::uint32_t axes = setup_.worldFile ? setup_.worldAxesType : 0;
            VM_RETURN_IF_FAILED(written(world, writeOrthoWorldFile(centre, axes, world.c_str(), projection)));
        }
        if (setup_.infoFile) {
            const std::u16string info = stem + u"vmortho";
            VM_RETURN_IF_FAILED(written(info, writeOrthoParametersFile(info.c_str(), item.document.get())));
        }
        return S_OK;
    }

    HRESULT writeOrthoPhoto(const OrthoExportItem& item, IOrthoProjection* projection, const std::u16string& path,
                            bool* georeferenced)
    {
        Holder<IWICBitmapSource> source;
        VM_RETURN_IF_FAILED(createOrthoColorSource(projection, source.put()));
        if (!source)
            return E_FAIL;
        // The container picks the writer: TIFF, then the tile pyramid, then the plain image
        // encoder for whatever remains. The colour source serves the pyramid as its raster, with
        // no separate pixel source.
        if (setup_.format.container == GUID_ContainerFormatTiff)
            return written(path, exportOrthoToGeoTiff(kTiffModeColour, setup_.compression, source.get(), path.c_str(),
                                                      setup_.bigTiff, progress_, georeferenced));
        if (isKmlFormat(setup_.format.container))
            return writePyramid(item, path, source.get(), nullptr);
        return written(path, writePlainOrthoImage(setup_.format.container, path.c_str(), source.get()));
    }

    HRESULT writeSurfaceModel(const OrthoExportItem& item, IOrthoProjection* projection, const std::u16string& path,
                              bool* georeferenced)
    {
        Holder<IWICBitmapSource> depth;
        VM_RETURN_IF_FAILED(createOrthoDepthSource(projection, depth.put()));
        if (!depth)
            return E_FAIL;
        if (setup_.format.container == GUID_ContainerFormatTiff) {
            // This maps everything except depth to world elevation, so the check below must stay
            // before the write: it turns away pixel types that are neither depth nor altitude.
            const std::uint32_t mode = setup_.pixelType == kOrthoPixelDepth ? kTiffModeProjectionElevation
                                                                            : kTiffModeWorldElevation;
            if (setup_.pixelType != kOrthoPixelDepth && setup_.pixelType != kOrthoPixelAltitude)
                return E_INVALIDARG;
            return written(path, exportOrthoToGeoTiff(mode, setup_.compression, depth.get(), path.c_str(),
                                                      setup_.bigTiff, progress_, georeferenced));
        }
        // Depth or altitude coloured over its range with a margin of 2/256
        // of the span on either side, so data never takes the transparent
        // ends of the palette.
        const std::uint32_t layer = setup_.pixelType == kOrthoPixelDepth      ? kLayerImageDepth
                                    : setup_.pixelType == kOrthoPixelAltitude ? kLayerImageAltitude
                                                                              : 0;
        // Zero marks a pixel type with no coloured layer, and it is refused before a layer source
        // is created.
        if (layer == 0)
            return E_INVALIDARG;
        Holder<IWICBitmapSource> coloured;
        VM_RETURN_IF_FAILED(createOrthoLayerSource(projection, layer, coloured.put()));
        // The pyramid gets both sources, the raw elevations as raster and the coloured layer as
        // pixels, while a plain image gets the coloured layer alone.
        if (isKmlFormat(setup_.format.container))
            return writePyramid(item, path, depth.get(), coloured.get());
        return written(path, writePlainOrthoImage(setup_.format.container, path.c_str(), coloured.get()));
    }

    HRESULT writePyramid(const OrthoExportItem& item, const std::u16string& path, IWICBitmapSource* raster,
                         IWICBitmapSource* pixels)
    {
        std::vector<OrthoPlacemark> placemarks;
        VM_RETURN_IF_FAILED(collectOrthoPlacemarks(services_.stores.get(), item, placemarks));
        std::vector<KmlGroundControlPoint> points;
        points.reserve(placemarks.size());
        // The points borrow the character pointers of the names in placemarks. That vector must
        // stay unchanged and alive until exportOrthoToKml returns, since growing it could move the
        // strings and leave the pointers dangling.
        for (const OrthoPlacemark& mark : placemarks)
            points.push_back({mark.position[0], mark.position[1], mark.position[2], mark.name.c_str()});
        KmlExportSettings settings;
        settings.quality = setup_.tileQuality;
        settings.outputPath = path.c_str();
        settings.tileSize = setup_.tileSide;
        settings.containerFormat = setup_.tileFormat.container;
        settings.extension = setup_.tileFormat.extension;
        settings.kmz = setup_.format.container == kOrthoKmzFormat;
        settings.gcps = points.empty() ? nullptr : points.data();
        settings.gcpCount = static_cast<std::uint32_t>(points.size());
        // The tiles of a KML sit beside it under names this run makes; the
        // document is what a later failure takes back.
        return written(path, exportOrthoToKml(settings, raster, pixels, progress_));
    }

    // Passes the writer's result through unchanged, so a call can be wrapped in place. The path is
    // noted for removal only on success.
    HRESULT written(const std::u16string& path, HRESULT hr)
    {
        // The writers go through temporary files: a failed write leaves
        // whatever was there before, which is not this run's to delete.
        if (SUCCEEDED(hr))
            written_.push_back(path);
        return hr;
    }

    // Removal is best effort: a file that can't be deleted doesn't hide the export's own error,
    // and the rest are still tried. The list is emptied so that a second call has nothing to do.
    void deleteWrittenFiles()
    {
        for (const std::u16string& path : written_)
            (void)removeFile(path.c_str());
        written_.clear();
    }

    // Both are references to the caller's objects, so a run must not outlive them. runOrthoExport
    // keeps it as a local for this reason.
    const OrthoExportSetup& setup_;
    const AppServices& services_;
    IProgressReportCallback* progress_;
    std::vector<std::u16string> written_;
};

// One object serves two turns. With state_ 0, Invoke exports; with state_ 1, it shows the warning
// on the main queue, after having posted itself there.
class OrthoExportTask final : public ComObject<OrthoExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, OrthoExportSetup&& setup)
    {
        // Invoke and showWarning use the queues and the shell without testing them again, so both
        // are required here. The project and the stores are not checked at this point.
        if (!services.queues || !services.shell)
            return E_INVALIDARG;
        services_ = services;
        setup_ = std::move(setup);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        if (state_ == 1)
            return showWarning();
        // Holds a reference to the fetched sink for the length of the call, because sink itself is
        // a bare pointer. If no sink can be had, the export runs without progress.
        Holder<IProgressReportCallback> own;
        if (!sink && SUCCEEDED(services_.queues->getProgressSink(own.put())))
            sink = own.get();
        bool warn = false;
        const HRESULT hr = runOrthoExport(setup_, services_, sink, &warn);
        // The state must change before the post, as the main queue may invoke the task right away
        // and would otherwise start a second export. A post that fails loses the warning but
        // doesn't alter the export's result.
        if (SUCCEEDED(hr) && warn && setup_.interactive) {
            state_ = 1;
            (void)services_.queues->postMainTask(this);
        }
        return hr;
    }

private:
    // Missing texts fall back to empty strings, and without UI services no box appears. Neither
    // case is an error, since the export has already succeeded.
    HRESULT showWarning()
    {
        StringHolder title, text, button;
        (void)formatMessageById(title, kWarningTitle, 0);
        (void)formatMessageById(text, kWarningText, 0);
        (void)formatMessageById(button, kCloseLabel, 0);
        if (UiServices* ui = services_.shell->uiServices())
            (void)ui->showNoticeBox(stringText(title) ? stringText(title) : u"",
                                    stringText(text) ? stringText(text) : u"",
                                    stringText(button) ? stringText(button) : u"", 0, 0, 0);
        return S_OK;
    }

    AppServices services_;
    OrthoExportSetup setup_;
    std::int32_t state_ = 0;
};

// Returns the code it was given, so that the caller can report and return in one expression
// whether or not there is a sink.
HRESULT reportRegionFailure(IProgressReportCallback* progress, HRESULT code, std::uint32_t text, const char16_t* path)
{
    if (progress)
        (void)progress->ReportError(code, stringIdArgument(text), path);
    return code;
}

class RegionExportTask final : public ComObject<RegionExportTask, ITask> {
public:
    // The services run() dereferences are checked once here. The path is copied, so the caller's
    // buffer may go away before the task runs.
    HRESULT init(const AppServices& services, const char16_t* path)
    {
        if (!services.queues || !services.views || !services.components || !services.settings || !path)
            return E_INVALIDARG;
        services_ = services;
        path_ = path;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        Holder<IProgressReportCallback> own;
        if (!sink && SUCCEEDED(services_.queues->getProgressSink(own.put())))
            sink = own.get();
        // Every failure is told, with the reason where there is one.
        std::uint32_t message = kRegionExportFailedText;
        const HRESULT hr = run(message);
        return FAILED(hr) ? reportRegionFailure(sink, hr, message, path_.c_str()) : hr;
    }

private:
    // Gathers the box transform, the component frame and the coordinate system, builds the region
    // and writes it as the last step, so an earlier failure leaves the target file untouched. The
    // message is an in-out value: it keeps the general text unless a more exact reason is found.
    HRESULT run(std::uint32_t& message)
    {
        IRenderScene* scene = services_.views->renderScene();
        if (!scene || !hasSceneNode(scene, kRegionBoxPath) || !hasSceneNode(scene, kReconstructionPath))
            return E_FAIL;
        float local[16], parent[16], world[16];
        VM_RETURN_IF_FAILED(getSceneTransform(scene, kRegionBoxPath, local));
        VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionPath, parent));
        // Carries the box from the reconstruction node's space into the scene's. The order of the
        // arguments matters, as matrix products don't commute.
        multiplyNodeMatrices(local, parent, world);
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(services_.components->getCurrentComponentObject(component.put()));
        if (!component)
            return E_FAIL;
        const bool georeferenced = (component->getFlags() & kComponentGeoreferenced) != 0;
        // Absent user settings count as an undefined work system. That stops a georeferenced
        // component below but makes no difference to one that isn't.
        IPropertySet* settings = services_.settings->userSettings();
        const char16_t* definition = settings ? settings->GetString(u"CoordinateSystemWork", nullptr) : nullptr;
        const char16_t* name = settings ? settings->GetString(u"CoordinateSystemWorkType", nullptr) : nullptr;
        // A georeferenced region names its system; without one there is
        // nothing true to write.
        if (georeferenced && (!definition || !*definition)) {
            message = kRegionNoWorkSystemText;
            return E_INVALIDARG;
        }
        RegionComponentFrame frame{};
        VM_RETURN_IF_FAILED(componentFrameOf(component.get(), frame));
        Matrix4 box{};
        for (int e = 0; e < 16; ++e)
            box.m[e] = world[e];
        RegionParameters params{};
        VM_RETURN_IF_FAILED(resetRegionParameters(params));
        // A component without georeferencing passes "NONE" for both definition and name, even if a
        // work system is set. A georeferenced one with a definition but no stored name passes the
        // definition with "NONE" as the name.
        VM_RETURN_IF_FAILED(regionParametersFromBox(params, frame, box, georeferenced,
                                                    georeferenced ? definition : u"NONE",
                                                    georeferenced && name ? name : u"NONE"));
        Holder<IReconstructionRegion> region;
        VM_RETURN_IF_FAILED(buildRegion(params, region.put()));
        return exportReconstructionRegion(path_.c_str(), region.get());
    }

    AppServices services_;
    std::u16string path_;
};

} // namespace

// A null name gives an empty string. Characters are replaced one for one, so the length stays the
// same: "A/B\C" becomes "A_B_C".
std::u16string orthoFileNamePart(const char16_t* name)
{
    std::u16string out = name ? name : u"";
    for (char16_t& c : out)
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F)
            c = u'_';
    return out;
}

// Only the name is cleaned; the base path is used as given, since its separators are meant. The
// result ends in a full stop because callers append a bare extension such as "vmortho".
std::u16string orthoFileStem(const OrthoExportSetup& setup, const char16_t* name, std::uint32_t index,
                             std::uint32_t count)
{
    std::u16string stem = setup.basePath;
    if (count >= 2) {
        char digits[16];
        // Five digits are a minimum width, which keeps the files in order when sorted by name:
        // index 11 gives "00012". Larger numbers simply grow, and 16 characters hold the longest
        // 32-bit value.
        std::snprintf(digits, sizeof digits, "%05u", index + 1);
        for (const char* p = digits; *p; ++p)
            stem += static_cast<char16_t>(*p);
    }
    if (setup.appendName) {
        stem += u' ';
        stem += orthoFileNamePart(name);
    }
    stem += u'.';
    return stem;
}

std::string orthoWorldFileText(const double corner[6])
{
    double centre[6];
    // World files refer to the middle of the first pixel, half a column step and half a row step
    // from its corner. With steps (0.5, 0) and (0, -0.5), a corner at (100, 200) ends the file
    // with 100.2500000000 and 199.7500000000.
    orthoGeoTransformAtPixelCentre(corner, centre);
    std::string text;
    for (int k = 0; k < 6; ++k) {
        char line[64];
        // Adding zero turns a negative zero into zero.
        std::snprintf(line, sizeof line, "%0.10f\r\n", centre[k] + 0.0);
        text += line;
    }
    return text;
}

HRESULT writeOrthoWorldFile(std::uint32_t centreType, std::uint32_t axesType, const char16_t* path,
                            IOrthoProjection* projection)
{
    if (!path || !projection)
        return E_INVALIDARG;
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler.put()));
    double corner[6];
    VM_RETURN_IF_FAILED(getOrthoGeoTransform(sampler.get(), centreType, axesType, corner));
    // The text is complete before the file is opened, so a failure to get the transform leaves
    // nothing on disk.
    const std::string text = orthoWorldFileText(corner);
    return writeWholeFile(path, text.data(), text.size());
}

HRESULT writeOrthoParametersFile(const char16_t* path, IOrthoDocument* document)
{
    if (!path || !document)
        return E_INVALIDARG;
    Holder<IOrthoParameters> parameters;
    Holder<IReconstructionRegion> region;
    // Both records are fetched before the write starts, so a document lacking one of them fails
    // without creating a file.
    VM_RETURN_IF_FAILED(document->getExportSettings(parameters.put()));
    VM_RETURN_IF_FAILED(document->getRegionRecord(region.put()));
    if (!parameters || !region)
        return E_UNEXPECTED;
    // The two parts share one stream, and their order is the file's layout. An error from either
    // is handed back to the temporary-file writer as the result of the whole write.
    return writeFileThroughTemporary(path, [&](IStream* stream) {
        VM_RETURN_IF_FAILED(parameters->writeXml(stream));
        return region->save(stream);
    });
}

// Clears the output first. A project without a control point store yields an empty list and S_OK,
// so a pyramid can still be made. After an error the list may hold the points gathered so far and
// should not be used.
HRESULT collectOrthoPlacemarks(IProjectStores* stores, const OrthoExportItem& item, std::vector<OrthoPlacemark>& out)
{
    out.clear();
    if (!stores || !item.document || !item.component)
        return E_INVALIDARG;
    Holder<IControlPointStore> store;
    if (FAILED(stores->getControlPointStore(store.put())) || !store)
        return S_OK;
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(item.document->getOrthoProjection(projection.put()));
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection.get(), sampler.put()));
    Holder<ICoordinateSystem> target;
    VM_RETURN_IF_FAILED(projection->GetCoordinateSystem(target.put()));
    const SimilarityTransform* component = item.component->getSimilarity();
    SimilarityTransform own = SimilarityTransform::identity();
    VM_RETURN_IF_FAILED(projection->GetModelSimilarity(&own));
    if (!component)
        return E_UNEXPECTED;

    store->lock();
    // Releases the lock on every way out, including the early return inside the loop. It is
    // declared after the store's holder and so is destroyed first, which means the unlock happens
    // while the store is still referenced.
    struct Unlock {
        IControlPointStore* s;
        ~Unlock() { s->unlock(); }
    } unlock{store.get()};
    const std::uint32_t count = store->getControlPointCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        if (!point || (point->type != 1 && point->type != 2))
            continue;
        OrthoPlacemark mark{};
        const double* h = point->localPosition;
        // The position is homogeneous, and a zero fourth value marks a point without a place in
        // the model. Otherwise the first three are divided by it: (4, 8, 2, 2) stands for (2, 4,
        // 1).
        if (h[3] != 0.0) {
            // The component's frame back to the aligned frame, then into
            // the projection's, then into its coordinate system.
            const double p[3] = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
            const double d[3] = {p[0] - component->translation.x, p[1] - component->translation.y,
                                 p[2] - component->translation.z};
            double a[3];
            // Undoes the component's similarity: subtract the translation, multiply by the
            // transposed rotation (hence the swapped indices), divide by the scale, which must not
            // be zero. With no rotation, translation (10, 0, 0) and scale 2, the point (14, 2, 0)
            // becomes (2, 1, 0).
            for (int r = 0; r < 3; ++r)
                a[r] = (component->rotation(0, r) * d[0] + component->rotation(1, r) * d[1] +
                        component->rotation(2, r) * d[2]) /
                       component->scale;
            const double t[3] = {own.translation.x, own.translation.y, own.translation.z};
            double q[3];
            // Applies the projection's similarity forwards, with the indices in normal order.
            // Continuing the example, scale 3, no rotation and translation (1, 1, 1) turn (2, 1,
            // 0) into (7, 4, 1).
            for (int r = 0; r < 3; ++r)
                q[r] = own.scale * (own.rotation(r, 0) * a[0] + own.rotation(r, 1) * a[1] + own.rotation(r, 2) * a[2]) +
                       t[r];
            Vector3 source{};
            // A failure here ends the whole collection, whereas a point placed from its own
            // coordinates is merely skipped when its conversion fails.
            VM_RETURN_IF_FAILED(sampler->LocalToSource({q[0], q[1], q[2]}, &source));
            mark.position[0] = source.x;
            mark.position[1] = source.y;
            mark.position[2] = source.z;
        } else if (target) {
            // Never placed in the model: its own coordinates, through the
            // common frame.
            Holder<ICoordinateSystem> system;
            if (FAILED(store->getControlPointCoordinateSystem(i, system.put())) || !system)
                continue;
            // Works on a copy, because both conversions change the numbers in place and the stored
            // point must keep its own.
            double g[3] = {point->position[0], point->position[1], point->position[2]};
            if (FAILED(coordsys::storedPositionToCommon(system.get(), g)) ||
                FAILED(target->transformPointsFromCommon(1, g)))
                continue;
            std::memcpy(mark.position, g, sizeof g);
        } else {
            continue;
        }
        const char16_t* name = point->name ? stringText(point->name) : nullptr;
        if (name && *name) {
            mark.name = name;
        } else {
            char text[32];
            // The index is the one in the store, so skipped points leave gaps: if only entries 0
            // and 3 are nameless and kept, they become "point 0" and "point 3".
            std::snprintf(text, sizeof text, "point %u", i);
            mark.name = utf8ToUtf16(text);
        }
        if (mark.name.size() > 127)
            mark.name.resize(127);
        out.push_back(std::move(mark));
    }
    return S_OK;
}

// Format and size are checked before the encoder is called, so a refused image doesn't touch the
// target. A null path and a null source give different codes.
HRESULT writePlainOrthoImage(const GUID& container, const char16_t* path, IWICBitmapSource* source)
{
    if (!path)
        return E_INVALIDARG;
    if (!source)
        return E_FAIL;
    GUID format{};
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    if (format != GUID_WICPixelFormat32bppBGRA)
        return E_UNEXPECTED;
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // The limit is inclusive and applies to each side separately: 40000 by 40000 passes, 40001 by
    // 10 does not.
    if (width > kMaxPlainOrthoImageSide || height > kMaxPlainOrthoImageSide)
        return kOrthoImageTooLarge;
    // A single encoder option in the form WIC expects, a float between 0 and 1. The cast is needed
    // because the structure's name field isn't const; option and value live on the stack until the
    // encoder returns.
    PROPBAG2 option{};
    option.pstrName = const_cast<char16_t*>(u"ImageQuality");
    VARIANT value{};
    value.vt = VT_R4;
    value.fltVal = 0.9f;
    ImagingHelper helper;
    return helper.encodeImageToFile(path, source, container, nullptr, &option, &value);
}

HRESULT runOrthoExport(const OrthoExportSetup& setup, const AppServices& services, IProgressReportCallback* progress,
                       bool* warn)
{
    // Cleared before the run, as the loop only ever sets it. It can be true beside a failed
    // result, when a raster went out before a later step failed, so callers should test the result
    // first.
    if (warn)
        *warn = false;
    OrthoExportRun run(setup, services, progress);
    return run.run(warn);
}

// The set-up is taken by value and moved into the task, which therefore owns it and can run after
// the caller has returned.
HRESULT createOrthoExportTask(ITask** out, const AppServices& services, OrthoExportSetup setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, OrthoExportTask>(out, services, std::move(setup));
}

HRESULT createOrthoExportTaskFromRecord(ITask** out, const AppServices& services, IOrthoExportRecord* record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!record)
        return E_INVALIDARG;
    OrthoExportSetup setup;
    // The false argument makes the set-up non-interactive, so a batch run doesn't post the warning
    // box.
    VM_RETURN_IF_FAILED(setUpOrthoExportFromRecord(setup, *record->record(), false, services.components.get()));
    return createOrthoExportTask(out, services, std::move(setup));
}

HRESULT createRegionExportTask(ITask** out, const AppServices& services, const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Null paths and missing services are turned away by the task's init, before any scene access.
    return createObject<ITask, RegionExportTask>(out, services, path);
}

} // namespace vm
