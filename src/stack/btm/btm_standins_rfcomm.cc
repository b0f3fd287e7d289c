/* Stands in for the security manager's multiplexer gate until the security manager lands:
 * access is granted at once. */
#include "stack/btm/btm_int.h"

tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  if (p_callback != NULL)
    p_callback(bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, BTM_SUCCESS);
  return BTM_SUCCESS;
}
