// vmwin's script text and step words: whatever a script holds, splitting
// and checking it ends with steps or a refusal, never reads past the text,
// and a row id the check takes reads back to the same number.
#include "tools/vmwin/step_words.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vm::vmwin;

const std::vector<StepSyntax> kTable{
    {"click", checkClick},
    {"drag", checkDrag},
    {"drop", checkDrop},
    {"answer", checkAnswer},
    {"files", checkFiles},
    {"key", checkKey},
    {"tick", checkTick},
    {"quit", checkNoWords},
    {"path", checkPath},
    {"view", checkView},
    {"edit-row", checkEditRow},
    {"row-press", checkRowPress},
    {"select-ortho", checkSelectOrtho},
    {"select-model", checkSelectModel},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Step> steps;
    ScriptError error;
    if (parseScript(text, steps, error)) {
        ScriptRefusal refusal;
        for (const bool gallery : {false, true})
            (void)checkScript(kTable, steps, gallery, refusal);
        for (const Step& step : steps) {
            for (const std::string& word : step.words) {
                std::uint32_t id = 0;
                if (!parseRowId(word, id))
                    continue;
                std::uint32_t again = ~id;
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(id));
                if (!parseRowId(hex, again) || again != id || !parseRowId(std::to_string(id), again) || again != id)
                    std::abort();
            }
        }
    }
    return 0;
}
