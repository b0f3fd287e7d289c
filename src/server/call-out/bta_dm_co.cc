/* Call-outs of the device manager: the local pairing policy and the LE local keys, answered
 * from the server's security module. */
#include "bta/dm/bta_dm_int.h"
#include "include/bt_trace.h"
#include "server/sec/zivo_sv_sec.h"

/* Encryption, identity, signing and link keys, in both directions. */
#define BTA_DM_CO_KEY_DIST 0x0F
// In bytes, so 128 bits, the longest key LE pairing allows.
#define BTA_DM_CO_MAX_KEY_SIZE 16

// Both policy values are read from the security module's control block at each request, so a
// change there holds from the next pairing on. Out-of-band data is never offered.
void bta_dm_co_io_req(BD_ADDR bd_addr, tBTA_IO_CAP *p_io_cap, BOOLEAN *p_oob_data,
                      tBTA_AUTH_REQ *p_auth_req, BOOLEAN) {
  APPL_TRACE_DEBUG("bta_dm_co_io_req [0x%02x;0x%02x;0x%02x;0x%02x;0x%02x;0x%02x]", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  *p_oob_data = FALSE;
  *p_io_cap = zivo_sv_sec_cb.io_cap;
  *p_auth_req = zivo_sv_sec_cb.auth_req;
}

// The peer's answer is only traced; its capabilities do not alter the local policy.
void bta_dm_co_io_rsp(BD_ADDR bd_addr, tBTA_IO_CAP, BOOLEAN, tBTA_AUTH_REQ) {
  APPL_TRACE_DEBUG("bta_dm_co_io_rsp [0x%02x;0x%02x;0x%02x;0x%02x;0x%02x;0x%02x]", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
}

// Agrees to a link key upgrade for every device, whatever its address.
void bta_dm_co_lk_upgrade(BD_ADDR bd_addr, BOOLEAN *p_upgrade) {
  APPL_TRACE_DEBUG("bta_dm_co_lk_upgrade [0x%02x;0x%02x;0x%02x;0x%02x;0x%02x;0x%02x]", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  *p_upgrade = TRUE;
}

// LE has authentication requirements of its own but shares the IO capability with classic pairing.
// The same key set is asked for as initiator and as responder.
void bta_dm_co_ble_io_req(BD_ADDR bd_addr, tBTA_IO_CAP *p_io_cap, BOOLEAN *p_oob_data,
                          tBTA_LE_AUTH_REQ *p_auth_req, UINT8 *p_max_key_size,
                          tBTA_LE_KEY_TYPE *p_init_key, tBTA_LE_KEY_TYPE *p_resp_key) {
  APPL_TRACE_DEBUG("bta_dm_co_ble_io_req [0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x]", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  *p_oob_data = FALSE;
  *p_auth_req = zivo_sv_sec_cb.le_auth_req;
  *p_io_cap = zivo_sv_sec_cb.io_cap;
  *p_init_key = BTA_DM_CO_KEY_DIST;
  *p_resp_key = BTA_DM_CO_KEY_DIST;
  *p_max_key_size = BTA_DM_CO_MAX_KEY_SIZE;
  // Traced last because it reads back the outputs set above.
  APPL_TRACE_DEBUG("bta_dm_co_ble_io_req p_oob_data:%d, p_io_cap:%d, p_auth_req:%d", *p_oob_data,
                   *p_io_cap, *p_auth_req);
}

// Keeps no keys here: the security module fills the mask, the root and the identity keys through
// the caller's pointers.
void bta_dm_co_ble_load_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *p_key_mask, BT_OCTET16 er,
                                   tBTA_BLE_LOCAL_ID_KEYS *p_id_keys) {
  APPL_TRACE_DEBUG("bta_dm_co_ble_load_local_keys()");
  zivo_sv_sec_load_ble_local_keys(p_key_mask, er, p_id_keys);
}
