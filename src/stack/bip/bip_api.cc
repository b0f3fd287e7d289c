/* The imaging layer's API: every function checks its arguments, copies them into one message
 * and posts it to the stack task, where bip_proc_btu_event hands it to the channel. */
#include <string.h>

#include "stack/bip/bip_int.h"

// Holds the control blocks of the imaging layer and the calls that drive them. Each instance has
// four channels, a client and a server for both the initiator and the responder, and a call picks
// one by instance and role. Arguments are flattened into a single buffer behind the event area,
// with the pointers of get and authentication records redirected to the copies. In the stack task
// the role and command are unpacked from the event and passed to a start function or a state
// machine. BIP_Init must run before anything else.
tBIP_CB bip_cb;
// Entries point into bip_cb and own nothing. IP and RS entries are client blocks and IS and RP
// entries server blocks, which bip_proc_btu_event relies on when it casts them back.
tBIP_CH_SUB_CBLK *bip_cblk_tbl[BIP_NUM_INSTANCES][BIP_NUM_ROLES];

/* Longest string a continue answer may carry (a local path). */
#define BIP_MAX_PATH_ARG 512

// Wipes the whole control block, including the file callbacks, so BIP_SetFsCbacks has to be called
// afterwards.
void BIP_Init(void) {
  memset(&bip_cb, 0, sizeof(bip_cb));
  for (UINT8 i = 0; i < BIP_NUM_INSTANCES; i++) {
    // Zero is a valid file descriptor, so the cleared block needs -1 to mean that no file is open.
    bip_cb.initr[i].cl_cb.fd = -1;
    // Stores the role in the same bit position from which bip_proc_btu_event extracts it.
    bip_cb.initr[i].cl_cb.sme_mask = BIP_ROLE_IP << BIP_ROLE_SHIFT;
    bip_cb.initr[i].cl_cb.ccb_hdl = i;
    bip_cb.initr[i].sr_cb.fd = -1;
    bip_cb.initr[i].sr_cb.sme_mask = BIP_ROLE_IS << BIP_ROLE_SHIFT;
    bip_cb.initr[i].sr_cb.ccb_hdl = i;
    bip_cb.rspdr[i].cl_cb.fd = -1;
    bip_cb.rspdr[i].cl_cb.sme_mask = BIP_ROLE_RS << BIP_ROLE_SHIFT;
    bip_cb.rspdr[i].cl_cb.ccb_hdl = i;
    bip_cb.rspdr[i].sr_cb.fd = -1;
    bip_cb.rspdr[i].sr_cb.sme_mask = BIP_ROLE_RP << BIP_ROLE_SHIFT;
    bip_cb.rspdr[i].sr_cb.ccb_hdl = i;
    bip_cblk_tbl[i][BIP_ROLE_IP] = (tBIP_CH_SUB_CBLK *)&bip_cb.initr[i].cl_cb;
    bip_cblk_tbl[i][BIP_ROLE_IS] = (tBIP_CH_SUB_CBLK *)&bip_cb.initr[i].sr_cb;
    bip_cblk_tbl[i][BIP_ROLE_RS] = (tBIP_CH_SUB_CBLK *)&bip_cb.rspdr[i].cl_cb;
    bip_cblk_tbl[i][BIP_ROLE_RP] = (tBIP_CH_SUB_CBLK *)&bip_cb.rspdr[i].sr_cb;
  }
  bip_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void BIP_SetFsCbacks(tGOEP_OPEN_CBACK *p_open, tGOEP_CLOSE_CBACK *p_close,
                     tGOEP_READ_CBACK *p_read, tGOEP_WRITE_CBACK *p_write,
                     tGOEP_SEEK_CBACK *p_seek) {
  bip_cb.p_open_cback = p_open;
  bip_cb.p_close_cback = p_close;
  bip_cb.p_read_cback = p_read;
  bip_cb.p_write_cback = p_write;
  bip_cb.p_seek_cback = p_seek;
}

void BIP_SetTraceLevel(UINT8 level) {
  zivo_trace_level_store(bip_cb.trace_level, level);
}

/* A message with an event area in front of `args_len` bytes of arguments. */
static tBIP_API_MSG *bip_api_msg(tBIP_OP op, UINT32 args_len) {
  // The sum is made in 32 bits and checked before it is narrowed to UINT16; otherwise a record
  // with large arrays could wrap to a small size and the copy would run past the buffer.
  UINT32 size = sizeof(tBIP_EVT_MSG) + args_len;
  if (size > GKI_MAX_BUF_SIZE)
    return NULL;
  tBIP_API_MSG *p = (tBIP_API_MSG *)bip_get_msg((UINT16)size);
  if (p == NULL)
    return NULL;
  p->op = op;
  // The arguments share the message's buffer and so its lifetime. NULL marks a message without
  // arguments.
  p->args = args_len != 0 ? (UINT8 *)p + sizeof(tBIP_EVT_MSG) : NULL;
  return p;
}

// Copies len bytes as they are and does not follow pointers inside them; records with arrays need
// the get or authentication path instead. The instance is checked here, so callers that do not
// index bip_cb themselves can leave it to this function.
static tBIP_STATUS bip_post(tBIP_CCB_HANDLE inst, UINT8 role, UINT8 cmd, tBIP_OP op,
                            const void *p_args, UINT32 len) {
  if (inst >= BIP_NUM_INSTANCES)
    return BIP_INVALID_PARAM;
  tBIP_API_MSG *p = bip_api_msg(op, len);
  if (p == NULL)
    return BIP_RESOURCES;
  if (len != 0 && p_args != NULL)
    memcpy(p->args, p_args, len);
  bip_send_msg(inst, role, cmd, &p->hdr);
  return BIP_SUCCESS;
}

/* Posts a start record to a channel; a missing record is refused before anything is posted. */
static tBIP_STATUS bip_post_start(tBIP_CCB_HANDLE inst, UINT8 role, const void *p_start,
                                  UINT32 len) {
  if (p_start == NULL)
    return BIP_INVALID_PARAM;
  return bip_post(inst, role, BIP_API_START_EVT, 0, p_start, len);
}

// Sends no arguments, which is what sets a full stop apart from BIP_Close: that posts the same
// event with a one-byte argument.
static tBIP_STATUS bip_post_stop(tBIP_CCB_HANDLE inst, UINT8 role) {
  return bip_post(inst, role, BIP_API_STOP_EVT, 0, NULL, 0);
}

tBIP_STATUS BIP_StartInitiator(tBIP_CCB_HANDLE ccb_handle, tBIP_START_IR_MSG *p_start) {
  BIP_TRACE_API("BIP_StartInitiator");
  // The size is taken from the type without reading p_start, so a NULL still reaches the check in
  // bip_post_start.
  return bip_post_start(ccb_handle, BIP_ROLE_IP, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_StopInitiator(tBIP_CCB_HANDLE ccb_handle) {
  BIP_TRACE_API("BIP_StopInitiator");
  return bip_post_stop(ccb_handle, BIP_ROLE_IP);
}

// The referenced service uses the server channel of the initiator's instance, beside the client
// channel that BIP_StartInitiator starts.
tBIP_STATUS BIP_StartRefService(tBIP_CCB_HANDLE ccb_handle, tBIP_START_REF_MSG *p_start) {
  BIP_TRACE_API("BIP_StartRefService");
  return bip_post_start(ccb_handle, BIP_ROLE_IS, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_StopRefService(tBIP_CCB_HANDLE ccb_handle) {
  BIP_TRACE_API("BIP_StopRefService");
  return bip_post_stop(ccb_handle, BIP_ROLE_IS);
}

tBIP_STATUS BIP_StartResponder(tBIP_CCB_HANDLE ccb_handle, tBIP_START_RP_MSG *p_start) {
  BIP_TRACE_API("BIP_StartResponder");
  return bip_post_start(ccb_handle, BIP_ROLE_RP, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_StopResponder(tBIP_CCB_HANDLE ccb_handle) {
  BIP_TRACE_API("BIP_StopResponder");
  return bip_post_stop(ccb_handle, BIP_ROLE_RP);
}

// Opens the responder's client channel towards the peer already connected to its server channel,
// so that connection has to exist first. The instance is checked here because it indexes bip_cb
// before bip_post sees it.
tBIP_STATUS BIP_ConRefService(tBIP_CCB_HANDLE ccb_handle, tBIP_CON_REF_MSG *p_con) {
  BIP_TRACE_API("BIP_ConRefService");
  if (p_con == NULL || ccb_handle >= BIP_NUM_INSTANCES)
    return BIP_INVALID_PARAM;
  tBIP_CON_REF_INT_MSG m;
  memset(&m, 0, sizeof(m));
  // The peer address comes from the server channel's OBEX handle; without one nothing is posted.
  if (OBX_GetPeerAddr(bip_cb.rspdr[ccb_handle].sr_cb.o_hdl, m.bd_addr) == 0)
    return BIP_RESOURCES;
  m.ref = *p_con;
  return bip_post(ccb_handle, BIP_ROLE_RS, BIP_API_START_EVT, 0, &m, sizeof(m));
}

tBIP_STATUS BIP_DisconRefService(tBIP_CCB_HANDLE ccb_handle) {
  BIP_TRACE_API("BIP_DisconRefService");
  return bip_post_stop(ccb_handle, BIP_ROLE_RS);
}

/* The functions a handle's channel allows, or 0 for a handle that names no channel. */
static tBIP_FUNCTION_FLAGS bip_allowed_fns(tBIP_CCB_HANDLE inst, tBIP_HANDLE handle) {
  // One of the two pointers is set for the three handles that reach the service lookup. The caller
  // must have checked inst.
  const tBIP_CH_CLNT_CBLK *p_cl = NULL;
  const tBIP_CH_SRVR_CBLK *p_sr = NULL;
  switch (handle) {
    case BIP_IP_HANDLE:
      p_cl = &bip_cb.initr[inst].cl_cb;
      break;
    case BIP_RS_HANDLE:
      p_cl = &bip_cb.rspdr[inst].cl_cb;
      break;
    case BIP_IS_HANDLE:
      p_sr = &bip_cb.initr[inst].sr_cb;
      break;
    case BIP_RP_HANDLE:
      // This channel's own flags are returned directly, without the mask of the per-service table.
      return bip_cb.rspdr[inst].sr_cb.fns;
    default:
      return 0;
  }
  tBIP_SERVICE svc = p_cl != NULL ? p_cl->service : p_sr->service;
  tBIP_FUNCTION_FLAGS fns = p_cl != NULL ? p_cl->fns : p_sr->fns;
  // Guards the table index below, which starts at service 1: service 1 uses row 0.
  // BIP_SERVICE_NONE would otherwise give an index outside the table.
  if (svc == BIP_SERVICE_NONE || svc >= BIP_MAX_SERVICE)
    return 0;
  BIP_TRACE_DEBUG("service: %d, fns:x%x", svc, fns);
  // A function must be allowed both by the service and by the channel's own flags.
  return bip_ir_max_funcs[svc - 1] & fns;
}

/* Size of a get record with the arrays copied behind it; *p_base the fixed part. */
static UINT32 bip_get_rec_size(tBIP_OP op, BOOLEAN response, const void *p_data,
                               UINT32 *p_base) {
  // Operations count from 1, so operation 1 is row 0. bip_get_api has already checked the range.
  const tBIP_GET_OP &row = bip_get_op_array[op - 1];
  UINT32 base = response ? row.rsp_size : row.req_size;
  UINT32 extra = 0;
  // Without a record only the fixed size is returned, which lets bip_get_api refuse a NULL where a
  // record is required.
  if (p_data != NULL) {
    if (!response && op == BIP_OP_GET_IMG && ((const tBIP_GET_IMG_REQ *)p_data)->p_desc != NULL) {
      extra = sizeof(tBIP_IMAGE_DESC);
    } else if (response && op == BIP_OP_GET_CAP) {
      // An array counts only when its pointer is set, the same test bip_copy_get_rec makes. The
      // two must change together, or the copy will not fit the message. With 3 formats and 2
      // attachment formats, extra is 3 * sizeof(tBIP_IMAGE_FORMAT) + 2 *
      // sizeof(tBIP_ATTACH_FORMAT).
      const tBIP_IMAGING_CAPS *p = (const tBIP_IMAGING_CAPS *)p_data;
      if (p->fmts != NULL)
        extra += (UINT32)p->num_fmts * sizeof(tBIP_IMAGE_FORMAT);
      if (p->attfmt != NULL)
        extra += (UINT32)p->num_attfmt * sizeof(tBIP_ATTACH_FORMAT);
    } else if (response && op == BIP_OP_GET_IMG_LIST) {
      const tBIP_IMG_LIST_RSP *p = (const tBIP_IMG_LIST_RSP *)p_data;
      if (p->list != NULL)
        extra = (UINT32)p->nb_ret_hdl * sizeof(tBIP_IMAGE_LIST_ELM);
    } else if (response && op == BIP_OP_GET_IMG_PROP) {
      const tBIP_IMAGE_PROPERTIES *p = &((const tBIP_IMG_PROPS_RSP *)p_data)->prop;
      if (p->variant != NULL)
        extra += (UINT32)p->num_variant * sizeof(tBIP_IMAGE_DESC);
      if (p->attach != NULL)
        extra += (UINT32)p->num_attach * sizeof(tBIP_IMAGE_ATTACH);
    }
  }
  *p_base = base;
  return base + extra;
}

/* Copies a get record and its arrays into `p_dst`, moving the pointers to the copies. */
static void bip_copy_get_rec(tBIP_OP op, BOOLEAN response, const void *p_data, UINT8 *p_dst,
                             UINT32 base) {
  // The fixed part brings the caller's pointers along. Each one below serves first as the source
  // of its array and is then redirected to the copy, so that order must be kept.
  memcpy(p_dst, p_data, base);
  UINT8 *p_behind = p_dst + base;
  if (!response && op == BIP_OP_GET_IMG) {
    tBIP_GET_IMG_REQ *p = (tBIP_GET_IMG_REQ *)p_dst;
    if (p->p_desc != NULL) {
      memcpy(p_behind, p->p_desc, sizeof(tBIP_IMAGE_DESC));
      p->p_desc = (tBIP_IMAGE_DESC *)p_behind;
    }
  } else if (response && op == BIP_OP_GET_CAP) {
    tBIP_IMAGING_CAPS *p = (tBIP_IMAGING_CAPS *)p_dst;
    if (p->fmts != NULL) {
      UINT32 n = (UINT32)p->num_fmts * sizeof(tBIP_IMAGE_FORMAT);
      memcpy(p_behind, p->fmts, n);
      p->fmts = (tBIP_IMAGE_FORMAT *)p_behind;
      // The second array goes directly behind the first; without this step it would overwrite it.
      p_behind += n;
    } else {
      // A count without an array is zeroed in the copy, so the receiver does not walk a NULL
      // pointer. The caller's record keeps its count.
      p->num_fmts = 0;
    }
    if (p->attfmt != NULL) {
      memcpy(p_behind, p->attfmt, (UINT32)p->num_attfmt * sizeof(tBIP_ATTACH_FORMAT));
      p->attfmt = (tBIP_ATTACH_FORMAT *)p_behind;
    } else {
      p->num_attfmt = 0;
    }
  } else if (response && op == BIP_OP_GET_IMG_LIST) {
    tBIP_IMG_LIST_RSP *p = (tBIP_IMG_LIST_RSP *)p_dst;
    if (p->list != NULL) {
      memcpy(p_behind, p->list, (UINT32)p->nb_ret_hdl * sizeof(tBIP_IMAGE_LIST_ELM));
      p->list = (tBIP_IMAGE_LIST_ELM *)p_behind;
    }
  } else if (response && op == BIP_OP_GET_IMG_PROP) {
    // The properties are embedded in the response, so this points into the copy and the changes
    // below land in the message.
    tBIP_IMAGE_PROPERTIES *p = &((tBIP_IMG_PROPS_RSP *)p_dst)->prop;
    if (p->variant != NULL) {
      UINT32 n = (UINT32)p->num_variant * sizeof(tBIP_IMAGE_DESC);
      memcpy(p_behind, p->variant, n);
      p->variant = (tBIP_IMAGE_DESC *)p_behind;
      p_behind += n;
    } else {
      p->num_variant = 0;
    }
    if (p->attach != NULL) {
      memcpy(p_behind, p->attach, (UINT32)p->num_attach * sizeof(tBIP_IMAGE_ATTACH));
      p->attach = (tBIP_IMAGE_ATTACH *)p_behind;
    } else {
      p->num_attach = 0;
    }
  }
}

// Shared by requests and responses. Checks run from cheap to specific: instance and operation
// range, handle direction, allowed functions, then the record. Nothing is allocated or posted
// until all of them pass.
static tBIP_STATUS bip_get_api(tBIP_CCB_HANDLE inst, tBIP_HANDLE handle, tBIP_OP op,
                               void *p_data, BOOLEAN response) {
  if (inst >= BIP_NUM_INSTANCES || op < BIP_OP_GET_FIRST || op > BIP_OP_GET_LAST)
    return BIP_INVALID_PARAM;
  /* requests go out on the client channels, answers on the server channels */
  if (response ? (handle != BIP_IS_HANDLE && handle != BIP_RP_HANDLE)
               : (handle != BIP_IP_HANDLE && handle != BIP_RS_HANDLE))
    return BIP_INVALID_PARAM;
  const tBIP_GET_OP &row = bip_get_op_array[op - 1];
  BIP_TRACE_DEBUG("handle: %d, op_ind:%d", handle, op - 1);
  // The channel must allow the function this operation belongs to. A channel with no service fails
  // here, except the responder's server, which is judged by its flags alone.
  if ((bip_allowed_fns(inst, handle) & row.fn) == 0)
    return BIP_INVALID_PARAM;
  UINT32 base = 0;
  UINT32 len = bip_get_rec_size(op, response, p_data, &base);
  // A NULL record is accepted only for operations whose fixed part is empty. It then gives len 0,
  // and the copy below is skipped.
  if (base != 0 && p_data == NULL)
    return BIP_INVALID_PARAM;
  BIP_TRACE_API("msg_size: x%x, p_data:x%x", (unsigned)len, (unsigned)(p_data != NULL));
  tBIP_API_MSG *p = bip_api_msg(op, len);
  if (p == NULL)
    return BIP_RESOURCES;
  if (len != 0)
    bip_copy_get_rec(op, response, p_data, (UINT8 *)p->args, base);
  // Bit 0x02 of the handle separates the responder's pair of channels from the initiator's; the
  // direction then chooses server or client.
  UINT8 role = response ? ((handle & 0x02) ? BIP_ROLE_RP : BIP_ROLE_IS)
                        : ((handle & 0x02) ? BIP_ROLE_RS : BIP_ROLE_IP);
  bip_send_msg(inst, role, BIP_API_GET_EVT, &p->hdr);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_GetRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                           void *p_data) {
  BIP_TRACE_API("BIP_GetRequest handle: %d, op:%d", handle, op);
  return bip_get_api(ccb_handle, handle, op, p_data, FALSE);
}

tBIP_STATUS BIP_GetResponse(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                            void *p_data) {
  BIP_TRACE_API("BIP_GetResponse op:%d", op);
  return bip_get_api(ccb_handle, handle, op, p_data, TRUE);
}

static tBIP_STATUS bip_put_api(tBIP_CCB_HANDLE inst, tBIP_HANDLE handle, tBIP_OP op,
                               void *p_data, BOOLEAN response) {
  if (inst >= BIP_NUM_INSTANCES || op < BIP_OP_PUT_FIRST || op > BIP_OP_PUT_LAST)
    return BIP_INVALID_PARAM;
  // Worked out before the handle check because the continue branch below needs it.
  UINT8 role = response ? ((handle & 0x02) ? BIP_ROLE_RP : BIP_ROLE_IS)
                        : ((handle & 0x02) ? BIP_ROLE_RS : BIP_ROLE_IP);
  if (op == BIP_OP_CONTINUE) {
    /* the name of the file that receives a pushed object, when given */
    UINT32 len = 0;
    // The length is capped at 511 characters plus a terminator. A 6-character name gives len 7;
    // one of 600 characters is cut to 511 and gives 512. A NULL name posts a message without
    // arguments.
    if (p_data != NULL)
      len = (UINT32)strnlen((const char *)p_data, BIP_MAX_PATH_ARG - 1) + 1;
    tBIP_API_MSG *p = bip_api_msg(op, len);
    if (p == NULL)
      return BIP_RESOURCES;
    if (len != 0) {
      // Copies the characters only and adds the terminator separately, so a name that was cut
      // still ends properly.
      memcpy(p->args, p_data, len - 1);
      ((UINT8 *)p->args)[len - 1] = 0;
    }
    bip_send_msg(inst, role, BIP_API_PUT_EVT, &p->hdr);
    return BIP_SUCCESS;
  }
  /* puts go out on the initiator's client and are answered on the responder's server */
  if (handle != (response ? BIP_RP_HANDLE : BIP_IP_HANDLE))
    return BIP_INVALID_PARAM;
  // Put operations have their own table, indexed from BIP_OP_PUT_FIRST, so the first put operation
  // is row 0.
  const tBIP_PUT_OP &row = bip_put_op_array[op - BIP_OP_PUT_FIRST];
  if ((bip_allowed_fns(inst, handle) & row.fn) == 0)
    return BIP_INVALID_PARAM;
  // Put records have a fixed size and are copied flat, unlike get records: a pointer inside one
  // would still refer to the caller's memory when the stack task reads it.
  UINT32 len = response ? row.rsp_size : row.req_size;
  if (len != 0 && p_data == NULL)
    return BIP_INVALID_PARAM;
  BIP_TRACE_API("msg_size: x%x, p_data:x%x", (unsigned)len, (unsigned)(p_data != NULL));
  tBIP_API_MSG *p = bip_api_msg(op, len);
  if (p == NULL)
    return BIP_RESOURCES;
  if (len != 0)
    memcpy(p->args, p_data, len);
  bip_send_msg(inst, role, BIP_API_PUT_EVT, &p->hdr);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_PutRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                           void *p_data) {
  BIP_TRACE_API("BIP_PutRequest op:x%x", op);
  return bip_put_api(ccb_handle, handle, op, p_data, FALSE);
}

tBIP_STATUS BIP_PutResponse(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_OP op,
                            void *p_data) {
  BIP_TRACE_API("BIP_PutResponse op:x%x", op);
  return bip_put_api(ccb_handle, handle, op, p_data, TRUE);
}

// Only the side that sends requests can abort, so server handles are refused. The instance is
// checked in bip_post.
tBIP_STATUS BIP_AbortRequest(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle) {
  BIP_TRACE_API("BIP_AbortRequest");
  if (handle != BIP_IP_HANDLE && handle != BIP_RS_HANDLE)
    return BIP_BAD_REQUEST;
  return bip_post(ccb_handle, handle == BIP_IP_HANDLE ? BIP_ROLE_IP : BIP_ROLE_RS,
                  BIP_API_ABORT_EVT, 0, NULL, 0);
}

tBIP_STATUS BIP_Close(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle) {
  BIP_TRACE_API("BIP_Close");
  if (handle != BIP_RP_HANDLE && handle != BIP_IS_HANDLE)
    return BIP_INVALID_PARAM;
  /* the argument 1 closes the connection and keeps the service */
  UINT8 close_only = 1;
  // bip_post copies the byte into the message, so a local variable is enough.
  return bip_post(ccb_handle, handle == BIP_RP_HANDLE ? BIP_ROLE_RP : BIP_ROLE_IS,
                  BIP_API_STOP_EVT, 0, &close_only, 1);
}

// Packs the structure, the password and the user id into one message, in that order, so the caller
// may reuse its buffers on return.
tBIP_STATUS BIP_Auth(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle, tBIP_AUTH *p_auth) {
  BIP_TRACE_API("BIP_Auth");
  if (handle < BIP_IP_HANDLE || handle > BIP_RP_HANDLE || p_auth == NULL ||
      ccb_handle >= BIP_NUM_INSTANCES)
    return BIP_RESOURCES;
  // A missing string counts as length 0 whatever its length field says, and the copy carries the
  // corrected length.
  UINT8 pl = p_auth->p_pswd != NULL ? p_auth->pswd_len : 0;
  UINT8 ul = p_auth->p_userid != NULL ? p_auth->userid_len : 0;
  tBIP_API_MSG *p = bip_api_msg(0, sizeof(tBIP_AUTH) + pl + ul);
  if (p == NULL)
    return BIP_RESOURCES;
  tBIP_AUTH *p_copy = (tBIP_AUTH *)p->args;
  // Strings start right behind the structure and have no terminator: with a 4-byte password the
  // user id begins at byte 4, and only the length fields mark the ends.
  UINT8 *p_behind = (UINT8 *)(p_copy + 1);
  p_copy->pswd_len = pl;
  p_copy->userid_len = ul;
  if (pl != 0) {
    memcpy(p_behind, p_auth->p_pswd, pl);
    p_copy->p_pswd = p_behind;
    p_behind += pl;
  }
  if (ul != 0) {
    memcpy(p_behind, p_auth->p_userid, ul);
    p_copy->p_userid = p_behind;
  }
  // The role is the handle's distance from BIP_IP_HANDLE, so the handles must stay in the same
  // order as the role numbers.
  bip_send_msg(ccb_handle, (UINT8)(handle - BIP_IP_HANDLE), BIP_API_AUTH_EVT, &p->hdr);
  return BIP_SUCCESS;
}

// Reads the channel's current service without posting anything. BIP_SERVICE_NONE stands for an
// unknown instance or handle as well as for a channel that has none.
tBIP_SERVICE BIP_CheckService(tBIP_CCB_HANDLE ccb_handle, tBIP_HANDLE handle) {
  if (ccb_handle >= BIP_NUM_INSTANCES)
    return BIP_SERVICE_NONE;
  switch (handle) {
    case BIP_IP_HANDLE:
      return bip_cb.initr[ccb_handle].cl_cb.service;
    case BIP_IS_HANDLE:
      return bip_cb.initr[ccb_handle].sr_cb.service;
    case BIP_RS_HANDLE:
      return bip_cb.rspdr[ccb_handle].cl_cb.service;
    case BIP_RP_HANDLE:
      return bip_cb.rspdr[ccb_handle].sr_cb.service;
    default:
      return BIP_SERVICE_NONE;
  }
}

// Reverses the addressing done on sending: the event holds the role in two bits above
// BIP_ROLE_SHIFT and the command under BIP_CMD_MASK, while layer_specific holds the instance.
void bip_proc_btu_event(BT_HDR *p_msg) {
  UINT8 role = (UINT8)((p_msg->event >> BIP_ROLE_SHIFT) & 0x03);
  UINT8 cmd = (UINT8)(p_msg->event & BIP_CMD_MASK);
  UINT16 inst = p_msg->layer_specific;
  BIP_TRACE_EVENT("bip_proc_btu_event event: 0x%x, ind: %d, cmd: %d", p_msg->event, inst, cmd);
  // Entries stay NULL until BIP_Init fills the table, so an event that arrives earlier is ignored.
  if (inst >= BIP_NUM_INSTANCES || bip_cblk_tbl[inst][role] == NULL)
    return;
  tBIP_EVT_MSG *p_data = (tBIP_EVT_MSG *)p_msg;
  tBIP_CH_SUB_CBLK *p_cb = bip_cblk_tbl[inst][role];
  // A start has its own function for each role, because each takes a different start record. The
  // other commands go to the client or server state machine.
  if (cmd == BIP_API_START_EVT) {
    switch (role) {
      case BIP_ROLE_IP:
        bip_ip_start((tBIP_CH_CLNT_CBLK *)p_cb, p_data);
        break;
      case BIP_ROLE_IS:
        bip_is_start((tBIP_CH_SRVR_CBLK *)p_cb, p_data);
        break;
      case BIP_ROLE_RS:
        bip_rs_start((tBIP_CH_CLNT_CBLK *)p_cb, p_data);
        break;
      default:
        bip_rp_start((tBIP_CH_SRVR_CBLK *)p_cb, p_data);
        break;
    }
    return;
  }
  // These two roles are the client channels. The split must match the block types BIP_Init put in
  // the table, or the cast would read the wrong structure.
  if (role == BIP_ROLE_IP || role == BIP_ROLE_RS)
    bip_cl_sm_execute((tBIP_CH_CLNT_CBLK *)p_cb, cmd, p_data);
  else
    bip_sr_sm_execute((tBIP_CH_SRVR_CBLK *)p_cb, cmd, p_data);
}
