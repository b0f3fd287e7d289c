// A health data socket under a client's bytes: the server health module with one data channel
// open (control_harness.cc), the client's stream and the socket's readiness reports from the
// input, the health module's transmit call-out taking each announced frame in one or two
// reads, its send confirmations (good or failed) and received APDUs written to a socket that
// fills up. Every frame the call-out completes must be the next frame of the client's stream,
// and the received APDUs' bytes must reach the socket whole and in order. A client that goes
// (closes, or is let go) takes its unread bytes with it; what is written before the next one
// connects reaches nobody, and the next client's stream starts on a frame of its own.
// When the last byte's top bit is set, the peer then opens a data channel and a control channel
// the module keeps no record of, asks for a data channel on the latter, and closes the client's
// data channel, while the pools are dry: the close of each stray channel, the refusal of the
// request and the close of the control channel left idle must reach the health service exactly
// once when a buffer is free again (else a channel stays up, or the request unanswered, for
// good), or never when the channel ends first (its handle may name the next channel by then).
// The service names each channel by its link handle (MCAP's handle, and a serial in the high
// byte): with bit 5 set too, the buffer comes back before the ends are heard, and the peer then
// opens a control channel that MCAP gives the stray one's handle; every post made for the
// stray channels names their own link handles, and none reaches the new channel.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"
#include "control_harness.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  ControlStart();
  ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
  ControlRun();
  if (!ControlHlOpenChannel()) {
    ControlStop();
    zivo::fake::Reset();
    return 0;
  }
  ControlTakeSent();
  HlSocketFake &sock = ControlHlSocket(0);
  Input in(data, size);
  Bytes stream;                      /* everything the server could read of the clients' writes */
  size_t next_frame = 0;             /* where the frame after the last one sent starts in it */
  std::vector<size_t> client_starts; /* where each later client's bytes start in it */
  /* The health module's transmit buffer: its address stays put while a read into it waits. */
  static UINT8 tx_area[0x10000];
  size_t tx_len = 0;
  bool tx_pending = false;
  int reports = 0;
  int resets = 0;
  Bytes apdus;   /* received APDUs the socket must show */
  Bytes rx_apdu; /* the APDU lent to the server until its call-in */
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    bool closed = false;
    switch (op % 8) {
      case 0: {
        Bytes b = in.Record(300);
        if (sock.dropped)
          break; /* no client connected to write it */
        sock.to_read.insert(sock.to_read.end(), b.begin(), b.end());
        stream.insert(stream.end(), b.begin(), b.end());
        break;
      }
      case 1:
        /* One readable report per request, as the socket server gives them; the first is
         * armed from the start. */
        if (reports < sock.rx_ready + 1) {
          reports++;
          /* Bit 6: the client is still there with nothing sent, so a read that finds nothing
           * is no end of its stream (a report that was not its own). */
          sock.idle = (op & 0x40) != 0;
          ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
        }
        break;
      case 2: {
        /* The transmit call-out for the frame the last send request announced. */
        if (tx_pending) {
          memset(tx_area, 0, tx_len);
          bta_hl_co_get_tx_data(0, kHlMdl, UINT16(tx_len), tx_area, BTA_HL_CI_GET_TX_DATA_EVT);
          tx_pending = false;
        }
        break;
      }
      case 3: {
        tBTA_HL rec;
        memset(&rec, 0, sizeof(rec));
        rec.dch_send_data_cfm = {UINT8(in.Byte() % 3), kHlMdl, kHlMcl, kHlApp};
        ControlHlForward(BTA_HL_DCH_SEND_DATA_CFM_EVT, &rec, sizeof(rec));
        break;
      }
      case 4: {
        if (!rx_apdu.empty())
          break;
        rx_apdu = in.Record(200);
        sock.room = in.Byte();
        bta_hl_co_put_rx_data(0, kHlMdl, UINT16(rx_apdu.size()), rx_apdu.data(),
                              BTA_HL_CI_PUT_RX_DATA_EVT);
        break;
      }
      case 5:
        sock.room = SIZE_MAX;
        ControlHlSocketEvent(0, UIPC_EVT_TX_READY);
        break;
      case 6:
        closed = !(in.Byte() & 1);
        ControlHlSocketEvent(0, closed ? UIPC_EVT_CLOSE : UIPC_EVT_OPEN);
        break;
      default: {
        /* Any other event number (readable reports come only as asked for, above). */
        UINT16 e = in.Byte();
        closed = e == UIPC_EVT_CLOSE;
        if (e != UIPC_EVT_RX_READY)
          ControlHlSocketEvent(0, e);
        break;
      }
    }
    ControlRun();
    /* A client that left (or was let go) took what it was written with it. */
    if (sock.resets != resets || closed) {
      resets = sock.resets;
      apdus.clear();
      sock.written.clear();
      /* Its bytes the server had not read are gone: the next client's begin after those it
       * read. */
      stream.resize(sock.read_total);
      next_frame = std::min(next_frame, stream.size());
      if (client_starts.empty() || client_starts.back() != stream.size())
        client_starts.push_back(stream.size());
    }
    /* Call-ins: a completed frame is the stream's next; a received APDU's bytes are written
     * once its call-in comes with success. */
    /* Where an answer's status and a send request's size sit after the message header. */
    constexpr size_t kStatusAt = offsetof(tBTA_HL_CI_GET_PUT_DATA, status) - sizeof(BT_HDR);
    constexpr size_t kSizeAt = offsetof(tBTA_HL_API_SEND_DATA, pkt_size) - sizeof(BT_HDR);
    for (auto &m : ControlTakeHlAppMsgs()) {
      if (m.body.size() <= kStatusAt || m.body.size() < kSizeAt + 2)
        continue;
      if (m.event == BTA_HL_CI_GET_TX_DATA_EVT && m.body[kStatusAt] == 0) {
        /* A whole frame of the stream, after the last one sent (refused ones are skipped). */
        bool found = false;
        while (!found && next_frame + 2 <= stream.size()) {
          /* A departed client's frame that it did not finish writing is skipped: the next
           * client's frames start where its bytes do. */
          size_t len = size_t(stream[next_frame] | stream[next_frame + 1] << 8);
          auto start = std::upper_bound(client_starts.begin(), client_starts.end(), next_frame);
          if (start != client_starts.end() && next_frame + 2 + len > *start) {
            next_frame = *start;
            continue;
          }
          if (next_frame + 2 + len > stream.size())
            break;
          found = len == tx_len &&
                  std::equal(tx_area, tx_area + tx_len, stream.begin() + long(next_frame) + 2);
          next_frame += 2 + len;
        }
        ZIVO_FUZZ_CHECK(found);
      } else if (m.event == BTA_HL_CI_PUT_RX_DATA_EVT) {
        if (m.body[kStatusAt] == 0)
          apdus.insert(apdus.end(), rx_apdu.begin(), rx_apdu.end());
        rx_apdu.clear();
      } else if (m.event == BTA_HL_API_SEND_DATA_EVT) {
        tx_len = size_t(m.body[kSizeAt] | m.body[kSizeAt + 1] << 8);
        tx_pending = true;
      }
    }
    ZIVO_FUZZ_CHECK(sock.written.size() >= apdus.size());
    ZIVO_FUZZ_CHECK(std::equal(apdus.begin(), apdus.end(), sock.written.begin()));
    ControlTakeSent();
  }
  if (size > 0 && (data[size - 1] & 0x80) != 0) {
    constexpr tBTA_HL_MDL_HANDLE kStray = 0x0155; /* MCAP's 0x55, serial 1 */
    ControlTakeHlAppMsgs();
    tBTA_HL rec;
    memset(&rec, 0, sizeof(rec));
    rec.dch_open_ind.mdl_handle = kStray;
    rec.dch_open_ind.mcl_handle = kHlMcl;
    rec.dch_open_ind.app_handle = kHlApp;
    rec.dch_open_ind.mdl_id = kHlMdlId + 1;
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_OPEN_IND_EVT, &rec, sizeof(rec));
    /* A control channel's open that the module did not ask for (or gave up). */
    constexpr tBTA_HL_MCL_HANDLE kStrayMcl = 0x0166, kNextMcl = 0x0266; /* MCAP's 0x66 */
    memset(&rec, 0, sizeof(rec));
    rec.cch_open_cfm.status = BTA_HL_STATUS_OK;
    rec.cch_open_cfm.mcl_handle = kStrayMcl;
    rec.cch_open_cfm.app_handle = kHlApp;
    memset(rec.cch_open_cfm.bd_addr, 0xEE, BD_ADDR_LEN);
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_CCH_OPEN_CFM_EVT, &rec, sizeof(rec));
    /* The peer asks for a data channel on that control channel: refused (the module keeps no
     * record of it). */
    memset(&rec, 0, sizeof(rec));
    rec.dch_create_ind.mcl_handle = kStrayMcl;
    rec.dch_create_ind.app_handle = kHlApp;
    rec.dch_create_ind.mdl_id = kHlMdlId + 2;
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_CREATE_IND_EVT, &rec, sizeof(rec));
    /* The peer closes the client's data channel, if still open: its control channel is left
     * idle and the module closes it. */
    bool idle = zivo_sv_hl_cb.data_con[0].state == ZIVO_SV_HL_DATA_CON_STATE_OPENED &&
                zivo_sv_hl_cb.data_con[0].mdl_handle == kHlMdl;
    if (idle) {
      memset(&rec, 0, sizeof(rec));
      rec.dch_close_ind.mdl_handle = kHlMdl;
      rec.dch_close_ind.mcl_handle = kHlMcl;
      rec.dch_close_ind.app_handle = kHlApp;
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_CLOSE_IND_EVT, &rec, sizeof(rec));
    }
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      ControlRun();
      zivo_sv_owner_retry_ends();
    }
    /* With bit 6 set too, the stray channels end before a buffer carries their closes: once the
     * module has heard an end, the handle may name the next channel, and is not closed. */
    bool ended = (data[size - 1] & 0x40) != 0;
    bool late = (data[size - 1] & 0x20) != 0;
    std::vector<AppMsg> msgs;
    if (ended && late) {
      /* The buffer is back first: the kept posts go out, naming the channels they were made
       * for, while their ends are already on the way. */
      zivo_sv_owner_retry_ends();
      ControlRun();
      msgs = ControlTakeHlAppMsgs();
    }
    if (ended) {
      rec.dch_close_ind.mdl_handle = kStray;
      rec.dch_close_ind.mcl_handle = kHlMcl;
      rec.dch_close_ind.app_handle = kHlApp;
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_CLOSE_IND_EVT, &rec, sizeof(rec));
      memset(&rec, 0, sizeof(rec));
      rec.cch_close_ind.mcl_handle = kStrayMcl;
      rec.cch_close_ind.app_handle = kHlApp;
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_CCH_CLOSE_IND_EVT, &rec, sizeof(rec));
      if (idle) {
        rec.cch_close_ind.mcl_handle = kHlMcl;
        zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_CCH_CLOSE_IND_EVT, &rec, sizeof(rec));
      }
      /* The peer opens a control channel again, on the stray one's MCAP handle. */
      memset(&rec, 0, sizeof(rec));
      rec.cch_open_ind.mcl_handle = kNextMcl;
      rec.cch_open_ind.app_handle = kHlApp;
      memset(rec.cch_open_ind.bd_addr, 0xEE, BD_ADDR_LEN);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_CCH_OPEN_IND_EVT, &rec, sizeof(rec));
      ControlRun();
    }
    zivo_sv_owner_retry_ends();
    ControlRun();
    zivo_sv_owner_retry_ends();
    ControlRun();
    for (AppMsg &m : ControlTakeHlAppMsgs())
      msgs.push_back(m);
    int closes = 0, cch_closes = 0, idle_closes = 0, refusals = 0;
    for (const AppMsg &m : msgs) {
      /* Every one of these names a channel by its 32-bit link handle, first after the header. */
      UINT32 h = 0;
      if (m.body.size() >= sizeof(h))
        memcpy(&h, m.body.data(), sizeof(h));
      closes += m.event == BTA_HL_API_DCH_CLOSE_EVT && h == kStray;
      cch_closes += m.event == BTA_HL_API_CCH_CLOSE_EVT && h == kStrayMcl;
      idle_closes += m.event == BTA_HL_API_CCH_CLOSE_EVT && h == kHlMcl;
      refusals += m.event == BTA_HL_API_DCH_CREATE_RSP_EVT && h == kStrayMcl;
      ZIVO_FUZZ_CHECK(h != kNextMcl);
    }
    bool posted = !ended || late;
    ZIVO_FUZZ_CHECK(closes == (posted ? 1 : 0));
    ZIVO_FUZZ_CHECK(cch_closes == (posted ? 1 : 0));
    ZIVO_FUZZ_CHECK(idle_closes == (idle && posted ? 1 : 0));
    ZIVO_FUZZ_CHECK(refusals == (posted ? 1 : 0));
  }
  ControlStop();
  zivo::fake::Reset();
  return 0;
}
