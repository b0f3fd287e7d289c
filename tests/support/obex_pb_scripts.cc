// See obex_pb_scripts.h.
#include "obex_pb_scripts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace obxpeer {

const Bytes kPbapTarget = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Fills the value from its last byte backwards, so 300 in 2 bytes becomes 0x01 0x2C. High bytes
// that do not fit in len are dropped.
Triplet PbNum(uint8_t tag, uint64_t value, size_t len) {
  Triplet t;
  t.tag = tag;
  t.value.resize(len);
  for (size_t i = len; i-- > 0;) {
    t.value[i] = (uint8_t)value;
    value >>= 8;
  }
  return t;
}

Bytes PbParams(const std::vector<Triplet> &triplets) {
  return HdrTriplets(kAppParams, triplets);
}

std::vector<Triplet> PbParamsOf(const Parsed &p) {
  const Header *h = p.Find(kAppParams);
  return h != nullptr ? ParseTriplets(h->value) : std::vector<Triplet>{};
}

// Takes the first triplet with the tag. An absent tag gives nullopt while a present zero gives 0,
// a difference PseScript::Answer relies on for MaxListCount.
std::optional<uint64_t> PbNumOf(const Parsed &p, uint8_t tag) {
  for (const Triplet &t : PbParamsOf(p))
    if (t.tag == tag) {
      uint64_t v = 0;
      for (uint8_t b : t.value)
        v = v << 8 | b;
      return v;
    }
  return std::nullopt;
}

Bytes PbType(const std::string &type, bool nul) {
  Bytes v(type.begin(), type.end());
  if (nul)
    v.push_back(0);
  return HdrBytes(kType, v);
}

// An empty name leaves the Name header out altogether instead of sending an empty one; the Type
// header is sent in either case.
Bytes PcePull(const Client &c, const std::string &name, const std::string &type,
              const std::vector<Triplet> &params, bool nul) {
  std::vector<Bytes> h;
  if (!name.empty())
    h.push_back(HdrText(kName, name));
  h.push_back(PbType(type, nul));
  if (!params.empty())
    h.push_back(PbParams(params));
  return c.Get(true, h);
}

// Parses each response as a plain packet, so a Connect response, which has fixed fields before its
// headers, does not belong in the list.
std::string PbBodyOf(const std::vector<Bytes> &responses) {
  std::string doc;
  for (const Bytes &r : responses) {
    Parsed p = Parse(r);
    for (const Header &h : p.headers)
      if (h.id == kBody || h.id == kEndOfBody)
        doc.append(h.value.begin(), h.value.end());
  }
  return doc;
}

// Records each non-empty request in parsed form before acting on it, so a test also sees requests
// that are refused or left unanswered. Connect and SetPath need their own Kind because fixed
// fields precede their headers.
std::optional<Bytes> PseScript::Answer(const Bytes &request) {
  if (request.empty())
    return std::nullopt;
  uint8_t op = request[0];
  if (op == kConnect) {
    connects++;
    requests.push_back(Parse(request, Kind::kConnect));
    server_.OnConnectReq(request);
    return server_.ConnectRsp(kOk);
  }
  Parsed p = Parse(request, op == kSetPath ? Kind::kSetPath : Kind::kPlain);
  requests.push_back(p);
  if (op == kDisconnect) {
    disconnects++;
    return server_.Rsp(kOk);
  }
  if (op == kAbort) {
    aborts++;
    if (!answer_abort)
      return std::nullopt;
    serving_.clear();
    return server_.Rsp(kOk);
  }
  if (op == kSetPath) {
    setpaths++;
    return server_.Rsp(setpath_rsp);
  }
  if ((op & ~kFinal) != kGet)
    return server_.Rsp(kBadRequest);
  gets++;
  std::vector<Bytes> hdrs;
  // Type selects the document only while first_ is set, so a Type repeated in a later GET of the
  // same pull does not restart it.
  if (const Header *t = p.Find(kType); t != nullptr && first_) {
    std::string type(t->value.begin(), std::find(t->value.begin(), t->value.end(), 0));
    bool listing_req = type == "x-bt/vcard-listing";
    std::optional<uint64_t> max = PbNumOf(p, kPbMaxListCount);
    // MaxListCount 0 asks for the size alone: the answer has no body and leaves the pull state as
    // it was.
    if (max && *max == 0) {
      return server_.Rsp(kOk, {PbParams({PbNum(kPbPhonebookSize, pb_size, 2)})});
    }
    serving_ = listing_req ? listing : phonebook;
    sent_ = 0;
    first_ = false;
    // A listing carries the size only if the request gave a MaxListCount; other pulls carry it in
    // their first response regardless.
    if (!listing_req || PbNumOf(p, kPbMaxListCount))
      hdrs.push_back(PbParams({PbNum(kPbPhonebookSize, pb_size, 2)}));
  }
  size_t n = std::min(chunk, serving_.size() - sent_);
  bool last = sent_ + n == serving_.size();
  hdrs.push_back(HdrBytes(last ? kEndOfBody : kBody,
                          Bytes(serving_.begin() + sent_, serving_.begin() + sent_ + n)));
  sent_ += n;
  // The end of the document lets the next GET with a Type start a new pull.
  if (last)
    first_ = true;
  return server_.Rsp(last ? kOk : kContinue, hdrs);
}

bool XmlWellFormed(const std::string &doc, std::string *p_err) {
  if (access("/usr/bin/xmllint", X_OK) != 0)
    return true;
  // mkstemp replaces the X characters in place, so templ holds the real file name for the command
  // and the unlink below.
  char templ[] = "/tmp/obex_pb_doc.XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0)
    return false;
  bool ok = write(fd, doc.data(), doc.size()) == (ssize_t)doc.size();
  close(fd);
  std::string cmd = std::string("xmllint --noout ") + templ + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  // The output is read to its end before pclose waits for the exit status; 2>&1 in the command
  // brings the error text into this pipe.
  while (p != nullptr && fgets(buf, sizeof(buf), p) != nullptr)
    out += buf;
  int rc = p != nullptr ? pclose(p) : -1;
  unlink(templ);
  if (p_err != nullptr)
    *p_err = out;
  return ok && rc == 0;
}

}  // namespace obxpeer
