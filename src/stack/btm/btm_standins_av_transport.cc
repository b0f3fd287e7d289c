/* Stand-ins for the security manager and the lite-stack hand-over functions AVDTP calls, until
 * their modules land: the access check lets every channel through, no outgoing service is
 * marked and no lite stack takes part. */
#include "stack/btm/btm_int.h"

tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  (void)psm;
  (void)is_originator;
  (void)mx_proto_id;
  (void)mx_chan_id;
  if (p_callback != NULL)
    (*p_callback)(bd_addr, BT_TRANSPORT_BR_EDR, p_ref_data, BTM_SUCCESS);
  return BTM_SUCCESS;
}

void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  (void)bd_addr;
  (void)service_id;
  (void)mx_chan_id;
}
