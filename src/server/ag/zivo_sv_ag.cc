/* The server audio gateway module: serves requests 1300 to 1308 of one owning client in the
 * server task, and turns the audio gateway's events into replies and events for that client.
 * Every late reply and event goes to the owner's connection as it was when it enabled. */
#include "server/ag/zivo_sv_ag.h"

#include <stdint.h>
#include <string.h>

#include "include/bt_trace.h"
#include "server/sys/zivo_media_sco.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"

tZIVO_SV_AG_CB zivo_sv_ag_cb;

static const char *const zivo_sv_ag_evt_names[] = {
    "BTA_AG_ENABLE_EVT",  "BTA_AG_REGISTER_EVT",   "BTA_AG_OPEN_EVT",        "BTA_AG_CLOSE_EVT",
    "BTA_AG_CONN_EVT",    "BTA_AG_AUDIO_OPEN_EVT", "BTA_AG_AUDIO_CLOSE_EVT", "BTA_AG_SPK_EVT",
    "BTA_AG_MIC_EVT",     "BTA_AG_AT_CKPD_EVT",    "BTA_AG_AT_A_EVT",        "BTA_AG_AT_D_EVT",
    "BTA_AG_AT_CHLD_EVT", "BTA_AG_AT_CHUP_EVT",    "BTA_AG_AT_CIND_EVT",     "BTA_AG_AT_VTS_EVT",
    "BTA_AG_AT_BINP_EVT", "BTA_AG_AT_BLDN_EVT",    "BTA_AG_AT_BVRA_EVT",     "BTA_AG_AT_NREC_EVT",
    "BTA_AG_AT_CNUM_EVT", "BTA_AG_AT_BTRH_EVT",    "BTA_AG_AT_CLCC_EVT",     "BTA_AG_AT_COPS_EVT",
    "BTA_AG_AT_UNAT_EVT", "BTA_AG_AT_CBC_EVT",     "BTA_AG_AT_BAC_EVT",      "BTA_AG_AT_BCS_EVT",
    "BTA_AG_AT_BIND_EVT", "BTA_AG_AT_BIEV_EVT",    "BTA_AG_DISABLE_EVT",     "BTA_AG_WBS_EVT"};

const char *zivo_sv_ag_evt_code(tBTA_AG_EVT event) {
  if (event < sizeof(zivo_sv_ag_evt_names) / sizeof(zivo_sv_ag_evt_names[0]))
    return zivo_sv_ag_evt_names[event];
  return "unknown AG event code";
}

tZIVO_STATUS zivo_sv_ag_convert_bta2zivo_status(tBTA_AG_STATUS status) {
  return status == BTA_AG_SUCCESS ? ZIVO_SUCCESS : (tZIVO_STATUS)(ZIVO_AG_BTA_STATUS_BASE + status);
}

/* What a client hears when its request found no buffer to reach the gateway: the request was
 * not made, so the module takes no mark for it and the client may ask again. */
static tZIVO_STATUS zivo_sv_ag_not_posted(void) {
  APPL_TRACE_ERROR("zivo_sv_ag: the request could not be posted");
  zivo_sv_ag_cb.req_pending = FALSE;
  return zivo_sv_ag_convert_bta2zivo_status(BTA_AG_FAIL_RESOURCES);
}

void zivo_sv_ag_init(void) {
  memset(&zivo_sv_ag_cb, 0, sizeof(zivo_sv_ag_cb));
  zivo_sv_owner_init(&zivo_sv_ag_cb.owner);
  zivo_sv_ag_cb.cur_handle = ZIVO_AG_NO_HANDLE;
}

/* ---- little-endian access ---- */
static UINT16 rd16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 rd32(const UINT8 *p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}
static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

/* ---- sending ---- */
static void zivo_sv_ag_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_ag_event(tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_ag_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p, len);
}

static void zivo_sv_ag_register_rsp(tZIVO_CONN_ID conn_id, UINT16 handle, tZIVO_STATUS status,
                                    UINT8 channel) {
  UINT8 rsp[ZIVO_AG_REGISTER_RSP_LEN] = {0};
  wr16(rsp, handle);
  wr16(rsp + 2, status);
  rsp[4] = channel;
  zivo_sv_send_control_data_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_AG_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY), rsp, sizeof(rsp));
}

/* ---- ownership ---- */
static BOOLEAN zivo_sv_ag_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_ag_cb.owner, client);
}

/* The module closes the channel it opened, whatever the route is now (every audio open
 * rewrites it). */
static void zivo_sv_ag_close_uipc(void) {
  if (zivo_sv_ag_cb.uipc_open) {
    UIPC_Close(UIPC_CH_ID_SCO);
    zivo_sv_ag_cb.uipc_open = FALSE;
  }
}

/* ---- requests ---- */
static void zivo_sv_ag_enable_hdlr(tZIVO_CLIENT_NB client) {
  tZIVO_MSG_ID id = ZIVO_AG_MSGID_ENABLE_CMD;
  if (zivo_sv_ag_cb.req_pending) {
    APPL_TRACE_ERROR("AG pending request is TRUE");
    zivo_sv_ag_reply(client, id, ZIVO_AG_PENDING);
    return;
  }
  if (zivo_sv_owner_taken(&zivo_sv_ag_cb.owner)) {
    APPL_TRACE_ERROR("zivo_sv_ag_enable_hdlr: already owned by client %d, or being released",
                     zivo_sv_ag_cb.owner.client_num);
    zivo_sv_ag_reply(client, id, ZIVO_AG_ALREADY_OWNED);
    return;
  }
  zivo_sv_ag_cb.req_pending = TRUE;
  tBTA_STATUS posted = BTA_AgEnable(BTA_AG_PARSE, zivo_sv_ag_cback);
  if (posted != BTA_SUCCESS) {
    tZIVO_STATUS status = zivo_sv_ag_not_posted();
    zivo_sv_ag_reply(client, id, posted == BTA_NO_RESOURCES ? status : ZIVO_AG_PENDING);
    return;
  }
  /* Answered when the service confirms it. */
  zivo_sv_owner_take(&zivo_sv_ag_cb.owner, client, TRUE);
}

static void zivo_sv_ag_register_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  tZIVO_CONN_ID requester = zivo_sv_client_conn_id(client);
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (zivo_sv_ag_cb.req_pending)
    status = ZIVO_AG_PENDING;
  else if (zivo_sv_ag_cb.cur_handle != ZIVO_AG_NO_HANDLE)
    status = ZIVO_AG_MULTIPLE_INSTANCES;
  else if (!zivo_sv_ag_is_owner(client))
    status = ZIVO_AG_NOT_OWNER;
  if (status != ZIVO_SUCCESS) {
    if (status == ZIVO_AG_MULTIPLE_INSTANCES)
      APPL_TRACE_ERROR("AG multiple instances not implemented yet");
    zivo_sv_ag_register_rsp(requester, ZIVO_AG_NO_HANDLE, status, ZIVO_AG_NO_CHANNEL);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_AG_MSGID_REGISTER_CMD, length, ZIVO_AG_REGISTER_LEN))
    return;
  UINT8 old_route = zivo_sco_route_ask(p[ZIVO_AG_REG_SCO_ROUTE]);
  zivo_sv_ag_cb.req_pending = TRUE;
  zivo_sv_ag_cb.features = rd16(p + ZIVO_AG_REG_FEATURES);
  /* Each name ends within its field. */
  char names[2][ZIVO_AG_NAME_LEN];
  const char *p_names[2];
  for (int i = 0; i < 2; i++) {
    memcpy(names[i], p + ZIVO_AG_REG_NAMES + i * ZIVO_AG_NAME_LEN, ZIVO_AG_NAME_LEN);
    names[i][ZIVO_AG_NAME_LEN - 1] = 0;
    p_names[i] = names[i];
  }
  if (!zivo_sco_route_posted(
          old_route, BTA_AgRegister(rd32(p), p[ZIVO_AG_REG_SEC_MASK], zivo_sv_ag_cb.features,
                                    p_names, ZIVO_AG_APP_ID) == BTA_SUCCESS))
    zivo_sv_ag_register_rsp(requester, ZIVO_AG_NO_HANDLE, zivo_sv_ag_not_posted(),
                            ZIVO_AG_NO_CHANNEL);
}

/* The checks of the requests on a registered handle; TRUE when the request may go on. */
static BOOLEAN zivo_sv_ag_check_handle(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT16 handle) {
  if (zivo_sv_ag_cb.req_pending) {
    APPL_TRACE_ERROR("AG pending request is TRUE");
    zivo_sv_ag_reply(client, id, ZIVO_AG_PENDING);
    return FALSE;
  }
  if (handle != zivo_sv_ag_cb.cur_handle) {
    APPL_TRACE_ERROR("zivo_sv_ag_open_hdlr: wrong handle [%d] - exp [%d]", handle,
                     zivo_sv_ag_cb.cur_handle);
    zivo_sv_ag_reply(client, id, ZIVO_AG_BAD_HANDLE);
    return FALSE;
  }
  if (!zivo_sv_ag_is_owner(client)) {
    zivo_sv_ag_reply(client, id, ZIVO_AG_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

static void zivo_sv_ag_result_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  tZIVO_MSG_ID id = ZIVO_AG_MSGID_RESULT_CMD;
  if (!zivo_sv_ag_is_owner(client)) {
    zivo_sv_ag_reply(client, id, ZIVO_AG_NOT_OWNER);
    return;
  }
  if (!zivo_sv_check_req_length(client, id, length, ZIVO_AG_RESULT_LEN))
    return;
  tBTA_AG_RES_DATA data;
  memset(&data, 0, sizeof(data));
  /* The text ends within its field. */
  memcpy(data.str, p + 4, BTA_AG_AT_MAX_LEN);
  data.str[BTA_AG_AT_MAX_LEN] = 0;
  data.ind.id = rd16(p + 262);
  data.ind.value = rd16(p + 264);
  data.ind.on_demand = p[266];
  data.num = rd16(p + 268);
  data.audio_handle = rd16(p + 270);
  data.errcode = rd16(p + 272);
  data.ok_flag = p[274];
  data.state = p[275];
  zivo_sv_ag_reply(
      client, id,
      BTA_AgResult(rd16(p), p[2], &data) == BTA_SUCCESS ? ZIVO_SUCCESS : zivo_sv_ag_not_posted());
}

void zivo_sv_ag_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_ag_client_hdlr: msg=%d from %d", message_id, client_num);
  switch (message_id) {
    case ZIVO_AG_MSGID_ENABLE_CMD:
      zivo_sv_ag_enable_hdlr(client_num);
      break;
    case ZIVO_AG_MSGID_DISABLE_CMD:
      if (zivo_sv_ag_cb.req_pending) {
        zivo_sv_ag_reply(client_num, message_id, ZIVO_AG_PENDING);
      } else if (!zivo_sv_ag_is_owner(client_num)) {
        zivo_sv_ag_reply(client_num, message_id, ZIVO_AG_NOT_OWNER);
      } else {
        /* Answered, and the session ended, by the service's DISABLE event (handled in this
         * task, so after the marks below). A disable that could not be posted leaves the
         * session as it was. */
        if (BTA_AgDisable() != BTA_SUCCESS) {
          zivo_sv_ag_reply(client_num, message_id, zivo_sv_ag_not_posted());
          break;
        }
        zivo_sv_ag_cb.req_pending = TRUE;
        zivo_sv_owner_release(&zivo_sv_ag_cb.owner, TRUE);
      }
      break;
    case ZIVO_AG_MSGID_REGISTER_CMD:
      zivo_sv_ag_register_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AG_MSGID_DEREGISTER_CMD: {
      if (zivo_sv_ag_cb.req_pending) {
        zivo_sv_ag_reply(client_num, message_id, ZIVO_AG_PENDING);
        break;
      }
      if (!zivo_sv_ag_is_owner(client_num)) {
        zivo_sv_ag_reply(client_num, message_id, ZIVO_AG_NOT_OWNER);
        break;
      }
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_AG_HNDL_LEN))
        break;
      UINT16 handle = rd16(p_buffer);
      if (handle != zivo_sv_ag_cb.cur_handle) {
        zivo_sv_ag_reply(client_num, message_id, ZIVO_AG_BAD_HANDLE);
        break;
      }
      /* A deregister no buffer carried leaves the block registered: the handle stays. */
      if (BTA_AgDeregister(handle) != BTA_SUCCESS) {
        zivo_sv_ag_reply(client_num, message_id, zivo_sv_ag_not_posted());
        break;
      }
      zivo_sv_ag_cb.cur_handle = ZIVO_AG_NO_HANDLE;
      zivo_sv_ag_close_uipc();
      zivo_sv_ag_reply(client_num, message_id, ZIVO_SUCCESS);
      break;
    }
    case ZIVO_AG_MSGID_OPEN_CMD:
    case ZIVO_AG_MSGID_CLOSE_CMD:
    case ZIVO_AG_MSGID_AUDIO_OPEN_CMD:
    case ZIVO_AG_MSGID_AUDIO_CLOSE_CMD: {
      UINT16 need = message_id == ZIVO_AG_MSGID_OPEN_CMD         ? ZIVO_AG_OPEN_LEN
                    : message_id == ZIVO_AG_MSGID_AUDIO_OPEN_CMD ? ZIVO_AG_AUDIO_OPEN_LEN
                                                                 : ZIVO_AG_HNDL_LEN;
      if (!zivo_sv_check_req_length(client_num, message_id, length, need))
        break;
      UINT16 handle = rd16(message_id == ZIVO_AG_MSGID_OPEN_CMD ? p_buffer + 6 : p_buffer);
      if (!zivo_sv_ag_check_handle(client_num, message_id, handle))
        break;
      zivo_sv_ag_cb.req_pending = TRUE;
      tBTA_STATUS posted;
      if (message_id == ZIVO_AG_MSGID_OPEN_CMD) {
        BD_ADDR bd_addr;
        memcpy(bd_addr, p_buffer, BD_ADDR_LEN);
        posted = BTA_AgOpen(handle, bd_addr, p_buffer[8], rd32(p_buffer + 12));
      } else if (message_id == ZIVO_AG_MSGID_CLOSE_CMD) {
        posted = BTA_AgClose(handle);
      } else if (message_id == ZIVO_AG_MSGID_AUDIO_OPEN_CMD) {
        UINT8 old_route = zivo_sco_route_ask(p_buffer[2]);
        posted = BTA_AgAudioOpen(handle);
        zivo_sco_route_posted(old_route, posted == BTA_SUCCESS);
      } else {
        posted = BTA_AgAudioClose(handle);
      }
      zivo_sv_ag_reply(client_num, message_id,
                       posted == BTA_SUCCESS ? ZIVO_SUCCESS : zivo_sv_ag_not_posted());
      break;
    }
    case ZIVO_AG_MSGID_RESULT_CMD:
      zivo_sv_ag_result_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_ag_client_hdlr: msg=%d unsupported", message_id);
      break;
  }
}

void zivo_sv_ag_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ag_client_disconnected: c=%d", client_num);
  /* The session ends with the service's DISABLE event, which reaches nobody. */
  if (!zivo_sv_owner_depart(&zivo_sv_ag_cb.owner, client_num, TRUE))
    return;
  BTA_AgDeregister(zivo_sv_ag_cb.cur_handle);
  zivo_sv_ag_cb.cur_handle = ZIVO_AG_NO_HANDLE;
  zivo_sv_owner_post_end(&zivo_sv_ag_cb.owner, BTA_AgDisable, TRUE);
  zivo_sv_ag_close_uipc();
}

/* ---- the codec setting ---- */
/* The codec the module set for its connection; TRUE when nothing is left to post. Kept while it
 * finds no buffer: the connection would take the codec the gateway chose by default. It names
 * the connection's link (the context), and is not wanted once that link has ended. */
static BOOLEAN zivo_sv_ag_post_codec(void *p_ctx) {
  UINT32 link = (UINT32)(uintptr_t)p_ctx;
  if (zivo_sv_ag_cb.codec_link != link)
    return TRUE;
  if (BTA_AgSetCodec(link, zivo_sv_ag_cb.sco_codec) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_ag_cb.codec_link = 0;
  return TRUE;
}

/* The link ended (0: every link, the registration or session ended): a codec setting still
 * kept for it is dropped. */
static void zivo_sv_ag_codec_end(UINT32 link) {
  UINT32 kept = zivo_sv_ag_cb.codec_link;
  if (kept == 0 || (link != 0 && link != kept))
    return;
  zivo_sv_ag_cb.codec_link = 0;
  zivo_sv_post_drop(zivo_sv_ag_post_codec, (void *)(uintptr_t)kept);
}

/* ---- events ---- */
void zivo_sv_ag_cback(tBTA_AG_EVT event, tBTA_AG *p_data) {
  tBTA_AG data;
  if (p_data != NULL)
    data = *p_data;
  else
    memset(&data, 0, sizeof(data));
  APPL_TRACE_DEBUG("zivo_sv_ag_cback: e=%d(%s) -> %d b", event, zivo_sv_ag_evt_code(event),
                   (int)sizeof(data));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AG, event, &data, sizeof(data));
}

static void zivo_sv_ag_hdr_event(tZIVO_MSG_ID id, const tBTA_AG_HDR *p_hdr) {
  UINT8 msg[ZIVO_AG_HDR_MSG_LEN];
  wr16(msg, p_hdr->handle);
  wr16(msg + 2, zivo_sv_ag_convert_bta2zivo_status(p_hdr->status));
  zivo_sv_ag_event(id, msg, sizeof(msg));
}

void zivo_sv_bta_ag_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (p_data == NULL || length < sizeof(tBTA_AG)) {
    APPL_TRACE_ERROR("zivo_sv_bta_ag_evt_hdlr: e=%d short record (%d)", event, length);
    return;
  }
  tBTA_AG *p = (tBTA_AG *)p_data;
  if (event < BTA_AG_SPK_EVT || event > BTA_AG_AT_BIEV_EVT)
    if (event != BTA_AG_WBS_EVT)
      zivo_sv_ag_cb.req_pending = FALSE;

  if (event == BTA_AG_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_ag_cb.owner, ZIVO_AG_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  switch (event) {
    case BTA_AG_REGISTER_EVT: {
      if (p->reg.hdr.status != BTA_AG_SUCCESS) {
        zivo_sv_ag_register_rsp(zivo_sv_owner_conn(&zivo_sv_ag_cb.owner), ZIVO_AG_NO_HANDLE,
                                zivo_sv_ag_convert_bta2zivo_status(p->reg.hdr.status),
                                ZIVO_AG_NO_CHANNEL);
        break;
      }
      zivo_sv_ag_cb.cur_handle = p->reg.hdr.handle;
      UINT8 channel = ZIVO_AG_NO_CHANNEL;
      tZIVO_STATUS status = ZIVO_SUCCESS;
      if (zivo_sco_get_route() == ZIVO_SCO_ROUTE_HCI && !zivo_sv_ag_cb.uipc_open) {
        if (UIPC_Open(UIPC_CH_ID_SCO, NULL)) {
          zivo_sv_ag_cb.uipc_open = TRUE;
          channel = UIPC_CH_ID_SCO;
        } else {
          status = ZIVO_AG_UIPC_FAIL;
        }
      } else if (zivo_sv_ag_cb.uipc_open) {
        channel = UIPC_CH_ID_SCO;
      }
      zivo_sv_ag_register_rsp(zivo_sv_owner_conn(&zivo_sv_ag_cb.owner), p->reg.hdr.handle, status,
                              channel);
      break;
    }
    case BTA_AG_OPEN_EVT: {
      bdcpy(zivo_sv_ag_cb.cur_bd_addr, p->open.bd_addr);
      zivo_sv_ag_cb.cur_status = zivo_sv_ag_convert_bta2zivo_status(p->open.hdr.status);
      zivo_sv_ag_cb.cur_service = p->open.service_id < 32 ? (UINT32)1 << p->open.service_id : 0;
      UINT8 msg[ZIVO_AG_OPEN_MSG_LEN] = {0};
      wr16(msg, p->open.hdr.handle);
      memcpy(msg + 2, p->open.bd_addr, BD_ADDR_LEN);
      wr16(msg + 8, zivo_sv_ag_cb.cur_status);
      msg[10] = p->open.service_id;
      zivo_sv_ag_event(ZIVO_AG_MSGID_OPEN_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_AG_CLOSE_EVT: {
      zivo_sv_ag_codec_end(p->hdr.link);
      /* A close of a handle with nothing open fails: its status says so. */
      UINT8 msg[ZIVO_AG_CLOSE_MSG_LEN] = {0};
      wr16(msg, p->hdr.handle);
      wr16(msg + 2, zivo_sv_ag_convert_bta2zivo_status(p->hdr.status));
      zivo_sv_ag_event(ZIVO_AG_MSGID_CLOSE_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_AG_CONN_EVT: {
      UINT8 msg[ZIVO_AG_CONN_MSG_LEN] = {0};
      wr16(msg, p->conn.hdr.handle);
      memcpy(msg + 2, zivo_sv_ag_cb.cur_bd_addr, BD_ADDR_LEN);
      wr16(msg + 8, zivo_sv_ag_cb.cur_status);
      UINT32 service = zivo_sv_ag_cb.cur_service;
      msg[12] = (UINT8)service;
      msg[13] = (UINT8)(service >> 8);
      msg[14] = (UINT8)(service >> 16);
      msg[15] = (UINT8)(service >> 24);
      wr16(msg + 16, p->conn.peer_feat);
      zivo_sv_ag_event(ZIVO_AG_MSGID_CONN_EVT, msg, sizeof(msg));
      if ((zivo_sv_ag_cb.features & BTA_AG_FEAT_CODEC) &&
          (p->conn.peer_feat & BTA_AG_PEER_FEAT_CODEC)) {
        zivo_sv_ag_cb.sco_codec =
            (p->conn.peer_codec & BTA_AG_CODEC_MSBC) ? BTA_AG_CODEC_MSBC : BTA_AG_CODEC_CVSD;
        /* For this connection: should it have ended, the setting reaches nobody. */
        zivo_sv_ag_codec_end(0);
        zivo_sv_ag_cb.codec_link = p->conn.hdr.link;
        zivo_sv_post_or_keep(zivo_sv_ag_post_codec, (void *)(uintptr_t)p->conn.hdr.link);
      } else {
        zivo_sv_ag_cb.sco_codec = BTA_AG_CODEC_NONE;
      }
      break;
    }
    case BTA_AG_AUDIO_OPEN_EVT:
      zivo_sv_ag_hdr_event(ZIVO_AG_MSGID_AUDIO_OPEN_EVT, &p->hdr);
      break;
    case BTA_AG_AUDIO_CLOSE_EVT:
      zivo_sv_ag_hdr_event(ZIVO_AG_MSGID_AUDIO_CLOSE_EVT, &p->hdr);
      break;
    case BTA_AG_WBS_EVT:
      zivo_sv_ag_hdr_event(ZIVO_AG_MSGID_WBS_EVT, &p->hdr);
      break;
    case BTA_AG_DISABLE_EVT:
      /* The session's end: the owner that asked hears it, a departed one nobody. */
      zivo_sv_send_control_status_to_conn(
          zivo_sv_owner_ended(&zivo_sv_ag_cb.owner),
          (tZIVO_MSG_ID)(ZIVO_AG_MSGID_DISABLE_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
      zivo_sv_ag_close_uipc();
      zivo_sv_ag_codec_end(0);
      zivo_sv_ag_cb.cur_handle = ZIVO_AG_NO_HANDLE;
      break;
    default:
      if (event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_BIEV_EVT) {
        UINT8 msg[ZIVO_AG_VAL_MSG_LEN] = {0};
        wr16(msg, p->val.hdr.handle);
        p->val.str[BTA_AG_AT_MAX_LEN] = 0;
        memcpy(msg + 2, p->val.str, strnlen(p->val.str, BTA_AG_AT_MAX_LEN));
        wr16(msg + 260, p->val.num);
        msg[262] = p->val.idx;
        zivo_sv_ag_event((tZIVO_MSG_ID)(event + ZIVO_AG_AT_EVT_OFFSET), msg, sizeof(msg));
      } else {
        APPL_TRACE_ERROR("zivo_sv_bta_ag_evt_hdlr: e=%d unsupported", event);
      }
      break;
  }
}
