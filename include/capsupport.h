/* capsupport: the support library of the video-capture application.
 *
 * 73 exports with the platform's standard calling convention, plain undecorated names, 32-bit
 * arguments (integers, single-byte NUL-terminated strings, window and device-context handles,
 * pointers to the caller's records) and 32-bit integer results. Call Dll_Start_Rtn once before
 * any other export and Dll_End_Rtn once at the end. Failures are reported only through the
 * result; the values are given with each declaration.
 *
 * Common rules:
 * - Record numbers inside a capture library (.cap) and editor positions count from 1; slots,
 *   panes, clocks and channels count from 0.
 * - A folder and a file name are joined with one backslash, added when the folder is empty or
 *   does not end in one. A joined path too long for the call's path buffer (1,023 characters;
 *   2,047 for the hourly library writer) is refused as a file that cannot be opened, never cut.
 * - Every file is opened, used and closed within one call, and no open lets others read. A file
 *   that another call or another process has open at that moment therefore counts as a file
 *   that cannot be opened.
 * - Records passed by pointer are filled in place and never kept. */
#ifndef CAPSUPPORT_H
#define CAPSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#define CAPSUPPORT_CALL __stdcall
#if defined(CAPSUPPORT_BUILDING) || defined(CAPSUPPORT_STATIC)
#define CAPSUPPORT_API /* exported through capsupport.def, undecorated */
#else
#define CAPSUPPORT_API __declspec(dllimport)
#endif
#else
#include "capwin.h"
#define CAPSUPPORT_CALL
#define CAPSUPPORT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Caller-owned records, filled in place and never kept ---- */

/* Filled by DspJpgInf and DspLibInf: 72 bytes. */
typedef struct CapLibInfo {
  int32_t record_count; /* the library header's record_count */
  int32_t name_length;  /* characters placed in name: the name's length, or 64 */
  char name[64];        /* the file name; NUL-terminated only when shorter than 64 */
} CapLibInfo;

/* Filled by JpegFileSetMemory: 16 bytes. */
typedef struct JpegFileInfo {
  uint32_t file_size;   /* size of the JPEG file in bytes */
  int32_t width;        /* biWidth of the decoded picture */
  int32_t height;       /* biHeight of the decoded picture */
  uint32_t pixel_bytes; /* biSizeImage of the decoded picture */
} JpegFileInfo;

/* Filled by CapEditGetRecInf: 20 bytes. The date fields are read from the record's time stamp
 * "YYYY/MM/DD hh:mm:ss" by character position, each the low 16 bits of the number read. */
typedef struct CapEditRecInfo {
  int32_t record_no;
  int32_t jpeg_size;
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
} CapEditRecInfo;

#ifdef __cplusplus
static_assert(sizeof(CapLibInfo) == 72, "CapLibInfo is 72 bytes");
static_assert(offsetof(CapLibInfo, name) == 8, "CapLibInfo.name at 8");
static_assert(sizeof(JpegFileInfo) == 16, "JpegFileInfo is 16 bytes");
static_assert(offsetof(JpegFileInfo, pixel_bytes) == 12, "JpegFileInfo.pixel_bytes at 12");
static_assert(sizeof(CapEditRecInfo) == 20, "CapEditRecInfo is 20 bytes");
static_assert(offsetof(CapEditRecInfo, year) == 8, "CapEditRecInfo.year at 8");
static_assert(offsetof(CapEditRecInfo, second) == 18, "CapEditRecInfo.second at 18");
#else
_Static_assert(sizeof(CapLibInfo) == 72, "CapLibInfo is 72 bytes");
_Static_assert(sizeof(JpegFileInfo) == 16, "JpegFileInfo is 16 bytes");
_Static_assert(sizeof(CapEditRecInfo) == 20, "CapEditRecInfo is 20 bytes");
#endif

/* ---- Library start and end ---- */

/* Opens the drawing context, initialises the common controls and starts the JPEG codec.
 * 0 started; 1 already started (nothing changed). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Dll_Start_Rtn(void);
/* Stops the codec, ends every family still initialised (heartbeats before the shared status
 * block) and closes the drawing context. An open edit is left open: close it with CapEditClose.
 * 0 shut down; 1 not started. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Dll_End_Rtn(void);

/* ---- Library creation and inspection (no initialise call needed) ---- */

/* Creates an empty capture library at path (a full path; no folder is joined), dated with the
 * current local time. 0 created; 1 the file cannot be created, also when a file of that name
 * exists already (it is left as it was). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CaplibCreat(const char *path);
/* Reports the record count of the library folder + file and its file name in *info.
 * 1 opened and *info filled; 0 the file cannot be opened or is shorter than a library header
 * (*info untouched). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL DspJpgInf(const char *folder, const char *file,
                                                 CapLibInfo *info);
/* As DspJpgInf for the current library of a camera, "CAPJPGLIB" + camera (decimal, a negative
 * number with its minus sign) + ".cap" in folder; info->name receives that name, always
 * terminated. 1 opened and *info filled; 0 it cannot be opened or is shorter than a library
 * header (*info untouched). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL DspLibInf(const char *folder, int32_t camera,
                                                 CapLibInfo *info);

/* ---- Library merge (no initialise call needed) ---- */

/* Appends every record of the library src_folder + src_file to the end of the library
 * dst_folder + dst_file, renumbered after the destination's last record, JPEG data and time
 * stamps unchanged. The source is never changed; the destination must exist (make an empty one
 * with CaplibCreat).
 * 0 merged: the source's records were appended, or, when the source is cut short or holds a
 *   record too large to copy, those before it, and the destination's header counts them;
 * 1 the source cannot be opened;
 * 2 the source is shorter than a library header;
 * 3 the destination cannot be opened, also when it names the same file as the source;
 * 4 the destination is shorter than a library header, or is not a capture library (wrong
 *   signature, first record not at 28, or an end offset below 28 or past the file's end);
 * 5 the destination could not be written whole; the records appended before it were kept;
 * 6 the frame buffer could not be allocated; neither file was opened.
 * For results 1 to 4 and 6 neither file is changed. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapLibAdd(const char *src_folder, const char *src_file,
                                                 const char *dst_folder, const char *dst_file);

/* ---- Two-pane library viewer ---- */

/* Takes over the two pane windows: each then repaints its picture stretched over its client
 * area. 1 initialised; 0 already initialised (nothing changed, the first windows kept). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpgDispInit(HWND pane0_window, HWND pane1_window);
/* Gives the pane windows back their own window procedures and frees the viewer. A DspJpgLib
 * under way on another thread is waited for (it completes, and may still set its text window
 * after this returns); one that starts after it returns 0. The viewer's lock lives as long as the
 * process, so JpgDispInit may follow at once. 1 ended; 0 not initialised. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpgDispEnd(void);
/* Copies one pane's picture into the other and draws it: direction 0 copies pane 1 into pane 0,
 * 1 copies pane 0 into pane 1 (copying an empty pane empties the other).
 * 0 copied, and also 0 when the viewer is not initialised; 1 direction is neither 0 nor 1. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpgDispCopy(int32_t direction);
/* Shows record record_no (from 1) of the library folder + file in pane 0 or 1 and sets the text
 * of text_window (may be null) to the record's time stamp. A record whose picture does not
 * decode still counts as shown: the pane keeps its picture, the text is set. The picture is
 * decoded beside the pane's and takes its place only when the whole decode succeeded, so a JPEG
 * that fails part-way leaves the pane's picture (and what JpgDispCopy copies) as it was.
 * Any thread may call it; calls take turns, and the text window is set after the call has left
 * the viewer's lock (SetWindowTextA waits for the window's own thread, which may be ending the
 * viewer). The record is found from where an earlier call saw a record of the same library lie
 * when the record header there still agrees (number, links, the record before it) and the
 * library's header and size are the same or only grew; otherwise by the links from the first
 * record. Either way the result is the record that walk finds, and a show deep into a library
 * costs about what record 1 costs once the library was walked.
 * 1 the record was found and read; 0 otherwise: viewer not initialised, pane not 0 or 1, file
 * cannot be opened, record_no 0 or above the record count, record not reached (a damaged or
 * cut library) or too large for the viewer. After 0 the pane and the text are unchanged. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL DspJpgLib(int32_t pane, const char *folder,
                                                 const char *file, int32_t record_no,
                                                 HWND text_window);

/* ---- Editor: open edit and record index ---- */

/* Opens the library folder + file for editing: copies it into a working copy of the same file
 * name in a folder of the edit's own, which the open makes anew inside the user's temporary
 * folder ("CapEdit-" and 16 random hexadecimal digits, open to its owner alone), and builds the
 * record index. The extracted frame (CapEditBmpDsp) goes to the same folder; the folder and its
 * files are removed by CapEditClose. The library itself is only read; edits reach it only when
 * the host saves over it.
 * 0 opened (also for a library that lies in the temporary folder itself);
 * 1 an edit is open already (it stays unchanged), memory cannot be had, a record cannot be
 *   copied (cut library), or the library holds more than 87,402 records or a record of more
 *   than 1,000,000 bytes;
 * 2 the library cannot be opened, or file is not a plain file name (empty, ".", "..", or holding
 *   a backslash or a slash);
 * 3 the library is shorter than its header;
 * 4 the working copy cannot be created: no temporary folder (never a fallback to the root
 *   folder), no folder of the edit's own can be made in it, or the copy cannot be made there;
 * 5 the header cannot be written to the working copy.
 * Only when memory cannot be had is the editor left closed; after any other result an edit is
 * open (with no records after 2 to 5; unchanged when one was open already): call CapEditClose
 * before opening another library. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditOpen(const char *folder, const char *file);
/* Ends the edit and frees its memory; removes the edit's folder with the working copy and the
 * extracted frame file (a folder that cannot be removed then is tried again by the next
 * CapEditOpen). 0 always, also when no edit is open. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditClose(void);
/* The number of records of the edit; 0 when no edit is open (as for an empty library). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditGetInf(void);
/* Fills *info with the number, JPEG size and time-stamp fields of the record at position (from
 * 1). 0 filled; 1 no edit open; 2 position below 1 or above the record count (*info
 * untouched). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditGetRecInf(int32_t position, CapEditRecInfo *info);
/* Sets the time stamp of the record at position to the first 20 characters of text, padded
 * with blanks (a null text counts as empty: 20 blanks); the library gets it when saved. 0 set; 1
 * no edit open, or position below 1 or above the record count. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditSetDateInf(int32_t position, const char *text);
/* Extracts the JPEG bytes of the record numbered record_no into "CapEditBmpDsp.jpg" in the
 * edit's folder (replaced each time; removed by CapEditClose) and, when window is not null, sets
 * the window's text to that file's path first (so also when writing the file then fails).
 * 0 extracted; 1 no edit open; 2 record_no is 0 or the edit holds no records; 3 no record has
 * that number; 4 the working copy cannot be opened or the output file cannot be created; 5 the
 * record's place holds no complete record, or its JPEG bytes cannot be written whole; 6 its
 * JPEG bytes cannot be read whole. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditBmpDsp(int32_t record_no, HWND window);

/* ---- Editor: record edits ---- */

/* Makes a record from the BMP file bmp_file (encoded to JPEG) and inserts it: mode 0 before
 * position (it takes that position), mode 3 starting afresh (the edit then holds this record
 * alone; position ignored; the only way to fill an empty edit), any other mode after position.
 * The new record's time stamp is 20 blanks until CapEditSetDateInf sets one.
 * 0 inserted; 1 no edit open, or (modes other than 3) position below 1 or above the record count
 * (the BMP file is not read), or the edit holds 87,402 records already, or the working copy
 * would pass 2,147,483,647 bytes (nothing changed), or a write to the working copy fell short
 * (the record is counted but marked absent: CapEditSave fails with 5 until it is deleted or
 * replaced); 4 the BMP file
 * cannot be used (missing, not "BM", cut short, a size below 54 or above 1,500,000 bytes, or
 * refused by the encoder) or the working copy cannot be opened; the edit is unchanged. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditAddJpgRec(int32_t position, const char *bmp_file,
                                                        int32_t mode);
/* Replaces the picture of the record at position by one made from the BMP file bmp_file; the
 * record keeps its number, place and time stamp.
 * 0 replaced; 1 no edit open, position below 1 or above the record count, the working copy
 * would pass 2,147,483,647 bytes, or a write to the working copy fell short (as for
 * CapEditAddJpgRec); 4 as for CapEditAddJpgRec (the edit is unchanged). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditSetJpgRec(int32_t position, const char *bmp_file);
/* Removes the record at position; the records after it are renumbered.
 * 0 deleted; 1 no edit open, or position below 1 or above the record count. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditDelJpgRec(int32_t position);

/* ---- Editor: save ---- */

/* Writes the edited library to folder + file as a compact library: records in the edit's order
 * from offset 28, numbered from 1, with the opened library's creation time. The library is
 * written beside the destination under a name of its own (file + "." + 16 hexadecimal digits +
 * ".tmp"), flushed to the disk, and only then moved over the destination in one step (replacing
 * a file of that name, the opened library included); whatever fails, or if the process is
 * killed, the destination is the old file whole or the new one whole, and a failed save removes
 * its file beside it. The edit stays open and unchanged.
 * 0 saved: every record the edit counts is in the file;
 * 1 no edit open (no file is created); 2 the working copy cannot be opened; 3 the working copy
 * is shorter than a library header;
 * 4 the output cannot be written beside the destination or moved over it: the folder is
 *   missing or not writable, the destination is a folder, read-only, open in another operation,
 *   or the working copy itself, or the path is longer than 1,023 characters;
 * 5 not every record could be written whole: a write fell short or failed (a full disk), the
 *   flush failed, the edit holds no complete bytes for a record (one the open could not copy,
 *   or one whose write to the working copy fell short), or the library would pass
 *   2,147,483,647 bytes;
 * 6 a record's bytes could not be read from the working copy;
 * 7 the destination is the opened library, or the file this edit saved last, and its header is
 *   no longer the one the edit read or wrote there: another writer (a camera storing frames,
 *   a merge, a new library begun under the name) changed it, and replacing it would drop what
 *   was stored meanwhile. A destination that is gone is saved anew.
 * After 2 to 7 the destination is unchanged. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapEditSave(const char *folder, const char *file);

/* ---- Display slots (seven slots, 0 to 6) ---- */

/* Sets up the display slots and the slot store; main_window is the window whose device context
 * pictures are re-rendered for. 1 set up; 0 already set up (nothing changes). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitDispInit(HWND main_window);
/* Tears down the slot store and the slots, detaching every window. 1 torn down; 0 not set up. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitDispEnd(void);
/* Attaches window to slot: every repaint of the window then draws the slot's picture stretched
 * over its client area. Works also before BitDispInit. A window moved from one slot to another
 * (detached from the first, attached to the second) repaints the slot it is attached to now.
 * 1 attached; 0 the slot is attached already (nothing changes) or slot is outside 0 to 6. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitDispWindSet(int32_t slot, HWND window);
/* Gives the window attached to slot its own window procedure back; the slot remembers the
 * window. 1 detached, also when it was not attached; 0 slot is outside 0 to 6. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitDispWindReset(int32_t slot);
/* Copies the picture of slot source into slot target and draws it into the target's window;
 * the target keeps its own JPEG file bytes. 1 copied and drawn; 0 not set up, either slot
 * outside 0 to 6, or the source slot empty. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitMapCopy(int32_t source, int32_t target);
/* Draws the slot's picture into the window last attached to it (also after detaching; nothing
 * is drawn for a slot that never had a window). 1 drawn; 0 not set up or slot outside 0 to 6. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitMapDisplay(int32_t slot);

/* ---- Loading images into slots ---- */

/* Draws the BMP file bmp_file stretched over the window's client area; needs no slot. 24-bit,
 * 16-bit (5-5-5, or BI_BITFIELDS such as 5-6-5) and 32-bit files are drawn; the pixels follow the
 * info header (and the three masks of BI_BITFIELDS) directly.
 * 1 drawn; 0 not drawn (file cannot be opened, not "BM", cut short, or more than 922,600 bytes
 * after its file header). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitFileDisp(HWND window, const char *bmp_file);
/* Loads the BMP file bmp_file into slot; the slot is emptied first and holds the picture only
 * when the file begins with "BM", was read whole and its picture fits (at most 1,500,000
 * bytes). The slot's JPEG file bytes stay as they were. Nothing is drawn.
 * 1 the file was opened; 0 not set up, slot outside 0 to 6, or the file cannot be opened. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitMapSetMemry(int32_t slot, const char *bmp_file);
/* Loads the JPEG file jpeg_file into slot: its bytes are kept (for JpgSetLib) and decoded into
 * the slot's picture. *info is zeroed, then filled when the picture was decoded. A file of more
 * than 500,000 bytes is not read: the slot then holds neither picture nor JPEG bytes. Nothing
 * is drawn.
 * 1 the file was opened (success shows in *info); 0 not set up, slot outside 0 to 6, or the file
 * cannot be opened (*info untouched). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpegFileSetMemory(int32_t slot, const char *jpeg_file,
                                                         JpegFileInfo *info);
/* Copies the 40-byte info header of the BMP file bmp_file into *header.
 * 1 read; 0 the file cannot be opened, is no BMP file or is shorter than 54 bytes (*header
 * untouched). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL get_bitmapfmt(const char *bmp_file,
                                                     BITMAPINFOHEADER *header);

/* ---- Colour adjustment and grid ---- */

/* Changes the slot's picture in place (effects add up from call to call; reload to start
 * again), row by row: rows are walked at their padded length (a multiple of 4 bytes), so every
 * width keeps its channels in place. level 11 to 20 brightens, 0 to 9 takes colour out (0 gives grey), 10 neither;
 * red_gain, green_gain and blue_gain scale each channel, 10 meaning no change. Each value is
 * taken as unsigned and at most 20 (above 20, a negative number included, acts as 20). Pictures
 * of fewer than 12, or of 16 or 32, bits per pixel are left as they are; a YUV picture is first
 * turned into a 24-bit one (a YUV picture that no decompressor can draw is left as it is).
 * Nothing is drawn.
 * 1 slot accepted (also when the picture was left as it was); 0 not set up or slot outside 0
 * to 6. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitMapChange(int32_t slot, int32_t level, int32_t red_gain,
                                                    int32_t green_gain, int32_t blue_gain);
/* Lays a grid of coloured bands, five pixels wide, over the slot's picture: rows every 20
 * pixels, columns every 40, clipped to the picture. Same pictures accepted as BitMapChange.
 * 1 slot accepted (also when the picture was left as it was); 0 not set up or slot outside 0
 * to 6. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL BitMapMeshSet(int32_t slot);

/* ---- Slot images to the hourly library (slots 0 to 5, slot = camera number) ---- */

/* Appends the JPEG file last loaded into slot, unchanged, as a new record of the camera's
 * current library "CAPJPGLIB" + slot + ".cap" in folder, with time_stamp (at most 19
 * characters are kept). The record goes after the records the library holds at that moment,
 * also when another process stores frames of the same camera into the same folder.
 * The current library is first renamed ("set aside") and a new one started when it was begun
 * in another clock hour, and also when this record would take it beyond 2,147,483,647 bytes;
 * the new name is "CAPSAV" + slot + "_YYYYMMDD_hhmm" (its creation time) + ".cap", or, when a
 * file of that name exists, the first free one of "CAPSAV" + slot + "_YYYYMMDD_hhmm-N.cap"
 * (N = 2, 3, ...). A current library of 1 to 27 bytes (too short for a header) is set aside
 * untouched under the numbered name of the present time ("-2" and up). An existing file is
 * never replaced, written or deleted. A slot holding no picture stores a record with no JPEG
 * bytes.
 * 1 stored; 0 not stored: the slots are not set up, slot outside 0 to 5, or the library cannot
 * be opened (another process holding it, say), created, set aside or written whole (stored
 * records are never lost), or the library of this hour is not a capture library. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpgSetLib(const char *folder, int32_t slot,
                                                 const char *time_stamp);
/* As JpgSetLib, but stores the slot's current picture (adjustments and grid included), encoded
 * afresh. Only pictures of 160, 320 or 640 pixels wide and 120, 240 or 480 high, 24-bit or YUV,
 * give JPEG bytes; any other picture stores a record with no JPEG bytes, and so does a YUV
 * picture that no decompressor can draw (never a black picture). Results as JpgSetLib. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL JpgWrtLib(const char *folder, int32_t slot,
                                                 const char *time_stamp);

/* ---- Video export ---- */

/* Sets up the video export. 0 set up; 1 already set up; 2 memory for the first frame buffer
 * cannot be had; 3 memory for the second cannot be had (the first is freed again). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapAviInit(void);
/* Tears the video export down; must not run during a conversion. 0 torn down; 1 not set up. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapAviEnd(void);
/* Converts the library at library_path (a full path) into an AVI video at avi_path (created, an
 * existing file emptied), compressed with Microsoft Video 1, one frame per record in file
 * order; blocks until done while filling progress_window's client area from the left as a
 * progress bar. render_window is the window whose device context frames are re-rendered for
 * (null: the screen). size_type: 2 gives 160 x 120, 1 gives 320 x 240, any other value
 * 640 x 480; frames of another size are stretched. frame_rate: frames per second, taken as
 * unsigned and at most 10 (a negative rate gives 10); 0 is refused. position: 0 no time stamp,
 * 1 to 4 the record's time stamp drawn in that corner (as CapBitDateDisp). A record that does
 * not decode or does not fit the frame buffers leaves no frame at its place. The video names
 * MSVC with quality 6500 in its stream header and has a key frame every 7 positions (the
 * compressor marks them; a skipped position counts), on every platform: on Windows without a
 * Microsoft Video 1 compressor of its own (Wine), register capmsvc.dll (regsvr32 capmsvc.dll)
 * or every conversion fails with 1.
 * While one frame is compressed, the next records are read in file order and decoded and
 * re-rendered side by side by reader threads, one for each processor the process may use (at most 8),
 * each drawing through a DrawDib context of its own (a context serves one thread at a time). The
 * readers hold up to four pairs of frame buffers of the same size each, at most 16 pairs in all:
 * the family's own pair, and at most 15 more (about 28 MB) taken by the first conversion that reads
 * ahead and kept until CapAviEnd. Without them, or without a thread or context, fewer readers run,
 * or the caller's thread does it all itself. The compressor codes the frame's block rows on every
 * processor the process may use, at most 8, each thread a band of its own first; the video is byte
 * for byte what one thread writes, and the progress bar and the result are those of reading the
 * records one by one. The compressor runs at quality 6500, which spends no more bytes than ffmpeg's msvideo1 on
 * photographic frames, still or panning, for about 1.3 to 2.5 dB more PSNR (before: about a
 * third more bytes on panning pictures), and about its bytes on heavy night noise for 0.7 dB
 * more. In the compressor, quality q weighs each byte as lambda = 2,048 x 2^((6,500 - q) /
 * 1,250) squared error (before: 3,072 x ..., with skips and codings chosen block by block; they
 * are now chosen along each block row together, runs of skips costing one code, which takes
 * fewer bytes for the same picture: the same AVI files are smaller or sharper than before).
 * 0 every record was read; 1 not set up, frame_rate 0, or avi_path names the library file itself
 * under whatever spelling or link (both refused before any file is created: nothing changes), the
 * video file or stream cannot be made, the library is cut short (the frames written so far
 * stay), a frame cannot be written, or the finished video is not whole (its last writes, made
 * when the file is released, did not all land: the disk filled); 2 the library cannot be
 * opened. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapToAviConv(HWND render_window, const char *library_path,
                                                    const char *avi_path, HWND progress_window,
                                                    int32_t size_type, int32_t frame_rate,
                                                    int32_t position);
/* Draws text into the device context dc within the rectangle (0, 0, width, height), in the
 * corner named by position (1 to 4, as for CapToAviConv; any other value draws nothing), with
 * the font and colours the caller has set in dc. Needs no set-up. 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CapBitDateDisp(HDC dc, int32_t width, int32_t height,
                                                      int32_t position, const char *text);

/* ---- Shared status block ----
 * One named shared-memory block per pair of numbers (first, second), with five channels (0 to
 * 4). The control process uses the creator side (Creat_Mapview_Opn, Creat_Mapview_Cls and the
 * Mapview_ calls); each display process uses the opener side (Mapview_Open, Mapview_Close and
 * the OpenMap_ calls). Mind the names: Mapview_Open and Mapview_Close belong to the opener
 * side. Each channel has queues of four slots: a send never waits (when the queue is full the
 * older unread values are dropped) and a receive gives only the newest value sent since the
 * previous receive, never a value it gave before and never one older than it gave before;
 * while the other process is in the middle of a send on a full queue a receive may give -1
 * for that instant (the value comes with the next receive). Selectors: 0 and 1 address two values shared by all channels (the channel
 * is not used), 2 and 3 two values of the channel; any other selector, a negative one included,
 * addresses nothing. A channel outside 0 to 4, where a channel is used, is refused with the
 * not-open result and touches nothing. Results
 * carry no error channel of their own: a received -1 looks like an empty queue, a received 1
 * like a closed side. */

/* Creates the block (or opens it, if it exists), zero-fills it for all processes and opens the
 * creator side (a creator side that was open is closed first). 0 opened; 1 the block could not
 * be made or mapped (for instance another kind of object holds its name): the side is closed
 * and later calls report it not open. Opening and closing either side may be called while a
 * heartbeat thread sends through it: they wait for a send in progress. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Creat_Mapview_Opn(int32_t first, int32_t second);
/* Closes the creator side; the block lives on while other processes hold it. 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Creat_Mapview_Cls(void);
/* Creator side: reads the value addressed by selector and channel.
 * The value; 0 for a selector that addresses nothing, a bad channel (selectors 2 and 3), or a
 * closed side. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_GetBin(int32_t selector, int32_t channel);
/* Creator side: stores value in the field addressed by selector and channel.
 * 0 done (also for a selector that addresses nothing); 1 side not open, or a bad channel
 * (selectors 2 and 3). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_SetBin(int32_t selector, int32_t channel,
                                                      int32_t value);
/* Creator side: selector 0 sets window's text to the block's status text; any other selector
 * does nothing. unused is ignored. 0 done; 1 side not open. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_GetChr(int32_t selector, int32_t unused,
                                                      HWND window);
/* Creator side: selector 0 copies text into the block's status text (at most 255 characters
 * are kept); any other selector does nothing. unused is ignored. 0 done; 1 side not open. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_WrtChr(int32_t selector, int32_t unused,
                                                      const char *text);
/* Creator side: sends value down to the display of channel. 0 sent; 1 side not open or bad
 * channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_Send(int32_t channel, int32_t value);
/* Creator side: receives from the display of channel. The newest value pending (the older
 * pending ones are consumed); -1 none pending; 1 side not open or bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_Recv(int32_t channel);
/* Creator side: sends a heartbeat value down to channel. 0 sent; 1 side not open or bad
 * channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_HelsSend(int32_t channel, int32_t value);
/* Creator side: receives the display heartbeat of channel. The newest value pending (3 from a
 * heartbeat thread); -1 none since the previous receive; 1 side not open or bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_HelsRecv(int32_t channel);
/* Opens the opener side on the existing block of the two numbers; its contents are left as they
 * are. 0 opened; 1 the opener side is open already (it stays as it is) or no such block exists
 * (try again later). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_Open(int32_t first, int32_t second);
/* Closes the opener side. Both arguments are ignored (pass 0, 0). 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Mapview_Close(int32_t unused1, int32_t unused2);
/* Opener side twin of Mapview_GetBin: the value; 0 for a selector that addresses nothing, a bad
 * channel (selectors 2 and 3), or a closed side. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_GetBin(int32_t selector, int32_t channel);
/* Opener side twin of Mapview_SetBin: 0 done (also for a selector that addresses nothing);
 * 1 side not open, or a bad channel (selectors 2 and 3). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_SetBin(int32_t selector, int32_t channel,
                                                      int32_t value);
/* Opener side twin of Mapview_GetChr: 0 done; 1 side not open. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_GetChr(int32_t selector, int32_t unused,
                                                      HWND window);
/* Opener side twin of Mapview_WrtChr: 0 done; 1 side not open. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_WrtChr(int32_t selector, int32_t unused,
                                                      const char *text);
/* Opener side: sends value up to the control process on channel. 0 sent; 1 side not open or
 * bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_Send(int32_t channel, int32_t value);
/* Opener side: receives from the control process on channel. The newest value pending; -1 none
 * pending; 1 side not open or bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_Recv(int32_t channel);
/* Opener side: sends a heartbeat value up on channel. 0 sent; 1 side not open or bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_HelsSend(int32_t channel, int32_t value);
/* Opener side: receives the control heartbeat of channel. The newest value pending (3 from a
 * heartbeat thread); -1 none since the previous receive; 1 side not open or bad channel. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL OpenMap_HelsRecv(int32_t channel);

/* ---- Heartbeat threads (value 3 every 2,000 ms) ---- */

/* Starts the control heartbeat: a thread that sends 3 down on channels 0 to 4 through the
 * creator side. 1 started; 0 it runs already; -1 it could not start (its thread or events could
 * not be made): nothing runs, and a later call may try again. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CntlHelsGo(void);
/* Stops the control heartbeat. 1 it was running and has stopped; 0 it was not running. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CntlHelsEnd(void);
/* Starts the display heartbeat: a thread that sends 3 up on channel through the opener side.
 * 1 started; 0 it runs already (with its own channel) or channel is outside 0 to 4; -1 it could
 * not start (its thread or events could not be made): nothing runs, and a later call may try
 * again. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL DspHelsGo(int32_t channel);
/* Stops the display heartbeat. 1 it was running and has stopped; 0 it was not running. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL DspHelsEnd(void);

/* ---- Instance marker, process launch, command line ---- */

/* Marks this process as a running instance under the two numbers (a named mutex
 * "VELDOR-VER%03d-%03d"). 0 marked, and no other process held the marker: of several instances
 * starting together exactly one gets 0; 1 this process is marked already (nothing changes);
 * 2 marked, but another process held the marker already (another instance runs); 3 the marker
 * could not be made (for instance another kind of object holds its name): not marked. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL StartExec_Set(int32_t first, int32_t second);
/* Drops this process's marker. 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL EndExec_Set(void);
/* Tells whether any process, this one included, holds the marker of the two numbers.
 * 1 it exists; 0 it does not. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Get_Exec_Mode(int32_t first, int32_t second);
/* Starts the program named by command_line (its first token) in a new console, without waiting.
 * 1 started; 0 starting failed. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL ProcExec(const char *command_line);
/* Runs "regsvr32 " + path and waits up to 2,000 ms for it. The path is passed in double quotes,
 * so that it reaches the tool as one argument whatever blanks it holds (a path the caller
 * quoted already is not quoted twice); a path holding a quote of its own, or longer than 1,012
 * characters, starts nothing. 0 always: neither a failed start nor the tool's outcome is
 * reported. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL RegEntrySet(const char *path);
/* The number written after the first "VELDOR=" in this process's command line (case-sensitive,
 * found also inside a longer word; beyond the 32-bit range it is held at the nearest limit);
 * 0 when the key is missing or no digit follows it. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL CmdDate_Get(void);

/* ---- Elapsed-time clocks (clocks 0 to 5) ----
 * The clocks count on the UTC system time, so a daylight-saving change puts no hour into or out
 * of a running clock; the start time shown is the local time. */

/* Resets clocks 0 to 4 to not counting (clock 5 is left as it is). 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Date_Init(void);
/* Starts (or restarts) clock clock_no and sets window's text to the start time as
 * "YYYY/MM/DD hh:mm:ss". While the clocks were never set up (no Date_Init or Date_Start yet),
 * the call instead starts clocks 0 to 4 together, whichever clock was named, and not clock 5.
 * 1 started; 0 clock_no outside 0 to 5 (negative included; the window is left alone). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Date_Start(int32_t clock_no, HWND window);
/* Sets window's text to the time elapsed since clock clock_no started, as hours (six places),
 * minutes and seconds followed by " Sec", and returns it.
 * The elapsed seconds; 0 with the window left alone when clock_no is outside 0 to 5, neither
 * Date_Init nor Date_Start was called yet, or the clock is not counting; 0 with an empty window
 * text when the current time lies before the start (the system clock was set back). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Date_Now(int32_t clock_no, HWND window);

/* ---- Drive report and file chooser ---- */

/* Sets window's text to a report of the drives A to Z that exist: each drive's root and type,
 * and for fixed drives the total and free bytes with grouped digits. 0 always. */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL Disk_Inf_Disp(HWND window);
/* Shows the open-file dialog, owned by window, starting in folder with file proposed (either
 * may be empty). filter holds description and pattern pairs, each item ended by any control
 * character (a tab, say); it may have up to 2,047 characters when its last one is such a
 * separator, else up to 2,046 (a longer one gives 1 without a dialog). Folder and file may have
 * up to 2,047 characters. The chosen file need not exist, its folder must.
 * 0 a file was chosen and window's text set to its full path; 1 cancelled or the dialog failed
 * (the window is left alone). */
CAPSUPPORT_API int32_t CAPSUPPORT_CALL GetDirName(const char *folder, const char *file,
                                                  const char *filter, HWND window);

#ifdef __cplusplus
}
#endif
#endif
