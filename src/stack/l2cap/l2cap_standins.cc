/* Stands in for the L2CAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    zivo_trace_level_store(l2c_trace_level, new_level);
  }
  return l2c_trace_level;
}

/* Stands in for the l2cap layer's entry points until that module lands. */
#include "stack/l2cap/l2c_int.h"
#include "gki/gki.h"

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  return FALSE;
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  return FALSE;
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {}

void l2c_link_process_num_completed_pkts(UINT8 *p) {}

void l2c_pin_code_request(UINT8 *bd_addr) {}

void l2c_link_hci_qos_violation(UINT16 handle) {}

void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status, UINT16 interval, UINT16 latency,
                                    UINT16 timeout) {}

void l2cble_process_rc_param_request_evt(UINT16 handle, UINT16 int_min, UINT16 int_max,
                                         UINT16 latency, UINT16 timeout) {}

void l2cble_process_data_length_change_evt(UINT16 handle, UINT16 tx_data_len, UINT16 rx_data_len) {}

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_cur_buf) {
  return p_cur_buf;
}

BOOLEAN l2cap_link_chk_pkt_end(void) {
  return TRUE;
}

void l2c_init(void) {}

void l2c_rcv_acl_data(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void l2c_link_segments_xmitted(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void l2c_process_timeout(TIMER_LIST_ENT *p_tle) {}

/* Stand in for L2CAP's link-buffer and reset handling until the L2CAP module lands. */
void l2cu_device_reset(void) {}

void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) {}

void l2c_link_processs_ble_num_bufs(UINT16 num_lm_ble_bufs) {}

void l2cu_set_non_flushable_pbf(BOOLEAN is_supported) {}

void l2cu_resubmit_pending_sec_req(BD_ADDR p_bda) {}

/* Stand in for the public channel interface until the channel layer lands: every request is
 * refused and every buffer handed over is released. */
#include "stack/l2cap/l2c_api.h"

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  return 0;
}
void L2CA_Deregister(UINT16 psm) {}
UINT16 L2CA_AllocatePSM(void) {
  return 0;
}
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  return 0;
}
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR bd_addr, tL2CAP_ERTM_INFO *p_ertm_info) {
  return 0;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  return FALSE;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            tL2CAP_ERTM_INFO *p_ertm_info) {
  return FALSE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  return FALSE;
}
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  return FALSE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  return FALSE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  return FALSE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) {
  GKI_freebuf(p_data);
  return L2CAP_DW_FAILED;
}
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR *p_data, UINT16 flags) {
  GKI_freebuf(p_data);
  return L2CAP_DW_FAILED;
}
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  return 0;
}
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
  return FALSE;
}
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  return FALSE;
}
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
  return FALSE;
}
BOOLEAN L2CA_SetTxPriority(UINT16 cid, tL2CAP_CHNL_PRIORITY priority) {
  return FALSE;
}
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, tL2CAP_CHNL_DATA_RATE tx, tL2CAP_CHNL_DATA_RATE rx) {
  return FALSE;
}
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our_cfg,
                              tL2CAP_CH_CFG_BITS *p_our_cfg_bits, tL2CAP_CFG_INFO **pp_peer_cfg,
                              tL2CAP_CH_CFG_BITS *p_peer_cfg_bits) {
  return FALSE;
}
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
  return L2CAP_FCR_BASIC_MODE;
}
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, BD_ADDR p_bd_addr) {
  return 0;
}
BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_callback) {
  return FALSE;
}
BOOLEAN L2CA_Echo(BD_ADDR p_bd_addr, BT_HDR *p_data, tL2CA_ECHO_DATA_CB *p_callback) {
  return TRUE;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  return FALSE;
}
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout, tBT_TRANSPORT transport) {
  return FALSE;
}
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout) {
  return FALSE;
}
UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  return L2CAP_ROLE_MASTER;
}
BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority) {
  return FALSE;
}
BOOLEAN L2CA_SetAclPriorityExt(BD_ADDR bd_addr, UINT8 priority, UINT8 direction) {
  return FALSE;
}
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask) {
  return FALSE;
}
BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr) {
  return FALSE;
}
BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB *p_cb, BD_ADDR p_bda) {
  return FALSE;
}
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CBACK *p_cback) {
  return L2CAP_RESERVE_DONE;
}
void L2CA_UnreserveACLBuffer(UINT8 num_buffer) {}
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, tL2CAP_FIXED_CHNL_REG *p_freg) {
  return FALSE;
}
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  return FALSE;
}
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
  return L2CAP_DW_FAILED;
}
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  return FALSE;
}
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  return FALSE;
}
