// The project inputs of tests that need no more than a list: plain fake
// images, and a pipeline that hands them out by index.
#pragma once

#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

class ListedImageInput final : public FakeImageInputBase<ListedImageInput> {};

// `inputs` in order; E_INVALIDARG for an index past them.
class ListedInputs final : public SfmPipelineStub<ListedInputs> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<ListedImageInput>> inputs;
};

} // namespace vm::testing
