// The overlay data, the placement of measurements, the ribbon commands and
// the measurement page of the input image page.
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vm {

namespace {

// One flag for the whole process, not one per page. It is created on the first call and starts as
// shown.
std::atomic<bool>& controlPointsDisplay()
{
    static std::atomic<bool> shown{true};
    return shown;
}

// Number of layers that can be enabled. updateCommandState reports a layer index of 4 or more as
// disabled, whatever availableLayers_ holds.
constexpr std::int32_t kAllLayers = 4;

void appendPair(std::vector<float>& out, double x, double y)
{
    out.push_back(static_cast<float>(x));
    out.push_back(static_cast<float>(y));
}

// A track whose tie point is valid (bit 0) and not removed (bit 2), seen
// often enough.
bool tiePointShown(const PageTrack& track, std::int32_t threshold)
{
    // The zero test stands apart from the threshold because a threshold of 0 or less would
    // otherwise let unobserved tracks through. Both counts are compared as signed 64-bit values,
    // so a negative threshold stays negative: with a threshold of 3, a count of 2 is dropped and a
    // count of 3 passes.
    return (track.pointFlags & 0x1u) && !(track.pointFlags & 0x4u) && track.observationCount != 0 &&
           static_cast<std::int64_t>(track.observationCount) >= threshold && track.observed;
}

// The projection of `point`, or the measured position when the point lies
// behind the camera (a mirrored projection would draw a line across the
// image).
void projectOrKeep(const PageProjector& project, const double point[4], float* x, float* y)
{
    // The caller has already stored the measured position in x and y, so each early return here
    // keeps that position.
    if (!project)
        return;
    double out[3] = {0.0, 0.0, 0.0};
    project(point, out);
    // Written as a negated "greater than" so that a depth of NaN is turned away together with zero
    // and negative depths.
    if (!(out[2] > 0.0) || !std::isfinite(out[0]) || !std::isfinite(out[1]))
        return;
    *x = static_cast<float>(out[0]);
    *y = static_cast<float>(out[1]);
}

} // namespace

bool controlPointsDisplayed() { return controlPointsDisplay().load(); }
// Only the flag changes here. Cached lines stay, nothing is repainted, and the next drawOverlays
// picks the new value up.
void setControlPointsDisplayed(bool shown) { controlPointsDisplay().store(shown); }

// --- Overlay data ---

void InputImagePage::clearControlPointLines()
{
    // The array and its count are reset together, because drawOverlays derives the block offsets
    // from the count.
    controlPointLines_.clear();
    controlPointCount_ = 0;
}

// Emptiness is what makes updateOverlayData load again, so this must run whenever a setting
// changes which points belong in the arrays.
void InputImagePage::clearOverlayData()
{
    pointPositions_.clear();
    featureCount_ = 0;
    projections_.clear();
    clearControlPointLines();
}

// Fills whichever arrays the current settings need and are still empty. pointPositions_ holds the
// features first and the observations after them, with featureCount_ marking the border.
// projections_ holds one pair for each tie point taken from a track, in the same order as those
// observations.
void InputImagePage::updateOverlayData()
{
    const bool residuals = settings_.overlayFlags & kOverlayResiduals;
    const bool controlPoints = residuals && controlPointsDisplayed();
    // Empty stands for "not loaded", so an input that yields no points is read again at the next
    // draw.
    const bool wantPoints = pointPositions_.empty();
    const bool wantProjections = residuals && projections_.empty();
    const bool wantLines = controlPoints && controlPointLines_.empty();
    if (!wantPoints && !wantProjections && !wantLines)
        return;
    // Reset before the read, so that a failed read or an unregistered input leaves the page marked
    // as unregistered.
    registered_ = false;
    cameraFlags_ = 0;
    PageOverlaySource source;
    if (inputIndex_ < 0 || FAILED(host_->readOverlaySource(inputIndex_, &source)) || !source.registered)
        return;
    registered_ = true;
    cameraFlags_ = source.cameraFlags;
    const std::int32_t threshold = settings_.trackLengthThreshold;
    // Both arrays are rebuilt even when only one is missing. Projection i is drawn to observation
    // i, and filling them in a single pass keeps the two in step.
    if (wantPoints || wantProjections) {
        pointPositions_.clear();
        projections_.clear();
        // Counted in x, y pairs; an odd trailing value is dropped, so 5 floats give 2 points and 4
        // copied values.
        const std::size_t features = source.features.size() / 2;
        pointPositions_.assign(source.features.begin(), source.features.begin() + 2 * features);
        featureCount_ = static_cast<std::uint32_t>(features);
        // Without a point store the input's own observations take the place of the tracks. They
        // get no projections, so no residual lines are drawn for them.
        if (!source.hasPointStore) {
            const std::size_t own = source.ownObservations.size() / 2;
            pointPositions_.insert(pointPositions_.end(), source.ownObservations.begin(),
                                   source.ownObservations.begin() + 2 * own);
        }
        for (const PageTrack& track : source.tracks) {
            if (!source.hasPointStore || !tiePointShown(track, threshold))
                continue;
            appendPair(pointPositions_, track.x, track.y);
            if (!residuals)
                continue;
            // Without a projector a (0, 0) pair is still appended, which keeps later projections
            // at the index of their own observation.
            double out[3] = {0.0, 0.0, 0.0};
            if (source.project)
                source.project(track.point, out);
            appendPair(projections_, out[0], out[1]);
        }
    }
    if (!wantLines)
        return;
    std::vector<PageControlPoint> measurements;
    if (FAILED(host_->readControlPoints(inputIndex_, &measurements)))
        return;
    const std::size_t n = measurements.size();
    controlPointCount_ = static_cast<std::uint32_t>(n);
    // Three blocks of n points, two floats each: block 0 the projected position, block 1 the
    // measurement, block 2 the projected reference. With n = 2 there are 12 floats, and point 1 of
    // block 2 starts at 2 * (2 * 2 + 1) = 10.
    controlPointLines_.assign(6 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const PageControlPoint& point = measurements[i];
        // Every block starts out as the measured position, so a point without a position or
        // reference, or with an unusable projection, gives a line of zero length instead of one to
        // the origin.
        for (std::size_t block = 0; block < 3; ++block) {
            controlPointLines_[2 * (block * n + i)] = point.x;
            controlPointLines_[2 * (block * n + i) + 1] = point.y;
        }
        if (point.hasPosition)
            projectOrKeep(source.project, point.position, &controlPointLines_[2 * i], &controlPointLines_[2 * i + 1]);
        if (point.hasReference)
            projectOrKeep(source.project, point.reference, &controlPointLines_[2 * (2 * n + i)],
                          &controlPointLines_[2 * (2 * n + i) + 1]);
    }
}

HRESULT InputImagePage::drawOverlays(ImagePageView* /*view*/, void* context)
{
    // The value 1 is S_FALSE: a success code that says nothing was drawn.
    if (inputIndex_ < 0)
        return 1;
    ImagePageSource input;
    VM_RETURN_IF_FAILED(readSource(&input));
    auto* canvas = static_cast<PageOverlayCanvas*>(context);
    const std::int32_t flags = settings_.overlayFlags;
    if (!canvas || !(flags & (kOverlayTiePoints | kOverlayResiduals)))
        return S_OK;
    updateOverlayData();
    const std::size_t points = pointPositions_.size() / 2;
    // The counts are unsigned, so the comparison guards the subtraction from wrapping round. With
    // 25 points and 10 features, 15 observations remain, starting at float 20.
    const std::size_t observations = points > featureCount_ ? points - featureCount_ : 0;
    const float* observed = pointPositions_.data() + 2 * static_cast<std::size_t>(featureCount_);
    if (flags & kOverlayResiduals) {
        // projections_ may be shorter than the observations, as it is for an input's own
        // observations; the smaller count keeps both reads inside their arrays.
        const std::size_t lines = std::min(observations, projections_.size() / 2);
        if (lines)
            canvas->drawSegments(projections_.data(), observed, lines, kResidualColours);
        const std::size_t n = controlPointCount_;
        // The display flag is tested again here because lines loaded earlier stay cached after the
        // flag is switched off.
        if (controlPointsDisplayed() && n && controlPointLines_.size() >= 6 * n) {
            const float* lines0 = controlPointLines_.data();
            // The first call joins blocks 0 and 1, the second blocks 1 and 2, so both lines of a
            // control point meet at its measured position.
            canvas->drawSegments(lines0 + 2 * n, lines0, n, kResidualColours);
            canvas->drawSegments(lines0 + 4 * n, lines0 + 2 * n, n, kReferenceColours);
        }
    }
    // Features need the tie point overlay on and their own hide bit off; the observations below
    // ignore the hide bit.
    if ((flags & kOverlayTiePoints) && !(flags & kOverlayHideFeatures) && featureCount_)
        canvas->drawPoints(pointPositions_.data(), featureCount_, kFeatureColour);
    if ((flags & kOverlayTiePoints) && observations)
        canvas->drawPoints(observed, observations, kTiePointColour);
    return S_OK;
}

// --- Placement ---

bool InputImagePage::canPlaceMeasurement(IUnknown* owner)
{
    std::int32_t point = -1;
    // A proposed or absent measurement can be placed; one that is already stored cannot.
    // placeMeasurement does not repeat this test, so callers ask here first.
    return host_->selectedControlPoint(owner, &point) &&
           host_->measurementKind(point, inputIndex_) != PageMeasurementKind::Stored;
}

HRESULT InputImagePage::placeMeasurement(ImagePageView* view, IUnknown* owner)
{
    std::int32_t point = -1;
    if (!host_->selectedControlPoint(owner, &point))
        return E_UNEXPECTED;
    const PageMeasurementKind kind = host_->measurementKind(point, inputIndex_);
    double x = 0.0;
    double y = 0.0;
    // The cursor is read before anything is sent to the host, so a cursor outside the view changes
    // nothing.
    if (!view || !view->cursorInImage(&x, &y))
        return E_FAIL;
    // A click beside the picture places the measurement on its border.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    (void)imageSize(&width, &height);
    // Image coordinates have their origin at the picture's centre and are measured in units of its
    // longer side. A 4000 x 3000 picture spans -0.5 to 0.5 across and -0.375 to 0.375 down, so a
    // click at y = 0.45 lands on 0.375. When the size is unknown, both halves fall back to 0.5.
    const double longer = static_cast<double>(std::max(width, height));
    const double halfWidth = longer > 0.0 ? 0.5 * width / longer : 0.5;
    const double halfHeight = longer > 0.0 ? 0.5 * height / longer : 0.5;
    x = std::clamp(x, -halfWidth, halfWidth);
    y = std::clamp(y, -halfHeight, halfHeight);
    // A proposed measurement is confirmed at the clicked position; any other kind is posted as a
    // new record below.
    if (kind == PageMeasurementKind::Proposed)
        return host_->confirmProposedMeasurement(point, inputIndex_, static_cast<float>(x), static_cast<float>(y));
    // The sign is tested first, because a negative index cast to unsigned would turn into a huge
    // one.
    if (inputIndex_ < 0 || static_cast<std::uint32_t>(inputIndex_) >= host_->inputCount())
        return S_FALSE;
    ImageMeasurementRecord record;
    record.x = static_cast<float>(x);
    record.y = static_cast<float>(y);
    return host_->postMeasurement(inputIndex_, point, record);
}

// --- Ribbon ---

std::int32_t InputImagePage::storedRotation()
{
    ImagePageSource source;
    return SUCCEEDED(readSource(&source)) ? quarterTurnsOf(source.stateFlags, source.orientation) : 0;
}

// Returns whether the command belongs to the page. The two flags are only ever set to true, so the
// caller must clear them beforehand; a null pointer is redirected to a local.
bool InputImagePage::onRibbonCommand(std::uint32_t id, std::int32_t value, bool* redrawAll, bool* changed)
{
    bool ignoredRedraw = false;
    bool ignoredChange = false;
    if (!redrawAll)
        redrawAll = &ignoredRedraw;
    if (!changed)
        changed = &ignoredChange;
    namespace C = ImagePageCommand;
    if (id == C::TrackLength) {
        // The threshold decides which tracks become tie points, so the cached arrays no longer
        // match and are dropped.
        settings_.trackLengthThreshold = value;
        clearOverlayData();
        *changed = true;
        return true;
    }
    if (id == C::Rotation) {
        // Masking keeps the quarter turns within 0 to 3: 5 becomes 1 and -1 becomes 3. The page
        // adopts the turn even when the host fails to store it.
        if (inputIndex_ >= 0)
            (void)host_->storeRotation(inputIndex_, value & 3);
        settings_.rotation = value & 3;
        // The cast selects the settings interface within this object, so the event carries a
        // pointer to that base and not to the page's start.
        host_->broadcastAppEvent(kPageEventRotationChanged, static_cast<IImagePageSettings*>(this));
        *redrawAll = true;
        *changed = true;
        return true;
    }
    if (id >= C::LayerImage && id <= C::LayerDepth) {
        const std::int32_t layer = static_cast<std::int32_t>(id - C::LayerImage);
        // Choosing the layer already shown is handled but reports no change, which spares a
        // rebuild.
        if (layer != settings_.layer) {
            settings_.layer = layer;
            *redrawAll = true;
            *changed = true;
        }
        return true;
    }
    if (id == C::LensDistortion) {
        // One switch for every view: the others show the grid too.
        setLensDistortionShown(!lensDistortionShown());
        host_->repaintImageViews();
        *changed = true;
        return true;
    }
    if (id >= C::TiePoints && id <= C::OverlayLast) {
        // The command's distance from TiePoints is its bit number, so the third command toggles 1
        // << 2 = 4. updateCommandState reads the bits back by the same rule, so the ids and flags
        // must keep the same order.
        settings_.overlayFlags ^= 1 << (id - C::TiePoints);
        *changed = true;
        return true;
    }
    return false;
}

bool InputImagePage::updateCommandState(std::uint32_t id, CommandState* state)
{
    CommandState ignored;
    if (!state)
        state = &ignored;
    namespace C = ImagePageCommand;
    if (id >= C::LayerImage && id <= C::LayerDepth) {
        (void)loadState();
        const std::int32_t layer = static_cast<std::int32_t>(id - C::LayerImage);
        state->checked = layer == settings_.layer;
        // Bit n of availableLayers_ stands for layer n: a value of 5 enables layers 0 and 2.
        // loadState runs before the mask is read.
        state->enabled = layer < kAllLayers && ((availableLayers_ >> layer) & 1);
        return true;
    }
    if (id == C::LensDistortion) {
        state->checked = lensDistortionShown();
        state->enabled = true;
        return true;
    }
    if (id >= C::TiePoints && id <= C::OverlayLast) {
        state->checked = (settings_.overlayFlags >> (id - C::TiePoints)) & 1;
        state->enabled = true;
        return true;
    }
    if (id == C::TrackLength || id == C::Rotation) {
        state->enabled = true;
        return true;
    }
    return false;
}

HRESULT InputImagePage::adoptSettings(IUnknown* source)
{
    if (!source)
        return 1;
    Holder<IImagePageSettings> other;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(other));
    // A source that offers no settings leaves this page's own in place and still counts as
    // success.
    if (const ImagePageSettings* settings = other->pageSettings())
        settings_ = *settings;
    return S_OK;
}

// --- Measurement page ---

HRESULT MeasurementImagePage::QueryInterface(const IID& iid, void** out)
{
    // Only the interface added by this class is answered here; all others go to the base object.
    if (iid != IMeasurementImagePage::IID_)
        return PageObject::QueryInterface(iid, out);
    if (!out)
        return E_POINTER;
    *out = static_cast<IMeasurementImagePage*>(this);
    AddRef();
    return S_OK;
}

HRESULT MeasurementImagePage::attach(IUnknown* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<IIdSetViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(context));
    Holder<ISelectionSet> set;
    Holder<IMeasurementSet> measurements;
    MeasurementSetIterator it;
    // The set must hold exactly one measurement: first is the input index, second the control
    // point id. Both are kept as signed 32-bit values in which a negative means none, so ids above
    // 0x7FFFFFFF are refused.
    if (FAILED(context->getIdSet(set.put())) || !set || FAILED(set.queryTo(measurements)) || !measurements ||
        measurements->count() != 1 || !measurements->begin(it).node || it.node->value.first > 0x7FFFFFFFu ||
        it.node->value.second > 0x7FFFFFFFu)
        return E_FAIL;
    // The id is stored only after the input was accepted, so a failed attach leaves the previous
    // control point id alone.
    VM_RETURN_IF_FAILED(setInput(static_cast<std::int32_t>(it.node->value.first)));
    controlPointId_ = static_cast<std::int32_t>(it.node->value.second);
    return S_OK;
}

HRESULT MeasurementImagePage::createViewContext(IViewContext** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const std::int32_t image = inputIndex();
    // The control point or its measurement may have been removed since attach, so both are looked
    // up again.
    if (image < 0 || controlPointId_ < 0 || !host_->hasControlPoint(controlPointId_) ||
        host_->measurementKind(controlPointId_, image) == PageMeasurementKind::None)
        return E_FAIL;
    return host_->createMeasurementViewContext(image, controlPointId_, host_->measurementTag(controlPointId_, image),
                                               out);
}

HRESULT MeasurementImagePage::onAppEvent(ImagePageView* view, std::uint32_t code, void* data)
{
    bool gone = false;
    // The type behind data depends on the code: a plain id for a removed control point, a
    // MeasurementEvent for a removed measurement. A removed measurement must match both the point
    // and this input.
    if (code == kAppEventControlPointRemoved && data)
        gone = *static_cast<const std::int32_t*>(data) == controlPointId_;
    if (code == kAppEventMeasurementRemoved && data) {
        const auto* event = static_cast<const MeasurementEvent*>(data);
        gone = static_cast<std::int32_t>(event->pointId) == controlPointId_ &&
               static_cast<std::int32_t>(event->imageId) == inputIndex();
    }
    if (!gone)
        return InputImagePage::onAppEvent(view, code, data);
    if (!view)
        return S_OK;
    // The measurement is gone: the view shows the plain input instead.
    const std::int32_t slot = view->editorSlot();
    // A view that follows an editor slot is switched through the host; any other view is given a
    // new context directly.
    if (slot >= 0)
        return host_->switchEditorSlot(inputIndex(), slot);
    Holder<IViewContext> context;
    // On failure the view is handed a null context rather than a half-made one.
    if (FAILED(host_->createInputViewContext(inputIndex(), context.put())))
        context.reset();
    view->showViewContext(context.get());
    return S_OK;
}

HRESULT createMeasurementImagePage(IPanelContent** out, std::shared_ptr<InputImagePageHost> host, IUnknown* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPanelContent> page;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<IPanelContent, MeasurementImagePage>(page.put(), std::move(host))));
    Holder<IImageViewContent> content;
    VM_RETURN_IF_FAILED(page.queryTo(content));
    // The page is handed out only once it is attached; until then the holder releases it on every
    // early return.
    VM_RETURN_IF_FAILED(content->attach(owner));
    *out = page.detach();
    return S_OK;
}

} // namespace vm
