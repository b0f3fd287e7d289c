/* Device control: brings the controller from an HCI Reset to "ready" as one chain of commands
 * and completions, keeps the local identity the chain reads, reports the device status, and
 * offers vendor-specific commands and the vendor-event fan-out. Runs in the stack task. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "disp/hcidisp.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"

/* Start-up hook of the platform (controller line speed and patch RAM), and the neighbours the
 * reset completion informs. */
void bta_sys_dev_init(void);
void gatt_reset_bgdev_list(void);

// BTM_ContinueReset puts this value back into devcb.dev_class during a bring-up, so a class set
// earlier through BTM_SetDeviceClass does not outlive a reset.
static const DEV_CLASS btm_default_dev_class = {0x00, 0x1F, 0x00};

/* Host Buffer Size values given to the controller. */
#define BTM_HOST_ACL_LEN 1691
#define BTM_HOST_SCO_LEN 255
#define BTM_HOST_ACL_NUM 20
#define BTM_HOST_SCO_NUM 10

/* LE events 0 to 12 and 17, most significant byte first (the builder reverses it). */
static const BT_EVENT_MASK btm_ble_event_mask = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x1F, 0xFF};

static void btm_issue_host_support_for_lmp_features(void);
static void btm_decode_ext_features_page(UINT8 page_number, const UINT8 *p_features);

/* The device state is written by the stack task and polled by the boot thread and the server
 * task (BTM_IsDeviceUp): stored and read atomically. */
static void btm_set_dev_state(UINT8 state) {
  // The release store pairs with the acquire load in BTM_IsDeviceUp: a thread that sees READY also
  // sees what the stack task wrote before it, such as the local address and the feature pages.
  __atomic_store_n(&btm_cb.devcb.state, state, __ATOMIC_RELEASE);
}

/* Starts the device-control timer of the bring-up. */
static void btm_arm(UINT32 secs) {
  // The steps of the chain share this one timer, so it covers whichever reply is awaited at the
  // moment. Its param of 1, set in btm_dev_init, leads an expiry to the branch of btm_dev_timeout
  // that starts over with a new Reset.
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, secs);
}

static void btm_disarm(void) {
  btu_stop_timer(&btm_cb.devcb.reset_timer);
}

/* Sends HCI Reset with the queue flushed and the timer armed for a reset answer. */
static void btm_send_reset(void) {
  // The state has to change before the command goes out, because btm_reset_complete ignores a
  // Reset completion that arrives in another state.
  btm_set_dev_state(BTM_DEV_STATE_WAIT_RESET_CMPLT);
  /* The Reset undoes the host-support writes: work left from a chain cut short must not make
   * the next chain take its first page-1 read for the re-read after those writes. */
  btm_cb.devcb.lmp_features_host_may_support = 0;
  // Commands left over from an interrupted chain are dropped first, so that the Reset does not
  // wait behind them and they do not run after it.
  btu_hcif_flush_cmd_queue();
  btm_arm(BTM_DEV_RESET_TIMEOUT);
  btsnd_hcic_reset(LOCAL_BR_EDR_CONTROLLER_ID);
}

// Runs once per start of the stack task's device control: it gives the timers their identities,
// fills in values that hold until the controller's features are known, and sends the first Reset.
// The rest of the bring-up is driven by completions.
void btm_dev_init(void) {
  memset(btm_cb.cfg.bd_name, 0, sizeof(btm_cb.cfg.bd_name));
  // btm_dev_timeout tells the timers apart by this number: 1 is the bring-up timer and 2 the
  // local-name read.
  btm_cb.devcb.reset_timer.param = 1;
  btm_cb.devcb.rln_timer.param = 2;
  btm_cb.devcb.rlinkp_timer.param = 4;
  // Start values until btm_decode_ext_features_page_0 has seen the real features. 0xCC18 is what
  // that method computes for one-, three- and five-slot packets with no EDR exclusion: 0x0018 |
  // 0x0C00 | 0xC000. 0x003F has the six SCO and eSCO packet bits set.
  btm_cb.btm_acl_pkt_types_supported = 0xCC18;
  btm_cb.btm_sco_pkt_types_supported = 0x003F;
  // 0xFF means that no channel range is disabled. The feature decoding tests last_disabled_channel
  // for it before it sends a channel map.
  btm_cb.first_disabled_channel = 0xFF;
  btm_cb.last_disabled_channel = 0xFF;
  btm_send_reset();
}

UINT8 btm_get_devcb_state(void) {
  return btm_cb.devcb.state;
}

/* Fails the pending local-name, link-policy and RSSI requests with a device reset. */
static void btm_fail_pending_requests(void) {
  // The pointer is copied and cleared before the call, here and for the two requests below, so
  // that a callback can start a new request without finding the slot taken or having its own entry
  // wiped afterwards.
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_rln_cmpl_cb;
  btm_cb.devcb.p_rln_cmpl_cb = NULL;
  btu_stop_timer(&btm_cb.devcb.rln_timer);
  if (p_cb)
    p_cb(NULL);
  // The name requester hears NULL, the other two a pointer to this status. It lives on the stack,
  // so a callback must read it before it returns.
  UINT8 status = BTM_DEV_RESET;
  p_cb = btm_cb.devcb.p_rlinkp_cmpl_cb;
  btm_cb.devcb.p_rlinkp_cmpl_cb = NULL;
  btu_stop_timer(&btm_cb.devcb.rlinkp_timer);
  if (p_cb)
    p_cb(&status);
  p_cb = btm_cb.devcb.p_rssi_cmpl_cb;
  btm_cb.devcb.p_rssi_cmpl_cb = NULL;
  btu_stop_timer(&btm_cb.devcb.rssi_timer);
  if (p_cb)
    p_cb(&status);
}

// One reset request can be pending at a time. A caller with a different callback gets BTM_BUSY,
// and its callback, if given, hears BTM_ILLEGAL_VALUE at once. The same callback may ask again,
// which restarts the chain. The stored callback is called with NULL when the chain has ended.
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb) {
  if (btm_cb.devcb.p_reset_cmpl_cb && btm_cb.devcb.p_reset_cmpl_cb != p_cb) {
    if (p_cb) {
      UINT8 status = BTM_ILLEGAL_VALUE;
      p_cb(&status);
    }
    return BTM_BUSY;
  }
  // Links, inquiry data and pending requests are wound up before the Reset, because the controller
  // forgets them and their completions will not come.
  btm_acl_device_down();
  btm_inq_db_reset();
  btm_fail_pending_requests();
  btm_cb.devcb.p_reset_cmpl_cb = p_cb;
  btm_send_reset();
  return BTM_CMD_STARTED;
}

// For a controller that is gone: the same waiters are failed as for a reset, but no Reset is sent.
// The listener hears DOWN, and the timer is stopped so that btm_dev_timeout does not try another
// Reset.
void btm_dev_absent(void) {
  btm_set_dev_state(BTM_DEV_STATE_WAIT_RESET_CMPLT);
  btm_inq_db_reset();
  btm_fail_pending_requests();
  btm_report_device_status(BTM_DEV_STATUS_DOWN);
  btm_disarm();
}

BOOLEAN BTM_IsDeviceUp(void) {
  return __atomic_load_n(&btm_cb.devcb.state, __ATOMIC_ACQUIRE) == BTM_DEV_STATE_READY;
}

UINT8 btm_get_hci_version(void) {
  return btm_cb.devcb.local_version.hci_version;
}

// Builds a bit map from feature page 0: 0x01 for CVSD, 0x02 for A-law and 0x04 for mu-law. A
// controller that offers the three of them gives 7, one with CVSD alone gives 1.
UINT8 btm_get_voice_coding_support(void) {
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  UINT8 code = 0;
  if (BTM_FEAT(f, 2, 0))
    code |= 0x01;
  if (BTM_FEAT(f, 1, 7))
    code |= 0x02;
  if (BTM_FEAT(f, 1, 6))
    code |= 0x04;
  return code;
}

/* Step 3: a reset completed. */
void btm_reset_complete(void) {
  // The vendor part hears about the completion before the state is checked, so it is also told of
  // one that the chain ignores.
  if (btu_cb.p_vs_evt_hdlr)
    btu_cb.p_vs_evt_hdlr(BTU_VS_RESET_CONT_EVT, NULL);
  // A completion that nobody awaits must stop here: the lines below drop the L2CAP links and reset
  // the security states.
  if (btm_cb.devcb.state != BTM_DEV_STATE_WAIT_RESET_CMPLT)
    return;
  BTM_TRACE_EVENT("btm_reset_complete");
  l2cu_device_reset();
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++)
    btm_cb.sec_dev_rec[i].sec_state = BTM_SEC_ST_IDLE;
  // Leaving the wait state makes a second Reset completion harmless, since the test above then
  // returns early.
  btm_set_dev_state(BTM_DEV_STATE_WAIT_AFTER_RESET);
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // After a Reset the controller scans with its default timing, so the host's copies must say the
  // same. BTM_SetDiscoverability and BTM_SetConnectability compare with these copies and skip the
  // write when nothing differs; stale values would suppress a write that is needed.
  p_inq->page_scan_window = BTM_DEFAULT_CONN_WINDOW;
  p_inq->page_scan_period = BTM_DEFAULT_CONN_INTERVAL;
  p_inq->inq_scan_window = BTM_DEFAULT_DISC_WINDOW;
  p_inq->inq_scan_period = BTM_DEFAULT_DISC_INTERVAL;
  p_inq->page_scan_type = 0;
  p_inq->inq_scan_type = 0;
  // Counting starts at 1 because a fresh database entry is zeroed and has inq_count 0. With a
  // counter of 0 such an entry would look as if the running inquiry had already seen it.
  p_inq->inq_counter = 1;
  // The platform start-up is not guarded by the reply timer. The chain rests until
  // BTM_ContinueReset is called and arms it again.
  btm_disarm();
  bta_sys_dev_init();
  tBTM_BLE_CB *p_ble = &btm_cb.ble_ctr_cb;
  // The Reset ended the controller's background connecting, so the host's list of background
  // devices is emptied here and GATT's list in the call below.
  p_ble->conn_state = 0;
  p_ble->bg_conn_type = 0;
  memset(p_ble->bg_dev_list, 0, sizeof(p_ble->bg_dev_list));
  p_ble->bg_dev_num = 0;
  p_ble->p_select_cback = NULL;
  gatt_reset_bgdev_list();
}

/* Step 5: the platform's start-up hooks are done. */
void BTM_ContinueReset(void) {
  // Takes the chain up again after the platform hooks. During the bring-up the state is not READY,
  // so the class and name commands below are held back and just the host's copy of the class
  // changes; they are sent when the device is already up.
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_read_buffer_size();
  if (memcmp(btm_cb.devcb.dev_class, btm_default_dev_class, DEV_CLASS_LEN) != 0) {
    memcpy(btm_cb.devcb.dev_class, btm_default_dev_class, DEV_CLASS_LEN);
    if (btm_cb.devcb.state == BTM_DEV_STATE_READY)
      btsnd_hcic_write_dev_class(btm_cb.devcb.dev_class);
  }
  if (btm_cb.devcb.state == BTM_DEV_STATE_READY && strlen(btm_cb.cfg.bd_name) <= BD_NAME_LEN)
    btsnd_hcic_change_name((const UINT8 *)btm_cb.cfg.bd_name);
  BTM_SetPinType(btm_cb.cfg.pin_type, btm_cb.cfg.pin_code, btm_cb.cfg.pin_code_len);
}

/* Step 6. */
void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  // The full reply has 8 bytes: status, ACL length (2), SCO length (1), ACL count (2) and SCO
  // count (2). The SCO values are not used.
  if (evt_len >= 8 && p[0] == HCI_SUCCESS) {
    UINT8 status, sco_len;
    UINT16 acl_len, acl_num;
    STREAM_TO_UINT8(status, p);
    STREAM_TO_UINT16(acl_len, p);
    STREAM_TO_UINT8(sco_len, p);
    STREAM_TO_UINT16(acl_num, p);
    (void)status;
    (void)sco_len;
    // The reply gives the payload size alone. The packet size stored next adds the 4 bytes of the
    // HCI ACL header, so a length of 1021 gives 1025.
    btu_cb.hcit_acl_data_size = acl_len;
    /* Read by the HCI transport task when it segments ACL data. */
    __atomic_store_n(&btu_cb.hcit_acl_pkt_size, (UINT16)(acl_len + 4), __ATOMIC_RELAXED);
    l2c_link_processs_num_bufs(acl_num);
    btsnd_hcic_set_host_buf_size(BTM_HOST_ACL_LEN, BTM_HOST_SCO_LEN, BTM_HOST_ACL_NUM,
                                 BTM_HOST_SCO_NUM);
  }
  // A failed or short reply leaves the old sizes in place, but the chain goes on either way.
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  // Two reads go out together. The version completion moves the chain on, while the address
  // completion just stores its value.
  btsnd_hcic_read_local_ver(LOCAL_BR_EDR_CONTROLLER_ID);
  btsnd_hcic_read_bd_addr();
  btm_pm_reset();
}

/* Step 7. */
void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len) {
  // Seven bytes are the status and the 6-byte address. On a failure the address read earlier
  // stays.
  if (evt_len >= 7 && p[0] == HCI_SUCCESS) {
    p++;
    STREAM_TO_BDADDR(btm_cb.devcb.local_addr, p);
  }
}

/* Step 8. */
void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len) {
  // Nine bytes: status, HCI version (1), HCI revision (2), LMP version (1), manufacturer (2) and
  // LMP subversion (2).
  if (evt_len >= 9 && p[0] == HCI_SUCCESS) {
    tBTM_VERSION_INFO *v = &btm_cb.devcb.local_version;
    p++;
    STREAM_TO_UINT8(v->hci_version, p);
    STREAM_TO_UINT16(v->hci_revision, p);
    STREAM_TO_UINT8(v->lmp_version, p);
    STREAM_TO_UINT16(v->manufacturer, p);
    STREAM_TO_UINT16(v->lmp_subversion, p);
  }
  DispDiagControllerIdentified(btm_cb.devcb.local_version.manufacturer);
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  // Read Local Supported Commands came with Bluetooth 1.2, which is HCI version 2. Older
  // controllers skip to the feature read, and supported_cmds then keeps its former content.
  if (btm_cb.devcb.local_version.hci_version > 1)
    btsnd_hcic_read_local_supported_cmds(LOCAL_BR_EDR_CONTROLLER_ID);
  else
    btsnd_hcic_read_local_features();
}

/* Step 9. The caller gives no length: the dispatcher's copy holds at least the 65 bytes. */
void btm_read_local_supported_cmds_complete(UINT8 *p) {
  btm_disarm();
  // The command map follows the status byte. Step 10 looks up one bit of it to learn whether
  // extended features can be read.
  if (p[0] == HCI_SUCCESS)
    memcpy(btm_cb.devcb.supported_cmds, p + 1, sizeof(btm_cb.devcb.supported_cmds));
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_read_local_features();
}

/* Host-support work still to do, from feature page 0. */
static void btm_compute_host_bits(void) {
  // The result is a to-do list, one bit per command, that btm_issue_host_support_for_lmp_features
  // works off. A controller with Simple Pairing, LE and simultaneous LE and BR/EDR gets four bits;
  // one with neither Simple Pairing nor LE gets 0, and the chain moves straight on.
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  BOOLEAN ssp = HCI_SIMPLE_PAIRING_SUPPORTED(f);
  BOOLEAN le = HCI_LE_SPT_SUPPORTED(f);
  UINT8 bits = 0;
  // Either of the two writes changes host bits in feature page 1, so that page has to be read
  // again afterwards.
  if (ssp || le)
    bits |= BTM_RE_READ_1ST_PAGE;
  if (ssp)
    bits |= BTM_HOST_MAY_SUPP_SSP;
  if (le) {
    bits |= BTM_HOST_MAY_SUPP_LE;
    if (HCI_SIMUL_LE_BREDR_SUPPORTED(f))
      bits |= BTM_HOST_MAY_SUPP_SIMULT_BR_LE;
  }
  btm_cb.devcb.lmp_features_host_may_support = bits;
}

/* Step 10. */
void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len) {
  btm_disarm();
  // Nine bytes are the status and one 8-byte feature page.
  if (evt_len < 9 || p[0] != HCI_SUCCESS)
    return;
  memcpy(btm_cb.devcb.local_lmp_features[0], p + 1, BD_FEATURES_LEN);
  // Pages above 0 are read when the controller has extended features and also lists the read
  // command (octet 14, bit 6, of the supported commands). Otherwise page 0 alone decides the
  // host-support work.
  if (HCI_LMP_EXTENDED_SUPPORTED(btm_cb.devcb.local_lmp_features[0]) &&
      BTM_FEAT(btm_cb.devcb.supported_cmds, 14, 6)) {
    btm_get_local_ext_features(1);
    return;
  }
  btm_compute_host_bits();
  btm_issue_host_support_for_lmp_features();
}

void btm_get_local_ext_features(UINT8 page_number) {
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_read_local_ext_features(page_number);
}

/* Step 11. */
void btm_read_local_ext_features_complete(UINT8 *p, UINT16 evt_len) {
  // Serves two reads. The first walks the pages from 1 upwards and ends by computing the
  // host-support work; the second reads page 1 again after that work.
  // lmp_features_host_may_support tells them apart: it is 0 during the walk, since btm_send_reset
  // cleared it.
  btm_disarm();
  // Eleven bytes: status, page number, highest page and 8 feature bytes. If the controller refuses
  // the read, the work is worked out from page 0, which has been stored already.
  if (evt_len < 11 || p[0] != HCI_SUCCESS) {
    BTM_TRACE_ERROR("btm_read_local_ext_features_complete status = 0x%02X", p[0]);
    btm_compute_host_bits();
    btm_issue_host_support_for_lmp_features();
    return;
  }
  UINT8 page = p[1];
  UINT8 max_page = p[2];
  // The page number from the reply becomes an array index below, and the store holds pages 0 to 2.
  if (page > 2) {
    BTM_TRACE_ERROR("btm_read_local_ext_features_complete page=%d unknown", page);
    return;
  }
  memcpy(btm_cb.devcb.local_lmp_features[page], p + 3, BD_FEATURES_LEN);
  btm_decode_ext_features_page(page, btm_cb.devcb.local_lmp_features[page]);
  if (page == 1) {
    // An exact match is meant: the write completions have cleared their own bits, and the re-read
    // is what remains. Clearing it leaves 0, with which the call below goes on to the LE reads or
    // the vendor step.
    if (btm_cb.devcb.lmp_features_host_may_support == BTM_RE_READ_1ST_PAGE) {
      btm_cb.devcb.lmp_features_host_may_support = 0;
      btm_issue_host_support_for_lmp_features();
      return;
    }
    // With this value the reply just refreshes the stored page 1; the bring-up chain is not
    // continued.
    if (btm_cb.devcb.lmp_features_host_may_support == BTM_HOST_LE_CHANGED) {
      btm_cb.devcb.lmp_features_host_may_support = 0;
      return;
    }
  }
  // The walk ends at page 2 or at the highest page of the controller. With max_page 1 it stops
  // after page 1, with max_page 2 it reads page 1 and then page 2.
  if (page != 2 && page != max_page) {
    btm_get_local_ext_features((UINT8)(page + 1));
    return;
  }
  btm_compute_host_bits();
  btm_issue_host_support_for_lmp_features();
}

/* Pages 1 and 2 need no decoding; the hook keeps the step visible. */
static void btm_decode_ext_features_page(UINT8 page_number, const UINT8 *p_features) {
  (void)page_number;
  (void)p_features;
}

/* Step 14 onwards: the LE reads. */
static void btm_start_le_reads(void) {
  // From here each completion sends the next read: white list size, LE buffer size, supported
  // states, LE features and, if the feature is there, the default data length. Then follow the LE
  // event mask and the vendor step.
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_ble_read_white_list_size();
}

/* Step 19: the vendor part, or straight to the end. */
static void btm_vendor_step(void) {
  // With a vendor handler installed the bring-up is not ended from here; it stays open until
  // btm_reset_ctrlr_complete is called for it.
  if (btu_cb.p_vs_evt_hdlr)
    btu_cb.p_vs_evt_hdlr(BTU_VS_FEAT_INIT_EVT, NULL);
  else
    btm_reset_ctrlr_complete();
}

/* Step 12. */
static void btm_issue_host_support_for_lmp_features(void) {
  // Sends one command per call, for the first bit still set; its completion clears the bit and
  // calls again. With the bits for Simple Pairing, LE and the re-read set, the order is: pairing
  // mode write, LE host write, page 1 read. The re-read must be last, so that it shows what the
  // writes changed.
  UINT8 bits = btm_cb.devcb.lmp_features_host_may_support;
  if (bits & BTM_HOST_MAY_SUPP_SSP) {
    btsnd_hcic_write_simple_pairing_mode(1);
    return;
  }
  if (bits & BTM_HOST_MAY_SUPP_LE) {
    btsnd_hcic_ble_write_host_supported(1, (bits & BTM_HOST_MAY_SUPP_SIMULT_BR_LE) ? 1 : 0);
    return;
  }
  if (bits & BTM_RE_READ_1ST_PAGE) {
    btm_get_local_ext_features(1);
    return;
  }
  if (bits != 0) {
    BTM_TRACE_ERROR(
        "btm_issue_host_support_for_lmp_features lmp_features_host_may_support: 0x%02x. This "
        "is unexpected.",
        bits);
    return;
  }
  // Page 1 has been read again by now if a write was sent, so this bit shows whether the
  // controller really took the LE host setting.
  if (HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]))
    btm_start_le_reads();
  else
    btm_vendor_step();
}

/* Step 13. */
void btm_write_simple_paring_mode_complete(UINT8 *p) {
  // A refused write is just logged. Its bit is cleared below all the same; if it stayed set, the
  // same command would be sent again.
  if (p[0] != HCI_SUCCESS)
    BTM_TRACE_WARNING("btm_write_simple_paring_mode_complete status: 0x%02x", p[0]);
  // If the bit is not set, the write did not come from the chain and nothing more is sent.
  if (btm_cb.devcb.lmp_features_host_may_support & BTM_HOST_MAY_SUPP_SSP) {
    btm_cb.devcb.lmp_features_host_may_support &= (UINT8)~BTM_HOST_MAY_SUPP_SSP;
    btm_issue_host_support_for_lmp_features();
  }
}

void btm_write_le_host_supported_complete(UINT8 *p) {
  if (p[0] != HCI_SUCCESS)
    BTM_TRACE_WARNING("btm_write_le_host_supported_complete status: 0x%02x", p[0]);
  if (btm_cb.devcb.lmp_features_host_may_support & BTM_HOST_MAY_SUPP_LE) {
    // One command carried both LE settings, so both bits go together.
    btm_cb.devcb.lmp_features_host_may_support &=
        (UINT8) ~(BTM_HOST_MAY_SUPP_LE | BTM_HOST_MAY_SUPP_SIMULT_BR_LE);
    btm_issue_host_support_for_lmp_features();
  }
}

/* Step 14, second half. */
void btm_read_white_list_size_complete(UINT8 *p, UINT16 evt_len) {
  // The list is empty after a Reset, so the number of free entries starts equal to its capacity.
  if (evt_len >= 2 && p[0] == HCI_SUCCESS) {
    btm_cb.ble_ctr_cb.num_empty_filter = p[1];
    btm_cb.ble_ctr_cb.max_filter_entries = p[1];
  }
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_ble_read_buffer_size();
}

/* Step 15. */
void btm_read_ble_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  // Four bytes: status, data length (2) and number of buffers (1).
  if (evt_len >= 4 && p[0] == HCI_SUCCESS) {
    UINT16 len;
    UINT8 num;
    p++;
    STREAM_TO_UINT16(len, p);
    STREAM_TO_UINT8(num, p);
    /* A length of 0 means the LE links share the BR/EDR buffers. */
    if (len == 0)
      len = btu_cb.hcit_acl_data_size;
    // The BR/EDR size is at hand for the shared case because step 6 comes earlier in the chain. As
    // there, 4 header bytes are added for the packet size.
    btu_cb.hcit_ble_acl_data_size = len;
    __atomic_store_n(&btu_cb.hcit_ble_acl_pkt_size, (UINT16)(len + 4), __ATOMIC_RELAXED);
    l2c_link_processs_ble_num_bufs(num);
  }
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_ble_read_supported_states();
}

/* Step 16. */
void btm_read_ble_local_supported_states_complete(UINT8 *p, UINT16 evt_len) {
  btm_disarm();
  if (evt_len >= 9 && p[0] == HCI_SUCCESS)
    memcpy(btm_cb.devcb.le_supported_states, p + 1, 8);
  btm_arm(BTM_DEV_REPLY_TIMEOUT);
  btsnd_hcic_ble_read_local_spt_feat();
}

/* The LE event mask, then the vendor step. */
static void btm_ble_set_event_mask_and_continue(void) {
  // The mask is sent after the LE reads and before the vendor step, on both ways out of step 17:
  // directly, or after the default data length.
  btsnd_hcic_ble_set_evt_mask((UINT8 *)btm_ble_event_mask);
  btm_vendor_step();
}

/* Step 17. */
void btm_read_ble_local_supported_features_complete(UINT8 *p, UINT16 evt_len) {
  btm_disarm();
  if (evt_len >= 9 && p[0] == HCI_SUCCESS)
    memcpy(btm_cb.devcb.local_le_features, p + 1, BD_FEATURES_LEN);
  // Byte 0, bit 5, is the LE data length extension. Without it there is no default length to read,
  // and step 18 is left out.
  if (BTM_FEAT(btm_cb.devcb.local_le_features, 0, 5)) {
    btm_arm(BTM_DEV_REPLY_TIMEOUT);
    btsnd_hcic_ble_read_dflt_data_length();
    return;
  }
  btm_ble_set_event_mask_and_continue();
}

/* Step 18. */
void btm_read_ble_default_data_length_complete(UINT8 *p, UINT16 evt_len) {
  btm_disarm();
  // Five bytes: status, suggested maximum octets (2) and suggested maximum time (2). Just the
  // octets are kept.
  if (evt_len >= 5 && p[0] == HCI_SUCCESS) {
    p++;
    STREAM_TO_UINT16(btm_cb.default_tx_data_length, p);
  }
  btm_ble_set_event_mask_and_continue();
}

/* LE Read Resolving List Size: not sent by the chain, but accepted. */
void btm_read_ble_resolving_list_size_complete(UINT8 *p, UINT16 evt_len) {
  btm_disarm();
  if (evt_len >= 2 && p[0] == HCI_SUCCESS) {
    btm_cb.ble_ctr_cb.resolving_list_max_size = p[1];
    btm_ble_resolving_list_init(p[1]);
    btm_cb.ble_ctr_cb.rpa_tout = 900;
  }
  if (BTM_FEAT(btm_cb.devcb.local_le_features, 0, 5)) {
    btm_arm(BTM_DEV_REPLY_TIMEOUT);
    btsnd_hcic_ble_read_dflt_data_length();
    return;
  }
  btm_vendor_step();
}

/* Decodes feature page 0 into packet types, link policy and the settings that follow. */
static void btm_decode_ext_features_page_0(void) {
  // Must run after the state became READY: BTM_SetInquiryMode and the two scan type setters called
  // below return BTM_WRONG_MODE otherwise.
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  // DM1 and DH1 are taken as given. Three-slot support adds DM3 and DH3 (0x0C00), five-slot
  // support adds DM5 and DH5 (0xC000).
  UINT16 acl = 0x0018;
  if (BTM_FEAT(f, 0, 0))
    acl |= 0x0C00;
  if (BTM_FEAT(f, 0, 1))
    acl |= 0xC000;
  // Version numbers above 2 mean Bluetooth 2.0 or later, where the EDR bits exist. They work the
  // other way round: a set bit forbids a packet type. A controller with three- and five-slot
  // packets but no EDR ends up with 0xCC18 | 0x1102 | 0x2204 = 0xFF1E.
  if (btm_cb.devcb.local_version.hci_version > 2) {
    BOOLEAN edr2 = BTM_FEAT(f, 3, 1), edr3 = BTM_FEAT(f, 3, 2);
    if (!edr2)
      acl |= 0x1102;
    if (!edr3)
      acl |= 0x2204;
    // Longer EDR packets need their own features. Without three-slot EDR the two DH3 types are
    // forbidden (0x0300), without five-slot EDR the two DH5 types (0x3000). With no EDR rate at
    // all, the lines above have already set these bits.
    if (edr2 || edr3) {
      if (!BTM_FEAT(f, 4, 7))
        acl |= 0x0300;
      if (!BTM_FEAT(f, 5, 0))
        acl |= 0x3000;
    }
  }
  btm_cb.btm_acl_pkt_types_supported = acl;
  BTM_TRACE_DEBUG("Local supported ACL packet types: 0x%04x", acl);

  // The low three bits are the SCO types HV1 to HV3, the next three the eSCO types EV3 to EV5. HV2
  // and HV3 count only if the controller has SCO links.
  UINT16 sco = 0;
  if (BTM_FEAT(f, 1, 3)) {
    sco |= 0x0001;
    if (BTM_FEAT(f, 1, 4))
      sco |= 0x0002;
    if (BTM_FEAT(f, 1, 5))
      sco |= 0x0004;
  }
  if (BTM_FEAT(f, 3, 7))
    sco |= 0x0008;
  if (BTM_FEAT(f, 4, 0))
    sco |= 0x0010;
  if (BTM_FEAT(f, 4, 1))
    sco |= 0x0020;
  // One EV type is enough for eSCO. The EDR bits are again prohibitions: with the six basic types
  // and no EDR eSCO the result is 0x003F | 0x0140 | 0x0280 | 0x0300 = 0x03FF.
  if (sco & 0x0038) {
    btm_cb.sco_cb.esco_supported = TRUE;
    if (!BTM_FEAT(f, 5, 5))
      sco |= 0x0140;
    if (!BTM_FEAT(f, 5, 6))
      sco |= 0x0280;
    if (!BTM_FEAT(f, 5, 7))
      sco |= 0x0300;
  }
  btm_cb.btm_sco_pkt_types_supported = sco;
  BTM_TRACE_DEBUG("Local supported SCO packet types: 0x%04x", sco);

  struct {
    BOOLEAN on;
    UINT16 bit;
  } pol[] = {{HCI_SWITCH_SUPPORTED(f), 0x01},
             {HCI_HOLD_MODE_SUPPORTED(f), 0x02},
             {HCI_SNIFF_MODE_SUPPORTED(f), 0x04},
             {HCI_PARK_MODE_SUPPORTED(f), 0x08}};
  for (auto &e : pol) {
    // Bits are cleared as well as set, so that a default policy from before follows what this
    // controller can do. Other bits of the policy stay.
    if (e.on)
      btm_cb.btm_def_link_policy |= e.bit;
    else
      btm_cb.btm_def_link_policy &= (UINT16)~e.bit;
  }

  btm_sec_dev_reset();
  // The Reset dropped the channel classification from the controller, so a range set earlier with
  // BTM_SetAfhChannels is sent again.
  if (btm_cb.last_disabled_channel != 0xFF) {
    /* All 79 channels good except the disabled range. */
    UINT8 map[BTM_AFH_CHANNEL_MAP_LEN];
    UINT8 last = btm_cb.last_disabled_channel;
    if (last > BTM_AFH_LAST_CHANNEL)
      last = BTM_AFH_LAST_CHANNEL;
    if (BTM_BuildAfhChannelClass(map, btm_cb.first_disabled_channel, last))
      btsnd_hcic_set_afh_host_channel_class(map);
  }
  // Mode 2 delivers extended inquiry results and mode 1 results with RSSI. A controller without
  // the RSSI feature stays in its default mode.
  if (BTM_FEAT(f, 3, 6))
    BTM_SetInquiryMode(BTM_FEAT(f, 6, 0) ? 2 : 1);
  l2cu_set_non_flushable_pbf(BTM_FEAT(f, 6, 6));
  // Type 1 is the interlaced scan. The setters check the feature bit themselves. They also skip a
  // type that equals the stored one, so it matters that btm_reset_complete set both copies to 0.
  BTM_SetPageScanType(1);
  BTM_SetInquiryScanType(1);
}

/* Step 20. */
void btm_reset_ctrlr_complete(void) {
  // The end of the bring-up, reached from btm_vendor_step or from the vendor part. It declares the
  // device ready, applies the features, and then tells the listener and the requester.
  btm_disarm();
  // Looks for the highest page with a bit set. The result serves the warning below and nothing
  // else.
  int max_page = -1;
  for (int page = 2; page >= 0 && max_page < 0; page--) {
    for (int i = 0; i < BD_FEATURES_LEN; i++) {
      if (btm_cb.devcb.local_lmp_features[page][i]) {
        max_page = page;
        break;
      }
    }
  }
  if (max_page < 0)
    BTM_TRACE_WARNING("btm_reset_ctrlr_complete: NONE of local controller features is set");
  // READY comes before the feature decoding, because the setters called there refuse to work while
  // the device is not up.
  btm_set_dev_state(BTM_DEV_STATE_READY);
  btm_decode_ext_features_page_0();
  // The slot is emptied before the callbacks run, so that one of them can ask for another reset
  // through BTM_DeviceReset. The status listener hears UP first, then the requester gets NULL.
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_reset_cmpl_cb;
  btm_cb.devcb.p_reset_cmpl_cb = NULL;
  btm_report_device_status(BTM_DEV_STATUS_UP);
  if (p_cb)
    p_cb(NULL);
}

/* The device-control timer expired. */
void btm_dev_timeout(TIMER_LIST_ENT *p_tle) {
  // An unanswered bring-up step starts the whole chain again from the Reset. An unanswered name
  // read ends with NULL, and clearing its slot makes a late reply find nobody to call.
  if (p_tle->param == 1) {
    BTM_TRACE_WARNING("btm_dev_timeout: controller did not answer, resetting");
    btm_send_reset();
  } else if (p_tle->param == 2) {
    tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_rln_cmpl_cb;
    btm_cb.devcb.p_rln_cmpl_cb = NULL;
    if (p_cb)
      p_cb(NULL);
  }
}

// There is one listener slot. The previous callback is returned, so the new owner can pass reports
// on or put it back; NULL ends the reports.
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *p_cb) {
  tBTM_DEV_STATUS_CB *p_prev = btm_cb.devcb.p_dev_status_cb;
  btm_cb.devcb.p_dev_status_cb = p_cb;
  return p_prev;
}

void btm_report_device_status(UINT8 status) {
  if (btm_cb.devcb.p_dev_status_cb)
    btm_cb.devcb.p_dev_status_cb(status);
}

/* Local information. */
UINT8 *BTM_ReadLocalFeatures(void) {
  // Hands out the live storage, not a copy: the next bring-up overwrites what the caller sees
  // through the pointer.
  return btm_cb.devcb.local_lmp_features[0];
}

UINT8 *BTM_ReadLocalExtendedFeatures(UINT8 page_number) {
  if (page_number <= 2)
    return btm_cb.devcb.local_lmp_features[page_number];
  BTM_TRACE_ERROR("Warning: BTM_ReadLocalExtendedFeatures page %d unknown", page_number);
  return NULL;
}

UINT8 *BTM_ReadLocalSupportedCommands(void) {
  return btm_cb.devcb.supported_cmds;
}

UINT8 *BTM_ReadQlmrFeatures(void) {
  return btm_cb.devcb.qlmr_features;
}

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memcpy(bd_addr, btm_cb.devcb.local_addr, BD_ADDR_LEN);
}

/* The local-name read is not part of the bring-up; its completion only ends a pending read. */
void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len) {
  // On success the callback gets a pointer to the name right behind the status byte, inside the
  // event, so it must copy what it wants to keep. After a time-out or a reset the slot is empty,
  // and a late reply has no effect.
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_rln_cmpl_cb;
  btu_stop_timer(&btm_cb.devcb.rln_timer);
  btm_cb.devcb.p_rln_cmpl_cb = NULL;
  if (p_cb)
    p_cb((evt_len >= 1 && p[0] == HCI_SUCCESS) ? p + 1 : NULL);
}

/* Stored link keys: the delete that BTM_SecDeleteDevice uses. */
tBTM_STATUS BTM_DeleteStoredLinkKey(BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb) {
  // Delete, read and write of stored keys share this one slot, so a second operation is refused
  // while the callback of the first is pending.
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb)
    return BTM_BUSY;
  BD_ADDR none = {0};
  // A null address asks for the keys of all devices. The flag carries that; the zeroed address
  // merely fills the field of the command.
  BOOLEAN all = bd_addr == NULL;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  // The callback is stored before the send and taken back if the send fails. BTM_SUCCESS says just
  // that the command went out; the outcome comes through the callback.
  if (!btsnd_hcic_delete_stored_key(all ? none : bd_addr, all)) {
    btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
    return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

void btm_delete_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
  if (p_cb) {
    // The count arrives low byte first: p[1] = 2 and p[2] = 0 give 2 keys. The struct is on the
    // stack and must be read before the callback returns.
    struct {
      UINT8 event;
      UINT8 status;
      UINT16 num_keys;
    } result = {4, p[0], (UINT16)(p[1] | (p[2] << 8))};
    p_cb(&result);
  }
}

/* Vendor-specific commands and events. */
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                      tBTM_VSC_CMPL_CB *p_cb) {
  // The buffer has room for the header, the slot for the completion callback, the command preamble
  // and the parameters.
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(
      (UINT16)(sizeof(BT_HDR) + HCIC_CPLT_SLOT_SIZE + HCIC_PREAMBLE_SIZE + param_len));
  if (p_buf == NULL)
    return BTM_NO_RESOURCES;
  btsnd_hcic_vendor_spec_cmd(p_buf, opcode, param_len, p_param_buf, p_cb);
  // With a callback the result is still to come, hence BTM_CMD_STARTED. Without one, BTM_SUCCESS
  // tells no more than that the command was handed on.
  return p_cb ? BTM_CMD_STARTED : BTM_SUCCESS;
}

void btm_vsc_complete(UINT8 *p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB *p_vsc_cplt_cback) {
  tBTM_VSC_CMPL vcs_cplt_params = {opcode, evt_len, p};
  if (p_vsc_cplt_cback)
    (*p_vsc_cplt_cback)(&vcs_cplt_params);
}

tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register) {
  // One pass looks for the callback and for a free slot. Registering twice succeeds without using
  // a second slot, and removing an unknown callback succeeds too. The last free slot wins: with A,
  // empty, empty a new callback goes to index 2.
  int free_idx = -1;
  for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++) {
    if (btm_cb.devcb.p_vend_spec_cb[i] == p_cb) {
      if (!is_register) {
        btm_cb.devcb.p_vend_spec_cb[i] = NULL;
        BTM_TRACE_EVENT("BTM Deregister For VSEvents is successfully");
      }
      return BTM_SUCCESS;
    }
    if (btm_cb.devcb.p_vend_spec_cb[i] == NULL)
      free_idx = i;
  }
  if (!is_register)
    return BTM_SUCCESS;
  if (free_idx < 0) {
    BTM_TRACE_ERROR("BTM_RegisterForVSEvents: too many callbacks registered");
    return BTM_NO_RESOURCES;
  }
  btm_cb.devcb.p_vend_spec_cb[free_idx] = p_cb;
  BTM_TRACE_EVENT("BTM Register For VSEvents is successfully");
  return BTM_SUCCESS;
}

#define BTM_VSE_LITE_TRANSPORT_ERROR 0x0C
#define BTM_VSE_LITE_IPC 0x1A

void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len) {
  // The first byte is the sub-code that the tests below look at, and an empty event has none.
  if (evt_len == 0)
    return;
  /* Sub-codes 0x0C and 0x1A belong to the lite-stack handover: a transport error, and a
   * message of the controller's lite stack laid out as {status 0, id, payload}. */
  if (p[0] == BTM_VSE_LITE_TRANSPORT_ERROR) {
    btm_sync_transport_error_evt(p, evt_len);
    return;
  }
  if (p[0] == BTM_VSE_LITE_IPC) {
    p[0] = 0;
    tBTM_VSC_CMPL msg = {BTM_VSE_LITE_IPC, evt_len, p};
    btm_ipc_process_vse_cback(&msg);
    return;
  }
  // What is left goes to each registered callback, with the sub-code still at p[0].
  for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++) {
    if (btm_cb.devcb.p_vend_spec_cb[i])
      btm_cb.devcb.p_vend_spec_cb[i](evt_len, p);
  }
}

/* ---- Local information and settings ---- */
tBTM_STATUS BTM_SetLocalDeviceName(char *p_name) {
  // The scan stops one byte past the limit, so an unterminated string is not followed further. A
  // name that is too long is refused, not shortened.
  if (p_name == NULL || strnlen(p_name, BD_NAME_LEN + 1) > BD_NAME_LEN)
    return BTM_ILLEGAL_VALUE;
  // The states below READY are the bring-up states. Nothing is stored then, and the old name
  // stays.
  if (btm_cb.devcb.state < BTM_DEV_STATE_READY)
    return BTM_DEV_RESET;
  strncpy(btm_cb.cfg.bd_name, p_name, BTM_MAX_LOC_BD_NAME_LEN);
  // strncpy leaves no terminator when the name fills the whole length.
  btm_cb.cfg.bd_name[BTM_MAX_LOC_BD_NAME_LEN] = '\0';
  return btsnd_hcic_change_name((const UINT8 *)btm_cb.cfg.bd_name) ? BTM_CMD_STARTED
                                                                   : BTM_NO_RESOURCES;
}

// Returns the host's own copy, without asking the controller. The caller gets a pointer to that
// storage, which the next BTM_SetLocalDeviceName changes.
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name) {
  *p_name = btm_cb.cfg.bd_name;
  return BTM_SUCCESS;
}

// One read at a time. It ends in btm_read_local_name_complete, in btm_dev_timeout when no reply
// comes, or in a device reset; in the last two cases the callback gets NULL.
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_rln_cmpl_cback) {
  if (btm_cb.devcb.p_rln_cmpl_cb)
    return BTM_NO_RESOURCES;
  btm_cb.devcb.p_rln_cmpl_cb = p_rln_cmpl_cback;
  btsnd_hcic_read_name();
  btu_start_timer(&btm_cb.devcb.rln_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_REPLY_TIMEOUT);
  return BTM_CMD_STARTED;
}

// The address is known since the bring-up, so the callback runs before this method returns.
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb) {
  if (p_cb)
    p_cb(btm_cb.devcb.local_addr);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *p_vers) {
  if (btm_cb.devcb.state < BTM_DEV_STATE_READY)
    return BTM_DEV_RESET;
  *p_vers = btm_cb.devcb.local_version;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetDeviceClass(DEV_CLASS dev_class) {
  // An unchanged class costs no command.
  if (memcmp(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN) == 0)
    return BTM_SUCCESS;
  // The class is stored even when the device is not up. The caller then gets BTM_DEV_RESET, and
  // nothing is sent.
  memcpy(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN);
  if (btm_cb.devcb.state < BTM_DEV_STATE_READY)
    return BTM_DEV_RESET;
  return btsnd_hcic_write_dev_class(dev_class) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 *BTM_ReadDeviceClass(void) {
  return btm_cb.devcb.dev_class;
}

tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout) {
  return btsnd_hcic_write_page_tout(timeout) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// The voice setting has 10 bits; the mask drops what lies above, so 0xFC60 is sent as 0x0060.
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings) {
  return btsnd_hcic_write_voice_settings((UINT16)(settings & 0x03FF)) ? BTM_SUCCESS
                                                                      : BTM_NO_RESOURCES;
}

/* Device-under-test mode: auto-accept every connection, connectable and general discoverable,
 * no events, then the test mode itself. */
tBTM_STATUS BTM_EnableTestMode(void) {
  UINT8 cond = 2; /* auto-accept, role switch allowed */
  BTM_TRACE_EVENT("BTM: BTM_EnableTestMode");
  // The steps are taken in order and the first failure ends the method. Steps that have gone
  // through before it are not undone.
  if (!btsnd_hcic_set_event_filter(2 /* connection setup */, 0 /* all devices */, &cond,
                                   sizeof(cond)))
    return BTM_NO_RESOURCES;
  // Times are in slots of 0.625 ms: an 11.25 ms window every 500 ms here, and every 1.28 s for the
  // inquiry scan below.
  if (BTM_SetConnectability(BTM_CONNECTABLE, 18, 800) != BTM_SUCCESS)
    return BTM_NO_RESOURCES;
  if (BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048) != BTM_SUCCESS)
    return BTM_NO_RESOURCES;
  BT_EVENT_MASK none = {0};
  if (!btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, none))
    return BTM_NO_RESOURCES;
  if (!btsnd_hcic_enable_test_mode())
    return BTM_NO_RESOURCES;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last) {
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  // One of three features is enough: AFH capable as master, or AFH classification as slave or as
  // master.
  if (!BTM_FEAT(f, 5, 3) && !BTM_FEAT(f, 4, 4) && !BTM_FEAT(f, 5, 4))
    return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  if (first == btm_cb.first_disabled_channel && last == btm_cb.last_disabled_channel)
    return BTM_SUCCESS;
  if (!btsnd_hcic_set_afh_channels(first, last))
    return BTM_NO_RESOURCES;
  // Remembered once the command is out, for the comparison above and so that the range can be sent
  // again after the next reset.
  btm_cb.first_disabled_channel = first;
  btm_cb.last_disabled_channel = last;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable) {
  if (!BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 4, 3))
    return BTM_MODE_UNSUPPORTED;
  return btsnd_hcic_write_afh_channel_assessment_mode(enable_or_disable) ? BTM_SUCCESS
                                                                         : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                         UINT8 lpo_allowed, UINT8 num_clock_captures_to_filter) {
  return btsnd_hcic_set_trig_clock_cap(handle, enable, which_clock, lpo_allowed,
                                       num_clock_captures_to_filter)
             ? BTM_SUCCESS
             : BTM_NO_RESOURCES;
}

/* ---- Stored link keys (the controller's key store) ---- */
#define BTM_CB_EVT_RETURN_LINK_KEYS 1
#define BTM_CB_EVT_READ_STORED_LINK_KEYS 2
#define BTM_CB_EVT_WRITE_STORED_LINK_KEYS 3
// The parameters of one command must fit in 255 bytes. An entry takes 6 + 16 = 22 bytes, so 11
// entries and the count byte make 243, while 12 would need 265.
#define BTM_MAX_WRITE_STORED_KEYS 11

tBTM_STATUS BTM_ReadStoredLinkKey(BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb) {
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb)
    return BTM_BUSY;
  BD_ADDR none = {0};
  BOOLEAN all = bd_addr == NULL;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  if (!btsnd_hcic_read_stored_key(all ? none : bd_addr, all)) {
    btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
    return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key,
                                   tBTM_CMPL_CB *p_cb) {
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb)
    return BTM_BUSY;
  // Extra keys are left out without an error. The callback's num_keys tells how many the
  // controller stored.
  if (num_keys > BTM_MAX_WRITE_STORED_KEYS)
    num_keys = BTM_MAX_WRITE_STORED_KEYS;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  if (!btsnd_hcic_write_stored_key(num_keys, bd_addr, link_key)) {
    btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
    return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

void btm_read_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
  struct {
    UINT8 event;
    UINT8 status;
    UINT16 max_keys;
    UINT16 read_keys;
  } result = {BTM_CB_EVT_READ_STORED_LINK_KEYS, p[0], 0, 0};
  // Both counts arrive low byte first: the capacity of the store, then the number of keys read.
  // After a failure they stay 0. The keys themselves are not part of this reply.
  if (p[0] == HCI_SUCCESS) {
    result.max_keys = (UINT16)(p[1] | (p[2] << 8));
    result.read_keys = (UINT16)(p[3] | (p[4] << 8));
  } else {
    BTM_TRACE_WARNING("Read stored link key status %d", p[0]);
  }
  if (p_cb)
    p_cb(&result);
}

void btm_write_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
  // The write reply counts in a single byte, unlike the 16-bit counts of the read and the delete.
  struct {
    UINT8 event;
    UINT8 status;
    UINT8 num_keys;
  } result = {BTM_CB_EVT_WRITE_STORED_LINK_KEYS, p[0], p[1]};
  if (p_cb)
    p_cb(&result);
}

// Setting the address is a vendor matter, so without a vendor handler it is refused. The parameter
// block lives on this stack frame, and devcb.local_addr is not changed here.
tBTM_STATUS BTM_SetLocalDeviceAddr(BD_ADDR bd_addr, tBTM_VSC_CMPL_CB *p_cb) {
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return BTM_NO_RESOURCES;
  tBTU_SET_ADDR_PARAM param;
  memcpy(param.bd_addr, bd_addr, BD_ADDR_LEN);
  param.p_cback = p_cb;
  return btu_cb.p_vs_evt_hdlr(BTU_VS_SET_LOCAL_ADDR_EVT, &param);
}
