/*
 * Adapts the mesh group's cleanModelInPlace to the ModelCleanup interface through one shared
 * object.
 */
#include "applications/mvs/model/model_cleanup.h"

#include "applications/mesh/clean/clean_model.h"

namespace vm {
namespace {

class MeshModelCleanup final : public ModelCleanup {
public:
    HRESULT cleanInPlace(IReconstruction* model, IProgressReportCallback* progress) override
    {
        return cleanModelInPlace(model, progress, nullptr);
    }
};

} // namespace

ModelCleanup& meshModelCleanup()
{
    // Constructed once, on the first call, even with concurrent callers.
    static MeshModelCleanup cleanup;
    return cleanup;
}

} // namespace vm
