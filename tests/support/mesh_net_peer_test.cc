// The mesh network peer reproduces the mesh sample data before any test relies on it.
#include <gtest/gtest.h>

#include "mesh_net_peer.h"
#include "mesh_prov_peer.h"
#include "mesh_transport_peer.h"

using namespace zivo::test::mesh;

namespace {

// Runs the OpenSSL mesh peers against the sample data file and against each other. The sample
// tests read inputs by section and name, run them through the key derivation, network and
// transport functions, and compare the results as hex. They start with NEED_SAMPLES, which
// declares S in the test body and ends the test as skipped when the file did not load. The ECDH
// and provisioning tests need no file: two sides exchange their output and must reach the same
// secrets.
#define NEED_SAMPLES()                                            \
  const Samples &S = Samples::Get();                                  \
  if (!S.loaded())                                                    \
  GTEST_SKIP() << "../shared/data/mesh-samples.txt not available"

// strlen leaves out the terminating zero, so a label goes into a derivation as its letters alone.
Bytes Text(const char *s) {
  return Bytes(s, s + strlen(s));
}

TEST(MeshNetPeer, KeyDerivationOfTheSamples) {
  NEED_SAMPLES();
  EXPECT_EQ(ToHex(S1(S("8.1.1", "M"))), ToHex(S("8.1.1", "s1")));
  EXPECT_EQ(ToHex(S("8.1.2", "SALT")), ToHex(S1(Text("salt"))));
  EXPECT_EQ(ToHex(K1(S("8.1.2", "N"), S("8.1.2", "SALT"), S("8.1.2", "P"))),
            ToHex(S("8.1.2", "k1")));
  for (const char *sec : {"8.1.3", "8.1.4", "8.2.2", "8.2.3"}) {
    // The third character tells the sections apart: "8.1.3" has '1' there and names its key N,
    // "8.2.2" has '2' and names it NetKey. A section without a P value gets the single octet 0.
    NetKeys k = K2(sec[2] == '1' ? S(sec, "N") : S(sec, "NetKey"), S(sec, "P").empty() ? Bytes{0} : S(sec, "P"));
    EXPECT_EQ(k.nid, S.Num(sec, "NID")) << sec;
    EXPECT_EQ(ToHex(k.encryption_key), ToHex(S(sec, "EncryptionKey"))) << sec;
    EXPECT_EQ(ToHex(k.privacy_key), ToHex(S(sec, "PrivacyKey"))) << sec;
  }
  EXPECT_EQ(ToHex(K3(S("8.1.5", "N"))), ToHex(S("8.1.5", "k3")));
  EXPECT_EQ(K4(S("8.1.6", "N")), S.Num("8.1.6", "k4"));
  EXPECT_EQ(K4(S("8.2.1", "AppKey")), S.Num("8.2.1", "AID"));
  EXPECT_EQ(ToHex(K3(S("8.2.4", "NetKey"))), ToHex(S("8.2.4", "NetworkID")));
  // The P input of both derivations below is these six octets, the five letters and 0x01. Only the
  // salt, s1 of "nkik" or of "nkbk", makes the two keys differ.
  Bytes id128 = Text("id128");
  id128.push_back(0x01);
  EXPECT_EQ(ToHex(K1(S("8.2.5", "NetKey"), S1(Text("nkik")), id128)),
            ToHex(S("8.2.5", "IdentityKey")));
  EXPECT_EQ(ToHex(K1(S("8.2.6", "NetKey"), S1(Text("nkbk")), id128)),
            ToHex(S("8.2.6", "BeaconKey")));
}

// Every network PDU of the samples is built and opened again.
TEST(MeshNetPeer, NetworkPdusOfTheSamples) {
  NEED_SAMPLES();
  struct Case {
    const char *sec;
    const char *suffix;
  } cases[] = {{"8.3.1", ""},   {"8.3.2", ""},   {"8.3.3", ""},
               {"8.3.4", ""},   {"8.3.5", ""},   {"8.3.6", ".0"}, {"8.3.6", ".1"}};
  for (const Case &c : cases) {
    // Section 8.3.6 has two network PDUs, so its SEQ, TransportPDU and NetworkPDU carry ".0" or
    // ".1". The values read without the suffix are shared by both.
    std::string sfx = c.suffix;
    // The keys come from the file and not from K2, so this test does not depend on the derivation.
    NetKeys keys{uint8_t(S.Num(c.sec, "NID")), S(c.sec, "EncryptionKey"),
                 S(c.sec, "PrivacyKey")};
    NetPdu pdu;
    pdu.ctl = uint8_t(S.Num(c.sec, "CTL"));
    pdu.ttl = uint8_t(S.Num(c.sec, "TTL"));
    pdu.seq = S.Num(c.sec, "SEQ" + sfx);
    pdu.src = uint16_t(S.Num(c.sec, "SRC"));
    pdu.dst = uint16_t(S.Num(c.sec, "DST"));
    pdu.transport = S(c.sec, "TransportPDU" + sfx);
    uint32_t iv = S.Num(c.sec, "IVIndex");
    Bytes wire = S(c.sec, "NetworkPDU" + sfx);
    EXPECT_EQ(ToHex(EncryptNetPdu(keys, iv, pdu)), ToHex(wire)) << c.sec << sfx;
    auto back = DecryptNetPdu(keys, iv, wire);
    // An assertion that stops the test, because the result is dereferenced next.
    ASSERT_TRUE(back) << c.sec << sfx;
    EXPECT_EQ(back->seq, pdu.seq);
    EXPECT_EQ(back->dst, pdu.dst);
    EXPECT_EQ(ToHex(back->transport), ToHex(pdu.transport));
    // The last octet belongs to the NetMIC, so one flipped bit there must make decryption give
    // nothing.
    wire.back() ^= 0x01;
    EXPECT_FALSE(DecryptNetPdu(keys, iv, wire)) << c.sec << sfx;
  }
  // The upper transport PDU of the segmented message, under the device key.
  Bytes enc = S("8.3.6", "EncAccessPayload");
  Bytes mic = S("8.3.6", "TransMIC");
  // CcmEncrypt returns the ciphertext followed by the tag, so the two sample values are joined the
  // same way before comparing.
  enc.insert(enc.end(), mic.begin(), mic.end());
  EXPECT_EQ(ToHex(CcmEncrypt(S("8.3.6", "DevKey"), S("8.3.6", "DeviceNonce"),
                             S("8.3.6", "AccessPayload"), 4)),
            ToHex(enc));
}

TEST(MeshNetPeer, EcdhAgreesBothWays) {
  KeyPair a = P256KeyPair(), b = P256KeyPair();
  ASSERT_EQ(a.pub.size(), 64u);
  ASSERT_EQ(a.priv.size(), 32u);
  Bytes ab = P256Ecdh(a, b.pub);
  // P256Ecdh returns an empty value on failure, and two failures would compare equal below; the
  // size check rules that out.
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, P256Ecdh(b, a.pub));
}

// The transport: 8.3.6's access payload under the device key becomes its encrypted payload
// and TransMIC, its two segments, and its network PDUs; the segments join up again.
TEST(MeshNetPeer, TransportOfTheSamples) {
  NEED_SAMPLES();
  const uint32_t seq = S.Num("8.3.6", "AccessSEQ"), iv = S.Num("8.3.6", "IVIndex");
  const uint16_t src = uint16_t(S.Num("8.3.6", "SRC")), dst = uint16_t(S.Num("8.3.6", "DST"));
  EXPECT_EQ(ToHex(AccessNonce(false, seq, src, dst, iv)), ToHex(S("8.3.6", "DeviceNonce")));
  const Bytes upper = EncryptAccess(S("8.3.6", "DevKey"), false, seq, src, dst, iv,
                                    S("8.3.6", "AccessPayload"));
  Bytes want = S("8.3.6", "EncAccessPayload");
  const Bytes mic = S("8.3.6", "TransMIC");
  want.insert(want.end(), mic.begin(), mic.end());
  EXPECT_EQ(ToHex(upper), ToHex(want));
  auto plain = DecryptAccess(S("8.3.6", "DevKey"), false, seq, src, dst, iv, upper);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ToHex(*plain), ToHex(S("8.3.6", "AccessPayload")));

  // The peer starts at the sequence number of the access nonce, since Access uses its first number
  // for the encryption and for the first network PDU alike.
  TransportPeer p{K2(S("8.3.6", "NetKey"), {0x00}), iv, src, seq, 4};
  auto pdus = p.Access(dst, S("8.3.6", "AccessPayload"), S("8.3.6", "DevKey"), false);
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(ToHex(pdus[0]), ToHex(S("8.3.6", "NetworkPDU.0")));
  EXPECT_EQ(ToHex(pdus[1]), ToHex(S("8.3.6", "NetworkPDU.1")));

  Reassembly r;
  // The later segment goes in first, to show that the order of arrival does not matter.
  for (const char *n : {"TransportPDU.1", "TransportPDU.0"})
    ASSERT_TRUE(r.Add(*ParseLower(S("8.3.6", n), false), false));
  ASSERT_TRUE(r.complete());
  // SeqZero is the low 13 bits of the sequence number.
  EXPECT_EQ(r.seq_zero(), seq & 0x1FFF);
  EXPECT_EQ(ToHex(r.upper()), ToHex(upper));
  auto ack = ParseSegmentAck(SegmentAck(r.seq_zero(), r.block_ack()));
  ASSERT_TRUE(ack);
  // Octets 26 ac hold SeqZero 0x09AB shifted left by two, and the final 3 has bits 0 and 1 set for
  // the two segments received.
  EXPECT_EQ(ToHex(SegmentAck(r.seq_zero(), r.block_ack())), "0026ac00000003");
}

// The peer's PB-ADV cuts and joins transactions with the FCS, and its two provisioning sides
// agree on every key when they provision each other.
TEST(MeshProvPeer, PbAdvAndBothSidesAgree) {
  // Link ID 1 with its least significant octet first, transaction 0, then a Start with SegN 0,
  // length 0002 and FCS 82, then the PDU.
  EXPECT_EQ(PbTransaction(1, 0, {0x00, 0x05}),
            std::vector<Bytes>{Hex("0100000000" "00000282" "0005")});
  EXPECT_EQ(PbFcs(Hex("010100010000000000000000")), 0xD6);
  // 65 octets give SegN = 90 / 23 - 1 = 2, so three messages carrying 20, 23 and 22 octets.
  Bytes pdu(65);
  for (size_t i = 0; i < pdu.size(); i++)
    pdu[i] = uint8_t(i * 7);
  auto msgs = PbTransaction(7, 0x80, pdu);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].size(), 5u + 4 + 20);
  EXPECT_EQ(msgs[1].size(), 5u + 1 + 23);
  EXPECT_EQ(msgs[2].size(), 5u + 1 + 22);
  PbReassembly r;
  // A continuation before any Start is dropped and not kept, which is why the same message has to
  // be added again at the end.
  EXPECT_FALSE(r.Add(*ParsePbAdv(msgs[2])));
  EXPECT_FALSE(r.Add(*ParsePbAdv(msgs[0])));
  EXPECT_FALSE(r.Add(*ParsePbAdv(msgs[1])));
  auto joined = r.Add(*ParsePbAdv(msgs[2]));
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, pdu);

  ProvisioningSide prov(true), dev(false);
  ASSERT_TRUE(dev.TakeInvite(prov.Invite(5)));
  ASSERT_TRUE(prov.TakeCapabilities(dev.Capabilities(Hex("0100010000000000000000"))));
  ASSERT_TRUE(dev.TakeStart(prov.Start()));
  ASSERT_TRUE(dev.TakePublicKey(prov.PublicKey()));
  ASSERT_TRUE(prov.TakePublicKey(dev.PublicKey()));
  EXPECT_EQ(prov.secret(), dev.secret());
  // Both sides must have collected the same octets in the same order, as the confirmation key is
  // derived from them.
  EXPECT_EQ(prov.confirmation_inputs(), dev.confirmation_inputs());
  // Both confirmations cross before either random value, because TakeRandom checks against the
  // confirmation kept here.
  ASSERT_TRUE(dev.TakeConfirmation(prov.Confirmation()));
  ASSERT_TRUE(prov.TakeConfirmation(dev.Confirmation()));
  ASSERT_TRUE(dev.TakeRandom(prov.Random()));
  ASSERT_TRUE(prov.TakeRandom(dev.Random()));
  const Bytes net_key = Hex("efb2255e6422d330088e09bb015ed707");
  EXPECT_EQ(ToHex(dev.TakeData(prov.Data(net_key, 0x567, 0, 0x01020304, 0x0B0C))),
            "efb2255e6422d330088e09bb015ed707" "0567" "00" "01020304" "0b0c");
  EXPECT_EQ(prov.dev_key(), dev.dev_key());
  // Only the AuthValue differs in this second exchange; dev2 keeps the default zeros.
  ProvisioningSide wrong(true);
  wrong.SetAuthValue(Bytes(16, 1));
  ASSERT_TRUE(wrong.TakeCapabilities(dev.Capabilities(Hex("0100010000000000000000"))));
  ProvisioningSide dev2(false);
  ASSERT_TRUE(dev2.TakeInvite(wrong.Invite(0)));
  // Called for its side effect: dev2 must keep the same capabilities that the provisioner took
  // above, or the confirmation inputs would differ too.
  dev2.Capabilities(Hex("0100010000000000000000"));
  ASSERT_TRUE(dev2.TakeStart(wrong.Start()));
  ASSERT_TRUE(dev2.TakePublicKey(wrong.PublicKey()));
  ASSERT_TRUE(wrong.TakePublicKey(dev2.PublicKey()));
  ASSERT_TRUE(dev2.TakeConfirmation(wrong.Confirmation()));
  // The mismatch shows only here, since a confirmation cannot be recomputed before the random
  // value behind it is known.
  EXPECT_FALSE(dev2.TakeRandom(wrong.Random())) << "another AuthValue";
}

}  // namespace
