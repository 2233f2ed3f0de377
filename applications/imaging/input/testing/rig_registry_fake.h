// Test support: a front end that only keeps rig definitions and instances,
// for the laser-scan inputs that find and add them. Its rig search can be
// made to fail.
#pragma once

#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

class RigRegistry final : public SfmPipelineStub<RigRegistry> {
public:
    HRESULT addRigDefinition(IRigDefinition* rig) override
    {
        rigs.push_back(Holder<IRigDefinition>(rig));
        return S_OK;
    }
    HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) override
    {
        ++rigSearches;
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
    HRESULT findRigInstance(const GUID* id, IRigInstance** out) override
    {
        for (auto& instance : instances) {
            GUID g{};
            instance->getInstanceId(&g);
            if (g == *id)
                return instance.copyTo(out);
        }
        return E_FAIL;
    }

    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<Holder<IRigInstance>> instances;
    HRESULT rigSearchResult = S_OK;
    int rigSearches = 0;
};

} // namespace vm::testing
