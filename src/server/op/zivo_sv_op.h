/* The server OPS and OPC modules: one client receives pushed objects and serves the default
 * card (requests 900-903, events 904-908), one client pushes objects to peers and pulls their
 * cards (requests 950-955, events 958-962). */
#ifndef ZIVO_SV_OP_H
#define ZIVO_SV_OP_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_OPS_MSGID_ENABLE_CMD 900
#define ZIVO_OPS_MSGID_DISABLE_CMD 901
#define ZIVO_OPS_MSGID_CLOSE_CMD 902
#define ZIVO_OPS_MSGID_ACCESS_CMD 903
#define ZIVO_OPS_MSGID_OPEN_EVT 904
#define ZIVO_OPS_MSGID_PROGRESS_EVT 905
#define ZIVO_OPS_MSGID_OBJECT_EVT 906
#define ZIVO_OPS_MSGID_CLOSE_EVT 907
#define ZIVO_OPS_MSGID_ACCESS_EVT 908

#define ZIVO_OPC_MSGID_ENABLE_CMD 950
#define ZIVO_OPC_MSGID_DISABLE_CMD 951
#define ZIVO_OPC_MSGID_PUSH_CMD 952
#define ZIVO_OPC_MSGID_PULL_CARD_CMD 953
#define ZIVO_OPC_MSGID_EXCH_CARD_CMD 954
#define ZIVO_OPC_MSGID_CLOSE_CMD 955
#define ZIVO_OPC_MSGID_ENABLE_EVT 956  /* never sent */
#define ZIVO_OPC_MSGID_DISABLE_EVT 957 /* never sent */
#define ZIVO_OPC_MSGID_OPEN_EVT 958
#define ZIVO_OPC_MSGID_PROGRESS_EVT 959
#define ZIVO_OPC_MSGID_OBJECT_EVT 960
#define ZIVO_OPC_MSGID_OBJECT_PSHD_EVT 961 /* never sent: pushes report with 960 */
#define ZIVO_OPC_MSGID_CLOSE_EVT 962

/* Codes shared with the client library. */
typedef UINT8 tZIVO_OP_OPER;
#define ZIVO_OP_OPER_PUSH 1
#define ZIVO_OP_OPER_PULL 2
typedef UINT8 tZIVO_OP_ACCESS;
#define ZIVO_OP_ACCESS_ALLOW 0
#define ZIVO_OP_ACCESS_FORBID 1
#define ZIVO_OP_ACCESS_NONSUP 2
#define ZIVO_OP_ACCESS_AUTO_ON 4
#define ZIVO_OP_ACCESS_AUTO_OFF 5
typedef UINT8 tZIVO_OP_ACCESS_RESPONSE;
#define ZIVO_OP_ACCESS_ANSWERED 0
#define ZIVO_OP_ACCESS_REQUIRED 1
#define ZIVO_OP_ACCESS_AUTO_SKIPPED 2

/* Request records (little-endian, packed): sizes and field offsets. */
#define ZIVO_OPS_ENABLE_LEN 168
#define ZIVO_OPS_EN_SEC_MASK 0
#define ZIVO_OPS_EN_API_FMT 1
#define ZIVO_OPS_EN_FORMATS 2
#define ZIVO_OPS_EN_SERVICE_NAME 3
#define ZIVO_OPS_SERVICE_NAME_LEN 150
#define ZIVO_OPS_ACCESS_LEN 257
#define ZIVO_OPS_ACC_OPER 0
#define ZIVO_OPS_ACC_ACCESS 1
#define ZIVO_OPS_ACC_NAME 2
#define ZIVO_OP_NAME_LEN 255 /* name fields: at most 254 characters and a zero */

#define ZIVO_OPC_ENABLE_LEN 24
#define ZIVO_OPC_EN_SEC_MASK 0
#define ZIVO_OPC_EN_SINGLE_OP 16
#define ZIVO_OPC_OP_LEN 262
#define ZIVO_OPC_EXCH_LEN 517
#define ZIVO_OPC_OP_BD_ADDR 0
#define ZIVO_OPC_OP_FORMAT 6
#define ZIVO_OPC_OP_PATH 7
#define ZIVO_OPC_EXCH_RECV_PATH 262

/* Event records. */
#define ZIVO_OPS_EVT_LEN 528
#define ZIVO_OPS_PR_OBJ_SIZE 0
#define ZIVO_OPS_PR_BYTES 4
#define ZIVO_OPS_OB_FORMAT 255
#define ZIVO_OPS_AC_TYPE 256
#define ZIVO_OPS_AC_SIZE 264
#define ZIVO_OPS_AC_DEV_NAME 268
#define ZIVO_OPS_AC_DEV_NAME_LEN 249
#define ZIVO_OPS_AC_BD_ADDR 517
#define ZIVO_OPS_AC_OPER 523
#define ZIVO_OPS_AC_FORMAT 524
#define ZIVO_OPS_AC_RESP_REQUIRED 525
#define ZIVO_OPC_EVT_LEN 260
#define ZIVO_OPC_PR_OBJ_SIZE 0
#define ZIVO_OPC_PR_BYTES 4
#define ZIVO_OPC_OB_STATUS 256

/* Statuses. */
#define ZIVO_OP_ALREADY_OWNED 203
#define ZIVO_OP_NOT_OWNER 205
#define ZIVO_OPS_NO_ACCESS_PENDING 500
/* A request no buffer could carry to the object push server or client: nothing was started. */
#define ZIVO_OP_NO_RESOURCES ZIVO_SEND_FAIL
/* The status of a request to the object push server or client: no resources when no buffer
 * carried it. */
#define ZIVO_OP_POSTED(posted) ((posted) == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_OP_NO_RESOURCES)

typedef struct {
  /* The session: from the enable to the server's DISABLE event (or a failed enable's answer). */
  tZIVO_SV_OWNER owner;
  tZIVO_OP_OPER access_resp_pending; /* the operation of the last request the owner was asked */
  tZIVO_SV_ASKS asks;                /* requests put to the owner and not yet answered */
  tZIVO_SV_AUTO_ANSWERS autos;       /* the automatic answers that wait for a buffer */
  UINT8 api_fmt;
  tZIVO_OP_ACCESS auto_accept_push_flag;
  tZIVO_OP_ACCESS auto_accept_pull_flag;
  char default_push_path[ZIVO_OP_NAME_LEN];
  char default_pull_object[ZIVO_OP_NAME_LEN];
} tZIVO_SV_OPS_CB;

typedef struct {
  /* The session: from the enable; the client service reports no end of a disable, so a new
   * owner's session starts with its ENABLE event. */
  tZIVO_SV_OWNER owner;
} tZIVO_SV_OPC_CB;

extern tZIVO_SV_OPS_CB zivo_sv_ops_cb;
extern tZIVO_SV_OPC_CB zivo_sv_opc_cb;

/* The posts the object push server may keep (zivo_sv_post_or_keep) at once: its automatic
 * answers. */
#define ZIVO_SV_OPS_KEPT_POSTS 1

#endif /* ZIVO_SV_OP_H */
