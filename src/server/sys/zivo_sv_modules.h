/* Entry points of the server modules that the server task calls: init, request handler,
 * client-disconnected and the handlers of forwarded events. */
#ifndef ZIVO_SV_MODULES_H
#define ZIVO_SV_MODULES_H

#include "server/sys/zivo_task.h"

/* dm */
void zivo_sv_dm_init(void);
/* The handler returns nothing, so the calling task learns of no refusal or failure from it.
   `client_num` names a slot, not a connection: zivo_sv_owner_is therefore also compares the slot's
   present connection id with the one stored when the module was taken, so that a new client in a
   reused slot does not pass for the old owner. */
void zivo_sv_dm_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
/* Carries the slot number alone, and zivo_sv_owner_depart matches on the slot without the
   connection id. For a module with an owner record, this call must come before the slot's next
   client can take the module; later, it would end that client's session. */
void zivo_sv_dm_client_disconnected(tZIVO_CLIENT_NB client_num);
/* `p_data` is untyped: the event code has to tell the handler which structure to read, and the
   compiler cannot catch a sender and a handler that disagree about it. */
void zivo_sv_bta_dm_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_dm_3ds_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_dm_ble_phy_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* The four dm event handlers share one signature, so forwarding an event to the wrong one compiles
   without a warning. */
void zivo_sv_dm_ble_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* disc */
void zivo_sv_disc_init(void);
void zivo_sv_disc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                       UINT16 length);
void zivo_sv_disc_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_disc_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* sec */
void zivo_sv_sec_init(void);
void zivo_sv_sec_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_sec_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_sec_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* Takes a typed message and no length, unlike zivo_sv_bta_sec_evt_hdlr, so one function pointer
   type cannot serve both. */
void zivo_sv_sec_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);

/* tm */
void zivo_sv_tm_init(void);
/* Request handlers end in either _hdlr or _client_hdlr. The parameters are the same, so a search
   for them has to cover both spellings. */
void zivo_sv_tm_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length);
void zivo_sv_tm_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_tm_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* hh */
void zivo_sv_hh_init(void);
void zivo_sv_hh_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
void zivo_sv_hh_client_disconnected(tZIVO_CLIENT_NB client_num);
/* What hh may keep for a later try is counted in ZIVO_SV_HH_KEPT_POSTS, which is part of the
   kept-post table's size. Two kinds of post over three records need 6 entries. A new kind needs
   the count raised, since a post that finds the table full is traced and then lost. */
void zivo_sv_bta_hh_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_hh_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
/* The HID host service has an owner: the HID channels are (being) registered for it. */
BOOLEAN zivo_sv_hh_is_taken(void);

/* hd */
void zivo_sv_hd_init(void);
void zivo_sv_hd_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_hd_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
void zivo_sv_bta_hd_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* The HID device service has an owner: the HID channels are (being) registered for it. */
BOOLEAN zivo_sv_hd_is_taken(void);

/* hs */
void zivo_sv_hs_init(void);
void zivo_sv_hs_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length);
/* A kept post is tried again with the same context pointer. If that context can name another link
   by then, the post function must be able to tell, or zivo_sv_post_drop must remove the post
   first. */
void zivo_sv_hs_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_hs_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* Hands-free unit: the server task's timer 2 closes a cancelled open that succeeded. */
void zivo_sv_hs_cancel_timeout(void);

/* mce */
void zivo_sv_mce_init(void);
void zivo_sv_mce_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_mce_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_mce_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_mce_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_mce_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg);

/* pbs */
void zivo_sv_pbs_init(void);
void zivo_sv_pbs_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_pbs_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_pbs_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_pbs_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);

/* pbc */
void zivo_sv_pbc_init(void);
void zivo_sv_pbc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
/* With an owner record, zivo_sv_owner_depart comes first and zivo_sv_owner_post_end follows only
   if it returned TRUE, both with the same `end_reported`. No enable may be accepted between the
   two: when the disable finds no buffer, the second call marks the module taken and releasing and
   clears whatever owner is recorded. */
void zivo_sv_pbc_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_pbc_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_pbc_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
/* The 500 ms timer of a cancelled open expired. */
void zivo_sv_pbc_cancel_timeout(void);

/* sc */
void zivo_sv_sc_init(void);
void zivo_sv_sc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
void zivo_sv_sc_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_sc_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* sac */
void zivo_sv_sac_init(void);
void zivo_sv_sac_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_sac_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_sac_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* fts */
void zivo_sv_fts_init(void);
/* For a module that counts access requests with tZIVO_SV_ASKS: with 2 owed and 0 given,
   zivo_sv_asks_give returns 2, and the owner's next two answers bring the counts to 1 and 1, then
   0 and 0, both dropped. An answer to a request put after those two is passed on. */
void zivo_sv_fts_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_fts_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_fts_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* ftc */
void zivo_sv_ftc_init(void);
void zivo_sv_ftc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_ftc_client_disconnected(tZIVO_CLIENT_NB client_num);
/* An enable confirmation is not always the present owner's. If an owner leaves while enabling and
   its end is not reported, `stale_enables` becomes 1; after the next client's take, the first
   confirmation lowers it to 0 and reaches nobody, and the second one makes the session held. */
void zivo_sv_bta_ftc_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* ops */
void zivo_sv_ops_init(void);
void zivo_sv_ops_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                             UINT16 length);
void zivo_sv_ops_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_ops_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* opc */
void zivo_sv_opc_init(void);
void zivo_sv_opc_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                             UINT16 length);
void zivo_sv_opc_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_opc_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* dg */
void zivo_sv_dg_init(void);
void zivo_sv_dg_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length);
void zivo_sv_dg_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_dg_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_dg_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_dg_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg);

/* pan */
void zivo_sv_pan_init(void);
void zivo_sv_pan_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                             UINT16 length);
void zivo_sv_pan_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_pan_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_pan_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_pan_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg);

/* av */
void zivo_sv_av_init(void);
void zivo_sv_av_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
void zivo_sv_av_client_disconnected(tZIVO_CLIENT_NB client_num);
/* Here "av" comes before "bta" in the name, the reverse of zivo_sv_bta_avk_evt_hdlr, so a search
   for the usual prefix misses it. */
void zivo_sv_av_bta_av_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* Told the number of active (not suspended) links. */
void zivo_sv_av_busy_level(UINT8 level);

/* avk */
void zivo_sv_avk_init(void);
void zivo_sv_avk_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_avk_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_avk_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_avk_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);

/* ag */
void zivo_sv_ag_init(void);
void zivo_sv_ag_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length);
void zivo_sv_ag_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_ag_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* hl */
void zivo_sv_hl_init(void);
void zivo_sv_hl_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length);
void zivo_sv_hl_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_hl_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_hl_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_hl_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg);

/* nsa */
void zivo_sv_nsa_init(void);
void zivo_sv_nsa_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
/* nsa, like mesh, declares no handler for forwarded events: past init, it is entered through
   requests and disconnections. */
void zivo_sv_nsa_client_disconnected(tZIVO_CLIENT_NB client_num);

/* ble */
void zivo_sv_ble_init(void);
void zivo_sv_ble_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length);
void zivo_sv_ble_client_disconnected(tZIVO_CLIENT_NB client_num);
void zivo_sv_bta_ble_cl_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
/* Has the same signature as zivo_sv_bta_ble_cl_evt_hdlr, so the caller must choose by the event's
   source; the compiler will not notice a swap. */
void zivo_sv_bta_ble_se_evt_hdlr(UINT16 event, void *p_data, UINT16 length);

/* mesh */
void zivo_sv_mesh_init(void);
void zivo_sv_mesh_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                       UINT16 length);
void zivo_sv_mesh_client_disconnected(tZIVO_CLIENT_NB client_num);

/* fm */
void zivo_sv_fm_init(void);
void zivo_sv_fm_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length);
void zivo_sv_bta_fm_evt_hdlr(UINT16 event, void *p_data, UINT16 length);
void zivo_sv_fm_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
void zivo_sv_fm_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg);
/* If the owner had already asked to disable, zivo_sv_owner_depart only forgets the client and
   returns FALSE, so that a second disable is not posted for the same session. */
void zivo_sv_fm_client_disconnected(tZIVO_CLIENT_NB client_num);

/* Device management: start of the Bluetooth service and its start time-out. */
tZIVO_STATUS zivo_sv_dm_start_bt(void);
/* The time-out is not an argument of zivo_sv_dm_start_bt, so a value meant for a given start has
   to be set before that call. */
void zivo_sv_dm_set_start_timeout(UINT32 start_timeout);

/* Discovery: the server task's timer 0 ends a running discovery. */
typedef UINT8 tZIVO_DISC_STOP_REASON;
/* The reason is a plain UINT8, not an enum: values other than 0 and 1 compile, and a switch that
   misses one draws no warning. */
#define ZIVO_DISC_STOP_NORMAL 0
#define ZIVO_DISC_STOP_TIMEOUT 1
void zivo_sv_disc_status_stop(tZIVO_DISC_STOP_REASON reason);

/* The application layer's vendor extensions. */
void BTA_QlmrInit(void);

#endif /* ZIVO_SV_MODULES_H */
