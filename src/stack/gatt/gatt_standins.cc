/* Stands in for the GATT server side, the link security checks and the built-in service until
 * they land: every client read and write goes out at once, received requests and Signed Write
 * Commands are dropped, and there are no services, service-changed clients or burst data. */
#include "stack/btm/btm_api.h"
#include "stack/gatt/gatt_int.h"

/* Security flags of a link, as the device manager reports them. */
#define GATT_SEC_FLAG_AUTHENTICATED 0x02
#define GATT_SEC_FLAG_ENCRYPTED 0x04
#define GATT_SEC_FLAG_LKEY_KNOWN 0x10

/* Link security: the operation proceeds at once. */
BOOLEAN gatt_security_check_start(tGATT_CLCB *p_clcb) {
  if (p_clcb->operation == GATTC_OPTYPE_WRITE)
    gatt_act_write(p_clcb, GATT_SEC_OK);
  else if (p_clcb->operation == GATTC_OPTYPE_READ)
    gatt_act_read(p_clcb, p_clcb->counter);
  return TRUE;
}

/* How well the link is protected, from the device manager's flags. */
tGATT_STATUS gatt_get_link_encrypt_status(tGATT_TCB *p_tcb) {
  UINT8 sec_flags = 0;
  BTM_GetSecurityFlagsByTransport(p_tcb->peer_bda, &sec_flags, p_tcb->transport);
  if ((sec_flags & GATT_SEC_FLAG_ENCRYPTED) == 0 || (sec_flags & GATT_SEC_FLAG_LKEY_KNOWN) == 0)
    return GATT_NOT_ENCRYPTED;
  return (sec_flags & GATT_SEC_FLAG_AUTHENTICATED) ? GATT_ENCRYPED_MITM : GATT_ENCRYPED_NO_MITM;
}

void gatt_verify_signature(tGATT_TCB *p_tcb, BT_HDR *p_buf) {}

void gatt_notify_enc_cmpl(BD_ADDR bd_addr) {}

/* Server side. */
void gatt_server_handle_client_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data) {}

void gatt_profile_db_init(void) {}

/* Stops the application's started services and frees its service databases. */
void gatt_sr_deregister_app(tGATT_REG *p_reg) {}

/* Service-changed clients. */
void gatt_add_a_bonded_dev_for_srv_chg(BD_ADDR bda) {}

BOOLEAN gatt_srv_chg_pending(BD_ADDR bda) {
  return FALSE;
}

void gatt_send_srv_chg_ind(BD_ADDR peer_bda) {}

BOOLEAN gatt_send_ble_burst_data(BD_ADDR remote_bda, BT_HDR *p_buf) {
  return FALSE;
}
