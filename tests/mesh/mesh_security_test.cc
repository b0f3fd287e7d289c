// The security toolbox against the mesh sample data and the OpenSSL mesh peer: key derivation,
// network and upper transport protection, beacons, proxy service data and node identity, the
// provisioning functions.
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "crypto/aes.h"
#include "fake_gki.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace {
// Reset by the identity test before each call that must be refused, and read after it. It sits in
// an unnamed namespace outside zivo so that the extern "C" wrapper below and the tests can both
// reach it.
int g_aes_blocks;
}  // namespace

// Every AES block the crypto library computes is counted (wrapped at link level).
extern "C" return_type __real__Z11aes_encryptPKhPhPK11aes_context(const unsigned char *in,
                                                                  unsigned char *out,
                                                                  const aes_context *ctx);
// With the linker's wrap option, outside calls to the mangled aes_encrypt symbol land here, and
// the __real_ name reaches the library's own function. The mangled name encodes the parameter
// types, so changing the signature of aes_encrypt means changing both names and the linker option.
extern "C" return_type __wrap__Z11aes_encryptPKhPhPK11aes_context(const unsigned char *in,
                                                                  unsigned char *out,
                                                                  const aes_context *ctx) {
  g_aes_blocks++;
  return __real__Z11aes_encryptPKhPhPK11aes_context(in, out, ctx);
}

namespace zivo::mesh_test {
namespace {

namespace peer = zivo::test::mesh;
using peer::ToHex;

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// The bytes differ on each run, so a failure has to be understood from the values the checks
// print. A length of 0 gives an empty vector, which the key derivation rounds use.
Bytes Random(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), int(n));
  return b;
}

// Braced byte lists can stand among the parts, so multi-octet fields are written out in big-endian
// order by the caller.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

using MeshSecurity = MeshNodeTest;

TEST_F(MeshSecurity, KeyDerivationOfTheSamples) {
  NEED_SAMPLES();
  Bytes out(16);
  ASSERT_TRUE(mesh_core_s1(S("8.1.1", "M").data(), 4, out.data()));
  EXPECT_EQ(ToHex(out), ToHex(S("8.1.1", "s1")));
  const Bytes n = S("8.1.2", "N"), salt = S("8.1.2", "SALT"), p = S("8.1.2", "P");
  ASSERT_TRUE(mesh_core_k1(n.data(), 16, salt.data(), 16, p.data(), 16, out.data()));
  EXPECT_EQ(ToHex(out), ToHex(S("8.1.2", "k1")));

  // The cases differ in P, whose length is passed along with it: a single zero octet, as used for
  // the ordinary network credentials, and the longer P of the second sample.
  struct {
    const char *sec;
    Bytes p;
  } k2_cases[] = {{"8.1.3", {0x00}}, {"8.1.4", S("8.1.4", "P")}};
  for (auto &c : k2_cases) {
    UINT8 nid = 0;
    Bytes enc(16), priv(16);
    ASSERT_TRUE(mesh_core_k2(S(c.sec, "N").data(), c.p.data(), UINT8(c.p.size()), &nid,
                             enc.data(), priv.data()));
    EXPECT_EQ(nid, S.Num(c.sec, "NID")) << c.sec;
    EXPECT_EQ(ToHex(enc), ToHex(S(c.sec, "EncryptionKey"))) << c.sec;
    EXPECT_EQ(ToHex(priv), ToHex(S(c.sec, "PrivacyKey"))) << c.sec;
  }
  Bytes id(8);
  ASSERT_TRUE(mesh_core_k3(S("8.1.5", "N").data(), id.data()));
  EXPECT_EQ(ToHex(id), ToHex(S("8.1.5", "k3")));
  UINT8 aid = 0;
  ASSERT_TRUE(mesh_core_k4(S("8.1.6", "N").data(), &aid));
  EXPECT_EQ(aid, S.Num("8.1.6", "k4"));
  ASSERT_TRUE(mesh_core_k4(S("8.2.1", "AppKey").data(), &aid));
  EXPECT_EQ(aid, 0x26);

  // All material of 8.2's NetKey, and the friendship credentials of 8.2.3.
  const Bytes net_key = S("8.2.2", "NetKey");
  UINT8 nid = 0;
  Bytes enc(16), priv(16), network_id(8), identity(16), beacon(16), proxy(16);
  // One call fills seven outputs from the NetKey. The checks below take them one by one, because a
  // swap of two output pointers would still return TRUE.
  ASSERT_TRUE(mesh_core_calc_net_security(net_key.data(), &nid, enc.data(), priv.data(),
                                          network_id.data(), identity.data(), beacon.data(),
                                          proxy.data()));
  EXPECT_EQ(nid, 0x68);
  EXPECT_EQ(ToHex(enc), ToHex(S("8.2.2", "EncryptionKey")));
  EXPECT_EQ(ToHex(priv), ToHex(S("8.2.2", "PrivacyKey")));
  EXPECT_EQ(ToHex(network_id), ToHex(S("8.2.4", "NetworkID")));
  EXPECT_EQ(ToHex(identity), ToHex(S("8.2.5", "IdentityKey")));
  EXPECT_EQ(ToHex(beacon), ToHex(S("8.2.6", "BeaconKey")));
  // The P for the proxy key is the five letters followed by the octet 0x01, six octets in all.
  // This key is compared with the OpenSSL peer instead of a sample.
  Bytes id128 = Text("id128");
  id128.push_back(0x01);
  EXPECT_EQ(ToHex(proxy), ToHex(peer::K1(net_key, peer::S1(Text("nkpk")), id128)));
  // The friendship credentials also depend on the two addresses and two counters. They are written
  // over the earlier results, so a call that left the buffers alone would still show NID 0x68
  // instead of 0x5E.
  ASSERT_TRUE(mesh_core_calc_net_security_friend(0x1201, 0x2345, 0x0000, 0x072F, net_key.data(),
                                                 &nid, enc.data(), priv.data()));
  EXPECT_EQ(nid, 0x5E);
  EXPECT_EQ(ToHex(enc), ToHex(S("8.2.3", "EncryptionKey")));
  EXPECT_EQ(ToHex(priv), ToHex(S("8.2.3", "PrivacyKey")));
}

// Random inputs agree with OpenSSL; a salt shorter than 16 octets is padded with zeros; N and
// P of any length.
TEST_F(MeshSecurity, KeyDerivationAgreesWithOpenssl) {
  // The lengths are chosen to cross the 16-octet CMAC block. N has round * 7 % 40 octets: none in
  // round 0, 7 in round 1, exactly 16 in round 8 and 39 in round 17. P has round % 17 octets, so
  // it is empty in rounds 0 and 17 and a full block in round 16.
  for (int round = 0; round < 20; round++) {
    const Bytes n = Random(size_t(round) * 7 % 40), salt = Random(4), p = Random(size_t(round) % 17);
    Bytes out(16), padded(16);
    ASSERT_TRUE(mesh_core_k1(n.data(), UINT16(n.size()), salt.data(), 4, p.data(),
                             UINT16(p.size()), out.data()));
    Bytes salt16 = salt;
    // The salt keeps its place at the front and the zeros follow it. The result is a full 16-octet
    // CMAC key, which the peer can take as it is.
    salt16.resize(16, 0);
    ASSERT_TRUE(mesh_core_k1(n.data(), UINT16(n.size()), salt16.data(), 16, p.data(),
                             UINT16(p.size()), padded.data()));
    EXPECT_EQ(out, padded);
    EXPECT_EQ(ToHex(out), ToHex(peer::K1(n, salt16, p)));
    ASSERT_TRUE(mesh_core_s1(n.data(), UINT16(n.size()), out.data()));
    EXPECT_EQ(ToHex(out), ToHex(peer::S1(n)));
    // Here P is never empty: its length runs from 1 to 16 and starts again at 1 in round 16.
    const Bytes key = Random(16), kp = Random(1 + size_t(round) % 16);
    UINT8 nid;
    Bytes enc(16), priv(16);
    ASSERT_TRUE(mesh_core_k2(key.data(), kp.data(), UINT8(kp.size()), &nid, enc.data(),
                             priv.data()));
    peer::NetKeys ref = peer::K2(key, kp);
    EXPECT_EQ(nid, ref.nid);
    EXPECT_EQ(enc, ref.encryption_key);
  }
}

// A CMAC that cannot be computed (no buffer) installs no key and checks nothing as good.
TEST_F(MeshSecurity, FailedCmacInstallsNothing) {
  Provision(0x1201, 0x12345678, Bytes(16, 0x11));
  UINT8 flags = 0;
  Bytes auth(8);
  // The value is computed while buffers are still available. The refusal further down is therefore
  // due to the failing CMAC and not to a wrong value, and the last check accepts the same octets
  // again.
  ASSERT_TRUE(mesh_core_calc_beacon_auth(0, flags, node_nv_data.state.net_iv_index, auth.data()));
  // The failure switch is shared state and stays on until it is turned off below. The checks in
  // between are EXPECTs, which do not leave the test, so the switch is turned back even when one
  // of them fails. An ASSERT here could skip that.
  zivo::fake::SetGetbufFails(true);
  EXPECT_NE(mesh_set_net_key(1, Bytes(16, 0x22).data(), 1), 0);
  EXPECT_NE(mesh_set_app_key(0, 0, Bytes(16, 0x22).data(), 1), 0);
  EXPECT_FALSE(mesh_core_check_beacon_auth(0, flags, node_nv_data.state.net_iv_index,
                                           auth.data()));
  Bytes out(16);
  EXPECT_FALSE(mesh_core_s1(auth.data(), 8, out.data()));
  zivo::fake::SetGetbufFails(false);
  // The value 1 is bit 0 alone, the key from Provision. Bit 1, for the key refused above, must
  // have stayed clear.
  EXPECT_EQ(node_nv_data.state.net_key_bitmask, 1u);
  EXPECT_EQ(node_nv_data.app_key_bitmask, 0u);
  EXPECT_TRUE(mesh_core_check_beacon_auth(0, flags, node_nv_data.state.net_iv_index,
                                          auth.data()));
}

// 8.3.2 to 8.3.5 through network encryption (8.3.4 and 8.3.5 under the friendship keys).
TEST_F(MeshSecurity, NetworkPdusOfTheSamples) {
  NEED_SAMPLES();
  for (const char *sec : {"8.3.1", "8.3.2", "8.3.3", "8.3.4", "8.3.5"}) {
    mesh_sec_material_t m;
    m.nid = UINT8(S.Num(sec, "NID"));
    memcpy(m.encr_key, S(sec, "EncryptionKey").data(), 16);
    memcpy(m.privacy_key, S(sec, "PrivacyKey").data(), 16);
    const uint32_t seq = S.Num(sec, "SEQ");
    const Bytes iv = S(sec, "IVIndex");
    // The clear header is built by hand. The lowest bit of the IV Index goes above the 7-bit NID:
    // with iv[3] = 0x78 and NID 0x68 the octet is 0x68, with 0x79 it would be 0xE8. CTL sits above
    // the 7-bit TTL in the same way, and SEQ follows as three octets, high octet first.
    Bytes pdu = Cat({{UINT8((iv[3] & 1) << 7 | m.nid), UINT8(S.Num(sec, "CTL") << 7 | S.Num(sec, "TTL")),
                      UINT8(seq >> 16), UINT8(seq >> 8), UINT8(seq)},
                     S(sec, "SRC"), S(sec, "DST"), S(sec, "TransportPDU")});
    // The length handed to the encryption leaves out the MIC, so it is taken before the buffer
    // grows. The eight extra octets are room for the 64-bit NetMIC of control messages.
    const size_t len = pdu.size();
    pdu.resize(len + 8);
    // Encryption works in place: the clear header, addresses and transport PDU go in, and the
    // finished network PDU is compared as a whole, header included.
    ASSERT_TRUE(mesh_core_ccm_encrypt_net(&m, MESH_NONCE_NETWORK, iv.data(), pdu.data(), UINT8(len)));
    pdu.resize(len + 8);
    EXPECT_EQ(ToHex(pdu), ToHex(S(sec, "NetworkPDU"))) << sec;
  }
}

// 8.3.6: its two network PDUs decrypt to its segments; the upper transport PDU opens with the
// device nonce; one flipped NetMIC bit is refused.
TEST_F(MeshSecurity, SegmentedMessageOfTheSamples) {
  NEED_SAMPLES();
  Provision(0x1201, S.Num("8.3.6", "IVIndex"), S("8.3.6", "NetKey"));
  for (const char *sfx : {".0", ".1"}) {
    Bytes wire = S("8.3.6", std::string("NetworkPDU") + sfx);
    Bytes msg(wire.size()), iv(4);
    // Slot and kind start at values other than the expected 0 and -2, so an output that was never
    // written is noticed.
    UINT8 slot = 9;
    int kind = 0;
    ASSERT_TRUE(mesh_core_net_decrypt(FALSE, wire.data(), UINT8(wire.size()), msg.data(),
                                      iv.data(), &slot, &kind));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(kind, -2);
    EXPECT_EQ(ToHex(iv), "12345678");
    // The decrypted message keeps the network layout: one octet each for NID and TTL, three for
    // SEQ, two each for SRC and DST, so the transport PDU starts at 9. The last four octets are
    // the place of the 32-bit NetMIC.
    EXPECT_EQ(ToHex(Bytes(msg.begin() + 9, msg.end() - 4)),
              ToHex(S("8.3.6", std::string("TransportPDU") + sfx)));
    // CTL 0 and TTL 4 share this octet, which shows that the header was restored along with the
    // payload.
    EXPECT_EQ(msg[1], 0x04);
    // This is the third of the four NetMIC octets. The wire copy belongs to this pass of the loop,
    // so the damage does not reach the next segment.
    wire[wire.size() - 2] ^= 0x20;
    EXPECT_FALSE(mesh_core_net_decrypt(FALSE, wire.data(), UINT8(wire.size()), msg.data(),
                                       iv.data(), &slot, &kind));
  }
  Bytes upper = Cat({S("8.3.6", "EncAccessPayload"), S("8.3.6", "TransMIC")});
  // SEQ, SRC and DST form one run of seven octets, in the order in which they also stand in a
  // network PDU. The nonce takes them as a block.
  const Bytes seq_src_dst = Cat({S("8.3.6", "AccessSEQ"), S("8.3.6", "SRC"), S("8.3.6", "DST")});
  const Bytes iv = S("8.3.6", "IVIndex");
  Bytes nonce(13);
  mesh_core_build_nonce(nonce.data(), MESH_NONCE_DEVICE, iv.data(), seq_src_dst.data(), 0, 0, 0);
  // Read in order: type 02, a zero octet for ASZMIC and padding, SEQ 3129ab, SRC 0003, DST 1201
  // and the IV Index 12345678. That is 1 + 1 + 3 + 2 + 2 + 4 = 13 octets.
  EXPECT_EQ(ToHex(nonce), "02003129ab0003120112345678");
  // The first argument chooses decryption. The length covers the encrypted payload without the
  // four TransMIC octets that follow it, and the plaintext replaces the ciphertext in the same
  // buffer.
  ASSERT_TRUE(mesh_core_ccm_crypt(FALSE, MESH_NONCE_DEVICE, iv.data(), seq_src_dst.data(), 0, 0,
                                  FALSE, S("8.3.6", "DevKey").data(), upper.data(),
                                  UINT16(upper.size() - 4)));
  EXPECT_EQ(ToHex(Bytes(upper.begin(), upper.end() - 4)), ToHex(S("8.3.6", "AccessPayload")));
}

// A label UUID: its virtual address agrees with OpenSSL, and it is the additional data of the
// application nonce for that address (an address not in the table is refused).
TEST_F(MeshSecurity, VirtualAddressAndUriHash) {
  const Bytes label = Random(16);
  UINT16 addr = 0;
  ASSERT_NE(mesh_core_calc_virt_addr(label.data(), &addr), 0);
  Bytes h = peer::Cmac(peer::S1(Text("vtad")), label);
  // The low 14 bits of the last two CMAC octets are kept and the top two bits are set to 10. For
  // example 0xF123 becomes 0x3123 and then 0xB123, so the address stays within 0x8000 to 0xBFFF.
  EXPECT_EQ(addr, 0x8000 | ((h[14] << 8 | h[15]) & 0x3FFF));

  const Bytes app_key = Random(16), plain = Random(11), iv = {0x12, 0x34, 0x56, 0x78};
  const Bytes ssd = {0x00, 0x00, 0x07, 0x12, 0x01, UINT8(addr >> 8), UINT8(addr)};
  Bytes buf = plain;
  buf.resize(plain.size() + 4);
  // The destination is a virtual address whose label is not in the table yet, so there is no
  // additional data to authenticate and the call must fail.
  EXPECT_FALSE(mesh_core_ccm_crypt(TRUE, MESH_NONCE_APPLICATION, iv.data(), ssd.data(), 0, 0,
                                   FALSE, app_key.data(), buf.data(), UINT16(plain.size())));
  // The table is filled by hand: num makes the first entry count, and the entry ties the short
  // address in the nonce to the full label.
  foundation_virt_addr.num = 1;
  foundation_virt_addr.addr[0].short_val = addr;
  memcpy(foundation_virt_addr.addr[0].long_val, label.data(), 16);
  // The crypt call works in place, so the second attempt starts from a fresh copy of the plaintext
  // and does not depend on what the refused call left.
  buf = plain;
  buf.resize(plain.size() + 4);
  ASSERT_TRUE(mesh_core_ccm_crypt(TRUE, MESH_NONCE_APPLICATION, iv.data(), ssd.data(), 0, 0,
                                  FALSE, app_key.data(), buf.data(), UINT16(plain.size())));
  // The table is global, so the entry is withdrawn once the encryption is done.
  foundation_virt_addr.num = 0;
  const Bytes nonce = Cat({{0x01, 0x00}, ssd, iv});
  EXPECT_EQ(ToHex(buf), ToHex(peer::CcmEncrypt(app_key, nonce, plain, 4, label)));

  Bytes uri = {0x17};
  for (char c : std::string("//www.example.com/meshuri"))
    uri.push_back(UINT8(c));
  Bytes hash(4);
  ASSERT_TRUE(tavra_bt_mesh_core_calc_uri_hash(uri.data(), UINT8(uri.size()), hash.data()));
  EXPECT_EQ(ToHex(hash), "d36b25b8");
  // The hash is the first four octets of s1 over the whole URI data, the leading 0x17 included.
  // The literal above and the OpenSSL peer must both agree with it.
  const Bytes ref = peer::S1(uri);
  EXPECT_EQ(ToHex(hash), ToHex(Bytes(ref.begin(), ref.begin() + 4)));
}

// Secure network beacons of 8.2's NetKey carry its Network ID and an authentication value
// OpenSSL confirms under the BeaconKey; any flipped bit is refused.
TEST_F(MeshSecurity, SecureNetworkBeacon) {
  NEED_SAMPLES();
  Provision(0x1201, 0x12345678, S("8.2.2", "NetKey"));
  for (BOOLEAN ivu : {BOOLEAN(FALSE), BOOLEAN(TRUE)}) {
    Bytes beacon(22);
    // The 22 octets are type 1, flags 1, Network ID 8, IV Index 4 and authentication value 8,
    // which gives the offsets 2, 10 and 14 used below.
    ASSERT_EQ(mesh_core_create_secure_network_beacon(0, FALSE, ivu, beacon.data()), 22);
    // Bit 1 of the flags is IV Update and bit 0 is Key Refresh. The second argument above is
    // FALSE, so the flags are 0 or 2 here.
    const UINT8 flags = ivu ? 2 : 0;
    EXPECT_EQ(beacon[0], 0x01);
    EXPECT_EQ(beacon[1], flags);
    EXPECT_EQ(ToHex(Bytes(beacon.begin() + 2, beacon.begin() + 10)), ToHex(S("8.2.4", "NetworkID")));
    EXPECT_EQ(ToHex(Bytes(beacon.begin() + 10, beacon.begin() + 14)), "12345678");
    // The CMAC covers octets 1 to 13: flags, Network ID and IV Index. The type octet stays
    // outside, and the first 8 octets of the result are sent.
    Bytes tag = peer::Cmac(S("8.2.6", "BeaconKey"), Bytes(beacon.begin() + 1, beacon.begin() + 14));
    EXPECT_EQ(ToHex(Bytes(beacon.begin() + 14, beacon.end())), ToHex(Bytes(tag.begin(), tag.begin() + 8)));
    EXPECT_TRUE(mesh_core_check_beacon_auth(0, flags, beacon.data() + 10, beacon.data() + 14));
    // A step of 9 touches each of the eight octets once, at a different bit: 0 is bit 0 of octet
    // 0, 9 is bit 1 of octet 1, and 63 is bit 7 of octet 7.
    for (int bit = 0; bit < 64; bit += 9) {
      Bytes bad = beacon;
      bad[14 + bit / 8] ^= UINT8(1 << (bit % 8));
      EXPECT_FALSE(mesh_core_check_beacon_auth(0, flags, bad.data() + 10, bad.data() + 14)) << bit;
    }
    // The beacon itself is untouched. The flags are part of the authenticated data, so the good
    // value must fail when the Key Refresh bit is flipped.
    EXPECT_FALSE(mesh_core_check_beacon_auth(0, flags ^ 1, beacon.data() + 10, beacon.data() + 14));
  }
  Bytes adv(24);
  // The advert puts two octets before the 22 of the beacon: the length 23, which does not count
  // itself, and the AD type 0x2B for a mesh beacon.
  ASSERT_EQ(mesh_core_create_secure_network_advert(0, 0, FALSE, adv.data()), 24);
  EXPECT_EQ(adv[0], 23);
  EXPECT_EQ(adv[1], 0x2B);
}

// Proxy service data: the network ID form, and node identity whose hash OpenSSL's AES checks
// under the IdentityKey; the identity check takes only 19 octets of type 0x01 and computes
// nothing for anything else.
TEST_F(MeshSecurity, ProxyServiceDataAndNodeIdentity) {
  NEED_SAMPLES();
  Provision(0x1201, 0x12345678, S("8.2.2", "NetKey"));
  // Slot 1 is left free and the key index differs from the slot number, so the later check can
  // tell whether it gets the index 0x0ABC or the slot 2.
  ASSERT_EQ(mesh_set_net_key(2, Bytes(16, 0x77).data(), 0x0ABC), 0);
  Bytes adv(28);
  ASSERT_EQ(mesh_core_create_proxy_svc_advert(FALSE, 0, adv.data()), 20);
  // Three AD fields: the flags 020106, the service list 03032818, and service data of length 0x0c.
  // That length counts the type 1, UUID 2, form 1 and Network ID 8. The UUID 0x1828 is sent low
  // octet first.
  EXPECT_EQ(ToHex(Bytes(adv.begin(), adv.begin() + 20)),
            "020106030328180c16281800" + ToHex(S("8.2.4", "NetworkID")));
  ASSERT_EQ(mesh_core_create_proxy_svc_advert(TRUE, 0, adv.data()), 28);
  EXPECT_EQ(ToHex(Bytes(adv.begin(), adv.begin() + 12)), "020106030328181416281801");
  const Bytes random(adv.begin() + 20, adv.end());
  // The hash input is one AES block: six zero octets, the eight random octets from the end of the
  // advert and the node address 0x1201. The last eight octets of the encrypted block are the hash.
  Bytes block = Cat({Bytes(6, 0), random, {0x12, 0x01}});
  Bytes h = peer::Aes(S("8.2.5", "IdentityKey"), block);
  EXPECT_EQ(ToHex(Bytes(adv.begin() + 12, adv.begin() + 20)), ToHex(Bytes(h.begin() + 8, h.end())));

  // The check takes the service data without its length and type octets, so the start is 9 and 28
  // - 9 = 19 octets remain.
  const Bytes data(adv.begin() + 9, adv.end());  // 28 18 01 hash random
  UINT16 idx = 0xFFFF;
  EXPECT_TRUE(tavra_bt_mesh_core_check_node_identity(0x1201, data.data(), 19, &idx));
  EXPECT_EQ(idx, 0);
  // The address is part of the hashed block, so the neighbouring address does not match. This call
  // also passes no place for the index.
  EXPECT_FALSE(tavra_bt_mesh_core_check_node_identity(0x1202, data.data(), 19, nullptr));
  // The same node under the key of slot 2.
  ASSERT_EQ(mesh_core_create_proxy_svc_advert(TRUE, 2, adv.data()), 28);
  EXPECT_TRUE(tavra_bt_mesh_core_check_node_identity(0x1201, adv.data() + 9, 19, &idx));
  EXPECT_EQ(idx, 0x0ABC);

  Bytes longer = data;
  longer.push_back(0);
  Bytes type0 = data;
  type0[2] = 0x00;
  struct {
    const Bytes *d;
    // The length is given apart from the vector, so the first case is the valid data announced as
    // one octet short.
    UINT8 len;
  } refused[] = {{&data, 18}, {&longer, 20}, {&type0, 19}};
  for (auto &r : refused) {
    // A wrong hash would return FALSE as well. The counter tells the cases apart: zero blocks
    // means the input was turned away before any hash was computed.
    g_aes_blocks = 0;
    EXPECT_FALSE(tavra_bt_mesh_core_check_node_identity(0x1201, r.d->data(), r.len, nullptr));
    EXPECT_EQ(g_aes_blocks, 0);
  }
}

// The beacon and proxy advert refresh: nothing while the mesh is stopped; once started, with
// node identity for slot 0 only (index 253), slot 0 offers node identity, the other slots the
// network ID form while the GATT proxy runs and nothing without it; each slot a secure beacon.
// The scheduler takes none of them (they repeat until stopped, the proxy adverts connectable).
TEST_F(MeshSecurity, BeaconAndProxyAdvertRefresh) {
  Provision(0x1201, 0x12345678, Bytes(16, 0x10));
  ASSERT_EQ(mesh_set_net_key(1, Bytes(16, 0x11).data(), 1), 0);
  mesh_core_update_beacon();
  EXPECT_TRUE(submitted().empty());

  mesh_core_mesh_started = TRUE;
  foundation_node_identity_timer_net_key_idx = 253;
  for (UINT8 proxy : {1, 0}) {
    node_nv_data.state.state_gatt_proxy = proxy;
    // Adverts of the previous pass are dropped, so the list compared below comes from a single
    // refresh.
    submitted().clear();
    mesh_core_update_beacon();
    std::vector<std::string> kinds;
    for (const Submitted &a : submitted()) {
      EXPECT_EQ(a.id, 0u);
      EXPECT_EQ(a.repeat_times, 255);
      if (a.data.size() == 24 && a.data[1] == 0x2B) {
        kinds.push_back("beacon");
        EXPECT_EQ(a.interval, 16000);
        EXPECT_FALSE(a.scan_rsp);
      } else {
        // Octet 11 is read next. It follows the flags (3), the service list (4) and the length,
        // type and UUID of the service data (4), and holds the form: 0x01 for node identity.
        ASSERT_GE(a.data.size(), 12u);
        kinds.push_back(a.data[11] == 0x01 ? "identity" : "network id");
        EXPECT_EQ(a.interval, 800);
        EXPECT_TRUE(a.scan_rsp);
      }
    }
    // The order counts too: slot 0 comes first, and within a slot the proxy advert comes before
    // the beacon. Without the proxy, slot 1 keeps just its beacon while slot 0 still offers its
    // identity.
    std::vector<std::string> want = {"identity", "beacon", "network id", "beacon"};
    if (!proxy)
      want = {"identity", "beacon", "beacon"};
    EXPECT_EQ(kinds, want) << int(proxy);
  }
  EXPECT_EQ(stack_.one_shots().size(), 0u);
  UINT16 idx = 0;
  UINT8 id[8];
  ASSERT_TRUE(tavra_bt_mesh_core_get_network_id(1, id));
  EXPECT_TRUE(tavra_bt_mesh_core_is_valid_network_id(id, &idx));
  EXPECT_EQ(idx, 1);
  id[0] ^= 1;
  EXPECT_FALSE(tavra_bt_mesh_core_is_valid_network_id(id, &idx));
  foundation_node_identity_timer_net_key_idx = 255;
  mesh_core_mesh_started = FALSE;
}

// Provisioning against OpenSSL with generated key pairs and randoms: both confirmations, the
// session key and nonce, the provisioning data with its MIC, from the provisioner's side.
TEST_F(MeshSecurity, ProvisioningAgreesWithOpenssl) {
  Provision(0x0001, 0x00000005, Random(16));
  const Bytes net_key = Random(16);
  // The provisioning data names its key by index, and 0x0567 in slot 1 is the one picked through
  // net_key_idx below.
  ASSERT_EQ(mesh_set_net_key(1, net_key.data(), 0x0567), 0);
  peer::KeyPair prov = peer::P256KeyPair(), dev = peer::P256KeyPair();
  // The globals point into the vectors of the local key pair, so prov must outlive the calls that
  // use them. They are cleared at the end, before it goes away.
  p_pb_public_key = prov.pub.data();
  p_pb_priv_key = prov.priv.data();
  mesh_core_provision_cb_t cb{};
  cb.identify_duration = 5;
  memcpy(cb.capabilities, Random(11).data(), 11);
  const Bytes start = {0x00, 0x00, 0x02, 0x03, 0x04};  // output OOB, numeric
  memcpy(cb.start, start.data(), 5);
  // This field has two uses: the 64-octet public key of the device goes in, and afterwards its
  // first 32 octets hold the ECDH secret. Later steps therefore take the public key from dev.
  memcpy(cb.peer_public_key_or_ecdh_secret, dev.pub.data(), 64);
  cb.oob_value_len = 3;
  // The three octets are 0x01E240, the number 123456, and are right-aligned in the AuthValue built
  // below.
  memcpy(cb.oob_value, "\x01\xE2\x40", 3);
  cb.net_key_idx = 0x0567;
  cb.node_id = 0x0A0B;
  ASSERT_TRUE(mesh_core_pb_calc_authentication(&cb, TRUE));

  // The order is fixed: invite, capabilities, start, provisioner key, device key, or 1 + 11 + 5 +
  // 64 + 64 = 145 octets. Swapping the two keys would give another salt and so other keys
  // throughout.
  const Bytes inputs = Cat({{5}, Bytes(cb.capabilities, cb.capabilities + 11), start, prov.pub, dev.pub});
  const Bytes conf_salt = peer::S1(inputs);
  // The secret is computed from the device's side, with its private key and the provisioner's
  // public key. Both sides of the exchange must reach the same 32 octets.
  const Bytes secret = peer::P256Ecdh(dev, prov.pub);
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(ToHex(Bytes(cb.prov_salt, cb.prov_salt + 16)), ToHex(conf_salt));
  EXPECT_EQ(ToHex(Bytes(cb.peer_public_key_or_ecdh_secret, cb.peer_public_key_or_ecdh_secret + 32)),
            ToHex(secret));
  const Bytes conf_key = peer::K1(secret, conf_salt, Text("prck"));
  EXPECT_EQ(ToHex(Bytes(cb.conf_key_or_dev_key, cb.conf_key_or_dev_key + 16)), ToHex(conf_key));
  Bytes auth(16, 0);
  auth[13] = 0x01, auth[14] = 0xE2, auth[15] = 0x40;
  // The provisioner's random value is made during the call above, so it is copied out here for the
  // confirmation and for the provisioning salt later.
  const Bytes rand_prov(cb.random, cb.random + 16);
  EXPECT_EQ(ToHex(Bytes(cb.confirmation, cb.confirmation + 16)),
            ToHex(peer::Cmac(conf_key, Cat({rand_prov, auth}))));

  // The device's confirmation arrives; the check computes the session key.
  const Bytes rand_dev = Random(16);
  Bytes dev_conf = peer::Cmac(conf_key, Cat({rand_dev, auth}));
  dev_conf[7] ^= 0x04;
  // The confirmation field now takes the device's value in place of the provisioner's own, which
  // was compared above.
  memcpy(cb.confirmation, dev_conf.data(), 16);
  EXPECT_FALSE(mesh_core_pb_check_confirmation(&cb, rand_dev.data(), TRUE));
  // The salt field also changes its meaning: the confirmation salt goes in and a successful check
  // leaves the provisioning salt. It is set again so that the second attempt does not depend on
  // what the failed one left there.
  memcpy(cb.prov_salt, conf_salt.data(), 16);
  dev_conf[7] ^= 0x04;
  memcpy(cb.confirmation, dev_conf.data(), 16);
  ASSERT_TRUE(mesh_core_pb_check_confirmation(&cb, rand_dev.data(), TRUE));
  const Bytes prov_salt = peer::S1(Cat({conf_salt, rand_prov, rand_dev}));
  const Bytes session_key = peer::K1(secret, prov_salt, Text("prsk"));
  EXPECT_EQ(ToHex(Bytes(cb.session_key, cb.session_key + 16)), ToHex(session_key));
  EXPECT_EQ(ToHex(Bytes(cb.prov_salt, cb.prov_salt + 16)), ToHex(prov_salt));
  Bytes dev_key(16);
  ASSERT_TRUE(mesh_core_k1(cb.peer_public_key_or_ecdh_secret, 32, cb.prov_salt, 16,
                           (const UINT8 *)"prdk", 4, dev_key.data()));
  EXPECT_EQ(ToHex(dev_key), ToHex(peer::K1(secret, prov_salt, Text("prdk"))));
  const Bytes nonce_full = peer::K1(secret, prov_salt, Text("prsn"));
  // The session nonce is the last 13 of the 16 octets.
  const Bytes session_nonce(nonce_full.begin() + 3, nonce_full.end());

  // 25 octets of data and an 8-octet MIC: key 16, key index 2, flags 1, IV Index 4 and unicast
  // address 2.
  Bytes data(33);
  ASSERT_TRUE(mesh_core_pb_create_provisioning_data(&cb, data.data()));
  auto plain = peer::CcmDecrypt(session_key, session_nonce, data, 8);
  ASSERT_TRUE(plain);
  const Bytes expected = Cat({net_key, {0x05, 0x67, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0A, 0x0B}});
  EXPECT_EQ(ToHex(*plain), ToHex(expected));
  // No key with this index was installed, so there is nothing to send and the call must fail.
  cb.net_key_idx = 0x0999;
  EXPECT_FALSE(mesh_core_pb_create_provisioning_data(&cb, data.data()));
  p_pb_public_key = nullptr;
  p_pb_priv_key = nullptr;
}

// A peer public key that is not on the curve gives no secret and no confirmation.
TEST_F(MeshSecurity, PublicKeyOffTheCurve) {
  peer::KeyPair own = peer::P256KeyPair(), other = peer::P256KeyPair();
  p_pb_public_key = own.pub.data();
  p_pb_priv_key = own.priv.data();
  mesh_core_provision_cb_t cb{};
  Bytes bad = other.pub;
  // X stays and the last octet of Y changes. For a given X the curve equation holds just for Y and
  // its negative, so the altered pair is no point of the curve.
  bad[63] ^= 0x01;
  memcpy(cb.peer_public_key_or_ecdh_secret, bad.data(), 64);
  EXPECT_FALSE(mesh_core_pb_calc_authentication(&cb, TRUE));
  // The control block started zeroed, so 16 zero octets show that no confirmation key was written.
  EXPECT_EQ(Bytes(cb.conf_key_or_dev_key, cb.conf_key_or_dev_key + 16), Bytes(16, 0));
  p_pb_public_key = nullptr;
  p_pb_priv_key = nullptr;
}

// AuthValue: numbers right-aligned, alphanumeric input or output left-aligned, nothing: zero.
TEST_F(MeshSecurity, AuthValue) {
  struct Case {
    // The meaning of the action depends on the method: 3 is a number for method 2 (output) but
    // text for method 3 (input), which is why the first two cases are aligned differently.
    UINT8 method, action;
    Bytes oob;
    Bytes auth;
  } cases[] = {
      {2, 3, {0x01, 0xE2, 0x40}, Cat({Bytes(13, 0), {0x01, 0xE2, 0x40}})},
      {3, 3, Text("AB12"), Cat({Text("AB12"), Bytes(12, 0)})},
      {2, 4, Text("XY"), Cat({Text("XY"), Bytes(14, 0)})},
      {3, 0, {0x07}, Cat({Bytes(15, 0), {0x07}})},
      {1, 0, Bytes(16, 0x5C), Bytes(16, 0x5C)},
      {2, 3, {}, Bytes(16, 0)},
  };
  for (const Case &c : cases) {
    mesh_core_provision_cb_t cb{};
    const Bytes conf_key = Random(16), random = Random(16);
    memcpy(cb.conf_key_or_dev_key, conf_key.data(), 16);
    cb.start[2] = c.method;
    cb.start[3] = c.action;
    cb.oob_value_len = UINT8(c.oob.size());
    // An empty vector may return a null pointer, which memcpy must not be given even for a length
    // of zero.
    if (!c.oob.empty())
      memcpy(cb.oob_value, c.oob.data(), c.oob.size());
    Bytes conf(16);
    // The AuthValue is not returned by itself, so it is checked through the CMAC over the random
    // value and the AuthValue. The key is placed in the control block directly, with no key
    // exchange first.
    ASSERT_TRUE(mesh_core_pb_calc_confirmation(&cb, random.data(), conf.data()));
    EXPECT_EQ(ToHex(conf), ToHex(peer::Cmac(conf_key, Cat({random, c.auth}))))
        << int(c.method) << "/" << int(c.action) << " " << ToHex(c.oob);
  }
}

}  // namespace
}  // namespace zivo::mesh_test
