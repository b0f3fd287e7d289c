/* The SDP server: answers ServiceSearch, ServiceAttribute and ServiceSearchAttribute requests
 * on channels that a peer opened, from the local database. An answer longer than the peer can
 * take goes in pieces: each piece is rebuilt from the database where the previous one
 * stopped, and the peer fetches the next with the continuation state. */
#include <string.h>

#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

/* The smallest MaximumAttributeByteCount a request may carry: below it a piece could hold
 * nothing, and a series would never end. */
#define SDP_MIN_ATTR_BYTE_COUNT 7

/* Results of the attribute walk. */
#define SDP_WALK_DONE 0
#define SDP_WALK_STOPPED 1
#define SDP_WALK_TOO_BIG 2
#define SDP_WALK_NO_BUF 3

static void process_service_search(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                   UINT8 *p_req, UINT8 *p_req_end);
static void process_service_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                     UINT8 *p_req, UINT8 *p_req_end);
static void process_service_search_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                            UINT8 *p_req, UINT8 *p_req_end);

void sdp_server_handle_client_req(tCONN_CB *p_ccb, BT_HDR *p_msg) {
  UINT8 *p_req = (UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT8 *p_req_end = p_req + p_msg->len;

  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);

  if (p_msg->len < SDP_PDU_HDR_LEN) {
    UINT16 trans_num = 0;
    if (p_msg->len >= 3)
      trans_num = (UINT16)((p_req[1] << 8) | p_req[2]);
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_PDU_SIZE, NULL);
    return;
  }
  UINT8 pdu_id;
  UINT16 trans_num, param_len;
  BE_STREAM_TO_UINT8(pdu_id, p_req);
  BE_STREAM_TO_UINT16(trans_num, p_req);
  BE_STREAM_TO_UINT16(param_len, p_req);
  if (param_len > p_req_end - p_req) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_PDU_SIZE, NULL);
    return;
  }
  /* Everything after the parameters is ignored. */
  p_req_end = p_req + param_len;

  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ:
      DispSdp(p_msg, TRUE, FALSE);
      process_service_search(p_ccb, trans_num, param_len, p_req, p_req_end);
      break;
    case SDP_PDU_SERVICE_ATTR_REQ:
      DispSdp(p_msg, TRUE, FALSE);
      process_service_attr_req(p_ccb, trans_num, param_len, p_req, p_req_end);
      break;
    case SDP_PDU_SERVICE_SEARCH_ATTR_REQ:
      DispSdp(p_msg, TRUE, FALSE);
      process_service_search_attr_req(p_ccb, trans_num, param_len, p_req, p_req_end);
      break;
    default:
      sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
      SDP_TRACE_WARNING("SDP - server got unknown PDU: 0x%x", pdu_id);
      break;
  }
}

/* Parses the search pattern and the 16-bit maximum that follows it; NULL after answering a
 * refused request. */
static UINT8 *sdp_parse_pattern(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len, UINT8 *p_req,
                                UINT8 *p_req_end, tSDP_CONT_REQ *p_out) {
  p_req = sdpu_extract_uid_seq(p_req, param_len, &p_out->uid_seq);
  if (p_req == NULL || p_out->uid_seq.num_uids == 0 || p_req_end - p_req < 2) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
    return NULL;
  }
  BE_STREAM_TO_UINT16(p_out->max_count, p_req);
  return p_req;
}

/* Parses an attribute id list that must leave room for the continuation state; NULL after
 * answering a refused request. */
static UINT8 *sdp_parse_attr_list(tCONN_CB *p_ccb, UINT16 trans_num, UINT8 *p_req, UINT8 *p_req_end,
                                  tSDP_CONT_REQ *p_out) {
  p_req = sdpu_extract_attr_seq(p_req, (UINT16)(p_req_end - p_req), &p_out->attr_seq);
  if (p_req == NULL || p_out->attr_seq.num_attr == 0 || p_req >= p_req_end) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
    return NULL;
  }
  return p_req;
}

/* Starts a new series for this request: progress cleared, the request remembered. */
static void sdp_start_series(tCONN_CB *p_ccb, const tSDP_CONT_REQ *p_req) {
  p_ccb->cont_offset = 0;
  memset(&p_ccb->cont_info, 0, sizeof(p_ccb->cont_info));
  p_ccb->cont_req = *p_req;
  p_ccb->cont_db_changes = sdp_cb.server_db.changes;
}

/* Reads the continuation state of a request. Returns 0 for a new series, 1 to resume the
 * series, or an error code. A series is resumed only at the offset last sent, only by the
 * request that started it and only while the database is as it was when it began (records
 * move between slots when one is withdrawn): otherwise the peer starts again. */
static UINT16 sdp_read_cont(tCONN_CB *p_ccb, UINT8 *p, UINT8 *p_req_end, const tSDP_CONT_REQ *p_req,
                            BOOLEAN *p_resume) {
  *p_resume = FALSE;
  if (p == NULL || p >= p_req_end)
    return SDP_INVALID_REQ_SYNTAX;
  UINT8 cont_len = *p++;
  if (cont_len == 0)
    return SDP_SUCCESS;
  if (cont_len != 2 || p_req_end - p < 2)
    return SDP_INVALID_CONT_STATE;
  UINT16 offset;
  BE_STREAM_TO_UINT16(offset, p);
  if (offset != p_ccb->cont_offset || memcmp(p_req, &p_ccb->cont_req, sizeof(*p_req)) != 0)
    return SDP_INVALID_CONT_STATE;
  if (p_ccb->cont_db_changes != sdp_cb.server_db.changes) {
    SDP_TRACE_WARNING("SDP - the database changed since the series began: continuation refused");
    return SDP_INVALID_CONT_STATE;
  }
  *p_resume = TRUE;
  return SDP_SUCCESS;
}

/* A response buffer with the PDU header written; NULL (traced) when none is free. */
static BT_HDR *sdp_get_rsp_buf(UINT8 pdu_id, UINT16 trans_num, UINT8 **pp) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(SDP_POOL_ID);
  if (p_buf == NULL) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return NULL;
  }
  p_buf->offset = L2CAP_MIN_OFFSET;
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8_TO_BE_STREAM(p, pdu_id);
  UINT16_TO_BE_STREAM(p, trans_num);
  p += 2; /* parameter length, written last */
  *pp = p;
  return p_buf;
}

static void sdp_send_rsp(tCONN_CB *p_ccb, BT_HDR *p_buf, UINT8 *p_end, BOOLEAN is_cont) {
  UINT8 *p_start = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 *p_len = p_start + 3;
  UINT16_TO_BE_STREAM(p_len, (UINT16)(p_end - p_start - SDP_PDU_HDR_LEN));
  p_buf->len = (UINT16)(p_end - p_start);
  DispSdp(p_buf, FALSE, is_cont);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

static void process_service_search(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                   UINT8 *p_req, UINT8 *p_req_end) {
  tSDP_CONT_REQ req;
  memset(&req, 0, sizeof(req));
  req.pdu_id = SDP_PDU_SERVICE_SEARCH_REQ;
  p_req = sdp_parse_pattern(p_ccb, trans_num, param_len, p_req, p_req_end, &req);
  if (p_req == NULL)
    return;
  UINT16 max_replies = req.max_count > SDP_MAX_RECORDS ? SDP_MAX_RECORDS : req.max_count;

  UINT32 rsp_handles[SDP_MAX_RECORDS];
  UINT16 num_rsp_handles = 0;
  for (tSDP_RECORD *p_rec = sdp_db_service_search(NULL, &req.uid_seq);
       p_rec != NULL && num_rsp_handles < max_replies;
       p_rec = sdp_db_service_search(p_rec, &req.uid_seq))
    rsp_handles[num_rsp_handles++] = p_rec->record_handle;

  BOOLEAN resume;
  UINT16 err = sdp_read_cont(p_ccb, p_req, p_req_end, &req, &resume);
  if (err == SDP_SUCCESS && resume && p_ccb->cont_offset > num_rsp_handles)
    err = SDP_INVALID_CONT_STATE;
  if (err != SDP_SUCCESS) {
    sdpu_build_n_send_error(p_ccb, trans_num, err, NULL);
    return;
  }
  if (!resume)
    sdp_start_series(p_ccb, &req);

  INT32 per_rsp = ((INT32)p_ccb->rem_mtu_size - 12) / 4;
  if (per_rsp < 1)
    per_rsp = 1;
  UINT16 rem = (UINT16)(num_rsp_handles - p_ccb->cont_offset);
  BOOLEAN is_cont = rem > per_rsp;
  UINT16 cur = is_cont ? (UINT16)per_rsp : rem;

  UINT8 *p;
  BT_HDR *p_buf = sdp_get_rsp_buf(SDP_PDU_SERVICE_SEARCH_RSP, trans_num, &p);
  if (p_buf == NULL)
    return;
  UINT16_TO_BE_STREAM(p, num_rsp_handles);
  UINT16_TO_BE_STREAM(p, cur);
  for (UINT16 i = 0; i < cur; i++)
    UINT32_TO_BE_STREAM(p, rsp_handles[p_ccb->cont_offset + i]);
  if (is_cont) {
    p_ccb->cont_offset = (UINT16)(p_ccb->cont_offset + cur);
    UINT8_TO_BE_STREAM(p, 2);
    UINT16_TO_BE_STREAM(p, p_ccb->cont_offset);
  } else {
    UINT8_TO_BE_STREAM(p, 0);
  }
  sdp_send_rsp(p_ccb, p_buf, p, is_cont);
}

/* Writes the selected attributes of one record into rsp_list from *pp_rsp on, as far as
 * max_list_len allows, resuming at the remembered range and id; an entry that does not fit
 * whole is sent in parts. */
static int sdp_attr_walk(tCONN_CB *p_ccb, tSDP_RECORD *p_rec, tSDP_ATTR_SEQ *p_seq, UINT8 **pp_rsp,
                         INT32 max_list_len) {
  tSDP_CONT_INFO *p_ci = &p_ccb->cont_info;
  for (UINT16 i = p_ci->next_attr_index; i < p_seq->num_attr; i++) {
    tATT_ENT *p_ent = &p_seq->attr_entry[i];
    for (;;) {
      if (p_ent->start > p_ent->end)
        break;
      tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, p_ent->start, p_ent->end);
      if (p_attr == NULL)
        break;
      INT32 room = max_list_len - (INT32)(*pp_rsp - p_ccb->rsp_list);
      if (room <= 0) {
        p_ci->next_attr_index = i;
        p_ci->next_attr_start_id = p_attr->id;
        return SDP_WALK_STOPPED;
      }
      UINT16 entry_len = sdpu_get_attrib_entry_len(p_attr);
      if (p_ci->attr_offset != 0) {
        UINT8 *p =
            sdpu_build_partial_attrib_entry(*pp_rsp, p_attr, (UINT16)room, &p_ci->attr_offset);
        if (p == NULL)
          return SDP_WALK_NO_BUF;
        *pp_rsp = p;
        if (p_ci->attr_offset < entry_len) {
          p_ci->next_attr_index = i;
          p_ci->next_attr_start_id = p_attr->id;
          return SDP_WALK_STOPPED;
        }
        p_ci->attr_offset = 0;
      } else if (entry_len > room) {
        if (entry_len >= SDP_MAX_SHORT_BUILD_LEN) {
          SDP_TRACE_ERROR("SDP attr too big: max_list_len=%d,attr_len=%d", max_list_len, entry_len);
          return SDP_WALK_TOO_BIG;
        }
        UINT8 *p =
            sdpu_build_partial_attrib_entry(*pp_rsp, p_attr, (UINT16)room, &p_ci->attr_offset);
        if (p == NULL) {
          p_ci->attr_offset = 0;
          return SDP_WALK_NO_BUF;
        }
        *pp_rsp = p;
        p_ci->next_attr_index = i;
        p_ci->next_attr_start_id = p_attr->id;
        return SDP_WALK_STOPPED;
      } else {
        *pp_rsp = sdpu_build_attrib_entry(*pp_rsp, p_attr);
      }
      if (p_ent->start == p_ent->end || p_attr->id >= p_ent->end)
        break;
      p_ent->start = (UINT16)(p_attr->id + 1);
    }
  }
  p_ci->next_attr_index = 0;
  return SDP_WALK_DONE;
}

/* The byte limit of one piece: the peer's maximum, bounded by what fits its MTU and by the
 * scratch buffer the piece is built in. The peer may reconfigure its MTU while the channel is
 * open, so the buffer taken for an earlier series can be smaller than the MTU now allows. */
static INT32 sdp_max_list_len(tCONN_CB *p_ccb, UINT16 max_count) {
  INT32 mtu = p_ccb->rem_mtu_size;
  INT32 max_list_len = max_count;
  if (max_list_len >= mtu - 9)
    max_list_len = mtu - 10;
  if (p_ccb->rsp_list != NULL && max_list_len > (INT32)GKI_get_buf_size(p_ccb->rsp_list))
    max_list_len = GKI_get_buf_size(p_ccb->rsp_list);
  return max_list_len < 0 ? 0 : max_list_len;
}

/* Takes the scratch buffer for a new series of pieces: one of the current MTU, taken again
 * when the peer's MTU has grown past the one kept. */
static BOOLEAN sdp_get_scratch(tCONN_CB *p_ccb) {
  UINT16 size = p_ccb->rem_mtu_size < 16 ? 16 : p_ccb->rem_mtu_size;
  if (p_ccb->rsp_list != NULL) {
    if (GKI_get_buf_size(p_ccb->rsp_list) >= size)
      return TRUE;
    GKI_freebuf(p_ccb->rsp_list);
  }
  p_ccb->rsp_list = (UINT8 *)GKI_getbuf(size);
  if (p_ccb->rsp_list == NULL) {
    SDP_TRACE_ERROR("SDP - no scratch buf for search rsp");
    return FALSE;
  }
  return TRUE;
}

/* Writes the complete list's header into a first piece (list_len counts the whole list with a
 * 3-byte header) and returns where the piece starts. */
static UINT8 *sdp_first_piece_header(tCONN_CB *p_ccb, UINT32 list_len) {
  if (list_len < 256) {
    UINT8 *p = p_ccb->rsp_list + 1;
    UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    UINT8_TO_BE_STREAM(p, list_len - 3);
    p_ccb->list_len = (UINT16)(list_len - 1);
    return p_ccb->rsp_list + 1;
  }
  UINT8 *p = p_ccb->rsp_list;
  UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
  UINT16_TO_BE_STREAM(p, list_len - 3);
  p_ccb->list_len = (UINT16)list_len;
  return p_ccb->rsp_list;
}

/* Sends one piece of an attribute list with its byte count and continuation state. */
static void sdp_send_piece(tCONN_CB *p_ccb, UINT8 pdu_id, UINT16 trans_num, UINT8 *p_piece,
                           UINT8 *p_piece_end, BOOLEAN more) {
  UINT8 *p;
  BT_HDR *p_buf = sdp_get_rsp_buf(pdu_id, trans_num, &p);
  if (p_buf == NULL)
    return;
  UINT16 piece_len = (UINT16)(p_piece_end - p_piece);
  UINT16_TO_BE_STREAM(p, piece_len);
  memcpy(p, p_piece, piece_len);
  p += piece_len;
  p_ccb->cont_offset = (UINT16)(p_ccb->cont_offset + piece_len);
  if (more) {
    UINT8_TO_BE_STREAM(p, 2);
    UINT16_TO_BE_STREAM(p, p_ccb->cont_offset);
  } else {
    UINT8_TO_BE_STREAM(p, 0);
  }
  sdp_send_rsp(p_ccb, p_buf, p, more);
}

/* Checks the continuation state of an attribute request and prepares the scratch buffer.
 * total is the length of the complete list without its header: a list that a 16-bit length
 * cannot describe is refused. Returns where writing starts, or NULL when the request has been
 * answered (or dropped). */
static UINT8 *sdp_attr_series_start(tCONN_CB *p_ccb, UINT16 trans_num, UINT8 *p_cont,
                                    UINT8 *p_req_end, const tSDP_CONT_REQ *p_req,
                                    tSDP_ATTR_SEQ *p_seq, UINT32 total, BOOLEAN *p_resume) {
  if (total + 3 > 0xFFFF) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, NULL);
    return NULL;
  }
  UINT16 err = sdp_read_cont(p_ccb, p_cont, p_req_end, p_req, p_resume);
  if (err == SDP_SUCCESS && *p_resume && p_ccb->rsp_list == NULL)
    err = SDP_NO_RESOURCES;
  if (err != SDP_SUCCESS) {
    sdpu_build_n_send_error(p_ccb, trans_num, err, NULL);
    return NULL;
  }
  if (!*p_resume) {
    if (!sdp_get_scratch(p_ccb))
      return NULL;
    sdp_start_series(p_ccb, p_req);
    return p_ccb->rsp_list + 3;
  }
  if (p_ccb->cont_info.next_attr_index < p_seq->num_attr)
    p_seq->attr_entry[p_ccb->cont_info.next_attr_index].start = p_ccb->cont_info.next_attr_start_id;
  return p_ccb->rsp_list;
}

static void sdp_walk_failed(tCONN_CB *p_ccb, UINT16 trans_num) {
  /* The series cannot go on: a later continuation finds nothing to resume. */
  p_ccb->cont_req.pdu_id = 0;
  p_ccb->cont_info.attr_offset = 0;
  sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, NULL);
}

static void process_service_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                     UINT8 *p_req, UINT8 *p_req_end) {
  tSDP_CONT_REQ req;
  memset(&req, 0, sizeof(req));
  req.pdu_id = SDP_PDU_SERVICE_ATTR_REQ;
  if (p_req_end - p_req < 4) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, NULL);
    return;
  }
  BE_STREAM_TO_UINT32(req.handle, p_req);
  if (p_req_end - p_req < 2) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
    return;
  }
  BE_STREAM_TO_UINT16(req.max_count, p_req);
  if (req.max_count < SDP_MIN_ATTR_BYTE_COUNT) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
    return;
  }
  p_req = sdp_parse_attr_list(p_ccb, trans_num, p_req, p_req_end, &req);
  if (p_req == NULL)
    return;
  tSDP_RECORD *p_rec = sdp_db_find_record(req.handle);
  if (p_rec == NULL) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, NULL);
    return;
  }
  UINT32 total = sdpu_get_attrib_seq_len(p_rec, &req.attr_seq);
  tSDP_ATTR_SEQ seq = req.attr_seq;
  BOOLEAN resume;
  UINT8 *p_rsp =
      sdp_attr_series_start(p_ccb, trans_num, p_req, p_req_end, &req, &seq, total, &resume);
  if (p_rsp == NULL)
    return;
  INT32 max_list_len = sdp_max_list_len(p_ccb, req.max_count);

  int r = sdp_attr_walk(p_ccb, p_rec, &seq, &p_rsp, max_list_len);
  if (r == SDP_WALK_TOO_BIG || r == SDP_WALK_NO_BUF) {
    sdp_walk_failed(p_ccb, trans_num);
    return;
  }
  UINT8 *p_piece = p_ccb->rsp_list;
  if (!resume)
    p_piece = sdp_first_piece_header(p_ccb, total + 3);
  sdp_send_piece(p_ccb, SDP_PDU_SERVICE_ATTR_RSP, trans_num, p_piece, p_rsp, r == SDP_WALK_STOPPED);
}

/* Writes a record's sequence header (36 and a 16-bit length) into its reserved bytes, or gives
 * the bytes back when the record has no selected attribute. */
static void sdp_close_rec_header(tCONN_CB *p_ccb, tSDP_RECORD *p_rec, tSDP_ATTR_SEQ *p_orig,
                                 UINT8 *p_seq_start, UINT8 **pp_rsp) {
  UINT16 seq_len = sdpu_get_attrib_seq_len(p_rec, p_orig);
  if (seq_len == 0) {
    *pp_rsp = p_seq_start;
    return;
  }
  UINT8 *p = p_seq_start;
  UINT8_TO_BE_STREAM(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
  UINT16_TO_BE_STREAM(p, seq_len);
  p_ccb->cont_info.last_attr_seq_desc_sent = TRUE;
}

static void process_service_search_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len,
                                            UINT8 *p_req, UINT8 *p_req_end) {
  tSDP_CONT_REQ req;
  memset(&req, 0, sizeof(req));
  req.pdu_id = SDP_PDU_SERVICE_SEARCH_ATTR_REQ;
  p_req = sdp_parse_pattern(p_ccb, trans_num, param_len, p_req, p_req_end, &req);
  if (p_req == NULL)
    return;
  if (req.max_count < SDP_MIN_ATTR_BYTE_COUNT) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
    return;
  }
  p_req = sdp_parse_attr_list(p_ccb, trans_num, p_req, p_req_end, &req);
  if (p_req == NULL)
    return;
  UINT32 total = sdpu_get_list_len(&req.uid_seq, &req.attr_seq);
  tSDP_ATTR_SEQ seq = req.attr_seq;
  BOOLEAN resume;
  UINT8 *p_rsp =
      sdp_attr_series_start(p_ccb, trans_num, p_req, p_req_end, &req, &seq, total, &resume);
  if (p_rsp == NULL)
    return;
  INT32 max_list_len = sdp_max_list_len(p_ccb, req.max_count);

  tSDP_CONT_INFO *p_ci = &p_ccb->cont_info;
  BOOLEAN stopped = FALSE;
  for (tSDP_RECORD *p_rec = sdp_db_service_search(p_ci->prev_sdp_rec, &req.uid_seq); p_rec != NULL;
       p_rec = sdp_db_service_search(p_rec, &req.uid_seq)) {
    UINT8 *p_seq_start = NULL;
    if (!p_ci->last_attr_seq_desc_sent) {
      if (max_list_len - (INT32)(p_rsp - p_ccb->rsp_list) < 3) {
        p_ci->next_attr_index = 0;
        p_ci->next_attr_start_id = req.attr_seq.attr_entry[0].start;
        stopped = TRUE;
        break;
      }
      p_seq_start = p_rsp;
      p_rsp += 3;
    }
    int r = sdp_attr_walk(p_ccb, p_rec, &seq, &p_rsp, max_list_len);
    if (r == SDP_WALK_TOO_BIG || r == SDP_WALK_NO_BUF) {
      sdp_walk_failed(p_ccb, trans_num);
      return;
    }
    if (r == SDP_WALK_STOPPED) {
      if (p_seq_start != NULL)
        sdp_close_rec_header(p_ccb, p_rec, &req.attr_seq, p_seq_start, &p_rsp);
      stopped = TRUE;
      break;
    }
    if (p_seq_start != NULL)
      sdp_close_rec_header(p_ccb, p_rec, &req.attr_seq, p_seq_start, &p_rsp);
    seq = req.attr_seq;
    p_ci->next_attr_index = 0;
    p_ci->prev_sdp_rec = p_rec;
    p_ci->last_attr_seq_desc_sent = FALSE;
  }

  UINT8 *p_piece = p_ccb->rsp_list;
  if (!resume)
    p_piece = sdp_first_piece_header(p_ccb, total + 3);
  sdp_send_piece(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_RSP, trans_num, p_piece, p_rsp, stopped);
}
