/* The answers the server modules make themselves to a peer's AVRCP metadata commands, kept
 * while no buffer builds or carries them. */
#ifndef ZIVO_SV_RC_RSP_H
#define ZIVO_SV_RC_RSP_H

#include "bta/sys/bta_sys.h"
#include "stack/avrc/avrc_api.h"

/* The answers the audio source and sink server modules make themselves to a peer's metadata
 * commands (NOT IMPLEMENTED, rejections, the capabilities): built and posted toward the peer by
 * `p_post` (the service that owns the handle). One that no buffer built or carried is kept by
 * its label in the record of its link and posted again by the server task (zivo_sv_post_or_keep,
 * context the record) once a buffer is free, so that the peer's command is answered and its
 * label let go. It goes with its link and its transaction: the record forgets it when the link
 * closes or the peer gives the label a new command, and a later answer with the label takes its
 * place. The records are written by the stack task and the server task: under the process-wide
 * lock, never across a post. */
typedef tBTA_STATUS(tZIVO_SV_RC_RSP_POST)(UINT8 rc_handle, UINT8 label, UINT8 code, BT_HDR *p_pkt);
#define ZIVO_SV_RC_LABELS 16
typedef struct {
  UINT16 owed;                  /* labels with an answer kept */
  UINT8 seq[ZIVO_SV_RC_LABELS]; /* moved on at each keep and forget of the label */
  UINT8 rc_handle[ZIVO_SV_RC_LABELS];
  UINT8 code[ZIVO_SV_RC_LABELS];
  tZIVO_SV_RC_RSP_POST *p_post[ZIVO_SV_RC_LABELS];
  tAVRC_RESPONSE rsp[ZIVO_SV_RC_LABELS]; /* a record that points at nothing */
} tZIVO_SV_RC_OWED;
/* What became of an answer. */
#define ZIVO_SV_RC_RSP_SENT 0
#define ZIVO_SV_RC_RSP_NO_BUFFER 1 /* kept, when a record was given */
#define ZIVO_SV_RC_RSP_NOT_BUILT 2 /* the record could not be built: dropped */
/* Builds `p_rsp` and posts it. `p_owed` names the link's record (or none): an answer sent or
 * dropped there takes the place of one kept with its label; one that no buffer built or carried
 * is kept there when `keep` (the module's own answer, whose record points at nothing; a
 * client's answer is refused to the client instead, who may give it again). */
UINT8 zivo_sv_rc_rsp_send(tZIVO_SV_RC_OWED *p_owed, BOOLEAN keep, tZIVO_SV_RC_RSP_POST *p_post,
                          UINT8 rc_handle, UINT8 label, UINT8 code, const tAVRC_RESPONSE *p_rsp);
/* Forgets the answers kept for `rc_handle` through `p_post` (NULL: either service) with `label`
 * (ZIVO_SV_RC_ALL_LABELS: all). */
#define ZIVO_SV_RC_ALL_LABELS 0xFF
void zivo_sv_rc_rsp_forget(tZIVO_SV_RC_OWED *p_owed, UINT8 rc_handle, tZIVO_SV_RC_RSP_POST *p_post,
                           UINT8 label);

#endif /* ZIVO_SV_RC_RSP_H */
