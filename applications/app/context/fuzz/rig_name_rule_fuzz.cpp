// Feeds arbitrary bytes as a rig naming rule and image paths (one byte a
// character; the rule up to the first newline, then one path a line): the
// parse answers S_OK or E_INVALIDARG with at most seven segments, and a
// match of a parsed rule answers S_OK or E_FAIL, never reading outside the
// texts, crashing or hanging.
#include "applications/app/context/rig_name_rule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < size && lines.size() < 64; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else if (data[i] != 0)
            lines.back().push_back(static_cast<char16_t>(data[i]));
    }
    vm::RigNameRule rule;
    const HRESULT parsed = vm::parseRigNameRule(rule, lines[0].c_str());
    if ((parsed != S_OK && parsed != E_INVALIDARG) || rule.segmentCount > vm::kRigRuleMaxSegments)
        std::abort();
    if (parsed != S_OK)
        return 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        vm::StringHolder rig, pose, camera;
        const HRESULT r = vm::matchRigNameRule(rule, lines[k].c_str(), &rig, &pose, &camera);
        if (r != S_OK && r != E_FAIL)
            std::abort();
    }
    return 0;
}
