// The phonebook server's pull on the same fake transport:
//   BM_PbsPull5000: a 5,000-card phonebook (1.5 MB) pulled at a peer MTU of 8153, request by
//   request through the OBEX engine, the module and its read call-out, the owner answering each
//   data request at once with the next bytes (as the server module does once the owner's bytes
//   are on FIFO 41). Bytes per second are phonebook bytes; the goal is 3 MB/s, ten times what
//   the air carries.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bta/pb/bta_pbs_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "obx_ports.h"
#include "server/pb/zivo_sv_pbs.h"
#include "server/sys/zivo_task.h"

namespace {

std::string g_book;
size_t g_sent = 0;

void Allow(tBTA_PBS_EVT event, tBTA_PBS *p_data) {
  if (event == BTA_PBS_ACCESS_EVT)
    BTA_PbsAccessRsp(p_data->access.oper, BTA_PBS_ACCESS_TYPE_ALLOW, p_data->access.p_name);
}

uint16_t PbsPort() {
  tOBX_SR_SESS_CB *p = obx_sr_get_scb(bta_pbs_cb.obx_handle);
  return p != nullptr ? p->ll_cb.port.port_handle : 0;
}

/* The packets the server answers one request with. */
std::vector<obxpeer::Bytes> Send(uint16_t port, const obxpeer::Bytes &pkt) {
  obxtest::Port(port).written.clear();
  obxtest::PeerSends(port, pkt);
  fttest::FtsRun();
  obxpeer::Assembler a;
  a.Feed(obxtest::Port(port).written);
  std::vector<obxpeer::Bytes> out;
  while (auto p = a.Next())
    out.push_back(*p);
  return out;
}

}  // namespace

/* The owner: every data request answered at once with the phonebook's next bytes. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (module != ZIVO_SV_MODULE_PBS || event != ZIVO_SV_PBS_CO_DATA_REQ ||
      length < sizeof(tZIVO_SV_PBS_CO_DATA_REQ))
    return TRUE;
  tZIVO_SV_PBS_CO_DATA_REQ req;
  memcpy(&req, p_data, sizeof(req));
  size_t n = std::min<size_t>(req.nbytes, g_book.size() - g_sent);
  memcpy(req.p_buf, g_book.data() + g_sent, n);
  g_sent += n;
  bta_pbs_ci_read(-1, (UINT16)n, BTA_PBS_CO_OK, g_sent == g_book.size());
  return TRUE;
}

namespace {

void BM_PbsPull5000(benchmark::State &state) {
  g_book.clear();
  for (int i = 0; g_book.size() < 1500000; i++)
    g_book += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Surname" + std::to_string(i) +
              ";Given;;;\r\nFN:Given Surname" + std::to_string(i) +
              "\r\nTEL;TYPE=CELL:+44 7700 900" + std::to_string(100 + i % 900) +
              "\r\nEMAIL:given.surname" + std::to_string(i) +
              "@example.com\r\nADR;TYPE=HOME:;;1 Long Street;Town;;AB1 2CD;UK\r\n"
              "NOTE:A note long enough to make the card three hundred bytes\r\nEND:VCARD\r\n";
  std::string root = std::filesystem::temp_directory_path() / "pbs_bench_root";
  std::filesystem::create_directories(root + "/telecom/pb");
  fttest::FtsStackReset();
  memset(&bta_pbs_cb, 0, sizeof(bta_pbs_cb));
  OBX_SetTraceLevel(0);
  bta_sys_set_trace_level(0);
  BTA_PbsEnable(0, "Phonebook", root.c_str(), FALSE, 0, nullptr, Allow, 0, 0, 3);
  fttest::FtsRun();
  uint16_t port = PbsPort();
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x61};
  obxtest::PeerConnects(port, peer);
  obxpeer::Client client(OBX_MAX_MTU);
  static const obxpeer::Bytes target = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                        0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  auto rsp = Send(port, client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, target)}));
  if (rsp.size() == 1)
    client.OnConnectRsp(rsp[0]);
  std::string name = "telecom/pb.vcf";
  obxpeer::Bytes type(std::begin("x-bt/phonebook"), std::end("x-bt/phonebook"));
  obxpeer::Bytes first =
      client.Get(true, {obxpeer::HdrText(obxpeer::kName, name), obxpeer::HdrBytes(0x42, type)});
  obxpeer::Bytes next = client.Get(true, {});
  for (auto _ : state) {
    g_sent = 0;
    std::vector<obxpeer::Bytes> rsps = Send(port, first);
    while (!rsps.empty() && rsps.back()[0] == obxpeer::kContinue)
      rsps = Send(port, next);
    if (rsps.empty() || rsps.back()[0] != obxpeer::kOk || g_sent != g_book.size()) {
      state.SkipWithError("the pull did not end with OK");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t)g_book.size());
  BTA_PbsDisable();
  fttest::FtsRun();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  zivo::fake::Reset();
}
BENCHMARK(BM_PbsPull5000)->Unit(benchmark::kMillisecond);

}  // namespace
