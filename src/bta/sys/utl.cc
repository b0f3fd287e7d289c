/* Small string, buffer and class-of-device helpers shared by the application layer. */
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"

// Converts and checks text, releases buffers and edits the class of device that BTM holds; the
// functions keep no state here between calls. Strings must end in a zero, since the loops stop
// there. The class-of-device edit reads the three current bytes, changes the fields cmd selects
// and writes all three back.
INT16 utl_str2int(const char *p_s) {
  INT32 val = 0;
  while (*p_s == ' ')
    p_s++;
  if (*p_s < '0' || *p_s > '9')
    return -1;
  for (; *p_s != 0; p_s++) {
    if (*p_s < '0' || *p_s > '9')
      return -1;
    val = val * 10 + (*p_s - '0');
    // Testing after each digit keeps val far from INT32 overflow; "32767" converts, "32768" gives
    // -1.
    if (val > 32767)
      return -1;
  }
  return (INT16)val;
}

/* p_s is an upper-case pattern; p_t matches when it starts with it in either case. */
int utl_strucmp(const char *p_s, const char *p_t) {
  for (; *p_s; p_s++, p_t++) {
    // Text ending inside the pattern gives 1, a mismatch -1: for "AT+", "at" returns 1 and "atx"
    // -1.
    if (*p_t == 0)
      return 1;
    char c = *p_t;
    if (c >= 'a' && c <= 'z')
      c = (char)(c - 'a' + 'A');
    if (c != *p_s)
      return -1;
  }
  return 0;
}

// Digits come out lowest first and are then reversed. p_s needs up to 6 bytes ("65535" and the
// zero); the returned length excludes the zero.
UINT8 utl_itoa(UINT16 i, char *p_s) {
  char digits[5];
  UINT8 n = 0;
  do {
    digits[n++] = (char)('0' + i % 10);
    i = (UINT16)(i / 10);
  } while (i != 0);
  for (UINT8 k = 0; k < n; k++)
    p_s[k] = digits[n - 1 - k];
  p_s[n] = 0;
  return n;
}

void utl_freebuf(void **p) {
  if (*p != NULL) {
    GKI_freebuf(*p);
    *p = NULL;
  }
}

BOOLEAN utl_set_device_class(tBTA_UTL_COD *p_cod, UINT8 cmd) {
  UINT8 *p_cur = BTM_ReadDeviceClass();
  if (p_cur == NULL)
    return FALSE;
  // Bytes 5A 02 0C split into service 0x5A00, major 0x02 and minor 0x0C.
  UINT16 service = (UINT16)((p_cur[0] << 8) | (p_cur[1] & 0xE0));
  UINT8 major = p_cur[1] & 0x1F;
  UINT8 minor = p_cur[2] & 0xFC;

  switch (cmd) {
    case BTA_UTL_SET_COD_MAJOR_MINOR:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      break;
    case BTA_UTL_SET_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case BTA_UTL_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service &= (UINT16)~p_cod->service;
      break;
    case BTA_UTL_SET_COD_ALL:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    // Replaces the service bits, where BTA_UTL_SET_COD_ALL adds to those already set.
    case BTA_UTL_INIT_COD:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      service = p_cod->service & 0xFFE0;
      break;
    default:
      return FALSE;
  }
  DEV_CLASS dev_class;
  dev_class[0] = (UINT8)(service >> 8);
  dev_class[1] = (UINT8)((service & 0xE0) | major);
  dev_class[2] = minor;
  return BTM_SetDeviceClass(dev_class) == BTM_SUCCESS;
}

// An empty string passes.
BOOLEAN utl_isintstr(const char *p_s) {
  for (; *p_s; p_s++)
    if (!((*p_s >= '0' && *p_s <= '9') || *p_s == ';'))
      return FALSE;
  return TRUE;
}

BOOLEAN utl_isdialstr(const char *p_s) {
  for (; *p_s; p_s++) {
    char c = *p_s;
    if (!((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == ';' ||
          (c >= 'A' && c <= 'C') || c == 'P' || c == 'p' || c == 'W' || c == 'w'))
      return FALSE;
  }
  return TRUE;
}

/* Accepts one-, two- and three-byte sequences; cuts the string at the first invalid one. */
BOOLEAN utl_check_utf8(char *string, UINT16 max_len) {
  UINT8 *p = (UINT8 *)string;
  UINT16 i = 0;
  while (i < max_len && p[i] != 0) {
    UINT8 lead = p[i];
    UINT16 extra;
    if (lead < 0x80)
      extra = 0;
    else if ((lead & 0xE0) == 0xC0)
      extra = 1;
    else if ((lead & 0xF0) == 0xE0)
      extra = 2;
    else {
      p[i] = 0;
      return FALSE;
    }
    // A sequence that would cross max_len is cut at its lead byte.
    if (i + extra >= max_len) {
      p[i] = 0;
      return FALSE;
    }
    for (UINT16 k = 1; k <= extra; k++) {
      // The terminating zero fails this test too, so a sequence cut short is never read past its
      // end.
      if ((p[i + k] & 0xC0) != 0x80) {
        p[i] = 0;
        return FALSE;
      }
    }
    i = (UINT16)(i + extra + 1);
  }
  return TRUE;
}
