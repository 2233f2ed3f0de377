#include "applications/core/text/pose_text.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

constexpr double kUntouched = -777.0;

TEST(PoseTextTest, VectorsReadThreeNumbersOrNothing)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        double values[3];
    };
    const Case cases[] = {
        {u"1 2 3", S_OK, {1, 2, 3}},
        {u"  -1.5e2\t+.25\n7", S_OK, {-150, 0.25, 7}},
        {u"1\t\t2\r\n\r\n3 4 5", S_OK, {1, 2, 3}}, // runs of separators; the rest ignored
        {u"1.5m 2kg 3", S_OK, {1.5, 2, 3}}, // what follows a number in its token is passed over
        {u"1 2", E_UNEXPECTED, {}},
        {u"1 2 ", E_UNEXPECTED, {}},
        {u"1 2\n\t", E_UNEXPECTED, {}},
        {u"", E_UNEXPECTED, {}},
        // A token that is not a number, or a number out of range, is no 0.
        {u"1 2 x", E_UNEXPECTED, {}},
        {u"1 - 3", E_UNEXPECTED, {}},
        {u"x1 2 3", E_UNEXPECTED, {}},
        {u"1 1e999 3", E_UNEXPECTED, {}},
        {u"1 2 -1e400", E_UNEXPECTED, {}},
        {u"1 2 1e-400", S_OK, {1, 2, 0}}, // underflow is a true 0
    };
    for (const Case& c : cases) {
        double out[3] = {kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(c.result, parseVector3(c.text, out)) << utf16ToUtf8(c.text);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.result == S_OK ? c.values[i] : kUntouched, out[i]) << utf16ToUtf8(c.text) << " " << i;
    }
    double out[3];
    EXPECT_EQ(E_POINTER, parseVector3(nullptr, out));
}

TEST(PoseTextTest, MatricesReadNineNumbersRowByRow)
{
    double m[9];
    ASSERT_EQ(S_OK, parseMatrix3x3(u"1 0 0\n0 0.5 -0.5\r\n0 0.5 0.5\n", m));
    const double expected[9] = {1, 0, 0, 0, 0.5, -0.5, 0, 0.5, 0.5};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(expected[i], m[i]) << i;

    // Eight numbers, or a ninth that is not one, leave the matrix as it was.
    for (const char16_t* text : {u"1 0 0 0 1 0 0 0", u"1 0 0 0 1 0 0 0 nan", u"1 0 0 0 1 0 0 0 inf"}) {
        double kept[9] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                          kUntouched, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(E_UNEXPECTED, parseMatrix3x3(text, kept)) << utf16ToUtf8(text);
        for (double value : kept)
            EXPECT_EQ(kUntouched, value);
    }
}

} // namespace
} // namespace vm
