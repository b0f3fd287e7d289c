/* A peer's request that AVDTP reported to an audio stream (a configuration, a reconfiguration, a
 * content-protection request) and that no buffer carried to the service's task. AVDTP waits for
 * the service to answer it, and the peer for that answer: the request is kept in the stream's
 * record, with copies of what its pointers name, and reported again from the stack task once a
 * buffer is free (btu_post_or_keep), while the peer's signalling channel it came on is still the
 * stream's. The audio source and the audio sink keep one each per stream. */
#ifndef BTA_AR_IND_H
#define BTA_AR_IND_H

#include <string.h>

#include "include/bt_trace.h"
#include "include/bt_types.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btu/btu.h"

/* The content-protection data a kept request carries at most (what the services pass on). */
#define BTA_AR_IND_SEC_MAX 400

typedef struct {
  BOOLEAN kept;
  UINT8 handle;
  BOOLEAN has_addr;
  BD_ADDR bd_addr;
  UINT8 event;
  UINT16 sig_lcid; /* the signalling channel it came on */
  tAVDT_CTRL ctrl;
  tAVDT_CFG cfg;
  UINT8 sec[BTA_AR_IND_SEC_MAX];
} tBTA_AR_KEPT_IND;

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

/* Keeps the request (in place of one kept before, which its peer has given up by sending this
 * one on the same stream). */
static inline void bta_ar_ind_keep(tBTA_AR_KEPT_IND *p, UINT8 handle, BD_ADDR bd_addr, UINT8 event,
                                   const tAVDT_CTRL *p_data) {
  memset(p, 0, sizeof(*p));
  p->kept = TRUE;
  p->handle = handle;
  p->has_addr = bd_addr != NULL;
  if (bd_addr != NULL)
    bdcpy(p->bd_addr, bd_addr);
  p->event = event;
  p->sig_lcid = AVDT_GetSignalChannel(handle, bd_addr);
  if (p_data == NULL)
    return;
  p->ctrl = *p_data;
  if (event == AVDT_SECURITY_IND_EVT) {
    UINT16 len = p_data->security_ind.p_data != NULL ? p_data->security_ind.len : 0;
    if (len > BTA_AR_IND_SEC_MAX)
      len = BTA_AR_IND_SEC_MAX;
    if (len != 0)
      memcpy(p->sec, p_data->security_ind.p_data, len);
    p->ctrl.security_ind.len = len;
    p->ctrl.security_ind.p_data = len != 0 ? p->sec : NULL;
  } else if (p_data->config_ind.p_cfg != NULL) {
    p->cfg = *p_data->config_ind.p_cfg;
    p->ctrl.config_ind.p_cfg = &p->cfg;
  }
}

/* AVDTP's event has been posted to the stream (`posted`), or found no buffer. The event that
 * ends what a kept request was for forgets it; a request that found no buffer is kept in its
 * place, and the module's kept post (`p_post`, stack task) reports it again. */
static inline void bta_ar_ind_posted(tBTA_AR_KEPT_IND *p, BOOLEAN posted, UINT8 handle,
                                     BD_ADDR bd_addr, UINT8 event, const tAVDT_CTRL *p_data,
                                     tBTU_KEPT_POST *p_post) {
  if (bta_ar_ind_ends(event))
    p->kept = FALSE;
  if (posted || !bta_ar_ind_is_request(event))
    return;
  APPL_TRACE_WARNING("no buffer for the peer's request 0x%x on AVDTP handle %d, kept", event,
                     handle);
  bta_ar_ind_keep(p, handle, bd_addr, event, p_data);
  btu_post_or_keep(p_post, NULL);
}

/* The kept request is still owed an answer: its peer's signalling channel is the stream's. */
static inline BOOLEAN bta_ar_ind_wanted(tBTA_AR_KEPT_IND *p) {
  return p->kept &&
         AVDT_GetSignalChannel(p->handle, p->has_addr ? p->bd_addr : NULL) == p->sig_lcid;
}

#endif /* BTA_AR_IND_H */
