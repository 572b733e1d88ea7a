// Repairing a library file: the records CapRecover finds, renumbered and relinked, written as a
// new library beside the destination, flushed to the disk, and moved into place in one step, so
// that a repair cut short leaves the destination as it was. In place, the damaged original is
// first copied to NAME.damaged (unless no backup is asked for) and then replaced.
#pragma once
#include "caplib/recover.h"
#include "win.h"

enum CapRepairStatus {
  kCapRepaired = 0,        // written (found.nothing_lost says whether anything was lost)
  kCapRepairNotOpened,     // the library cannot be opened or its size read
  kCapRepairNoHeader,      // shorter than a library header: nothing to recover
  kCapRepairNotLibrary,    // its signature is not J P: nothing written
  kCapRepairWriteFailed,   // the repaired library could not be written beside the destination
  kCapRepairBackupFailed,  // NAME.damaged exists already or could not be written
  kCapRepairMoveFailed,    // the repaired library could not be moved into place
  kCapRepairReadFailed,    // a read of the library failed: nothing written
};

struct CapRepairRun {
  CapRecovery found;  // what the scan found
  DWORD error;        // the last error of the step that failed
};

// Repairs the library at `in` into `out`, or into `in` itself when out is null. An existing
// `out` is replaced only when `replace` is set. keep_backup: in place, the original is kept as
// in + ".damaged" (never over an existing file).
CapRepairStatus CapRepairFile(const char *in, const char *out, bool replace, bool keep_backup, CapRepairRun *run);
