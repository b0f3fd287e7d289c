/* ACL links: the table of link blocks, what is learnt of the peer while a link comes up, the
 * busy level and link events for the application layer, role switch and link-key change with
 * their encryption handling, and the serialisation of paging. Runs in the stack task. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define BTU_VS_READ_VORP_EVT 13
#define BTM_DEFAULT_LINK_SUPER_TOUT 32000
// Level reported while a page or an inquiry runs, whatever the number of links; otherwise the
// level is the link count itself.
#define BTM_BUSY_LEVEL_PAGING_INQUIRING 10
#define HCI_ERR_PEER_USER 0x13
#define HCI_ERR_HW_FAILURE 0x03
#define HCI_ERR_UNSUPPORTED_VALUE 0x11
#define HCI_ERR_UNSPECIFIED 0x1F
#define BTM_ACL_READ_TIMEOUT 3

// Argument given to the vendor event handler with BTU_VS_READ_VORP_EVT, so the handler learns
// which link is about to have its features read.
typedef struct {
  UINT16 hci_handle;
} tBTU_READ_VORP_FEAT;

void btm_acl_init(void) {
  // 0xFF stands in until a disconnect reason is stored; btm_get_acl_disc_reason_code returns this
  // field for a peer that has no device record.
  btm_cb.acl_disc_reason = 0xFF;
  btm_cb.btm_def_link_super_tout = BTM_DEFAULT_LINK_SUPER_TOUT;
}

// Address and transport must both match, since a dual-mode peer can hold two blocks, one per
// transport. A NULL address gives NULL like an unknown one, and callers such as BTM_SwitchRole
// lean on that to answer BTM_UNKNOWN_ADDR.
tACL_CONN *btm_bda_to_acl(const BD_ADDR bda, UINT8 transport) {
  if (bda == NULL)
    return NULL;
  for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
    tACL_CONN *p = &btm_cb.acl_db[i];
    if (p->in_use && p->transport == transport && memcmp(p->remote_addr, bda, BD_ADDR_LEN) == 0)
      return p;
  }
  return NULL;
}

// Returns MAX_L2CAP_LINKS when no live link has the handle, so the result must be range-checked
// before it indexes acl_db. The in_use test matters: a freed slot keeps its old handle until the
// slot is taken again.
UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
  UINT8 i;
  for (i = 0; i < MAX_L2CAP_LINKS; i++) {
    if (btm_cb.acl_db[i].in_use && btm_cb.acl_db[i].hci_handle == hci_handle)
      break;
  }
  return i;
}

static tACL_CONN *btm_handle_to_acl(UINT16 hci_handle) {
  UINT8 i = btm_handle_to_acl_index(hci_handle);
  return i < MAX_L2CAP_LINKS ? &btm_cb.acl_db[i] : NULL;
}

BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda, UINT8 transport) {
  if (btm_bda_to_acl(remote_bda, transport) != NULL) {
    BTM_TRACE_DEBUG("btm_bda_to_acl found");
    return TRUE;
  }
  return FALSE;
}

// 0xFFFF means no such link. It cannot clash with a real handle, because HCI handles are 12 bits
// wide; btm_remove_acl tests for this value.
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda, UINT8 transport) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, transport);
  return p ? p->hci_handle : 0xFFFF;
}

UINT8 btm_bda_to_transport(BD_ADDR bda) {
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    if (memcmp(btm_cb.sec_dev_rec[i].bd_addr, bda, BD_ADDR_LEN) == 0)
      return btm_cb.sec_dev_rec[i].device_type;
  }
  return 0;
}

// Finds which address the peer is using on the LE link, as the active address type tells: 1 takes
// the current random address, 0 the record's own address, 2 the static address. On FALSE neither
// output is written, so the caller keeps what it had there.
BOOLEAN btm_ble_get_acl_remote_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR conn_addr,
                                    UINT8 *p_addr_type) {
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_ble_get_acl_remote_addr can not find device with matching address");
    return FALSE;
  }
  switch (p_dev_rec->ble.active_addr_type) {
    case 1:
      memcpy(conn_addr, p_dev_rec->ble.cur_rand_addr, BD_ADDR_LEN);
      *p_addr_type = 1;
      return TRUE;
    case 0:
      memcpy(conn_addr, p_dev_rec->bd_addr, BD_ADDR_LEN);
      *p_addr_type = p_dev_rec->ble.ble_addr_type;
      return TRUE;
    case 2:
      memcpy(conn_addr, p_dev_rec->ble.static_addr, BD_ADDR_LEN);
      *p_addr_type = p_dev_rec->ble.static_addr_type;
      return TRUE;
    default:
      BTM_TRACE_ERROR("Unknown active address: %d", p_dev_rec->ble.active_addr_type);
      return FALSE;
  }
}

/* ---- Link up ---- */
void btm_acl_created(BD_ADDR bda, DEV_CLASS dc, BD_NAME bdn, UINT16 hci_handle, UINT8 link_role,
                     UINT8 transport) {
  // Takes or refreshes the block of a new link, then decides when the link-up is announced. If the
  // peer's feature pages are already cached, btm_establish_continue runs at once; otherwise a
  // feature request is sent and its completion handlers carry on to the announcement.
  BTM_TRACE_DEBUG("btm_acl_created: ACL Created - RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0],
                  bda[1], bda[2], bda[3], bda[4], bda[5]);
  tACL_CONN *p = btm_bda_to_acl(bda, transport);
  // A link already known under this address and transport just gets its handle and role refreshed.
  // The block is not cleared and no request is repeated, so a procedure under way and the link
  // count stay as they are.
  if (p != NULL) {
    p->hci_handle = hci_handle;
    p->link_role = link_role;
    p->transport = transport;
    BTM_TRACE_DEBUG("Duplicate btm_acl_created: RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0],
                    bda[1], bda[2], bda[3], bda[4], bda[5]);
    return;
  }
  UINT8 xx;
  // First free slot wins. With the table full the loop ends at MAX_L2CAP_LINKS and the link gets
  // no block, so later lookups by its address or handle miss it.
  for (xx = 0; xx < MAX_L2CAP_LINKS && btm_cb.acl_db[xx].in_use; xx++) {
  }
  if (xx == MAX_L2CAP_LINKS)
    return;
  p = &btm_cb.acl_db[xx];
  /* The slot starts clean: nothing of the procedures, monitors or peer facts of the link that
   * used it before may reach this one. */
  memset(p, 0, sizeof(*p));
  p->hci_handle = hci_handle;
  p->in_use = TRUE;
  p->link_role = link_role;
  p->link_up_issued = FALSE;
  memcpy(p->remote_addr, bda, BD_ADDR_LEN);
  p->transport = transport;
  p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
  if (transport == BT_TRANSPORT_LE) {
    BD_ADDR no_rpa = {0};
    btm_ble_refresh_local_rpa(bda, no_rpa);
  }
  // The power-mode state is allocated by the same index as the link block; btm_acl_removed works
  // the index back from the block's address to free it.
  btm_pm_sm_alloc(xx);
  if (dc)
    memcpy(p->remote_dc, dc, DEV_CLASS_LEN);
  if (bdn)
    memcpy(p->remote_name, bdn, BTM_SEC_MAX_BD_NAME_LEN);

  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev_by_handle(hci_handle);
  if (transport == BT_TRANSPORT_BR_EDR) {
    // Neither of these two answers is waited for: the version and the clock offset are filled in
    // by handle when they arrive, possibly after the link-up has been announced.
    btsnd_hcic_rmt_ver_req(hci_handle);
    btsnd_hcic_read_rmt_clk_offset(hci_handle);
    // A count of 1 to 3 means the record holds that many valid feature pages from an earlier link,
    // so the radio exchange is skipped. 0 means nothing was cached, and a number above 3 would
    // exceed the pages 0 to 2 that are kept.
    if (p_dev_rec && p_dev_rec->num_read_pages >= 1 && p_dev_rec->num_read_pages <= 3) {
      memcpy(p->peer_lmp_features, p_dev_rec->features, sizeof(p->peer_lmp_features));
      p->num_read_pages = p_dev_rec->num_read_pages;
      BTM_TRACE_DEBUG("remote_features[p0][%d]: 0x%02x", 5, p->peer_lmp_features[0][5]);
      // Secure simple pairing needs three things together: local security mode 4, the peer's host
      // bit in page 1 and the peer's controller bit in page 0. Without all three the sm4 value is
      // only marked as known and its other bits are kept.
      if (btm_cb.security_mode == 4 && HCI_SSP_HOST_SUPPORTED(p->peer_lmp_features[1]) &&
          HCI_SIMPLE_PAIRING_SUPPORTED(p->peer_lmp_features[0]))
        p_dev_rec->sm4 = BTM_SM4_ST_KNOWN | BTM_SM4_ST_SSP;
      else
        p_dev_rec->sm4 |= BTM_SM4_ST_KNOWN;
      btm_establish_continue(p);
      return;
    }
  } else if (p_dev_rec != NULL) {
    btm_ble_get_acl_remote_addr(p_dev_rec, p->active_remote_addr, &p->active_remote_addr_type);
    // Bit 3 of byte 0 of the LE features is the slave-initiated features exchange. A master may
    // ask for the peer's features in any case, a slave only when the local controller has that
    // bit; otherwise the link-up goes ahead without them.
    if (BTM_FEAT(btm_cb.devcb.local_le_features, 0, 3) || link_role == HCI_ROLE_MASTER)
      btsnd_hcic_ble_read_remote_feat(hci_handle);
    else
      btm_establish_continue(p);
    return;
  }
  // A classic link with no cached pages gets this far. The vendor handler is optional and is
  // called before the standard feature request goes out.
  if (btu_cb.p_vs_evt_hdlr) {
    tBTU_READ_VORP_FEAT vorp = {hci_handle};
    btu_cb.p_vs_evt_hdlr(BTU_VS_READ_VORP_EVT, &vorp);
  }
  memset(p->peer_lmp_features, 0, sizeof(p->peer_lmp_features));
  p->num_read_pages = 0;
  BTM_TRACE_DEBUG("Start reading remote supported features");
  btsnd_hcic_rmt_features_req(hci_handle);
}

// Announces the link: default packet types and policy for a classic link, then the connection
// event, then the busy level. It is reached straight from btm_acl_created or from the feature
// handlers, whichever settles the peer's features, and link_up_issued lets just the first call
// through.
void btm_establish_continue(tACL_CONN *p_acl_cb) {
  /* One link-up per link: the peer's features answered again change no count. */
  if (p_acl_cb->link_up_issued)
    return;
  if (p_acl_cb->transport == BT_TRANSPORT_BR_EDR) {
    // 0xFFFF asks for whatever the local controller supports, see btm_get_acl_packet_types.
    p_acl_cb->pkt_types_mask = btm_get_acl_packet_types(0xFFFF);
    if (btm_cb.btm_def_link_policy) {
      // BTM_SetLinkPolicy clears unsupported bits through its pointer, so it works on a copy and
      // the stored default is left alone.
      UINT16 policy = btm_cb.btm_def_link_policy;
      BTM_SetLinkPolicy(p_acl_cb->remote_addr, &policy);
    }
  }
  // Set before the listener is called, so a callback that leads back into this function cannot
  // announce the link twice. btm_acl_removed also reads it to decide whether a disconnection event
  // is owed.
  p_acl_cb->link_up_issued = TRUE;
  if (btm_cb.p_bl_changed_cb) {
    // The event's pointers lead into the link block, not to copies; their contents last only as
    // long as the block belongs to this link.
    tBTM_BL_EVENT_DATA evt;
    evt.conn.event = BTM_BL_CONN_EVT;
    evt.conn.p_bda = p_acl_cb->remote_addr;
    evt.conn.p_dc = p_acl_cb->remote_dc;
    evt.conn.p_bdn = p_acl_cb->remote_name;
    evt.conn.p_features = p_acl_cb->peer_lmp_features[0];
    evt.conn.handle = p_acl_cb->hci_handle;
    evt.conn.transport = p_acl_cb->transport;
    btm_cb.p_bl_changed_cb(&evt);
  }
  // Counts the link in num_acl. The matching decrement in btm_acl_removed depends on
  // link_up_issued, which keeps the two balanced.
  btm_acl_update_busy_level(BTM_BLI_ACL_UP_EVT);
}

/* ---- Remote version and features ---- */
void btm_read_remote_version_complete(UINT8 *p) {
  // On failure the block keeps the zeros it was created with, and BTM_ReadRemoteVersion then
  // reports zeros for this link.
  UINT8 status;
  UINT16 handle;
  STREAM_TO_UINT8(status, p);
  if (status != HCI_SUCCESS)
    return;
  STREAM_TO_UINT16(handle, p);
  // A connection handle has 12 bits and the four above it can carry other data, so they are masked
  // off before the lookup: 0x2001 becomes 0x0001.
  tACL_CONN *p_acl = btm_handle_to_acl(handle & 0x0FFF);
  if (p_acl == NULL)
    return;
  STREAM_TO_UINT8(p_acl->lmp_version, p);
  STREAM_TO_UINT16(p_acl->manufacturer, p);
  STREAM_TO_UINT16(p_acl->lmp_subversion, p);
}

// Final step of the feature read: stores the pages in the device record for later links, derives
// the sm4 pairing state page by page, resends a security request that was waiting for it, and then
// announces the link. num_read_pages counts page 0, so 1 means that just the basic features are
// known.
void btm_process_remote_ext_features(tACL_CONN *p_acl_cb, UINT8 num_read_pages) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev_by_handle(p_acl_cb->hci_handle);
  if (p_dev_rec == NULL)
    p_dev_rec = btm_find_or_alloc_dev(p_acl_cb->remote_addr);
  // Without a record there is nowhere to keep the features, yet the link must still be announced.
  if (p_dev_rec == NULL) {
    btm_establish_continue(p_acl_cb);
    return;
  }
  p_acl_cb->num_read_pages = num_read_pages;
  p_dev_rec->num_read_pages = num_read_pages;
  // The loop below judges the record's copy, so this copy has to come first. It also feeds the
  // cache that btm_acl_created checks on the next link.
  memcpy(p_dev_rec->features, p_acl_cb->peer_lmp_features, sizeof(p_dev_rec->features));
  const UINT8 *p0 = p_dev_rec->features[0];
  for (UINT8 page = 0; page < num_read_pages; page++) {
    UINT8 old_sm4 = p_dev_rec->sm4;
    BOOLEAN set = FALSE;
    if (page == 0) {
      // Page 0 can settle the question only in the negative: if the local mode or the peer's
      // controller rules out simple pairing, page 1 cannot change that. When both allow it, the
      // decision is left to page 1, which holds the host's support.
      if (!(btm_cb.security_mode >= 4 && HCI_SIMPLE_PAIRING_SUPPORTED(p0))) {
        p_dev_rec->sm4 = BTM_SM4_ST_KNOWN;
        set = TRUE;
      }
    } else if (page == 1) {
      if (btm_cb.security_mode == 4 && HCI_SSP_HOST_SUPPORTED(p_dev_rec->features[1]) &&
          HCI_SIMPLE_PAIRING_SUPPORTED(p0))
        p_dev_rec->sm4 = BTM_SM4_ST_KNOWN | BTM_SM4_ST_SSP;
      else
        p_dev_rec->sm4 = BTM_SM4_ST_KNOWN;
      set = TRUE;
      BTM_TRACE_DEBUG("ext_features_complt page_num:%d f[0]:x%02x, sm4:%x, pend:%d", page,
                      p_dev_rec->features[1][0], p_dev_rec->sm4,
                      (old_sm4 & BTM_SM4_ST_REQ_PEND) ? 1 : 0);
    } else if (page != 2) {
      BTM_TRACE_ERROR("btm_process_remote_ext_features_page page=%d unexpected", page);
    }
    // The assignments above drop the pending bit, so it is tested in the value saved before them.
    // For the same reason a request resent after page 0 is not sent again after page 1, where the
    // saved value no longer has the bit.
    if (set && (old_sm4 & BTM_SM4_ST_REQ_PEND))
      l2cu_resubmit_pending_sec_req(p_dev_rec->bd_addr);
  }
  btm_establish_continue(p_acl_cb);
}

// Page 0 has arrived. Further pages are asked for only if the peer has extended features and the
// local controller supports the command to read them; otherwise the single page is processed and
// the link announced.
void btm_read_remote_features_complete(UINT8 *p) {
  UINT8 status;
  UINT16 handle;
  STREAM_TO_UINT8(status, p);
  if (status != HCI_SUCCESS) {
    BTM_TRACE_ERROR("btm_read_remote_features_complete failed (status 0x%02x)", status);
    return;
  }
  STREAM_TO_UINT16(handle, p);
  tACL_CONN *p_acl = btm_handle_to_acl(handle & 0x0FFF);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("btm_read_remote_features_complete handle=%d invalid", handle);
    return;
  }
  memcpy(p_acl->peer_lmp_features[0], p, BD_FEATURES_LEN);
  if (HCI_LMP_EXTENDED_SUPPORTED(p_acl->peer_lmp_features[0]) &&
      BTM_FEAT(btm_cb.devcb.supported_cmds, 2, 6)) {
    btsnd_hcic_rmt_ext_features(p_acl->hci_handle, 1);
    return;
  }
  btm_process_remote_ext_features(p_acl, 1);
}

// Each answer asks for the next page until the peer's last page or page 2 is stored. With max_page
// 2 the answer for page 1 requests page 2, and the answer for page 2 ends the chain with page + 1
// = 3 pages read. With max_page 1 it ends after page 1 with 2.
void btm_read_remote_ext_features_complete(UINT8 *p) {
  UINT8 status, page, max_page;
  UINT16 handle;
  STREAM_TO_UINT8(status, p);
  STREAM_TO_UINT16(handle, p);
  STREAM_TO_UINT8(page, p);
  STREAM_TO_UINT8(max_page, p);
  (void)status;
  tACL_CONN *p_acl = btm_handle_to_acl(handle & 0x0FFF);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_complete handle=%d invalid", handle);
    return;
  }
  // The block keeps pages 0 to 2, so a higher page number used as an index would write past the
  // array.
  if (max_page > 2 || page > 2) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_complete page=%d unknown", max_page);
    return;
  }
  memcpy(p_acl->peer_lmp_features[page], p, BD_FEATURES_LEN);
  if (page < max_page && page < 2) {
    btsnd_hcic_rmt_ext_features(p_acl->hci_handle, (UINT8)(page + 1));
    return;
  }
  btm_process_remote_ext_features(p_acl, (UINT8)(page + 1));
}

// The extended read failed but page 0 was stored before it was asked for, so processing goes on
// with one page and the link still comes up.
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle) {
  BTM_TRACE_WARNING("btm_read_remote_ext_features_failed (status 0x%02x) for handle %d", status,
                    handle);
  tACL_CONN *p_acl = btm_handle_to_acl(handle & 0x0FFF);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("btm_read_remote_ext_features_failed handle=%d invalid", handle);
    return;
  }
  btm_process_remote_ext_features(p_acl, 1);
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  tACL_CONN *p = btm_handle_to_acl(hci_handle);
  if (p)
    p->clock_offset = clock_offset;
}

/* ---- Link down ---- */
/* TRUE when a role-switch caller waits for the switch on the link to bda. */
static BOOLEAN btm_switch_role_cb_for(const BD_ADDR bda) {
  // The stored address counts only while a callback is waiting; after that the record may still
  // hold the address of a switch that has ended.
  return btm_cb.devcb.p_switch_role_cb != NULL &&
         memcmp(btm_cb.devcb.switch_role_ref_data.remote_bd_addr, bda, BD_ADDR_LEN) == 0;
}

// Answers the waiting role-switch caller if its switch is on the link to bda; a NULL bda matches
// any link. Calls with no one waiting, or for another peer, do nothing.
static void btm_call_role_switch_cb(const BD_ADDR bda, UINT8 status) {
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_switch_role_cb;
  if (p_cb == NULL ||
      (bda && memcmp(btm_cb.devcb.switch_role_ref_data.remote_bd_addr, bda, BD_ADDR_LEN) != 0))
    return;
  btm_cb.devcb.switch_role_ref_data.hci_status = status;
  // The slot is emptied and the result copied before the call, so the callback may start another
  // switch through BTM_SwitchRole without meeting BTM_BUSY or overwriting the record it is
  // reading.
  btm_cb.devcb.p_switch_role_cb = NULL;
  tBTM_ROLE_SWITCH_CMPL ref = btm_cb.devcb.switch_role_ref_data;
  p_cb(&ref);
}

/* The link-key change caller hears the end of the change on the link to bda only. */
static void btm_call_key_change_cb(const BD_ADDR bda, UINT8 status) {
  // Works as btm_call_role_switch_cb does: the slot is freed and the record copied first, so that
  // the callback can ask for the next key change.
  tBTM_CMPL_CB *p_cb = btm_cb.devcb.p_chg_link_key_cb;
  if (p_cb == NULL ||
      memcmp(btm_cb.devcb.chg_link_key_ref_data.remote_bd_addr, bda, BD_ADDR_LEN) != 0)
    return;
  btm_cb.devcb.chg_link_key_ref_data.hci_status = status;
  btm_cb.devcb.p_chg_link_key_cb = NULL;
  tBTM_CHANGE_KEY_CMPL ref = btm_cb.devcb.chg_link_key_ref_data;
  p_cb(&ref);
}

/* A link's handle has ended, whatever ended it: nothing asked for the link may still go out on
 * the handle, which the controller may give to the next link. Its queued commands are taken out
 * (those naming a classic link's peer by address too, `bda`: NULL for an LE or voice link), and a
 * Disconnect kept for it for want of a buffer is forgotten. */
void btm_link_handle_ended(UINT16 handle, const UINT8 *bda) {
  btu_hcif_drop_queued_link_cmds(handle, bda, BTU_LINK_CMDS_OTHER);
  l2c_link_forget_held_disc(handle);
}

void btm_acl_removed(BD_ADDR bda, UINT8 transport) {
  // Closes a link's block. Callers still waiting on the link are answered, its handle is retired,
  // the listener hears of the disconnection if it heard of the connection, and the security flags
  // that held for this connection alone are dropped.
  BTM_TRACE_DEBUG("btm_acl_removed: ACL Removed - RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0],
                  bda[1], bda[2], bda[3], bda[4], bda[5]);
  tACL_CONN *p = btm_bda_to_acl(bda, transport);
  if (p == NULL)
    return;
  // From this point lookups by address or handle miss the link, so the callbacks below see it as
  // gone. The block's contents stay readable through p until the slot is cleared for another link.
  p->in_use = FALSE;
  btm_pm_sm_free((UINT8)(p - btm_cb.acl_db));
  // Without an answer the callback would stay registered, and BTM_SwitchRole would refuse later
  // callers with BTM_BUSY.
  if (btm_switch_role_cb_for(bda)) {
    btm_call_role_switch_cb(bda, HCI_ERR_NO_CONNECTION);
    memset(&btm_cb.devcb.switch_role_ref_data, 0, sizeof(btm_cb.devcb.switch_role_ref_data));
  }
  /* A link-key change on the link ends with it, whatever step it was at. */
  btm_call_key_change_cb(bda, HCI_ERR_NO_CONNECTION);
  btm_link_handle_ended(p->hci_handle, transport == BT_TRANSPORT_BR_EDR ? bda : NULL);
  if (p->p_rssi_cback != NULL)
    btm_ble_qlmr_link_down(p);
  // A link that ended before its features were known was never announced or counted, so it gets
  // neither the event nor the decrement.
  if (p->link_up_issued) {
    p->link_up_issued = FALSE;
    if (btm_cb.p_bl_changed_cb) {
      tBTM_BL_EVENT_DATA evt;
      evt.discn.event = BTM_BL_DISCN_EVT;
      evt.discn.p_bda = bda;
      evt.discn.handle = p->hci_handle;
      evt.discn.transport = p->transport;
      btm_cb.p_bl_changed_cb(&evt);
    }
    btm_acl_update_busy_level(BTM_BLI_ACL_DOWN_EVT);
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bda);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("Device not found");
    return;
  }
  // One record serves both transports of a peer, so each branch clears its own transport's
  // authentication and encryption flags and leaves the other's link state alone. The role-switched
  // flag goes in both.
  if (transport == BT_TRANSPORT_LE) {
    BTM_TRACE_DEBUG("LE link down");
    p_dev_rec->sec_flags &= (UINT16) ~(BTM_SEC_ROLE_SWITCHED | BTM_SEC_FLAG_LE_AUTHENTICATED |
                                       BTM_SEC_FLAG_LE_ENCRYPTED);
    // With a stored LE key, the note that the key is authenticated outlives the link; without a
    // key it has nothing to describe and is cleared.
    if (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_LINK_KEY_KNOWN) {
      BTM_TRACE_DEBUG("Bonded");
    } else {
      BTM_TRACE_DEBUG("Not Bonded");
      p_dev_rec->sec_flags &= (UINT16)~BTM_SEC_FLAG_LE_LINK_KEY_AUTHED;
    }
  } else {
    BTM_TRACE_DEBUG("Bletooth link down");
    p_dev_rec->sec_flags &= (UINT16) ~(BTM_SEC_FLAG_AUTHORIZED | BTM_SEC_FLAG_AUTHENTICATED |
                                       BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_ROLE_SWITCHED);
  }
}

void btm_acl_disconnected(UINT16 hci_handle) {
  tACL_CONN *p = btm_handle_to_acl(hci_handle);
  if (p == NULL)
    return;
  // btm_acl_removed gets a copy of the address, since the original lies in the block that the call
  // gives up.
  BD_ADDR bda;
  memcpy(bda, p->remote_addr, BD_ADDR_LEN);
  btm_acl_removed(bda, p->transport);
}

// Controller failure: no disconnection events will arrive from the hardware, so each live link is
// ended as if one had come with a hardware-failure reason.
void btm_acl_device_down(void) {
  for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
    if (btm_cb.acl_db[i].in_use) {
      BTM_TRACE_DEBUG("hci_handle=%d HCI_ERR_HW_FAILURE ", btm_cb.acl_db[i].hci_handle);
      l2c_link_hci_disc_comp(btm_cb.acl_db[i].hci_handle, HCI_ERR_HW_FAILURE);
    }
  }
}

/* ---- Busy level and listener ---- */
void btm_acl_update_busy_level(UINT8 event) {
  // Turns link, page and inquiry events into one busy level and tells the listener when it
  // changes. With 2 links up, a page start moves the level from 2 to 10. If an inquiry starts and
  // the page then ends, the level stays 10 and nothing is sent; the end of the inquiry brings it
  // back to 2.
  switch (event) {
    case BTM_BLI_ACL_UP_EVT:
      btm_cb.num_acl++;
      break;
    case BTM_BLI_ACL_DOWN_EVT:
      if (btm_cb.num_acl)
        btm_cb.num_acl--;
      else
        BTM_TRACE_ERROR("BTM_BLI_ACL_DOWN_EVT issued, but num_acl already zero !!!");
      break;
    case BTM_BLI_PAGE_EVT:
      btm_cb.is_paging = TRUE;
      break;
    case BTM_BLI_PAGE_DONE_EVT:
      btm_cb.is_paging = FALSE;
      break;
    case BTM_BLI_INQ_EVT:
      btm_cb.is_inquiry = TRUE;
      break;
    case BTM_BLI_INQ_DONE_EVT:
      btm_cb.is_inquiry = FALSE;
      break;
  }
  UINT8 level =
      (btm_cb.is_paging || btm_cb.is_inquiry) ? BTM_BUSY_LEVEL_PAGING_INQUIRING : btm_cb.num_acl;
  if (level != btm_cb.busy_level) {
    btm_cb.busy_level = level;
    // The level is stored even if no one is told, so BTM_RegBusyLevelNotif can hand a new listener
    // the current value. Update and role-change events obey the event mask; connection,
    // disconnection and collision events need just a registered callback.
    if (btm_cb.p_bl_changed_cb && (btm_cb.bl_evt_mask & BTM_BL_UPDATE_MASK)) {
      tBTM_BL_EVENT_DATA evt;
      evt.update.event = BTM_BL_UPDATE_EVT;
      evt.update.busy_level = level;
      btm_cb.p_bl_changed_cb(&evt);
    }
  }
}

tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB *p_cb, UINT8 *p_level, UINT16 evt_mask) {
  btm_cb.bl_evt_mask = evt_mask;
  if (p_level)
    *p_level = btm_cb.busy_level;
  // There is one listener at a time. Passing NULL removes it, and that must happen before a
  // different one can register.
  if (p_cb && btm_cb.p_bl_changed_cb)
    return BTM_BUSY;
  btm_cb.p_bl_changed_cb = p_cb;
  return BTM_SUCCESS;
}

// TRUE means that the listener was told of the collision. No link exists at this point, hence the
// handle 0xFFFF and the NULL name, class and features.
BOOLEAN btm_acl_notif_conn_collision(BD_ADDR bda) {
  if (btm_cb.p_bl_changed_cb == NULL)
    return FALSE;
  tBTM_BL_EVENT_DATA evt;
  evt.conn.event = BTM_BL_COLLISION_EVT;
  evt.conn.p_bda = bda;
  evt.conn.p_dc = NULL;
  evt.conn.p_bdn = NULL;
  evt.conn.p_features = NULL;
  evt.conn.handle = 0xFFFF;
  evt.conn.transport = BT_TRANSPORT_BR_EDR;
  btm_cb.p_bl_changed_cb(&evt);
  return TRUE;
}

/* ---- Role switch and link-key change ---- */
/* Encryption must be turned off around the procedure: the device is encrypted and the two
 * controllers cannot pause encryption. */
static BOOLEAN btm_needs_encryption_off(const tACL_CONN *p, const tBTM_SEC_DEV_REC *p_dev_rec) {
  // Encryption pause must be supported on both sides. With it the controllers handle encryption
  // themselves during the procedure, and no encryption-off step is needed.
  return p_dev_rec != NULL && (p_dev_rec->sec_flags & BTM_SEC_FLAG_ENCRYPTED) &&
         !(HCI_ENCRYPT_PAUSE_SUPPORTED(btm_cb.devcb.local_lmp_features[0]) &&
           HCI_ENCRYPT_PAUSE_SUPPORTED(p->peer_lmp_features[0]));
}

// The link block does not store the role that was asked for. BTM_SwitchRole refuses a switch to
// the role already held, so once a postponed switch resumes, the opposite of the current role is
// the wanted one.
static UINT8 btm_other_role(const tACL_CONN *p) {
  return p->link_role == HCI_ROLE_MASTER ? HCI_ROLE_SLAVE : HCI_ROLE_MASTER;
}

tBTM_STATUS BTM_GetRole(BD_ADDR remote_bd_addr, UINT8 *p_role) {
  tACL_CONN *p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == NULL) {
    *p_role = 0xFF;
    return BTM_UNKNOWN_ADDR;
  }
  *p_role = p->link_role;
  return BTM_SUCCESS;
}

// Starts a role switch by one of three routes. A link in a power-saving mode is woken first and
// goes on in btm_cont_rswitch_or_chglinkkey; a link without an encryption obstacle gets the switch
// command now; otherwise encryption is turned off and btm_acl_encrypt_change sends the command.
// The callback is called later only after BTM_CMD_STARTED.
tBTM_STATUS BTM_SwitchRole(BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB *p_cb) {
  if (remote_bd_addr)
    BTM_TRACE_API("BTM_SwitchRole BDA: %02x-%02x-%02x-%02x-%02x-%02x", remote_bd_addr[0],
                  remote_bd_addr[1], remote_bd_addr[2], remote_bd_addr[3], remote_bd_addr[4],
                  remote_bd_addr[5]);
  if (!HCI_SWITCH_SUPPORTED(btm_cb.devcb.local_lmp_features[0]))
    return BTM_MODE_UNSUPPORTED;
  // Just one caller can be remembered. A call without a callback passes this test and may start a
  // switch on another link while a caller is waiting.
  if (btm_cb.devcb.p_switch_role_cb && p_cb) {
    const UINT8 *a = btm_cb.devcb.switch_role_ref_data.remote_bd_addr;
    BTM_TRACE_DEBUG("Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x", a[0],
                    a[1], a[2], a[3], a[4], a[5]);
    return BTM_BUSY;
  }
  tACL_CONN *p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  // Nothing to do, and the callback is not called: BTM_SUCCESS is the whole answer.
  if (p->link_role == new_role)
    return BTM_SUCCESS;
  // A link carrying a voice connection is refused, since a role switch is not possible while
  // synchronous channels are up.
  if (btm_is_sco_active_by_bdaddr(remote_bd_addr))
    return BTM_NO_RESOURCES;
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG("BTM_SwitchRole busy: %d", p->switch_role_state);
    return BTM_BUSY;
  }
  UINT8 pwr_mode;
  tBTM_STATUS status = BTM_ReadPowerMode(p->remote_addr, &pwr_mode);
  if (status != BTM_SUCCESS)
    return status;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(remote_bd_addr);
  if (pwr_mode != BTM_PM_ST_ACTIVE) {
    tBTM_PM_PWR_MD active_mode = {};
    active_mode.mode = BTM_PM_MD_ACTIVE;
    // Any result but BTM_CMD_STARTED means that no mode change is on its way, so nothing would
    // resume the switch; it is refused rather than parked in the waiting state.
    if (BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p->remote_addr, &active_mode) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (!btm_needs_encryption_off(p, p_dev_rec)) {
    if (!btsnd_hcic_switch_role(p->remote_addr, new_role))
      return BTM_NO_RESOURCES;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    // While this is set, btm_remove_acl holds back a disconnect until the switch has ended.
    if (p_dev_rec)
      p_dev_rec->rs_disc_pending = BTM_SEC_RS_PENDING;
  } else {
    // A link-key change on the same link may already have asked for encryption to go off. That
    // single change then serves both procedures, and a second command is not sent.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE))
        return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  }
  // The caller is recorded only after the first step was accepted, so the error returns above
  // leave no stale callback behind.
  if (p_cb) {
    // Starting value of the result: it is what the caller hears if encryption goes off but the
    // switch command then cannot be sent.
    btm_cb.devcb.switch_role_ref_data.hci_status = HCI_ERR_UNSUPPORTED_VALUE;
    btm_cb.devcb.switch_role_ref_data.role = new_role;
    memcpy(btm_cb.devcb.switch_role_ref_data.remote_bd_addr, remote_bd_addr, BD_ADDR_LEN);
    btm_cb.devcb.p_switch_role_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

// Follows the same three routes as BTM_SwitchRole, with its own state field, so both procedures
// can be under way on one link. They share encrypt_state, and each checks the other's state before
// encryption is turned back on.
tBTM_STATUS BTM_ChangeLinkKey(BD_ADDR remote_bd_addr, tBTM_CMPL_CB *p_cb) {
  BTM_TRACE_DEBUG("BTM_ChangeLinkKey");
  tACL_CONN *p = btm_bda_to_acl(remote_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  if (p->change_key_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG(
        "Link key change request declined since the previous request for this device has not "
        "completed ");
    return BTM_BUSY;
  }
  /* One caller is told at a time: another link's caller still waiting keeps its place. */
  if (btm_cb.devcb.p_chg_link_key_cb != NULL && p_cb != NULL) {
    BTM_TRACE_DEBUG("Link key change on another device is in progress");
    return BTM_BUSY;
  }
  UINT8 pwr_mode;
  tBTM_STATUS status = BTM_ReadPowerMode(p->remote_addr, &pwr_mode);
  if (status != BTM_SUCCESS)
    return status;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(remote_bd_addr);
  // Only a parked link has to be woken for a key change, while a role switch needs a fully active
  // one.
  if (pwr_mode == BTM_PM_ST_PARK) {
    tBTM_PM_PWR_MD active_mode = {};
    active_mode.mode = BTM_PM_MD_ACTIVE;
    if (BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p->remote_addr, &active_mode) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->change_key_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (!btm_needs_encryption_off(p, p_dev_rec)) {
    if (!btsnd_hcic_change_link_key(p->hci_handle))
      return BTM_NO_RESOURCES;
    p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  } else {
    // Encryption may already be going off for a role switch on this link; that change is shared,
    // not asked for again.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE))
        return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  }
  /* The record is the caller's: a change asked without a callback leaves another caller's. */
  if (p_cb != NULL) {
    memset(&btm_cb.devcb.chg_link_key_ref_data, 0, sizeof(btm_cb.devcb.chg_link_key_ref_data));
    memcpy(btm_cb.devcb.chg_link_key_ref_data.remote_bd_addr, remote_bd_addr, BD_ADDR_LEN);
    btm_cb.devcb.p_chg_link_key_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

void btm_cont_rswitch_or_chglinkkey(tACL_CONN *p, tBTM_SEC_DEV_REC *p_dev_rec, UINT8 hci_status) {
  // Resumes what was waiting for the link to leave its low-power mode. It does nothing unless the
  // switch or the key change is in the mode-change state, so other mode changes pass without
  // effect.
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_MODE_CHANGE &&
      p->change_key_state != BTM_ACL_SWKEY_STATE_MODE_CHANGE)
    return;
  if (btm_needs_encryption_off(p, p_dev_rec)) {
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) {
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
      // One encryption-off command serves both procedures if both were waiting, so both states
      // move on together.
      if (p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE)
        p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE)
        p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
    }
    return;
  }
  // No encryption change is needed, so each waiting procedure sends its command now. If the
  // command cannot be sent, its state returns to idle, which lets it be asked for again, and its
  // caller is answered with the status passed in.
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
    if (btsnd_hcic_switch_role(p->remote_addr, btm_other_role(p))) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
      if (p_dev_rec)
        p_dev_rec->rs_disc_pending = BTM_SEC_RS_PENDING;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_call_role_switch_cb(p->remote_addr, hci_status);
    }
  }
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
    if (btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_call_key_change_cb(p->remote_addr, hci_status);
    }
  }
}

/* Sends the disconnection that waited for the role switch. */
static void btm_send_delayed_disconnect(tACL_CONN *p, tBTM_SEC_DEV_REC *p_dev_rec) {
  if (p_dev_rec == NULL)
    return;
  // btm_remove_acl changes the pending mark to BTM_SEC_DISC_PENDING when a disconnect is asked for
  // during a switch. The mark is reset below in either case, so that later disconnects go straight
  // out.
  if (p_dev_rec->rs_disc_pending == BTM_SEC_DISC_PENDING) {
    BTM_TRACE_WARNING("btm_acl_encrypt_change -> Issuing delayed HCI_Disconnect!!!");
    btsnd_hcic_disconnect(p->hci_handle, HCI_ERR_PEER_USER);
  }
  p_dev_rec->rs_disc_pending = BTM_SEC_RS_NOT_PENDING;
}

static void btm_send_role_chg_evt(BD_ADDR bda, UINT8 new_role, UINT8 hci_status) {
  if (btm_cb.p_bl_changed_cb && (btm_cb.bl_evt_mask & BTM_BL_ROLE_CHG_MASK)) {
    tBTM_BL_EVENT_DATA evt;
    evt.role_chg.event = BTM_BL_ROLE_CHG_EVT;
    evt.role_chg.p_bda = bda;
    evt.role_chg.new_role = new_role;
    evt.role_chg.hci_status = hci_status;
    btm_cb.p_bl_changed_cb(&evt);
  }
}

/* A switch or key change whose encryption off (or on again) failed ends there: the link keeps
 * the encryption it had, and the caller hears the failure's status. */
static void btm_acl_encrypt_failed(tACL_CONN *p, tBTM_SEC_DEV_REC *p_dev_rec, UINT8 status) {
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF ||
      p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    // Read before the state is reset. In the encryption-on state the switch itself had already
    // ended, so its held disconnect and role-change event are still owed; in the encryption-off
    // state the switch was never sent and there is nothing to report but the failure.
    BOOLEAN switched = p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    btm_call_role_switch_cb(p->remote_addr, status);
    if (switched) {
      btm_send_delayed_disconnect(p, p_dev_rec);
      // The event carries the result of the switch, while the caller was given the status of the
      // failed encryption change.
      btm_send_role_chg_evt(p->remote_addr, p->link_role, p->switch_role_hci_status);
    }
  }
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF ||
      p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    btm_call_key_change_cb(p->remote_addr, status);
  }
}

void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  // Moves the procedures on each time encryption changes. In the full course of a switch the state
  // runs ENCRYPTION_OFF, SWITCHING, ENCRYPTION_ON, IDLE: the first event sends the switch,
  // btm_acl_role_changed asks for encryption again, and the second event reports the result. A key
  // change follows the same path with btm_acl_link_key_change in the middle.
  tACL_CONN *p = btm_handle_to_acl(handle);
  if (p == NULL)
    return;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p->remote_addr);
  if (status != HCI_SUCCESS) {
    btm_acl_encrypt_failed(p, p_dev_rec, status);
    return;
  }
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (btsnd_hcic_switch_role(p->remote_addr, btm_other_role(p))) {
      if (p_dev_rec)
        p_dev_rec->rs_disc_pending = BTM_SEC_RS_PENDING;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      btm_call_role_switch_cb(p->remote_addr, btm_cb.devcb.switch_role_ref_data.hci_status);
    }
  } else if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    /* The switch on this link ended before encryption came back: its own result is told. */
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    // The result was saved on the link by btm_acl_role_changed, because the shared caller record
    // may belong to a switch on another link.
    UINT8 rs_status = p->switch_role_hci_status;
    btm_call_role_switch_cb(p->remote_addr, rs_status);
    btm_send_delayed_disconnect(p, p_dev_rec);
    BTM_TRACE_DEBUG("Role Switch Event: new_role 0x%02x, HCI Status 0x%02x, rs_st:%d", p->link_role,
                    rs_status, p->switch_role_state);
    btm_send_role_chg_evt(p->remote_addr, p->link_role, rs_status);
  }
  // Not an alternative to the switch handling above: when both procedures run on the link, the
  // same encryption event has to advance both.
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      btm_call_key_change_cb(p->remote_addr, btm_cb.devcb.chg_link_key_ref_data.hci_status);
    }
  } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    btm_call_key_change_cb(p->remote_addr, btm_cb.devcb.chg_link_key_ref_data.hci_status);
  }
}

void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role) {
  // Handles the end of a role switch, whether asked for locally or by the peer. It updates the
  // role, then either asks for encryption to be restored and leaves the reports to
  // btm_acl_encrypt_change, or reports at once.
  BD_ADDR bda;
  // Without an address the event is taken to be for the peer of the recorded switch. The address
  // is copied because a callback below may start another switch and overwrite that record.
  memcpy(bda, bd_addr ? bd_addr : btm_cb.devcb.switch_role_ref_data.remote_bd_addr, BD_ADDR_LEN);
  UINT8 *p_bda = bda;
  tACL_CONN *p = btm_bda_to_acl(p_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL) {
    // The link is gone or was never up, so there is no state to advance; a failure still has to
    // release a caller waiting on this address.
    if (hci_status != HCI_SUCCESS)
      btm_call_role_switch_cb(p_bda, hci_status);
    return;
  }
  /* The waiting caller's record takes this result only when the switch it waits for is on this
   * link: another peer switching on its own link leaves it alone. */
  tBTM_ROLE_SWITCH_CMPL *p_data = &btm_cb.devcb.switch_role_ref_data;
  BOOLEAN for_caller = btm_switch_role_cb_for(p_bda);
  if (for_caller)
    p_data->hci_status = hci_status;
  // Kept per link so that the true result is still at hand when encryption has come back and the
  // reports are made.
  p->switch_role_hci_status = hci_status;
  if (hci_status == HCI_SUCCESS) {
    if (for_caller)
      p_data->role = new_role;
    p->link_role = new_role;
    // The link supervision timeout is written by the master, so a value stored while the link was
    // slave is sent now.
    if (new_role == HCI_ROLE_MASTER)
      btm_set_link_super_tout_on_master(p);
  } else {
    // After a failure the role did not change, so the voice code and the listener are given the
    // role still held.
    new_role = p->link_role;
  }
  btm_sco_chk_role_switch(hci_status, p_bda, new_role);
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // The key change still needs encryption off. The switch is only marked as waiting for
    // encryption; btm_acl_link_key_change then sees that it is no longer switching and sends the
    // command for both.
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    // On success the reports wait for the encryption event. If the command cannot be sent, that
    // event will not come, so control falls through, clears the states and reports the switch at
    // once.
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
  }
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS ||
      p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  }
  btm_call_role_switch_cb(p_bda, hci_status);
  btm_send_role_chg_evt(p_bda, new_role, hci_status);
  // Comes last: the caller and the listener hear the result before a held disconnect goes out.
  btm_send_delayed_disconnect(p, btm_find_dev(p_bda));
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
  tACL_CONN *p = btm_handle_to_acl(handle);
  if (p != NULL) {
    /* Only the caller waiting on this link keeps the status for its answer. */
    if (memcmp(btm_cb.devcb.chg_link_key_ref_data.remote_bd_addr, p->remote_addr, BD_ADDR_LEN) == 0)
      btm_cb.devcb.chg_link_key_ref_data.hci_status = status;
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      // Counterpart of the test in btm_acl_role_changed: while the switch is still running
      // encryption must stay off, so this procedure only notes that it waits. Whichever of the two
      // ends last sends the single encryption-on command.
      if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
        p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      } else if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
        p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      }
      return;
    }
    // The direct route never touched encryption, so the change is finished and its caller is
    // answered below.
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    }
    btm_call_key_change_cb(p->remote_addr, status);
  }
  BTM_TRACE_ERROR("Change Link Key Complete Event: Handle 0x%02x, HCI Status 0x%02x", handle,
                  status);
}

/* ---- Disconnection and paging ---- */
tBTM_STATUS btm_remove_acl(BD_ADDR bd_addr, UINT8 transport) {
  // Disconnects the link, or postpones it when a role switch is running. BTM_SUCCESS therefore
  // means accepted, not gone; the end of the link is handled by btm_acl_removed.
  UINT16 handle = BTM_GetHCIConnHandle(bd_addr, transport);
  if (handle == 0xFFFF)
    return BTM_UNKNOWN_ADDR;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec && p_dev_rec->rs_disc_pending == BTM_SEC_RS_PENDING) {
    // btm_send_delayed_disconnect sees this mark when the switch has ended and sends the command
    // then.
    p_dev_rec->rs_disc_pending = BTM_SEC_DISC_PENDING;
    return BTM_SUCCESS;
  }
  return btsnd_hcic_disconnect(handle, HCI_ERR_PEER_USER) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

/* The peer address of a held page command: parameter offset 0 (after the 3-byte header). */
static void btm_page_cmd_addr(BT_HDR *p_buf, BD_ADDR bda) {
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset + 3;
  // The 3 header bytes and the 6 address bytes make 9 the shortest readable command; a shorter one
  // gives an all-zero address instead of a read past its data.
  if (p_buf->len < 3 + BD_ADDR_LEN) {
    memset(bda, 0, BD_ADDR_LEN);
    return;
  }
  STREAM_TO_BDADDR(bda, p);
}

static void btm_acl_send_page(BT_HDR *p_buf, const BD_ADDR bda) {
  // Makes sure that the peer has a device record while it is paged, and notes who is being paged.
  // btm_acl_paging compares against connecting_bda, so the note belongs with the paging flag set
  // below.
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_or_alloc_dev(bda);
  memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  if (p_dev_rec)
    memcpy(btm_cb.connecting_dc, p_dev_rec->dev_class, DEV_CLASS_LEN);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
  btm_cb.paging = TRUE;
}

void btm_acl_paging(BT_HDR *p_buf, UINT8 *bda) {
  // Lets one peer be paged at a time. The buffer is handed on in each branch, either to the
  // controller or to page_queue, so the caller must not use it afterwards. Held commands go out
  // one by one through btm_acl_resubmit_page.
  if (btm_cb.discing) {
    btm_cb.paging = TRUE;
    GKI_enqueue(&btm_cb.page_queue, p_buf);
    return;
  }
  // With a link to the peer already up, no paging takes place, so the command goes out without
  // touching the paging state.
  if (BTM_IsAclConnectionUp(bda, BT_TRANSPORT_BR_EDR)) {
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf);
    return;
  }
  // A command for the peer already being paged is not held back; only a different peer has to
  // wait.
  if (btm_cb.paging && memcmp(bda, btm_cb.connecting_bda, BD_ADDR_LEN) != 0) {
    GKI_enqueue(&btm_cb.page_queue, p_buf);
    return;
  }
  btm_acl_send_page(p_buf, bda);
}

// Sends the next held page, one per call. With pages for A and B queued, the first call sends A,
// the second sends B, and the third finds the queue empty and clears the paging flag, after which
// a new page goes out directly.
void btm_acl_resubmit_page(void) {
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&btm_cb.page_queue);
  if (p_buf == NULL) {
    btm_cb.paging = FALSE;
    return;
  }
  BD_ADDR bda;
  btm_page_cmd_addr(p_buf, bda);
  btm_acl_send_page(p_buf, bda);
}

// Drops held pages unsent. The queue owns its buffers, so they are freed here, and both flags are
// cleared so that the next page is not held back.
void btm_acl_reset_paging(void) {
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&btm_cb.page_queue)) != NULL)
    GKI_freebuf(p_buf);
  btm_cb.paging = FALSE;
  btm_cb.discing = FALSE;
}

void btm_acl_set_discing(BOOLEAN discing) {
  btm_cb.discing = discing;
}

/* ---- Link settings that the link set-up and role change use ---- */
/* Clears from *settings what the local controller cannot do. */
static void btm_clear_unsupported_policy(UINT16 *settings, const char *who) {
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  // Pairs each policy bit with the local feature it needs. Settings of 0x05 on a controller
  // without sniff lose bit 0x04 and become 0x01.
  struct {
    UINT16 bit;
    BOOLEAN ok;
    const char *name;
  } tab[] = {{0x01, HCI_SWITCH_SUPPORTED(f), "switch"},
             {0x02, HCI_HOLD_MODE_SUPPORTED(f), "hold"},
             {0x04, HCI_SNIFF_MODE_SUPPORTED(f), "sniff"},
             {0x08, HCI_PARK_MODE_SUPPORTED(f), "park"}};
  for (auto &e : tab) {
    if ((*settings & e.bit) && !e.ok) {
      *settings &= (UINT16)~e.bit;
      BTM_TRACE_API("%s %s not supported (settings: 0x%04x)", who, e.name, *settings);
    }
  }
}

// *settings is both input and output: bits that the controller cannot honour are cleared in the
// caller's variable, even when the link turns out to be unknown.
tBTM_STATUS BTM_SetLinkPolicy(BD_ADDR remote_bda, UINT16 *settings) {
  btm_clear_unsupported_policy(settings, "BTM_SetLinkPolicy");
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

UINT16 btm_get_acl_packet_types(UINT16 pkt_types) {
  // The two masks split the types by meaning: a bit in 0xCC18 allows a basic-rate type, while a
  // bit in 0x3306 forbids an EDR type. Allowed types are therefore limited to what is supported,
  // and forbidden ones are added up from both sources.
  UINT16 types = (UINT16)(btm_cb.btm_acl_pkt_types_supported & 0xCC18 & pkt_types);
  if (btm_cb.devcb.local_version.hci_version >= 3) {
    types |= (UINT16)(btm_cb.btm_acl_pkt_types_supported & 0x3306);
    // 0xFFFF means anything supported. Taken literally, it would set all the forbidding bits and
    // rule out EDR. An explicit request is honoured: 0x330E with 0xCC18 supported gives 0x0008 |
    // 0x3306 = 0x330E, DM1 alone.
    if (pkt_types != 0xFFFF)
      types |= (UINT16)(pkt_types & 0x3306);
  }
  BTM_TRACE_DEBUG("btm_get_acl_packet_types Mask -> 0x%04x", types);
  return types;
}

void btm_set_link_super_tout_on_master(tACL_CONN *p) {
  // Zero means that no timeout was set for this link, and nothing is written.
  if (p->link_super_tout)
    btsnd_hcic_write_link_super_tout(LOCAL_BR_EDR_CONTROLLER_ID, p->hci_handle, p->link_super_tout);
}

/* ---- Link settings and queries ---- */
tBTM_STATUS BTM_SetDefaultLinkPolicy(UINT16 settings) {
  btm_clear_unsupported_policy(&settings, "BTM_SetDefaultLinkPolicy");
  btm_cb.btm_def_link_policy = settings;
  return btsnd_hcic_write_def_policy_set(settings) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void BTM_SetDefaultLinkSuperTout(UINT16 timeout) {
  btm_cb.btm_def_link_super_tout = timeout;
}

tBTM_STATUS BTM_SetLinkSuperTout(BD_ADDR remote_bda, UINT16 timeout) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  p->link_super_tout = timeout;
  /* As slave the value is written when the link becomes master. */
  if (p->link_role != HCI_ROLE_MASTER)
    return BTM_SUCCESS;
  return btsnd_hcic_write_link_super_tout(LOCAL_BR_EDR_CONTROLLER_ID, p->hci_handle, timeout)
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_GetLinkSuperTout(BD_ADDR remote_bda, UINT16 *p_timeout) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  *p_timeout = p->link_super_tout;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_RegForLstoEvt(tBTM_LSTO_CBACK *p_cback) {
  btm_cb.p_lsto_cback = p_cback;
  return BTM_SUCCESS;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  tACL_CONN *p = btm_handle_to_acl(handle);
  // Events for an unknown handle are dropped, as the listener is told the peer by address and
  // there would be none to give.
  if (btm_cb.p_lsto_cback && p)
    btm_cb.p_lsto_cback(p->remote_addr, timeout);
}

tBTM_STATUS BTM_SetPacketTypes(BD_ADDR remote_bda, UINT16 pkt_types) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  UINT16 types = btm_get_acl_packet_types(pkt_types);
  // The mask is recorded only once the command was accepted, so BTM_ReadPacketTypes and
  // btm_get_max_packet_size do not see a refused change.
  if (!btsnd_hcic_change_conn_type(p->hci_handle, types))
    return BTM_NO_RESOURCES;
  p->pkt_types_mask = types;
  return BTM_CMD_STARTED;
}

UINT16 BTM_ReadPacketTypes(BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  return p ? p->pkt_types_mask : 0;
}

/* Largest ACL payload by packet type, best first; EDR types count when their "not allowed" bit
 * is clear. */
UINT16 btm_get_max_packet_size(BD_ADDR addr) {
  tACL_CONN *p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  UINT16 pkt_types = 0;
  // The device's own address is accepted too and answers for all locally supported types. Any
  // other address without a classic link leaves the mask at 0 and the result is 0.
  if (p != NULL)
    pkt_types = p->pkt_types_mask;
  else if (addr && memcmp(addr, btm_cb.devcb.local_addr, BD_ADDR_LEN) == 0)
    pkt_types = btm_cb.btm_acl_pkt_types_supported;
  if (pkt_types == 0)
    return 0;
  static const struct {
    UINT16 bit;
    BOOLEAN edr;
    UINT16 size;
  } sizes[] = {
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH5, TRUE, 1021}, {BTM_ACL_PKT_TYPES_MASK_NO_2_DH5, TRUE, 679},
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH3, TRUE, 552},  {BTM_ACL_PKT_TYPES_MASK_DH5, FALSE, 339},
      {BTM_ACL_PKT_TYPES_MASK_NO_2_DH3, TRUE, 367},  {BTM_ACL_PKT_TYPES_MASK_DM5, FALSE, 224},
      {BTM_ACL_PKT_TYPES_MASK_DH3, FALSE, 183},      {BTM_ACL_PKT_TYPES_MASK_DM3, FALSE, 121},
      {BTM_ACL_PKT_TYPES_MASK_NO_3_DH1, TRUE, 83},   {BTM_ACL_PKT_TYPES_MASK_NO_2_DH1, TRUE, 54},
      {BTM_ACL_PKT_TYPES_MASK_DH1, FALSE, 27},       {BTM_ACL_PKT_TYPES_MASK_DM1, FALSE, 17}};
  UINT16 size = 0;
  for (auto &e : sizes) {
    // The first usable row ends the search. If all the EDR bits are set and DM1 is the only basic
    // type allowed, every earlier row is passed over and the last one gives 17.
    if (e.edr ? !(pkt_types & e.bit) : (pkt_types & e.bit) != 0) {
      size = e.size;
      break;
    }
  }
  // A packet cannot be larger than the controller's ACL buffer: a table size of 1021 with a
  // 310-byte buffer gives 310.
  if (size > btu_cb.hcit_acl_data_size) {
    size = btu_cb.hcit_acl_data_size;
    BTM_TRACE_WARNING("btm_get_max_packet_size [adjusted](%d)", size);
  }
  return size;
}

UINT16 BTM_ReadClockOffset(BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  return p ? p->clock_offset : 0;
}

UINT16 BTM_GetNumAclLinks(void) {
  return btm_cb.num_acl;
}

// Falls back to the device-wide reason if the peer has no record.
UINT16 btm_get_acl_disc_reason_code(BD_ADDR remote_bda) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(remote_bda);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_get_acl_disc_reason_code, Unknow device");
    return btm_cb.acl_disc_reason;
  }
  return p_dev_rec->acl_disc_reason;
}

tBTM_STATUS BTM_ReadRemoteVersion(BD_ADDR addr, UINT8 *lmp_version, UINT16 *manufacturer,
                                  UINT16 *lmp_sub_version) {
  // The values come from the link block and are zero until the version answer has arrived, even
  // though the result is BTM_SUCCESS. Each output pointer may be NULL.
  tACL_CONN *p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  if (lmp_version)
    *lmp_version = p->lmp_version;
  if (manufacturer)
    *manufacturer = p->manufacturer;
  if (lmp_sub_version)
    *lmp_sub_version = p->lmp_subversion;
  return BTM_SUCCESS;
}

// The pointer leads into the live link block. It must not be kept beyond the link, since the slot
// is cleared and reused for another peer.
UINT8 *BTM_ReadRemoteFeatures(BD_ADDR addr) {
  tACL_CONN *p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  return p ? p->peer_lmp_features[0] : NULL;
}

// The pages lie one after another in the block, so the address of page 0 also reaches the pages
// after it, BD_FEATURES_LEN bytes apart.
UINT8 *BTM_ReadAllRemoteFeatures(BD_ADDR addr) {
  return BTM_ReadRemoteFeatures(addr);
}

UINT8 *BTM_ReadRemoteExtendedFeatures(BD_ADDR addr, UINT8 page_number) {
  tACL_CONN *p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return NULL;
  if (page_number > 2) {
    BTM_TRACE_ERROR("Warning: BTM_ReadRemoteExtendedFeatures page %d unknown", page_number);
    return NULL;
  }
  // A page that was not read holds zeros from the creation of the block;
  // BTM_ReadNumberRemoteFeaturesPages tells how many pages are filled.
  return p->peer_lmp_features[page_number];
}

UINT8 BTM_ReadNumberRemoteFeaturesPages(BD_ADDR addr) {
  tACL_CONN *p = btm_bda_to_acl(addr, BT_TRANSPORT_BR_EDR);
  return p ? p->num_read_pages : 0;
}

// Channel numbers start at 1 while the table starts at 0: index 0 is channel 1. That leaves 0 free
// to mean that all channels are taken.
UINT8 BTM_AllocateSCN(void) {
  for (UINT8 x = 0; x < BTM_MAX_SCN; x++) {
    if (!btm_cb.btm_scn[x]) {
      btm_cb.btm_scn[x] = TRUE;
      return (UINT8)(x + 1);
    }
  }
  return 0;
}

BOOLEAN BTM_FreeSCN(UINT8 scn) {
  if (scn < 1 || scn > BTM_MAX_SCN)
    return FALSE;
  btm_cb.btm_scn[scn - 1] = FALSE;
  return TRUE;
}

tBTM_STATUS BTM_SetUCDAllowed(void) {
  return BTM_SUCCESS;
}

/* ---- Asynchronous read-outs: one of each kind at a time, each under its own 3 s timer ---- */
/* Starts the read's timer and stores its callback; an unsent command undoes both. */
static tBTM_STATUS btm_acl_start_read(TIMER_LIST_ENT *p_tle, UINT32 param, tBTM_CMPL_CB **pp_cb,
                                      tBTM_CMPL_CB *p_cb, BOOLEAN sent) {
  // The command has already been tried by the time this runs, as the caller passes its result in.
  // The stored callback is what later requests of the same kind test for BTM_BUSY, so it must stay
  // NULL when nothing was sent.
  if (!sent) {
    btu_stop_timer(p_tle);
    *pp_cb = NULL;
    return BTM_NO_RESOURCES;
  }
  // Tells btm_acl_timeout which read the timer belongs to, since all of them share one timer type.
  p_tle->param = param;
  btu_start_timer(p_tle, BTU_TTYPE_BTM_ACL, BTM_ACL_READ_TIMEOUT);
  *pp_cb = p_cb;
  return BTM_CMD_STARTED;
}

/* Takes the pending callback of a read that ended. */
static tBTM_CMPL_CB *btm_acl_end_read(TIMER_LIST_ENT *p_tle, tBTM_CMPL_CB **pp_cb) {
  // Emptied before the caller uses it, so the callback can start the next read of its kind. An
  // answer that arrives after the timeout finds NULL here and is dropped.
  tBTM_CMPL_CB *p_cb = *pp_cb;
  btu_stop_timer(p_tle);
  *pp_cb = NULL;
  return p_cb;
}

/* The address of the link a completion names by its handle. */
static void btm_acl_handle_bda(UINT8 *p, BD_ADDR bda) {
  UINT16 handle;
  STREAM_TO_UINT16(handle, p);
  tACL_CONN *p_acl = btm_handle_to_acl(handle & 0x0FFF);
  // If the link has ended meanwhile, bda is left as the caller set it, which is all zeros in the
  // completion handlers.
  if (p_acl)
    memcpy(bda, p_acl->remote_addr, BD_ADDR_LEN);
}

tBTM_STATUS BTM_ReadLinkPolicy(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *d = &btm_cb.devcb;
  if (d->p_rlinkp_cmpl_cb)
    return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  return btm_acl_start_read(&d->rlinkp_timer, BTM_ACL_TMR_RLINKP, &d->p_rlinkp_cmpl_cb, p_cb,
                            btsnd_hcic_read_policy_set(p->hci_handle));
}

void btm_read_link_policy_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb = btm_acl_end_read(&btm_cb.devcb.rlinkp_timer, &btm_cb.devcb.p_rlinkp_cmpl_cb);
  if (p_cb == NULL)
    return;
  tBTM_LNK_POLICY_RESULTS r;
  memset(&r, 0, sizeof(r));
  r.hci_status = p[0];
  if (p[0] == HCI_SUCCESS) {
    r.status = BTM_SUCCESS;
    btm_acl_handle_bda(p + 1, r.rem_bda);
    // Byte 0 is the status, bytes 1 and 2 the handle, and the settings follow low byte first: 05
    // 00 gives 0x0005.
    r.settings = (UINT16)(p[3] | (p[4] << 8));
  } else {
    r.status = BTM_ERR_PROCESSING;
  }
  p_cb(&r);
}

tBTM_STATUS BTM_ReadRSSI(BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *d = &btm_cb.devcb;
  if (d->p_rssi_cmpl_cb)
    return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(remote_bda, transport);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  return btm_acl_start_read(&d->rssi_timer, BTM_ACL_TMR_RSSI, &d->p_rssi_cmpl_cb, p_cb,
                            btsnd_hcic_read_rssi(p->hci_handle));
}

void btm_read_rssi_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb = btm_acl_end_read(&btm_cb.devcb.rssi_timer, &btm_cb.devcb.p_rssi_cmpl_cb);
  if (p_cb == NULL)
    return;
  tBTM_RSSI_RESULTS r;
  memset(&r, 0, sizeof(r));
  r.hci_status = p[0];
  if (p[0] == HCI_SUCCESS) {
    r.status = BTM_SUCCESS;
    btm_acl_handle_bda(p + 1, r.rem_bda);
    // The level is a signed byte: 0xC4 is -60, not 196.
    r.rssi = (INT8)p[3];
    BTM_TRACE_DEBUG("BTM RSSI Complete: rssi %d, hci status 0x%02x", r.rssi, r.hci_status);
  } else {
    r.status = BTM_ERR_PROCESSING;
  }
  p_cb(&r);
}

tBTM_STATUS BTM_ReadLinkQuality(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *d = &btm_cb.devcb;
  if (d->p_lnk_qual_cmpl_cb)
    return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  return btm_acl_start_read(&d->lnk_quality_timer, BTM_ACL_TMR_LNK_QUAL, &d->p_lnk_qual_cmpl_cb,
                            p_cb, btsnd_hcic_get_link_quality(p->hci_handle));
}

void btm_read_link_quality_complete(UINT8 *p) {
  tBTM_CMPL_CB *p_cb =
      btm_acl_end_read(&btm_cb.devcb.lnk_quality_timer, &btm_cb.devcb.p_lnk_qual_cmpl_cb);
  if (p_cb == NULL)
    return;
  tBTM_LINK_QUALITY_RESULTS r;
  memset(&r, 0, sizeof(r));
  r.hci_status = p[0];
  if (p[0] == HCI_SUCCESS) {
    r.status = BTM_SUCCESS;
    btm_acl_handle_bda(p + 1, r.rem_bda);
    // Unlike the RSSI and the transmit power, link quality is unsigned and is taken as it is.
    r.link_quality = p[3];
  } else {
    r.status = BTM_ERR_PROCESSING;
  }
  p_cb(&r);
}

tBTM_STATUS BTM_ReadTxPower(BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *d = &btm_cb.devcb;
  if (d->p_tx_power_cmpl_cb)
    return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(remote_bda, transport);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  BOOLEAN sent;
  if (transport == BT_TRANSPORT_LE) {
    // The LE answer names no handle, so the address is kept for btm_read_tx_power_complete. The
    // busy test above protects it from being overwritten while a read is pending.
    memcpy(d->read_tx_pwr_addr, remote_bda, BD_ADDR_LEN);
    sent = btsnd_hcic_ble_read_adv_chnl_tx_power();
  } else {
    sent = btsnd_hcic_read_tx_power(p->hci_handle, 0 /* current level */);
  }
  return btm_acl_start_read(&d->tx_power_timer, BTM_ACL_TMR_TX_POWER, &d->p_tx_power_cmpl_cb, p_cb,
                            sent);
}

void btm_read_tx_power_complete(UINT8 *p, BOOLEAN is_ble) {
  tBTM_CMPL_CB *p_cb =
      btm_acl_end_read(&btm_cb.devcb.tx_power_timer, &btm_cb.devcb.p_tx_power_cmpl_cb);
  if (p_cb == NULL)
    return;
  tBTM_TX_POWER_RESULTS r;
  memset(&r, 0, sizeof(r));
  r.hci_status = p[0];
  if (p[0] == HCI_SUCCESS) {
    r.status = BTM_SUCCESS;
    // The layouts differ: the LE answer has the power directly after the status, while the classic
    // one has the two handle bytes in between, which puts the power at byte 3.
    if (is_ble) {
      r.tx_power = (INT8)p[1];
      memcpy(r.rem_bda, btm_cb.devcb.read_tx_pwr_addr, BD_ADDR_LEN);
    } else {
      btm_acl_handle_bda(p + 1, r.rem_bda);
      r.tx_power = (INT8)p[3];
    }
    BTM_TRACE_DEBUG("BTM TX power Complete: tx_power %d, hci status 0x%02x", r.tx_power,
                    r.hci_status);
  } else {
    r.status = BTM_ERR_PROCESSING;
  }
  p_cb(&r);
}

tBTM_STATUS BTM_SetQoS(BD_ADDR bd, FLOW_SPEC *p_flow, tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *d = &btm_cb.devcb;
  if (d->p_qossu_cmpl_cb)
    return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(bd, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  // QoS set-up is not a read but uses the same timer, busy test and callback slot;
  // btm_qos_setup_complete ends it.
  return btm_acl_start_read(
      &d->qossu_timer, BTM_ACL_TMR_QOSSU, &d->p_qossu_cmpl_cb, p_cb,
      btsnd_hcic_qos_setup(p->hci_handle, p_flow->qos_flags, p_flow->service_type,
                           p_flow->token_rate, p_flow->peak_bandwidth, p_flow->latency,
                           p_flow->delay_variation));
}

void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow) {
  tBTM_CMPL_CB *p_cb = btm_acl_end_read(&btm_cb.devcb.qossu_timer, &btm_cb.devcb.p_qossu_cmpl_cb);
  if (p_cb == NULL)
    return;
  tBTM_QOS_SETUP_CMPL qossu;
  memset(&qossu, 0, sizeof(qossu));
  qossu.handle = handle;
  qossu.status = status;
  // With no flow given, the caller gets the status and a flow of zeros.
  if (p_flow != NULL) {
    qossu.flow.qos_flags = p_flow->qos_flags;
    qossu.flow.service_type = p_flow->service_type;
    qossu.flow.token_rate = p_flow->token_rate;
    qossu.flow.peak_bandwidth = p_flow->peak_bandwidth;
    qossu.flow.latency = p_flow->latency;
    qossu.flow.delay_variation = p_flow->delay_variation;
  }
  p_cb(&qossu);
}

/* A read of type 7 got no answer in 3 s: it ends as a failure with HCI status "unspecified",
 * so that the next read of its kind is served again. Every result record but the QoS one
 * begins with {status, HCI status}. */
void btm_acl_timeout(TIMER_LIST_ENT *p_tle) {
  // Maps a timer's param to the timer and callback fields of that read as member pointers, so one
  // loop serves them all. A new kind of read needs a row here, or its timeout would leave its
  // callback pending and later requests busy.
  static const struct {
    UINT32 param;
    TIMER_LIST_ENT tBTM_DEVCB::*tle;
    tBTM_CMPL_CB *tBTM_DEVCB::*cb;
  } reads[] = {
      {BTM_ACL_TMR_RLINKP, &tBTM_DEVCB::rlinkp_timer, &tBTM_DEVCB::p_rlinkp_cmpl_cb},
      {BTM_ACL_TMR_RSSI, &tBTM_DEVCB::rssi_timer, &tBTM_DEVCB::p_rssi_cmpl_cb},
      {BTM_ACL_TMR_LNK_QUAL, &tBTM_DEVCB::lnk_quality_timer, &tBTM_DEVCB::p_lnk_qual_cmpl_cb},
      {BTM_ACL_TMR_TX_POWER, &tBTM_DEVCB::tx_power_timer, &tBTM_DEVCB::p_tx_power_cmpl_cb},
      {BTM_ACL_TMR_INQ_TXPWR, &tBTM_DEVCB::txpwer_timer, &tBTM_DEVCB::p_txpwer_cmpl_cb},
      {BTM_ACL_TMR_QOSSU, &tBTM_DEVCB::qossu_timer, &tBTM_DEVCB::p_qossu_cmpl_cb},
  };
  tBTM_DEVCB *d = &btm_cb.devcb;
  for (auto &r : reads) {
    if (p_tle->param != r.param)
      continue;
    tBTM_CMPL_CB *p_cb = btm_acl_end_read(&(d->*r.tle), &(d->*r.cb));
    if (p_cb == NULL)
      return;
    // The QoS result has a different layout from the others, so it gets its own record instead of
    // the shared union.
    if (r.param == BTM_ACL_TMR_QOSSU) {
      tBTM_QOS_SETUP_CMPL qossu;
      memset(&qossu, 0, sizeof(qossu));
      qossu.status = HCI_ERR_UNSPECIFIED;
      p_cb(&qossu);
      return;
    }
    // The callback casts its argument to its own result type, so the storage must be large enough
    // for the largest of them; all of it is zeroed to keep the fields beyond the two statuses
    // defined.
    union {
      tBTM_LNK_POLICY_RESULTS link_policy;
      tBTM_RSSI_RESULTS rssi;
      tBTM_LINK_QUALITY_RESULTS link_quality;
      tBTM_TX_POWER_RESULTS tx_power;
      tBTM_INQ_TXPWR_RESULTS inq_tx_power;
    } res;
    memset(&res, 0, sizeof(res));
    // Written through the RSSI member but valid for each type in the union, because they all start
    // with these two fields. A new result type must keep that order.
    res.rssi.status = BTM_ERR_PROCESSING;
    res.rssi.hci_status = HCI_ERR_UNSPECIFIED;
    p_cb(&res);
    return;
  }
}
