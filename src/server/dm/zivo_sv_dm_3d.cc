/* Server 3D control. A client's 3D mask makes the device a 3D display in one of two ways,
 * chosen at start: legacy 3D tells the controller its 3D mode and shutter timing with vendor
 * commands; the 3D synchronisation profile broadcasts the timing through the application
 * layer's 3D display module and passes the glasses' announcements on to the client. Both put
 * their 3D status into the manufacturer-specific data of the extended inquiry response. Every
 * function runs in the server task except the vendor-command completions and the execute
 * callback (stack task). */
#include "server/dm/zivo_sv_dm_3d.h"

#include "include/bt_target.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "server/tm/zivo_sv_tm.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

tZIVO_SV_DM_3DS_CB zivo_sv_dm_3ds_cb;

/* Mode changes, indexed [current mode][requested mode]. */
const tZIVO_SV_DM_3D_SM_ENTRY zivo_sv_dm_3dtv_sm[ZIVO_SV_DM_3D_STATE_NUM][ZIVO_SV_DM_3D_STATE_NUM] =
    {
        {{0, FALSE}, {1, FALSE}, {2, FALSE}},
        {{0, FALSE}, {255, FALSE}, {2, TRUE}},
        {{0, FALSE}, {1, TRUE}, {2, TRUE}},
};
const tZIVO_SV_DM_3D_SM_ENTRY zivo_sv_dm_3ds_sm[ZIVO_SV_DM_3D_STATE_NUM][ZIVO_SV_DM_3D_STATE_NUM] =
    {
        {{255, FALSE}, {1, FALSE}, {2, FALSE}},
        {{0, FALSE}, {255, FALSE}, {2, TRUE}},
        {{0, FALSE}, {1, TRUE}, {2, TRUE}},
};

/* The controller's value of each mode. */
const UINT8 zivo_sv_dm_3dtv_sm_value[ZIVO_SV_DM_3D_STATE_NUM] = {0, 3, 2};

/* Manufacturer-specific EIR data: company identifier, 0, 3D status bits, path-loss threshold. */
UINT8 zivo_sv_dm_3dtv_eir_manuf[ZIVO_SV_DM_3D_EIR_MANUF_LEN] = {BT_MAKER_COMPANY_ID & 0xFF,
                                                                BT_MAKER_COMPANY_ID >> 8, 0, 0, 0};
UINT8 zivo_sv_dm_3ds_eir_manuf[ZIVO_SV_DM_3D_EIR_MANUF_LEN] = {BT_MAKER_COMPANY_ID & 0xFF,
                                                               BT_MAKER_COMPANY_ID >> 8, 0, 0, 0};
/* The 3D information element: its flags and the path-loss threshold. */
UINT8 zivo_sv_dm_3ds_eir[ZIVO_SV_DM_3DS_EIR_LEN] = {ZIVO_SV_DM_3DS_EIR_TAG, 0};

static const char *zivo_sv_dm_3d_state_name(UINT8 state) {
  static const char *const names[ZIVO_SV_DM_3D_STATE_NUM] = {"Idle", "Master", "Slave"};
  if (state < ZIVO_SV_DM_3D_STATE_NUM)
    return names[state];
  return state == ZIVO_SV_DM_3D_STATE_SAME ? "Same State" : "Bad State";
}

static const char *zivo_sv_dm_3ds_evt_name(UINT8 event) {
  static const char *const names[] = {"BTA_3DS_ENABLE_EVT",   "BTA_3DS_DISABLE_EVT",
                                      "BTA_3DS_TX_START_EVT", "BTA_3DS_RX_START_EVT",
                                      "BTA_3DS_STOP_EVT",     "BTM_3DS_RX_TIMEOUT_EVT",
                                      "BTA_3DS_ANNOUNC_EVT"};
  return event < sizeof(names) / sizeof(names[0]) ? names[event] : "Unknown event";
}

/* Debug trace of a mask by the names of its bits. */
static void zivo_sv_dm_3d_trace_mask(const char *p_who, tZIVO_DM_MASK mask) {
  static const char *const names[] = {"3D_Master", "3D_Slave", "RC_Asso", "showRoom",    "RC_Pair",
                                      "3D_Cap",    "3D_Test",  "3D_Data", "3D_Data_Only"};
  char text[128];
  size_t used = 0;
  text[0] = 0;
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
    if (!(mask & (1u << i)))
      continue;
    int n = snprintf(text + used, sizeof(text) - used, "%s%s", used ? " " : "", names[i]);
    if (n < 0 || (size_t)n >= sizeof(text) - used)
      break;
    used += (size_t)n;
  }
  APPL_TRACE_DEBUG("%s qlmr_mask:0x%x %s", p_who, mask, text);
}

/* The requested mode of a mask (master and slave together were refused before). */
static UINT8 zivo_sv_dm_3d_action(tZIVO_DM_MASK mask) {
  if (mask & ZIVO_DM_3D_MASTER)
    return ZIVO_SV_DM_3D_STATE_MASTER;
  if (mask & ZIVO_DM_3D_SLAVE)
    return ZIVO_SV_DM_3D_STATE_SLAVE;
  return ZIVO_SV_DM_3D_STATE_IDLE;
}

/* The 3D status bits of the manufacturer data for a mask. */
static UINT8 zivo_sv_dm_3d_status_bits(tZIVO_DM_MASK mask) {
  UINT8 bits = 0;
  if (mask & ZIVO_DM_3D_CAP)
    bits |= ZIVO_SV_DM_3D_EIR_CAP;
  if (mask & ZIVO_DM_3D_RC_ASSO)
    bits |= ZIVO_SV_DM_3D_EIR_RC_ASSO;
  if (mask & ZIVO_DM_3D_SHOWROOM)
    bits |= ZIVO_SV_DM_3D_EIR_SHOWROOM;
  if (mask & ZIVO_DM_3D_RC_PAIR)
    bits |= ZIVO_SV_DM_3D_EIR_RC_PAIR;
  return bits;
}

/* The 3D mode command's parameters: the mode value, then the master's address least
 * significant byte first. */
static void zivo_sv_dm_3d_mode_param(UINT8 *p_param, UINT8 state, const BD_ADDR bd_addr) {
  UINT8 *p = p_param;
  UINT8_TO_STREAM(p, zivo_sv_dm_3dtv_sm_value[state]);
  BDADDR_TO_STREAM(p, bd_addr);
}

/* The shutter timing as both paths send it (11 bytes): the four offsets and the delay
 * little-endian, then dual view. */
static void zivo_sv_dm_3d_timing_to_stream(UINT8 *p, const tZIVO_DM_3D_TX_DATA *p_tx) {
  UINT16_TO_STREAM(p, p_tx->left_open_offset);
  UINT16_TO_STREAM(p, p_tx->left_close_offset);
  UINT16_TO_STREAM(p, p_tx->right_open_offset);
  UINT16_TO_STREAM(p, p_tx->right_close_offset);
  UINT16_TO_STREAM(p, p_tx->delay);
  UINT8_TO_STREAM(p, p_tx->dual_view);
}

static BOOLEAN zivo_sv_dm_3d_vsc_ok(const tBTM_VSC_CMPL *p) {
  return p != NULL && p->p_param_buf != NULL && p->param_len >= 1 && p->p_param_buf[0] == 0;
}

/* ---- legacy 3D ---- */

void zivo_sv_dm_3dtv_init(void) {
  APPL_TRACE_DEBUG("[3DTV]zivo_sv_dm_3dtv_init");
  zivo_sv_dm_cb.dm_3dtv_sm.current_state = ZIVO_SV_DM_3D_STATE_IDLE;
  zivo_sv_dm_cb.dm_3dtv_sm.requested_state = ZIVO_SV_DM_3D_STATE_IDLE;
  zivo_sv_dm_cb.dm_3dtv_sm.via_idle = FALSE;
}

/* A mode change that cannot go on: the controller keeps the mode it last accepted, and the
 * request learns that the change failed. */
static void zivo_sv_dm_3dtv_mode_refused(void) {
  tZIVO_SV_DM_3DTV_SM *p_sm = &zivo_sv_dm_cb.dm_3dtv_sm;
  p_sm->requested_state = p_sm->current_state;
  p_sm->via_idle = FALSE;
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_QLMR_MASK, ZIVO_SV_DM_3D_BUSY);
}

tZIVO_STATUS zivo_sv_dm_send_3dtv_vsc(UINT8 new_state, BD_ADDR bd_addr) {
  if (new_state >= ZIVO_SV_DM_3D_STATE_NUM) {
    APPL_TRACE_ERROR("[3DTV]zivo_sv_dm_send_3dtv_vsc bad new_state:%d", new_state);
    return ZIVO_SUCCESS;
  }
  UINT8 param[ZIVO_SV_DM_3D_MODE_PARAM_LEN];
  zivo_sv_dm_3d_mode_param(param, new_state, bd_addr);
  if (BTA_DmVendorSpecificCommand(ZIVO_SV_DM_VSC_3D_MODE, sizeof(param), param,
                                  zivo_sv_dm_send_3dtv_vsc_cmpl_cback) != BTA_SUCCESS) {
    APPL_TRACE_ERROR("[3DTV]zivo_sv_dm_send_3dtv_vsc BTA_DmVendorSpecificCommand failed");
    zivo_sv_dm_3dtv_mode_refused();
  }
  return ZIVO_SUCCESS;
}

/* Stack task: the controller's answer to a mode command. */
void zivo_sv_dm_send_3dtv_vsc_cmpl_cback(tBTM_VSC_CMPL *p_vsc_result) {
  tZIVO_SV_DM_3DTV_SM *p_sm = &zivo_sv_dm_cb.dm_3dtv_sm;
  if (!zivo_sv_dm_3d_vsc_ok(p_vsc_result)) {
    APPL_TRACE_ERROR("[3DTV]zivo_sv_dm_send_3dtv_vsc_cmpl_cback failed status:%d",
                     (p_vsc_result && p_vsc_result->p_param_buf && p_vsc_result->param_len)
                         ? p_vsc_result->p_param_buf[0]
                         : -1);
    zivo_sv_dm_3dtv_mode_refused();
    return;
  }
  APPL_TRACE_DEBUG("[3DTV]zivo_sv_dm_send_3dtv_vsc_cmpl_cback Success");
  if (p_sm->via_idle) {
    /* The controller is idle now; the requested mode follows. */
    p_sm->via_idle = FALSE;
    p_sm->current_state = ZIVO_SV_DM_3D_STATE_IDLE;
    APPL_TRACE_DEBUG("[3DTV]zivo_sv_dm_send_3dtv_vsc_cmpl_cback state:0x%x", p_sm->requested_state);
    APPL_TRACE_DEBUG("[3DTV]master %02X:%02X:%02X:%02X:%02X:%02X", p_sm->bd_addr[0],
                     p_sm->bd_addr[1], p_sm->bd_addr[2], p_sm->bd_addr[3], p_sm->bd_addr[4],
                     p_sm->bd_addr[5]);
    UINT8 param[ZIVO_SV_DM_3D_MODE_PARAM_LEN];
    zivo_sv_dm_3d_mode_param(param, p_sm->requested_state, p_sm->bd_addr);
    if (BTM_VendorSpecificCommand(ZIVO_SV_DM_VSC_3D_MODE, sizeof(param), param,
                                  zivo_sv_dm_send_3dtv_vsc_cmpl_cback) != BTM_CMD_STARTED) {
      APPL_TRACE_ERROR(
          "[3DTV]zivo_sv_dm_send_3dtv_vsc_cmpl_cback BTM_VendorSpecificCommand failed");
      zivo_sv_dm_3dtv_mode_refused();
    }
    return;
  }
  p_sm->current_state = p_sm->requested_state;
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_QLMR_MASK, ZIVO_SUCCESS);
}

/* Stack task: the controller's answer to the shutter timing. The request is answered by its
 * own last step: answering here could reach a later request before its items were applied. */
void zivo_sv_dm_3dtv_tx_data_cmpl_cback(tBTM_VSC_CMPL *p_vsc_result) {
  if (zivo_sv_dm_3d_vsc_ok(p_vsc_result))
    APPL_TRACE_DEBUG("[3DTV]zivo_sv_dm_3dtv_tx_data_cmpl_cback Success");
  else
    APPL_TRACE_ERROR("[3DTV]zivo_sv_dm_3dtv_tx_data_cmpl_cback failed");
}

/* Stack task: the 3D status bits and threshold into the manufacturer data, which the EIR
 * then carries. The two bytes travel in the parameter's value (status in the low byte), so a
 * message dropped on its way leaves nothing behind to free. */
void zivo_sv_dm_3dtv_set_eir_manuf_ex_cback(void *p_param) {
  uintptr_t v = (uintptr_t)p_param;
  zivo_sv_dm_3dtv_eir_manuf[3] = (UINT8)(v & 0xFF);
  zivo_sv_dm_3dtv_eir_manuf[4] = (UINT8)((v >> 8) & 0xFF);
  APPL_TRACE_DEBUG(
      "[3DTV]zivo_sv_dm_3dtv_set_eir_manuf_ex_cback update ManufSpecif EIR with:0x%x 0x%x",
      zivo_sv_dm_3dtv_eir_manuf[3], zivo_sv_dm_3dtv_eir_manuf[4]);
  zivo_sv_dm_cb.eir_config.bta_dm_eir_manufac_spec = zivo_sv_dm_3dtv_eir_manuf;
  zivo_sv_dm_cb.eir_config.bta_dm_eir_manufac_spec_len = ZIVO_SV_DM_3D_EIR_MANUF_LEN;
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_3D_SETUP, ZIVO_SUCCESS);
}

tZIVO_STATUS zivo_sv_dm_3dtv_set_eir_manuf(UINT8 status, UINT8 threshold) {
  bta_dmexecutecallback(zivo_sv_dm_3dtv_set_eir_manuf_ex_cback,
                        (void *)(uintptr_t)(status | threshold << 8));
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_dm_3dtv_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *p_config) {
  tZIVO_SV_DM_3DTV_SM *p_sm = &zivo_sv_dm_cb.dm_3dtv_sm;
  tZIVO_DM_MASK mask = p_config->qlmr_mask;
  zivo_sv_dm_3d_trace_mask("[3DTV]zivo_sv_dm_3dtv_set_qlmr_mask_config", mask);

  if (mask & (ZIVO_DM_3D_DATA | ZIVO_DM_3D_DATA_ONLY)) {
    const tZIVO_DM_3D_TX_DATA *p_tx = &p_config->tx_data_3d;
    UINT8 param[ZIVO_SV_DM_3D_TX_DATA_PARAM_LEN];
    param[0] = 0;
    zivo_sv_dm_3d_timing_to_stream(param + 1, p_tx);
    if (BTA_DmVendorSpecificCommand(ZIVO_SV_DM_VSC_3D_TX_DATA, sizeof(param), param,
                                    zivo_sv_dm_3dtv_tx_data_cmpl_cback) != BTA_SUCCESS)
      APPL_TRACE_ERROR("[3DTV]zivo_sv_dm_3dtv_set_qlmr_mask_config tx data not sent");
    if (mask & ZIVO_DM_3D_DATA_ONLY)
      return ZIVO_SUCCESS;
  }
  if (p_sm->current_state != p_sm->requested_state) {
    APPL_TRACE_ERROR("[3DTV]ERROR zivo_dm_set_qlmr_mask_config VSC currently processing");
    return ZIVO_SV_DM_3D_BUSY;
  }
  if ((mask & ZIVO_DM_3D_MASTER) && (mask & ZIVO_DM_3D_SLAVE)) {
    APPL_TRACE_ERROR("[3DTV]ERROR zivo_dm_set_qlmr_mask_config bad Action Mask");
    return ZIVO_BAD_PARAM;
  }
  UINT8 action = zivo_sv_dm_3d_action(mask);
  const tZIVO_SV_DM_3D_SM_ENTRY *p_entry = &zivo_sv_dm_3dtv_sm[p_sm->current_state][action];
  APPL_TRACE_DEBUG("[3DTV]current_state:%d next_state:%d via_idle:%d", p_sm->current_state,
                   p_entry->next_state, p_entry->via_idle);
  if (p_entry->next_state != ZIVO_SV_DM_3D_STATE_SAME) {
    p_sm->requested_state = p_entry->next_state;
    p_sm->via_idle = p_entry->via_idle;
    /* Kept for the second command of a change through idle and for get-configuration. */
    bdcpy(p_sm->bd_addr, p_config->master_3d_bd_addr);
    UINT8 first = p_entry->next_state;
    if (p_entry->via_idle) {
      APPL_TRACE_DEBUG("[3DTV]change state via Idle");
      first = ZIVO_SV_DM_3D_STATE_IDLE;
    }
    zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_QLMR_MASK;
    zivo_sv_dm_send_3dtv_vsc(first, p_config->master_3d_bd_addr);
  }
  UINT8 bits = zivo_sv_dm_3d_status_bits(mask);
  if (action == ZIVO_SV_DM_3D_STATE_MASTER)
    bits |= ZIVO_SV_DM_3D_EIR_MASTER;
  return zivo_sv_dm_3dtv_set_eir_manuf(bits, p_config->path_loss_threshold);
}

tZIVO_STATUS zivo_sv_dm_3dtv_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold) {
  bdcpy(bd_addr, zivo_sv_dm_cb.dm_3dtv_sm.bd_addr);
  *path_loss_threshold = zivo_sv_dm_3dtv_eir_manuf[4];
  return ZIVO_SUCCESS;
}

/* ---- 3D synchronisation profile ---- */

/* Completes the mask-change step, when a request waits for it: a broadcast that stops on its
 * own (its client left) must not answer another client's request. */
static void zivo_sv_dm_3ds_complete(tZIVO_STATUS status) {
  if (zivo_sv_dm_cb.int_req_mask & ZIVO_SV_DM_INT_QLMR_MASK)
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_QLMR_MASK, status);
}

/* Stack task: the controller's answer to a mode command; only traced. */
static void zivo_sv_dm_3ds_send_3dtv_vsc_cback(tBTM_VSC_CMPL *p_vsc_result) {
  if (zivo_sv_dm_3d_vsc_ok(p_vsc_result))
    APPL_TRACE_DEBUG("[3DS]zivo_sv_dm_3ds_send_3dtv_vsc_cback Success");
  else
    APPL_TRACE_ERROR("[3DS]zivo_sv_dm_3ds_send_3dtv_vsc_cback failed");
}

/* The controller's 3D mode; the master's address is not its business here. */
static tZIVO_STATUS zivo_sv_dm_3ds_send_vsc(UINT8 state) {
  static const BD_ADDR zero = {0};
  UINT8 param[ZIVO_SV_DM_3D_MODE_PARAM_LEN];
  zivo_sv_dm_3d_mode_param(param, state, zero);
  return BTA_DmVendorSpecificCommand(ZIVO_SV_DM_VSC_3D_MODE, sizeof(param), param,
                                     zivo_sv_dm_3ds_send_3dtv_vsc_cback);
}

static void zivo_sv_dm_3ds_set_state(UINT8 state) {
  APPL_TRACE_DEBUG("[3DS]CurrentState:%s(%d) NewState:%s(%d)",
                   zivo_sv_dm_3d_state_name(zivo_sv_dm_3ds_cb.state), zivo_sv_dm_3ds_cb.state,
                   zivo_sv_dm_3d_state_name(state), state);
  zivo_sv_dm_3ds_cb.state = state;
}

tZIVO_STATUS zivo_sv_dm_3ds_init(void) {
  memset(&zivo_sv_dm_3ds_cb, 0, sizeof(zivo_sv_dm_3ds_cb));
  zivo_sv_dm_3ds_cb.client_num = ZIVO_CLIENT_NONE;
  zivo_sv_dm_3ds_cb.client_conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_dm_3ds_set_state(ZIVO_SV_DM_3D_STATE_IDLE);
  if (BTA_3dsEnable(zivo_sv_dm_3ds_cback) != BTA_SUCCESS)
    APPL_TRACE_ERROR("zivo_sv_dm_3ds_init: the 3D synchronisation enable could not be posted");
  return zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_IDLE);
}

static void zivo_sv_dm_3ds_tx_data(const tZIVO_DM_3D_TX_DATA *p_tx) {
  zivo_sv_dm_3ds_cb.tx_data = *p_tx;
  zivo_sv_dm_3ds_cb.qlmr_mask |= ZIVO_DM_3D_DATA;
  APPL_TRACE_DEBUG("zivo_sv_dm_3ds_tx_data lo=%d lc=%d ro=%d rc=%d d=%d DualView=x%X",
                   p_tx->left_open_offset, p_tx->left_close_offset, p_tx->right_open_offset,
                   p_tx->right_close_offset, p_tx->delay, p_tx->dual_view);
  UINT8 data[ZIVO_SV_DM_3DS_TX_DATA_LEN];
  zivo_sv_dm_3d_timing_to_stream(data, p_tx);
  BTA_3dsTxData(data, sizeof(data));
}

/* Starts the mode change a mask asks for. */
static void zivo_sv_dm_3ds_sm_action(UINT8 action, BD_ADDR master) {
  tZIVO_SV_DM_3DS_CB *p_cb = &zivo_sv_dm_3ds_cb;
  APPL_TRACE_DEBUG("[3DS]zivo_sv_dm_3ds_sm_action action:%s(%d) current_state:%s(%d)",
                   zivo_sv_dm_3d_state_name(action), action, zivo_sv_dm_3d_state_name(p_cb->state),
                   p_cb->state);
  const tZIVO_SV_DM_3D_SM_ENTRY *p_entry = &zivo_sv_dm_3ds_sm[p_cb->state][action];
  APPL_TRACE_DEBUG("[3DS]zivo_sv_dm_3ds_sm_action next_state:%s(%d) via_idle:%d",
                   zivo_sv_dm_3d_state_name(p_entry->next_state), p_entry->next_state,
                   p_entry->via_idle);
  /* Already in that mode: nothing waits, the request ends with its own last step. */
  if (p_entry->next_state == ZIVO_SV_DM_3D_STATE_SAME)
    return;
  p_cb->via_idle = p_entry->via_idle;
  p_cb->next_state = p_entry->next_state;
  zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_QLMR_MASK;
  if (p_entry->via_idle) {
    APPL_TRACE_DEBUG("[3DS]change state via Idle");
    BTA_3dsStop();
    return;
  }
  switch (p_entry->next_state) {
    case ZIVO_SV_DM_3D_STATE_MASTER:
      BTA_3dsTxStart();
      break;
    case ZIVO_SV_DM_3D_STATE_IDLE:
      BTA_3dsStop();
      break;
    case ZIVO_SV_DM_3D_STATE_SLAVE:
      BTA_3dsRxStart(master);
      zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_QLMR_MASK, ZIVO_SUCCESS);
      break;
    default:
      APPL_TRACE_ERROR("[3DS]zivo_sv_dm_3ds_sm_action Bad next_state:%d", p_entry->next_state);
      zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_QLMR_MASK, ZIVO_SV_DM_3D_BUSY);
      break;
  }
}

tZIVO_STATUS zivo_sv_dm_3ds_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *p_config,
                                                 tZIVO_CLIENT_NB client_num) {
  tZIVO_SV_DM_3DS_CB *p_cb = &zivo_sv_dm_3ds_cb;
  tZIVO_DM_MASK mask = p_config->qlmr_mask;
  zivo_sv_dm_3d_trace_mask("[3DS]zivo_sv_dm_3ds_set_qlmr_mask_config", mask);
  if (!p_cb->supported) {
    APPL_TRACE_ERROR("[3DS]ERROR zivo_dm_set_qlmr_mask_config 3DS not supported");
    return ZIVO_BAD_PARAM;
  }
  if (mask & (ZIVO_DM_3D_DATA | ZIVO_DM_3D_DATA_ONLY)) {
    zivo_sv_dm_3ds_tx_data(&p_config->tx_data_3d);
    if (mask & ZIVO_DM_3D_DATA_ONLY)
      return ZIVO_SUCCESS;
  }
  if ((mask & ZIVO_DM_3D_MASTER) && (mask & ZIVO_DM_3D_SLAVE)) {
    APPL_TRACE_ERROR("[3DS]ERROR zivo_dm_set_qlmr_mask_config bad Action Mask");
    return ZIVO_BAD_PARAM;
  }
  p_cb->client_num = client_num;
  p_cb->client_conn_id = zivo_sv_client_conn_id(client_num);

  const tZIVO_DM_MASK mode_bits = ZIVO_DM_3D_MASTER | ZIVO_DM_3D_SLAVE;
  BOOLEAN same_master = bdcmp(p_cb->bd_addr, p_config->master_3d_bd_addr) == 0;
  /* A mode already asked for but not running (its start failed) is asked for again. */
  BOOLEAN mode_action =
      (mask & mode_bits) != (p_cb->qlmr_mask & mode_bits) ||
      ((mask & ZIVO_DM_3D_SLAVE) && (!same_master || p_cb->state != ZIVO_SV_DM_3D_STATE_SLAVE)) ||
      ((mask & ZIVO_DM_3D_MASTER) && p_cb->state != ZIVO_SV_DM_3D_STATE_MASTER);
  if (mode_action) {
    p_cb->qlmr_mask = (tZIVO_DM_MASK)((p_cb->qlmr_mask & ~mode_bits) | (mask & mode_bits));
    bdcpy(p_cb->bd_addr, p_config->master_3d_bd_addr);
    zivo_sv_dm_3ds_sm_action(zivo_sv_dm_3d_action(mask), p_config->master_3d_bd_addr);
  }

  /* The EIR: manufacturer data and the 3D information element, when their inputs changed. */
  const tZIVO_DM_MASK eir_bits = ZIVO_DM_3D_RC_ASSO | ZIVO_DM_3D_SHOWROOM | ZIVO_DM_3D_RC_PAIR |
                                 ZIVO_DM_3D_CAP | ZIVO_DM_3D_TEST;
  UINT8 threshold = p_config->path_loss_threshold;
  BOOLEAN threshold_changed = threshold != p_cb->path_loss_threshold;
  tZIVO_DM_MASK changed = (tZIVO_DM_MASK)(mask ^ p_cb->qlmr_mask);
  tBTA_DM_EIR_CONF *p_eir = &zivo_sv_dm_cb.eir_config;
  if ((changed & (eir_bits & ~ZIVO_DM_3D_TEST)) || threshold_changed) {
    zivo_sv_dm_3ds_eir_manuf[3] = zivo_sv_dm_3d_status_bits(mask);
    zivo_sv_dm_3ds_eir_manuf[4] = threshold;
    APPL_TRACE_DEBUG(
        "[3DS]zivo_sv_dm_3ds_set_eir_manuf_ex_cback update ManufSpecif EIR with:0x%x 0x%x",
        zivo_sv_dm_3ds_eir_manuf[3], threshold);
    p_eir->bta_dm_eir_manufac_spec = zivo_sv_dm_3ds_eir_manuf;
    p_eir->bta_dm_eir_manufac_spec_len = ZIVO_SV_DM_3D_EIR_MANUF_LEN;
  }
  if ((changed & (ZIVO_DM_3D_CAP | ZIVO_DM_3D_TEST)) || threshold_changed) {
    if (mask & ZIVO_DM_3D_CAP) {
      zivo_sv_dm_3ds_eir[0] =
          (mask & ZIVO_DM_3D_TEST) ? ZIVO_SV_DM_3DS_EIR_TAG_TEST : ZIVO_SV_DM_3DS_EIR_TAG;
      zivo_sv_dm_3ds_eir[1] = threshold;
      p_eir->bta_dm_eir_3ds = zivo_sv_dm_3ds_eir;
      p_eir->bta_dm_eir_3ds_len = ZIVO_SV_DM_3DS_EIR_LEN;
    } else {
      APPL_TRACE_DEBUG("[3DS]Remove 3DS EIR Tag");
      p_eir->bta_dm_eir_3ds = NULL;
      p_eir->bta_dm_eir_3ds_len = 0;
    }
  }
  if (!(changed & eir_bits) && !threshold_changed)
    return ZIVO_SUCCESS;
  p_cb->qlmr_mask = (tZIVO_DM_MASK)((p_cb->qlmr_mask & ~eir_bits) | (mask & eir_bits));
  p_cb->path_loss_threshold = threshold;
  BTA_DmSetEIRConfig(p_eir);
  return ZIVO_SUCCESS;
}

void zivo_sv_dm_3ds_sm_event(UINT8 event, UINT8 status) {
  tZIVO_SV_DM_3DS_CB *p_cb = &zivo_sv_dm_3ds_cb;
  APPL_TRACE_DEBUG("[3DS]zivo_sv_dm_3ds_sm_event event:%s(%d) state:%s(%d) status:%d",
                   zivo_sv_dm_3ds_evt_name(event), event, zivo_sv_dm_3d_state_name(p_cb->state),
                   p_cb->state, status);
  switch (event) {
    case BTA_3DS_TX_START_EVT:
      if (status == BTA_3DS_SUCCESS) {
        zivo_sv_dm_3ds_set_state(ZIVO_SV_DM_3D_STATE_MASTER);
        zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_MASTER);
      }
      zivo_sv_dm_3ds_complete(status);
      break;
    case BTA_3DS_RX_START_EVT: {
      if (status == BTA_3DS_SUCCESS) {
        zivo_sv_dm_3ds_set_state(ZIVO_SV_DM_3D_STATE_SLAVE);
        zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_SLAVE);
      }
      UINT8 vse[2] = {0x24, status};
      zivo_sv_tm_simulate_vse(vse, sizeof(vse));
      break;
    }
    case BTA_3DS_STOP_EVT:
      if (status != BTA_3DS_SUCCESS) {
        zivo_sv_dm_3ds_complete(status);
        break;
      }
      zivo_sv_dm_3ds_set_state(ZIVO_SV_DM_3D_STATE_IDLE);
      zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_IDLE);
      if (!p_cb->via_idle) {
        zivo_sv_dm_3ds_complete(status);
        break;
      }
      p_cb->via_idle = FALSE;
      switch (p_cb->next_state) {
        case ZIVO_SV_DM_3D_STATE_MASTER:
          /* The transmit-start result completes the request. */
          BTA_3dsTxStart();
          break;
        case ZIVO_SV_DM_3D_STATE_SLAVE:
          BTA_3dsRxStart(p_cb->bd_addr);
          zivo_sv_dm_3ds_complete(ZIVO_SUCCESS);
          break;
        default:
          APPL_TRACE_ERROR("[3DS]Bad next_state:%d", p_cb->next_state);
          zivo_sv_dm_3ds_complete(ZIVO_SV_DM_3D_BUSY);
          break;
      }
      break;
    case BTA_3DS_RX_TIMEOUT_EVT: {
      UINT8 vse[1] = {0x25};
      zivo_sv_tm_simulate_vse(vse, sizeof(vse));
      zivo_sv_dm_3ds_set_state(ZIVO_SV_DM_3D_STATE_IDLE);
      zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_IDLE);
      break;
    }
    default:
      APPL_TRACE_ERROR("[3DS]zivo_sv_dm_3ds_sm_event unknown event:%d", event);
      break;
  }
}

/* Stack task: the 3D display module's reports, copied to the server task. An announcement is
 * repacked as the client's record, with at most the first 2 bytes of additional information. */
void zivo_sv_dm_3ds_cback(tBTA_3DS_EVT event, tBTA_3DS *p_data) {
  if (p_data == NULL)
    return;
  if (event != BTA_3DS_ANNOUNC_EVT) {
    zivo_sv_cback_forward(ZIVO_SV_MODULE_DM_3DS, event, p_data, sizeof(tBTA_3DS));
    return;
  }
  const tBTA_3DS_ANNOUNC *p_ann = &p_data->announc;
  tZIVO_DM_3D_ANNOUCEMENT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  bdcpy(msg.bd_addr, p_ann->bd_addr);
  msg.type = p_ann->type;
  msg.battery_level = p_ann->battery_level;
  msg.additional_data_len = p_ann->additional_info_len;
  if (p_ann->p_additional_info != NULL) {
    UINT16 n = p_ann->additional_info_len < sizeof(msg.additional_data)
                   ? p_ann->additional_info_len
                   : (UINT16)sizeof(msg.additional_data);
    memcpy(msg.additional_data, p_ann->p_additional_info, n);
  }
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DM_3DS, BTA_3DS_ANNOUNC_EVT, &msg, sizeof(msg));
}

void zivo_sv_dm_3ds_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (p_data == NULL || length < 1) {
    APPL_TRACE_ERROR("zivo_sv_dm_3ds_evt_hdlr event:%d without data", event);
    return;
  }
  tBTA_3DS_STATUS status = *(UINT8 *)p_data;
  switch (event) {
    case BTA_3DS_ENABLE_EVT:
      APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr BTA_3DS_ENABLE_EVT status:%d", status);
      if (status == BTA_3DS_SUCCESS)
        zivo_sv_dm_3ds_cb.supported = TRUE;
      break;
    case BTA_3DS_DISABLE_EVT:
      APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr BTA_3DS_DISABLE_EVT status:%d", status);
      break;
    case BTA_3DS_TX_START_EVT:
    case BTA_3DS_RX_START_EVT:
    case BTA_3DS_STOP_EVT:
      APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr %s status:%d",
                       zivo_sv_dm_3ds_evt_name((UINT8)event), status);
      zivo_sv_dm_3ds_sm_event((UINT8)event, status);
      break;
    case BTA_3DS_RX_TIMEOUT_EVT:
      APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr BTM_3DS_RX_TIMEOUT_EVT");
      zivo_sv_dm_3ds_sm_event(BTA_3DS_RX_TIMEOUT_EVT, BTA_3DS_SUCCESS);
      break;
    case BTA_3DS_ANNOUNC_EVT: {
      tZIVO_DM_3D_ANNOUCEMENT_MSG msg;
      if (length < sizeof(msg)) {
        APPL_TRACE_ERROR("zivo_sv_dm_3ds_evt_hdlr short announcement:%d", length);
        break;
      }
      memcpy(&msg, p_data, sizeof(msg));
      APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr BdAddr:%02X:%02X:%02X:%02X:%02X:%02X",
                       msg.bd_addr[0], msg.bd_addr[1], msg.bd_addr[2], msg.bd_addr[3],
                       msg.bd_addr[4], msg.bd_addr[5]);
      APPL_TRACE_DEBUG("Type=x%x Battery Level:0x%02X(%d) Add Info Length=%d", msg.type,
                       msg.battery_level, msg.battery_level, msg.additional_data_len);
      zivo_sv_send_control_data_to_conn(
          zivo_sv_dm_3ds_cb.client_conn_id,
          (tZIVO_MSG_ID)(ZIVO_DM_MSGID_3D_ANNOUNCEMENT_EVT | ZIVO_MSGID_EVENT), &msg, sizeof(msg));
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_dm_3ds_evt_hdlr Unknown event:%d", event);
      break;
  }
}

void zivo_sv_dm_3ds_client_disconnected(tZIVO_CLIENT_NB client_num) {
  tZIVO_SV_DM_3DS_CB *p_cb = &zivo_sv_dm_3ds_cb;
  if (client_num != p_cb->client_num || !p_cb->supported)
    return;
  p_cb->client_num = ZIVO_CLIENT_NONE;
  p_cb->client_conn_id = ZIVO_CONN_ID_NONE;
  /* The broadcast ends: the next client's master request starts it again. */
  p_cb->qlmr_mask &= (tZIVO_DM_MASK) ~(ZIVO_DM_3D_MASTER | ZIVO_DM_3D_SLAVE);
  BTA_3dsStop();
  zivo_sv_dm_3ds_send_vsc(ZIVO_SV_DM_3D_STATE_IDLE);
}

tZIVO_STATUS zivo_sv_dm_3ds_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold,
                                                 tZIVO_DM_3D_TX_DATA *p_3d_tx_data) {
  bdcpy(bd_addr, zivo_sv_dm_3ds_cb.bd_addr);
  *path_loss_threshold = zivo_sv_dm_3ds_cb.path_loss_threshold;
  *p_3d_tx_data = zivo_sv_dm_3ds_cb.tx_data;
  return ZIVO_SUCCESS;
}
