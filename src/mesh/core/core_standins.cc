/* Stand-ins for the parts of the mesh core not built yet: the discovery adverts. */
#include "mesh/core/mesh_core_api.h"

/* Discovery adverts: none go on air in this system. */
void mesh_discovery_start(void) {}

void mesh_discovery_stop(void) {}

void mesh_discovery_connection_state(BOOLEAN connected) {}
