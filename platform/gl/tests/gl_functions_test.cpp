/*
 * Checks loadFunctions on both outcomes. With a live headless context the table must fill
 * completely; with a resolver that hides one name, an empty resolver or a null table, the call
 * must refuse with its own result code. The refusal tests use no context fixture, since they only
 * count pointers and call none.
 */
#include "platform/gl/gl_functions.h"

#include "platform/gl/egl_context.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vm::gl {
namespace {

using testing::HeadlessGlTest;

using FunctionsOnContext = HeadlessGlTest;

TEST_F(FunctionsOnContext, EveryEntryResolvesOnTheHeadlessContext)
{
    Functions table;
    std::string missing = "unset";
    ASSERT_EQ(loadFunctions(EglContext::resolver(), &table, &missing), S_OK) << missing;
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(table.resolvedCount(), Functions::entryCount());
    // Without this floor an empty entry list would pass, as 0 resolved of 0 entries compare equal.
    EXPECT_GT(Functions::entryCount(), 80u);
    EXPECT_EQ(context_->functions().resolvedCount(), Functions::entryCount());
}

// Any entry the resolver does not know refuses the whole table and is
// named, wherever it sits in the list.
TEST(FunctionsLoad, AMissingEntryRefusesTheTableAndIsNamed)
{
    // Its address stands for each function that is found: loading needs a non-null pointer, and
    // nothing here calls it.
    static int anything = 0;
    for (const char* absent : {"glGetError", "glBlitFramebuffer", "glDrawElementsBaseVertex"}) {
        SCOPED_TRACE(absent);
        Functions table;
        std::string missing;
        const Resolver resolver = [absent](const char* name) -> void* {
            return std::strcmp(name, absent) == 0 ? nullptr : static_cast<void*>(&anything);
        };
        EXPECT_EQ(loadFunctions(resolver, &table, &missing), E_NOINTERFACE);
        EXPECT_EQ(missing, absent);
        // One short of the total shows that loading goes on past the gap and still resolves the
        // entries after it.
        EXPECT_EQ(table.resolvedCount(), Functions::entryCount() - 1);
    }
}

TEST(FunctionsLoad, NoResolverOrNoTableIsRefused)
{
    Functions table;
    std::string missing;
    EXPECT_EQ(loadFunctions(Resolver{}, &table, &missing), E_INVALIDARG);
    EXPECT_EQ(table.resolvedCount(), 0u);
    EXPECT_EQ(loadFunctions(EglContext::resolver(), nullptr, &missing), E_POINTER);
}

} // namespace
} // namespace vm::gl
