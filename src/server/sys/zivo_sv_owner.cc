/* Owner hand-over of a server module (see zivo_sv_owner.h). */
#include "server/sys/zivo_sv_owner.h"
#include <string.h>

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_task.h"
/* The modules that keep posts, for what each may keep at once. */
#include "server/ag/zivo_sv_ag.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/fm/zivo_sv_fm.h"
#include "server/ft/zivo_sv_fts.h"
#include "server/hh/zivo_sv_hh.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/hs/zivo_sv_hs.h"
#include "server/mce/zivo_sv_mce.h"
#include "server/op/zivo_sv_op.h"
#include "server/pb/zivo_sv_pbc.h"
#include "server/sec/zivo_sv_sec.h"
#include "server/sys/zivo_sv_rx_wait.h"

void zivo_sv_owner_init(tZIVO_SV_OWNER *p) {
  p->client_num = ZIVO_CLIENT_NONE;
  p->conn_id = ZIVO_CONN_ID_NONE;
  p->taken = FALSE;
  p->enabling = FALSE;
  p->releasing = FALSE;
  p->stale_enables = 0;
  p->p_end_owed = NULL;
  p->end_owed_reported = FALSE;
}

BOOLEAN zivo_sv_owner_take(tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client, BOOLEAN confirmed) {
  if (p->taken)
    return FALSE;
  p->client_num = client;
  p->conn_id = zivo_sv_client_conn_id(client);
  p->taken = TRUE;
  p->enabling = confirmed;
  p->releasing = FALSE;
  return TRUE;
}

BOOLEAN zivo_sv_owner_is(const tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client) {
  return p->client_num != ZIVO_CLIENT_NONE && client == p->client_num &&
         p->conn_id != ZIVO_CONN_ID_NONE && zivo_sv_client_conn_id(client) == p->conn_id;
}

BOOLEAN zivo_sv_owner_taken(const tZIVO_SV_OWNER *p) {
  return p->taken;
}

BOOLEAN zivo_sv_owner_in_session(const tZIVO_SV_OWNER *p) {
  /* A departed session whose end is not reported has ended already: the module is only kept
   * taken until its disable is posted, and what the service reports meanwhile is nobody's. */
  if (p->p_end_owed != NULL && !p->end_owed_reported)
    return FALSE;
  return p->taken && !p->enabling;
}

BOOLEAN zivo_sv_owner_releasing(const tZIVO_SV_OWNER *p) {
  return p->taken && p->releasing;
}

tZIVO_CONN_ID zivo_sv_owner_conn(const tZIVO_SV_OWNER *p) {
  return zivo_sv_owner_in_session(p) ? p->conn_id : ZIVO_CONN_ID_NONE;
}

BOOLEAN zivo_sv_owner_enabled(tZIVO_SV_OWNER *p, tZIVO_CONN_ID *p_conn) {
  *p_conn = ZIVO_CONN_ID_NONE;
  if (p->stale_enables > 0) {
    p->stale_enables--;
    APPL_TRACE_DEBUG("zivo_sv_owner_enabled: a departed session's enable, %d more",
                     p->stale_enables);
    return FALSE;
  }
  if (!p->taken || !p->enabling)
    return FALSE;
  p->enabling = FALSE;
  *p_conn = p->conn_id;
  return TRUE;
}

BOOLEAN zivo_sv_owner_confirm(tZIVO_SV_OWNER *p, tZIVO_MSG_ID enable_id, tZIVO_STATUS status) {
  tZIVO_CONN_ID conn;
  if (!zivo_sv_owner_enabled(p, &conn))
    return FALSE;
  zivo_sv_send_control_status_to_conn(conn, (tZIVO_MSG_ID)(enable_id | ZIVO_MSGID_REPLY), status);
  return TRUE;
}

void zivo_sv_owner_release(tZIVO_SV_OWNER *p, BOOLEAN hears_end) {
  if (!p->taken)
    return;
  p->releasing = TRUE;
  if (!hears_end) {
    p->client_num = ZIVO_CLIENT_NONE;
    p->conn_id = ZIVO_CONN_ID_NONE;
  }
}

void zivo_sv_owner_hold(tZIVO_SV_OWNER *p) {
  if (p->taken && p->client_num != ZIVO_CLIENT_NONE)
    p->releasing = FALSE;
}

tZIVO_CONN_ID zivo_sv_owner_ended(tZIVO_SV_OWNER *p) {
  tZIVO_CONN_ID conn = p->taken ? p->conn_id : ZIVO_CONN_ID_NONE;
  /* An enable not yet confirmed is confirmed later all the same: that answer is not the next
   * session's. */
  UINT8 stale = (UINT8)(p->stale_enables + (p->taken && p->enabling ? 1 : 0));
  zivo_sv_owner_init(p);
  p->stale_enables = stale;
  return conn;
}

BOOLEAN zivo_sv_owner_depart(tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client, BOOLEAN end_reported) {
  if (!p->taken || p->client_num == ZIVO_CLIENT_NONE || client != p->client_num)
    return FALSE;
  p->client_num = ZIVO_CLIENT_NONE;
  p->conn_id = ZIVO_CONN_ID_NONE;
  if (p->releasing)
    return FALSE;
  if (end_reported)
    p->releasing = TRUE;
  else
    zivo_sv_owner_ended(p);
  return TRUE;
}

/* The posts kept until a buffer carries them (server task only). Each (post, context) is kept
 * once and the contexts are the modules' records or the handles the service below gives them,
 * so a table holds at most one entry per kind of post and record of the modules linked: each
 * module that keeps posts counts what it may keep at once, and the table holds their sum. The
 * departed owners' disables have a table of their own, one entry per module (each has one owner
 * record): the modules' posts, some of which a peer's links drive (one close per stray health
 * channel), never crowd out a disable, which would leave its module releasing for good. */
#define ZIVO_SV_KEPT_MAX                                                      \
  (ZIVO_SV_HL_KEPT_POSTS + ZIVO_SV_PBC_KEPT_POSTS + ZIVO_SV_MCE_KEPT_POSTS +  \
   ZIVO_SV_HS_KEPT_POSTS + ZIVO_SV_HH_KEPT_POSTS + ZIVO_SV_DG_KEPT_POSTS +    \
   ZIVO_SV_AVK_KEPT_POSTS + ZIVO_SV_FTS_KEPT_POSTS + ZIVO_SV_OPS_KEPT_POSTS + \
   ZIVO_SV_FM_KEPT_POSTS + ZIVO_SV_AG_KEPT_POSTS + ZIVO_SV_AV_KEPT_POSTS +    \
   ZIVO_SV_SEC_KEPT_POSTS + ZIVO_SV_RX_WAIT_KEPT_POSTS)
static_assert(ZIVO_SV_KEPT_MAX <= 0xFFFF, "the kept-post table's size fits its count");
#define ZIVO_SV_ENDS_MAX ZIVO_SV_MODULE_MAX
typedef struct {
  tZIVO_SV_KEPT_POST *p_post;
  void *p_ctx;
} tZIVO_SV_KEPT;
static tZIVO_SV_KEPT zivo_sv_kept[ZIVO_SV_KEPT_MAX];
static tZIVO_SV_KEPT zivo_sv_kept_ends[ZIVO_SV_ENDS_MAX];

/* The tables are written by the server task and by the stack task (a module's post made from a
 * stack callback): their slots are taken and given up under the process-wide lock, so that two
 * tasks never take the same free slot. */
template <size_t N>
static void zivo_sv_keep(tZIVO_SV_KEPT (&table)[N], tZIVO_SV_KEPT_POST *p_post, void *p_ctx) {
  GKI_disable();
  for (auto &k : table)
    if (k.p_post == p_post && k.p_ctx == p_ctx) {
      GKI_enable();
      return;
    }
  for (auto &k : table)
    if (k.p_post == NULL) {
      k.p_post = p_post;
      k.p_ctx = p_ctx;
      GKI_enable();
      return;
    }
  GKI_enable();
  APPL_TRACE_ERROR("zivo_sv_keep: no room to keep the post");
}

template <size_t N>
static BOOLEAN zivo_sv_kept_any(const tZIVO_SV_KEPT (&table)[N]) {
  for (auto &k : table)
    if (k.p_post != NULL)
      return TRUE;
  return FALSE;
}

/* Each kept post is taken out while it runs, so that one that keeps itself again meanwhile
 * (what it started was refused at once) stays kept; one that fails is kept again. Either lands
 * in this slot or an earlier one, so it is tried once a round. */
template <size_t N>
static void zivo_sv_kept_retry(tZIVO_SV_KEPT (&table)[N]) {
  for (auto &k : table) {
    GKI_disable();
    tZIVO_SV_KEPT now = k;
    k.p_post = NULL;
    GKI_enable();
    if (now.p_post == NULL)
      continue;
    if (!now.p_post(now.p_ctx))
      zivo_sv_keep(table, now.p_post, now.p_ctx);
  }
}

UINT16 zivo_sv_kept_max(void) {
  return ZIVO_SV_KEPT_MAX;
}

void zivo_sv_post_or_keep(tZIVO_SV_KEPT_POST *p_post, void *p_ctx) {
  if (p_post(p_ctx))
    return;
  APPL_TRACE_ERROR("zivo_sv_post_or_keep: no buffer for the post, tried again later");
  zivo_sv_keep(zivo_sv_kept, p_post, p_ctx);
}

void zivo_sv_post_drop(tZIVO_SV_KEPT_POST *p_post, void *p_ctx) {
  GKI_disable();
  for (auto &k : zivo_sv_kept)
    if (k.p_post == p_post && k.p_ctx == p_ctx)
      k.p_post = NULL;
  GKI_enable();
}

/* Posts an owed disable; TRUE when nothing is owed any more. */
static BOOLEAN zivo_sv_owner_try_end(void *p_ctx) {
  tZIVO_SV_OWNER *p = (tZIVO_SV_OWNER *)p_ctx;
  if (p->p_end_owed == NULL)
    return TRUE; /* the session ended otherwise meanwhile */
  if (p->p_end_owed() != BTA_SUCCESS)
    return FALSE;
  BOOLEAN reported = p->end_owed_reported;
  p->p_end_owed = NULL;
  p->end_owed_reported = FALSE;
  if (!reported)
    zivo_sv_owner_ended(p);
  return TRUE;
}

void zivo_sv_owner_post_end(tZIVO_SV_OWNER *p, tZIVO_SV_OWNER_POST *p_post, BOOLEAN end_reported) {
  if (p_post() == BTA_SUCCESS)
    return;
  APPL_TRACE_ERROR("zivo_sv_owner_post_end: no buffer for the disable, tried again later");
  /* Not free (again) until the disable is posted: a departed owner's session is releasing. */
  p->taken = TRUE;
  p->releasing = TRUE;
  p->client_num = ZIVO_CLIENT_NONE;
  p->conn_id = ZIVO_CONN_ID_NONE;
  p->p_end_owed = p_post;
  p->end_owed_reported = end_reported;
  zivo_sv_keep(zivo_sv_kept_ends, zivo_sv_owner_try_end, p);
}

BOOLEAN zivo_sv_owner_ends_owed(void) {
  return zivo_sv_kept_any(zivo_sv_kept_ends) || zivo_sv_kept_any(zivo_sv_kept);
}

void zivo_sv_owner_retry_ends(void) {
  zivo_sv_kept_retry(zivo_sv_kept);
  zivo_sv_kept_retry(zivo_sv_kept_ends);
}

void zivo_sv_asks_put(tZIVO_SV_ASKS *p) {
  if (p->owed < ZIVO_SV_ASKS_MAX)
    p->owed++;
}

UINT8 zivo_sv_asks_give(tZIVO_SV_ASKS *p) {
  UINT8 n = (UINT8)(p->owed - p->given);
  p->given = p->owed;
  return n;
}

BOOLEAN zivo_sv_asks_answer(tZIVO_SV_ASKS *p) {
  if (p->owed == 0)
    return FALSE;
  p->owed--;
  if (p->given == 0)
    return TRUE;
  p->given--;
  return FALSE;
}

static BOOLEAN zivo_sv_auto_post(void *p_ctx) {
  return zivo_sv_auto_flush((tZIVO_SV_AUTO_ANSWERS *)p_ctx);
}

BOOLEAN zivo_sv_auto_flush(tZIVO_SV_AUTO_ANSWERS *p) {
  /* Cleared when the session ended: nothing of it is answered any more. */
  while (p->refused > 0 && p->p_rsp != NULL) {
    if (!p->p_rsp(p->refuse_oper, p->refuse_access, ""))
      return FALSE;
    p->refused--;
  }
  if (p->last && p->p_rsp != NULL) {
    if (!p->p_rsp(p->oper, p->access, p->name))
      return FALSE;
    p->last = FALSE;
  }
  return TRUE;
}

void zivo_sv_auto_answer(tZIVO_SV_AUTO_ANSWERS *p, UINT8 refused, UINT8 refuse_oper,
                         UINT8 refuse_access, UINT8 oper, UINT8 access, const char *p_name) {
  if (p->last) {
    /* The request it answered has ended (the next one is asked): it goes refused. */
    p->last = FALSE;
    if (p->refused < ZIVO_SV_ASKS_MAX)
      p->refused++;
    p->refuse_oper = p->oper;
  }
  if (refused > 0) {
    p->refused =
        (UINT8)(p->refused + refused < ZIVO_SV_ASKS_MAX ? p->refused + refused : ZIVO_SV_ASKS_MAX);
    p->refuse_oper = refuse_oper;
  }
  p->refuse_access = refuse_access;
  p->last = TRUE;
  p->oper = oper;
  p->access = access;
  strncpy(p->name, p_name != NULL ? p_name : "", sizeof(p->name) - 1);
  p->name[sizeof(p->name) - 1] = 0;
  zivo_sv_post_or_keep(zivo_sv_auto_post, p);
}

void zivo_sv_auto_clear(tZIVO_SV_AUTO_ANSWERS *p, tZIVO_SV_ACCESS_RSP *p_rsp) {
  zivo_sv_post_drop(zivo_sv_auto_post, p);
  memset(p, 0, sizeof(*p));
  p->p_rsp = p_rsp;
}
