// SDP for a simulated peer: data element and PDU builders, and parsers for the PDUs and data
// elements the daemon sends. Independent of any transport: the bytes go over whatever carries
// the peer's L2CAP channel (the L2CAP peer of the controller simulator, or a link-level fake).
#ifndef ZIVO_TESTS_SUPPORT_SDP_PEER_H
#define ZIVO_TESTS_SUPPORT_SDP_PEER_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zivo::sdp {

using Bytes = std::vector<uint8_t>;

// Data elements.
Bytes Uint8(uint8_t v);
Bytes Uint16(uint16_t v);
Bytes Uint32(uint32_t v);
Bytes Uuid16(uint16_t v);
Bytes Uuid32(uint32_t v);
Bytes Uuid128(const uint8_t (&v)[16]);
Bytes Uuid128Base(uint32_t v);  // v on the Base UUID 00000000-0000-1000-8000-00805F9B34FB
Bytes Text(const std::string &s);
Bytes Url(const std::string &s);
Bytes Bool(bool v);
// A sequence of the given elements: header 35 and a length byte when the contents are shorter
// than 256 bytes, else 36 and a 16-bit length.
Bytes Seq(std::initializer_list<Bytes> elems);
Bytes SeqOf(const std::vector<Bytes> &elems);
Bytes Seq16(const Bytes &contents);  // always 36 and a 16-bit length
Bytes Cat(std::initializer_list<Bytes> parts);
// The contents of a sequence built above (its header and length dropped).
Bytes SeqContents(const Bytes &seq);

// Attribute id lists of requests.
Bytes AttrId(uint16_t id);                       // 09 iiii
Bytes AttrRange(uint16_t first, uint16_t last);  // 0A ffff llll

// Continuation state: 00, or 02 and an offset.
Bytes NoCont();
Bytes Cont(uint16_t offset);

// PDUs: id, transaction id, parameter length, parameters.
Bytes Pdu(uint8_t id, uint16_t tid, const Bytes &params);
Bytes ServiceSearchReq(uint16_t tid, const Bytes &pattern, uint16_t max_count, const Bytes &cont);
Bytes ServiceAttrReq(uint16_t tid, uint32_t handle, uint16_t max_bytes, const Bytes &attr_list,
                     const Bytes &cont);
Bytes ServiceSearchAttrReq(uint16_t tid, const Bytes &pattern, uint16_t max_bytes,
                           const Bytes &attr_list, const Bytes &cont);
Bytes ServiceSearchRsp(uint16_t tid, uint16_t total, const std::vector<uint32_t> &handles,
                       const Bytes &cont);
Bytes AttrRsp(uint8_t pdu_id, uint16_t tid, const Bytes &list_piece, const Bytes &cont);
Bytes ErrorRsp(uint16_t tid, uint16_t code);

// A received PDU; ok is false when the header or the parameter length does not fit.
struct ParsedPdu {
  bool ok = false;
  uint8_t id = 0;
  uint16_t tid = 0;
  Bytes params;
};
ParsedPdu ParsePdu(const Bytes &pdu);

// A ServiceSearchResponse.
struct SearchRsp {
  bool ok = false;
  uint16_t total = 0;
  std::vector<uint32_t> handles;
  Bytes cont;  // the continuation state's bytes after its length byte
};
SearchRsp ParseSearchRsp(const ParsedPdu &pdu);

// A ServiceAttributeResponse or ServiceSearchAttributeResponse piece.
struct AttrRspPiece {
  bool ok = false;
  uint16_t byte_count = 0;
  Bytes list;
  Bytes cont;
};
AttrRspPiece ParseAttrRsp(const ParsedPdu &pdu);

// An ErrorResponse's code, or -1 for another PDU.
int ErrorCode(const ParsedPdu &pdu);

// A data element tree.
struct Element {
  uint8_t type = 0;       // 0 nil ... 8 URL
  uint8_t header = 0;     // the header byte as received
  size_t header_len = 0;  // header byte and length bytes
  Bytes value;            // the value bytes (for sequences, the whole contents)
  std::vector<Element> children;
  uint32_t UintValue() const;
};
// Parses one element at pos; false when it runs past the data. end is the position after it.
bool ParseElement(const Bytes &data, size_t pos, Element *out, size_t *end);
// Parses bytes that must hold exactly one element.
bool ParseWhole(const Bytes &data, Element *out);
// In an attribute list sequence (id, value, id, value ...), the value of an attribute.
const Element *FindAttr(const Element &attr_list, uint16_t id);

// A record server: the peer's service records, answering ServiceSearch, ServiceAttribute and
// ServiceSearchAttribute requests. Answers longer than the request's limit come in pieces
// whose continuation state is the offset into the whole answer.
struct Record {
  uint32_t handle = 0;
  std::vector<std::pair<uint16_t, Bytes>> attrs;  // id, element; in ascending id order
};
// The response PDU to one request PDU (an ErrorResponse for a malformed or unknown one).
Bytes AnswerRequest(const std::vector<Record> &records, const Bytes &request);
// A Device Identification record and a HID record (sub-class, report descriptor; `bools` sets
// 0x0204 virtual cable, 0x0205 reconnect initiate and 0x020D normally connectable). A record
// without the descriptor list is made when `with_descriptor` is false.
Record DiRecord(uint32_t handle, uint16_t vendor, uint16_t product, uint16_t version);
Record HidRecord(uint32_t handle, uint8_t sub_class, const Bytes &descriptor,
                 bool with_descriptor = true, bool normally_connectable = false,
                 bool reconnect_initiate = true);

// A health device profile record. Each endpoint entry becomes one element of the supported
// features list (0x0200): {mdep id, data type, role[, description]}; a description is sent as
// a text with its terminating zero, as the profile's records carry it. Names that are empty and
// optional fields that are unset are left out.
struct HdpMdep {
  uint8_t id = 1;
  uint16_t data_type = 0x1004;
  uint8_t role = 0;  // 0 source, 1 sink
  std::string desc;  // empty: no description
};
struct Hdp {
  uint16_t ctrl_psm = 0x1001;
  uint16_t data_psm = 0x1003;
  std::vector<uint16_t> classes = {0x1401};  // 0x1401 source, 0x1402 sink
  std::string name, desc, provider;
  std::optional<uint8_t> procedures = 0x06;  // 0x0302 MCAP supported procedures
  std::optional<uint8_t> data_exchange = 0x01;  // 0x0301
  std::vector<HdpMdep> mdeps;
  std::optional<Bytes> features;  // 0x0200 as given, in place of the one built from mdeps
};
Bytes HdpFeatures(const std::vector<HdpMdep> &mdeps);
Record HdpRecord(uint32_t handle, const Hdp &hdp);

}  // namespace zivo::sdp

#endif
