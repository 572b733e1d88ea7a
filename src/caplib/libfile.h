// Library files through the Windows file calls: positioned reads and writes that report a short
// transfer as failure, the header read and rewrite, and the append of one record by the format's
// rule. Shared by every writer and reader of capture libraries.
#pragma once
#include "caplib/format.h"
#include "win.h"

// Opens an existing library the readers' way: read access, others may write.
HANDLE CapOpenForReading(const char *path);

// Whether both paths name one existing file, however spelt (another case, `/` for `\`, `..`, a
// link): their volume and file index agree. False when either cannot be opened (missing, say).
bool CapSameFile(const char *a, const char *b);

// Reads up to n bytes at offset; returns how many arrived (0 on any failure).
uint32_t CapFileReadAt(HANDLE file, uint32_t offset, void *buf, uint32_t n);
// Writes all n bytes at offset; false when the write fails or falls short (a full disk).
bool CapFileWriteAt(HANDLE file, uint32_t offset, const void *buf, uint32_t n);
// The file's length, or false when it cannot be had or passes kCapMaxFileSize.
bool CapFileSize(HANDLE file, uint32_t *size);

// Copies n bytes at `from` of in to out's current position through buf (capacity bytes at a
// time); false when a read or a write falls short.
bool CapCopyBytes(HANDLE in, uint32_t from, uint32_t n, HANDLE out, uint8_t *buf, uint32_t capacity);

// A CapReadAt over a HANDLE passed as the context.
uint32_t CapHandleReadAt(void *file, uint32_t offset, uint8_t *buf, uint32_t n);

// Reads and parses the 28-byte header; false when fewer bytes arrive.
bool CapReadHeader(HANDLE file, CapLibHeader *h);
// Writes the header at offset 0. When that write fails or falls short, the header that was there
// before (`before`) is written back once, so that the file keeps describing the records it
// described; returns false either way.
bool CapRewriteHeader(HANDLE file, const CapLibHeader &h, const CapLibHeader &before);

// Appends one record at the header's end_offset and, when the header and every JPEG byte were
// written whole, advances *h (in memory only) by the append rule. Returns false, with *h
// unchanged, when the record would pass kCapMaxFileSize or any write failed.
bool CapAppendRecord(HANDLE file, CapLibHeader *h, const uint8_t time_stamp[kCapTimeStampSize], const void *jpeg,
                     uint32_t size);

// 16 hexadecimal digits from the system's random source, and a NUL: names of files and folders
// made beside others' (a save's or a repair's new library, an edit's folder) that nobody can
// guess or have taken already.
void CapRandomName(char out[17]);

// Creates a new, empty library at path dated with the local time `now`: read and write, no sharing,
// never over an existing file. A file whose header could not be written whole is removed again.
// Fills *h (when given) with the header written.
bool CapCreateEmpty(const char *path, const SYSTEMTIME &now, CapLibHeader *h);
