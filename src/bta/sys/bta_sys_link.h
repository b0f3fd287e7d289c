/* Link handles. A service reports each link it opens to the application by a link handle: the
 * lower layer's handle for the link (a PAN handle or an RFCOMM port handle, below 256) in the low
 * byte, and in the 24 bits above it the link's serial, which the service gives each link it opens
 * (never 0). The application makes its requests for the link with that value. The lower layer
 * gives a handle to the next link as soon as the last one closed; a request made for the last
 * one and still on its way (or kept by the server task while no buffer could be had) then names
 * a serial that no link carries, and reaches nobody: a serial comes round only after some
 * sixteen million links of the service, far more than a request can be kept through. */
#ifndef BTA_SYS_LINK_H
#define BTA_SYS_LINK_H

#include "bta/sys/bta_sys_msg.h"
#include "include/bt_types.h"

/* The lower layer's handle of a link handle (also of MCAP's handles, which the health module
 * keeps: their slot in the low byte, the slot's generation above it). */
static inline UINT16 bta_sys_link_lower(UINT32 link) {
  return (UINT16)(link & 0xFF);
}

/* A new link handle on the lower layer's handle, with the next serial of *p_serial (the last one
 * given, kept by the service; 24 bits, never 0). */
static inline UINT32 bta_sys_link_new(UINT16 lower, UINT32 *p_serial) {
  *p_serial = (*p_serial + 1) & 0xFFFFFF;
  if (*p_serial == 0)
    *p_serial = 1;
  return (*p_serial << 8) | (lower & 0xFF);
}

/* A request message that names a block or a link carries the whole value in its header: the low
 * half in layer_specific and the high half in offset, which a message without data leaves unused
 * (0 for a block's handle and for the service's own messages). */
static inline void bta_sys_link_to_msg(BT_HDR *p_msg, UINT32 link) {
  p_msg->layer_specific = (UINT16)link;
  p_msg->offset = (UINT16)(link >> 16);
}

/* A zeroed request message of `size` bytes naming `link` (bta_sys_msg_alloc). */
static inline void *bta_sys_link_msg_alloc(UINT16 event, UINT32 link, UINT16 size) {
  BT_HDR *p_msg = (BT_HDR *)bta_sys_msg_alloc(event, 0, size);
  if (p_msg != NULL)
    bta_sys_link_to_msg(p_msg, link);
  return p_msg;
}

/* The block or link a request message names. */
static inline UINT32 bta_sys_link_of_msg(const BT_HDR *p_msg) {
  return ((UINT32)p_msg->offset << 16) | p_msg->layer_specific;
}

/* Posts a request that is only a header naming a block or link: BTA_SUCCESS, or BTA_NO_RESOURCES
 * when no buffer could be had (nothing was posted). */
static inline tBTA_STATUS bta_sys_link_post(UINT16 event, UINT32 link) {
  BT_HDR *p_msg = (BT_HDR *)bta_sys_link_msg_alloc(event, link, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

#endif /* BTA_SYS_LINK_H */
