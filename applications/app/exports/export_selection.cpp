#include "applications/app/exports/export_selection.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/selection_lookups.h"
#include "platform/registry.h"

#include <iterator>
#include <string>

namespace vm {

namespace {

constexpr std::uint32_t kQuestionHeight = 180;
constexpr std::uint32_t kYesColour = 0x129D02;
constexpr std::uint32_t kYesTextColour = 0xFFFFFF;
constexpr std::int32_t kAnswerExportAll = 7;

// The answer remembered for the question, or -1 for none. The key is made
// from the texts the box shows, so it is the one the box itself writes.
std::int32_t rememberedAnswer()
{
    std::u16string key;
    if (FAILED(exportSelectionQuestionKey(&key)))
        return -1;
    return readAppRegistrySubkeyInt(key.c_str(), u"answer");
}

// With fewer than two selected items nothing is asked and everything is
// exported; a remembered "Export All" exports everything, any other
// remembered answer the selection; otherwise the question decides.
template <class Set>
std::int32_t askFor(const AppServices& services, Holder<Set>& selected, Set** selection)
{
    if (!selected || selected->count() <= 1)
        return kExportAnswerGo;
    std::int32_t answer = rememberedAnswer();
    if (answer >= 0) {
        if (answer == kAnswerExportAll)
            return kExportAnswerGo;
        answer = kExportAnswerGo;
    } else {
        answer = showCustomMessageBox(services, kExportSelectionText, kExportSelectionCaption, kQuestionHeight,
                                      kExportSelectionYes, kYesColour, kYesTextColour, kExportSelectionAll,
                                      kExportSelectionCancel, true);
        if (answer == kAnswerExportAll)
            return kExportAnswerGo;
    }
    if (selection)
        *selection = selected.detach();
    return answer;
}

} // namespace

HRESULT exportSelectionQuestionKey(std::u16string* key)
{
    if (!key)
        return E_POINTER;
    char16_t text[1024];
    char16_t caption[256];
    const char16_t* shownText = loadLocalizedStringBuffer(kExportSelectionText, text, std::size(text), nullptr);
    const char16_t* shownCaption = loadLocalizedStringBuffer(kExportSelectionCaption, caption, std::size(caption),
                                                             nullptr);
    if (!shownText || !shownCaption)
        return E_FAIL;
    return dontShowAgainKey(shownText, shownCaption, key);
}

std::int32_t askExportSelection(const AppServices& services, IControlPointSet** selection)
{
    if (selection)
        *selection = nullptr;
    Holder<IControlPointSet> selected;
    if (FAILED(getSelectedControlPoints(selected.put())))
        selected.reset();
    return askFor(services, selected, selection);
}

std::int32_t askExportSelection(const AppServices& services, ICameraSet** selection)
{
    if (selection)
        *selection = nullptr;
    Holder<ICameraSet> selected;
    if (FAILED(getServiceIdSet(services.selection.get(), selected.put())))
        selected.reset();
    return askFor(services, selected, selection);
}

} // namespace vm
