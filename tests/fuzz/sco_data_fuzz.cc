// Voice over HCI between the controller, the platform's call-outs and the client's rings: the
// controller's voice packets (any length, any length byte) arrive before, during and after a
// link's opening; the route changes between a link's set-up and its opening (the route is the
// process's: another module's registration or audio open rewrites it); links open and close;
// the client writes its uplink audio, and the profile takes the uplink buffers. The rings are
// the device manager's link-level fakes. After every step: every uplink buffer is a whole
// 240-byte buffer of the voice pool behind the SCO header room, readiness reaches the stack
// task only while a link is open and names that link's handle and event, and the sanitizers
// see nothing written outside a buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bta/dm/bta_dm_sco_co.h"
#include "bta/sys/bta_sys_int.h"
#include "btm_test_util.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "server/sys/zivo_media_sco.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  VoiceUplink().clear();
  VoiceDownlink().clear();
  bta_dm_sco_co_close();
  zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
  Input in(data, size);
  bool open = false;
  UINT16 handle = 0, event = 0;

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    switch (op % 6) {
      case 0: {
        // A voice packet from the controller: header, length byte, then what the input gives.
        Bytes b = in.Record(255 + 3);
        BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + b.size() + 1));
        p->offset = 0;
        p->len = (UINT16)b.size();
        p->event = 0;
        p->layer_specific = 0;
        if (!b.empty())
          memcpy(p + 1, b.data(), b.size());
        bta_dm_sco_co_in_data(p, 0);
        break;
      }
      case 1:
        zivo_sco_set_route((op >> 3) & 1);
        break;
      case 2:
        // The profile opens a link (the call-out opens the uplink only on the HCI route); one
        // link at a time.
        if (open)
          break;
        handle = (UINT16)(1 + ((op >> 3) & 1));
        event = (UINT16)(0x0500 | (op >> 4));
        bta_dm_sco_co_open(handle, 240, event);
        open = zivo_sco_get_route() == ZIVO_SCO_ROUTE_HCI;
        break;
      case 3:
        bta_dm_sco_co_close();
        open = false;
        break;
      case 4: {
        // The client writes uplink audio.
        Bytes b = in.Record(1024);
        VoiceUplink().insert(VoiceUplink().end(), b.begin(), b.end());
        if (VoiceUplink().size() > 4800)
          VoiceUplink().erase(VoiceUplink().begin(), VoiceUplink().end() - 4800);
        break;
      }
      default: {
        // The profile takes uplink buffers.
        for (int n = in.Byte() & 7; n > 0; n--) {
          BT_HDR *p = NULL;
          bta_dm_sco_co_out_data(&p);
          if (p == NULL)
            break;
          ZIVO_FUZZ_CHECK(open);
          ZIVO_FUZZ_CHECK(GKI_get_buf_size(p) >=
                          sizeof(BT_HDR) + ZIVO_SCO_HDR_SIZE + ZIVO_SCO_BUF_SIZE);
          ZIVO_FUZZ_CHECK(p->len == ZIVO_SCO_BUF_SIZE && p->offset == ZIVO_SCO_HDR_SIZE);
          GKI_freebuf(p);
        }
        break;
      }
    }
    while (BT_HDR *p = zivo::fake::ReadMbox(bta_sys_cb.task_id, p_bta_sys_cfg->mbox)) {
      ZIVO_FUZZ_CHECK(open && p->event == event && p->layer_specific == handle);
      GKI_freebuf(p);
    }
    VoiceDownlink().clear();
  }
  bta_dm_sco_co_close();
  zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  zivo::fake::Reset();
  return 0;
}
