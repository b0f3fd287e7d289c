/* The answers the server modules make themselves to a peer's AVRCP metadata commands: built and
 * posted, or kept by the link's record until a buffer is free. */
#include "server/sys/zivo_sv_rc_rsp.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_owner.h"

/* Builds and posts an answer: what became of it. */
static UINT8 zivo_sv_rc_rsp_post(tZIVO_SV_RC_RSP_POST *p_post, UINT8 rc_handle, UINT8 label,
                                 UINT8 code, const tAVRC_RESPONSE *p_rsp) {
  tAVRC_RESPONSE rsp = *p_rsp; /* the builder writes the record */
  BT_HDR *p_pkt = NULL;
  tAVRC_STS sts = AVRC_BldResponse(rc_handle, &rsp, &p_pkt);
  if (sts != AVRC_STS_NO_ERROR || p_pkt == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    else if (sts == AVRC_STS_NO_ERROR || sts == AVRC_STS_INTERNAL_ERR)
      return ZIVO_SV_RC_RSP_NO_BUFFER;
    APPL_TRACE_ERROR("zivo_sv_rc_rsp_post: no response built, status %d", sts);
    return ZIVO_SV_RC_RSP_NOT_BUILT;
  }
  return p_post(rc_handle, label, code, p_pkt) == BTA_SUCCESS ? ZIVO_SV_RC_RSP_SENT
                                                              : ZIVO_SV_RC_RSP_NO_BUFFER;
}

/* Posts a record's kept answers: TRUE when none is left. Each is taken out while it is posted,
 * so that a post made meanwhile by the other task does not send it twice; one that finds no
 * buffer goes back unless its label was forgotten or given another answer meanwhile. */
static BOOLEAN zivo_sv_rc_rsp_post_owed(void *p_ctx) {
  tZIVO_SV_RC_OWED *p = (tZIVO_SV_RC_OWED *)p_ctx;
  for (UINT8 l = 0; l < ZIVO_SV_RC_LABELS; l++) {
    UINT16 bit = (UINT16)(1u << l);
    GKI_disable();
    if (!(p->owed & bit)) {
      GKI_enable();
      continue;
    }
    p->owed &= (UINT16)~bit;
    UINT8 seq = p->seq[l];
    UINT8 rc_handle = p->rc_handle[l];
    UINT8 code = p->code[l];
    tZIVO_SV_RC_RSP_POST *p_post = p->p_post[l];
    tAVRC_RESPONSE rsp = p->rsp[l];
    GKI_enable();
    if (zivo_sv_rc_rsp_post(p_post, rc_handle, l, code, &rsp) != ZIVO_SV_RC_RSP_NO_BUFFER)
      continue;
    GKI_disable();
    if (p->seq[l] == seq)
      p->owed |= bit;
    GKI_enable();
    return FALSE;
  }
  return TRUE;
}

UINT8 zivo_sv_rc_rsp_send(tZIVO_SV_RC_OWED *p_owed, BOOLEAN keep, tZIVO_SV_RC_RSP_POST *p_post,
                          UINT8 rc_handle, UINT8 label, UINT8 code, const tAVRC_RESPONSE *p_rsp) {
  label &= ZIVO_SV_RC_LABELS - 1;
  UINT8 done = zivo_sv_rc_rsp_post(p_post, rc_handle, label, code, p_rsp);
  if (p_owed == NULL)
    return done;
  keep = keep && done == ZIVO_SV_RC_RSP_NO_BUFFER;
  GKI_disable();
  p_owed->seq[label]++;
  p_owed->owed &= (UINT16) ~(1u << label); /* a later answer takes the place of a kept one */
  if (keep) {
    p_owed->rc_handle[label] = rc_handle;
    p_owed->code[label] = code;
    p_owed->p_post[label] = p_post;
    p_owed->rsp[label] = *p_rsp;
    p_owed->owed |= (UINT16)(1u << label);
  }
  GKI_enable();
  if (keep) {
    APPL_TRACE_WARNING("zivo_sv_rc_rsp_send: no buffer for the answer (handle %d, label %d), kept",
                       rc_handle, label);
    zivo_sv_post_or_keep(zivo_sv_rc_rsp_post_owed, p_owed);
  }
  return done;
}

void zivo_sv_rc_rsp_forget(tZIVO_SV_RC_OWED *p_owed, UINT8 rc_handle, tZIVO_SV_RC_RSP_POST *p_post,
                           UINT8 label) {
  GKI_disable();
  for (UINT8 l = 0; l < ZIVO_SV_RC_LABELS; l++) {
    if (label != ZIVO_SV_RC_ALL_LABELS && l != (label & (ZIVO_SV_RC_LABELS - 1)))
      continue;
    /* Also one a post has taken out meanwhile: it does not go back if that post fails. */
    if (p_owed->rc_handle[l] != rc_handle || (p_post != NULL && p_owed->p_post[l] != p_post))
      continue;
    p_owed->owed &= (UINT16) ~(1u << l);
    p_owed->seq[l]++;
  }
  GKI_enable();
}
