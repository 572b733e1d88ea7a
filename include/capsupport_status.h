/* capsupport_status.h: the layout of the shared status block, for programs that read it
 * directly (a monitor, a peer written in another language) instead of through the Mapview_ and
 * OpenMap_ exports of capsupport.h. The block is the named file mapping "KORVELT_MAPVIEW" +
 * "%03d-%03d" of its two numbers, 784 bytes of 32-bit little-endian words at fixed offsets and a
 * NUL-terminated text, with no header; docs/status-block.md gives the queue rules. A reader that
 * only looks (captool status) maps it FILE_MAP_READ and takes nothing from the queues; indices
 * found in it are used only masked to 0..3. */
#ifndef CAPSUPPORT_STATUS_H
#define CAPSUPPORT_STATUS_H

#include <stdint.h>

#define CAP_STATUS_CHANNELS 5
#define CAP_STATUS_QUEUE_SLOTS 4
#define CAP_STATUS_TEXT_BYTES 256
#define CAP_STATUS_BLOCK_BYTES 784
/* The mapping's name: printf format of the two numbers. */
#define CAP_STATUS_NAME_FORMAT "KORVELT_MAPVIEW%03d-%03d"

/* One channel's 104 bytes. The indices of a pair of queues lie together, followed by that
 * pair's slots; it is not one record per queue. */
typedef struct CapStatusChannel {
  int32_t bin2;            /* value of selector 2 for this channel */
  int32_t bin3;            /* value of selector 3 for this channel */
  int32_t msg_down_write;  /* down message queue: written by Mapview_Send */
  int32_t msg_down_read;   /*   read by OpenMap_Recv */
  int32_t msg_up_write;    /* up message queue: written by OpenMap_Send */
  int32_t msg_up_read;     /*   read by Mapview_Recv */
  int32_t msg_down_slots[CAP_STATUS_QUEUE_SLOTS];
  int32_t msg_up_slots[CAP_STATUS_QUEUE_SLOTS];
  int32_t hels_down_write; /* down heartbeat queue: written by Mapview_HelsSend */
  int32_t hels_down_read;  /*   read by OpenMap_HelsRecv */
  int32_t hels_up_write;   /* up heartbeat queue: written by OpenMap_HelsSend */
  int32_t hels_up_read;    /*   read by Mapview_HelsRecv */
  int32_t hels_down_slots[CAP_STATUS_QUEUE_SLOTS];
  int32_t hels_up_slots[CAP_STATUS_QUEUE_SLOTS];
} CapStatusChannel;

typedef struct CapStatusBlock {
  int32_t bin0; /* value of selector 0 */
  int32_t bin1; /* value of selector 1 */
  CapStatusChannel channels[CAP_STATUS_CHANNELS];
  char status_text[CAP_STATUS_TEXT_BYTES]; /* NUL-terminated single-byte text */
} CapStatusBlock;

#endif
