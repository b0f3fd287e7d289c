/* Device manager power management: the action values and the constant tables that map a
 * service's connection reports to link modes. */
#ifndef BTA_DM_PM_INT_H
#define BTA_DM_PM_INT_H

#include "bta/dm/bta_dm_int.h"
#include "bta/qlmr/bta_qlmr_int.h"

/* Power actions; a higher value is a stricter wish and wins. */
typedef UINT8 tBTA_DM_PM_ACTION;
#define BTA_DM_PM_NO_ACTION 0x00
#define BTA_DM_PM_NO_PREF 0x01
#define BTA_DM_PM_SUSPEND 0x04
#define BTA_DM_PM_PARK 0x10
#define BTA_DM_PM_SNIFF 0x20
#define BTA_DM_PM_ACTIVE 0x40
#define BTA_DM_PM_PARK_IDX 6

/* Reasons to choose a mode: after a mode report, a new connection report, a timer ran out. */
#define BTA_DM_PM_RESTART 1
#define BTA_DM_PM_NEW_REQ 2
#define BTA_DM_PM_EXECUTE 3

#define BTA_DM_PM_NUM_EVTS 10
#define BTA_DM_NUM_SSR 4
#define BTA_DM_PM_AV_ID 17
#define BTA_DM_PM_NO_MANUFACTURER 0xFFFF

typedef struct {
  UINT8 id;
  UINT8 app_id;
  UINT8 spec_idx;
} tBTA_DM_PM_CFG;

typedef struct {
  tBTA_DM_PM_ACTION power_mode;
  UINT16 timeout;
} tBTA_DM_PM_ACTN;

typedef struct {
  UINT8 allow_mask;
  UINT8 ssr;
  tBTA_DM_PM_ACTN actn_tbl[BTA_DM_PM_NUM_EVTS][2];
} tBTA_DM_PM_SPEC;

typedef struct {
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
} tBTA_DM_SSR_SPEC;

extern const tBTA_DM_PM_CFG *p_bta_dm_pm_cfg;
extern const tBTA_DM_PM_SPEC *p_bta_dm_pm_spec;
extern const tBTM_PM_PWR_MD *p_bta_dm_pm_md;
extern tBTA_DM_SSR_SPEC *p_bta_dm_ssr_spec;
/* The controller maker whose old controllers (HCI version 2 or lower) may not sniff while
 * SCO runs; BTA_DM_PM_NO_MANUFACTURER for none. */
extern UINT16 bta_dm_pm_sco_manufacturer;

#endif /* BTA_DM_PM_INT_H */
