/*
 * Calls `tamberlynProbeFormats` and expects a result of at least 4.
 */
#include <gtest/gtest.h>
int tamberlynProbeFormats();
TEST (Probe, Formats) { EXPECT_GE (tamberlynProbeFormats(), 4); }
