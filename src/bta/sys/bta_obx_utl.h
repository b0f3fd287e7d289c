/* Helpers shared by the OBEX profile modules of the application layer (object push, file
 * transfer, phonebook; clients and servers): the message that carries an OBEX callback event to
 * the stack task, the power-manager report of a connection, and the messages of the server
 * API functions. */
#ifndef BTA_OBX_UTL_H
#define BTA_OBX_UTL_H

#include <string.h>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/obx/obx_api.h"

/* An OBEX callback event posted to the stack task. */
typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
} tBTA_OBX_EVT;

/* An OBEX callback event of a module, posted to the stack task (the packet goes with it; an event
 * of 0 is none, and its packet is freed). The session information of a session's event
 * (OBX_SESSION_INFO_EVT, OBX_SESSION_REQ_EVT, OBX_SESSION_RSP_EVT), which points into the
 * engine's session block, travels as a copy after the record, to which param.sess.p_sess_info
 * then points: the module reads it as the engine reported it, whatever session the block
 * serves by then. An event that finds no
 * buffer, and every later one of its module while any is kept, is kept in the module's list in
 * order, with its packet, and handed to the module's handler in place by the system manager's
 * settle run (bta_sys_kept.h): a link's end or a peer's request is never lost, nor overtaken by a
 * later event of its module. Each module keeps its client sessions' events and its server
 * sessions' events in two lists of BTU_PEND_MAX places, paired so that they keep one order
 * (bta_sys_kept_pair: neither role's later event overtakes the other's kept one); a list is
 * keyed by OBEX handle; a
 * connection is its opening, a close its end, the rest marks, so each handle needs at most four
 * places (a request or response at a time besides its opening and end), and a module's sessions
 * of one role are at most BTU_PEND_MAX / 4 (BTA_OBX_KEPT_SESSIONS). */
#define BTA_OBX_KEPT_SESSIONS (BTU_PEND_MAX / 4)
void bta_obx_post_evt(UINT16 event, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR *p_pkt);

/* Power-management report last made for a connection. */
#define BTA_OBX_PM_BUSY 0
#define BTA_OBX_PM_IDLE 1

/* Idle and busy reports to the power manager of module `id` (named `p_tag` in the trace):
 * while `connected`, idle once no operation runs and busy again when one does; in the state
 * that waits for the next connection (`rearm`) the next report is made busy. */
/* Stops the OBEX server `handle` of module `id` (OBX_StopServer) and lets go what the module's
 * list keeps of the server's sessions, their packets freed: a stopped server's sessions end
 * without a close to the module, and a server started again may get the same handle, so a
 * connect or request kept from before would reach it as its own peer's. */
tOBX_STATUS bta_obx_stop_server(UINT8 id, tOBX_HANDLE handle);

void bta_obx_pm_check(UINT8 id, const char *p_tag, BOOLEAN connected, BOOLEAN rearm, BOOLEAN in_op,
                      UINT8 *p_pm_state, UINT8 app_id, BD_ADDR bd_addr);

/* A message of a bare header with `event`, posted to the stack task. These posts return
 * BTA_SUCCESS, or BTA_NO_RESOURCES when no buffer could be had (nothing was posted). */
tBTA_STATUS bta_obx_post_hdr(UINT16 event);

/* A server's answer to an authentication challenge, the key and user id cut to their room. */
#define BTA_OBX_MAX_AUTH_KEY_SIZE 16
#define BTA_OBX_MAX_USERID_LEN 30
typedef struct {
  BT_HDR hdr;
  UINT8 key[BTA_OBX_MAX_AUTH_KEY_SIZE];
  UINT8 key_len;
  UINT8 userid[BTA_OBX_MAX_USERID_LEN];
  UINT8 userid_len;
} tBTA_OBX_API_AUTHRSP;
tBTA_STATUS bta_obx_post_auth_rsp(UINT16 event, const char *p_password, const char *p_userid);

/* A server's answer to an access request; the name follows the record in the same buffer,
 * in `name_room` bytes with its terminator. */
typedef struct {
  BT_HDR hdr;
  char *p_name;
  UINT8 oper;
  UINT8 flag;
} tBTA_OBX_API_ACCESSRSP;
tBTA_STATUS bta_obx_post_access_rsp(UINT16 event, UINT8 oper, UINT8 access, const char *p_name,
                                    UINT16 name_room);

/* The owner's answers to a server's access requests. The owner answers every request it was
 * asked, in order, also one the peer aborted or whose link ended before the answer came; an
 * answer owed for an earlier ask is swallowed, so that only the answer to the latest ask decides
 * it, and only while that request still waits. */
typedef struct {
  UINT8 owed; /* answers the owner still owes */
} tBTA_OBX_ASKS;
#define BTA_OBX_ASKS_MAX 255
/* A request is put to the owner: FALSE when the owner already owes BTA_OBX_ASKS_MAX answers,
 * and the request is then refused without asking it. */
BOOLEAN bta_obx_ask(tBTA_OBX_ASKS *p_asks);
/* The owner's answer came: TRUE when it decides the latest ask, which still `waiting` and of
 * the answer's operation (`matches`). An answer owed for an earlier ask, or for the latest one
 * whose request has ended, is taken as given; one of another operation than the latest
 * waiting ask leaves that ask waiting for its own. */
BOOLEAN bta_obx_answer(tBTA_OBX_ASKS *p_asks, BOOLEAN waiting, BOOLEAN matches);

/* The enable message of a server (T: its record, which starts with the fields used here),
 * not yet posted: service name, root path (after the record, in `max_path` + 1 bytes) and
 * realm (cut to its room; none without `p_realm`) filled in, the rest cleared. NULL when no
 * buffer is free. */
template <class T>
T *bta_obx_srv_enable_msg(UINT16 event, const char *p_service_name, const char *p_root_path,
                          UINT8 realm_len, const UINT8 *p_realm, UINT16 max_path) {
  T *p_buf = (T *)GKI_getbuf((UINT16)(sizeof(T) + max_path + 1));
  if (p_buf == NULL)
    return NULL;
  memset(p_buf, 0, sizeof(T));
  p_buf->hdr.event = event;
  p_buf->p_root_path = (char *)(p_buf + 1);
  p_buf->p_root_path[0] = 0;
  if (p_service_name != NULL) {
    strncpy(p_buf->servicename, p_service_name, sizeof(p_buf->servicename) - 1);
    p_buf->servicename[sizeof(p_buf->servicename) - 1] = 0;
  }
  if (p_root_path != NULL) {
    strncpy(p_buf->p_root_path, p_root_path, max_path);
    p_buf->p_root_path[max_path] = 0;
  }
  if (realm_len > sizeof(p_buf->realm))
    realm_len = sizeof(p_buf->realm);
  if (p_realm == NULL)
    realm_len = 0;
  p_buf->realm_len = realm_len;
  if (realm_len != 0)
    memcpy(p_buf->realm, p_realm, realm_len);
  return p_buf;
}

#endif /* BTA_OBX_UTL_H */
