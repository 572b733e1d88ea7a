// Ends, in the fixed shut-down order, every family that is still initialised.
#pragma once
#include <cstdint>

constexpr int32_t kShutdownFamilies = 8;

// The end calls that the last shut-down made, in the order made: what Dll_End_Rtn did can be
// read back afterwards (the shut-down tests do).
struct ShutdownRecord {
  const char *calls[kShutdownFamilies];  // the end exports' names
  int32_t count;                         // how many of calls are filled
};

extern ShutdownRecord shutdown_record;

void EndInitialisedFamilies();
