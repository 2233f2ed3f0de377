/*
 * Shows one image input, or one image file, in a view: it picks the picture layer, draws the
 * caption and answers keys and application events. Attaching a page drops its cached state and
 * reads the rotation; path, flags and layers are filled in by loadState when a method first needs
 * them. The picture getters hand out only what the host has already loaded; otherwise they pass on
 * a load request, if given a requester, and fail, so the caller has to ask again. FileImagePage
 * reuses the input page's code but reads its source by file path instead of by input index.
 */
#include "applications/ui/input_image_page.h"

#include "applications/core/selection/id_set.h"

#include <cmath>

namespace vm {

namespace {

// The modulus of the Tab cycle in onKey, so layer numbers run from 0 to 3.
constexpr std::int32_t kAllPageLayers = 4;
constexpr std::uint32_t kCaptionBackground = 0x202020;
constexpr std::uint32_t kCaptionPlainText = 0x404040;
constexpr std::int32_t kCaptionInset = 3;
constexpr std::int32_t kCaptionLift = 2;
// Narrower captions show the file name only.
constexpr std::int32_t kFolderLineMinimumWidth = 25;
// Counts one place for a terminator: the longest suffix returned has 1023 characters.
constexpr std::size_t kSuffixCapacity = 1024;
constexpr char16_t kUnknownSource[] = u"< unknown source >";
// Appended to the input's path to form the name under which the host looks up the intensity
// picture.
constexpr char16_t kIntensitySuffix[] = u"$intensity";

// A layer's number is its bit position in the mask, the same form loadState builds with 1 <<
// layer.
bool hasLayer(std::int32_t available, std::int32_t layer) { return (available >> layer) & 1; }

// The position after the last "\" or "/"; 0 without either.
std::size_t fileNameStart(std::u16string_view path)
{
    // For "C:\a\b.jpg" the last separator is at 4, so the name starts at 5. A path that ends in a
    // separator gives an empty name.
    const std::size_t at = path.find_last_of(u"\\/");
    return at == std::u16string_view::npos ? 0 : at + 1;
}

CaptionRect lineAbove(const CaptionRect& line)
{
    return {line.left, line.top - kCaptionLineHeight, line.right, line.bottom - kCaptionLineHeight};
}

} // namespace

// Dims a pixel by its alpha and makes it opaque. Each colour channel keeps half its value and
// gains up to nearly another half: a channel of 200 becomes 100 at alpha 0, 150 at alpha 128 and
// 199 at alpha 255.
std::uint32_t maskPixel(std::uint32_t argb)
{
    const std::uint32_t alpha = argb >> 24;
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {0, 8, 16}) {
        const std::uint32_t c = (argb >> shift) & 0xFFu;
        // The largest result is 127 + 127 = 254, so a channel can't spill into its neighbour's
        // bits.
        out |= ((c * alpha) / 512 + c / 2) << shift;
    }
    return out;
}

// The tile's position is ignored because each pixel depends only on itself, so neighbouring tiles
// match at their edges.
void MaskTileFilter::process(std::int32_t, std::int32_t, std::int32_t, std::int32_t width, std::int32_t height,
                             std::int32_t sourceStride, std::int32_t destinationStride, const std::uint32_t* source,
                             std::uint32_t* destination)
{
    if (!source || !destination || width <= 0 || height <= 0)
        return;
    for (std::int32_t y = 0; y < height; ++y) {
        // Strides count pixels, not bytes, since they step a 32-bit pointer. The row is widened
        // before multiplying so that large images don't overflow 32 bits.
        const std::uint32_t* from = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        std::uint32_t* to = destination + static_cast<std::ptrdiff_t>(y) * destinationStride;
        for (std::int32_t x = 0; x < width; ++x)
            to[x] = maskPixel(from[x]);
    }
}

// Gives the clockwise turns, 0 to 3, to show the image upright. A rotation stored in the state
// flags wins over the file's EXIF orientation, even when the stored value is 0.
std::int32_t quarterTurnsOf(std::uint32_t stateFlags, std::int32_t orientation)
{
    if (stateFlags & kInputRotationStored)
        return static_cast<std::int32_t>((stateFlags >> 11) & 3u);
    // The mirrored EXIF orientations (2, 4, 5 and 7) are not handled and count as unrotated, as
    // does any unknown value.
    switch (orientation) {
    case 3:
        return 2;
    case 6:
        return 1;
    case 8:
        return 3;
    default:
        return 0;
    }
}

// Joins the texts of all flags that are set, in table order, with the registration mark last.
std::u16string captionSuffix(std::uint32_t stateFlags, std::uint32_t cameraFlags, bool registered)
{
    static constexpr struct {
        std::uint32_t bit;
        const char16_t* text;
    } kSuffixes[] = {
        {kInputDisabled, u" (disabled)"}, {kCameraIgnored, u" (ignore)"},    {kCameraPoseLocked, u" (lock)"},
        {kInputNoMeshing, u" (no mesh)"}, {kInputNoTexturing, u" (no txt)"},
    };
    // Both flag words are tested as one, so a bit means the same in whichever word it is set.
    const std::uint32_t flags = stateFlags | cameraFlags;
    std::u16string suffix;
    // For an unregistered input, bit 0x2 on its own doesn't count as a reason for a suffix.
    if (!registered && !(flags & ~0x2u))
        return suffix;
    for (const auto& entry : kSuffixes)
        if (flags & entry.bit)
            suffix += entry.text;
    if (registered)
        suffix += u" [registered]";
    if (suffix.size() >= kSuffixCapacity)
        suffix.resize(kSuffixCapacity - 1);
    return suffix;
}

// --- InputImagePage ---

HRESULT InputImagePage::init(std::shared_ptr<InputImagePageHost> host)
{
    // The other methods use host_ without checking it, so a page must not be used unless this
    // succeeded.
    if (!host)
        return E_INVALIDARG;
    host_ = std::move(host);
    return S_OK;
}

// loadState, takeRotation and imageSize all read through here, which is why overriding this one
// method is enough to change where the page's data comes from.
HRESULT InputImagePage::readSource(ImagePageSource* out) { return host_->readInput(inputIndex_, out); }

bool InputImagePage::readCameraFlags(std::uint32_t* flags) { return host_->cameraFlags(inputIndex_, flags); }

// Forgets what loadState cached, so that the next call reads the host again. Until then only the
// plain image layer counts as available. The chosen layer and the rotation live in settings_ and
// are kept.
void InputImagePage::resetState()
{
    loaded_ = false;
    availableLayers_ = 1 << kPageLayerImage;
    stateFlags_ = 0;
    cameraFlags_ = 0;
    registered_ = false;
    path_.clear();
}

void InputImagePage::takeRotation()
{
    // Falls back to no rotation when the source can't be read, so a turn left from the previous
    // input never carries over.
    ImagePageSource source;
    settings_.rotation = SUCCEEDED(readSource(&source)) ? quarterTurnsOf(source.stateFlags, source.orientation) : 0;
    // The event data is an untyped pointer, and onAppEvent compares it with the same cast. Both
    // places must use IImagePageSettings, because another base of the object can have a different
    // address.
    host_->broadcastAppEvent(kPageEventRotationChanged, static_cast<IImagePageSettings*>(this));
}

HRESULT InputImagePage::setInput(std::int32_t index)
{
    // The index and the reset come before takeRotation, which reads the source of the new index
    // and broadcasts; a listener that calls back then finds no state of the old input.
    inputIndex_ = index;
    clearOverlayData();
    resetState();
    takeRotation();
    return S_OK;
}

// Fills the cached state once per input. After a failure loaded_ stays false, so the next call
// tries again.
HRESULT InputImagePage::loadState()
{
    if (loaded_)
        return S_OK;
    if (inputIndex_ < 0)
        return E_FAIL;
    ImagePageSource source;
    const HRESULT hr = readSource(&source);
    // Set before the result is checked, so the mask layer is offered even for a source that failed
    // to read.
    availableLayers_ = (1 << kPageLayerImage) | (1 << kPageLayerMask);
    if (source.laserScan)
        availableLayers_ |= 1 << kPageLayerIntensity;
    if (FAILED(hr)) {
        path_.clear();
        return hr;
    }
    path_ = source.path;
    stateFlags_ = source.stateFlags & 0xFFFFu;
    cameraFlags_ = 0;
    registered_ = false;
    std::uint32_t flags = 0;
    // Having camera flags at all is what makes an input registered; their value may well be 0.
    if (readCameraFlags(&flags)) {
        registered_ = true;
        cameraFlags_ = flags;
    }
    loaded_ = true;
    return S_OK;
}

HRESULT InputImagePage::key(std::uint32_t* itemKey)
{
    if (!itemKey)
        return E_POINTER;
    // The caller's array needs at least four elements; the first two are left as they are.
    itemKey[2] = 0;
    itemKey[3] = static_cast<std::uint32_t>(inputIndex_);
    return S_OK;
}

// Gives the thumbnail if it is loaded. Otherwise it asks for it and still returns E_FAIL, so that
// code also means "not here yet". If the request itself fails, its own error is returned.
HRESULT InputImagePage::requestBitmap(ILoaderImage** out, IImageRequester* requester)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (inputIndex_ < 0)
        return E_FAIL;
    VM_RETURN_IF_FAILED(loadState());
    Holder<ILoaderImage> image;
    if (SUCCEEDED(host_->getLoadedImage(path_, kImageKindThumbnail, image.put())) && image) {
        *out = image.detach();
        return S_OK;
    }
    // The input index goes along as the request's tag, so the requester can tell which input an
    // arriving picture belongs to.
    if (requester)
        VM_RETURN_IF_FAILED(host_->requestInputImage(inputIndex_, requester, static_cast<std::uint32_t>(inputIndex_)));
    return E_FAIL;
}

// Finds the tiled picture of the chosen layer. Intensity is a separate picture with its own name,
// while the mask is the colour picture plus a filter. A layer that isn't available falls back to
// the plain image without an error.
HRESULT InputImagePage::getLayerSource(ITiledImage** out, IImageRequester* requester, TileFilter** filter)
{
    if (filter)
        *filter = nullptr;
    VM_RETURN_IF_FAILED(loadState());
    std::u16string name = path_;
    const std::int32_t layer = settings_.layer;
    if (layer != kPageLayerImage && hasLayer(availableLayers_, layer)) {
        if (layer == kPageLayerIntensity)
            name += kIntensitySuffix;
        else if (layer == kPageLayerMask && filter)
            *filter = &maskFilter_;
        else if (layer == kPageLayerDepth)
            return E_INVALIDARG;
    }
    Holder<ILoaderImage> image;
    if (FAILED(host_->getLoadedImage(name, kImageKindDeepZoomColour, image.put())) || !image) {
        image.reset();
        // This comes before the check of `out`, so a call with a null `out` still starts the load
        // and then returns E_POINTER.
        if (requester)
            (void)host_->requestImage(name, kImageKindDeepZoomColour, requester,
                                      static_cast<std::uint32_t>(inputIndex_));
    }
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITiledImage> tiled;
    if (!image || FAILED(image.queryTo(tiled)) || !tiled)
        return E_FAIL;
    *out = tiled.detach();
    return S_OK;
}

HRESULT InputImagePage::imageSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    ImagePageSource source;
    // An unreadable or empty image gets a stand-by size and S_OK, so callers never receive a zero
    // dimension to divide by.
    if (inputIndex_ < 0 || FAILED(readSource(&source)) || source.width == 0 || source.height == 0) {
        *width = kUnreadableImageWidth;
        *height = kUnreadableImageHeight;
        return S_OK;
    }
    *width = source.width;
    *height = source.height;
    return S_OK;
}

// Gives the input index only if the object's id set holds exactly one image; in every other case,
// a null object included, the result is -1.
std::int32_t inputIndexOfViewObject(IUnknown* object)
{
    Holder<IIdSetViewContext> context;
    Holder<ISelectionSet> set;
    Holder<ICameraSet> images;
    IdSetIterator it;
    // The order matters: each test relies on the pointer obtained by the one before it. Keys above
    // 0x7FFFFFFF are refused because they would turn negative as an index.
    if (!object || FAILED(Holder<IUnknown>(object).queryTo(context)) || FAILED(context->getIdSet(set.put())) || !set ||
        FAILED(set.queryTo(images)) || !images || images->count() != 1 || !images->begin(it).node ||
        it.node->key > 0x7FFFFFFFu)
        return -1;
    return static_cast<std::int32_t>(it.node->key);
}

HRESULT InputImagePage::attach(IUnknown* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<IIdSetViewContext> context;
    // The context isn't used further; the query lets an object of the wrong kind fail with the
    // query's own error, while an unsuitable selection gives E_FAIL. Either way the current input
    // stays.
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(context));
    const std::int32_t index = inputIndexOfViewObject(source);
    return index < 0 ? E_FAIL : setInput(index);
}

HRESULT InputImagePage::createViewContext(IViewContext** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (inputIndex_ < 0)
        return E_FAIL;
    return host_->createInputViewContext(inputIndex_, out);
}

HRESULT InputImagePage::drawCaption(CaptionCanvas& canvas, const CaptionRect& rect)
{
    // The colours are set before the index check, so the canvas has its background even when there
    // is no input to describe.
    canvas.setTextColour(kCaptionPlainText);
    canvas.setBackground(kCaptionBackground, true);
    if (inputIndex_ < 0)
        return E_FAIL;
    VM_RETURN_IF_FAILED(loadState());
    const std::u16string_view source = path_.empty() ? std::u16string_view(kUnknownSource) : path_;
    canvas.useCaptionFont();
    canvas.setTextColour(kCaptionTextColour);
    const CaptionRect area{rect.left + kCaptionInset, rect.top - kCaptionLift, rect.right - kCaptionInset,
                           rect.bottom - kCaptionLift};
    // The caption is built upwards from the bottom edge: the name line first, then one or two
    // folder lines above it.
    const CaptionRect nameLine{area.left, area.bottom - kCaptionLineHeight, area.right, area.bottom};
    const std::size_t split = fileNameStart(source);
    const std::u16string_view name = source.substr(split);
    canvas.drawText(name, nameLine, 0);
    const std::u16string suffix = captionSuffix(stateFlags_, cameraFlags_, registered_);
    if (!suffix.empty()) {
        CaptionRect after = nameLine;
        // The suffix starts where the measured name ends, so the caption font has to be selected
        // before this point.
        after.left += canvas.textWidth(name);
        canvas.drawText(suffix, after, 0);
    }
    const std::int32_t width = area.right - area.left;
    const std::u16string_view folder = source.substr(0, split);
    // The name is already drawn here, so a narrow caption or a path without a folder is still a
    // success.
    if (width <= kFolderLineMinimumWidth || folder.empty())
        return S_OK;
    const CaptionRect folderLine = lineAbove(nameLine);
    if (canvas.textWidth(folder) <= width) {
        canvas.drawText(folder, folderLine, 0);
        return S_OK;
    }
    // A folder too wide for one line is split by character count, not at a separator: of 41
    // characters, the first 20 go on the upper line and the other 21 on the line below it.
    const std::size_t half = folder.size() / 2;
    canvas.drawText(folder.substr(half), folderLine, kCaptionAlignRight);
    canvas.drawText(folder.substr(0, half), lineAbove(folderLine), kCaptionWordEllipsis);
    return S_OK;
}

void InputImagePage::refresh(ImagePageView* view)
{
    // State and rotation are renewed even without a view, so a view that asks later gets current
    // data.
    resetState();
    takeRotation();
    if (!view)
        return;
    view->redraw();
    if (view->isCurrentView())
        view->updateRibbonControls();
}

// Returns S_OK for every event code it knows, including those that concern another input, and
// S_FALSE for the rest.
HRESULT InputImagePage::onAppEvent(ImagePageView* view, std::uint32_t code, void* data)
{
    switch (code) {
    case kPageEventComponentChanged:
        clearOverlayData();
        refresh(view);
        return S_OK;
    case kPageEventNewProject:
        if (view && view->isCurrentView())
            view->updateRibbonControls();
        return S_OK;
    case kPageEventInputsChanged: {
        // The data is the id set of the changed inputs, or nothing.
        auto* changed = static_cast<ISelectionSet*>(data);
        // Without a set the change may concern any input, so the page refreshes. A page without an
        // input ignores a given set.
        if (changed && (inputIndex_ < 0 || !changed->containsId(static_cast<std::uint32_t>(inputIndex_))))
            return S_OK;
        refresh(view);
        return S_OK;
    }
    case kPageEventRotationChanged:
        // Every page's rotation change arrives under this code; only the page that sent it refits.
        // It doesn't call refresh, which would broadcast the same event again.
        if (view && data == static_cast<IImagePageSettings*>(this))
            view->refitPicture();
        return S_OK;
    case kPageEventInputAdded:
    case kPageEventInputLoaded: {
        // The data points at the input's index.
        const auto* index = static_cast<const std::uint32_t*>(data);
        // The sign check keeps an index of -1 from matching an id of 0xFFFFFFFF after the cast.
        if (!index || inputIndex_ < 0 || *index != static_cast<std::uint32_t>(inputIndex_))
            return S_OK;
        clearOverlayData();
        resetState();
        if (view)
            view->redraw();
        return S_OK;
    }
    case kPageEventControlPointsRedraw:
        if (view)
            view->redraw();
        return S_OK;
    default:
        break;
    }
    // Several codes report control-point changes. They only invalidate the drawn lines, so the
    // cached input state is kept.
    for (const std::uint32_t changed : kPageEventControlPointsChanged) {
        if (code != changed)
            continue;
        clearControlPointLines();
        if (view)
            view->redraw();
        return S_OK;
    }
    return S_FALSE;
}

// Moves to a neighbouring input. Without a slot the page changes its own index and returns S_OK;
// with a slot the host is asked to switch that slot, this page stays as it is, and S_FALSE is
// returned. `handled` must not be null, which onKey ensures.
HRESULT InputImagePage::stepTo(std::int32_t step, bool shift, std::int32_t slot, bool* handled)
{
    if (inputIndex_ < 0)
        return E_FAIL;
    const std::int32_t next = host_->stepInputIndex(inputIndex_, step, shift);
    // There is no input to step to, so the key stays unhandled.
    if (next < 0)
        return S_FALSE;
    *handled = true;
    if (slot < 0) {
        inputIndex_ = next;
        clearOverlayData();
        resetState();
        return S_OK;
    }
    if (next != inputIndex_)
        (void)host_->switchEditorSlot(next, slot);
    return S_FALSE;
}

HRESULT InputImagePage::onKey(std::uint32_t virtualKey, std::uint32_t modifiers, std::int32_t slot, bool* handled)
{
    bool ignored = false;
    if (!handled)
        handled = &ignored;
    *handled = false;
    const bool shift = modifiers & ImagePageKey::Shift;
    switch (virtualKey) {
    case ImagePageKey::Tab: {
        (void)loadState();
        std::int32_t next = settings_.layer;
        // Tries the following layers in a circle: from layer 3 the first candidate is (3 + 1) % 4
        // = 0. The last round comes back to the current layer, so with no other layer available
        // nothing changes and the key counts as unhandled.
        for (std::int32_t i = 1; i <= kAllPageLayers; ++i) {
            const std::int32_t candidate = (settings_.layer + i) % kAllPageLayers;
            if (candidate != kPageLayerDepth && hasLayer(availableLayers_, candidate)) {
                next = candidate;
                break;
            }
        }
        *handled = next != settings_.layer;
        settings_.layer = next;
        return S_OK;
    }
    case ImagePageKey::PageUp:
        return stepTo(-kImagePageStep, shift, slot, handled);
    case ImagePageKey::PageDown:
        return stepTo(kImagePageStep, shift, slot, handled);
    case ImagePageKey::Left:
        return stepTo(-1, shift, slot, handled);
    case ImagePageKey::Right:
        return stepTo(1, shift, slot, handled);
    case ImagePageKey::C:
        if (!(modifiers & ImagePageKey::Control))
            return S_FALSE;
        *handled = true;
        if (SUCCEEDED(loadState()) && !path_.empty())
            return host_->copyTextToClipboard(path_);
        return S_FALSE;
    case ImagePageKey::D:
    case ImagePageKey::E:
        if (inputIndex_ < 0)
            return E_FAIL;
        *handled = true;
        // The key is already marked as handled, so it counts as consumed even if the host refuses
        // the request.
        return host_->submitDeleteImage(inputIndex_, virtualKey == ImagePageKey::D ? 0 : 1);
    default:
        return S_FALSE;
    }
}

// Writes six numbers, a 2x2 rotation followed by a zero offset; one quarter turn gives 0, 1, -1,
// 0, 0, 0. `out` must have room for all of them.
void InputImagePage::viewTransform(double* out)
{
    if (!out)
        return;
    // Table values keep quarter turns exact, where computed sines and cosines would leave tiny
    // remainders instead of 0.
    static constexpr double kCos[] = {1, 0, -1, 0};
    static constexpr double kSin[] = {0, 1, 0, -1};
    // The mask also brings negative turns into range: -1 becomes 3.
    const std::int32_t r = settings_.rotation & 3;
    const double c = kCos[r];
    const double s = kSin[r];
    const double transform[6] = {c, s, -s, c, 0, 0};
    std::copy(std::begin(transform), std::end(transform), out);
}

// --- FileImagePage ---

HRESULT FileImagePage::readSource(ImagePageSource* out) { return host_->readImageFile(filePath_, out); }

HRESULT FileImagePage::attach(IUnknown* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<IFileItem> item;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(item));
    const char16_t* text = item->itemText();
    if (!text)
        return E_FAIL;
    // The text is copied, so the page doesn't depend on the item's lifetime. It must be set before
    // takeRotation, which reads the file by this path.
    filePath_ = text;
    clearOverlayData();
    resetState();
    takeRotation();
    return S_OK;
}

HRESULT FileImagePage::createViewContext(IViewContext** out) { return createFileItem(out, filePath_.c_str(), host_); }

// --- FileItem ---

namespace {

// Stands for one image file: it holds the path and the host, and creates the page that shows the
// file. Panels are the only content it offers; the other create methods return E_NOTIMPL.
class FileItem final : public ComObject<FileItem, IViewContext, IFileItem> {
public:
    FileItem() = default;
    HRESULT init(const char16_t* path, std::shared_ptr<InputImagePageHost> host)
    {
        if (!path)
            return E_INVALIDARG;
        path_ = path;
        host_ = std::move(host);
        return S_OK;
    }

    std::uint32_t capabilities() override { return 2; }
    std::uint32_t preferredViewType(std::uint32_t) override { return 5; }
    HRESULT createViewContent(IListContent**) override { return E_NOTIMPL; }
    HRESULT createPanel(IPanelContent** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IPanelContent> page;
        VM_RETURN_IF_FAILED((createObject<IPanelContent, FileImagePage>(page.put(), host_)));
        Holder<IImageViewContent> content;
        VM_RETURN_IF_FAILED(page.queryTo(content));
        // attach reads the path back through itemText, so path_ has to be set by then. If it
        // fails, the holder releases the half-made page and `out` stays null.
        VM_RETURN_IF_FAILED(content->attach(static_cast<IFileItem*>(this)));
        *out = page.detach();
        return S_OK;
    }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection**) override { return E_NOTIMPL; }

    // The pointer belongs to the item and is valid only as long as the item lives.
    const char16_t* itemText() override { return path_.c_str(); }

private:
    friend class ComObject<FileItem, IViewContext, IFileItem>;
    // Private, so that the item can't be deleted directly or placed on the stack; its lifetime is
    // left to the reference count in ComObject.
    ~FileItem() override = default;

    std::u16string path_;
    std::shared_ptr<InputImagePageHost> host_;
};

} // namespace

HRESULT createFileItem(IViewContext** out, const char16_t* path, std::shared_ptr<InputImagePageHost> host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked here because FileItem::init tests only the path.
    if (!host)
        return E_INVALIDARG;
    return createObject<IViewContext, FileItem>(out, path, std::move(host));
}

HRESULT createInputImagePage(IPanelContent** out, std::shared_ptr<InputImagePageHost> host, IUnknown* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPanelContent> page;
    VM_RETURN_IF_FAILED((createObject<IPanelContent, InputImagePage>(page.put(), std::move(host))));
    Holder<IImageViewContent> content;
    VM_RETURN_IF_FAILED(page.queryTo(content));
    // The page is handed out only once it has an input, so `owner` must select exactly one image;
    // otherwise creation fails and `out` stays null.
    VM_RETURN_IF_FAILED(content->attach(owner));
    *out = page.detach();
    return S_OK;
}

// --- The view's item state ---

std::int32_t itemStateAfterFailure(std::int32_t state, HRESULT result)
{
    // An aborted load is not an error of the item, so its state is kept. Other failures are stored
    // as the state itself and are negative: E_FAIL becomes -2147467259.
    if (result == E_ABORT || SUCCEEDED(result))
        return state;
    return static_cast<std::int32_t>(result);
}

// Gets the tiled layer, or failing that the thumbnail to show meanwhile. Even with a thumbnail the
// result is a failure, and `state` is left untouched, so the caller can tell that the real layer
// is still missing.
HRESULT fetchPageLayers(IImageViewContent* page, IImageRequester* requester, PageLayers* out, std::int32_t* state)
{
    if (!page || !out || !state)
        return E_POINTER;
    const HRESULT hr = page->getLayerSource(out->layer.put(), requester, &out->filter);
    if (SUCCEEDED(hr) && out->layer) {
        *state = kItemLayersPresent;
        return hr;
    }
    (void)page->requestBitmap(out->fallback.put(), requester);
    // A success without a layer is turned into E_FAIL, so success always means that a layer is
    // there.
    return FAILED(hr) ? hr : E_FAIL;
}

} // namespace vm
