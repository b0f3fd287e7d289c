/* Stands in for the parts of the device manager that L2CAP calls and that are being built
 * elsewhere: the security manager grants every request at once, the link queries answer for a
 * plain BR/EDR peer, and disconnections go straight to the controller. */
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

/* An incoming ACL connection is handed to L2CAP, which accepts or rejects it. */
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  l2c_link_hci_conn_req(bda);
}

tBTM_STATUS btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, UINT8 conn_type,
                                     tBTM_SEC_CBACK *p_callback, void *p_ref_data) {
  if (p_callback != NULL)
    (*p_callback)(bd_addr, 0, p_ref_data, BTM_SUCCESS_NO_SECURITY);
  return BTM_SUCCESS;
}

void btm_sec_abort_access_req(BD_ADDR bd_addr) {}

tBTM_STATUS btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  return btsnd_hcic_disconnect(handle, reason) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

UINT8 btm_sec_clr_service_by_psm(UINT16 psm) {
  return 0;
}

void btm_sec_clr_temp_auth_service(BD_ADDR bda) {}

void btm_remove_sco_links(BD_ADDR bda) {}

/* The largest baseband payload of a link that allows 3-DH5 packets. */
UINT16 btm_get_max_packet_size(BD_ADDR addr) {
  return 1021;
}

UINT16 BTM_GetNumAclLinks(void) {
  UINT16 num = 0;
  for (int i = 0; i < MAX_L2CAP_LINKS; i++)
    if (btm_cb.acl_db[i].in_use)
      num++;
  return num;
}

void BTM_ReadDevInfo(BD_ADDR remote_bda, UINT8 *p_dev_type, UINT8 *p_addr_type) {
  *p_dev_type = BT_DEVICE_TYPE_BREDR;
  *p_addr_type = 0;
}

tBTM_STATUS BTM_SetLinkSuperTout(BD_ADDR remote_bda, UINT16 timeout) {
  return BTM_SUCCESS;
}

void btm_ble_update_link_topology_mask(UINT8 link_role, BOOLEAN increase) {}

void btm_sco_acl_removed(BD_ADDR bda) {}
