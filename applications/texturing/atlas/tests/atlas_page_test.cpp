#include "applications/texturing/atlas/atlas_page.h"
#include <gtest/gtest.h>
