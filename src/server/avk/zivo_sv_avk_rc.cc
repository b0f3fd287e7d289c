/* The server's audio sink module: AVRCP toward the sources through the remote-control
 * service. Its callback runs in the stack task and only forwards each event to the server
 * task, which keeps the device records: the acceptors, the connection (at once after the
 * client's open, else on the application timer, with two retries), the browsing channel and
 * events 747-749. */
#include <string.h>

#include "include/bt_trace.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/sys/zivo_task.h"

/* The client's peer features. */
#define ZIVO_AVK_FEAT_RCCT 0x01
#define ZIVO_AVK_FEAT_RCTG 0x02
#define ZIVO_AVK_FEAT_META 0x0C
#define ZIVO_AVK_FEAT_BROWSE 0x10
#define ZIVO_AVK_FEAT_COVER_ART 0x20
/* The target's categories: browsing and cover art. */
#define ZIVO_AVK_TG_CAT_BROWSE 0x0040
#define ZIVO_AVK_TG_CAT_COVER_ART 0x0100

void zivo_sv_rc_cback(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
  tZIVO_SV_AVK_RC_FWD fwd;
  memset(&fwd, 0, sizeof(fwd));
  fwd.handle = handle;
  if (p_data != NULL)
    fwd.data = *p_data;
  /* Data pointers of the metadata, vendor and pass-through events are not carried over. */
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, (UINT16)(ZIVO_SV_AVK_RC_EVT_BASE + event), &fwd,
                        sizeof(fwd));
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

static void zivo_sv_avk_rc_connected(UINT8 handle, tBTA_RC_CONNECTED *p_conn) {
  APPL_TRACE_DEBUG("zivo_sv_rc_cback BTA_RC_CONNECTED_EVT, status %d, device "
                   "%02X:%02X:%02X:%02X:%02X:%02X", p_conn->rc_status, p_conn->bd_addr[0],
                   p_conn->bd_addr[1], p_conn->bd_addr[2], p_conn->bd_addr[3],
                   p_conn->bd_addr[4], p_conn->bd_addr[5]);
  BOOLEAN ok = p_conn->rc_status == BTA_RC_SUCCESS;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(p_conn->bd_addr);
  if (p_dev != NULL) {
    p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BUSY;
    if (ok) {
      p_dev->rc_connect_retry_count = 0;
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_RC_OPEN;
    } else if ((p_dev->state_bitfield & ZIVO_SV_AVK_ST_SIG_OPEN) &&
               p_dev->rc_connect_retry_count < ZIVO_SV_AVK_RC_RETRIES) {
      APPL_TRACE_DEBUG("BTA_RC_CONNECTED_EVT failed retry connection on timer, count %d",
                       p_dev->rc_connect_retry_count);
      p_dev->rc_connect_retry_count++;
      p_dev->bWaitingRC = TRUE;
      BTA_AvkAppTimer(p_dev->ccb_handle, ZIVO_SV_AVK_RC_DELAY_MS);
    } else {
      APPL_TRACE_DEBUG("BTA_RC_CONNECTED_EVT failed dev cb state %d, retry count%d",
                       p_dev->state_bitfield, p_dev->rc_connect_retry_count);
    }
  } else if (ok) {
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
    if (p_feat->tg.version > 0x0102) {
      features |= ZIVO_AVK_FEAT_META;
      if (p_feat->tg.version != 0x0103 && (p_feat->tg.features & ZIVO_AVK_TG_CAT_BROWSE))
        features |= ZIVO_AVK_FEAT_BROWSE;
    }
    if (p_feat->tg.features & ZIVO_AVK_TG_CAT_COVER_ART)
      features |= ZIVO_AVK_FEAT_COVER_ART;
    if (p_dev != NULL)
      p_dev->rc_handle = handle;
  }
  zivo_sv_avk_rc_send_open(ZIVO_AVK_MSGID_RC_OPEN_EVT, ok ? handle : 0, features, version,
                           p_conn->rc_status, p_conn->bd_addr);
}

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
  if (p_feat->tg.features & ZIVO_AVK_TG_CAT_COVER_ART)
    features |= ZIVO_AVK_FEAT_COVER_ART;
  zivo_sv_avk_rc_send_open(ZIVO_AVK_MSGID_RC_PEER_FEAT_EVT, handle, features, p_feat->tg.version,
                           p_conn->rc_status, p_conn->bd_addr);
}

void zivo_sv_avk_rc_evt_hdlr(UINT8 event, UINT8 handle, tBTA_RC *p_data) {
  switch (event) {
    case BTA_RC_ENABLE_EVT:
      for (int i = 0; i < BTA_RC_NUM_PEERS; i++)
        BTA_RcOpenAcceptor(ZIVO_SV_AVK_RC_ROLES);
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
        p_dev->rc_handle = ZIVO_SV_AVK_HANDLE_NONE;
        p_dev->state_bitfield &=
            (tZIVO_SV_AVK_STATE)~(ZIVO_SV_AVK_ST_BUSY | ZIVO_SV_AVK_ST_RC_OPEN |
                                  ZIVO_SV_AVK_ST_CAC_BUSY | ZIVO_SV_AVK_ST_BROWSE_OPEN |
                                  ZIVO_SV_AVK_ST_CAC_OPEN);
        p_dev->rc_connect_retry_count = 0;
      } else {
        APPL_TRACE_DEBUG("Handle %d not found, could be from AV connection, ignoring event",
                         handle);
      }
      /* The peer block listens again. */
      BTA_RcOpenAcceptor(ZIVO_SV_AVK_RC_ROLES);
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
      if (event == BTA_RC_BROWSE_DISCONNECTED_EVT)
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BROWSE_OPEN;
      else if (p_data->status == BTA_RC_SUCCESS)
        p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BROWSE_OPEN;
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_rc_cback: error e=%d unsupported", event);
      break;
  }
}
