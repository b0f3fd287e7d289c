/* Stands in for the OBEX client machine, reliable sessions, request and response functions and the
 * L2CAP transport until they land: each records its calls here and keeps the last packet it was
 * given (the one before is freed), so that what reaches them can be seen. */
#ifndef OBX_STANDINS_H
#define OBX_STANDINS_H

#include "stack/obx/obx_int.h"

typedef struct {
  UINT32 csm_calls;
  tOBX_CL_CB *p_ccb;
  tOBX_CL_EVENT csm_event;
  BT_HDR *p_csm_pkt;
  UINT32 api_calls; /* the client requests */
  const char *p_api;
  tOBX_HANDLE api_handle;
  UINT8 api_arg; /* response code, final or flags */
  BT_HDR *p_api_pkt;
  tOBX_STATUS api_status; /* what they return */
  UINT32 l2c_reg_calls;
  tOBX_STATUS l2c_reg_status;
} tOBX_STANDIN_LOG;

extern tOBX_STANDIN_LOG obx_standin_log;

/* Frees the kept packets and clears the record. */
void obx_standin_reset(void);

#endif /* OBX_STANDINS_H */
