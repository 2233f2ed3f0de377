#include "applications/app/context/model_part_geometry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {
} // namespace
} // namespace vm
