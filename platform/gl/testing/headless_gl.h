// The GL tests' context: one headless EGL context made current, or a skip
// with the reason when the machine has no usable GL (no EGL display, no
// 3.3 core context).
#pragma once

#include "platform/gl/egl_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm::gl::testing {

// Makes a context into `*context`; on failure `reason` holds the skip text.
inline bool makeHeadlessContext(std::unique_ptr<EglContext>* context, std::string* reason)
{
    std::string why;
    if (SUCCEEDED(EglContext::create(context, &why)))
        return true;
    *reason = "no usable GL here: " + why;
    return false;
}

// A fixture whose tests run on a fresh context each.
class HeadlessGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!makeHeadlessContext(&context_, &reason))
            GTEST_SKIP() << reason;
    }
    const Functions& gl() const { return context_->functions(); }
    EglContext* glContext() const { return context_.get(); }

    std::unique_ptr<EglContext> context_;
};

} // namespace vm::gl::testing
