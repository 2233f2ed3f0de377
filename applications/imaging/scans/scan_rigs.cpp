/*
 * Implements two reference-counted rig objects behind their interfaces, plus the helper that turns
 * a GUID into braced text. Each factory clears the caller's pointer and passes its ids on to an
 * object's init, which sets identity rotations and names the object after its own id. After that
 * the getters copy state out and the setters replace it, with the camera count alone fixed for the
 * object's life.
 */
#include "applications/imaging/scans/scan_rigs.h"

#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/text/guid_value.h"

#include <cstring>

namespace vm {
namespace {

// Symmetric, so it reads the same by rows or by columns.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class ScanRigDefinition final : public ComObject<ScanRigDefinition, IScanRigDefinition> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Answers for the base interface too, so code that knows only IRigDefinition can still
        // hold this object.
        return queryInterfaces<IScanRigDefinition, IRigDefinition>(this, iid, out);
    }

    HRESULT init(const GUID& rigId, std::uint32_t cameraCount)
    {
        id_ = rigId;
        // The zero fill settles translation, intrinsics and prior flags, but an all-zero matrix is
        // no rotation, hence the identity written into each camera afterwards.
        VM_RETURN_IF_FAILED(cameras_.reallocateFilled(cameraCount, 0));
        for (ScanRigCamera& camera : cameras_)
            std::memcpy(camera.rotation, kIdentity, sizeof(kIdentity));
        return bracedGuidText(rigId, name_);
    }

    HRESULT getRigId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = id_;
        return S_OK;
    }
    std::uint32_t getRigCameraCount() override { return static_cast<std::uint32_t>(cameras_.size()); }
    HRESULT getRigCamera(std::uint32_t index, ScanRigCamera* out) override
    {
        if (!out)
            return E_POINTER;
        // With 3 cameras the indices 0 to 2 pass; with none, every index is refused. The output is
        // left untouched on refusal.
        if (index >= cameras_.size())
            return E_INVALIDARG;
        *out = cameras_[index];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t index, const ScanRigCamera& camera) override
    {
        if (index >= cameras_.size())
            return E_INVALIDARG;
        // Replaces the whole record, so a caller changing one field reads the camera first and
        // writes it back.
        cameras_[index] = camera;
        return S_OK;
    }
    const char16_t* getRigName() override { return stringText(name_); }
    HRESULT setRigName(const char16_t* name) override { return setString(name_, name); }

private:
    GUID id_{};
    StringHolder name_;
    CountedBuffer<ScanRigCamera> cameras_;
};

class ScanRigInstance final : public ComObject<ScanRigInstance, IScanRigInstance> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IScanRigInstance, IRigInstance>(this, iid, out);
    }

    HRESULT init(const GUID& rigId, const GUID& instanceId)
    {
        rigId_ = rigId;
        instanceId_ = instanceId;
        std::memset(&pose_, 0, sizeof(pose_));
        std::memcpy(pose_.rotation, kIdentity, sizeof(kIdentity));
        // The name comes from the instance id, not the rig id, so two placements of one rig start
        // with different names.
        return bracedGuidText(instanceId, name_);
    }

    HRESULT getInstanceId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = instanceId_;
        return S_OK;
    }
    HRESULT getRigId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = rigId_;
        return S_OK;
    }
    const char16_t* getRigName() override { return stringText(name_); }
    HRESULT setRigName(const char16_t* name) override { return setString(name_, name); }
    HRESULT getPose(ScanRigPose* out) override
    {
        // A null pointer gives E_INVALIDARG here and in setPose, while the id and prior getters
        // give E_POINTER.
        if (!out)
            return E_INVALIDARG;
        *out = pose_;
        return S_OK;
    }
    HRESULT setPose(const ScanRigPose* pose) override
    {
        if (!pose)
            return E_INVALIDARG;
        // Stored as given: the rotation is not tested for being orthonormal.
        pose_ = *pose;
        return S_OK;
    }
    HRESULT getPriorA(std::uint32_t* word, ICoordinateSystem** system) override { return getPrior(a_, word, system); }
    HRESULT setPriorA(std::uint32_t word, ICoordinateSystem* system) override { return setPrior(a_, word, system); }
    HRESULT getPriorB(std::uint32_t* word, ICoordinateSystem** system) override { return getPrior(b_, word, system); }
    HRESULT setPriorB(std::uint32_t word, ICoordinateSystem* system) override { return setPrior(b_, word, system); }
    HRESULT setText(const char16_t* text) override { return setString(text_, text); }
    const char16_t* getText() override { return stringText(text_); }

private:
    // The word and the system are independent: a word can be set with no system.
    struct Prior {
        std::uint32_t word = 0;
        Holder<ICoordinateSystem> system;
    };
    static HRESULT getPrior(const Prior& prior, std::uint32_t* word, ICoordinateSystem** system)
    {
        // Both pointers are tested before either is written, so a refused call changes nothing.
        if (!word || !system)
            return E_POINTER;
        *word = prior.word;
        *system = prior.system.get();
        // The caller receives a reference of its own and must release it; without a system it gets
        // null and S_OK.
        if (*system)
            (*system)->AddRef();
        return S_OK;
    }
    static HRESULT setPrior(Prior& prior, std::uint32_t word, ICoordinateSystem* system)
    {
        prior.word = word;
        // Replaces the earlier holder and with it the earlier system; passing null clears the
        // system while the word is still stored.
        prior.system = Holder<ICoordinateSystem>(system);
        return S_OK;
    }

    GUID rigId_{};
    GUID instanceId_{};
    StringHolder name_;
    StringHolder text_;
    ScanRigPose pose_{};
    Prior a_;
    Prior b_;
};

} // namespace

HRESULT bracedGuidText(const GUID& id, StringHolder& out)
{
    char16_t text[kGuidTextChars];
    VM_RETURN_IF_FAILED(formatGuidText(id, text, kGuidTextChars));
    // The braces are added here around the 36 characters of digits and hyphens, which makes 38 in
    // all.
    return formatString(out, u"{%s}", text);
}

HRESULT createScanRigDefinition(IScanRigDefinition** out, const GUID& rigId, std::uint32_t cameraCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The pointer was nulled first, so a caller that ignores the result does not see a stale
    // object.
    return createObject<IScanRigDefinition, ScanRigDefinition>(out, rigId, cameraCount);
}

HRESULT createScanRigInstance(const GUID& rigId, const GUID& instanceId, IScanRigInstance** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IScanRigInstance, ScanRigInstance>(out, rigId, instanceId);
}

} // namespace vm
