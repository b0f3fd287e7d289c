/* Stand-ins for the mesh GATT database until it is built: no mesh service is offered, so no
 * proxy connection comes up and nothing is sent on one. */
#include "mesh/app/mesh_application.h"

void mesh_app_gatt_db_init(tavra_bool_t is_authenticated) {}

void mesh_app_proxy_gatt_send_cb(UINT32 conn_id, UINT32 ref_data, const UINT8 *p_data,
                                 UINT32 data_len) {}
