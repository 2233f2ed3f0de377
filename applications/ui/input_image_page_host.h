// The input image page's host over the application: the alignment front
// end's inputs, the current component's cameras, the 2-D views' image
// loader, the broadcast, the editor cursors and the main queue's commands.
// With `registerInputImagePages` the image view context's 2-D content is
// this page, and its content for several images their information page.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/input_image_page.h"

#include <functional>

namespace vm {

struct ControlPoint;

struct InputImagePageWiring {
    // The 2-D views' image loader (null: nothing is in memory and nothing
    // is requested).
    std::function<IViewImageLoader*()> loader;
    std::function<HRESULT(const std::u16string&)> copyToClipboard;
    // Repaints every 2-D image view (null: nothing).
    std::function<void()> repaintViews;
};

class AppInputImagePageHost final : public InputImagePageHost {
public:
    AppInputImagePageHost(AppServices services, InputImagePageWiring wiring);

    HRESULT readInput(std::int32_t index, ImagePageSource* out) override;
    HRESULT readImageFile(const std::u16string& path, ImagePageSource* out) override;
    bool cameraFlags(std::int32_t index, std::uint32_t* flags) override;
    HRESULT getLoadedImage(const std::u16string& name, std::uint32_t kind, ILoaderImage** out) override;
    HRESULT requestImage(const std::u16string& name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override;
    HRESULT requestInputImage(std::int32_t index, IImageRequester* requester, std::uint32_t cookie) override;
    void broadcastAppEvent(std::uint32_t code, void* data) override;
    std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool registeredOnly) override;
    HRESULT switchEditorSlot(std::int32_t index, std::int32_t slot) override;
    HRESULT createInputViewContext(std::int32_t index, IViewContext** out) override;
    HRESULT copyTextToClipboard(const std::u16string& text) override;
    HRESULT submitDeleteImage(std::int32_t index, std::int32_t mode) override;
    HRESULT readOverlaySource(std::int32_t index, PageOverlaySource* out) override;
    HRESULT readControlPoints(std::int32_t index, std::vector<PageControlPoint>* out) override;
    std::uint32_t inputCount() override;
    bool selectedControlPoint(IUnknown* owner, std::int32_t* pointId) override;
    PageMeasurementKind measurementKind(std::int32_t pointId, std::int32_t image) override;
    std::uint32_t measurementTag(std::int32_t pointId, std::int32_t image) override;
    bool hasControlPoint(std::int32_t pointId) override;
    HRESULT confirmProposedMeasurement(std::int32_t pointId, std::int32_t image, float x, float y) override;
    HRESULT postMeasurement(std::int32_t image, std::int32_t pointId, const ImageMeasurementRecord& record) override;
    HRESULT storeRotation(std::int32_t index, std::int32_t turns) override;
    HRESULT createMeasurementViewContext(std::int32_t image, std::int32_t pointId, std::uint32_t tag,
                                         IViewContext** out) override;
    void repaintImageViews() override
    {
        if (wiring_.repaintViews)
            wiring_.repaintViews();
    }

private:
    IViewImageLoader* loader() const { return wiring_.loader ? wiring_.loader() : nullptr; }

    AppServices services_;
    InputImagePageWiring wiring_;
};

// The defined position of a ground control or check point in the
// component's frame, homogeneous: its stored position taken into the common
// frame through `system` (as it stands without one), less the component's
// `origin`, turned by its `geoRotation` (row-major; null: none). False for a
// tie point, which has no coordinates, and for a position the system cannot
// express.
bool controlPointReferencePosition(const ControlPoint& point, ICoordinateSystem* system, const double* origin,
                                   const double* geoRotation, double out[4]);

// Makes the image view context's 2-D content an input image page over
// `host`, the measurement view context's a measurement page, and the image
// context's content for several images an input set info page that
// reads the inputs through `host`, keeping the other registered factories;
// a null host takes both factories out again. The host is kept until then (process-wide).
void registerInputImagePages(std::shared_ptr<InputImagePageHost> host);

} // namespace vm
