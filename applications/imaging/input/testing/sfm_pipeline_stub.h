// Test support: a front end whose every call answers E_NOTIMPL (the counts
// 0). Fakes derive from it, naming themselves, and answer only the calls
// they stand in for.
#pragma once

#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm::testing {

// Self is the deriving fake, which ComObject needs as the concrete class. The failing calls leave
// their output pointers untouched, so a test should look at the result before the output.
template <class Self>
class SfmPipelineStub : public ComObject<Self, ISfmPipeline> {
public:
    HRESULT addInput(const char16_t*, IWICMetadataQueryReader*, std::uint32_t, ISfmInput**) override
    {
        return E_NOTIMPL;
    }
    HRESULT getInput(std::uint32_t, ISfmInput**) override { return E_NOTIMPL; }
    // A caller that loops up to this count makes no getInput call. A fake that overrides one of
    // the two should override the other as well, as ListedInputs does.
    std::uint32_t getInputCount() override { return 0; }
    HRESULT addRigDefinition(IRigDefinition*) override { return E_NOTIMPL; }
    HRESULT getRigDefinition(std::uint32_t, IRigDefinition**) override { return E_NOTIMPL; }
    // E_NOTIMPL differs from the E_FAIL that ScanInput::init takes as "not found": on this answer
    // init gives up instead of adding the rig. A fake for scan inputs therefore overrides both
    // searches and both add calls, as RigRegistry does.
    HRESULT findRigDefinition(const GUID*, IRigDefinition**) override { return E_NOTIMPL; }
    std::uint32_t getRigDefinitionCount() override { return 0; }
    HRESULT addRigInstance(IRigInstance*) override { return E_NOTIMPL; }
    HRESULT getRigInstance(std::uint32_t, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT findRigInstance(const GUID*, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT detectFeaturesInBackground(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT alignImages(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return E_NOTIMPL; }
    std::uint64_t getRunComponentCount() override { return 0; }
    HRESULT getRunComponent(std::uint64_t, IComponent**) override { return E_NOTIMPL; }
    HRESULT resetRunComponents(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT setRunComponent(std::uint64_t, IComponent*) override { return E_NOTIMPL; }
    HRESULT realignToGroundControl(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT createStandaloneComponent(IComponent*, std::uint32_t, IComponent**, std::uint32_t, const std::uint32_t*,
                                      IProgressReportCallback*, IUnknown**) override
    {
        return E_NOTIMPL;
    }
    HRESULT setControlPointStore(IControlPointStore*) override { return E_NOTIMPL; }
};

} // namespace vm::testing
