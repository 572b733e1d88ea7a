// The hourly frame library writer: appends one JPEG frame to the current library of a camera,
// setting that library aside under a dated name when the clock hour changed or when the frame
// would take it past 2,147,483,647 bytes. Internal; called by the slot store's exports with
// store_lock held.
#pragma once
#include <cstdint>

// 1 when the frame was stored; 0 when it was not, with every stored frame where it was.
int32_t JpgLibAppend(const char *folder, int32_t camera, const char *label, const uint8_t *jpeg, uint32_t size);
