/* 3D synchronisation module: the actions of the state machine, the service record, and the
 * L2CAP callbacks of PSM 0x21 (connectionless announcements in, connection-oriented channels
 * refused). */
#include <string.h>

#include "bta/3ds/bta_3ds_int.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

// Runs the 3D display side of synchronisation: it publishes a service record, opens PSM 0x21 for
// announcements and drives a connectionless broadcast through BTM. An enable builds the record,
// the L2CAP registrations, the security levels and the broadcast registration in that order, and
// undoes earlier steps when a later one is refused. Start and stop requests only ask BTM; the
// matching bta_3ds_clb_*_act function later changes the state and tells the application. The
// functions share bta_3ds_cb, which holds the state, the record handle, the broadcast handles and
// the application's callback.
#define BTA_3DS_UUID_3D_DISPLAY 0x1137
#define BTA_3DS_UUID_3D_SYNC_PROFILE 0x1139
#define BTA_3DS_PROFILE_VERSION 0x0100
#define BTA_3DS_SERVICE_NAME "3D Display"

/* Broadcast parameters: low-power clock allowed, the packet types, an interval of 128 slots,
 * no retransmissions. */
#define BTA_3DS_CLB_LPO_ALLOWED 1
#define BTA_3DS_CLB_PACKET_TYPES 0x330E
// In slots of 0.625 ms: 128 slots make 80 ms. bta_3ds_api_tx_start_act passes it for both interval
// arguments, which leaves no range to choose from.
#define BTA_3DS_CLB_INTERVAL 128
#define BTA_3DS_CLB_RETRANSMISSIONS 0

/* Features page 2: connectionless slave broadcast master (bit 0), synchronization train
 * (bit 2). */
#define BTA_3DS_FEAT_CSB_MASTER 0x01
#define BTA_3DS_FEAT_SYNC_TRAIN 0x04

/* Connection announcement: opcode, flags, battery level, additional information. */
#define BTA_3DS_OPCODE_CONN_ANNOUNC 0
// The shortest announcement accepted, and also the offset at which the additional information
// begins.
#define BTA_3DS_ANNOUNC_HDR_LEN 3
#define BTA_3DS_BATTERY_NOT_REPORTED 0xFF
#define BTA_3DS_CONN_REFUSED 0x0100

static void bta_3ds_l2c_con_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
static void bta_3ds_l2c_con_cfm_cback(UINT16 lcid, UINT16 result);
static void bta_3ds_l2c_cfg_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
static void bta_3ds_l2c_cfg_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
static void bta_3ds_l2c_disc_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
static void bta_3ds_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf);
static void bta_3ds_ucd_discover_cback(BD_ADDR rem_bda, UINT8 info_type, UINT32 data);
static void bta_3ds_ucd_rx_data_cback(BD_ADDR bd_addr, BT_HDR *p_msg);

// The NULL entries are callbacks this module does not provide. Because bta_3ds_l2c_con_ind_cback
// refuses incoming channels, most of the others only trace.
static tL2CAP_APPL_INFO bta_3ds_l2cap_reg = {bta_3ds_l2c_con_ind_cback,
                                             bta_3ds_l2c_con_cfm_cback,
                                             NULL,
                                             bta_3ds_l2c_cfg_ind_cback,
                                             bta_3ds_l2c_cfg_cfm_cback,
                                             bta_3ds_l2c_disc_ind_cback,
                                             NULL,
                                             NULL,
                                             bta_3ds_l2c_data_ind_cback,
                                             NULL,
                                             NULL};

static tL2CAP_UCD_CB_INFO bta_3ds_ucd_reg = {bta_3ds_ucd_discover_cback, bta_3ds_ucd_rx_data_cback,
                                             NULL};

/* ---- reports ---- */

static void bta_3ds_report(tBTA_3DS_EVT event, tBTA_3DS *p_data) {
  // No callback is stored before an enable, after a failed one or after a completed disable; an
  // event raised then is traced and dropped.
  if (bta_3ds_cb.p_cback == NULL) {
    APPL_TRACE_ERROR("BTA 3DS Event No callback");
    return;
  }
  bta_3ds_cb.p_cback(event, p_data);
}

static void bta_3ds_report_status(tBTA_3DS_EVT event, tBTA_3DS_STATUS status) {
  tBTA_3DS data;
  // Zeroed first so that the callback finds no stack garbage in the fields that a status event
  // does not set.
  memset(&data, 0, sizeof(data));
  data.status = status;
  bta_3ds_report(event, &data);
}

/* Reports the enable's failure and forgets the callback. */
static void bta_3ds_enable_failed(tBTA_3DS_STATUS status) {
  // The report has to come first: bta_3ds_report reads the stored callback, and with it cleared
  // the application would not hear of the failure.
  bta_3ds_report_status(BTA_3DS_ENABLE_EVT, status);
  bta_3ds_cb.p_cback = NULL;
}

/* ---- service record ---- */

static BOOLEAN bta_3ds_3dd_sdp_register(void) {
  UINT32 handle = SDP_CreateRecord();
  // Handle 0 means that no record was created; sdp_record_3dd uses the same value for "no record".
  if (handle == 0) {
    APPL_TRACE_ERROR("bta_3ds_3dd_sdp_register cannot allocate SDP Record");
    return FALSE;
  }
  UINT16 service = BTA_3DS_UUID_3D_DISPLAY;
  static const char name[] = BTA_3DS_SERVICE_NAME; /* sent with its terminator */
  // The calls stop at the first failure. sizeof(name) is 11: ten characters and the terminator.
  if (!SDP_AddServiceClassIdList(handle, 1, &service) ||
      !SDP_AddProfileDescriptorList(handle, BTA_3DS_UUID_3D_SYNC_PROFILE,
                                    BTA_3DS_PROFILE_VERSION) ||
      !SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, sizeof(name),
                        (UINT8 *)name)) {
    APPL_TRACE_ERROR("bta_3ds_3dd_sdp_register Service/Profile/Attribute failed");
    // Removes the half-filled record. Its handle has not been stored yet, so
    // bta_3ds_3dd_sdp_deregister could not find it.
    SDP_DeleteRecord(handle);
    return FALSE;
  }
  bta_3ds_cb.sdp_record_3dd = handle;
  return TRUE;
}

static void bta_3ds_3dd_sdp_deregister(void) {
  if (bta_3ds_cb.sdp_record_3dd == 0) {
    APPL_TRACE_WARNING("bta_3ds_3dd_sdp_deregister 3DD SDP Record not present");
    return;
  }
  SDP_DeleteRecord(bta_3ds_cb.sdp_record_3dd);
  // Cleared so that a second call takes the warning path instead of deleting the same handle
  // again.
  bta_3ds_cb.sdp_record_3dd = 0;
}

static void bta_3ds_l2cap_deregister(void) {
  // Undone in the reverse order of the enable, which registers the PSM first and its
  // connectionless callbacks second.
  L2CA_UcdDeregister(BTA_3DS_PSM);
  L2CA_Deregister(BTA_3DS_PSM);
}

/* ---- actions ---- */

void bta_3ds_api_enable_act(UINT16, tBTA_3DS_DATA *p_data) {
  tBTA_3DS_CBACK *p_cback = p_data->api_enable.p_cback;
  // Checked before the control block is wiped, so a request without a callback leaves the current
  // state and handles untouched. There is nobody to report the error to, hence only a trace.
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("bta_3ds_api_enable_act NULL callback");
    return;
  }
  // Sets the record handle to 0, "no record". The broadcast handles have their own marker for
  // "none" and must be set after this memset, or it would overwrite them.
  memset(&bta_3ds_cb, 0, sizeof(bta_3ds_cb));
  bta_3ds_cb.p_cback = p_cback;
  bta_3ds_cb.tx_clb_handle = BTA_3DS_NO_HANDLE;
  bta_3ds_cb.rx_clb_handle = BTA_3DS_NO_HANDLE;

  if (!bta_3ds_3dd_sdp_register()) {
    bta_3ds_enable_failed(BTA_3DS_REG_ERROR);
    return;
  }
  // A NULL page counts as not supported. Otherwise both feature bits must be set, mask 0x05: a
  // first byte of 0x0D gives 0x05 and passes, while 0x04 lacks the broadcast master bit and fails.
  const UINT8 *p_features = BTM_ReadLocalExtendedFeatures(2);
  BOOLEAN supported = FALSE;
  if (p_features == NULL)
    APPL_TRACE_ERROR("bta_3ds_api_enable_act no extended features (page 2)");
  else if ((p_features[0] & (BTA_3DS_FEAT_CSB_MASTER | BTA_3DS_FEAT_SYNC_TRAIN)) !=
           (BTA_3DS_FEAT_CSB_MASTER | BTA_3DS_FEAT_SYNC_TRAIN))
    APPL_TRACE_ERROR("bta_3ds_api_enable_act CSB not supported");
  else
    supported = TRUE;
  if (!supported) {
    bta_3ds_3dd_sdp_deregister();
    bta_3ds_enable_failed(BTA_3DS_NOT_SUPPORTED);
    return;
  }
  if (L2CA_Register(BTA_3DS_PSM, &bta_3ds_l2cap_reg) == 0) {
    bta_3ds_3dd_sdp_deregister();
    bta_3ds_enable_failed(BTA_3DS_REG_ERROR);
    return;
  }
  // From here on a failure must take back the PSM registration as well as the service record.
  if (!L2CA_UcdRegister(BTA_3DS_PSM, &bta_3ds_ucd_reg)) {
    bta_3ds_3dd_sdp_deregister();
    L2CA_Deregister(BTA_3DS_PSM);
    bta_3ds_enable_failed(BTA_3DS_REG_ERROR);
    return;
  }
  /* Announcements come from glasses that are not paired: no security on PSM 0x21. */
  BTM_SetSecurityLevel(TRUE, "", BTA_3DS_SEC_SERVICE_ID, BTM_SEC_NONE, BTA_3DS_PSM, 0, 0);
  if (!BTM_SetUCDSecurityLevel(FALSE, "", BTA_3DS_SEC_SERVICE_ID, BTM_SEC_NONE, BTA_3DS_PSM, 0,
                               0) ||
      !BTM_SetUCDSecurityLevel(TRUE, "", BTA_3DS_SEC_SERVICE_ID, BTM_SEC_NONE, BTA_3DS_PSM, 0, 0) ||
      !BTM_SetSecurityLevel(FALSE, "", BTA_3DS_SEC_SERVICE_ID, BTM_SEC_NONE, BTA_3DS_PSM, 0, 0) ||
      !BTM_SetSecurityLevel(TRUE, "", BTA_3DS_SEC_SERVICE_ID, BTM_SEC_NONE, BTA_3DS_PSM, 0, 0)) {
    bta_3ds_3dd_sdp_deregister();
    bta_3ds_l2cap_deregister();
    APPL_TRACE_ERROR("BTM_SetSecurityLevel or BTM_SetUCDSecurityLevel failed");
    bta_3ds_enable_failed(BTA_3DS_REG_ERROR);
    return;
  }
  // BTM_CMD_STARTED only means that the request was accepted. Success is not reported here;
  // bta_3ds_clb_register_act does that when the result arrives.
  if (BTM_ClbRegister(BTM_CLB_MODE_TX, BTA_3DS_CLB_LT_ADDR, bta_3ds_btm_clb_cback) !=
      BTM_CMD_STARTED) {
    bta_3ds_3dd_sdp_deregister();
    bta_3ds_l2cap_deregister();
    bta_3ds_enable_failed(BTA_3DS_REG_ERROR);
  }
}

void bta_3ds_clb_register_act(UINT16, tBTA_3DS_DATA *p_data) {
  const tBTM_CLB_REGISTER_DATA *p_reg = &p_data->clb.reg;
  if (p_reg->status != BTM_SUCCESS) {
    APPL_TRACE_ERROR("bta_3ds_clb_register_act failed:%d", p_reg->status);
    if (bta_3ds_cb.tx_clb_handle != BTA_3DS_NO_HANDLE)
      BTM_ClbDeregister(bta_3ds_cb.tx_clb_handle);
    bta_3ds_3dd_sdp_deregister();
    bta_3ds_enable_failed(BTA_3DS_FAILURE);
    return;
  }
  // Only a registration for transmitting supplies the handle that the start, data, stop and
  // disable actions pass to BTM.
  if (p_reg->mode & BTM_CLB_MODE_TX)
    bta_3ds_cb.tx_clb_handle = p_reg->handle;
  // Without a transmit handle the module is not usable yet, so the state stays as it is and no
  // enable event goes out.
  if (bta_3ds_cb.tx_clb_handle == BTA_3DS_NO_HANDLE)
    return;
  bta_3ds_cb.state = BTA_3DS_IDLE_ST;
  bta_3ds_report_status(BTA_3DS_ENABLE_EVT, BTA_3DS_SUCCESS);
}

// Starts the teardown only. The state and the callback stay in place because
// bta_3ds_clb_deregister_act still needs the callback to report the end of the disable.
void bta_3ds_api_disable_act(UINT16, tBTA_3DS_DATA *) {
  bta_3ds_l2cap_deregister();
  bta_3ds_3dd_sdp_deregister();
  BTM_ClbDeregister(bta_3ds_cb.tx_clb_handle);
}

void bta_3ds_clb_deregister_act(UINT16, tBTA_3DS_DATA *p_data) {
  const tBTM_CLB_DEREGISTER_DATA *p_dereg = &p_data->clb.dereg;
  if (p_dereg->status != BTM_SUCCESS)
    return;
  // Three cases: our transmit handle is released and the disable completes; another handle is
  // released while ours is still held, and nothing happens; or no transmit handle is held, and the
  // disable completes as well.
  if (p_dereg->handle == bta_3ds_cb.tx_clb_handle)
    bta_3ds_cb.tx_clb_handle = BTA_3DS_NO_HANDLE;
  else if (bta_3ds_cb.tx_clb_handle != BTA_3DS_NO_HANDLE)
    return;
  bta_3ds_cb.state = BTA_3DS_INIT_ST;
  bta_3ds_report_status(BTA_3DS_DISABLE_EVT, BTA_3DS_SUCCESS);
  // Forgotten only after the disable event, which is delivered through it.
  bta_3ds_cb.p_cback = NULL;
}

// Reports only a refusal by BTM. An accepted request is answered by bta_3ds_clb_tx_start_act, so
// the application does not get two events for one start.
void bta_3ds_api_tx_start_act(UINT16, tBTA_3DS_DATA *) {
  if (BTM_ClbTxStart(bta_3ds_cb.tx_clb_handle, BTA_3DS_CLB_LPO_ALLOWED, BTA_3DS_CLB_PACKET_TYPES,
                     BTA_3DS_CLB_INTERVAL, BTA_3DS_CLB_INTERVAL,
                     BTA_3DS_CLB_RETRANSMISSIONS) != BTM_CMD_STARTED)
    bta_3ds_report_status(BTA_3DS_TX_START_EVT, BTA_3DS_FAILURE);
}

void bta_3ds_clb_tx_start_act(UINT16, tBTA_3DS_DATA *p_data) {
  if (p_data->clb.tx_start.status != BTM_SUCCESS) {
    bta_3ds_report_status(BTA_3DS_TX_START_EVT, BTA_3DS_FAILURE);
    return;
  }
  // Set before the report, so a callback that looks at the state already finds it transmitting. In
  // this state bta_3ds_ucd_rx_data_cback also starts the synchronization train.
  bta_3ds_cb.state = BTA_3DS_TX_ST;
  bta_3ds_report_status(BTA_3DS_TX_START_EVT, BTA_3DS_SUCCESS);
}

void bta_3ds_api_tx_data_act(UINT16, tBTA_3DS_DATA *p_data) {
  BT_HDR *p_msg = &p_data->hdr;
  // The payload begins offset bytes after the buffer header: with an offset of 8, the ninth byte
  // behind BT_HDR is the first one sent. A refusal is only traced, as data has no event of its
  // own.
  if (BTM_ClbTxData(bta_3ds_cb.tx_clb_handle, (UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len) !=
      BTM_CMD_STARTED)
    APPL_TRACE_ERROR("bta_3ds_api_tx_data_act BTM_ClbTxData failed");
}

void bta_3ds_api_stop_act(UINT16, tBTA_3DS_DATA *) {
  // A stop outside the transmitting state is traced and gets no event. The state changes only in
  // bta_3ds_clb_tx_stop_act.
  if (bta_3ds_cb.state != BTA_3DS_TX_ST) {
    APPL_TRACE_ERROR("bta_3ds_api_stop_act bad state:%d", bta_3ds_cb.state);
    return;
  }
  if (BTM_ClbTxStop(bta_3ds_cb.tx_clb_handle) != BTM_CMD_STARTED)
    bta_3ds_report_status(BTA_3DS_STOP_EVT, BTA_3DS_FAILURE);
}

void bta_3ds_clb_tx_stop_act(UINT16, tBTA_3DS_DATA *p_data) {
  // After a failed stop the state remains BTA_3DS_TX_ST, so the application can ask again.
  if (p_data->clb.tx_stop.status != BTM_SUCCESS) {
    bta_3ds_report_status(BTA_3DS_STOP_EVT, BTA_3DS_FAILURE);
    return;
  }
  bta_3ds_cb.state = BTA_3DS_IDLE_ST;
  bta_3ds_report_status(BTA_3DS_STOP_EVT, BTA_3DS_SUCCESS);
}

/* Receiving a broadcast (the glasses' role) is not supported. */
void bta_3ds_api_rx_start_act(UINT16, tBTA_3DS_DATA *) {
  bta_3ds_report_status(BTA_3DS_RX_START_EVT, BTA_3DS_NOT_SUPPORTED);
}

// Nothing in this module starts a reception, so the three receive events have no state to update.
void bta_3ds_clb_rx_start_act(UINT16, tBTA_3DS_DATA *) {}
void bta_3ds_clb_rx_stop_act(UINT16, tBTA_3DS_DATA *) {}
void bta_3ds_clb_rx_timeout_act(UINT16, tBTA_3DS_DATA *) {}

// Answers a request that cannot be carried out with that request's own event and an error status,
// so the application is not left waiting. It changes no state.
void bta_3ds_api_reject_act(UINT16 event, tBTA_3DS_DATA *) {
  switch (event) {
    case BTA_3DS_API_ENABLE_EVT:
      bta_3ds_report_status(BTA_3DS_ENABLE_EVT, BTA_3DS_FAILURE);
      break;
    case BTA_3DS_API_DISABLE_EVT:
      bta_3ds_report_status(BTA_3DS_DISABLE_EVT, BTA_3DS_FAILURE);
      break;
    case BTA_3DS_API_TX_START_EVT:
      bta_3ds_report_status(BTA_3DS_TX_START_EVT, BTA_3DS_FAILURE);
      break;
    // Dropped silently: sending data has no result event, in the normal case either.
    case BTA_3DS_API_TX_DATA_EVT:
      break;
    case BTA_3DS_API_RX_START_EVT:
      bta_3ds_report_status(BTA_3DS_RX_START_EVT, BTA_3DS_NOT_SUPPORTED);
      break;
    case BTA_3DS_API_STOP_EVT:
      bta_3ds_report_status(BTA_3DS_STOP_EVT, BTA_3DS_FAILURE);
      break;
    default:
      APPL_TRACE_ERROR("bta_3ds_api_reject_act bad event:%d state:%d", event, bta_3ds_cb.state);
      break;
  }
}

/* ---- PSM 0x21 ---- */

static void bta_3ds_ucd_rx_data_cback(BD_ADDR bd_addr, BT_HDR *p_msg) {
  const UINT8 *p = (const UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT16 len = p_msg->len;
  APPL_TRACE_DEBUG("bta_3ds_ucd_rx_data_cback BdAddr:%08X%04X DataLen:%d",
                   (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                   (bd_addr[4] << 8) + bd_addr[5], len);
  // The three header bytes are read below, so anything shorter is turned away first. Rejected
  // packets still reach the common end, where the buffer is freed and the link closed.
  if (len <= 2) {
    APPL_TRACE_ERROR("bta_3ds_ucd_rx_data_cback bad packet length:%d", len);
  } else if (p[0] != BTA_3DS_OPCODE_CONN_ANNOUNC) {
    APPL_TRACE_ERROR("Unknown 3D Opcode:0x%02X", p[0]);
  } else {
    UINT8 flags = p[1];
    UINT8 battery = p[2];
    APPL_TRACE_DEBUG("Receive 3DG Connection Annoucement Byte1 0x%02x", flags);
    if (flags & BTA_3DS_ANNOUNC_ASSOCIATION)
      APPL_TRACE_DEBUG("Connection occurred due to association");
    else
      APPL_TRACE_DEBUG("Connection not due to association");
    if (flags & BTA_3DS_ANNOUNC_BATTERY_DISPLAY)
      APPL_TRACE_DEBUG("User request to display battery level");
    else
      APPL_TRACE_DEBUG("User not request to display battery level");
    APPL_TRACE_DEBUG("Battery level:0x%02X", battery);
    if (battery == BTA_3DS_BATTERY_NOT_REPORTED)
      APPL_TRACE_WARNING(
          "Battery level is 0xFF indicating battery level reporting is not supported");
    tBTA_3DS data;
    memset(&data, 0, sizeof(data));
    bdcpy(data.announc.bd_addr, bd_addr);
    data.announc.type = flags;
    data.announc.battery_level = battery;
    // A packet of 5 bytes gives 2 bytes of additional information starting at p + 3. One of
    // exactly 3 bytes keeps the length 0 and the null pointer left by the memset.
    if (len > BTA_3DS_ANNOUNC_HDR_LEN) {
      data.announc.additional_info_len = (UINT16)(len - BTA_3DS_ANNOUNC_HDR_LEN);
      data.announc.p_additional_info = (UINT8 *)p + BTA_3DS_ANNOUNC_HDR_LEN;
    }
    // p_additional_info points into p_msg, which is freed below: the application must copy what it
    // wants to keep before its callback returns.
    bta_3ds_report(BTA_3DS_ANNOUNC_EVT, &data);
    // The train carries the timing a receiver needs to find the broadcast, so it is started only
    // while there is a broadcast to find.
    if (bta_3ds_cb.state == BTA_3DS_TX_ST)
      BTM_ClbSyncTrainStart();
  }
  GKI_freebuf(p_msg);
  /* Glasses connect only to announce themselves: end the link. Their device record goes too,
   * unless the peer is bonded with us, whose link key must survive a stray packet. */
  UINT8 sec_flags = 0;
  // Both conditions are needed: a peer for which no flags are found counts as not bonded, and so
  // does a known one without a link key.
  BOOLEAN bonded =
      BTM_GetSecurityFlags(bd_addr, &sec_flags) && (sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN);
  BTA_DmCloseACL(bd_addr, bonded ? FALSE : TRUE, BTA_TRANSPORT_BR_EDR);
}

static void bta_3ds_ucd_discover_cback(BD_ADDR, UINT8 info_type, UINT32) {
  APPL_TRACE_DEBUG("bta_3ds_ucd_discover_cback info_type:%d", info_type);
}

// Turns down each connection-oriented channel with the same refusal code as result and status;
// only connectionless data is served on this PSM.
static void bta_3ds_l2c_con_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, BTA_3DS_CONN_REFUSED, BTA_3DS_CONN_REFUSED, NULL);
}

static void bta_3ds_l2c_con_cfm_cback(UINT16 lcid, UINT16 result) {
  APPL_TRACE_DEBUG("bta_3ds_l2c_con_cfm_cback lcid:0x%x result:%d", lcid, result);
}

static void bta_3ds_l2c_cfg_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *) {
  APPL_TRACE_DEBUG("bta_3ds_l2c_cfg_ind_cback lcid:0x%x", lcid);
}

static void bta_3ds_l2c_cfg_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *) {
  APPL_TRACE_DEBUG("bta_3ds_l2c_cfg_cfm_cback lcid:0x%x", lcid);
}

static void bta_3ds_l2c_disc_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  // Answers only when L2CAP asks for it; there is no channel state here to clean up.
  if (ack_needed)
    L2CA_DisconnectRsp(lcid);
}

static void bta_3ds_l2c_data_ind_cback(UINT16, BT_HDR *p_buf) {
  // Channel data has no use here, but the buffer has been handed to this callback and would leak
  // if it were not freed.
  GKI_freebuf(p_buf);
}
