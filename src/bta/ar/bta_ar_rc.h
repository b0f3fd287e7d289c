/* A received AVRCP message on its way to the module that holds the AVRCP handle (the audio
 * source, or the remote-control service of the audio sink side), kept in that module's list
 * (bta_sys_kept.h) in order behind its other stack events while no buffer carries it, so that it
 * neither is lost while the pools are dry nor overtakes the kept opening of its channel. Its
 * vendor or pass-through data follows the record; a browsing message carries its packet. Stack
 * task only. */
#ifndef BTA_AR_RC_H
#define BTA_AR_RC_H

#include "bta/ar/bta_ar_ind.h"
#include "include/bt_types.h"
#include "stack/avrc/avrc_api.h"

typedef struct {
  BT_HDR hdr;
  tAVRC_MSG msg;
  UINT8 handle; /* the AVRCP handle */
  UINT8 label;
  UINT8 opcode;
  /* Kept without its data (too long for the list's record while no buffer carried it whole):
   * the module refuses it (bta_ar_rc_msg_refuse). */
  BOOLEAN cut;
} tBTA_AR_RC_MSG;

/* Posts the message as module event `event` or keeps it in p_kept (records of
 * BTA_AR_KEPT_MSG_MAX bytes) under `key`, as a mark. The browsing packet is the message's from
 * here on (p_msg no longer holds it). A message whose data does not fit the record is posted whole
 * while a buffer is free and nothing is kept ahead of it, else kept cut (its PDU header alone). */
void bta_ar_rc_msg_post(tBTA_SYS_KEPT *p_kept, UINT16 event, UINT16 key, UINT8 handle, UINT8 label,
                        UINT8 opcode, tAVRC_MSG *p_msg);

/* The handler's first step: points the data at the record wherever it lies (posted or handed
 * on in place), and refuses a cut message: a command is answered REJECTED with an internal
 * error (metadata) or NOT IMPLEMENTED (other vendor commands), a response dropped, as it cannot
 * be told whole. TRUE when the message was cut (and is done with). */
BOOLEAN bta_ar_rc_msg_take(tBTA_AR_RC_MSG *p_msg);

/* Sends the answer the module made itself to a metadata command (`p_msg`) with response code
 * `ctype`. When no buffer holds it, the command is refused with an internal error instead (the
 * refusal, short, is kept by AVRCP until a buffer is free), so the peer is answered all the same.
 */
void bta_ar_rc_meta_rsp(const tBTA_AR_RC_MSG *p_msg, UINT8 ctype, tAVRC_RESPONSE *p_rsp);

/* Frees the browsing packet of a kept message the list gives up or forgets (a list's p_drop
 * calls it for its message event). */
void bta_ar_rc_msg_drop(const BT_HDR *p_msg);

#endif /* BTA_AR_RC_H */
