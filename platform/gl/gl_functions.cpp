/*
 * Expands the single VM_GL_FUNCTIONS list three ways: to count its entries, to count the non-null
 * pointers and to fill the table by name. Changing the list therefore changes all three together.
 */
#include "platform/gl/gl_functions.h"

namespace vm::gl {

namespace {
#define VM_GL_FUNCTION_ONE(name) +1
// Each name becomes +1, so a list of three names would give 0 +1 +1 +1 = 3 at compile time.
constexpr std::size_t kEntryCount = 0 VM_GL_FUNCTIONS(VM_GL_FUNCTION_ONE);
#undef VM_GL_FUNCTION_ONE
} // namespace

std::size_t Functions::entryCount() { return kEntryCount; }

std::size_t Functions::resolvedCount() const
{
    std::size_t count = 0;
#define VM_GL_FUNCTION_COUNT(name) \
    if (name != nullptr)           \
        ++count;
    VM_GL_FUNCTIONS(VM_GL_FUNCTION_COUNT)
#undef VM_GL_FUNCTION_COUNT
    return count;
}

HRESULT loadFunctions(const Resolver& resolver, Functions* out, std::string* firstMissing)
{
    if (out == nullptr)
        return E_POINTER;
    *out = Functions{};
    if (firstMissing != nullptr)
        firstMissing->clear();
    // Calling an empty std::function would throw. By now the table and the name are cleared, so
    // this return leaves no old pointers behind.
    if (!resolver)
        return E_INVALIDARG;
    const char* missing = nullptr;
#define VM_GL_FUNCTION_LOAD(name)                                     \
    out->name = reinterpret_cast<decltype(&::name)>(resolver(#name)); \
    if (out->name == nullptr && missing == nullptr)                   \
        missing = #name;
    VM_GL_FUNCTIONS(VM_GL_FUNCTION_LOAD)
#undef VM_GL_FUNCTION_LOAD
    if (missing == nullptr)
        return S_OK;
    if (firstMissing != nullptr)
        *firstMissing = missing;
    return E_NOINTERFACE;
}

} // namespace vm::gl
