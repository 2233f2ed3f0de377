// The rig definition and rig instance objects.
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstring>
#include <limits>
#include <new>

namespace vm {

namespace {

// The starting rotation of cameras and poses, since the zeros left by memset are not a valid
// rotation.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Gives an object the text of its id as a name, so it has one before setRigName is called.
HRESULT nameAfter(const GUID& id, StringHolder& name)
{
    char16_t text[kGuidTextBytes];
    if (formatGuid(id, text) < 0)
        return E_FAIL;
    return setString(name, text);
}

// A null text clears the name and succeeds, while an empty string is still passed on to setString.
HRESULT keepName(StringHolder& name, const char16_t* text)
{
    if (!text) {
        name.reset();
        return S_OK;
    }
    return setString(name, text);
}

// Holds the cameras of one rig in an array whose length is fixed at creation. Cameras are copied
// in and out by value, so callers change one only through setRigCamera.
class RigDefinition final : public ComObject<RigDefinition, IRigDefinition> {
public:
    ~RigDefinition() override { delete[] cameras_; }

    HRESULT init(const GUID& rigId, std::uint32_t count)
    {
        // Keeps the byte size of the array within size_t, which matters where size_t has 32 bits.
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(RigCamera))
            return E_INVALIDARG;
        id_ = rigId;
        // A rig without cameras still gets one element, so null means only a failed allocation.
        // count_ stays 0, and every index is refused.
        cameras_ = new (std::nothrow) RigCamera[count == 0 ? 1 : count];
        if (!cameras_)
            return E_OUTOFMEMORY;
        count_ = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            RigCamera& camera = cameras_[i];
            std::memset(&camera, 0, sizeof camera);
            // Copies nine doubles, so the rotation field must have exactly that type and length.
            std::memcpy(camera.rotation, kIdentity, sizeof kIdentity);
        }
        return nameAfter(rigId, name_);
    }

    HRESULT getRigId(GUID* out) override { return out ? (*out = id_, S_OK) : E_POINTER; }
    std::uint32_t getRigCameraCount() override { return count_; }
    HRESULT getRigCamera(std::uint32_t index, RigCamera* out) override
    {
        // Valid indexes run from 0 to count_ - 1; with three cameras, index 3 is refused and out
        // stays untouched.
        if (index >= count_ || !out)
            return E_INVALIDARG;
        *out = cameras_[index];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t index, const RigCamera* camera) override
    {
        if (index >= count_ || !camera)
            return E_INVALIDARG;
        cameras_[index] = *camera;
        return S_OK;
    }
    // The text belongs to the object, so a caller should copy it if the name may be changed later.
    const char16_t* getRigName() override { return stringText(name_); }
    HRESULT setRigName(const char16_t* name) override { return keepName(name_, name); }

private:
    GUID id_{};
    RigCamera* cameras_ = nullptr;
    std::uint32_t count_ = 0;
    StringHolder name_;
};

// One placement of a rig. It knows its definition only by id, so it neither keeps the definition
// alive nor checks that one exists.
class RigInstance final : public ComObject<RigInstance, IRigInstance> {
public:
    HRESULT init(const GUID& rigId, const GUID& instanceId)
    {
        rigId_ = rigId;
        instanceId_ = instanceId;
        std::memset(&pose_, 0, sizeof pose_);
        std::memcpy(pose_.rotation, kIdentity, sizeof kIdentity);
        return nameAfter(instanceId, name_);
    }

    HRESULT getInstanceId(GUID* out) override { return out ? (*out = instanceId_, S_OK) : E_POINTER; }
    HRESULT getRigId(GUID* out) override { return out ? (*out = rigId_, S_OK) : E_POINTER; }
    const char16_t* getRigName() override { return stringText(name_); }
    HRESULT setRigName(const char16_t* name) override { return keepName(name_, name); }
    // A null pointer gives E_INVALIDARG for the pose, but E_POINTER for the ids above.
    HRESULT getPose(RigInstancePose* out) override { return out ? (*out = pose_, S_OK) : E_INVALIDARG; }
    HRESULT setPose(const RigInstancePose* pose) override { return pose ? (pose_ = *pose, S_OK) : E_INVALIDARG; }
    HRESULT getPriorA(std::uint32_t* word, ICoordinateSystem** system) override
    {
        return getPrior(wordA_, systemA_, word, system);
    }
    // The word and its coordinate system are replaced together. A null system is accepted and
    // drops the previous one; otherwise the holder keeps the new one alive.
    HRESULT setPriorA(std::uint32_t word, ICoordinateSystem* system) override
    {
        wordA_ = word;
        systemA_ = Holder<ICoordinateSystem>(system);
        return S_OK;
    }
    HRESULT getPriorB(std::uint32_t* word, ICoordinateSystem** system) override
    {
        return getPrior(wordB_, systemB_, word, system);
    }
    HRESULT setPriorB(std::uint32_t word, ICoordinateSystem* system) override
    {
        wordB_ = word;
        systemB_ = Holder<ICoordinateSystem>(system);
        return S_OK;
    }
    HRESULT setText(const char16_t* text) override { return keepName(text_, text); }
    const char16_t* getText() override { return stringText(text_); }

private:
    static HRESULT getPrior(std::uint32_t value, const Holder<ICoordinateSystem>& held, std::uint32_t* word,
                            ICoordinateSystem** system)
    {
        // Both pointers are checked before either is written, so a failed call leaves the caller's
        // variables alone.
        if (!word || !system)
            return E_POINTER;
        *word = value;
        *system = nullptr;
        // A prior without a coordinate system is still a success, so callers have to test the
        // returned system for null.
        if (held)
            return held.copyTo(system);
        return S_OK;
    }

    GUID rigId_{};
    GUID instanceId_{};
    StringHolder text_;
    std::uint32_t wordA_ = 0;
    Holder<ICoordinateSystem> systemA_;
    std::uint32_t wordB_ = 0;
    Holder<ICoordinateSystem> systemB_;
    StringHolder name_;
    RigInstancePose pose_{};
};

} // namespace

HRESULT createRigDefinition(IRigDefinition** out, const GUID& rigId, std::uint32_t cameraCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The id and the count are passed on to RigDefinition::init, whose failure becomes the result.
    return createObject<IRigDefinition, RigDefinition>(out, rigId, cameraCount);
}

HRESULT createRigDefinitionFromId(const GUID& rigId, std::uint32_t cameraCount, IRigDefinition** out)
{
    return createRigDefinition(out, rigId, cameraCount);
}

// The rig id comes before the instance id. Both have the same type, so the compiler does not
// notice if they are swapped.
HRESULT createRigInstance(const GUID& rigId, const GUID& instanceId, IRigInstance** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IRigInstance, RigInstance>(out, rigId, instanceId);
}

} // namespace vm
