#include "applications/ui/views2d/pixel_drawing.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(PixelDrawing, BlendTruncatesEachByte) { EXPECT_EQ(blendRgb(0xFF000000u, 0xFFFFFFFFu, 0.5f), 0xFF7F7F7Fu); }

} // namespace
} // namespace vm
