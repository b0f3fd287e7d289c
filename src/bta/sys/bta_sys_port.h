/* A module's port message (a link opened or closed, data to read) that must not be lost when the
 * pools are dry. bta_sys_post_port sends it, or, without a buffer (or while the block keeps
 * earlier ones), keeps its event and port handle in the block's list; the module's settle
 * function hands what was kept to its own handler with bta_sys_settle_port, in order, each as a
 * message in a zeroed record of BTA_SYS_LOCAL_MSG_MAX bytes (the module's message union must
 * fit), which the handler neither frees nor keeps. */
#ifndef BTA_SYS_PORT_H
#define BTA_SYS_PORT_H

#include "include/bt_types.h"
#include "stack/btu/btu.h"

typedef struct {
  BT_HDR hdr;
  UINT16 port_handle;
} tBTA_SYS_PORT_MSG;
#define BTA_SYS_LOCAL_MSG_MAX 512

/* kind: BTU_PEND_OPEN for a link's opening, BTU_PEND_END for its end, BTU_PEND_MARK for data
 * and the like (what a full list may merge or drop); the key is the port handle. */
void bta_sys_post_port(tBTU_PEND *p_pend, UINT16 event, UINT16 layer_specific, UINT16 port_handle,
                       UINT8 kind);
void bta_sys_settle_port(tBTU_PEND *p_pend, UINT16 layer_specific);

/* Hands a message built in place (a local record of at most BTA_SYS_LOCAL_MSG_MAX bytes) to its
 * module's handler, which neither frees nor keeps it. */
void bta_sys_event_in_place(BT_HDR *p_msg);

/* Whether a port callback's handle names the block's link: its connection, or, while it has
 * none, one of its two listening ports. A listening port's opening may still wait to be handled
 * (in the mailbox or kept) when its data or its end are raised: they follow the opening, in
 * order, instead of being lost against a connection handle not yet set. */
static inline BOOLEAN bta_sys_port_is_link(UINT16 port_handle, UINT16 conn_handle,
                                           const UINT16 serv_handle[2]) {
  if (port_handle == 0)
    return FALSE;
  if (conn_handle != 0)
    return port_handle == conn_handle;
  return port_handle == serv_handle[0] || port_handle == serv_handle[1];
}

#endif
