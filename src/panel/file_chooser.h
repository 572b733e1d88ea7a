// The file chooser's filter copy, apart so that it is tested on every platform (the dialog
// itself needs a user).
#pragma once
#include <cstddef>

constexpr size_t kChooserBytes = 2048;  // each of the chooser's three text buffers

// Copies the caller's filter into dst (kChooserBytes, zero-filled by the caller) with every
// control character turned into a NUL; false, and nothing copied, for a text whose list and
// closing double NUL would not fit.
bool ChooserFilterCopy(char *dst, const char *src);
