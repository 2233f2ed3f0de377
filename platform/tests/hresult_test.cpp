/*
 * Pins down the numeric results that the platform code shares with Win32: the constants, the way
 * from errno through a Win32 code to an HRESULT, and the text for a result. Callers test only the
 * sign of a result, so the central rule is that no failure may turn into a success on the way.
 */
#include "platform/hresult.h"
#include "platform/result_text.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(HresultTest, StandardValues)
{
    EXPECT_EQ(makeHresult(0x80004005u), E_FAIL);
    EXPECT_EQ(makeHresult(0x8007000Eu), E_OUTOFMEMORY);
    EXPECT_TRUE(FAILED(E_ABORT));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    // A Win32 code goes into the low 16 bits below 0x8007, so 5 becomes 0x80070005.
    EXPECT_EQ(makeHresult(0x80070005u), HRESULT_FROM_WIN32(5));
    EXPECT_EQ(S_OK, HRESULT_FROM_WIN32(0)) << "error 0 maps to success by definition";
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(E_INVALIDARG, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

TEST(HresultTest, ErrnoMapsToWin32Codes)
{
    struct Case {
        int err;
        std::uint32_t win32;
    };
    // EACCES and EPERM both become 5, so the errno cannot be recovered from the result.
    const Case cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},        {EACCES, 5},      {EPERM, 5}, {EEXIST, 183},
        {ENOSPC, 112}, {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {EBADF, 6}, {EINVAL, 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.win32, win32ErrorFromErrno(c.err)) << "errno " << c.err;
        EXPECT_EQ(HRESULT_FROM_WIN32(c.win32), hresultFromErrno(c.err));
    }
    EXPECT_EQ(makeHresult(0x80070002u), hresultFromErrno(ENOENT));
}

TEST(HresultTest, FailureNeverReportedAsSuccess)
{
    // Zero sent through HRESULT_FROM_WIN32 would come out as S_OK. A caller that asks after a
    // failed call must still get a failure, even when errno was never set.
    EXPECT_EQ(E_FAIL, hresultFromErrno(0));
    EXPECT_TRUE(FAILED(hresultFromErrno(EHOSTUNREACH))) << "unmapped errno still fails";
    EXPECT_EQ(E_OUTOFMEMORY, hresultFromErrno(ENOMEM));
    errno = 0;
    EXPECT_TRUE(FAILED(hresultFromLastErrno()));
}

TEST(HresultTest, ResultCodesHaveFixedEnglishTexts)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // Codes under 0x8007 that correspond to an errno get its text: 0x80070003 is Win32 code 3,
    // from ENOTDIR. 0x80070057 has a text of its own, and the IDispatch number is the distance
    // from 0x80040200, here 5.
    const Case cases[] = {
        {0x80004004u, "Operation aborted."},
        {0x80070057u, "The parameter is incorrect."},
        {0x80070002u, "No such file or directory."},
        {0x80070003u, "Not a directory."},
        {0x80040205u, "IDispatch error #5"},
        {0x88982F99u, "Unknown error 0x88982F99"},
        // A Win32 code no errno maps to has no description.
        {0x800704C7u, "Unknown error 0x800704C7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm::resultCodeText(makeHresult(c.code)), c.text) << std::hex << c.code;
}
