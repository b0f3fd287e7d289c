// Mesh host commands as a client frames them: each record of the input is one command block as
// the send-message request hands it to the mesh. The dispatch offers it to the core's test
// signals and then to an application that reads the model command header of every command,
// as the provision-client application does, and answers with a transmit-complete event built
// from the context (status and group list from the command). The same application serves the
// host storage emulation: command 0x0005 hands a record back, 0x16FE writes one to the host,
// and every command reads the record its first parameter octets name. The events go through
// the server's mesh module to no connection.
#include <cstdint>
#include <cstring>

#include "control_harness.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"

namespace {

/* The host storage emulation's records: 0x0005 hands one back; 0x16FE writes its parameters
 * (id, data) to the host as a storage write; every command then reads the record named by its
 * first two parameter octets into a buffer of the size the third gives. */
void StorageCommand(UINT16 opcode, const UINT8 *p_data, UINT32 length) {
  if (opcode == MESH_HCI_CMD_PUSH_NVRAM_DATA)
    ZIVO_FUZZ_CHECK(mesh_application_process_hci_cmd(opcode, p_data, length));
  if (length < 3)
    return;
  const UINT16 id = UINT16(p_data[0] | p_data[1] << 8);
  if (opcode == MESH_HCI_EVENT_NVRAM_DATA)
    mesh_application_mcu_memory_write(id, UINT16(length - 2), p_data + 2);
  UINT8 *p_buf = (UINT8 *)tavra_bt_get_buffer(p_data[2]);
  ZIVO_FUZZ_CHECK(mesh_application_mcu_memory_read(id, p_data[2], p_buf) <= p_data[2]);
  tavra_bt_free_buffer(p_buf);
  UINT16 len = 0;
  if (mesh_application_mcu_memory_find(id, &len) != nullptr)
    ZIVO_FUZZ_CHECK(len != 0 && len <= MESH_APP_MCU_RECORD_MAX);
}

tavra_bool_t ModelCommand(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  StorageCommand(opcode, p_data, length);
  UINT8 *p = p_data;
  UINT32 len = length;
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event_from_tavra_hci(opcode, 0xFFFF, 0x1001, &p, &len);
  ZIVO_FUZZ_CHECK(p >= p_data && p + len == p_data + length);
  if (p_event == nullptr)
    return TAVRA_FALSE;
  ZIVO_FUZZ_CHECK(UINT32(p_event->num_in_group) * 2 + MESH_HCI_MODEL_HDR_LEN <= length);
  p_event->tx_status = len != 0 ? p[0] % 3 : 0;
  tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(p_event), p_event);
  tavra_bt_mesh_release_event(p_event);
  return TAVRA_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  tavra_bt_mesh_app_func_table.p_mesh_app_proc_rx_cmd = ModelCommand;
  Input in(data, size);
  while (!in.Empty()) {
    Bytes cmd = in.Record(1024);
    UINT8 *p_block = (UINT8 *)tavra_bt_get_buffer(UINT16(cmd.size()));
    if (!cmd.empty())
      memcpy(p_block, cmd.data(), cmd.size());
    mesh_application_proc_rx_cmd(p_block, UINT32(cmd.size()));
  }
  tavra_bt_mesh_app_func_table.p_mesh_app_proc_rx_cmd = nullptr;
  mesh_application_mcu_memory_clear();
  zivo::fake::Reset();
  return 0;
}
