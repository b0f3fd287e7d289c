/* Tables and steps shared by the SBC encoder and decoder. The filter coefficients and the
 * loudness offsets are those of the A2DP specification, appendix B. */
#include "embdrv/sbc/sbc_tables.h"

#include <math.h>

namespace {

constexpr SINT16 sbc_round16(double v) {
  return (SINT16)(v >= 0 ? v + 0.5 : v - 0.5);
}

/* The prototype filter as real numbers. */
constexpr double sbc_proto_4_real[40] = {
    0.00000000E+00, 5.36548976E-04, 1.49188357E-03, 2.73370904E-03,
    3.83720193E-03, 3.89205149E-03, 1.86581691E-03, -3.06012286E-03,
    1.09137620E-02, 2.04385087E-02, 2.88757392E-02, 3.21939290E-02,
    2.58767811E-02, 6.13245186E-03, -2.88217274E-02, -7.76463494E-02,
    1.35593274E-01, 1.94987841E-01, 2.46636662E-01, 2.81828203E-01,
    2.94315332E-01, 2.81828203E-01, 2.46636662E-01, 1.94987841E-01,
    -1.35593274E-01, -7.76463494E-02, -2.88217274E-02, 6.13245186E-03,
    2.58767811E-02, 3.21939290E-02, 2.88757392E-02, 2.04385087E-02,
    -1.09137620E-02, -3.06012286E-03, 1.86581691E-03, 3.89205149E-03,
    3.83720193E-03, 2.73370904E-03, 1.49188357E-03, 5.36548976E-04,
};

constexpr double sbc_proto_8_real[80] = {
    0.00000000E+00, 1.56575398E-04, 3.43256425E-04, 5.54620202E-04,
    8.23919506E-04, 1.13992507E-03, 1.47640169E-03, 1.78371725E-03,
    2.01182542E-03, 2.10371989E-03, 1.99454554E-03, 1.61656283E-03,
    9.02154502E-04, -1.78805361E-04, -1.64973098E-03, -3.49717454E-03,
    5.65949473E-03, 8.02941163E-03, 1.04584443E-02, 1.27472335E-02,
    1.46525263E-02, 1.59045603E-02, 1.62208471E-02, 1.53184106E-02,
    1.29371806E-02, 8.85757540E-03, 2.92408442E-03, -4.91578024E-03,
    -1.46404076E-02, -2.61098752E-02, -3.90751381E-02, -5.31873032E-02,
    6.79989431E-02, 8.29847578E-02, 9.75753918E-02, 1.11196689E-01,
    1.23264548E-01, 1.33264415E-01, 1.40753505E-01, 1.45389847E-01,
    1.46955068E-01, 1.45389847E-01, 1.40753505E-01, 1.33264415E-01,
    1.23264548E-01, 1.11196689E-01, 9.75753918E-02, 8.29847578E-02,
    -6.79989431E-02, -5.31873032E-02, -3.90751381E-02, -2.61098752E-02,
    -1.46404076E-02, -4.91578024E-03, 2.92408442E-03, 8.85757540E-03,
    1.29371806E-02, 1.53184106E-02, 1.62208471E-02, 1.59045603E-02,
    1.46525263E-02, 1.27472335E-02, 1.04584443E-02, 8.02941163E-03,
    -5.65949473E-03, -3.49717454E-03, -1.64973098E-03, -1.78805361E-04,
    9.02154502E-04, 1.61656283E-03, 1.99454554E-03, 2.10371989E-03,
    2.01182542E-03, 1.78371725E-03, 1.47640169E-03, 1.13992507E-03,
    8.23919506E-04, 5.54620202E-04, 3.43256425E-04, 1.56575398E-04,
};

/* cos(num * pi / den), computed at compile time: the angle is reduced to [-pi, pi] by its
 * rational form, then a Taylor series far past double precision. */
constexpr double sbc_cos_pi(long num, long den) {
  num %= 2 * den;
  if (num > den)
    num -= 2 * den;
  if (num < -den)
    num += 2 * den;
  const double x = 3.14159265358979323846 * (double)num / (double)den;
  double term = 1, sum = 1;
  for (int n = 1; n < 40; n++) {
    term *= -x * x / ((2.0 * n - 1) * (2.0 * n));
    sum += term;
  }
  return sum;
}

template <int N>
struct Q15Table {
  SINT16 v[N];
  constexpr Q15Table(const double *real) : v() {
    for (int i = 0; i < N; i++)
      v[i] = sbc_round16(real[i] * 32768.0);
  }
};
constexpr Q15Table<40> proto_4_q15(sbc_proto_4_real);
constexpr Q15Table<80> proto_8_q15(sbc_proto_8_real);

/* The analysis weights, windowing and matrixing in one: subband k of a block is
 *   S[k] = sum over n < 10M of 1/2 cos((k + 1/2)(n mod 2M - M/2) pi / M) C[n] X[n]
 * with C the prototype filter scaled by 2^15 as above and X[0] the newest sample, so that S
 * keeps the scale of 2^14. Output k and output M-1-k share their factors up to the sign of the
 * odd n, so the weights are kept for k < M/2 only, split by the parity of n: the sum over the
 * even n and the one over the odd n give S[k] as their sum and S[M-1-k] as their difference.
 * Each weight is its term's factor scaled by 2^17 and rounded to 16 bits; the magnitudes of
 * one parity's weights add up to less than 0.41 * 2^17, so its sum of 16-bit samples stays
 * within 32 bits. The entries follow the analysis' history, [k][parity][b nsb/2 + s] for
 * block b (0 the newest) and the s-th of the block's samples at odd (parity 0, even n) or even
 * (parity 1) time positions. The 4-subband sums run over 24 entries: 4 zeros follow the odd
 * time positions' 20 weights and precede the even ones'. */
template <int M, int L>
struct AnalysisWeights {
  SINT16 w[M / 2][2][L];
  constexpr AnalysisWeights(const SINT16 *proto) : w() {
    for (int k = 0; k < M / 2; k++)
      for (int par = 0; par < 2; par++)
        for (int b = 0; b < 10; b++)
          for (int s = 0; s < M / 2; s++) {
            const int t = 2 * s + (par == 0 ? 1 : 0); /* time position in the block */
            const int n = M * b + (M - 1 - t);
            const double c = sbc_cos_pi((2 * k + 1) * (n % (2 * M) - M / 2), 2 * M);
            /* Zeros, where the sums run past the window, go after parity 0, before parity 1. */
            const int pad = (par == 1) ? L - 5 * M : 0;
            w[k][par][b * (M / 2) + s + pad] = sbc_round16(c * proto[n] * 2.0);
          }
  }
};
constexpr AnalysisWeights<4, 24> analysis_4(proto_4_q15.v);
constexpr AnalysisWeights<8, 40> analysis_8(proto_8_q15.v);

}  // namespace

const SINT16 (&sbc_proto_4)[40] = proto_4_q15.v;
const SINT16 (&sbc_proto_8)[80] = proto_8_q15.v;
const SINT16 (&sbc_enc_win_4)[2][2][24] = analysis_4.w;
const SINT16 (&sbc_enc_win_8)[4][2][40] = analysis_8.w;

const SINT16 sbc_enc_as16Offset4[4][4] = {
    {-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};

const SINT16 sbc_enc_as16Offset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                          {-3, 0, 0, 0, 0, 0, 1, 2},
                                          {-4, 0, 0, 0, 0, 0, 1, 2},
                                          {-4, 0, 0, 0, 0, 0, 1, 2}};

/* cos((2k + 1) * t * pi / (2 * nsb)) * 2^15, rounded; written out so that no table is built at
 * run time. */
const SINT32 sbc_cos_4[4][4] = {
    {32768, 30274, 23170, 12540},
    {32768, 12540, -23170, -30274},
    {32768, -12540, -23170, 30274},
    {32768, -30274, 23170, -12540},
};

const SINT32 sbc_cos_8[8][8] = {
    {32768, 32138, 30274, 27246, 23170, 18205, 12540, 6393},
    {32768, 27246, 12540, -6393, -23170, -32138, -30274, -18205},
    {32768, 18205, -12540, -32138, -23170, 6393, 30274, 27246},
    {32768, 6393, -30274, -18205, 23170, 27246, -12540, -32138},
    {32768, -6393, -30274, 18205, 23170, -27246, -12540, 32138},
    {32768, -18205, -12540, 32138, -23170, -6393, 30274, -27246},
    {32768, -27246, 12540, 6393, -23170, 32138, -30274, 18205},
    {32768, -32138, 30274, -27246, 23170, -18205, 12540, -6393},
};

namespace {

struct CrcTable {
  UINT8 t[256];
  constexpr CrcTable() : t() {
    for (int i = 0; i < 256; i++) {
      int c = i;
      for (int b = 0; b < 8; b++)
        c = (c & 0x80) ? ((c << 1) ^ 0x1D) & 0xFF : (c << 1) & 0xFF;
      t[i] = (UINT8)c;
    }
  }
};
constexpr CrcTable crc_table;

}  // namespace

UINT8 sbc_frame_crc(const UINT8 *frame, int nsb, int nch, bool joint) {
  UINT8 crc = 0x0F;
  crc = crc_table.t[crc ^ frame[1]];
  crc = crc_table.t[crc ^ frame[2]];
  const int full = nsb * nch / 2; /* whole bytes of scale factors (and join flags) */
  for (int i = 0; i < full; i++)
    crc = crc_table.t[crc ^ frame[4 + i]];
  if (joint) {
    /* The join flags add nsb bits: the top nsb bits of the next byte (all of it for 8). */
    const UINT8 last = frame[4 + full];
    if (nsb == 8) {
      crc = crc_table.t[crc ^ last];
    } else {
      /* Four bits: the register's low half moves up, and the high half, with the four data
       * bits folded in, comes back through the table as a byte whose high half is zero (its
       * first four steps only shift). */
      crc = (UINT8)((crc << 4) ^ crc_table.t[(crc ^ last) >> 4]);
    }
  }
  return crc;
}

/* The allocation with the channel and subband counts as constants, so that its loops are
 * unrolled and vectorised. */
template <int nch, int nsb>
static void sbc_bit_alloc_n(const SINT16 *scale_factor, SINT16 *bitneed, SINT16 *bits, int bitpool,
                            int alloc_method, int freq) {
  constexpr int n = nch * nsb;
  const SINT16 *offset = (nsb == 4) ? sbc_enc_as16Offset4[freq & 3] : sbc_enc_as16Offset8[freq & 3];

  /* Every step below runs without branches on the scale factors: a frame's values are too
   * irregular for branch prediction. Bit needs: the scale factor (SNR), or the loudness (the
   * scale factor less the subband's offset, halved when positive; -5 for scale factor 0). */
  int need[n];
  int max_bitneed = 0;
  for (int i = 0; i < n; i++) {
    const int sf = scale_factor[i];
    const int loudness = sf - offset[i & (nsb - 1)]; /* nsb is 4 or 8 */
    const int loud_need = (sf == 0) ? -5 : ((loudness > 0) ? loudness >> 1 : loudness);
    need[i] = (alloc_method == 1) ? sf : loud_need;
    max_bitneed = need[i] > max_bitneed ? need[i] : max_bitneed;
  }

  /* Bit slicing: each slice lowers the threshold by one; a subband adds 2 bits when its bit
   * need is slice + 1 and 1 bit while slice + 1 < need < slice + 16. The counts come from a
   * histogram of the bit needs (-5 .. 15), updated by one step per slice. A bit need is never
   * below -5, so below slice -21 no slice adds bits: the bound ends the loop for a bit pool
   * that asks for more than 16 bits per subband. The histogram spans every value the loop
   * reads (-20 .. 31), so it needs no range check; byte counts keep its clearing short. */
  constexpr int kLow = 20;
  UINT8 hist[56] = {0};
  for (int i = 0; i < n; i++)
    hist[need[i] + kLow]++;
  int bitcount = 0, slicecount = 0, bitslice = max_bitneed + 1;
  int above = 0; /* subbands with slice + 1 < need < slice + 16, for the current slice */
  for (int v = bitslice + 2; v <= bitslice + 15; v++)
    above += hist[v + kLow];
  do {
    bitslice--;
    above += hist[bitslice + 2 + kLow] - hist[bitslice + 16 + kLow];
    bitcount += slicecount;
    slicecount = 2 * hist[bitslice + 1 + kLow] + above;
  } while (bitcount + slicecount < bitpool && bitslice > -21);
  if (bitcount + slicecount == bitpool) {
    bitcount += slicecount;
    bitslice--;
  }

  int b[n];
  for (int i = 0; i < n; i++) {
    const int d = need[i] - bitslice;
    b[i] = (d < 2) ? 0 : ((d < 16) ? d : 16);
  }

  /* Spare bits, subband by subband and channel 0 before channel 1: first one more bit for a
   * subband with 2 .. 15 bits, or 2 bits for one whose need was just below the slice; then one
   * more bit for any subband below 16. Nothing changes once the bit pool is used up, and the
   * second round is rarely reached. */
  for (int sb = 0; sb < nsb && bitcount < bitpool; sb++) {
    for (int ch = 0; ch < nch; ch++) {
      const int i = ch * nsb + sb;
      const int room = bitcount < bitpool;
      const int grows = (b[i] >= 2) & (b[i] < 16);
      const int add1 = room & grows;
      const int add2 = room & (grows ^ 1) & (need[i] == bitslice + 1) & (bitpool > bitcount + 1);
      b[i] += add1 + 2 * add2;
      bitcount += add1 + 2 * add2;
    }
  }
  for (int sb = 0; sb < nsb && bitcount < bitpool; sb++) {
    for (int ch = 0; ch < nch; ch++) {
      const int i = ch * nsb + sb;
      const int add = (bitcount < bitpool) & (b[i] < 16);
      b[i] += add;
      bitcount += add;
    }
  }
  for (int i = 0; i < n; i++) {
    bitneed[i] = (SINT16)need[i];
    bits[i] = (SINT16)b[i];
  }
}

void sbc_bit_alloc(const SINT16 *scale_factor, SINT16 *bitneed, SINT16 *bits, int nch, int nsb,
                   int bitpool, int alloc_method, int freq) {
  const bool four = (nsb == 4);
  if (nch == 1) {
    if (four)
      sbc_bit_alloc_n<1, 4>(scale_factor, bitneed, bits, bitpool, alloc_method, freq);
    else
      sbc_bit_alloc_n<1, 8>(scale_factor, bitneed, bits, bitpool, alloc_method, freq);
  } else if (four) {
    sbc_bit_alloc_n<2, 4>(scale_factor, bitneed, bits, bitpool, alloc_method, freq);
  } else {
    sbc_bit_alloc_n<2, 8>(scale_factor, bitneed, bits, bitpool, alloc_method, freq);
  }
}
