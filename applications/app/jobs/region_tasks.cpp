/*
 * Fits a box around a component's sparse points and shows it as a node of the render scene. The
 * region step takes the axes from the reconstruction node when there is one, has the box fitted,
 * and passes it on in world space. Setting the box turns it into a transform local to that node,
 * inside a task on the main queue, and waits for the queue. Box matrices are 16 floats with one
 * scaled axis per row and the centre in the last row.
 */
#include "applications/app/jobs/region_tasks.h"

#include "applications/alignment/extent/sparse_point_extent.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/jobs/model_job.h"
#include "applications/app/jobs/reset_ground_command.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/tasks/task_queues.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace vm {

namespace {

constexpr char16_t kRegionBoxName[] = u"reconstructionBox";
constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";

// Lets a callable be posted as a task. The destructor is private, so the object ends through its
// reference count and cannot be placed on the stack.
class CallTask final : public ComObject<CallTask, ITask> {
public:
    HRESULT init(std::function<HRESULT()> body)
    {
        body_ = std::move(body);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return body_(); }

private:
    friend class ComObject<CallTask, ITask>;
    ~CallTask() override = default;
    std::function<HRESULT()> body_;
};

// Posts a signal behind the work already queued and waits until it is reached. An abort is passed
// on as such and other wait failures become E_FAIL. What the earlier tasks returned is not read
// here.
HRESULT waitForMainQueue()
{
    Holder<ITaskQueues> queues;
    VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
    CompletionSignal* signal = nullptr;
    VM_RETURN_IF_FAILED(CompletionSignal::create(&signal));
    HRESULT hr = postSignalTask(signal, kQueueMain);
    if (SUCCEEDED(hr)) {
        const HRESULT waited = queues->waitForSignal(signal);
        hr = waited == E_ABORT ? E_ABORT : (FAILED(waited) ? E_FAIL : S_OK);
    }
    signal->Release();
    return hr;
}

// A zero vector is left as it is, which avoids a division by zero.
void normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

} // namespace

HRESULT fitRegionToComponent(ISfmPipeline* frontEnd, IComponent* component, const float* nodeTransform, float box[16])
{
    if (!frontEnd || !component || !box)
        return E_INVALIDARG;
    Holder<IPointExtent> extent;
    VM_RETURN_IF_FAILED(createSparsePointExtent(extent.put(), frontEnd, component));
    // Without a transform only the up axis is set. The horizontal axes stay zero, and given tells
    // the estimator that they are not a choice of the caller.
    double axes[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    const bool given = nodeTransform != nullptr;
    if (given) {
        for (int a = 0; a < 3; ++a) {
            for (int r = 0; r < 3; ++r)
                axes[a][r] = nodeTransform[4 * r + a];
            normalise(axes[a]);
        }
    }
    double lower[3] = {};
    double upper[3] = {};
    // The estimator takes up, then the two horizontal axes.
    VM_RETURN_IF_FAILED(extent->estimateExtent(axes[2], axes[0], axes[1], given, lower, upper));
    double centre[3] = {};
    for (int a = 0; a < 3; ++a) {
        // The box maps -1..1 onto the extent: lower -2 and upper 4 give a half size of 3 around
        // the middle 1.
        const double half = (upper[a] - lower[a]) / 2.0;
        const double middle = (upper[a] + lower[a]) / 2.0;
        for (int r = 0; r < 3; ++r) {
            box[4 * a + r] = static_cast<float>(axes[a][r] * half);
            centre[r] += axes[a][r] * middle;
        }
        box[4 * a + 3] = 0.0f;
    }
    for (int r = 0; r < 3; ++r)
        box[12 + r] = static_cast<float>(centre[r]);
    box[15] = 1.0f;
    return S_OK;
}

double gpsPositionFootprint(double height, double focal)
{
    // Written as a negation so that a NaN focal length also gives 0. A NaN height passes this test
    // and is caught by the isfinite check below. For example, height 100 and focal 50 give 3.
    if (!(focal > 0.0) || height < 0.0)
        return 0.0;
    const double e = 1.5 * height / focal;
    return std::isfinite(e) ? e : 0.0;
}

// Gauss-Jordan elimination on the matrix with the identity beside it, in double precision. The
// input is copied first and out is written only at the end, so both may be the same array and a
// failure leaves out unchanged.
HRESULT invertNodeMatrix(const float in[16], float out[16])
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            a[r][c] = c < 4 ? in[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // The negated comparison rejects a NaN pivot as well as one too close to zero.
        if (!(std::fabs(a[pivot][c]) > 1e-12))
            return E_FAIL;
        for (int k = 0; k < 8; ++k)
            std::swap(a[c][k], a[pivot][k]);
        // Kept in a variable because the loop overwrites a[c][c] itself when k reaches c. The
        // factor f below is copied for the same reason.
        const double d = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c];
            for (int k = 0; k < 8; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = static_cast<float>(a[r][c + 4]);
    return S_OK;
}

HRESULT setReconstructionBox(ApplicationContext* context, const float box[16])
{
    if (!context || !box)
        return E_INVALIDARG;
    float matrix[16];
    // The task gets its own copy: a captured array is copied by value, while box would be captured
    // as a pointer into the caller's memory, and an aborted wait can return before the task has
    // run.
    std::memcpy(matrix, box, sizeof matrix);
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, CallTask>(task.put(), [context, matrix]() -> HRESULT {
        IRenderScene* scene = context->renderScene();
        if (!scene || !scene->hasNode(kReconstructionNode))
            return E_FAIL;
        float parent[16];
        VM_RETURN_IF_FAILED(scene->getLocalTransform(kReconstructionNode, parent));
        float inverse[16];
        // Inverted before any node is added, so a parent transform without an inverse leaves the
        // scene as it was.
        VM_RETURN_IF_FAILED(invertNodeMatrix(parent, inverse));
        float local[16];
        // With row vectors, local times parent must give the world box, so the inverse goes on the
        // right.
        multiplyNodeMatrices(matrix, inverse, local);
        // The node is created on first use. Later calls find it and only move it.
        if (!scene->hasNode(kRegionBoxPath))
            VM_RETURN_IF_FAILED(scene->addNode(kReconstructionNode, kRegionBoxName, SceneNodeKind::Group, nullptr));
        VM_RETURN_IF_FAILED(scene->setLocalTransform(kRegionBoxPath, local));
        (void)context->markProjectModified(true);
        return S_OK;
    })));
    VM_RETURN_IF_FAILED(context->postMainTask(task.get()));
    return waitForMainQueue();
}

HRESULT runReconstructionRegionStep(ApplicationContext* context)
{
    if (!context)
        return E_INVALIDARG;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(context->getCurrentComponentObject(component.put()));
    if (!component)
        return E_FAIL;
    IRenderScene* scene = context->renderScene();
    float node[16];
    const bool haveNode = scene && scene->hasNode(kReconstructionNode) &&
                          SUCCEEDED(scene->getLocalTransform(kReconstructionNode, node));
    float box[16];
    // Without a scene, a node or a readable transform the fit gets null and falls back to the z
    // axis as up.
    VM_RETURN_IF_FAILED(fitRegionToComponent(context->sfmPipeline(), component.get(), haveNode ? node : nullptr, box));
    return setReconstructionBox(context, box);
}

} // namespace vm
