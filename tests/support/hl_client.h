/* The health module's client side for the tests, written apart from the daemon's code:
 * request records 1500-1510 built for ControlClient, the events 1511-1519 parsed, and
 * HlSocket, a client of the data sockets "bt-hl-socket<i>" (frames {length, APDU} out, raw
 * APDU bytes in). */
#ifndef ZIVO_TESTS_SUPPORT_HL_CLIENT_H
#define ZIVO_TESTS_SUPPORT_HL_CLIENT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_socket.h"

namespace zivo::test::hl {

using Bytes = std::vector<uint8_t>;
using Addr = std::array<uint8_t, 6>;
using ms = std::chrono::milliseconds;

enum : uint16_t {
  kEnable = 1500, kDisable, kRegister, kDeregister, kOpen, kOpenRsp, kClose, kReconnect,
  kDeleteMdl, kMdepCfg, kSdpQuery,
  kOpenEvt = 1511, kCloseEvt, kReconnectEvt, kOpenReqEvt, kSendDataCfmEvt, kSaveMdlEvt,
  kDeleteMdlEvt, kSdpAppEvt, kSdpMdepEvt,
};
constexpr uint8_t kSource = 0, kSink = 1;
constexpr uint8_t kCfgNoPref = 0, kCfgReliable = 1, kCfgStreaming = 2;

struct DataType {
  uint16_t type, max_rx, max_tx;
  std::string desc;
};
/* One stored configuration as the client keeps it: the 18 bytes of event 1516. */
using MdlCfg = std::array<uint8_t, 18>;

Bytes EnableReq();
Bytes DisableReq();
Bytes MdepCfgReq(uint8_t mdep_index, uint8_t role, const std::vector<DataType> &types);
/* The 436-byte register request; names are written without a terminator when they fill
 * their field. */
Bytes RegisterReq(uint8_t num_mdeps, const std::string &name = "Health",
                  const std::string &desc = "Desc", const std::string &provider = "Maker",
                  uint8_t sec_mask = 0, bool advertise_source = true,
                  const std::vector<std::pair<int, MdlCfg>> &saved = {});
Bytes DeregisterReq(uint8_t app_handle);
Bytes OpenReq(uint8_t app_handle, const Addr &addr, uint16_t ctrl_psm, uint8_t peer_mdep,
              uint8_t local_mdep, uint8_t cfg, uint8_t sec_mask = 0);
Bytes OpenRspReq(uint8_t app_handle, uint8_t mcl, const Addr &addr, uint8_t local_mdep,
                 uint8_t cfg, uint16_t mdl_id, uint8_t rsp_code);
Bytes CloseReq(uint16_t data_handle);
Bytes ReconnectReq(uint8_t app_handle, const Addr &addr, uint16_t ctrl_psm, uint16_t mdl_id,
                   uint8_t sec_mask = 0);
Bytes DeleteMdlReq(uint8_t mcl, uint16_t mdl_id);
Bytes SdpQueryReq(const Addr &addr);

/* Events 1511 and 1513. */
struct OpenEvt {
  uint16_t status = 0;
  Addr addr{};
  uint8_t app_handle = 0;
  uint16_t data_handle = 0;
  uint8_t local_mdep_id = 0, channel_mode = 0, uipc_channel = 0;
  uint16_t mtu = 0;
  uint8_t mcl_handle = 0;
  uint16_t mdl_id = 0;
};
std::optional<OpenEvt> ParseOpen(const Bytes &p);
struct CloseEvt {
  uint16_t status = 0;
  Addr addr{};
  uint16_t data_handle = 0;
  uint8_t uipc_channel = 0, intentional = 0;
};
std::optional<CloseEvt> ParseClose(const Bytes &p);
struct OpenReqEvt {
  Addr addr{};
  uint8_t app_handle = 0, local_mdep_id = 0, channel_cfg = 0, mcl_handle = 0;
  uint16_t mdl_id = 0;
};
std::optional<OpenReqEvt> ParseOpenReq(const Bytes &p);
struct SendCfmEvt {
  uint16_t status = 0;
  uint8_t app_handle = 0;
  uint16_t data_handle = 0;
  uint8_t mcl_handle = 0, uipc_channel = 0;
};
std::optional<SendCfmEvt> ParseSendCfm(const Bytes &p);
struct SaveMdlEvt {
  uint8_t app_handle = 0, mdl_index = 0;
  MdlCfg cfg{};
  uint16_t mdl_id() const { return uint16_t(cfg[4] | cfg[5] << 8); }
};
std::optional<SaveMdlEvt> ParseSaveMdl(const Bytes &p);
struct DeleteMdlEvt {
  uint16_t status = 0;
  uint8_t app_handle = 0, mcl_handle = 0;
  uint16_t mdl_id = 0;
};
std::optional<DeleteMdlEvt> ParseDeleteMdl(const Bytes &p);
struct SdpAppEvt {
  uint16_t status = 0;
  Addr addr{};
  uint8_t num_records = 0, rec_index = 0;
  uint16_t ctrl_psm = 0;
  uint8_t mcap_sup_features = 0, num_mdeps = 0;
  std::string name, desc, provider;
};
std::optional<SdpAppEvt> ParseSdpApp(const Bytes &p);
struct SdpMdepEvt {
  uint8_t rec_index = 0, mdep_index = 0, role = 0, num_types = 0, mdep_id = 0;
  std::vector<DataType> types;
};
std::optional<SdpMdepEvt> ParseSdpMdep(const Bytes &p);
/* The register reply {status, app_handle, MDEP ids}. */
struct RegisterRsp {
  uint16_t status = 0;
  uint8_t app_handle = 0;
  std::array<uint16_t, 5> mdep_ids{};
};
std::optional<RegisterRsp> ParseRegisterRsp(const Bytes &p);

/* A client of one data socket. */
class HlSocket : public DataSocket {
 public:
  /* The socket of IPC channel 31 + i under the daemon's directory. */
  static std::string Path(const std::string &dir, uint8_t uipc_channel);
  /* A frame {length low, length high, APDU}. */
  static Bytes Frame(const Bytes &apdu);
  bool SendFrame(const Bytes &apdu) { return Send(Frame(apdu)); }
  /* Exactly n bytes from the daemon, or nullopt when they do not come in time. */
  std::optional<Bytes> Receive(size_t n, ms timeout = ms(5000));
  /* True when no byte comes within the time. */
  bool Quiet(ms quiet) { return buf_.empty() && !ReadMore(quiet); }
};

}  // namespace zivo::test::hl

#endif  // ZIVO_TESTS_SUPPORT_HL_CLIENT_H
