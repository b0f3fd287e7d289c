/* Server security module (module 4): one client, the security client, is the daemon's
 * pairing agent and key store. Requests 300-312, events 313-330, the LE local key file and the
 * SDP access decision for peers without a link key. */
#ifndef ZIVO_SV_SEC_H
#define ZIVO_SV_SEC_H

#include "bta/dm/bta_dm_int.h"
#include "server/sys/zivo_task.h"

#include <atomic>

/* Requests. */
#define ZIVO_SEC_MSGID_SET_SEC_CMD 300
#define ZIVO_SEC_MSGID_BOUND_CMD 301
#define ZIVO_SEC_MSGID_BOUND_CANCEL_CMD 302
#define ZIVO_SEC_MSGID_PIN_CODE_REPLY_CMD 303
#define ZIVO_SEC_MSGID_PASSKEY_REPLY_CMD 304
#define ZIVO_SEC_MSGID_SP_CFM_REPLY_CMD 305
#define ZIVO_SEC_MSGID_AUTHORIZE_REPLY_CMD 306
#define ZIVO_SEC_MSGID_ADD_DEV_CMD 307
#define ZIVO_SEC_MSGID_DEL_DEV_CMD 308
#define ZIVO_SEC_MSGID_READ_OOB_CMD 309
#define ZIVO_SEC_MSGID_SET_REMOTE_OOB_CMD 310
#define ZIVO_SEC_MSGID_ADD_SI_DEV_CMD 311
#define ZIVO_SEC_MSGID_CLOSE_ACL_CMD 312

/* Events to the security client. */
#define ZIVO_SEC_MSGID_LINK_UP_EVT 313
#define ZIVO_SEC_MSGID_LINK_DOWN_EVT 314
#define ZIVO_SEC_MSGID_PIN_CODE_REQ_EVT 315
#define ZIVO_SEC_MSGID_AUTH_COMPLETE_EVT 316
#define ZIVO_SEC_MSGID_BOND_CANCEL_CMPL_EVT 317
#define ZIVO_SEC_MSGID_AUTHORIZE_EVT 318
#define ZIVO_SEC_MSGID_SP_CFM_REQ_EVT 319
#define ZIVO_SEC_MSGID_SP_KEY_NOTIF_EVT 320
#define ZIVO_SEC_MSGID_SP_KEY_REQ_EVT 321
#define ZIVO_SEC_MSGID_SP_RMT_OOB_EVT 322
#define ZIVO_SEC_MSGID_SP_LOCAL_OOB_EVT 323
#define ZIVO_SEC_MSGID_SP_KEY_PRESS_EVT 324
#define ZIVO_SEC_MSGID_BLE_KEY_EVT 325
#define ZIVO_SEC_MSGID_BLE_PASSKEY_REQ_EVT 326
#define ZIVO_SEC_MSGID_SUSPENDED_EVT 327
#define ZIVO_SEC_MSGID_RESUMED_EVT 328
#define ZIVO_SEC_MSGID_LINK_KEY_UNKNOWN_EVT 329
#define ZIVO_SEC_MSGID_SIG_STRENGTH_EVT 330

/* Statuses of the module. */
#define ZIVO_SEC_BOND_IN_PROGRESS 300
#define ZIVO_SEC_NO_ACL_LINK 301
#define ZIVO_SEC_BOND_CANCEL_FAIL 302
#define ZIVO_SEC_CLOSE_ACL_NO_LINK 303
#define ZIVO_SEC_KEY_FILE_ERR 601
#define ZIVO_SEC_BT_NOT_ENABLED 208
/* Answer to a refused LE security request. */
#define ZIVO_SEC_LE_GRANT_REFUSED 82

/* Service id of an LE security request in events 318 and answers 306. */
#define ZIVO_SEC_LE_SERVICE_ID 31
/* Platform of a special device that must authenticate before it may use SDP. */
#define ZIVO_SEC_PLATFORM_AUTH_SDP 1

#define ZIVO_SEC_MAX_PEER 4
#define ZIVO_SEC_MAX_SI_DEV 10
#define ZIVO_SEC_PEER_IN_USE 0x1

typedef struct {
  UINT8 mask;
  BD_ADDR bd_addr;
  UINT16 conn_handle;
  UINT8 link_type;
} tZIVO_SEC_CON_DEV;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 platform;
} tZIVO_SEC_ADD_SI_DEV;

typedef struct {
  BOOLEAN in_use;
  tZIVO_SEC_ADD_SI_DEV dev;
} tZIVO_SI_DEV;

/* A refusal of a confirmation prompt, owed to the peer's pairing until it is posted. */
typedef struct {
  BOOLEAN owed;
  BD_ADDR bd_addr;
} tZIVO_SEC_REFUSAL;
#define ZIVO_SEC_REFUSE_BR_EDR 0
#define ZIVO_SEC_REFUSE_LE 1
#define ZIVO_SEC_REFUSALS 2

typedef struct {
  tBTA_IO_CAP io_cap;
  tBTA_AUTH_REQ auth_req;
  tBTA_LE_AUTH_REQ le_auth_req;
  /* The security client's connection, kept when its request 300 arrived: its events go there,
   * and it counts as connected only while that connection lasts. Read by the stack task. */
  std::atomic<tZIVO_CONN_ID> sec_conn_id;
  int bond_client_num;
  BD_ADDR bond_bd_addr;
  UINT8 security_mode;
  UINT8 busy_level;
  UINT8 suspended_num;
  tZIVO_SEC_CON_DEV peer_devices[ZIVO_SEC_MAX_PEER];
  /* The refusals the module gives a prompt itself that wait for a buffer: one per transport
   * (the stack pairs one device at a time on each). */
  tZIVO_SEC_REFUSAL refusals[ZIVO_SEC_REFUSALS];
} tZIVO_SV_SEC_CB;

extern tZIVO_SV_SEC_CB zivo_sv_sec_cb;

/* The posts the module may keep (zivo_sv_post_or_keep) at once: its refusal of a prompt, one
 * per transport. */
#define ZIVO_SV_SEC_KEPT_POSTS ZIVO_SEC_REFUSALS
/* Written by the server task, read by the stack task's SDP access check. */
extern tZIVO_SI_DEV si_dev[ZIVO_SEC_MAX_SI_DEV];

/* The device manager's security callback (stack task). */
void zivo_sv_dm_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR bd_addr);

/* LE local keys: the key file, read at enable and written when new keys are reported. */
#define ZIVO_SEC_BLE_LOCAL_KEY_FILE "./ble_local_keys"
#define ZIVO_SEC_BLE_LOCAL_KEY_FILE_LEN 64
#define ZIVO_SEC_BLE_LOCAL_ER_OFFSET 48
void zivo_sv_sec_load_ble_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *p_key_mask, BT_OCTET16 er,
                                     tBTA_BLE_LOCAL_ID_KEYS *p_id_keys);
tZIVO_STATUS zivo_sv_sec_store_ble_local_keys(UINT8 key_type, const UINT8 *p_keys,
                                              UINT16 key_length);
tZIVO_STATUS zivo_sv_sec_create_ble_local_keys(void);

#endif /* ZIVO_SV_SEC_H */
