// The drive report's pieces, for the export and its tests.
#pragma once

// One blank and the decimal digits of count with a comma between groups of three from the
// right, into out (at least 28 bytes).
void GroupDigits(unsigned long long count, char *out);
// The whole report, at most 1,023 characters, into a buffer of 1,024 bytes.
void DriveReport(char *report);
