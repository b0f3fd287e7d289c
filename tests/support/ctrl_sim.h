/* Controller simulator: an independent HCI peer for the tests.
 *
 * It listens on 127.0.0.1 (port 54321 by default), takes one connection at a time, reads the
 * daemon's H4 byte stream and answers every command with Command Complete or Command Status
 * from a table of sensible defaults (buffer sizes, version, address, features that select the
 * Secure Simple Pairing and LE paths, LE reads, vendor commands answered with success).
 *
 * A test can wait for commands and data, inject events and ACL data, keep silent on an
 * opcode, answer with an error, replace an answer, send truncated or raw bytes, drop the
 * connection and read back everything received. Every public member is thread-safe.
 *
 * The parsing here is deliberately written apart from the daemon's own code: the simulator
 * is a second opinion on every byte the daemon sends. */
#ifndef ZIVO_TESTS_SUPPORT_CTRL_SIM_H
#define ZIVO_TESTS_SUPPORT_CTRL_SIM_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zivo::test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

/* H4 packet types. */
/* Type 7 carries the link-manager diagnostics: from the host a stream switch {0xF0, on/off}
 * or a one-byte statistics request; from the controller 63-byte diagnostic records. */
enum H4Type : uint8_t {
  kH4Cmd = 0x01,
  kH4Acl = 0x02,
  kH4Sco = 0x03,
  kH4Evt = 0x04,
  kH4Diag = 0x07
};

/* One packet seen on the line: the H4 type and the HCI packet without the type byte. */
struct HciPacket {
  uint8_t type = 0;
  Bytes bytes;
  uint64_t seq = 0; /* order of arrival, from 1, over the simulator's whole life */
  /* When the simulator read it off the line: a test timing the daemon's periods measures
   * between these, not between its own wake-ups, which a loaded machine delays. */
  std::chrono::steady_clock::time_point at{};

  /* Command accessors (valid for type 0x01 with at least 3 bytes). */
  uint16_t opcode() const { return bytes.size() >= 2 ? uint16_t(bytes[0] | bytes[1] << 8) : 0; }
  Bytes params() const {
    return bytes.size() > 3 ? Bytes(bytes.begin() + 3, bytes.end()) : Bytes();
  }
  /* ACL accessors (type 0x02). */
  uint16_t handle() const {
    return bytes.size() >= 2 ? uint16_t((bytes[0] | bytes[1] << 8) & 0x0FFF) : 0;
  }
  uint8_t pb_flags() const { return bytes.size() >= 2 ? uint8_t((bytes[1] >> 4) & 3) : 0; }
  Bytes acl_data() const {
    return bytes.size() > 4 ? Bytes(bytes.begin() + 4, bytes.end()) : Bytes();
  }
};

/* Little helpers to build parameter lists. */
void PutU8(Bytes &b, uint8_t v);
void PutU16(Bytes &b, uint16_t v);
void PutU32(Bytes &b, uint32_t v);
void PutBytes(Bytes &b, const Bytes &v);
/* Address given most significant byte first (as written), put on the wire reversed. */
void PutBdAddr(Bytes &b, const std::array<uint8_t, 6> &addr);
std::string Hex(const Bytes &b);

/* Opcodes that the Core specification answers with Command Status. */
bool IsCommandStatusOpcode(uint16_t opcode);

class CtrlSim {
 public:
  static constexpr uint16_t kDefaultPort = 54321;

  /* A hook that sees each command before the default answer. Returns true when it has
   * answered (or wants silence); false lets the default answer go out. It runs on the
   * simulator's thread and may call any public member. */
  using CommandHook = std::function<bool(CtrlSim &, const HciPacket &)>;
  /* A hook for received ACL data (after the automatic completed-packets credit). */
  using AclHook = std::function<void(CtrlSim &, const HciPacket &)>;

  explicit CtrlSim(uint16_t port = kDefaultPort);
  ~CtrlSim();
  CtrlSim(const CtrlSim &) = delete;
  CtrlSim &operator=(const CtrlSim &) = delete;

  /* Binds and starts listening (port 0 picks a free port). False when the bind fails. */
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }

  /* Connection. */
  bool WaitConnected(milliseconds timeout);
  bool connected() const;
  /* Closes the current connection (the daemon sees end of stream); listening goes on. */
  void DropConnection();
  bool WaitDisconnected(milliseconds timeout);
  int connection_count() const;

  /* Configuration of the answers. */
  void SetSilent(uint16_t opcode, bool silent = true);
  /* Answer this opcode with the status (Command Status or Command Complete as usual; the
   * return parameters after the status are zero-filled to their usual length). Once: only
   * the next time; otherwise every time until ClearStatus. */
  void SetStatus(uint16_t opcode, uint8_t status, bool once = false);
  void ClearStatus(uint16_t opcode);
  /* Replace the return parameters (status byte included) of a Command Complete. */
  void SetReturnParams(uint16_t opcode, const Bytes &return_params);
  /* Events sent right after the answer of this opcode (for example a completion event). */
  void SetFollowUp(uint16_t opcode, std::vector<Bytes> events_with_header);
  /* The link's controller completes the power-mode commands (sniff, exit sniff, park, exit
   * park) with a Mode Change, as a controller always does: without the report the daemon holds
   * the link's data once it asked an idle link into sniff mode. */
  void CompletePowerModes(uint16_t handle);
  /* Num_HCI_Command_Packets in the answers (default 1). */
  void SetCommandCredits(uint8_t credits);
  /* Send Number Of Completed Packets for every received ACL packet (default on): the packets
   * of one read from the line are reported together, before the answer to anything else. */
  void SetAutoCompletedPackets(bool on);
  /* Keep received ACL packets for Received, WaitAcl and RawReceived (default on). Off, they
   * only reach the ACL hook and RawReceived keeps nothing: a long transfer in a benchmark. */
  void SetRecordAcl(bool on);
  void SetCommandHook(CommandHook hook);
  /* The hook in place (empty when none), for a hook that hands on what it does not answer. */
  CommandHook command_hook() const;
  void SetAclHook(AclHook hook);
  /* The features a Read Local Extended Features answer gives for a page (8 bytes). */
  void SetExtendedFeatures(uint8_t page, const Bytes &features);
  /* Local address (most significant byte first). */
  void SetBdAddr(const std::array<uint8_t, 6> &addr);
  std::array<uint8_t, 6> bd_addr() const;

  /* Waiting. Each Wait* looks at packets arriving after the last packet returned by a Wait*
   * of the same kind (a cursor), so successive waits walk through the traffic in order. */
  std::optional<HciPacket> WaitCommand(uint16_t opcode, milliseconds timeout);
  std::optional<HciPacket> WaitAnyCommand(milliseconds timeout);
  std::optional<HciPacket> WaitAcl(milliseconds timeout);
  /* Waits until the number of commands with this opcode received so far reaches count. */
  bool WaitCommandCount(uint16_t opcode, size_t count, milliseconds timeout);
  /* Everything received, in order; and the raw bytes as read from the socket. */
  std::vector<HciPacket> Received() const;
  std::vector<HciPacket> ReceivedCommands() const;
  Bytes RawReceived() const;
  size_t CountCommands(uint16_t opcode) const;
  /* Bytes that were not a known H4 type (skipped by the parser). */
  size_t bad_type_bytes() const;
  void ClearReceived();

  /* Sending. All return false when there is no connection or the write fails. */
  bool SendRaw(const Bytes &bytes);
  bool SendEvent(uint8_t code, const Bytes &params);
  bool SendLeMeta(uint8_t sub_event, const Bytes &params);
  bool SendCommandComplete(uint16_t opcode, const Bytes &return_params);
  bool SendCommandStatus(uint16_t opcode, uint8_t status);
  /* An event whose parameter length says `claimed` but which carries only params (for a
   * header that promises more than follows use SendRaw). */
  bool SendEventWithLength(uint8_t code, uint8_t claimed, const Bytes &params);
  /* Bytes cut into pieces, as a line may deliver a packet: the pieces with a pause after each,
   * and nothing else on the line until the last one (answers due meanwhile wait for it).
   * after_first runs once the first piece is sent, before the pause. */
  bool SendCut(const std::vector<Bytes> &pieces, milliseconds pause,
               const std::function<void()> &after_first = {});
  /* A complete event cut to keep_len parameter bytes, with a matching length byte. */
  bool SendTruncatedEvent(uint8_t code, const Bytes &params, size_t keep_len);
  bool SendAcl(uint16_t handle, uint8_t pb_flags, const Bytes &data, uint8_t bc_flags = 0);
  bool SendSco(uint16_t handle, const Bytes &data);
  /* Synchronous Connection Complete: good (status 0) or failed; link type 0 SCO, 2 eSCO;
   * air mode 2 CVSD, 3 transparent. */
  bool SendSyncConnComplete(uint8_t status, uint16_t handle, const std::array<uint8_t, 6> &addr,
                            uint8_t link_type = 0x02, uint8_t air_mode = 0x02);
  /* The voice packets the daemon sent, in order. */
  std::vector<HciPacket> ReceivedSco() const;
  bool SendNumCompletedPackets(uint16_t handle, uint16_t count);

  /* The link-manager diagnostic stream. The daemon switches it with type-7 packets {F0 01}
   * (on) and {F0 00} (off); while it is on the simulator sends each record of the script as
   * a 63-byte diagnostic packet (zero-padded): the whole script when the stream is switched
   * on, and at once when a script is set while it is on. */
  void SetDiagScript(std::vector<Bytes> records);
  bool diag_stream_on() const;
  /* Diagnostic records: an LMP PDU (id 0 sent, 1 received by the controller; opcode byte
   * with its transaction bit, then the parameters) with clock 0x1234 and address part
   * 0x5678, logical channel 1 when received; an LE link-layer control PDU (id 0x80 sent,
   * 0x81 received) with event counter 7 and the simulator's own address as the peer's. */
  static Bytes DiagLmp(uint8_t id, uint8_t opcode_byte, const Bytes &params);
  Bytes DiagLe(uint8_t id, uint8_t handle, const Bytes &pdu) const;

  /* The default return parameters (status first) for an opcode and its command params. */
  Bytes DefaultReturnParams(uint16_t opcode, const Bytes &cmd_params);

  void set_verbose(bool v) { verbose_ = v; }

 private:
  void AcceptLoop();
  void ServeConnection(int fd);
  void HandlePacket(const HciPacket &pkt);
  void FlushCompletedPackets();
  void AnswerCommand(const HciPacket &pkt);
  bool WriteAll(const Bytes &bytes);
  bool WriteLocked(const Bytes &bytes); /* write_mu_ held */
  std::optional<HciPacket> WaitMatching(size_t &cursor, milliseconds timeout,
                                        const std::function<bool(const HciPacket &)> &pred);

  uint16_t port_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  bool verbose_ = false;

  mutable std::mutex mu_;  // state below
  std::condition_variable cv_;
  bool stopping_ = false;
  int conn_fd_ = -1;
  int connections_ = 0;
  std::vector<HciPacket> received_;
  Bytes raw_;
  size_t bad_type_bytes_ = 0;
  uint64_t next_seq_ = 1;
  size_t cmd_cursor_ = 0, any_cmd_cursor_ = 0, acl_cursor_ = 0;
  std::map<uint16_t, size_t> op_cursor_;
  std::set<uint16_t> silent_;
  std::map<uint16_t, std::pair<uint8_t, bool>> status_;
  std::map<uint16_t, Bytes> return_params_;
  std::map<uint16_t, std::vector<Bytes>> follow_up_;
  uint8_t credits_ = 1;
  bool auto_ncp_ = true;
  bool record_acl_ = true;
  /* Credits owed per handle (the simulator's thread only). */
  std::vector<std::pair<uint16_t, uint16_t>> ncp_due_;
  CommandHook cmd_hook_;
  AclHook acl_hook_;
  std::array<uint8_t, 6> bd_addr_ = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
  /* Host state written by the daemon and read back in its answers. */
  uint8_t ssp_mode_ = 0, le_host_ = 0, le_simul_ = 0;
  Bytes local_name_;
  std::array<uint8_t, 3> dev_class_ = {0, 0, 0};
  uint8_t scan_enable_ = 0;
  std::map<uint8_t, Bytes> ext_features_;
  bool diag_on_ = false;
  std::vector<Bytes> diag_script_;

  std::mutex write_mu_;  // serialises writes on conn_fd_
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_CTRL_SIM_H
