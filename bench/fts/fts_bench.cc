// The file transfer server's hot paths, on a fake transport that takes every packet at once:
//   BM_Get10MB: a GET of a 10 MB file (in /dev/shm when there is one) into 8117-byte bodies at
//   a peer MTU of 8153, request by request through the OBEX engine, the module and the read
//   call-out. Bytes per second are file bytes; the goal is 100 MB/s.
//   BM_Listing10000: a folder listing of 10,000 files at a peer MTU of 8153. Items per second
//   are entries; the goal is 50,000.
//   BM_FolderParse1MB: the folder-listing parser over a 1 MB listing of 10,000 entries fed in
//   1 KB chunks, names into 512-byte destinations as the server FTC module gives them. Bytes
//   per second are listing bytes; the goal is 20 MB/s (the server task parses every listing in
//   line for all its clients).
// The stack task serves every link: one transfer must cost under 1 % of a core and a big folder
// must not hold the task for seconds.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_gki.h"
#include "fts_harness.h"
#include "stack/xml/xml_flp_api.h"

namespace {

using obxpeer::Bytes;

void Allow(tBTA_FTS_EVT event, tBTA_FTS *p_data) {
  if (event == BTA_FTS_ACCESS_EVT)
    BTA_FtsAccessRsp(p_data->access.oper, BTA_FT_ACCESS_ALLOW, p_data->access.p_name);
}

std::string TempDir() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string templ = base + "/fts_bench.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr)
    return "";
  return templ;
}

/* The module on `root` with a peer connected at MTU 8153. */
obxpeer::Client Start(const std::string &root) {
  fttest::FtsStackReset();
  /* Trace lines would be formatted and kept by the fake task service: the module's own cost
   * is what is measured. */
  OBX_SetTraceLevel(0);
  bta_sys_set_trace_level(0);
  BTA_FtsEnable(0, "OBEX File Transfer", root.c_str(), FALSE, 0, nullptr, Allow, 3);
  fttest::FtsRun();
  obxpeer::Client client(OBX_MAX_MTU);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x41};
  fttest::FtsPeerConnect(client, peer);
  return client;
}

/* A GET from its first request to its final response: TRUE when that is OK. */
bool Exchange(const Bytes &first, const Bytes &next) {
  std::vector<Bytes> rsps = fttest::FtsSend(first);
  while (!rsps.empty() && rsps.back()[0] == obxpeer::kContinue)
    rsps = fttest::FtsSend(next);
  return !rsps.empty() && rsps.back()[0] == obxpeer::kOk;
}

void Stop(const std::string &dir) {
  BTA_FtsDisable();
  fttest::FtsRun();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  zivo::fake::Reset();
}

void BM_Get10MB(benchmark::State &state) {
  std::string dir = TempDir();
  const size_t size = 10 * 1024 * 1024;
  {
    std::ofstream f(dir + "/big.bin", std::ios::binary);
    std::string chunk(1 << 20, 'z');
    for (size_t i = 0; i < size / chunk.size(); i++)
      f << chunk;
  }
  obxpeer::Client client = Start(dir);
  Bytes first = client.Get(true, {obxpeer::HdrText(obxpeer::kName, "big.bin")});
  Bytes next = client.Get(true, {});
  for (auto _ : state) {
    if (!Exchange(first, next)) {
      state.SkipWithError("the GET did not end with OK");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  Stop(dir);
}
BENCHMARK(BM_Get10MB)->Unit(benchmark::kMillisecond);

void BM_Listing10000(benchmark::State &state) {
  std::string dir = TempDir();
  for (int i = 0; i < 10000; i++)
    std::ofstream(dir + "/entry-" + std::to_string(i) + ".txt") << "x";
  obxpeer::Client client = Start(dir);
  Bytes type = {'x', '-', 'o', 'b', 'e', 'x', '/', 'f', 'o', 'l', 'd',
                'e', 'r', '-', 'l', 'i', 's', 't', 'i', 'n', 'g', 0};
  Bytes first = client.Get(true, {obxpeer::HdrBytes(obxpeer::kType, type)});
  Bytes next = client.Get(true, {});
  for (auto _ : state) {
    if (!Exchange(first, next)) {
      state.SkipWithError("the listing did not end with OK");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
  Stop(dir);
}
BENCHMARK(BM_Listing10000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

/* A listing of 10,000 files, about 1 MB. */
std::string BigListing() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n<parent-folder/>\n";
  for (int i = 0; i < 10000; i++)
    doc += "<file name=\"document-" + std::to_string(100000 + i) +
           ".txt\" size=\"123456\" modified=\"20260101T120000Z\" user-perm=\"RW\" "
           "group-perm=\"R\" other-perm=\"R\" created=\"20250101T120000Z\"/>\n";
  return doc + "</folder-listing>\n";
}

void BM_FolderParse1MB(benchmark::State &state) {
  zivo::fake::Reset();
  std::string doc = BigListing();
  std::vector<UINT8> bytes(doc.begin(), doc.end());
  static tXML_FOLDER_PARSER parser;
  static tXML_FOLDER_ENTRY entries[512];
  UINT8 dst[512];
  size_t names = 0;
  for (auto _ : state) {
    XML_FolderInit(&parser, entries, 512);
    names = 0;
    for (size_t off = 0; off < bytes.size(); off += 1024) {
      UINT16 n = (UINT16)std::min<size_t>(1024, bytes.size() - off);
      for (;;) {
        UINT16 room = sizeof(dst), got = 0;
        tXML_FOLDER_RES r = XML_FolderParse(&parser, bytes.data() + off, n, dst, &room, &got);
        names += got;
        parser.xml_user_data.current_entry = 0;
        if (r != XML_FOLDER_DST_NO_RES)
          break;
      }
    }
  }
  if (names != 10001)
    state.SkipWithError("entries lost");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

}  // namespace

BENCHMARK(BM_FolderParse1MB)->Unit(benchmark::kMillisecond);
