// The library's shut-down: every family still initialised is ended once, in the fixed order,
// families the host ended already are skipped, and an open edit stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capedit/edit_state.h"
#include "capsupport.h"
#include "caplib/viewer.h"
#include "coord/exec_marker.h"
#include "coord/heartbeat.h"
#include "coord/status_block.h"
#include "coord_support.h"
#include "frame/shutdown.h"
#include "gui_support.h"
#include "slots/slots.h"
#include "test_support.h"
#include "video/avi_export.h"

namespace {

using Calls = std::vector<std::string>;

// The record expected when every family is running. It is not simply the start order or its
// reverse: StartEveryFamily starts the two heartbeats last, yet they are ended before the two map
// views.
const Calls kFullOrder = {"BitDispEnd",  "JpgDispEnd", "CapAviEnd",         "EndExec_Set",
                          "CntlHelsEnd", "DspHelsEnd", "Creat_Mapview_Cls", "Mapview_Close"};

// Copies the first count entries into strings, so that comparing with an expected list goes by the
// text of the names and a failure prints them.
Calls Recorded() {
  Calls calls;
  for (int32_t i = 0; i < shutdown_record.count; ++i) calls.push_back(shutdown_record.calls[i]);
  return calls;
}

class Shutdown : public ::testing::Test {
 protected:
  // The two panes are made once and shared by every test of the suite; the tests only lend them to
  // JpgDispInit.
  static void SetUpTestSuite() {
    pane0_ = gui_test::make_window(32, 24);
    pane1_ = gui_test::make_window(32, 24);
  }
  static void TearDownTestSuite() {
    DestroyWindow(pane0_);
    DestroyWindow(pane1_);
    gui_test::pump();
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a pane
    // or with a library that did not start.
    ASSERT_NE(pane0_, nullptr);
    ASSERT_EQ(Dll_Start_Rtn(), 0);
  }
  void TearDown() override {
    Dll_End_Rtn();
    // Ending the library leaves an edit open, so the edit has to be closed separately or it would
    // reach into the next test.
    CapEditClose();
  }
  // Initialises every family that Dll_End_Rtn ends, each through its own export.
  void StartEveryFamily() {
    // The marker and both sides of the map view get the same pair of numbers, and the creating
    // side is opened before the opening side. The success codes differ by export: BitDispInit,
    // JpgDispInit, CntlHelsGo and DspHelsGo answer 1, the others 0.
    coord_test::Numbers n = coord_test::fresh_numbers();
    ASSERT_EQ(BitDispInit(nullptr), 1);
    ASSERT_EQ(JpgDispInit(pane0_, pane1_), 1);
    ASSERT_EQ(CapAviInit(), 0);
    ASSERT_EQ(StartExec_Set(n.first, n.second), 0);
    ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
    ASSERT_EQ(Mapview_Open(n.first, n.second), 0);
    ASSERT_EQ(CntlHelsGo(), 1);
    ASSERT_EQ(DspHelsGo(1), 1);
  }
  void OpenEdit() {
    ASSERT_EQ(CaplibCreat(dir_.file("edit.cap").c_str()), 0);
    ASSERT_EQ(CapEditOpen(dir_.path().c_str(), "edit.cap"), 0);
    ASSERT_EQ(edit_state.editing, 1);
  }
  // Reads the state behind the exports instead of the record, so a call that was recorded but
  // ended nothing still fails. There are nine flags for eight end calls because the slot display
  // and the slot store are checked separately.
  static void ExpectEveryFamilyEnded() {
    EXPECT_FALSE(bit_disp_state.ready);
    EXPECT_FALSE(slot_store.ready);
    EXPECT_FALSE(viewer_state.initialised);
    EXPECT_FALSE(avi_export_state.ready);
    EXPECT_FALSE(exec_marker.marked);
    EXPECT_FALSE(cntl_hels.running);
    EXPECT_FALSE(dsp_hels.running);
    EXPECT_FALSE(creator_side.is_open);
    EXPECT_FALSE(opener_side.is_open);
  }
  static HWND pane0_, pane1_;
  // Belongs to the fixture object, which is destroyed after TearDown, so the folder outlasts the
  // CapEditClose there.
  test_support::ScratchDir dir_;
};
HWND Shutdown::pane0_, Shutdown::pane1_;

TEST_F(Shutdown, EndsEveryFamilyInOrderAndLeavesTheEditOpen) {
  StartEveryFamily();
  OpenEdit();
  ASSERT_EQ(Dll_End_Rtn(), 0);
  EXPECT_EQ(Recorded(), kFullOrder);
  ExpectEveryFamilyEnded();
  EXPECT_EQ(edit_state.editing, 1);
  EXPECT_EQ(CapEditGetInf(), 0);  // the empty library is still being edited
  // The families can be initialised afresh after a restart.
  ASSERT_EQ(Dll_Start_Rtn(), 0);
  EXPECT_EQ(BitDispInit(nullptr), 1);
  EXPECT_EQ(CapAviInit(), 0);
}

// Whatever the host ended itself is not ended a second time; the rest keeps its order.
TEST_F(Shutdown, FamiliesEndedByTheHostAreSkipped) {
  // Each expected list is the full order without the calls the host made. Ending three of the
  // eight families by hand, for example, leaves five names.
  struct Case {
    const char *what;
    void (*end_by_host)();
    Calls expected;
  } cases[] = {
      {"slots", [] { BitDispEnd(); }, {"JpgDispEnd", "CapAviEnd", "EndExec_Set", "CntlHelsEnd", "DspHelsEnd", "Creat_Mapview_Cls", "Mapview_Close"}},
      {"heartbeats and opener side",
       [] {
         CntlHelsEnd();
         DspHelsEnd();
         Mapview_Close(0, 0);
       },
       {"BitDispEnd", "JpgDispEnd", "CapAviEnd", "EndExec_Set", "Creat_Mapview_Cls"}},
      {"viewer, video export and marker",
       [] {
         JpgDispEnd();
         CapAviEnd();
         EndExec_Set();
       },
       {"BitDispEnd", "CntlHelsEnd", "DspHelsEnd", "Creat_Mapview_Cls", "Mapview_Close"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StartEveryFamily();
    c.end_by_host();
    // The record holds the calls of one end only: each pass compares it with a list for that pass
    // alone, so names left from the pass before would fail the test.
    ASSERT_EQ(Dll_End_Rtn(), 0);
    EXPECT_EQ(Recorded(), c.expected);
    ExpectEveryFamilyEnded();
    // SetUp started the library for the first pass; this start serves the next one, and after the
    // last pass TearDown ends it.
    ASSERT_EQ(Dll_Start_Rtn(), 0);
  }
}

TEST_F(Shutdown, OnlyTheViewerInitialised) {
  ASSERT_EQ(JpgDispInit(pane0_, pane1_), 1);
  ASSERT_EQ(Dll_End_Rtn(), 0);
  EXPECT_EQ(Recorded(), Calls{"JpgDispEnd"});
}

TEST_F(Shutdown, NothingInitialisedEndsNothing) {
  ASSERT_EQ(Dll_End_Rtn(), 0);
  EXPECT_EQ(Recorded(), Calls{});
  // An end without a start changes nothing, the record included.
  ASSERT_EQ(Dll_Start_Rtn(), 0);
  StartEveryFamily();
  ASSERT_EQ(Dll_End_Rtn(), 0);
  // The refused end must leave the eight names of the end before it in place, neither clearing the
  // record nor adding to it.
  ASSERT_EQ(Dll_End_Rtn(), 1);
  EXPECT_EQ(Recorded(), kFullOrder);
}

}  // namespace
