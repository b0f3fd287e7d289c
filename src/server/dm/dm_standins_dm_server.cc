/* Stand-ins for the server 3D control until it lands: the 3D steps of a configuration complete
 * at once with success, and no 3D configuration is reported. */
#include "server/dm/zivo_sv_dm.h"

#include <string.h>

void zivo_sv_dm_3dtv_init(void) {}

tZIVO_STATUS zivo_sv_dm_3dtv_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *) {
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_3D_SETUP | ZIVO_SV_DM_INT_QLMR_MASK,
                                      ZIVO_SUCCESS);
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_dm_3dtv_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold) {
  memset(bd_addr, 0, BD_ADDR_LEN);
  *path_loss_threshold = 0;
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_dm_3ds_init(void) {
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_dm_3ds_set_qlmr_mask_config(tZIVO_DM_SET_CONFIG *, tZIVO_CLIENT_NB) {
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_dm_3ds_get_qlmr_mask_config(BD_ADDR bd_addr, UINT8 *path_loss_threshold,
                                                 tZIVO_DM_3D_TX_DATA *p_3d_tx_data) {
  memset(bd_addr, 0, BD_ADDR_LEN);
  *path_loss_threshold = 0;
  memset(p_3d_tx_data, 0, sizeof(*p_3d_tx_data));
  return ZIVO_SUCCESS;
}

void zivo_sv_dm_3ds_client_disconnected(tZIVO_CLIENT_NB) {}
