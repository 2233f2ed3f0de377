/*
 * Reduces a set of inputs to one answer about their kind by comparing each class id with the first
 * one read.
 */
#include "applications/ui/panels/selection_input_kind.h"

namespace vm {

std::uint32_t selectionInputKind(ISfmPipeline* frontEnd, ICameraSet* inputs)
{
    if (!inputs || !frontEnd)
        return kSelectionInputNone;
    GUID fixed{};
    bool haveKind = false;
    std::uint32_t answer = kSelectionInputNone;
    IdSetIterator it;
    for (inputs->begin(it); it.node; it.table->next(it)) {
        Holder<ISfmInput> input;
        if (FAILED(frontEnd->getInput(it.node->key, input.put())) || !input)
            return kSelectionInputNone;
        GUID kind{};
        if (FAILED(input->getClassId(&kind)))
            return kSelectionInputNone;
        // The class id itself is kept besides the answer, so two different kinds that would both
        // be "other" still count as mixed.
        if (!haveKind) {
            haveKind = true;
            fixed = kind;
            answer = kind == kImageInputKind         ? kSelectionInputImages
                     : kind == kLaserScanInputKindId ? kSelectionInputLaserScans
                                                     : kSelectionInputOther;
        } else if (!(kind == fixed)) {
            // Ends the walk at the first difference; inputs after it are not read.
            return kSelectionInputMixed;
        }
    }
    return answer;
}

} // namespace vm
