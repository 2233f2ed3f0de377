// The page of a 2-D image view: the object that tells the view which
// picture of an input to show (the image, a laser scan's intensity map, or
// the image with its mask at half brightness outside), at which quarter
// turn, what caption to print under it and where the keys move it. A
// `FileImagePage` does the same for an image file that is not an input,
// named by a `FileItem` view context.
//
// The page reads the project and the image loader through
// `InputImagePageHost`, and asks the view that shows it to re-fit, redraw
// or update its ribbon through `ImagePageView`; the caption is drawn
// through `CaptionCanvas`. All three are small seams, so that the page runs
// headless in tests and the frame hands the real ones.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/source_view_2d.h"
#include "applications/ui/views2d/tiled_image.h"
#include "applications/ui/views2d/tiled_image_renderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// Layers of an input and their bits in `availableLayers`.
enum ImagePageLayer : std::int32_t {
    kPageLayerImage = 0,
    kPageLayerIntensity = 1,
    kPageLayerMask = 2,
    kPageLayerDepth = 3,
};

// Bits of an input's 16-bit state word that the page reads, beside
// kInputDisabled.
inline constexpr std::uint32_t kInputNoTexturing = 0x200;
inline constexpr std::uint32_t kInputNoMeshing = 0x400;
inline constexpr std::uint32_t kInputRotationStored = 0x2000;
// Bits of a camera record's flags word that the caption reads.
inline constexpr std::uint32_t kCameraIgnored = 0x4;
inline constexpr std::uint32_t kCameraPoseLocked = 0x40;

// Events the page answers.
inline constexpr std::uint32_t kPageEventComponentChanged = 0x5012;
inline constexpr std::uint32_t kPageEventNewProject = 0x5080;
inline constexpr std::uint32_t kPageEventInputsChanged = 0x5100;
inline constexpr std::uint32_t kPageEventRotationChanged = 0x5302;
inline constexpr std::uint32_t kPageEventInputAdded = 0x10001;
inline constexpr std::uint32_t kPageEventInputLoaded = 0x10004;

// Virtual-key codes and modifier bits of `onKey`.
namespace ImagePageKey {
inline constexpr std::uint32_t Tab = 0x09;
inline constexpr std::uint32_t PageUp = 0x21;
inline constexpr std::uint32_t PageDown = 0x22;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t C = 0x43;
inline constexpr std::uint32_t D = 0x44;
inline constexpr std::uint32_t E = 0x45;
inline constexpr std::uint32_t Shift = 0x1;
inline constexpr std::uint32_t Control = 0x2;
} // namespace ImagePageKey

// The inputs one Page Up or Page Down skips.
inline constexpr std::int32_t kImagePageStep = 20;
// The size a page reports for an input that cannot be read.
inline constexpr std::uint32_t kUnreadableImageWidth = 160;
inline constexpr std::uint32_t kUnreadableImageHeight = 120;

// What the page reads of an input (or of an image file).
struct ImagePageSource {
    std::u16string path;
    std::uint32_t stateFlags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The EXIF orientation, 0 when the metadata has none.
    std::int32_t orientation = 0;
    bool laserScan = false;
};

// Events of the control points: changed (the page's lines go), and shown
// again.
inline constexpr std::uint32_t kPageEventControlPointsChanged[] = {0x5801, 0x5802, 0x5803, 0x5806, 0x5807, 0x5808};
inline constexpr std::uint32_t kPageEventControlPointsRedraw = 0x5809;
inline constexpr std::uint32_t kPageEventMeasurementRemoved = 0x5802;
inline constexpr std::uint32_t kPageEventMeasurementsRemoved = 0x5807;

// Bits of `overlayFlags`.
inline constexpr std::int32_t kOverlayTiePoints = 0x1;
inline constexpr std::int32_t kOverlayResiduals = 0x2;
inline constexpr std::int32_t kOverlayHideFeatures = 0x8;

// Overlay colours, 32-bit with the bytes from the most significant.
inline constexpr std::uint32_t kResidualColours[2] = {0xFFFFA155u, 0xFFFF55A1u};
inline constexpr std::uint32_t kReferenceColours[2] = {0xFFFFA155u, 0xFFFFA155u};
inline constexpr std::uint32_t kFeatureColour = 0xFFFFA155u;
inline constexpr std::uint32_t kTiePointColour = 0xFF55FFA1u;

// Ribbon commands of the page ("2D" context).
namespace ImagePageCommand {
inline constexpr std::uint32_t Context = 32920;
inline constexpr std::uint32_t LayerImage = 33021;
inline constexpr std::uint32_t LayerDepth = 33024;
inline constexpr std::uint32_t TiePoints = 32943;
inline constexpr std::uint32_t Residuals = 32944;
inline constexpr std::uint32_t LensDistortion = 32945;
inline constexpr std::uint32_t OverlayLast = 32947;
inline constexpr std::uint32_t TrackLength = 33062;
inline constexpr std::uint32_t Rotation = 33420;
} // namespace ImagePageCommand

// A tie point of the current component as a page sees it: the track's
// state and observation count, this camera's observation of it (the last
// one, when the camera has several) and the homogeneous 3-D point.
struct PageTrack {
    std::uint32_t pointFlags = 0;
    std::uint32_t observationCount = 0;
    bool observed = false;
    float x = 0.0f;
    float y = 0.0f;
    double point[4] = {0.0, 0.0, 0.0, 1.0};
};

// (u, v, depth) of a homogeneous world point in the page's camera.
using PageProjector = std::function<void(const double point[4], double out[3])>;

// What the overlays read of the current component for one input.
struct PageOverlaySource {
    bool registered = false;
    std::uint32_t cameraFlags = 0;
    // Detected feature positions, pairs in image coordinates.
    std::vector<float> features;
    // Without a point store the component's own list of this image's
    // observations stands for the tracks.
    bool hasPointStore = true;
    std::vector<PageTrack> tracks;
    std::vector<float> ownObservations;
    PageProjector project;
};

// A control point's measurement in one image: the measured position and,
// when the point has them, its 3-D position and its reference position.
struct PageControlPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool hasPosition = false;
    double position[4] = {0.0, 0.0, 0.0, 1.0};
    bool hasReference = false;
    double reference[4] = {0.0, 0.0, 0.0, 1.0};
};

// A control point's measurement as the store holds it in an image.
enum class PageMeasurementKind { None, Proposed, Stored };

// The seven-word record a placed measurement posts: the position and the
// three following values as floats, the last two words as integers.
struct ImageMeasurementRecord {
    float x = 0.0f;
    float y = 0.0f;
    float weight[2] = {1.0f, 1.0f};
    float extra = 0.0f;
    std::int32_t point = -1;
    std::int32_t id = -1;
};

// The overlay drawing of the view: segments from starts[i] to ends[i] and
// point markers, in image coordinates.
class PageOverlayCanvas {
public:
    virtual void drawSegments(const float* ends, const float* starts, std::size_t count,
                              const std::uint32_t (&colours)[2]) = 0;
    virtual void drawPoints(const float* points, std::size_t count, std::uint32_t colour) = 0;

protected:
    ~PageOverlayCanvas() = default;
};

// The application-wide "Control Points" display that every page shares
// (on at start; the "Show Control Points" command turns it). "Lens
// Distortion" is the image views' switch `lensDistortionShown`.
bool controlPointsDisplayed();
void setControlPointsDisplayed(bool shown);

// The application as a page sees it.
class InputImagePageHost {
public:
    virtual ~InputImagePageHost() = default;
    // The failure when the input cannot be read.
    virtual HRESULT readInput(std::int32_t index, ImagePageSource* out) = 0;
    virtual HRESULT readImageFile(const std::u16string& path, ImagePageSource* out) = 0;
    // The flags of the input's camera in the current component; false when
    // there is no component or it has no camera for the input.
    virtual bool cameraFlags(std::int32_t index, std::uint32_t* flags) = 0;
    // The image loader's entry of `name` as `kind`; a failure when there
    // is none in memory.
    virtual HRESULT getLoadedImage(const std::u16string& name, std::uint32_t kind, ILoaderImage** out) = 0;
    virtual HRESULT requestImage(const std::u16string& name, std::uint32_t kind, IImageRequester* requester,
                                 std::uint32_t cookie) = 0;
    // The thumbnail of an input, answered to `requester` with `cookie`.
    virtual HRESULT requestInputImage(std::int32_t index, IImageRequester* requester, std::uint32_t cookie) = 0;
    virtual void broadcastAppEvent(std::uint32_t code, void* data) = 0;
    // The input `step` inputs away (image_index_step.h, by input index).
    virtual std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool registeredOnly) = 0;
    // Shows input `index` in the editor-tool slot.
    virtual HRESULT switchEditorSlot(std::int32_t index, std::int32_t slot) = 0;
    // The view context of input `index`, whose panel is this page's kind.
    virtual HRESULT createInputViewContext(std::int32_t index, IViewContext** out) = 0;
    virtual HRESULT copyTextToClipboard(const std::u16string& text) = 0;
    // Marks the input disabled (mode 0) or clears the mark (mode 1),
    // undoably.
    virtual HRESULT submitDeleteImage(std::int32_t index, std::int32_t mode) = 0;

    // The overlay source of input `index` in the current component; a
    // failure without one.
    virtual HRESULT readOverlaySource(std::int32_t index, PageOverlaySource* out)
    {
        (void)index, (void)out;
        return E_NOTIMPL;
    }
    // The control-point measurements of image `index`, in the store's order.
    virtual HRESULT readControlPoints(std::int32_t index, std::vector<PageControlPoint>* out)
    {
        (void)index, (void)out;
        return E_NOTIMPL;
    }
    virtual std::uint32_t inputCount() { return 0; }
    // The one control point the owner's selection holds; false otherwise.
    virtual bool selectedControlPoint(IUnknown* owner, std::int32_t* pointId)
    {
        (void)owner, (void)pointId;
        return false;
    }
    virtual PageMeasurementKind measurementKind(std::int32_t pointId, std::int32_t image)
    {
        (void)pointId, (void)image;
        return PageMeasurementKind::None;
    }
    // The last word of the point's measurement record in the image.
    virtual std::uint32_t measurementTag(std::int32_t pointId, std::int32_t image)
    {
        (void)pointId, (void)image;
        return 0;
    }
    virtual bool hasControlPoint(std::int32_t pointId)
    {
        (void)pointId;
        return false;
    }
    // Confirms the proposed measurement at (x, y).
    virtual HRESULT confirmProposedMeasurement(std::int32_t pointId, std::int32_t image, float x, float y)
    {
        (void)pointId, (void)image, (void)x, (void)y;
        return E_NOTIMPL;
    }
    // Places or moves the point's measurement in the image (main queue).
    virtual HRESULT postMeasurement(std::int32_t image, std::int32_t pointId, const ImageMeasurementRecord& record)
    {
        (void)image, (void)pointId, (void)record;
        return E_NOTIMPL;
    }
    // Stores the quarter turns in the input, undoably.
    virtual HRESULT storeRotation(std::int32_t index, std::int32_t turns)
    {
        (void)index, (void)turns;
        return E_NOTIMPL;
    }
    // The measurement view context of (image, point, tag).
    virtual HRESULT createMeasurementViewContext(std::int32_t image, std::int32_t pointId, std::uint32_t tag,
                                                 IViewContext** out)
    {
        (void)image, (void)pointId, (void)tag, (void)out;
        return E_NOTIMPL;
    }
    // Repaints every 2-D image view (a display they all share changed).
    virtual void repaintImageViews() {}
};

// The view showing a page, as the page's events reach it.
class ImagePageView {
public:
    virtual void refitPicture() = 0;
    virtual void redraw() = 0;
    virtual bool isCurrentView() = 0;
    virtual void updateRibbonControls() = 0;
    // The cursor in normalised image coordinates; false when it is not
    // over the view.
    virtual bool cursorInImage(double* x, double* y)
    {
        (void)x, (void)y;
        return false;
    }
    // The view's editor-tool slot, -1 for none.
    virtual std::int32_t editorSlot() { return -1; }
    // Shows another view context (null: nothing).
    virtual void showViewContext(IViewContext* context) { (void)context; }

protected:
    ~ImagePageView() = default;
};

// Caption drawing, free of any toolkit: a rectangle in client pixels and
// single-line texts aligned to the bottom of their rectangle.
struct CaptionRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
inline constexpr std::uint32_t kCaptionAlignRight = 0x1;
inline constexpr std::uint32_t kCaptionWordEllipsis = 0x2;
class CaptionCanvas {
public:
    virtual void setBackground(std::uint32_t rgb, bool transparent) = 0;
    virtual void setTextColour(std::uint32_t rgb) = 0;
    virtual void useCaptionFont() = 0;
    virtual std::int32_t textWidth(std::u16string_view text) = 0;
    // Left-aligned unless kCaptionAlignRight.
    virtual void drawText(std::u16string_view text, const CaptionRect& rect, std::uint32_t flags) = 0;

protected:
    ~CaptionCanvas() = default;
};
inline constexpr std::int32_t kCaptionLineHeight = 15;
inline constexpr std::uint32_t kCaptionTextColour = 0x336099;

// Shows every pixel with each colour channel c as c * alpha / 512 + c / 2
// and alpha opaque, so that the masked-out parts appear at half brightness.
class MaskTileFilter final : public TileFilter {
public:
    void process(std::int32_t x, std::int32_t y, std::int32_t level, std::int32_t width, std::int32_t height,
                 std::int32_t sourceStride, std::int32_t destinationStride, const std::uint32_t* source,
                 std::uint32_t* destination) override;
};
// One BGRA word through the filter.
std::uint32_t maskPixel(std::uint32_t argb);

// The settings a page hands to another page.
struct ImagePageSettings {
    std::int32_t layer = kPageLayerImage;
    std::int32_t overlayFlags = 8;
    std::int32_t trackLengthThreshold = 1;
    std::int32_t rotation = 0;
};

// The page-settings interface: the input index, and the page's settings.
struct IImagePageSettings : IUnknown {
    static constexpr IID IID_ = makeGuid("A9B5BA93-B17E-42F7-BC99-D7B14F472F3D");
    virtual std::int32_t pageIndex() = 0;
    virtual const ImagePageSettings* pageSettings() = 0;
};

// What the 2-D image view asks of the content it shows.
struct IImageViewContent : IUnknown {
    static constexpr IID IID_ = makeGuid("75E63B11-446A-4211-8D76-215357BF7A1E");
    // Writes {0, input index} into words 2 and 3 of the item key.
    virtual HRESULT key(std::uint32_t* itemKey) = 0;
    // The thumbnail; when it is not in memory and a requester is given it
    // is requested (cookie: the input index) and E_FAIL answered.
    virtual HRESULT requestBitmap(ILoaderImage** out, IImageRequester* requester) = 0;
    // The deep-zoom colour image of the shown layer and, for the mask
    // layer, the filter to draw it through (valid while the page lives).
    virtual HRESULT getLayerSource(ITiledImage** out, IImageRequester* requester, TileFilter** filter) = 0;
    virtual bool isOtherInput(std::int32_t index) = 0;
    virtual HRESULT imageSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT attach(IUnknown* source) = 0;
    virtual HRESULT createViewContext(IViewContext** out) = 0;
    virtual HRESULT drawCaption(CaptionCanvas& canvas, const CaptionRect& rect) = 0;
    // S_FALSE: this page draws nothing over the picture.
    virtual HRESULT drawOverlays(ImagePageView* view, void* context) = 0;
    virtual HRESULT onAppEvent(ImagePageView* view, std::uint32_t code, void* data) = 0;
    // `slot`: the view's editor-tool slot, -1 for none.
    virtual HRESULT onKey(std::uint32_t virtualKey, std::uint32_t modifiers, std::int32_t slot, bool* handled) = 0;
    // E_NOTIMPL: the view fits the picture itself.
    virtual HRESULT fitToView() = 0;
    // {c, s, -s, c, 0, 0} for the page's quarter turns; a null out does
    // nothing.
    virtual void viewTransform(double* out) = 0;
    virtual std::uint32_t reserved() = 0;
};

// The item text of a file view context.
struct IFileItem : IUnknown {
    static constexpr IID IID_ = makeGuid("3DAAF6CB-CDE8-47F1-9E5F-C653B6B677E3");
    // Null when the item has none.
    virtual const char16_t* itemText() = 0;
};

// The page of an input. Made with its host; `attach` or `setInput` names
// the input.
class InputImagePage : public ComObject<InputImagePage, IImagePageSettings, IPanelContent, IImageViewContent> {
public:
    InputImagePage() = default;
    HRESULT init(std::shared_ptr<InputImagePageHost> host);

    // IImagePageSettings
    std::int32_t pageIndex() override { return inputIndex_; }
    const ImagePageSettings* pageSettings() override { return &settings_; }

    // IImageViewContent
    HRESULT key(std::uint32_t* itemKey) override;
    HRESULT requestBitmap(ILoaderImage** out, IImageRequester* requester) override;
    HRESULT getLayerSource(ITiledImage** out, IImageRequester* requester, TileFilter** filter) override;
    bool isOtherInput(std::int32_t index) override { return index != inputIndex_; }
    HRESULT imageSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT attach(IUnknown* source) override;
    HRESULT createViewContext(IViewContext** out) override;
    HRESULT drawCaption(CaptionCanvas& canvas, const CaptionRect& rect) override;
    // `context` is the view's PageOverlayCanvas.
    HRESULT drawOverlays(ImagePageView* view, void* context) override;
    HRESULT onAppEvent(ImagePageView* view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t virtualKey, std::uint32_t modifiers, std::int32_t slot, bool* handled) override;
    HRESULT fitToView() override { return E_NOTIMPL; }
    void viewTransform(double* out) override;
    std::uint32_t reserved() override { return 0; }

    // Shows input `index` from a fresh state; reads its rotation and
    // announces it.
    HRESULT setInput(std::int32_t index);
    // Loads path, state and camera flags once (until the state is reset).
    HRESULT loadState();

    // Fills the overlay arrays that are empty (and wanted).
    void updateOverlayData();

    // Placement of the selected control point's measurement at the cursor:
    // allowed while the owner's selection holds one control point without
    // a stored measurement in this image.
    virtual bool canPlaceMeasurement(IUnknown* owner);
    HRESULT placeMeasurement(ImagePageView* view, IUnknown* owner);

    // The ribbon. `value` is the slider position or the chosen rotation.
    std::uint32_t ribbonContext() const { return ImagePageCommand::Context; }
    bool onRibbonCommand(std::uint32_t id, std::int32_t value, bool* redrawAll, bool* changed);
    struct CommandState {
        bool checked = false;
        bool enabled = false;
    };
    bool updateCommandState(std::uint32_t id, CommandState* state);
    std::int32_t trackLengthThreshold() const { return settings_.trackLengthThreshold; }
    std::int32_t overlayFlags() const { return settings_.overlayFlags; }
    // The rotation the input holds (stored or by orientation).
    std::int32_t storedRotation();
    // Takes the settings of another page (1 for a null source).
    HRESULT adoptSettings(IUnknown* source);

    const std::vector<float>& pointPositions() const { return pointPositions_; }
    std::uint32_t featureCount() const { return featureCount_; }
    const std::vector<float>& projections() const { return projections_; }
    const std::vector<float>& controlPointLines() const { return controlPointLines_; }
    std::uint32_t controlPointCount() const { return controlPointCount_; }

    // For tests and the view's dump.
    std::int32_t inputIndex() const { return inputIndex_; }
    std::int32_t layer() const { return settings_.layer; }
    std::int32_t rotation() const { return settings_.rotation; }
    std::int32_t availableLayers() const { return availableLayers_; }
    bool registered() const { return registered_; }
    const std::u16string& path() const { return path_; }

protected:
    friend class ComObject<InputImagePage, IImagePageSettings, IPanelContent, IImageViewContent>;
    ~InputImagePage() override = default;

    // What the page shows: the input, or (file page) its own file.
    virtual HRESULT readSource(ImagePageSource* out);
    // The camera flags of what is shown in the current component.
    virtual bool readCameraFlags(std::uint32_t* flags);
    // Forgets the loaded state (and the overlay data), keeping the index
    // and the rotation.
    void resetState();
    // The quarter turns of the shown source, stored, announced.
    void takeRotation();
    void clearOverlayData();
    void clearControlPointLines();

    std::shared_ptr<InputImagePageHost> host_;

private:
    HRESULT stepTo(std::int32_t step, bool shift, std::int32_t slot, bool* handled);
    void refresh(ImagePageView* view);

    ImagePageSettings settings_;
    std::int32_t availableLayers_ = 1 << kPageLayerImage;
    std::int32_t inputIndex_ = 0;
    bool loaded_ = false;
    std::u16string path_;
    std::uint32_t stateFlags_ = 0;
    std::uint32_t cameraFlags_ = 0;
    bool registered_ = false;
    MaskTileFilter maskFilter_;
    std::vector<float> pointPositions_;
    std::uint32_t featureCount_ = 0;
    std::vector<float> projections_;
    std::vector<float> controlPointLines_;
    std::uint32_t controlPointCount_ = 0;
};

// What a measurement page answers beside the input page's interfaces.
struct IMeasurementImagePage : IUnknown {
    static constexpr IID IID_ = makeGuid("0814692A-9914-41C5-A80B-270B36FB7650");
    // The control point whose measurement is shown.
    virtual std::int32_t measurementPointId() = 0;
};

// The page of one control point's measurement in an image: the input's
// page that also remembers the point, and leaves when the measurement goes.
class MeasurementImagePage final : public InputImagePage, public IMeasurementImagePage {
    using PageObject = ComObject<InputImagePage, IImagePageSettings, IPanelContent, IImageViewContent>;

public:
    // One object: the measurement interface first, then the page's.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    std::uint32_t AddRef() override { return PageObject::AddRef(); }
    std::uint32_t Release() override { return PageObject::Release(); }
    std::int32_t measurementPointId() override { return controlPointId_; }

    std::int32_t pageIndex() override { return controlPointId_; }
    HRESULT attach(IUnknown* source) override;
    HRESULT createViewContext(IViewContext** out) override;
    HRESULT onAppEvent(ImagePageView* view, std::uint32_t code, void* data) override;
    std::int32_t controlPointId() const { return controlPointId_; }

private:
    std::int32_t controlPointId_ = -1;
};

// The page of an image file that is not an input.
class FileImagePage final : public InputImagePage {
public:
    HRESULT attach(IUnknown* source) override;
    HRESULT createViewContext(IViewContext** out) override;
    // A file is no input of the store: nothing refuses a measurement.
    bool canPlaceMeasurement(IUnknown*) override { return true; }
    const std::u16string& filePath() const { return filePath_; }

protected:
    HRESULT readSource(ImagePageSource* out) override;
    bool readCameraFlags(std::uint32_t*) override { return false; }

private:
    std::u16string filePath_;
};

// The quarter turns of a source: the stored rotation when its state has
// kInputRotationStored, else by EXIF orientation (1, 3, 6, 8 -> 0, 2, 1,
// 3; any other 0).
std::int32_t quarterTurnsOf(std::uint32_t stateFlags, std::int32_t orientation);

// The caption's suffix for the state and camera flags, in the order
// disabled, ignore, lock, no mesh, no txt, registered.
std::u16string captionSuffix(std::uint32_t stateFlags, std::uint32_t cameraFlags, bool registered);

// The input an image view context of one input names, or -1.
std::int32_t inputIndexOfViewObject(IUnknown* object);

// The view context of an image file. E_INVALIDARG for a null path.
HRESULT createFileItem(IViewContext** out, const char16_t* path, std::shared_ptr<InputImagePageHost> host);
// A measurement page attached to `owner` (a measurement selection source).
HRESULT createMeasurementImagePage(IPanelContent** out, std::shared_ptr<InputImagePageHost> host, IUnknown* owner);
// A page of input `index`'s view context `owner` (attached to it).
HRESULT createInputImagePage(IPanelContent** out, std::shared_ptr<InputImagePageHost> host, IUnknown* owner);

// The item state a view keeps for its page's picture: kItemLayersWanted,
// kItemLayersPresent (source_view_2d.h) or the failure.
// The state after a load failed with `result`: the result, except for an
// obsolete request (E_ABORT), which leaves the state as it was.
std::int32_t itemStateAfterFailure(std::int32_t state, HRESULT result);

// What a view fetches of its page: the layer with its filter, or else the
// fallback thumbnail.
struct PageLayers {
    Holder<ITiledImage> layer;
    TileFilter* filter = nullptr;
    Holder<ILoaderImage> fallback;
};
// Asks for the layer and, when there is none, the thumbnail; with a layer
// the state becomes kItemLayersPresent. The layer's failure is the result.
HRESULT fetchPageLayers(IImageViewContent* page, IImageRequester* requester, PageLayers* out, std::int32_t* state);

} // namespace vm
