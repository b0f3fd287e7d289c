/* The server's audio sink module: AVRCP toward the sources through the remote-control
 * service. Its callback runs in the stack task: events of a device the audio source module
 * holds go to that module; the others are forwarded, with the bytes of their message, to the
 * server task, which keeps the device records: the acceptors, the connection (at once after
 * the client's open, else on the application timer, with two retries), the browsing channel,
 * the cover-art connection and events 747-757. */
#include <string.h>

#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/sys/zivo_task.h"

/* The client's peer features. */
#define ZIVO_AVK_FEAT_RCCT 0x01
#define ZIVO_AVK_FEAT_RCTG 0x02
// Two bits go in together here, so metadata, browsing and cover art on one peer make 0x0C | 0x10 |
// 0x20 = 0x3C on top of the role bits.
#define ZIVO_AVK_FEAT_META 0x0C
#define ZIVO_AVK_FEAT_BROWSE 0x10
#define ZIVO_AVK_FEAT_COVER_ART 0x20
/* Pass-through keys that tell the play state. */
#define ZIVO_AVK_OP_PLAY 0x44
#define ZIVO_AVK_OP_STOP 0x45
#define ZIVO_AVK_OP_PAUSE 0x46
/* Events 754 to 757. */
#define ZIVO_AVK_MSGID_REMOTE_REQ_EVT 754
#define ZIVO_AVK_MSGID_REMOTE_RSP_EVT 755
#define ZIVO_AVK_MSGID_VENDOR_CMD_EVT 756
#define ZIVO_AVK_MSGID_VENDOR_RSP_EVT 757
// Nine bytes lead the 100 of data, 9 + 100 = 109: handle, label, key and key state at 0 to 3, the
// AVRC header from 4, the data length at 8 and the data from 9.
#define ZIVO_AVK_REMOTE_REQ_LEN 109
#define ZIVO_AVK_REMOTE_REQ_DATA 100

// The members end at byte 510 (2 + 1 + 1 + 4 + 502). The 4-byte alignment of company_id rounds the
// record up to 512, so the last two bytes are padding, which a memset has to clear before the
// record goes to the client.
typedef struct {
  UINT16 len;
  UINT8 label;
  UINT8 code;
  UINT32 company_id;
  UINT8 data[502];
} tZIVO_AVK_VENDOR_CMD_MSG;
static_assert(sizeof(tZIVO_AVK_VENDOR_CMD_MSG) == 512, "client record layout");

/* The target's categories: browsing and cover art. */
#define ZIVO_AVK_TG_CAT_BROWSE 0x0040
#define ZIVO_AVK_TG_CAT_COVER_ART 0x0100

/* The events a device held by the audio source module hands over to it. */
static BOOLEAN zivo_sv_avk_rc_for_av(tBTA_RC_EVT event) {
  // Events off this list, such as enable, disable, the acceptor events and the command timeout, go
  // to the server task even when the device belongs to the audio source module.
  switch (event) {
    case BTA_RC_CONNECTED_EVT:
    case BTA_RC_DISCONNECTED_EVT:
    case BTA_RC_PASS_THRU_CMD_EVT:
    case BTA_RC_PASS_THRU_RSP_EVT:
    case BTA_RC_VENDOR_CMD_EVT:
    case BTA_RC_VENDOR_RSP_EVT:
    case BTA_RC_METADATA_CMD_EVT:
    case BTA_RC_METADATA_RSP_EVT:
    case BTA_RC_BROWSE_RSP_EVT:
    case BTA_RC_PEER_FEAT_EVT:
      return TRUE;
    default:
      return FALSE;
  }
}

/* The browsing packet a message event hands over is freed once the event is served. */
static void zivo_sv_rc_free_browse(tBTA_RC_EVT event, tBTA_RC *p_data) {
  // The opcode tells which member of the message is valid, so the packet pointer is read for
  // browsing messages only. The event is tested first because p_data has a metadata member in use
  // for message events alone.
  if ((event == BTA_RC_BROWSE_RSP_EVT || event == BTA_RC_BROWSE_CMD_EVT) && p_data != NULL &&
      p_data->metadata.p_msg != NULL && p_data->metadata.p_msg->hdr.opcode == AVRC_OP_BROWSE)
    utl_freebuf((void **)&p_data->metadata.p_msg->browse.p_browse_pkt);
}

// Ownership is settled first: a connect event is matched by the address it carries, the others on
// the list by handle. An event without data skips that test and goes to the server task with a
// cleared header and no bytes. On both ways the browsing packet is freed here, so neither receiver
// may keep a pointer to it.
void zivo_sv_rc_cback(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
  if (p_data != NULL && zivo_sv_avk_rc_for_av(event)) {
    BD_ADDR bda;
    memset(bda, 0, sizeof(bda));
    BOOLEAN av = FALSE;
    if (event == BTA_RC_CONNECTED_EVT) {
      bdcpy(bda, p_data->connected.bd_addr);
      av = zivo_sv_av_cb_is_connected_by_bda(bda);
    } else {
      av = zivo_sv_av_cb_is_connected_by_rc_handle(handle, bda);
    }
    if (av) {
      APPL_TRACE_DEBUG("forwarding to AV event handler");
      zivo_sv_av_rc_handle_event(event, handle, bda, p_data);
      zivo_sv_rc_free_browse(event, p_data);
      return;
    }
  }
  static tZIVO_SV_AVK_RC_FWD fwd; /* the stack task's only: large, kept off its stack */
  // Only the fixed part is cleared. The byte area keeps what an earlier event left there, which
  // does no harm because the forward at the end is sized as the header length plus len and so
  // stops before any stale byte.
  memset(&fwd, 0, ZIVO_SV_AVK_RC_FWD_HDR_LEN);
  fwd.handle = handle;
  const UINT8 *p_src = NULL;
  UINT16 len = 0;
  if (p_data != NULL) {
    fwd.data = *p_data;
    switch (event) {
      case BTA_RC_METADATA_CMD_EVT:
      case BTA_RC_METADATA_RSP_EVT:
      case BTA_RC_BROWSE_RSP_EVT:
        // Without a message the header stays zero from the memset, while the metadata bytes and
        // their length are still carried. The company id is taken only under the vendor opcode, as
        // other messages do not hold that member.
        if (p_data->metadata.p_msg != NULL) {
          fwd.hdr = p_data->metadata.p_msg->hdr;
          if (fwd.hdr.opcode == AVRC_OP_VENDOR)
            fwd.company_id = p_data->metadata.p_msg->vendor.company_id;
        }
        p_src = p_data->metadata.p_data;
        len = p_data->metadata.len;
        break;
      case BTA_RC_VENDOR_CMD_EVT:
      case BTA_RC_VENDOR_RSP_EVT:
        fwd.hdr = p_data->vendor.hdr;
        fwd.company_id = p_data->vendor.company_id;
        p_src = p_data->vendor.p_data;
        len = p_data->vendor.len;
        break;
      case BTA_RC_PASS_THRU_CMD_EVT:
        fwd.hdr = p_data->pass_thru_cmd.hdr;
        p_src = p_data->pass_thru_cmd.p_data;
        len = p_data->pass_thru_cmd.len;
        break;
      default:
        break;
    }
  }
  if (p_src == NULL)
    len = 0;
  /* A message beyond the room goes cut; its parse then fails as a short one would. */
  if (len > ZIVO_SV_AVK_RC_DATA_MAX)
    len = ZIVO_SV_AVK_RC_DATA_MAX;
  // This counts the bytes really carried, after the null test and the cut. The copy in fwd.data
  // keeps the length the stack gave, and zivo_sv_avk_rc_vendor compares the two to tell a cut
  // message from a whole one.
  fwd.len = len;
  if (len > 0)
    memcpy(fwd.bytes, p_src, len);
  // Freeing has to wait until the bytes are copied, since p_src may point into the browsing
  // packet.
  zivo_sv_rc_free_browse(event, p_data);
  /* The event's data pointers are not carried over. */
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, (UINT16)(ZIVO_SV_AVK_RC_EVT_BASE + event), &fwd,
                        (UINT16)(ZIVO_SV_AVK_RC_FWD_HDR_LEN + len));
}

static void zivo_sv_avk_rc_send_open(tZIVO_MSG_ID msg_id, UINT8 handle, UINT16 features,
                                     UINT16 version, UINT16 status, BD_ADDR bda) {
  tZIVO_AVK_RC_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.rc_handle = handle;
  msg.peer_features = features;
  msg.peer_version = version;
  msg.status = status;
  bdcpy(msg.bd_addr, bda);
  zivo_sv_avk_send_evt(msg_id, &msg, sizeof(msg));
}

// Brings the device record up to date first, then reports the outcome to the client, success or
// not, and asks for the peer's capabilities last, so that the client knows the handle before any
// answer can arrive.
static void zivo_sv_avk_rc_connected(UINT8 handle, tBTA_RC_CONNECTED *p_conn) {
  APPL_TRACE_DEBUG(
      "zivo_sv_rc_cback BTA_RC_CONNECTED_EVT, status %d, device "
      "%02X:%02X:%02X:%02X:%02X:%02X",
      p_conn->rc_status, p_conn->bd_addr[0], p_conn->bd_addr[1], p_conn->bd_addr[2],
      p_conn->bd_addr[3], p_conn->bd_addr[4], p_conn->bd_addr[5]);
  BOOLEAN ok = p_conn->rc_status == BTA_RC_SUCCESS;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(p_conn->bd_addr);
  if (p_dev != NULL) {
    p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BUSY;
    if (ok) {
      p_dev->rc_connect_retry_count = 0;
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_RC_OPEN;
    } else if ((p_dev->state_bitfield & ZIVO_SV_AVK_ST_SIG_OPEN) &&
               p_dev->rc_connect_retry_count < ZIVO_SV_AVK_RC_RETRIES) {
      // A retry needs the signalling channel still open and tries left. The count goes up before
      // the timer step: with two retries allowed, failures at counts 0 and 1 start the timer again
      // and the one at count 2 falls to the branch below. A success or a disconnect puts the count
      // back to 0.
      APPL_TRACE_DEBUG("BTA_RC_CONNECTED_EVT failed retry connection on timer, count %d",
                       p_dev->rc_connect_retry_count);
      p_dev->rc_connect_retry_count++;
      p_dev->bWaitingRC = TRUE;
      zivo_sv_avk_rc_step(p_dev, ZIVO_SV_AVK_RC_STEP_TIMER);
    } else {
      APPL_TRACE_DEBUG("BTA_RC_CONNECTED_EVT failed dev cb state %d, retry count%d",
                       p_dev->state_bitfield, p_dev->rc_connect_retry_count);
    }
  } else if (ok) {
    // A peer that connected without a record gets one now. When no record can be had, the open
    // event still goes to the client, but nothing is stored for the handle.
    p_dev = zivo_sv_avk_add_dev_cb(p_conn->bd_addr);
    if (p_dev != NULL) {
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_RC_OPEN;
      p_dev->rc_connect_retry_count = 0;
    }
  } else {
    APPL_TRACE_DEBUG("BTA_RC_CONNECTED_EVT failed No dev_cb");
  }
  UINT16 features = 0, version = 0;
  if (ok) {
    const tBTA_RC_PEER_FEAT *p_feat = &p_conn->peer_feat;
    features = (UINT16)(p_feat->roles & (BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET));
    version = p_feat->tg.version;
    // Metadata starts above version 0x0102 and browsing above 0x0103. A target at 0x0104 with
    // category 0x0040 adds 0x0C and 0x10, thus 0x1C; at 0x0103 the same category bit is ignored
    // and only 0x0C is added.
    if (p_feat->tg.version > 0x0102) {
      features |= ZIVO_AVK_FEAT_META;
      if (p_feat->tg.version != 0x0103 && (p_feat->tg.features & ZIVO_AVK_TG_CAT_BROWSE))
        features |= ZIVO_AVK_FEAT_BROWSE;
    }
    // The handle goes into the record before the cover-art and capability calls, which are given
    // nothing but this handle to name the device.
    if (p_dev != NULL)
      p_dev->rc_handle = handle;
    if (p_feat->tg.features & ZIVO_AVK_TG_CAT_COVER_ART) {
      features |= ZIVO_AVK_FEAT_COVER_ART;
      zivo_sv_avk_cac_auto_open(handle);
    }
  }
  // A failed attempt is reported with handle, features and version 0, next to the status of the
  // stack and the address, by which the client can tell whose attempt ended.
  zivo_sv_avk_rc_send_open(ZIVO_AVK_MSGID_RC_OPEN_EVT, ok ? handle : 0, features, version,
                           p_conn->rc_status, p_conn->bd_addr);
  if (ok && version > 0x0102)
    zivo_sv_avk_rc_get_caps(handle);
}

// Repeats the feature mapping of the connect event for features that come on their own. The record
// is found by handle and none is added when it is missing; the client gets its event either way.
// The test for 0x0103 and above picks the same versions as the one above 0x0102 in the connect
// handler.
static void zivo_sv_avk_rc_peer_feat(UINT8 handle, tBTA_RC_CONNECTED *p_conn) {
  const tBTA_RC_PEER_FEAT *p_feat = &p_conn->peer_feat;
  APPL_TRACE_DEBUG("zivo_sv_rc_cback BTA_RC_PEER_FEAT_EVT roles: %x", p_feat->roles);
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
  if (p_dev != NULL) {
    p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BUSY;
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_RC_OPEN;
  } else {
    APPL_TRACE_ERROR("error No dev_cb");
  }
  UINT16 features = (UINT16)p_feat->roles;
  if (p_feat->tg.version >= 0x0103)
    features |= ZIVO_AVK_FEAT_META;
  if (p_feat->tg.version > 0x0103 && (p_feat->tg.features & ZIVO_AVK_TG_CAT_BROWSE))
    features |= ZIVO_AVK_FEAT_BROWSE;
  if (p_feat->tg.features & ZIVO_AVK_TG_CAT_COVER_ART) {
    features |= ZIVO_AVK_FEAT_COVER_ART;
    zivo_sv_avk_cac_auto_open(handle);
  }
  zivo_sv_avk_rc_send_open(ZIVO_AVK_MSGID_RC_PEER_FEAT_EVT, handle, features, p_feat->tg.version,
                           p_conn->rc_status, p_conn->bd_addr);
  if (p_feat->tg.version >= 0x0103)
    zivo_sv_avk_rc_get_caps(handle);
}

/* The play state a pass-through key reports to the streaming choice: 1 playing, 2 paused,
 * 0 stopped; 0xFF for other keys. */
static UINT8 zivo_sv_avk_key_play_state(UINT8 op_id) {
  // Zero is a real state here, stopped, so a key without a state needs the separate value 0xFF,
  // and callers must compare with that instead of testing for zero.
  switch (op_id) {
    case ZIVO_AVK_OP_PLAY:
      return 1;
    case ZIVO_AVK_OP_PAUSE:
      return 2;
    case ZIVO_AVK_OP_STOP:
      return 0;
    default:
      return 0xFF;
  }
}

static void zivo_sv_avk_rc_pass_rsp(UINT8 handle, const tBTA_RC_PASS_THRU_RSP *p_rsp) {
  UINT8 msg[4] = {handle, p_rsp->op_id, p_rsp->key_state, p_rsp->rsp_code};
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_REMOTE_RSP_EVT, msg, sizeof(msg));
  // A key is answered once for its press and once for its release. The client hears of both, but
  // only the press goes on to change the streaming choice, so one key acts once.
  if (p_rsp->key_state != AVRC_STATE_PRESS)
    return;
  // Play elects the device only if its record holds a nonzero format. As this runs in the server
  // task, zivo_sv_avk_new_device_streaming goes straight to the election instead of posting a
  // claim.
  if (p_rsp->op_id == ZIVO_AVK_OP_PLAY) {
    tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
    if (p_dev == NULL)
      APPL_TRACE_ERROR("no dev_cb handle %d", handle);
    else if (p_dev->media_receiving.format != 0)
      zivo_sv_avk_new_device_streaming(p_dev->bd_addr, ZIVO_SUCCESS);
  } else if (p_rsp->op_id == ZIVO_AVK_OP_PAUSE || p_rsp->op_id == ZIVO_AVK_OP_STOP) {
    zivo_sv_avk_reset_streaming_on_playstate_change(handle,
                                                    zivo_sv_avk_key_play_state(p_rsp->op_id));
  }
}

static void zivo_sv_avk_rc_pass_cmd(const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  APPL_TRACE_WARNING("zivo_sv_rc_cback BTA_RC_PASS_THRU_CMD_EVT");
  const tBTA_RC_PASS_THRU_CMD *p_cmd = &p_fwd->data.pass_thru_cmd;
  UINT8 msg[ZIVO_AVK_REMOTE_REQ_LEN];
  memset(msg, 0, sizeof(msg));
  msg[0] = p_fwd->handle;
  msg[1] = p_cmd->label;
  msg[2] = p_cmd->op_id;
  msg[3] = p_cmd->key_state;
  memcpy(&msg[4], &p_cmd->hdr, sizeof(tAVRC_HDR));
  // Longer data is cut and the length byte tells the cut length: 130 bytes are reported as 100,
  // which also fits one byte. The record always goes out at its full 109 bytes, zero behind the
  // data.
  UINT16 len = p_fwd->len < ZIVO_AVK_REMOTE_REQ_DATA ? p_fwd->len : ZIVO_AVK_REMOTE_REQ_DATA;
  msg[8] = (UINT8)len;
  memcpy(&msg[9], p_fwd->bytes, len);
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_REMOTE_REQ_EVT, msg, sizeof(msg));
  UINT8 state = zivo_sv_avk_key_play_state(p_cmd->op_id);
  if (p_cmd->key_state == AVRC_STATE_PRESS && state != 0xFF)
    zivo_sv_avk_reset_streaming_on_playstate_change(p_fwd->handle, state);
}

/* Events 756 and 757: the data only when it fits the record. */
static void zivo_sv_avk_rc_vendor(tZIVO_MSG_ID msg_id, const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  tZIVO_AVK_VENDOR_CMD_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.len = p_fwd->data.vendor.len;
  msg.label = p_fwd->data.vendor.label;
  msg.company_id = p_fwd->company_id;
  // The first test keeps the copy inside the 502 bytes, the second refuses a message whose bytes
  // did not all arrive. A length of 600 fails the first; a length of 300 that came with a null
  // pointer has p_fwd->len 0 and fails the second. The event is sent all the same, with the
  // stack's length and zeroed data.
  if (msg.len <= sizeof(msg.data) && p_fwd->len >= msg.len)
    memcpy(msg.data, p_fwd->bytes, msg.len);
  else
    APPL_TRACE_ERROR(msg_id == ZIVO_AVK_MSGID_VENDOR_RSP_EVT
                         ? "zivo_sv_rc_cback error length of vendor response is invalid(%d)"
                         : "zivo_sv_rc_cback error length of vendor command is invalid(%d)",
                     msg.len);
  zivo_sv_avk_send_evt(msg_id, &msg, sizeof(msg));
}

/* The acceptors to open again that found no buffer, one per acceptor slot of the service:
 * kept, and opened by the server task once a buffer is free, so that no phone fewer is
 * accepted for good. A slot's acceptor is no longer wanted once the module is disabled. */
static BOOLEAN zivo_sv_avk_rc_acp_owed[BTA_RC_NUM_PEERS];

static BOOLEAN zivo_sv_avk_rc_post_acceptor(void *p_ctx) {
  BOOLEAN *p_owed = (BOOLEAN *)p_ctx;
  if (!*p_owed)
    return TRUE;
  // FALSE leaves the flag set, so the slot stays taken and the request can be tried again. The
  // flag falls only once the service took the request, which frees the slot for a later acceptor.
  if (BTA_RcOpenAcceptor(ZIVO_SV_AVK_RC_ROLES) != BTA_SUCCESS)
    return FALSE;
  *p_owed = FALSE;
  return TRUE;
}

/* Opens an acceptor for one more peer: posted now, or kept in a free slot. */
static void zivo_sv_avk_rc_open_acceptor(void) {
  for (BOOLEAN &owed : zivo_sv_avk_rc_acp_owed)
    if (!owed) {
      // The flag has to be up before the call, because zivo_sv_avk_rc_post_acceptor returns
      // without opening anything when it finds it down. The loop runs over references since the
      // address of the slot itself names the kept request, here and in
      // zivo_sv_avk_rc_acceptors_drop.
      owed = TRUE;
      zivo_sv_post_or_keep(zivo_sv_avk_rc_post_acceptor, &owed);
      return;
    }
  /* Each slot waits already: the service has no more acceptors to open. */
  APPL_TRACE_ERROR("zivo_sv_avk_rc_open_acceptor: every acceptor is owed already");
}

void zivo_sv_avk_rc_acceptors_drop(void) {
  for (BOOLEAN &owed : zivo_sv_avk_rc_acp_owed) {
    owed = FALSE;
    zivo_sv_post_drop(zivo_sv_avk_rc_post_acceptor, &owed);
  }
}

void zivo_sv_avk_rc_evt_hdlr(UINT8 event, const tZIVO_SV_AVK_RC_FWD *p_fwd) {
  UINT8 handle = p_fwd->handle;
  // The handlers take pointers that are not const, so they get a local copy of the event data. The
  // message bytes are not in it and are read from p_fwd.
  tBTA_RC data = p_fwd->data;
  tBTA_RC *p_data = &data;
  /* A command of the phone takes its label for itself: an answer still kept for the label is
   * an older command's. */
  if (event == BTA_RC_PASS_THRU_CMD_EVT)
    zivo_sv_avk_rc_label_reused(handle, p_data->pass_thru_cmd.label);
  else if (event == BTA_RC_VENDOR_CMD_EVT)
    zivo_sv_avk_rc_label_reused(handle, p_data->vendor.label);
  else if (event == BTA_RC_METADATA_CMD_EVT)
    zivo_sv_avk_rc_label_reused(handle, p_data->metadata.label);
  switch (event) {
    case BTA_RC_ENABLE_EVT:
      // One acceptor per possible peer. Each later disconnect opens one more, also for a handle
      // without a record, which makes up for the acceptor that connection had used.
      for (int i = 0; i < BTA_RC_NUM_PEERS; i++)
        zivo_sv_avk_rc_open_acceptor();
      zivo_sv_avk_cac_enable();
      break;
    case BTA_RC_PASS_THRU_RSP_EVT:
      zivo_sv_avk_rc_pass_rsp(handle, &p_data->pass_thru_rsp);
      break;
    case BTA_RC_PASS_THRU_CMD_EVT:
      zivo_sv_avk_rc_pass_cmd(p_fwd);
      break;
    case BTA_RC_VENDOR_CMD_EVT:
      zivo_sv_avk_rc_vendor(ZIVO_AVK_MSGID_VENDOR_CMD_EVT, p_fwd);
      break;
    case BTA_RC_VENDOR_RSP_EVT:
      zivo_sv_avk_rc_vendor(ZIVO_AVK_MSGID_VENDOR_RSP_EVT, p_fwd);
      break;
    case BTA_RC_METADATA_RSP_EVT:
    case BTA_RC_BROWSE_RSP_EVT:
      zivo_sv_avk_meta_rsp(handle, p_fwd);
      break;
    case BTA_RC_METADATA_CMD_EVT:
      zivo_sv_avk_meta_cmd(handle, p_fwd);
      break;
    case BTA_RC_DISABLE_EVT:
      break;
    case BTA_RC_OPEN_ACP_EVT:
    case BTA_RC_CLOSE_ACP_EVT:
    case BTA_RC_CMD_TOUT_EVT:
      APPL_TRACE_DEBUG("zivo_sv_rc_cback event %d handle %d status %d", event, handle,
                       p_data->status);
      break;
    case BTA_RC_CONNECTED_EVT:
      zivo_sv_avk_rc_connected(handle, &p_data->connected);
      break;
    case BTA_RC_PEER_FEAT_EVT:
      zivo_sv_avk_rc_peer_feat(handle, &p_data->connected);
      break;
    case BTA_RC_DISCONNECTED_EVT: {
      tZIVO_AVK_RC_CLOSE_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.rc_handle = handle;
      msg.status = p_data->disconnected.status;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_RC_CLOSE_EVT, &msg, sizeof(msg));
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
      if (p_dev != NULL) {
        APPL_TRACE_DEBUG("BTA_RC_DISCONNECTED_EVT handle %d", handle);
        // The record itself stays, since the audio side may still be connected and its signalling
        // bit is not touched. What belonged to the handle goes: notifications, owed requests and
        // answers, and the browsing and cover-art states, so that a later connection does not take
        // them over. The local handle is still needed below to drop the kept answers.
        p_dev->rc_handle = ZIVO_SV_AVK_HANDLE_NONE;
        memset(p_dev->notif_evt, 0, sizeof(p_dev->notif_evt));
        p_dev->caps_owed = FALSE;
        p_dev->notif_owed = 0;
        p_dev->echo_owed = 0;
        zivo_sv_rc_rsp_forget(&p_dev->rsp_owed, handle, BTA_RcMetaRsp, ZIVO_SV_RC_ALL_LABELS);
        zivo_sv_avk_cac_open_drop(p_dev);
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE) ~(
            ZIVO_SV_AVK_ST_BUSY | ZIVO_SV_AVK_ST_RC_OPEN | ZIVO_SV_AVK_ST_CAC_BUSY |
            ZIVO_SV_AVK_ST_BROWSE_OPEN | ZIVO_SV_AVK_ST_CAC_OPEN);
        p_dev->rc_connect_retry_count = 0;
      } else {
        zivo_sv_avk_rc_stray_ended(handle);
        APPL_TRACE_DEBUG("Handle %d not found, could be from AV connection, ignoring event",
                         handle);
      }
      /* The peer block listens again. */
      zivo_sv_avk_rc_open_acceptor();
      break;
    }
    case BTA_RC_BROWSE_CONNECTED_EVT:
    case BTA_RC_BROWSE_DISCONNECTED_EVT: {
      APPL_TRACE_DEBUG("BTA_RC_BROWSE_CONNECTED_EVT : status %d", p_data->status);
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(handle);
      if (p_dev == NULL) {
        APPL_TRACE_ERROR("error No dev_cb");
        break;
      }
      // A disconnect clears the bit whatever its status. A connect sets it only on success, so a
      // failed attempt leaves the bit as it was.
      if (event == BTA_RC_BROWSE_DISCONNECTED_EVT)
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BROWSE_OPEN;
      else if (p_data->status == BTA_RC_SUCCESS)
        p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BROWSE_OPEN;
      break;
    }
    default:
      // Events without a case, browse commands among them, are only logged. The callback has freed
      // the packet of a browse command before this point.
      APPL_TRACE_ERROR("zivo_sv_rc_cback: error e=%d unsupported", event);
      break;
  }
}
