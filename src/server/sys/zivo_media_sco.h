/* Voice over HCI through IPC channel 9: what the controller sends goes to the client's ring
 * "sco-rx-rb"; as much of the client's audio is read back from "sco-tx-rb" and packed into
 * 240-byte uplink buffers for the profile that owns the link. */
#ifndef ZIVO_MEDIA_SCO_H
#define ZIVO_MEDIA_SCO_H

#include <atomic>

#include "include/bt_types.h"
#include "include/gki_types.h"
#include "server/sys/zivo_status.h"

/* Routes of the voice: the controller's PCM interface, or HCI through the daemon. */
#define ZIVO_SCO_ROUTE_PCM 0
#define ZIVO_SCO_ROUTE_HCI 1

/* Bytes of audio in one uplink buffer, the SCO header room in front of it, and the pool every
 * uplink buffer comes from. */
#define ZIVO_SCO_BUF_SIZE 240
#define ZIVO_SCO_HDR_SIZE 3
#define ZIVO_SCO_POOL_ID 6

typedef void(tZIVO_SCO_CODEC_CBACK)(UINT16 event, UINT16 handle);

typedef struct {
  tZIVO_SCO_CODEC_CBACK *p_cback;
  UINT16 offset;
  UINT16 cb_event;
  UINT16 sco_handle;
  UINT8 pkt_size;
} tZIVO_SCO_CODEC_CFG;

typedef struct {
  UINT16 cb_event;
  UINT16 sco_handle;
  BOOLEAN open;                     /* a link is open: its uplink is filled and reported */
  std::atomic<UINT8> cur_sco_route; /* written by the server task, read by the stack task */
  BUFFER_Q out_q;
  BT_HDR *p_buf;
  tZIVO_SCO_CODEC_CBACK *p_cback;
} tZIVO_SCO_CODEC_CB;

extern tZIVO_SCO_CODEC_CB zivo_sco_codec_cb;

tZIVO_STATUS zivo_sco_set_route(UINT8 route);
UINT8 zivo_sco_get_route(void);
/* A request that sets the route (a registration, an audio open) sets it before it is posted,
 * so that the link it starts finds it: the route it replaced is returned, for
 * zivo_sco_route_posted. Inline over the two above, which a module's test may replace. */
static inline UINT8 zivo_sco_route_ask(UINT8 route) {
  UINT8 old_route = zivo_sco_get_route();
  zivo_sco_set_route(route);
  return old_route;
}
/* The request that asked for a route was posted, or not (no buffer carried it): then nothing
 * of it was done and the route it replaced is set again. Returns `posted`. */
static inline BOOLEAN zivo_sco_route_posted(UINT8 old_route, BOOLEAN posted) {
  if (!posted)
    zivo_sco_set_route(old_route);
  return posted;
}
void zivo_sco_codec_open(const tZIVO_SCO_CODEC_CFG *p_cfg);
void zivo_sco_codec_close(void);
void zivo_sco_codec_readbuf(BT_HDR **pp_buf);
void zivo_sco_data_cback(UINT16 len);
void zivo_sco_codec_callback(UINT16 event, UINT16 handle);

#endif /* ZIVO_MEDIA_SCO_H */
