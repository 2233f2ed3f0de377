#include "applications/app/jobs/common/camera_selection.h"

namespace vm {

HRESULT allCamerasOfComponent(IComponent*, ICameraSet**) { return E_NOTIMPL; }
HRESULT allInputsCameraSet(std::uint32_t, ICameraSet**) { return E_NOTIMPL; }
HRESULT invertCameraSelection(IComponent*, std::uint32_t, ICameraSet*, ICameraSet**) { return E_NOTIMPL; }
HRESULT allPointsOfComponent(IComponent*, IPointSet**) { return E_NOTIMPL; }
HRESULT invertPointSelection(IComponent*, IPointSet*, IPointSet**) { return E_NOTIMPL; }
HRESULT postSelectAllCameras(const AppServices&) { return E_NOTIMPL; }
HRESULT postInvertSelection(const AppServices&) { return E_NOTIMPL; }

} // namespace vm
