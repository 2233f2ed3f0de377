#include "applications/app/members/job_texts.h"

#include "applications/core/localisation/localized_string.h"

#include <algorithm>
#include <iterator>

namespace vm {

namespace {

struct StageTexts {
    std::uint32_t code;
    std::uint32_t titleId;
    std::uint32_t shortId;
};

struct ErrorText {
    std::uint32_t code;
    std::uint32_t id;
};

// Stage codes with their job title and step text ids (0: none), by code.
constexpr StageTexts kStageTexts[] = {
    {0x5, 5207, 5527},
    {0x6, 5209, 5529},
    {0x7, 5216, 5530},
    {0x8, 5217, 5531},
    {0x9, 5225, 5539},
    {0xA, 5226, 5540},
    {0xB, 5227, 5541},
    {0xC, 5228, 5542},
    {0xD, 5229, 5543},
    {0xE, 5230, 5544},
    {0xF, 5208, 5528},
    {0x10, 5219, 5533},
    {0x11, 5220, 5534},
    {0x12, 5223, 5537},
    {0x13, 5224, 5538},
    {0x14, 5221, 5535},
    {0x15, 5222, 5536},
    {0x16, 5218, 5532},
    {0x17, 5231, 5545},
    {0x18, 5232, 5546},
    {0x19, 5253, 5573},
    {0x1A, 5254, 5574},
    {0x1B, 5255, 5575},
    {0x1C, 5256, 5576},
    {0x1D, 5257, 5577},
    {0x1E, 5258, 5578},
    {0x1F, 4454, 0},
    {0x1000, 0, 5520},
    {0x1010, 0, 5521},
    {0x1020, 0, 5522},
    {0x1030, 0, 5523},
    {0x1040, 0, 5524},
    {0x2000, 0, 5512},
    {0x2010, 0, 5513},
    {0x2030, 0, 5519},
    {0x2032, 0, 5518},
    {0x3000, 0, 5525},
    {0x3010, 0, 5526},
    {0x5034, 5237, 5563},
    {0x5035, 5238, 5564},
    {0x5050, 5204, 0},
    {0x5051, 5205, 0},
    {0x5052, 5206, 0},
    {0x5053, 5210, 5549},
    {0x5054, 5211, 5550},
    {0x5055, 5212, 5551},
    {0x5057, 5252, 5572},
    {0x5058, 5251, 5571},
    {0x5060, 5233, 5500},
    {0x5061, 5213, 5552},
    {0x5062, 5215, 0},
    {0x5063, 5214, 0},
    {0x5064, 0, 5501},
    {0x5067, 0, 5553},
    {0x5069, 5234, 5503},
    {0x5070, 5235, 5548},
    {0x5072, 5236, 5559},
    {0x5073, 0, 5561},
    {0x5074, 0, 5560},
    {0x5075, 0, 5562},
    {0x5076, 0, 5547},
    {0x5077, 0, 5803},
    {0x5078, 0, 5802},
    {0x50FF, 5200, 0},
    {0x5100, 5239, 5554},
    {0x5101, 5241, 5555},
    {0x5102, 5241, 5556},
    {0x5103, 5241, 0},
    {0x5104, 5241, 0},
    {0x5105, 5241, 0},
    {0x5106, 5245, 5558},
    {0x5200, 5248, 0},
    {0x5757, 5250, 0},
    {0x5765, 0, 5570},
    {0x5767, 5249, 5569},
    {0x6000, 5246, 5565},
    {0x6001, 0, 5566},
    {0x6002, 0, 5567},
    {0x6003, 0, 5568},
    {0x6004, 5247, 0},
    {0x10000, 0, 5504},
    {0x10001, 5201, 5505},
    {0x10002, 5202, 5505},
    {0x10003, 0, 5507},
    {0x10006, 5203, 5506},
    {0x13001, 0, 5508},
    {0x13002, 0, 5509},
    {0x13005, 0, 5510},
    {0x13010, 0, 5511},
};

// Result codes with the id of their user message, by code.
constexpr ErrorText kErrorTexts[] = {
    {0x80004001u, 5007},
    {0x80004003u, 5009},
    {0x80004004u, 5003},
    {0x80004005u, 5006},
    {0x8000FFFFu, 5004},
    {0x80030070u, 5018},
    {0x80070002u, 5011},
    {0x80070003u, 5012},
    {0x80070005u, 5005},
    {0x80070006u, 5010},
    {0x8007000Cu, 5013},
    {0x8007000Eu, 5002},
    {0x80070015u, 5014},
    {0x80070020u, 5016},
    {0x80070035u, 5015},
    {0x80070057u, 5008},
    {0x80070070u, 5017},
    {0x800700B7u, 5074},
    {0x8064FFDAu, 5020},
    {0x82000003u, 5022},
    {0x82000004u, 5023},
    {0x82000005u, 5024},
    {0x82000006u, 5040},
    {0x82000008u, 5042},
    {0x820000FFu, 5001},
    {0x8333002Eu, 126},
    {0x83330FF0u, 5029},
    {0x83330FF1u, 5028},
    {0x83330FF2u, 5033},
    {0x83330FF3u, 5030},
    {0x83330FF4u, 5032},
    {0x83330FF5u, 5031},
    {0x83330FFFu, 5019},
    {0x84000000u, 5046},
    {0x84000001u, 5047},
    {0x84000002u, 5048},
    {0x84000003u, 5049},
    {0x84000004u, 5050},
    {0x84000005u, 5051},
    {0x84000006u, 5052},
    {0x84000007u, 5053},
    {0x84000008u, 5054},
    {0x84000009u, 5055},
    {0x8400000Au, 5056},
    {0x8400000Bu, 5057},
    {0x8400000Cu, 5058},
    {0x8400000Du, 5059},
    {0x8400000Eu, 5060},
    {0x8400000Fu, 5061},
    {0x84000010u, 5062},
    {0x84000011u, 5037},
    {0x84000012u, 5038},
    {0x84000013u, 5039},
    {0x84000014u, 5045},
    {0x85000001u, 5025},
    {0x85000002u, 5027},
    {0x85000003u, 5043},
    {0x85000005u, 5073},
    {0x85010001u, 5026},
    {0x86000000u, 5034},
    {0x86000001u, 5035},
    {0x86000002u, 5036},
    {0x86000003u, 5044},
    {0x86000004u, 5063},
    {0x86000005u, 5064},
    {0x86000006u, 5065},
    {0x86000007u, 5071},
    {0x86000008u, 5072},
    {0x87000000u, 5021},
    {0x88982F50u, 5069},
    {0x8C000001u, 5066},
    {0x8D000000u, 5067},
    {0x8D000001u, 5068},
};

constexpr std::uint32_t kUnknownErrorId = 5000;

const StageTexts* findStage(std::uint32_t code)
{
    const auto* end = std::end(kStageTexts);
    const auto* it = std::lower_bound(std::begin(kStageTexts), end, code,
                                      [](const StageTexts& entry, std::uint32_t value) { return entry.code < value; });
    return it != end && it->code == code ? it : nullptr;
}

const char16_t* textOf(std::uint32_t id, char16_t* buffer, std::size_t size)
{
    static const char16_t kHasText[] = u"";
    if (id == 0)
        return nullptr;
    if (!buffer)
        return kHasText;
    if (size == 0)
        return nullptr;
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, size, nullptr);
    if (!text)
        return nullptr;
    if (text != buffer) {
        std::size_t n = 0;
        while (text[n] && n + 1 < size) {
            buffer[n] = text[n];
            ++n;
        }
        buffer[n] = 0;
    }
    return buffer;
}

} // namespace

const char16_t* jobTitleText(std::uint32_t code, char16_t* buffer, std::size_t size)
{
    const StageTexts* entry = findStage(code);
    return entry ? textOf(entry->titleId, buffer, size) : nullptr;
}

bool sameJobStage(std::uint32_t a, std::uint32_t b)
{
    if (a == b)
        return true;
    const StageTexts* first = findStage(a);
    const StageTexts* second = findStage(b);
    return first && second && first->titleId != 0 && first->titleId == second->titleId;
}

const char16_t* jobShortText(std::uint32_t code, char16_t* buffer, std::size_t size)
{
    const StageTexts* entry = findStage(code);
    return entry ? textOf(entry->shortId, buffer, size) : nullptr;
}

std::uint32_t errorMessageId(HRESULT code)
{
    if (code >= 0)
        return 0;
    const auto value = static_cast<std::uint32_t>(code);
    const auto* end = std::end(kErrorTexts);
    const auto* it = std::lower_bound(std::begin(kErrorTexts), end, value,
                                      [](const ErrorText& entry, std::uint32_t v) { return entry.code < v; });
    return it != end && it->code == value ? it->id : kUnknownErrorId;
}

const char16_t* errorMessageText(HRESULT code, char16_t (&buffer)[1024])
{
    const std::uint32_t id = errorMessageId(code);
    return id ? textOf(id, buffer, std::size(buffer)) : nullptr;
}

} // namespace vm
