// Finding the records of a damaged library: every record whose header and JPEG bytes still lie
// whole, in file order, and what lies between them. Works through a read callback on a file of
// any content; nothing here opens or writes a file.
//
// The walk follows the records back to back from offset 28. Where a record's place holds none
// (a header field changed, a zeroed header, bytes cut out or put in), it resynchronises on the
// next offset whose 36 bytes check out as a record header: its JPEG bytes begin with FF D8 and
// lie inside the file, its number is at least 1, and where it was written (next_offset less
// its size) lies after the last record kept and no lower than its prev_offset. Bytes cut out or
// put in move every later record away from where it was written by one distance (the shift),
// so the walk goes on at the records of that shift. A record reached by the walk needs only its
// size and next_offset to agree with the shift: its number and prev_offset are recomputed by
// the repair anyway. A record whose end is not followed by another record of its shift (or by
// the file's end) is kept only when its JPEG bytes end with FF D9, since bytes cut out of it or
// put into it would move its end. Each byte belongs to at most one kept record, and a record
// written again later (the same place of writing) is kept once.
#pragma once
#include <cstdint>
#include <vector>

#include "caplib/format.h"

struct CapFoundRecord {
  uint32_t offset;         // where its header lies
  CapRecordHeader header;  // as found
};

// A stretch of the file that holds no kept record.
struct CapLostStretch {
  uint32_t from;      // first byte
  uint32_t to;        // one past the last byte
  uint32_t records;   // records lost there, as the numbers around it tell (at least 1 where
                      // they cannot tell and the stretch could hold a record)
  bool uncounted;     // after the header's end_offset: an append or merge cut short, no
                      // stored record lost
};

struct CapRecovery {
  bool has_header;                       // 28 bytes or more
  CapLibHeader header;                   // the library header as found
  std::vector<CapFoundRecord> records;   // kept, in file order
  std::vector<CapLostStretch> stretches; // between and around them
  uint32_t lost_records;                 // the sum over the counted stretches, and what the
                                         // header counted beyond what was found
  bool nothing_lost;                     // every record the library stored was found
  bool read_failed;                      // bytes inside file_size could not be read: the scan
                                         // stopped there, and what it found is not the file's
};

// Scans a library of file_size bytes. Never reads past file_size. A read that brings fewer
// bytes than lie there ends the scan with read_failed set.
void CapRecover(CapReadAt read_at, void *read_ctx, uint32_t file_size, CapRecovery *out);

// The header and record headers of the repaired library: the found records renumbered from 1
// and linked back to back from 28, with the creation fields of the damaged header. *headers
// gets one record header per found record; returns the library header.
CapLibHeader CapRecoveredLayout(const CapRecovery &found, std::vector<CapRecordHeader> *headers);
