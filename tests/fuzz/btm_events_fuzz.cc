// Controller events the device manager parses beyond the common ones: vendor-specific events
// (the lite stack's transport error and messages, the registered vendor callbacks) and the
// coexistence answers (MWS transport layer configuration, MWS signaling). Each record is one
// event, put in front of the HCI event dispatcher of a running stack with one ACL link up;
// the first byte of a record picks its kind and the rest are its parameters. After each event
// the link layer is checked: the send windows never pass the controller's buffer counts, and
// a failed connection or disconnection event leaves every link that was up as it was.
#include <cstring>

#include "fuzz_input.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

void CoexCback(tBTM_COEX_EVT, UINT8, tBTM_COEX_EVT_PARAMS *) {}
void VendorCback(UINT8 len, UINT8 *p) {
  /* A vendor callback reads what it was given. */
  volatile UINT8 sum = 0;
  for (UINT8 i = 0; i < len; i++)
    sum = sum + p[i];
}

// Whether an event reports a failed connection or disconnection: Connection Complete,
// Disconnection Complete and the LE Connection Complete events with a status other than 0.
bool FailedLinkEvent(UINT8 code, const UINT8 *p, size_t n) {
  if ((code == HCI_CONNECTION_COMP_EVT || code == HCI_DISCONNECTION_COMP_EVT) && n >= 1)
    return p[0] != HCI_SUCCESS;
  if (code == HCI_BLE_EVENT && n >= 2 &&
      (p[0] == HCI_BLE_CONN_COMPLETE_EVT || p[0] == HCI_BLE_ENHANCED_CONN_COMPLETE_EVT))
    return p[1] != HCI_SUCCESS;
  return false;
}

// The links that are up, by block, with their handles.
struct UpLinks {
  bool up[MAX_L2CAP_LINKS];
  UINT16 handle[MAX_L2CAP_LINKS];
};
UpLinks TakeUpLinks() {
  UpLinks u;
  for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
    const tL2C_LCB &l = l2cb.lcb_pool[i];
    u.up[i] = l.in_use && l.link_state == LST_CONNECTED;
    u.handle[i] = l.handle;
  }
  return u;
}

void CheckWindows() {
  ZIVO_FUZZ_CHECK(l2cb.controller_xmit_window <= l2cb.num_lm_acl_bufs);
  ZIVO_FUZZ_CHECK(l2cb.controller_le_xmit_window <= l2cb.num_lm_ble_bufs);
}

// One event of `code` whose parameters are `head` then `params`, in a buffer of its own size.
void Event(UINT8 code, const zivo::fuzz::Bytes &head, const zivo::fuzz::Bytes &params) {
  zivo::fuzz::Bytes all = head;
  all.insert(all.end(), params.begin(), params.end());
  if (all.size() > 255)
    all.resize(255);
  bool failed = FailedLinkEvent(code, all.data(), all.size());
  UpLinks before = TakeUpLinks();
  zivo::fuzz::StackHciEvent(code, all);
  if (failed) {
    UpLinks after = TakeUpLinks();
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
      ZIVO_FUZZ_CHECK(!before.up[i] || (after.up[i] && after.handle[i] == before.handle[i]));
  }
  CheckWindows();
}

zivo::fuzz::Bytes CmdComplete(UINT16 opcode) {
  return {1, UINT8(opcode), UINT8(opcode >> 8)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  BTM_RegisterCoexCback(CoexCback);
  BTM_RegisterForVSEvents(VendorCback, TRUE);
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    UINT8 kind = in.Byte();
    zivo::fuzz::Bytes rec = in.Record(1024);
    switch (kind & 7) {
      case 0:
        Event(HCI_VENDOR_SPECIFIC_EVT, {}, rec);
        break;
      case 1:
        Event(HCI_COMMAND_COMPLETE_EVT, CmdComplete(HCI_GET_MWS_TRANS_LAYER_CFG), rec);
        break;
      case 2:
        Event(HCI_COMMAND_COMPLETE_EVT, CmdComplete(HCI_SET_MWS_SIGNALING), rec);
        break;
      case 3: {
        /* The transport answer walked with its own length, longer than an event can be. */
        UINT8 none = 0;
        btm_get_mws_trans_layer_cmplt(rec.empty() ? &none : rec.data(), UINT16(rec.size()), 0);
        break;
      }
      case 4:
        Event(HCI_COMMAND_STATUS_EVT, {}, rec);
        break;
      default:
        /* Any event: its code is the record's first byte. */
        if (!rec.empty())
          Event(rec[0], {}, zivo::fuzz::Bytes(rec.begin() + 1, rec.end()));
        break;
    }
    zivo::fuzz::StackDispatch();
    CheckWindows();
  }
  BTM_RegisterForVSEvents(VendorCback, FALSE);
  zivo::fuzz::StackStop();
  return 0;
}
