/* Device manager: the internal entry points that the stack task, the HCI event dispatcher and
 * the command queue call. */
#ifndef BTM_INT_H
#define BTM_INT_H

#include "include/bt_types.h"
#include "include/gki_types.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"

/* Handlers that take a byte pointer with evt_len can check how far they may read. Those with the
   pointer alone, such as btm_read_remote_features_complete, learn no length from their arguments,
   so the dispatcher must make sure that the parameters are complete before it calls them. */
void btm_process_inq_complete(UINT8 status, UINT8 mode);
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode);
/* The argument order differs among these entry points: the status comes third here but first in
   btm_sco_connected, while btm_sec_auth_complete puts the handle before it. C converts between the
   integer types silently, so a handle passed as the status would compile and lose its upper byte. */
void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode);
void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle,
                       tBTM_ESCO_DATA *p_esco_data);
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc);
void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type);
BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason);
void btm_sec_disconnected(UINT16 handle, UINT8 reason);
void btm_sec_disconnect_failed(UINT16 handle);
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_process_remote_name(UINT8 *bda, UINT8 *name, UINT16 evt_len, UINT8 hci_status);
void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg);
void btm_read_remote_features_complete(UINT8 *p);
void btm_read_remote_version_complete(UINT8 *p);
void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow);
void btm_report_device_status(UINT8 status);
void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role);
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle);
void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval);
void btm_return_link_keys_evt(tBTM_RETURN_LINK_KEYS_EVT *result);
void btm_sec_pin_code_request(UINT8 *p_bda);
void btm_sec_link_key_request(UINT8 *p_bda);
void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type);
void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset);
void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset);
void btm_read_remote_ext_features_complete(UINT8 *p);
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle);
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len);
void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len);
void btm_io_capabilities_req(UINT8 *p);
void btm_io_capabilities_rsp(UINT8 *p);
void btm_proc_sp_req_evt(UINT8 event, UINT8 *p);
void btm_simple_pair_complete(UINT8 *p);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_keypress_notif_evt(UINT8 *p);
void btm_sec_rmt_host_support_feat_evt(UINT8 *p);
void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len);
/* The length is one byte here, against UINT16 for most neighbours. That is enough, because the
   parameter length of an HCI event is itself a single byte (at most 255), and tBTM_VS_EVT_CB
   passes it on in the same width. */
void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len);
void btm_ble_conn_complete(UINT8 *p, UINT16 evt_len, BOOLEAN enhanced);
void btm_ble_read_remote_features_complete(UINT8 *p);
/* The three arguments are what identifies the requested key; btm_cb has the matching fields
   enc_handle, enc_rand and ediv. The random part is eight bytes long (BT_OCTET8) and comes as a
   bare pointer, so the caller must have that many bytes behind it. */
void btm_ble_ltk_request(UINT16 handle, UINT8 *rand, UINT16 ediv);
void btm_ble_phy_update_evt(UINT8 *p, UINT16 evt_len);
void btm_reset_complete(void);
void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len);
void btm_write_simple_paring_mode_complete(UINT8 *p);
void btm_write_le_host_supported_complete(UINT8 *p);
void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len);
void btm_read_local_supported_cmds_complete(UINT8 *p);
void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len);
void btm_read_local_ext_features_complete(UINT8 *p, UINT16 evt_len);
void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len);
void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len);
void btm_read_ble_buf_size_complete(UINT8 *p, UINT16 evt_len);
void btm_read_ble_local_supported_features_complete(UINT8 *p, UINT16 evt_len);
void btm_read_white_list_size_complete(UINT8 *p, UINT16 evt_len);
void btm_read_ble_local_supported_states_complete(UINT8 *p, UINT16 evt_len);
void btm_read_ble_default_data_length_complete(UINT8 *p, UINT16 evt_len);
void btm_read_ble_resolving_list_size_complete(UINT8 *p, UINT16 evt_len);
void btm_read_stored_link_key_complete(UINT8 *p);
void btm_write_stored_link_key_complete(UINT8 *p);
void btm_delete_stored_link_key_complete(UINT8 *p);
/* The completion callback arrives as an argument because it travels with the command. tBTM_DEVCB
   has no slot for it, unlike the read-outs whose callbacks are kept there beside a timer. */
void btm_vsc_complete(UINT8 *p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB *p_vsc_cplt_cback);
void btm_read_link_policy_complete(UINT8 *p);
void btm_read_tx_power_complete(UINT8 *p, BOOLEAN is_ble);
void btm_read_link_quality_complete(UINT8 *p);
void btm_read_rssi_complete(UINT8 *p);
void btm_create_conn_cancel_complete(UINT8 *p);
void btm_event_filter_complete(UINT8 *p);
void btm_read_inq_tx_power_complete(UINT8 *p);
void btm_set_afh_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_ble_host_chnl_class_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_mws_chan_params_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_extrn_frame_cfg_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_mws_signaling_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id);
void btm_set_mws_trans_layer_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_mws_scan_freq_table_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_set_mws_pattern_cfg_cmplt(UINT8 *p, UINT8 ctr_id);
void btm_get_mws_trans_layer_cmplt(UINT8 *p, UINT16 evt_len, UINT8 ctr_id);
void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 ctr_id);
void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len);
void btm_clb_start_sync_train_status(UINT8 status);
void btm_ble_write_adv_enable_complete(UINT8 *p);
void btm_ble_write_scan_enable_complete(UINT8 status);
void btm_ble_clear_white_list_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_add_2_white_list_complete(UINT8 status);
void btm_ble_remove_from_white_list_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_add_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_remove_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_clear_resolving_list_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_read_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_create_ll_conn_complete(UINT8 status);
void btm_ble_rand_enc_complete(UINT8 *p, UINT16 op_code, tBTM_RAND_ENC_CB *p_enc_cplt_cback);
void btm_ble_read_phy_complete(UINT8 *p, UINT16 evt_len);
void btm_ble_set_default_phy_complete(UINT8 *p, UINT16 evt_len);
void btm_pm_proc_cmd_status(UINT8 status);
BOOLEAN btm_is_sco_active(UINT16 handle);
BOOLEAN btm_is_sco_disconnecting(UINT16 handle);
void btm_acl_paging(BT_HDR *p, UINT8 *dest);
void btm_acl_reset_paging(void);
void btm_acl_set_discing(BOOLEAN discing);
void btm_uipc_send_buf(BT_HDR *p_msg);
void btm_init(void);
void btm_ble_init(void);
void btm_route_sco_data(BT_HDR *p_msg);
void btm_ipc_msg_handler(BT_HDR *p_msg);
void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
void btm_dev_timeout(TIMER_LIST_ENT *p_tle);
void btm_acl_timeout(TIMER_LIST_ENT *p_tle);
void btm_inq_rmt_name_failed(void);
void btm_sync_timeout(TIMER_LIST_ENT *p_tle);
void btm_ble_timeout(TIMER_LIST_ENT *p_tle);
/* The device-control state (btm_cb.devcb.state); 0 while a reset waits for its completion. */
#define BTM_DEV_STATE_WAIT_RESET_CMPLT 0
UINT8 btm_get_devcb_state(void);

/* ---- Limits ---- */
#define BTM_SEC_MAX_DEVICE_RECORDS 8
/* Sizes both acl_db and pm_mode_db in btm_cb, so one link index fits either table. If the two ever
   get different sizes, an index taken from one may run past the end of the other. */
#define MAX_L2CAP_LINKS 4
#define BTM_MAX_VSE_CALLBACKS 6
/* Every profile registered at once takes 39 records (one serial port); the data gateway's
 * further ports (up to 20, each with its own name) and the client roles' records taken when
 * they connect need the rest. */
#define BTM_SEC_MAX_SERVICE_RECORDS 80
#define BTM_MAX_SCN 31
#define BTM_INQ_DB_SIZE 20
/* Sizes bg_dev_list and also wl_op_q, so as many white-list changes can wait as there can be
   background devices. */
#define BTM_BLE_MAX_BG_CONN_DEV_NUM 10
/* The arrays built on this number have one entry more. With 2 registrations, req_mode has indices
   0 to 2, and index 2 is the last slot, where a one-shot request waits. */
#define BTM_MAX_PM_RECORDS 2
/* Counts the characters without the terminator: the two name fields of a service record are 22
   bytes long, and a longer name has to be cut to 21 characters. */
#define BTM_SEC_SERVICE_NAME_LEN 21

/* ---- Device control (bring-up) ---- */
#define BTM_DEV_STATE_WAIT_AFTER_RESET 1
/* The lowest of the three states, BTM_DEV_STATE_WAIT_RESET_CMPLT, is defined further up with value
   0, so a control block filled with zeros reads as waiting for the reset and not as ready. */
#define BTM_DEV_STATE_READY 2

/* Bits of lmp_features_host_may_support. */
#define BTM_RE_READ_1ST_PAGE 0x01
/* These bits share one UINT8, so set and clear them by mask. A value of 0x06, for instance, notes
   simple pairing and LE together and leaves the request to read the first page again (0x01) unset. */
#define BTM_HOST_MAY_SUPP_SSP 0x02
#define BTM_HOST_MAY_SUPP_LE 0x04
#define BTM_HOST_MAY_SUPP_SIMULT_BR_LE 0x08
#define BTM_HOST_LE_CHANGED 0x10

#define BTM_DEV_RESET_TIMEOUT 4
#define BTM_DEV_REPLY_TIMEOUT 2

/* HCI counts scan windows and intervals in slots of 0.625 ms. 0x0012 is 18 slots or 11.25 ms, and
   0x1000 is 4096 slots or 2.56 s, so the device listens for inquiries during about 0.4 percent of
   the time. A window must not be longer than its interval. */
#define BTM_DEFAULT_DISC_WINDOW 0x0012
#define BTM_DEFAULT_DISC_INTERVAL 0x1000
/* The window is the same 11.25 ms as for discovery, but the interval of 0x0800 is 2048 slots or
   1.28 s. The device therefore listens for pages twice as often as for inquiries. */
#define BTM_DEFAULT_CONN_WINDOW 0x0012
#define BTM_DEFAULT_CONN_INTERVAL 0x0800

/* Length without the terminator; tBTM_LOC_BD_NAME adds the byte for it and takes 32 bytes. */
#define BTM_MAX_LOC_BD_NAME_LEN 31
typedef char tBTM_LOC_BD_NAME[BTM_MAX_LOC_BD_NAME_LEN + 1];

/* The fields follow the order of the HCI version response, but the memory layout differs. On the
   line they take 8 bytes; with two-byte alignment the compiler pads after each of the two single
   bytes and the structure takes 10. The response must therefore be read field by field, not copied
   as a block. */
typedef struct {
  UINT8 hci_version;
  UINT16 hci_revision;
  UINT8 lmp_version;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
} tBTM_VERSION_INFO;

typedef void(tBTM_DEV_STATUS_CB)(UINT8 status);
typedef void(tBTM_VS_EVT_CB)(UINT8 len, UINT8 *p);

/* The result handed to the requester of a role switch. tBTM_DEVCB holds one of these and one
   p_switch_role_cb for all links together, so it has room for a single waiting requester;
   remote_bd_addr tells which link the answer is about. */
typedef struct {
  UINT8 hci_status;
  UINT8 role;
  BD_ADDR remote_bd_addr;
} tBTM_ROLE_SWITCH_CMPL;

typedef struct {
  UINT8 hci_status;
  BD_ADDR remote_bd_addr;
} tBTM_CHANGE_KEY_CMPL;

/* These three keys belong together as one set. Replacing one without the others leaves keys that
   no longer match, so load, make and clear them as a unit. */
typedef struct {
  BT_OCTET16 ir;
  BT_OCTET16 irk;
  BT_OCTET16 dhk;
} tBTM_BLE_LOCAL_ID_KEYS;

/* State of the local controller and of the requests that wait for its answers. Many read-outs keep
   a timer and a callback side by side: the callback is told when the answer comes or when the
   timer runs out. A pair has room for one requester, so a second request of the same kind has
   nowhere to leave its callback while the first one waits. */
typedef struct {
  tBTM_DEV_STATUS_CB *p_dev_status_cb;
  tBTM_VS_EVT_CB *p_vend_spec_cb[BTM_MAX_VSE_CALLBACKS];
  tBTM_CMPL_CB *p_stored_link_key_cmpl_cb;
  TIMER_LIST_ENT reset_timer;
  tBTM_CMPL_CB *p_reset_cmpl_cb;
  TIMER_LIST_ENT rln_timer;
  tBTM_CMPL_CB *p_rln_cmpl_cb;
  TIMER_LIST_ENT rlinkp_timer;
  tBTM_CMPL_CB *p_rlinkp_cmpl_cb;
  TIMER_LIST_ENT rssi_timer;
  tBTM_CMPL_CB *p_rssi_cmpl_cb;
  TIMER_LIST_ENT lnk_quality_timer;
  tBTM_CMPL_CB *p_lnk_qual_cmpl_cb;
  /* A pair with almost the same name, tx_power_timer and p_tx_power_cmpl_cb, follows further down
     and serves another read-out. Use the timer and the callback of the same pair, or the wrong
     requester is answered. */
  TIMER_LIST_ENT txpwer_timer;
  tBTM_CMPL_CB *p_txpwer_cmpl_cb;
  TIMER_LIST_ENT qossu_timer;
  tBTM_CMPL_CB *p_qossu_cmpl_cb;
  tBTM_ROLE_SWITCH_CMPL switch_role_ref_data;
  tBTM_CMPL_CB *p_switch_role_cb;
  tBTM_CHANGE_KEY_CMPL chg_link_key_ref_data;
  tBTM_CMPL_CB *p_chg_link_key_cb;
  TIMER_LIST_ENT tx_power_timer;
  tBTM_CMPL_CB *p_tx_power_cmpl_cb;
  tBTM_COEX_CBACK *p_coex_cback;
  tBTM_BLE_CBACK *p_ble_cback;
  tBTM_BLE_PHY_CBACK *p_ble_phy_cback;
  BD_ADDR local_addr;
  tBTM_VERSION_INFO local_version;
  DEV_CLASS dev_class;
  /* The first index is the LMP feature page, 0 to 2. Most feature tests below expect page 0;
     HCI_SSP_HOST_SUPPORTED and HCI_LE_HOST_SUPPORTED expect page 1, the host features. */
  UINT8 local_lmp_features[3][BD_FEATURES_LEN];
  BD_ADDR read_tx_pwr_addr;
  BD_FEATURES local_le_features;
  UINT8 le_supported_states[8];
  tBTM_BLE_LOCAL_ID_KEYS id_keys;
  BT_OCTET16 er;
  UINT8 state;
  UINT8 loc_io_caps;
  BOOLEAN loc_auth_req;
  BD_FEATURES qlmr_features;
  UINT8 lmp_features_host_may_support;
  /* The bitmap of the HCI supported-commands response: 64 bytes, hence 512 bits, one for a
     command. A command is looked up by its byte and bit in that map, not by its opcode. */
  UINT8 supported_cmds[64];
  UINT8 tbfc_enabled;
  BOOLEAN tbfc_scan_auto_enable;
} tBTM_DEVCB;

/* ---- Device records ---- */
#define BTM_SEC_FLAG_AUTHORIZED 0x0001
#define BTM_SEC_FLAG_AUTHENTICATED 0x0002
#define BTM_SEC_FLAG_ENCRYPTED 0x0004
#define BTM_SEC_NAME_KNOWN 0x0008
#define BTM_SEC_FLAG_LINK_KEY_KNOWN 0x0010
#define BTM_SEC_FLAG_LINK_KEY_AUTHED 0x0020
#define BTM_SEC_ROLE_SWITCHED 0x0040
/* Lives in the same word as the security marks. Clear those marks by mask: assigning sec_flags
   outright would also drop this bit, and the record would then read as free. */
#define BTM_SEC_FLAG_IN_USE 0x0080
/* The LE marks are the BR/EDR ones moved up by eight bits: 0x0002 becomes 0x0200, 0x0004 becomes
   0x0400, 0x0010 becomes 0x1000 and 0x0020 becomes 0x2000. Keep this spacing when adding a mark,
   and test the half that belongs to the transport: an encrypted LE link says nothing about the
   BR/EDR link of the same device. */
#define BTM_SEC_FLAG_LE_AUTHENTICATED 0x0200
#define BTM_SEC_FLAG_LE_ENCRYPTED 0x0400
#define BTM_SEC_FLAG_LE_LINK_KEY_KNOWN 0x1000
#define BTM_SEC_FLAG_LE_LINK_KEY_AUTHED 0x2000

#define BTM_SEC_ST_IDLE 0
#define BTM_SEC_ST_AUTHENTICATING 1
#define BTM_SEC_ST_ENCRYPTING 2
#define BTM_SEC_ST_GETTING_NAME 3
#define BTM_SEC_ST_AUTHORIZING 4
/* There are three disconnecting states: this one, 8 for the LE link and 9 for both links. Code
   that asks whether a device is being disconnected has to consider the three of them. The value 5
   is not assigned. */
#define BTM_SEC_ST_DISCONNECTING 6
#define BTM_SEC_ST_DELAY_FOR_ENC 7
#define BTM_SEC_ST_DISCONNECTING_LE 8
#define BTM_SEC_ST_DISCONNECTING_BOTH 9

/* These are single bits that add up in a record's sm4 byte. 0x11, for example, means that the
   peer's support is known and that it has simple pairing, while 0x10 alone means known but without
   it. */
#define BTM_SM4_ST_SSP 0x01
#define BTM_SM4_ST_RETRY 0x02
#define BTM_SM4_ST_UPGRADE 0x04
#define BTM_SM4_ST_REQ_PEND 0x08
#define BTM_SM4_ST_KNOWN 0x10
#define BTM_SM4_ST_DD_ACP 0x20
#define BTM_SM4_ST_CONN_PEND 0x40

/* Shorter than a Bluetooth device name may be: HCI delivers up to 248 bytes. A name must be cut to
   100 bytes before it is stored, with the 101st byte kept for the terminator. BD_NAME, used in
   tACL_CONN, is a different type, so do not take one size for the other. */
#define BTM_SEC_MAX_BD_NAME_LEN 100
typedef UINT8 tBTM_BD_NAME[BTM_SEC_MAX_BD_NAME_LEN + 1];

/* Keys of one LE bond, the peer's and the local ones side by side, each kept with the values that
   describe it. */
typedef struct {
  BT_OCTET16 irk;
  BT_OCTET16 pltk;
  BT_OCTET16 pcsrk;
  BT_OCTET16 lltk;
  BT_OCTET16 lcsrk;
  BT_OCTET8 rand;
  /* In LE legacy encryption this value and rand together name the long term key, so they must be
     stored and replaced along with it. With LE Secure Connections both are zero. */
  UINT16 ediv;
  UINT16 div;
  UINT8 sec_level;
  UINT8 key_size;
  UINT8 srk_sec_level;
  UINT8 local_csrk_sec_level;
  /* The two counters belong to signed data, one for each direction; the is_local argument of
     btm_ble_increment_sign_ctr chooses between them. A counter has to grow as long as its signing
     key is in use, so set it back only together with that key. */
  UINT32 counter;
  UINT32 local_counter;
} tBTM_SEC_BLE_KEYS;

/* Addresses and keys of a device on the LE side. Several addresses can stand for one device:
   pseudo_addr is the one the stack works with, static_addr with its type is the identity, and
   cur_rand_addr is the random address in current use. Comparing just one of them can miss the
   device, which is why functions such as btm_identity_addr_to_random_pseudo translate between
   them. */
typedef struct {
  BD_ADDR pseudo_addr;
  UINT8 ble_addr_type;
  UINT8 static_addr_type;
  BD_ADDR static_addr;
  /* A mask, not a truth value: 0x01 is the white list and 0x02 the resolving list, so 0x03 means
     that the controller holds the device in both. Clear just the bit of the list that the device
     has left. */
  UINT8 in_controller_list;
  UINT8 resolving_list_index;
  BD_ADDR cur_rand_addr;
  UINT8 active_addr_type;
  UINT8 key_type;
  tBTM_SEC_BLE_KEYS keys;
} tBTM_SEC_BLE;

/* In HCI units an interval counts 1.25 ms and a supervision timeout 10 ms: 24 is 30 ms and 500 is
   5 s. LE demands that the timeout be longer than twice (1 + latency) times the maximum interval.
   With 30 ms and a latency of 4 that is more than 300 ms, so at least 31. */
typedef struct {
  UINT16 min_conn_int;
  UINT16 max_conn_int;
  UINT16 slave_latency;
  UINT16 supervision_tout;
} tBTM_LE_CONN_PRAMS;

/* Declared ahead because device records point to a service record whose structure is defined
   further down. This is also why that structure carries a tag and not only a typedef name. */
struct tBTM_SEC_SERV_REC;
typedef void(tBTM_SEC_CALLBACK)(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                tBTM_STATUS result);

/* One record describes a device on both transports: hci_handle is its BR/EDR link and
   ble_hci_handle its LE link, and both may be up at once. p_cur_service, p_callback and p_ref_data
   describe the single security check under way. Further requests have to wait in
   btm_cb.sec_pending_q, since overwriting these fields would lose the first requester's answer. */
typedef struct {
  struct tBTM_SEC_SERV_REC *p_cur_service;
  tBTM_SEC_CALLBACK *p_callback;
  void *p_ref_data;
  UINT32 timestamp;
  UINT32 trusted_mask[2];
  UINT16 hci_handle;
  UINT16 clock_offset;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  LINK_KEY link_key;
  UINT16 sec_flags;
  UINT16 acl_disc_reason;
  tBTM_BD_NAME sec_bd_name;
  UINT8 features[3][BD_FEATURES_LEN];
  UINT8 num_read_pages;
  /* Holds one of the BTM_SEC_ST_ values and so tells which answer the running check waits for. A
     completion event that does not fit this state belongs to something else. */
  UINT8 sec_state;
  BOOLEAN is_originator;
  BOOLEAN is_ucd;
  BOOLEAN role_master;
  UINT16 security_required;
  BOOLEAN link_key_not_sent;
  UINT8 link_key_type;
  BOOLEAN link_key_changed;
  UINT8 sm4;
  UINT8 rmt_io_caps;
  BOOLEAN rmt_auth_req;
  UINT16 ble_hci_handle;
  /* Key lengths in bytes, kept per transport because the two links are encrypted with different
     keys. The length can be at most 16, and LE allows no key shorter than 7. */
  UINT8 enc_key_size_br;
  UINT8 enc_key_size_le;
  tBTM_SEC_BLE ble;
  /* A mask of BT_DEVICE_TYPE_ bits: 0x01 is BR/EDR, 0x02 is LE and 0x03 a device that has both.
     Test the bits instead of comparing for equality, or dual-mode devices are missed. */
  UINT8 device_type;
  tBTM_LE_CONN_PRAMS conn_params;
  UINT8 rs_disc_pending;
  UINT8 last_author_service_id;
  UINT8 scan_mode;
} tBTM_SEC_DEV_REC;

/* rs_disc_pending values. */
#define BTM_SEC_RS_NOT_PENDING 0
/* The field holds one value at a time, so noting a pending disconnect (2) replaces a pending role
   switch (1); the two are not bits to be combined. */
#define BTM_SEC_RS_PENDING 1
#define BTM_SEC_DISC_PENDING 2

/* Security service records; BTM_SEC_LVL_IN_USE in security_flags marks a record in use. */
typedef struct tBTM_SEC_SERV_REC {
  /* One record can serve both directions of a service: the orig_ fields are for connections opened
     here and the term_ fields for those the peer opens. The is_originator argument of
     BTM_SetSecurityLevel selects the half, so setting one direction must leave the other half as
     it is. */
  UINT32 mx_proto_id;
  UINT32 orig_mx_chan_id;
  UINT32 term_mx_chan_id;
  UINT16 psm;
  UINT16 security_flags;
  UINT8 service_id;
  UINT16 ucd_security_flags;
  char orig_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
  char term_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
} tBTM_SEC_SERV_REC;

/* Pairing states and flags of the single pairing in progress. */
#define BTM_PAIR_STATE_IDLE 0
/* There is one pairing state for the whole device manager, in btm_cb.pairing_state, with the
   peer's address in pairing_bda. An event about another address therefore has to be kept away from
   it. Zero is the idle state, so a zeroed control block has no pairing running. */
#define BTM_PAIR_STATE_GET_REM_NAME 1
#define BTM_PAIR_STATE_WAIT_PIN_REQ 2
#define BTM_PAIR_STATE_WAIT_LOCAL_PIN 3
#define BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM 4
#define BTM_PAIR_STATE_KEY_ENTRY 5
#define BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP 6
#define BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS 7
#define BTM_PAIR_STATE_INCOMING_SSP 8
#define BTM_PAIR_STATE_WAIT_AUTH_COMPLETE 9
#define BTM_PAIR_STATE_WAIT_DISCONNECT 10
typedef UINT8 tBTM_PAIRING_STATE;

/* The eight flags fill their UINT8 from 0x01 to 0x80. One more flag needs a wider pairing_flags in
   tBTM_CB, because 0x100 would be cut to zero when stored. */
#define BTM_PAIRF_LOCAL_DD 0x01
#define BTM_PAIRF_PEER_DD 0x02
#define BTM_PAIRF_DISC_AFTER 0x04
#define BTM_PAIRF_PIN_ASKED 0x08
#define BTM_PAIRF_PIN_EARLY 0x10
#define BTM_PAIRF_CONN_REJECTED 0x20
#define BTM_PAIRF_CANCELLING 0x40
#define BTM_PAIRF_LE 0x80

/* A multiplexer or encryption request that waits for the security manager (PSM 0 marks an
 * encryption request, whose entry carries one more byte: the copy of its reference byte). */
typedef struct {
  BOOLEAN is_mux;
  BD_ADDR bd_addr;
  UINT16 psm;
  BOOLEAN is_orig;
  tBTM_SEC_CALLBACK *p_callback;
  /* Also tells the requests apart when a requester gives up: btm_sec_abort_access_req and
     btm_sec_abandon_access_req pick entries by this pointer. For an encryption request the entry
     needs one byte beyond the structure, so allocate sizeof plus 1. */
  void *p_ref_data;
  UINT32 mx_proto_id;
  UINT32 mx_chan_id;
  UINT8 transport;
} tBTM_SEC_QUEUE_ENTRY;

/* What the LE part reads of the last LE link of a known device that went down. */
typedef struct {
  /* A link's tACL_CONN ends with the link, and its peer_le_features with it. This copy keeps the
     handle, address and features readable afterwards. */
  BOOLEAN just_disconnected;
  UINT16 handle;
  UINT8 transport;
  BD_ADDR bd_addr;
  BD_FEATURES le_features;
} tBTM_SEC_BLE_DISCONNECTED;

/* ---- ACL links ---- */
#define BTM_ACL_SWKEY_STATE_IDLE 0
/* A role switch or a link key change may have to pass through several steps: leave a low-power
   mode, stop encryption, do the change, start encryption again. Baseband does not allow a role
   switch on an encrypted link unless encryption can be paused, which HCI_ENCRYPT_PAUSE_SUPPORTED
   tests. switch_role_state and change_key_state record the step, and
   btm_cont_rswitch_or_chglinkkey carries the work on. */
#define BTM_ACL_SWKEY_STATE_MODE_CHANGE 1
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF 2
#define BTM_ACL_SWKEY_STATE_SWITCHING 3
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_ON 4
#define BTM_ACL_SWKEY_STATE_IN_PROGRESS 5

/* Kept apart from the switch and key states because both of those operations can share one
   interruption: encryption goes off, the change runs in TEMP_FUNC, and encryption comes back on. */
#define BTM_ACL_ENCRYPT_STATE_IDLE 0
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF 1
#define BTM_ACL_ENCRYPT_STATE_TEMP_FUNC 2
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON 3

#define BT_TRANSPORT_BR_EDR 1
#define BT_TRANSPORT_LE 2
#define BT_DEVICE_TYPE_BREDR 0x01
/* The numbers equal those of the transports, yet they are used differently: a transport is one
   value out of two, whereas device types are bits and a dual-mode device has 0x03. Do not pass one
   where the other is meant. */
#define BT_DEVICE_TYPE_BLE 0x02

/* The master is 0, so a role field in a zeroed entry already reads as master; look at in_use
   before trusting it. The two values also serve as indices, as with link_count in tBTM_BLE_CB. */
#define HCI_ROLE_MASTER 0
#define HCI_ROLE_SLAVE 1

/* One entry stands for one link, not one device: the transport field separates the BR/EDR and the
   LE link of the same peer, which then take two of the four entries. */
typedef struct {
  UINT16 hci_handle;
  UINT16 pkt_types_mask;
  UINT16 clock_offset;
  BD_ADDR remote_addr;
  DEV_CLASS remote_dc;
  BD_NAME remote_name;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
  /* HCI counts the supervision timeout in slots of 0.625 ms, so 0x7D00 (32000) is 20 s. */
  UINT16 link_super_tout;
  UINT8 peer_lmp_features[3][BD_FEATURES_LEN];
  /* Tells how many of the three feature pages have been read. A page beyond this count holds no
     answer of the peer and must not be taken as a lack of the feature. */
  UINT8 num_read_pages;
  UINT8 lmp_version;
  BOOLEAN in_use;
  UINT8 link_role;
  BOOLEAN link_up_issued;
  UINT8 switch_role_state;
  UINT8 change_key_state;
  UINT8 encrypt_state;
  TIMER_LIST_ENT tbfc_timer_entry;
  UINT8 tbfc_resume_attempt;
  UINT8 transport;
  /* LE pairing computes its confirm values over the addresses that both sides used when they
     connected, and private addresses change over time. Hence the link keeps conn_addr and
     active_remote_addr with their types, apart from remote_addr, by which the stack knows the
     peer. */
  BD_ADDR conn_addr;
  UINT8 conn_addr_type;
  BD_ADDR active_remote_addr;
  UINT8 active_remote_addr_type;
  BD_FEATURES peer_le_features;
  tBTM_BLE_RSSI_CBACK *p_rssi_cback;
  UINT32 remote_vorp_feat;
  /* The status of a role change that ran with encryption off, told once encryption is back. */
  UINT8 switch_role_hci_status;
} tACL_CONN;

/* Link events to the application layer's listener. */
#define BTM_BL_CONN_EVT 0
#define BTM_BL_DISCN_EVT 1
#define BTM_BL_UPDATE_EVT 2
#define BTM_BL_ROLE_CHG_EVT 3
#define BTM_BL_COLLISION_EVT 4
#define BTM_BL_SUSPEND_EVT 5
#define BTM_BL_RESUME_EVT 6
/* A mask bit is 1 shifted by its event number: the update event is 2, giving 0x0004, and the role
   change event is 3, giving 0x0008. BTM_RegBusyLevelNotif takes such a mask. */
#define BTM_BL_UPDATE_MASK 0x0004
#define BTM_BL_ROLE_CHG_MASK 0x0008

/* Inputs of btm_acl_update_busy_level, numbered independently of the BTM_BL_ events above that go
   out to the listener: 0 is a new link in both sets, but 2 is a page here and a level update
   there. Page and inquiry events come as start and done pairs, so a missing done would leave the
   busy state on. */
#define BTM_BLI_ACL_UP_EVT 0
#define BTM_BLI_ACL_DOWN_EVT 1
#define BTM_BLI_PAGE_EVT 2
#define BTM_BLI_PAGE_DONE_EVT 3
#define BTM_BLI_INQ_EVT 4
#define BTM_BLI_INQ_DONE_EVT 5

/* The event carries pointers, not copies. A listener that needs the address, class, name or
   features after it returns has to copy them. */
typedef struct {
  UINT8 event;
  BD_ADDR_PTR p_bda;
  DEV_CLASS_PTR p_dc;
  BD_NAME_PTR p_bdn;
  UINT8 *p_features;
  UINT16 handle;
  UINT8 transport;
} tBTM_BL_CONN_DATA;

typedef struct {
  UINT8 event;
  BD_ADDR_PTR p_bda;
  UINT16 handle;
  UINT8 transport;
} tBTM_BL_DISCN_DATA;

typedef struct {
  UINT8 event;
  UINT8 busy_level;
} tBTM_BL_UPDATE_DATA;

typedef struct {
  UINT8 event;
  BD_ADDR_PTR p_bda;
  UINT8 new_role;
  UINT8 hci_status;
} tBTM_BL_ROLE_CHG_DATA;

/* A link suspended or resumed (BTM_BL_SUSPEND_EVT, BTM_BL_RESUME_EVT). */
typedef struct {
  UINT8 event;
  BD_ADDR_PTR p_bda;
} tBTM_BL_SUSPEND_DATA;
typedef tBTM_BL_SUSPEND_DATA tBTM_BL_RESUME_DATA;

/* Each member starts with the same event byte, so a listener may read event first and then choose
   the matching member. A new member structure must begin with that byte too. */
typedef union {
  UINT8 event;
  tBTM_BL_CONN_DATA conn;
  tBTM_BL_DISCN_DATA discn;
  tBTM_BL_UPDATE_DATA update;
  tBTM_BL_ROLE_CHG_DATA role_chg;
  tBTM_BL_SUSPEND_DATA suspend;
  tBTM_BL_RESUME_DATA resume;
} tBTM_BL_EVENT_DATA;

typedef void(tBTM_BL_CHANGE_CB)(tBTM_BL_EVENT_DATA *p_data);

/* ---- Inquiry (the part that the records and the bring-up use) ---- */
typedef struct {
  /* What one response said about a device, over BR/EDR or LE; the ble_ fields have a meaning only
     for a device found over LE. */
  UINT16 clock_offset;
  BD_ADDR remote_bd_addr;
  DEV_CLASS dev_class;
  UINT8 page_scan_rep_mode;
  UINT8 page_scan_per_mode;
  UINT8 page_scan_mode;
  /* Signed, since signal strength in dBm is normally negative. Through an unsigned type -60 would
     turn into 196 and look like a strong signal. */
  INT8 rssi;
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];
  /* When this is FALSE the peer listed only part of its services, so a service missing from
     eir_uuid may still be offered. */
  BOOLEAN eir_complete_list;
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT16 ble_evt_type;
  UINT8 device_type;
  UINT8 flag;
} tBTM_INQ_RESULTS;

typedef struct {
  tBTM_INQ_RESULTS results;
  BOOLEAN appl_knows_rem_name;
  UINT16 remote_name_len;
  tBTM_BD_NAME remote_name;
  UINT8 remote_name_state;
  UINT8 remote_name_type;
} tBTM_INQ_INFO;

/* An entry can outlive the inquiry that made it. inq_count ties it to an inquiry number, so that
   results of the present inquiry can be told from older ones still in the table. */
typedef struct {
  UINT32 time_of_resp;
  UINT32 inq_count;
  tBTM_INQ_INFO inq_info;
  BOOLEAN in_use;
  BOOLEAN scan_rsp;
} tINQ_DB_ENT;

/* Per-result receiver of an inquiry: p_eir is null unless the result carried EIR data. */
typedef void(tBTM_INQ_RESULTS_CB)(tBTM_INQ_RESULTS *p_inq_results, UINT8 *p_eir);
/* Result filter: FALSE drops the response. */
typedef BOOLEAN(tBTM_FILTER_CB)(BD_ADDR bd_addr, DEV_CLASS dc);

/* One entry of the per-inquiry table of addresses already reported. */
typedef struct {
  UINT32 inq_count;
  BD_ADDR bd_addr;
} tINQ_BDADDR;

typedef void(tBTM_INQ_CHANGE_CB)(tBTM_INQ_INFO *p_info, BOOLEAN add);

/* p_bd_db is one buffer used as an array of tINQ_BDADDR; num_bd_entries counts the used places and
   must stay at or below max_bd_entries. The remname_ fields describe a single name request, so the
   address of an answer has to be compared with remname_bda. */
typedef struct {
  TIMER_LIST_ENT inq_timer_ent;
  tBTM_CMPL_CB *p_inq_cmpl_cb;
  tBTM_INQ_RESULTS_CB *p_inq_results_cb;
  tBTM_INQ_CHANGE_CB *p_inq_change_cb;
  tBTM_CMPL_CB *p_remname_cmpl_cb;
  BD_ADDR remname_bda;
  TIMER_LIST_ENT rmt_name_timer_ent;
  tBTM_CMPL_CB *p_inqfilter_cmpl_cb;
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  UINT16 page_scan_window;
  UINT16 page_scan_period;
  UINT16 inq_scan_window;
  UINT16 inq_scan_period;
  UINT16 inq_scan_type;
  UINT16 page_scan_type;
  UINT32 inq_counter;
  UINT8 pending_filt_complete_event;
  BOOLEAN inqfilt_active;
  UINT8 state;
  UINT8 inq_active;
  BOOLEAN no_inc_ssp;
  BT_HDR *p_bd_db;
  UINT16 num_bd_entries;
  UINT16 max_bd_entries;
  tBTM_INQ_PARMS inqparms;
  tBTM_INQUIRY_CMPL inq_cmpl_info;
  UINT16 per_min_delay;
  UINT16 per_max_delay;
  UINT8 inqfilt_type;
  BOOLEAN remname_active;
} tBTM_INQUIRY_VAR_ST;

/* ---- SCO and eSCO links ---- */
/* One link entry. */
typedef struct {
  tBTM_ESCO_CBACK *p_esco_cback;
  tBTM_ENH_ESCO_PARAMS setup;
  tBTM_ESCO_DATA data;
  UINT8 hci_status;
} tBTM_ESCO_INFO;

/* One SCO or eSCO link. Transmit data waits in the link's own queue, so the queue has to be
   emptied when the link ends, or its buffers would leak or go out on the next link that uses the
   entry. */
typedef struct {
  tBTM_ESCO_INFO esco;
  BUFFER_Q xmit_data_q;
  tBTM_SCO_CB *p_conn_cb;
  tBTM_SCO_CB *p_disc_cb;
  UINT16 state;
  UINT16 hci_handle;
  BOOLEAN is_orig;
  BOOLEAN rem_bd_known;
} tSCO_CONN;

/* Entry states. */
#define SCO_ST_UNUSED 0
#define SCO_ST_LISTENING 1
#define SCO_ST_W4_CONN_RSP 2
#define SCO_ST_CONNECTING 3
#define SCO_ST_CONNECTED 4
#define SCO_ST_DISCONNECTING 5
/* In this state and the next the request is held until the ACL link is ready: out of park mode
   here, done with its role change there. btm_sco_chk_pend_unpark and btm_sco_chk_pend_rolechange
   pick the waiting entries up again by the handle. */
#define SCO_ST_PEND_UNPARK 6
#define SCO_ST_PEND_ROLECHANGE 7

typedef struct {
  tBTM_SCO_DATA_CB *p_data_cb;
  UINT32 xmit_window_size;
  /* Functions with an sco_inx argument index this table, so the index must be below
     BTM_MAX_SCO_LINKS. */
  tSCO_CONN sco_db[BTM_MAX_SCO_LINKS];
  tBTM_ENH_ESCO_PARAMS def_esco_parms;
  BD_ADDR xfer_addr;
  UINT8 xfer_sco_type;
  UINT16 sco_disc_reason;
  BOOLEAN esco_supported;
  tBTM_SCO_PCM_PARAM sco_pcm_param;
  UINT16 codec_in_use;
  UINT8 sco_route;
} tSCO_CB;

/* ---- Power modes ---- */
/* Per link: the standing request of each registration slot and the mode as the controller
 * reported it. */
typedef struct {
  tBTM_PM_PWR_MD req_mode[BTM_MAX_PM_RECORDS + 1];
  tBTM_PM_PWR_MD set_mode;
  UINT16 interval;
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
  /* Besides the mode this can carry BTM_PM_STORED_MASK (0x80). Strip the bit before comparing:
     0x82 is mode 2 with a request still waiting, and a direct comparison with 2 would fail. */
  UINT8 state;
  UINT8 prev_state;
  BOOLEAN chg_ind;
  BOOLEAN set_only_pend; /* a one-shot request waits in the last slot of req_mode */
} tBTM_PM_MCB;
/* One registration: the callback to tell and a mask that also shows whether the slot is taken, 0
   (BTM_PM_REC_NOT_USED) being free. */
typedef struct {
  tBTM_PM_STATUS_CBACK *cback;
  UINT8 mask;
} tBTM_PM_RCB;
#define BTM_PM_REC_NOT_USED 0x00
/* Link state bit: a request was stored and the link must be re-evaluated. */
#define BTM_PM_STORED_MASK 0x80

/* ---- LE block ---- */
/* The advertising data last built, kept so that its Flags item can follow the modes. */
typedef struct {
  /* p_flags and p_pad are pointers tied to the data held in ad_data. Copying the structure by
     assignment would leave the copy's pointers on the old buffer, and rebuilding the data means
     setting them again. */
  UINT16 data_mask;
  UINT8 *p_flags;
  UINT8 ad_data[BTM_BLE_AD_DATA_LEN];
  UINT8 *p_pad;
} tBTM_BLE_LOCAL_ADV_DATA;

typedef struct {
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  UINT16 scan_window;
  UINT16 scan_interval;
  UINT8 scan_type;
  UINT8 scan_duplicate_filter;
  /* HCI counts advertising intervals in units of 0.625 ms, so 0x0800 is 1.28 s. The minimum must
     not exceed the maximum. */
  UINT16 adv_interval_min;
  UINT16 adv_interval_max;
  UINT8 afp;
  UINT8 sfp;
  tBLE_ADDR_TYPE adv_addr_type;
  UINT8 evt_type;
  UINT8 adv_mode;
  tBLE_BD_ADDR direct_bda;
  UINT8 directed_conn;
  BOOLEAN fast_adv_on;
  TIMER_LIST_ENT fast_adv_timer;
  UINT8 adv_len;
  UINT8 adv_data_cache[BTM_BLE_CACHE_ADV_DATA_MAX];
  UINT8 num_bd_entries;
  UINT8 max_bd_entries;
  tBTM_BLE_LOCAL_ADV_DATA adv_data;
  /* One bit for each of the three advertising channels 37, 38 and 39, starting at bit 0; 0x07 uses
     them all, and at least one has to be set. */
  UINT8 adv_chnl_map;
  TIMER_LIST_ENT inq_timer_ent;
  BOOLEAN scan_rsp;
  UINT8 state;
  INT8 tx_power;
} tBTM_BLE_INQ_CB;

#define BTM_BLE_ADV_DISABLE 0
#define BTM_BLE_ADV_ENABLE 1

/* Users of the scanner (scan_activity). */
#define BTM_BLE_GENERAL_INQUIRY 0x10
#define BTM_BLE_LIMITED_INQUIRY 0x20
#define BTM_BLE_INQUIRY_MASK 0x30
#define BTM_BLE_SELECT_SCAN 0x40
#define BTM_BLE_OBSERVE 0x80
/* One scanner serves several users, each with a bit in the upper half of scan_activity. Suppose an
   observer (0x80) and a general inquiry (0x10) run together, giving 0x90: when the inquiry ends
   0x80 remains, so the scanner still has a user. It is idle only when this mask yields zero. */
#define BTM_BLE_SCAN_ACTIVE_MASK 0xF0

/* LE states (cur_states). */
#define BTM_BLE_STATE_CONN_ADV_BIT 0x0001
#define BTM_BLE_STATE_INIT_BIT 0x0002
#define BTM_BLE_STATE_MASTER_BIT 0x0004
#define BTM_BLE_STATE_SLAVE_BIT 0x0008
#define BTM_BLE_STATE_LO_DUTY_DIR_ADV_BIT 0x0010
#define BTM_BLE_STATE_HI_DUTY_DIR_ADV_BIT 0x0020
#define BTM_BLE_STATE_NON_CONN_ADV_BIT 0x0040
#define BTM_BLE_STATE_PASSIVE_SCAN_BIT 0x0080
#define BTM_BLE_STATE_ACTIVE_SCAN_BIT 0x0100
#define BTM_BLE_STATE_SCAN_ADV_BIT 0x0200
#define BTM_BLE_STATE_ALL_MASK 0x03FF
/* Made of 0x0001, 0x0010, 0x0020 and 0x0200: connectable, both directed kinds and scannable
   advertising. Non-connectable advertising (0x0040) is not included, so code that means that kind
   as well must add its bit. */
#define BTM_BLE_STATE_ALL_ADV_MASK 0x0231
#define BTM_BLE_STATE_ALL_SCAN_MASK 0x0180
/* Covers the two link roles, 0x0004 and 0x0008. The initiating state (0x0002) is outside it,
   because no link exists yet at that point. */
#define BTM_BLE_STATE_ALL_CONN_MASK 0x000C

/* wl_state bit: the white list is in use for advertising. */
#define BTM_BLE_WL_ADV 0x04

/* Background connection types and states (owned by the white-list code). */
#define BTM_BLE_CONN_NONE 0
#define BTM_BLE_CONN_AUTO 1
#define BTM_BLE_CONN_SELECTIVE 2
/* This is the zero value of conn_state, whose other values 1 to 3 stand further down.
   BTM_BLE_CONN_NONE is also 0 but belongs to bg_conn_type, so the two fields can differ: a
   background type may be set while no connection attempt runs. */
#define BTM_BLE_CONN_IDLE 0

/* Resolving-list users. */
#define BTM_BLE_RL_INIT 0x02
#define BTM_BLE_RL_ADV 0x04
#define BTM_BLE_RL_INITIATE 0x01
#define BTM_BLE_RL_SCAN 0x02

/* LE connection states (conn_state). */
#define BTM_BLE_DIR_CONN 1
#define BTM_BLE_BG_CONN 2
#define BTM_BLE_CONN_CANCEL 3

/* Other users of the white list (wl_state). */
#define BTM_BLE_WL_INIT 0x01
/* Together with BTM_BLE_WL_ADV (0x04) these bits tell who uses the white list. HCI does not let
   the list change while advertising, scanning or initiating uses it, so wl_state should be zero
   before a change goes out. */
#define BTM_BLE_WL_SCAN 0x02

/* Purposes of a background device (white-list attribute). */
#define BTM_BLE_WL_ATTR_SCAN 0x01
/* Compare with the wl_state bits: there 0x01 is initiating and 0x02 scanning, while here 0x01 is
   scanning and 0x02 connecting. Only the advertising bit agrees, so the two kinds of mask must not
   be mixed. */
#define BTM_BLE_WL_ATTR_CONN 0x02
#define BTM_BLE_WL_ATTR_ADV 0x04

/* Activities paused for a resolving-list change (suspended_rl_st). */
#define BTM_BLE_RL_SUSP_BG_CONN 0x01
/* HCI refuses changes to the resolving list while address resolution is enabled and one of these
   activities runs. The mask remembers which ones were paused, so that just those are started
   again: 0x05, for instance, means background connection and advertising but no scan. */
#define BTM_BLE_RL_SUSP_SCAN 0x02
#define BTM_BLE_RL_SUSP_ADV 0x04

/* Bits of a record's in_controller_list. */
#define BTM_WHITE_LIST_BIT 0x01
#define BTM_RESOLVING_LIST_BIT 0x02

/* Pending Set Scan Enable completions: a small ring of completion functions, one per shared
 * start or stop in flight, run in order as the controller answers. */
#define BTM_BLE_SCAN_QUEUE_SIZE 8
typedef struct {
  /* New entries go to (first + count) modulo 8: with first 6 and count 3, slots 6, 7 and 0 are
     taken and the next is slot 1. Completions carry no tag and are matched by order alone, so a
     start or stop that took no slot would shift later answers to the wrong function. count must
     not go above 8. */
  tBTM_CMPL_CB *p_cback[BTM_BLE_SCAN_QUEUE_SIZE];
  UINT8 first;
  UINT8 count;
} tBTM_BLE_SCAN_QUEUE;

typedef void(tBTM_BLE_RESOLVE_CBACK)(void *match_rec, void *p);
typedef void(tBTM_BLE_ADDR_CBACK)(BD_ADDR_PTR static_random, void *p);

/* Holds one address operation at a time: busy guards p_resolve_cback, p_generate_cback and their
   context pointer. Starting another while busy is set would overwrite whom to answer. */
typedef struct {
  tBLE_ADDR_TYPE own_addr_type;
  BD_ADDR private_addr;
  BD_ADDR random_bda;
  BOOLEAN busy;
  UINT16 index;
  tBTM_BLE_RESOLVE_CBACK *p_resolve_cback;
  tBTM_BLE_ADDR_CBACK *p_generate_cback;
  void *p;
  TIMER_LIST_ENT raddr_timer_ent;
} tBTM_LE_RANDOM_CB;

typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN in_use;
  UINT8 attr;
  BOOLEAN is_connected;
} tBTM_LE_BG_CONN_DEV;

/* A white-list change waiting to be sent. */
typedef struct {
  /* A change carries its own copy of the address and attribute, so it does not depend on the
     caller's memory while it waits. */
  BOOLEAN in_use;
  BOOLEAN to_add;
  BD_ADDR bd_addr;
  UINT8 attr;
} tBTM_BLE_WL_OP;

/* Resolving-list operations sent and not yet completed, oldest first. */
typedef struct {
  /* Two arrays allocated at run time, since the controller reports how many entries its list has.
     They run in parallel: an operation's address and its action share an index and must be written
     and removed together. HCI completions arrive in the order of the commands, which is how an
     answer finds its operation. */
  BD_ADDR *resolve_q_random_pseudo;
  UINT8 *resolve_q_action;
  UINT8 q_next;
  UINT8 q_pending;
} tBTM_BLE_RESOLVE_Q;

typedef struct {
  tBTM_BLE_INQ_CB inq_var;
  UINT16 scan_int;
  UINT16 scan_win;
  UINT8 conn_state;
  UINT8 bg_conn_type;
  tBTM_LE_BG_CONN_DEV bg_dev_list[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  UINT8 bg_dev_num;
  tBTM_BLE_SEL_CBACK *p_select_cback;
  UINT8 num_empty_filter;
  UINT8 max_filter_entries;
  UINT8 resolving_list_max_size;
  /* Counts down from resolving_list_max_size as entries are loaded and up again as they are
     removed; it must stay between 0 and that maximum. */
  UINT8 resolving_list_avail_size;
  UINT8 *irk_list_mask;
  UINT16 rpa_tout;
  tBTM_BLE_SCAN_QUEUE scan_queue;
  UINT8 scan_activity;
  tBTM_BLE_SCAN_RESULT_CBACK *p_obs_results_cb;
  tBTM_CMPL_CB *p_obs_cmpl_cb;
  tBTM_CMPL_CB *p_obs_stop_cmpl_cb; /* told once the observer's scan is off */
  TIMER_LIST_ENT obs_timer_ent;
  UINT8 wl_state;
  tBTM_LE_RANDOM_CB addr_mgnt_cb;
  BOOLEAN scatternet_enable;
  BOOLEAN mixed_mode;
  tBTM_PRIVACY_MODE privacy_mode;
  tBTM_BLE_STATE_MASK cur_states;
  /* Indexed by link role, 0 for master and 1 for slave. A count is needed because one topology bit
     stands for all links of a role: with two master links, losing one must leave
     BTM_BLE_STATE_MASTER_BIT set. */
  UINT8 link_count[2];
  tBTM_BLE_WL_OP wl_op_q[BTM_BLE_MAX_BG_CONN_DEV_NUM];
  /* Direct connection requests that could not start yet. The queue refers to the requester's link
     block, so a block has to be taken out with btm_ble_dequeue_direct_conn_req before it is
     released. */
  BUFFER_Q conn_pending_q;
  tBTM_BLE_RESOLVE_Q resolving_list_pend_q;
  UINT8 rl_state;
  UINT8 suspended_rl_st;
} tBTM_BLE_CB;

/* ---- Lite-stack handover ---- */
typedef UINT8 tBTM_SYNC_PEER_TYPE;
#define BTM_SYNC_PEER_TYPE_NONE 0
#define BTM_SYNC_PEER_TYPE_MM 1
#define BTM_SYNC_PEER_TYPE_BTC 2

/* A channel receiver (the IPC layer's callback type). */
typedef void(tBTM_UIPC_RCV_CBACK)(BT_HDR *p_msg);

/* State of the handover between the full and the lite stack, including the direction, the layer
   now being synchronised and the peer's version. There is one instance, so one handover at a time. */
typedef struct {
  tBTM_SYNC_STACK_CBACK p_sync_stack_cback;
  UINT16 peer_uipc_version_major;
  UINT16 peer_uipc_version_minor;
  tBTM_SYNC_PEER_TYPE peer_type;
  UINT8 status;
  UINT8 state;
  UINT8 sync_substate;
  tBTM_SW_DIR sw_dir;
  UINT8 cur_layer_sync;
  tBTM_SYNC_INFO sync_info;
  UINT32 full_baudrate;
  UINT32 lite_baudrate;
  UINT8 timer_start_state;
  TIMER_LIST_ENT timer_tle;
  tBTM_UIPC_RCV_CBACK *p_uipc_rcv_cback;
  BOOLEAN is_cp_sent;
} tBTM_SYNC_CB;

/* One connectionless broadcast channel. */
typedef struct {
  BOOLEAN in_use;
  tBTM_CLB_EVENTS_CB *p_callback;
  tBTM_CLB_MODE mode;
  UINT8 state; /* BTM_CLB_STATE_* */
  UINT8 lt_addr;
  tBTM_CLB_HANDLE handle;
  BD_ADDR bd_addr;
  UINT8 nb_pending_packets;
  BOOLEAN sync_started;
} tBTM_CLB_CCB;

#define BTM_CLB_STATE_IDLE 0
/* Starting and stopping are the spans between a command and the controller's answer. They keep a
   second start or stop from being sent in the meantime. */
#define BTM_CLB_STATE_STARTING 1
#define BTM_CLB_STATE_STOPPING 2
#define BTM_CLB_STATE_BROADCASTING 3

typedef struct {
  UINT16 handle;
  BD_ADDR bd_addr;
  UINT8 lt_addr;
  UINT16 timeout;
  UINT16 remote_timing_accuracy;
  UINT8 skip;
  UINT16 packet_type;
} tBTM_CLB_RX_PARAM;

typedef struct {
  BOOLEAN sync_train_param_done;
  UINT8 state;
  UINT8 packet_id;
  tBTM_CLB_RX_PARAM rx_param;
  tBTM_CLB_CCB ccb[BTM_CLB_MAX_CHANNELS];
} tBTM_CLB_CB;

/* The peer's open response (management message 1). */
typedef struct {
  UINT8 status;
  UINT16 version_major;
  UINT16 version_minor;
  UINT8 num_streams;
} tBTM_IPC_OPEN_RSP;

/* ---- The control block ---- */
typedef struct {
  /* Settings that belong to the local device. The PIN is counted by pin_code_len and not ended by
     a zero: it may fill its 16 bytes completely. */
  tBTM_LOC_BD_NAME bd_name;
  UINT8 pin_type;
  PIN_CODE pin_code;
  UINT8 pin_code_len;
} tBTM_CFG;

/* The single state block of the device manager. Its tables are fixed arrays inside it, so pointers
   to device, service or link entries point into this block, and a cleared or reused entry stays
   readable while meaning something else. */
typedef struct {
  tBTM_CFG cfg;
  tBTM_DEVCB devcb;
  tBTM_BLE_CB ble_ctr_cb;
  tACL_CONN acl_db[MAX_L2CAP_LINKS];
  UINT8 btm_scn[BTM_MAX_SCN];
  UINT16 btm_def_link_policy;
  UINT16 btm_def_link_super_tout;
  tBTM_BL_CHANGE_CB *p_bl_changed_cb;
  UINT16 bl_evt_mask;
  tBTM_PM_MCB pm_mode_db[MAX_L2CAP_LINKS];
  tBTM_PM_RCB pm_reg_db[BTM_MAX_PM_RECORDS + 1];
  UINT8 pm_pend_link; /* link of the mode command in flight; none, or a link that ended */
  UINT8 pm_pend_id;
  tBTM_INQUIRY_VAR_ST btm_inq_vars;
  tINQ_DB_ENT inq_db[BTM_INQ_DB_SIZE];
  tSCO_CB sco_cb;
  tBTM_SEC_SERV_REC sec_serv_rec[BTM_SEC_MAX_SERVICE_RECORDS];
  tBTM_SEC_DEV_REC sec_dev_rec[BTM_SEC_MAX_DEVICE_RECORDS];
  UINT32 dev_rec_count;
  UINT8 security_mode;
  BD_ADDR pairing_bda;
  UINT16 max_collision_delay;
  UINT8 acl_disc_reason;
  UINT8 trace_level;
  UINT8 busy_level;
  BOOLEAN is_paging;
  BOOLEAN is_inquiry;
  UINT8 num_acl;
  /* Page requests are sent one after another: btm_acl_paging takes the buffer and its destination,
     paging and discing record that the controller is occupied, and btm_acl_resubmit_page sends
     what waits. A flag left set after the event it stands for would stall the queue. */
  BUFFER_Q page_queue;
  BOOLEAN paging;
  BOOLEAN discing;
  /* Kept from the connection request along with the device class, because the HCI event that
     completes the connection carries the address but no class of device. */
  BD_ADDR connecting_bda;
  DEV_CLASS connecting_dc;
  UINT16 btm_acl_pkt_types_supported;
  UINT16 btm_sco_pkt_types_supported;
  UINT8 first_disabled_channel;
  UINT8 last_disabled_channel;
  UINT16 default_tx_data_length;
  /* Security manager. */
  tBTM_APPL_INFO api;
  tBTM_RMT_NAME_CALLBACK *p_rmt_name_callback[BTM_SEC_MAX_RMT_NAME_CALLBACKS];
  tBTM_FILTER_CB *p_conn_filter_cb;
  /* Points into sec_dev_rec and is used again after a delay, when the authentication that collided
     with the peer's is retried. It must not outlive the record it points to. */
  tBTM_SEC_DEV_REC *p_collided_dev_rec;
  TIMER_LIST_ENT sec_collision_tle;
  UINT32 collision_start_time;
  BOOLEAN pairing_disabled;
  BOOLEAN connect_only_paired;
  BOOLEAN security_mode_changed;
  BOOLEAN pin_type_changed;
  BOOLEAN sec_req_pending;
  TIMER_LIST_ENT sec_serve_tle; /* serves the held requests after an abort (next pass) */
  UINT8 pin_code_len;
  /* A PIN separate from the configured one in cfg, with its own length just before it. Take the
     length from the same place as the digits. */
  PIN_CODE pin_code;
  tBTM_PAIRING_STATE pairing_state;
  UINT8 pairing_flags;
  TIMER_LIST_ENT pairing_tle;
  UINT16 disc_handle;
  UINT8 disc_reason;
  /* Points into sec_serv_rec, so it has to be dropped when that service record is cleared. */
  tBTM_SEC_SERV_REC *p_out_serv;
  tBTM_MKEY_CALLBACK *mkey_cback;
  BUFFER_Q sec_pending_q;
  char state_temp_buffer[5];
  tBTM_SEC_BLE_DISCONNECTED peer_disconnected;
  /* The last LE Long Term Key Request and the key size of the last reply. */
  UINT16 enc_handle;
  BT_OCTET8 enc_rand;
  UINT16 ediv;
  UINT8 key_size;
  tBTM_FILTER_CB *p_inq_filter_cb;
  tBTM_LSTO_CBACK *p_lsto_cback;
  tBTM_SYNC_CB sync_cb;
  tBTM_IPC_EVT_CBACK *p_ipc_cback;
  tBTM_IPC_EVT_CBACK *p_rtipc_cback;
  tBTM_CLB_CB clb_cb;
} tBTM_CB;

extern tBTM_CB btm_cb;

/* The level is read from btm_cb at the moment of the call, so a changed trace_level takes effect
   at once. Whether the other arguments are evaluated is up to ZIVO_TRACE; keep expressions with
   side effects out of them. */
#define BTM_TRACE(type, ...) \
  ZIVO_TRACE(btm_cb.trace_level, TRACE_LAYER_BTM | TRACE_ORG_STACK, type, __VA_ARGS__)
#define BTM_TRACE_ERROR(...) BTM_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define BTM_TRACE_WARNING(...) BTM_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define BTM_TRACE_API(...) BTM_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define BTM_TRACE_EVENT(...) BTM_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define BTM_TRACE_DEBUG(...) BTM_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Feature tests on an 8-byte feature page. */
#define BTM_FEAT(f, byte, bit) (((f)[(byte)] & (1 << (bit))) != 0)
/* A feature is given as byte and bit: byte 0, bit 5 tests f[0] against 0x20. For
   HCI_LE_SPT_SUPPORTED it is byte 4, bit 6, thus f[4] against 0x40. The macros do not check the
   pointer or the page, so pass a full page of the right number. */
#define HCI_SWITCH_SUPPORTED(f) BTM_FEAT(f, 0, 5)
#define HCI_HOLD_MODE_SUPPORTED(f) BTM_FEAT(f, 0, 6)
#define HCI_SNIFF_MODE_SUPPORTED(f) BTM_FEAT(f, 0, 7)
#define HCI_PARK_MODE_SUPPORTED(f) BTM_FEAT(f, 1, 0)
#define HCI_ENCRYPT_PAUSE_SUPPORTED(f) BTM_FEAT(f, 5, 2)
#define HCI_SIMPLE_PAIRING_SUPPORTED(f) BTM_FEAT(f, 6, 3)
#define HCI_LE_SPT_SUPPORTED(f) BTM_FEAT(f, 4, 6)
#define HCI_SIMUL_LE_BREDR_SUPPORTED(f) BTM_FEAT(f, 6, 1)
/* Tells whether the device has feature pages beyond page 0. Pages 1 and 2 may be requested only if
   this bit is set. */
#define HCI_LMP_EXTENDED_SUPPORTED(f) BTM_FEAT(f, 7, 7)
/* This test and the next need page 1, the host features. On page 0 the same two bits stand for
   3-slot and 5-slot packets, so the wrong page gives a plausible but false answer. */
#define HCI_SSP_HOST_SUPPORTED(f) BTM_FEAT(f, 0, 0)
#define HCI_LE_HOST_SUPPORTED(f) BTM_FEAT(f, 0, 1)

/* ---- Functions of the device manager ---- */
/* btm_main / btm_devctl */
void btm_dev_init(void);
void btm_dev_absent(void);
void BTM_ContinueReset(void);
UINT8 btm_get_hci_version(void);
UINT8 btm_get_voice_coding_support(void);
void btm_get_local_ext_features(UINT8 page_number);
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *p_cb);
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register);
void btm_reset_ctrlr_complete(void);
UINT8 *BTM_ReadLocalFeatures(void);
UINT8 *BTM_ReadLocalExtendedFeatures(UINT8 page_number);
UINT8 *BTM_ReadLocalSupportedCommands(void);
UINT8 *BTM_ReadQlmrFeatures(void);
tBTM_STATUS BTM_DeleteStoredLinkKey(BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb);
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *p_vers);
tBTM_STATUS BTM_SetLocalDeviceAddr(BD_ADDR bd_addr, tBTM_VSC_CMPL_CB *p_cb);

/* btm_dev */
tBTM_SEC_DEV_REC *btm_find_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV_REC *btm_find_dev_by_handle(UINT16 handle);
tBTM_SEC_DEV_REC *btm_find_or_alloc_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV_REC *btm_sec_alloc_dev(const BD_ADDR bd_addr);
/* Records are slots of a fixed table with eight places. A pointer kept after this call still
   points to memory, but the slot may soon describe another device; look the device up again
   instead. */
void btm_sec_free_dev(tBTM_SEC_DEV_REC *p_dev_rec);
/* trusted_mask has no length of its own. The record holds two 32-bit words, so an array passed
   here needs both. */
BOOLEAN BTM_SecAddDevice(BD_ADDR bd_addr, DEV_CLASS dev_class, BD_NAME bd_name, UINT8 *features,
                         UINT32 trusted_mask[], LINK_KEY link_key, UINT8 key_type, UINT8 io_cap);
BOOLEAN BTM_SecDeleteDevice(BD_ADDR bd_addr);
char *BTM_SecReadDevName(BD_ADDR bd_addr);
/* One device can end up with two records, for example one made under a private address and one
   under its identity. After the two are joined into p_target_rec, do not go on using a pointer to
   the other record. */
void btm_consolidate_dev(tBTM_SEC_DEV_REC *p_target_rec);
/* Another record than p_rec stands for this identity address and holds LE keys of its own: an
 * identity key naming it must not merge that device into p_rec. */
BOOLEAN btm_identity_of_other_bond(const BD_ADDR identity, const tBTM_SEC_DEV_REC *p_rec);
BOOLEAN btm_dev_support_switch(BD_ADDR bd_addr);
/* A resolvable private address holds a 24-bit random part and a 24-bit hash of that part, made
   with the device's IRK. The check repeats the hash with the record's key and compares, so it
   needs a stored IRK and can match by chance about once in 16 million tries. */
BOOLEAN btm_ble_addr_resolvable(const BD_ADDR rpa, tBTM_SEC_DEV_REC *p_dev_rec);

/* btm_acl */
void btm_acl_init(void);
void btm_acl_created(BD_ADDR bda, DEV_CLASS dc, BD_NAME bdn, UINT16 hci_handle, UINT8 link_role,
                     UINT8 transport);
void btm_acl_removed(BD_ADDR bda, UINT8 transport);
void btm_link_handle_ended(UINT16 handle, const UINT8 *bda);
/* The link of a handle that L2CAP does not know went down: its block ends. */
void btm_acl_disconnected(UINT16 hci_handle);
void btm_acl_device_down(void);
void btm_acl_update_busy_level(UINT8 event);
tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB *p_cb, UINT8 *p_level, UINT16 evt_mask);
BOOLEAN btm_acl_notif_conn_collision(BD_ADDR bda);
tBTM_STATUS BTM_SwitchRole(BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ChangeLinkKey(BD_ADDR remote_bd_addr, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_GetRole(BD_ADDR remote_bd_addr, UINT8 *p_role);
void btm_cont_rswitch_or_chglinkkey(tACL_CONN *p, tBTM_SEC_DEV_REC *p_dev_rec, UINT8 hci_status);
void btm_acl_resubmit_page(void);
tBTM_STATUS btm_remove_acl(BD_ADDR bd_addr, UINT8 transport);
UINT8 btm_bda_to_transport(BD_ADDR bda);
BOOLEAN btm_ble_get_acl_remote_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR conn_addr,
                                    UINT8 *p_addr_type);
/* The address alone does not name an entry, since a device may be linked over both transports; a
   wrong transport finds the other link or none. */
tACL_CONN *btm_bda_to_acl(const BD_ADDR bda, UINT8 transport);
/* The return type leaves no room for a separate error code, so compare the result with
   MAX_L2CAP_LINKS before indexing acl_db or pm_mode_db with it. */
UINT8 btm_handle_to_acl_index(UINT16 hci_handle);
void btm_process_remote_ext_features(tACL_CONN *p_acl_cb, UINT8 num_read_pages);
void btm_establish_continue(tACL_CONN *p_acl_cb);
/* Link settings used by the links' set-up. */
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda, UINT8 transport);
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda, UINT8 transport);
/* The settings go in by pointer, so the caller's variable may come back changed. Pass a copy when
   the original value is still needed. */
tBTM_STATUS BTM_SetLinkPolicy(BD_ADDR remote_bda, UINT16 *settings);
UINT16 btm_get_acl_packet_types(UINT16 pkt_types);
/* Only the master of a link may write its supervision timeout, so this has to run again when a
   role switch makes the local device the master. */
void btm_set_link_super_tout_on_master(tACL_CONN *p);

/* Neighbours inside the device manager: inquiry, security, SCO, power modes, lite stack,
 * broadcast, LE. */
void btm_inq_db_init(void);
void btm_inq_db_reset(void);
tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda);
tBTM_STATUS BTM_SetInquiryMode(UINT8 mode);
tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type);
tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type);
void btm_sec_init(UINT8 sec_mode);
void btm_sec_dev_reset(void);
void BTM_SetPinType(UINT8 pin_type, PIN_CODE pin_code, UINT8 pin_code_len);
void btm_sec_clear_ble_keys(tBTM_SEC_DEV_REC *p_dev_rec);
/* Stores a BR/EDR link key with its type and marks; forgets it again. */
void btm_sec_store_link_key(tBTM_SEC_DEV_REC *p_dev_rec, const UINT8 *p_key, UINT8 key_type);
void btm_sec_forget_link_key(tBTM_SEC_DEV_REC *p_dev_rec);
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
void btm_sco_init(void);
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);
void btm_sco_acl_removed(BD_ADDR bda);
void btm_sco_chk_role_switch(UINT8 hci_status, BD_ADDR bda, UINT8 new_role);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
void btm_remove_sco_links(BD_ADDR bda);
BOOLEAN btm_sco_is_active(BD_ADDR bda);
void btm_sco_flush_sco_data(UINT16 sco_inx);
void btm_sco_check_send_pkts(UINT16 sco_inx);
UINT16 btm_find_scb_by_handle(UINT16 handle);
void btm_read_def_esco_mode(tBTM_ENH_ESCO_PARAMS *p_parms);
void btm_pm_reset(void);
void btm_pm_sm_alloc(UINT8 ind);
void btm_pm_sm_free(UINT8 ind);
tBTM_STATUS BTM_ReadPowerMode(BD_ADDR remote_bda, UINT8 *p_mode);
tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, BD_ADDR remote_bda, tBTM_PM_PWR_MD *p_mode);
void btm_sync_init(void);
tBTM_SYNC_PEER_TYPE btm_get_peer_type(void);
void btm_sync_handle_open_rsp(tBTM_IPC_OPEN_RSP *p_rsp);
void btm_sync_handle_close_rsp(void);
void btm_sync_transport_error_evt(UINT8 *p, UINT8 evt_len);
void btm_sync_vsc_pause_transport_complete(tBTM_VSC_CMPL *p_params);
void btm_sync_vsc_resume_complete(tBTM_VSC_CMPL *p_params);
BOOLEAN btm_uipc_open(tBTM_SW_DIR dir, tBTM_UIPC_RCV_CBACK *p_cback);
void btm_uipc_close(void);
void btm_uipc_init(void);
void btm_ipc_process_vse_cback(tBTM_VSC_CMPL *p_params);
void btm_ipc_app_msg(BT_HDR *p_msg);
void btm_ipc_burst_msg(BT_HDR *p_msg);
void btm_ipc_mgmt_msg(BT_HDR *p_msg);
void btm_clb_init(void);
void btm_ble_resolving_list_init(UINT8 max_irk_list_sz);
void btm_ble_clear_resolving_list(void);

/* Inquiry database operations used by the LE report handler. */
tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda);
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda);
BOOLEAN btm_inq_find_bdaddr(BD_ADDR p_bda);

/* LE advertising */
BOOLEAN btm_ble_host_supported(void);
/* Advertising data is a row of items made of a length byte, a type byte and data, where the length
   includes the type. In 02 01 06 03 03 0F 18 the first item spans 2 + 1 = 3 bytes, so the next
   begins at offset 3; it has type 03 and 3 - 1 = 2 data bytes. A walk has to stop at max_len and
   at a zero length. */
UINT8 *btm_ble_find_ad(UINT8 *p_adv, UINT16 max_len, UINT8 type, UINT8 *p_length);
/* Both the mask and the write position are passed by address, so after the call the caller can see
   which items were handled and where the next byte goes. */
UINT8 *btm_ble_build_adv_data(tBTM_BLE_AD_MASK *p_data_mask, UINT8 **p_dst,
                              tBTM_BLE_ADV_DATA *p_data);
UINT8 btm_ble_stream_adv_data(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem, UINT8 *p_dst);
void btm_ble_set_adv_flag(UINT16 connect_mode, UINT16 disc_mode);
tBTM_STATUS btm_ble_set_discoverability(UINT16 combined_mode);
tBTM_STATUS btm_ble_set_connectability(UINT16 combined_mode);
UINT8 btm_set_conn_mode_adv_init_addr(tBTM_BLE_INQ_CB *p_cb, BD_ADDR_PTR p_peer_addr_ptr,
                                      tBLE_ADDR_TYPE *p_peer_addr_type,
                                      tBLE_ADDR_TYPE *p_own_addr_type);
void btm_ble_select_adv_interval(tBTM_BLE_INQ_CB *p_cb, UINT8 evt_type, UINT16 *p_adv_int_min,
                                 UINT16 *p_adv_int_max);
tBTM_STATUS btm_ble_start_adv(void);
tBTM_STATUS btm_ble_stop_adv(void);
BOOLEAN btm_ble_topology_check(tBTM_BLE_STATE_MASK request_state_mask);
/* Pairs with btm_ble_clear_topology_mask. Set a bit when the activity starts and clear it when it
   ends, because btm_ble_topology_check judges a new request against the bits in cur_states. */
BOOLEAN btm_ble_set_topology_mask(tBTM_BLE_STATE_MASK request_state_mask);
BOOLEAN btm_ble_clear_topology_mask(tBTM_BLE_STATE_MASK request_state_mask);
void btm_ble_update_link_topology_mask(UINT8 link_role, BOOLEAN increase);
void btm_ble_update_mode_operation(UINT8 link_role, BD_ADDR bd_addr, UINT8 status);

/* LE scanning and observation */
void btm_update_scanner_filter_policy(UINT8 scan_policy);
tBTM_STATUS btm_ble_vs_start_scan(UINT8 from);
/* The scanner stops when the controller answers, not when this returns, hence the callback. The
   from bit must be the one given to btm_ble_vs_start_scan, otherwise another user's scan would
   end. */
void btm_ble_vs_stop_scan(UINT8 from, tBTM_CMPL_CB *p_cback);
tBTM_STATUS btm_ble_start_scan(void);
void btm_ble_stop_scan(tBTM_CMPL_CB *p_cback);
tBTM_STATUS btm_ble_start_inquiry(UINT8 mode, UINT8 duration, UINT8 filter_cond_type,
                                  tBTM_INQ_FILT_COND *p_filter_cond);
void btm_ble_stop_inquiry(void);
void btm_ble_stop_observe(void);
void btm_ble_process_adv_pkt(UINT8 *p_data, UINT16 len);
BOOLEAN btm_ble_update_inq_result(tINQ_DB_ENT *p_i, UINT8 addr_type, UINT8 evt_type, UINT8 *p,
                                  BOOLEAN update_flag);
void btm_clear_all_pending_le_entry(void);
tBTM_STATUS btm_ble_read_remote_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, tBTM_CMPL_CB *p_cb);
BOOLEAN btm_ble_cancel_remote_name(BD_ADDR remote_bda);

/* LE private addresses */
/* Eight random bytes of the controller XORed with eight of the kernel's into p_dst: what
 * crossed the HCI line alone does not give the value away. */
void btm_ble_mix_random(UINT8 *p_dst, const UINT8 *p_rand);
/* Works through callbacks because the random part comes from the controller. The two top bits of
   the random part must be 01 to mark the address as resolvable: a top byte of 0xE5 becomes 0x65
   (0xE5 & 0x3F is 0x25, then | 0x40). */
void btm_gen_resolvable_private_addr(tBTM_RAND_ENC_CB *p_cmpl_cback);
void btm_gen_resolve_paddr_low(tBTM_RAND_ENC *p);
void btm_ble_raddr_timeout(TIMER_LIST_ENT *p_tle);
void btm_ble_resolve_random_addr(BD_ADDR random_bda, tBTM_BLE_RESOLVE_CBACK *p_cback, void *p);
BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR new_pseudo_addr);
/* The address is translated in place: bd_addr goes in as the identity and, on TRUE, holds the
   pseudo address. A caller that still needs the original has to save it first;
   btm_random_pseudo_to_identity_addr works the same way in the other direction. */
BOOLEAN btm_identity_addr_to_random_pseudo(BD_ADDR bd_addr, UINT8 *p_addr_type, BOOLEAN refresh);
BOOLEAN btm_random_pseudo_to_identity_addr(BD_ADDR random_pseudo, UINT8 *p_static_addr_type);
void btm_ble_refresh_peer_rpa(BD_ADDR pseudo_bda, BD_ADDR rpa, UINT8 rra_type);
void btm_ble_refresh_local_rpa(BD_ADDR pesudo_addr, BD_ADDR local_rpa);

/* Neighbours of the LE code: white list and background connection, resolving list, vendor
 * set-up. */
BOOLEAN btm_execute_wl_dev_operation(void);
BOOLEAN btm_send_pending_direct_conn(void);
BOOLEAN btm_ble_resume_bg_conn(void);
void btm_ble_enable_resolving_list_for_platform(UINT8 rl_mask);
BOOLEAN btm_ble_disable_resolving_list(UINT8 rl_mask, BOOLEAN to_resume);
tBTM_STATUS btm_ble_read_resolving_list_entry(tBTM_SEC_DEV_REC *p_dev_rec);
void btm_ble_qlmr_set_inq_filter(UINT8 action, BD_ADDR inq_filter_addr);
/* An LE link with an RSSI monitor went down: the monitor ends with it. */
void btm_ble_qlmr_link_down(tACL_CONN *p_acl);

/* ---- Inquiry, scan modes and remote names ---- */
/* Origins of btm_initiate_rem_name. */
#define BTM_RMT_NAME_EXT 1
#define BTM_RMT_NAME_SEC 2
/* Remote name guard, seconds. */
#define BTM_EXT_RMT_NAME_TIMEOUT 40

tBTM_INQ_INFO *BTM_InqDbFirst(void);
tBTM_INQ_INFO *BTM_InqDbNext(tBTM_INQ_INFO *p_cur);
tBTM_INQ_INFO *BTM_InqFirstResult(void);
tBTM_INQ_INFO *BTM_InqNextResult(tBTM_INQ_INFO *p_cur);
tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_CHANGE_CB *p_cb);
void BTM_SetInquiryFilterCallback(tBTM_FILTER_CB *p_callback);
tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS *p_inqparms, tBTM_INQ_RESULTS_CB *p_results_cb,
                             tBTM_CMPL_CB *p_cmpl_cb);
/* max_delay comes before min_delay, and since both are UINT16 a swap compiles unnoticed. HCI wants
   the maximum greater than the minimum, and the minimum greater than the inquiry length. */
tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS *p_inqparms, UINT16 max_delay,
                                       UINT16 min_delay, tBTM_INQ_RESULTS_CB *p_results_cb);
tBTM_STATUS btm_initiate_rem_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, UINT8 origin,
                                  UINT32 timeout, tBTM_CMPL_CB *p_cb);
void btm_clr_inq_db(BD_ADDR p_bda);
void btm_inq_stop_on_ssp(void);
void btm_inq_clear_ssp(void);
/* The inquiry database as the LE advertising report handler fills it. */
tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda);
/* Declared twice in this header, as are several LE functions below. C accepts this only while the
   declarations agree, so change both together. */
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda);
BOOLEAN btm_inq_find_bdaddr(BD_ADDR p_bda);
void btm_sort_inq_result(void);

/* ---- Extended inquiry response ---- */
UINT8 BTM_HasInquiryEirService(tBTM_INQ_RESULTS *p_results, UINT16 uuid16);
void btm_set_eir_uuid(UINT8 *p_eir, tBTM_INQ_RESULTS *p_results);

/* ---- LE halves that inquiry and scan modes call ---- */
tBTM_STATUS btm_ble_set_discoverability(UINT16 combined_mode);
tBTM_STATUS btm_ble_set_connectability(UINT16 combined_mode);
tBTM_STATUS btm_ble_start_inquiry(UINT8 mode, UINT8 duration, UINT8 filter_cond_type,
                                  tBTM_INQ_FILT_COND *p_filter_cond);
void btm_ble_stop_inquiry(void);
void btm_clear_all_pending_le_entry(void);
tBTM_STATUS btm_ble_read_remote_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, tBTM_CMPL_CB *p_cb);
BOOLEAN btm_ble_cancel_remote_name(BD_ADDR remote_bda);

/* ---- ACL link settings and queries ---- */
UINT16 btm_get_max_packet_size(BD_ADDR addr);
/* Parameters of the stack-task timers of type 7 (ACL read-outs); the link-policy read keeps
 * the parameter the bring-up gives it. */
#define BTM_ACL_TMR_RLINKP 4
/* Timers of one type share a handler that tells them apart by this parameter, so the values must
   stay distinct within the type. */
#define BTM_ACL_TMR_RSSI 5
#define BTM_ACL_TMR_LNK_QUAL 6
#define BTM_ACL_TMR_TX_POWER 7
#define BTM_ACL_TMR_QOSSU 8
#define BTM_ACL_TMR_INQ_TXPWR 9

/* ---- Power modes ---- */
BOOLEAN BTM_IsPowerManagerOn(void);

/* Security manager: the entry points of the other device-manager parts, L2CAP and the LE
 * security part. */
tBTM_STATUS btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, UINT8 conn_type,
                                     tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
/* The answer can come later through p_callback, so what p_ref_data points to must stay alive until
   then, or the requester has to withdraw with one of the two functions below. */
tBTM_STATUS btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                      UINT32 mx_proto_id, UINT32 mx_chan_id,
                                      tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
/* The requester that gave `p_ref_data` gives its check up: the check under way on the device
 * ends only when it is that requester's (another requester's check runs on), and its queued
 * requests go. An authorization so ended leaves the device free: the requests held back behind
 * it are served on the stack task's next pass, once the caller has released its requester. */
void btm_sec_abort_access_req(BD_ADDR bd_addr, void *p_ref_data);
/* The requester that gave `p_ref_data` with its checks is gone (its block is released and may
 * serve another requester next): a check under way for it and its queued requests end without
 * an answer, so that no result of theirs reaches whoever takes the block. */
void btm_sec_abandon_access_req(void *p_ref_data);
void btm_sec_check_pending_reqs(void);
/* Moves a device's check on by one step. Since a step usually ends with an HCI event, it has to be
   called again after that event until nothing more is required; sec_state shows the step being
   waited for. */
tBTM_STATUS btm_sec_execute_procedure(tBTM_SEC_DEV_REC *p_dev_rec);
void btm_sec_check_upgrade(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN is_originator);
BOOLEAN btm_sec_is_upgrade_possible(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN is_originator);
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 res, BOOLEAN is_le_transport);
void btm_sec_auth_collision(UINT16 handle);
/* Change the pairing state through this function and not by writing btm_cb.pairing_state, so that
   whatever goes with a change of state is done in one place. */
void btm_sec_change_pairing_state(tBTM_PAIRING_STATE new_state);
tBTM_STATUS btm_sec_dd_create_conn(tBTM_SEC_DEV_REC *p_dev_rec);
tBTM_STATUS btm_sec_disconnect(UINT16 handle, UINT8 reason);
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
void btm_sec_clr_temp_auth_service(BD_ADDR bda);
BOOLEAN btm_sec_is_a_bonded_dev(BD_ADDR bda);
/* Indexed by the IO capabilities of the two sides. One index stems from the peer, so check that it
   is below BTM_IO_CAP_MAX before the lookup. */
extern const BOOLEAN btm_sec_io_map[BTM_IO_CAP_MAX][BTM_IO_CAP_MAX];

/* LE security and the resolving list. */
void btm_ble_reset_id(void);
/* Makes the LE root keys that none was loaded for (sixteen zero bytes): the identity root with
 * its keys, and the encryption root; a root that was loaded is kept. */
void btm_ble_make_missing_roots(void);
tBTM_STATUS btm_ble_set_encryption(BD_ADDR bd_addr, void *p_ref_data, UINT8 link_role);
void btm_ble_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable);
/* TRUE when the key that has just encrypted the peer's LE link is an authenticated one. */
BOOLEAN btm_ble_enc_key_authenticated(tBTM_SEC_DEV_REC *p_dev_rec);
UINT8 btm_proc_smp_cback(UINT8 event, BD_ADDR bd_addr, void *p_data);
BOOLEAN btm_ble_resolving_list_remove_dev(tBTM_SEC_DEV_REC *p_dev_rec);

/* The server's check whether an SDP channel of a device without a stored key must first
 * authenticate. */
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR bd_addr);

/* LE background connection and white list. */
BOOLEAN btm_update_bg_conn_list(BOOLEAN to_add, BD_ADDR bd_addr, UINT8 *p_attr_tag);
BOOLEAN btm_update_dev_to_white_list(BOOLEAN to_add, BD_ADDR bd_addr, UINT8 attr);
BOOLEAN btm_ble_start_auto_conn(BOOLEAN start);
BOOLEAN btm_ble_start_select_conn(BOOLEAN start, tBTM_BLE_SEL_CBACK *p_select_cback);
/* The counterpart of btm_ble_resume_bg_conn: a caller that suspends background connection in order
   to change a list must also see that it resumes. */
BOOLEAN btm_ble_suspend_bg_conn(void);
UINT8 btm_ble_get_conn_st(void);
void btm_ble_set_conn_st(UINT8 new_st);
void btm_ble_enqueue_direct_conn_req(void *p_param);
void btm_ble_dequeue_direct_conn_req(void *p_param);
/* TRUE while a direct connection request of this link block waits in the queue. */
BOOLEAN btm_ble_direct_conn_queued(void *p_param);

/* LE resolving list. */
BOOLEAN btm_ble_resolving_list_load_dev(tBTM_SEC_DEV_REC *p_dev_rec);
tBTM_STATUS btm_ble_remove_resolving_list_entry(tBTM_SEC_DEV_REC *p_dev_rec);
void btm_ble_update_resolving_list(BD_ADDR pseudo_bda, BOOLEAN add);
void btm_ble_resolving_list_vsc_op_cmpl(tBTM_VSC_CMPL *p_params);
void btm_ble_enable_resolving_list(UINT8 rl_mask);

/* LE keys, encryption and pairing. */
void btm_sec_save_le_key(BD_ADDR bd_addr, tBTM_LE_KEY_TYPE key_type, tBTM_LE_KEY_VALUE *p_keys,
                         BOOLEAN pass_to_application);
BOOLEAN btm_get_local_div(BD_ADDR bd_addr, UINT16 *p_div);
BOOLEAN btm_ble_get_enc_key_type(BD_ADDR bd_addr, UINT8 *p_key_types);
void btm_ble_link_sec_check(BD_ADDR bd_addr, tBTM_LE_AUTH_REQ auth_req,
                            tBTM_BLE_SEC_REQ_ACT *p_sec_req_act);
/* In LE only the master starts encryption; the slave is asked for the key and answers with
   btm_ble_ltk_request_reply. Both take use_stk: during legacy pairing the short term key in stk is
   used, later the stored long term key. */
tBTM_STATUS btm_ble_start_encrypt(BD_ADDR bda, BOOLEAN use_stk, BT_OCTET16 stk);
void btm_ble_ltk_request_reply(BD_ADDR bda, BOOLEAN use_stk, BT_OCTET16 stk);
UINT8 btm_ble_io_capabilities_req(tBTM_SEC_DEV_REC *p_dev_rec, tBTM_LE_IO_REQ *p_data);

/* LE links. */
void btm_ble_connected(UINT8 *bda, UINT16 handle, UINT8 enc_mode, UINT8 role,
                       tBLE_ADDR_TYPE addr_type, BOOLEAN addr_matched);
/* HCI gives the interval in units of 1.25 ms and the timeout in units of 10 ms, so the two numbers
   cannot be compared directly. The values count only if status reports success. */
void btm_ble_conn_param_update(BD_ADDR bd_addr, UINT8 status, UINT16 conn_interval,
                               UINT16 conn_latency, UINT16 conn_timeout);
void btm_ble_increment_sign_ctr(BD_ADDR bd_addr, BOOLEAN is_local);
/* HCI does not accept a new random address while advertising or scanning with it is enabled, so
   those activities have to be paused around this call. */
void btm_set_random_address(BD_ADDR random_bda);

#endif /* BTM_INT_H */
