/* Audio registration: the audio source and the audio sink share the one registration that
 * AVDTP and AVCTP each accept, and the AVRCP service records. The first module to register
 * registers the protocol, later ones are counted, and the last one to leave deregisters. */
#ifndef BTA_AR_API_H
#define BTA_AR_API_H

#include "stack/avdt/avdt_api.h"

void bta_ar_init(void);
void bta_rt_init(void);

void bta_ar_reg_avdt(tAVDT_REG *p_reg, tAVDT_CTRL_CBACK *p_cback, UINT8 sys_id);
void bta_ar_dereg_avdt(UINT8 sys_id);
void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
/* Tells the other module that `sys_id` has an AVDTP stream with the peer (event 22). */
void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr);
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id);
void bta_ar_dereg_avct(UINT8 sys_id);
void bta_ar_reg_avrc(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                     UINT16 categories, UINT16 psm, UINT8 sys_id);
void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id);

/* The event that raises an audio module's callback when the other one has a stream with the
 * same peer. */
#define BTA_AR_AVDT_CONN_EVT 22

#endif /* BTA_AR_API_H */
