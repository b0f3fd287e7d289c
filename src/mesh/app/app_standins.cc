/* Stand-ins for the application library's start and stop and the provision-client
 * application's entry table, until they are built: the start takes the mesh clock's origin and
 * readies the advertising scheduler, the stop empties it. */
#include "mesh/app/mesh_application.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_util.h"

tavra_bt_mesh_app_func_table_t tavra_bt_mesh_app_func_table;

void mesh_application_init(void) {
  mesh_core_tick_count_init();
  mesh_util_init();
}

void mesh_application_deinit(void) {
  mesh_utils_reset();
}
