/* Voice link setup shared by the audio gateway and the hands-free unit. */
#include "bta/dm/bta_dm_sco_setup.h"

#include "stack/btm/btm_int.h"

// The initialiser is positional, so its order must match the fields of tBTM_ENH_ESCO_PARAMS;
// paired values serve the two directions.
#define BTA_DM_SCO_ESCO_SET(cf, in_bw, lat, pkts)                                           \
  {                                                                                         \
    8000, 8000, {cf, 0, 0}, {cf, 0, 0}, 60, 60, in_bw, in_bw, {BTA_DM_SCO_CF_LINEAR, 0, 0}, \
        {BTA_DM_SCO_CF_LINEAR, 0, 0}, 16, 16, 2, 2, 0, 0, 1, 1, 0, 0, lat, pkts, 2          \
  }

// Entry order must match the BTA_DM_SCO_ESCO_ indexes.
const tBTM_ENH_ESCO_PARAMS bta_dm_sco_esco_params[3] = {
    BTA_DM_SCO_ESCO_SET(BTA_DM_SCO_CF_CVSD, 16000, 12, 0x03BF),
    BTA_DM_SCO_ESCO_SET(BTA_DM_SCO_CF_MSBC, 32000, 8, 0x03C8),
    BTA_DM_SCO_ESCO_SET(BTA_DM_SCO_CF_MSBC, 32000, 13, 0x0388)};

BOOLEAN bta_dm_sco_use_enh_setup(const UINT16 *p_excluded_mfr, UINT8 num) {
  const UINT8 *cmds = BTM_ReadLocalSupportedCommands();
  // The NULL test comes first, so an unavailable command list counts as unsupported.
  BOOLEAN supported = cmds != NULL && (cmds[29] & 0x08) != 0;
  tBTM_VERSION_INFO vers;
  // vers is read only after success, since a failed call may leave it unset.
  UINT16 mfr = BTM_ReadLocalVersion(&vers) == BTM_SUCCESS ? vers.manufacturer : 0;
  for (UINT8 i = 0; i < num; i++) {
    // A match only clears the result; with num 0 the list is never read.
    if (p_excluded_mfr[i] == mfr)
      supported = FALSE;
  }
  return supported;
}
