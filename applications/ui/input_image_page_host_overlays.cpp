// What the application's page host reads for the overlays and writes for
// the placement and the rotation: the current component's camera and tie
// points, the control-point store, and the main queue's commands.
#include "applications/app/context/member_interfaces.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/ui/command_posters.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/input_view_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vm {

namespace {

// Clears *out before anything can fail. Callers test the pointer as well as the result before
// using the component.
HRESULT currentComponent(const AppServices& services, IComponent** out)
{
    *out = nullptr;
    Holder<IComponentEntry> entry;
    if (!services.components || FAILED(services.components->getCurrentComponent(entry.put())) || !entry)
        return E_FAIL;
    return entry->getComponent(out);
}

// The camera of input `index` in the component, or -1.
std::int32_t cameraOfInput(IComponent* component, std::int32_t index, CameraRecord* camera)
{
    // *camera is the scratch record for each read, so it belongs to the input only when the result
    // is not negative; after -1 it may hold some other camera. The upper bound on i keeps the
    // returned index within the signed range, leaving -1 free to mean no match.
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t i = 0; i < count && i <= 0x7FFFFFFFu; ++i)
        if (SUCCEEDED(component->getCamera(i, camera)) && camera->inputIndex == static_cast<std::uint32_t>(index))
            return static_cast<std::int32_t>(i);
    return -1;
}

// This camera's observation of the track, searched from the last one.
bool observationOf(const TrackPoint& point, std::uint32_t camera, PageTrack* out)
{
    if (!point.observations)
        return false;
    // The test comes before the decrement, so a count of 3 visits 2, 1, 0 and a count of 0 visits
    // nothing, without the unsigned index running below zero. If a track holds two observations of
    // one camera, the later one is taken. *out is written only on a match.
    for (std::uint32_t k = point.observationCount; k-- > 0;) {
        const PointObservation& observation = point.observations[k];
        if (observation.cameraIndex == camera) {
            out->x = observation.x;
            out->y = observation.y;
            return true;
        }
    }
    return false;
}

// The input's detected feature positions in memory, sorted by y, then x.
std::vector<float> detectedFeatures(ISfmPipeline* frontEnd, std::int32_t index)
{
    // Each failure below returns this empty list, so a caller cannot tell an input without
    // features from one whose features are not available.
    std::vector<float> out;
    Holder<ISfmInput> input;
    Holder<IFeatureArray> positions;
    if (!frontEnd || index < 0 || static_cast<std::uint32_t>(index) >= frontEnd->getInputCount() ||
        FAILED(frontEnd->getInput(static_cast<std::uint32_t>(index), input.put())) || !input ||
        FAILED(input->getFeatureArray(kFeaturePositions, positions.put())) || !positions)
        return out;
    // The element size is the stride through the raw bytes and may exceed the two floats needed
    // here. With 16-byte elements, feature 2 starts at byte 32.
    const std::uint32_t size = positions->getElementSize();
    const auto* data = static_cast<const unsigned char*>(positions->getData());
    if (!data || size < 2 * sizeof(float))
        return out;
    std::vector<FeaturePosition> points(positions->getCount());
    // Copied rather than read through a cast pointer, because a byte buffer with a free stride
    // promises no alignment. The copy also lets the sort below leave the input's own array in its
    // order.
    for (std::size_t i = 0; i < points.size(); ++i)
        std::memcpy(&points[i], data + i * size, sizeof(FeaturePosition));
    sortFeaturePositions(points.data(), points.size());
    // The result is flat, x before y: feature i sits at 2i and 2i + 1, so 3 features give 6
    // floats.
    out.reserve(2 * points.size());
    for (const FeaturePosition& p : points) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

// The store's index of the point with `pointId`, or -1.
std::int32_t pointIndexOf(IControlPointStore* store, std::int32_t pointId)
{
    // An id and an index are different numbers: callers name points by id, while measurements
    // refer to them by index. A negative id is answered here without asking the store.
    return store && pointId >= 0 ? store->findControlPointById(pointId) : -1;
}

// The point's measurement in the image of the kind, or null.
const ImageMeasurement* measurementOf(IControlPointStore* store, std::int32_t pointIndex, std::int32_t image,
                                      bool suggested)
{
    // A point index of -1 from pointIndexOf ends here, so callers can chain the two without a test
    // in between.
    if (!store || pointIndex < 0 || image < 0)
        return nullptr;
    std::uint32_t count = 0;
    // The flag selects one of two lists, the suggested measurements or the placed ones. The result
    // points into the store's list rather than to a copy, so read it before doing anything that
    // changes the store.
    const ImageMeasurement* list = store->getImageMeasurements(static_cast<std::uint32_t>(image), &count, suggested);
    for (std::uint32_t i = 0; list && i < count; ++i)
        if (list[i].controlPoint == pointIndex)
            return &list[i];
    return nullptr;
}

// The point's 3-D position as the store last placed it, when valid.
bool triangulatedPosition(const ControlPoint& record, double out[4])
{
    // The position is homogeneous, and a fourth component of zero marks one that cannot be used as
    // a point. *out is left alone in that case; otherwise all components are copied without
    // dividing by the fourth.
    if (!record.measurements || record.measurements->position[3] == 0.0)
        return false;
    std::copy(std::begin(record.measurements->position), std::end(record.measurements->position), out);
    return true;
}

} // namespace

bool controlPointReferencePosition(const ControlPoint& point, ICoordinateSystem* system, const double* origin,
                                   const double* geoRotation, double out[4])
{
    if (point.type == kControlPointTie)
        return false;
    // The conversion works in place, so it gets a copy and the stored point stays as it is.
    double p[3] = {point.position[0], point.position[1], point.position[2]};
    if (system && FAILED(coordsys::storedPositionToCommon(system, p)))
        return false;
    // Catches NaN and infinity, whether they were stored that way or came out of the conversion.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return false;
    // The origin is taken off before the turn, because the rotation applies to offsets from it.
    // With origin (100, 200, 0), position (103, 204, 0) gives the offset (3, 4, 0), and rotation
    // rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) make it (4, -3, 0). A null origin subtracts zero.
    const double d[3] = {p[0] - (origin ? origin[0] : 0.0), p[1] - (origin ? origin[1] : 0.0),
                         p[2] - (origin ? origin[2] : 0.0)};
    for (int r = 0; r < 3; ++r)
        out[r] = geoRotation ? geoRotation[3 * r] * d[0] + geoRotation[3 * r + 1] * d[1] + geoRotation[3 * r + 2] * d[2]
                             : d[r];
    out[3] = 1.0;
    return true;
}

HRESULT AppInputImagePageHost::readOverlaySource(std::int32_t index, PageOverlaySource* out)
{
    if (!out)
        return E_POINTER;
    *out = {};
    Holder<IComponent> component;
    if (index < 0 || FAILED(currentComponent(services_, component.put())) || !component)
        return E_FAIL;
    // Shared because the projection function stored in *out below goes on using the record after
    // this method has returned.
    auto camera = std::make_shared<CameraRecord>();
    const std::int32_t cameraIndex = cameraOfInput(component.get(), index, camera.get());
    // S_FALSE counts as success: the input exists for the page but has no camera in this
    // component. *out stays cleared, so callers must look at `registered` and not only at
    // SUCCEEDED.
    if (cameraIndex < 0)
        return S_FALSE;
    out->registered = true;
    out->cameraFlags = camera->cameraFlags;
    out->features = detectedFeatures(services_.stores ? services_.stores->sfmPipeline() : nullptr, index);
    // The function captures its own holder of the projector and a share of the camera record, so
    // it does not lean on this method's locals. Without a projector `project` stays empty and has
    // to be tested before it is called.
    if (ICameraModelProjector* projector = component->getCameraModelObject()) {
        Holder<ICameraModelProjector> kept(projector);
        out->project = [kept, camera](const double point[4], double result[3]) {
            kept->ProjectWorldPoint(*camera, point, result);
        };
    }
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    // Without a point array there are no tracks to show, so this camera's own observations are
    // gathered instead, as flat x, y pairs. The result is still S_OK, and `hasPointStore` tells
    // the two cases apart.
    if (FAILED(component->getPoints(&points, &count)) || !points || count < 0) {
        out->hasPointStore = false;
        PointObservation* observations = nullptr;
        std::int32_t observationCount = 0;
        if (SUCCEEDED(component->getObservations(&observations, &observationCount)) && observations)
            for (std::int32_t i = 0; i < observationCount; ++i)
                if (observations[i].cameraIndex == static_cast<std::uint32_t>(cameraIndex)) {
                    out->ownObservations.push_back(observations[i].x);
                    out->ownObservations.push_back(observations[i].y);
                }
        return S_OK;
    }
    out->tracks.reserve(static_cast<std::size_t>(count));
    // Every point becomes a track, seen by this camera or not, so tracks[i] matches points[i]. The
    // x and y of a track come from an observation only where `observed` is true.
    for (std::int32_t i = 0; i < count; ++i) {
        const TrackPoint& point = points[i];
        PageTrack track;
        track.pointFlags = point.pointFlags;
        track.observationCount = point.observationCount;
        track.observed = observationOf(point, static_cast<std::uint32_t>(cameraIndex), &track);
        std::copy(std::begin(point.position), std::end(point.position), track.point);
        out->tracks.push_back(track);
    }
    return S_OK;
}

HRESULT AppInputImagePageHost::readControlPoints(std::int32_t index, std::vector<PageControlPoint>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    IControlPointStore* store = services_.stores ? services_.stores->controlPointStore() : nullptr;
    if (!store || index < 0)
        return E_FAIL;
    // The defined positions are drawn in the current component's frame;
    // without a component there is none to draw them in.
    Holder<IComponent> component;
    // A failure is turned into a null holder, so the single test for null below covers each case
    // without a component. The measurements are then still listed, only without their defined
    // positions.
    if (FAILED(currentComponent(services_, component.put())))
        component.reset();
    // Both pointers come from the component, whose holder stays in scope for the whole loop that
    // reads them.
    const double* origin = component ? component->getOrigin() : nullptr;
    const double* geoRotation = component ? component->getGeoRotation() : nullptr;
    std::uint32_t count = 0;
    // Asks for the placed measurements; proposed ones are not part of this list.
    const ImageMeasurement* list = store->getImageMeasurements(static_cast<std::uint32_t>(index), &count, false);
    for (std::uint32_t i = 0; list && i < count; ++i) {
        PageControlPoint point;
        point.x = list[i].x;
        point.y = list[i].y;
        // The measurement names its point by index. When the index is negative or the store has no
        // record for it, the entry is still added with its image position alone.
        const std::int32_t at = list[i].controlPoint;
        const ControlPoint* record = at >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(at)) : nullptr;
        if (record) {
            // The two positions are independent: a tie point may have a triangulated position but
            // never a reference one, and a control point not yet triangulated can have only the
            // reference.
            point.hasPosition = triangulatedPosition(*record, point.position);
            Holder<ICoordinateSystem> system;
            // Without a system the stored coordinates are used unconverted, so a failed lookup
            // must not leave anything in the holder.
            if (FAILED(store->getControlPointCoordinateSystem(static_cast<std::uint32_t>(at), system.put())))
                system.reset();
            point.hasReference = component && controlPointReferencePosition(*record, system.get(), origin, geoRotation,
                                                                            point.reference);
        }
        out->push_back(point);
    }
    return S_OK;
}

std::uint32_t AppInputImagePageHost::inputCount()
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    return frontEnd ? frontEnd->getInputCount() : 0;
}

bool AppInputImagePageHost::selectedControlPoint(IUnknown* owner, std::int32_t* pointId)
{
    // The owner hands its selection out as a drag does; its control-point
    // member must hold exactly one point.
    Holder<IDragObject> drag;
    Holder<IObjectSelection> selection;
    Holder<IControlPointSet> points;
    IdSetIterator it;
    // The order matters, since each test relies on the pointer obtained by the one before it.
    // begin() also sets the iterator read after the condition, and a key above 0x7FFFFFFF is
    // refused because it would not fit the signed id. *pointId is written only on success.
    if (!owner || !pointId || FAILED(Holder<IUnknown>(owner).queryTo(drag)) || !drag ||
        FAILED(drag->getDraggedSelection(selection.put())) || !selection ||
        FAILED(selection->QueryMember(IControlPointSet::IID_, reinterpret_cast<void**>(points.put()))) || !points ||
        points->count() != 1 || !points->begin(it).node || it.node->key > 0x7FFFFFFFu)
        return false;
    *pointId = static_cast<std::int32_t>(it.node->key);
    return true;
}

PageMeasurementKind AppInputImagePageHost::measurementKind(std::int32_t pointId, std::int32_t image)
{
    IControlPointStore* store = services_.stores ? services_.stores->controlPointStore() : nullptr;
    const std::int32_t point = pointIndexOf(store, pointId);
    // A placed measurement takes precedence, so a point with both kinds in one image is reported
    // as Stored. An unknown point has index -1, finds neither and gives None.
    if (measurementOf(store, point, image, false))
        return PageMeasurementKind::Stored;
    return measurementOf(store, point, image, true) ? PageMeasurementKind::Proposed : PageMeasurementKind::None;
}

std::uint32_t AppInputImagePageHost::measurementTag(std::int32_t pointId, std::int32_t image)
{
    IControlPointStore* store = services_.stores ? services_.stores->controlPointStore() : nullptr;
    const std::int32_t point = pointIndexOf(store, pointId);
    // Looks in the same order as measurementKind, so the tag belongs to the measurement whose kind
    // is reported there. With neither kind present the tag is 0.
    const ImageMeasurement* measurement = measurementOf(store, point, image, false);
    if (!measurement)
        measurement = measurementOf(store, point, image, true);
    return measurement ? static_cast<std::uint32_t>(measurement->id) : 0;
}

bool AppInputImagePageHost::hasControlPoint(std::int32_t pointId)
{
    IControlPointStore* store = services_.stores ? services_.stores->controlPointStore() : nullptr;
    return pointIndexOf(store, pointId) >= 0;
}

HRESULT AppInputImagePageHost::confirmProposedMeasurement(std::int32_t pointId, std::int32_t image, float x, float y)
{
    // The command takes an unsigned image index, so a negative one is refused before the cast.
    if (image < 0)
        return E_INVALIDARG;
    return submitValidateSuggestionCommand(services_, pointId, static_cast<std::uint32_t>(image), 0xFFFFFFFFu, x, y);
}

HRESULT AppInputImagePageHost::postMeasurement(std::int32_t image, std::int32_t pointId,
                                               const ImageMeasurementRecord& record)
{
    if (image < 0)
        return E_INVALIDARG;
    // Value-initialised, so members that the page's record does not supply go out as zero.
    ImageMeasurement measurement{};
    measurement.x = record.x;
    measurement.y = record.y;
    measurement.extra[0] = record.weight[0];
    measurement.extra[1] = record.weight[1];
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    // The bits are carried over unchanged, not converted: 1.0 as a float has the bits 0x3F800000,
    // and a numeric conversion to an integer would deliver 1 instead. The assertion above
    // guarantees that the sizes match.
    std::memcpy(&measurement.extraWord, &record.extra, sizeof(float));
    measurement.controlPoint = record.point;
    measurement.id = record.id;
    return postAddMeasurement(services_, static_cast<std::uint32_t>(image), &measurement, pointId);
}

HRESULT AppInputImagePageHost::storeRotation(std::int32_t index, std::int32_t turns)
{
    if (index < 0)
        return E_INVALIDARG;
    Holder<ICameraSet> inputs;
    const std::uint32_t id = static_cast<std::uint32_t>(index);
    // The edit command works on a set of inputs, so the single index is wrapped into a set of one.
    VM_RETURN_IF_FAILED(createIdSetFrom(inputs.put(), 1, &id));
    PropertyValue value;
    VM_RETURN_IF_FAILED(value.setInt32(turns));
    // The rotation is not written here but travels as an integer property in the command, so a
    // success does not mean that the input already shows the new value.
    return postEditSfmInputCommand(services_, inputs.get(), input_property::kRotation, value, nullptr);
}

HRESULT AppInputImagePageHost::createMeasurementViewContext(std::int32_t image, std::int32_t pointId, std::uint32_t tag,
                                                            IViewContext** out)
{
    if (image < 0 || pointId < 0)
        return E_INVALIDARG;
    // The qualification is needed: inside the class the plain name finds this method first, which
    // hides the free function of the same name.
    return vm::createMeasurementViewContext(out, static_cast<std::uint32_t>(image), static_cast<std::uint32_t>(pointId),
                                            tag);
}

} // namespace vm
