// The base functions every template export holds, and the settings
// functions bound to one property set.
//
// Base: the variables dateTime (time of registration), fileName, filePath,
// appVersion ("1.0.3.4658 VM"), attachmentPath and relAttachmentPath, and
// WriteFile, Ifdef, Ifndef, If, Min, Max, For, Set, Sum, Prod, Declare,
// Include, EscapeBackslashes, EscapeSpaces and Replace. A function gets its
// argument text unexpanded: blanks before an argument are skipped, the
// text after the last comma is the body. Declare binds in the caller's
// scope. Relative WriteFile and Include names resolve against the output
// folder. Texts that come from data (Replace's pieces, stored settings)
// are written literally, never expanded a second time.
//
// Settings: every entry of the set as a variable, and Get, Set, Unset. A
// run holding both providers registers "Set" twice in one scope; the later
// registration (the settings one, added after the base functions) is the
// one a template reaches.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/templates/template_data_provider.h"

namespace vm {

HRESULT createBaseTemplateFunctions(ITemplateDataProvider** out);
// E_INVALIDARG for a null set; the provider keeps one reference to it.
HRESULT createSettingsTemplateFunctions(ITemplateDataProvider** out, IPropertySet* settings);

// The condition of If: a left operand, an optional operator among <= < >=
// > == != and a right operand; quoted operands are 8-bit texts. Numbers
// (bools and integers among them) compare as doubles, texts of one kind by
// characters; without an operator a number holds above 0 and a text when
// not empty. E_UNEXPECTED for operands of different kinds or string objects.
// Quoted operands are kept in `scratch`.
HRESULT readTemplateCondition(TemplateContext* context, PagedStore<char>& scratch, bool* result);

} // namespace vm
