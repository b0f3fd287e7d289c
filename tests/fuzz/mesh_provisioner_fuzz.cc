// The provisioner's side of the mesh on a provisioned node 0x0001 with the provision-client
// application's configuration: each record of the input is one piece of outside data, its first
// octet choosing what:
//   0: a host command 0x1600 + octet 1, its parameters the rest (model command header, key
//      lists, provisioning values), framed as the client sends it;
//   1: a status reaching the element's configuration client row: octet 1 picks one of the 32
//      status opcodes, octet 2 bit 0 the source (the node itself, the provisioner node of a run,
//      or node 0x0002), the parameters the rest: configuration statuses, scan reports, link
//      statuses and reports, PDU reports that drive a provisioning run;
//   2: a message for the raw-data handler of model-level access or the vendor slots (octet 1
//      bit 0 chooses; octets 2-3 company, 4 opcode), the parameters the rest;
//   3: the device of the run through the node itself answers with a value the fuzzer cannot
//      make (octet 1 chooses): its own valid public key, or the provisioner's own public key,
//      Confirmation or Random sent back; as a PDU Report with the run's next inbound number;
//      or (4) the host gives the device's valid public key as known out of band (Set OOB with
//      the run's header), or (5) another device sends its own valid public key over the link.
// A run never sends its Data after a device Confirmation equal to its own, a reflected public
// key or Confirmation ends the run, so does a Public Key PDU while the Start names the
// device's key as known out of band, and a run past its Start has addresses for every element
// the device reported, all unicast.
// Requests go to the real core send (node 0x0002's device key is known); host events go to the
// server's mesh module, which has no owner here. The stack task's quick timers run one pass
// between records.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh_provisioner_node.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

using namespace zivo::fuzz::provisioner_node;

/* A device's key pair: a fixed private key, its public key made once; the other device's
 * (one that answers the same Link Open) from another private key. */
const UINT8 *DevicePublicKey(bool other = false) {
  static UINT8 pub[2][64];
  static bool made[2];
  if (!made[other]) {
    UINT8 priv[32];
    for (int i = 0; i < 32; i++)
      priv[i] = uint8_t(0x11 * (i + 1) + (other ? 7 : 0));
    ecdh_create_pub_key(priv, pub[other]);
    made[other] = true;
  }
  return pub[other];
}

/* The provisioner's own Confirmation, kept when the run sends it. */
UINT8 g_own_confirmation[16];

/* A PDU from the device of the run through the node itself: its type and parameters as a PDU
 * Report numbered after the last one the run took. */
void DevicePdu(mesh_provisioner_state_t *p_state, UINT8 type, const UINT8 *params, UINT8 n) {
  UINT8 report[2 + 64];
  report[0] = (UINT8)(p_state->inbound_pdu_number + 1);
  report[1] = type;
  memcpy(report + 2, params, n);
  Deliver(tavra_bt_mesh_config_client_message_handler, 0xFFFF, 0x0001, kOwn, 0x805F, report,
          2u + n);
}

/* A run through the node itself that is still under way. */
mesh_provisioner_state_t *Run() {
  mesh_provisioner_state_t *p = mesh_provisioner_find_state(kOwn);
  return p != nullptr && p->state != MESH_PROV_ST_LINK_CLOSING ? p : nullptr;
}

const uint16_t kStatuses[32] = {0x0002, 0x0006, 0x8002, 0x8003, 0x800B, 0x800E, 0x8011, 0x8014,
                                0x8017, 0x8019, 0x801F, 0x8025, 0x8028, 0x802A, 0x802C, 0x802E,
                                0x803C, 0x803E, 0x8043, 0x8044, 0x8048, 0x804A, 0x804C, 0x804E,
                                0x8050, 0x8054, 0x8055, 0x8057, 0x805B, 0x805C, 0x805E, 0x805F};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(400);
    /* Records come at least a tick apart, as commands on the control socket and adverts on
     * the air do: the stack task's quick timers run between them. */
    btu_process_quick_due();
    btu_process_quick_timer_evt();
    if (r.size() < 2)
      continue;
    switch (r[0] % 4) {
      case 0:
        HostCommand(r[1], r.data() + 2, r.size() - 2);
        break;
      case 1: {
        if (r.size() < 3)
          break;
        Deliver(tavra_bt_mesh_config_client_message_handler, 0xFFFF, 0x0001,
                (r[2] & 1) ? kOwn : kNode, kStatuses[r[1] % 32], r.data() + 3, r.size() - 3);
        break;
      }
      case 2: {
        if (r.size() < 5)
          break;
        const uint16_t company = uint16_t(r[2] | r[3] << 8);
        Deliver(
            (r[1] & 1) ? mesh_model_raw_data_message_handler : mesh_vendor_client_message_handler,
            company, 0x0001, kNode,
            company == 0xFFFF ? uint16_t(0x8200 | r[4]) : uint16_t(r[4] & 0x3F), r.data() + 5,
            r.size() - 5);
        break;
      }
      case 3: {
        mesh_provisioner_state_t *p_state = Run();
        if (p_state == nullptr)
          break;
        const mesh_core_provision_cb_t *cb = &p_state->provision_data;
        const BOOLEAN oob_key_awaited =
            cb->start[1] == 1 && p_state->state == MESH_PROV_ST_PUB_KEY_SENT;
        switch (r[1] % 6) {
          case 0:
            DevicePdu(p_state, 3, DevicePublicKey(), 64);
            ZIVO_FUZZ_CHECK(!oob_key_awaited || Run() == nullptr);
            break;
          case 1: {
            const BOOLEAN waits = p_state->state == MESH_PROV_ST_PUB_KEY_SENT;
            DevicePdu(p_state, 3, p_state->pb_public_key, 64);
            ZIVO_FUZZ_CHECK(!waits || Run() == nullptr);
            break;
          }
          case 2: {
            const BOOLEAN waits = p_state->state == MESH_PROV_ST_CONFIRMATION_SENT;
            DevicePdu(p_state, 5, g_own_confirmation, 16);
            ZIVO_FUZZ_CHECK(!waits || Run() == nullptr);
            break;
          }
          case 3:
            DevicePdu(p_state, 6, cb->random, 16);
            break;
          case 4: {
            const UINT8 header[12] = {
                0xFF, uint8_t(kOwn), uint8_t(kOwn >> 8), 0xFF, 0xFF, 0, 1, 0, 0, 200, 0, 0};
            UINT8 params[12 + 1 + 64];
            memcpy(params, header, 12);
            params[12] = 64;
            memcpy(params + 13, DevicePublicKey(), 64);
            HostCommand(0x0C, params, sizeof(params));
            break;
          }
          case 5:
            DevicePdu(p_state, 3, DevicePublicKey(true), 64);
            ZIVO_FUZZ_CHECK(!oob_key_awaited || Run() == nullptr);
            break;
        }
        break;
      }
    }
    /* The provisioner's own Confirmation, while the device's has not replaced it. */
    if (mesh_provisioner_state_t *p_state = Run()) {
      if (p_state->state >= MESH_PROV_ST_START_SENT)
        ZIVO_FUZZ_CHECK(mesh_core_unicast_range_fits(p_state->provision_data.node_id,
                                                     p_state->provision_data.capabilities[0]));
      if (p_state->state == MESH_PROV_ST_CONFIRMATION_SENT)
        memcpy(g_own_confirmation, p_state->provision_data.confirmation, 16);
      if (p_state->state == MESH_PROV_ST_DATA_SENT)
        ZIVO_FUZZ_CHECK(memcmp(p_state->provision_data.confirmation, g_own_confirmation, 16) != 0);
    }
  }
  StopNode();
  return 0;
}
