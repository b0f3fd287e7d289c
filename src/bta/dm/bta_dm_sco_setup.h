/* What the hands-free profiles share to set up a voice link: the parameter sets of the
 * synchronous connection (CVSD, mSBC with the T1 and the T2 settings) and the choice between
 * the enhanced and the legacy setup commands. */
#ifndef BTA_DM_SCO_SETUP_H
#define BTA_DM_SCO_SETUP_H

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"

/* Coding formats of the parameter sets. */
#define BTA_DM_SCO_CF_CVSD 0x02
#define BTA_DM_SCO_CF_LINEAR 0x04
#define BTA_DM_SCO_CF_MSBC 0x05

/* Voice settings of the legacy setup. */
#define BTA_DM_SCO_VOICE_SETTING_CVSD 0x0060
#define BTA_DM_SCO_VOICE_SETTING_MSBC 0x0063

/* Indexes into bta_dm_sco_esco_params. */
#define BTA_DM_SCO_ESCO_CVSD 0
#define BTA_DM_SCO_ESCO_MSBC_T1 1
#define BTA_DM_SCO_ESCO_MSBC_T2 2

extern const tBTM_ENH_ESCO_PARAMS bta_dm_sco_esco_params[3];

/* TRUE when the controller lists Enhanced Setup Synchronous Connection and its maker is not
 * one of the `num` makers listed (a failed version read counts as maker 0). */
BOOLEAN bta_dm_sco_use_enh_setup(const UINT16 *p_excluded_mfr, UINT8 num);

#endif /* BTA_DM_SCO_SETUP_H */
