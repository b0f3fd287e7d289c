/* OBEX authentication: MD5, the nonce, the digest of nonce ":" password, the server's
 * Unauthorized response with its challenge, the server's check of a client's answer, the
 * client's answer to a server's challenge with the resend of the challenged request, the
 * copy of a packet without some headers, and the reliable-session id. Passwords and digests
 * never reach the trace. */
#include <string.h>
#include <sys/random.h>

#include "stack/obx/obx_int.h"

/* ---- MD5 ---- */

static const UINT32 obx_md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
static const UINT8 obx_md5_s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void obx_md5_init(tOBX_MD5_CTX *p_ctx) {
  p_ctx->state[0] = 0x67452301;
  p_ctx->state[1] = 0xefcdab89;
  p_ctx->state[2] = 0x98badcfe;
  p_ctx->state[3] = 0x10325476;
  p_ctx->count[0] = p_ctx->count[1] = 0;
}

void obx_md5_transform(UINT32 *p_state, const UINT8 *p_block) {
  UINT32 x[16];
  for (int i = 0; i < 16; i++)
    x[i] = (UINT32)p_block[4 * i] | ((UINT32)p_block[4 * i + 1] << 8) |
           ((UINT32)p_block[4 * i + 2] << 16) | ((UINT32)p_block[4 * i + 3] << 24);
  UINT32 a = p_state[0], b = p_state[1], c = p_state[2], d = p_state[3];
  for (int i = 0; i < 64; i++) {
    UINT32 f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    UINT32 t = a + f + obx_md5_k[i] + x[g];
    a = d;
    d = c;
    c = b;
    b = b + ((t << obx_md5_s[i]) | (t >> (32 - obx_md5_s[i])));
  }
  p_state[0] += a;
  p_state[1] += b;
  p_state[2] += c;
  p_state[3] += d;
  memset(x, 0, sizeof(x));
}

void obx_md5_update(tOBX_MD5_CTX *p_ctx, const UINT8 *p_data, UINT32 len) {
  UINT32 index = (p_ctx->count[0] >> 3) & 0x3F;
  UINT32 bits = len << 3;
  p_ctx->count[0] += bits;
  if (p_ctx->count[0] < bits)
    p_ctx->count[1]++;
  p_ctx->count[1] += len >> 29;
  UINT32 part = 64 - index, i = 0;
  if (len >= part) {
    memcpy(&p_ctx->buffer[index], p_data, part);
    obx_md5_transform(p_ctx->state, p_ctx->buffer);
    for (i = part; i + 63 < len; i += 64)
      obx_md5_transform(p_ctx->state, &p_data[i]);
    index = 0;
  }
  if (len > i)
    memcpy(&p_ctx->buffer[index], &p_data[i], len - i);
}

void obx_md5_final(UINT8 *p_digest, tOBX_MD5_CTX *p_ctx) {
  UINT8 bits[8];
  for (int i = 0; i < 8; i++)
    bits[i] = (UINT8)(p_ctx->count[i / 4] >> (8 * (i % 4)));
  static const UINT8 padding[64] = {0x80};
  UINT32 index = (p_ctx->count[0] >> 3) & 0x3F;
  UINT32 pad_len = index < 56 ? 56 - index : 120 - index;
  obx_md5_update(p_ctx, padding, pad_len);
  obx_md5_update(p_ctx, bits, 8);
  for (int i = 0; i < 16; i++)
    p_digest[i] = (UINT8)(p_ctx->state[i / 4] >> (8 * (i % 4)));
  memset(p_ctx, 0, sizeof(*p_ctx));
}

void obx_auth_digest(UINT8 *p_digest, const UINT8 *p_nonce, const UINT8 *p_password,
                     UINT8 password_len) {
  static const UINT8 colon = ':';
  tOBX_MD5_CTX ctx;
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, p_nonce, OBX_NONCE_SIZE);
  obx_md5_update(&ctx, &colon, 1);
  if (password_len != 0)
    obx_md5_update(&ctx, p_password, password_len);
  obx_md5_final(p_digest, &ctx);
}

void obx_make_nonce(UINT8 *p_nonce) {
  size_t got = 0;
  while (got < OBX_NONCE_SIZE) {
    ssize_t n = getrandom(p_nonce + got, OBX_NONCE_SIZE - got, 0);
    if (n <= 0)
      break;
    got += (size_t)n;
  }
  if (got < OBX_NONCE_SIZE)
    OBX_TRACE_ERROR("obx nonce: random source gave %d of %d bytes", (int)got, OBX_NONCE_SIZE);
}

/* Compares two digests in time that does not depend on where they differ. */
static BOOLEAN obx_digest_equal(const UINT8 *a, const UINT8 *b) {
  UINT8 diff = 0;
  for (int i = 0; i < OBX_DIGEST_SIZE; i++)
    diff |= (UINT8)(a[i] ^ b[i]);
  return diff == 0;
}

/* The 16-byte tag-0 value of an Authenticate Response header, or NULL: nothing else counts. */
static UINT8 *obx_read_digest(BT_HDR *p_pkt) {
  tOBX_TRIPLET triplet[3];
  UINT8 num = 3;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, triplet, &num))
    return NULL;
  UINT8 i = obx_read_triplet(triplet, num, OBX_DIGEST_RSP_TAG);
  if (i == num || triplet[i].len != OBX_DIGEST_SIZE)
    return NULL;
  return triplet[i].p_array;
}

/* The answer to the challenge in p_chlng: the digest when it carries a 16-byte nonce
 * (*p_digest_made), and whether it demands a user id. FALSE when there is no challenge. */
static BOOLEAN obx_answer_challenge(BT_HDR *p_chlng, UINT8 *p_password, UINT8 password_len,
                                    UINT8 *p_digest, BOOLEAN *p_digest_made,
                                    BOOLEAN *p_need_userid) {
  tOBX_TRIPLET triplet[3];
  UINT8 num = 3;
  *p_digest_made = FALSE;
  *p_need_userid = FALSE;
  if (!OBX_ReadTriplet(p_chlng, OBX_HI_CHALLENGE, triplet, &num))
    return FALSE;
  for (UINT8 i = 0; i < num; i++) {
    if (triplet[i].tag == OBX_NONCE_CHLLNG_TAG && triplet[i].len == OBX_NONCE_SIZE) {
      obx_auth_digest(p_digest, triplet[i].p_array, p_password, password_len);
      *p_digest_made = TRUE;
    } else if (triplet[i].tag == OBX_OPTIONS_CHLLNG_TAG && triplet[i].len != 0 &&
               (triplet[i].p_array[0] & OBX_AO_USR_ID)) {
      *p_need_userid = TRUE;
    }
  }
  return TRUE;
}

/* Appends the Authenticate Response: the digest and, when demanded, the user id. */
static BOOLEAN obx_add_auth_rsp(BT_HDR *p_pkt, UINT8 *p_digest, BOOLEAN with_userid,
                                UINT8 *p_userid, UINT8 userid_len) {
  tOBX_TRIPLET triplet[2];
  UINT8 num = 1;
  triplet[0].tag = OBX_DIGEST_RSP_TAG;
  triplet[0].len = OBX_DIGEST_SIZE;
  triplet[0].p_array = p_digest;
  if (with_userid) {
    triplet[1].tag = OBX_USERID_RSP_TAG;
    triplet[1].len = userid_len;
    triplet[1].p_array = p_userid;
    num = 2;
  }
  return OBX_AddTriplet(p_pkt, OBX_HI_AUTH_RSP, triplet, num);
}

/* ---- server ---- */

/* The bytes of the challenge header with these parts: the nonce, options and realm. */
static UINT16 obx_challenge_size(BOOLEAN with_option, UINT8 realm_len) {
  return (UINT16)(3 + 2 + OBX_NONCE_SIZE + (with_option ? 3 : 0) +
                  (realm_len != 0 ? realm_len + 3 : 0));
}

BT_HDR *obx_unauthorize_rsp(tOBX_SR_CB *p_cb, tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt) {
  OBX_TRACE_DEBUG("obx_unauthorize_rsp: %d", p_pkt->len);
  tOBX_AUTH_PARAMS *p_auth = p_cb->p_auth;
  /* The answer never exceeds what the client takes: the packet size of its Connect, held to
   * the channel's MTU. Echoed headers give way first, then the challenge's realm. The nonce,
   * the options (they ask the client for something) and the headers that name the session or
   * set its mode are never left out: without room for them the Connect is refused instead,
   * rather than challenged more weakly or agreed on other terms. */
  UINT16 mtu = OBX_HandleToMtu(p_scb->ll_cb.comm.handle);
  UINT32 base = obx_echo_base(p_pkt);
  UINT8 realm_len = 0;
  BOOLEAN with_option = FALSE;
  UINT16 need = 0; /* bytes of the challenge header */
  BOOLEAN refuse = FALSE;
  if (p_auth != NULL) {
    realm_len = p_auth->realm_len > OBX_MAX_REALM_LEN ? OBX_MAX_REALM_LEN : p_auth->realm_len;
    with_option = p_auth->auth_option != 0;
    if (base + obx_challenge_size(with_option, realm_len) > mtu)
      realm_len = 0;
    need = obx_challenge_size(with_option, realm_len);
    if (base + need > mtu) {
      refuse = TRUE;
      need = 0;
    }
  }
  obx_trim_echo(p_pkt, mtu, need);
  if (p_pkt->layer_specific < need) {
    /* No room after the packet for the challenge: it moves to a buffer that has it. */
    UINT32 size = (UINT32)BT_HDR_SIZE + p_pkt->offset + p_pkt->len + need;
    BT_HDR *p_new = size > OBX_LRG_DATA_POOL_SIZE - 1 ? (BT_HDR *)GKI_getpoolbuf(OBX_LARGE_POOL_ID)
                                                      : (BT_HDR *)GKI_getbuf((UINT16)size);
    if (p_new != NULL && GKI_get_buf_size(p_new) < size)
      obx_free_pkt(&p_new);
    if (p_new != NULL) {
      memcpy(p_new, p_pkt, BT_HDR_SIZE + p_pkt->offset + p_pkt->len);
      p_new->layer_specific =
          (UINT16)(GKI_get_buf_size(p_new) - BT_HDR_SIZE - p_new->offset - p_new->len);
      GKI_freebuf(p_pkt);
      p_pkt = p_new;
    } else {
      /* Without a buffer the echoed headers go, to make room; failing that the Connect is
       * refused. */
      obx_trim_echo(p_pkt, (UINT16)base, 0);
      refuse = p_pkt->layer_specific < need;
    }
  }
  UINT8 *p_target = OBX_CheckHdr(p_pkt, OBX_HI_TARGET);
  OBX_TRACE_DEBUG("p_target: %x", p_target != NULL);
  if (p_cb->target.len != 0 && p_target != NULL)
    *p_target = OBX_HI_WHO;
  if (p_auth != NULL && !refuse) {
    obx_make_nonce(p_scb->nonce);
    tOBX_TRIPLET triplet[3];
    UINT8 num = 0;
    triplet[num].tag = OBX_NONCE_CHLLNG_TAG;
    triplet[num].len = OBX_NONCE_SIZE;
    triplet[num++].p_array = p_scb->nonce;
    if (with_option) {
      triplet[num].tag = OBX_OPTIONS_CHLLNG_TAG;
      triplet[num].len = 1;
      triplet[num++].p_array = &p_auth->auth_option;
    }
    if (realm_len != 0) {
      triplet[num].tag = OBX_REALM_CHLLNG_TAG;
      triplet[num].len = (UINT8)(realm_len + 1);
      triplet[num++].p_array = p_auth->realm;
    }
    OBX_AddTriplet(p_pkt, OBX_HI_CHALLENGE, triplet, num);
  }
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  p[0] = (UINT8)((refuse ? OBX_RSP_FORBIDDEN : OBX_RSP_UNAUTHORIZED) | OBX_FINAL);
  obx_adjust_packet_len(p_pkt);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    UINT8 *p_ssn = OBX_CheckHdr(p_pkt, OBX_HI_SESSION_SN);
    if (p_ssn != NULL)
      p_ssn[1]++;
  }
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  return p_pkt;
}

BOOLEAN obx_sr_auth_failed(tOBX_SR_SESS_CB *p_scb) {
  if (++p_scb->auth_fails < OBX_MAX_AUTH_FAILS)
    return FALSE;
  OBX_TRACE_WARNING("obx: %d failed answers to the challenge - Disconnecting", p_scb->auth_fails);
  if (p_scb->ll_cb.comm.p_close_fn != NULL && p_scb->ll_cb.comm.id != 0)
    p_scb->ll_cb.comm.p_close_fn(p_scb->ll_cb.comm.id);
  obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
  return TRUE;
}

tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, UINT8 *p_password, UINT8 password_len,
                         UINT8 *p_userid, UINT8 userid_len) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(shandle);
  if (p_scb == NULL || p_cb == NULL || p_scb->p_saved_msg == NULL)
    return OBX_NO_RESOURCES;
  BT_HDR *p_req = p_scb->p_saved_msg;
  BOOLEAN has_pwd = p_password != NULL && password_len != 0;
  BOOLEAN answer = FALSE; /* the client challenged us and we answer */
  if (p_cb->p_auth != NULL) {
    UINT8 *p_got = has_pwd ? obx_read_digest(p_req) : NULL;
    UINT8 expect[OBX_DIGEST_SIZE];
    BOOLEAN good = FALSE;
    if (p_got != NULL) {
      obx_auth_digest(expect, p_scb->nonce, p_password, password_len);
      good = obx_digest_equal(expect, p_got);
      memset(expect, 0, sizeof(expect));
    }
    if (!good) {
      /* Wrong or missing: challenge anew, until the client has failed too often. */
      p_scb->p_saved_msg = NULL;
      if (obx_sr_auth_failed(p_scb)) {
        GKI_freebuf(p_req);
        return OBX_SUCCESS;
      }
      obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, obx_unauthorize_rsp(p_cb, p_scb, p_req));
      return OBX_SUCCESS;
    }
    answer = OBX_CheckHdr(p_req, OBX_HI_CHALLENGE) != NULL;
  } else {
    answer = has_pwd && OBX_CheckHdr(p_req, OBX_HI_CHALLENGE) != NULL;
  }

  UINT8 digest[OBX_DIGEST_SIZE];
  BOOLEAN digest_made = FALSE, need_userid = FALSE;
  if (answer) {
    obx_answer_challenge(p_req, p_password, password_len, digest, &digest_made, &need_userid);
    if (need_userid && (p_userid == NULL || userid_len == 0)) {
      memset(digest, 0, sizeof(digest));
      return OBX_BAD_PARAMS; /* the request stays saved: the profile may answer again */
    }
  }
  /* The response as large as the client takes; our answer and the Who that names the
   * session go whole, or the Connect is refused: never answered without them. */
  BT_HDR *p_rsp = OBX_HdrInit(shandle, OBX_CMD_POOL_SIZE);
  BOOLEAN whole = TRUE;
  if (p_rsp != NULL && digest_made)
    whole = obx_add_auth_rsp(p_rsp, digest, need_userid, p_userid, userid_len);
  memset(digest, 0, sizeof(digest));
  UINT8 *p_target;
  UINT16 target_len;
  if (p_rsp != NULL && whole && p_cb->target.len == 0xFF &&
      OBX_ReadTargetHdr(p_req, &p_target, &target_len, 0))
    whole = OBX_AddWhoHdr(p_rsp, p_target, target_len);
  if (!whole) {
    OBX_TRACE_WARNING("OBX_Password: the Connect response does not fit the client's packet");
    GKI_freebuf(p_rsp);
    p_scb->p_saved_msg = NULL;
    GKI_freebuf(p_req);
    OBX_ConnectRsp(shandle, OBX_RSP_FORBIDDEN, NULL);
    return OBX_NO_RESOURCES;
  }

  /* The request is the profile's from here on: the machine frees what it still keeps. */
  p_scb->p_saved_msg = NULL;
  tOBX_STATUS status = OBX_ConnectRsp(shandle, OBX_RSP_OK, p_rsp);
  if (status != OBX_SUCCESS) {
    GKI_freebuf(p_req);
    return status;
  }
  p_scb->auth_fails = 0;
  if (p_scb->sess_st == OBX_SESS_ACTIVE || p_scb->sess_st == OBX_SESS_SUSPENDED) {
    UINT8 *p = &p_scb->sess_info[20];
    UINT32_TO_BE_STREAM(p, p_scb->conn_id);
    p = &p_scb->sess_info[28];
    UINT16_TO_BE_STREAM(p, p_scb->ll_cb.comm.tx_mtu);
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    param.sess.ssn = p_scb->param.sess.ssn;
    param.sess.nssn = p_scb->param.sess.nssn;
    param.sess.sess_st = p_scb->sess_st;
    memcpy(param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_scb->sess_info;
    p_cb->p_cback(shandle, OBX_SESSION_REQ_EVT, param, NULL);
  }
  /* The Connect's own parameters: those of the engine's last report were cleared with it. */
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.conn = p_scb->saved_conn;
  p_cb->p_cback(shandle, OBX_CONNECT_REQ_EVT, param, p_req);
  return status;
}

/* ---- client ---- */

tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, UINT8 *p_password, UINT8 password_len,
                             UINT8 *p_userid, UINT8 userid_len, BOOLEAN authenticate) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL || p_cb->p_auth == NULL || p_cb->p_saved_req == NULL)
    return OBX_NO_RESOURCES;
  BT_HDR *p_saved = p_cb->p_saved_req;
  BT_HDR *p_pkt = OBX_HdrInit(handle, OBX_CMD_POOL_SIZE);
  if (p_pkt == NULL)
    return OBX_NO_RESOURCES;
  OBX_TRACE_DEBUG("OBX_AuthResponse p_saved_req:%d, p_saved_req->len %d ", p_saved->event,
                  p_saved->len);
  UINT8 ssn;
  if (OBX_Read1ByteHdr(p_saved, OBX_HI_SESSION_SN, &ssn))
    OBX_Add1ByteHdr(p_pkt, OBX_HI_SESSION_SN, (UINT8)(ssn + 1));
  UINT8 *p_target;
  UINT16 target_len;
  if (OBX_ReadTargetHdr(p_saved, &p_target, &target_len, 0))
    OBX_AddTargetHdr(p_pkt, p_target, target_len);

  UINT8 digest[OBX_DIGEST_SIZE];
  BOOLEAN digest_made, need_userid;
  if (!obx_answer_challenge(p_cb->p_auth, p_password, password_len, digest, &digest_made,
                            &need_userid)) {
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  if (need_userid && (p_userid == NULL || userid_len == 0)) {
    OBX_TRACE_DEBUG("num_trip:%d, option_userid:%d", digest_made, need_userid);
    memset(digest, 0, sizeof(digest));
    GKI_freebuf(p_pkt);
    return OBX_BAD_PARAMS;
  }
  if (!digest_made) {
    /* A challenge without a nonce cannot be answered. */
    GKI_freebuf(p_pkt);
    return OBX_BAD_PARAMS;
  }
  /* The answer, and our own challenge when asked for, go whole or the request does not go:
   * the profile learns it and may answer again. */
  BOOLEAN added = obx_add_auth_rsp(p_pkt, digest, need_userid, p_userid, userid_len);
  memset(digest, 0, sizeof(digest));
  if (!added) {
    OBX_TRACE_WARNING("OBX_AuthResponse: the answer does not fit the packet");
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }

  UINT8 *p_req = OBX_PKT_DATA(p_saved);
  UINT8 req = p_req[0] & ~OBX_FINAL;
  if (authenticate && req == OBX_REQ_CONNECT) {
    UINT8 nonce[OBX_NONCE_SIZE];
    obx_make_nonce(nonce);
    tOBX_TRIPLET triplet = {OBX_NONCE_CHLLNG_TAG, OBX_NONCE_SIZE, nonce};
    if (!OBX_AddTriplet(p_pkt, OBX_HI_CHALLENGE, &triplet, 1)) {
      OBX_TRACE_WARNING("OBX_AuthResponse: our challenge does not fit the packet");
      GKI_freebuf(p_pkt);
      return OBX_NO_RESOURCES;
    }
    /* The digest the server must send back. */
    obx_auth_digest(p_cb->sr_digest, nonce, p_password, password_len);
    p_cb->wait_auth = 1;
  }

  /* The engine writes the connection id, session number and action id of the request it
   * sends again itself. */
  UINT8 hi[] = {OBX_HI_CONN_ID,
                OBX_HI_TARGET,
                OBX_HI_CHALLENGE,
                OBX_HI_AUTH_RSP,
                OBX_HI_SESSION_SN,
                OBX_HI_ACTION_ID,
                0};
  tOBX_STATUS status = obx_copy_and_rm_auth_hdrs(p_saved, p_pkt, hi);
  OBX_TRACE_DEBUG("status:%d, save:%d, pkt:%d, off:%d", status, p_saved->len, p_pkt->len,
                  p_pkt->offset);
  if (status != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    return status;
  }
  BOOLEAN final = (p_req[0] & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("saved final:%d", final);
  /* The request functions own the packet from here, also when they fail. */
  switch (req) {
    case OBX_REQ_CONNECT: {
      tOBX_HANDLE h = handle;
      status =
          OBX_ConnectReq(p_cb->peer_addr, 0, p_cb->ll_cb.comm.rx_mtu, p_cb->p_cback, &h, p_pkt);
      break;
    }
    case OBX_REQ_PUT:
      status = OBX_PutReq(handle, final, p_pkt);
      break;
    case OBX_REQ_GET:
      status = OBX_GetReq(handle, final, p_pkt);
      break;
    case OBX_REQ_SETPATH:
      status = OBX_SetPathReq(
          handle, p_saved->len > OBX_SETPATH_FLAG_OFFSET ? p_req[OBX_SETPATH_FLAG_OFFSET] : 0,
          p_pkt);
      break;
    case OBX_REQ_ACTION: {
      UINT8 action = OBX_ACT_COPY;
      OBX_Read1ByteHdr(p_saved, OBX_HI_ACTION_ID, &action);
      status = OBX_ActionReq(handle, action, p_pkt);
      break;
    }
    default:
      OBX_TRACE_WARNING("Authenticate on bad request: %d", req);
      GKI_freebuf(p_pkt);
      status = OBX_NO_RESOURCES;
      break;
  }
  if (!p_cb->wait_auth)
    obx_free_pkt(&p_cb->p_auth);
  return status;
}

void obx_cl_check_digest(tOBX_CL_CB *p_cb, BT_HDR *p_pkt) {
  if (p_cb->wait_auth != 1 || p_cb->rsp_code != OBX_RSP_OK)
    return;
  p_cb->wait_auth = 0;
  UINT8 *p_got = obx_read_digest(p_pkt);
  BOOLEAN good = p_got != NULL && obx_digest_equal(p_cb->sr_digest, p_got);
  memset(p_cb->sr_digest, 0, sizeof(p_cb->sr_digest));
  if (!good) {
    OBX_TRACE_ERROR("Failed - server does not provide good digest");
    p_cb->wait_auth = 2;
    p_cb->rsp_code = OBX_RSP_FAILED;
  }
}

/* ---- helpers ---- */

tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR *p_pkt, BT_HDR *p_new, UINT8 *p_hi) {
  UINT8 *p_src = OBX_PKT_DATA(p_pkt);
  UINT16 olen = p_new->len;
  OBX_TRACE_DEBUG("obx_copy_and_rm_auth_hdrs event: %d, new len:%d, olen:%d", p_pkt->event,
                  p_new->len, p_pkt->len);
  /* Whatever the packet may take after its offset. */
  UINT32 room = (UINT32)p_new->len + p_new->layer_specific;
  BOOLEAN with_prefix = p_new->len == 0;
  UINT32 nlen = p_new->len;
  if (with_prefix) {
    UINT8 start = obx_hdr_start(p_pkt->event);
    if (p_pkt->offset > p_new->offset + p_new->layer_specific || start > p_pkt->len)
      return OBX_NO_RESOURCES;
    room -= p_pkt->offset > p_new->offset ? p_pkt->offset - p_new->offset : 0;
    p_new->offset = p_pkt->offset;
    memcpy(OBX_PKT_DATA(p_new), p_src, start);
    nlen = start;
  }
  OBX_TRACE_DEBUG("olen:%d", olen);
  UINT8 *p_dst = OBX_PKT_DATA(p_new);
  UINT32 buf_room = GKI_get_buf_size(p_new) - BT_HDR_SIZE - p_new->offset;
  tOBX_WALK walk;
  obx_walk_init(p_pkt, &walk);
  UINT8 *ph;
  while ((ph = obx_walk_next(&walk)) != NULL) {
    if (strchr((char *)p_hi, ph[0]) != NULL && ph[0] != 0)
      continue;
    UINT16 hsize = obx_read_header_len(ph);
    OBX_TRACE_DEBUG("hsize:%d, nsize:%d", hsize, nlen);
    if (nlen + hsize >= room || nlen + hsize > buf_room) {
      OBX_TRACE_WARNING("obx_copy_and_rm_auth_hdrs Not enough room: %d", hsize);
      return OBX_NO_RESOURCES;
    }
    memcpy(p_dst + nlen, ph, hsize);
    nlen += hsize;
  }
  p_new->event = p_pkt->event;
  p_new->layer_specific = (UINT16)(room - nlen);
  p_new->len = (UINT16)nlen;
  if (with_prefix)
    obx_adjust_packet_len(p_new);
  return OBX_SUCCESS;
}

void obx_session_id(UINT8 *p_sess_id, UINT8 *p_cl_addr, UINT8 *p_cl_nonce, int cl_nonce_len,
                    UINT8 *p_sr_addr, UINT8 *p_sr_nonce, int sr_nonce_len) {
  const int max_nonce = 58;
  if (cl_nonce_len < 0)
    cl_nonce_len = 0;
  if (cl_nonce_len > max_nonce)
    cl_nonce_len = max_nonce;
  if (sr_nonce_len < 0)
    sr_nonce_len = 0;
  if (sr_nonce_len > max_nonce)
    sr_nonce_len = max_nonce;
  tOBX_MD5_CTX ctx;
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, p_cl_addr, BD_ADDR_LEN);
  obx_md5_update(&ctx, p_cl_nonce, (UINT32)cl_nonce_len);
  obx_md5_update(&ctx, p_sr_addr, BD_ADDR_LEN);
  obx_md5_update(&ctx, p_sr_nonce, (UINT32)sr_nonce_len);
  obx_md5_final(p_sess_id, &ctx);
}
