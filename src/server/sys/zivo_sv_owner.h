/* Owner hand-over of a server module: who owns the module, and which of the lower layer's late
 * answers belong to the owner's session. Every module that serves one client at a time keeps one
 * of these and asks it, not its own flags, who gets a late reply or event.
 *
 * A session runs from the enable that takes the module to the lower layer's report that it has
 * ended. Its states:
 *  - free: nobody holds the module; an enable takes it.
 *  - enabling: taken, but the lower layer has not yet confirmed the owner's enable. Since the
 *    lower layer serves its requests in order, whatever it reports before that confirmation is
 *    a previous session's: it is dropped, and it changes nothing of this session.
 *  - held: the owner's session.
 *  - releasing: the session is ending (its owner asked to disable, or left) and the lower layer
 *    reports the end. Until then no enable takes the module; what the lower layer reports
 *    meanwhile goes to the owner that asked, or to nobody once it has left.
 * A module whose lower layer reports no end of a disable lets a departed owner's session end at
 * once: a new owner's session then starts with its enable's confirmation, and a confirmation
 * still owed to the departed session (its owner left while enabling) is counted and skipped.
 * Server task only. */
#ifndef ZIVO_SV_OWNER_H
#define ZIVO_SV_OWNER_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"
#include "server/sys/zivo_status.h"

/* Posts the module's disable to the lower layer (the service's own disable, as a rule):
 * BTA_SUCCESS when it was posted. */
typedef tBTA_STATUS(tZIVO_SV_OWNER_POST)(void);

typedef struct {
  tZIVO_CLIENT_NB client_num;      /* the owner's slot; ZIVO_CLIENT_NONE when it has left */
  tZIVO_CONN_ID conn_id;           /* its connection as it was when it took the module */
  BOOLEAN taken;                   /* a session runs (enabling, held or releasing) */
  BOOLEAN enabling;                /* the session's enable confirmation is still to come */
  BOOLEAN releasing;               /* the session's end is still to come */
  UINT8 stale_enables;             /* confirmations owed to departed sessions, skipped */
  tZIVO_SV_OWNER_POST *p_end_owed; /* a departed session's disable that found no buffer */
  BOOLEAN end_owed_reported;       /* the lower layer reports that disable's end */
} tZIVO_SV_OWNER;

void zivo_sv_owner_init(tZIVO_SV_OWNER *p);
/* Takes a free module for the client: TRUE, the session starts (enabling when `confirmed` says
 * the lower layer confirms the enable with an event, else held). FALSE, nothing changed, when a
 * session runs or ends: the caller refuses the enable (203, or the module's own status). */
BOOLEAN zivo_sv_owner_take(tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client, BOOLEAN confirmed);
/* The client is the owner: its slot, and the connection the request came on. */
BOOLEAN zivo_sv_owner_is(const tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client);
/* A session runs or ends: the module is not free. */
BOOLEAN zivo_sv_owner_taken(const tZIVO_SV_OWNER *p);
/* What the lower layer reports belongs to the module's session (held, or releasing): FALSE
 * while free, while the enable confirmation is awaited, and while a departed session whose end
 * is not reported waits for its disable to be posted (that session has ended). */
BOOLEAN zivo_sv_owner_in_session(const tZIVO_SV_OWNER *p);
/* The session is ending: the lower layer's report of its end is awaited. */
BOOLEAN zivo_sv_owner_releasing(const tZIVO_SV_OWNER *p);
/* Where the session's late replies and events go: the owner's connection, or none when it has
 * left or when what comes is not the session's. */
tZIVO_CONN_ID zivo_sv_owner_conn(const tZIVO_SV_OWNER *p);
/* The lower layer confirmed an enable: TRUE when it is this session's, which is then held;
 * `*p_conn` is where the answer goes (none when its owner left). FALSE for a confirmation owed
 * to a departed session, which reaches nobody. */
BOOLEAN zivo_sv_owner_enabled(tZIVO_SV_OWNER *p, tZIVO_CONN_ID *p_conn);
/* zivo_sv_owner_enabled for a module whose enable is answered by the confirmation: when it is
 * the session's, the owner (if still there) gets the reply to `enable_id` with `status`. */
BOOLEAN zivo_sv_owner_confirm(tZIVO_SV_OWNER *p, tZIVO_MSG_ID enable_id, tZIVO_STATUS status);
/* The owner asked to disable: releasing until zivo_sv_owner_ended. When `hears_end` is FALSE
 * the owner's disable was answered in full already: it is no longer the owner, and what the
 * lower layer reports until the end reaches nobody. */
void zivo_sv_owner_release(tZIVO_SV_OWNER *p, BOOLEAN hears_end);
/* The lower layer refused the owner's disable and the module stays on: the session is held
 * again, by the owner still there. */
void zivo_sv_owner_hold(tZIVO_SV_OWNER *p);
/* A client left. TRUE when it owned the module and the session still ran: the caller ends the
 * session's work below (its disable), whose end the lower layer reports when `end_reported`
 * (the module is releasing until zivo_sv_owner_ended), else the module is free at once. FALSE
 * when it was not the owner, or when the session was releasing already. */
BOOLEAN zivo_sv_owner_depart(tZIVO_SV_OWNER *p, tZIVO_CLIENT_NB client, BOOLEAN end_reported);
/* After zivo_sv_owner_depart returned TRUE: posts the disable that ends the departed session
 * below (`end_reported` as given to zivo_sv_owner_depart). A disable that finds no buffer is not
 * lost: the server task tries it again (zivo_sv_owner_retry_ends) until it is posted, and until
 * then the module is releasing, so that no enable takes it and reaches the lower layer ahead of
 * the disable. When the lower layer reports no end, the module is free once it is posted. */
void zivo_sv_owner_post_end(tZIVO_SV_OWNER *p, tZIVO_SV_OWNER_POST *p_post, BOOLEAN end_reported);
/* Some kept post (a departed session's disable, or one of zivo_sv_post_or_keep) still waits
 * for a buffer. */
BOOLEAN zivo_sv_owner_ends_owed(void);
/* Server task: tries again every kept post. */
void zivo_sv_owner_retry_ends(void);
/* How often the server task tries them, in ticks. */
#define ZIVO_SV_OWNER_RETRY_TICKS 10

/* A post a module makes on its own, from an event or a timer, that nobody waits to be answered
 * (a pending disable, the close of a cancelled open): `p_post` posts it while it is still wanted
 * and returns TRUE when nothing is left to post (posted, or no longer wanted because the state
 * it was for has gone), FALSE when it found no buffer. */
typedef BOOLEAN(tZIVO_SV_KEPT_POST)(void *p_ctx);
/* Tries the post now; one that finds no buffer is kept and the server task tries it again with
 * the same context (zivo_sv_owner_retry_ends) until it returns TRUE, so that the module or link
 * it was to end does not stay half done. A post is kept once per (`p_post`, `p_ctx`). */
void zivo_sv_post_or_keep(tZIVO_SV_KEPT_POST *p_post, void *p_ctx);
/* Forgets a kept post (`p_post`, `p_ctx`) that is no longer wanted, for a module that learns so
 * before the post function could tell (its context may name the next link by the next try). */
void zivo_sv_post_drop(tZIVO_SV_KEPT_POST *p_post, void *p_ctx);
/* How many such posts the table holds: each (post, context) once. Every module that keeps posts
 * counts in its header what it may keep at once (one per kind of post and record, or handle of
 * the service below, it is kept for); the table is sized to their sum (zivo_sv_owner.cc), since a
 * post that finds no room is lost. */
UINT16 zivo_sv_kept_max(void);

/* The lower layer reported the session's end (or the session failed to start): the module is
 * free. The connection to tell: the owner's, or none when it has left. */
tZIVO_CONN_ID zivo_sv_owner_ended(tZIVO_SV_OWNER *p);

/* The access requests a module put to its owner, whose answers it passes on to the server
 * below. The owner answers every request it was asked, in order, also one that has ended. When
 * the module answers a request itself while the owner still owes answers to earlier ones, it
 * gives those first, refused (the server takes answers in the order it asked), and the owner's
 * own answers to them, when they come, are dropped: passed on, such an answer would be taken as
 * the answer to a later request. */
typedef struct {
  UINT8 owed;  /* requests put to the owner and not yet answered by it */
  UINT8 given; /* the first of those, answered for it already */
} tZIVO_SV_ASKS;
#define ZIVO_SV_ASKS_MAX 255
/* A request was put to the owner. */
void zivo_sv_asks_put(tZIVO_SV_ASKS *p);
/* The module answers a request itself: the number of answers the owner owes that it must give
 * first (refused); they are then counted as given. */
UINT8 zivo_sv_asks_give(tZIVO_SV_ASKS *p);
/* An answer of the owner: TRUE when it goes to the server (it answers a request not yet
 * answered for it); FALSE when nothing is owed or it was given for it already (dropped). */
BOOLEAN zivo_sv_asks_answer(tZIVO_SV_ASKS *p);

/* The answers a module gives its server itself (the automatic answers of an auto-accept mask,
 * and the refusals it gives for the owner before one) that found no buffer: kept, in the order
 * the server asked, and posted by the server task once a buffer is free. Lost, the server would
 * wait for them for the rest of the session, and every later request with them. An answer still
 * kept when the next request comes answers a request that has ended: it is then given refused.
 * The owner's own answers wait behind them (zivo_sv_auto_flush). */
typedef BOOLEAN(tZIVO_SV_ACCESS_RSP)(UINT8 oper, UINT8 access, const char *p_name);
#define ZIVO_SV_AUTO_NAME_LEN 256
typedef struct {
  UINT8 refused; /* refusals to post first, for `refuse_oper` */
  UINT8 refuse_oper;
  UINT8 refuse_access;
  BOOLEAN last; /* the answer to the latest request is still to post */
  UINT8 oper;
  UINT8 access;
  char name[ZIVO_SV_AUTO_NAME_LEN];
  tZIVO_SV_ACCESS_RSP *p_rsp; /* the module's answer to its server: TRUE when posted */
} tZIVO_SV_AUTO_ANSWERS;
/* The module answers a request itself: `refused` refusals (the owner's owed answers, given for
 * it, see zivo_sv_asks_give) and then the answer; posted now or kept. */
void zivo_sv_auto_answer(tZIVO_SV_AUTO_ANSWERS *p, UINT8 refused, UINT8 refuse_oper,
                         UINT8 refuse_access, UINT8 oper, UINT8 access, const char *p_name);
/* Posts what is kept: TRUE when nothing is left (an answer of the owner may then go). */
BOOLEAN zivo_sv_auto_flush(tZIVO_SV_AUTO_ANSWERS *p);
/* The session ended (or a new one starts): what is kept answers nobody and is forgotten. */
void zivo_sv_auto_clear(tZIVO_SV_AUTO_ANSWERS *p, tZIVO_SV_ACCESS_RSP *p_rsp);

#endif /* ZIVO_SV_OWNER_H */
