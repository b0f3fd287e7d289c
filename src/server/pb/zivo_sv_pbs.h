/* The server PBS module: one client serves phonebooks to a remote phonebook client through the
 * phonebook server (requests 800-805, events 806-814), writing objects and listing entries on
 * the PBS data channel. Records are little-endian at fixed offsets. */
#ifndef ZIVO_SV_PBS_H
#define ZIVO_SV_PBS_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_PBS_MSGID_ENABLE_CMD 800
#define ZIVO_PBS_MSGID_DISABLE_CMD 801
#define ZIVO_PBS_MSGID_AUTH_RSP_CMD 802
#define ZIVO_PBS_MSGID_ACCESS_RSP_CMD 803
#define ZIVO_PBS_MSGID_DATA_RSP_CMD 804
#define ZIVO_PBS_MSGID_PB_INFO_CMD 805
#define ZIVO_PBS_MSGID_OPEN_EVT 806
#define ZIVO_PBS_MSGID_CLOSE_EVT 807
#define ZIVO_PBS_MSGID_AUTH_EVT 808
#define ZIVO_PBS_MSGID_ACCESS_EVT 809
#define ZIVO_PBS_MSGID_PULL_EVT 810
#define ZIVO_PBS_MSGID_DATA_REQ_EVT 811
#define ZIVO_PBS_MSGID_GET_PB_INFO_EVT 812
#define ZIVO_PBS_MSGID_RESET_NMC_EVT 813
#define ZIVO_PBS_MSGID_OPER_CMPL_EVT 814

/* Requests. */
#define ZIVO_PBS_ENABLE_LEN 516
#define ZIVO_PBS_EN_SEC_MASK 0
#define ZIVO_PBS_EN_SERVICE_NAME 1
#define ZIVO_PBS_SERVICE_NAME_LEN 150
#define ZIVO_PBS_EN_ROOT_PATH 151
#define ZIVO_PBS_ROOT_PATH_LEN 255
#define ZIVO_PBS_EN_AUTHEN 406
#define ZIVO_PBS_EN_REALM 407
#define ZIVO_PBS_REALM_LEN 100
#define ZIVO_PBS_EN_FEATURES 508
#define ZIVO_PBS_EN_REPOSITORIES 512
#define ZIVO_PBS_DISABLE_LEN 4
#define ZIVO_PBS_AUTH_RSP_LEN 46
#define ZIVO_PBS_AUTH_PASSWORD_LEN 16
#define ZIVO_PBS_AUTH_USERID 16
#define ZIVO_PBS_AUTH_USERID_LEN 30
#define ZIVO_PBS_ACCESS_RSP_LEN 130
#define ZIVO_PBS_ACC_OPER 0
#define ZIVO_PBS_ACC_ACCESS 1
#define ZIVO_PBS_ACC_NAME 2
#define ZIVO_PBS_NAME_LEN 128
#define ZIVO_PBS_DATA_RSP_LEN 32
#define ZIVO_PBS_DR_OPER 0
#define ZIVO_PBS_DR_STATUS 2
#define ZIVO_PBS_DR_FINAL 26
#define ZIVO_PBS_PB_INFO_LEN 56
#define ZIVO_PBS_PI_OPER 0
#define ZIVO_PBS_PI_STATUS 2
#define ZIVO_PBS_PI_PB_SIZE 4
#define ZIVO_PBS_PI_NEW_MISSED 6
#define ZIVO_PBS_PI_PRI_VER 8
#define ZIVO_PBS_PI_SEC_VER 24
#define ZIVO_PBS_PI_DB_ID 40

/* Events. */
#define ZIVO_PBS_OPEN_EVT_LEN 12
#define ZIVO_PBS_OPEN_FEATURES 8
#define ZIVO_PBS_CLOSE_EVT_LEN 2
#define ZIVO_PBS_AUTH_EVT_LEN 32
#define ZIVO_PBS_AE_USERID_LEN 30
#define ZIVO_PBS_AE_USERID_LEN_OFF 30
#define ZIVO_PBS_AE_REQUIRED 31
#define ZIVO_PBS_ACCESS_EVT_LEN 384
#define ZIVO_PBS_AC_DEV_NAME 128
#define ZIVO_PBS_AC_OPER 377
#define ZIVO_PBS_PULL_EVT_LEN 232
#define ZIVO_PBS_PU_OPER 0
#define ZIVO_PBS_PU_NAME 1
#define ZIVO_PBS_PU_FILTER 136
#define ZIVO_PBS_PU_FORMAT 144
#define ZIVO_PBS_PU_MAX_COUNT 146
#define ZIVO_PBS_PU_START_OFFSET 148
#define ZIVO_PBS_PU_SELECTOR 152
#define ZIVO_PBS_PU_SELECTOR_OP 160
#define ZIVO_PBS_PU_ORDER 161
#define ZIVO_PBS_PU_SEARCH_ATTR 162
#define ZIVO_PBS_PU_SEARCH_VALUE 163
#define ZIVO_PBS_SEARCH_VALUE_LEN 64
#define ZIVO_PBS_DATA_REQ_EVT_LEN 4
#define ZIVO_PBS_DQ_OPER 0
#define ZIVO_PBS_DQ_SIZE 2
#define ZIVO_PBS_PB_INFO_EVT_LEN 152
#define ZIVO_PBS_GI_OPER 0
#define ZIVO_PBS_GI_NAME 1
#define ZIVO_PBS_GI_PB_SIZE 129
#define ZIVO_PBS_GI_SELECTOR 136
#define ZIVO_PBS_GI_SELECTOR_OP 144
#define ZIVO_PBS_GI_NEW_MISSED 145
#define ZIVO_PBS_GI_PRI_VER 146
#define ZIVO_PBS_GI_SEC_VER 147
#define ZIVO_PBS_GI_DB_ID 148
#define ZIVO_PBS_RESET_NMC_EVT_LEN 4
#define ZIVO_PBS_OBJECT_EVT_LEN 130
#define ZIVO_PBS_OB_STATUS 128

/* Listing entries on the data channel: handle char[64], name char[128]. */
#define ZIVO_PBS_VLIST_ENTRY_LEN 192

/* Statuses. */
#define ZIVO_PBS_ALREADY_OWNED 203
#define ZIVO_PBS_NOT_OWNER 205
/* A request no buffer could carry to the phonebook server: nothing was started. */
#define ZIVO_PBS_NO_RESOURCES ZIVO_SEND_FAIL
#define ZIVO_PBS_FAIL 1301

/* Call-out events forwarded to the module. */
#define ZIVO_SV_PBS_CO_PULL_REQ 0
#define ZIVO_SV_PBS_CO_DATA_REQ 1
#define ZIVO_SV_PBS_CO_PB_INFO_REQ 2
#define ZIVO_SV_PBS_CO_RESET_NMC_REQ 3

/* A data request as forwarded: the client's record and, for the module alone, where the data
 * go and how many bytes fit there. */
typedef struct {
  UINT8 rec[ZIVO_PBS_DATA_REQ_EVT_LEN];
  UINT16 nbytes;
  UINT8 *p_buf;
} tZIVO_SV_PBS_CO_DATA_REQ;

/* Little-endian fields of the records. */
static inline void zivo_pbs_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}
static inline void zivo_pbs_put32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; i++)
    p[i] = (UINT8)(v >> (8 * i));
}
static inline void zivo_pbs_put64(UINT8 *p, UINT64 v) {
  for (int i = 0; i < 8; i++)
    p[i] = (UINT8)(v >> (8 * i));
}
static inline UINT16 zivo_pbs_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
static inline UINT32 zivo_pbs_get32(const UINT8 *p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}
static inline UINT64 zivo_pbs_get64(const UINT8 *p) {
  UINT64 v = 0;
  for (int i = 7; i >= 0; i--)
    v = (v << 8) | p[i];
  return v;
}

typedef struct {
  /* The session: from the enable; the server reports no end of a disable, so a new owner's
   * session starts with its ENABLE event and what comes before it was the last session's. */
  tZIVO_SV_OWNER owner;
  UINT8 *p_data_buf;    /* where the next object data go */
  UINT16 read_bytes;    /* how many bytes fit there */
  UINT8 *p_vlist_entry; /* where the next batch of listing entries goes */
} tZIVO_SV_PBS_CB;

extern tZIVO_SV_PBS_CB zivo_sv_pbs_cb;

const char *zivo_sv_pbs_evt_code(UINT16 evt_code);
const char *zivo_sv_pbs_co_evt_code(UINT16 evt_code);

#endif /* ZIVO_SV_PBS_H */
