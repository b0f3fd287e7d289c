/* The server FTS module: one client offers the folders below a root to a remote file transfer
 * client (requests 500-504, events 505-512). */
#ifndef ZIVO_SV_FTS_H
#define ZIVO_SV_FTS_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_FTS_MSGID_ENABLE_CMD 500
#define ZIVO_FTS_MSGID_DISABLE_CMD 501
#define ZIVO_FTS_MSGID_CLOSE_CMD 502
#define ZIVO_FTS_MSGID_AUTH_RSP_CMD 503
#define ZIVO_FTS_MSGID_ACCESS_CMD 504
#define ZIVO_FTS_MSGID_OPEN_EVT 505
#define ZIVO_FTS_MSGID_CLOSE_EVT 506
#define ZIVO_FTS_MSGID_AUTH_EVT 507
#define ZIVO_FTS_MSGID_ACCESS_EVT 508
#define ZIVO_FTS_MSGID_PROGRESS_EVT 509
#define ZIVO_FTS_MSGID_PUT_CMPL_EVT 510
#define ZIVO_FTS_MSGID_GET_CMPL_EVT 511
#define ZIVO_FTS_MSGID_DEL_CMPL_EVT 512

/* Request records (little-endian, packed): sizes and field offsets. */
#define ZIVO_FTS_ENABLE_LEN 520
#define ZIVO_FTS_EN_SEC_MASK 0
#define ZIVO_FTS_EN_SERVICE_NAME 1
#define ZIVO_FTS_SERVICE_NAME_LEN 150
#define ZIVO_FTS_EN_ROOT_PATH 151
#define ZIVO_FTS_ROOT_PATH_LEN 255
#define ZIVO_FTS_EN_AUTHEN 406
#define ZIVO_FTS_EN_REALM 407
#define ZIVO_FTS_REALM_LEN 100
#define ZIVO_FTS_AUTH_RSP_LEN 40
#define ZIVO_FTS_AUTH_PASSWORD_LEN 20
#define ZIVO_FTS_AUTH_USERID_LEN 20
#define ZIVO_FTS_ACCESS_LEN 259
#define ZIVO_FTS_ACC_OPER 0
#define ZIVO_FTS_ACC_ACCESS 1
#define ZIVO_FTS_ACC_MASK 2
#define ZIVO_FTS_ACC_NAME 3
#define ZIVO_FTS_ACC_NAME_LEN 256

/* Event records. */
#define ZIVO_FTS_ADDR_EVT_LEN 6
#define ZIVO_FTS_AUTH_EVT_LEN 520
#define ZIVO_FTS_AUTH_FWD_LEN 22
#define ZIVO_FTS_AE_USERID_LEN 20
#define ZIVO_FTS_AE_USERID_LEN_OFF 20
#define ZIVO_FTS_AE_REQUIRED_OFF 21
#define ZIVO_FTS_ACCESS_EVT_LEN 520
#define ZIVO_FTS_AC_NAME_LEN 256
#define ZIVO_FTS_AC_SIZE 256
#define ZIVO_FTS_AC_DEV_NAME 260
#define ZIVO_FTS_AC_DEV_NAME_LEN 249
#define ZIVO_FTS_AC_OPER 509
#define ZIVO_FTS_AC_BD_ADDR 510
#define ZIVO_FTS_AC_RESP_REQUIRED 516
#define ZIVO_FTS_PROGRESS_EVT_LEN 8
#define ZIVO_FTS_OBJECT_EVT_LEN 257
#define ZIVO_FTS_OB_STATUS 256

/* Auto-accept mask: 0x80 marks an access message as a mask setting; one bit per operation
 * 1 (put) to 6 (make folder). */
typedef UINT8 tZIVO_FT_ACCESS_MASK;
#define ZIVO_FT_ACCESS_MASK_SET 0x80

/* Statuses. */
#define ZIVO_FTS_ALREADY_OWNED 203
#define ZIVO_FTS_NOT_OWNER 205
/* A request no buffer could carry to the file transfer server: nothing was started. */
#define ZIVO_FTS_NO_RESOURCES ZIVO_SEND_FAIL

typedef struct {
  /* The session: from the enable to the server's DISABLE event (or a failed enable's answer);
   * late replies and events go to the owner's connection. */
  tZIVO_SV_OWNER owner;
  BOOLEAN auto_accept_enabled;
  tZIVO_FT_ACCESS_MASK auto_acccept_mask;
  char current_path[255];
  BOOLEAN root_made;  /* the enable made the root folder: removed again if the server fails */
  tZIVO_SV_ASKS asks; /* access requests put to the client and not yet answered */
  tZIVO_SV_AUTO_ANSWERS autos; /* the mask's answers that wait for a buffer */
  UINT8 last_oper;             /* the operation of the last of them */
} tZIVO_SV_FTS_CB;

extern tZIVO_SV_FTS_CB zivo_sv_fts_cb;

const char *zivo_sv_fts_evt_code(UINT16 event);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: its automatic answers. */
#define ZIVO_SV_FTS_KEPT_POSTS 1

#endif /* ZIVO_SV_FTS_H */
