/* Coexistence operations of the device manager: each request goes to the stack's coexistence
 * functions, and their completions reach the one registered callback as result events. */
#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_int.h"
#include "include/bt_trace.h"

/* Refusal of a result that nobody asked for. */
#define BTA_DM_COEX_REFUSED 11

// Hands a request's parameter bytes to the matching BTM call and later turns the result event into
// a cleared record for the client. bta_dm_coex_op itself returns no outcome; that arrives through
// bta_dm_coex_cback. The two directions share only p_coex_cback in bta_dm_cb, so a client has to
// register before a result comes in, or the result is refused. A null request is traced and
// dropped.
void bta_dm_coex_op(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_COEX_OP *p_coex_op = (tBTA_DM_API_COEX_OP *)p_data;
  if (p_coex_op == NULL) {
    APPL_TRACE_ERROR("bta_dm_coex_op(): p_coex_op == NULL");
    return;
  }
  APPL_TRACE_DEBUG("bta_dm_coex_op(): activates 0x%x op on ctr_id %d", p_coex_op->coex_op,
                   p_coex_op->ctr_id);
  /* The request carries the operation's parameter record as raw bytes; copy them into the
   * record of the operation so that each field is read where it lies. */
  union {
    tHCI_SET_MWS_CHAN_CMD_PARAMS mws_chan;
    tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS ext_frame;
    tHCI_SET_MWS_SIGNALING_CMD_PARAMS signaling;
    tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS transp;
    tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS scan_freq;
    tHCI_SET_MWS_PATTERN_CMD_PARAMS pattern;
    UINT8 raw[BTA_DM_COEX_PARAMS_LEN];
  } params;
  // The raw member makes the union at least BTA_DM_COEX_PARAMS_LEN bytes long, so the copy below
  // takes the request's whole array. Should a record be longer than that, its tail stays zero
  // instead of holding stack garbage.
  memset(&params, 0, sizeof(params));
  memcpy(&params, p_coex_op->coex_op_params,
         sizeof(params) < BTA_DM_COEX_PARAMS_LEN ? sizeof(params) : BTA_DM_COEX_PARAMS_LEN);
  UINT8 ctr_id = p_coex_op->ctr_id;
  switch (p_coex_op->coex_op) {
    case BTA_DM_COEX_SET_AFH_CHAN:
      BTM_SetAfhChannelClass(params.raw);
      break;
    case BTA_DM_COEX_SET_BLE_CHAN:
      BTM_SetBleChannelClass(params.raw);
      break;
    case BTA_DM_COEX_SET_MWS_CHAN:
      BTM_SetMwsChannParam(ctr_id, &params.mws_chan);
      break;
    case BTA_DM_COEX_SET_EXT_FRAME_CFG:
      BTM_SetExtFrameConfig(ctr_id, &params.ext_frame);
      break;
    case BTA_DM_COEX_SET_MWS_SIGNALING:
      BTM_SetMwsSignaling(ctr_id, &params.signaling);
      break;
    case BTA_DM_COEX_SET_MWS_TRANSP_LAYER:
      BTM_SetMwsTransportLayer(ctr_id, &params.transp);
      break;
    case BTA_DM_COEX_SET_MWS_SCAN_FREQ_TABLE:
      BTM_SetMwsScanFrequencyTable(ctr_id, &params.scan_freq);
      break;
    case BTA_DM_COEX_SET_MWS_PATTERN:
      BTM_SetMwsPatternConfiguration(ctr_id, &params.pattern);
      break;
    case BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG:
      // A read takes no parameters, so the copied bytes are ignored; its answer is the one result
      // that needs the transport branch of bta_dm_coex_cback.
      BTM_GetMwsTransportLayerConfiguration(ctr_id);
      break;
    default:
      APPL_TRACE_WARNING("bta_dm_coex_op(): unknown operation 0x%x", p_coex_op->coex_op);
      break;
  }
}

void bta_dm_reg_coex_cback(tBTA_DM_MSG *p_data) {
  APPL_TRACE_DEBUG("bta_dm_reg_coex_cback");
  // A later registration replaces the earlier one, and registering null makes bta_dm_coex_cback
  // refuse results from then on.
  bta_dm_cb.p_coex_cback = ((tBTA_DM_API_REG_COEX_CBACK *)p_data)->p_coex_cback;
}

// The return value tells whether the result was delivered, not whether the operation worked: a
// failed operation still returns BTA_SUCCESS here and carries its error in the record's status.
tBTA_STATUS bta_dm_coex_cback(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p_data) {
  APPL_TRACE_EVENT("bta_dm_coex_cback: %d", event);
  tBTA_DM_COEX_CBACK *p_cback = bta_dm_cb.p_coex_cback;
  if (p_cback == NULL) {
    APPL_TRACE_EVENT("bta_dm_coex_cback status: %d, ctr_id: %d", BTA_DM_COEX_REFUSED, ctr_id);
    return BTA_DM_COEX_REFUSED;
  }
  if (event > BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES || p_data == NULL)
    return BTA_DM_COEX_REFUSED;

  static tBTA_DM_COEX_RES_PARAMS res; /* 1.6 kB: kept off the task's stack */
  // The record is shared by successive results, so it is cleared to keep an earlier result's
  // fields out of this one. The client gets a pointer to it and must copy what it wants to keep,
  // since the next result overwrites it.
  memset(&res, 0, sizeof(res));
  if (event == BTA_DM_COEX_SET_MWS_SIGNALING_RES) {
    // On failure only the status is passed on and the other fields stay zero; the full record is
    // copied for status 0 alone.
    res.set_mws_signaling.status = p_data->signaling.status;
    if (p_data->signaling.status == 0)
      res.set_mws_signaling = p_data->signaling;
  } else if (event == BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES) {
    const tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS *p_in = &p_data->transport;
    tBTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES_PARAMS *p_out = &res.get_mws_transp_layer_cfg;
    p_out->status = p_in->status;
    if (p_in->status == 0) {
      UINT8 num = p_in->num_transps;
      if (num > BTA_DM_COEX_MAX_TRANSPS) {
        APPL_TRACE_WARNING("bta_dm_coex_cback: num_transps (%d) is too big. Process only first %d",
                           num, BTA_DM_COEX_MAX_TRANSPS);
        // The limit is applied before the copies because num sizes both of them and also bounds
        // the sum of baud rates below.
        num = BTA_DM_COEX_MAX_TRANSPS;
      }
      p_out->num_transps = num;
      memcpy(p_out->transp_layer, p_in->transp_layer, num);
      memcpy(p_out->num_baud_rates, p_in->num_baud_rates, num);
      // Rates of the transports lie one after another in a flat list, so the number to copy is the
      // sum of the per-transport counts: counts 2, 0 and 3 give 5 entries in each direction.
      // Sixteen bits suffice, as 255 counts of 255 add up to 65025.
      UINT16 rates = 0;
      for (UINT8 i = 0; i < num; i++)
        rates = (UINT16)(rates + p_in->num_baud_rates[i]);
      if (rates > BTA_DM_COEX_MAX_BAUD_RATES) {
        APPL_TRACE_WARNING(
            "bta_dm_coex_cback: overall_num_baud_rates (%d) is too big. Process only first %d",
            rates, BTA_DM_COEX_MAX_BAUD_RATES);
        rates = BTA_DM_COEX_MAX_BAUD_RATES;
      }
      memcpy(p_out->to_mws_baud_rate, p_in->to_mws_baud_rate, rates * sizeof(UINT32));
      memcpy(p_out->from_mws_baud_rate, p_in->from_mws_baud_rate, rates * sizeof(UINT32));
    }
  } else {
    // The remaining events report nothing but a status, so one common member serves them.
    res.status.status = p_data->status.status;
  }
  p_cback(event, ctr_id, &res);
  APPL_TRACE_EVENT("bta_dm_coex_cback status: %d", BTA_SUCCESS);
  return BTA_SUCCESS;
}
