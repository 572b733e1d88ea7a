// Library start and end: the return codes, the one DrawDib context, restarting.
#include <gtest/gtest.h>

#include "capsupport.h"
#ifndef _WIN32
#include "capwin/vfw.h"
#endif

namespace {

// Leaves the library stopped whatever a test did.
class Lifecycle : public ::testing::Test {
 protected:
  // Runs after failed tests too. When the test has already stopped the library, this extra call
  // only returns 1.
  void TearDown() override { Dll_End_Rtn(); }
};

TEST_F(Lifecycle, EndWithoutStartReturnsOneAndChangesNothing) {
#ifndef _WIN32
  // The count is compared with its own earlier value, not with zero, so contexts opened elsewhere
  // in the process do not matter.
  int before = capwin_test_drawdib_open_count();
#endif
  EXPECT_EQ(Dll_End_Rtn(), 1);
  EXPECT_EQ(Dll_End_Rtn(), 1);
#ifndef _WIN32
  EXPECT_EQ(capwin_test_drawdib_open_count(), before);
#endif
}

TEST_F(Lifecycle, SecondStartReturnsOneAndOpensNoSecondContext) {
#ifndef _WIN32
  int before = capwin_test_drawdib_open_count();
#endif
  EXPECT_EQ(Dll_Start_Rtn(), 0);
  EXPECT_EQ(Dll_Start_Rtn(), 1);
#ifndef _WIN32
  EXPECT_EQ(capwin_test_drawdib_open_count(), before + 1);
#endif
  // Starts are not counted: one end undoes both calls above and closes the single context, so the
  // next end finds nothing running and returns 1.
  EXPECT_EQ(Dll_End_Rtn(), 0);
#ifndef _WIN32
  EXPECT_EQ(capwin_test_drawdib_open_count(), before);
#endif
  EXPECT_EQ(Dll_End_Rtn(), 1);
}

TEST_F(Lifecycle, StartEndCyclesEachSucceed) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(Dll_Start_Rtn(), 0);
    EXPECT_EQ(Dll_End_Rtn(), 0);
  }
}

}  // namespace
