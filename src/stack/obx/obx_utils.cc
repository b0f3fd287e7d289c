/* Receive processing between the transports and the machines: the first byte of a packet
 * decides whether it is a valid request or response and which machine event it becomes; a
 * server request has its connection id, sequence number and single-response-mode headers
 * checked; a client response has its Connect fields, sequence number, the server's digest and
 * single-response-mode headers taken. Also the session-parameter helpers, the release of a
 * link's buffers, flow control and the peer address. */
#include <stdio.h>
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

/* The profile's event for each server request event. */
const tOBX_EVENT obx_sm_evt_to_api_evt[] = {
    OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT, OBX_PUT_REQ_EVT,
    OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT, OBX_ACTION_REQ_EVT,     OBX_ABORT_REQ_EVT,
};

/* Server event by request opcode (without the final bit), and whether it must be final. */
typedef struct {
  UINT8 opcode;
  UINT8 sm_evt;
  // Put and Get may span several packets, of which just the last is final, so their rows are
  // FALSE. For the other requests a missing final bit makes the packet bad.
  BOOLEAN final_only;
} tOBX_REQ_ENTRY;
static const tOBX_REQ_ENTRY obx_req_table[] = {
    {OBX_REQ_CONNECT, OBX_CONNECT_REQ_SEVT, TRUE},   {OBX_REQ_SESSION, OBX_SESSION_REQ_SEVT, TRUE},
    {OBX_REQ_DISCONNECT, OBX_DISCNT_REQ_SEVT, TRUE}, {OBX_REQ_PUT, OBX_PUT_REQ_SEVT, FALSE},
    {OBX_REQ_GET, OBX_GET_REQ_SEVT, FALSE},          {OBX_REQ_SETPATH, OBX_SETPATH_REQ_SEVT, TRUE},
    {OBX_REQ_ACTION, OBX_ACTION_REQ_SEVT, TRUE},     {OBX_REQ_ABORT, OBX_ABORT_REQ_SEVT, TRUE},
};

// Leaves the event in the receive header, where obx_sr_proc_pkt picks it up. An unknown opcode, or
// a Connect without the final bit, gives OBX_BAD_SM_EVT and leaves p_rxh->code as it was.
UINT8 obx_verify_request(UINT8 opcode, tOBX_RX_HDR *p_rxh) {
  BOOLEAN final = (opcode & OBX_FINAL) != 0;
  UINT8 req = opcode & ~OBX_FINAL;
  UINT8 sm_evt = OBX_BAD_SM_EVT;
  OBX_TRACE_DEBUG("obx_verify_request opcode 0x%x: final:%d", req, final);
  for (const tOBX_REQ_ENTRY &e : obx_req_table) {
    if (e.opcode == req) {
      if (final || !e.final_only)
        sm_evt = e.sm_evt;
      break;
    }
  }
  p_rxh->sm_evt = sm_evt;
  // The code is stored with its final bit, because obx_sr_proc_pkt needs it to tell the last
  // packet of a Put or Get.
  if (sm_evt != OBX_BAD_SM_EVT)
    p_rxh->code = opcode;
  return sm_evt;
}

/* Response codes a server may send. */
static BOOLEAN obx_rsp_code(UINT8 code) {
  // The code must come without the final bit. Values in the gaps between the ranges are refused,
  // and so is Continue, which obx_verify_response tests before calling here.
  return (code >= OBX_RSP_OK && code <= OBX_RSP_PARTIAL_CONTENT) ||
         (code >= OBX_RSP_MULTIPLE_CHOICES && code <= OBX_RSP_USE_PROXY) ||
         (code >= OBX_RSP_BAD_REQUEST && code <= OBX_RSP_HTTP_VERSION_NOT_SUPPORTED) ||
         code == OBX_RSP_DATABASE_FULL || code == OBX_RSP_DATABASE_LOCKED;
}

UINT8 obx_verify_response(UINT8 opcode, tOBX_RX_HDR *p_rxh) {
  UINT8 sm_evt = OBX_BAD_SM_EVT;
  UINT8 code = opcode & ~OBX_FINAL;
  // A response is a single packet and must be final; without the bit the event stays
  // OBX_BAD_SM_EVT.
  if (opcode & OBX_FINAL) {
    if (code == OBX_RSP_CONTINUE)
      sm_evt = OBX_CONT_CFM_CEVT;
    else if (obx_rsp_code(code))
      sm_evt = code <= OBX_RSP_PARTIAL_CONTENT ? OBX_OK_CFM_CEVT : OBX_FAIL_CFM_CEVT;
  }
  p_rxh->sm_evt = sm_evt;
  if (sm_evt != OBX_BAD_SM_EVT)
    p_rxh->code = opcode;
  return sm_evt;
}

// Swaps the Abort and Action response events for DispObxMsg and passes other events through, so
// applying it twice gives the first value back.
UINT8 obx_api_evt_to_disp_type(tOBX_EVENT api_evt) {
  if (api_evt == OBX_ABORT_RSP_EVT)
    return OBX_ACTION_RSP_EVT;
  if (api_evt == OBX_ACTION_RSP_EVT)
    return OBX_ABORT_RSP_EVT;
  return api_evt;
}

// Updates the single-response-mode bits in *p_srm from one packet and returns the wait flags it
// asks for. A server notes the peer's enable header as OBX_SRM_REQING; a client turns its own
// pending OBX_SRM_REQING into OBX_SRM_ENGAGE. With *p_srm at 0 the headers are ignored.
tOBX_SRMP obx_read_srm(tOBX_SRM *p_srm, BOOLEAN is_client, BT_HDR *p_pkt) {
  OBX_TRACE_DEBUG("obx_read_srm srm:0x%x", *p_srm);
  if (*p_srm == 0)
    return 0;
  // The request bit lasts for one packet, so it is cleared at once and the tests below use the old
  // value.
  tOBX_SRM old = *p_srm;
  *p_srm &= ~OBX_SRM_REQING;
  BOOLEAN allowed = (old & OBX_SRM_PARAM_AL) != 0;
  UINT8 v;
  if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM, &v) && v == OBX_HV_SRM_ENABLE) {
    if (!is_client) {
      *p_srm |= OBX_SRM_REQING;
      allowed = TRUE;
    } else if (old & OBX_SRM_REQING) {
      *p_srm |= OBX_SRM_ENGAGE;
      allowed = TRUE;
    }
    OBX_TRACE_DEBUG("SRM :0x%x srm:0x%x old_srm:0x%x", v, *p_srm, old);
  }
  // A wait parameter counts in the packet that enables the mode, or while each packet before it
  // also asked to wait. The first packet without one clears OBX_SRM_PARAM_AL, and later wait
  // parameters are then ignored until the mode is negotiated again.
  BOOLEAN clear = TRUE;
  tOBX_SRMP srmp = 0;
  if (allowed && OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM_PARAM, &v) && v == OBX_HV_SRM_PARAM_WAIT) {
    *p_srm |= OBX_SRM_PARAM_AL;
    srmp = is_client ? (OBX_SRMP_PARAM_WAIT | OBX_SRMP_WAIT) : OBX_SRMP_PARAM_WAIT;
    clear = FALSE;
  }
  if (clear)
    *p_srm &= ~OBX_SRM_PARAM_AL;
  OBX_TRACE_DEBUG("SRM_PARAM :0x%x srm:0x%x allowed:%d clear:%d", srmp, *p_srm, allowed, clear);
  return srmp;
}

/* The Put type of a final single-packet Put: no body deletes, an empty End of Body creates. */
static tOBX_PUT_TYPE obx_put_type(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt, BOOLEAN final) {
  // In any state but CONNECTED a final Put ends a longer one, so it can be neither a delete nor a
  // create. This relies on the state from before the machine runs.
  if (!final || p_scb->state != OBX_SS_CONNECTED)
    return OBX_PT_PUT;
  UINT8 *p_body;
  UINT16 len;
  BOOLEAN end;
  UINT8 num = OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
  if (num == 0)
    return OBX_PT_DELETE;
  if (num == 1 && end && len == 0)
    return OBX_PT_CREATE;
  return OBX_PT_PUT;
}

/* The maximum packet length of a Connect request or response: 0 reads as 255, above 8153 as
 * 8153; a short failure response without fixed fields gives 255. */
static UINT16 obx_connect_mtu(BT_HDR *p_pkt) {
  UINT16 mtu = OBX_MIN_MTU;
  if (p_pkt->len >= OBX_CONNECT_HDR_START) {
    UINT8 *p = OBX_PKT_DATA(p_pkt) + OBX_CONNECT_MTU_OFFSET;
    BE_STREAM_TO_UINT16(mtu, p);
  }
  if (mtu == 0)
    mtu = OBX_MIN_MTU;
  return mtu > OBX_MAX_MTU ? OBX_MAX_MTU : mtu;
}

// Expects the code and event that obx_verify_request stored in the receive header, and the
// profile's event in p_pkt->event. The packet is freed here or handed to obx_ssm_event, so the
// caller must not use it afterwards. TRUE means it was dropped as the tail of a refused streamed
// Put.
BOOLEAN obx_sr_proc_pkt(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt) {
  tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_pkt);
  UINT8 req_code = p_rxh->code;
  UINT8 req = req_code & ~OBX_FINAL;
  UINT8 sm_evt = p_rxh->sm_evt;
  tOBX_EVENT api_evt = (tOBX_EVENT)p_pkt->event;
  BOOLEAN final = (req_code & OBX_FINAL) != 0;
  memset(&p_scb->param, 0, sizeof(p_scb->param));
  UINT32 conn_id = 0;
  BOOLEAN has_cid = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &conn_id);
  UINT8 ssn = 0;
  BOOLEAN has_ssn = OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn);
  OBX_TRACE_DEBUG("obx_sr_proc_pkt 0x%x srm:0x%x sess_st:%d req_code:0x%x, sm_evt:%d ssn:%d",
                  p_scb->ll_cb.comm.handle, p_scb->srm, p_scb->sess_st, req_code, sm_evt, ssn);
  OBX_TRACE_DEBUG("srmp:0x%x", p_scb->srmp);

  /* After a refused streamed Put, the body-only packets the client still sends are dropped. */
  if (p_scb->srm & OBX_SRM_ABORT) {
    if (req == OBX_REQ_PUT) {
      UINT8 num_body = 0;
      UINT8 num_hdrs = OBX_ReadNumHdrs(p_pkt, &num_body);
      UINT8 num_id = has_cid ? 1 : 0, num_ssn = has_ssn ? 1 : 0;
      OBX_TRACE_DEBUG("num_hdrs:%d num_body:%d num_id:%d num_ssn:%d", num_hdrs, num_body, num_id,
                      num_ssn);
      // A packet holding nothing but body, connection id and sequence number is such a leftover:
      // one body and an id give 2 == 1 + 1 + 0. With a Name header as well, 3 != 2, so it starts a
      // new Put and is processed.
      if (num_hdrs == num_body + num_id + num_ssn) {
        // A dropped packet still uses up its sequence number; the cast wraps 255 to 0.
        p_scb->ssn = (UINT8)(ssn + 1);
        GKI_freebuf(p_pkt);
        p_scb->api_evt = OBX_NULL_EVT;
        return TRUE;
      }
    }
    // Any other packet ends the dropping. Keeping just OBX_SRM_ENABLE also clears the engaged and
    // requested bits, so the next operation negotiates the mode afresh.
    p_scb->srm &= OBX_SRM_ENABLE;
  }

  BOOLEAN bad_req = FALSE;
  if (p_scb->sess_st == OBX_SESS_ACTIVE && req != OBX_REQ_ABORT && req != OBX_REQ_SESSION) {
    OBX_TRACE_DEBUG("ssn pkt/cb=%d/%d", ssn, p_scb->ssn);
    if (has_ssn && ssn == p_scb->ssn) {
      p_scb->param.ssn = ssn;
    } else if (has_ssn && (p_scb->srmp & OBX_SRMP_SESS_FST) && (UINT8)(ssn + 1) == p_scb->ssn) {
      // While OBX_SRMP_SESS_FST is set, the number just before the expected one is accepted too
      // and the counter steps back to it: with 5 expected, a packet numbered 4 sets it to 4. The
      // flag is cleared below, so this holds for one checked packet.
      p_scb->ssn = ssn;
      p_scb->param.ssn = ssn;
    } else {
      bad_req = TRUE;
    }
    p_scb->srmp &= ~OBX_SRMP_SESS_FST;
  }

  BOOLEAN is_connect = FALSE;
  if (req == OBX_REQ_CONNECT) {
    is_connect = TRUE;
    p_scb->param.conn.handle = p_scb->ll_cb.comm.handle;
    p_scb->param.conn.mtu = obx_set_tx_mtu(&p_scb->ll_cb, obx_connect_mtu(p_pkt));
    OBX_GetPeerAddr(p_scb->ll_cb.comm.handle, p_scb->param.conn.peer_addr);
  } else if (req == OBX_REQ_SESSION) {
    if (has_cid) {
      OBX_TRACE_ERROR("Session command should not use Connection ID: 0x%x", conn_id);
      bad_req = TRUE;
    }
  } else {
    OBX_TRACE_DEBUG("Connection ID: 0x%x/0x%x state:%d", conn_id, p_scb->conn_id, p_scb->state);
    // An id that is present must match the one this session assigned. A missing id passes if none
    // was assigned, for Abort, and for a Put or Get already under way, since its first packet
    // carried the id. With id 5 assigned, a Get without it is refused in CONNECTED but passes in
    // GET_TRANSACTION.
    BOOLEAN pass;
    if (has_cid)
      pass = p_scb->conn_id != 0 && conn_id == p_scb->conn_id;
    else if (p_scb->conn_id == 0)
      pass = TRUE;
    else if (req == OBX_REQ_ABORT)
      pass = TRUE;
    else if (req == OBX_REQ_PUT)
      pass = p_scb->state == OBX_SS_PUT_TRANSACTION || p_scb->state == OBX_SS_PUT_SRM;
    else if (req == OBX_REQ_GET)
      pass = p_scb->state == OBX_SS_GET_TRANSACTION || p_scb->state == OBX_SS_GET_SRM;
    else
      pass = FALSE;
    if (!pass) {
      bad_req = TRUE;
    } else if (req == OBX_REQ_PUT) {
      p_scb->param.put.final = final;
      p_scb->param.put.type = obx_put_type(p_scb, p_pkt, final);
      OBX_TRACE_EVENT("Put request type: %d", p_scb->param.put.type);
    } else if (req == OBX_REQ_SETPATH) {
      // A packet too short to hold the flags byte leaves the flag at 0 from the memset above.
      if (p_pkt->len > OBX_SETPATH_FLAG_OFFSET)
        p_scb->param.sp.flag = OBX_PKT_DATA(p_pkt)[OBX_SETPATH_FLAG_OFFSET];
    } else if (req == OBX_REQ_GET) {
      p_scb->param.get.final = final;
      // Once the mode is engaged the responses flow without further Gets, so an extra one is freed
      // before it reaches the machine, unless OBX_SRMP_GET_NONF is set.
      if ((p_scb->srm & OBX_SRM_ENGAGE) && !(p_scb->srmp & OBX_SRMP_GET_NONF)) {
        OBX_TRACE_WARNING("GET Request while SRM already engaged!!! (ignoring...)");
        GKI_freebuf(p_pkt);
        return FALSE;
      }
    }
  }
  // The machine picks the answer by state: for this event its map rejects the request in CONNECTED
  // but closes the port during a transaction. Clearing api_evt keeps the refused request from
  // being reported.
  if (bad_req) {
    sm_evt = OBX_BAD_REQ_SEVT;
    api_evt = OBX_NULL_EVT;
  }

  // The flags are added to those already in srmp, unlike on the client, where each response
  // replaces them.
  p_scb->srmp |= obx_read_srm(&p_scb->srm, FALSE, p_pkt);
  OBX_TRACE_DEBUG("After process SRM header p_scb->srm=0x%x, p_scb->srmp=0x%x", p_scb->srm,
                  p_scb->srmp);
  // An Abort leaves cur_op naming the operation it interrupts.
  if (req != OBX_REQ_ABORT && !bad_req)
    p_scb->cur_op = req_code;
  OBX_TRACE_DEBUG("rsp_code:0x%x, sm_evt:%d", req_code, sm_evt);
  p_scb->api_evt = api_evt;
  // Handle and link type are read first because the event can close the link, and p_scb may then
  // no longer describe it.
  tOBX_HANDLE shandle = p_scb->ll_cb.comm.handle;
  BOOLEAN on_rfc = obx_is_rfc_link(&p_scb->ll_cb.comm);
  obx_ssm_event(p_scb, sm_evt, p_pkt);
  if (is_connect && on_rfc)
    obx_add_port(shandle);
  return FALSE;
}

// Expects the receive header filled by obx_verify_response. The packet passes to obx_csm_event at
// the end and must not be used after that.
void obx_cl_proc_pkt(tOBX_CL_CB *p_cb, BT_HDR *p_pkt) {
  tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_pkt);
  UINT8 code = p_rxh->code;
  OBX_TRACE_DEBUG("obx_cl_proc_pkt 0x%x srm:0x%x, sess_st:%d", p_cb->ll_cb.comm.handle, p_cb->srm,
                  p_cb->sess_st);
  p_cb->rsp_code = code & ~OBX_FINAL;
  // A response does not name its request, so the state alone identifies a Connect response; others
  // are marked as Put responses at this point.
  p_pkt->event = OBX_PUT_RSP_EVT;
  if (p_cb->state == OBX_CS_CONNECT_REQ_SENT) {
    p_pkt->event = OBX_CONNECT_RSP_EVT;
    p_cb->param.conn.handle = p_cb->ll_cb.comm.handle;
    p_cb->param.conn.mtu = obx_set_tx_mtu(&p_cb->ll_cb, obx_connect_mtu(p_pkt));
    OBX_GetPeerAddr(p_cb->ll_cb.comm.handle, p_cb->param.conn.peer_addr);
    UINT32 conn_id;
    // Without the header conn_id keeps its earlier value.
    if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &conn_id)) {
      p_cb->conn_id = conn_id;
      OBX_TRACE_DEBUG("Connection ID: 0x%x", conn_id);
    }
  }
  UINT8 ssn;
  if (p_cb->sess_st == OBX_SESS_ACTIVE && OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn)) {
    p_cb->param.ssn = ssn;
    OBX_TRACE_DEBUG("ssn:%d", ssn);
  }
  DispObxMsg(p_pkt, (BOOLEAN)(obx_api_evt_to_disp_type((tOBX_EVENT)p_pkt->event) | 0x80));
  if (code == (OBX_RSP_OK | OBX_FINAL) && p_pkt->event == OBX_CONNECT_RSP_EVT)
    OBX_TRACE_CUSTOM("OBX Connected");
  obx_cl_check_digest(p_cb, p_pkt);
  // p_auth is released after the digest check, so it serves one response at most.
  obx_free_pkt(&p_cb->p_auth);
  p_cb->srmp = obx_read_srm(&p_cb->srm, TRUE, p_pkt);
  OBX_TRACE_DEBUG("csm offset:%d", p_pkt->offset);
  obx_csm_event(p_cb, p_rxh->sm_evt, p_pkt);
}

// Fills the triplet and returns TRUE, or returns FALSE with the triplet untouched for an infinite
// timeout, which is expressed by sending none. p_param gets the value either way; p_array needs
// room for 4 bytes.
BOOLEAN obx_add_timeout(tOBX_TRIPLET *p_trip, UINT32 timeout, tOBX_SESS_EVT *p_param) {
  p_param->timeout = timeout;
  if (timeout == OBX_INFINITE_TIMEOUT)
    return FALSE;
  p_trip->tag = OBX_TAG_SESS_PARAM_TOUT;
  p_trip->len = 4;
  UINT8 *p = p_trip->p_array;
  UINT32_TO_BE_STREAM(p, timeout);
  return TRUE;
}

// Settles on the smaller of the two timeouts and writes it to both *p_timeout and the 4 bytes at
// p_toa. A *p_timeout of 0 means the value is first taken from p_toa: with 600 there and 300 in
// the triplet, both end as 300. Without a usable triplet the starting value stands.
UINT32 obx_read_timeout(tOBX_TRIPLET *p_trip, UINT8 num, UINT32 *p_timeout, UINT8 *p_toa) {
  UINT8 *p = p_toa;
  if (*p_timeout == 0)
    BE_STREAM_TO_UINT32(*p_timeout, p);
  for (UINT8 i = 0; i < num; i++) {
    // A timeout triplet of the wrong length is passed over, and the first one with 4 bytes
    // decides.
    if (p_trip[i].tag != OBX_TAG_SESS_PARAM_TOUT || p_trip[i].len != 4)
      continue;
    UINT32 v;
    p = p_trip[i].p_array;
    BE_STREAM_TO_UINT32(v, p);
    OBX_TRACE_DEBUG("obx_read_timeout %d/%d", v, *p_timeout);
    if (v < *p_timeout) {
      *p_timeout = v;
      OBX_TRACE_DEBUG("new timeout %d", v);
    }
    break;
  }
  p = p_toa;
  UINT32_TO_BE_STREAM(p, *p_timeout);
  return *p_timeout;
}

UINT32 obx_read_obj_offset(tOBX_TRIPLET *p_trip, UINT8 num) {
  UINT8 i = obx_read_triplet(p_trip, num, OBX_TAG_SESS_PARAM_OBJ_OFF);
  if (i == num)
    return 0;
  UINT8 *p = p_trip[i].p_array;
  UINT8 len = p_trip[i].len;
  // Offsets may be sent wider than 32 bits, so leading zero bytes are stripped: 00 00 00 00 00 00
  // 10 00 reads as 4096. If more than 4 bytes remain, or fewer than 4 were sent, the result is 0,
  // the same as for a missing offset.
  while (len > 4 && *p == 0) {
    p++;
    len--;
  }
  if (len != 4)
    return 0;
  UINT32 v;
  BE_STREAM_TO_UINT32(v, p);
  return v;
}

// Returns the index of the first match; num_trip means not found, so callers must compare before
// indexing.
UINT8 obx_read_triplet(tOBX_TRIPLET *p_trip, UINT8 num_trip, UINT8 tag) {
  for (UINT8 i = 0; i < num_trip; i++) {
    if (p_trip[i].tag == tag)
      return i;
  }
  return num_trip;
}

void obx_free_buf(tOBX_COMM_CB *p_comm) {
  if (obx_is_rfc_link(p_comm)) {
    // The cast needs p_comm to be the common part at the start of a tOBX_LL_CB, not a separate
    // copy.
    tOBX_PORT_CB *p_pcb = &((tOBX_LL_CB *)p_comm)->port;
    if (p_pcb->p_rxmsg != NULL) {
      OBX_TRACE_WARNING("obx_free_buf release p_rxmsg");
      obx_free_pkt(&p_pcb->p_rxmsg);
    }
  }
  if (!GKI_queue_is_empty(&p_comm->rx_q)) {
    OBX_TRACE_WARNING("obx_free_buf release rx_q");
    void *p;
    while ((p = GKI_dequeue(&p_comm->rx_q)) != NULL)
      GKI_freebuf(p);
  }
  if (p_comm->p_txmsg != NULL) {
    OBX_TRACE_WARNING("obx_free_buf release p_txmsg");
    obx_free_pkt(&p_comm->p_txmsg);
  }
}

// Only resumes a stopped link; TRUE lets the peer send again. The flag avoids repeated calls to
// the transport.
void obx_flow_control(tOBX_COMM_CB *p_comm) {
  OBX_TRACE_DEBUG("obx_flow_control stopped:%d", p_comm->stopped);
  if (!p_comm->stopped)
    return;
  if (obx_is_rfc_link(p_comm))
    PORT_FlowControl(p_comm->id, TRUE);
  else
    L2CA_FlowControl(p_comm->id, TRUE);
  p_comm->stopped = FALSE;
}

// Returns 0 when the handle has no live connection, and bd_addr must not be relied on then.
// Otherwise the result is the link's id, except for a server session on RFCOMM, which gives the
// channel id reported by PORT_CheckConnection.
UINT16 OBX_GetPeerAddr(tOBX_HANDLE shandle, BD_ADDR bd_addr) {
  if (shandle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB *p_cb = obx_cl_get_cb(shandle);
    if (p_cb == NULL || p_cb->ll_cb.comm.id == 0)
      return 0;
    if (obx_is_rfc_link(&p_cb->ll_cb.comm)) {
      // On RFCOMM the stored client address is refreshed from the port before it is copied out.
      if (PORT_CheckConnection(p_cb->ll_cb.comm.id, p_cb->peer_addr, NULL) != PORT_SUCCESS)
        return 0;
    }
    memcpy(bd_addr, p_cb->peer_addr, BD_ADDR_LEN);
    return p_cb->ll_cb.comm.id;
  }
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == NULL || p_scb->ll_cb.comm.id == 0)
    return 0;
  if (obx_is_rfc_link(&p_scb->ll_cb.comm)) {
    UINT16 lcid = 0;
    if (PORT_CheckConnection(p_scb->ll_cb.comm.id, bd_addr, &lcid) != PORT_SUCCESS)
      return 0;
    return lcid;
  }
  memcpy(bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  return p_scb->ll_cb.comm.id;
}

void obxu_dump_hex(UINT8 *p, const char *p_title, UINT16 len) {
  if (zivo_trace_level_load(obx_cb.trace_level) <= TRACE_TYPE_DEBUG)
    return;
  OBX_TRACE_DEBUG("%s:", p_title);
  for (UINT16 row = 0; row < len; row += 16) {
    char hex[16 * 3 + 1], text[17];
    UINT16 n = (UINT16)(len - row < 16 ? len - row : 16);
    for (UINT16 i = 0; i < n; i++) {
      UINT8 b = p[row + i];
      // Each byte takes two digits and a space; the terminator is overwritten by the next byte, so
      // 16 bytes fill 48 characters and the last place holds the final zero.
      snprintf(hex + 3 * i, 4, "%02x ", b);
      text[i] = (b < 0x20 || b > 0x7A) ? '.' : (char)b;
    }
    hex[3 * n] = 0;
    text[n] = 0;
    OBX_TRACE_DEBUG("%04x: %s    %s  %s", row, hex, "", text);
  }
}

// The Put and Get states match those in which obx_sr_proc_pkt accepts a missing connection id, so
// the two should change together. It reads the current state and so must be called before the
// machine handles the packet.
BOOLEAN obx_is_get_or_put_cont(tOBX_SR_SESS_CB *p_scb, UINT8 req_code) {
  UINT8 req = req_code & ~OBX_FINAL;
  if (req == OBX_REQ_ABORT)
    return TRUE;
  if (req == OBX_REQ_PUT)
    return p_scb->state == OBX_SS_PUT_TRANSACTION || p_scb->state == OBX_SS_PUT_SRM;
  if (req == OBX_REQ_GET)
    return p_scb->state == OBX_SS_GET_TRANSACTION || p_scb->state == OBX_SS_GET_SRM;
  return FALSE;
}
