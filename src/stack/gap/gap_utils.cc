/* GAP's request blocks for the classic operations that complete later, the handlers the device
 * manager calls back (one per block), the conversion of its status codes into GAP result codes
 * and the steps of the find-address-by-name search. Stack task only. */
#include <string.h>

#include "stack/gap/gap_int.h"

tGAP_INFO *gap_allocate_cb(void) {
  for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++) {
    tGAP_INFO *p_cb = &gap_cb.blk[i];
    if (!p_cb->in_use) {
      memset(p_cb, 0, sizeof(*p_cb));
      p_cb->index = i;
      p_cb->in_use = TRUE;
      return p_cb;
    }
  }
  return NULL;
}

void gap_free_cb(tGAP_INFO *p_cb) {
  if (p_cb != NULL) {
    p_cb->gap_cback = NULL;
    p_cb->in_use = FALSE;
  }
}

BOOLEAN gap_is_service_busy(UINT16 request) {
  for (int i = 0; i < GAP_MAX_BLOCKS; i++) {
    if (gap_cb.blk[i].in_use && gap_cb.blk[i].event == request)
      return TRUE;
  }
  return FALSE;
}

UINT16 gap_convert_btm_status(tBTM_STATUS btm_status) {
  switch (btm_status) {
    case BTM_SUCCESS:
      return GAP_SUCCESS;
    case BTM_CMD_STARTED:
      return GAP_CMD_INITIATED;
    case BTM_BUSY:
      return GAP_ERR_BUSY;
    case BTM_MODE_UNSUPPORTED:
    case BTM_ILLEGAL_VALUE:
      return GAP_ERR_ILL_PARM;
    case BTM_WRONG_MODE:
      return GAP_DEVICE_NOT_UP;
    case BTM_UNKNOWN_ADDR:
      return GAP_BAD_BD_ADDR;
    case BTM_DEVICE_TIMEOUT:
      return GAP_ERR_TIMEOUT;
    case BTM_NO_RESOURCES:
    default:
      return GAP_ERR_PROCESSING;
  }
}

/* Completion of the operation a request block runs: the device manager's record becomes the
 * GAP record of the block's event, the owner is told and the block is freed. */
static void gap_btm_cback(tGAP_INFO *p_cb, void *p_data) {
  if (!p_cb->in_use)
    return;
  tGAP_INQ_CMPL inq_cmpl;
  switch (p_cb->event) {
    case GAP_EVT_INQUIRY_COMPLETE: {
      tBTM_INQUIRY_CMPL *p_cmpl = (tBTM_INQUIRY_CMPL *)p_data;
      inq_cmpl.status = (p_cmpl->status == BTM_SUCCESS) ? GAP_SUCCESS : GAP_ERR_PROCESSING;
      inq_cmpl.num_results = p_cmpl->num_resp;
      p_data = &inq_cmpl;
      GAP_TRACE_EVENT("   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)",
                      inq_cmpl.status, inq_cmpl.num_results);
      break;
    }
    case GAP_EVT_REM_NAME_COMPLETE: {
      tBTM_REMOTE_DEV_NAME *p_name = (tBTM_REMOTE_DEV_NAME *)p_data;
      p_name->status = gap_convert_btm_status((tBTM_STATUS)p_name->status);
      GAP_TRACE_EVENT("   GAP Remote Name Complete Event (status 0x%04x)", p_name->status);
      break;
    }
    case GAP_EVT_DISCOVERY_COMPLETE:
      if (p_data != NULL)
        GAP_TRACE_EVENT("   GAP Discovery Complete Event(SDP Result: 0x%04x)", *((UINT16 *)p_data));
      else
        GAP_TRACE_EVENT("   GAP Discovery Successfully Completed");
      break;
    default:
      break;
  }
  if (p_cb->gap_cback != NULL)
    p_cb->gap_cback(p_cb->event, p_data);
  gap_free_cb(p_cb);
}

void gap_btm_cback0(void *p1) {
  gap_btm_cback(&gap_cb.blk[0], p1);
}

void gap_btm_cback1(void *p1) {
  gap_btm_cback(&gap_cb.blk[1], p1);
}

/* Each inquiry result goes to every running inquiry's results callback. */
void gap_inq_results_cb(tBTM_INQ_RESULTS *p_results, UINT8 *) {
  for (int i = 0; i < GAP_MAX_BLOCKS; i++) {
    tGAP_INFO *p_cb = &gap_cb.blk[i];
    if (p_cb->in_use && p_cb->event == GAP_EVT_INQUIRY_COMPLETE && p_cb->gap_inq_rslt_cback)
      p_cb->gap_inq_rslt_cback(GAP_EVT_INQUIRY_RESULTS, p_results);
  }
}

/* ---- find address by name ---- */

static void gap_find_addr_done(void) {
  tGAP_FINDADDR_CB *p_fa = &gap_cb.findaddr_cb;
  tGAP_CALLBACK *p_cback = p_fa->p_cback;
  p_fa->p_cback = NULL;
  p_fa->in_use = FALSE;
  if (p_cback != NULL)
    p_cback(GAP_EVT_FIND_ADDR_COMPLETE, &p_fa->results);
}

/* Asks for the name of the current inquiry entry; ends the search when that cannot start. */
static void gap_find_addr_ask_name(void) {
  tGAP_FINDADDR_CB *p_fa = &gap_cb.findaddr_cb;
  if (p_fa->p_cur_inq == NULL) {
    p_fa->results.status = GAP_EOINQDB;
    gap_find_addr_done();
    return;
  }
  UINT16 status = gap_convert_btm_status(BTM_ReadRemoteDeviceName(
      p_fa->p_cur_inq->results.remote_bd_addr, gap_find_addr_name_cb, BT_TRANSPORT_BR_EDR));
  if (status != GAP_CMD_INITIATED) {
    p_fa->results.status = status;
    gap_find_addr_done();
  }
}

void gap_find_addr_inq_cb(void *p) {
  tGAP_FINDADDR_CB *p_fa = &gap_cb.findaddr_cb;
  tBTM_INQUIRY_CMPL *p_cmpl = (tBTM_INQUIRY_CMPL *)p;
  if (!p_fa->in_use)
    return;
  if (p_cmpl->status != BTM_SUCCESS) {
    p_fa->results.status = gap_convert_btm_status(p_cmpl->status);
    gap_find_addr_done();
    return;
  }
  p_fa->p_cur_inq = BTM_InqDbFirst();
  gap_find_addr_ask_name();
}

void gap_find_addr_name_cb(void *p) {
  tGAP_FINDADDR_CB *p_fa = &gap_cb.findaddr_cb;
  tBTM_REMOTE_DEV_NAME *p_name = (tBTM_REMOTE_DEV_NAME *)p;
  if (!p_fa->in_use)
    return;
  if (p_name->status != BTM_SUCCESS) {
    p_fa->results.status = gap_convert_btm_status((tBTM_STATUS)p_name->status);
    gap_find_addr_done();
    return;
  }
  /* The wanted name matches a device whose name begins with it. */
  size_t want = strlen(p_fa->results.devname);
  size_t have = p_name->length < BD_NAME_LEN ? p_name->length : BD_NAME_LEN;
  if (want <= have && memcmp(p_name->remote_bd_name, p_fa->results.devname, want) == 0) {
    bdcpy(p_fa->results.bd_addr, p_fa->p_cur_inq->results.remote_bd_addr);
    p_fa->results.status = GAP_SUCCESS;
    gap_find_addr_done();
    return;
  }
  p_fa->p_cur_inq = BTM_InqDbNext(p_fa->p_cur_inq);
  gap_find_addr_ask_name();
}
