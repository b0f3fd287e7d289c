/* SIM access server API and call-ins: each fills one message and posts it to the stack task. A
 * request returns BTA_NO_RESOURCES when no buffer carried it: nothing was posted. */
#include <string.h>

#include "bta/sc/bta_sc_co.h"
#include "bta/sc/bta_sc_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"

static void bta_sc_sys_disable(void) {
  BTA_ScDisable();
}

static const tBTA_SYS_REG bta_sc_reg = {bta_sc_hdl_event, bta_sc_sys_disable};

tBTA_STATUS BTA_ScEnable(tBTA_SEC sec_mask, const char *p_service_name, UINT8 reader_id,
                         UINT16 reader_flags, UINT16 msg_size_min, UINT16 msg_size_max,
                         tBTA_SC_CBACK *p_cback) {
  tBTA_SC_API_ENABLE *p =
      (tBTA_SC_API_ENABLE *)bta_sys_msg_alloc(BTA_SC_API_ENABLE, 0, sizeof(tBTA_SC_API_ENABLE));
  if (p != NULL) {
    p->sec_mask = sec_mask;
    if (p_service_name != NULL)
      strncpy(p->service_name, p_service_name, BTA_SC_SERVICE_NAME_LEN - 1);
    p->reader_id = reader_id;
    p->reader_flags = reader_flags;
    p->msg_size_min = msg_size_min;
    p->msg_size_max = msg_size_max;
    p->p_cback = p_cback;
  }
  return bta_sys_post_enable(BTA_ID_SC, &bta_sc_reg, p);
}

/* A disable that could not be posted leaves the server enabled and registered. */
tBTA_STATUS BTA_ScDisable(void) {
  return bta_sys_post_disable(BTA_ID_SC, BTA_SC_API_DISABLE);
}

/* A message of one byte after its header. */
static tBTA_STATUS bta_sc_post_byte(UINT16 event, UINT8 value) {
  tBTA_SC_API_CLOSE *p = (tBTA_SC_API_CLOSE *)GKI_getbuf(sizeof(tBTA_SC_API_CLOSE));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->type = value;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_ScClose(tBTA_SC_DISC_TYPE type) {
  return bta_sc_post_byte(BTA_SC_API_CLOSE, type);
}

tBTA_STATUS BTA_ScCardStatus(tBTA_SC_CARD_STATUS status) {
  return bta_sc_post_byte(BTA_SC_API_CARDSTATUS, status);
}

tBTA_STATUS BTA_ScReaderStatus(tBTA_SC_READER_STATUS status) {
  return bta_sc_post_byte(BTA_SC_API_READERSTATUS, status);
}

/* ---- call-ins ---- */

/* The answer travels in a SIM Access message buffer that the layer can send as it is. */
static void bta_sc_ci_buf(UINT16 event, UINT16 layer_specific, const UINT8 *p_data, UINT16 len) {
  BT_HDR *p = SAP_GetMsgBuf(p_data != NULL ? len : 0);
  if (p == NULL) {
    /* Without room for the data the answer still comes, as an error. */
    p = SAP_GetMsgBuf(0);
    if (p == NULL)
      return;
    layer_specific = (UINT16)((layer_specific & BTA_SC_CI_APDU_7816) | SAP_RESULT_ERROR);
  } else if (p_data != NULL && len > 0) {
    memcpy((UINT8 *)(p + 1) + p->offset, p_data, len);
  }
  p->event = event;
  p->layer_specific = layer_specific;
  bta_sys_sendmsg(p);
}

void bta_sc_ci_apdu(UINT8 result, const UINT8 *p_apdu, UINT16 len, BOOLEAN is_apdu_7816) {
  BOOLEAN with_data = result == SAP_RESULT_OK || result == BTA_SC_CO_APDU_TO_CLIENT;
  bta_sc_ci_buf(BTA_SC_CI_APDU_EVT, (UINT16)(result | (is_apdu_7816 ? BTA_SC_CI_APDU_7816 : 0)),
                with_data ? p_apdu : NULL, with_data ? len : 0);
}

void bta_sc_ci_atr(UINT8 result, const UINT8 *p_atr, UINT16 len) {
  BOOLEAN with_data = result == SAP_RESULT_OK;
  bta_sc_ci_buf(BTA_SC_CI_ATR_EVT, result, with_data ? p_atr : NULL, with_data ? len : 0);
}

static void bta_sc_ci_ctrl(UINT16 event, UINT8 result) {
  tBTA_SC_CI_SIM_CTRL *p = (tBTA_SC_CI_SIM_CTRL *)GKI_getbuf(sizeof(tBTA_SC_CI_SIM_CTRL));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->result = result;
  bta_sys_sendmsg(p);
}

void bta_sc_ci_sim_on(UINT8 result) {
  bta_sc_ci_ctrl(BTA_SC_CI_SIM_ON_EVT, result);
}

void bta_sc_ci_sim_off(UINT8 result) {
  bta_sc_ci_ctrl(BTA_SC_CI_SIM_OFF_EVT, result);
}

void bta_sc_ci_sim_reset(UINT8 result) {
  bta_sc_ci_ctrl(BTA_SC_CI_SIM_RESET_EVT, result);
}
