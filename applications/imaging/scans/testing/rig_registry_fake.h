// Test support: a front end that only keeps rig definitions and instances,
// for the laser-scan inputs that find and add them. Its rig search can be
// made to fail.
#pragma once

#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

// Stores the rigs and rig instances handed to it and finds them again by GUID, so a test can run
// an input against it and then look into the public vectors. Adding appends without searching for
// an equal id, and both finders scan in the order of adding, so of two entries with one id the
// first is found. The other methods do no work: they answer E_NOTIMPL or a count of 0. The members
// have no lock, so calls from several threads would need one outside.
class RigRegistry final : public ComObject<RigRegistry, ISfmPipeline> {
public:
    HRESULT addInput(const char16_t*, IWICMetadataQueryReader*, std::uint32_t, ISfmInput**) override
    {
        return E_NOTIMPL;
    }
    HRESULT getInput(std::uint32_t, ISfmInput**) override { return E_NOTIMPL; }
    std::uint32_t getInputCount() override { return 0; }
    HRESULT addRigDefinition(IRigDefinition* rig) override
    {
        rigs.push_back(Holder<IRigDefinition>(rig));
        return S_OK;
    }
    HRESULT getRigDefinition(std::uint32_t, IRigDefinition**) override { return E_NOTIMPL; }
    HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) override
    {
        // Counted before the forced result is looked at, so searches made to fail count too: two
        // failing calls leave 2 here.
        ++rigSearches;
        // Anything but S_OK goes back as it is, even a success code such as S_FALSE, and `out` is
        // then left unwritten.
        if (rigSearchResult != S_OK)
            return rigSearchResult;
        for (auto& rig : rigs) {
            GUID g{};
            rig->getRigId(&g);
            if (g == *id)
                return rig.copyTo(out);
        }
        return E_FAIL;
    }
    std::uint32_t getRigDefinitionCount() override { return std::uint32_t(rigs.size()); }
    HRESULT addRigInstance(IRigInstance* instance) override
    {
        instances.push_back(Holder<IRigInstance>(instance));
        return S_OK;
    }
    HRESULT getRigInstance(std::uint32_t, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT findRigInstance(const GUID* id, IRigInstance** out) override
    {
        // Instances have no forced result and no counter: setting rigSearchResult leaves this
        // search working.
        for (auto& instance : instances) {
            GUID g{};
            instance->getInstanceId(&g);
            if (g == *id)
                return instance.copyTo(out);
        }
        return E_FAIL;
    }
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

    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<Holder<IRigInstance>> instances;
    HRESULT rigSearchResult = S_OK;
    int rigSearches = 0;
};

} // namespace vm::testing
