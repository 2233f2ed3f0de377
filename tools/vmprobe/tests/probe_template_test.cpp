// `vmprobe template` against a reference table of numeric format expansions
// worked out by hand from the format rules (not computed by the engine).
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using vm::testing::ProbeRun;

// The arguments go to the shell as written, so a caller must single-quote anything holding a
// dollar, a bracket or a blank. No error file is named, so standard error is dropped and the tests
// judge by exit code and standard output.
ProbeRun probe(const std::string& args)
{
    return vm::testing::runProbeLine("template " + args);
}

TEST(ProbeTemplateTest, NumericFormatsMatchTheReferenceTable)
{
    struct Case {
        const char* format; // what follows "$(v" in the directive
        const char* value;  // TYPE:VALUE
        const char* expected;
    };
    // Integer and hex rows pin the 32-bit view of a value: 4294967297 is 2^32 + 1, so its hex form
    // is 1. Decimal rows depend on the stored binary value: 0.35 is held slightly below 0.35 and
    // gives 0.3, and the float nearest 2.675 is about 2.67499995, hence 2.67.
    const Case cases[] = {
        {"", "int:5", "5"},
        {":05", "int:5", "00005"},
        {":4", "int:5", "   5"},
        {":-4", "int:5", "5   "},
        {":x", "uint:3735928559", "deadbeef"},
        {":x", "int:-1", "ffffffff"},
        {":d", "int:-42", "-42"},
        {"", "uint:4294967295", "4294967295"},
        {":.3f", "double:2.5", "2.500"},
        {":.0f", "double:2.5", "3"},
        {":.0f", "double:-2.5", "-3"},
        {":.0f", "double:0.49999999999999994", "0"},
        {":.1f", "double:0.25", "0.2"},
        {":.1f", "double:0.35", "0.3"},
        {":.2f", "double:1.005", "1.00"},
        {":.20f", "double:0.1", "0.10000000000000000555"},
        {":d", "double:3.99", "3"},
        {":d", "double:-3.99", "-3"},
        {":x", "double:-1", "ffffffff"},
        {":x", "double:4294967297", "1"},
        {"", "double:0.001", "1.e-003"},
        {"", "double:1e20", "1.e+020"},
        {"", "double:0.05", "5.e-002"},
        {"", "double:0", "0"},
        {"", "double:1", "1"},
        {"", "double:0.1", "0.1"},
        {"", "double:123.25", "123.25"},
        {"", "double:-1234.5", "-1234.5"},
        {"", "double:1e15", "1000000000000000"},
        {"", "double:1e16", "1.e+016"},
        {"", "double:1.5e-300", "1.5e-300"},
        {":.3", "double:3.14159", "3.14"},
        {":.3e", "double:1234", "1.23e+003"},
        {":.1g", "double:0.5", "0.5"},
        {":8.2f", "double:-1.5", "   -1.50"},
        {":-8.1f", "double:2", "2.0     "},
        {"", "float:0.5", "0.5"},
        {"", "float:0.1", "0.1000000014901161"},
        {":.2f", "float:2.675", "2.67"},
        {":x", "bool:true", "true"},
        {" + 0", "int:5", "5"},
        {" * 2:.1f", "uint:7", "14.0"},
        {" / 4", "int:10", "2.5"},
    };
    for (const Case& c : cases) {
        // Format ":05" with value "int:5" becomes '$(v:05)' 'v=int:5'. Without the single quotes
        // the shell would run $(...) as a command.
        const std::string args = "'$(v" + std::string(c.format) + ")' 'v=" + c.value + "'";
        const ProbeRun run = probe(args);
        EXPECT_EQ(0, run.exitCode) << args;
        // The probe ends its text with a newline, added here so that the table holds the expansion
        // alone.
        EXPECT_EQ(std::string(c.expected) + "\n", run.out) << args;
    }
}

TEST(ProbeTemplateTest, TextsFunctionsAndErrors)
{
    // substr(1) drops the first character, where the blank after the comma in "$if(n, Add" ends
    // up.
    EXPECT_EQ("Add 3 more, Ann.\n", probe("'$if(n, Add $(n) more), $(who).' n=int:3 who=text:Ann").out.substr(1));
    EXPECT_EQ(0, probe("'plain'").exitCode);
    // A name without a value, a lone dollar, a malformed number and an unknown type must each give
    // a non-zero exit code.
    EXPECT_NE(0, probe("'$(missing)'").exitCode);
    EXPECT_NE(0, probe("'$'").exitCode);
    EXPECT_NE(0, probe("'$(n)' n=int:x").exitCode);
    EXPECT_NE(0, probe("'$(n)' n=complex:1").exitCode);
    EXPECT_EQ("-7\n", probe("'$(n)' n=int:-7").out); // negative values are plain arguments
}

} // namespace
