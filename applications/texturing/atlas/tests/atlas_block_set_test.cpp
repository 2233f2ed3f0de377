#include "applications/texturing/atlas/atlas_block_set.h"
#include <gtest/gtest.h>
