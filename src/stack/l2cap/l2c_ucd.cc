/* Connectionless data on CID 2 of BR/EDR links: registration of PSMs for it, discovery of the
 * peer's support and MTU, sending and receiving packets prefixed with their PSM, each one
 * passing its own security check before it goes out or is delivered. All connectionless traffic
 * of a link shares one channel block owned by an internal registration of PSM 0. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

// PSM of the internal registration. l2c_ucd_connect and l2c_ucd_check_rx_pkts make no channel
// while it is absent, so its presence doubles as the switch for connectionless traffic.
#define L2C_UCD_RCB_ID 0x0000
// These values are bits combined in ucd.state. W4_DATA marks a registered client and stays set
// during discovery; the other two mark questions still open. A client waiting for both answers
// holds 0x07, and the reception answer takes it to 0x05. Zero means that the registration takes no
// part in connectionless data.
#define L2C_UCD_STATE_UNUSED 0x00
#define L2C_UCD_STATE_W4_DATA 0x01
#define L2C_UCD_STATE_W4_RECEPTION 0x02
#define L2C_UCD_STATE_W4_MTU 0x04
#define L2CAP_UCD_INFO_TYPE_RECEPTION 0x01
#define L2CAP_UCD_INFO_TYPE_MTU 0x02
// Bit tested in the peer's extended features. The masked value itself goes to the discovery
// callback, so a client sees 0x200 for a supporting peer, not 1, and 0 for one without support.
#define L2CAP_EXTFEA_UCD_RECEPTION 0x00000200
#define L2CAP_UCD_IDLE_TIMEOUT 20000
#define L2CAP_UCD_CH_PRIORITY L2CAP_CHNL_PRIORITY_MEDIUM
#define L2CAP_UCD_OVERHEAD 2
// Bits of info_rx_bits in the link block telling which answers have arrived. They must be tested
// before peer_ext_fea or ucd_mtu is believed, since a zero there can also mean that the peer has
// not answered yet.
#define L2CAP_INFO_RX_MTU_BIT 0x02
#define L2CAP_INFO_RX_FEA_BIT 0x04
#define BTM_SEC_PROTO_UCD_ORIG 3
#define BTM_SEC_PROTO_UCD_TERM 2
/* Received packets waiting for their security check on a channel without a quota of its own. */
#define L2CAP_UCD_RX_PENDING_MAX 8

// Hands one answer to each registration that waits for it, not just to the one whose PSM started
// the discovery. The internal PSM-0 registration also has this function as its callback, but it is
// created with state UNUSED, so no bit matches and the function does not call itself.
static void l2c_ucd_discover_cback(BD_ADDR rem_bda, UINT8 info_type, UINT32 data) {
  for (int i = 0; i < MAX_L2CAP_CLIENTS; i++) {
    tL2C_RCB *p_rcb = &l2cb.rcb_pool[i];
    if (!p_rcb->in_use)
      continue;
    UINT8 bit = info_type == L2CAP_UCD_INFO_TYPE_RECEPTION ? L2C_UCD_STATE_W4_RECEPTION
                : info_type == L2CAP_UCD_INFO_TYPE_MTU     ? L2C_UCD_STATE_W4_MTU
                                                           : 0;
    if (bit == 0 || !(p_rcb->ucd.state & bit))
      continue;
    // Cleared before the callback runs, so a client that starts a new discovery from inside it
    // does not lose the freshly set bit.
    p_rcb->ucd.state &= (UINT8)~bit;
    if (p_rcb->ucd.cb_info.pL2CA_UCD_Discover_Cb != NULL)
      (*p_rcb->ucd.cb_info.pL2CA_UCD_Discover_Cb)(rem_bda, info_type, data);
  }
}

// Final step for a received packet, reached through the PSM-0 registration after the security
// check. It strips the PSM, finds the client and gives it the buffer, which the client then owns;
// on the failure paths the buffer is freed here.
static void l2c_ucd_data_ind_cback(BD_ADDR rem_bda, BT_HDR *p_buf) {
  // Without this test a one-byte packet would make the subtraction below wrap: 1 - 2 stored in 16
  // bits is 65535.
  if (p_buf->len < L2CAP_UCD_OVERHEAD) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 psm;
  STREAM_TO_UINT16(psm, p);
  // Moves the start of the data past the PSM without copying. A packet with offset 8 and len 12
  // reaches the client with offset 10 and len 10.
  p_buf->offset = (UINT16)(p_buf->offset + L2CAP_UCD_OVERHEAD);
  p_buf->len = (UINT16)(p_buf->len - L2CAP_UCD_OVERHEAD);
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  // The W4_DATA test also stops a packet that names PSM 0. The lookup then finds the internal
  // registration, whose data callback is this very function; its UNUSED state gets the packet
  // freed instead of starting an endless recursion.
  if (p_rcb == NULL || !(p_rcb->ucd.state & L2C_UCD_STATE_W4_DATA) ||
      p_rcb->ucd.cb_info.pL2CA_UCD_Data_Cb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for l2c_ucd_data_ind_cback, PSM: 0x%04x", psm);
    GKI_freebuf(p_buf);
    return;
  }
  (*p_rcb->ucd.cb_info.pL2CA_UCD_Data_Cb)(rem_bda, p_buf);
}

// Tells the registered clients that the shared channel became congested or free again, as they all
// send through it. The state test skips the internal registration, which has this function as its
// own callback and would otherwise recurse. The callback is optional, hence the NULL test.
static void l2c_ucd_congestion_status_cback(BD_ADDR rem_bda, BOOLEAN is_congested) {
  for (int i = 0; i < MAX_L2CAP_CLIENTS; i++) {
    tL2C_RCB *p_rcb = &l2cb.rcb_pool[i];
    if (p_rcb->in_use && p_rcb->ucd.state != L2C_UCD_STATE_UNUSED &&
        p_rcb->ucd.cb_info.pL2CA_UCD_Congestion_Status_Cb != NULL)
      (*p_rcb->ucd.cb_info.pL2CA_UCD_Congestion_Status_Cb)(rem_bda, is_congested);
  }
}

/* The connection-oriented callbacks of the PSM-0 registration: nothing to do. */
static void l2c_ucd_connect_cfm_cback(UINT16 lcid, UINT16 result) {}
static void l2c_ucd_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {}
static void l2c_ucd_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {}
static void l2c_ucd_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {}

// Returns the link's connectionless channel or NULL. Callers look here before allocating, which
// keeps it to one such channel per link.
static tL2C_CCB *l2c_ucd_find_ccb(tL2C_LCB *p_lcb) {
  for (tL2C_CCB *p = p_lcb->ccb_queue.p_first_ccb; p != NULL; p = p->p_next_ccb)
    if (p->local_cid == L2CAP_CONNECTIONLESS_CID)
      return p;
  return NULL;
}

// Makes the connectionless channel of a link. chnl_state is left to the caller, who knows whether
// the link is already up. Idle timeout and priority start from the defaults, so values set through
// the API last only as long as the channel.
static tL2C_CCB *l2c_ucd_alloc_ccb(tL2C_LCB *p_lcb, tL2C_RCB *p_rcb) {
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == NULL)
    return NULL;
  // l2c_ucd_find_ccb recognises the channel by this CID alone; until it is set, the block cannot
  // be found again.
  p_ccb->local_cid = L2CAP_CONNECTIONLESS_CID;
  p_ccb->remote_cid = L2CAP_CONNECTIONLESS_CID;
  p_ccb->fixed_chnl_idle_tout = L2CAP_UCD_IDLE_TIMEOUT;
  l2cu_change_pri_ccb(p_ccb, L2CAP_UCD_CH_PRIORITY);
  p_ccb->p_rcb = p_rcb;
  return p_ccb;
}

// Frees the packets still waiting for a check in both directions. The queues belong to the link
// block, not to the channel, so code giving up the channel early calls this as well as
// l2cu_release_ccb.
void l2c_ucd_delete_sec_pending_q(tL2C_LCB *p_lcb) {
  while (!GKI_IS_QUEUE_EMPTY(&p_lcb->ucd_out_sec_pending_q))
    GKI_freebuf(GKI_dequeue(&p_lcb->ucd_out_sec_pending_q));
  while (!GKI_IS_QUEUE_EMPTY(&p_lcb->ucd_in_sec_pending_q))
    GKI_freebuf(GKI_dequeue(&p_lcb->ucd_in_sec_pending_q));
}

// Answers open discoveries from what the link already knows and requests what is missing. TRUE
// means either that an answer is still awaited or that the peer lacks support and p_ccb has been
// released, so a caller must not touch p_ccb after TRUE. It runs again on CEV_INFO_DONE, which
// moves a discovery of both items forward step by step.
BOOLEAN l2c_ucd_check_pending_info_req(tL2C_CCB *p_ccb) {
  if (p_ccb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - NULL p_ccb in l2c_ucd_check_pending_info_req");
    return FALSE;
  }
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  BOOLEAN pending = FALSE;
  for (int i = 0; i < MAX_L2CAP_CLIENTS; i++) {
    tL2C_RCB *p_rcb = &l2cb.rcb_pool[i];
    if (!p_rcb->in_use)
      continue;
    if (p_rcb->ucd.state & L2C_UCD_STATE_W4_RECEPTION) {
      if (p_lcb->info_rx_bits & L2CAP_INFO_RX_FEA_BIT) {
        UINT32 supported = p_lcb->peer_ext_fea & L2CAP_EXTFEA_UCD_RECEPTION;
        if (supported == 0) {
          L2CAP_TRACE_WARNING(
              "L2CAP - UCD is not supported by peer, l2c_ucd_check_pending_info_req");
          // A peer that cannot receive connectionless data makes the waiting packets pointless, so
          // they go together with the channel. The clients are told afterwards.
          l2c_ucd_delete_sec_pending_q(p_lcb);
          l2cu_release_ccb(p_ccb);
        }
        l2c_ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_RECEPTION, supported);
        // The channel no longer exists here, so the loop must not go on to the MTU question.
        if (supported == 0)
          return TRUE;
      } else {
        // A request goes out only while no other answer is awaited. If one is, pending still
        // becomes TRUE and the next CEV_INFO_DONE brings control back here to ask.
        if (!p_lcb->w4_info_rsp)
          l2cu_send_peer_info_req(p_lcb, L2CAP_EXTENDED_FEATURES_INFO_TYPE);
        pending = TRUE;
      }
    }
    if (p_rcb->ucd.state & L2C_UCD_STATE_W4_MTU) {
      if (p_lcb->info_rx_bits & L2CAP_INFO_RX_MTU_BIT) {
        l2c_ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_MTU, p_lcb->ucd_mtu);
      } else {
        if (!p_lcb->w4_info_rsp)
          l2cu_send_peer_info_req(p_lcb, L2CAP_CONNLESS_MTU_INFO_TYPE);
        pending = TRUE;
      }
    }
  }
  return pending;
}

/* Finds or makes the link and the connectionless channel to the peer. */
static BOOLEAN l2c_ucd_connect(BD_ADDR rem_bda) {
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("l2c_ucd_connect - BTU not ready");
    return FALSE;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    // No link yet: start one. The channel made below then stays CST_CLOSED and collects data until
    // CEV_LINK_UP arrives.
    p_lcb = l2cu_allocate_lcb(rem_bda, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL || !l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started l2c_ucd_connect");
      return FALSE;
    }
  } else if ((p_lcb->info_rx_bits & L2CAP_INFO_RX_FEA_BIT) &&
             !(p_lcb->peer_ext_fea & L2CAP_EXTFEA_UCD_RECEPTION)) {
    L2CAP_TRACE_WARNING("L2CAP - UCD is not supported by peer, l2c_ucd_connect");
    return FALSE;
  }
  if (l2c_ucd_find_ccb(p_lcb) != NULL)
    return TRUE;
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(L2C_UCD_RCB_ID);
  if (p_rcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no UCD registered, l2c_ucd_connect");
    return FALSE;
  }
  tL2C_CCB *p_ccb = l2c_ucd_alloc_ccb(p_lcb, p_rcb);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for l2c_ucd_connect");
    return FALSE;
  }
  // On a link that is already up no CEV_LINK_UP can be counted on to open the channel, so it
  // starts open at once.
  p_ccb->chnl_state = p_lcb->link_state == LST_CONNECTED ? CST_OPEN : CST_CLOSED;
  return TRUE;
}

// Adds connectionless data to a PSM that already has a registration; it does not create one for
// the client. Discovery and data callbacks are required, the congestion callback is not. The first
// successful call also creates the PSM-0 registration that owns the channels.
BOOLEAN L2CA_UcdRegister(UINT16 psm, tL2CAP_UCD_CB_INFO *p_cb_info) {
  if (p_cb_info == NULL || p_cb_info->pL2CA_UCD_Discover_Cb == NULL ||
      p_cb_info->pL2CA_UCD_Data_Cb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no callback registering PSM(0x%04x) on UCD", psm);
    return FALSE;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdRegister, PSM: 0x%04x", psm);
    return FALSE;
  }
  // Plain assignment, not OR: registering the same PSM again drops its open discoveries.
  p_rcb->ucd.state = L2C_UCD_STATE_W4_DATA;
  // Copies the structure, so the caller need not keep its own.
  p_rcb->ucd.cb_info = *p_cb_info;
  if (l2cu_find_rcb_by_psm(L2C_UCD_RCB_ID) == NULL) {
    tL2C_RCB *p_ucd = l2cu_allocate_rcb(L2C_UCD_RCB_ID);
    if (p_ucd == NULL) {
      L2CAP_TRACE_WARNING("L2CAP - no RCB available for L2CA_UcdRegister");
      return FALSE;
    }
    // Must stay UNUSED. The callbacks set below walk the registrations or look one up by PSM, and
    // this state keeps them from calling themselves; it also keeps this entry out of the count of
    // remaining clients in L2CA_UcdDeregister.
    p_ucd->ucd.state = L2C_UCD_STATE_UNUSED;
    memset(&p_ucd->api, 0, sizeof(p_ucd->api));
    p_ucd->api.pL2CA_ConnectCfm_Cb = l2c_ucd_connect_cfm_cback;
    p_ucd->api.pL2CA_ConfigInd_Cb = l2c_ucd_config_ind_cback;
    p_ucd->api.pL2CA_ConfigCfm_Cb = l2c_ucd_config_cfm_cback;
    p_ucd->api.pL2CA_DisconnectInd_Cb = l2c_ucd_disconnect_ind_cback;
    p_ucd->ucd.cb_info.pL2CA_UCD_Discover_Cb = l2c_ucd_discover_cback;
    p_ucd->ucd.cb_info.pL2CA_UCD_Data_Cb = l2c_ucd_data_ind_cback;
    p_ucd->ucd.cb_info.pL2CA_UCD_Congestion_Status_Cb = l2c_ucd_congestion_status_cback;
  }
  return TRUE;
}

// Ends connectionless use of the PSM but leaves its registration in place. When the last client
// goes, the PSM-0 registration and the connectionless channels of the links in use go too, along
// with their waiting packets.
BOOLEAN L2CA_UcdDeregister(UINT16 psm) {
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDeregister, PSM: 0x%04x", psm);
    return FALSE;
  }
  // Has to precede the scan, or this PSM would be found as a remaining client and nothing would be
  // torn down.
  p_rcb->ucd.state = L2C_UCD_STATE_UNUSED;
  for (int i = 0; i < MAX_L2CAP_CLIENTS; i++)
    if (l2cb.rcb_pool[i].in_use && l2cb.rcb_pool[i].ucd.state != L2C_UCD_STATE_UNUSED)
      return TRUE;
  tL2C_RCB *p_ucd = l2cu_find_rcb_by_psm(L2C_UCD_RCB_ID);
  if (p_ucd != NULL)
    l2cu_release_rcb(p_ucd);
  for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[i];
    if (!p_lcb->in_use)
      continue;
    tL2C_CCB *p_ccb = l2c_ucd_find_ccb(p_lcb);
    if (p_ccb != NULL) {
      l2c_ucd_delete_sec_pending_q(p_lcb);
      l2cu_release_ccb(p_ccb);
    }
  }
  return TRUE;
}

// Starts asking the peer about reception support, MTU or both; info_type is a mask, so 0x03 asks
// for both. TRUE means only that the discovery was accepted: the answers come through the
// discovery callback, possibly before this function returns if the link already knows them.
BOOLEAN L2CA_UcdDiscover(UINT16 psm, BD_ADDR rem_bda, UINT8 info_type) {
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL || p_rcb->ucd.state == L2C_UCD_STATE_UNUSED) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDiscover, PSM: 0x%04x", psm);
    return FALSE;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  tL2C_CCB *p_ccb = p_lcb != NULL ? l2c_ucd_find_ccb(p_lcb) : NULL;
  // Taken before l2c_ucd_connect can create a link. For a new link the questions wait for
  // CEV_LINK_UP.
  BOOLEAN existed = p_lcb != NULL;
  if (p_ccb == NULL) {
    if (!l2c_ucd_connect(rem_bda))
      return FALSE;
    p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
    p_ccb = l2c_ucd_find_ccb(p_lcb);
  }
  // Set after the connect step, so a failed connect leaves no open question behind.
  if (info_type & L2CAP_UCD_INFO_TYPE_RECEPTION)
    p_rcb->ucd.state |= L2C_UCD_STATE_W4_RECEPTION;
  if (info_type & L2CAP_UCD_INFO_TYPE_MTU)
    p_rcb->ucd.state |= L2C_UCD_STATE_W4_MTU;
  if (existed && p_lcb->link_state == LST_CONNECTED)
    l2c_ucd_check_pending_info_req(p_ccb);
  return TRUE;
}

// Sends one packet and takes over p_buf whatever the result, so the caller must not free or reuse
// it after a failure. L2CAP_DW_CONGESTED still means that the packet was accepted, but the next
// write will be refused until congestion ends. Success does not mean sent: the packet may yet fail
// its security check.
UINT16 L2CA_UcdDataWrite(UINT16 psm, BD_ADDR rem_bda, BT_HDR *p_buf, UINT16 flags) {
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL || p_rcb->ucd.state == L2C_UCD_STATE_UNUSED) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDataWrite, PSM: 0x%04x", psm);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  tL2C_CCB *p_ccb = p_lcb != NULL ? l2c_ucd_find_ccb(p_lcb) : NULL;
  if (p_ccb == NULL) {
    if (!l2c_ucd_connect(rem_bda) ||
        (p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR)) == NULL ||
        (p_ccb = l2c_ucd_find_ccb(p_lcb)) == NULL) {
      GKI_freebuf(p_buf);
      return L2CAP_DW_FAILED;
    }
  }
  if (p_lcb->link_state == LST_SUSPENDED) {
    L2CAP_TRACE_WARNING("L2CAP - Link is suspended, no UCD data allowed");
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  /* Room for the PSM and the L2CAP and HCI headers in front of the payload. */
  if (p_buf->offset < L2CAP_UCD_OVERHEAD + L2CAP_PKT_OVERHEAD + HCI_DATA_PREAMBLE_SIZE) {
    L2CAP_TRACE_WARNING("L2CAP - UCD buffer offset %u too small", p_buf->offset);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  // Grows the packet to the front to make room for the PSM. The offset test above keeps this
  // subtraction from wrapping.
  p_buf->offset = (UINT16)(p_buf->offset - L2CAP_UCD_OVERHEAD);
  p_buf->len = (UINT16)(p_buf->len + L2CAP_UCD_OVERHEAD);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16_TO_STREAM(p, psm);
  // The length compared includes the two PSM bytes. With a peer MTU of 672, a payload of 670 bytes
  // passes and one of 671 is refused. An MTU of zero sets no limit.
  if (p_lcb->ucd_mtu != 0 && p_lcb->ucd_mtu < p_buf->len) {
    L2CAP_TRACE_WARNING(
        "L2CAP - Handle: 0x%04x  UCD bigger than peer's UCD mtu size cannot be sent",
        p_lcb->handle);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR(
        "L2CAP - Handle: 0x%04x UCD cannot be sent, already congested count: %u  buff_quota: %u",
        p_lcb->handle, p_lcb->ucd_out_sec_pending_q.count + p_ccb->xmit_hold_q.count,
        p_ccb->buff_quota);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->layer_specific = flags;
  l2c_csm_execute(p_ccb, CEV_API_DATA, p_buf);
  // Handling the event can release the channel, so in_use is read before the congestion flag is
  // believed.
  return p_ccb->in_use && p_ccb->cong_sent ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

// Stores the value for the next start of the idle timer; a timer already running keeps its old
// length. It needs an existing channel.
BOOLEAN L2CA_UcdSetIdleTimeout(BD_ADDR rem_bda, UINT16 timeout) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  tL2C_CCB *p_ccb = p_lcb != NULL ? l2c_ucd_find_ccb(p_lcb) : NULL;
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no UCD channel");
    return FALSE;
  }
  p_ccb->fixed_chnl_idle_tout = timeout;
  return TRUE;
}

BOOLEAN L2CA_UCDSetTxPriority(BD_ADDR rem_bda, tL2CAP_CHNL_PRIORITY priority) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_UCDSetTxPriority");
    return FALSE;
  }
  tL2C_CCB *p_ccb = l2c_ucd_find_ccb(p_lcb);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_UCDSetTxPriority");
    return FALSE;
  }
  l2cu_change_pri_ccb(p_ccb, priority);
  return TRUE;
}

// Entry for received connectionless packets. FALSE means that no client is registered and p_msg
// still belongs to the caller; TRUE means that the packet was taken, even if it was freed for lack
// of a channel block.
BOOLEAN l2c_ucd_check_rx_pkts(tL2C_LCB *p_lcb, BT_HDR *p_msg) {
  tL2C_CCB *p_ccb = l2c_ucd_find_ccb(p_lcb);
  if (p_ccb == NULL) {
    tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(L2C_UCD_RCB_ID);
    if (p_rcb == NULL)
      return FALSE;
    p_ccb = l2c_ucd_alloc_ccb(p_lcb, p_rcb);
    if (p_ccb == NULL) {
      L2CAP_TRACE_WARNING("L2CAP - no CCB for UCD reception");
      GKI_freebuf(p_msg);
      return TRUE;
    }
    // A packet has just arrived over the link, so there is no link set-up to wait for.
    p_ccb->chnl_state = CST_OPEN;
  }
  l2c_csm_execute(p_ccb, CEV_PEER_DATA, p_msg);
  return TRUE;
}

/* ---------------------------------------------------------------- front-end state machine */

static void ucd_security_check(tL2C_CCB *p_ccb, BUFFER_Q *p_q, tL2C_CHNL_STATE state,
                               UINT8 conn_type) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(p_q);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 psm;
  STREAM_TO_UINT16(psm, p);
  // Set before the request, so that a result delivered from within the call already finds the
  // channel waiting for it.
  p_ccb->chnl_state = state;
  btm_sec_l2cap_access_req(p_ccb->p_lcb->remote_bd_addr, psm, p_ccb->p_lcb->handle, conn_type,
                           &l2c_link_sec_comp, p_ccb);
}

static void ucd_check_out(tL2C_CCB *p_ccb) {
  ucd_security_check(p_ccb, &p_ccb->p_lcb->ucd_out_sec_pending_q, CST_ORIG_W4_SEC_COMP,
                     BTM_SEC_PROTO_UCD_ORIG);
}

static void ucd_check_in(tL2C_CCB *p_ccb) {
  ucd_security_check(p_ccb, &p_ccb->p_lcb->ucd_in_sec_pending_q, CST_TERM_W4_SEC_COMP,
                     BTM_SEC_PROTO_UCD_TERM);
}

static void ucd_idle_timer(tL2C_CCB *p_ccb) {
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, p_ccb->fixed_chnl_idle_tout);
}

// Brings the channel back through CEV_TIMEOUT instead of checking the next packet directly, so a
// long queue does not nest one check inside the result of another.
static void ucd_next_at_once(tL2C_CCB *p_ccb) {
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, 0);
}

/* Received packets wait for their checks; the queue is bounded so that a peer cannot take the
 * whole ACL data pool, and a packet too short to name its PSM cannot be checked at all. */
static BOOLEAN ucd_queue_incoming(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  // With no quota the limit is 8: the packet arriving while eight wait is dropped.
  UINT16 limit = p_ccb->buff_quota != 0 ? p_ccb->buff_quota : L2CAP_UCD_RX_PENDING_MAX;
  if (p_buf->len < L2CAP_UCD_OVERHEAD || p_ccb->p_lcb->ucd_in_sec_pending_q.count >= limit) {
    L2CAP_TRACE_WARNING("L2CAP - UCD packet dropped, len: %u  pending: %u", p_buf->len,
                        p_ccb->p_lcb->ucd_in_sec_pending_q.count);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  GKI_enqueue(&p_ccb->p_lcb->ucd_in_sec_pending_q, p_buf);
  return TRUE;
}

// Waiting packets count towards congestion, so the check follows the enqueue. The queue has no
// limit of its own here; L2CA_UcdDataWrite refuses new packets once cong_sent is set.
static void ucd_queue_outgoing(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  GKI_enqueue(&p_ccb->p_lcb->ucd_out_sec_pending_q, p_buf);
  l2cu_check_channel_congestion(p_ccb);
}

/* The next step once a check ended: more of the same queue at once, else the idle timer. */
static void ucd_after_check(tL2C_CCB *p_ccb, BUFFER_Q *p_q) {
  if (!GKI_IS_QUEUE_EMPTY(p_q))
    ucd_next_at_once(p_ccb);
  else
    ucd_idle_timer(p_ccb);
}

/* Data while the channel cannot check it at once: it waits in its queue. */
static BOOLEAN ucd_queue_data(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  if (event == CEV_PEER_DATA)
    ucd_queue_incoming(p_ccb, (BT_HDR *)p_data);
  else if (event == CEV_API_DATA)
    ucd_queue_outgoing(p_ccb, (BT_HDR *)p_data);
  else
    return FALSE;
  return TRUE;
}

/* A packet that passed its check: an outgoing one goes to the channel's transmit queue, an
 * incoming one to the PSM-0 data handler. */
static void ucd_pass(tL2C_CCB *p_ccb, BT_HDR *p_buf, BOOLEAN outgoing) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (outgoing) {
    l2c_enqueue_peer_data(p_ccb, p_buf);
    l2c_link_check_send_pkts(p_lcb, NULL, NULL);
  } else if (p_ccb->p_rcb != NULL && p_ccb->p_rcb->ucd.cb_info.pL2CA_UCD_Data_Cb != NULL) {
    (*p_ccb->p_rcb->ucd.cb_info.pL2CA_UCD_Data_Cb)(p_lcb->remote_bd_addr, p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}

// Runs the connectionless channel: closed until the link and the discoveries are ready, open when
// idle, and waiting while one check is under way. One state serves both directions, so a single
// check runs at a time and later packets queue. TRUE tells the caller that the event was dealt
// with here. The channel may have been released on return.
BOOLEAN l2c_ucd_process_event(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  BUFFER_Q *p_out = &p_lcb->ucd_out_sec_pending_q;
  BUFFER_Q *p_in = &p_lcb->ucd_in_sec_pending_q;
  switch (p_ccb->chnl_state) {
    case CST_CLOSED:
      switch (event) {
        case CEV_LINK_UP:
        case CEV_INFO_DONE:
          // On TRUE the channel either stays closed until the next CEV_INFO_DONE or no longer
          // exists, so nothing more is done with it.
          if (l2c_ucd_check_pending_info_req(p_ccb))
            break;
          if (!GKI_IS_QUEUE_EMPTY(p_out))
            ucd_check_out(p_ccb);
          else
            p_ccb->chnl_state = CST_OPEN;
          break;
        default:
          return ucd_queue_data(p_ccb, event, p_data);
      }
      return TRUE;

    case CST_ORIG_W4_SEC_COMP:
    case CST_TERM_W4_SEC_COMP: {
      /* A check of the head of the outgoing (ORIG) or incoming (TERM) queue is under way. */
      BOOLEAN orig = p_ccb->chnl_state == CST_ORIG_W4_SEC_COMP;
      BUFFER_Q *p_q = orig ? p_out : p_in;
      switch (event) {
        case CEV_SEC_OK: {
          // Opened before the packet is passed on, so events raised by sending or delivering it do
          // not meet a state still waiting for a result.
          p_ccb->chnl_state = CST_OPEN;
          BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(p_q);
          // The queue may have been emptied while the check ran, in which case there is nothing to
          // pass.
          if (p_buf != NULL)
            ucd_pass(p_ccb, p_buf, orig);
          ucd_after_check(p_ccb, p_q);
          break;
        }
        case CEV_SEC_FAILED:
          p_ccb->chnl_state = CST_OPEN;
          // The result concerns only the head. Packets behind it may name another PSM and stay
          // queued for a check of their own.
          if (!GKI_IS_QUEUE_EMPTY(p_q))
            GKI_freebuf(GKI_dequeue(p_q));
          ucd_idle_timer(p_ccb);
          break;
        case CEV_SEC_RETRY:
          // The head was never dequeued, so a retry repeats the check for the same packet.
          if (GKI_IS_QUEUE_EMPTY(p_q))
            p_ccb->chnl_state = CST_OPEN;
          else if (orig)
            ucd_check_out(p_ccb);
          else
            ucd_check_in(p_ccb);
          break;
        case CEV_INFO_DONE:
          l2c_ucd_check_pending_info_req(p_ccb);
          break;
        default:
          return ucd_queue_data(p_ccb, event, p_data);
      }
      return TRUE;
    }

    case CST_OPEN:
      switch (event) {
        case CEV_INFO_DONE:
          l2c_ucd_check_pending_info_req(p_ccb);
          break;
        case CEV_PEER_DATA:
          btu_stop_timer(&p_ccb->timer_entry);
          if (ucd_queue_incoming(p_ccb, (BT_HDR *)p_data))
            ucd_check_in(p_ccb);
          else if (!GKI_IS_QUEUE_EMPTY(p_in))
            ucd_check_in(p_ccb);
          else
            ucd_idle_timer(p_ccb);
          break;
        case CEV_API_DATA:
          btu_stop_timer(&p_ccb->timer_entry);
          // Queued behind earlier packets, so the check that follows may concern an older one;
          // this keeps the sending order.
          ucd_queue_outgoing(p_ccb, (BT_HDR *)p_data);
          ucd_check_out(p_ccb);
          break;
        // Serves both timers: the zero one that continues a queue and the idle one. Received
        // packets go first, and only with both queues empty is the channel released.
        case CEV_TIMEOUT:
          if (!GKI_IS_QUEUE_EMPTY(p_in))
            ucd_check_in(p_ccb);
          else if (!GKI_IS_QUEUE_EMPTY(p_out))
            ucd_check_out(p_ccb);
          else
            l2cu_release_ccb(p_ccb);
          break;
        default:
          return FALSE;
      }
      return TRUE;

    default:
      return FALSE;
  }
}
