/* The core's test signals: every host command is offered here before the application sees it.
 * A few opcodes drive qualification tests (IV update transitions, test sends at the network,
 * transport and access levels, health faults, node identity, low power node requests) or
 * restore what the node doesn't store (SEQ and replay entries); those are taken, with wrong
 * parameters too (then nothing happens). Every other opcode goes on to the application. */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/friend.h"
#include "mesh/core/health.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

#define SIG_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_CORE, d, __VA_ARGS__)

static UINT16 sig_le16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static BOOLEAN sig_provisioned(void) {
  return node_nv_data.state.node_id != 0;
}

/* The IV update test transitions: to "in progress" with the next index, or back to normal. */
static void sig_iv_update(BOOLEAN in_progress) {
  const UINT32 ivi = mesh_core_get_iv_index();
  iv_updt_handle(in_progress, in_progress ? ivi + 1 : ivi, TRUE);
}

/* One network PDU from the primary address on key slot 0: ctl, ttl, dst (most significant
 * octet first), then the transport PDU. */
static void sig_network_send(const UINT8 *p, UINT16 len) {
  if (len < 5 || len > 4 + MESH_NET_TRANSPORT_MAX || p[0] > 1 || p[1] > 127)
    return;
  const UINT16 dst = (UINT16)((p[2] << 8) | p[3]);
  mesh_set_adv_params(0, MESH_ADV_REPEAT_DEFAULT, 0, MESH_ADV_FLAG_QUEUEABLE, dst, 0);
  network_layer_send(p + 4, 1, p + 5, (UINT8)(len - 5), 0, MESH_SEC_TYPE_NET, p[0],
                     node_nv_data.state.node_id, dst, p[1], 0xFFFFFFFF, MESH_BEARER_ADV, NULL,
                     NULL);
}

/* An access payload from element 0 to a unicast or group address (2 octets, most significant
 * first) or a label UUID (16), under application key slot 0 when it holds a key, else the
 * device key. */
static void sig_transport_send(const UINT8 *p, UINT16 len) {
  if (len < 21 || len > 20 + ACCESS_PDU_MAX || p[0] > 1 || p[1] > 127 ||
      (p[2] != 2 && p[2] != 16) || p[19] > 1)
    return;
  const BOOLEAN app_key = node_nv_app_key != NULL && (node_nv_data.app_key_bitmask & 1) != 0;
  const UINT8 key = app_key ? 0 : ACCESS_KEY_OWN_DEV;
  if (p[2] == 16) {
    access_layer_send_to_label(p + 20, (UINT16)(len - 20), key, 0, p + 3, p[1], 0);
    return;
  }
  access_layer_send(p + 20, (UINT16)(len - 20), key, 0, (UINT16)((p[3] << 8) | p[4]), p[1], 0, NULL,
                    NULL);
}

/* An access message handed to the node's own handlers as if it came from src: ttl, key index
 * (0xFFFF the device key), src, dst, then opcode and parameters. */
static void sig_access_pdu(const UINT8 *p, UINT16 len) {
  if (len < 8 || (p[0] & 0x80))
    return;
  const UINT16 app_idx = sig_le16(p + 1);
  const UINT16 src = sig_le16(p + 3);
  const UINT16 dst = sig_le16(p + 5);
  UINT8 local_app = 0xFF, net_slot = 0;
  if (app_idx != MESH_APP_KEY_IDX_DEV_KEY) {
    UINT16 net_global;
    if (!foundation_find_appkey_(app_idx, &local_app, &net_slot, &net_global)) {
      SIG_TRACE(1, "!signal_access_pdu: invalid appkey\n");
      return;
    }
  } else if (!find_netkey_(MESH_NETKEY_FIND_FIRST, &net_slot)) {
    return;
  }
  UINT16 company_id, opcode;
  const UINT8 op_len = access_layer_parse_payload(p + 7, (UINT16)(len - 7), &company_id, &opcode);
  if (op_len == 0) {
    SIG_TRACE(1, "signal_access_pdu: invalid payload\n");
    return;
  }
  foundation_handle(dst, src, local_app, p[0], 127, opcode, company_id, FALSE, p + 7 + op_len,
                    (UINT16)(len - 7 - op_len), MESH_SEC_TYPE_NET, net_slot);
}

/* Restores the node's SEQ (address 0 or one of its elements) or a replay entry. The node's own
 * SEQ only moves up: a lower one under the same IV index would reuse nonces. */
static void sig_set_seq(const UINT8 *p, UINT16 len) {
  if (len != 6)
    return;
  const BOOLEAN prev_iv = p[0] != 0;
  const UINT32 seq = (UINT32)(p[1] | (p[2] << 8) | (p[3] << 16));
  const UINT16 addr = sig_le16(p + 4);
  SIG_TRACE(3, "Set SEQ: SEQ:%x\n", seq);
  BOOLEAN res = TRUE;
  if ((addr == 0 || mesh_core_is_own_addr(addr)) && seq < mesh_core_sequence_number)
    SIG_TRACE(1, "!Set SEQ: keeps SEQ:%x\n", mesh_core_sequence_number);
  else
    res = tavra_bt_mesh_core_set_seq(addr, seq, prev_iv);
  SIG_TRACE(3, " returns:%d prev_iv_idx:%d addr:%x\n", res, prev_iv, addr);
  if (res && addr != 0 && !mesh_core_is_own_addr(addr) && !MESH_ADDR_IS_GROUP_OR_VIRT(addr))
    mesh_core_rpl_save(addr);
}

static void sig_clear_rpl(void) {
  SIG_TRACE(3, "Clear RPL: mode:%d cnt:%d\n", MESH_RPL_CLEAR_ALL, mesh_core_rpl_cnt);
  network_layer_cache_init();
  mesh_core_rpl_clear(MESH_RPL_CLEAR_ALL);
}

tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len) {
  /* Parameters may hold keys and OOB values: only the opcode and length are traced. */
  SIG_TRACE(3, "test_mode_signal: opcode:%x len:%d\n", opcode, data_len);
  switch (opcode) {
    case 0x0000:
    case 0x0001:
      if (sig_provisioned())
        sig_iv_update(opcode == 0x0000);
      break;
    case 0x0002:
      break;
    case 0x1601:
      sig_network_send(p_data, data_len);
      break;
    case 0x1602:
      sig_transport_send(p_data, data_len);
      break;
    case 0x1603:
      if (data_len == 1 && p_data[0] <= 1)
        sig_iv_update(p_data[0] == 1);
      break;
    case 0x16E2:
      if (data_len == 0)
        low_power_send_friend_clear();
      break;
    case 0x16E4:
      if (data_len == 0)
        sig_clear_rpl();
      break;
    case 0x16E5:
      if (data_len == 0)
        tavra_bt_core_iv_update_test_mode = TRUE;
      break;
    case 0x16E6:
      if (data_len == 0)
        ivi_recovery_start(NULL);
      break;
    case 0x16E7:
      if (data_len >= 3 && data_len <= 3 + HEALTH_FAULTS_MAX)
        tavra_bt_mesh_core_health_set_faults(0, p_data[0], sig_le16(p_data + 1),
                                             (UINT8)(data_len - 3), p_data + 3);
      break;
    case 0x16E8:
      if (data_len == 0)
        mesh_core_use_one_net_key = TRUE;
      break;
    case 0x16E9:
      if (data_len == 0)
        tavra_bt_mesh_core_set_node_identity();
      break;
    case 0x16EA:
      sig_access_pdu(p_data, data_len);
      break;
    case 0x16EB:
      if (data_len == 3)
        low_power_send_subslist_update(p_data[0] != 0, sig_le16(p_data + 1));
      break;
    case 0x16EC:
      sig_set_seq(p_data, data_len);
      break;
    case 0x16ED:
      if (data_len == 2)
        tavra_bt_mesh_core_del_seq(sig_le16(p_data));
      break;
    default:
      return TAVRA_BT_ERROR;
  }
  return TAVRA_BT_SUCCESS;
}
