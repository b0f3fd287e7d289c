/* The server's audio source module: enable and registration of the audio source service for
 * its one owning client, and the service callback that carries the service's events to the
 * server task. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

tZIVO_SV_AV_CB zivo_sv_av_cb;

static void zivo_sv_av_cb_clear(void) {
  memset(&zivo_sv_av_cb, 0, sizeof(zivo_sv_av_cb));
  zivo_sv_av_cb.client_num = -1;
  zivo_sv_av_cb.conn_id = ZIVO_CONN_ID_NONE;
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++)
    zivo_sv_av_cb.audio_con[i].rc_handle = BTA_AV_RC_HANDLE_NONE;
}

void zivo_sv_av_init(void) {
  zivo_sv_av_cb_clear();
  bta_av_co_init();
}

UINT8 zivo_sv_av_get_busy_level(void) {
  return zivo_sv_av_cb.busy_level;
}

static tZIVO_MSG_ID zivo_sv_av_reply(tZIVO_MSG_ID msg_id) {
  return (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY);
}

/* The owner is the client that enabled the service, on the connection it enabled it from. */
static BOOLEAN zivo_sv_av_is_owner(tZIVO_CLIENT_NB client_num) {
  return zivo_sv_av_cb.client_num != -1 && zivo_sv_av_cb.client_num == client_num &&
         zivo_sv_av_cb.conn_id == zivo_sv_client_conn_id(client_num);
}

/* Request 600. */
static void zivo_sv_av_enable_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  tZIVO_MSG_ID reply = zivo_sv_av_reply(ZIVO_AV_MSGID_ENABLE_CMD);
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_ENABLE_CMD, length,
                                sizeof(tZIVO_AV_MSGID_ENABLE_CMD_REQ)))
    return;
  tZIVO_AV_MSGID_ENABLE_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));

  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (!zivo_sv_dm_is_bluetooth_enable())
    status = ZIVO_AV_BT_NOT_ENABLED;
  else if (zivo_sv_av_cb.client_num != -1)
    status = ZIVO_AV_ALREADY_OWNED;
  else if (bta_av_co_set_aptx_caps(&req.aptx_caps) != 0 ||
           bta_av_co_set_sec_caps(&req.sec_caps) != 0)
    status = ZIVO_AV_FAIL;
  else if (!UIPC_Open(UIPC_CH_ID_AV_AUDIO, NULL))
    status = ZIVO_AV_FAIL;
  if (status != ZIVO_SUCCESS) {
    APPL_TRACE_ERROR("zivo_sv_av_enable_hdlr: refused status=%d", status);
    zivo_sv_send_control_status_to_client(client_num, reply, status);
    return;
  }

  zivo_sv_av_cb.client_num = client_num;
  zivo_sv_av_cb.conn_id = zivo_sv_client_conn_id(client_num);
  zivo_sv_av_cb.state = ZIVO_SV_AV_ENABLING;
  BTA_AvEnable(req.sec_mask, req.features, zivo_sv_av_cback);
}

static void zivo_sv_av_register_reply(tZIVO_CONN_ID conn_id, tZIVO_STATUS status,
                                      tZIVO_AV_CHNL channel, tZIVO_AV_HNDL handle,
                                      tUIPC_CH_ID uipc_channel) {
  tZIVO_AV_MSGID_REGISTER_CMD_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.status = status;
  rsp.channel = channel;
  rsp.handle = handle;
  rsp.uipc_channel = uipc_channel;
  zivo_sv_send_control_data_to_conn(conn_id, zivo_sv_av_reply(ZIVO_AV_MSGID_REGISTER_CMD), &rsp,
                                    sizeof(rsp));
}

/* Request 602. */
static void zivo_sv_av_register_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer,
                                     UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_REGISTER_CMD, length,
                                sizeof(tZIVO_AV_MSGID_REGISTER_CMD_REQ)))
    return;
  tZIVO_AV_MSGID_REGISTER_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_CONN_ID conn_id = zivo_sv_client_conn_id(client_num);

  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (zivo_sv_av_cb.state != ZIVO_SV_AV_IDLE)
    status = ZIVO_AV_BUSY;
  else if (zivo_sv_av_cb.client_num == -1)
    status = ZIVO_AV_NOT_ENABLED;
  else if (!zivo_sv_av_is_owner(client_num))
    status = ZIVO_NO_CLIENT;
  else if (req.channel == ZIVO_AV_CHNL_BAV) {
    APPL_TRACE_ERROR("ZIVO_BAV_INCLUDED not compiled");
    status = ZIVO_AV_BAD_CHANNEL;
  }
  if (status != ZIVO_SUCCESS) {
    zivo_sv_av_register_reply(conn_id, status, req.channel, 0, ZIVO_AV_UIPC_NONE);
    return;
  }

  /* The name ends at the end of its field when the client did not end it sooner. */
  char name[ZIVO_AV_SERVICE_NAME_LEN + 1];
  memcpy(name, req.service_name, ZIVO_AV_SERVICE_NAME_LEN);
  name[ZIVO_AV_SERVICE_NAME_LEN] = 0;
  zivo_sv_av_cb.state = ZIVO_SV_AV_REGISTERING;
  BTA_AvRegister(req.channel, name, 1);
}

void zivo_sv_av_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  switch (message_id) {
    case ZIVO_AV_MSGID_ENABLE_CMD:
      zivo_sv_av_enable_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_REGISTER_CMD:
      zivo_sv_av_register_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_hdlr: msg=%d unsupported", message_id);
      zivo_sv_send_control_status_to_client(client_num, zivo_sv_av_reply(message_id),
                                            ZIVO_MSG_ID_NOT_SUPPORTED);
      break;
  }
}

/* A service status as the client sees it. */
static tZIVO_STATUS zivo_sv_av_convert_bta2zivo_status(tBTA_AV_STATUS status) {
  return status == BTA_AV_SUCCESS ? ZIVO_SUCCESS : (tZIVO_STATUS)(status + ZIVO_AV_STATUS_BASE);
}

void zivo_sv_av_bta_av_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  if (p_data != NULL)
    memcpy(&av, p_data, length < sizeof(av) ? length : sizeof(av));

  switch (event) {
    case BTA_AV_ENABLE_EVT:
      zivo_sv_av_cb.state = ZIVO_SV_AV_IDLE;
      zivo_sv_send_control_status_to_conn(
          zivo_sv_av_cb.conn_id, zivo_sv_av_reply(ZIVO_AV_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
      break;
    case BTA_AV_REGISTER_EVT:
      zivo_sv_av_cb.state = ZIVO_SV_AV_IDLE;
      /* Only a registration that took place is counted. */
      if (av.registr.status == BTA_AV_SUCCESS)
        zivo_sv_av_cb.nb_registered++;
      zivo_sv_av_register_reply(zivo_sv_av_cb.conn_id,
                                zivo_sv_av_convert_bta2zivo_status(av.registr.status),
                                av.registr.chnl, av.registr.hndl, UIPC_CH_ID_AV_AUDIO);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_bta_av_evt_hdlr: e=%d unsupported", event);
      break;
  }
}

/* The service's callback, in the stack task: the event goes to the server task. */
void zivo_sv_av_cback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  if (p_data == NULL)
    return;
  switch (event) {
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT: {
      tZIVO_AV_VENDOR_CMD_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.rc_handle = p_data->vendor_cmd.rc_handle;
      msg.label = p_data->vendor_cmd.label;
      msg.code = p_data->vendor_cmd.code;
      msg.company_id = p_data->vendor_cmd.company_id;
      UINT16 len = p_data->vendor_cmd.len;
      if (len > ZIVO_AV_VENDOR_DATA_MAX)
        len = ZIVO_AV_VENDOR_DATA_MAX;
      if (p_data->vendor_cmd.p_data == NULL)
        len = 0;
      msg.len = len;
      if (len != 0)
        memcpy(msg.data, p_data->vendor_cmd.p_data, len);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, event, &msg, sizeof(msg));
      break;
    }
    case BTA_AV_META_MSG_EVT:
      /* Its message lives only during this call; the metadata handling serves it here. */
      APPL_TRACE_DEBUG("zivo_sv_av_cback: metadata message rc_handle:%d",
                       p_data->meta_msg.rc_handle);
      break;
    default:
      zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, event, p_data, sizeof(tBTA_AV));
      break;
  }
}
