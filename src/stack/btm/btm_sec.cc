/* Security: the start-up and controller bring-up steps, the PIN type and the service records
 * they register. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"

#define BTM_SEC_MODE_SP 4
#define BTM_SEC_MODE_LINK 3
#define BTM_SEC_MODE_SERVICE 2
#define BTM_IO_CAP_IO 1
#define BTM_SEC_SERVICE_RFC_MUX 32
#define BT_PSM_RFCOMM 3
#define BTM_SEC_PROTO_RFCOMM 3
#define BTM_SEC_OUT_FLAGS 0x00FF
#define BTM_SEC_IN_FLAGS 0xFF00

/* Event masks, most significant byte first (the builders write them reversed). */
static const BT_EVENT_MASK btm_sp_event_mask = {0x3D, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const BT_EVENT_MASK btm_sp_ble_event_mask = {0, 0, 0, 0, 0, 0x02, 0x1F, 0xFF};
static const BT_EVENT_MASK btm_sp_event_mask_page_2 = {0, 0, 0, 0, 0, 0xBF, 0xC0, 0x00};

void btm_sec_init(UINT8 sec_mode) {
  btm_cb.security_mode = sec_mode;
  memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  btm_cb.max_collision_delay = 500;
}

void btm_sec_dev_reset(void) {
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) {
    btsnd_hcic_write_auth_enable(TRUE);
    btsnd_hcic_write_encr_mode(1);
  } else if (HCI_SIMPLE_PAIRING_SUPPORTED(btm_cb.devcb.local_lmp_features[0])) {
    btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, (UINT8 *)btm_sp_event_mask);
    btsnd_hcic_ble_set_evt_mask((UINT8 *)btm_sp_ble_event_mask);
    btsnd_hcic_set_event_mask_page_2(LOCAL_BR_EDR_CONTROLLER_ID, (UINT8 *)btm_sp_event_mask_page_2);
    btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
    BTM_SetSecurityLevel(FALSE, "RFC_MUX", BTM_SEC_SERVICE_RFC_MUX, 0, BT_PSM_RFCOMM,
                         BTM_SEC_PROTO_RFCOMM, 0);
  } else {
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
  }
  BTM_TRACE_DEBUG("btm_sec_dev_reset sec mode: %d", btm_cb.security_mode);
}

void BTM_SetPinType(UINT8 pin_type, PIN_CODE pin_code, UINT8 pin_code_len) {
  BTM_TRACE_API("BTM_SetPinType: pin type %d [variable-0, fixed-1], code len %d", pin_type,
                pin_code_len);
  if (pin_code_len > PIN_CODE_LEN)
    pin_code_len = PIN_CODE_LEN;
  if (btm_cb.cfg.pin_type != pin_type && btm_cb.devcb.state > BTM_DEV_STATE_WAIT_AFTER_RESET)
    btsnd_hcic_write_pin_type(pin_type);
  btm_cb.cfg.pin_type = pin_type;
  btm_cb.cfg.pin_code_len = pin_code_len;
  if (pin_code != btm_cb.cfg.pin_code)
    memcpy(btm_cb.cfg.pin_code, pin_code, pin_code_len);
}

/* Records the security level of a service for one direction; the record of the same service
 * id, PSM and channel is reused. */
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  tBTM_SEC_SERV_REC *p_srec = NULL;
  for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SEC_SERV_REC *p = &btm_cb.sec_serv_rec[i];
    if (p->in_use && p->psm == psm && p->mx_proto_id == mx_proto_id &&
        p->service_id == service_id &&
        (is_originator ? p->orig_mx_chan_id : p->term_mx_chan_id) == mx_chan_id) {
      p_srec = p;
      break;
    }
    if (!p->in_use && p_srec == NULL)
      p_srec = p;
  }
  if (p_srec == NULL)
    return FALSE;
  if (!p_srec->in_use) {
    memset(p_srec, 0, sizeof(*p_srec));
    p_srec->in_use = TRUE;
    p_srec->psm = psm;
    p_srec->service_id = service_id;
    p_srec->mx_proto_id = mx_proto_id;
  }
  if (is_originator) {
    p_srec->orig_mx_chan_id = mx_chan_id;
    strncpy(p_srec->orig_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->security_flags =
        (UINT16)((p_srec->security_flags & BTM_SEC_IN_FLAGS) | (sec_level & BTM_SEC_OUT_FLAGS));
  } else {
    p_srec->term_mx_chan_id = mx_chan_id;
    strncpy(p_srec->term_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->security_flags =
        (UINT16)((p_srec->security_flags & BTM_SEC_OUT_FLAGS) | (sec_level & BTM_SEC_IN_FLAGS));
  }
  return TRUE;
}

/* Clears the LE keys of a record and takes it out of the resolving list. */
void btm_sec_clear_ble_keys(tBTM_SEC_DEV_REC *p_dev_rec) {
  btm_ble_resolving_list_remove_dev(p_dev_rec);
  p_dev_rec->ble.key_type = 0;
  memset(&p_dev_rec->ble.keys, 0, sizeof(p_dev_rec->ble.keys));
}
