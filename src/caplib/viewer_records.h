// Finding record n of a library for the viewer: by the links from first_offset, as the format
// says, but starting where an earlier show saw a record lie when that record is still there.
//
// Method: per library (its joined path, file size and 28 header bytes) the cache keeps where
// every stride-th record lies (a power of two, so that a fixed table covers any library) and
// where the last record found and the one before it lie. Only records that agree with the
// links are kept, in an unbroken row from the first: number = position, next_offset just past
// its data, prev_offset at the record before it. A walk that starts from such a record gives
// what the walk from first_offset gives, because every record before it was passed over by
// that walk without being the one it looks for.
//
// What the cache holds is never trusted: the header read at a kept offset must carry the
// number and links kept for it, else the library's entry is forgotten and the walk starts from
// first_offset. A different file size or header forgets the entry too, unless the library only
// grew (the same first offset and creation fields, no fewer records, no smaller): appends leave
// every record before them where it was. The caller holds the viewer's lock around every call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "caplib/format.h"
#include "win.h"

constexpr size_t kViewerPathSize = 1024;  // a joined folder and file name, with its NUL

struct ViewerRecordCache;

// The cache's pages (about 130 KB), or null when they cannot be had; the viewer then walks
// every time.
ViewerRecordCache *ViewerCacheMake();
void ViewerCacheFree(ViewerRecordCache *&cache);

// Finds record n of the open library at path, whose header h and length file_size the caller
// read, by the rule above; reads the record's header into *record and gives the offset of that
// header. False when the walk from first_offset would not reach a record numbered n. cache may
// be null.
bool ViewerFindRecord(ViewerRecordCache *cache, const char *path, HANDLE file, const CapLibHeader &h,
                      uint32_t file_size, uint32_t n, CapRecordHeader *record, uint32_t *offset);
