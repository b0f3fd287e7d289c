/* Reliable sessions: the Session request and its parameters, the 32 bytes of session
 * information both sides keep, the client's Create, Suspend, Resume, Close and Set Timeout and
 * their answers, the implicit suspend when a link drops, the server's answers and its table of
 * suspended sessions. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/obx/obx_int.h"

// Each side keeps a 32-byte sess_info block that carries a session across transports: the id, this
// engine's own nonce, and the state and SRM flags to return to. Create fills in the id, Suspend or
// a lost link records the state, and Resume proves the id again and restores what was recorded. On
// the client, sess_st remembers which request is outstanding, so the answer handlers depend on it
// being set when the request is built. On the server, sess_op plays that part between accepting an
// operation and sending its response through obx_sa_session_rsp.
#define OBX_MAX_SESS_PARAMS 7
#define OBX_SESS_ID_SIZE 16
#define OBX_SESS_NONCE_SIZE 4 /* this engine's nonces */
// Byte offsets into sess_info. The id fills bytes 0 to 15, and the multi-byte fields after it are
// big-endian: nonce 16 to 19, connection id 20 to 23, timeout 24 to 27, MTU 28 and 29, then one
// byte each for state and SRM flags. The block is copied whole into and out of the suspended
// table, so moving a field changes what an already stored block means.
#define OBX_SESS_INFO_NONCE 16
#define OBX_SESS_INFO_CONN_ID 20
#define OBX_SESS_INFO_TIMEOUT 24
#define OBX_SESS_INFO_MTU 28
#define OBX_SESS_INFO_STATE 30
#define OBX_SESS_INFO_SRM 31
#define OBX_SESS_LINK_LOST 0x80 /* client: suspended by a lost link while SRM was not engaged */

static UINT32 obx_be32(const UINT8 *p) {
  return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

// The stream macro advances the pointer it is given. Here that is the by-value parameter, so the
// caller's pointer stays put. A value of 600 (0x258) is stored as 00 00 02 58, which obx_be32
// reads back.
static void obx_put_be32(UINT8 *p, UINT32 v) {
  UINT32_TO_BE_STREAM(p, v);
}

/* The triplets of a packet's Session Parameters header (at most 7); 0 without one. */
static UINT8 obx_sess_params(BT_HDR *p_pkt, tOBX_TRIPLET *p_trip) {
  // On entry num is the capacity of p_trip and on return the number of triplets read, so the array
  // passed in must have room for OBX_MAX_SESS_PARAMS entries.
  UINT8 num = OBX_MAX_SESS_PARAMS;
  if (p_pkt == NULL || !OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, p_trip, &num))
    return 0;
  return num;
}

/* The value of a triplet with `tag` of exactly `len` bytes (0: 1 to 16), or NULL. */
static UINT8 *obx_sess_param(tOBX_TRIPLET *p_trip, UINT8 num, UINT8 tag, UINT8 len,
                             UINT8 *p_len = NULL) {
  // obx_read_triplet returns the index of the tag, or num when the tag is absent. With num 0 the
  // result is therefore NULL for every tag, which lets callers skip a separate check for a missing
  // header.
  UINT8 i = obx_read_triplet(p_trip, num, tag);
  if (i == num)
    return NULL;
  // A fixed-length parameter must match exactly. With len 0, used for nonces, the test accepts 4
  // to 16 bytes: a 3-byte nonce counts as absent, an 8-byte one is returned with *p_len set to 8.
  if (len != 0 ? p_trip[i].len != len : (p_trip[i].len < 4 || p_trip[i].len > 16))
    return NULL;
  if (p_len != NULL)
    *p_len = p_trip[i].len;
  return p_trip[i].p_array;
}

/* A Session packet (request opcode or response code) carrying `num` triplets. */
static BT_HDR *obx_sess_pkt(tOBX_HANDLE handle, UINT8 code, tOBX_TRIPLET *p_trip, UINT8 num,
                            UINT16 event) {
  // Shared by both roles: the client passes a request opcode and the server a response code. The
  // parameters go in first and the 3-byte packet header is put in front afterwards. NULL means
  // that no buffer was available or that the triplets could not be added, and nothing is left
  // allocated in either case.
  BT_HDR *p_pkt = OBX_HdrInit(handle, OBX_MIN_MTU);
  if (p_pkt == NULL)
    return NULL;
  if (num != 0 && !OBX_AddTriplet(p_pkt, OBX_HI_SESSION_PARAM, p_trip, num)) {
    GKI_freebuf(p_pkt);
    return NULL;
  }
  UINT8 hdr[3] = {code, 0, 0};
  // Continue with the returned pointer, not the one passed in; the event must be set on the packet
  // that is actually sent.
  p_pkt = obx_sr_prepend_msg(p_pkt, hdr, sizeof(hdr));
  p_pkt->event = event;
  return p_pkt;
}

static void obx_local_addr(BD_ADDR addr) {
  memcpy(addr, btm_cb.devcb.local_addr, BD_ADDR_LEN);
}

/* ---- client ---- */

BT_HDR *obx_cl_sess_req(tOBX_CL_CB *p_cb, tOBX_SESS_OP op, UINT32 timeout, UINT32 offset) {
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAMS];
  UINT8 num = 0;
  UINT8 op_byte = op, addr[BD_ADDR_LEN], tout[4], off[4], nssn = 0;
  trip[num++] = {OBX_TAG_SESS_PARAM_SESS_OP, 1, &op_byte};
  tOBX_SESS_ST sess_st = p_cb->sess_st;
  obx_local_addr(addr);
  switch (op) {
    case OBX_SESS_OP_CREATE: {
      // The nonce is stored before the triplet refers to it. It has to stay in sess_info
      // unchanged, since obx_ca_session_ok computes the id from it and a later Resume sends the
      // same four bytes again.
      UINT8 *p = &p_cb->sess_info[OBX_SESS_INFO_NONCE];
      UINT32_TO_BE_STREAM(p, p_cb->nonce);
      trip[num++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, addr};
      trip[num++] = {OBX_TAG_SESS_PARAM_NONCE, OBX_SESS_NONCE_SIZE,
                     &p_cb->sess_info[OBX_SESS_INFO_NONCE]};
      // obx_add_timeout writes the value through p_array, so the buffer is attached first. The
      // slot counts only if it returns TRUE; otherwise num stays and the request goes out without
      // a timeout parameter.
      trip[num].p_array = tout;
      if (obx_add_timeout(&trip[num], obx_cb.sess_tout_val, &p_cb->param.sess))
        num++;
      obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_TIMEOUT], obx_cb.sess_tout_val);
      sess_st = OBX_SESS_CREATE;
      break;
    }
    case OBX_SESS_OP_SUSPEND: {
      // Zero selects the configured default, doubled when SRM is enabled: a default of 600 becomes
      // 1200. The infinite value is left alone, because doubling it would turn it into an ordinary
      // number. A timeout given by the caller is never doubled.
      if (timeout == 0) {
        timeout = obx_cb.sess_tout_val;
        if ((p_cb->srm & OBX_SRM_ENABLE) && timeout != OBX_INFINITE_TIMEOUT)
          timeout *= 2;
      }
      trip[num].p_array = tout;
      if (obx_add_timeout(&trip[num], timeout, &p_cb->param.sess))
        num++;
      obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_TIMEOUT], timeout);
      // PARTIAL_SENT only says that a packet is still going out, so it is no state to resume in.
      // The state that preceded it is recorded instead.
      p_cb->sess_info[OBX_SESS_INFO_STATE] =
          p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->prev_state : p_cb->state;
      p_cb->sess_info[OBX_SESS_INFO_SRM] = p_cb->srm;
      OBX_TRACE_DEBUG("suspend saved st:%d, srm:0x%x", p_cb->sess_info[OBX_SESS_INFO_STATE],
                      p_cb->srm);
      sess_st = OBX_SESS_SUSPEND;
      break;
    }
    case OBX_SESS_OP_RESUME:
      /* `timeout` is the sequence number to resume with. */
      trip[num++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, addr};
      trip[num++] = {OBX_TAG_SESS_PARAM_NONCE, OBX_SESS_NONCE_SIZE,
                     &p_cb->sess_info[OBX_SESS_INFO_NONCE]};
      trip[num++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE, p_cb->sess_info};
      // The sequence number and offset are sent only if SRM was engaged when the session was
      // suspended, judged by the saved flags and not by p_cb->srm. An offset of 0 is left out, and
      // obx_sa_sess_conn_ind likewise treats a missing offset as 0. With all of them present the
      // request holds six triplets, within the limit of seven.
      if (p_cb->sess_info[OBX_SESS_INFO_SRM] & OBX_SRM_ENGAGE) {
        nssn = (UINT8)timeout;
        trip[num++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &nssn};
        if (offset != 0) {
          obx_put_be32(off, offset);
          trip[num++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
        }
      }
      // Kept so that obx_cl_sess_report can pass it to the application; with SRM engaged, the
      // offset in the server's answer replaces it.
      p_cb->param.sess.obj_offset = offset;
      sess_st = OBX_SESS_RESUME;
      break;
    case OBX_SESS_OP_SET_TIME:
      trip[num].p_array = tout;
      if (obx_add_timeout(&trip[num], timeout, &p_cb->param.sess))
        num++;
      /* The state the answer returns to. */
      p_cb->sess_info[OBX_SESS_INFO_STATE] =
          p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->prev_state : p_cb->state;
      sess_st = OBX_SESS_TIMEOUT;
      break;
    case OBX_SESS_OP_CLOSE:
      sess_st = OBX_SESS_CLOSE;
      break;
    default:
      return NULL;
  }
  BT_HDR *p_pkt = obx_sess_pkt(p_cb->ll_cb.comm.handle, OBX_REQ_SESSION | OBX_FINAL, trip, num,
                               OBX_SESSION_REQ_EVT);
  if (p_pkt != NULL)
    p_cb->sess_st = sess_st;
  return p_pkt;
}

// Builds and sends the Close itself, carrying the session id that the server compares with its own
// copy before it agrees. If no packet can be built, the session and the connection state stay as
// they were.
void obx_ca_close_sess_req(tOBX_CL_CB *p_cb) {
  OBX_TRACE_DEBUG("obx_ca_close_sess_req shandle:0x%x, sess_st:%d", p_cb->ll_cb.comm.handle,
                  p_cb->sess_st);
  UINT8 op = OBX_SESS_OP_CLOSE;
  tOBX_TRIPLET trip[2] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                          {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE, p_cb->sess_info}};
  BT_HDR *p_pkt = obx_sess_pkt(p_cb->ll_cb.comm.handle, OBX_REQ_SESSION | OBX_FINAL, trip, 2,
                               OBX_SESSION_REQ_EVT);
  if (p_pkt == NULL)
    return;
  p_cb->sess_st = OBX_SESS_CLOSE;
  // Set before sending, because obx_ca_snd_req may return another state that has to win. A return
  // of 0 means that the state set here stands.
  p_cb->state = OBX_CS_SESSION_REQ_SENT;
  tOBX_CL_STATE state = obx_ca_snd_req(p_cb, p_pkt);
  if (state != 0)
    p_cb->state = state;
}

// Records what a later Resume needs when the transport goes away without a Suspend request. No
// packet is exchanged: the saved state and flags go into sess_info, and the application gets that
// block in an OBX_SESSION_INFO_EVT.
void obx_cl_implicit_suspend(tOBX_CL_CB *p_cb) {
  // Here prev_state is the state in which the link was lost. If a packet was still partly sent,
  // next_state holds the state that would have followed once it was out.
  tOBX_CL_STATE saved = p_cb->prev_state == OBX_CS_PARTIAL_SENT ? p_cb->next_state : p_cb->prev_state;
  // Without SRM engaged, either side may be one packet ahead of the other when the link drops. The
  // mark in bit 7 of the state byte tells obx_ca_session_ok to tolerate a difference of one; it
  // must be masked off before the byte is used as a state.
  if (!(p_cb->srm & OBX_SRM_ENGAGE))
    saved |= OBX_SESS_LINK_LOST;
  else if (saved == OBX_CS_GET_SRM)
    p_cb->srm &= ~OBX_SRM_WAIT_UL;
  p_cb->sess_info[OBX_SESS_INFO_STATE] = saved;
  // The flags are stored after WAIT_UL has been cleared, so the saved copy for a streaming Get
  // does not carry it. obx_ca_session_ok sets it again on Resume.
  p_cb->sess_info[OBX_SESS_INFO_SRM] = p_cb->srm;
  OBX_TRACE_DEBUG("obx_ca_connect_error saved state:0x%x, srm:0x%x", saved, p_cb->srm);
  // The control block no longer has a live session, while the event below still reports it as
  // active: from the application's side the session was cut off by the transport, not ended, and
  // can be resumed.
  p_cb->sess_st = OBX_SESS_NONE;
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.sess.ssn = p_cb->ssn;
  param.sess.sess_op = OBX_SESS_OP_TRANSPORT;
  param.sess.sess_st = OBX_SESS_ACTIVE;
  memcpy(param.sess.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
  param.sess.p_sess_info = p_cb->sess_info;
  param.sess.timeout = OBX_SESS_TIMEOUT_VALUE;
  param.sess.nssn = p_cb->ssn;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(p_cb->ll_cb.comm.handle, OBX_SESSION_INFO_EVT, OBX_RSP_OK, param, NULL);
}

/* Reports the outcome of a session request and, unless told otherwise, closes the transport. */
static void obx_cl_sess_report(tOBX_CL_CB *p_cb, UINT8 rsp_code, tOBX_SESS_OP op,
                               tOBX_SESS_ST sess_st, UINT8 ssn, UINT32 timeout) {
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.sess.ssn = ssn;
  param.sess.nssn = ssn;
  param.sess.sess_op = op;
  param.sess.sess_st = sess_st;
  memcpy(param.sess.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
  param.sess.p_sess_info = p_cb->sess_info;
  param.sess.timeout = timeout;
  param.sess.obj_offset = p_cb->param.sess.obj_offset;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(p_cb->ll_cb.comm.handle, OBX_SESSION_RSP_EVT, rsp_code, param, NULL);
}

/* The kept Connect headers go out as the Connect. */
static void obx_cl_send_kept_connect(tOBX_CL_CB *p_cb) {
  // The pointer is cleared before the headers are handed on, so the same buffer cannot be sent or
  // released a second time through p_next_req. If the Connect cannot be built, the port is closed,
  // as nothing else would move the connection on.
  BT_HDR *p_hdrs = p_cb->p_next_req;
  p_cb->p_next_req = NULL;
  BT_HDR *p_conn = obx_cl_build_connect(p_cb, p_hdrs);
  if (p_conn == NULL) {
    obx_ca_close_port(p_cb, NULL);
    return;
  }
  obx_csm_event(p_cb, OBX_CONNECT_REQ_CEVT, p_conn);
}

// Ends a session request that did not succeed. A Create that the server refused with a code of its
// own falls back to a plain Connect; any other failure is reported as OBX_RSP_FAILED and closes
// the port. An rsp_code of 0 or OBX_RSP_FAILED marks a local failure, such as an id mismatch, and
// must not lead to the fallback.
tOBX_CL_STATE obx_ca_session_fail(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_session_fail, sess_st:%d->%d", p_cb->sess_st, OBX_SESS_NONE);
  // The old value decides the branch below, so it is read before sess_st is reset. The reset comes
  // first so that the callback and the new Connect no longer see a pending session request.
  tOBX_SESS_ST was = p_cb->sess_st;
  p_cb->sess_st = OBX_SESS_NONE;
  obx_free_pkt(&p_msg);
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  if (was == OBX_SESS_CREATE && p_cb->rsp_code != OBX_RSP_OK && p_cb->rsp_code != OBX_RSP_FAILED &&
      p_cb->rsp_code != 0) {
    /* The server does not take reliable sessions: a plain Connect. */
    obx_cl_sess_report(p_cb, p_cb->rsp_code, OBX_SESS_OP_CREATE, OBX_SESS_NONE, 0, 0);
    if (p_cb->ll_cb.comm.handle == handle) {
      p_cb->rsp_code = 0;
      obx_cl_send_kept_connect(p_cb);
    }
    return 0;
  }
  obx_cl_sess_report(p_cb, OBX_RSP_FAILED, 0, OBX_SESS_NONE, 0, 0);
  p_cb->rsp_code = 0;
  if (p_cb->ll_cb.comm.handle == handle)
    obx_ca_close_port(p_cb, NULL);
  return 0;
}

// Handles an OK answer according to the request recorded in sess_st. Create goes on to the kept
// Connect, Resume restores the saved connection, Suspend and Close report the end, and Set Timeout
// returns to the saved state. p_msg is consumed on every path, and values from its parameters are
// used before it is freed.
tOBX_CL_STATE obx_ca_session_ok(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAMS];
  UINT8 num = obx_sess_params(p_msg, trip);
  UINT32 timeout = 0;
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  switch (p_cb->sess_st) {
    case OBX_SESS_CREATE:
    case OBX_SESS_RESUME: {
      timeout = obx_read_timeout(trip, num, &timeout, &p_cb->sess_info[OBX_SESS_INFO_TIMEOUT]);
      p_cb->param.sess.timeout = timeout;
      UINT8 nonce_len = 0;
      UINT8 *p_id = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE);
      UINT8 *p_addr = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN);
      UINT8 *p_nonce = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_NONCE, 0, &nonce_len);
      if (p_cb->sess_st == OBX_SESS_CREATE) {
        OBX_TRACE_DEBUG("verify session id");
        BOOLEAN good = FALSE;
        if (p_id != NULL && p_addr != NULL && p_nonce != NULL) {
          BD_ADDR local;
          obx_local_addr(local);
          // Both ends must feed the same sequence into the id: client address, client nonce,
          // server address, server nonce. Here the client is the local device; in
          // obx_sa_make_sess_id it is the peer, so the arguments there are swapped round. The
          // result goes into bytes 0 to 15 and the nonce is read from byte 16 on, so output and
          // input do not overlap.
          obx_session_id(p_cb->sess_info, local, &p_cb->sess_info[OBX_SESS_INFO_NONCE],
                         OBX_SESS_NONCE_SIZE, p_addr, p_nonce, nonce_len);
          obxu_dump_hex(p_cb->sess_info, "cl sess id", OBX_SESS_ID_SIZE);
          obxu_dump_hex(p_id, "sr sess id", OBX_SESS_ID_SIZE);
          good = memcmp(p_cb->sess_info, p_id, OBX_SESS_ID_SIZE) == 0;
        }
        if (!good) {
          obx_free_pkt(&p_msg);
          // OBX_RSP_FAILED marks this as a local failure. With the server's own code left in
          // place, obx_ca_session_fail could take it for a refusal and send a plain Connect.
          p_cb->rsp_code = OBX_RSP_FAILED;
          obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, NULL);
          return 0;
        }
        // A new session starts counting at 0, as obx_sa_sess_conn_ind does on the server. Both
        // fields are set before the Connect goes out, since that is the first packet inside the
        // session.
        p_cb->ssn = 0;
        p_cb->sess_st = OBX_SESS_ACTIVE;
        OBX_TRACE_DEBUG("freeing received packet");
        obx_free_pkt(&p_msg);
        obx_cl_send_kept_connect(p_cb);
        return 0;
      }
      /* Resume. */
      UINT8 *p_nssn = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_NSEQNUM, 1);
      // Without a next sequence number the two sides cannot be lined up again, so the Resume fails
      // even though the server said OK.
      if (p_nssn == NULL) {
        OBX_TRACE_ERROR("RESUME:do not have valid NSSN tag");
        p_cb->rsp_code = OBX_RSP_FAILED;
        return obx_ca_session_fail(p_cb, p_msg);
      }
      UINT8 saved = p_cb->sess_info[OBX_SESS_INFO_STATE];
      UINT8 srm = p_cb->sess_info[OBX_SESS_INFO_SRM];
      // Copied out now, as the packet is freed before the number is last used.
      UINT8 nssn = *p_nssn;
      UINT8 reported = nssn;
      if (srm & OBX_SRM_ENGAGE) {
        p_cb->param.sess.obj_offset = obx_read_obj_offset(trip, num);
        OBX_TRACE_DEBUG("RESUME:SRM is engaged and object offset:0x%x (0x%x)",
                        p_cb->param.sess.obj_offset, 0);
        // With SRM engaged the server's number is taken as it is. Packets may have been streaming
        // in one direction, so the client's own count is no measure of what arrived.
        p_cb->ssn = nssn;
      } else if (nssn == p_cb->ssn) {
        OBX_TRACE_DEBUG("RESUME:nssn matches expected ssn");
      } else if ((saved & OBX_SESS_LINK_LOST) && nssn == (UINT8)(p_cb->ssn - 1)) {
        OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn-1)");
        p_cb->ssn--;
      } else if ((saved & OBX_SESS_LINK_LOST) && nssn == (UINT8)(p_cb->ssn + 1)) {
        OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn+1)");
        reported--;
      } else {
        OBX_TRACE_ERROR("RESUME:bad NSSN:%d (%d)", nssn, p_cb->ssn);
        p_cb->rsp_code = OBX_RSP_FAILED;
        return obx_ca_session_fail(p_cb, p_msg);
      }
      obx_free_pkt(&p_msg);
      p_cb->sess_st = OBX_SESS_ACTIVE;
      p_cb->srm = srm;
      tOBX_CL_STATE new_state = (tOBX_CL_STATE)(saved & ~OBX_SESS_LINK_LOST);
      OBX_TRACE_DEBUG("RESUME:info new_state:0x%x, srm:0x%x", saved, srm);
      // Without SRM engaged there is no stream to re-enter, so the connection resumes as idle,
      // whatever state was saved. SESS_FST is set in srmp here, as the server does when it accepts
      // a Resume.
      if (!(srm & OBX_SRM_ENGAGE)) {
        new_state = OBX_CS_CONNECTED;
        p_cb->srmp |= OBX_SRMP_SESS_FST;
      } else if (new_state == OBX_CS_GET_SRM) {
        // The server announces one more than its count when it was streaming a Get. If its ssn is
        // 7 it sends 8; the client took over 8 above and drops back to 7 here. WAIT_UL again holds
        // received data until the application asks for it.
        p_cb->srm |= OBX_SRM_WAIT_UL;
        p_cb->ssn--;
      }
      // The state byte comes from a stored block, so a value that is empty, out of range or only
      // transitional falls back to CONNECTED.
      if (new_state == OBX_CS_NULL || new_state >= OBX_CS_MAX || new_state == OBX_CS_PARTIAL_SENT)
        new_state = OBX_CS_CONNECTED;
      OBX_TRACE_DEBUG("RESUME:new_state:%d, srm:0x%x", new_state, p_cb->srm);
      // The state is in place before the callbacks run, because the application may issue its next
      // request from inside them. The function then returns 0 and leaves this state alone.
      p_cb->state = new_state;
      obx_cl_sess_report(p_cb, OBX_RSP_OK, OBX_SESS_OP_RESUME, OBX_SESS_ACTIVE, reported, timeout);
      if (p_cb->ll_cb.comm.handle != handle)
        return 0;
      UINT8 *p = &p_cb->sess_info[OBX_SESS_INFO_MTU];
      UINT16 mtu;
      BE_STREAM_TO_UINT16(mtu, p);
      // No Connect is exchanged on a Resume, so the peer's MTU comes from the saved block. Bytes
      // 02 00, for example, give 512.
      obx_set_tx_mtu(&p_cb->ll_cb, mtu);
      OBX_TRACE_DEBUG("RESUME: tx_mtu: %d", p_cb->ll_cb.comm.tx_mtu);
      OBX_TRACE_CUSTOM("OBX_CONNECT_RSP_EVT Session Connected - OBX_RSP_OK");
      tOBX_EVT_PARAM param;
      // The application receives a second event that looks like a finished Connect, since from
      // here on the resumed connection is used like a new one.
      memset(&param, 0, sizeof(param));
      param.conn.ssn = p_cb->ssn;
      memcpy(param.conn.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
      param.conn.mtu = p_cb->ll_cb.comm.tx_mtu;
      param.conn.handle = handle;
      memset(&p_cb->param, 0, sizeof(p_cb->param));
      if (p_cb->p_cback != NULL)
        p_cb->p_cback(handle, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, param, NULL);
      return 0;
    }
    case OBX_SESS_SUSPEND: {
      obx_free_pkt(&p_msg);
      // The flags may have changed between building the request and receiving the answer, so the
      // current ones replace those stored by obx_cl_sess_req.
      p_cb->sess_info[OBX_SESS_INFO_SRM] = p_cb->srm;
      p_cb->sess_st = OBX_SESS_SUSPENDED;
      obx_cl_sess_report(p_cb, OBX_RSP_OK, OBX_SESS_OP_SUSPEND, OBX_SESS_SUSPENDED, p_cb->ssn,
                         obx_be32(&p_cb->sess_info[OBX_SESS_INFO_TIMEOUT]));
      // The application may already have closed the connection in the callback, hence both tests
      // before the state machine is driven on.
      if (p_cb->ll_cb.comm.handle == handle && p_cb->state == OBX_CS_NOT_CONNECTED)
        obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
      return 0;
    }
    case OBX_SESS_CLOSE:
      obx_free_pkt(&p_msg);
      p_cb->sess_st = OBX_SESS_NONE;
      obx_cl_sess_report(p_cb, OBX_RSP_OK, OBX_SESS_OP_CLOSE, OBX_SESS_NONE, 0, 0);
      if (p_cb->ll_cb.comm.handle == handle && p_cb->state == OBX_CS_NOT_CONNECTED)
        obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
      return 0;
    case OBX_SESS_TIMEOUT: {
      /* The new timeout is reported and the connection goes on where it was. */
      timeout = obx_be32(&p_cb->sess_info[OBX_SESS_INFO_TIMEOUT]);
      UINT8 *p_tout = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_TOUT, 4);
      // A timeout in the answer takes precedence over the stored one and is saved, so that later
      // reports show what the server granted. It is read before the packet is released.
      if (p_tout != NULL) {
        timeout = obx_be32(p_tout);
        obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_TIMEOUT], timeout);
      }
      obx_free_pkt(&p_msg);
      p_cb->sess_st = OBX_SESS_ACTIVE;
      tOBX_CL_STATE back = p_cb->sess_info[OBX_SESS_INFO_STATE];
      // Same guard as on Resume: the connection must not return to an empty, invalid or
      // transitional state.
      if (back == OBX_CS_NULL || back >= OBX_CS_MAX || back == OBX_CS_PARTIAL_SENT)
        back = OBX_CS_CONNECTED;
      obx_cl_sess_report(p_cb, OBX_RSP_OK, OBX_SESS_OP_SET_TIME, OBX_SESS_ACTIVE, p_cb->ssn,
                         timeout);
      return back;
    }
    default:
      p_cb->rsp_code = OBX_RSP_FAILED;
      return obx_ca_session_fail(p_cb, p_msg);
  }
}

// Decides what becomes of a Get response that arrives while a session request is outstanding. It
// is queued again, passed on through api_evt or dropped, depending on the state the connection was
// in before the request.
tOBX_CL_STATE obx_ca_session_cont(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_msg == NULL)
    return 0; /* a timeout while waiting */
  if (p_cb->prev_state == OBX_CS_GET_SRM) {
    if (p_cb->srm & OBX_SRM_WAIT_UL) {
      // The application has not asked for more yet. The packet goes back to the head of the queue,
      // not the tail, so that it stays ahead of later ones.
      GKI_enqueue_head(&p_cb->ll_cb.comm.rx_q, p_msg);
      return 0;
    }
    // One packet is let through and the flag is raised again, so the next one waits for the
    // application.
    p_cb->srm |= OBX_SRM_WAIT_UL;
  } else if (p_cb->prev_state != OBX_CS_GET_REQ_SENT) {
    // No Get was running, so nobody expects this data.
    GKI_freebuf(p_msg);
    return 0;
  }
  p_cb->api_evt = OBX_GET_RSP_EVT;
  return 0;
}

// Lets the application go on pulling data from a streaming Get while a session request is
// outstanding. In any other earlier state the request is released and ignored.
tOBX_CL_STATE obx_ca_session_get(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->prev_state != OBX_CS_GET_SRM) {
    obx_free_pkt(&p_msg);
    return 0;
  }
  return obx_ca_srm_get_req(p_cb, p_msg);
}

/* ---- server ---- */

/* An answer given at once: a Session response with `rsp_code` and the session parameters, sent
 * in the state the request found; that state (or PARTIAL_SENT) is returned. */
static tOBX_SR_STATE obx_sa_sess_answer(tOBX_SR_SESS_CB *p_scb, UINT8 rsp_code, tOBX_SR_STATE state,
                                        tOBX_TRIPLET *p_trip, UINT8 num) {
  UINT8 code = (UINT8)(rsp_code | OBX_FINAL);
  // If the answer cannot be built, the client would wait for it indefinitely, so the port is
  // closed and NOT_CONNECTED returned.
  BT_HDR *p_rsp = obx_sess_pkt(p_scb->ll_cb.comm.handle, code, p_trip, num, OBX_SESSION_RSP_EVT);
  if (p_rsp == NULL) {
    obx_sa_close_port(p_scb, NULL);
    return OBX_SS_NOT_CONNECTED;
  }
  if (obx_sa_send(p_scb, p_rsp, code) == OBX_SS_PARTIAL_SENT) {
    // The rest of the packet is still to go out. next_state keeps the state to enter after that,
    // so the request leaves no trace in the connection's state.
    p_scb->next_state = state;
    return OBX_SS_PARTIAL_SENT;
  }
  return state;
}

/* A failure before a Connect: the transport is closed without an answer. */
static void obx_sa_sess_refuse(tOBX_SR_SESS_CB *p_scb, UINT8 rsp_code) {
  // Callers look at sess_st afterwards to learn whether a session came about, so it must not keep
  // the value of the failed attempt.
  p_scb->sess_st = OBX_SESS_NONE;
  obx_prepend_rsp_msg(p_scb->ll_cb.comm.handle, OBX_DISCNT_CFM_SEVT, rsp_code, NULL);
}

/* The session id of a Create or Resume from the client's address and nonce, with the server's
 * nonce already in sess_info; FALSE when a parameter is missing or the address is not the
 * transport's peer. */
static BOOLEAN obx_sa_make_sess_id(tOBX_SR_SESS_CB *p_scb, tOBX_TRIPLET *p_trip, UINT8 num,
                                   UINT8 *p_id) {
  UINT8 i = obx_read_triplet(p_trip, num, OBX_TAG_SESS_PARAM_ADDR);
  if (i == num) {
    OBX_TRACE_ERROR("No Device Addr parameter");
    return FALSE;
  }
  UINT8 *p_addr = p_trip[i].p_array;
  // The address must be the one the transport is connected to. This ties the id to the real peer
  // and stops one device from using parameters that name another.
  if (p_trip[i].len != BD_ADDR_LEN || memcmp(p_addr, p_scb->peer_addr, BD_ADDR_LEN) != 0) {
    OBX_TRACE_ERROR("Bad Device Addr parameter");
    return FALSE;
  }
  UINT8 nonce_len = 0;
  UINT8 *p_nonce = obx_sess_param(p_trip, num, OBX_TAG_SESS_PARAM_NONCE, 0, &nonce_len);
  if (p_nonce == NULL) {
    OBX_TRACE_ERROR("No Nonce parameter");
    return FALSE;
  }
  BD_ADDR local;
  obx_local_addr(local);
  // Same order as in obx_ca_session_ok: client first, then server. On Create p_id is sess_info
  // itself. On Resume it is a separate buffer, so the result can be compared with the id the
  // client sent.
  obx_session_id(p_id, p_scb->peer_addr, p_nonce, nonce_len, local,
                 &p_scb->sess_info[OBX_SESS_INFO_NONCE], OBX_SESS_NONCE_SIZE);
  return TRUE;
}

/* The OK response of a Create or Resume; sends it through the machine. */
static void obx_sa_sess_accept(tOBX_SR_SESS_CB *p_scb, tOBX_SESS_OP op, UINT32 offset,
                               BOOLEAN offer_timeout, UINT32 timeout) {
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAMS];
  UINT8 num = 0, addr[BD_ADDR_LEN], tout[4], off[4], nssn;
  obx_local_addr(addr);
  trip[num++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, addr};
  trip[num++] = {OBX_TAG_SESS_PARAM_NONCE, OBX_SESS_NONCE_SIZE,
                 &p_scb->sess_info[OBX_SESS_INFO_NONCE]};
  trip[num++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE, p_scb->sess_info};
  if (op == OBX_SESS_OP_RESUME) {
    nssn = p_scb->ssn;
    // For a streaming Get the client lowers the number by one again after taking it over. The
    // server's own ssn is not changed; only the announced value is.
    if (p_scb->sess_info[OBX_SESS_INFO_STATE] == OBX_SS_GET_SRM)
      nssn++;
    trip[num++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &nssn};
    if (offset != 0) {
      obx_put_be32(off, offset);
      trip[num++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
    }
  }
  tOBX_SESS_EVT *p_sess = &p_scb->param.sess;
  if (offer_timeout) {
    trip[num].p_array = tout;
    if (obx_add_timeout(&trip[num], timeout, p_sess))
      num++;
    // Stored whether or not the parameter was added, because the event and a later Suspend report
    // take the timeout from sess_info.
    obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT], timeout);
  }
  p_scb->sess_st = OBX_SESS_ACTIVE;
  p_sess->ssn = p_scb->ssn;
  p_sess->nssn = p_scb->ssn;
  p_sess->sess_op = op;
  p_sess->sess_st = OBX_SESS_ACTIVE;
  memcpy(p_sess->peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  p_sess->p_sess_info = p_scb->sess_info;
  p_sess->timeout = obx_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT]);
  p_sess->obj_offset = offset;
  BT_HDR *p_rsp = obx_sess_pkt(p_scb->ll_cb.comm.handle, OBX_RSP_OK | OBX_FINAL, trip, num,
                               OBX_SESSION_RSP_EVT);
  if (p_rsp == NULL) {
    obx_sa_sess_refuse(p_scb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  p_scb->sess_op = op;
  obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
}

// Handles a Session request that arrives before a Connect, where only Create and Resume make
// sense. It checks the parameters, sets up the session in p_scb, and then either refuses by
// closing the transport or accepts through obx_sa_sess_accept. The return value is 0 on most paths
// because the state has already been moved on by events.
tOBX_SR_STATE obx_sa_sess_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_sess_conn_ind");
  p_scb->api_evt = OBX_NULL_EVT;
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  tOBX_SESS_ST old_st = p_scb->sess_st;
  // A nonce of 0 means that this server offers no reliable sessions. It is told to the client with
  // an answer, unlike the refusals further down.
  if (p_cb == NULL || p_cb->nonce == 0) {
    OBX_TRACE_ERROR("reliable session is not supported by this server");
    obx_free_pkt(&p_msg);
    return obx_sa_sess_answer(p_scb, OBX_RSP_NOT_IMPLEMENTED, OBX_SS_NOT_CONNECTED, NULL, 0);
  }
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAMS];
  UINT8 num = obx_sess_params(p_msg, trip);
  UINT8 rsp = OBX_RSP_OK;
  BOOLEAN report = FALSE;
  UINT8 *p_op = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_SESS_OP, 1);
  UINT32 offset = 0;
  if (num == 0) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (p_op == NULL) {
    rsp = OBX_RSP_FORBIDDEN;
    report = TRUE;
  } else {
    p_scb->param.sess.sess_op = *p_op;
    switch (*p_op) {
      case OBX_SESS_OP_CREATE:
        if (p_scb->sess_st == OBX_SESS_ACTIVE) {
          rsp = OBX_RSP_FORBIDDEN;
          break;
        }
        obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_NONCE], p_cb->nonce);
        // The counter skips 0 when it wraps, from 0xFFFFFFFF to 1, since 0 would switch sessions
        // off for this server. The nonce is used up even if the Create is then refused, so the
        // next attempt gets a new one.
        p_cb->nonce = p_cb->nonce == 0xFFFFFFFF ? 1 : p_cb->nonce + 1;
        if (!obx_sa_make_sess_id(p_scb, trip, num, p_scb->sess_info)) {
          rsp = OBX_RSP_FORBIDDEN;
          break;
        }
        p_scb->sess_st = OBX_SESS_CREATE;
        // Numbering starts at 0, matching the client after it has verified the id.
        p_scb->ssn = 0;
        break;
      case OBX_SESS_OP_RESUME: {
        tOBX_SPND_CB *p_spnd = obx_find_suspended_session(p_scb, trip, num);
        UINT8 id[OBX_SESS_ID_SIZE];
        UINT8 *p_id = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE);
        if (p_spnd == NULL || p_id == NULL) {
          rsp = OBX_RSP_SERVICE_UNAVAILABLE;
          break;
        }
        // The stored block has to be in place before the id is computed, because
        // obx_sa_make_sess_id takes the server's nonce from it. The client sends its original
        // nonce again, so the same id results as at Create.
        memcpy(p_scb->sess_info, p_spnd->sess_info, OBX_SESSION_INFO_SIZE);
        if (!obx_sa_make_sess_id(p_scb, trip, num, id) ||
            memcmp(id, p_id, OBX_SESS_ID_SIZE) != 0) {
          rsp = OBX_RSP_SERVICE_UNAVAILABLE;
          break;
        }
        // Only after the id has matched is the table entry given up; a failed attempt leaves it
        // and its timer for another try. State NULL marks the entry as free, but its ssn and
        // offset are still intact and are read below.
        obx_stop_timer(&p_spnd->stle);
        p_spnd->stle.param = 0;
        p_spnd->state = OBX_SS_NULL;
        p_scb->srmp |= OBX_SRMP_SESS_FST;
        p_scb->sess_st = OBX_SESS_RESUME;
        UINT8 *p_nssn = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_NSEQNUM, 1);
        UINT32 cl_offset = obx_read_obj_offset(trip, num);
        OBX_TRACE_DEBUG("p_spndcb->offset: 0x%x srm:x%x op_ssn %d ssn %d", p_spnd->offset,
                        p_scb->sess_info[OBX_SESS_INFO_SRM], p_nssn ? *p_nssn : 0, p_spnd->ssn);
        if (p_scb->sess_info[OBX_SESS_INFO_SRM] & OBX_SRM_ENGAGE) {
          // The server's offset is the upper limit. With 4000 and ssn 9 stored, a client asking
          // for 3000 with number 5 gets offset 3000 and ssn 5. A client asking for 5000, or giving
          // no offset, gets 4000 and ssn 9.
          offset = p_spnd->offset;
          p_scb->ssn = p_spnd->ssn;
          if (cl_offset != 0 && cl_offset <= offset) {
            offset = cl_offset;
            if (p_nssn != NULL) {
              p_scb->ssn = *p_nssn;
              // During a streaming Get the client's number is one ahead of the count kept here. A
              // 5 is stored as 4, and obx_sa_sess_accept adds one again, so the client reads back
              // 5.
              if (p_scb->sess_info[OBX_SESS_INFO_STATE] == OBX_SS_GET_SRM)
                p_scb->ssn--;
            }
          }
        } else {
          // Without SRM the client's number wins if present. obx_cl_sess_req leaves it out in this
          // case, and then the number stored at Suspend is used.
          p_scb->ssn = p_nssn != NULL ? *p_nssn : p_spnd->ssn;
        }
        OBX_TRACE_DEBUG("offset: 0x%x ssn:%d obj_offset:0x%x srm:0x%x", offset, p_scb->ssn,
                        cl_offset, p_scb->sess_info[OBX_SESS_INFO_SRM]);
        break;
      }
      default:
        rsp = OBX_RSP_FORBIDDEN;
        report = TRUE;
        break;
    }
  }
  OBX_TRACE_DEBUG("obx_sa_sess_conn_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x, now:%d",
                  p_scb->ll_cb.comm.tx_mtu, old_st, p_scb->sess_st, rsp, 0);
  if (rsp != OBX_RSP_OK) {
    obx_sa_sess_refuse(p_scb, rsp);
    // When the request is to be reported, the packet is left to go with the event and must not be
    // freed here. All other refusals end with the packet being released.
    if (report) {
      p_scb->api_evt = OBX_SESSION_REQ_EVT;
      return 0;
    }
    obx_free_pkt(&p_msg);
    return 0;
  }
  /* The client asked for less time than this server keeps sessions: its default is offered. */
  UINT32 asked = OBX_INFINITE_TIMEOUT;
  UINT8 *p_tout = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_TOUT, 4);
  if (p_tout != NULL)
    asked = obx_be32(p_tout);
  // With a default of 600, a client asking for 300 is offered 600, which obx_sa_sess_accept stores
  // and sends. One asking for 900 has 900 stored and gets no timeout parameter back. Without a
  // request nothing is offered and the stored field is left unchanged.
  BOOLEAN offer = p_tout != NULL && asked < obx_cb.sess_tout_val;
  if (p_tout != NULL && !offer)
    obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT], asked);
  // Read before accepting, because obx_sa_sess_accept sets sess_st to ACTIVE for both operations
  // and the difference would be lost.
  tOBX_SESS_OP op = p_scb->sess_st == OBX_SESS_RESUME ? OBX_SESS_OP_RESUME : OBX_SESS_OP_CREATE;
  obx_free_pkt(&p_msg);
  tOBX_HANDLE shandle = p_scb->ll_cb.comm.handle;
  obx_sa_sess_accept(p_scb, op, offset, offer, obx_cb.sess_tout_val);
  // Sending the response may have closed the connection or refused the session, so the handle must
  // still lead to this block and the session must be active. Only a Resume is reported here; after
  // a Create the client's Connect follows.
  if (op == OBX_SESS_OP_RESUME && obx_sr_get_scb(shandle) == p_scb &&
      p_scb->sess_st == OBX_SESS_ACTIVE) {
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    param.sess.ssn = p_scb->ssn;
    param.sess.nssn = p_scb->ssn;
    param.sess.sess_op = OBX_SESS_OP_RESUME;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    memcpy(param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_scb->sess_info;
    param.sess.timeout = obx_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT]);
    param.sess.obj_offset = offset;
    obx_sr_report(p_scb, OBX_SESSION_REQ_EVT, param, NULL);
    // The second report stands in for the Connect that a resumed client does not send, using the
    // MTU from the saved block. The figure reported is the one obx_set_tx_mtu returns.
    memset(&param, 0, sizeof(param));
    param.conn.ssn = p_scb->ssn;
    memcpy(param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    UINT8 *p = &p_scb->sess_info[OBX_SESS_INFO_MTU];
    BE_STREAM_TO_UINT16(param.conn.mtu, p);
    param.conn.mtu = obx_set_tx_mtu(&p_scb->ll_cb, param.conn.mtu);
    OBX_TRACE_DEBUG("RESUME tx_mtu: %d", param.conn.mtu);
    param.conn.handle = shandle;
    obx_sr_report(p_scb, OBX_CONNECT_REQ_EVT, param, NULL);
  }
  memset(&p_scb->param, 0, sizeof(p_scb->param));
  return 0;
}

// Handles a Session request while the server waits for the client to close. With an active session
// it is treated like any request inside a connection. Otherwise it may open or resume a session on
// the same transport, and only when that succeeds is the close event reported.
tOBX_SR_STATE obx_sa_wc_sess_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_wc_sess_ind sess_st:%d", p_scb->sess_st);
  if (p_scb->sess_st == OBX_SESS_ACTIVE)
    return obx_sa_session_ind(p_scb, p_msg);
  tOBX_SR_STATE state = obx_sa_sess_conn_ind(p_scb, p_msg);
  OBX_TRACE_DEBUG("obx_sa_wc_sess_ind (after obx_sa_sess_conn_ind) sess_st:%d", p_scb->sess_st);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    obx_sr_report(p_scb, OBX_CLOSE_IND_EVT, param, NULL);
  }
  return state;
}

// Handles a Session request inside a connection. Close is checked and answered at once, Suspend is
// left to the profile to answer through OBX_SessionRsp, and the remaining operations are refused.
// prev_state is the state the request arrived in, and the connection goes back to it unless the
// operation changes that.
tOBX_SR_STATE obx_sa_session_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_session_ind");
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  tOBX_SR_STATE back = p_scb->prev_state;
  tOBX_SESS_ST old_st = p_scb->sess_st;
  p_scb->api_evt = OBX_NULL_EVT;
  if (p_cb == NULL || p_cb->nonce == 0) {
    OBX_TRACE_ERROR("reliable session is not supported by this server");
    obx_free_pkt(&p_msg);
    return obx_sa_sess_answer(p_scb, OBX_RSP_NOT_IMPLEMENTED, back, NULL, 0);
  }
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAMS];
  UINT8 num = obx_sess_params(p_msg, trip);
  UINT8 *p_op = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_SESS_OP, 1);
  OBX_TRACE_DEBUG("sess_op ind:%d, num:%d", p_op != NULL ? *p_op : 0xFF, num);
  UINT8 rsp;
  BOOLEAN report = TRUE;
  if (p_op == NULL || *p_op > OBX_SESS_OP_SET_TIME) {
    rsp = OBX_RSP_FORBIDDEN;
  } else {
    OBX_TRACE_DEBUG("sess_op :%d", *p_op);
    p_scb->param.sess.sess_op = *p_op;
    switch (*p_op) {
      case OBX_SESS_OP_CLOSE: {
        UINT8 *p_id = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESS_ID_SIZE);
        // The client must name the id of the session it wants closed. A missing or different id is
        // refused and the session goes on.
        if (p_scb->sess_st != OBX_SESS_NONE && p_id != NULL &&
            memcmp(p_id, p_scb->sess_info, OBX_SESS_ID_SIZE) == 0) {
          p_scb->sess_st = OBX_SESS_CLOSE;
          p_scb->sess_op = OBX_SESS_OP_CLOSE;
          rsp = OBX_RSP_OK;
        } else {
          rsp = OBX_RSP_FORBIDDEN;
        }
        break;
      }
      case OBX_SESS_OP_SUSPEND: {
        if (p_scb->sess_st != OBX_SESS_ACTIVE) {
          rsp = OBX_RSP_FORBIDDEN;
          break;
        }
        // Saved before the profile answers, for two reasons: the table entry is copied from
        // sess_info, and a refused suspend takes its return state from here.
        p_scb->sess_info[OBX_SESS_INFO_STATE] = back;
        p_scb->sess_info[OBX_SESS_INFO_SRM] = p_scb->srm;
        UINT8 *p_tout = obx_sess_param(trip, num, OBX_TAG_SESS_PARAM_TOUT, 4);
        // A client that gives no timeout asks for the session to be kept without limit.
        UINT32 timeout = p_tout != NULL ? obx_be32(p_tout) : OBX_INFINITE_TIMEOUT;
        obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT], timeout);
        p_scb->sess_op = OBX_SESS_OP_SUSPEND;
        // The profile still owes a response to a Put or Get, and that must go out first.
        // SUSPENDING holds the request until obx_sa_suspend_done reports it; sess_op stays set to
        // SUSPEND in the meantime.
        if (back == OBX_SS_PUT_INDICATED || back == OBX_SS_GET_INDICATED) {
          /* Reported once the profile's response has gone. */
          p_scb->sess_st = OBX_SESS_SUSPENDING;
          obx_free_pkt(&p_msg);
          OBX_TRACE_DEBUG("obx_sa_session_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x, now:%d pstate:%d",
                          p_scb->ll_cb.comm.tx_mtu, old_st, p_scb->sess_st, 0, 0, back);
          return back;
        }
        p_scb->sess_st = OBX_SESS_SUSPEND;
        tOBX_SESS_EVT *p_sess = &p_scb->param.sess;
        p_sess->ssn = p_scb->ssn;
        p_sess->nssn = p_scb->ssn;
        p_sess->sess_st = p_scb->sess_st;
        memcpy(p_sess->peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        p_sess->p_sess_info = p_scb->sess_info;
        p_sess->obj_offset = 0;
        p_sess->timeout = timeout;
        // The profile now decides. The packet is not freed because it accompanies the event, and
        // no response is sent until OBX_SessionRsp is called.
        p_scb->api_evt = OBX_SESSION_REQ_EVT;
        return 0;
      }
      case OBX_SESS_OP_SET_TIME:
        rsp = OBX_RSP_FORBIDDEN;
        break;
      default: /* Create and Resume inside a connection */
        rsp = OBX_RSP_SERVICE_UNAVAILABLE;
        report = FALSE;
        break;
    }
  }
  OBX_TRACE_DEBUG("obx_sa_session_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x, now:%d pstate:%d",
                  p_scb->ll_cb.comm.tx_mtu, old_st, p_scb->sess_st, rsp, 0, back);
  tOBX_SR_STATE state;
  if (rsp == OBX_RSP_OK) {
    BT_HDR *p_rsp = obx_sess_pkt(p_scb->ll_cb.comm.handle, OBX_RSP_OK | OBX_FINAL, NULL, 0,
                                 OBX_SESSION_RSP_EVT);
    if (p_rsp == NULL) {
      obx_free_pkt(&p_msg);
      obx_sa_close_port(p_scb, NULL);
      return OBX_SS_NOT_CONNECTED;
    }
    // Close goes through obx_sa_session_rsp instead of obx_sa_sess_answer, because that is where
    // sess_op turns an accepted Close into WAIT_CLOSE.
    state = obx_sa_session_rsp(p_scb, p_rsp);
  } else {
    state = obx_sa_sess_answer(p_scb, rsp, back, NULL, 0);
  }
  // A reported request keeps its packet for the event. If it is not reported, or the port has
  // gone, the event is dropped and the packet released.
  if (report && state != OBX_SS_NOT_CONNECTED) {
    p_scb->api_evt = OBX_SESSION_REQ_EVT;
  } else {
    p_scb->api_evt = OBX_NULL_EVT;
    obx_free_pkt(&p_msg);
  }
  if (report && state == OBX_SS_NOT_CONNECTED && p_msg != NULL)
    obx_free_pkt(&p_msg);
  return state;
}

// Sends a Session response and works out the next state from sess_op, sess_st and the response
// code. An accepted Create or Suspend ends in NOT_CONNECTED, the first to wait for the Connect,
// the second because the session is now parked. An accepted Close goes to WAIT_CLOSE and a Resume
// to the saved state.
tOBX_SR_STATE obx_sa_session_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_session_rsp pstate:%d", p_scb->prev_state);
  OBX_TRACE_DEBUG("sess_st: %d op:%d", p_scb->sess_st, p_scb->sess_op);
  BOOLEAN ok = p_msg->len > 0 && OBX_PKT_DATA(p_msg)[0] == (OBX_RSP_OK | OBX_FINAL);
  tOBX_SR_STATE state;
  tOBX_SESS_OP op = p_scb->sess_op;
  // Cleared once read, so that a later response is not taken for the answer to this operation.
  p_scb->sess_op = 0;
  // The order of these tests matters. Close and a refused Suspend both arrive with sess_st not
  // ACTIVE, so they must be sorted out before the general test that leads to NOT_CONNECTED.
  if (op == OBX_SESS_OP_CLOSE && ok) {
    state = OBX_SS_WAIT_CLOSE;
  } else if (op == OBX_SESS_OP_SUSPEND && !ok && p_scb->sess_st == OBX_SESS_SUSPEND) {
    /* A refused suspend leaves the session as it was. */
    p_scb->sess_st = OBX_SESS_ACTIVE;
    state = p_scb->sess_info[OBX_SESS_INFO_STATE];
  } else if (p_scb->sess_st != OBX_SESS_ACTIVE || op == OBX_SESS_OP_CREATE) {
    state = OBX_SS_NOT_CONNECTED;
  } else if (op == OBX_SESS_OP_RESUME) {
    UINT8 *p = &p_scb->sess_info[OBX_SESS_INFO_CONN_ID];
    // The macro moves the pointer, hence the local copy. Connection id, SRM flags and state are
    // what a Connect and the requests after it would otherwise have set up.
    BE_STREAM_TO_UINT32(p_scb->conn_id, p);
    p_scb->srm = p_scb->sess_info[OBX_SESS_INFO_SRM];
    state = p_scb->sess_info[OBX_SESS_INFO_STATE];
    if (state == OBX_SS_NULL || state >= OBX_SS_MAX || state == OBX_SS_PARTIAL_SENT)
      state = OBX_SS_CONNECTED;
    OBX_TRACE_DEBUG("new_state; %d Connection ID: 0x%x, srm:0x%x", state, p_scb->conn_id,
                    p_scb->srm);
  } else {
    state = p_scb->prev_state;
  }
  // Read before sending, as the packet belongs to obx_sa_send afterwards.
  UINT8 code = OBX_PKT_DATA(p_msg)[0];
  tOBX_SR_STATE sent = obx_sa_send(p_scb, p_msg, code);
  if (sent == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = state;
    return OBX_SS_PARTIAL_SENT;
  }
  // A streaming Get has to be set going again, because the client sends no further request for it.
  // On L2CAP links this event does so, and only after the response has left completely.
  if (op == OBX_SESS_OP_RESUME && state == OBX_SS_GET_SRM && (p_scb->srm & OBX_SRM_ENGAGE) &&
      !obx_is_rfc_link(&p_scb->ll_cb.comm)) {
    tOBX_L2C_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    obx_l2c_snd_evt(&p_scb->ll_cb.l2c, param, OBX_L2C_EVT_RESUME);
  }
  return state;
}

// Completes a Suspend that obx_sa_session_ind put off until the profile's response was out.
// `state` is the connection's state after that response and replaces the one saved earlier. The
// result is the same report to the profile, which then answers with OBX_SessionRsp.
tOBX_SR_STATE obx_sa_suspend_done(tOBX_SR_SESS_CB *p_scb, tOBX_SR_STATE state) {
  p_scb->sess_info[OBX_SESS_INFO_STATE] = state;
  // The response just sent completes a packet exchange, so the number to resume with is one higher
  // than when the Suspend arrived.
  p_scb->ssn++;
  tOBX_SESS_EVT *p_sess = &p_scb->param.sess;
  memset(&p_scb->param, 0, sizeof(p_scb->param));
  p_sess->ssn = p_scb->ssn;
  p_sess->nssn = p_scb->ssn;
  p_sess->sess_op = OBX_SESS_OP_SUSPEND;
  p_sess->sess_st = OBX_SESS_SUSPENDING;
  memcpy(p_sess->peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  p_sess->p_sess_info = p_scb->sess_info;
  p_sess->timeout = obx_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT]);
  p_sess->obj_offset = 0;
  // From here on OBX_SessionRsp recognises the pending Suspend; it does not act on SUSPENDING.
  p_scb->sess_st = OBX_SESS_SUSPEND;
  p_scb->api_evt = OBX_SESSION_REQ_EVT;
  // The original request packet was freed when the Suspend was put off, so the event must be
  // reported without one.
  p_scb->rpt_no_pkt = TRUE;
  return OBX_SS_SESS_INDICATED;
}

// The profile's answer to a reported session request. `ssn` and `offset` matter only for an
// accepted Suspend, where they are stored as the point to resume from. p_pkt may hold extra
// headers; it belongs to this function and is released on every return.
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset,
                           BT_HDR *p_pkt) {
  OBX_TRACE_API("OBX_SessionRsp");
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == NULL) {
    obx_free_pkt(&p_pkt);
    return OBX_BAD_HANDLE;
  }
  tOBX_SESS_ST old_st = p_scb->sess_st;
  // The final bit is removed so that the comparison works whether or not the caller set it; it is
  // added again when the packet is written.
  rsp_code &= ~OBX_FINAL;
  if (rsp_code == OBX_RSP_OK) {
    if (p_scb->sess_st == OBX_SESS_SUSPEND) {
      // Both must happen before the response event. SUSPENDED is what leads obx_sa_session_rsp to
      // NOT_CONNECTED, and the table entry must exist before the client can come back to resume.
      p_scb->sess_st = OBX_SESS_SUSPENDED;
      OBX_AddSuspendedSession(shandle, p_scb->peer_addr, p_scb->sess_info,
                              obx_be32(&p_scb->sess_info[OBX_SESS_INFO_TIMEOUT]), ssn, offset);
    } else if (p_scb->sess_st == OBX_SESS_CLOSE) {
      p_scb->sess_st = OBX_SESS_NONE;
    } else if (p_scb->sess_st == OBX_SESS_CREATE || p_scb->sess_st == OBX_SESS_RESUME) {
      // These were already answered by obx_sa_sess_accept, so a second response must not go out.
      // The call still succeeds.
      OBX_TRACE_DEBUG("OBX_SessionRsp do not need to be called for CREATE and RESUME");
      obx_free_pkt(&p_pkt);
      return OBX_SUCCESS;
    }
  }
  BT_HDR *p_rsp = OBX_HdrInit(shandle, OBX_MIN_MTU);
  if (p_rsp == NULL) {
    obx_free_pkt(&p_pkt);
    return OBX_NO_RESOURCES;
  }
  UINT8 *p = OBX_PKT_DATA(p_rsp);
  *p++ = (UINT8)(rsp_code | OBX_FINAL);
  // One byte of code and two of length; the headers are copied in behind them. The length is
  // settled before obx_adjust_packet_len is called, since that works on the finished packet.
  p_rsp->len = 3;
  if (p_pkt != NULL && p_pkt->len != 0 &&
      (UINT32)p_pkt->len + 3 <= (UINT32)p_rsp->len + p_rsp->layer_specific) {
    memcpy(OBX_PKT_DATA(p_rsp) + 3, OBX_PKT_DATA(p_pkt), p_pkt->len);
    p_rsp->len = (UINT16)(p_rsp->len + p_pkt->len);
  }
  p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - p_rsp->len);
  obx_adjust_packet_len(p_rsp);
  p_rsp->event = OBX_SESSION_RSP_EVT;
  OBX_TRACE_DEBUG("Rsp sess_st:%d->%d status:%d", old_st, p_scb->sess_st, OBX_SUCCESS);
  obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
  p_scb->param.sess.sess_st = 0;
  obx_free_pkt(&p_pkt);
  return OBX_SUCCESS;
}

// Stores a session so that obx_sa_sess_conn_ind can find it later. A server set up to keep no
// sessions returns OBX_BAD_HANDLE. When the table is full of other devices, an older session gives
// way, so a stored session can vanish before its timeout.
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, BD_ADDR peer_addr, UINT8 *p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset) {
  OBX_TRACE_DEBUG("OBX_AddSuspendedSession BDA: %06x%06x",
                  (peer_addr[0] << 16) + (peer_addr[1] << 8) + peer_addr[2],
                  (peer_addr[3] << 16) + (peer_addr[4] << 8) + peer_addr[5]);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(shandle);
  if (p_cb == NULL || p_sess_info == NULL || p_cb->max_suspend == 0)
    return OBX_BAD_HANDLE;
  // The table is allocated on first use. Zeroing it makes every entry free, since state NULL is
  // the mark for that, and leaves every timer parameter at 0.
  if (p_cb->p_suspend == NULL) {
    UINT16 size = (UINT16)(sizeof(tOBX_SPND_CB) * p_cb->max_suspend);
    p_cb->p_suspend = (tOBX_SPND_CB *)GKI_getbuf(size);
    if (p_cb->p_suspend == NULL)
      return OBX_SUCCESS;
    memset(p_cb->p_suspend, 0, size);
  }
  int pick = -1;
  for (UINT8 i = 0; i < p_cb->max_suspend && pick < 0; i++) {
    tOBX_SPND_CB *p_spnd = &p_cb->p_suspend[i];
    OBX_TRACE_DEBUG("[%d] state: %d, ssn:%d BDA: %08x", i, p_spnd->state, p_spnd->ssn,
                    (p_spnd->peer_addr[2] << 24) + (p_spnd->peer_addr[3] << 16) +
                        (p_spnd->peer_addr[4] << 8) + p_spnd->peer_addr[5]);
    // Takes the first entry that is free or belongs to the same peer, whichever comes earlier in
    // the table.
    if (p_spnd->state == OBX_SS_NULL || memcmp(p_spnd->peer_addr, peer_addr, BD_ADDR_LEN) == 0)
      pick = i;
  }
  if (pick < 0) {
    /* Full of other devices: an entry without a timer first, else the one expiring first. */
    UINT32 least = 0xFFFFFFFF;
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) {
      tOBX_SPND_CB *p_spnd = &p_cb->p_suspend[i];
      // A parameter of 0 means that no timer is running, so the entry would otherwise stay
      // forever; the first such entry is replaced at once. If all have timers with 40, 15 and 90
      // left, the second one is chosen.
      if (p_spnd->stle.param == 0) {
        OBX_TRACE_DEBUG("[%d] infinite timeout", i);
        pick = i;
        break;
      }
      UINT32 remain = btu_remaining_time(&p_spnd->stle);
      OBX_TRACE_DEBUG("[%d] remain_ticks: %d", i, remain);
      if (remain < least) {
        least = remain;
        pick = i;
      }
    }
    OBX_TRACE_DEBUG("reuse entry [%d]", pick);
  }
  tOBX_SPND_CB *p_spnd = &p_cb->p_suspend[pick];
  // The timer is part of the entry, so it must be stopped before the memory around it is cleared.
  obx_stop_timer(&p_spnd->stle);
  memset(p_spnd, 0, sizeof(*p_spnd));
  memcpy(p_spnd->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
  p_spnd->offset = offset;
  p_spnd->state = p_sess_info[OBX_SESS_INFO_STATE];
  // State NULL would make the entry look free and the session could not be kept, so CONNECTED is
  // stored instead.
  if (p_spnd->state == OBX_SS_NULL)
    p_spnd->state = OBX_SS_CONNECTED;
  p_spnd->ssn = ssn;
  memcpy(p_spnd->peer_addr, peer_addr, BD_ADDR_LEN);
  OBX_TRACE_DEBUG("[%d] timeout: %d state:%d ssn:%d offset:%d, BDA: %08x", pick, timeout,
                  p_spnd->state, ssn, offset,
                  (peer_addr[2] << 24) + (peer_addr[3] << 16) + (peer_addr[4] << 8) + peer_addr[5]);
  if (timeout != OBX_INFINITE_TIMEOUT) {
    // The parameter has two uses: it leads from the timer back to the entry, and being non-zero it
    // tells the search above that a timer is running. With an infinite timeout it stays 0 from the
    // memset.
    p_spnd->stle.param = (uintptr_t)p_spnd;
    OBX_TRACE_DEBUG("timeout: %d ticks:%d", timeout, timeout);
    btu_start_timer(&p_spnd->stle, BTU_TTYPE_OBX_SVR_SESS_TO, timeout);
  }
  return OBX_SUCCESS;
}
