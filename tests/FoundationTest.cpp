/*
 * Passes as soon as the builder header compiles and links.
 */
#include <gtest/gtest.h>
#include "support/NifBuilder.h"
TEST(Smoke, Builds) { SUCCEED(); }
