/* SCO and eSCO links: creating (at once, or after the ACL link leaves sniff or park or ends a
 * role switch), listening for and answering incoming links, changing and removing them, and
 * voice data over HCI when the audio is not routed to the controller's PCM interface. Runs in
 * the stack task. */
#include <string.h>

#include <array>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"

// The payload length goes out in a single byte of the SCO header, so this limit has to stay at 255
// or below. BTM_WriteScoData cuts longer packets to it.
#define BTM_SCO_DATA_SIZE_MAX 240
// Real reasons and statuses are one byte wide, so 0xFFFF in the 16-bit field cannot be mistaken
// for one of them.
#define BTM_SCO_DISC_REASON_NONE 0xFFFF
/* Local HCI versions from which the EDR exclusion bits are sent, and from which the
 * synchronous accept commands exist. */
#define BTM_SCO_HCI_VER_EDR 3
#define BTM_SCO_HCI_VER_ESCO 2

/* Coding formats of the enhanced parameters. */
#define ESCO_CODING_FORMAT_ULAW 0x00
#define ESCO_CODING_FORMAT_ALAW 0x01
#define ESCO_CODING_FORMAT_CVSD 0x02
#define ESCO_CODING_FORMAT_TRANSPNT 0x03
#define ESCO_CODING_FORMAT_LINEAR 0x04
#define ESCO_CODING_FORMAT_MSBC 0x05
#define ESCO_PCM_DATA_FORMAT_1_COMP 0x01
#define ESCO_PCM_DATA_FORMAT_2_COMP 0x02
#define ESCO_PCM_DATA_FORMAT_SIGN 0x03
#define ESCO_PCM_DATA_FORMAT_UNSIGN 0x04

/* Manufacturers whose controllers must not be given the enhanced synchronous commands. None
 * is known to need it. */
static constexpr std::array<UINT16, 0> btm_sco_enh_excluded_mfr{};

// Does no range check: callers must have compared the index with BTM_MAX_SCO_LINKS first.
static tSCO_CONN *sco_entry(UINT16 sco_inx) {
  return &btm_cb.sco_cb.sco_db[sco_inx];
}

// An entry without a known peer matches no address, whatever bytes its address field holds. The
// state is not looked at either, and a freed entry can keep its old address, so scans that need a
// live link must test the state as well.
static BOOLEAN sco_addr_is(const tSCO_CONN *p, const BD_ADDR bda) {
  return p->rem_bd_known && memcmp(p->esco.data.bd_addr, bda, BD_ADDR_LEN) == 0;
}

// Unsent voice packets belong to the entry once queued. They must be freed when the link ends, or
// the buffers leak and could go out on the next link that uses the slot.
static void sco_free_queue(tSCO_CONN *p) {
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p->xmit_data_q)) != NULL)
    GKI_freebuf(p_buf);
}

// Either callback may be null. Callers bring the entry to its new state before calling, so a
// callback that calls back into this module sees the result of the event and not the state before
// it.
static void sco_call(tBTM_SCO_CB *cb, UINT16 sco_inx) {
  if (cb != NULL)
    cb(sco_inx);
}

/* Packet types of an eSCO link or request: the basic types both sides allow, plus (HCI 3 and
 * later) the EDR exclusions of either side. */
static UINT16 btm_sco_esco_types(UINT16 wanted) {
  // The two halves of the mask have opposite senses. A set bit in 0x003F allows a type, so both
  // sides must have it and the values are ANDed; a set EDR bit forbids a type, so one side is
  // enough and they are ORed. With 0x003F wanted and 0x000F supported, the basic part becomes
  // 0x000F. Narrowing a value that was already narrowed gives the same value, so a request can be
  // sent again from a stored result.
  UINT16 supported = btm_cb.btm_sco_pkt_types_supported;
  UINT16 types = wanted & supported & 0x003F;
  if (btm_get_hci_version() >= BTM_SCO_HCI_VER_EDR)
    types |= (wanted | supported) & BTM_SCO_EXCEPTION_PKTS_MASK;
  return types;
}

/* Packet types of a SCO link in an answer. */
static UINT16 btm_sco_sco_types(UINT16 wanted) {
  // A SCO link carries no EDR packets, so every EDR exclusion bit is set here instead of being
  // merged from the two sides as for eSCO.
  UINT16 types = wanted & btm_cb.btm_sco_pkt_types_supported & BTM_SCO_LINK_ONLY_MASK;
  if (btm_get_hci_version() >= BTM_SCO_HCI_VER_EDR)
    types |= BTM_SCO_EXCEPTION_PKTS_MASK;
  return types;
}

/* The enhanced synchronous commands are used when the controller lists either of them and
 * its maker is not excluded. */
static BOOLEAN btm_sco_use_enhanced(void) {
  // Octet 29 of the supported commands holds Enhanced Setup in bit 3 and Enhanced Accept in bit 4.
  // The answer decides in three places whether the whole parameter record is sent or a voice
  // setting is derived from it.
  const UINT8 *cmds = btm_cb.devcb.supported_cmds;
  if (!BTM_FEAT(cmds, 29, 3) && !BTM_FEAT(cmds, 29, 4))
    return FALSE;
  for (UINT16 mfr : btm_sco_enh_excluded_mfr) {
    if (mfr == btm_cb.devcb.local_version.manufacturer)
      return FALSE;
  }
  return TRUE;
}

/* The 10-bit voice setting of the legacy commands, derived from the enhanced parameters. */
static UINT16 btm_sco_voice_settings_2_legacy(const tBTM_ENH_ESCO_PARAMS *p) {
  // Builds the word field by field: input coding in bits 8-9, input data format in bits 6-7,
  // sample size in bit 5, MSB position in bits 2-4 and air coding in bits 0-1. The defaults
  // (linear input, 2's complement, 16 bits, position 0, CVSD on air) give 0x040 + 0x020 = 0x060;
  // the same input with transparent air coding gives 0x063.
  UINT16 voice = 0;
  switch (p->input_cf.coding_format) {
    case ESCO_CODING_FORMAT_ULAW:
      voice |= 0x100;
      break;
    case ESCO_CODING_FORMAT_ALAW:
      voice |= 0x200;
      break;
  }
  // 1's complement is the zero value of this field. 2's complement has no case of its own and is
  // covered by the default branch, as is any format not listed.
  switch (p->input_pcm_data_format) {
    case ESCO_PCM_DATA_FORMAT_1_COMP:
      break;
    case ESCO_PCM_DATA_FORMAT_SIGN:
      voice |= 0x080;
      break;
    case ESCO_PCM_DATA_FORMAT_UNSIGN:
      voice |= 0x0C0;
      break;
    default:
      voice |= 0x040;
      break;
  }
  if (p->input_coded_data_size == 16)
    voice |= 0x020;
  // The mask keeps the position within its three bits; a larger value would spill into the sample
  // size bit.
  voice |= (p->input_pcm_payload_msb_position & 7) << 2;
  // CVSD is the zero value of the air coding and needs no case. mSBC shares the transparent value
  // because the legacy setting has no code for it: the controller passes the coded frames through
  // untouched.
  switch (p->tx_cf.coding_format) {
    case ESCO_CODING_FORMAT_ULAW:
      voice |= 1;
      break;
    case ESCO_CODING_FORMAT_ALAW:
      voice |= 2;
      break;
    case ESCO_CODING_FORMAT_TRANSPNT:
    case ESCO_CODING_FORMAT_MSBC:
      voice |= 3;
      break;
  }
  BTM_TRACE_DEBUG("btm_sco_voice_settings_2_legacy: voice setting for legacy 0x%03x", voice);
  return voice;
}

/* Sends the connect request of a link on an ACL link. */
static tBTM_STATUS btm_send_connect_request(UINT16 acl_handle, tBTM_ENH_ESCO_PARAMS *p_setup) {
  // Without eSCO the old Add SCO Connection command is used, whose packet type field has HV1, HV2
  // and HV3 in bits 5 to 7 where the stack keeps them in bits 0 to 2. A request for all three,
  // 0x0007, becomes 0x00E0. Latency, bandwidth and coding are not sent on this path.
  if (!btm_cb.sco_cb.esco_supported) {
    return btsnd_hcic_add_SCO_conn(acl_handle, (UINT16)((p_setup->packet_types & 7) << 5))
               ? BTM_CMD_STARTED
               : BTM_NO_RESOURCES;
  }
  // The wish is kept because packet_types is overwritten below for the command. It is put back
  // after an enhanced command and after a failed send; after a successful legacy command the
  // narrowed types stay in the record.
  UINT16 saved = p_setup->packet_types;
  UINT16 types = btm_sco_esco_types(saved);
  UINT8 xx = btm_handle_to_acl_index(acl_handle);
  // Byte 5 of the peer's first feature page tells whether it can do eSCO at 2 Mbps (0x20) and at 3
  // Mbps (0x40). A missing feature sets the matching exclusion bits, so the controller does not
  // propose packets the peer cannot receive. If the handle belongs to no known ACL link, nothing
  // is added.
  if (xx < MAX_L2CAP_LINKS) {
    UINT8 f = btm_cb.acl_db[xx].peer_lmp_features[0][5];
    BTM_TRACE_DEBUG("remote_features[p0][%d]: 0x%02x", 5, f);
    if (!(f & 0x20)) {
      BTM_TRACE_WARNING("BTM Remote does not support 2-EDR eSCO");
      types |= BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_2_EV5;
    }
    if (!(f & 0x40)) {
      BTM_TRACE_WARNING("BTM Remote does not support 3-EDR eSCO");
      types |= BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_3_EV5;
    }
  }
  // The enhanced command takes its packet types from the record, so the narrowed value must be
  // stored there before sending.
  p_setup->packet_types = types;
  BOOLEAN sent;
  if (btm_sco_use_enhanced()) {
    // The audio route is read at send time, so a path configured after the entry was created still
    // applies to a request that was deferred. Both directions take the same path.
    p_setup->input_data_path = p_setup->output_data_path = btm_cb.sco_cb.sco_route;
    BTM_TRACE_API(
        "btm_send_connect_request:  txbw 0x%x, rxbw 0x%x, lat 0x%x, retrans 0x%02x, pkt 0x%04x, "
        "path %u",
        p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, p_setup->retrans_effort, types,
        p_setup->input_data_path);
    sent = btsnd_hcic_enh_set_syn_conn(acl_handle, p_setup);
    p_setup->packet_types = saved;
  } else {
    UINT16 voice = btm_sco_voice_settings_2_legacy(p_setup);
    BTM_TRACE_API(
        "btm_send_connect_request:  txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, "
        "pkt 0x%04x",
        p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, voice, p_setup->retrans_effort,
        types);
    sent = btsnd_hcic_setup_esco_conn(acl_handle, p_setup->tx_bw, p_setup->rx_bw,
                                      p_setup->max_latency, voice, p_setup->retrans_effort, types);
  }
  if (!sent) {
    p_setup->packet_types = saved;
    BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

/* Answers an incoming request: a non-zero status rejects it. The entry (when there is one)
 * is in state 2. */
static void btm_esco_conn_rsp(UINT16 sco_inx, UINT8 hci_status, const BD_ADDR bda,
                              tBTM_ENH_ESCO_PARAMS *p_parms) {
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  tSCO_CONN *p = sco_inx < BTM_MAX_SCO_LINKS ? sco_entry(sco_inx) : NULL;
  BD_ADDR addr;
  memcpy(addr, bda, BD_ADDR_LEN);
  // On a rejection an entry waiting for the answer goes back to listening and can take the peer's
  // next request; an entry in another state is released. The reject command has to match the
  // controller: the synchronous form with eSCO, the older form without.
  if (hci_status != HCI_SUCCESS) {
    if (p != NULL)
      p->state = (p->state == SCO_ST_W4_CONN_RSP) ? SCO_ST_LISTENING : SCO_ST_UNUSED;
    if (p_sco->esco_supported)
      btsnd_hcic_reject_esco_conn(addr, hci_status);
    else
      btsnd_hcic_reject_conn(addr, hci_status);
    return;
  }
  if (p == NULL)
    return;
  // The state changes before the command goes, so the completion event finds the entry as
  // connecting. It also closes the entry to a second BTM_EScoConnRsp, which acts only while the
  // answer is awaited.
  p->state = SCO_ST_CONNECTING;
  // The older accept command carries a role and no link parameters, so p_parms has no effect on
  // such a controller.
  if (btm_get_hci_version() < BTM_SCO_HCI_VER_ESCO) {
    btsnd_hcic_accept_conn(addr, HCI_ROLE_MASTER);
    return;
  }
  tBTM_ENH_ESCO_PARAMS *p_setup = &p->esco.setup;
  *p_setup = p_parms != NULL ? *p_parms : p_sco->def_esco_parms;
  // The record copied just above replaces what BTM_CreateSco stored: the application's parameters,
  // or the current defaults when it gave none. Its packet types are then narrowed by the kind of
  // link the peer asked for, as noted in link_type by btm_sco_conn_req.
  UINT16 saved = p_setup->packet_types;
  UINT16 types = p->esco.data.link_type == BTM_LINK_TYPE_ESCO ? btm_sco_esco_types(saved)
                                                              : btm_sco_sco_types(saved);
  p_setup->packet_types = types;
  BOOLEAN sent;
  if (btm_sco_use_enhanced()) {
    p_setup->input_data_path = p_setup->output_data_path = p_sco->sco_route;
    BTM_TRACE_DEBUG(
        "btm_esco_conn_rsp:  txbw 0x%x, rxbw 0x%x, lat 0x%x, retrans 0x%02x, pkt 0x%04x, path %u",
        p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, p_setup->retrans_effort, types,
        p_setup->input_data_path);
    sent = btsnd_hcic_enh_acc_syn_conn(addr, p_setup);
    p_setup->packet_types = saved;
  } else {
    BTM_TRACE_DEBUG(
        "btm_esco_conn_rsp:  txbw 0x%x, rxbw 0x%x, lat 0x%x, retrans 0x%02x, pkt 0x%04x",
        p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, p_setup->retrans_effort, types);
    sent = btsnd_hcic_accept_esco_conn(addr, p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency,
                                       btm_sco_voice_settings_2_legacy(p_setup),
                                       p_setup->retrans_effort, types);
  }
  if (!sent) {
    p_setup->packet_types = saved;
    BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
  }
}

/* ---- Start-up ---- */
static void btm_sco_set_def_parms(tBTM_ENH_ESCO_PARAMS *d) {
  // The figures describe one narrow-band voice stream seen from two sides. On air CVSD takes 8000
  // bytes per second, which is 64 kbit/s; on the host side 16-bit linear samples at 8000 per
  // second take 8000 x 2 = 16000 bytes per second. A change of sample size or rate must change the
  // bandwidth with it. The maximum latency of 0x000C is 12 ms.
  memset(d, 0, sizeof(*d));
  d->tx_bw = d->rx_bw = 8000;
  d->tx_cf.coding_format = d->rx_cf.coding_format = ESCO_CODING_FORMAT_CVSD;
  d->tx_codec_frame_size = d->rx_codec_frame_size = 60;
  d->input_bandwidth = d->output_bandwidth = 16000;
  d->input_cf.coding_format = d->output_cf.coding_format = ESCO_CODING_FORMAT_LINEAR;
  d->input_coded_data_size = d->output_coded_data_size = 16;
  d->input_pcm_data_format = d->output_pcm_data_format = ESCO_PCM_DATA_FORMAT_2_COMP;
  d->input_data_path = d->output_data_path = 1;
  d->max_latency = 0x000C;
  d->packet_types = 0x03BF;
  d->retrans_effort = 2;
}

// Run from btm_init at stack start. It drops entries, queues and callbacks without freeing or
// calling anything, so it must not run while links are up.
void btm_sco_init(void) {
  tSCO_CB *p = &btm_cb.sco_cb;
  memset(p, 0, sizeof(*p));
  // Zero is a valid connection handle, so the cleared entries need an explicit invalid value.
  // BTM_RemoveSco relies on it to tell an entry without a link from one that needs a Disconnect.
  for (int i = 0; i < BTM_MAX_SCO_LINKS; i++)
    p->sco_db[i].hci_handle = BTM_INVALID_HCI_HANDLE;
  btm_sco_set_def_parms(&p->def_esco_parms);
  p->sco_disc_reason = BTM_SCO_DISC_REASON_NONE;
  p->sco_route = 1;
}

/* ---- Creating and removing ---- */
tBTM_STATUS BTM_CreateSco(BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                          tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb) {
  // Reserves an entry and takes it as far as it can go now. A caller who originates needs an ACL
  // link to the peer; a listener does not. BTM_CMD_STARTED is returned for a sent request, a
  // deferred one and a listening entry alike, and the outcome arrives later through p_conn_cb or
  // p_disc_cb.
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  // The index is made invalid before the first check, so the caller holds no stale index after an
  // error return.
  if (p_sco_inx != NULL)
    *p_sco_inx = BTM_INVALID_SCO_INDEX;
  UINT16 acl_handle = BTM_INVALID_HCI_HANDLE;
  if (is_orig) {
    if (remote_bda == NULL)
      return BTM_UNKNOWN_ADDR;
    acl_handle = BTM_GetHCIConnHandle(remote_bda, BT_TRANSPORT_BR_EDR);
    if (acl_handle == BTM_INVALID_HCI_HANDLE)
      return BTM_UNKNOWN_ADDR;
  }
  // Only one entry per peer may be listening, connecting or waiting for unpark, since incoming
  // events are matched by address and would go to the first of two. Likewise just one listener
  // without a peer address is allowed.
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    const tSCO_CONN *p = sco_entry(i);
    if (remote_bda == NULL) {
      if (p->state == SCO_ST_LISTENING && !p->rem_bd_known)
        return BTM_BUSY;
    } else if ((p->state == SCO_ST_LISTENING || p->state == SCO_ST_CONNECTING ||
                p->state == SCO_ST_PEND_UNPARK) &&
               sco_addr_is(p, remote_bda)) {
      return BTM_BUSY;
    }
  }
  UINT16 xx = 0;
  while (xx < BTM_MAX_SCO_LINKS && sco_entry(xx)->state != SCO_ST_UNUSED)
    xx++;
  if (xx == BTM_MAX_SCO_LINKS)
    return BTM_NO_RESOURCES;
  tSCO_CONN *p = sco_entry(xx);

  // Also drops the event callback of the slot's last user. A new one has to be registered with
  // BTM_RegForEScoEvts after this call, once the index is known.
  memset(&p->esco, 0, sizeof(p->esco));
  if (remote_bda != NULL) {
    UINT8 mode;
    if (is_orig && BTM_ReadPowerMode(remote_bda, &mode) == BTM_SUCCESS &&
        (mode == 2 /* sniff */ || mode == 3 /* park */)) {
      /* The link must be active first: the request goes out after the Mode Change. An
       * all-zero mode record asks for the active mode. */
      tBTM_PM_PWR_MD active_mode;
      memset(&active_mode, 0, sizeof(active_mode));
      // The unregistered id makes this a one-shot request: it leaves the wishes of the registered
      // power users in place. It may be stored behind another mode command, which is fine because
      // the entry waits for the link's mode event and not for this call.
      active_mode.mode = BTM_PM_MD_ACTIVE;
      BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bda, &active_mode);
      p->state = SCO_ST_PEND_UNPARK;
    }
    memcpy(p->esco.data.bd_addr, remote_bda, BD_ADDR_LEN);
    p->rem_bd_known = TRUE;
  } else {
    p->rem_bd_known = FALSE;
  }
  // The defaults are copied, so a later BTM_SetEScoMode does not alter this entry. The caller's
  // packet types then replace the default ones, already narrowed to what the device supports.
  p->esco.setup = p_sco->def_esco_parms;
  p->esco.setup.packet_types = btm_sco_esco_types(pkt_types);
  p->p_conn_cb = p_conn_cb;
  p->p_disc_cb = p_disc_cb;
  p->hci_handle = BTM_INVALID_HCI_HANDLE;
  p->is_orig = is_orig;

  // An entry already waiting for unpark is not tested for a role switch. If the switch is still
  // pending when its request goes out, the controller's error brings the entry to the role change
  // wait through btm_sco_connected.
  if (is_orig && p->state != SCO_ST_PEND_UNPARK) {
    UINT8 acl_inx = btm_handle_to_acl_index(acl_handle);
    if (acl_inx < MAX_L2CAP_LINKS &&
        btm_cb.acl_db[acl_inx].switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
      BTM_TRACE_API("Role Change is in progress for ACL handle 0x%04x", acl_handle);
      p->state = SCO_ST_PEND_ROLECHANGE;
    }
  }
  if (p->state != SCO_ST_PEND_UNPARK && p->state != SCO_ST_PEND_ROLECHANGE) {
    if (is_orig) {
      BTM_TRACE_API("BTM_CreateSco -> (e)SCO Link for ACL handle 0x%04x", acl_handle);
      // If the command could not be sent no event will follow, so the slot is given back here;
      // otherwise it would stay taken and answer BTM_BUSY to the next attempt.
      if (btm_send_connect_request(acl_handle, &p->esco.setup) != BTM_CMD_STARTED) {
        p->state = SCO_ST_UNUSED;
        p->rem_bd_known = FALSE;
        return BTM_NO_RESOURCES;
      }
      p->state = SCO_ST_CONNECTING;
    } else {
      p->state = SCO_ST_LISTENING;
    }
  }
  if (p_sco_inx != NULL)
    *p_sco_inx = xx;
  return BTM_CMD_STARTED;
}

// Leaves the peer address and the transmit queue alone. The caller deals with those where the link
// had been up, as btm_sco_removed does.
static void sco_free_entry(tSCO_CONN *p) {
  p->esco.p_esco_cback = NULL;
  p->state = SCO_ST_UNUSED;
  p->hci_handle = BTM_INVALID_HCI_HANDLE;
}

// Ends a link or gives up an attempt. BTM_SUCCESS means the entry is free now and no callback
// follows; BTM_CMD_STARTED means a Disconnect was sent and the entry stays until btm_sco_removed
// reports the end through p_disc_cb.
tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco_entry(sco_inx)->state == SCO_ST_UNUSED)
    return BTM_UNKNOWN_ADDR;
  tSCO_CONN *p = sco_entry(sco_inx);
  // Without a handle there is nothing to disconnect. If a connect request is already with the
  // controller, its later success finds no entry and btm_sco_connected disconnects that link.
  if (p->hci_handle == BTM_INVALID_HCI_HANDLE || p->state == SCO_ST_PEND_UNPARK) {
    sco_free_entry(p);
    return BTM_SUCCESS;
  }
  if (!btsnd_hcic_disconnect(p->hci_handle, HCI_ERR_PEER_USER))
    return BTM_NO_RESOURCES;
  p->state = SCO_ST_DISCONNECTING;
  return BTM_CMD_STARTED;
}

void btm_remove_sco_links(BD_ADDR bda) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    // Freed entries can still match by address; BTM_RemoveSco turns those away by their state.
    if (sco_addr_is(sco_entry(i), bda))
      BTM_RemoveSco(i);
  }
}

/* ---- Deferred connect requests ---- */
static void btm_sco_send_pending(UINT16 state, UINT16 hci_handle, UINT8 hci_status) {
  // Entries store the peer's address and not the ACL handle, so the handle is looked up again for
  // each one. An entry whose request cannot be sent keeps its waiting state and is tried again at
  // the next such event. hci_status is only traced: the request is sent whether or not the mode
  // change succeeded.
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    tSCO_CONN *p = sco_entry(i);
    if (p->state != state ||
        BTM_GetHCIConnHandle(p->esco.data.bd_addr, BT_TRANSPORT_BR_EDR) != hci_handle)
      continue;
    if (state == SCO_ST_PEND_UNPARK)
      BTM_TRACE_API(
          "btm_sco_chk_pend_unpark -> (e)SCO Link for ACL handle 0x%04x, hci_status 0x%02x",
          hci_handle, hci_status);
    else
      BTM_TRACE_API("btm_sco_chk_pend_rolechange -> (e)SCO Link for ACL handle 0x%04x", hci_handle);
    if (btm_send_connect_request(hci_handle, &p->esco.setup) == BTM_CMD_STARTED)
      p->state = SCO_ST_CONNECTING;
  }
}

void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
  btm_sco_send_pending(SCO_ST_PEND_UNPARK, hci_handle, hci_status);
}

void btm_sco_chk_pend_rolechange(UINT16 hci_handle) {
  btm_sco_send_pending(SCO_ST_PEND_ROLECHANGE, hci_handle, 0);
}

/* The ACL layer's report of a finished role switch on the link to bda. */
void btm_sco_chk_role_switch(UINT8 hci_status, BD_ADDR bda, UINT8 new_role) {
  if (bda == NULL)
    return;
  // The result and the new role play no part: once the switch is over, successful or not, the
  // waiting request can go. If the ACL link has meanwhile ended there is no handle and nothing is
  // sent.
  UINT16 handle = BTM_GetHCIConnHandle(bda, BT_TRANSPORT_BR_EDR);
  if (handle != BTM_INVALID_HCI_HANDLE)
    btm_sco_chk_pend_rolechange(handle);
}

/* ---- Incoming links ---- */
void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type) {
  // Finds the entry that takes the peer's request and either asks the application or answers at
  // once. An entry that is connecting also matches: both sides asked at the same time, and the
  // local attempt is turned into an answer to the peer's request.
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    tSCO_CONN *p = sco_entry(i);
    if ((p->state != SCO_ST_LISTENING && p->state != SCO_ST_CONNECTING) || !sco_addr_is(p, bda))
      continue;
    p->esco.data.link_type = link_type;
    p->state = SCO_ST_W4_CONN_RSP;
    memcpy(p->esco.data.bd_addr, bda, BD_ADDR_LEN);
    // With a callback the answer is left to the application, which must call BTM_EScoConnRsp with
    // the index from the event. Until it does, the entry stays waiting for the answer.
    if (p->esco.p_esco_cback != NULL) {
      tBTM_ESCO_EVT_DATA evt;
      // Cleared first so that dev_class reads as zeros when the caller has none to give.
      memset(&evt, 0, sizeof(evt));
      evt.conn_evt.sco_inx = i;
      memcpy(evt.conn_evt.bd_addr, bda, BD_ADDR_LEN);
      if (dev_class != NULL)
        memcpy(evt.conn_evt.dev_class, dev_class, DEV_CLASS_LEN);
      evt.conn_evt.link_type = link_type;
      p->esco.p_esco_cback(BTM_ESCO_CONN_REQ_EVT, &evt);
    } else {
      /* Nobody answers for the application: accept with the defaults when they allow the
       * kind of link asked for. */
      UINT16 types = p_sco->def_esco_parms.packet_types;
      BOOLEAN ok = TRUE;
      if (link_type == BTM_LINK_TYPE_ESCO)
        ok = (types & 0x03F8) != BTM_SCO_EXCEPTION_PKTS_MASK;
      else if (link_type == BTM_LINK_TYPE_SCO)
        ok = (types & BTM_SCO_LINK_ONLY_MASK) != 0;
      btm_esco_conn_rsp(i, ok ? HCI_SUCCESS : HCI_ERR_HOST_REJECT_RESOURCES, bda, NULL);
    }
    return;
  }
  BTM_TRACE_WARNING("btm_sco_conn_req: No one wants this SCO connection; rejecting it");
  // The peer's request must be answered even when no entry wants it, or it would stay open until
  // the controller times it out.
  BOOLEAN sent = p_sco->esco_supported
                     ? btsnd_hcic_reject_esco_conn(bda, HCI_ERR_HOST_REJECT_RESOURCES)
                     : btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_RESOURCES);
  if (!sent)
    BTM_TRACE_ERROR("Could not reject (e)SCO conn: No Buffer!!!");
}

void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, tBTM_ENH_ESCO_PARAMS *p_parms) {
  // The state test lets one answer through per request; late or repeated calls are ignored. A null
  // p_parms accepts with the defaults.
  if (sco_inx < BTM_MAX_SCO_LINKS && sco_entry(sco_inx)->state == SCO_ST_W4_CONN_RSP)
    btm_esco_conn_rsp(sco_inx, hci_status, sco_entry(sco_inx)->esco.data.bd_addr, p_parms);
}

/* ---- Link events ---- */
void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle,
                       tBTM_ESCO_DATA *p_esco_data) {
  // Takes the completion of a voice link set-up, good or failed, to the entry it belongs to. The
  // two checks on the handle come before the search because they can end the matter or turn a
  // success into a failure, and the rest of the method works with the resulting status.
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  /* The controller reporting again a voice link that is up, same peer on the same handle: it is
   * that link, which stays as it is (a waiting entry of the peer keeps waiting for its own). */
  if (hci_status == HCI_SUCCESS && bda != NULL) {
    UINT16 inx = btm_find_scb_by_handle(hci_handle);
    if (inx < BTM_MAX_SCO_LINKS && sco_addr_is(sco_entry(inx), bda)) {
      BTM_TRACE_WARNING("Synchronous link on handle 0x%04x reported again: ignored", hci_handle);
      return;
    }
  }
  /* A voice link on a handle an ACL or another voice link holds cannot be told apart from
   * that link (its end would end the other): it is taken as failed and the handle is
   * disconnected, which ends the holder. */
  if (hci_status == HCI_SUCCESS && l2c_link_end_held_handle(hci_handle, bda, L2C_VOICE_LINK)) {
    BTM_TRACE_WARNING("Synchronous link on handle 0x%04x held by another link: failed", hci_handle);
    hci_status = HCI_ERR_UNSPECIFIED;
  }
  // Recorded for success too, where it is 0, so BTM_ReadScoDiscReason returns the last connect or
  // disconnect result, whichever came later.
  p_sco->sco_disc_reason = hci_status;
  /* A failed set-up command names the ACL link it was sent on: the entry is that link's peer's,
   * never another peer's whose set-up is under way. */
  if (bda == NULL) {
    UINT8 acl_inx = btm_handle_to_acl_index(hci_handle);
    if (acl_inx < MAX_L2CAP_LINKS)
      bda = btm_cb.acl_db[acl_inx].remote_addr;
  }
  // The first entry in a state that can await a completion wins. If the address is still unknown,
  // an entry with a known peer is enough.
  UINT16 xx = 0;
  for (; xx < BTM_MAX_SCO_LINKS; xx++) {
    const tSCO_CONN *p = sco_entry(xx);
    if ((p->state == SCO_ST_LISTENING || p->state == SCO_ST_W4_CONN_RSP ||
         p->state == SCO_ST_CONNECTING) &&
        p->rem_bd_known && (bda == NULL || sco_addr_is(p, bda)))
      break;
  }
  if (xx == BTM_MAX_SCO_LINKS) {
    /* A link no entry takes (its set-up was given up while the controller connected it): it is
     * ended, or it would stay up with nobody to end it. */
    if (hci_status == HCI_SUCCESS)
      btsnd_hcic_disconnect(hci_handle, HCI_ERR_PEER_USER);
    return;
  }
  tSCO_CONN *p = sco_entry(xx);
  if (hci_status != HCI_SUCCESS) {
    // Failure by case. An originator refused because of a role switch waits and sends again from
    // the stored setup; on other errors except a collision it is released and told. An incoming
    // link that was already accepted is released and told as well, while one not yet accepted
    // returns to listening without a callback.
    if (p->is_orig) {
      if (hci_status == HCI_ERR_ROLE_SWITCH_PENDING) {
        BTM_TRACE_API("Role Change pending for HCI handle 0x%04x", hci_handle);
        p->state = SCO_ST_PEND_ROLECHANGE;
      } else if (hci_status != HCI_ERR_LMP_ERR_TRANS_COLLISION) {
        /* A collision leaves the entry waiting for the peer's own request. */
        p->state = SCO_ST_UNUSED;
        sco_call(p->p_disc_cb, xx);
      }
    } else if (p->state == SCO_ST_CONNECTING) {
      p->state = SCO_ST_UNUSED;
      sco_call(p->p_disc_cb, xx);
    } else {
      p->state = SCO_ST_LISTENING;
    }
    return;
  }
  // Noted before the state is overwritten, since the packet type change below depends on it. State
  // and handle must both be set before that change: BTM_ChangeEScoLinkParms refuses an entry that
  // is not connected and sends on the stored handle.
  BOOLEAN was_listening = p->state == SCO_ST_LISTENING;
  p->state = SCO_ST_CONNECTED;
  p->hci_handle = hci_handle;
  if (!p_sco->esco_supported) {
    p->esco.data.link_type = BTM_LINK_TYPE_SCO;
    if (was_listening) {
      tBTM_CHG_ESCO_PARAMS parms = {p->esco.setup.max_latency, p->esco.setup.packet_types,
                                    p->esco.setup.retrans_effort};
      BTM_ChangeEScoLinkParms(xx, &parms);
    }
  } else if (p_esco_data != NULL) {
    // The whole record is replaced, peer address and link type included, so the caller must have
    // filled in both. Later lookups by address and the choice between SCO and eSCO commands rest
    // on them.
    p->esco.data = *p_esco_data;
  }
  sco_call(p->p_conn_cb, xx);
}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  BTM_TRACE_EVENT("btm_esco_proc_conn_chg -> handle 0x%04x, status 0x%02x", handle, status);
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    tSCO_CONN *p = sco_entry(i);
    if (p->state != SCO_ST_CONNECTED || p->hci_handle != handle || p->esco.p_esco_cback == NULL)
      continue;
    /* A failed change (a failing command status) reports zeros: the link keeps its facts. */
    if (status == HCI_SUCCESS) {
      p->esco.data.rx_pkt_len = rx_pkt_len;
      p->esco.data.tx_pkt_len = tx_pkt_len;
      p->esco.data.tx_interval = tx_interval;
      p->esco.data.retrans_window = retrans_window;
    }
    // The event is sent for a failed change too and then carries the reported values, not the kept
    // ones. The callback must check hci_status before it uses the lengths and intervals.
    tBTM_ESCO_EVT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    evt.chg_evt.sco_inx = i;
    evt.chg_evt.rx_pkt_len = rx_pkt_len;
    evt.chg_evt.tx_pkt_len = tx_pkt_len;
    memcpy(evt.chg_evt.bd_addr, p->esco.data.bd_addr, BD_ADDR_LEN);
    evt.chg_evt.hci_status = status;
    evt.chg_evt.tx_interval = tx_interval;
    evt.chg_evt.retrans_window = retrans_window;
    p->esco.p_esco_cback(BTM_ESCO_CHG_EVT, &evt);
    return;
  }
}

// Called with the handle of an ended link. The return value tells whether a voice entry held that
// handle; the reason is recorded in either case.
BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  btm_cb.sco_cb.sco_disc_reason = reason;
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    tSCO_CONN *p = sco_entry(i);
    // Relies on the numeric order of the states: those below SCO_ST_W4_CONN_RSP have no link to
    // lose. A new state has to be placed with this and the other range tests in mind.
    if (p->state < SCO_ST_W4_CONN_RSP || p->hci_handle != hci_handle)
      continue;
    // The queue is emptied and the entry released before p_disc_cb runs, so the callback can
    // create a new link in the same slot without its packets or handle being wiped afterwards.
    sco_free_queue(p);
    sco_free_entry(p);
    p->rem_bd_known = FALSE;
    btm_link_handle_ended(hci_handle, NULL);
    sco_call(p->p_disc_cb, i);
    return TRUE;
  }
  return FALSE;
}

// A null address ends the entries of every peer. Listening and waiting entries are dropped along
// with live links, and each one's p_disc_cb is called. No Disconnect is sent, as the ACL link
// underneath is already gone.
void btm_sco_acl_removed(BD_ADDR bda) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    tSCO_CONN *p = sco_entry(i);
    if (p->state == SCO_ST_UNUSED || (bda != NULL && !sco_addr_is(p, bda)))
      continue;
    sco_free_queue(p);
    p->esco.p_esco_cback = NULL;
    /* The voice link ends with its ACL link. */
    if (p->state >= SCO_ST_CONNECTED && p->hci_handle != BTM_INVALID_HCI_HANDLE)
      btm_link_handle_ended(p->hci_handle, NULL);
    p->state = SCO_ST_UNUSED;
    sco_call(p->p_disc_cb, i);
  }
}

/* ---- Parameters ---- */
tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK *p_esco_cback) {
  // Without eSCO there are no such events, so the callback is cleared and the caller is told the
  // mode is unsupported. Otherwise the entry must be in use; a null callback ends the
  // registration, and incoming requests are then answered with the defaults.
  if (!btm_cb.sco_cb.esco_supported) {
    if (sco_inx < BTM_MAX_SCO_LINKS)
      sco_entry(sco_inx)->esco.p_esco_cback = NULL;
    return BTM_MODE_UNSUPPORTED;
  }
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco_entry(sco_inx)->state == SCO_ST_UNUSED)
    return BTM_ILLEGAL_VALUE;
  sco_entry(sco_inx)->esco.p_esco_cback = p_esco_cback;
  return BTM_SUCCESS;
}

// Sets the defaults for entries created later and for answers without parameters. Null leaves them
// unchanged. On a controller without eSCO the caller's values are ignored and plain SCO defaults
// are set: SCO packet types and no retransmission.
tBTM_STATUS BTM_SetEScoMode(tBTM_ENH_ESCO_PARAMS *p_parms) {
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  tBTM_ENH_ESCO_PARAMS *d = &p_sco->def_esco_parms;
  if (p_sco->esco_supported) {
    if (p_parms != NULL)
      *d = *p_parms;
  } else {
    btm_sco_set_def_parms(d);
    d->packet_types = BTM_SCO_LINK_ONLY_MASK;
    d->retrans_effort = 0;
    BTM_TRACE_WARNING("BTM_SetEScoMode -> mode SCO (eSCO not supported)");
  }
  BTM_TRACE_API(
      "BTM_SetEScoMode: txbw 0x%08x, rxbw 0x%08x, max_lat 0x%04x, pkt 0x%04x, rtx effort 0x%02x",
      d->tx_bw, d->rx_bw, d->max_latency, d->packet_types, d->retrans_effort);
  return BTM_SUCCESS;
}

void btm_read_def_esco_mode(tBTM_ENH_ESCO_PARAMS *p_parms) {
  *p_parms = btm_cb.sco_cb.def_esco_parms;
}

tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS *p_parms) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco_entry(sco_inx)->state != SCO_ST_CONNECTED)
    return BTM_WRONG_MODE;
  tSCO_CONN *p = sco_entry(sco_inx);
  tBTM_ENH_ESCO_PARAMS *p_setup = &p->esco.setup;
  // A SCO link changes only its packet types, with the same shift into the HCI layout as in Add
  // SCO: HV3 alone, 0x0004, becomes 0x0080. The test covers SCO links on a controller that
  // supports eSCO, where link_type decides.
  if (!btm_cb.sco_cb.esco_supported || p->esco.data.link_type != BTM_LINK_TYPE_ESCO) {
    UINT16 types =
        p_parms->packet_types & btm_cb.btm_sco_pkt_types_supported & BTM_SCO_LINK_ONLY_MASK;
    p_setup->packet_types = types;
    BTM_TRACE_API("BTM_ChangeEScoLinkParms -> SCO Link for handle 0x%04x, pkt 0x%04x",
                  p->hci_handle, types);
    if (!btsnd_hcic_change_conn_type(p->hci_handle, (UINT16)((types & 7) << 5)))
      return BTM_NO_RESOURCES;
    return BTM_CMD_STARTED;
  }
  UINT16 saved = p_setup->packet_types;
  UINT16 types = btm_sco_esco_types(p_parms->packet_types);
  p_setup->packet_types = types;
  BOOLEAN sent;
  if (btm_sco_use_enhanced()) {
    // The set-up command given the handle of an existing voice link, instead of an ACL handle,
    // modifies that link. The result comes later and is handled by btm_esco_proc_conn_chg.
    sent = btsnd_hcic_enh_set_syn_conn(p->hci_handle, p_setup);
    p_setup->packet_types = saved;
  } else {
    sent = btsnd_hcic_setup_esco_conn(
        p->hci_handle, p_setup->tx_bw, p_setup->rx_bw, p_parms->max_latency,
        btm_sco_voice_settings_2_legacy(p_setup), p_parms->retrans_effort, types);
  }
  if (!sent) {
    p_setup->packet_types = saved;
    BTM_TRACE_ERROR("BTM_ChangeEScoLinkParms: Could not accept SCO conn: No Buffer!!!");
    return BTM_NO_RESOURCES;
  }
  BTM_TRACE_API("BTM_ChangeEScoLinkParms -> eSCO Link for handle 0x%04x", p->hci_handle);
  BTM_TRACE_API("     txbw 0x%x, rxbw 0x%x, lat 0x%x, retrans 0x%02x, pkt 0x%04x", p_setup->tx_bw,
                p_setup->rx_bw, p_parms->max_latency, p_parms->retrans_effort, types);
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types) {
  if (sco_inx >= BTM_MAX_SCO_LINKS)
    return BTM_UNKNOWN_ADDR;
  // Changes the packet types alone: the stored latency and retransmission effort are passed along
  // so the link keeps them. The state is checked in the call below.
  const tBTM_ENH_ESCO_PARAMS *s = &sco_entry(sco_inx)->esco.setup;
  tBTM_CHG_ESCO_PARAMS parms = {s->max_latency, pkt_types, s->retrans_effort};
  return BTM_ChangeEScoLinkParms(sco_inx, &parms);
}

/* ---- Queries ---- */
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx) {
  // Returns 0 for a link that is not up. The value comes from the set-up record, which may hold
  // the narrowed types or the original wish depending on the command used, so it is not what the
  // peers agreed on.
  if (sco_inx < BTM_MAX_SCO_LINKS && sco_entry(sco_inx)->state == SCO_ST_CONNECTED)
    return sco_entry(sco_inx)->esco.setup.packet_types;
  return 0;
}

UINT16 BTM_ReadDeviceScoPacketTypes(void) {
  return btm_cb.btm_sco_pkt_types_supported;
}

UINT16 BTM_ReadScoDiscReason(void) {
  // Reading clears the value: a second read without a new event in between returns
  // BTM_SCO_DISC_REASON_NONE. There is one value for all links, so a later event overwrites an
  // unread one.
  UINT16 reason = btm_cb.sco_cb.sco_disc_reason;
  btm_cb.sco_cb.sco_disc_reason = BTM_SCO_DISC_REASON_NONE;
  return reason;
}

UINT16 BTM_ReadScoHandle(UINT16 sco_inx) {
  if (sco_inx < BTM_MAX_SCO_LINKS && sco_entry(sco_inx)->state == SCO_ST_CONNECTED)
    return sco_entry(sco_inx)->hci_handle;
  return BTM_INVALID_HCI_HANDLE;
}

UINT8 *BTM_ReadScoBdAddr(UINT16 sco_inx) {
  // The result points into the entry itself. Copy the address if it has to outlive the link, since
  // the next user of the slot overwrites it.
  if (sco_inx < BTM_MAX_SCO_LINKS && sco_entry(sco_inx)->rem_bd_known)
    return sco_entry(sco_inx)->esco.data.bd_addr;
  return NULL;
}

tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA *p_parms) {
  BTM_TRACE_API("BTM_ReadEScoLinkParms -> sco_inx 0x%04x", sco_inx);
  if (sco_inx < BTM_MAX_SCO_LINKS && sco_entry(sco_inx)->state >= SCO_ST_CONNECTED) {
    *p_parms = sco_entry(sco_inx)->esco.data;
    return BTM_SUCCESS;
  }
  // A special index for callers that want whichever link is up: the lowest entry from the
  // connected state upward is used. On failure the output is cleared, so it never holds leftovers.
  if (sco_inx == BTM_FIRST_ACTIVE_SCO_INDEX) {
    for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
      if (sco_entry(i)->state >= SCO_ST_CONNECTED) {
        BTM_TRACE_API("BTM_ReadEScoLinkParms the first active SCO index is %d", i);
        *p_parms = sco_entry(i)->esco.data;
        return BTM_SUCCESS;
      }
    }
  }
  BTM_TRACE_API("BTM_ReadEScoLinkParms cannot find the SCO index!");
  memset(p_parms, 0, sizeof(*p_parms));
  return BTM_WRONG_MODE;
}

UINT8 BTM_GetNumScoLinks(void) {
  UINT8 n = 0;
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    UINT16 st = sco_entry(i)->state;
    // Counts by numeric range, so links still being set up or taken down are included along with
    // connected ones. Listening entries are not.
    if (st >= SCO_ST_W4_CONN_RSP && st <= SCO_ST_PEND_UNPARK)
      n++;
  }
  return n;
}

// BTM_MAX_SCO_LINKS means not found, and callers must test for it before indexing. Only connected
// entries count: once a Disconnect has been sent the handle no longer matches here, and voice data
// still arriving for it is dropped.
UINT16 btm_find_scb_by_handle(UINT16 handle) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    if (sco_entry(i)->state == SCO_ST_CONNECTED && sco_entry(i)->hci_handle == handle)
      return i;
  }
  return BTM_MAX_SCO_LINKS;
}

BOOLEAN btm_is_sco_active(UINT16 handle) {
  return btm_find_scb_by_handle(handle) < BTM_MAX_SCO_LINKS;
}

/* Whether a voice link on `handle` is going down: its Disconnect has gone. */
BOOLEAN btm_is_sco_disconnecting(UINT16 handle) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    if (sco_entry(i)->state == SCO_ST_DISCONNECTING && sco_entry(i)->hci_handle == handle)
      return TRUE;
  }
  return FALSE;
}

BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    const tSCO_CONN *p = sco_entry(i);
    // Stricter than btm_sco_is_active, which also accepts links that are still being answered,
    // connected or taken down. Use this one to ask whether voice can flow now.
    if (p->state == SCO_ST_CONNECTED && sco_addr_is(p, remote_bda))
      return TRUE;
  }
  return FALSE;
}

BOOLEAN btm_sco_is_active(BD_ADDR bda) {
  for (UINT16 i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    const tSCO_CONN *p = sco_entry(i);
    if (p->state >= SCO_ST_W4_CONN_RSP && sco_addr_is(p, bda))
      return TRUE;
  }
  return FALSE;
}

/* ---- Voice data over HCI ---- */
void btm_sco_flush_sco_data(UINT16 sco_inx) {
  if (sco_inx < BTM_MAX_SCO_LINKS)
    sco_free_queue(sco_entry(sco_inx));
}

// Hands over everything queued, in order, with no count of packets the controller can take.
// Ownership of each buffer passes on with it.
void btm_sco_check_send_pkts(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS)
    return;
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&sco_entry(sco_inx)->xmit_data_q)) != NULL)
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_SCO);
}

// Takes over p_buf in every case: it is queued or freed, so the caller must not touch it after the
// call, whatever the status. Writing needs a connected entry and a data callback in place.
tBTM_STATUS BTM_WriteScoData(UINT16 sco_inx, BT_HDR *p_buf) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || btm_cb.sco_cb.p_data_cb == NULL ||
      sco_entry(sco_inx)->state != SCO_ST_CONNECTED) {
    GKI_freebuf(p_buf);
    BTM_TRACE_WARNING("BTM_WriteScoData, invalid sco index: %d", sco_inx);
    return BTM_UNKNOWN_ADDR;
  }
  // The SCO header is written in front of the data inside the same buffer, so the caller must
  // leave that room in offset.
  if (p_buf->offset < HCI_SCO_PREAMBLE_SIZE) {
    BTM_TRACE_ERROR("BTM SCO - cannot send buffer, offset: %d", p_buf->offset);
    GKI_freebuf(p_buf);
    return BTM_ILLEGAL_VALUE;
  }
  tSCO_CONN *p = sco_entry(sco_inx);
  tBTM_STATUS status = BTM_SUCCESS;
  // A packet that is too long is cut and still sent; BTM_SCO_BAD_LENGTH tells the caller that its
  // tail was lost. With len 300, 240 bytes of voice go out.
  if (p_buf->len > BTM_SCO_DATA_SIZE_MAX) {
    p_buf->len = BTM_SCO_DATA_SIZE_MAX;
    status = BTM_SCO_BAD_LENGTH;
  }
  p_buf->offset -= HCI_SCO_PREAMBLE_SIZE;
  UINT8 *q = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16_TO_STREAM(q, p->hci_handle);
  // The length byte counts the voice data alone, so it must be written before the header size is
  // added to len.
  UINT8_TO_STREAM(q, p_buf->len);
  p_buf->len += HCI_SCO_PREAMBLE_SIZE;
  GKI_enqueue(&p->xmit_data_q, p_buf);
  btm_sco_check_send_pkts(sco_inx);
  return status;
}

void btm_route_sco_data(BT_HDR *p_msg) {
  // A packet shorter than its header has no readable handle and is dropped.
  if (p_msg->len < HCI_SCO_PREAMBLE_SIZE) {
    GKI_freebuf(p_msg);
    return;
  }
  const UINT8 *q = (const UINT8 *)(p_msg + 1) + p_msg->offset;
  // The first two bytes hold the handle in the low 12 bits and the packet status in bits 12-13.
  // Bytes 0x01 0x11 make 0x1101: status 1 on handle 0x101. The handle must be masked before the
  // search, or a packet with a non-zero status would match no link.
  UINT16 handle = (UINT16)(q[0] | (q[1] << 8));
  UINT8 status = (UINT8)((handle >> 12) & 3);
  handle &= 0x0FFF;
  UINT16 xx = btm_find_scb_by_handle(handle);
  tBTM_SCO_DATA_CB *cb = btm_cb.sco_cb.p_data_cb;
  // The callback receives the buffer with the header still in place and becomes its owner; it is
  // freed here only when nobody takes it.
  if (xx < BTM_MAX_SCO_LINKS && cb != NULL)
    cb(xx, p_msg, status);
  else
    GKI_freebuf(p_msg);
}

/* ---- Audio path and codec (served by the vendor hook) ---- */
tBTM_STATUS BTM_ConfigScoPath(UINT8 path, tBTM_SCO_DATA_CB *p_sco_data_cb,
                              tBTM_SCO_PCM_PARAM *p_pcm_param, BOOLEAN err_data_rpt) {
  // With a hook in place the new route is stored only if the hook succeeded or started a command,
  // so a refused change leaves the old one. Without a hook the route is simply stored. It takes
  // effect in the next enhanced connect or accept command; links already up are not moved.
  tBTM_STATUS status = BTM_SUCCESS;
  if (btu_cb.p_vs_evt_hdlr != NULL) {
    tBTU_SCO_PATH evt = {p_sco_data_cb, p_pcm_param, path, err_data_rpt};
    status = (tBTM_STATUS)btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_SCO_PATH_EVT, &evt);
    if (status > BTM_CMD_STARTED)
      return status;
  }
  btm_cb.sco_cb.sco_route = path;
  return status;
}

tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec_type, UINT8 role, UINT8 sample_rate, UINT8 clock_rate) {
  // The hook does the whole job, so without one the call is an error, unlike BTM_ConfigScoPath,
  // which still has a route to store.
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return BTM_ILLEGAL_VALUE;
  tBTU_PCM_PARAM evt = {codec_type, role, sample_rate, clock_rate};
  return (tBTM_STATUS)btu_cb.p_vs_evt_hdlr(BTU_VS_CFG_CODEC_EVT, &evt);
}

tBTM_STATUS BTM_SetWBSCodec(UINT16 codec_type) {
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return BTM_NO_RESOURCES;
  return (tBTM_STATUS)btu_cb.p_vs_evt_hdlr(BTU_VS_SET_WBS_CODEC_EVT, &codec_type);
}

#define HCI_VSC_SET_WBS_CODEC_MODIFIED 0xFD02
#define BTM_SCO_CODEC_MSBC 2

tBTM_STATUS BTM_SetWBSCodec_Modified(UINT16 codec_type, UINT16 handle) {
  // The length differs by codec. For mSBC five bytes go out: 1, then codec and handle with the low
  // byte first, so codec 2 on handle 0x0006 gives 01 02 00 06 00. For another codec a single 0
  // byte is sent and the handle is not used.
  UINT8 param[5] = {0x00};
  UINT8 len = 1;
  if (codec_type == BTM_SCO_CODEC_MSBC) {
    UINT8 *q = param;
    UINT8_TO_STREAM(q, 0x01);
    UINT16_TO_STREAM(q, codec_type);
    UINT16_TO_STREAM(q, handle);
    len = 5;
  }
  BTM_VendorSpecificCommand(HCI_VSC_SET_WBS_CODEC_MODIFIED, len, param, NULL);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetSCOTimeSlot(UINT8 slot) {
  return BTM_SUCCESS;
}
