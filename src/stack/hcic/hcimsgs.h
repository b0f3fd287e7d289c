/* HCI command builders: one function per command, each filling a pool buffer with the HCI
 * command packet and handing it to the command queue. */
#ifndef HCIMSGS_H
#define HCIMSGS_H

#include "include/bt_types.h"

/* What the function of a vendor-specific command (or of a command sent in test mode)
 * receives: the answer's opcode, parameter length and parameters. */
typedef struct {
  /* The function gets no context pointer, so when one function serves several commands, this
     opcode is what tells their answers apart. */
  UINT16 opcode;
  UINT16 param_len;
  /* A pointer with param_len as its length, not an array as in tBTM_RAND_ENC. Copying the struct
     copies only the address, so a function that wants to keep the bytes must copy param_len of
     them. */
  UINT8 *p_param_buf;
} tBTM_VSC_CMPL;
/* A function type, not a pointer type: variables and parameters are declared as tBTM_VSC_CMPL_CB
   *. The same holds for tBTM_RAND_ENC_CB. */
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL *p1);

/* What the function of an LE Rand or LE Encrypt command receives. */
typedef struct {
  /* The field order differs from tBTM_VSC_CMPL, where the opcode comes first and here follows at
     byte 2. Handing one record to a function of the other type would misread it, which is why the
     two function types are kept apart. */
  UINT8 status;
  UINT8 param_len;
  UINT16 opcode;
  /* Held inside the record, so a copy of the struct carries the bytes with it. LE Encrypt answers
     with 16 bytes and LE Rand with 8, so the array is sized for the larger one. */
  UINT8 param_buf[BT_OCTET16_LEN];
} tBTM_RAND_ENC;
typedef void(tBTM_RAND_ENC_CB)(tBTM_RAND_ENC *p1);

/* The function a command's answer goes to, kept with its own type: at most one of the two is
 * set, and each is called only through its own type. */
typedef struct {
  /* Both pointers are NULL when a setter below is given a NULL function, so code that delivers an
     answer has to test each one before calling it. */
  tBTM_VSC_CMPL_CB *p_vsc;
  tBTM_RAND_ENC_CB *p_rand_enc;
} tHCIC_CPLT_CBACK;

/* Buffer layout of a command: BT_HDR, `offset` bytes, then opcode, parameter length,
 * parameters. A command whose answer goes to a caller's function has `offset`
 * HCIC_CPLT_SLOT_SIZE and that function in a tHCIC_CPLT_CBACK between the header and the
 * packet. */
#define HCIC_PREAMBLE_SIZE 3
/* Fixed rather than sizeof(tHCIC_CPLT_CBACK), so the packet starts at the same place whatever the
   pointer size: two 8-byte pointers fill the slot, two 4-byte pointers use half of it. The opcode
   then lies 16 bytes after the header, against 0 for a command without a slot. */
#define HCIC_CPLT_SLOT_SIZE 16
/* The parameter length is one byte, so the longest command with a slot takes 16 + 3 + 255 = 274
   bytes after BT_HDR, which fits. A larger slot or preamble has to keep this sum within the
   buffer. */
#define HCI_CMD_BUF_SIZE 660
/* hcic_set_cplt_cback copies the whole struct into the slot, so a bigger struct would run into the
   opcode behind it. With 8-byte pointers the slot is already full, and a third pointer stops the
   build here. */
static_assert(sizeof(tHCIC_CPLT_CBACK) <= HCIC_CPLT_SLOT_SIZE, "completion slot too small");

/* Reads and writes the completion slot of a command buffer. */
static inline tHCIC_CPLT_CBACK hcic_get_cplt_cback(const BT_HDR *p_buf) {
  /* A local copy is filled and returned by value, so the result stays usable after the buffer is
     released. */
  tHCIC_CPLT_CBACK cb;
  /* p_buf + 1 steps over one whole BT_HDR to the first byte behind it. memcpy is used because
     those bytes need not be aligned for a pointer. The offset is not checked: on a command without
     a slot, this would read opcode and parameter bytes as function pointers, so call it only for
     buffers laid out with one. */
  memcpy(&cb, (const UINT8 *)(p_buf + 1), sizeof(cb));
  return cb;
}
/* Writes the slot but leaves p_buf->offset alone; the builder has to set it to HCIC_CPLT_SLOT_SIZE
   and put the packet behind the slot. The reference parameter and the brace initialisers below
   make this header C++ only. */
static inline void hcic_set_cplt_cback(BT_HDR *p_buf, const tHCIC_CPLT_CBACK &cb) {
  /* Clears all 16 bytes, not just sizeof(cb): with 4-byte pointers the last 8 would otherwise keep
     what the buffer held before. It has to come before the copy, or it would wipe the functions
     just stored. */
  memset((UINT8 *)(p_buf + 1), 0, HCIC_CPLT_SLOT_SIZE);
  memcpy((UINT8 *)(p_buf + 1), &cb, sizeof(cb));
}
/* The initialiser goes by position, p_vsc then p_rand_enc. The two pointer types do not convert
   into each other, so reordering the fields without changing this fails to compile. */
static inline void hcic_set_vsc_cback(BT_HDR *p_buf, tBTM_VSC_CMPL_CB *p_cb) {
  hcic_set_cplt_cback(p_buf, tHCIC_CPLT_CBACK{p_cb, NULL});
}
/* Rewrites the whole slot, so after calls to both setters only the function given last remains;
   this is how at most one of the two stays set. */
static inline void hcic_set_rand_enc_cback(BT_HDR *p_buf, tBTM_RAND_ENC_CB *p_cb) {
  hcic_set_cplt_cback(p_buf, tHCIC_CPLT_CBACK{NULL, p_cb});
}

/* Parameter records. */
typedef struct {
  /* These records are for the caller's side and are not packet images. Here the usual alignment
     adds a byte after channel_enable and one at the end, giving 12 bytes in memory for 10 bytes of
     fields, so a builder has to write field by field, in little-endian order. */
  UINT8 channel_enable;
  UINT16 rx_center_frequency;
  UINT16 tx_center_frequency;
  UINT16 rx_channel_bandwidth;
  UINT16 tx_channel_bandwidth;
  UINT8 channel_type;
} tHCI_SET_MWS_CHAN_CMD_PARAMS;

/* With all 32 periods used, the fields come to 2 + 2 + 2 + 1 + 32 * 3 = 103 bytes, well inside the
   255 a command can carry. */
#define HCI_MAX_MWS_EXT_FRAME_PERIODS 32
typedef struct {
  UINT16 ext_frame_duration;
  UINT16 ext_frame_sync_assert_offset;
  UINT16 ext_frame_sync_assert_jitter;
  /* Number of entries in use in both arrays below. The type can hold 255 but the arrays end at 32,
     so the caller must keep it at or below HCI_MAX_MWS_EXT_FRAME_PERIODS. */
  UINT8 ext_num_periods;
  /* Parallel to type_array: entry i of both describes the same period. */
  UINT16 duration_array[HCI_MAX_MWS_EXT_FRAME_PERIODS];
  UINT8 type_array[HCI_MAX_MWS_EXT_FRAME_PERIODS];
} tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS;

typedef struct {
  /* Fifteen UINT16 values in a row, 30 bytes. As they share one type, the compiler does not notice
     two of them being exchanged; fill them by name rather than by position. */
  UINT16 rx_assert_offset;
  UINT16 rx_assert_jitter;
  UINT16 rx_deassert_offset;
  UINT16 rx_deassert_jitter;
  UINT16 tx_assert_offset;
  UINT16 tx_assert_jitter;
  UINT16 tx_deassert_offset;
  UINT16 tx_deassert_jitter;
  UINT16 pattern_assert_offset;
  UINT16 pattern_assert_jitter;
  UINT16 inactivity_duration_assert_offset;
  UINT16 inactivity_duration_assert_jitter;
  UINT16 scan_frequency_assert_offset;
  UINT16 scan_frequency_assert_jitter;
  UINT16 priority_assert_offset_request;
} tHCI_SET_MWS_SIGNALING_CMD_PARAMS;

typedef struct {
  UINT8 transport_layer;
  /* One rate per direction, so the two may differ. Alignment puts three bytes in front of this
     field, making 12 bytes in memory for 9 bytes of fields. */
  UINT32 to_MWS_baud_rate;
  UINT32 from_MWS_baud_rate;
} tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS;

#define HCI_MAX_MWS_SCAN_FREQS 8
typedef struct {
  /* Counts pairs, at most 8: entry i of the low and the high array are the two ends of one
     frequency range. A full table is 1 + 8 * 4 = 33 bytes. */
  UINT8 num_scan_frequencies;
  UINT16 scan_frequency_low[HCI_MAX_MWS_SCAN_FREQS];
  UINT16 scan_frequency_high[HCI_MAX_MWS_SCAN_FREQS];
} tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS;

#define HCI_MAX_MWS_PATTERN_INTERVALS 16
typedef struct {
  /* One record describes one pattern, so setting up several patterns takes a command for each
     index. */
  UINT8 pattern_index;
  /* Entries in use in both interval arrays, at most 16; entry i of each belongs to the same
     interval. */
  UINT8 pattern_num_intervals;
  UINT16 pattern_interval_duration[HCI_MAX_MWS_PATTERN_INTERVALS];
  UINT8 pattern_interval_type[HCI_MAX_MWS_PATTERN_INTERVALS];
} tHCI_SET_MWS_PATTERN_CMD_PARAMS;

/* Coding format: format, company id, vendor codec id. */
typedef struct {
  /* The company and codec ids matter only when this names a vendor-specific format. Five bytes in
     a packet, six in memory because of the byte in front of company_id. */
  UINT8 coding_format;
  UINT16 company_id;
  UINT16 vs_codec_id;
} tHCI_CODING_FORMAT;

typedef struct {
  /* Shared by the enhanced setup and accept commands, which add only the link's handle or the
     peer's address. The fields make 57 bytes in a packet, so the commands carry 59 with a handle
     and 63 with an address. */
  UINT32 tx_bw;
  UINT32 rx_bw;
  /* The tx and rx formats are those used over the air, while input_cf and output_cf further down
     describe the audio between host and controller. The controller converts when the two sides
     differ. */
  tHCI_CODING_FORMAT tx_cf;
  tHCI_CODING_FORMAT rx_cf;
  UINT16 tx_codec_frame_size;
  UINT16 rx_codec_frame_size;
  /* Bytes per second, not bits or samples: 16-bit samples at 8000 a second give 16000. */
  UINT32 input_bandwidth;
  UINT32 output_bandwidth;
  tHCI_CODING_FORMAT input_cf;
  tHCI_CODING_FORMAT output_cf;
  UINT16 input_coded_data_size;
  UINT16 output_coded_data_size;
  UINT8 input_pcm_data_format;
  UINT8 output_pcm_data_format;
  UINT8 input_pcm_payload_msb_position;
  UINT8 output_pcm_payload_msb_position;
  UINT8 input_data_path;
  UINT8 output_data_path;
  UINT8 input_transport_unit_size;
  UINT8 output_transport_unit_size;
  UINT16 max_latency;
  /* The bits have mixed meaning: for the basic-rate packets a set bit allows the type, for the EDR
     ones it forbids it. Clearing the mask therefore does not mean that nothing is allowed. */
  UINT16 packet_types;
  UINT8 retrans_effort;
} tHCI_ENH_ESCO_PARAMS;

typedef UINT8 HCI_BLE_TRANS_TEST_PP;

/* BR/EDR, controller, informational, status and testing commands. */
BOOLEAN btsnd_hcic_inquiry(const LAP inq_lap, UINT8 duration, UINT8 response_cnt);
/* The controller answers later by an event, so the return value of these builders cannot tell
   whether it accepted the command. */
BOOLEAN btsnd_hcic_inq_cancel(void);
/* Maximum comes before minimum here, as in the hold, sniff and park commands, while the LE and
   sync train commands take the minimum first. Both are UINT16, so a swap compiles. */
BOOLEAN btsnd_hcic_per_inq_mode(UINT16 max_period, UINT16 min_period, const LAP inq_lap,
                                UINT8 duration, UINT8 response_cnt);
BOOLEAN btsnd_hcic_exit_per_inq(void);
BOOLEAN btsnd_hcic_create_conn(BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch);
/* Works by handle, as the link exists by now; commands for a link still being set up, such as
   create, cancel, accept and reject, name the peer by address. */
BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason);
BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_create_conn_cancel(BD_ADDR dest);
BOOLEAN btsnd_hcic_accept_conn(BD_ADDR dest, UINT8 role);
BOOLEAN btsnd_hcic_reject_conn(BD_ADDR dest, UINT8 reason);
/* Answers the controller's request for a key. Send either this or the negative reply for a
   request, matched by the address. */
BOOLEAN btsnd_hcic_link_key_req_reply(BD_ADDR bd_addr, LINK_KEY link_key);
BOOLEAN btsnd_hcic_link_key_neg_reply(BD_ADDR bd_addr);
/* The packet has a fixed 16-byte PIN field and the length says how much of it counts: 4 for a
   four-digit PIN. */
BOOLEAN btsnd_hcic_pin_code_req_reply(BD_ADDR bd_addr, UINT8 pin_code_len, PIN_CODE pin_code);
BOOLEAN btsnd_hcic_pin_code_neg_reply(BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_auth_request(UINT16 handle);
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, BOOLEAN enable);
BOOLEAN btsnd_hcic_change_link_key(UINT16 handle);
BOOLEAN btsnd_hcic_master_link_key(BOOLEAN key_flag);
BOOLEAN btsnd_hcic_rmt_name_req(BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset);
BOOLEAN btsnd_hcic_rmt_name_req_cancel(BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle);
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_num);
BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle);
BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle);
BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle);
/* The handle is that of the existing ACL link to the peer; the new synchronous link gets its own
   handle, reported by an event. */
BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                   UINT16 voice, UINT8 retrans_effort, UINT16 packet_types);
BOOLEAN btsnd_hcic_accept_esco_conn(BD_ADDR bd_addr, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                    UINT16 content_fmt, UINT8 retrans_effort, UINT16 packet_types);
BOOLEAN btsnd_hcic_reject_esco_conn(BD_ADDR bd_addr, UINT8 reason);
BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 max_hold_period, UINT16 min_hold_period);
BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 max_sniff_period, UINT16 min_sniff_period,
                              UINT16 sniff_attempt, UINT16 sniff_timeout);
BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle);
BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 beacon_max_interval, UINT16 beacon_min_interval);
BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle);
BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak, UINT32 latency, UINT32 delay_var);
BOOLEAN btsnd_hcic_role_discovery(UINT16 handle);
BOOLEAN btsnd_hcic_switch_role(BD_ADDR bd_addr, UINT8 role);
BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle);
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings);
BOOLEAN btsnd_hcic_read_def_policy_set(void);
BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings);
BOOLEAN btsnd_hcic_flow_specification(UINT16 handle, UINT8 flags, UINT8 flow_direct,
                                      UINT8 service_type, UINT32 token_rate,
                                      UINT32 token_bucket_size, UINT32 peak, UINT32 latency);
BOOLEAN btsnd_hcic_set_event_mask(UINT8 local_controller_id, BT_EVENT_MASK event_mask);
/* The first mask has 64 bits, and events numbered beyond them are enabled through this second one.
   Setting one mask leaves the other as it was. */
BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 local_controller_id, BT_EVENT_MASK event_mask);
BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, UINT8 *filt_cond,
                                    UINT8 filt_cond_len);
BOOLEAN btsnd_hcic_flush(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_read_pin_type(void);
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type);
BOOLEAN btsnd_hcic_new_unit_key(void);
BOOLEAN btsnd_hcic_read_stored_key(BD_ADDR bd_addr, BOOLEAN read_all_flag);
/* The arrays run in parallel, one address and one key for each of num_keys. A pair takes 6 + 16 =
   22 bytes after the count byte, so one command holds at most 11 pairs (243 bytes); 12 would need
   265, over the 255 limit. */
BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key);
/* When delete_all_flag is TRUE the address does not select anything. Otherwise only the key of
   that peer is meant. */
BOOLEAN btsnd_hcic_delete_stored_key(BD_ADDR bd_addr, BOOLEAN delete_all_flag);
BOOLEAN btsnd_hcic_change_name(const UINT8 *name);
BOOLEAN btsnd_hcic_read_name(void);
BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 local_controller_id, UINT16 timeout);
BOOLEAN btsnd_hcic_read_page_tout(void);
/* In slots of 0.625 ms: 8192 is 5.12 s. */
BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout);
BOOLEAN btsnd_hcic_read_scan_enable(void);
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 flag);
BOOLEAN btsnd_hcic_read_pagescan_cfg(void);
/* Both in slots of 0.625 ms, and the window may not exceed the interval. An interval of 2048 with
   a window of 18 listens for 11.25 ms in each 1.28 s. */
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_inqscan_cfg(void);
BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_auth_enable(void);
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 flag);
BOOLEAN btsnd_hcic_read_encr_mode(void);
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_dev_class(void);
BOOLEAN btsnd_hcic_write_dev_class(DEV_CLASS dev_class);
BOOLEAN btsnd_hcic_read_voice_settings(void);
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 flags);
BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle);
BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 tout);
BOOLEAN btsnd_hcic_read_num_bcast_xmit(void);
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 num);
BOOLEAN btsnd_hcic_read_hold_mode_act(void);
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 flags);
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type);
BOOLEAN btsnd_hcic_read_sco_flow_enable(void);
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 flag);
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 value);
/* Lengths first, then counts. sco_len is a single byte because the length field of a SCO packet is
   one byte too. */
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num, UINT16 sco_num);
/* Parallel arrays, 4 bytes per handle after the count, so at most 63 handles fit (253 bytes). It
   returns buffer credits to the controller and normally gets no completion event, so nothing
   should wait for one. */
BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, UINT16 *handle, UINT16 *num_pkts);
BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 local_controller_id, UINT16 handle, UINT16 timeout);
BOOLEAN btsnd_hcic_read_max_iac(void);
BOOLEAN btsnd_hcic_read_cur_iac_lap(void);
/* Each access code takes 3 bytes after the count byte, so 84 is the most that one command can
   hold. */
BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, LAP *const iac_lap);
BOOLEAN btsnd_hcic_read_page_scan_per(void);
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode);
BOOLEAN btsnd_hcic_read_page_scan_mode(void);
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode);
BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 max_lat, UINT16 min_remote_lat,
                                  UINT16 min_local_lat);
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void);
/* The caller supplies the buffer, and there is no result to test. The packet carries the FEC byte
   and 240 bytes of response, so with the preamble it needs 244 bytes behind the header. */
void btsnd_hcic_write_ext_inquiry_response(void *buffer, UINT8 fec_req);
BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void);
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 debug_mode);
BOOLEAN btsnd_hcic_io_cap_req_reply(BD_ADDR bd_addr, UINT8 capability, UINT8 oob_present,
                                    UINT8 auth_req);
BOOLEAN btsnd_hcic_io_cap_req_neg_reply(BD_ADDR bd_addr, UINT8 err_code);
BOOLEAN btsnd_hcic_set_mws_chann_param(UINT8 local_controller_id,
                                       tHCI_SET_MWS_CHAN_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_set_ext_frame_config(UINT8 local_controller_id,
                                        tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_set_mws_signaling(UINT8 local_controller_id,
                                     tHCI_SET_MWS_SIGNALING_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_set_mws_trans_layer(UINT8 local_controller_id,
                                       tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_set_mws_scan_freq_table(UINT8 local_controller_id,
                                           tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_set_mws_pattern_config(UINT8 local_controller_id,
                                          tHCI_SET_MWS_PATTERN_CMD_PARAMS *p_params);
BOOLEAN btsnd_hcic_get_mws_trans_layer_config(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_read_local_oob_data(void);
/* HCI has separate commands for yes and no; here is_yes covers both, while the passkey and
   out-of-band replies have a function for each. */
BOOLEAN btsnd_hcic_user_conf_reply(BD_ADDR bd_addr, BOOLEAN is_yes);
/* A six-digit number sent as binary, 0 to 999999. */
BOOLEAN btsnd_hcic_user_passkey_reply(BD_ADDR bd_addr, UINT32 value);
BOOLEAN btsnd_hcic_user_passkey_neg_reply(BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_rem_oob_reply(BD_ADDR bd_addr, UINT8 *p_c, UINT8 *p_r);
BOOLEAN btsnd_hcic_rem_oob_neg_reply(BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_read_inq_tx_power(void);
/* Signed, in dBm: -20 goes out as the byte 0xEC. */
BOOLEAN btsnd_hcic_write_inq_tx_power(INT8 level);
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 flag);
BOOLEAN btsnd_hcic_send_keypress_notif(BD_ADDR bd_addr, UINT8 notif);
BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type);
BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle);
BOOLEAN btsnd_hcic_read_local_ver(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_read_local_features(void);
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_num);
BOOLEAN btsnd_hcic_read_buffer_size(void);
BOOLEAN btsnd_hcic_read_country_code(void);
BOOLEAN btsnd_hcic_read_bd_addr(void);
BOOLEAN btsnd_hcic_read_local_supported_codecs(void);
BOOLEAN btsnd_hcic_enh_set_syn_conn(UINT16 conn_handle, tHCI_ENH_ESCO_PARAMS *p_parms);
BOOLEAN btsnd_hcic_enh_acc_syn_conn(BD_ADDR bd_addr, tHCI_ENH_ESCO_PARAMS *p_parms);
BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle);
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle);
BOOLEAN btsnd_hcic_read_loopback_mode(void);
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode);
BOOLEAN btsnd_hcic_enable_test_mode(void);
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void);
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last);
/* No length is passed: the map is 10 bytes, one bit for each of the 79 BR/EDR channels, and the
   caller must provide them all. */
BOOLEAN btsnd_hcic_set_afh_host_channel_class(UINT8 *p_afhchannelmap);
BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle);
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock);
BOOLEAN btsnd_hcic_read_inqscan_type(void);
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type);
BOOLEAN btsnd_hcic_read_inquiry_mode(void);
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_pagescan_type(void);
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type);
BOOLEAN btsnd_hcic_nop(void);
BOOLEAN btsnd_hcic_set_trig_clock_cap(UINT16 conn_handle, UINT8 enable, UINT8 which_clock,
                                      UINT8 lpo_allowed, UINT8 num_events_to_filter);
BOOLEAN btsnd_hcic_truncated_page(BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT16 clock_offset);
BOOLEAN btsnd_hcic_truncated_page_cancel(BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_set_reserved_lt_addr(UINT8 lt_addr);
BOOLEAN btsnd_hcic_delete_reserved_lt_addr(UINT8 lt_addr);
/* Three parameter bytes come before the data, leaving at most 252 for one fragment; longer data
   has to be split over several calls, with fragment marking the position. */
BOOLEAN btsnd_hcic_write_clb_data(UINT8 lt_addr, UINT8 fragment, UINT8 data_len, UINT8 *p_data);
BOOLEAN btsnd_hcic_receive_clb(BD_ADDR bd_addr, UINT8 enable, UINT8 lt_addr, UINT16 interval,
                               UINT32 clock_offset, UINT32 next_clb_clock, UINT16 timeout,
                               UINT8 remote_timing_accuracy, UINT8 skip, UINT16 packet_type,
                               UINT8 *p_afhchannelmap);
BOOLEAN btsnd_hcic_set_clb(UINT8 enable, UINT8 lt_addr, UINT8 lpo_allowed, UINT16 packet_type,
                           UINT16 int_min, UINT16 int_max, UINT16 timeout);
BOOLEAN btsnd_hcic_start_sync_train(void);
BOOLEAN btsnd_hcic_receive_sync_train(BD_ADDR bd_addr, UINT16 sync_timeout, UINT16 sync_window,
                                      UINT16 sync_train_scan_interval);
BOOLEAN btsnd_hcic_write_sync_train_param(UINT16 int_min, UINT16 int_max, UINT32 timeout,
                                          UINT8 service_data);
BOOLEAN btsnd_hcic_read_sync_train_param(void);
BOOLEAN btsnd_hcic_read_authenticated_payload_tout(UINT16 handle);
BOOLEAN btsnd_hcic_write_authenticated_payload_tout(UINT16 handle, UINT16 tout);
/* The buffer is the caller's and must have room behind the header for the 16-byte slot, the 3-byte
   preamble and len parameters. The answer reaches the function as a tBTM_VSC_CMPL. */
void btsnd_hcic_vendor_spec_cmd(void *buffer, UINT16 opcode, UINT8 len, UINT8 *p_data,
                                tBTM_VSC_CMPL_CB *p_cmd_cplt_cback);

/* ACL data senders (not through the command queue). */
void btu_hcif_send_data(BT_HDR *p_buf);
/* The handle shares a 16-bit word of the ACL header with the two flags, 12 bits for the handle and
   2 for each flag: handle 0x0042 with boundary 2 and broadcast 0 gives 0x2042. */
void btsnd_hcic_data(BT_HDR *p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast);

/* LE commands. */
BOOLEAN btsnd_hcic_ble_set_evt_mask(BT_EVENT_MASK event_mask);
BOOLEAN btsnd_hcic_ble_read_buffer_size(void);
BOOLEAN btsnd_hcic_ble_read_local_spt_feat(void);
/* The 8 documents the size but is not enforced, as an array parameter is just a pointer. The same
   goes for the other sized arrays among the LE commands. */
BOOLEAN btsnd_hcic_ble_set_local_used_feat(UINT8 feat_set[8]);
BOOLEAN btsnd_hcic_ble_set_random_addr(BD_ADDR random_bda);
BOOLEAN btsnd_hcic_ble_write_adv_params(UINT16 adv_int_min, UINT16 adv_int_max, UINT8 adv_type,
                                        UINT8 addr_type_own, UINT8 addr_type_dir,
                                        BD_ADDR direct_bda, UINT8 channel_map,
                                        UINT8 adv_filter_policy);
BOOLEAN btsnd_hcic_ble_read_adv_chnl_tx_power(void);
/* Advertising data is limited to 31 bytes, and so is the scan response; data_len says how many of
   them count. */
BOOLEAN btsnd_hcic_ble_set_adv_data(UINT8 data_len, UINT8 *p_data);
BOOLEAN btsnd_hcic_ble_set_scan_rsp_data(UINT8 data_len, UINT8 *p_scan_rsp);
BOOLEAN btsnd_hcic_ble_set_adv_enable(UINT8 adv_enable);
BOOLEAN btsnd_hcic_ble_set_scan_params(UINT8 scan_type, UINT16 scan_int, UINT16 scan_win,
                                       UINT8 addr_type_own, UINT8 scan_filter_policy);
BOOLEAN btsnd_hcic_ble_set_scan_enable(UINT8 scan_enable, UINT8 duplicate);
/* Units differ between neighbouring arguments: scan times 0.625 ms, connection intervals 1.25 ms,
   timeout 10 ms. The timeout must exceed twice (1 + latency) * maximum interval: latency 4 at 30
   ms needs more than 300 ms. With a filter policy that uses the white list, the peer address is
   ignored. */
BOOLEAN btsnd_hcic_ble_create_ll_conn(UINT16 scan_int, UINT16 scan_win, UINT8 init_filter_policy,
                                      UINT8 addr_type_peer, BD_ADDR bda_peer, UINT8 addr_type_own,
                                      UINT16 conn_int_min, UINT16 conn_int_max, UINT16 conn_latency,
                                      UINT16 conn_timeout, UINT16 min_ce_len, UINT16 max_ce_len);
/* Takes no address, unlike the BR/EDR cancel, because the controller allows one pending LE
   connection attempt at a time. */
BOOLEAN btsnd_hcic_ble_create_conn_cancel(void);
BOOLEAN btsnd_hcic_ble_read_white_list_size(void);
BOOLEAN btsnd_hcic_ble_clear_white_list(void);
BOOLEAN btsnd_hcic_ble_add_white_list(UINT8 addr_type, BD_ADDR bda);
BOOLEAN btsnd_hcic_ble_remove_from_white_list(UINT8 addr_type, BD_ADDR bda);
BOOLEAN btsnd_hcic_ble_upd_ll_conn_params(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len);
BOOLEAN btsnd_hcic_ble_set_host_chnl_class(UINT8 chnl_map[5]);
BOOLEAN btsnd_hcic_ble_read_chnl_map(UINT16 handle);
BOOLEAN btsnd_hcic_ble_read_remote_feat(UINT16 handle);
BOOLEAN btsnd_hcic_ble_encrypt(UINT8 *key, UINT8 key_len, UINT8 *plain_text, UINT8 pt_len,
                               tBTM_RAND_ENC_CB *p_cmd_cplt_cback);
/* One answer brings 8 random bytes, so a 16-byte value takes two calls. */
BOOLEAN btsnd_hcic_ble_rand(tBTM_RAND_ENC_CB *p_cmd_cplt_cback);
BOOLEAN btsnd_hcic_ble_start_enc(UINT16 handle, UINT8 rand[8], UINT16 ediv, UINT8 ltk[16]);
BOOLEAN btsnd_hcic_ble_ltk_req_reply(UINT16 handle, UINT8 ltk[16]);
BOOLEAN btsnd_hcic_ble_ltk_req_neg_reply(UINT16 handle);
BOOLEAN btsnd_hcic_ble_read_supported_states(void);
BOOLEAN btsnd_hcic_ble_read_host_supported(void);
BOOLEAN btsnd_hcic_ble_write_host_supported(UINT8 le_host_spt, UINT8 simul_le_host_spt);
BOOLEAN btsnd_hcic_ble_receiver_test(UINT8 rx_channel);
BOOLEAN btsnd_hcic_ble_transmitter_test(UINT8 rx_channel, UINT8 length_of_test_data,
                                        HCI_BLE_TRANS_TEST_PP packet_payload);
BOOLEAN btsnd_hcic_ble_test_end(void);
BOOLEAN btsnd_hcic_ble_rc_param_req_reply(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len);
BOOLEAN btsnd_hcic_ble_rc_param_req_neg_reply(UINT16 handle, UINT8 reason);
/* Octets count payload and time is in microseconds: 251 octets plus 14 of framing at 8 us each on
   the 1M PHY take 2120 us. */
BOOLEAN btsnd_hcic_ble_set_data_length(UINT16 conn_handle, UINT16 tx_octets, UINT16 tx_time);
BOOLEAN btsnd_hcic_ble_read_dflt_data_length(void);
BOOLEAN btsnd_hcic_ble_write_dflt_data_length(UINT16 tx_octets, UINT16 tx_time);
/* Peer key first, then the local one. Both have the same type, so a swap compiles and addresses
   would then fail to resolve. */
BOOLEAN btsnd_hcic_ble_add_device_resolving_list(UINT8 addr_type_peer, BD_ADDR bda_peer,
                                                 UINT8 irk_peer[16], UINT8 irk_local[16]);
BOOLEAN btsnd_hcic_ble_rm_device_resolving_list(UINT8 addr_type_peer, BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_clear_resolving_list(void);
BOOLEAN btsnd_hcic_ble_read_resolving_list_size(void);
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_peer(UINT8 addr_type_peer, BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_local(UINT8 addr_type_peer, BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_set_addr_resolution_enable(UINT8 addr_resolution_enable);
BOOLEAN btsnd_hcic_ble_set_rand_priv_addr_timeout(UINT16 rpa_timout);
BOOLEAN btsnd_hcic_ble_read_phy(UINT16 handle);
/* A set bit in all_phy means no preference for that direction, and the matching mask is then
   ignored: bit 0 for tx_phy, bit 1 for rx_phy. */
BOOLEAN btsnd_hcic_ble_set_default_phy(UINT8 all_phy, UINT8 tx_phy, UINT8 rx_phy);
BOOLEAN btsnd_hcic_ble_set_phy(UINT16 handle, UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy,
                               UINT16 phy_opt);

#endif /* HCIMSGS_H */
