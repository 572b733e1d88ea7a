// The shut-down order. Each family that holds state adds one line here, in this order, calling
// its end export only while its initialised flag is set (the end's result is not used):
//   1. display slots with their store   2. two-pane viewer   3. video export
//   4. instance marker   5. control heartbeat, then display heartbeat
//   6. shared status block, creator side, then opener side (both arguments 0)
// The heartbeats stop before the status block closes, so no heartbeat writes into a closed
// side. An open edit is not ended: it stays open until the host closes it.
#include "frame/shutdown.h"

#include "capsupport.h"
#include "caplib/viewer.h"
#include "coord/exec_marker.h"
#include "coord/heartbeat.h"
#include "coord/status_block.h"
#include "slots/slots.h"
#include "video/avi_export.h"

void EndInitialisedFamilies() {
  if (bit_disp_state.ready) BitDispEnd();
  if (viewer_state.initialised) JpgDispEnd();
  if (avi_export_state.ready) CapAviEnd();
  if (exec_marker.marked) EndExec_Set();
  if (cntl_hels.running) CntlHelsEnd();
  if (dsp_hels.running) DspHelsEnd();
  if (creator_side.is_open) Creat_Mapview_Cls();
  if (opener_side.is_open) Mapview_Close(0, 0);
}
