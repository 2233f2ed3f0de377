// Exporting the sampled points of an ortho projection like a model: the
// projection's point cloud (ortho_point_cloud_source.h: its source
// component's frame, the settings' sampling distance and part size) is
// made on the processing queue inside a small document, which the window's
// model export then writes part by part with the stored settings of the
// chosen format, in the export frame of the source component.
//
// Threads: the document is made on the processing queue and handed to the
// main queue; the export itself runs on the processing queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_projection.h"

#include <functional>

namespace vm {

// The document of a sampled projection: its source id, the point cloud as
// its model, and the projection's coordinate system.
struct IOrthoPointCloudDocument : IUnknown {
    static constexpr IID IID_ = makeGuid("3F6B2D8E-91C4-4E7A-B0D5-6A2C8E4F1B93");
    virtual GUID getSourceId() = 0;
    // The point cloud with a reference.
    virtual HRESULT getReconstruction(IReconstruction** out) = 0;
    // Lays the cloud out again for another distance.
    virtual HRESULT SetSamplingDistance(double distance) = 0;
    virtual std::uint8_t IsGeoreferenced() = 0;
    virtual const char16_t* GetCoordinateSystemName() = 0;
    virtual const char16_t* GetCoordinateSystemDefinition() = 0;
};

// The document over a cloud made by createOrthoPointCloud: it keeps the
// source id and takes the projection from the cloud. E_INVALIDARG for a
// null cloud or one that is not an ortho point cloud; E_POINTER.
HRESULT initPointCloudDocument(const GUID& sourceId, IReconstruction* cloud, IOrthoPointCloudDocument** out);

// The projection's cloud with the project's settings, in a document.
HRESULT createOrthoPointCloudDocument(const AppServices& services, IOrthoProjection* projection,
                                      IOrthoPointCloudDocument** out);

// Writes the document's points into `path` in the format of `extension`
// with the user's stored settings of that format, in the export frame of
// the source component. E_INVALIDARG for missing services or arguments;
// the format's, the frame's and the writer's failures unchanged.
HRESULT exportOrthoPointCloudDocument(const AppServices& services, IOrthoPointCloudDocument* document,
                                      const char16_t* path, const char16_t* extension,
                                      IProgressReportCallback* progress);

// Queues on the processing queue the making of the projection's document;
// `exportOnMain` then gets it on the main queue (nothing when it could
// not be made: the processing task answers that failure). E_INVALIDARG for a
// null projection, E_UNEXPECTED without the queues.
HRESULT postOrthoPointCloudExport(const AppServices& services, IOrthoProjection* projection,
                                  std::function<void(IOrthoPointCloudDocument* document)> exportOnMain);

} // namespace vm
