/* The control server: opens the control channel, passes connections and requests to the
 * server task, writes replies and events to clients (each frame whole, under its client's
 * send lock) and answers the system messages ping and kill itself. */
#include "server/sys/zivo_sv_control.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc.h"
#include "udrv/uipc_sv_control.h"

#include <string.h>

#include <atomic>
#include <mutex>

static tZIVO_SV_CONTROL_CBACK *p_zivo_sv_control_cback;

/* The request the calling thread is serving (the server task only): its slot and the
 * connection it came on. */
static thread_local tZIVO_CLIENT_NB zivo_sv_req_client = ZIVO_CLIENT_NONE;
static thread_local UINT16 zivo_sv_req_conn_gen;

void zivo_sv_set_current_request(tZIVO_CLIENT_NB client, UINT16 conn_gen) {
  zivo_sv_req_client = client;
  zivo_sv_req_conn_gen = conn_gen;
}

static tZIVO_CONN_ID zivo_sv_make_conn_id(tZIVO_CLIENT_NB client, UINT16 gen) {
  if (client < 0 || client >= ZIVO_CLIENT_NB_MAX || gen == 0)
    return ZIVO_CONN_ID_NONE;
  return ((tZIVO_CONN_ID)gen << 8) | (tZIVO_CONN_ID)client;
}

tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  if (client != ZIVO_CLIENT_NONE && client == zivo_sv_req_client)
    return zivo_sv_make_conn_id(client, zivo_sv_req_conn_gen);
  return zivo_sv_make_conn_id(client, uipc_sv_control_conn_gen((UINT16)client));
}

BOOLEAN zivo_sv_conn_is_current(tZIVO_CONN_ID conn_id) {
  tZIVO_CLIENT_NB client = (tZIVO_CLIENT_NB)(conn_id & 0xFF);
  UINT16 gen = (UINT16)(conn_id >> 8);
  return conn_id != ZIVO_CONN_ID_NONE && client < ZIVO_CLIENT_NB_MAX &&
         uipc_sv_control_conn_gen((UINT16)client) == gen;
}

/* Receiver of channel 3, on the control socket's thread. */
static void zivo_sv_control_uipc_cback(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case UIPC_EVT_OPEN:
    case UIPC_EVT_CLOSE:
    case UIPC_EVT_RX_DATA:
      p_zivo_sv_control_cback(p_msg);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_control_cback bad event:%d received from UIPC", p_msg->event);
      GKI_freebuf(p_msg);
      break;
  }
}

tZIVO_STATUS zivo_sv_start_control_server(tZIVO_SV_CONTROL_CBACK *p_callback) {
  if (p_callback == NULL) {
    APPL_TRACE_ERROR("zivo_sv_start_control_server fail p_callback NULL");
    return ZIVO_SEND_FAIL;
  }
  p_zivo_sv_control_cback = p_callback;
  if (!UIPC_Open(UIPC_CH_ID_CTRL, zivo_sv_control_uipc_cback)) {
    APPL_TRACE_ERROR("zivo_sv_start_control_server fails to start control server");
    return ZIVO_SEND_FAIL;
  }
  return ZIVO_SUCCESS;
}

int zivo_sv_stop_control_server(void) {
  UIPC_Close(UIPC_CH_ID_CTRL);
  return 0;
}

static const char *zivo_sv_msg_kind(tZIVO_MSG_ID msg_id) {
  if (msg_id >= 0x8000 && msg_id <= 0xBFFF)
    return "FctRet";
  if (msg_id >= 0x4000 && msg_id <= 0x7FFF)
    return "ASync";
  return "Unknown";
}

/* Writes one frame to one connection: the 4-byte header, the lead bytes (a reply's status
 * in front of a payload that lies elsewhere, at most 4) and the payload leave as one block
 * under the slot's lock, so that frames sent to one client from several threads never
 * interleave, and a client is woken once per frame. Sends to other clients do not wait for it.
 * Whether the connection is still the slot's is decided under that lock: a frame for a client
 * that has left is not written, even when a new client takes its slot in the middle of the
 * send. With if_room, only when the socket takes the frame at once. */
static BOOLEAN zivo_sv_write_frame(UINT16 client, UINT16 gen, tZIVO_MSG_ID msg_id,
                                   const UINT8 *p_lead, UINT16 lead_len, const void *p_payload,
                                   UINT16 length, BOOLEAN if_room) {
  UINT8 header[8];
  UINT16 frame_len = (UINT16)(lead_len + length + 2);
  header[0] = (UINT8)(frame_len & 0xFF);
  header[1] = (UINT8)(frame_len >> 8);
  header[2] = (UINT8)(msg_id & 0xFF);
  header[3] = (UINT8)(msg_id >> 8);
  if (lead_len != 0)
    memcpy(&header[4], p_lead, lead_len);
  if (if_room)
    return uipc_sv_control_send_conn_if_room(client, gen, header, (UINT16)(4 + lead_len),
                                             (const UINT8 *)p_payload, length);
  return uipc_sv_control_send_conn(client, gen, header, (UINT16)(4 + lead_len),
                                   (const UINT8 *)p_payload, length);
}

const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt32 = {0, 4, 4};
const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt16 = {0, 4, 2};

/* Progress reports kept for a connection whose socket had no room for them, oldest first. */
#define ZIVO_SV_PROGRESS_CARRY_MAX 8
typedef struct {
  UINT16 gen;
  tZIVO_MSG_ID msg_id;
  const tZIVO_SV_PROGRESS_FMT *p_fmt;
  UINT16 length;
  UINT64 bytes; /* counted and not yet sent */
  UINT8 rec[ZIVO_SV_PROGRESS_REC_MAX];
} tZIVO_SV_PROGRESS_CARRY;

typedef struct {
  std::mutex lock; /* held while the slot's kept reports are changed or written */
  std::atomic<UINT8> count;
  tZIVO_SV_PROGRESS_CARRY carry[ZIVO_SV_PROGRESS_CARRY_MAX];
} tZIVO_SV_PROGRESS_SLOT;

static tZIVO_SV_PROGRESS_SLOT zivo_sv_progress_cb[ZIVO_CLIENT_NB_MAX];

static void zivo_sv_progress_remove(tZIVO_SV_PROGRESS_SLOT *p_slot, int i) {
  UINT8 n = p_slot->count.load();
  for (; i + 1 < n; i++)
    p_slot->carry[i] = p_slot->carry[i + 1];
  p_slot->count.store((UINT8)(n - 1));
}

/* Writes the reports the slot keeps for connection `gen`, oldest first, each as many frames as
 * its count field needs; those of an earlier connection are dropped. Stops at the first frame
 * not written (with if_room: the first the socket has no room for). The slot's lock is held. */
static BOOLEAN zivo_sv_progress_flush(UINT16 client, UINT16 gen, BOOLEAN if_room) {
  tZIVO_SV_PROGRESS_SLOT *p_slot = &zivo_sv_progress_cb[client];
  while (p_slot->count.load() != 0) {
    tZIVO_SV_PROGRESS_CARRY *p = &p_slot->carry[0];
    if (p->gen == gen) {
      const UINT64 field_max = p->p_fmt->bytes_len == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      do {
        UINT64 n = p->bytes < field_max ? p->bytes : field_max;
        for (UINT8 b = 0; b < p->p_fmt->bytes_len; b++)
          p->rec[p->p_fmt->bytes_off + b] = (UINT8)(n >> (8 * b));
        if (!zivo_sv_write_frame(client, gen, p->msg_id, NULL, 0, p->rec, p->length, if_room))
          return FALSE;
        p->bytes -= n;
      } while (p->bytes != 0);
    }
    zivo_sv_progress_remove(p_slot, 0);
  }
  return TRUE;
}

/* Before any other frame to a connection: what is kept for it goes first. */
static BOOLEAN zivo_sv_progress_before_frame(UINT16 client, UINT16 gen) {
  if (client >= ZIVO_CLIENT_NB_MAX || zivo_sv_progress_cb[client].count.load() == 0)
    return TRUE;
  std::lock_guard<std::mutex> guard(zivo_sv_progress_cb[client].lock);
  return zivo_sv_progress_flush(client, gen, FALSE);
}

/* Writes one frame to one connection, after what is kept for it (see zivo_sv_write_frame). */
static tZIVO_STATUS zivo_sv_send_frame(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                       const UINT8 *p_lead, UINT16 lead_len, const void *p_payload,
                                       UINT16 length) {
  UINT16 client = (UINT16)(conn_id & 0xFF);
  UINT16 gen = (UINT16)(conn_id >> 8);
  if (!zivo_sv_progress_before_frame(client, gen) ||
      !zivo_sv_write_frame(client, gen, msg_id, p_lead, lead_len, p_payload, length, FALSE)) {
    APPL_TRACE_ERROR("zivo_sv_send_control_data_to_client fail to send data");
    if (!zivo_sv_conn_is_current(conn_id)) {
      APPL_TRACE_WARNING("zivo_sv_send_control: client %d has left, msg %d dropped", client,
                         msg_id & 0x3FFF);
      return ZIVO_NO_CLIENT;
    }
    return ZIVO_SEND_FAIL;
  }
  return ZIVO_SUCCESS;
}

/* The checks and trace every send makes before its frame goes to the connection. */
static tZIVO_STATUS zivo_sv_send_to(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id, const UINT8 *p_lead,
                                    UINT16 lead_len, const void *p_buffer, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_send_control_data_to_client Client:%d Msg_id:%d(%s) length:%d",
                   (int)(conn_id & 0xFF), msg_id & 0x3FFF, zivo_sv_msg_kind(msg_id),
                   lead_len + length);
  /* The frame's length field holds the id and the payload in 16 bits. */
  if ((UINT32)lead_len + length > 0xFFFF - 2 || lead_len > 4 || (length != 0 && p_buffer == NULL)) {
    APPL_TRACE_ERROR("zivo_sv_send_control_data_to_client fail to send data");
    return ZIVO_SEND_FAIL;
  }
  return zivo_sv_send_frame(conn_id, msg_id, p_lead, lead_len, p_buffer, length);
}

/* The connection a send to a client number goes to: the one the request being served came
 * on, or the slot's current one; none (with a trace) when that one has gone. */
static tZIVO_CONN_ID zivo_sv_client_target(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id) {
  tZIVO_CONN_ID conn_id = zivo_sv_client_conn_id(client);
  if (conn_id == ZIVO_CONN_ID_NONE || !zivo_sv_conn_is_current(conn_id)) {
    APPL_TRACE_WARNING("zivo_sv_send_control: client %d has left, msg %d dropped", client,
                       msg_id & 0x3FFF);
    return ZIVO_CONN_ID_NONE;
  }
  return conn_id;
}

tZIVO_STATUS zivo_sv_send_control_data_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                 void *p_buffer, UINT16 length) {
  if (client == ZIVO_CLIENT_NONE) {
    APPL_TRACE_ERROR("zivo_sv_send_control_data_to_client called with NULL client parameter");
    return ZIVO_NO_CLIENT;
  }
  tZIVO_CONN_ID conn_id = zivo_sv_client_target(client, msg_id);
  if (conn_id == ZIVO_CONN_ID_NONE)
    return ZIVO_NO_CLIENT;
  return zivo_sv_send_to(conn_id, msg_id, NULL, 0, p_buffer, length);
}

tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                   tZIVO_STATUS status) {
  UINT8 payload[2] = {(UINT8)(status & 0xFF), (UINT8)(status >> 8)};
  return zivo_sv_send_control_data_to_client(client, msg_id, payload, sizeof(payload));
}

tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                               void *p_buffer, UINT16 length) {
  if (!zivo_sv_conn_is_current(conn_id)) {
    APPL_TRACE_WARNING("zivo_sv_send_control_data_to_conn: connection 0x%x gone, msg %d dropped",
                       conn_id, msg_id & 0x3FFF);
    return ZIVO_NO_CLIENT;
  }
  return zivo_sv_send_to(conn_id, msg_id, NULL, 0, p_buffer, length);
}

tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                                 tZIVO_STATUS status) {
  UINT8 payload[2] = {(UINT8)(status & 0xFF), (UINT8)(status >> 8)};
  return zivo_sv_send_control_data_to_conn(conn_id, msg_id, payload, sizeof(payload));
}

tZIVO_STATUS zivo_sv_send_control_progress_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                                   const tZIVO_SV_PROGRESS_FMT *p_fmt,
                                                   const void *p_buffer, UINT16 length) {
  if (!zivo_sv_conn_is_current(conn_id))
    return ZIVO_NO_CLIENT;
  if (p_fmt == NULL || p_buffer == NULL || length > ZIVO_SV_PROGRESS_REC_MAX ||
      (p_fmt->bytes_len != 2 && p_fmt->bytes_len != 4) || p_fmt->key_len > length ||
      (UINT32)p_fmt->bytes_off + p_fmt->bytes_len > length)
    return ZIVO_SEND_FAIL;
  UINT16 client = (UINT16)(conn_id & 0xFF);
  UINT16 gen = (UINT16)(conn_id >> 8);
  const UINT8 *p_rec = (const UINT8 *)p_buffer;
  UINT32 bytes = 0;
  for (UINT8 b = 0; b < p_fmt->bytes_len; b++)
    bytes |= (UINT32)p_rec[p_fmt->bytes_off + b] << (8 * b);

  tZIVO_SV_PROGRESS_SLOT *p_slot = &zivo_sv_progress_cb[client];
  std::lock_guard<std::mutex> guard(p_slot->lock);
  /* What an earlier connection of the slot left is not this one's. */
  for (int i = p_slot->count.load() - 1; i >= 0; i--)
    if (p_slot->carry[i].gen != gen)
      zivo_sv_progress_remove(p_slot, i);
  int i = 0;
  for (; i < p_slot->count.load(); i++) {
    const tZIVO_SV_PROGRESS_CARRY *p = &p_slot->carry[i];
    if (p->msg_id == msg_id && p->p_fmt == p_fmt && p->length == length &&
        memcmp(p->rec, p_rec, p_fmt->key_len) == 0)
      break;
  }
  if (i == p_slot->count.load()) {
    /* Nothing can be kept beside what waits: that goes first, as it would before an event. */
    if (i == ZIVO_SV_PROGRESS_CARRY_MAX && !zivo_sv_progress_flush(client, gen, FALSE))
      return zivo_sv_conn_is_current(conn_id) ? ZIVO_SEND_FAIL : ZIVO_NO_CLIENT;
    i = p_slot->count.load();
    tZIVO_SV_PROGRESS_CARRY *p = &p_slot->carry[i];
    p->gen = gen;
    p->msg_id = msg_id;
    p->p_fmt = p_fmt;
    p->length = length;
    p->bytes = 0;
    p_slot->count.store((UINT8)(i + 1));
  }
  tZIVO_SV_PROGRESS_CARRY *p = &p_slot->carry[i];
  memcpy(p->rec, p_rec, length);
  p->bytes += bytes;
  if (zivo_sv_progress_flush(client, gen, TRUE))
    return ZIVO_SUCCESS;
  return zivo_sv_conn_is_current(conn_id) ? ZIVO_SEND_FAIL : ZIVO_NO_CLIENT;
}

BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT16 length,
                                 UINT16 expected) {
  if (length >= expected)
    return TRUE;
  APPL_TRACE_ERROR("zivo_sv_check_req_length: msg=%d l=%d expected %d", msg_id, length, expected);
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY),
                                        ZIVO_BAD_PARAM);
  return FALSE;
}

static void zivo_ping_handler(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  const tZIVO_MSG_ID rsp_id = (tZIVO_MSG_ID)(ZIVO_SYS_MSGID_PING_CMD | ZIVO_MSGID_REPLY);
  if (length == ZIVO_SYS_PING_DATA_LEN) {
    /* The reply is the status followed by the request's own bytes, sent from where they lie. */
    const UINT8 status[2] = {(UINT8)(ZIVO_SUCCESS & 0xFF), (UINT8)(ZIVO_SUCCESS >> 8)};
    tZIVO_CONN_ID conn_id = zivo_sv_client_target(client, rsp_id);
    if (conn_id != ZIVO_CONN_ID_NONE)
      zivo_sv_send_to(conn_id, rsp_id, status, sizeof(status), p_buffer, length);
    return;
  }
  /* A request of another size gets a failure reply built whole: what the request did not fill
   * stays zero. */
  APPL_TRACE_ERROR("zivo_ping_handler: l=%d unsupported", length);
  UINT8 rsp[sizeof(tZIVO_SYS_MSGID_PING_CMD_RSP)];
  memset(rsp, 0, sizeof(rsp));
  rsp[0] = (UINT8)(ZIVO_FAIL & 0xFF);
  rsp[1] = (UINT8)(ZIVO_FAIL >> 8);
  UINT16 echo = length < ZIVO_SYS_PING_DATA_LEN ? length : ZIVO_SYS_PING_DATA_LEN;
  if (echo != 0)
    memcpy(&rsp[2], p_buffer, echo);
  zivo_sv_send_control_data_to_client(client, rsp_id, rsp, sizeof(rsp));
}

void zivo_kill_server_handler(tZIVO_CLIENT_NB client) {
  zivo_sv_send_control_status_to_client(
      client, (tZIVO_MSG_ID)(ZIVO_SYS_MSGID_KILL_SERVER_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
  GKI_delay(ZIVO_KILL_SERVER_DELAY_MS);
  GKI_exit_task(GKI_get_taskid());
}

void zivo_sv_sys_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer, UINT16 length) {
  switch (msg_id) {
    case ZIVO_SYS_MSGID_PING_CMD:
      zivo_ping_handler(client, p_buffer, length);
      break;
    case ZIVO_SYS_MSGID_KILL_SERVER_CMD:
      zivo_kill_server_handler(client);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_sys_hdlr: msg=%d unsupported", msg_id);
      break;
  }
}
