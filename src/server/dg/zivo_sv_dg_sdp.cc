/* The server data gateway module's service searches (1206, 1207). They run in the stack task:
 * the search starts there, and its callback builds the results (1210, 1211) and sends them to
 * the requester's connection before it frees the database. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_control.h"

#define ZIVO_DG_SDP_DB_SIZE 8000
#define ZIVO_DG_PROTO_RFCOMM 0x0003

static tZIVO_SV_DG_SDP zivo_sv_dg_sdp;
tZIVO_SV_DG_SDP *const p_sv_dg_sdp = &zivo_sv_dg_sdp;

static UINT16 zivo_dg_sdp_attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                     ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SERVICE_NAME};

static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void zivo_dg_freebuf(void) {
  if (zivo_sv_dg_sdp.p_db != NULL)
    GKI_freebuf(zivo_sv_dg_sdp.p_db);
  zivo_sv_dg_sdp.p_db = NULL;
}

static BOOLEAN zivo_dg_start_search(BD_ADDR bd_addr, tBT_UUID *p_uuid, tSDP_DISC_CMPL_CB *p_cback) {
  zivo_dg_freebuf();
  zivo_sv_dg_sdp.sdp_updated = FALSE;
  zivo_sv_dg_sdp.abort = FALSE;
  bdcpy(zivo_sv_dg_sdp.bd_addr, bd_addr);
  zivo_sv_dg_sdp.uuid = *p_uuid;
  zivo_sv_dg_sdp.p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(ZIVO_DG_SDP_DB_SIZE);
  if (zivo_sv_dg_sdp.p_db == NULL) {
    APPL_TRACE_ERROR("zivo_dg_start_search: no buffer for the database");
    return FALSE;
  }
  tBT_UUID uuid = *p_uuid;
  if (uuid.len != LEN_UUID_128)
    uuid.len = LEN_UUID_16;
  if (!SDP_InitDiscoveryDb(zivo_sv_dg_sdp.p_db, ZIVO_DG_SDP_DB_SIZE, 1, &uuid,
                           sizeof(zivo_dg_sdp_attrs) / sizeof(zivo_dg_sdp_attrs[0]),
                           zivo_dg_sdp_attrs) ||
      !SDP_ServiceSearchAttributeRequest(zivo_sv_dg_sdp.bd_addr, zivo_sv_dg_sdp.p_db, p_cback)) {
    APPL_TRACE_ERROR("zivo_dg_start_search: the search did not start");
    zivo_dg_freebuf();
    return FALSE;
  }
  zivo_sv_dg_sdp.sdp_updated = FALSE;
  return TRUE;
}

BOOLEAN zivo_dg_find_service(BD_ADDR bd_addr, tBT_UUID *p_uuid) {
  zivo_sv_dg_sdp.get_sdp = FALSE;
  return zivo_dg_start_search(bd_addr, p_uuid, zivo_dg_sdp_cback);
}

BOOLEAN zivo_dg_get_sdp(BD_ADDR bd_addr, UINT16 uuid16) {
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = uuid16;
  zivo_sv_dg_sdp.get_sdp = TRUE;
  return zivo_dg_start_search(bd_addr, &uuid, zivo_dg_get_sdp_cback);
}

/* The next record of the searched UUID. */
static tSDP_DISC_REC *zivo_dg_next_rec(tSDP_DISC_REC *p_rec) {
  if (zivo_sv_dg_sdp.uuid.len == LEN_UUID_128)
    return SDP_FindServiceUUIDInDb(zivo_sv_dg_sdp.p_db, &zivo_sv_dg_sdp.uuid, p_rec);
  return SDP_FindServiceInDb(zivo_sv_dg_sdp.p_db, zivo_sv_dg_sdp.uuid.uu.uuid16, p_rec);
}

/* Copies a record's service name (at most 34 characters, bounded by the attribute and by a
 * terminator inside it); FALSE when the record has none. */
static BOOLEAN zivo_dg_copy_name(tSDP_DISC_REC *p_rec, UINT8 *p_dst) {
  const char *p_val;
  UINT16 len;
  if (!sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), &p_val, &len))
    return FALSE;
  UINT16 n = 0;
  while (n < len && n < ZIVO_DG_FOUND_NAME_LEN && p_val[n] != 0)
    n++;
  memset(p_dst, 0, ZIVO_DG_SERVICE_NAME_LEN);
  memcpy(p_dst, p_val, n);
  return TRUE;
}

/* The end of a search: the database freed, the next search allowed. Called before the last
 * event is sent: a client that answers that event with a new search at once must find the
 * module free, and the search only starts in this task, after this event has gone. */
static void zivo_dg_search_done(void) {
  zivo_dg_freebuf();
  zivo_sv_dg_sdp.sdp_pending = FALSE;
}

static void zivo_dg_send(tZIVO_MSG_ID id, UINT8 *p_msg) {
  zivo_sv_send_control_data_to_conn(zivo_sv_dg_sdp.conn_id, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT),
                                    p_msg, ZIVO_DG_EVT_LEN);
}

void zivo_dg_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("zivo_dg_sdp_cback: status %d", status);
  UINT8 msg[ZIVO_DG_EVT_LEN];
  memset(msg, 0, sizeof(msg));
  if (status == SDP_SUCCESS && zivo_sv_dg_sdp.p_db != NULL) {
    /* The last record of the UUID gives the values. */
    for (tSDP_DISC_REC *p_rec = zivo_dg_next_rec(NULL); p_rec != NULL;
         p_rec = zivo_dg_next_rec(p_rec)) {
      msg[ZIVO_DG_FIND_MSG_FOUND] = TRUE;
      zivo_dg_copy_name(p_rec, msg + ZIVO_DG_FIND_MSG_NAME);
      tSDP_PROTOCOL_ELEM pe;
      if (SDP_FindProtocolListElemInRec(p_rec, ZIVO_DG_PROTO_RFCOMM, &pe))
        msg[ZIVO_DG_FIND_MSG_SCN] = (UINT8)pe.params[0];
    }
    wr16(msg + ZIVO_DG_FIND_MSG_STATUS, ZIVO_SUCCESS);
    memcpy(msg + ZIVO_DG_FIND_MSG_BDADDR, zivo_sv_dg_sdp.bd_addr, BD_ADDR_LEN);
    zivo_sv_dg_sdp.sdp_updated = TRUE;
  }
  zivo_dg_search_done();
  zivo_dg_send(ZIVO_DG_MSGID_FIND_SERVICE_EVT, msg);
}

/* Appends a UUID value of 2 or 16 bytes to the event's list; a full list is sent first (with
 * `complete` FALSE) and started again. */
static void zivo_dg_add_uuid(UINT8 *msg, tSDP_DISC_ATTR *p_attr, const BD_ADDR rec_addr) {
  if (SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != UUID_DESC_TYPE)
    return;
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  if (len != LEN_UUID_16 && len != LEN_UUID_128)
    return;
  UINT16 count = (UINT16)(msg[ZIVO_DG_SDP_MSG_NUM_UUID] | msg[ZIVO_DG_SDP_MSG_NUM_UUID + 1] << 8);
  if (count == ZIVO_DG_SDP_MAX_UUID) {
    UINT8 full[ZIVO_DG_EVT_LEN];
    memcpy(full, msg, sizeof(full));
    wr16(full + ZIVO_DG_SDP_MSG_STATUS, ZIVO_SUCCESS);
    memcpy(full + ZIVO_DG_SDP_MSG_BDADDR, rec_addr, BD_ADDR_LEN);
    full[ZIVO_DG_SDP_MSG_COMPLETE] = FALSE;
    zivo_dg_send(ZIVO_DG_MSGID_GET_SDP_EVT, full);
    memset(msg + ZIVO_DG_SDP_MSG_UUIDS, 0, ZIVO_DG_SDP_MAX_UUID * ZIVO_DG_UUID_SIZE + 2);
    count = 0;
  }
  UINT8 *p_uuid = msg + ZIVO_DG_SDP_MSG_UUIDS + count * ZIVO_DG_UUID_SIZE;
  wr16(p_uuid, len);
  if (len == LEN_UUID_16)
    wr16(p_uuid + ZIVO_DG_UUID_VALUE, p_attr->attr_value.v.u16);
  else
    memcpy(p_uuid + ZIVO_DG_UUID_VALUE, p_attr->attr_value.v.array, LEN_UUID_128);
  wr16(msg + ZIVO_DG_SDP_MSG_NUM_UUID, (UINT16)(count + 1));
}

void zivo_dg_get_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("zivo_dg_get_sdp_cback: status %d", status);
  UINT8 msg[ZIVO_DG_EVT_LEN];
  memset(msg, 0, sizeof(msg));
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && zivo_sv_dg_sdp.p_db != NULL) {
    /* The UUIDs of every record: attributes that are UUIDs, and the elements of the service
     * class list. */
    for (tSDP_DISC_REC *p_rec = zivo_sv_dg_sdp.p_db->p_first_rec; p_rec != NULL;
         p_rec = p_rec->p_next_rec) {
      for (tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr != NULL;
           p_attr = p_attr->p_next_attr) {
        if (p_attr->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST &&
            SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) {
          for (tSDP_DISC_ATTR *p_elem = p_attr->attr_value.v.p_sub_attr; p_elem != NULL;
               p_elem = p_elem->p_next_attr)
            zivo_dg_add_uuid(msg, p_elem, p_rec->remote_bd_addr);
        } else {
          zivo_dg_add_uuid(msg, p_attr, p_rec->remote_bd_addr);
        }
      }
    }
    /* One event per record of the searched UUID, with the UUIDs left over. */
    for (tSDP_DISC_REC *p_rec = zivo_dg_next_rec(NULL); p_rec != NULL;
         p_rec = zivo_dg_next_rec(p_rec)) {
      wr16(msg + ZIVO_DG_SDP_MSG_STATUS, ZIVO_SUCCESS);
      memcpy(msg + ZIVO_DG_SDP_MSG_BDADDR, zivo_sv_dg_sdp.bd_addr, BD_ADDR_LEN);
      msg[ZIVO_DG_SDP_MSG_FOUND] = TRUE;
      if (!zivo_dg_copy_name(p_rec, msg + ZIVO_DG_SDP_MSG_NAME))
        memset(msg + ZIVO_DG_SDP_MSG_NAME, 0, ZIVO_DG_SERVICE_NAME_LEN);
      /* A record without RFCOMM reports no channel rather than another record's. */
      tSDP_PROTOCOL_ELEM pe;
      BOOLEAN rfc = SDP_FindProtocolListElemInRec(p_rec, ZIVO_DG_PROTO_RFCOMM, &pe);
      msg[ZIVO_DG_SDP_MSG_SCN] = rfc ? (UINT8)pe.params[0] : 0;
      wr16(msg + ZIVO_DG_SDP_MSG_PROTOCOL, rfc ? pe.protocol_uuid : 0);
      zivo_dg_send(ZIVO_DG_MSGID_GET_SDP_EVT, msg);
      msg[ZIVO_DG_SDP_MSG_FOUND] = FALSE;
    }
    if (status == SDP_SUCCESS)
      zivo_sv_dg_sdp.sdp_updated = TRUE;
  }
  wr16(msg + ZIVO_DG_SDP_MSG_STATUS, ZIVO_SUCCESS);
  memcpy(msg + ZIVO_DG_SDP_MSG_BDADDR, zivo_sv_dg_sdp.bd_addr, BD_ADDR_LEN);
  msg[ZIVO_DG_SDP_MSG_COMPLETE] = TRUE;
  zivo_dg_search_done();
  zivo_dg_send(ZIVO_DG_MSGID_GET_SDP_EVT, msg);
}
