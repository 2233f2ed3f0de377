// Checks `vmprobe idset` against std::set operations on random lists, and
// its handling of empty and malformed arguments. Nothing of the core is
// linked in.
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using vm::testing::ProbeRun;

// Arguments are quoted for the shell; they hold only digits and commas.
ProbeRun runProbe(const std::string& op, const std::string& a, const std::string& b)
{
    // The single quotes keep an empty list as an argument of its own. Without them, two empty
    // lists would vanish from the shell line and the probe would see only the operation.
    return vm::testing::runProbeLine("idset " + op + " '" + a + "' '" + b + "'");
}

// Order and repeats are kept, so {3, 1, 3} becomes "3,1,3"; an empty vector becomes an empty
// string.
std::string joined(const std::vector<std::uint32_t>& ids)
{
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i)
        s += (i ? "," : "") + std::to_string(ids[i]);
    return s;
}

// The sets are already sorted and free of repeats, which the std algorithms require of their
// input. Any name other than the first three gets the symmetric difference.
std::string expected(const std::string& op, const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b)
{
    std::vector<std::uint32_t> r;
    auto out = std::back_inserter(r);
    if (op == "union")
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), out);
    else if (op == "intersect")
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), out);
    else if (op == "diff")
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), out);
    else
        std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), out);
    return joined(r) + "\n";
}

TEST(VmprobeIdSet, AgreesWithStdSetOnRandomLists)
{
    // The fixed seed repeats the same lists on each run, so a failing round can be reproduced.
    std::mt19937 random(20261216);
    const char* ops[] = {"union", "intersect", "diff", "symdiff"};
    // Operation and range both follow round % 4, so the full range goes with symdiff. The other
    // rounds draw ids from 0..5 in round 0 up to 0..119 in round 38.
    for (int round = 0; round < 40; ++round) {
        // Small ranges give overlaps and repeats; some rounds use the full
        // 32-bit range and long lists that make the tables grow.
        const std::uint32_t range = round % 4 == 3 ? 0xFFFFFFFFu : std::uint32_t(5 + round * 3);
        const std::size_t maxLength = round % 5 == 4 ? 300 : 12;
        std::uniform_int_distribution<std::uint32_t> id(0, range);
        std::uniform_int_distribution<std::size_t> length(0, maxLength);
        // Either length may come out as 0, so empty lists can occur here too.
        std::vector<std::uint32_t> a(length(random)), b(length(random));
        for (auto& v : a)
            v = id(random);
        for (auto& v : b)
            v = id(random);
        // Only the expected side is sorted and stripped of repeats; the probe is handed the raw
        // lists and must do both itself.
        const std::set<std::uint32_t> setA(a.begin(), a.end()), setB(b.begin(), b.end());
        const char* op = ops[round % 4];
        const ProbeRun run = runProbe(op, joined(a), joined(b));
        ASSERT_EQ(run.exitCode, 0) << op << " " << joined(a) << " " << joined(b);
        EXPECT_EQ(run.out, expected(op, setA, setB)) << op << " " << joined(a) << " " << joined(b);
    }
}

TEST(VmprobeIdSet, EmptyArgumentsAndMalformedLists)
{
    struct Case {
        const char* op;
        const char* a;
        const char* b;
        int exitCode;
        const char* out;
    };
    // Exit 1 stands for a malformed list and 2 for an unknown operation. 4294967295 is the largest
    // id that fits 32 bits, so 4294967296 must be refused rather than wrapped to 0.
    const Case cases[] = {
        {"union", "", "", 0, "\n"},
        {"diff", "3,1", "", 0, "1,3\n"},
        {"intersect", "1,2", "3", 0, "\n"},
        {"symdiff", "4294967295,0", "0", 0, "4294967295\n"},
        {"union", "1,,2", "", 1, ""},
        {"union", "1,", "", 1, ""},
        {"union", "-1", "", 1, ""},
        {"union", "4294967296", "", 1, ""},
        {"union", "1 2", "", 1, ""},
        {"merge", "1", "2", 2, ""},
    };
    for (const Case& c : cases) {
        const ProbeRun run = runProbe(c.op, c.a, c.b);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.op << " '" << c.a << "' '" << c.b << "'";
        EXPECT_EQ(run.out, c.out) << c.op << " '" << c.a << "' '" << c.b << "'";
    }
}

} // namespace
