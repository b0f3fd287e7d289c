/* What the audio source and the audio sink make of AVDTP's events while the stack keeps their
 * reports for want of a buffer (bta_sys_kept.h): a peer's request they answer (a configuration,
 * a reconfiguration, a content-protection request) waits, kept, for its stream to hear of it;
 * an event that ends what it was for forgets it, so that a request of a peer whose stream closed
 * or whose signalling channel ended (or came anew) is neither handed on nor answered. */
#ifndef BTA_AR_IND_H
#define BTA_AR_IND_H

#include "bta/sys/bta_sys_kept.h"
#include "include/bt_types.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btu/btu.h"

/* AVDTP's event is a peer's request the service answers. */
static inline BOOLEAN bta_ar_ind_is_request(UINT8 event) {
  return event == AVDT_CONFIG_IND_EVT || event == AVDT_RECONFIG_IND_EVT ||
         event == AVDT_SECURITY_IND_EVT;
}

/* AVDTP's event ends what a request kept on its stream was for (the stream closed or aborted,
 * the signalling channel went or came anew), or is the peer's next request: the kept one is
 * forgotten. Other events (media write confirmations, a delay report) leave it. */
static inline BOOLEAN bta_ar_ind_ends(UINT8 event) {
  return event == AVDT_CLOSE_IND_EVT || event == AVDT_CLOSE_CFM_EVT ||
         event == AVDT_CONNECT_IND_EVT || event == AVDT_DISCONNECT_IND_EVT ||
         bta_ar_ind_is_request(event);
}

/* The kind of a stream's report in its module's kept list: the signalling channel's coming and
 * end are a link's opening and end, every other report a mark (btu.h). */
static inline UINT8 bta_ar_ind_kind(UINT8 event) {
  if (event == AVDT_CONNECT_IND_EVT)
    return BTU_PEND_OPEN;
  if (event == AVDT_DISCONNECT_IND_EVT)
    return BTU_PEND_END;
  return BTU_PEND_MARK;
}

/* The key of a peer's signalling changes in its module's kept list; a stream's or a
 * connection's reports are keyed 0x0100 | its index. */
static inline UINT16 bta_ar_kept_key_peer(const UINT8 *addr) {
  return (UINT16)(0x8000u | ((addr[4] & 0x7F) << 8) | addr[5]);
}
#define BTA_AR_KEPT_KEY_STREAM(idx) ((UINT16)(0x0100u | (UINT8)(idx)))
/* A stream's report that its module acted on as it was reported (a peer's configuration that
 * took the source's stream, or the sink connection's end point, at once) is kept as an opening
 * of this key of the stream's or connection's: no end of it ever follows, so a full list gives
 * other reports up before it and never it, and what the module did is always followed by the
 * report it did it for. The source makes one only while its list keeps nothing else, so it keeps
 * at most one; the sink makes one whatever its list keeps, but at most one per peer (each
 * request of a peer forgets the peer's earlier ones, bta_ar_ind_ends), so no more than it has
 * connections. */
#define BTA_AR_KEPT_KEY_ACTED(idx) ((UINT16)(0x0200u | (UINT8)(idx)))

/* A kept report of the audio source or sink: a stream's report carries up to 400 bytes of
 * security data behind its record. */
#define BTA_AR_KEPT_MSG_MAX BTA_SYS_KEPT_MSG_MAX
typedef tBTA_SYS_KEPT_REC<BTA_AR_KEPT_MSG_MAX> tBTA_AR_KEPT_REC;
/* The module's list over its records, keyed by the code's upper half (the stream or peer). */
#define BTA_AR_KEPT_INIT(recs) BTA_SYS_KEPT_INIT(recs, 0xFFFF0000u, NULL, NULL)

/* Posts a message the stack reports to the module (`len` bytes at p_msg), or keeps it in the
 * module's list in order behind those kept; `key` names the stream or the peer it is about. */
static inline void bta_ar_post_evt(tBTA_SYS_KEPT *p_kept, const BT_HDR *p_msg, UINT16 len,
                                   UINT16 key, UINT8 kind) {
  bta_sys_post_or_keep(p_kept, p_msg, len, ((UINT32)key << 16) | p_msg->event, kind);
}

/* Forgets all the module kept (its enable starts afresh). */
static inline void bta_ar_kept_clear(tBTA_SYS_KEPT *p_kept) {
  bta_sys_kept_clear(p_kept);
}

#endif /* BTA_AR_IND_H */
