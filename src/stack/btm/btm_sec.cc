/* The BR/EDR security manager: the application's callback set, the security mode and pairing
 * settings, the service security records, the gates that L2CAP and the multiplexers call for
 * every channel, the security procedure that brings a link up to what a request needs, the
 * single pairing (bonding, legacy PIN, simple pairing) under its timer, and the controller's
 * link security events. Everything runs in the stack task. */
#include <string.h>

#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/smp/smp_api.h"
#include "gki/gki.h"

#define BTM_SEC_SERVICE_RFC_MUX 32
#define BT_PSM_SDP 1
#define BT_PSM_RFCOMM 3
#define BTM_SEC_PROTO_RFCOMM 3
// Service ids from this value up have no bit in the trust mask: btm_sec_is_trusted answers FALSE
// for them. The two 32-bit words of trusted_mask could hold ids 0 to 63, so every id below the
// limit stays inside the array.
#define BTM_SEC_MAX_TRUSTED_SERVICE_ID 55
// Seconds given to btu_start_timer at each move to a non-idle pairing state. The timer is started
// afresh every time, so the 35 seconds bound one step of a pairing and not the pairing as a whole.
#define BTM_SEC_TIMEOUT_VALUE 35
#define BTM_SEC_COLLISION_RETRY_S 2
#define BTM_SEC_WAIT_DISC_S 2
// Stands in hci_handle and ble_hci_handle when the record has no link on that transport, and a
// failed command status carries it too. Reject it before looking a device up by handle, or the
// lookup could match a record that has no link.
#define BTM_SEC_INVALID_HANDLE 0xFFFF
#define BTM_SEC_BR_DISCOVERABLE_MASK 0x03
#define BTM_CLOCK_OFFSET_VALID 0x8000

/* Connection types of the L2CAP gate. */
#define BTM_SEC_ORIG 0x01
// Bit 1 of conn_type. With it set, the gate and the registration work on ucd_security_flags;
// without it they work on security_flags. Value 3 is therefore an originator's connectionless
// request.
#define BTM_SEC_UCD 0x02

/* Bits of the two directions and the role preferences. */
#define BTM_SEC_OUT_LEVEL_BITS 0x38
// The three incoming bits, as btm_sec_is_met reads them, are 1 for authorization, 2 for
// authentication and 4 for encryption. The outgoing field 0x38 holds the same three wishes in its
// own bits, so one flags word describes both directions.
#define BTM_SEC_IN_LEVEL_BITS 0x07
#define BTM_SEC_ROLE_BITS 0x0F00
// What stays of security_required once access is granted. The mask drops 0x0F3F, which is both
// level fields (0x38 and 0x07) and the role bits 0x0F00. A requirement of 0x0036 becomes 0, so a
// further run of the procedure finds nothing left to do.
#define BTM_SEC_GRANTED_KEEP 0xF0C0

/* Simple-pairing knowledge of a peer (sm4). */
#define BTM_SM4_TRUE (BTM_SM4_ST_KNOWN | BTM_SM4_ST_SSP)
// Both knowledge bits must be set. The masks ignore the pending, retry and upgrade bits that share
// the sm4 byte, so a peer keeps its class while such a bit is set. A direct comparison of sm4 with
// BTM_SM4_ST_KNOWN, as the gates make, does see those extra bits.
#define BTM_SEC_IS_SM4(sm4) (((sm4)&BTM_SM4_TRUE) == BTM_SM4_TRUE)
#define BTM_SEC_IS_SM4_LEGACY(sm4) (((sm4)&BTM_SM4_TRUE) == BTM_SM4_ST_KNOWN)
// Neither bit is set: nothing has told yet whether the peer's host does simple pairing. The gates
// hold requests in this case, and a bonding without a link reads the remote name first.
#define BTM_SEC_IS_SM4_UNKNOWN(sm4) (((sm4)&BTM_SM4_TRUE) == 0)

/* HCI statuses and reasons the manager reads or sends. */
#define HCI_ERR_PAGE_TIMEOUT 0x04
#define HCI_ERR_AUTH_FAILURE 0x05
#define HCI_ERR_KEY_MISSING 0x06
#define HCI_ERR_MEMORY_FULL 0x07
#define HCI_ERR_CONNECTION_TOUT 0x08
#define HCI_ERR_CONNECTION_EXISTS 0x0B
#define HCI_ERR_COMMAND_DISALLOWED 0x0C
#define HCI_ERR_HOST_REJECT_SECURITY 0x0E
#define HCI_ERR_HOST_REJECT_DEVICE 0x0F
#define HCI_ERR_REPEATED_ATTEMPTS 0x17
#define HCI_ERR_PAIRING_NOT_ALLOWED 0x18
#define HCI_ERR_LMP_RESPONSE_TIMEOUT 0x22
#define HCI_ERR_LMP_ERR_TRANS_COLLISION 0x23
#define HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE 0x25
#define HCI_ERR_UNIT_KEY_USED 0x26
#define HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED 0x29
#define HCI_ERR_DIFF_TRANSACTION_COLLISION 0x2A
#define HCI_ERR_HOST_BUSY_PAIRING 0x38

#define HCI_LKEY_TYPE_CHANGED_COMB 0x06
#define HCI_LKEY_TYPE_UNAUTH_COMB 0x04
#define HCI_LKEY_TYPE_AUTH_COMB 0x05
#define HCI_LKEY_TYPE_AUTH_COMB_P_256 0x08
// Used both as the answer for a device without a link key and as the type stored when the local
// HCI version is 0, so this value alone does not prove that no key is held.
#define BTM_LKEY_TYPE_IGNORE 0xFF
#define BTM_COD_MAJOR_PERIPHERAL 0x05
#define BTM_COD_MINOR_KEYBOARD 0x40
#define HCI_PAGE_SCAN_REP_MODE_R1 0x01

/* Security actions carried by LE encryption requests. */
#define BTM_BLE_SEC_ENCRYPT 1
#define BTM_BLE_SEC_ENCRYPT_NO_MITM 2
#define BTM_BLE_SEC_ENCRYPT_MITM 3

/* Event masks, most significant byte first (the builders write them reversed). */
static const BT_EVENT_MASK btm_sp_event_mask = {0x3D, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const BT_EVENT_MASK btm_sp_ble_event_mask = {0, 0, 0, 0, 0, 0x02, 0x1F, 0xFF};
static const BT_EVENT_MASK btm_sp_event_mask_page_2 = {0, 0, 0, 0, 0, 0xBF, 0xC0, 0x00};

/* Where MITM-protected pairing is possible: [peer IO capability][local IO capability]. */
const BOOLEAN btm_sec_io_map[BTM_IO_CAP_MAX][BTM_IO_CAP_MAX] = {
    {FALSE, FALSE, TRUE, FALSE, FALSE},  {FALSE, TRUE, TRUE, FALSE, FALSE},
    {TRUE, TRUE, TRUE, FALSE, FALSE},    {FALSE, FALSE, FALSE, FALSE, FALSE},
    {FALSE, FALSE, FALSE, FALSE, FALSE},
};

// The address reported to the master key callback when the event's handle belongs to no known
// device. An idle pairing_bda holds the same all-0xFF pattern.
static const BD_ADDR btm_no_bda = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 reason,
                                               UINT16 conn_handle);
static void btm_sec_pairing_timeout(TIMER_LIST_ENT *p_tle);
static void btm_sec_bond_cancel_complete(void);
static void btm_send_link_key_notif(tBTM_SEC_DEV_REC *p_dev_rec);

/* ---- Small helpers ---- */

static BOOLEAN btm_sec_mode4(void) {
  return btm_cb.security_mode == BTM_SEC_MODE_SP;
}

// Tells what the controller can do, which is not the same as the mode in use: btm_sec_mode4
// answers that. The bonding code needs both answers.
static BOOLEAN btm_local_ssp(void) {
  return HCI_SIMPLE_PAIRING_SUPPORTED(btm_cb.devcb.local_lmp_features[0]);
}

// Compares the address and nothing else. The address can be set while the pairing state is still
// idle, so code that must know whether a pairing is running with this peer uses btm_is_pairing_dev
// instead.
static BOOLEAN btm_is_pairing_bda(const BD_ADDR bda) {
  return memcmp(btm_cb.pairing_bda, bda, BD_ADDR_LEN) == 0;
}

// The low five bits of the second class byte give the major class and one bit of the third marks a
// keyboard. For {0x00, 0x25, 0x40}, 0x25 & 0x1F is 5 and the 0x40 bit is set, so it counts as a
// keyboard. Other bits of the third byte do not matter, so a device that is a keyboard and
// something else passes too.
static BOOLEAN btm_is_keyboard(const DEV_CLASS dc) {
  return (dc[1] & 0x1F) == BTM_COD_MAJOR_PERIPHERAL && (dc[2] & BTM_COD_MINOR_KEYBOARD) != 0;
}

/* The pairing state printed as a decimal number. */
static const char *btm_pair_state_descr(tBTM_PAIRING_STATE state) {
  snprintf(btm_cb.state_temp_buffer, sizeof(btm_cb.state_temp_buffer), "%d", state);
  return btm_cb.state_temp_buffer;
}

static BOOLEAN btm_sec_are_all_trusted(const UINT32 p_mask[]) {
  return p_mask[0] == 0xFFFFFFFF && p_mask[1] == 0xFFFFFFFF;
}

// Picks the word with service_id / 32 and the bit with service_id % 32. Service 40 is word 1, bit
// 8. The range check comes first because it also keeps the word index at 0 or 1.
static BOOLEAN btm_sec_is_trusted(const tBTM_SEC_DEV_REC *p_dev_rec, UINT8 service_id) {
  if (service_id >= BTM_SEC_MAX_TRUSTED_SERVICE_ID)
    return FALSE;
  return (p_dev_rec->trusted_mask[service_id / 32] & (1u << (service_id % 32))) != 0;
}

// Answers 0 when the device has no current service. Zero also means "no service" in
// last_author_service_id, which is why the code that compares the two tests for zero as well.
static UINT8 btm_cur_service_id(const tBTM_SEC_DEV_REC *p_dev_rec) {
  return p_dev_rec->p_cur_service ? p_dev_rec->p_cur_service->service_id : 0;
}

// The mark is kept in security_flags for connection-oriented and connectionless registrations
// alike. Clearing security_flags therefore frees the record, and a connectionless registration has
// to set the bit there too.
static BOOLEAN btm_serv_in_use(const tBTM_SEC_SERV_REC *p) {
  return (p->security_flags & BTM_SEC_LVL_IN_USE) != 0;
}

/* The device of a link handle; 0xFFFF names no link. */
static tBTM_SEC_DEV_REC *btm_sec_find_dev_of_link(UINT16 handle) {
  return handle == BTM_SEC_INVALID_HANDLE ? NULL : btm_find_dev_by_handle(handle);
}

/* The device of an event's handle. A failed command status carries no handle (0xFFFF): it
 * belongs to the device whose step was running, never to some record without a link. */
static tBTM_SEC_DEV_REC *btm_sec_find_dev_of_event(UINT16 handle, UINT8 running_state) {
  if (handle != BTM_SEC_INVALID_HANDLE)
    return btm_sec_find_dev_of_link(handle);
  // The first record in use whose procedure stands at the given step is taken. This works for
  // events without a handle because sec_state is moved to the running step around the sending of
  // the command and is put back once its completion is handled.
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    if ((p->sec_flags & BTM_SEC_FLAG_IN_USE) && p->sec_state == running_state)
      return p;
  }
  return NULL;
}

// Carries an HCI status, not a tBTM_STATUS. It does not touch the pairing state: the callers move
// the state themselves, and several do so before this call, so that the application finds no
// pairing running when it is told.
static void btm_call_auth_complete(tBTM_SEC_DEV_REC *p_dev_rec, int result) {
  if (btm_cb.api.p_auth_complete_callback)
    (*btm_cb.api.p_auth_complete_callback)(p_dev_rec->bd_addr, p_dev_rec->dev_class,
                                           p_dev_rec->sec_bd_name, result);
}

/* Tells the request being served of its result (transport BR/EDR), then serves the waiting
 * requests when no pairing runs. */
static void btm_sec_report_and_check(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 res) {
  btm_sec_dev_rec_cback_event(p_dev_rec, res, FALSE);
}

/* ---- Registration and settings ---- */

BOOLEAN BTM_SecRegister(tBTM_APPL_INFO *p_cb_info) {
  BTM_TRACE_EVENT("BTM_Sec: application registered");
  if (HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1])) {
    BTM_TRACE_DEBUG("BTM_SecRegister:p_cb_info->p_le_callback == 0x%x ",
                    (unsigned)(uintptr_t)p_cb_info->p_le_callback);
    // SMP is registered and the missing local roots are made only when the application brings an
    // LE callback. Without one the registration still succeeds, for BR/EDR use.
    if (p_cb_info->p_le_callback) {
      BTM_TRACE_DEBUG("BTM_Sec: SMP_Register( btm_proc_smp_cback )");
      SMP_Register(btm_proc_smp_cback);
      btm_ble_make_missing_roots();
    } else {
      BTM_TRACE_ERROR("BTM_SecRegister:p_cb_info->p_le_callback == NULL ");
    }
  }
  // The whole callback set is copied, so the caller's structure may go away afterwards. The copy
  // also replaces a link key callback set earlier through
  // BTM_SecRegisterLinkKeyNotificationCallback; that call has to come after this one to last.
  btm_cb.api = *p_cb_info;
  BTM_TRACE_DEBUG("BTM_SecRegister: btm_cb.api.p_le_callback = 0x%x ",
                  (unsigned)(uintptr_t)btm_cb.api.p_le_callback);
  BTM_TRACE_EVENT("BTM_Sec: application registered");
  return TRUE;
}

BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK *p_callback) {
  btm_cb.api.p_link_key_callback = p_callback;
  return TRUE;
}

// Takes the first empty slot and answers FALSE when all are used. Duplicates are not looked for: a
// callback added twice holds two slots and is called twice for each name.
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback) {
  for (int i = 0; i < BTM_SEC_MAX_RMT_NAME_CALLBACKS; i++) {
    if (btm_cb.p_rmt_name_callback[i] == NULL) {
      btm_cb.p_rmt_name_callback[i] = p_callback;
      return TRUE;
    }
  }
  return FALSE;
}

// Removes one registration, the first that matches. A callback that was added twice needs two
// calls before it is no longer told of names.
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback) {
  for (int i = 0; i < BTM_SEC_MAX_RMT_NAME_CALLBACKS; i++) {
    if (btm_cb.p_rmt_name_callback[i] == p_callback) {
      btm_cb.p_rmt_name_callback[i] = NULL;
      return TRUE;
    }
  }
  return FALSE;
}

void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB *p_callback) {
  btm_cb.p_conn_filter_cb = p_callback;
}

UINT8 BTM_GetSecurityMode(void) {
  return btm_cb.security_mode;
}

BOOLEAN BTM_GetSecurityFlags(BD_ADDR bd_addr, UINT8 *p_sec_flags) {
  return BTM_GetSecurityFlagsByTransport(bd_addr, p_sec_flags, BT_TRANSPORT_BR_EDR);
}

// The two transports share one flags word, BR/EDR in the low byte and LE in the high byte. With
// sec_flags 0x1296, BR/EDR reads 0x96 and LE reads 0x12. When the device is unknown the answer is
// FALSE and *p_sec_flags is left as it was.
BOOLEAN BTM_GetSecurityFlagsByTransport(BD_ADDR bd_addr, UINT8 *p_sec_flags, UINT8 transport) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("BTM_GetSecurityFlags false");
    return FALSE;
  }
  if (transport == BT_TRANSPORT_BR_EDR)
    *p_sec_flags = (UINT8)p_dev_rec->sec_flags;
  else
    *p_sec_flags = (UINT8)(p_dev_rec->sec_flags >> 8);
  return TRUE;
}

void BTM_SetSecurityMode(UINT8 security_mode) {
  BOOLEAN debug = FALSE;
  if (security_mode == BTM_SEC_MODE_SP_DEBUG) {
    debug = TRUE;
  } else if (security_mode == 0 || security_mode > BTM_SEC_MODE_SP_DEBUG) {
    BTM_TRACE_ERROR("BTM_SetSecurityMode: unknown mode:%d", security_mode);
    return;
  }
  // The former mode is kept because the writes further down depend on the change between the two
  // modes and not on the new mode alone.
  UINT8 old_mode = btm_cb.security_mode;
  btm_cb.security_mode = security_mode;
  // A controller that supports simple pairing is put into that mode whichever valid mode was asked
  // for, and the function ends here. The request's one remaining effect is the debug setting,
  // which is written on or off on each call.
  if (btm_local_ssp()) {
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: SP:%d, debug:%d", 1, debug);
    btsnd_hcic_write_simple_pairing_mode(1);
    btsnd_hcic_write_simp_pair_debug_mode(debug);
    return;
  }
  // Authentication and encryption at connection time belong to link-level security. They are
  // written when that mode is entered or left; a change between two other modes sends nothing to
  // the controller.
  if (old_mode == BTM_SEC_MODE_LINK && security_mode != BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> FALSE");
    btsnd_hcic_write_auth_enable(FALSE);
    btsnd_hcic_write_encr_mode(0);
  } else if (old_mode != BTM_SEC_MODE_LINK && security_mode == BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> TRUE");
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  }
}

void BTM_SetPinType(UINT8 pin_type, PIN_CODE pin_code, UINT8 pin_code_len) {
  BTM_TRACE_API("BTM_SetPinType: pin type %d [variable-0, fixed-1], code len %d", pin_type,
                pin_code_len);
  // The length is cut before it is stored and used for the copy, so the fixed PIN never runs past
  // its PIN_CODE_LEN buffer.
  if (pin_code_len > PIN_CODE_LEN)
    pin_code_len = PIN_CODE_LEN;
  // The controller is told only of a real change, and only once it is past its reset. Before that
  // the type is just kept in cfg, like the length, for later use.
  if (btm_cb.cfg.pin_type != pin_type && btm_cb.devcb.state > BTM_DEV_STATE_WAIT_AFTER_RESET)
    btsnd_hcic_write_pin_type(pin_type);
  btm_cb.cfg.pin_type = pin_type;
  btm_cb.cfg.pin_code_len = pin_code_len;
  // A null PIN leaves the stored bytes alone. The comparison skips a copy of the buffer onto
  // itself when the caller passes the stored PIN back, since memcpy does not allow overlapping
  // areas.
  if (pin_code != NULL && pin_code != btm_cb.cfg.pin_code)
    memcpy(btm_cb.cfg.pin_code, pin_code, pin_code_len);
}

void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  BTM_TRACE_API("BTM_SetPairableMode()  allow_pairing: %u   connect_only_paired: %u", allow_pairing,
                connect_only_paired);
  // Stored inverted. btm_sec_pin_code_request and btm_io_capabilities_req read it when a pairing
  // is asked for; connect_only_paired is read earlier, by btm_sec_conn_req, when a peer asks for a
  // connection.
  btm_cb.pairing_disabled = !allow_pairing;
  btm_cb.connect_only_paired = connect_only_paired;
}

BOOLEAN BTM_SecSetAuthPayloadTimeout(UINT16 handle, UINT16 timeout) {
  /* Write Authenticated Payload Timeout: supported-commands octet 32, bit 5. */
  if ((btm_cb.devcb.supported_cmds[32] & 0x20) == 0) {
    BTM_TRACE_DEBUG("BTM_SecSetAuthPayloadTimeout: Cmd not supported by controller");
    return FALSE;
  }
  return btsnd_hcic_write_authenticated_payload_tout(handle, timeout);
}

/* ---- Service records ---- */

/* Registers a requirement; conn_type bit 0 = originator, bit 1 = connectionless. */
static BOOLEAN btm_sec_set_security_level(UINT8 conn_type, const char *p_name, UINT8 service_id,
                                          UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id,
                                          UINT32 mx_chan_id) {
  BOOLEAN is_originator = (conn_type & BTM_SEC_ORIG) != 0;
  BOOLEAN is_ucd = (conn_type & BTM_SEC_UCD) != 0;
  if (p_name == NULL)
    p_name = "";
  tBTM_SEC_SERV_REC *p_srec = NULL;
  tBTM_SEC_SERV_REC *p_free = NULL;
  int index = 0;
  // One pass finds either the record to update or the first free one. A match ends the search at
  // once, so a registration that is repeated changes its record instead of using up another.
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p)) {
      // The channel ids are not compared, so registering the same service again with another
      // channel updates it. Either stored name may match, because an originator and an acceptor
      // registration of one service share a record and may carry different names.
      if (p->psm == psm && p->mx_proto_id == mx_proto_id && p->service_id == service_id &&
          (strncmp(p_name, p->orig_service_name, BTM_SEC_SERVICE_NAME_LEN) == 0 ||
           strncmp(p_name, p->term_service_name, BTM_SEC_SERVICE_NAME_LEN) == 0)) {
        p_srec = p;
        index = i;
        break;
      }
    } else if (p_free == NULL) {
      // Clearing a freed record now removes names, channels and flags left by its former user.
      // Some of the clearing functions zero just one of the two flag words, so reuse depends on
      // this.
      memset(p, 0, sizeof(*p));
      p_free = p;
      index = i;
    }
  }
  if (p_srec == NULL) {
    if (p_free == NULL) {
      BTM_TRACE_WARNING("BTM_SEC_REG: Out of Service Records (%d)", BTM_SEC_MAX_SERVICE_RECORDS);
      return FALSE;
    }
    p_srec = p_free;
  }
  p_srec->psm = psm;
  p_srec->service_id = service_id;
  p_srec->mx_proto_id = mx_proto_id;
  // From here on one pointer selects the connection-oriented or the connectionless requirement,
  // and the same steps serve both.
  UINT16 *p_flags = is_ucd ? &p_srec->ucd_security_flags : &p_srec->security_flags;
  // Each side replaces its own part of the flags and leaves the other's. For an originator, 0xD0C7
  // keeps the incoming bits 0x07 of the record while 0xEFF8 removes those bits from the new level.
  // The acceptor's branch mirrors this: 0xE0F8 keeps the outgoing bits 0x38 and 0xDFC7 strips them
  // from the new level.
  if (is_originator) {
    p_srec->orig_mx_chan_id = mx_chan_id;
    strncpy(p_srec->orig_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->orig_service_name[BTM_SEC_SERVICE_NAME_LEN] = 0;
    *p_flags &= 0xD0C7;
    sec_level &= 0xEFF8;
    // The order of this step and the next is part of the rule. Authentication asked for by name
    // brings the MITM demand in mode 4; authentication that is merely implied by encryption is
    // added afterwards and does not. With the two swapped, every service that asks for encryption
    // would demand MITM protection.
    if (btm_sec_mode4() && (sec_level & BTM_SEC_LVL_OUT_AUTHENTICATE))
      sec_level |= BTM_SEC_LVL_OUT_MITM;
    if (sec_level & BTM_SEC_LVL_OUT_ENCRYPT)
      sec_level |= BTM_SEC_LVL_OUT_AUTHENTICATE;
    // The latest outgoing registration is remembered so that the lookups prefer it when several
    // services share a PSM. BTM_SetOutService can choose another before a connection is made.
    if (!is_ucd)
      btm_cb.p_out_serv = p_srec;
  } else {
    p_srec->term_mx_chan_id = mx_chan_id;
    strncpy(p_srec->term_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->term_service_name[BTM_SEC_SERVICE_NAME_LEN] = 0;
    *p_flags &= 0xE0F8;
    sec_level &= 0xDFC7;
    if (btm_sec_mode4() && (sec_level & BTM_SEC_LVL_IN_AUTHENTICATE))
      sec_level |= BTM_SEC_LVL_IN_MITM;
    if (sec_level & BTM_SEC_LVL_IN_ENCRYPT)
      sec_level |= BTM_SEC_LVL_IN_AUTHENTICATE;
  }
  *p_flags |= (UINT16)(sec_level | BTM_SEC_LVL_IN_USE);
  // The in-use mark that btm_serv_in_use reads is in security_flags, while the line above may have
  // set it in ucd_security_flags alone. Without this a connectionless service would look free and
  // its record would be given away.
  if (is_ucd)
    p_srec->security_flags |= BTM_SEC_LVL_IN_USE;
  BTM_TRACE_API("BTM_SEC_REG[%d]: id %d, conn_type 0x%x, psm 0x%04x, proto_id %d, chan_id %d",
                index, service_id, conn_type, psm, mx_proto_id, mx_chan_id);
  BTM_TRACE_API("               : security_flags: 0x%04x, ucd_security_flags: 0x%04x",
                p_srec->security_flags, p_srec->ucd_security_flags);
  BTM_TRACE_API("               : service name [%s] (up to %d chars saved)", p_name,
                BTM_SEC_SERVICE_NAME_LEN);
  return TRUE;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return btm_sec_set_security_level(is_originator ? BTM_SEC_ORIG : 0, p_name, service_id, sec_level,
                                    psm, mx_proto_id, mx_chan_id);
}

BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                                UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id,
                                UINT32 mx_chan_id) {
  return btm_sec_set_security_level((UINT8)((is_originator ? BTM_SEC_ORIG : 0) | BTM_SEC_UCD),
                                    p_name, service_id, sec_level, psm, mx_proto_id, mx_chan_id);
}

// Service id 0 stands for all services. Records on the SDP PSM are kept in either case. Zeroing
// security_flags frees the record, so a pointer kept in p_out_serv may still refer to it; the
// lookups test the in-use mark for that reason.
UINT8 BTM_SecClrService(UINT8 service_id) {
  UINT8 num_freed = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && p->psm != BT_PSM_SDP &&
        (service_id == 0 || p->service_id == service_id)) {
      BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d", i, service_id);
      p->security_flags = 0;
      p->ucd_security_flags = 0;
      num_freed++;
    }
  }
  return num_freed;
}

// Works by PSM and so frees every record on it, including several services behind one multiplexer.
// Unlike BTM_SecClrService it makes no exception for SDP.
UINT8 btm_sec_clr_service_by_psm(UINT16 psm) {
  UINT8 num_freed = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && p->psm == psm) {
      BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d ", i, p->service_id);
      p->security_flags = 0;
      num_freed++;
    }
  }
  BTM_TRACE_API("btm_sec_clr_service_by_psm psm:0x%x num_freed:%d", psm, num_freed);
  return num_freed;
}

// Removes the connectionless requirement and nothing more: security_flags keeps the in-use mark,
// so the record stays taken. The count is of records visited, including those that had no
// connectionless requirement.
UINT8 BTM_SecClrUCDService(UINT8 service_id) {
  UINT8 num_cleared = 0;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && (service_id == 0 || p->service_id == service_id)) {
      BTM_TRACE_API("BTM_UCD_SEC_CLR[%d]: id %d", i, service_id);
      p->ucd_security_flags = 0;
      num_cleared++;
    }
  }
  return num_cleared;
}

void btm_sec_clr_temp_auth_service(BD_ADDR bda) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  if (p_dev_rec == NULL) {
    BTM_TRACE_WARNING("btm_sec_clr_temp_auth_service() - no dev CB");
    return;
  }
  if (p_dev_rec->last_author_service_id != 0 && p_dev_rec->p_cur_service != NULL) {
    BTM_TRACE_DEBUG(
        "btm_sec_clr_auth_service_by_psm [clearing device: %02x:%02x:%02x:%02x:%02x:%02x]", bda[0],
        bda[1], bda[2], bda[3], bda[4], bda[5]);
    // Zero matches no service, so the next incoming request asks the user again instead of passing
    // on the earlier one-time answer.
    p_dev_rec->last_author_service_id = 0;
  }
}

tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key) {
  return btsnd_hcic_master_link_key(use_master_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK *mkey_cback) {
  btm_cb.mkey_cback = mkey_cback;
}

// The key is copied out only while the known mark is set. For an unknown device, or one without a
// key, the caller's buffer is not written.
tBTM_STATUS BTM_SecGetDeviceLinkKey(BD_ADDR bd_addr, LINK_KEY link_key) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec != NULL && (p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN)) {
    memcpy(link_key, p_dev_rec->link_key, LINK_KEY_LEN);
    return BTM_SUCCESS;
  }
  return BTM_UNKNOWN_ADDR;
}

UINT8 BTM_SecGetDeviceLinkKeyType(BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec != NULL && (p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN))
    return p_dev_rec->link_key_type;
  return BTM_LKEY_TYPE_IGNORE;
}

// The pointer leads into the device record itself and is not a copy: writing through it changes
// what the device is trusted for, and it must not be used once the record has been given to
// another device. An unknown address gives NULL.
UINT32 *BTM_ReadTrustedMask(BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  return p_dev_rec ? p_dev_rec->trusted_mask : NULL;
}

// A key on either transport counts. The LE mark counts only together with a non-zero key_type,
// which btm_sec_clear_ble_keys and a failed LE encryption both reset.
BOOLEAN btm_sec_is_a_bonded_dev(BD_ADDR bda) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  BOOLEAN is_bonded = FALSE;
  if (p_dev_rec != NULL &&
      ((p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN) ||
       (p_dev_rec->ble.key_type != 0 && (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_LINK_KEY_KNOWN))))
    is_bonded = TRUE;
  BTM_TRACE_DEBUG("btm_sec_is_a_bonded_dev is_bonded=%d", is_bonded);
  return is_bonded;
}

/* Whether a link key of this type comes from a pairing that authenticated the peer (the
 * controller's authenticated combination keys, P-192 and P-256). */
static BOOLEAN btm_sec_link_key_type_authed(UINT8 key_type) {
  return key_type == HCI_LKEY_TYPE_AUTH_COMB || key_type == HCI_LKEY_TYPE_AUTH_COMB_P_256;
}

/* The key's marks go with the key: "known" while a key is held, "authenticated" while the key
 * held came from an authenticated pairing. Nothing marks a peer before its key exists, so a
 * pairing that fails leaves the peer as unpaired as it was. */
void btm_sec_store_link_key(tBTM_SEC_DEV_REC *p_dev_rec, const UINT8 *p_key, UINT8 key_type) {
  memcpy(p_dev_rec->link_key, p_key, LINK_KEY_LEN);
  p_dev_rec->link_key_type = key_type;
  p_dev_rec->sec_flags |= BTM_SEC_FLAG_LINK_KEY_KNOWN;
  // The mark is set or cleared on every store. Clearing matters when an unauthenticated key
  // replaces an authenticated one: the old mark would otherwise vouch for the new key.
  if (btm_sec_link_key_type_authed(key_type))
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_LINK_KEY_AUTHED;
  else
    p_dev_rec->sec_flags &= ~BTM_SEC_FLAG_LINK_KEY_AUTHED;
}

// Only the marks go; the key bytes stay in the record. The readers here test the known mark first,
// so new code that uses link_key has to do the same.
void btm_sec_forget_link_key(tBTM_SEC_DEV_REC *p_dev_rec) {
  p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_LINK_KEY_KNOWN | BTM_SEC_FLAG_LINK_KEY_AUTHED);
}

/* The marks of the stored key go with the keys: a mark left behind would make the next
 * encryption, with whatever key, count as authenticated. The link's own state (encrypted,
 * authenticated) belongs to the key that encrypts it now and is set at the next encryption
 * change. */
void btm_sec_clear_ble_keys(tBTM_SEC_DEV_REC *p_dev_rec) {
  BTM_TRACE_DEBUG("btm_sec_clear_ble_keys: Clearing BLE Keys");
  p_dev_rec->ble.key_type = 0;
  p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_LE_LINK_KEY_KNOWN | BTM_SEC_FLAG_LE_LINK_KEY_AUTHED);
  memset(&p_dev_rec->ble.keys, 0, sizeof(p_dev_rec->ble.keys));
  btm_ble_resolving_list_remove_dev(p_dev_rec);
}

/* ---- Start-up ---- */

void btm_sec_init(UINT8 sec_mode) {
  btm_cb.security_mode = sec_mode;
  memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  // The longest run of collision retries, in GKI ticks, measured by btm_sec_collision_retry from
  // the first collision of the series.
  btm_cb.max_collision_delay = 500;
}

// Sets the controller up again after a reset according to the mode. Link-level security turns
// authentication and encryption on for all connections. Otherwise a controller with simple pairing
// gets the wider event masks, without which the pairing events would not be reported, and any
// other controller falls back to service-level security.
void btm_sec_dev_reset(void) {
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) {
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  } else if (btm_local_ssp()) {
    btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, (UINT8 *)btm_sp_event_mask);
    btsnd_hcic_ble_set_evt_mask((UINT8 *)btm_sp_ble_event_mask);
    btsnd_hcic_set_event_mask_page_2(LOCAL_BR_EDR_CONTROLLER_ID, (UINT8 *)btm_sp_event_mask_page_2);
    btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
    // Gives the RFCOMM PSM a record of its own with no requirement. An RFCOMM service registered
    // on the same PSM then makes btm_sec_find_next_serv see a multiplexer, and the service's real
    // requirement is checked by btm_sec_mx_access_request.
    BTM_SetSecurityLevel(FALSE, "RFC_MUX", BTM_SEC_SERVICE_RFC_MUX, 0, BT_PSM_RFCOMM,
                         BTM_SEC_PROTO_RFCOMM, 0);
  } else {
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
  }
  BTM_TRACE_DEBUG("btm_sec_dev_reset sec mode: %d", btm_cb.security_mode);
}

/* ---- Satisfaction tests ---- */

enum { BTM_CHK_L2CAP_CO, BTM_CHK_L2CAP_UCD, BTM_CHK_MX };

/* Whether the link already meets the requirement, without running anything. */
static BOOLEAN btm_sec_is_met(const tBTM_SEC_DEV_REC *p_dev_rec, UINT16 security_required,
                              BOOLEAN is_originator, UINT8 service_id, int column) {
  UINT16 flags = p_dev_rec->sec_flags;
  BOOLEAN authenticated = (flags & BTM_SEC_FLAG_AUTHENTICATED) != 0;
  BOOLEAN encrypted = (flags & BTM_SEC_FLAG_ENCRYPTED) != 0;
  BOOLEAN authorized = (flags & BTM_SEC_FLAG_AUTHORIZED) != 0;
  // Trust replaces the user's authorization for incoming requests alone. The outgoing cases test
  // the authorized flag itself.
  BOOLEAN auth_or_trusted = authorized || btm_sec_is_trusted(p_dev_rec, service_id);
  if (is_originator) {
    switch (security_required & BTM_SEC_OUT_LEVEL_BITS) {
      case 0:
        return TRUE;
      case BTM_SEC_LVL_OUT_AUTHENTICATE:
        return authenticated;
      // Testing encryption is enough here: on BR/EDR btm_sec_encrypt_change sets the authenticated
      // flag together with the encrypted one.
      case BTM_SEC_LVL_OUT_AUTHENTICATE | BTM_SEC_LVL_OUT_ENCRYPT:
        return encrypted;
      case BTM_SEC_OUT_LEVEL_BITS:
        // A full outgoing demand on a multiplexer channel is never reported as met, so the caller
        // queues the request and the procedure decides about authorization.
        if (column == BTM_CHK_MX)
          return FALSE;
        return column == BTM_CHK_L2CAP_UCD ? authorized : (authorized && encrypted);
      default:
        return FALSE;
    }
  }
  BOOLEAN ucd = column == BTM_CHK_L2CAP_UCD;
  // The value is the sum of 1 for authorization, 2 for authentication and 4 for encryption. Level
  // 6 asks for authentication and encryption and needs the encrypted flag; level 3 needs
  // authentication plus either the user's answer or trust.
  switch (security_required & BTM_SEC_IN_LEVEL_BITS) {
    case 0:
      return TRUE;
    case 1:
      return !ucd && auth_or_trusted;
    case 2:
      return authenticated;
    case 3:
      return !ucd && auth_or_trusted && authenticated;
    case 5:
      return !ucd && auth_or_trusted && encrypted;
    case 6:
      return encrypted;
    case 7:
      if (ucd)
        return authorized;
      return column == BTM_CHK_L2CAP_CO && auth_or_trusted && encrypted;
    // A combination that is not listed, such as encryption alone (4), counts as not met. For the
    // callers this means running the procedure or waiting, not refusing, so the strict answer
    // costs time and nothing else.
    default:
      return FALSE;
  }
}

/* ---- Service lookup ---- */

static tBTM_SEC_SERV_REC *btm_sec_find_first_serv(BOOLEAN is_originator, UINT16 psm) {
  // The service chosen for the outgoing connection wins over table order, since several services
  // may share the PSM. The in-use test is needed because the record may have been cleared after
  // p_out_serv was set.
  if (is_originator && btm_cb.p_out_serv && btm_cb.p_out_serv->psm == psm &&
      btm_serv_in_use(btm_cb.p_out_serv))
    return btm_cb.p_out_serv;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && p->psm == psm)
      return p;
  }
  return NULL;
}

/* Another in-use record on the same PSM: the PSM carries a multiplexer. */
static tBTM_SEC_SERV_REC *btm_sec_find_next_serv(const tBTM_SEC_SERV_REC *p_cur) {
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (p != p_cur && btm_serv_in_use(p) && p->psm == p_cur->psm)
      return p;
  }
  return NULL;
}

static tBTM_SEC_SERV_REC *btm_sec_find_mx_serv(BOOLEAN is_originator, UINT16 psm,
                                               UINT32 mx_proto_id, UINT32 mx_chan_id) {
  BTM_TRACE_DEBUG("btm_sec_find_mx_serv");
  tBTM_SEC_SERV_REC *p_out = btm_cb.p_out_serv;
  // Narrower than the plain PSM lookup: protocol and channel must match as well. Originators
  // compare the remote channel they connect to (orig_mx_chan_id), acceptors their own
  // (term_mx_chan_id), so both directions can live in one record.
  if (is_originator && p_out && btm_serv_in_use(p_out) && p_out->psm == psm &&
      p_out->mx_proto_id == mx_proto_id && p_out->orig_mx_chan_id == mx_chan_id)
    return p_out;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && p->psm == psm && p->mx_proto_id == mx_proto_id &&
        (is_originator ? p->orig_mx_chan_id : p->term_mx_chan_id) == mx_chan_id)
      return p;
  }
  return NULL;
}

void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  // Starts from the first record so that an earlier choice does not linger when no service
  // matches. That record may be unrelated, and the lookups compare its PSM and in-use mark before
  // using it.
  btm_cb.p_out_serv = &btm_cb.sec_serv_rec[0];
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (btm_serv_in_use(p) && p->service_id == service_id && p->orig_mx_chan_id == mx_chan_id) {
      BTM_TRACE_API("BTM_SetOutService p_out_serv id %d, psm 0x%04x, proto_id %d, chan_id %d",
                    p->service_id, p->psm, p->mx_proto_id, p->orig_mx_chan_id);
      btm_cb.p_out_serv = p;
      tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
      if (p_dev_rec)
        p_dev_rec->p_cur_service = p;
      break;
    }
  }
}

/* ---- The queue of waiting requests ---- */

/* An encryption request's entry carries one more byte: the copy of its reference byte. */
typedef struct {
  // Must stay the first member: the queue is walked and freed through pointers to
  // tBTM_SEC_QUEUE_ENTRY, so the entry and the whole buffer have to begin at the same address.
  tBTM_SEC_QUEUE_ENTRY entry;
  UINT8 ref_copy;
} tBTM_SEC_ENC_QUEUE_ENTRY;

static BOOLEAN btm_sec_queue_mx_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_orig,
                                        UINT32 mx_proto_id, UINT32 mx_chan_id,
                                        tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  tBTM_SEC_QUEUE_ENTRY *p_e = (tBTM_SEC_QUEUE_ENTRY *)GKI_getbuf(sizeof(tBTM_SEC_QUEUE_ENTRY));
  if (p_e == NULL)
    return FALSE;
  memset(p_e, 0, sizeof(*p_e));
  p_e->psm = psm;
  p_e->is_orig = is_orig;
  p_e->p_callback = p_callback;
  // The reference is kept as the bare pointer. It is handed back to the callback and is also the
  // key by which btm_sec_abandon_access_req finds the entry when the requester gives up.
  p_e->p_ref_data = p_ref_data;
  p_e->mx_proto_id = mx_proto_id;
  p_e->mx_chan_id = mx_chan_id;
  p_e->transport = BT_TRANSPORT_BR_EDR;
  memcpy(p_e->bd_addr, bd_addr, BD_ADDR_LEN);
  BTM_TRACE_EVENT(
      "btm_sec_queue_mx_request() PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  "
      "mx_chan_id: %u",
      psm, is_orig, mx_proto_id, mx_chan_id);
  GKI_enqueue(&btm_cb.sec_pending_q, p_e);
  return TRUE;
}

static BOOLEAN btm_sec_queue_encr_request(BD_ADDR bd_addr, UINT8 transport,
                                          tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  tBTM_SEC_ENC_QUEUE_ENTRY *p_e =
      (tBTM_SEC_ENC_QUEUE_ENTRY *)GKI_getbuf(sizeof(tBTM_SEC_ENC_QUEUE_ENTRY));
  if (p_e == NULL)
    return FALSE;
  memset(p_e, 0, sizeof(*p_e));
  // One byte is read through the reference, so a caller that passes one must point at a readable
  // byte, the LE security action. A null reference is stored as 0. The copy is needed because the
  // caller's byte may be gone by the time the request is served.
  p_e->ref_copy = p_ref_data ? *(UINT8 *)p_ref_data : 0;
  // PSM 0 marks an encryption request. Multiplexer requests carry their real PSM, and the code
  // that serves the queue tells the two kinds apart by this alone.
  p_e->entry.psm = 0;
  p_e->entry.transport = transport;
  p_e->entry.p_callback = p_callback;
  p_e->entry.p_ref_data = &p_e->ref_copy;
  memcpy(p_e->entry.bd_addr, bd_addr, BD_ADDR_LEN);
  GKI_enqueue(&btm_cb.sec_pending_q, p_e);
  return TRUE;
}

/* Answers and removes the queued encryption requests of a device on a transport; on LE with
 * encryption on only those the link now satisfies. */
static void btm_sec_check_pending_enc_req(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 transport,
                                          UINT8 encr_enable) {
  UINT8 res = encr_enable ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  tBTM_SEC_QUEUE_ENTRY *p_e = (tBTM_SEC_QUEUE_ENTRY *)GKI_getfirst(&btm_cb.sec_pending_q);
  while (p_e != NULL) {
    // The successor is read before the entry is handled, because a served entry is removed and
    // freed within this turn of the loop.
    tBTM_SEC_QUEUE_ENTRY *p_next = (tBTM_SEC_QUEUE_ENTRY *)GKI_getnext(p_e);
    if (memcmp(p_e->bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN) == 0 && p_e->psm == 0 &&
        p_e->transport == transport) {
      UINT8 action = *(UINT8 *)p_e->p_ref_data;
      // With encryption off, all of the device's encryption requests on the transport are answered
      // as failed. With it on, BR/EDR requests succeed, while an LE request for MITM protection
      // stays in the queue until the link also counts as authenticated.
      if (!encr_enable || transport == BT_TRANSPORT_BR_EDR || action == BTM_BLE_SEC_ENCRYPT ||
          action == BTM_BLE_SEC_ENCRYPT_NO_MITM ||
          (action == BTM_BLE_SEC_ENCRYPT_MITM &&
           (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED))) {
        GKI_remove_from_queue(&btm_cb.sec_pending_q, p_e);
        if (p_e->p_callback)
          (*p_e->p_callback)(p_dev_rec->bd_addr, transport, p_e->p_ref_data, res);
        // Freed after the callback because p_ref_data points at the copied byte inside this same
        // buffer.
        GKI_freebuf(p_e);
      }
    }
    p_e = p_next;
  }
}

void btm_sec_check_pending_reqs(void) {
  // A pairing that is still running would send the requests straight back to waiting, so nothing
  // is tried until it ends. The move to idle calls this function again.
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE)
    return;
  if (btm_cb.sec_req_pending) {
    // Cleared before L2CAP repeats its checks, since a gate that still has to wait sets the flag
    // once more during that call. Clearing it afterwards would lose that request.
    btm_cb.sec_req_pending = FALSE;
    l2cu_resubmit_pending_sec_req(NULL);
  }
  /* Requests queued again during this pass wait for the next one. */
  BUFFER_Q bq = btm_cb.sec_pending_q;
  // The waiting list is moved to a local queue and the shared one emptied. Requests that are
  // queued again land in the new list, so the loop below ends even when every request has to wait
  // once more.
  GKI_init_q(&btm_cb.sec_pending_q);
  tBTM_SEC_QUEUE_ENTRY *p_e;
  while ((p_e = (tBTM_SEC_QUEUE_ENTRY *)GKI_dequeue(&bq)) != NULL) {
    // Entries are run again only while their link exists. btm_sec_disconnected has already failed
    // the entries of a link whose end it handled.
    if (btm_bda_to_acl(p_e->bd_addr, p_e->transport) != NULL) {
      if (p_e->psm == 0) {
        BTM_SetEncryption(p_e->bd_addr, p_e->transport, p_e->p_callback, p_e->p_ref_data);
      } else {
        BTM_TRACE_EVENT(
            "btm_sec_check_pending_reqs() submitting  PSM: 0x%04x  Is_Orig: %u  "
            "mx_proto_id: %u  mx_chan_id: %u",
            p_e->psm, p_e->is_orig, p_e->mx_proto_id, p_e->mx_chan_id);
        btm_sec_mx_access_request(p_e->bd_addr, p_e->psm, p_e->is_orig, p_e->mx_proto_id,
                                  p_e->mx_chan_id, p_e->p_callback, p_e->p_ref_data);
      }
    }
    GKI_freebuf(p_e);
  }
}

/* ---- The gates ---- */

tBTM_STATUS btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, UINT8 conn_type,
                                     tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  // Each request ends in one of two ways. Either the callback is called before the return, with
  // the verdict, or BTM_CMD_STARTED is returned and the request waits, for the procedure's end or
  // for L2CAP to submit it again. A caller must therefore expect the callback from inside this
  // call.
  BOOLEAN is_originator = (conn_type & BTM_SEC_ORIG) != 0;
  BOOLEAN is_ucd = (conn_type & BTM_SEC_UCD) != 0;
  UINT8 transport = 0; /* the gates report no transport */
  BTM_TRACE_DEBUG("btm_sec_l2cap_access_req conn_type:0x%x, 0x%x", conn_type,
                  (unsigned)(uintptr_t)p_ref_data);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bd_addr);
  if (p_dev_rec == NULL) {
    (*p_callback)(bd_addr, transport, p_ref_data, BTM_NO_RESOURCES);
    return BTM_NO_RESOURCES;
  }
  // The procedure takes a valid handle as the sign that the link is up, so it has to be stored
  // before the procedure runs further down.
  p_dev_rec->hci_handle = handle;

  tBTM_SEC_SERV_REC *p_serv_rec = btm_sec_find_first_serv(is_originator, psm);
  if (p_serv_rec == NULL) {
    BTM_TRACE_WARNING("btm_sec_l2cap_access_req()  PSM:%d no application registerd", psm);
    (*p_callback)(bd_addr, transport, p_ref_data, BTM_MODE_UNSUPPORTED);
    return BTM_MODE_UNSUPPORTED;
  }
  BOOLEAN enforce_sdp_auth = FALSE;
  // SDP is let through without security unless the peer is listed as having to authenticate and no
  // link key is held yet. A listed peer goes on through the gate with an authentication demand
  // added to whatever the service asks for.
  if (psm == BT_PSM_SDP) {
    if ((p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN) ||
        !zivo_sv_check_auth_for_sdp(bd_addr)) {
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS_NO_SECURITY);
      return BTM_SUCCESS;
    }
    BTM_TRACE_DEBUG("Enforce authentication first for sdp");
    /* The peer is listed as one that must authenticate before it may use SDP. */
    enforce_sdp_auth = TRUE;
  }

  UINT16 security_required;
  if (is_ucd) {
    security_required = p_serv_rec->ucd_security_flags;
    // A connectionless request that the link already satisfies is answered here, even while
    // another request or a pairing is running. One that is not satisfied goes on like any other.
    if (btm_sec_is_met(p_dev_rec, security_required, is_originator, p_serv_rec->service_id,
                       BTM_CHK_L2CAP_UCD)) {
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
  } else {
    security_required = p_serv_rec->security_flags;
  }
  if (enforce_sdp_auth)
    security_required |= is_originator ? BTM_SEC_LVL_OUT_AUTHENTICATE : BTM_SEC_LVL_IN_AUTHENTICATE;
  BTM_TRACE_DEBUG(
      "btm_sec_l2cap_access_req() security_required 0x%04x, is_originator 0x%02x, "
      "psm  0x%04x",
      security_required, is_originator, psm);

  // A stored callback means that another request of this device is being served, and there is room
  // for just one per record. A running pairing, with any device, also blocks new procedures.
  if (p_dev_rec->p_callback != NULL || btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_TRACE_EVENT(
        "btm_sec_l2cap_access_req() - busy - PSM:%d delayed  state: %s mode:%d, "
        "sm4:0x%x",
        psm, btm_pair_state_descr(btm_cb.pairing_state), btm_cb.security_mode, p_dev_rec->sm4);
    BTM_TRACE_EVENT("security_flags:x%x, sec_flags:x%x", security_required, p_dev_rec->sec_flags);
    BOOLEAN wait = FALSE;
    // In mode 4 the request waits while the peer's simple pairing support is unknown, and also
    // when its key could still be replaced by a stronger one. For other peers it is enough to look
    // at whether the link already meets the demand.
    if (btm_sec_mode4() && p_dev_rec->sm4 != BTM_SM4_ST_KNOWN &&
        (!BTM_SEC_IS_SM4(p_dev_rec->sm4) || btm_sec_is_upgrade_possible(p_dev_rec, is_originator)))
      wait = TRUE;
    else if (!btm_sec_is_met(p_dev_rec, security_required, is_originator, p_serv_rec->service_id,
                             BTM_CHK_L2CAP_CO))
      wait = TRUE;
    if (wait) {
      // L2CAP requests are not put in the queue. The flag makes btm_sec_check_pending_reqs ask
      // L2CAP to repeat the checks of its waiting channels, so neither the callback nor its
      // reference is stored here.
      btm_cb.sec_req_pending = TRUE;
      return BTM_CMD_STARTED;
    }
    (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }

  // Set before the upgrade check and the procedure, which read it: the check for its trace, the
  // authorization prompt for the service's id and name.
  p_dev_rec->p_cur_service = p_serv_rec;
  BOOLEAN chk_acp_auth_done = FALSE;
  if (btm_sec_mode4()) {
    // Between two simple-pairing sides, authentication and encryption are demanded whatever the
    // service registered. For an incoming channel the peer is expected to have secured the link
    // already, and the flag set here makes the code below test that.
    if (BTM_SEC_IS_SM4(p_dev_rec->sm4)) {
      if (is_originator) {
        security_required |= BTM_SEC_LVL_OUT_AUTHENTICATE | BTM_SEC_LVL_OUT_ENCRYPT;
      } else {
        security_required |= BTM_SEC_LVL_IN_AUTHENTICATE | BTM_SEC_LVL_IN_ENCRYPT;
        chk_acp_auth_done = TRUE;
      }
    } else if (!(p_dev_rec->sm4 & BTM_SM4_ST_KNOWN)) {
      if (is_originator)
        BTM_TRACE_DEBUG("remote features unknown!!sec_flags:0x%x", p_dev_rec->sec_flags);
      else
        BTM_TRACE_DEBUG("(rsp) remote features unknown!!sec_flags:0x%x", p_dev_rec->sec_flags);
      // Whether encryption has to be demanded depends on the peer's features, so the request waits
      // for them. The mark also stops btm_sec_rmt_name_request_complete from continuing the
      // procedure before they are known.
      p_dev_rec->sm4 |= BTM_SM4_ST_REQ_PEND;
      return BTM_CMD_STARTED;
    }
  }
  BTM_TRACE_DEBUG(
      "btm_sec_l2cap_access_req()  sm4:0x%x, sec_flags:0x%x, security_required:0x%x "
      "chk:%d",
      p_dev_rec->sm4, p_dev_rec->sec_flags, security_required, chk_acp_auth_done);

  // The two exits below postpone the check to an upper layer and must leave the device's earlier
  // requirement and direction as they were; the multiplexer gate will set its own.
  UINT16 old_security_required = p_dev_rec->security_required;
  BOOLEAN old_is_originator = p_dev_rec->is_originator;
  p_dev_rec->is_ucd = is_ucd;
  p_dev_rec->p_ref_data = p_ref_data;
  p_dev_rec->security_required = security_required;
  p_dev_rec->is_originator = is_originator;

  BOOLEAN sm4_peer = btm_sec_mode4() && BTM_SEC_IS_SM4(p_dev_rec->sm4);
  // A second service on the PSM means a multiplexer sits on it, and its channels are checked one
  // by one in btm_sec_mx_access_request. For a legacy peer the check is left to that gate. A
  // simple-pairing peer is not let off, because its link has to be encrypted before any such
  // channel is opened.
  if (!is_ucd && btm_sec_find_next_serv(p_serv_rec) != NULL) {
    BTM_TRACE_DEBUG("no next_serv sm4:0x%x, chk:%d", p_dev_rec->sm4, chk_acp_auth_done);
    if (!BTM_SEC_IS_SM4(p_dev_rec->sm4)) {
      BTM_TRACE_EVENT("Security Manager: l2cap_access_req PSM:%d postponed for multiplexer", psm);
      p_dev_rec->security_required = old_security_required;
      p_dev_rec->is_originator = old_is_originator;
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
  }
  // An outgoing channel to a dynamic PSM, 0x1001 or higher, is let through towards a peer that is
  // not secured by simple pairing on both sides. The upper layer that chose the PSM is expected to
  // ask for the security it needs.
  if (is_originator && psm >= 0x1001 && !sm4_peer) {
    BTM_TRACE_EVENT("dynamic PSM:0x%x in legacy mode - postponed for upper layer", psm);
    p_dev_rec->security_required = old_security_required;
    p_dev_rec->is_originator = old_is_originator;
    (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  if (chk_acp_auth_done) {
    BTM_TRACE_DEBUG("(SM4 to SM4) btm_sec_l2cap_access_req rspd. authenticated: x%x, enc: x%x",
                    p_dev_rec->sec_flags & BTM_SEC_FLAG_AUTHENTICATED,
                    p_dev_rec->sec_flags & BTM_SEC_FLAG_ENCRYPTED);
    const UINT16 both = BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED;
    // Both flags are needed: a link that is authenticated but not yet encrypted still waits. SDP
    // is excepted, since it may be used before the link is secured.
    if (psm != BT_PSM_SDP && (p_dev_rec->sec_flags & both) != both) {
      BTM_TRACE_ERROR("peer should have initiated security process by now (SM4 to SM4)");
      // The callback hears BTM_DELAY_CHECK at once and is kept as the mark that the device is
      // busy. When encryption comes on, btm_sec_encrypt_change finds this state, drops the
      // callback and has L2CAP submit the channel again.
      p_dev_rec->p_callback = p_callback;
      p_dev_rec->sec_state = BTM_SEC_ST_DELAY_FOR_ENC;
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_DELAY_CHECK);
      return BTM_SUCCESS;
    }
  }

  p_dev_rec->p_callback = p_callback;
  // A one-time authorization holds for the service it was given for. When the request is for
  // another service, or none has been authorized, the flag goes and the procedure may ask the
  // user.
  if (p_dev_rec->last_author_service_id == 0 ||
      p_dev_rec->last_author_service_id != p_serv_rec->service_id)
    p_dev_rec->sec_flags &= ~BTM_SEC_FLAG_AUTHORIZED;
  // Done before the procedure because an accepted upgrade clears the authenticated flag and the
  // key marks, and it is their absence that makes the procedure pair again.
  if (BTM_SEC_IS_SM4(p_dev_rec->sm4))
    btm_sec_check_upgrade(p_dev_rec, is_originator);
  BTM_TRACE_EVENT(
      "Security Manager: l2cap_access_req PSM:%d Handle:%d State:%d Flags:0x%x "
      "Required:0x%x Service ID:%d",
      psm, handle, p_dev_rec->sec_state, p_dev_rec->sec_flags, p_dev_rec->security_required,
      p_serv_rec->service_id);

  tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
  if (rc != BTM_CMD_STARTED) {
    // Cleared before the call: a stored callback marks the device as busy, so a new request made
    // from inside the callback would otherwise be held back behind a request that is already
    // finished.
    p_dev_rec->p_callback = NULL;
    (*p_callback)(bd_addr, transport, p_dev_rec->p_ref_data, rc);
  }
  return rc;
}

tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  UINT8 transport = 0;
  BTM_TRACE_DEBUG("btm_sec_mx_access_request is_originator:%d", is_originator);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bd_addr);
  tBTM_SEC_SERV_REC *p_serv_rec = btm_sec_find_mx_serv(is_originator, psm, mx_proto_id, mx_chan_id);
  // A service that is not registered fails the request. Note the two results: the callback is
  // given BTM_MODE_UNSUPPORTED while the caller gets BTM_NO_RESOURCES.
  if (p_dev_rec == NULL || p_serv_rec == NULL) {
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_MODE_UNSUPPORTED);
    BTM_TRACE_ERROR("Security Manager: MX service not found PSM:%d Proto:%d SCN:%d", psm,
                    mx_proto_id, mx_chan_id);
    return BTM_NO_RESOURCES;
  }

  if (p_dev_rec->p_callback != NULL || btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_TRACE_EVENT("btm_sec_mx_access_request service PSM:%d Proto:%d SCN:%d delayed  state: %s",
                    psm, mx_proto_id, mx_chan_id, btm_pair_state_descr(btm_cb.pairing_state));
    UINT16 security_required = p_serv_rec->security_flags;
    BOOLEAN queue = FALSE;
    // The same tests as in the L2CAP gate, but the outcome differs: a multiplexer request that has
    // to wait goes into the queue, since L2CAP does not know of it and could not repeat it.
    if (btm_sec_mode4() && p_dev_rec->sm4 != BTM_SM4_ST_KNOWN &&
        (!BTM_SEC_IS_SM4(p_dev_rec->sm4) ||
         btm_sec_is_upgrade_possible(p_dev_rec, is_originator))) {
      queue = TRUE;
    } else if (!btm_sec_is_met(p_dev_rec, security_required, is_originator, p_serv_rec->service_id,
                               BTM_CHK_MX)) {
      queue = TRUE;
    } else {
      BTM_TRACE_EVENT("btm_sec_mx_access_request allow to bypass, checking authorization");
      // Even a satisfied request waits when it needs the user's authorization or when a step is
      // running on the device. Only a request with neither may pass while the device is busy.
      UINT16 authorize = is_originator ? BTM_SEC_LVL_OUT_AUTHORIZE : BTM_SEC_LVL_IN_AUTHORIZE;
      if (security_required & authorize) {
        BTM_TRACE_EVENT("btm_sec_mx_access_request: still need authorization");
        queue = TRUE;
      } else if (p_dev_rec->sec_state != BTM_SEC_ST_IDLE) {
        BTM_TRACE_EVENT("btm_sec_mx_access_request there is a pending security procedure");
        queue = TRUE;
      }
    }
    tBTM_STATUS rc;
    if (queue) {
      BTM_TRACE_EVENT("btm_sec_mx_access_request: call btm_sec_queue_mx_request");
      if (btm_sec_queue_mx_request(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback,
                                   p_ref_data)) {
        rc = BTM_CMD_STARTED;
      } else {
        /* Without a buffer the request cannot wait: the caller learns it at once. */
        rc = BTM_NO_RESOURCES;
        if (p_callback)
          (*p_callback)(bd_addr, transport, p_ref_data, rc);
      }
    } else {
      rc = BTM_SUCCESS;
      if (p_callback)
        (*p_callback)(bd_addr, transport, p_ref_data, rc);
    }
    BTM_TRACE_EVENT("btm_sec_mx_access_request: return with rc = 0x%02x in delayed state %s", rc,
                    btm_pair_state_descr(btm_cb.pairing_state));
    return rc;
  }

  p_dev_rec->p_cur_service = p_serv_rec;
  // Must be set before the upgrade check: btm_sec_is_upgrade_possible looks for the MITM demand in
  // security_required, and a value left from an earlier request would give the wrong answer.
  p_dev_rec->security_required = p_serv_rec->security_flags;
  if (btm_sec_mode4() && BTM_SEC_IS_SM4(p_dev_rec->sm4))
    btm_sec_check_upgrade(p_dev_rec, is_originator);
  p_dev_rec->is_originator = is_originator;
  // Every multiplexer channel starts without authorization. The user is still not asked twice in a
  // row for the same incoming service, because btm_sec_start_authorization compares it with
  // last_author_service_id.
  p_dev_rec->sec_flags &= ~BTM_SEC_FLAG_AUTHORIZED;
  p_dev_rec->p_callback = p_callback;
  p_dev_rec->p_ref_data = p_ref_data;
  BTM_TRACE_EVENT(
      "Security Manager: mx_access_req proto_id:%d chan_id:%d State:%d Flags:0x%x "
      "Required:0x%x Service ID:%d",
      mx_proto_id, mx_chan_id, p_dev_rec->sec_state, p_dev_rec->sec_flags,
      p_dev_rec->security_required, p_serv_rec->service_id);
  tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
  if (rc != BTM_CMD_STARTED) {
    p_dev_rec->p_callback = NULL;
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_ref_data, rc);
  }
  return rc;
}

static void btm_sec_serve_held_reqs(TIMER_LIST_ENT *p_tle) {
  (void)p_tle;
  btm_sec_check_pending_reqs();
}

void btm_sec_abort_access_req(BD_ADDR bd_addr, void *p_ref_data) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  BOOLEAN serve_held = FALSE;
  // The reference must match as well as the callback be set, so that giving up one channel does
  // not end the procedure of another channel on the same device.
  if (p_dev_rec != NULL && p_dev_rec->p_callback != NULL && p_dev_rec->p_ref_data == p_ref_data) {
    if (btm_cb.api.p_abort_callback)
      (*btm_cb.api.p_abort_callback)(bd_addr, p_dev_rec->dev_class, p_dev_rec->sec_bd_name);
    // In the other states the device's step cannot be ended here. btm_sec_abandon_access_req below
    // then just removes the callback, and the step finishes with nobody to tell.
    if (p_dev_rec->sec_state == BTM_SEC_ST_AUTHORIZING ||
        p_dev_rec->sec_state == BTM_SEC_ST_AUTHENTICATING) {
      /* An authentication runs on in the controller, and its completion serves the requests
       * held back behind it; an authorization ends here with its prompt, so nothing else
       * would. */
      serve_held = p_dev_rec->sec_state == BTM_SEC_ST_AUTHORIZING;
      p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
      p_dev_rec->p_callback = NULL;
    }
  }
  btm_sec_abandon_access_req(p_ref_data);
  if (serve_held) {
    /* Served on the stack task's next pass, not from here: the caller still holds the
     * requester (an L2CAP channel still waiting for its check, which serving now would retry
     * and ask the user about again), or walks its link's channels. */
    btm_cb.sec_serve_tle.param = (uintptr_t)btm_sec_serve_held_reqs;
    btu_start_quick_timer_now(&btm_cb.sec_serve_tle, BTU_TTYPE_USER_FUNC);
  }
}

void btm_sec_abandon_access_req(void *p_ref_data) {
  // A null reference belongs to no particular requester. Matching on it would drop the requests of
  // everyone who passed none.
  if (p_ref_data == NULL)
    return;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p_dev_rec = &btm_cb.sec_dev_rec[i];
    if (p_dev_rec->p_callback != NULL && p_dev_rec->p_ref_data == p_ref_data) {
      /* The procedure itself runs on: its end serves the next request of the device. */
      p_dev_rec->p_callback = NULL;
      p_dev_rec->p_ref_data = NULL;
    }
  }
  tBTM_SEC_QUEUE_ENTRY *p_e = (tBTM_SEC_QUEUE_ENTRY *)GKI_getfirst(&btm_cb.sec_pending_q);
  while (p_e != NULL) {
    tBTM_SEC_QUEUE_ENTRY *p_next = (tBTM_SEC_QUEUE_ENTRY *)GKI_getnext(p_e);
    // Entries go without a callback, as the requester itself gave up. Encryption entries refer to
    // the byte copied into their own buffer, so an outside reference does not match them.
    if (p_e->p_ref_data == p_ref_data) {
      GKI_remove_from_queue(&btm_cb.sec_pending_q, p_e);
      GKI_freebuf(p_e);
    }
    p_e = p_next;
  }
}

/* ---- The security procedure ---- */

static BOOLEAN btm_sec_start_get_name(tBTM_SEC_DEV_REC *p_dev_rec) {
  // The state is set before the request is sent, so that a completion finds the device in the name
  // step, and put back when the read does not start. Left in place after a failure it would block
  // the device, since no completion would follow to clear it.
  UINT8 old_state = p_dev_rec->sec_state;
  p_dev_rec->sec_state = BTM_SEC_ST_GETTING_NAME;
  if (btm_initiate_rem_name(p_dev_rec->bd_addr, NULL, BTM_RMT_NAME_SEC, 0, NULL) !=
      BTM_CMD_STARTED) {
    p_dev_rec->sec_state = old_state;
    return FALSE;
  }
  return TRUE;
}

// Ends in one of four ways: a name read is started first, a remembered answer passes at once, the
// application answers within the call, or it returns BTM_CMD_STARTED and the state stays
// BTM_SEC_ST_AUTHORIZING until BTM_DeviceAuthorized brings the answer. Any other result is the
// failure of the step.
static UINT8 btm_sec_start_authorization(tBTM_SEC_DEV_REC *p_dev_rec) {
  if ((p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) == 0 &&
      p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE) {
    /* The application is shown the name: read it first. A request that cannot start fails
     * the step at once instead of leaving the request without an answer. */
    return btm_sec_start_get_name(p_dev_rec) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  if (btm_cb.api.p_authorize_callback == NULL)
    return BTM_MODE_UNSUPPORTED;
  UINT8 service_id = btm_cur_service_id(p_dev_rec);
  // A previous authorization of the same service on this link spares a second prompt, which would
  // otherwise appear when one connection passes both the L2CAP gate and the multiplexer gate. The
  // test for zero keeps a missing service from matching "none authorized".
  if (p_dev_rec->last_author_service_id != 0 && p_dev_rec->last_author_service_id == service_id) {
    BTM_TRACE_DEBUG(
        "btm_sec_start_authorization: (Ignoring extra Authorization prompt for "
        "service %d)",
        service_id);
    return BTM_SUCCESS;
  }
  // Set before the application is asked, because BTM_DeviceAuthorized ignores an answer in any
  // other state, and the answer might come from inside the callback.
  p_dev_rec->sec_state = BTM_SEC_ST_AUTHORIZING;
  UINT8 *p_service_name = NULL;
  if (p_dev_rec->p_cur_service)
    p_service_name =
        (UINT8 *)(p_dev_rec->is_originator ? p_dev_rec->p_cur_service->orig_service_name
                                           : p_dev_rec->p_cur_service->term_service_name);
  UINT8 result = (*btm_cb.api.p_authorize_callback)(p_dev_rec->bd_addr, p_dev_rec->dev_class,
                                                    p_dev_rec->sec_bd_name, p_service_name,
                                                    service_id, p_dev_rec->is_originator);
  if (result == BTM_SUCCESS) {
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHORIZED;
    // Only an incoming request is remembered. A later outgoing request to the same service does
    // not profit from it through this path, since it was never recorded for one.
    if (!p_dev_rec->is_originator)
      p_dev_rec->last_author_service_id = service_id;
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  } else if (result != BTM_CMD_STARTED) {
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  }
  return result;
}

// Runs at most one step per call, in the order name, authentication, encryption, authorization,
// and returns BTM_CMD_STARTED when the step needs an event. The handler of that event calls it
// again. With an incoming requirement of 6 on a fresh link, the calls start the name read, then
// authentication, then encryption, and the fourth grants access. Any result other than
// BTM_CMD_STARTED is final, and reporting it is left to the caller.
tBTM_STATUS btm_sec_execute_procedure(tBTM_SEC_DEV_REC *p_dev_rec) {
  BTM_TRACE_EVENT("btm_sec_execute_procedure: Required:0x%x Flags:0x%x State:%d",
                  p_dev_rec->security_required, p_dev_rec->sec_flags, p_dev_rec->sec_state);
  // A step is already running, and its completion will carry on. This also keeps a second command
  // from being sent for the same step.
  if (p_dev_rec->sec_state != BTM_SEC_ST_IDLE)
    return BTM_CMD_STARTED;
  BOOLEAN link_up = p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE;
  BOOLEAN orig = p_dev_rec->is_originator;

  if (!(p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) && link_up) {
    BTM_TRACE_EVENT("Security Manager: Start get name");
    return btm_sec_start_get_name(p_dev_rec) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  UINT16 auth_bit = orig ? BTM_SEC_LVL_OUT_AUTHENTICATE : BTM_SEC_LVL_IN_AUTHENTICATE;
  if (!(p_dev_rec->sec_flags & BTM_SEC_FLAG_AUTHENTICATED) &&
      (p_dev_rec->security_required & auth_bit) && link_up) {
    // A connectionless packet from the peer cannot wait for a pairing, so an incoming one whose
    // link lacks the demanded security fails at once. The encryption step has the same rule.
    if (p_dev_rec->is_ucd && !orig)
      return BTM_FAILED_ON_SECURITY;
    BTM_TRACE_EVENT("Security Manager: Start authentication");
    if (!btsnd_hcic_auth_request(p_dev_rec->hci_handle))
      return BTM_NO_RESOURCES;
    // The state moves only after the command has been accepted. When sending fails the device
    // stays idle and can be tried again.
    p_dev_rec->sec_state = BTM_SEC_ST_AUTHENTICATING;
    return BTM_CMD_STARTED;
  }
  // Reached without authentication running, so the link is authenticated or needs no
  // authentication. btm_sec_encrypt_change sets both flags on BR/EDR, so after this step the
  // authentication test above passes too.
  UINT16 enc_bit = orig ? BTM_SEC_LVL_OUT_ENCRYPT : BTM_SEC_LVL_IN_ENCRYPT;
  if (!(p_dev_rec->sec_flags & BTM_SEC_FLAG_ENCRYPTED) &&
      (p_dev_rec->security_required & enc_bit) && link_up) {
    if (p_dev_rec->is_ucd && !orig)
      return BTM_FAILED_ON_SECURITY;
    BTM_TRACE_EVENT("Security Manager: Start encryption");
    if (!btsnd_hcic_set_conn_encrypt(p_dev_rec->hci_handle, TRUE))
      return BTM_NO_RESOURCES;
    p_dev_rec->sec_state = BTM_SEC_ST_ENCRYPTING;
    return BTM_CMD_STARTED;
  }
  UINT16 author_bit = orig ? BTM_SEC_LVL_OUT_AUTHORIZE : BTM_SEC_LVL_IN_AUTHORIZE;
  if (!(p_dev_rec->sec_flags & BTM_SEC_FLAG_AUTHORIZED) &&
      (p_dev_rec->security_required & author_bit)) {
    UINT8 service_id = btm_cur_service_id(p_dev_rec);
    BOOLEAN trusted = btm_sec_is_trusted(p_dev_rec, service_id);
    BTM_TRACE_EVENT("service id:%d, is trusted:%d", service_id, trusted);
    // The user is asked only when neither the full mask nor the service's own bit grants trust. A
    // trusted service goes on without the authorized flag being set.
    if (!btm_sec_are_all_trusted(p_dev_rec->trusted_mask) &&
        service_id < BTM_SEC_MAX_TRUSTED_SERVICE_ID && !trusted) {
      BTM_TRACE_EVENT("Security Manager: Start authorization");
      UINT8 rc = btm_sec_start_authorization(p_dev_rec);
      // BTM_CMD_STARTED leaves here too, so the requirement bits below survive until the user's
      // answer brings the procedure back.
      if (rc != BTM_SUCCESS)
        return rc;
    }
  }
  // The demand is used up once it is met. Without this, a later run for another reason, such as a
  // reconnection, would enforce the requirement of a request that has already been served.
  p_dev_rec->security_required &= BTM_SEC_GRANTED_KEEP;
  BTM_TRACE_EVENT("Security Manager: trusted:0x%04x%04x", p_dev_rec->trusted_mask[1],
                  p_dev_rec->trusted_mask[0]);
  BTM_TRACE_EVENT("Security Manager: access granted");
  return BTM_SUCCESS;
}

BOOLEAN btm_sec_is_upgrade_possible(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN is_originator) {
  UINT16 mitm = is_originator ? BTM_SEC_LVL_OUT_MITM : BTM_SEC_LVL_IN_MITM;
  // Without a link key any strength is still open, so the answer is TRUE. With a key, all the
  // conditions below must hold for a better one to be worth a new pairing.
  BOOLEAN is_possible = TRUE;
  if (p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN) {
    is_possible = FALSE;
    if (p_dev_rec->p_cur_service)
      BTM_TRACE_DEBUG(
          "btm_sec_is_upgrade_possible id:%d, link_key_typet:%d, rmt_io_caps:%d, "
          "chk flags:x%x, flags:x%x",
          p_dev_rec->p_cur_service->service_id, p_dev_rec->link_key_type, p_dev_rec->rmt_io_caps,
          mitm, p_dev_rec->p_cur_service->security_flags);
    else
      BTM_TRACE_DEBUG(
          "btm_sec_is_upgrade_possible link_key_typet:%d, rmt_io_caps:%d, chk "
          "flags:x%x, ",
          p_dev_rec->link_key_type, p_dev_rec->rmt_io_caps, mitm);
    // An upgrade needs a MITM demand, a key from an unauthenticated pairing, and IO capabilities
    // on both sides that allow protection. With capability 1 on both sides the table says TRUE;
    // with 0 on both it says FALSE and the key stays. The range tests come before the lookup
    // because the peer's value arrives over the air and would otherwise index outside the table.
    if ((p_dev_rec->security_required & mitm) &&
        p_dev_rec->link_key_type == HCI_LKEY_TYPE_UNAUTH_COMB &&
        p_dev_rec->rmt_io_caps < BTM_IO_CAP_MAX && btm_cb.devcb.loc_io_caps < BTM_IO_CAP_MAX &&
        btm_sec_io_map[p_dev_rec->rmt_io_caps][btm_cb.devcb.loc_io_caps])
      is_possible = TRUE;
  }
  BTM_TRACE_DEBUG("btm_sec_is_upgrade_possible is_possible:%d sec_flags:0x%x", is_possible,
                  p_dev_rec->sec_flags);
  return is_possible;
}

void btm_sec_check_upgrade(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN is_originator) {
  BTM_TRACE_DEBUG("btm_sec_check_upgrade...");
  // The possibility test answers TRUE for a device without a key, but there is nothing to replace
  // then: the procedure pairs anyway.
  if (!(p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN))
    return;
  if (!btm_sec_is_upgrade_possible(p_dev_rec, is_originator))
    return;
  BTM_TRACE_DEBUG("need upgrade!! sec_flags:0x%x", p_dev_rec->sec_flags);
  tBTM_SP_UPGRADE evt_data;
  memcpy(evt_data.bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN);
  // Upgrading is the default; the application may set the field to FALSE in its callback to keep
  // the present key. Without a callback the upgrade goes ahead.
  evt_data.upgrade = TRUE;
  if (btm_cb.api.p_sp_callback)
    (*btm_cb.api.p_sp_callback)(BTM_SP_UPGRADE_EVT, (tBTM_SP_EVT_DATA *)&evt_data);
  BTM_TRACE_DEBUG("evt_data.upgrade:0x%x", evt_data.upgrade);
  if (evt_data.upgrade) {
    // With the key and the authenticated flag gone, the procedure authenticates again, and
    // btm_sec_link_key_request no longer finds a known key to answer with, which leads to a new
    // pairing. The mark set next tells btm_io_capabilities_req to ask for MITM protection without
    // consulting the application.
    p_dev_rec->sec_flags &=
        ~(BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_LINK_KEY_KNOWN | BTM_SEC_FLAG_LINK_KEY_AUTHED);
    p_dev_rec->sm4 |= BTM_SM4_ST_UPGRADE;
    BTM_TRACE_DEBUG("sec_flags:0x%x", p_dev_rec->sec_flags);
  }
}

void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 res, BOOLEAN is_le_transport) {
  tBTM_SEC_CALLBACK *p_callback = p_dev_rec->p_callback;
  if (p_callback) {
    // Cleared before the call, so that the callback can start a new request for the same device
    // and the new request's callback is not wiped afterwards.
    p_dev_rec->p_callback = NULL;
    if (is_le_transport)
      (*p_callback)(p_dev_rec->ble.pseudo_addr, BT_TRANSPORT_LE, p_dev_rec->p_ref_data, res);
    else
      (*p_callback)(p_dev_rec->bd_addr, BT_TRANSPORT_BR_EDR, p_dev_rec->p_ref_data, res);
  }
  // Runs even when no callback was stored: other requests may have been held back behind this
  // procedure.
  btm_sec_check_pending_reqs();
}

/* ---- Collisions ---- */

static void btm_sec_collision_timeout(TIMER_LIST_ENT *p_tle) {
  BTM_TRACE_EVENT("btm_sec_collision_timeout()");
  p_tle->param = 0;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_cb.p_collided_dev_rec;
  if (p_dev_rec == NULL)
    return;
  // The collision put the device back to idle, so this sends the same step again. If another step
  // has started meanwhile, the procedure just reports that it is running.
  tBTM_STATUS status = btm_sec_execute_procedure(p_dev_rec);
  if (status != BTM_CMD_STARTED)
    btm_sec_report_and_check(p_dev_rec, status);
}

/* Schedules a retry of a collided authentication or encryption; FALSE once the series has
 * lasted too long (or no device is found), in which case the caller handles the event as the
 * failure it is. */
static BOOLEAN btm_sec_collision_retry(UINT16 handle) {
  UINT32 now = GKI_get_tick_count();
  // Zero means that no series is running; the completion handlers write it back once an event is
  // not retried. Collisions in a row keep the first one's time.
  if (btm_cb.collision_start_time == 0)
    btm_cb.collision_start_time = now;
  // The unsigned difference stays right when the tick counter wraps. With a first collision at
  // tick 1000, one at tick 1400 is retried (400 is below 500) and one at tick 1500 is not, and the
  // caller then treats the event as a failure.
  if (now - btm_cb.collision_start_time >= btm_cb.max_collision_delay)
    return FALSE;
  tBTM_SEC_DEV_REC *p_dev_rec = NULL;
  if (handle == BTM_SEC_INVALID_HANDLE) {
    // An event without a handle can belong to either step that may collide, so devices being
    // authenticated are searched first and then those being encrypted. The loop relies on the two
    // state values running from the first to the second.
    for (int st = BTM_SEC_ST_AUTHENTICATING; st <= BTM_SEC_ST_ENCRYPTING && !p_dev_rec; st++) {
      for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
        tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
        if ((p->sec_flags & BTM_SEC_FLAG_IN_USE) && p->sec_state == st) {
          p_dev_rec = p;
          break;
        }
      }
    }
  } else {
    p_dev_rec = btm_find_dev_by_handle(handle);
  }
  if (p_dev_rec == NULL)
    return FALSE;
  BTM_TRACE_DEBUG("btm_sec_auth_collision: state %d (retrying in a moment...)",
                  p_dev_rec->sec_state);
  // Without the step back to idle, the retry would find a step running and send nothing.
  if (p_dev_rec->sec_state == BTM_SEC_ST_AUTHENTICATING ||
      p_dev_rec->sec_state == BTM_SEC_ST_ENCRYPTING)
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  // There is one timer and one remembered device for all retries, shared with the connection after
  // a rejected one. A new use replaces a pending one.
  btm_cb.p_collided_dev_rec = p_dev_rec;
  btm_cb.sec_collision_tle.param = (uintptr_t)btm_sec_collision_timeout;
  btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, BTM_SEC_COLLISION_RETRY_S);
  return TRUE;
}

void btm_sec_auth_collision(UINT16 handle) {
  btm_sec_collision_retry(handle);
}

/* ---- Authorization and encryption requests ---- */

BOOLEAN BTM_SecIsAuthorizing(BD_ADDR bd_addr, UINT8 service_id) {
  // The service must match too: a device may be waiting for the user's answer about a different
  // service.
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  return p_dev_rec != NULL && p_dev_rec->sec_state == BTM_SEC_ST_AUTHORIZING &&
         btm_cur_service_id(p_dev_rec) == service_id;
}

void BTM_DeviceAuthorized(BD_ADDR bd_addr, UINT8 res, UINT32 trusted_mask[]) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_WARNING(
        "Security Manager: Attempting Authorization of Unknown Device Address "
        "[%02x%02x%02x%02x%02x%02x]",
        bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    return;
  }
  BTM_TRACE_EVENT("Security Manager: authorized status:%d State:%d Trusted:%08x %08x", res,
                  p_dev_rec->sec_state, trusted_mask ? trusted_mask[0] : 0,
                  trusted_mask ? trusted_mask[1] : 0);
  /* An answer when no authorization waits (a late one, its link gone) grants nothing. */
  if (p_dev_rec->sec_state != BTM_SEC_ST_AUTHORIZING)
    return;
  p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  if (res == BTM_SUCCESS) {
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHORIZED;
    if (trusted_mask)
      memcpy(p_dev_rec->trusted_mask, trusted_mask, sizeof(p_dev_rec->trusted_mask));
    // Remembered so that the same incoming service is not prompted for again on this link. The
    // note goes when the link ends or a new one comes up.
    if (!p_dev_rec->is_originator) {
      p_dev_rec->last_author_service_id = btm_cur_service_id(p_dev_rec);
      BTM_TRACE_DEBUG("BTM_DeviceAuthorized: Setting last_author_service_id to %d",
                      p_dev_rec->last_author_service_id);
    }
    // Carries on from the authorization step. The flag is now set, so that step is passed and
    // access is granted, unless another demand is still open; then a new step starts and the
    // result is reported when it ends.
    res = btm_sec_execute_procedure(p_dev_rec);
    if (res == BTM_CMD_STARTED)
      return;
  }
  btm_sec_report_and_check(p_dev_rec, res);
}

tBTM_STATUS BTM_SetEncryption(BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CBACK *p_callback,
                              void *p_ref_data) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  UINT16 handle = BTM_SEC_INVALID_HANDLE;
  // Each transport has its own handle in the record, so a device connected on LE alone fails a
  // BR/EDR request here, with the callback told as well.
  if (p_dev_rec)
    handle = transport == BT_TRANSPORT_LE ? p_dev_rec->ble_hci_handle : p_dev_rec->hci_handle;
  if (p_dev_rec == NULL || handle == BTM_SEC_INVALID_HANDLE) {
    BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption not connected");
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_WRONG_MODE);
    return BTM_WRONG_MODE;
  }
  // Both flags are asked for. An LE link encrypted with an unauthenticated key does not count as
  // done, because the request may want MITM protection; btm_ble_set_encryption decides about it.
  UINT16 done = transport == BT_TRANSPORT_LE
                    ? (BTM_SEC_FLAG_LE_AUTHENTICATED | BTM_SEC_FLAG_LE_ENCRYPTED)
                    : (BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED);
  if ((p_dev_rec->sec_flags & done) == done) {
    BTM_TRACE_EVENT("Security Manager: BTM_SetEncryption already encrypted");
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  // Queued while another request or step of this device runs. If no buffer is left the request
  // fails at once, through the callback and the return value.
  if (p_dev_rec->p_callback != NULL || p_dev_rec->sec_state != BTM_SEC_ST_IDLE) {
    BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption busy, enqueue request");
    if (btm_sec_queue_encr_request(bd_addr, transport, p_callback, p_ref_data))
      return BTM_CMD_STARTED;
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_ref_data, BTM_NO_RESOURCES);
    return BTM_NO_RESOURCES;
  }
  // The request is handled as an incoming one: the incoming bits go with is_originator FALSE, and
  // the procedure picks the bits to test by that field. Bits of an earlier demand stay, since the
  // new ones are added to them.
  p_dev_rec->security_required |= BTM_SEC_LVL_IN_AUTHENTICATE | BTM_SEC_LVL_IN_ENCRYPT;
  p_dev_rec->p_callback = p_callback;
  p_dev_rec->p_ref_data = p_ref_data;
  p_dev_rec->is_originator = FALSE;
  BTM_TRACE_API(
      "Security Manager: BTM_SetEncryption Handle:%d State:%d Flags:0x%x "
      "Required:0x%x",
      handle, p_dev_rec->sec_state, p_dev_rec->sec_flags, p_dev_rec->security_required);
  tBTM_STATUS rc;
  if (transport == BT_TRANSPORT_LE) {
    tACL_CONN *p = btm_bda_to_acl(bd_addr, BT_TRANSPORT_LE);
    if (p == NULL) {
      BTM_TRACE_WARNING("BTM_SetEncryption: cannot call btm_ble_set_encryption, p is NULL");
      rc = BTM_WRONG_MODE;
    } else {
      rc = btm_ble_set_encryption(bd_addr, p_ref_data, p->link_role);
    }
  } else {
    rc = btm_sec_execute_procedure(p_dev_rec);
  }
  // BTM_BUSY is treated like a started request: the callback stays stored and is called later. Any
  // other result ends the request here, and the callback is cleared first so that the device no
  // longer looks busy.
  if (rc != BTM_CMD_STARTED && rc != BTM_BUSY) {
    p_dev_rec->p_callback = NULL;
    if (p_callback)
      (*p_callback)(bd_addr, transport, p_dev_rec->p_ref_data, rc);
  }
  return rc;
}

/* ---- Pairing state ---- */

/* Restores authentication enable and the PIN type that a pairing changed. */
static void btm_restore_mode(void) {
  // Both flags say that a pairing changed a controller setting, and each is cleared when its
  // setting is written back. The function is called from several events that can end a pairing; a
  // second call finds nothing to do.
  if (btm_cb.security_mode_changed) {
    btm_cb.security_mode_changed = FALSE;
    BTM_TRACE_DEBUG("btm_restore_mode: Authen Enable -> %d",
                    btm_cb.security_mode == BTM_SEC_MODE_LINK);
    btsnd_hcic_write_auth_enable(btm_cb.security_mode == BTM_SEC_MODE_LINK);
  }
  if (btm_cb.pin_type_changed) {
    btm_cb.pin_type_changed = FALSE;
    btsnd_hcic_write_pin_type(btm_cb.cfg.pin_type);
  }
}

// The address in pairing_bda must be set before a pairing leaves idle, since L2CAP is told of it
// here. Going idle wipes the PIN, the flags and the address, so callers that still need any of
// them take copies first, as btm_sec_connected and btm_sec_disconnected do with the local-bonding
// flag.
void btm_sec_change_pairing_state(tBTM_PAIRING_STATE new_state) {
  tBTM_PAIRING_STATE old_state = btm_cb.pairing_state;
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  Old: %s", btm_pair_state_descr(old_state));
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  New: %s pairing_flags:0x%x",
                  btm_pair_state_descr(new_state), btm_cb.pairing_flags);
  btm_cb.pairing_state = new_state;
  if (new_state == BTM_PAIR_STATE_IDLE) {
    btu_stop_timer(&btm_cb.pairing_tle);
    // The PIN is overwritten as soon as the pairing ends, so it neither stays in memory nor
    // answers the next peer's request.
    btm_cb.pin_code_len = 0;
    memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
    btm_cb.pairing_flags = 0;
    // Needs the address, so it comes before the address is reset at the end of this branch. The
    // waiting requests can be served below because the new state is already stored; with the old
    // one btm_sec_check_pending_reqs would return at once.
    l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, FALSE);
    btm_restore_mode();
    btm_sec_check_pending_reqs();
    btm_inq_clear_ssp();
    memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  } else {
    // The link is marked for bonding once, on leaving idle. Later steps of the same pairing come
    // through here just to restart the timer.
    if (old_state == BTM_PAIR_STATE_IDLE)
      l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, TRUE);
    btm_cb.pairing_tle.param = (uintptr_t)btm_sec_pairing_timeout;
    btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, BTM_SEC_TIMEOUT_VALUE);
  }
}

/* ---- Bonding ---- */

tBTM_STATUS btm_sec_dd_create_conn(tBTM_SEC_DEV_REC *p_dev_rec) {
  BD_ADDR_PTR a = p_dev_rec->bd_addr;
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(p_dev_rec->bd_addr, TRUE, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    BTM_TRACE_WARNING("Security Manager: failed allocate LCB [%02x%02x%02x%02x%02x%02x]", a[0],
                      a[1], a[2], a[3], a[4], a[5]);
    return BTM_NO_RESOURCES;
  }
  // Marks the link as made for this bonding alone. The cancel paths read it to tell such a link,
  // which they may cancel or drop, from one that was there before. If the connection fails the
  // flag stays, and the callers then end the pairing, which clears it.
  btm_cb.pairing_flags |= BTM_PAIRF_DISC_AFTER;
  if (!l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) {
    BTM_TRACE_WARNING("Security Manager: failed create  [%02x%02x%02x%02x%02x%02x]", a[0], a[1],
                      a[2], a[3], a[4], a[5]);
    l2cu_release_lcb(p_lcb);
    return BTM_NO_RESOURCES;
  }
  btm_acl_update_busy_level(BTM_BLI_PAGE_EVT);
  BTM_TRACE_DEBUG("Security Manager: btm_sec_dd_create_conn [%02x%02x%02x%02x%02x%02x]", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  return BTM_CMD_STARTED;
}

/* Asks for the PIN of a legacy bonding, or answers at once with the PIN kept from the request. */
static void btm_sec_ask_legacy_pin(tBTM_SEC_DEV_REC *p_dev_rec, UINT32 *trusted_mask) {
  // Set first, because BTM_PINCodeReply accepts an answer in this state only, and the answer may
  // be given within this very function when the PIN came with the bonding request.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  if (btm_cb.pin_code_len != 0) {
    BTM_PINCodeReply(p_dev_rec->bd_addr, BTM_SUCCESS, btm_cb.pin_code_len, btm_cb.pin_code,
                     trusted_mask);
  } else if (btm_cb.api.p_pin_callback && !(btm_cb.pairing_flags & BTM_PAIRF_PIN_ASKED)) {
    btm_cb.pairing_flags |= BTM_PAIRF_PIN_ASKED;
    // Without a link the controller has not asked for a PIN yet. The flag keeps the timer from
    // sending a refusal that answers no request. The asked flag set above keeps the user from
    // seeing a second prompt.
    if (btm_bda_to_acl(p_dev_rec->bd_addr, BT_TRANSPORT_BR_EDR) == NULL)
      btm_cb.pairing_flags |= BTM_PAIRF_PIN_EARLY;
    (*btm_cb.api.p_pin_callback)(p_dev_rec->bd_addr, p_dev_rec->dev_class, p_dev_rec->sec_bd_name);
  }
}

// Starts the one bonding that may run at a time. BTM_CMD_STARTED means that the outcome comes
// through a callback; BTM_SUCCESS means that the live link is already authenticated and no pairing
// is needed; any other result means that none was started. What happens next depends on the
// transport, on whether a link exists, and on what is known of the peer's simple pairing support.
static tBTM_STATUS btm_sec_bond_by_transport(BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len,
                                             UINT8 *p_pin, UINT32 trusted_mask[]) {
  BTM_TRACE_API("BTM_SecBond BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0], bd_addr[1],
                bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_TRACE_ERROR("BTM_SecBond: already busy in state: %s",
                    btm_pair_state_descr(btm_cb.pairing_state));
    return BTM_WRONG_MODE;
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bd_addr);
  if (p_dev_rec == NULL)
    return BTM_NO_RESOURCES;
  BTM_TRACE_DEBUG("before update sec_flags=0x%x", p_dev_rec->sec_flags);
  if ((transport == BT_TRANSPORT_BR_EDR && p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE &&
       (p_dev_rec->sec_flags & BTM_SEC_FLAG_AUTHENTICATED)) ||
      (transport == BT_TRANSPORT_LE && p_dev_rec->ble_hci_handle != BTM_SEC_INVALID_HANDLE &&
       (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED))) {
    BTM_TRACE_WARNING("BTM_SecBond -> Already Paired");
    return BTM_SUCCESS;
  }
  // The controller may hold a key of its own for this peer and answer an authentication with it
  // without asking the host, so that key has to go before a new pairing.
  if (BTM_DeleteStoredLinkKey(bd_addr, NULL) != BTM_SUCCESS)
    return BTM_NO_RESOURCES;

  /* What the bond changes before SMP takes an LE one: put back when SMP refuses it (another
   * device's pairing holds SMP, or waits for its end), so that this device keeps the marks of
   * its stored key and that pairing its address and flags. */
  const tBTM_SEC_DEV_REC rec_before = *p_dev_rec;
  BD_ADDR pairing_bda_before;
  bdcpy(pairing_bda_before, btm_cb.pairing_bda);
  const UINT8 pairing_flags_before = btm_cb.pairing_flags;

  /* Only the given PIN bytes are kept; the rest of the buffer is zero. */
  memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
  btm_cb.pin_code_len = 0;
  // A length outside 1 to PIN_CODE_LEN counts as no PIN given: the bonding goes on and the user is
  // asked if the peer turns out to need one.
  if (p_pin != NULL && pin_len >= 1 && pin_len <= PIN_CODE_LEN) {
    memcpy(btm_cb.pin_code, p_pin, pin_len);
    btm_cb.pin_code_len = pin_len;
  }
  memcpy(btm_cb.pairing_bda, bd_addr, BD_ADDR_LEN);
  btm_cb.pairing_flags = BTM_PAIRF_LOCAL_DD;
  p_dev_rec->is_originator = TRUE;
  // Replaces any earlier demand. The outgoing authentication bit also serves as a sign later:
  // while it is set, btm_sec_link_key_notification and btm_sec_rmt_name_request_complete leave the
  // report of success to the event that ends the bonding.
  p_dev_rec->security_required = BTM_SEC_LVL_OUT_AUTHENTICATE;
  if (trusted_mask)
    memcpy(p_dev_rec->trusted_mask, trusted_mask, sizeof(p_dev_rec->trusted_mask));

  if (transport == BT_TRANSPORT_LE) {
    btm_ble_init_pseudo_addr(p_dev_rec, bd_addr);
    // The old LE state is dropped before SMP starts, so that nothing of it can be taken for a
    // result of the new pairing.
    p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_LE_AUTHENTICATED | BTM_SEC_FLAG_LE_ENCRYPTED |
                              BTM_SEC_FLAG_LE_LINK_KEY_KNOWN | BTM_SEC_FLAG_LE_LINK_KEY_AUTHED);
    const UINT8 smp_status = SMP_Pair(bd_addr);
    if (smp_status == SMP_STARTED) {
      btm_cb.pairing_flags |= BTM_PAIRF_LE;
      // BTM_SecBondCancel accepts an LE cancel only in this state, and the pairing flag set just
      // before is what sends it down the LE path.
      p_dev_rec->sec_state = BTM_SEC_ST_AUTHENTICATING;
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      return BTM_CMD_STARTED;
    }
    // SMP is occupied with another device. The pairing state was not moved, so the snapshot, the
    // address and the flags can be put back as they were, and the PIN taken for this bonding is
    // wiped.
    if (smp_status == SMP_BUSY) {
      memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
      btm_cb.pin_code_len = 0;
      *p_dev_rec = rec_before;
      bdcpy(btm_cb.pairing_bda, pairing_bda_before);
      btm_cb.pairing_flags = pairing_flags_before;
      return BTM_NO_RESOURCES;
    }
    btm_cb.pairing_flags = 0;
    return BTM_NO_RESOURCES;
  }

  // Clears bits 1, 2, 4, 5 and 6 of the low byte, the BR/EDR half, so the device starts the
  // bonding without its former link and key state. The high byte keeps the LE state: 0x12FF
  // becomes 0x1289.
  p_dev_rec->sec_flags &= 0xFF89;
  BTM_TRACE_DEBUG("after update sec_flags=0x%x", p_dev_rec->sec_flags);
  // For a keyboard on a controller without simple pairing the PIN type is switched to fixed for
  // this bonding. The flag makes btm_restore_mode write the configured type back when the pairing
  // ends.
  if (!btm_local_ssp() && btm_is_keyboard(p_dev_rec->dev_class) &&
      btm_cb.cfg.pin_type != HCI_PIN_TYPE_FIXED) {
    btm_cb.pin_type_changed = TRUE;
    btsnd_hcic_write_pin_type(HCI_PIN_TYPE_FIXED);
  }
  BTM_TRACE_EVENT("BTM_SecBond: Local device supports SSP=%d", btm_local_ssp());
  for (int i = 0; i <= 2; i++) {
    UINT8 *f = p_dev_rec->features[i];
    BTM_TRACE_EVENT("  remote_features page[%1d] = %02x-%02x-%02x-%02x", i, f[0], f[1], f[2], f[3]);
    BTM_TRACE_EVENT("                              %02x-%02x-%02x-%02x", f[4], f[5], f[6], f[7]);
  }
  BTM_TRACE_EVENT("BTM_SecBond: Remote sm4: 0x%x  HCI Handle: 0x%04x", p_dev_rec->sm4,
                  p_dev_rec->hci_handle);
  // The name is treated as unknown again, so that it is read afresh and the user sees the current
  // one.
  p_dev_rec->sec_flags &= ~BTM_SEC_NAME_KNOWN;

  if (p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE) {
    // On a live link the bonding is an authentication. The state is set before the command and
    // undone if it cannot be sent; the flags and the address are then reset by hand because the
    // pairing state was never moved from idle.
    p_dev_rec->sec_state = BTM_SEC_ST_AUTHENTICATING;
    if (!btsnd_hcic_auth_request(p_dev_rec->hci_handle)) {
      p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
      btm_cb.pairing_flags = 0;
      memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
      return BTM_NO_RESOURCES;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    l2cu_update_lcb_4_bonding(bd_addr, TRUE);
    return BTM_CMD_STARTED;
  }

  BTM_TRACE_DEBUG("sec mode: %d sm4:x%x", btm_cb.security_mode, p_dev_rec->sm4);
  // Either side lacking simple pairing means a PIN, and it is collected before the connection is
  // made, so that the controller's request can be answered at once.
  if (!btm_local_ssp() || BTM_SEC_IS_SM4_LEGACY(p_dev_rec->sm4)) {
    btm_sec_ask_legacy_pin(p_dev_rec, trusted_mask);
    return BTM_CMD_STARTED;
  }
  if (btm_sec_mode4() && BTM_SEC_IS_SM4_UNKNOWN(p_dev_rec->sm4)) {
    // The peer's support is not known yet. Reading the name gives the controller a chance to
    // report the host's features with it, and btm_sec_rmt_name_request_complete then chooses the
    // way on. When a connection from this peer is already coming up, its own events will tell, so
    // the bonding waits for them.
    if (!(p_dev_rec->sm4 & BTM_SM4_ST_CONN_PEND)) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
      BTM_ReadRemoteDeviceName(bd_addr, NULL, BT_TRANSPORT_BR_EDR);
    } else {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    }
    BTM_TRACE_DEBUG("State:%s sm4: 0x%x sec_state:%d", btm_pair_state_descr(btm_cb.pairing_state),
                    p_dev_rec->sm4, p_dev_rec->sec_state);
    return BTM_CMD_STARTED;
  }
  tBTM_STATUS status = btm_sec_dd_create_conn(p_dev_rec);
  if (status != BTM_CMD_STARTED)
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  return status;
}

tBTM_STATUS BTM_SecBondByTransport(BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, UINT8 *p_pin,
                                   UINT32 trusted_mask[]) {
  UINT8 dev_type = 0, addr_type = 0;
  BTM_ReadDevInfo(bd_addr, &dev_type, &addr_type);
  // The requested transport must be one the device is known to support; otherwise nothing is
  // changed. BTM_SecBond has no such test, as it chooses the transport itself.
  if ((transport == BT_TRANSPORT_BR_EDR && !(dev_type & BT_DEVICE_TYPE_BREDR)) ||
      (transport == BT_TRANSPORT_LE && !(dev_type & BT_DEVICE_TYPE_BLE)))
    return BTM_ILLEGAL_ACTION;
  return btm_sec_bond_by_transport(bd_addr, transport, pin_len, p_pin, trusted_mask);
}

tBTM_STATUS BTM_SecBond(BD_ADDR bd_addr, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]) {
  UINT8 transport = BTM_UseLeLink(bd_addr) ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  return btm_sec_bond_by_transport(bd_addr, transport, pin_len, p_pin, trusted_mask);
}

/* Ends a bonding that is being cancelled. */
static void btm_sec_bond_cancel_complete(void) {
  // Acts in three cases: the link was made for the bonding, the local PIN is still awaited, or a
  // name read is being cancelled. In any other case it does nothing, and a caller that needs the
  // pairing ended looks at the state afterwards.
  if ((btm_cb.pairing_flags & BTM_PAIRF_DISC_AFTER) ||
      (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN &&
       (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)) ||
      (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME &&
       (btm_cb.pairing_flags & BTM_PAIRF_CANCELLING))) {
    // The device is looked up before the state goes idle, because that resets pairing_bda.
    // Dropping its requirement keeps the cancelled bonding from being carried on by a later event.
    tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(btm_cb.pairing_bda);
    if (p_dev_rec)
      p_dev_rec->security_required = BTM_SEC_NONE;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (btm_cb.api.p_bond_cancel_cmpl_callback)
      (*btm_cb.api.p_bond_cancel_cmpl_callback)(BTM_SUCCESS);
  }
}

tBTM_STATUS BTM_SecBondCancel(BD_ADDR bd_addr) {
  BTM_TRACE_API("BTM_SecBondCancel()  State: %s flags:0x%x",
                btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL || !btm_is_pairing_bda(bd_addr))
    return BTM_UNKNOWN_ADDR;
  // An LE pairing is run by SMP, so the cancel goes there, and only while the device is being
  // authenticated. The checks below concern BR/EDR alone.
  if (btm_cb.pairing_flags & BTM_PAIRF_LE) {
    if (p_dev_rec->sec_state != BTM_SEC_ST_AUTHENTICATING)
      return BTM_WRONG_MODE;
    BTM_TRACE_DEBUG("Cancel LE pairing");
    return SMP_PairCancel(bd_addr) ? BTM_CMD_STARTED : BTM_WRONG_MODE;
  }
  BTM_TRACE_DEBUG("hci_handle:0x%x sec_state:%d", p_dev_rec->hci_handle, p_dev_rec->sec_state);
  // While the user is typing the PIN of a local bonding there is nothing to undo in the
  // controller, so the bonding ends within this call and BTM_SUCCESS is returned.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN &&
      (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)) {
    btm_sec_bond_cancel_complete();
    return BTM_SUCCESS;
  }
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !(btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD))
    return BTM_WRONG_MODE;
  if (p_dev_rec->hci_handle == BTM_SEC_INVALID_HANDLE) {
    // Without a link the cancel depends on what is under way. A connection being made is cancelled
    // in the controller and ends in btm_create_conn_cancel_complete. A name read is cancelled and
    // the flag tells its completion to end the bonding. Nothing else can be cancelled here.
    if (!(btm_cb.pairing_flags & BTM_PAIRF_DISC_AFTER)) {
      if (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
        BTM_CancelRemoteDeviceName();
        btm_cb.pairing_flags |= BTM_PAIRF_CANCELLING;
        return BTM_CMD_STARTED;
      }
      return BTM_NOT_AUTHORIZED;
    }
    return btsnd_hcic_create_conn_cancel(bd_addr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  if (p_dev_rec->sec_state == BTM_SEC_ST_DISCONNECTING ||
      p_dev_rec->sec_state == BTM_SEC_ST_DISCONNECTING_BOTH)
    return BTM_CMD_STARTED;
  // The link existed before the bonding and may carry other channels, so it is not dropped. It
  // merely loses its bonding mark, and the caller learns that the cancel was not carried out.
  if (!(btm_cb.pairing_flags & BTM_PAIRF_DISC_AFTER)) {
    l2cu_update_lcb_4_bonding(bd_addr, FALSE);
    return BTM_NOT_AUTHORIZED;
  }
  return btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_PEER_USER, p_dev_rec->hci_handle);
}

void btm_create_conn_cancel_complete(UINT8 *p) {
  UINT8 status = p[0];
  BTM_TRACE_EVENT("btm_create_conn_cancel_complete(): in State: %s  status:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), status);
  // The controller did not cancel, for example because the connection had already been made. The
  // application is told that the cancel failed, and the pairing itself is left running.
  if (status != HCI_SUCCESS) {
    if (btm_cb.api.p_bond_cancel_cmpl_callback)
      (*btm_cb.api.p_bond_cancel_cmpl_callback)(BTM_ERR_PROCESSING);
    return;
  }
  btm_sec_bond_cancel_complete();
}

/* Connects to a device whose incoming connection was rejected for a bonding. */
static void btm_sec_connect_after_reject_timeout(TIMER_LIST_ENT *p_tle) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_cb.p_collided_dev_rec;
  BTM_TRACE_EVENT("btm_sec_connect_after_reject_timeout()");
  btm_cb.sec_collision_tle.param = 0;
  // Cleared before the connection is started, so the shared pointer is free again and a late
  // expiry finds no device.
  btm_cb.p_collided_dev_rec = NULL;
  if (p_dev_rec == NULL)
    return;
  if (btm_sec_dd_create_conn(p_dev_rec) != BTM_CMD_STARTED) {
    BTM_TRACE_WARNING(
        "Security Manager: btm_sec_connect_after_reject_timeout: failed to start "
        "connection");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    btm_call_auth_complete(p_dev_rec, HCI_ERR_MEMORY_FULL);
  }
}

static void btm_sec_start_connect_after_reject(tBTM_SEC_DEV_REC *p_dev_rec) {
  btm_cb.p_collided_dev_rec = p_dev_rec;
  btm_cb.sec_collision_tle.param = (uintptr_t)btm_sec_connect_after_reject_timeout;
  // Started with a timeout of 0 so that the new connection is made from the timer and not from
  // inside the event that reported the old one's end.
  btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, 0);
}

/* ---- Legacy PIN pairing ---- */

void btm_sec_pin_code_request(UINT8 *p_bda) {
  BTM_TRACE_EVENT("btm_sec_pin_code_request()  State: %s, BDA:%04x%08x",
                  btm_pair_state_descr(btm_cb.pairing_state), (p_bda[0] << 8) + p_bda[1],
                  (p_bda[2] << 24) + (p_bda[3] << 16) + (p_bda[4] << 8) + p_bda[5]);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    // A second PIN request from the same peer after an answer begins a new round. The state is
    // written directly here: btm_sec_change_pairing_state would wipe the PIN, the flags and the
    // address and would serve the waiting requests in the middle of a pairing.
    if (btm_is_pairing_bda(p_bda) && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
      btm_cb.pairing_state = BTM_PAIR_STATE_IDLE;
    } else if (!btm_is_pairing_bda(p_bda) || btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_PIN_REQ) {
      BTM_TRACE_WARNING("btm_sec_pin_code_request() rejected - state: %s",
                        btm_pair_state_descr(btm_cb.pairing_state));
      btsnd_hcic_pin_code_neg_reply(p_bda);
      return;
    }
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(p_bda);
  if (p_dev_rec == NULL) {
    btsnd_hcic_pin_code_neg_reply(p_bda);
    return;
  }
  // A peer whose controller asks for a PIN is using legacy pairing. The assignment also drops
  // pending bits such as the one for a connection coming up.
  p_dev_rec->sm4 = BTM_SM4_ST_KNOWN;
  // No local bonding is waiting, so the peer is taken as the one who started. Its trust is
  // cleared: permissions given to an earlier pairing must not pass to a new one.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    memcpy(btm_cb.pairing_bda, p_bda, BD_ADDR_LEN);
    btm_cb.pairing_flags = BTM_PAIRF_PEER_DD;
    p_dev_rec->trusted_mask[0] = p_dev_rec->trusted_mask[1] = 0;
  }
  // A fixed PIN answers for the user, so neither the name nor a prompt is needed. It is not used
  // while pairing is disabled; that case is refused further down.
  if (!btm_cb.pairing_disabled && btm_cb.cfg.pin_type == HCI_PIN_TYPE_FIXED) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request fixed pin replying");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btsnd_hcic_pin_code_req_reply(p_bda, btm_cb.cfg.pin_code_len, btm_cb.cfg.pin_code);
    return;
  }
  static const DEV_CLASS no_class = {0, 0, 0};
  // The class from the connection request is fresher than the record's, and the keyboard test
  // below depends on it. An all-zero class says nothing and does not replace what is known.
  if (memcmp(p_bda, btm_cb.connecting_bda, BD_ADDR_LEN) == 0 &&
      memcmp(btm_cb.connecting_dc, no_class, DEV_CLASS_LEN) != 0)
    memcpy(p_dev_rec->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
  // The PIN given with the bonding request is used for one answer and then erased. If the
  // controller asks again, the user is prompted instead of the same PIN being tried once more.
  if (btm_cb.pin_code_len != 0) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request bonding sending reply");
    btsnd_hcic_pin_code_req_reply(p_bda, btm_cb.pin_code_len, btm_cb.pin_code);
    btm_cb.pin_code_len = 0;
    memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    return;
  }
  // A keyboard that starts a pairing by itself is refused: neither a local bonding nor an outgoing
  // request from this side stands behind it.
  BOOLEAN foreign_keyboard = btm_is_keyboard(p_dev_rec->dev_class) &&
                             !(btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) &&
                             !p_dev_rec->is_originator;
  if (btm_cb.pairing_disabled || btm_cb.api.p_pin_callback == NULL || foreign_keyboard) {
    BTM_TRACE_WARNING(
        "btm_sec_pin_code_request(): Pairing disabled:%d; PIN callback:%x, Dev "
        "Rec:%x!",
        btm_cb.pairing_disabled, (unsigned)(uintptr_t)btm_cb.api.p_pin_callback,
        (unsigned)(uintptr_t)p_dev_rec);
    btsnd_hcic_pin_code_neg_reply(p_bda);
    return;
  }
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  // Kept so that the device class is at hand for this address if the record has to be filled again
  // while the user is being asked.
  memcpy(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN);
  memcpy(btm_cb.connecting_dc, p_dev_rec->dev_class, DEV_CLASS_LEN);
  if (p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request going for callback");
  } else {
    BTM_TRACE_EVENT("btm_sec_pin_code_request going for remote name");
    // The prompt should show the peer's name, so it waits for the name.
    // btm_sec_rmt_name_request_complete finds the pairing in the local-PIN state and calls the PIN
    // callback then.
    if (btsnd_hcic_rmt_name_req(p_bda, HCI_PAGE_SCAN_REP_MODE_R1, 0, 0))
      return;
    // The name read could not be sent, and without its completion the user would never be asked. A
    // placeholder name lets the prompt go out now.
    p_dev_rec->sec_flags |= BTM_SEC_NAME_KNOWN;
    p_dev_rec->sec_bd_name[0] = 'f';
    p_dev_rec->sec_bd_name[1] = '0';
    p_dev_rec->sec_bd_name[2] = 0;
    BTM_TRACE_ERROR("can not send rmt_name_req?? fake a name and call callback");
  }
  btm_cb.pairing_flags |= BTM_PAIRF_PIN_ASKED;
  (*btm_cb.api.p_pin_callback)(p_bda, p_dev_rec->dev_class, p_dev_rec->sec_bd_name);
}

void BTM_PINCodeReply(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *p_pin,
                      UINT32 trusted_mask[]) {
  BTM_TRACE_API("BTM_PINCodeReply(): PairState: %s   PairFlags: 0x%02x  PinLen:%d  Result:%d",
                btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags, pin_len, res);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    BTM_TRACE_WARNING("BTM_PINCodeReply() - Wrong State: %d", btm_cb.pairing_state);
    return;
  }
  if (!btm_is_pairing_bda(bd_addr)) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - Wrong BD Addr");
    return;
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - no dev CB");
    return;
  }
  // A refusal, a missing PIN and a length outside 1 to PIN_CODE_LEN all count as "no". Whether the
  // controller has to be told depends on whether it asked at all, which the test below finds out.
  if (res != BTM_SUCCESS || p_pin == NULL || pin_len < 1 || pin_len > PIN_CODE_LEN) {
    if ((btm_cb.pairing_flags & BTM_PAIRF_PEER_DD) ||
        btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR) != NULL) {
      /* The controller asked for the PIN on the link: it gets its answer, and the
       * authentication's end ends the pairing. */
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      p_dev_rec->acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
      btsnd_hcic_pin_code_neg_reply(bd_addr);
    } else {
      /* A local bonding refused before its link exists ends here; the application that asked
       * for it learns so. */
      p_dev_rec->security_required = BTM_SEC_NONE;
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_call_auth_complete(p_dev_rec, HCI_ERR_HOST_REJECT_SECURITY);
    }
    return;
  }
  // Trust is taken over only with an accepted PIN. A refusal has left the function above and
  // changes nothing.
  if (trusted_mask)
    memcpy(p_dev_rec->trusted_mask, trusted_mask, sizeof(p_dev_rec->trusted_mask));

  BOOLEAN link_up = btm_bda_to_acl(bd_addr, BT_TRANSPORT_BR_EDR) != NULL;
  // Either the peer started the pairing or the link is there: the controller is waiting for the
  // PIN and gets it directly. The state moves first, so that an event following the reply finds
  // the pairing waiting for its end.
  if (!(btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) || link_up) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    p_dev_rec->acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_pin_code_req_reply(bd_addr, pin_len, p_pin);
    return;
  }

  /* A local bonding without a link: the controller authenticates while the link is made. */
  if (p_pin != btm_cb.pin_code) {
    memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
    memcpy(btm_cb.pin_code, p_pin, pin_len);
  }
  // Kept for the controller's own PIN request once the link is up: btm_sec_pin_code_request finds
  // the length non-zero and answers without asking the user again.
  btm_cb.pin_code_len = pin_len;
  // Authentication is switched on in the controller for the time of the connection. The flag makes
  // btm_restore_mode put the setting back when the pairing ends.
  btm_cb.security_mode_changed = TRUE;
  btsnd_hcic_write_auth_enable(TRUE);
  p_dev_rec->acl_disc_reason = 0xFF;
  // A new connection is started only if none is in progress. After a rejected incoming connection
  // its completion event has to come first, and an incoming link that is coming up will bring the
  // PIN request itself. In both cases the pairing waits in the one state in which
  // btm_sec_pin_code_request accepts a request for a running bonding.
  if (btm_cb.pairing_flags & BTM_PAIRF_CONN_REJECTED) {
    BTM_TRACE_WARNING(
        "BTM_PINCodeReply(): waiting HCI_Connection_Complete after rejected "
        "incoming connection");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else if (p_dev_rec->sm4 & BTM_SM4_ST_CONN_PEND) {
    BTM_TRACE_WARNING(
        "BTM_PINCodeReply(): link is connecting so wait pin code request from "
        "peer");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else if (btm_sec_dd_create_conn(p_dev_rec) != BTM_CMD_STARTED) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    btm_call_auth_complete(p_dev_rec, HCI_ERR_AUTH_FAILURE);
  }
}

/* ---- Remote names ---- */

void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status) {
  BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete");
  /* Without the peer's address no read is known to have ended: a record waiting for its own
   * name is never ended for another's. */
  if (p_bd_addr == NULL)
    return;
  if (btm_bda_to_acl(p_bd_addr, BT_TRANSPORT_BR_EDR) == NULL)
    btm_acl_resubmit_page();

  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_bd_addr);
  // Lets the code below treat a missing name as an empty string in traces, callbacks and the copy.
  if (p_bd_name == NULL)
    p_bd_name = (UINT8 *)"";

  // The listeners may have asked for the name of a device that has no record, so they are told all
  // the same, with an empty name and a zero class.
  if (p_dev_rec == NULL) {
    BTM_TRACE_EVENT("Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d",
                    btm_pair_state_descr(btm_cb.pairing_state), p_bd_name, status);
    DEV_CLASS dev_class = {0, 0, 0};
    UINT8 empty[1] = {0};
    for (int i = 0; i < BTM_SEC_MAX_RMT_NAME_CALLBACKS; i++)
      if (btm_cb.p_rmt_name_callback[i])
        (*btm_cb.p_rmt_name_callback[i])(p_bd_addr, dev_class, empty);
    return;
  }

  BTM_TRACE_EVENT(
      "Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d "
      "State:%d  p_dev_rec: 0x%08x ",
      btm_pair_state_descr(btm_cb.pairing_state), p_bd_name, status, p_dev_rec->sec_state,
      (unsigned)(uintptr_t)p_dev_rec);
  // The state is reset before the listeners are called, and the end of the function still has to
  // know whether this read was a step of the device's own procedure.
  UINT8 old_sec_state = p_dev_rec->sec_state;
  if (status == HCI_SUCCESS) {
    // A longer name is cut to BTM_SEC_MAX_BD_NAME_LEN bytes. strnlen also bounds the read when the
    // name fills its field without a terminator.
    size_t len = strnlen((const char *)p_bd_name, BTM_SEC_MAX_BD_NAME_LEN);
    memcpy(p_dev_rec->sec_bd_name, p_bd_name, len);
    p_dev_rec->sec_bd_name[len] = 0;
    p_dev_rec->sec_flags |= BTM_SEC_NAME_KNOWN;
    BTM_TRACE_EVENT("setting BTM_SEC_NAME_KNOWN sec_flags:0x%x", p_dev_rec->sec_flags);
  } else {
    p_dev_rec->sec_bd_name[0] = 0;
  }
  // Done before the listeners run, so that a request they make for this device does not find a
  // name step still running.
  if (p_dev_rec->sec_state == BTM_SEC_ST_GETTING_NAME)
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  for (int i = 0; i < BTM_SEC_MAX_RMT_NAME_CALLBACKS; i++)
    if (btm_cb.p_rmt_name_callback[i])
      (*btm_cb.p_rmt_name_callback[i])(p_bd_addr, p_dev_rec->dev_class, p_dev_rec->sec_bd_name);

  BOOLEAN is_pairing_dev = btm_is_pairing_bda(p_dev_rec->bd_addr);
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && is_pairing_dev) {
    BTM_TRACE_EVENT(
        "btm_sec_rmt_name_request_complete() delayed pin now being requested "
        "flags:0x%x, (p_pin_callback=0x%p)",
        btm_cb.pairing_flags, (void *)btm_cb.api.p_pin_callback);
    // btm_sec_pin_code_request held the prompt back until the name was there. It is not repeated
    // if the user has already been asked, and a local bonding has its own prompt in
    // btm_sec_ask_legacy_pin.
    if (!(btm_cb.pairing_flags & (BTM_PAIRF_PIN_ASKED | BTM_PAIRF_LOCAL_DD)) &&
        btm_cb.api.p_pin_callback) {
      BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete() calling pin_callback");
      btm_cb.pairing_flags |= BTM_PAIRF_PIN_ASKED;
      (*btm_cb.api.p_pin_callback)(p_dev_rec->bd_addr, p_dev_rec->dev_class, p_bd_name);
    }
    // The state does not change, but the call restarts the timer, so the user gets the full time
    // from the moment of the prompt.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    return;
  }

  if (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
    // The bonding is waiting for its peer's name and this was another device's. The read is
    // started again for the right address.
    if (!is_pairing_dev) {
      BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: wrong BDA, retry with pairing BDA");
      BTM_ReadRemoteDeviceName(btm_cb.pairing_bda, NULL, BT_TRANSPORT_BR_EDR);
      return;
    }
    if (btm_cb.pairing_flags & BTM_PAIRF_CANCELLING) {
      btm_sec_bond_cancel_complete();
      return;
    }
    BTM_TRACE_EVENT(
        "btm_sec_rmt_name_request_complete() continue bonding sm4: 0x%04x, "
        "status:0x%x",
        p_dev_rec->sm4, status);
    // The peer could not be reached for its name, so a connection would hardly do better. The
    // bonding ends, and the application gets the HCI status of the read.
    if (status != HCI_SUCCESS) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_call_auth_complete(p_dev_rec, status);
      return;
    }
    /* A controller that gave no host-features notification with the name has not said
     * whether the peer's host supports simple pairing. Taking it for a legacy peer would ask
     * the user for a PIN that a simple-pairing peer never uses: the bonding connection is made
     * instead, the link's feature read tells the peer's support, and the controller asks for
     * what the two sides do (IO capabilities, or a PIN). */
    if (BTM_SEC_IS_SM4_UNKNOWN(p_dev_rec->sm4))
      BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete  IS_SM4_UNKNOWN Flags:0x%04x",
                      btm_cb.pairing_flags);
    // A legacy peer needs a PIN before the connection. Passing the record's own trust mask makes
    // the reply copy the mask onto itself if the PIN is already at hand, so the trust stays as it
    // is.
    if (BTM_SEC_IS_SM4_LEGACY(p_dev_rec->sm4)) {
      btm_sec_ask_legacy_pin(p_dev_rec, p_dev_rec->trusted_mask);
      return;
    }
    // The peer's own connection attempt was rejected, and the controller has still to report its
    // end. btm_sec_connected starts the bonding connection after that.
    if (btm_cb.pairing_flags & BTM_PAIRF_CONN_REJECTED) {
      BTM_TRACE_WARNING(
          "btm_sec_rmt_name_request_complete: waiting HCI_Connection_Complete "
          "after rejecting connection");
      return;
    }
    if (btm_sec_dd_create_conn(p_dev_rec) != BTM_CMD_STARTED) {
      BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: failed to start connection");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_call_auth_complete(p_dev_rec, HCI_ERR_MEMORY_FULL);
    }
    return;
  }

  // btm_sec_link_key_notification had a new key but no name to hand over with it. If the link is
  // not recorded yet, the key keeps waiting and btm_sec_connected delivers it.
  if (p_dev_rec->link_key_not_sent) {
    if (p_dev_rec->hci_handle == BTM_SEC_INVALID_HANDLE)
      return;
    p_dev_rec->link_key_not_sent = FALSE;
    btm_send_link_key_notif(p_dev_rec);
    if (!(p_dev_rec->security_required & BTM_SEC_LVL_OUT_AUTHENTICATE))
      btm_call_auth_complete(p_dev_rec, HCI_SUCCESS);
  }
  // The local bonding has succeeded and the name was the last thing missing. The link is left to
  // the post-bond timer, and the procedure must not go on to authenticate it again.
  if (is_pairing_dev && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) &&
      (p_dev_rec->sec_flags & BTM_SEC_FLAG_AUTHENTICATED)) {
    BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete (none/ce)");
    p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(p_dev_rec->hci_handle);
    return;
  }
  // The name was read for someone else, so the device's procedure is not touched. Going on here
  // could report a request whose own step is still running.
  if (old_sec_state != BTM_SEC_ST_GETTING_NAME)
    return;
  if (status != HCI_SUCCESS) {
    btm_sec_report_and_check(p_dev_rec, BTM_ERR_PROCESSING);
    return;
  }
  // The procedure may not continue before the peer's features are known, since they decide whether
  // encryption is demanded.
  if (p_dev_rec->sm4 & BTM_SM4_ST_REQ_PEND) {
    BTM_TRACE_EVENT("waiting for remote features!!");
    return;
  }
  tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
  if (rc != BTM_CMD_STARTED)
    btm_sec_report_and_check(p_dev_rec, rc);
}

/* ---- The pairing timer ---- */

static void btm_sec_pairing_timeout(TIMER_LIST_ENT *p_tle) {
  // Ends or moves on a pairing whose current step took too long. A local bonding that dies here
  // has its failure reported after the state is idle, so the application may start another from
  // its callback.
  p_tle->param = 0;
  BTM_TRACE_EVENT("btm_sec_pairing_timeout()  State: %s   Flags: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
  BD_ADDR bda;
  // A copy is needed because going idle resets pairing_bda, while the address is used in replies
  // and reports after that.
  memcpy(bda, btm_cb.pairing_bda, BD_ADDR_LEN);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  /* A local bonding that the timer ends is reported as failed, so that whoever asked for it
   * learns it is over. */
  BOOLEAN report_local_bond = (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) && p_dev_rec != NULL;
  /* Every expiry ends the pairing, or answers what it waited for and waits, under the timer
   * again, for the pairing's end: no state outlives its timer. */
  switch (btm_cb.pairing_state) {
    // btm_sec_bond_cancel_complete ends the bonding if the link was made for it, and tells the
    // application through the cancel callback. The state shows whether it did.
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      btm_sec_bond_cancel_complete();
      if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
        /* A bonding on a live link whose peer never asked for a PIN. */
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        if (report_local_bond)
          btm_call_auth_complete(p_dev_rec, HCI_ERR_CONNECTION_TOUT);
      }
      break;
    case BTM_PAIR_STATE_WAIT_LOCAL_PIN:
      // The controller is refused its PIN only if it has asked for one. With an early prompt there
      // is no link and so no request to answer. Both cases then end like a missing authentication
      // result.
      if (!(btm_cb.pairing_flags & BTM_PAIRF_PIN_EARLY))
        btsnd_hcic_pin_code_neg_reply(bda);
      [[fallthrough]];
    case BTM_PAIR_STATE_WAIT_AUTH_COMPLETE:
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      if (p_dev_rec) {
        btm_call_auth_complete(p_dev_rec, HCI_ERR_CONNECTION_TOUT);
      } else if (btm_cb.api.p_auth_complete_callback) {
        DEV_CLASS no_class = {0, 0, 0};
        UINT8 empty[1] = {0};
        (*btm_cb.api.p_auth_complete_callback)(bda, no_class, empty, HCI_ERR_CONNECTION_TOUT);
      }
      break;
    // The controller is still waiting for the user's yes or no. It gets a no, and the failure it
    // then reports ends the pairing in the ordinary way; the restarted timer covers the case that
    // no report comes. The passkey case below works alike.
    case BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM:
      btsnd_hcic_user_conf_reply(bda, FALSE);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      break;
    case BTM_PAIR_STATE_KEY_ENTRY:
      btsnd_hcic_user_passkey_neg_reply(bda);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      break;
    case BTM_PAIR_STATE_WAIT_DISCONNECT:
      if (p_dev_rec == NULL)
        BTM_TRACE_ERROR(
            "btm_sec_pairing_timeout() BTM_PAIR_STATE_WAIT_DISCONNECT unknown BDA: "
            "%08x%04x",
            (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5]);
      else if (p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE)
        btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_AUTH_FAILURE, p_dev_rec->hci_handle);
      /* The wait ends the pairing whatever became of the device meanwhile. */
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      if (report_local_bond)
        btm_call_auth_complete(p_dev_rec, HCI_ERR_AUTH_FAILURE);
      break;
    // Covers the states without a case of their own, such as a name read or an IO capability
    // answer that never came.
    default:
      BTM_TRACE_WARNING("btm_sec_pairing_timeout() not processed state: %s",
                        btm_pair_state_descr(btm_cb.pairing_state));
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      if (report_local_bond)
        btm_call_auth_complete(p_dev_rec, HCI_ERR_CONNECTION_TOUT);
      break;
  }
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_link(handle);
  BTM_TRACE_EVENT("Security Manager: mkey comp status:%d State:%d", status,
                  p_dev_rec ? p_dev_rec->sec_state : 0);
  // The callback is told even when the handle belongs to no known device; the all-0xFF address
  // stands for the missing one.
  if (btm_cb.mkey_cback) {
    BD_ADDR bda;
    memcpy(bda, p_dev_rec ? p_dev_rec->bd_addr : btm_no_bda, BD_ADDR_LEN);
    (*btm_cb.mkey_cback)(bda, status, key_flg);
  }
}

/* ---- Secure Simple Pairing ---- */

/* The device being paired right now (a pairing runs and the address is its). */
static BOOLEAN btm_is_pairing_dev(const BD_ADDR bda) {
  // The test for idle is essential: an address may be left in pairing_bda, or set there ahead,
  // while no pairing runs.
  return btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && btm_is_pairing_bda(bda);
}

void btm_sec_rmt_host_support_feat_evt(UINT8 *p) {
  BD_ADDR bd_addr;
  STREAM_TO_BDADDR(bd_addr, p);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bd_addr);
  if (p_dev_rec == NULL)
    return;
  BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt  sm4: 0x%x  p[0]: 0x%x", p_dev_rec->sm4, p[0]);
  // What is already known is kept; a later notification does not change it.
  if (p_dev_rec->sm4 & BTM_SM4_TRUE)
    return;
  // Starts from "known, no simple pairing" and raises it to full support if the host feature bit
  // is set. The assignment also drops any other bits held in sm4.
  p_dev_rec->sm4 = BTM_SM4_ST_KNOWN;
  if (HCI_SSP_HOST_SUPPORTED(p))
    p_dev_rec->sm4 = BTM_SM4_TRUE;
  BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt sm4: 0x%x features[0]: 0x%x", p_dev_rec->sm4,
                  p[0]);
}

void btm_io_capabilities_req(UINT8 *p) {
  tBTM_SP_IO_REQ evt_data;
  STREAM_TO_BDADDR(evt_data.bd_addr, p);
  evt_data.io_cap = btm_cb.devcb.loc_io_caps;
  evt_data.oob_data = 0;
  // The defaults describe a pairing that nobody asked protection for. The code below raises the
  // demand for a bonding, for the service being opened or for an upgrade, and the application can
  // change it last.
  evt_data.auth_req = BTM_AUTH_SP_NO;
  evt_data.is_orig = TRUE;
  BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s",
                  btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(evt_data.bd_addr);
  if (p_dev_rec == NULL) {
    btsnd_hcic_io_cap_req_neg_reply(evt_data.bd_addr, HCI_ERR_HOST_BUSY_PAIRING);
    return;
  }
  BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s  Flags: 0x%04x  p_cur_service: 0x%08x",
                  btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags,
                  (unsigned)(uintptr_t)p_dev_rec->p_cur_service);
  // The controller asks for IO capabilities only in simple pairing, so the request itself proves
  // that the peer supports it.
  p_dev_rec->sm4 |= BTM_SM4_TRUE;
  UINT8 err_code =
      btm_cb.pairing_disabled ? HCI_ERR_PAIRING_NOT_ALLOWED : HCI_ERR_HOST_BUSY_PAIRING;
  BOOLEAN incoming = FALSE;
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    // btm_io_capabilities_rsp came first, so the peer started this pairing. If it also asked for a
    // dedicated bonding, the answer asks for one in return, with MITM protection.
    if (btm_cb.pairing_state == BTM_PAIR_STATE_INCOMING_SSP &&
        btm_is_pairing_bda(evt_data.bd_addr)) {
      if (btm_cb.pairing_flags & BTM_PAIRF_PEER_DD)
        evt_data.auth_req = BTM_AUTH_DD_BOND | BTM_AUTH_SP_YES;
      if (btm_cb.pairing_disabled) {
        btsnd_hcic_io_cap_req_neg_reply(evt_data.bd_addr, HCI_ERR_PAIRING_NOT_ALLOWED);
        return;
      }
      evt_data.is_orig = FALSE;
      incoming = TRUE;
    } else if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_PIN_REQ ||
               !btm_is_pairing_bda(evt_data.bd_addr)) {
      // Another pairing is running, or this one is at a step where the request does not belong.
      // One pairing is handled at a time, so this one is refused and the running one is not
      // disturbed.
      btsnd_hcic_io_cap_req_neg_reply(evt_data.bd_addr, err_code);
      return;
    } else {
      evt_data.auth_req = BTM_AUTH_DD_BOND | BTM_AUTH_SP_YES;
    }
  }
  if (!incoming) {
    if (btm_cb.pairing_disabled) {
      btsnd_hcic_io_cap_req_neg_reply(evt_data.bd_addr, HCI_ERR_PAIRING_NOT_ALLOWED);
      return;
    }
    evt_data.is_orig = TRUE;
    // No bonding was asked for: the pairing happens because a service wants authentication.
    // Whether MITM protection is requested then follows from that service's outgoing demand.
    if (!(btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) && p_dev_rec->p_cur_service &&
        (p_dev_rec->p_cur_service->security_flags & BTM_SEC_LVL_OUT_AUTHENTICATE))
      evt_data.auth_req = (p_dev_rec->p_cur_service->security_flags & BTM_SEC_LVL_OUT_MITM)
                              ? BTM_AUTH_SP_YES
                              : BTM_AUTH_SP_NO;
  }
  l2c_pin_code_request(evt_data.bd_addr);
  // Set before the state change, which passes the address on to L2CAP when the pairing starts from
  // idle.
  memcpy(btm_cb.pairing_bda, evt_data.bd_addr, BD_ADDR_LEN);
  if (memcmp(evt_data.bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN) == 0)
    memcpy(p_dev_rec->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);

  // The upgrade was agreed with the application in btm_sec_check_upgrade, so it is not asked
  // again: MITM protection with general bonding is requested, and the mark is used up.
  if (p_dev_rec->sm4 & BTM_SM4_ST_UPGRADE) {
    p_dev_rec->sm4 &= ~BTM_SM4_ST_UPGRADE;
    evt_data.auth_req = BTM_AUTH_GEN_BOND | BTM_AUTH_SP_YES;
  } else if (btm_cb.api.p_sp_callback &&
             (*btm_cb.api.p_sp_callback)(BTM_SP_IO_REQ_EVT, (tBTM_SP_EVT_DATA *)&evt_data) !=
                 BTM_SUCCESS) {
    return; /* no answer: the pairing runs into its timer */
  }
  // A local bonding always asks for dedicated bonding. Of the application's answer just the MITM
  // choice is kept, whatever kind of bonding it named.
  if (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)
    evt_data.auth_req = (UINT8)((evt_data.auth_req & BTM_AUTH_YN_BIT) | BTM_AUTH_DD_BOND);
  // Remembered for btm_proc_sp_req_evt, which works out from both sides' capabilities and demands
  // whether the user has to compare numbers.
  btm_cb.devcb.loc_io_caps = evt_data.io_cap;
  btm_cb.devcb.loc_auth_req = evt_data.auth_req;
  BTM_TRACE_EVENT("btm_io_capabilities_req: State: %s  IO_CAP:%d oob_data:%d auth_req:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), evt_data.io_cap, evt_data.oob_data,
                  evt_data.auth_req);
  btsnd_hcic_io_cap_req_reply(evt_data.bd_addr, evt_data.io_cap, evt_data.oob_data,
                              evt_data.auth_req);
}

void btm_io_capabilities_rsp(UINT8 *p) {
  tBTM_SP_IO_RSP evt_data;
  STREAM_TO_BDADDR(evt_data.bd_addr, p);
  STREAM_TO_UINT8(evt_data.io_cap, p);
  STREAM_TO_UINT8(evt_data.oob_data, p);
  STREAM_TO_UINT8(evt_data.auth_req, p);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(evt_data.bd_addr);
  if (p_dev_rec == NULL)
    return;
  // The peer's answer arriving while nothing runs means that the peer started the pairing. It
  // becomes the current pairing, the trust of any earlier one is cleared, and the inquiry is
  // stopped. The address is set before the state change, which uses it.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    memcpy(btm_cb.pairing_bda, evt_data.bd_addr, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP);
    p_dev_rec->trusted_mask[0] = p_dev_rec->trusted_mask[1] = 0;
    btm_inq_stop_on_ssp();
  }
  l2c_pin_code_request(evt_data.bd_addr);
  if (memcmp(evt_data.bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN) == 0)
    memcpy(p_dev_rec->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
  // The peer's wish for a dedicated bonding is kept for btm_io_capabilities_req, which comes next
  // and answers in kind.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_INCOMING_SSP && btm_is_pairing_bda(evt_data.bd_addr) &&
      (evt_data.auth_req & BTM_AUTH_DD_BOND))
    btm_cb.pairing_flags |= BTM_PAIRF_PEER_DD;
  p_dev_rec->rmt_io_caps = evt_data.io_cap;
  p_dev_rec->rmt_auth_req = evt_data.auth_req;
  if (btm_cb.api.p_sp_callback)
    (*btm_cb.api.p_sp_callback)(BTM_SP_IO_RSP_EVT, (tBTM_SP_EVT_DATA *)&evt_data);
}

static void btm_sp_fill_common(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 *bd_addr, UINT8 *dev_class,
                               UINT8 *bd_name) {
  memcpy(bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN);
  memcpy(dev_class, p_dev_rec->dev_class, DEV_CLASS_LEN);
  // The pairing events carry a shorter name than the record does. It is cut to
  // BTM_SEC_MAX_SP_NAME_LEN and closed with a terminator at that place.
  size_t len = strnlen((const char *)p_dev_rec->sec_bd_name, BTM_SEC_MAX_SP_NAME_LEN);
  memcpy(bd_name, p_dev_rec->sec_bd_name, len);
  bd_name[len] = 0;
}

void btm_proc_sp_req_evt(UINT8 event, UINT8 *p) {
  BD_ADDR p_bda;
  STREAM_TO_BDADDR(p_bda, p);
  BTM_TRACE_EVENT("btm_proc_sp_req_evt() BDA: %08x%04x event: 0x%x, State: %s",
                  (p_bda[0] << 24) + (p_bda[1] << 16) + (p_bda[2] << 8) + p_bda[3],
                  (p_bda[4] << 8) + p_bda[5], event, btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_bda);
  // The event does not belong to the running pairing. A confirmation or a passkey request is
  // refused, because the controller waits for an answer. A passkey notification has none, so the
  // link is taken down instead, or marked for that when a local bonding still holds it.
  if (p_dev_rec == NULL || !btm_is_pairing_dev(p_bda)) {
    if (p_dev_rec)
      p_dev_rec->acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    if (event == BTM_SP_CFM_REQ_EVT) {
      btsnd_hcic_user_conf_reply(p_bda, FALSE);
    } else if (event == BTM_SP_KEY_NOTIF_EVT) {
      if (p_dev_rec == NULL || p_dev_rec->hci_handle == BTM_SEC_INVALID_HANDLE)
        return;
      if (btm_find_dev_by_handle(p_dev_rec->hci_handle) == NULL)
        btsnd_hcic_disconnect(p_dev_rec->hci_handle, HCI_ERR_AUTH_FAILURE);
      else if (btm_is_pairing_bda(p_bda) && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD))
        btm_cb.pairing_flags |= BTM_PAIRF_DISC_AFTER;
      else
        btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_AUTH_FAILURE, p_dev_rec->hci_handle);
    } else {
      btsnd_hcic_user_passkey_neg_reply(p_bda);
    }
    return;
  }

  tBTM_SP_EVT_DATA evt_data;
  memset(&evt_data, 0, sizeof(evt_data));
  switch (event) {
    case BTM_SP_CFM_REQ_EVT: {
      tBTM_SP_CFM_REQ *c = &evt_data.cfm_req;
      btm_sp_fill_common(p_dev_rec, c->bd_addr, c->dev_class, c->bd_name);
      // The state is set before the application hears of the request, because BTM_ConfirmReqReply
      // accepts an answer in this state alone and the answer may come from inside the callback.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
      STREAM_TO_UINT32(c->num_val, p);
      // The user has to compare numbers only when both sides can show a number and take a yes or
      // no, and at least one of them asked for MITM protection. If both have that capability but
      // neither asked, the pairing still counts as just-works.
      c->just_works = TRUE;
      if (p_dev_rec->rmt_io_caps == BTM_IO_CAP_IO && btm_cb.devcb.loc_io_caps == BTM_IO_CAP_IO &&
          ((p_dev_rec->rmt_auth_req & BTM_AUTH_SP_YES) ||
           (btm_cb.devcb.loc_auth_req & BTM_AUTH_SP_YES)))
        c->just_works = FALSE;
      BTM_TRACE_DEBUG(
          "btm_proc_sp_req_evt()  just_works:%d, io loc:%d, rmt:%d, auth loc:%d, "
          "rmt:%d",
          c->just_works, btm_cb.devcb.loc_io_caps, p_dev_rec->rmt_io_caps,
          btm_cb.devcb.loc_auth_req, p_dev_rec->rmt_auth_req);
      c->loc_auth_req = btm_cb.devcb.loc_auth_req;
      c->rmt_auth_req = p_dev_rec->rmt_auth_req;
      break;
    }
    case BTM_SP_KEY_NOTIF_EVT: {
      tBTM_SP_KEY_NOTIF *k = &evt_data.key_notif;
      btm_sp_fill_common(p_dev_rec, k->bd_addr, k->dev_class, k->bd_name);
      STREAM_TO_UINT32(k->passkey, p);
      BTM_TRACE_DEBUG("BTM_SP_KEY_NOTIF_EVT:  passkey: <hidden>");
      // The peer types the passkey shown here and this side has nothing to answer, so the pairing
      // goes straight to waiting for its end. BTM_PasskeyReqReply with a failure can still break
      // it off in this state.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      break;
    }
    case BTM_SP_KEY_REQ_EVT: {
      tBTM_SP_KEY_REQ *k = &evt_data.key_req;
      btm_sp_fill_common(p_dev_rec, k->bd_addr, k->dev_class, k->bd_name);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
      break;
    }
    default: {
      tBTM_SP_RMT_OOB *o = &evt_data.rmt_oob;
      btm_sp_fill_common(p_dev_rec, o->bd_addr, o->dev_class, o->bd_name);
      break;
    }
  }

  if (btm_cb.api.p_sp_callback) {
    tBTM_STATUS status = (*btm_cb.api.p_sp_callback)(event, &evt_data);
    // Any result but BTM_NOT_AUTHORIZED means that the application will answer later with its own
    // call. That one result is a refusal and is passed on at once.
    if (status != BTM_NOT_AUTHORIZED)
      return;
    if (event == BTM_SP_CFM_REQ_EVT)
      BTM_ConfirmReqReply(BTM_NOT_AUTHORIZED, p_bda);
    else if (event == BTM_SP_KEY_REQ_EVT)
      BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, p_bda, 0);
    return;
  }
  // Without an application nobody can compare numbers or type a passkey. A just-works pairing is
  // accepted, and anything that needs the user is refused.
  if (event == BTM_SP_CFM_REQ_EVT) {
    tBTM_STATUS status = evt_data.cfm_req.just_works ? BTM_SUCCESS : BTM_ERR_PROCESSING;
    BTM_TRACE_DEBUG("calling BTM_ConfirmReqReply with status: %d", status);
    BTM_ConfirmReqReply(status, p_bda);
  } else if (event == BTM_SP_KEY_REQ_EVT) {
    BTM_PasskeyReqReply(BTM_ERR_PROCESSING, p_bda, 0);
  }
}

void btm_keypress_notif_evt(UINT8 *p) {
  if (btm_cb.api.p_sp_callback == NULL)
    return;
  tBTM_SP_KEYPRESS evt_data;
  STREAM_TO_BDADDR(evt_data.bd_addr, p);
  STREAM_TO_UINT8(evt_data.notif_type, p);
  (*btm_cb.api.p_sp_callback)(BTM_SP_KEYPRESS_EVT, (tBTM_SP_EVT_DATA *)&evt_data);
}

void btm_simple_pair_complete(UINT8 *p) {
  UINT8 hci_status = p[0];
  BD_ADDR bd_addr;
  UINT8 *pp = p + 1;
  STREAM_TO_BDADDR(bd_addr, pp);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_simple_pair_complete() with unknown BDA: %08x%04x",
                    (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                    (bd_addr[4] << 8) + bd_addr[5]);
    return;
  }
  BTM_TRACE_EVENT("btm_simple_pair_complete()  Pair State: %s  Status:%d  sec_state: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), hci_status, p_dev_rec->sec_state);
  tBTM_SP_COMPLT evt_data;
  memset(&evt_data, 0, sizeof(evt_data));
  // Failure is the starting value; success alone replaces it, so every HCI error reaches the
  // application as the same status.
  evt_data.status = BTM_ERR_PROCESSING;
  BOOLEAN disc = FALSE;
  if (hci_status == HCI_SUCCESS) {
    evt_data.status = BTM_SUCCESS;
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED;
  } else if (hci_status == HCI_ERR_PAIRING_NOT_ALLOWED && btm_is_pairing_dev(bd_addr)) {
    /* The device being paired refused: its link is left to it for a moment, then dropped. */
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_DISCONNECT);
    // The state change has just started the timer with its usual length. Starting it again cuts
    // the wait to two seconds, after which btm_sec_pairing_timeout drops the link if the peer has
    // not.
    btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, BTM_SEC_WAIT_DISC_S);
  } else {
    /* The pairing's end follows (the authentication's, or the disconnection's); its timer
     * keeps running so that the pairing ends even when neither comes. */
    if (!btm_is_pairing_dev(bd_addr) || p_dev_rec->sec_state != BTM_SEC_ST_AUTHENTICATING)
      disc = TRUE;
  }
  memcpy(evt_data.bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN);
  memcpy(evt_data.dev_class, p_dev_rec->dev_class, DEV_CLASS_LEN);
  if (btm_cb.api.p_sp_callback)
    (*btm_cb.api.p_sp_callback)(BTM_SP_COMPLT_EVT, (tBTM_SP_EVT_DATA *)&evt_data);
  // The link is dropped after the application has been told, so that it hears of the failed
  // pairing before the disconnection.
  if (disc && p_dev_rec->hci_handle != BTM_SEC_INVALID_HANDLE)
    btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_AUTH_FAILURE, p_dev_rec->hci_handle);
}

void BTM_ConfirmReqReply(tBTM_STATUS res, BD_ADDR bd_addr) {
  BTM_TRACE_EVENT("BTM_ConfirmReqReply() State: %s  Res: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), res);
  // A late or repeated answer, or one for another device, is ignored. The state leaves this value
  // with the first answer, so the controller gets one reply.
  if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM || !btm_is_pairing_bda(bd_addr))
    return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  // Both success values mean yes. The disconnect reason stored with the answer records whether
  // this side refused.
  if (res == BTM_SUCCESS || res == BTM_SUCCESS_NO_SECURITY) {
    if (p_dev_rec)
      p_dev_rec->acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_user_conf_reply(bd_addr, TRUE);
  } else {
    if (p_dev_rec)
      p_dev_rec->acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_conf_reply(bd_addr, FALSE);
  }
}

void BTM_PasskeyReqReply(tBTM_STATUS res, BD_ADDR bd_addr, UINT32 passkey) {
  BTM_TRACE_API("BTM_PasskeyReqReply: State: %s  res:%d",
                btm_pair_state_descr(btm_cb.pairing_state), res);
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !btm_is_pairing_bda(bd_addr))
    return;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  // The passkey is being shown here and the user gives up. No request is open that could be
  // refused, so the connection attempt is cancelled or the link dropped, the key is forgotten and
  // the pairing ends. A success in this state needs no action.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
    if (res == BTM_SUCCESS)
      return;
    if (p_dev_rec) {
      p_dev_rec->acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
      if (p_dev_rec->hci_handle == BTM_SEC_INVALID_HANDLE)
        BTM_SecBondCancel(bd_addr);
      else
        btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_AUTH_FAILURE, p_dev_rec->hci_handle);
      btm_sec_forget_link_key(p_dev_rec);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
    }
  }
  if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY)
    return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  // A passkey has at most six decimal digits, so 999999 passes and 1000000 is answered like a
  // refusal.
  if (res != BTM_SUCCESS || passkey > 999999) {
    if (p_dev_rec)
      p_dev_rec->acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_passkey_neg_reply(bd_addr);
  } else {
    if (p_dev_rec)
      p_dev_rec->acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_user_passkey_reply(bd_addr, passkey);
  }
}

void BTM_SendKeypressNotif(BD_ADDR bd_addr, tBTM_SP_KEY_TYPE type) {
  if (btm_cb.pairing_state == BTM_PAIR_STATE_KEY_ENTRY)
    btsnd_hcic_send_keypress_notif(bd_addr, type);
}

/* ---- Link security events ---- */

static tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 reason,
                                               UINT16 conn_handle) {
  UINT8 old_state = p_dev_rec->sec_state;
  BTM_TRACE_EVENT("btm_sec_send_hci_disconnect:  handle:0x%x, reason=0x%x", conn_handle, reason);
  // Decides which of the device's two links is meant. The second comparison makes BR/EDR win if
  // both fields hold the same value.
  BOOLEAN le = conn_handle == p_dev_rec->ble_hci_handle && conn_handle != p_dev_rec->hci_handle;
  // The state remembers which transports are already being disconnected, so the command goes out
  // once for each. With BTM_SEC_ST_DISCONNECTING and the LE handle it becomes
  // BTM_SEC_ST_DISCONNECTING_BOTH and the LE command is sent; with the BR/EDR handle it is already
  // under way and nothing is sent.
  switch (old_state) {
    case BTM_SEC_ST_DISCONNECTING_LE:
      if (le)
        return BTM_CMD_STARTED;
      p_dev_rec->sec_state = BTM_SEC_ST_DISCONNECTING_BOTH;
      break;
    case BTM_SEC_ST_DISCONNECTING_BOTH:
      return BTM_CMD_STARTED;
    case BTM_SEC_ST_DISCONNECTING:
      if (!le)
        return BTM_CMD_STARTED;
      p_dev_rec->sec_state = BTM_SEC_ST_DISCONNECTING_BOTH;
      break;
    default:
      p_dev_rec->sec_state = le ? BTM_SEC_ST_DISCONNECTING_LE : BTM_SEC_ST_DISCONNECTING;
      break;
  }
  // A pending RS on the BR/EDR link delays the disconnection: the mark is left for whoever ends
  // it, and the caller gets BTM_SUCCESS although the link is still up.
  if (!le && p_dev_rec->rs_disc_pending == BTM_SEC_RS_PENDING) {
    BTM_TRACE_DEBUG(
        "RS in progress - Set DISC Pending flag in btm_sec_send_hci_disconnect to "
        "delay disconnect");
    p_dev_rec->rs_disc_pending = BTM_SEC_DISC_PENDING;
    return BTM_SUCCESS;
  }
  if (!btsnd_hcic_disconnect(conn_handle, reason)) {
    // No command went out, so no event will come to end the disconnecting state. The former state
    // is put back, which lets the next request try again.
    p_dev_rec->sec_state = old_state;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

tBTM_STATUS btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_link(handle);
  // A link without a device record has no state to keep, so the command is sent straight away.
  if (p_dev_rec == NULL)
    return btsnd_hcic_disconnect(handle, reason) ? BTM_SUCCESS : BTM_NO_RESOURCES;
  // The local bonding still needs the link. It is marked to be dropped afterwards, and BTM_BUSY
  // tells the caller that nothing was disconnected now.
  if (btm_is_pairing_dev(p_dev_rec->bd_addr) && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)) {
    btm_cb.pairing_flags |= BTM_PAIRF_DISC_AFTER;
    return BTM_BUSY;
  }
  return btm_sec_send_hci_disconnect(p_dev_rec, reason, handle);
}

void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  if (btm_cb.devcb.state != BTM_DEV_STATE_READY) {
    BTM_TRACE_EVENT("Security Manager: connect request when device not ready");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  if (btm_cb.connect_only_paired) {
    /* Paired means a link key is held: a pairing that failed left none. */
    if (p_dev_rec == NULL || !(p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN)) {
      BTM_TRACE_EVENT("Security Manager: connect request from non-paired device");
      btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
      return;
    }
  } else if (p_dev_rec == NULL &&
             (btm_cb.btm_inq_vars.discoverable_mode & BTM_SEC_BR_DISCOVERABLE_MASK) == 0) {
    BTM_TRACE_EVENT("Security Manager: connect request from not paired device");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // The filter answers TRUE to accept. It is asked after the general rules, so it can refuse more
  // peers but cannot let in one that they reject.
  if (btm_cb.p_conn_filter_cb && !(*btm_cb.p_conn_filter_cb)(bda, dc)) {
    BTM_TRACE_EVENT("Security Manager: connect request did not pass filter");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // Both sides are connecting to each other. The incoming attempt is rejected, and the flag lets
  // btm_sec_connected tell this rejection's completion from a real failure, after which the
  // bonding connects from this side.
  if (btm_is_pairing_dev(bda) && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)) {
    BTM_TRACE_EVENT("Security Manager: reject connect request from bonding device");
    btm_cb.pairing_flags |= BTM_PAIRF_CONN_REJECTED;
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  memcpy(btm_cb.connecting_dc, dc, DEV_CLASS_LEN);
  // The record is marked, or created, only if L2CAP took the connection. While the mark is set, a
  // bonding started meanwhile waits for this connection instead of making its own.
  if (l2c_link_hci_conn_req(bda)) {
    if (p_dev_rec == NULL)
      p_dev_rec = btm_sec_alloc_dev(bda);
    if (p_dev_rec)
      p_dev_rec->sm4 |= BTM_SM4_ST_CONN_PEND;
  }
}

/* Hands a new link key to the application. */
static void btm_send_link_key_notif(tBTM_SEC_DEV_REC *p_dev_rec) {
  if (btm_cb.api.p_link_key_callback)
    (*btm_cb.api.p_link_key_callback)(p_dev_rec->bd_addr, p_dev_rec->dev_class,
                                      p_dev_rec->sec_bd_name, p_dev_rec->link_key,
                                      p_dev_rec->link_key_type);
}

void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  btm_acl_resubmit_page();
  /* A failure naming a peer whose link is up (a second connection refused, a collision) is
   * not that link's: the record and the security procedure running on the link stay. */
  if (status != HCI_SUCCESS && btm_bda_to_acl(bda, BT_TRANSPORT_BR_EDR) != NULL) {
    BTM_TRACE_WARNING("btm_sec_connected: failure 0x%02x for a peer whose link is up: ignored",
                      status);
    return;
  }
  if (p_dev_rec) {
    BTM_TRACE_EVENT(
        "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d "
        "enc_mode:%d  bda:%x RName:%s",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode,
        (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5], p_dev_rec->sec_bd_name);
  } else {
    BTM_TRACE_EVENT(
        "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d "
        "enc_mode:%d  bda:%x ",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode,
        (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5]);
    // A failed connection to an unknown peer leaves nothing to update. A successful one gets a
    // record here, so that the code below always has a device.
    if (status != HCI_SUCCESS)
      return;
    p_dev_rec = btm_sec_alloc_dev(bda);
    if (p_dev_rec == NULL)
      return;
  }
  // A running count rather than a time: a higher value means a more recent connection.
  p_dev_rec->timestamp = btm_cb.dev_rec_count++;
  BOOLEAN is_le = handle == p_dev_rec->ble_hci_handle && handle != BTM_SEC_INVALID_HANDLE &&
                  handle != p_dev_rec->hci_handle;
  // The LE flags lie eight bits above their BR/EDR twins, so one shift lets the code below serve
  // both.
  UINT8 shift = is_le ? 8 : 0;
  BOOLEAN is_pairing_device = btm_is_pairing_dev(bda);

  if (p_dev_rec->sm4 & BTM_SM4_ST_CONN_PEND) {
    if (is_pairing_device && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)) {
      // The bonding had been relying on the peer's incoming connection, and that failed before a
      // PIN was asked for. This side now connects itself, after reading the name first if it is
      // not known.
      if (status != HCI_SUCCESS && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ) {
        BTM_TRACE_WARNING(
            "Security Manager: btm_sec_connected: incoming connection failed "
            "without asking PIN");
        p_dev_rec->sm4 &= ~BTM_SM4_ST_CONN_PEND;
        if (p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) {
          btm_sec_start_connect_after_reject(p_dev_rec);
        } else {
          btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
          BTM_ReadRemoteDeviceName(bda, NULL, BT_TRANSPORT_BR_EDR);
        }
        p_dev_rec->rs_disc_pending = BTM_SEC_RS_NOT_PENDING;
        return;
      }
      l2cu_update_lcb_4_bonding(p_dev_rec->bd_addr, TRUE);
    }
    p_dev_rec->sm4 &= ~BTM_SM4_ST_CONN_PEND;
  }
  p_dev_rec->acl_disc_reason = 0xFF;
  p_dev_rec->device_type |= BT_DEVICE_TYPE_BREDR;
  p_dev_rec->rs_disc_pending = BTM_SEC_RS_NOT_PENDING;

  if (is_pairing_device) {
    // This is the completion of the connection that btm_sec_conn_req rejected on purpose, not a
    // failure of the bonding. The flag is cleared, so each rejection is recognised once.
    if (status == HCI_ERR_HOST_REJECT_DEVICE && (btm_cb.pairing_flags & BTM_PAIRF_CONN_REJECTED)) {
      BTM_TRACE_WARNING(
          "Security Manager: btm_sec_connected: HCI_Conn_Comp Flags:0x%04x, sm4: "
          "0x%x",
          btm_cb.pairing_flags, p_dev_rec->sm4);
      btm_cb.pairing_flags &= ~BTM_PAIRF_CONN_REJECTED;
      if (BTM_SEC_IS_SM4_UNKNOWN(p_dev_rec->sm4)) {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
        BTM_ReadRemoteDeviceName(bda, NULL, BT_TRANSPORT_BR_EDR);
        return;
      }
      // The user is still typing the PIN. With the flag now cleared, BTM_PINCodeReply makes the
      // connection itself when the answer comes.
      if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN)
        return;
      btm_sec_start_connect_after_reject(p_dev_rec);
      return;
    }
    // The peer's connection was quicker. Its own completion event follows, and the pairing goes on
    // with that.
    if (status == HCI_ERR_CONNECTION_EXISTS) {
      BTM_TRACE_WARNING("Security Manager: btm_sec_connected: Wait for incoming connection");
      return;
    }
  }
  // Placed after the early returns above: the bonding goes on in those cases, and the controller
  // settings it changed must stay until its connection has been made or has failed.
  btm_restore_mode();

  if (status != HCI_SUCCESS) {
    if (is_pairing_device) {
      p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
      // The key went with the failed pairing or was refused by the peer. Forgetting both marks
      // makes the next attempt pair again instead of offering the same key.
      p_dev_rec->sec_flags &=
          ~((BTM_SEC_FLAG_LINK_KEY_KNOWN | BTM_SEC_FLAG_LINK_KEY_AUTHED) << shift);
      BTM_TRACE_DEBUG("security_required:%x ", p_dev_rec->security_required);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_call_auth_complete(p_dev_rec, status);
    } else {
      // These statuses say that the peer or the controller rejected the security of the
      // connection, so the stored key is given up. Others, such as a page timeout, say nothing
      // about the key, and it stays.
      switch (status) {
        case HCI_ERR_AUTH_FAILURE:
        case HCI_ERR_KEY_MISSING:
        case HCI_ERR_HOST_REJECT_SECURITY:
        case HCI_ERR_REPEATED_ATTEMPTS:
        case HCI_ERR_PAIRING_NOT_ALLOWED:
        case HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE:
        case HCI_ERR_UNIT_KEY_USED:
        case HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED:
          p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
          p_dev_rec->sec_flags &=
              ~((BTM_SEC_FLAG_LINK_KEY_KNOWN | BTM_SEC_FLAG_LINK_KEY_AUTHED) << shift);
          btm_call_auth_complete(p_dev_rec, status);
          break;
        default:
          break;
      }
    }
    // The requester learns whether the peer did not answer or something else went wrong.
    // HCI_ERR_UNSPECIFIED is counted among the timeouts.
    UINT8 res = (status == HCI_ERR_PAGE_TIMEOUT || status == HCI_ERR_CONNECTION_TOUT ||
                 status == HCI_ERR_UNSPECIFIED || status == HCI_ERR_LMP_RESPONSE_TIMEOUT)
                    ? BTM_DEVICE_TIMEOUT
                    : BTM_ERR_PROCESSING;
    btm_sec_report_and_check(p_dev_rec, res);
    return;
  }

  if (is_pairing_device && (p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN)) {
    /* Authentication was done while connecting. */
    if (p_dev_rec->link_key_not_sent) {
      p_dev_rec->link_key_not_sent = FALSE;
      btm_send_link_key_notif(p_dev_rec);
    }
    p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
    btm_call_auth_complete(p_dev_rec, HCI_SUCCESS);
    // Read before the state goes idle, which clears the flags. Going idle also takes the bonding
    // mark off the link, so for a local bonding it is set again afterwards.
    BOOLEAN local_dd = (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) != 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (local_dd)
      l2cu_update_lcb_4_bonding(p_dev_rec->bd_addr, TRUE);
    return;
  }

  p_dev_rec->hci_handle = handle;
  /* A new link carries no one-time authorization over from an earlier one, even when that
   * link ended without a disconnection event (a controller reset). */
  p_dev_rec->last_author_service_id = 0;
  tACL_CONN *p_acl = btm_bda_to_acl(bda, BT_TRANSPORT_BR_EDR);
  if (p_acl != NULL && btm_cb.btm_def_link_policy) {
    UINT16 policy = btm_cb.btm_def_link_policy; /* the setter may drop bits from its copy */
    BTM_SetLinkPolicy(bda, &policy);
  }
  btm_acl_created(bda, p_dev_rec->dev_class, p_dev_rec->sec_bd_name, handle, HCI_ROLE_SLAVE,
                  BT_TRANSPORT_BR_EDR);
  // Clears the bits of the former link in this transport's byte and keeps those that outlive a
  // link, such as the known key. On BR/EDR 0x009F becomes 0x0098; the other transport's byte is
  // untouched.
  p_dev_rec->sec_flags &= is_le ? 0xB8FF : 0xFFB8;
  if (enc_mode != 0)
    p_dev_rec->sec_flags |= (BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED) << shift;
  // With link-level security the controller authenticates while connecting, so a link that came up
  // at all counts as authenticated.
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK)
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED << shift;
  p_dev_rec->link_key_changed = FALSE;
  BTM_TRACE_DEBUG("is_originator:%d ", p_dev_rec->is_originator);
  // An incoming link whose peer's name is known has nothing to do yet; its security starts when a
  // channel is asked for. Otherwise the name is read or the outgoing request that opened the link
  // goes on.
  if (!(p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) || p_dev_rec->is_originator) {
    tBTM_STATUS res = btm_sec_execute_procedure(p_dev_rec);
    if (res != BTM_CMD_STARTED)
      btm_sec_report_and_check(p_dev_rec, res);
  }
}

void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_link(handle);
  btm_cb.discing = FALSE;
  btm_acl_resubmit_page();
  if (p_dev_rec == NULL)
    return;
  // Keeps what is known of the peer's simple pairing support and drops the pending, retry and
  // upgrade bits, which belonged to the link that has ended.
  p_dev_rec->sm4 &= BTM_SM4_TRUE;
  p_dev_rec->rs_disc_pending = BTM_SEC_RS_NOT_PENDING;
  BD_ADDR_PTR a = p_dev_rec->bd_addr;
  BTM_TRACE_EVENT(
      "btm_sec_disconnected() sec_req:x%x  State: %s   reason:%d bda:%04x%08x "
      "RName:%s",
      p_dev_rec->security_required, btm_pair_state_descr(btm_cb.pairing_state), reason,
      (a[0] << 8) + a[1], (a[2] << 24) + (a[3] << 16) + (a[4] << 8) + a[5], p_dev_rec->sec_bd_name);
  BTM_TRACE_EVENT("before Update sec_flags=0x%x num_read_pages:%d", p_dev_rec->sec_flags,
                  p_dev_rec->num_read_pages);
  if (btm_is_pairing_dev(p_dev_rec->bd_addr)) {
    // The flag is read first because going idle clears it, and the result below depends on it.
    BOOLEAN local_dd = (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) != 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    // A link lost in the middle of a pairing leaves no pairing behind, so a key that may have
    // arrived already is not kept.
    btm_sec_forget_link_key(p_dev_rec);
    UINT8 result = reason == HCI_ERR_REPEATED_ATTEMPTS
                       ? reason
                       : (local_dd ? HCI_ERR_HOST_REJECT_SECURITY : HCI_ERR_AUTH_FAILURE);
    btm_call_auth_complete(p_dev_rec, result);
  }
  UINT8 transport;
  // Each transport ends by itself: its handle, flags and key size are reset and the other link's
  // stay. Just the two link flags go on LE; the marks of the stored key remain, so the device is
  // still bonded.
  if (handle == p_dev_rec->hci_handle) {
    transport = BT_TRANSPORT_BR_EDR;
    p_dev_rec->enc_key_size_br = 0;
    btm_cb.peer_disconnected.just_disconnected = FALSE;
    p_dev_rec->hci_handle = BTM_SEC_INVALID_HANDLE;
    p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_AUTHORIZED | BTM_SEC_FLAG_AUTHENTICATED |
                              BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_ROLE_SWITCHED);
    /* A one-time authorization lasts as long as the link: the next link asks the user again. */
    p_dev_rec->last_author_service_id = 0;
    p_dev_rec->rmt_auth_req = 0;
    // Both links were being disconnected and this was the first to go. The state now names the
    // other one, and the clean-up below waits for that link's event.
    if (p_dev_rec->sec_state == BTM_SEC_ST_DISCONNECTING_BOTH) {
      p_dev_rec->sec_state = BTM_SEC_ST_DISCONNECTING_LE;
      return;
    }
  } else {
    transport = BT_TRANSPORT_LE;
    p_dev_rec->enc_key_size_le = 0;
    btm_cb.peer_disconnected.just_disconnected = TRUE;
    btm_cb.peer_disconnected.handle = handle;
    // The details of the lost LE link are kept aside, since the record no longer holds its handle.
    // The features are copied from the link's entry while that is still marked in use, and stay
    // zero if no entry is found.
    btm_cb.peer_disconnected.transport = BT_TRANSPORT_LE;
    memcpy(btm_cb.peer_disconnected.bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN);
    memset(btm_cb.peer_disconnected.le_features, 0, BD_FEATURES_LEN);
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
      tACL_CONN *p = &btm_cb.acl_db[i];
      if (p->in_use && p->hci_handle == handle)
        memcpy(btm_cb.peer_disconnected.le_features, p->peer_le_features, BD_FEATURES_LEN);
    }
    p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_LE_AUTHENTICATED | BTM_SEC_FLAG_LE_ENCRYPTED);
    p_dev_rec->ble_hci_handle = BTM_SEC_INVALID_HANDLE;
    if (p_dev_rec->sec_state == BTM_SEC_ST_DISCONNECTING_BOTH) {
      p_dev_rec->sec_state = BTM_SEC_ST_DISCONNECTING;
      return;
    }
  }
  p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  p_dev_rec->security_required = BTM_SEC_NONE;
  // Taken out of the record before the call, as in btm_sec_dev_rec_cback_event: the request can no
  // longer be met, and the callback may start a new one.
  tBTM_SEC_CALLBACK *p_callback = p_dev_rec->p_callback;
  if (p_callback) {
    p_dev_rec->p_callback = NULL;
    (*p_callback)(p_dev_rec->bd_addr, transport, p_dev_rec->p_ref_data, BTM_ERR_PROCESSING);
  }
  /* Everything queued for the device on that transport fails with the link. */
  tBTM_SEC_QUEUE_ENTRY *p_e = (tBTM_SEC_QUEUE_ENTRY *)GKI_getfirst(&btm_cb.sec_pending_q);
  while (p_e != NULL) {
    tBTM_SEC_QUEUE_ENTRY *p_next = (tBTM_SEC_QUEUE_ENTRY *)GKI_getnext(p_e);
    // The transport must match, so requests waiting for the device's other link stay in the queue.
    if (memcmp(p_e->bd_addr, p_dev_rec->bd_addr, BD_ADDR_LEN) == 0 && p_e->transport == transport) {
      GKI_remove_from_queue(&btm_cb.sec_pending_q, p_e);
      if (p_e->p_callback)
        (*p_e->p_callback)(p_dev_rec->bd_addr, transport, p_e->p_ref_data, BTM_ERR_PROCESSING);
      GKI_freebuf(p_e);
    }
    p_e = p_next;
  }
  BTM_TRACE_EVENT("after Update sec_flags=0x%x num_read_pages:%d", p_dev_rec->sec_flags,
                  p_dev_rec->num_read_pages);
}

/* The controller kept a link it was asked to disconnect: the disconnection under way on that
 * transport is over, so that the next request sends the command again instead of waiting for
 * a Disconnection Complete that will not come. */
void btm_sec_disconnect_failed(UINT16 handle) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_link(handle);
  if (p_dev_rec == NULL)
    return;
  BOOLEAN le = handle == p_dev_rec->ble_hci_handle && handle != p_dev_rec->hci_handle;
  switch (p_dev_rec->sec_state) {
    // Only the named transport's part is undone: with both under way, a failure on LE leaves
    // BR/EDR disconnecting and the other way round.
    case BTM_SEC_ST_DISCONNECTING_BOTH:
      p_dev_rec->sec_state = le ? BTM_SEC_ST_DISCONNECTING : BTM_SEC_ST_DISCONNECTING_LE;
      break;
    case BTM_SEC_ST_DISCONNECTING:
      if (!le)
        p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
      break;
    case BTM_SEC_ST_DISCONNECTING_LE:
      if (le)
        p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
      break;
    default:
      break;
  }
}

void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  tBTM_PAIRING_STATE old_state = btm_cb.pairing_state;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_event(handle, BTM_SEC_ST_AUTHENTICATING);
  if (p_dev_rec) {
    BD_ADDR_PTR a = p_dev_rec->bd_addr;
    BTM_TRACE_EVENT(
        "Security Manager: auth_complete PairState: %s  handle:%u  status:%d  "
        "dev->sec_state: %u  Bda:%08x, RName:%s",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, p_dev_rec->sec_state,
        (a[2] << 24) + (a[3] << 16) + (a[4] << 8) + a[5], p_dev_rec->sec_bd_name);
  } else {
    BTM_TRACE_EVENT("Security Manager: auth_complete PairState: %s  handle:%u  status:%d",
                    btm_pair_state_descr(btm_cb.pairing_state), handle, status);
  }
  // Tested first because a collision is not the end of the authentication. If the retry is
  // scheduled, the pairing state, the flags and the device's request all stay as they are.
  if ((status == HCI_ERR_LMP_ERR_TRANS_COLLISION || status == HCI_ERR_DIFF_TRANSACTION_COLLISION) &&
      btm_sec_collision_retry(handle))
    return;
  btm_cb.collision_start_time = 0;
  btm_restore_mode();
  if (p_dev_rec == NULL)
    return;
  /* Only the device being paired ends the pairing: another device's authentication leaves it
   * running. */
  BOOLEAN is_pairing_dev = btm_is_pairing_dev(p_dev_rec->bd_addr);
  BOOLEAN was_pairing = old_state != BTM_PAIR_STATE_IDLE && is_pairing_dev;
  if (is_pairing_dev && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD) &&
      !(btm_cb.pairing_flags & BTM_PAIRF_DISC_AFTER)) {
    p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(p_dev_rec->hci_handle);
  }
  // The retry mark is taken off as it is read, which limits the retries to one: if the second
  // authentication fails as well, the code below sees the flag and reports the failure.
  BOOLEAN was_retry = (p_dev_rec->sm4 & BTM_SM4_ST_RETRY) != 0;
  p_dev_rec->sm4 &= ~BTM_SM4_ST_RETRY;
  // Read while the flags still hold; the state change to idle below clears them and the address.
  BOOLEAN are_bonding = is_pairing_dev && (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD);
  if (was_pairing)
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);

  if (p_dev_rec->sec_state != BTM_SEC_ST_AUTHENTICATING) {
    if (status != HCI_SUCCESS && was_pairing)
      btm_call_auth_complete(p_dev_rec, status);
    /* The check this procedure ran for was given up while it ran: the requests held back
     * behind it (another channel's of the same peer) are served now that it has ended. */
    if (p_dev_rec->sec_state == BTM_SEC_ST_IDLE)
      btm_sec_check_pending_reqs();
    return;
  }
  const UINT16 both = BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED;
  // The controller refuses to authenticate a link that is already authenticated and encrypted. The
  // goal is reached, so the refusal counts as success.
  if (status == HCI_ERR_COMMAND_DISALLOWED && (p_dev_rec->sec_flags & both) == both)
    status = HCI_SUCCESS;
  if (was_pairing)
    btm_call_auth_complete(p_dev_rec, status);
  p_dev_rec->sec_state = BTM_SEC_ST_IDLE;

  // A local bonding ends here and runs no further steps. On success the link is left to the
  // post-bond timer, so that channels opened soon can use it; on failure it is disconnected.
  if (are_bonding) {
    p_dev_rec->security_required &= ~BTM_SEC_LVL_OUT_AUTHENTICATE;
    if (status != HCI_SUCCESS)
      btm_sec_send_hci_disconnect(p_dev_rec, HCI_ERR_PEER_USER, p_dev_rec->hci_handle);
    else
      l2cu_start_post_bond_timer(p_dev_rec->hci_handle);
    return;
  }
  if (status != HCI_SUCCESS) {
    if (!was_retry) {
      // The peer no longer has the key that this side offered. For a simple-pairing peer the key
      // is forgotten and the procedure runs once more, which then leads to a new pairing.
      if (status == HCI_ERR_KEY_MISSING && BTM_SEC_IS_SM4(p_dev_rec->sm4)) {
        p_dev_rec->sm4 |= BTM_SM4_ST_RETRY;
        btm_sec_forget_link_key(p_dev_rec);
        BTM_TRACE_DEBUG("Retry for missing key sm4:x%x sec_flags:0x%x", p_dev_rec->sm4,
                        p_dev_rec->sec_flags);
      }
      if (p_dev_rec->sm4 & BTM_SM4_ST_RETRY) {
        tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
        if (rc != BTM_SUCCESS && rc != BTM_CMD_STARTED)
          BTM_TRACE_EVENT("Authentication retry status is 0x%02x", rc);
        if (rc != BTM_CMD_STARTED)
          btm_sec_report_and_check(p_dev_rec, rc);
        return;
      }
    }
    btm_sec_report_and_check(p_dev_rec, BTM_ERR_PROCESSING);
    return;
  }
  p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED;
  // The flag is set, so the procedure goes on to encryption or authorization, or grants access.
  tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
  if (rc != BTM_CMD_STARTED)
    btm_sec_report_and_check(p_dev_rec, rc);
}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_event(handle, BTM_SEC_ST_ENCRYPTING);
  // A failed command status carries no handle. The one of the device found by its state is used
  // instead, so that the link lookup and the transport test below work.
  if (handle == BTM_SEC_INVALID_HANDLE && p_dev_rec != NULL)
    handle = p_dev_rec->hci_handle;
  UINT8 acl_idx = btm_handle_to_acl_index(handle);
  tACL_CONN *p_acl = acl_idx < MAX_L2CAP_LINKS ? &btm_cb.acl_db[acl_idx] : NULL;
  BTM_TRACE_EVENT("Security Manager: encrypt_change status:%d State:%d, encr_enable = %d", status,
                  p_dev_rec ? p_dev_rec->sec_state : 0, encr_enable);
  BTM_TRACE_DEBUG("before update p_dev_rec->sec_flags=0x%x", p_dev_rec ? p_dev_rec->sec_flags : 0);
  if ((status == HCI_ERR_LMP_ERR_TRANS_COLLISION || status == HCI_ERR_DIFF_TRANSACTION_COLLISION) &&
      btm_sec_collision_retry(handle))
    return;
  btm_cb.collision_start_time = 0;
  if (p_dev_rec == NULL)
    return;
  BOOLEAN is_le = handle == p_dev_rec->ble_hci_handle && handle != p_dev_rec->hci_handle;
  if (status == HCI_SUCCESS) {
    if (encr_enable) {
      if (is_le) {
        p_dev_rec->sec_flags |= BTM_SEC_FLAG_LE_ENCRYPTED;
        // Encryption alone does not authenticate an LE link: that depends on the key it was made
        // with. The flag is cleared as well as set, since the link may have been encrypted before
        // with a better key. On BR/EDR both flags are set together.
        if (btm_ble_enc_key_authenticated(p_dev_rec))
          p_dev_rec->sec_flags |= BTM_SEC_FLAG_LE_AUTHENTICATED;
        else
          p_dev_rec->sec_flags &= ~BTM_SEC_FLAG_LE_AUTHENTICATED;
      } else {
        p_dev_rec->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED;
      }
    } else {
      // Switching encryption off leaves the authenticated flag: the peer has proved who it is, and
      // the link has just become readable.
      p_dev_rec->sec_flags &= is_le ? ~BTM_SEC_FLAG_LE_ENCRYPTED : ~BTM_SEC_FLAG_ENCRYPTED;
    }
  }
  BTM_TRACE_DEBUG("after update p_dev_rec->sec_flags=0x%x", p_dev_rec->sec_flags);
  if (p_acl == NULL || !p_acl->in_use)
    return;
  UINT8 transport = p_acl->transport;
  btm_sec_check_pending_enc_req(p_dev_rec, transport, encr_enable);

  if (transport == BT_TRANSPORT_LE) {
    // The peer lacks the key or it did not work, so the LE key is marked as gone and the next
    // request pairs again instead of failing with the same key.
    if (status == HCI_ERR_AUTH_FAILURE || status == HCI_ERR_KEY_MISSING ||
        status == HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE) {
      p_dev_rec->ble.key_type = 0;
      p_dev_rec->sec_flags &= ~(BTM_SEC_FLAG_LE_LINK_KEY_KNOWN | BTM_SEC_FLAG_LE_LINK_KEY_AUTHED);
    }
    btm_ble_link_encrypted(p_dev_rec->ble.pseudo_addr, encr_enable);
    return;
  }
  p_dev_rec->enc_key_size_br = 16;
  // The change completes the procedure's encryption step, so the procedure goes on or its failure
  // is reported. In other states the flags are updated and no step is taken, apart from the
  // delayed channel handled below.
  if (p_dev_rec->sec_state == BTM_SEC_ST_ENCRYPTING) {
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
    if (status != HCI_SUCCESS) {
      btm_sec_report_and_check(p_dev_rec, BTM_ERR_PROCESSING);
      return;
    }
    tBTM_STATUS rc = btm_sec_execute_procedure(p_dev_rec);
    if (rc != BTM_CMD_STARTED)
      btm_sec_report_and_check(p_dev_rec, rc);
    else
      btm_sec_check_pending_reqs();
  } else if (p_dev_rec->sec_state == BTM_SEC_ST_DELAY_FOR_ENC) {
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
    // The gate kept this callback just to mark the device as busy. It is dropped without a call
    // because L2CAP now submits the channel again and passes its callback anew; left in place, it
    // would make the gate hold that very request.
    p_dev_rec->p_callback = NULL;
    l2cu_resubmit_pending_sec_req(p_dev_rec->bd_addr);
  }
}

void btm_sec_link_key_request(UINT8 *p_bda) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(p_bda);
  BTM_TRACE_EVENT("btm_sec_link_key_request()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", p_bda[0],
                  p_bda[1], p_bda[2], p_bda[3], p_bda[4], p_bda[5]);
  if (p_dev_rec == NULL) {
    btsnd_hcic_link_key_neg_reply(p_bda);
    return;
  }
  // The controller always needs an answer, and a negative one makes it start a pairing. The known
  // mark decides, since the key bytes stay in the record after a key is forgotten.
  if (p_dev_rec->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN) {
    btsnd_hcic_link_key_req_reply(p_bda, p_dev_rec->link_key);
    return;
  }
  l2c_pin_code_request(p_bda);
  // During a pairing with this peer the application is not asked for a stored key: an old key
  // would satisfy the controller and no new pairing would take place.
  if (!btm_is_pairing_dev(p_bda) && btm_cb.api.p_link_key_req_callback &&
      (*btm_cb.api.p_link_key_req_callback)(p_bda, p_dev_rec->link_key) == BTM_SUCCESS) {
    btsnd_hcic_link_key_req_reply(p_bda, p_dev_rec->link_key);
    return;
  }
  btsnd_hcic_link_key_neg_reply(p_bda);
}

void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(p_bda);
  BTM_TRACE_EVENT("btm_sec_link_key_notification()  BDA:%04x%08x, TYPE: %d",
                  (p_bda[0] << 8) + p_bda[1],
                  (p_bda[2] << 24) + (p_bda[3] << 16) + (p_bda[4] << 8) + p_bda[5], key_type);
  // The key shows that the pairing's controller settings have done their work, so they are put
  // back even if there is no record to store the key in.
  btm_restore_mode();
  if (p_dev_rec == NULL)
    return;
  if (btm_cb.devcb.local_version.hci_version == 0)
    key_type = BTM_LKEY_TYPE_IGNORE;
  /* A changed combination key keeps the type of the key it replaces. */
  btm_sec_store_link_key(
      p_dev_rec, p_link_key,
      key_type == HCI_LKEY_TYPE_CHANGED_COMB ? p_dev_rec->link_key_type : key_type);
  p_dev_rec->enc_key_size_br = 16;

  BOOLEAN we_are_bonding = FALSE;
  // A pairing started by the peer is over with its key. A local bonding stays until
  // btm_sec_auth_complete or btm_sec_connected ends it, as its result has still to be reported.
  if (btm_is_pairing_dev(p_bda)) {
    if (btm_cb.pairing_flags & BTM_PAIRF_LOCAL_DD)
      we_are_bonding = TRUE;
    else
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  }
  // The application is given the key together with a name, so the name must be known. A peripheral
  // does not wait for that and is reported at once.
  if ((p_dev_rec->sec_flags & BTM_SEC_NAME_KNOWN) ||
      (p_dev_rec->dev_class[1] & 0x1F) == BTM_COD_MAJOR_PERIPHERAL) {
    // The outgoing authentication bit is set during a local bonding, whose success is reported by
    // the event that ends it. Reporting here too would tell the application twice.
    if (!(p_dev_rec->security_required & BTM_SEC_LVL_OUT_AUTHENTICATE))
      btm_call_auth_complete(p_dev_rec, HCI_SUCCESS);
    btm_send_link_key_notif(p_dev_rec);
    return;
  }
  BTM_TRACE_EVENT("btm_sec_link_key_notification()  Delayed BDA: %08x%04x Type:%d",
                  (p_bda[0] << 24) + (p_bda[1] << 16) + (p_bda[2] << 8) + p_bda[3],
                  (p_bda[4] << 8) + p_bda[5], key_type);
  // The key is stored but not handed over yet. btm_sec_rmt_name_request_complete or
  // btm_sec_connected delivers it and clears the mark.
  p_dev_rec->link_key_not_sent = TRUE;
  /* A read that cannot be sent ends as a failed read of this peer; a caller's read of another
   * peer runs on. */
  if (we_are_bonding && !btsnd_hcic_rmt_name_req(p_bda, HCI_PAGE_SCAN_REP_MODE_R1, 0, 0))
    btm_sec_rmt_name_request_complete(p_bda, NULL, HCI_ERR_UNSPECIFIED);
  BTM_TRACE_EVENT("rmt_io_caps:%d, sec_flags:x%x, dev_class[1]:x%02x", p_dev_rec->rmt_io_caps,
                  p_dev_rec->sec_flags, p_dev_rec->dev_class[1]);
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_sec_find_dev_of_link(handle);
  if (p_dev_rec == NULL)
    return;
  // The top bit marks the offset as present, so a stored 0 still means "not known". An offset of
  // 0x1234 is kept as 0x9234, in the device record and also in the inquiry result if there is one.
  p_dev_rec->clock_offset = clock_offset | BTM_CLOCK_OFFSET_VALID;
  tBTM_INQ_INFO *p_inq_info = BTM_InqDbRead(p_dev_rec->bd_addr);
  if (p_inq_info)
    p_inq_info->results.clock_offset = clock_offset | BTM_CLOCK_OFFSET_VALID;
}

/* ---- Return Link Keys ---- */

/* Hands the controller's stored keys to the waiting stored-link-key request: each 22-byte
 * entry (address, key) is reversed in place. The keys are not traced. */
void btm_return_link_keys_evt(tBTM_RETURN_LINK_KEYS_EVT *result) {
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  if (p_cb == NULL)
    return;
  BTM_TRACE_EVENT("btm_return_link_keys_evt: %d keys", result->num_keys);
  // The entries follow the event structure directly in the same buffer, so the sender must have
  // allocated room for num_keys entries of 22 bytes behind it.
  UINT8 *p = (UINT8 *)result + sizeof(tBTM_RETURN_LINK_KEYS_EVT);
  for (int i = 0; i < result->num_keys; i++) {
    // Swaps the outer bytes inwards: 01 02 03 04 05 06 becomes 06 05 04 03 02 01 after three
    // swaps. The key behind it is turned the same way with its own length, and the pointer then
    // stands at the next entry.
    for (int j = 0; j < BD_ADDR_LEN / 2; j++) {
      UINT8 t = p[j];
      p[j] = p[BD_ADDR_LEN - 1 - j];
      p[BD_ADDR_LEN - 1 - j] = t;
    }
    p += BD_ADDR_LEN;
    for (int j = 0; j < LINK_KEY_LEN / 2; j++) {
      UINT8 t = p[j];
      p[j] = p[LINK_KEY_LEN - 1 - j];
      p[LINK_KEY_LEN - 1 - j] = t;
    }
    p += LINK_KEY_LEN;
  }
  (*p_cb)(result);
}
