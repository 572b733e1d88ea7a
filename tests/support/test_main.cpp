// The main of every test executable. A test that needs a second process runs this same
// executable again with "--child NAME ARGS...": the child runs the function registered under
// NAME and exits with its result, without running any test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"

int main(int argc, char **argv) {
  test_support::set_self_path(argv[0]);
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    return test_support::run_child(argv[2], argc - 3, argv + 3);
  }
  // A copy of this executable standing in for another program (one planted under a tool's
  // name, say) cannot be given "--child": the child it runs is named in the environment.
  if (const char *as = std::getenv("CAP_TEST_CHILD_AS")) return test_support::run_child(as, argc - 1, argv + 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
