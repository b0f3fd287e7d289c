/* The adverts of an unprovisioned node: the Unprovisioned Device beacon, the URI advert and the
 * provisioning service advert. They run between mesh_discovery_start and mesh_discovery_stop
 * while no GATT connection is reported. Each is submitted to the advertising scheduler as an
 * endless advert. */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"

/* Repetition intervals, 0.625 ms units. */
UINT16 tavra_bt_mesh_core_unprovisioned_beacon_interval = 8000;
UINT16 tavra_bt_mesh_core_provisioning_url_adv_interval = 8000;
// In seconds, 8000 units are 5 s and 800 units are 0.5 s, so the service advert repeats ten times
// as often as the other two.
UINT16 tavra_bt_mesh_core_provisioning_srv_adv_interval = 800;

#define MESH_AD_TYPE_URI 0x24
#define MESH_BEACON_TYPE_UNPROVISIONED 0x00

mesh_core_disc_ctx_t mesh_core_disc_ctx;
#define Ctx mesh_core_disc_ctx

// An id of 0 means the advert isn't running. Each id is zeroed once stopped, so a second call
// stops nothing twice.
static void mesh_discovery_stop_adverts(void) {
  UINT32 *ids[3] = {&Ctx.beacon_instance, &Ctx.adv_uri_instance, &Ctx.adv_svc_instance};
  for (UINT32 *p : ids) {
    if (*p != 0)
      mesh_stop_adv(*p);
    *p = 0;
  }
}

// The parameters go in just before mesh_start_adv, which takes no interval of its own. The id
// returned must be kept, as it is the handle for stopping an endless advert.
static UINT32 mesh_discovery_submit(const UINT8 *data, UINT8 len, UINT8 mode, BOOLEAN scan_rsp,
                                    UINT16 interval) {
  mesh_set_adv_params(0, MESH_ADV_REPEAT_ENDLESS, interval, 0, 0, 0);
  return mesh_start_adv(data, len, mode, scan_rsp, NULL, NULL);
}

// Overwrites the ids in Ctx without stopping anything, so callers first stop running adverts.
static void mesh_discovery_start_adverts(void) {
  if (Ctx.conn_id != 0 || Ctx.state != 1 || mesh_core_config == NULL)
    return;
  const UINT16 features = mesh_core_config->features;
  const UINT16 oob = mesh_core_config->oob;
  // A length beyond the uri buffer counts as no URI, which keeps the copy below inside that
  // buffer.
  const UINT8 uri_len = foundation_static_config.uri_len <= sizeof(foundation_static_config.uri)
                            ? foundation_static_config.uri_len
                            : 0;
  UINT8 adv[MESH_ADV_DATA_MAX];
  if (!(features & MESH_FEATURE_NO_ADV_BEARER)) {
    // The length octet leaves itself out: type 1, beacon type 1, UUID 16 and OOB 2 make 20, and
    // the URI hash adds 4 for 24.
    UINT8 *p = adv;
    *p++ = uri_len != 0 ? 24 : 20;
    *p++ = MESH_AD_TYPE_MESH_BEACON;
    *p++ = MESH_BEACON_TYPE_UNPROVISIONED;
    memcpy(p, mesh_core_device_uuid, 16);
    p += 16;
    *p++ = (UINT8)(oob >> 8);
    *p++ = (UINT8)oob;
    if (uri_len != 0) {
      memcpy(p, foundation_static_config.uri_hash, 4);
      p += 4;
    }
    Ctx.beacon_instance = mesh_discovery_submit(adv, (UINT8)(p - adv), BTM_BLE_ADVERT_NONCONN_HIGH,
                                                FALSE,
                                                tavra_bt_mesh_core_unprovisioned_beacon_interval);
  }
  if (uri_len != 0) {
    // The length covers the type octet too: a URI of 10 octets gives 11 here and 12 octets
    // submitted.
    adv[0] = (UINT8)(uri_len + 1);
    adv[1] = MESH_AD_TYPE_URI;
    memcpy(adv + 2, foundation_static_config.uri, uri_len);
    Ctx.adv_uri_instance =
        mesh_discovery_submit(adv, (UINT8)(uri_len + 2), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE,
                              tavra_bt_mesh_core_provisioning_url_adv_interval);
  }
  if (features & MESH_FEATURE_PB_GATT) {
    UINT8 *p = adv;
    // With the 16 UUID octets and 2 OOB octets after these 11, the data is 29 octets, within the
    // 31 of a legacy advert.
    const UINT8 head[] = {0x02, 0x01, 0x06, 0x03, 0x03, 0x27, 0x18, 0x15, 0x16, 0x27, 0x18};
    memcpy(p, head, sizeof(head));
    p += sizeof(head);
    memcpy(p, mesh_core_device_uuid, 16);
    p += 16;
    *p++ = (UINT8)(oob >> 8);
    *p++ = (UINT8)oob;
    Ctx.adv_svc_instance =
        mesh_discovery_submit(adv, (UINT8)(p - adv), BTM_BLE_ADVERT_UNDIRECTED_HIGH, TRUE,
                              tavra_bt_mesh_core_provisioning_srv_adv_interval);
  }
}

// On a restart the old adverts must stop before the memset, which would lose their ids and leave
// them running.
void mesh_discovery_start(void) {
  if (Ctx.state == 1)
    mesh_discovery_stop_adverts();
  memset(&Ctx, 0, sizeof(Ctx));
  Ctx.state = 1;
  mesh_discovery_start_adverts();
}

// Clearing the state keeps a later report of a closed connection from starting the adverts again.
void mesh_discovery_stop(void) {
  Ctx.state = 0;
  mesh_discovery_stop_adverts();
}

void mesh_discovery_connection_state(UINT32 conn_id) {
  // Stored before the restart below, because mesh_discovery_start_adverts does nothing while it is
  // nonzero.
  Ctx.conn_id = (UINT16)conn_id;
  mesh_discovery_stop_adverts();
  if (conn_id == 0 && Ctx.state == 1)
    mesh_discovery_start_adverts();
}
