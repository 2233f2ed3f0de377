/*
 * Builds the strings shown in the model rows, trying the string resource first and an English
 * template written into the call second. The functions pick a resource by the counts they are
 * given, wrap those counts as named arguments and hand both to one shared helper. The arguments
 * hold pointers to locals and parameters, so they must be used up before the function that made
 * them returns.
 */
#include "applications/frame/tree/model_tree_texts.h"

#include "applications/core/templates/message_template.h"
#include "applications/document/model/model_document.h"
#include "applications/frame/tree/model_tree_item.h"
#include "applications/ui/panels/model_info_panel.h"

#include <cstdio>
#include <initializer_list>

namespace vm {

namespace {

std::u16string expand(std::uint32_t id, const char16_t* fallback, std::initializer_list<MessageArgument> arguments)
{
    StringHolder text;
    const auto count = static_cast<std::uint32_t>(arguments.size());
    const char16_t* made = formatMessageTemplate(id, count, arguments.begin(), text);
    // The fallback takes the same arguments, so both templates must use the same names. If it
    // fails too, the caller gets an empty string.
    if (!made && SUCCEEDED(formatMessageText(text, fallback, count, arguments.begin())))
        made = stringText(text);
    return made ? std::u16string(made) : std::u16string();
}

constexpr auto kUInt32 = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kText = static_cast<std::uint32_t>(TemplateValueType::WideText);

} // namespace

std::u16string modelRowValueText(IModelDocument* model)
{
    // A null model keeps zero parts and reads as empty; a model with parts but no header reads as
    // having zero triangles.
    std::uint32_t parts = 0;
    std::uint64_t triangles = 0;
    if (model) {
        parts = model->getModelCount();
        if (const ReconstructionHeader* header = model->getReconstructionHeader())
            triangles = header->totalTriangles;
    }
    if (parts == 0)
        return expand(kModelEmptyText, u"empty", {});
    // Kept in a named local because the argument below stores only its character pointer.
    const std::u16string count = formatCountShort(triangles);
    const MessageArgument triCount{"triCount", kText, count.c_str()};
    if (parts == 1)
        return expand(kModelSingletonText, u"$(triCount) tris, singleton", {triCount});
    const MessageArgument partCount{"partCount", kUInt32, &parts};
    return expand(kModelPartsText, u"$(partCount) parts, $(triCount) tris", {partCount, triCount});
}

std::u16string modelPartsItemText() { return expand(kModelPartsItemText, u"Model parts", {}); }

std::u16string modelPartLineText(std::uint32_t index)
{
    return expand(kModelPartLineText, u"Part $(index)", {{"index", kUInt32, &index}});
}

std::u16string modelPartsValueText(std::uint32_t partCount, std::uint32_t enabledCount)
{
    if (partCount == 0)
        return expand(kModelPartsEmptyText, u"empty", {});
    // With one part, a nonzero enabled count is enough for the enabled wording; neither text takes
    // arguments.
    if (partCount == 1)
        return enabledCount != 0 ? expand(kModelPartsSingletonEnabledText, u"singleton, enabled", {})
                                 : expand(kModelPartsSingletonText, u"singleton", {});
    return expand(kModelPartsEnabledText, u"$(partCount) parts, $(partsVisible) enabled",
                  {{"partCount", kUInt32, &partCount}, {"partsVisible", kUInt32, &enabledCount}});
}

std::u16string modelPartTrianglesText(std::uint32_t triangles)
{
    const std::u16string count = formatCount(triangles);
    return expand(kModelPartTrianglesText, u"$(triCount) tris", {{"triCount", kText, count.c_str()}});
}

} // namespace vm
