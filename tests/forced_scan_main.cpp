// main of the in-process test programs: the tests, with the chunk masks forced where KESTRUNE_SIMD
// asks for it.
#include <gtest/gtest.h>

#include "forced_scan_path.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const int status = kestrune::testing::force_scan_path_from_environment(); status != 0) return status;
    return RUN_ALL_TESTS();
}
