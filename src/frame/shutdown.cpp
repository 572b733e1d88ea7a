// The shut-down order: every family that holds state has one row here, in this order, and its
// end export is called only while its initialised flag is set (the end's result is not used):
//   1. display slots with their store   2. two-pane viewer   3. video export
//   4. instance marker   5. control heartbeat, then display heartbeat
//   6. shared status block, creator side, then opener side (both arguments 0)
// The slot store goes down inside BitDispEnd, before the slots themselves. The heartbeats stop
// (each stop waits for its thread) before the status block closes, so no heartbeat writes into
// a closed side. An open edit is not ended: it stays open until the host closes it.
#include "frame/shutdown.h"

#include "capsupport.h"
#include "caplib/viewer.h"
#include "coord/exec_marker.h"
#include "coord/heartbeat.h"
#include "coord/status_block.h"
#include "slots/slots.h"
#include "video/avi_export.h"

ShutdownRecord shutdown_record{};

namespace {

struct FamilyEnd {
  const char *name;         // the end export, as recorded
  bool (*initialised)();    // the family's flag
  void (*end)();            // the end call
};

const FamilyEnd kShutdownOrder[kShutdownFamilies] = {
    {"BitDispEnd", [] { return bit_disp_state.ready != 0; }, [] { BitDispEnd(); }},
    {"JpgDispEnd", [] { return viewer_state.initialised != 0; }, [] { JpgDispEnd(); }},
    {"CapAviEnd", [] { return avi_export_state.ready != 0; }, [] { CapAviEnd(); }},
    {"EndExec_Set", [] { return ExecMarked(); }, [] { EndExec_Set(); }},
    {"CntlHelsEnd", [] { return HelsRunning(&cntl_hels); }, [] { CntlHelsEnd(); }},
    {"DspHelsEnd", [] { return HelsRunning(&dsp_hels); }, [] { DspHelsEnd(); }},
    {"Creat_Mapview_Cls", [] { return SideIsOpen(&creator_side); }, [] { Creat_Mapview_Cls(); }},
    {"Mapview_Close", [] { return SideIsOpen(&opener_side); }, [] { Mapview_Close(0, 0); }},
};

}  // namespace

void EndInitialisedFamilies() {
  shutdown_record.count = 0;
  for (const FamilyEnd &family : kShutdownOrder) {
    if (!family.initialised()) continue;
    family.end();
    shutdown_record.calls[shutdown_record.count++] = family.name;
  }
}
