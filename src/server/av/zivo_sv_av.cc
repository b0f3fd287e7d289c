/* The server's audio source module: enable and registration of the audio source service for
 * its one owning client, and the service callback that carries the service's events to the
 * server task. */
#include <string.h>

#include "bta/av/bta_av_int.h"
#include "bta/dm/bta_dm_api.h"
#include "embdrv/sbc/sbc_encoder.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_fs.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/avdt/avdt_api.h"

// Serves the audio source requests of one owning client. zivo_sv_av_hdlr sends a request to its
// handler, which checks length, ownership and progress, then posts to the service or runs a
// callback in the stack task, and answers with a status. Results come back through
// zivo_sv_av_cback, which passes them to the server task or serves them on the spot. The handlers
// share zivo_sv_av_cb: the owner, the request state, the stream state, the registered handles and
// the connection records. A session runs enable, register, open, start; a disable or the owner's
// disconnection clears it.
tZIVO_SV_AV_CB zivo_sv_av_cb;

/* Clears what a session kept; the owner record carries on. */
/* The dual-stack mode and the routing registration are not the session's: kept. */
void zivo_sv_av_cb_clear(void) {
  /* The stack task writes the mode and the routing registration (zivo_sv_av_evt.cc) under the
   * process-wide lock: held here from the read to the write-back, so that a write of the stack
   * task meanwhile is neither lost nor undone. */
  GKI_disable();
  // The values read here live outside the session's lifetime. The memset below wipes the whole
  // record, so a new field that must outlast a session needs both a save here and a write-back
  // after it.
  tZIVO_SV_OWNER owner = zivo_sv_av_cb.owner;
  UINT8 mode = zivo_sv_av_cb.current_stack_mode;
  UINT16 rt_handle = zivo_sv_av_cb.rt_handle;
  BOOLEAN rt_registered = zivo_sv_av_cb.rt_registered;
  /* A clearing of the route still owed is made after the session too; a route owed to a started
   * stream is not: the stream went with its session, and its audio is routed by nobody's. */
  UINT8 rt_route_owed = zivo_sv_av_cb.rt_route_owed == ZIVO_SV_AV_RT_ON
                            ? (UINT8)ZIVO_SV_AV_RT_NONE
                            : zivo_sv_av_cb.rt_route_owed;
  memset(&zivo_sv_av_cb, 0, sizeof(zivo_sv_av_cb));
  zivo_sv_av_cb.owner = owner;
  zivo_sv_av_cb.current_stack_mode = mode;
  zivo_sv_av_cb.rt_handle = rt_handle;
  zivo_sv_av_cb.rt_registered = rt_registered;
  zivo_sv_av_cb.rt_route_owed = rt_route_owed;
  GKI_enable();
  // The none value is written explicitly instead of relying on the zero fill. The lookup by
  // remote-control handle refuses that value at once, so a cleared record can match no handle.
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    zivo_sv_av_cb.audio_con[i].rc_handle = BTA_AV_RC_HANDLE_NONE;
    zivo_sv_av_cb.audio_con[i].rc_svc_handle = BTA_AV_RC_HANDLE_NONE;
  }
}

void zivo_sv_av_init(void) {
  // The owner record is initialised before the clear, because the clear reads it and writes it
  // back. The mode and the routing registration survive the clear in the same way, which is why
  // they are reset one by one afterwards.
  zivo_sv_owner_init(&zivo_sv_av_cb.owner);
  zivo_sv_av_cb_clear();
  /* The device manager starts anew in its first mode, without routing. */
  zivo_sv_av_cb.current_stack_mode = 0;
  zivo_sv_av_cb.rt_handle = 0;
  zivo_sv_av_cb.rt_registered = FALSE;
  bta_av_co_init();
}

UINT8 zivo_sv_av_get_busy_level(void) {
  return zivo_sv_av_cb.busy_level;
}

tZIVO_MSG_ID zivo_sv_av_reply_id(tZIVO_MSG_ID msg_id) {
  // The reply bits are ORed in, so the request id stays readable in the answer and marking an id
  // twice changes nothing.
  return (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY);
}

/* A request to the service that no buffer carried: no event will answer it, so the module
 * puts back the request state it found (`was`) and the client hears 712 and may ask again. */
static tZIVO_STATUS zivo_sv_av_not_posted(tZIVO_AV_GLB_STATE was) {
  APPL_TRACE_ERROR("zivo_sv_av: the request could not be posted");
  zivo_sv_av_cb.state = was;
  return ZIVO_AV_NO_RESOURCES;
}

/* The owner is the client that enabled the service, on the connection it enabled it from. */
static BOOLEAN zivo_sv_av_is_owner(tZIVO_CLIENT_NB client_num) {
  return zivo_sv_owner_is(&zivo_sv_av_cb.owner, client_num);
}

/* A stream handle that a registration of this session gave. */
static BOOLEAN zivo_sv_av_is_registered(tZIVO_AV_HNDL handle) {
  // Deregistration frees a slot of reg_hndl by writing 0 into it. Without this test a handle of 0
  // would match a free slot and pass for a registered stream.
  if (handle == 0)
    return FALSE;
  for (tZIVO_AV_HNDL h : zivo_sv_av_cb.reg_hndl)
    if (h == handle)
      return TRUE;
  return FALSE;
}

/* Request 600. */
static void zivo_sv_av_enable_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  tZIVO_MSG_ID reply = zivo_sv_av_reply_id(ZIVO_AV_MSGID_ENABLE_CMD);
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_ENABLE_CMD, length,
                                sizeof(tZIVO_AV_MSGID_ENABLE_CMD_REQ)))
    return;
  // The request is copied into a local structure, so its fields are read with proper alignment
  // wherever the message body lies in the buffer.
  tZIVO_AV_MSGID_ENABLE_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));

  tZIVO_STATUS status = ZIVO_SUCCESS;
  // The chain stops at the first refusal, so the capabilities are touched only with Bluetooth
  // enabled and the service unowned. The audio channel is opened last: no refusal in this chain
  // has to close it again.
  if (!zivo_sv_dm_is_bluetooth_enable())
    status = ZIVO_AV_BT_NOT_ENABLED;
  else if (zivo_sv_owner_taken(&zivo_sv_av_cb.owner))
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

  /* Answered when the service confirms it (in this task, so after the marks below). */
  if (BTA_AvEnable(req.sec_mask, req.features, zivo_sv_av_cback) != BTA_SUCCESS) {
    // The channel was opened by the checks above, and without an owner no disable would ever close
    // it, so it is closed here before the refusal goes out.
    UIPC_Close(UIPC_CH_ID_AV_AUDIO);
    zivo_sv_send_control_status_to_client(client_num, reply,
                                          zivo_sv_av_not_posted(ZIVO_SV_AV_IDLE));
    return;
  }
  // Ownership is taken only once the enable is posted, so a refused enable leaves the service free
  // for another client. From here until the state returns to idle, register, open, start and stop
  // are answered as busy.
  zivo_sv_owner_take(&zivo_sv_av_cb.owner, client_num, TRUE);
  zivo_sv_av_cb.state = ZIVO_SV_AV_ENABLING;
}

static void zivo_sv_av_register_reply(tZIVO_CONN_ID conn_id, tZIVO_STATUS status,
                                      tZIVO_AV_CHNL channel, tZIVO_AV_HNDL handle,
                                      tUIPC_CH_ID uipc_channel) {
  // Both uses in this module carry a refusal, with handle 0 and no channel. The structure is
  // zeroed first so that padding bytes sent to the client hold no leftovers of the stack.
  tZIVO_AV_MSGID_REGISTER_CMD_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.status = status;
  rsp.channel = channel;
  rsp.handle = handle;
  rsp.uipc_channel = uipc_channel;
  zivo_sv_send_control_data_to_conn(conn_id, zivo_sv_av_reply_id(ZIVO_AV_MSGID_REGISTER_CMD), &rsp,
                                    sizeof(rsp));
}

/* Request 602. */
static void zivo_sv_av_register_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_REGISTER_CMD, length,
                                sizeof(tZIVO_AV_MSGID_REGISTER_CMD_REQ)))
    return;
  tZIVO_AV_MSGID_REGISTER_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_CONN_ID conn_id = zivo_sv_client_conn_id(client_num);

  tZIVO_STATUS status = ZIVO_SUCCESS;
  // The request state is tested before ownership, so while another request is under way even a
  // client that does not own the service hears busy. The not-enabled and wrong-client answers come
  // only when the state is idle.
  if (zivo_sv_av_cb.state != ZIVO_SV_AV_IDLE)
    status = ZIVO_AV_BUSY;
  else if (!zivo_sv_owner_taken(&zivo_sv_av_cb.owner))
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
  // The state was idle to get here, which is why a failed post puts back idle. When the post
  // succeeds nothing is sent from here, and the state keeps a second registration out meanwhile.
  zivo_sv_av_cb.state = ZIVO_SV_AV_REGISTERING;
  if (BTA_AvRegister(req.channel, name, 1) != BTA_SUCCESS)
    zivo_sv_av_register_reply(conn_id, zivo_sv_av_not_posted(ZIVO_SV_AV_IDLE), req.channel, 0,
                              ZIVO_AV_UIPC_NONE);
}

static void zivo_sv_av_status(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID msg_id,
                              tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client_num, zivo_sv_av_reply_id(msg_id), status);
}

/* The ownership checks every request but enable makes: 700 when the service is not enabled,
 * 205 when another client owns it. */
tZIVO_STATUS zivo_sv_av_owner_status(tZIVO_CLIENT_NB client_num) {
  if (!zivo_sv_owner_taken(&zivo_sv_av_cb.owner))
    return ZIVO_AV_NOT_ENABLED;
  if (!zivo_sv_av_is_owner(client_num))
    return ZIVO_NO_CLIENT;
  return ZIVO_SUCCESS;
}

/* Request 601. */
static void zivo_sv_av_disable_hdlr(tZIVO_CLIENT_NB client_num) {
  // The request state is not looked at, so a disable is accepted while a registration, an open or
  // a close is still under way.
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  /* A disable that could not be posted leaves the session as it was. */
  if (status == ZIVO_SUCCESS && BTA_AvDisable() != BTA_SUCCESS)
    status = ZIVO_AV_NO_RESOURCES;
  if (status == ZIVO_SUCCESS) {
    // These steps run only after the disable is posted. The owner record is ended before the clear
    // because the clear carries it over as it finds it; the call-outs are then set back to their
    // initial state for the next session.
    UIPC_Close(UIPC_CH_ID_AV_AUDIO);
    zivo_sv_owner_ended(&zivo_sv_av_cb.owner);
    zivo_sv_av_cb_clear();
    bta_av_co_init();
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_DISABLE_CMD, status);
}

/* Deregistration, in the stack task: the handle and the requester's connection. */
typedef struct {
  // Taken when the request arrives, so the stack task can address its answer without looking the
  // client up again.
  tZIVO_CONN_ID conn_id;
  tZIVO_AV_HNDL handle;
} tZIVO_SV_AV_DEREG;

static void zivo_sv_av_dereg_exec_cback(void *p_param) {
  tZIVO_SV_AV_DEREG *p_dereg = (tZIVO_SV_AV_DEREG *)p_param;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  // The handle was checked against reg_hndl in the server task, but this runs later, so the stream
  // is looked up again before the service is asked to deregister it.
  if (bta_av_hndl_to_scb(p_dereg->handle) == NULL) {
    APPL_TRACE_ERROR("zivo_sv_av_dereg_exec_cback:  wrong handle %d", p_dereg->handle);
    status = ZIVO_BAD_PARAM;
  } else if (BTA_AvDeregister(p_dereg->handle) != BTA_SUCCESS) {
    /* Refused: the stream stays registered here as it does below, so that the client can
     * deregister it again. */
    status = ZIVO_AV_NO_RESOURCES;
  } else {
    // The count and the handle table change together under the lock, so code holding it sees them
    // agree. The count is left at 0 rather than taken below it.
    GKI_disable();
    if (zivo_sv_av_cb.nb_registered == 0)
      APPL_TRACE_ERROR("zivo_sv_av_dereg_exec_cback: nb_registered already 0");
    else
      zivo_sv_av_cb.nb_registered--;
    // The loop variable is a reference, so the assignment writes into the table itself. A plain
    // copy would leave the handle registered.
    for (tZIVO_AV_HNDL &h : zivo_sv_av_cb.reg_hndl)
      if (h == p_dereg->handle)
        h = 0;
    GKI_enable();
  }
  // The answer follows the table update: a client that reacts to a success at once finds the
  // handle already gone.
  zivo_sv_send_control_status_to_conn(p_dereg->conn_id,
                                      zivo_sv_av_reply_id(ZIVO_AV_MSGID_DEREGISTER_CMD), status);
  // The buffer belongs to this callback once posted and is freed here whatever the outcome.
  GKI_freebuf(p_dereg);
}

/* Request 603. */
static void zivo_sv_av_deregister_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  // The body is a single byte, the stream handle, so a length of 1 is enough.
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_DEREGISTER_CMD, length, 1))
    return;
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  // With no registration at all the client hears not registered; with some, a handle that is not
  // among them is a bad handle. For example, with only handle 65 registered, a request for 66 gets
  // the second answer.
  if (status == ZIVO_SUCCESS && zivo_sv_av_cb.nb_registered == 0) {
    APPL_TRACE_ERROR("zivo_sv_av_cb.nb_registered  == 0, incorrect value");
    status = ZIVO_AV_NOT_REGISTERED;
  } else if (status == ZIVO_SUCCESS && !zivo_sv_av_is_registered(p_buffer[0])) {
    status = ZIVO_AV_BAD_HANDLE;
  }
  if (status == ZIVO_SUCCESS) {
    tZIVO_SV_AV_DEREG *p_dereg = (tZIVO_SV_AV_DEREG *)GKI_getbuf(sizeof(tZIVO_SV_AV_DEREG));
    if (p_dereg == NULL) {
      status = ZIVO_AV_NO_RESOURCES;
    } else {
      p_dereg->conn_id = zivo_sv_client_conn_id(client_num);
      p_dereg->handle = p_buffer[0];
      // A successful post hands the buffer and the duty to answer to the callback, hence the
      // return without a status. After a failed post both stay here: the buffer is freed and the
      // refusal is sent below.
      if (bta_dmexecutecallback(zivo_sv_av_dereg_exec_cback, p_dereg))
        return;
      GKI_freebuf(p_dereg);
      status = ZIVO_AV_NO_RESOURCES;
    }
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_DEREGISTER_CMD, status);
}

/* Request 604. */
static void zivo_sv_av_open_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_OPEN_CMD, length, sizeof(tZIVO_AV_OPEN)))
    return;
  tZIVO_AV_OPEN req;
  memcpy(&req, p_buffer, sizeof(req));
  /* A handle no registration gave names no stream: the service would drop the open, and
   * nothing would ever answer it. */
  tZIVO_SV_AV_AA_CON *p_con =
      zivo_sv_av_is_registered(req.handle) ? zivo_sv_av_cb_get_aa_con(req.handle) : NULL;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  // The order decides which refusal is heard: first the handle, then a connection record already
  // in use, then a request under way, and ownership last. A client that does not own the service
  // can therefore hear any of the earlier ones.
  if (p_con == NULL)
    status = ZIVO_AV_BAD_HANDLE;
  else if (p_con->state != ZIVO_SV_AV_CON_FREE)
    status = ZIVO_AV_CON_IN_USE;
  else if (zivo_sv_av_cb.state != ZIVO_SV_AV_IDLE)
    status = ZIVO_AV_BUSY;
  else
    status = zivo_sv_av_owner_status(client_num);
  if (status == ZIVO_SUCCESS) {
    // The state is set before the post so that a further open or a start is refused meanwhile. The
    // success sent below means that the open was posted, not that the sink is connected.
    zivo_sv_av_cb.state = ZIVO_SV_AV_OPENING;
    if (BTA_AvOpen(req.bd_addr, req.handle, req.use_rc, req.sec_mask) != BTA_SUCCESS)
      status = zivo_sv_av_not_posted(ZIVO_SV_AV_IDLE);
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_OPEN_CMD, status);
}

/* Request 605. */
static void zivo_sv_av_close_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_CLOSE_CMD, length, 1))
    return;
  tZIVO_AV_HNDL handle = p_buffer[0];
  // The masked part of the handle counts from 1 and the table from 0: a masked value of 1 gives
  // index 0, and 3 gives index 2. A masked value of 0 wraps to 255 in the 8-bit index, so the
  // range check must come before the table is read.
  UINT8 index = (UINT8)((handle & BTA_AV_HNDL_MSK) - 1);
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (!zivo_sv_av_is_registered(handle))
    status = ZIVO_AV_BAD_HANDLE;
  else if (index >= ZIVO_SV_AV_NUM_CON ||
           zivo_sv_av_cb.audio_con[index].state == ZIVO_SV_AV_CON_FREE)
    status = ZIVO_AV_NO_CONNECTION;
  else
    status = zivo_sv_av_owner_status(client_num);
  if (status == ZIVO_SUCCESS) {
    /* A close is taken in any request state (a registration or an open may be under way). */
    tZIVO_AV_GLB_STATE was = zivo_sv_av_cb.state;
    // This overwrites the mark of a request that may still be under way. If the close cannot be
    // posted, that mark is put back, for example opening, and not idle.
    zivo_sv_av_cb.state = ZIVO_SV_AV_CLOSING;
    if (BTA_AvClose(handle) != BTA_SUCCESS)
      status = zivo_sv_av_not_posted(was);
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_CLOSE_CMD, status);
}

/* Which feedings a dual-stack mode carries. */
static BOOLEAN zivo_sv_av_check_dual_stack_feeding(tZIVO_AV_CODEC_ID format) {
  // A mode outside the known ones carries nothing, so the start is refused instead of falling back
  // to the unrestricted mode 0. PCM passes in each known mode.
  switch (zivo_sv_av_cb.current_stack_mode) {
    case 0:
      return TRUE;
    case 1:
      return format == ZIVO_AV_CODEC_PCM || format == ZIVO_AV_CODEC_SEC;
    case ZIVO_SV_AV_DUAL_STACK_ROUTE:
      return format == ZIVO_AV_CODEC_PCM;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_check_dual_stack_feeding bad DualStackMode=%d",
                       zivo_sv_av_cb.current_stack_mode);
      return FALSE;
  }
}

/* The encoder is set up for the peers' common SBC configuration. */
static void zivo_sv_av_encoder_init(void) {
  tA2D_SBC_CIE sbc;
  UINT16 min_mtu = 0;
  bta_av_co_audio_get_sbc_config(&sbc, &min_mtu);
  tZIVO_MEDIA_INIT_AUDIO msg;
  memset(&msg, 0, sizeof(msg));
  // Each comparison expects exactly one bit set in the configuration element, as in a negotiated
  // configuration. The final branch of each chain takes whatever is left: 16 kHz here, then mono,
  // 8 subbands, 16 blocks and loudness allocation. A 44.1 kHz joint stereo element thus becomes
  // SBC_SF44100 with SBC_JOINT_STEREO.
  if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_48)
    msg.SamplingFreq = SBC_SF48000;
  else if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_44)
    msg.SamplingFreq = SBC_SF44100;
  else if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_32)
    msg.SamplingFreq = SBC_SF32000;
  else
    msg.SamplingFreq = SBC_SF16000;
  if (sbc.ch_mode == A2D_SBC_IE_CH_MD_JOINT)
    msg.ChannelMode = SBC_JOINT_STEREO;
  else if (sbc.ch_mode == A2D_SBC_IE_CH_MD_STEREO)
    msg.ChannelMode = SBC_STEREO;
  else if (sbc.ch_mode == A2D_SBC_IE_CH_MD_DUAL)
    msg.ChannelMode = SBC_DUAL;
  else
    msg.ChannelMode = SBC_MONO;
  msg.NumOfSubBands = sbc.num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
  if (sbc.block_len == A2D_SBC_IE_BLOCKS_4)
    msg.NumOfBlocks = 4;
  else if (sbc.block_len == A2D_SBC_IE_BLOCKS_8)
    msg.NumOfBlocks = 8;
  else if (sbc.block_len == A2D_SBC_IE_BLOCKS_12)
    msg.NumOfBlocks = 12;
  else
    msg.NumOfBlocks = 16;
  msg.AllocationMethod = sbc.alloc_mthd == A2D_SBC_IE_ALLOC_MD_S ? SBC_SNR : SBC_LOUDNESS;
  msg.MtuSize = min_mtu;
  zivo_media_task_enc_init_req(&msg);
}

/* Request 606, under the process-wide lock: the call-outs' configuration is shared with the
 * stack task. */
static tZIVO_STATUS zivo_sv_av_start_locked(tZIVO_CLIENT_NB client_num, tZIVO_AV_START *p_req) {
  // The override changes the caller's local copy of the request, so it does no harm ahead of the
  // ownership check. It must come before the feeding check, which has to judge the format really
  // fed.
  if (bta_avk_co_should_relay_audio() && g_bRelaySBCCIESet) {
    /* The sink's relayed stream decides the format, whatever the client asked. */
    memset(&p_req->media_feeding, 0, sizeof(p_req->media_feeding));
    p_req->media_feeding.format = ZIVO_AV_CODEC_PCM;
    // A relayed 44.1 kHz mono stream becomes 44100 Hz with 1 channel of 16 bits. A frequency other
    // than 44.1, 32 or 16 kHz is taken as 48000, and a channel mode other than mono as 2 channels.
    p_req->media_feeding.cfg.pcm.sampling_freq =
        g_relay_sbc_cie.samp_freq == A2D_SBC_IE_SAMP_FREQ_44   ? 44100
        : g_relay_sbc_cie.samp_freq == A2D_SBC_IE_SAMP_FREQ_32 ? 32000
        : g_relay_sbc_cie.samp_freq == A2D_SBC_IE_SAMP_FREQ_16 ? 16000
                                                               : 48000;
    p_req->media_feeding.cfg.pcm.num_channel =
        g_relay_sbc_cie.ch_mode == A2D_SBC_IE_CH_MD_MONO ? 1 : 2;
    p_req->media_feeding.cfg.pcm.bit_per_sample = 16;
    p_req->feeding_mode = 0;
    p_req->cp_id = ZIVO_AV_CP_ID_NONE;
    p_req->scmst_flag = 0;
  }
  // From here to the configuration call each test only reads, so a refusal on these grounds leaves
  // the stream and the call-outs untouched.
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  if (status != ZIVO_SUCCESS)
    return status;
  if (p_req->uipc_channel != UIPC_CH_ID_AV_AUDIO)
    return ZIVO_AV_BAD_CHANNEL;
  if (!zivo_sv_av_check_dual_stack_feeding(p_req->media_feeding.format))
    return ZIVO_AV_FEEDING_REFUSED;
  // A start is taken from an idle stream or as the resume of a paused one. In the stages between,
  // such as starting or stopping, it is refused as busy.
  if (zivo_sv_av_cb.state != ZIVO_SV_AV_IDLE ||
      (zivo_sv_av_cb.stream_state != ZIVO_SV_AV_STREAM_IDLE &&
       zivo_sv_av_cb.stream_state != ZIVO_SV_AV_STREAM_PAUSED))
    return ZIVO_AV_BUSY;
  // The call-out writes its own reason into status when it refuses the format or the content
  // protection, and that reason is passed on to the client.
  if (!bta_av_co_audio_cfg_set(&p_req->media_feeding, p_req->cp_id, p_req->scmst_flag, &status))
    return status;
  /* With sinks to start, the service's start goes first: a start no buffer carried is refused
   * and the stream stays as it was (a stream that was idle has its configuration reset again).
   * The service handles it once the lock is released, with the configuration set. Without
   * sinks, the stream state machine reports the start failed. */
  BOOLEAN started = zivo_sv_av_any_con(ZIVO_SV_AV_CON_OPENED);
  if (started) {
    if (!zivo_sv_av_start_all()) {
      if (zivo_sv_av_cb.stream_state == ZIVO_SV_AV_STREAM_IDLE)
        bta_av_co_audio_cfg_reset();
      return ZIVO_AV_NO_RESOURCES;
    }
  }
  // The encoder setup reads the SBC configuration back from the call-outs, so it has to follow
  // bta_av_co_audio_cfg_set.
  zivo_sv_av_encoder_init();
  zivo_sv_av_cb.feeding = p_req->media_feeding;
  // Only in mode 0 is the media task given the client's feeding. In the other modes the format is
  // just kept in the control block.
  if (zivo_sv_av_cb.current_stack_mode == 0) {
    tZIVO_MEDIA_INIT_AUDIO_FEEDING feeding;
    memset(&feeding, 0, sizeof(feeding));
    feeding.feeding_mode = p_req->feeding_mode;
    feeding.feeding = p_req->media_feeding;
    feeding.latency = p_req->latency;
    zivo_media_task_audio_feeding_init_req(&feeding);
  }
  // With the start already posted the stream waits in the starting state and the count of tries
  // begins again. In the other case no connection is open, and the state machine is run at once on
  // the try-start state.
  if (started) {
    zivo_sv_av_cb.start_tries = 0;
    zivo_sv_av_cb.stream_state = ZIVO_SV_AV_STREAM_STARTING;
    return ZIVO_SUCCESS;
  }
  zivo_sv_av_cb.stream_state = ZIVO_SV_AV_STREAM_TRY_START;
  zivo_sv_av_sm_update();
  return ZIVO_SUCCESS;
}

static void zivo_sv_av_start_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_START_CMD, length,
                                sizeof(tZIVO_AV_START)))
    return;
  tZIVO_AV_START req;
  memcpy(&req, p_buffer, sizeof(req));
  // Taking and releasing the lock around a separate function lets that function return early at
  // any check without leaving the lock held. The answer is sent after the release.
  GKI_disable();
  tZIVO_STATUS status = zivo_sv_av_start_locked(client_num, &req);
  GKI_enable();
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_START_CMD, status);
}

/* Request 607. */
static void zivo_sv_av_stop_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_STOP_CMD, length, sizeof(tZIVO_AV_STOP)))
    return;
  tZIVO_AV_STOP req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  // The audio channel is the one accepted here. Being busy is tested next, so the stream state
  // below is examined only when no other request is under way.
  if (status == ZIVO_SUCCESS && req.uipc_channel != UIPC_CH_ID_AV_AUDIO)
    status = ZIVO_AV_BAD_CHANNEL;
  else if (status == ZIVO_SUCCESS && zivo_sv_av_cb.state != ZIVO_SV_AV_IDLE)
    status = ZIVO_AV_BUSY;
  if (status == ZIVO_SUCCESS) {
    // A paused stream goes to stopping whatever the pause flag says, and no stop is posted for it.
    // A started one follows the flag: pausing when it is set, stopping when it is not.
    switch (zivo_sv_av_cb.stream_state) {
      case ZIVO_SV_AV_STREAM_PAUSED:
        zivo_sv_av_cb.stream_state = ZIVO_SV_AV_STREAM_STOPPING;
        break;
      case ZIVO_SV_AV_STREAM_STARTED:
        /* A stop no buffer carried is refused and the stream goes on as it was. */
        if (zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED) && !zivo_sv_av_stop_all()) {
          status = ZIVO_AV_NO_RESOURCES;
          break;
        }
        zivo_sv_av_cb.stream_state =
            req.pause ? ZIVO_SV_AV_STREAM_PAUSING : ZIVO_SV_AV_STREAM_STOPPING;
        break;
      default:
        status = ZIVO_AV_NOT_STREAMING;
        break;
    }
  }
  // The answer goes out before the state machine runs, so the client hears that its stop was
  // accepted ahead of anything the state machine sends.
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_STOP_CMD, status);
  if (status == ZIVO_SUCCESS)
    zivo_sv_av_sm_update();
}

/* Request 613, in the stack task. */
static void zivo_sv_av_test_exec_cback(void *p_param) {
  tZIVO_AV_TEST_CMD *p_test = (tZIVO_AV_TEST_CMD *)p_param;
  // Two pairs are known, protocol 0 with command 0 or 1; with any other pair the request has no
  // effect. The parameter is cut to 8 bits, so 257 would be used as 1.
  if (p_test->protocol == 0 && p_test->cmd == 0)
    AVDTC_GetConfigReq((UINT8)p_test->param);
  else if (p_test->protocol == 0 && p_test->cmd == 1)
    AVDT_AbortReq((UINT8)p_test->param);
  GKI_freebuf(p_test);
}

static void zivo_sv_av_test_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client_num, ZIVO_AV_MSGID_TEST_CMD, length,
                                sizeof(tZIVO_AV_TEST_CMD)))
    return;
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  if (status == ZIVO_SUCCESS) {
    tZIVO_AV_TEST_CMD *p_test = (tZIVO_AV_TEST_CMD *)GKI_getbuf(sizeof(tZIVO_AV_TEST_CMD));
    if (p_test == NULL) {
      status = ZIVO_AV_NO_RESOURCES;
    } else {
      memcpy(p_test, p_buffer, sizeof(*p_test));
      // After a successful post the callback owns the buffer and frees it. The success answered
      // below means that the test was queued, not that it has run.
      if (!bta_dmexecutecallback(zivo_sv_av_test_exec_cback, p_test)) {
        GKI_freebuf(p_test);
        status = ZIVO_AV_NO_RESOURCES;
      }
    }
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_TEST_CMD, status);
}

/* Request 614: the busy level follows the links, never the client. */
static void zivo_sv_av_busy_level_hdlr(tZIVO_CLIENT_NB client_num) {
  // Ownership is checked first, so a stranger hears the ownership refusal and the owner hears that
  // the level is not its to set. The level itself changes through zivo_sv_av_busy_level.
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  if (status == ZIVO_SUCCESS) {
    APPL_TRACE_ERROR("ZIVO_AV_BITRATE_CONTROL_BY_USER was disabled. cannot control busy level!");
    status = ZIVO_AV_BUSY_LEVEL_REFUSED;
  }
  zivo_sv_av_status(client_num, ZIVO_AV_MSGID_BUSY_LEVEL_CMD, status);
}

/* The imaging server's events are traced only. */
static void zivo_sv_av_coverart_cback(UINT8 event, void *p_data) {
  switch (event) {
    case BTA_AV_CAS_ENABLE_EVT:
      APPL_TRACE_DEBUG("BTA_RC_CAS_ENABLE_EVT : handle=%d", p_data != NULL ? *(UINT8 *)p_data : 0);
      break;
    case 1:
    case BTA_AV_CAS_OPEN_EVT:
    case BTA_AV_CAS_DISC_EVT:
    case BTA_AV_CAS_CLOSE_EVT:
    case BTA_AV_CAS_PROGRESS_EVT:
    case BTA_AV_CAS_GET_PROP_EVT:
    case BTA_AV_CAS_GET_IMAGE_EVT:
    case BTA_AV_CAS_GET_THUMB_EVT:
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_coverart_cback: error e=%d unsupported", event);
      break;
  }
}

#define ZIVO_AV_CAS_FOLDER "cover-art"

/* Requests 615 to 619. */
static void zivo_sv_av_cas_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID msg_id, UINT8 *p_buffer,
                                UINT16 length) {
  // Disable keeps a need of 0 because it has no body. The image and thumbnail answers share one
  // structure and so one length.
  UINT16 need = 0;
  if (msg_id == ZIVO_AV_MSGID_CAS_ENABLE_CMD)
    need = sizeof(tZIVO_AV_CAS_ENABLE);
  else if (msg_id == ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD)
    need = sizeof(tZIVO_AV_CAS_GET_IMAGE_PROP_RSP);
  else if (msg_id != ZIVO_AV_MSGID_CAS_DISABLE_CMD)
    need = sizeof(tZIVO_AV_CAS_GET_IMAGE_RSP);
  if (!zivo_sv_check_req_length(client_num, msg_id, length, need))
    return;
  tZIVO_STATUS status = zivo_sv_av_owner_status(client_num);
  if (status != ZIVO_SUCCESS) {
    zivo_sv_av_status(client_num, msg_id, status);
    return;
  }
  switch (msg_id) {
    case ZIVO_AV_MSGID_CAS_ENABLE_CMD: {
      tZIVO_AV_CAS_ENABLE req;
      memcpy(&req, p_buffer, sizeof(req));
      if (BTA_AvCoverArtEnableServer(req.sec_mask, zivo_sv_av_coverart_cback, 1) != BTA_SUCCESS)
        status = ZIVO_AV_NO_RESOURCES;
      break;
    }
    case ZIVO_AV_MSGID_CAS_DISABLE_CMD:
      if (BTA_AvCoverArtDisableServer() != BTA_SUCCESS)
        status = ZIVO_AV_NO_RESOURCES;
      break;
    case ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD: {
      // The variant and attachment pointers of the answer built below point into this static
      // record, whose contents stay until the next such request overwrites them.
      static tZIVO_AV_CAS_GET_IMAGE_PROP_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      // The counts come from the client and are bounded before anything is indexed with them: the
      // loop below walks num_attach entries. The file name must contain its terminating zero,
      // since it is handed on as a string.
      if (req.num_variant > ZIVO_AV_CAS_MAX_VARIANTS || req.num_attach > ZIVO_AV_CAS_MAX_ATTACH ||
          memchr(req.f_name, 0, sizeof(req.f_name)) == NULL) {
        status = ZIVO_BAD_PARAM;
        break;
      }
      // One unterminated string in any attachment refuses the whole answer. The loop runs to its
      // end, as a later good entry never resets the status.
      for (int i = 0; i < req.num_attach; i++) {
        tBIP_IMAGE_ATTACH *p_a = &req.attach[i];
        if (!memchr(p_a->charset, 0, sizeof(p_a->charset)) ||
            !memchr(p_a->type, 0, sizeof(p_a->type)) ||
            !memchr(p_a->created, 0, sizeof(p_a->created)) ||
            !memchr(p_a->modified, 0, sizeof(p_a->modified)) ||
            !memchr(p_a->name, 0, sizeof(p_a->name)))
          status = ZIVO_BAD_PARAM;
      }
      if (status != ZIVO_SUCCESS)
        break;
      tBIP_IMAGE_PROPERTIES prop;
      memset(&prop, 0, sizeof(prop));
      prop.status = req.status;
      prop.native = req.native;
      memcpy(prop.handle, req.handle, sizeof(prop.handle));
      memcpy(prop.f_name, req.f_name, sizeof(prop.f_name));
      prop.num_variant = req.num_variant;
      prop.num_attach = req.num_attach;
      prop.variant = req.num_variant != 0 ? req.variant : NULL;
      prop.attach = req.num_attach != 0 ? req.attach : NULL;
      /* An answer no buffer carried is refused: the client answers again. */
      if (BTA_AvCoverArtImagePropertiesRsp(req.rsp, &prop) != BTA_SUCCESS)
        status = ZIVO_AV_NO_RESOURCES;
      break;
    }
    default: {
      // The image and the thumbnail answers both arrive here, and the message id picks the service
      // call at the end.
      tZIVO_AV_CAS_GET_IMAGE_RSP req;
      memcpy(&req, p_buffer, sizeof(req));
      static char path[UIPC_PATH_LEN + sizeof(ZIVO_AV_CAS_FOLDER) + ZIVO_AV_CAS_NAME_LEN + 1];
      const char *p_name = NULL;
      // The terminator is looked for before the name is used as a string. A name whose first byte
      // is zero leaves p_name NULL, and the answer is then posted without a file.
      if (memchr(req.name, 0, sizeof(req.name)) == NULL) {
        status = ZIVO_BAD_PARAM;
      } else if (req.name[0] != 0) {
        // The client gives just a name; the path is built inside the cover art folder, and a name
        // for which no path can be made there is refused as a bad parameter.
        if (!zivo_sv_fs_service_file(ZIVO_AV_CAS_FOLDER, req.name, path, sizeof(path)))
          status = ZIVO_BAD_PARAM;
        else
          p_name = path;
      }
      if (status != ZIVO_SUCCESS)
        break;
      tBTA_STATUS posted = msg_id == ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD
                               ? BTA_AvCoverArtGetImageRsp(req.rsp, p_name)
                               : BTA_AvCoverArtGetThumbRsp(req.rsp, p_name);
      if (posted != BTA_SUCCESS)
        status = ZIVO_AV_NO_RESOURCES;
      break;
    }
  }
  zivo_sv_av_status(client_num, msg_id, status);
}

void zivo_sv_av_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  switch (message_id) {
    case ZIVO_AV_MSGID_ENABLE_CMD:
      zivo_sv_av_enable_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_DISABLE_CMD:
      zivo_sv_av_disable_hdlr(client_num);
      break;
    case ZIVO_AV_MSGID_REGISTER_CMD:
      zivo_sv_av_register_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_DEREGISTER_CMD:
      zivo_sv_av_deregister_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_OPEN_CMD:
      zivo_sv_av_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_CLOSE_CMD:
      zivo_sv_av_close_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_START_CMD:
      zivo_sv_av_start_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_STOP_CMD:
      zivo_sv_av_stop_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_RC_CMD_CMD:
    case ZIVO_AV_MSGID_VD_CMD_CMD:
    case ZIVO_AV_MSGID_VD_RSP_CMD:
    case ZIVO_AV_MSGID_META_RSP_CMD:
    case ZIVO_AV_MSGID_RC_CLOSE_CMD:
      zivo_sv_av_rc_hdlr(client_num, message_id, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_TEST_CMD:
      zivo_sv_av_test_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AV_MSGID_BUSY_LEVEL_CMD:
      zivo_sv_av_busy_level_hdlr(client_num);
      break;
    case ZIVO_AV_MSGID_CAS_ENABLE_CMD:
    case ZIVO_AV_MSGID_CAS_DISABLE_CMD:
    case ZIVO_AV_MSGID_CAS_GET_IMAGE_PROP_RSP_CMD:
    case ZIVO_AV_MSGID_CAS_GET_IMAGE_RSP_CMD:
    case ZIVO_AV_MSGID_CAS_GET_THUMB_RSP_CMD:
      zivo_sv_av_cas_hdlr(client_num, message_id, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_hdlr: msg=%d unsupported", message_id);
      // An unknown request is answered too, under its own reply id, so the client is not left
      // waiting.
      zivo_sv_send_control_status_to_client(client_num, zivo_sv_av_reply_id(message_id),
                                            ZIVO_MSG_ID_NOT_SUPPORTED);
      break;
  }
}

void zivo_sv_av_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_av_client_disconnected: c=%d", client_num);
  // A departure that the owner record does not accept as its owner's ends here, so another client
  // leaving does not disturb the session.
  if (!zivo_sv_owner_depart(&zivo_sv_av_cb.owner, client_num, FALSE))
    return;
  // The media task is stopped before the control block is cleared. The service's disable goes
  // through the owner record, which must happen before the clear carries that record over. No
  // answer is sent, as the client is gone.
  zivo_media_task_stop_aa_req();
  zivo_sv_owner_post_end(&zivo_sv_av_cb.owner, BTA_AvDisable, FALSE);
  zivo_sv_av_cb_clear();
  bta_av_co_init();
  UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_RESET, NULL);
  UIPC_Close(UIPC_CH_ID_AV_AUDIO);
}

BOOLEAN zivo_sv_av_is_streaming(void) {
  // Just the started state counts. After an accepted start the stream is first in the starting
  // state, so this still gives FALSE then, as it does while pausing or paused.
  return zivo_sv_av_cb.stream_state == ZIVO_SV_AV_STREAM_STARTED;
}

BOOLEAN zivo_sv_av_cb_is_ready(void) {
  return zivo_sv_owner_taken(&zivo_sv_av_cb.owner) && zivo_sv_av_cb.nb_registered != 0;
}

BOOLEAN zivo_sv_av_cb_is_connected_by_bda(BD_ADDR bda) {
  if (!zivo_sv_av_cb_is_ready())
    return FALSE;
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    const tZIVO_SV_AV_AA_CON *p_con = &zivo_sv_av_cb.audio_con[i];
    // The state is tested first so that the address in a free record is not taken for a connected
    // device.
    if (p_con->state != ZIVO_SV_AV_CON_FREE && bdcmp(p_con->bda, bda) == 0)
      return TRUE;
  }
  return FALSE;
}

/* The remote-control service's handle of a device with an audio source connection: the source
 * service's own AVRCP handles are another numbering and never match. */
BOOLEAN zivo_sv_av_cb_is_connected_by_rc_handle(UINT8 rc_handle, BD_ADDR bda_out) {
  // A connected record keeps the none value until it learns its handle. Without this test, asking
  // for the none value would find such a record and report the wrong device.
  if (!zivo_sv_av_cb_is_ready() || rc_handle == BTA_AV_RC_HANDLE_NONE)
    return FALSE;
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
    const tZIVO_SV_AV_AA_CON *p_con = &zivo_sv_av_cb.audio_con[i];
    if (p_con->state != ZIVO_SV_AV_CON_FREE && p_con->rc_svc_handle == rc_handle) {
      // The output is optional and written only on a match; after FALSE the caller's address is
      // unchanged.
      if (bda_out != NULL)
        bdcpy(bda_out, p_con->bda);
      return TRUE;
    }
  }
  return FALSE;
}

void zivo_sv_av_busy_level(UINT8 level) {
  // Levels above the highest are brought down to it, so 7 is stored as 5. The encoder update comes
  // after the store so that the new level is in place when it runs.
  if (level > ZIVO_SV_AV_MAX_BUSY_LEVEL)
    level = ZIVO_SV_AV_MAX_BUSY_LEVEL;
  zivo_sv_av_cb.busy_level = level;
  zivo_sv_av_encoder_update();
}

tZIVO_STATUS zivo_sv_av_convert_bta2zivo_status(tBTA_AV_STATUS status) {
  // Failure codes are moved up by the module's base, so a service failure of 2 becomes the base
  // plus 2. Success is mapped by itself, since it must not be shifted.
  return status == BTA_AV_SUCCESS ? ZIVO_SUCCESS : (tZIVO_STATUS)(status + ZIVO_AV_STATUS_BASE);
}

/* The service's callback, in the stack task: the event goes to the server task. */
void zivo_sv_av_cback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  if (p_data == NULL)
    return;
  switch (event) {
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT: {
      // The vendor event refers to its payload through a pointer, and forwarding the union would
      // carry that address instead of the bytes. A message of its own is built for it while the
      // event is still at hand; commands and responses are both read through vendor_cmd.
      tZIVO_AV_VENDOR_CMD_MSG msg;
      zivo_sv_av_fill_vendor_msg(&msg, p_data->vendor_cmd.rc_handle, p_data->vendor_cmd.len,
                                 p_data->vendor_cmd.label, p_data->vendor_cmd.code,
                                 p_data->vendor_cmd.company_id, p_data->vendor_cmd.p_data);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, event, &msg, sizeof(msg));
      break;
    }
    case BTA_AV_META_MSG_EVT:
      /* Its message lives only during this call: it is served here. */
      zivo_sv_av_meta_msg(&p_data->meta_msg);
      break;
    default:
      // The size is that of the whole union whatever the event, so the event number sent along is
      // what tells the receiver which member to read.
      zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, event, p_data, sizeof(tBTA_AV));
      break;
  }
}
