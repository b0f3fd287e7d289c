/* Command line of the daemon: options into the boot record, the usage text. */
#include "server/sys/zivo_boot.h"

#include "include/bt_trace.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Codes of the options that have only a long name. */
enum {
  // Numbering starts above the range of a character, so these codes cannot collide with the
  // letters that getopt returns for short options, such as 'b' (98), or with its '?' (63) for an
  // error.
  ZEM_OPT_HELP = 256,
  ZEM_OPT_ALL,
  ZEM_OPT_HCI,
  ZEM_OPT_L2C,
  ZEM_OPT_SDP,
  ZEM_OPT_RFC,
  ZEM_OPT_APP,
  ZEM_OPT_BTM,
  ZEM_OPT_GAP,
  ZEM_OPT_OBX,
  ZEM_OPT_GOEP,
  ZEM_OPT_BIP,
  ZEM_OPT_OPP,
  ZEM_OPT_FTP,
  ZEM_OPT_A2D,
  ZEM_OPT_AVDT,
  ZEM_OPT_AVCT,
  ZEM_OPT_AVRC,
  ZEM_OPT_DIAG,
  ZEM_OPT_MCA,
  ZEM_OPT_GATT,
  ZEM_OPT_SPP,
  ZEM_OPT_BPP,
  ZEM_OPT_TCS,
  ZEM_OPT_ICP,
  ZEM_OPT_CTP,
  ZEM_OPT_LPM,
  ZEM_OPT_FLASH,
  ZEM_OPT_PP,
  ZEM_OPT_3D,
};

// The colon after a letter makes its argument mandatory, so optarg is not NULL in the
// single-letter cases of zem_parse_cmd_line.
static const char zem_short_options[] = "b:d:u:p:r:t:k:f:g:";

// An optional argument counts only when attached with '=': "-hci=5" sets level 5, but "-hci 5"
// sets level 6 and leaves "5" as a stray parameter, which stops the start after the option loop.
// The entry with a NULL name ends the table and must stay last.
static const struct option zem_long_options[] = {
    {"help", no_argument, NULL, ZEM_OPT_HELP},
    {"all", optional_argument, NULL, ZEM_OPT_ALL},
    {"hci", optional_argument, NULL, ZEM_OPT_HCI},
    {"l2c", optional_argument, NULL, ZEM_OPT_L2C},
    {"sdp", optional_argument, NULL, ZEM_OPT_SDP},
    {"rfc", optional_argument, NULL, ZEM_OPT_RFC},
    {"app", optional_argument, NULL, ZEM_OPT_APP},
    {"btm", optional_argument, NULL, ZEM_OPT_BTM},
    {"gap", optional_argument, NULL, ZEM_OPT_GAP},
    {"obx", optional_argument, NULL, ZEM_OPT_OBX},
    {"goep", optional_argument, NULL, ZEM_OPT_GOEP},
    {"bip", optional_argument, NULL, ZEM_OPT_BIP},
    {"opp", optional_argument, NULL, ZEM_OPT_OPP},
    {"ftp", optional_argument, NULL, ZEM_OPT_FTP},
    {"a2d", optional_argument, NULL, ZEM_OPT_A2D},
    {"avdt", optional_argument, NULL, ZEM_OPT_AVDT},
    {"avct", optional_argument, NULL, ZEM_OPT_AVCT},
    {"avrc", optional_argument, NULL, ZEM_OPT_AVRC},
    {"diag", optional_argument, NULL, ZEM_OPT_DIAG},
    {"mca", optional_argument, NULL, ZEM_OPT_MCA},
    {"gatt", optional_argument, NULL, ZEM_OPT_GATT},
    {"spp", optional_argument, NULL, ZEM_OPT_SPP},
    {"bpp", optional_argument, NULL, ZEM_OPT_BPP},
    {"tcs", optional_argument, NULL, ZEM_OPT_TCS},
    {"icp", optional_argument, NULL, ZEM_OPT_ICP},
    {"ctp", optional_argument, NULL, ZEM_OPT_CTP},
    {"lpm", no_argument, NULL, ZEM_OPT_LPM},
    {"flash", required_argument, NULL, ZEM_OPT_FLASH},
    {"pp", required_argument, NULL, ZEM_OPT_PP},
    {"3d", required_argument, NULL, ZEM_OPT_3D},
    {NULL, 0, NULL, 0},
};

static const char zem_usage_text[] =
    "\n"
    "USAGE:     zivo_server [OPTION]... \n"
    "-help             get option help information\n"
    "-b file           specify the BT Snoop file to save serial packets\n"
    "-d device         set the hci device interface (e.g. /dev/ttyHS0)\n"
    "-u path           prefix all the socket names with a path\n"
    "-p patchfile      force the patchfile (RAM) to use\n"
    "-3d type          indicates which 3D type must be used\n"
    "                  auto = automatic (not yet implemented)\n"
    "                  chip_id = based on chip Id (not safe)\n"
    "                  legacy = force the Legacy VSC\n"
    "                  3ds = force the 3D Sync Profile (CLB & VSC)\n"
    "-t start_timeout  set server start timeout (include download patchfile)\n"
    "                  range (10000 ~ 100000ms)\n"
    "-r baudrate       set dynamic baud rate for start up and patchram download\n"
    "                  Baud rate codes:\n"
    "                  0 = 300 baud\n"
    "                  1 = 600\n"
    "                  2 = 1200\n"
    "                  3 = 2400\n"
    "                  4 = 9600\n"
    "                  5 = 19200\n"
    "                  6 = 57600\n"
    "                  7 = 115200\n"
    "                  8 = 230400\n"
    "                  9 = 460800\n"
    "                  10 = 500000\n"
    "                  11 = 921600\n"
    "                  12 = 1M\n"
    "                  13 = 1_5M\n"
    "                  14 = 2M\n"
    "                  15 = 2_5M\n"
    "                  16 = 3M\n"
    "                  17 = 4M\n"
    "-k file           specify the BLE local key file\n"
    "-all=#            set trace level to # for all layers\n"
    "-diag=#           set DIAG trace level to #\n"
    "-hci=#            set HCI trace level to #\n"
    "-l2c=#            set L2CAP trace level to #\n"
    "-app=#            set APPL trace level to #\n"
    "-btm=#            set BTM trace level to #\n"
    "-sdp=#            set SDP trace level to #\n"
    "-rfc=#            set RFCOMM trace level to #\n"
    "-gap=#            set GAP trace level to #\n"
    "-obx=#            set OBEX trace level to #\n"
    "-goep=#           set GOEP trace level to #\n"
    "-bip=#            set BIP trace level to #\n"
    "-opp=#            set OPP trace level to #\n"
    "-ftp=#            set FTP trace level to #\n"
    "-a2d=#            set A2DP trace level to #\n"
    "-avdt=#           set AVDT trace level to #\n"
    "-avct=#           set AVCT trace level to #\n"
    "-avrc=#           set AVRC trace level to #\n"
    "-mca=#            set MCA trace level to #\n"
    "-gatt=#           set GATT trace level to #\n"
    "The possible levels are the following:\n"
    "   NONE     0     No trace messages at all\n"
    "   ERROR    1     Error condition trace messages\n"
    "   WARNING  2     Warning condition trace messages\n"
    "   CUSTOM   3     CUSTOM traces\n"
    "   API      4     API traces\n"
    "   EVENT    5     Debug messages for events\n"
    "   DEBUG    6     Full debug messages\n"
    "The use of the option on the command line without any number will\n"
    "result in the maximum trace level of 5 (DEBUG) for the layer.\n";

static const char zem_usage_examples[] =
    "\n"
    "Examples:\n"
    "zivo_server -d /dev/com10\n"
    "    forces the HCI device to /dev/com10\n"
    "zivo_server -d /dev/com10 -hci -l2c -app -a2d\n"
    "    sets the HCI, L2CAP, APPL and A2DP layers at 6 (DEBUG)\n"
    "zivo_server -hci=0 -l2c=5 -app -a2d=4\n"
    "    sets HCI at 0 (NONE), L2CAP at 5 (EVENT), APPL at 6 (DEBUG) and A2DP at 4 (API)\n";

void zem_print_usage(void) {
  fputs(zem_usage_text, stdout);
  fputs(zem_usage_examples, stdout);
  // Pushes the text out at once even when stdout is a pipe or a file and therefore fully buffered.
  fflush(stdout);
}

/* A decimal number made of digits only, within [min, max]. */
static bool zem_parse_number(const char *p_str, long min, long max, long *p_value) {
  // At most nine characters keeps the value at or below 999999999, which fits a 32-bit long, so
  // strtol cannot overflow. Leading zeros count too: "0000000005" is refused although its value is
  // 5.
  if (p_str == NULL || *p_str == '\0' || strlen(p_str) > 9) {
    return false;
  }
  // strtol alone would accept a sign, leading blanks or trailing text, so "+5", " 5" and "5x" have
  // to be turned away here.
  for (const char *p = p_str; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') {
      return false;
    }
  }
  long value = strtol(p_str, NULL, 10);
  // Both limits are inclusive: with 10000 to 100000, 9999 is refused and 100000 passes. On refusal
  // *p_value stays unwritten, so callers must test the result before they read it.
  if (value < min || value > max) {
    return false;
  }
  *p_value = value;
  return true;
}

/* The level of a level option: its value (0 to 6) or 6 without one. FALSE when refused. */
static bool zem_get_level(const char *p_name, const char *p_arg, UINT8 *p_level) {
  // A bare "-hci" arrives here as NULL and means DEBUG. "-hci=" arrives as an empty string instead
  // and is refused by zem_parse_number.
  if (p_arg == NULL) {
    *p_level = BT_TRACE_LEVEL_DEBUG;
    return true;
  }
  long value;
  if (!zem_parse_number(p_arg, BT_TRACE_LEVEL_NONE, BT_TRACE_LEVEL_DEBUG, &value)) {
    APPL_TRACE_ERROR("ERROR: invalid trace level for %s", p_name);
    return false;
  }
  *p_level = (UINT8)value;
  return true;
}

/* Traced once the level is applied, so that -all=0 writes nothing at all. */
static void zem_trace_level_cmd(const char *p_name, const char *p_arg) {
  // A given level is traced at DEBUG and an assumed one at WARNING, so the assumption still shows
  // when the application level is as low as 2.
  if (p_arg != NULL) {
    APPL_TRACE_DEBUG("Command [%s] with arg [%s]", p_name, p_arg);
  } else {
    APPL_TRACE_WARNING("Command [%s] with no arg, assuming trace level DEBUG", p_name);
  }
}

/* Where the level of each layer option goes; NULL for layers not built in. */
static UINT8 *zem_level_target(int code, tZIVO_TRACE_LEVEL *p) {
  // HCI, L2CAP, SDP and RFCOMM options write the globals directly; the other targets are fields of
  // the caller's record, so the pointer is valid only as long as that record. Values in the record
  // reach their layers when the boot hands them out, not during parsing.
  switch (code) {
    case ZEM_OPT_HCI:
      return &hci_trace_level;
    case ZEM_OPT_L2C:
      return &l2c_trace_level;
    case ZEM_OPT_SDP:
      return &sdp_trace_level;
    case ZEM_OPT_RFC:
      return &rfc_trace_level;
    case ZEM_OPT_APP:
      return &p->appl_trace_level;
    case ZEM_OPT_BTM:
      return &p->btm_trace_level;
    case ZEM_OPT_GAP:
      return &p->gap_trace_level;
    case ZEM_OPT_OBX:
      return &p->obex_trace_level;
    case ZEM_OPT_GOEP:
      return &p->goep_trace_level;
    case ZEM_OPT_BIP:
      return &p->bip_trace_level;
    case ZEM_OPT_OPP:
      return &p->opp_trace_level;
    case ZEM_OPT_FTP:
      return &p->ftp_trace_level;
    case ZEM_OPT_A2D:
      return &p->a2d_trace_level;
    case ZEM_OPT_AVDT:
      return &p->avdt_trace_level;
    case ZEM_OPT_AVCT:
      return &p->avct_trace_level;
    case ZEM_OPT_AVRC:
      return &p->avrc_trace_level;
    case ZEM_OPT_DIAG:
      return &p->diag_trace_level;
    case ZEM_OPT_MCA:
      return &p->mca_trace_level;
    case ZEM_OPT_GATT:
      return &p->gatt_trace_level;
    // Reached by the spp, bpp, tcs, icp and ctp options; the caller reports them and carries on.
    default:
      return NULL;
  }
}

// The number shown is the parser's return code, not the text the user typed: 102 for -f, 63 ('?')
// for an unknown option or a missing argument.
static void zem_invalid_param(int code) {
  APPL_TRACE_ERROR("ERROR: invalid param %d", code);
  zem_print_usage();
}

// Applies options in the order given, so a repeated option takes its last value. The first refusal
// returns -1 at once and leaves the earlier options applied; main then ends the process, so
// nothing is rolled back.
int zem_parse_cmd_line(int argc, char **argv, tZIVO_SV_BOOT *p_param) {
  int option_index = 0;
  int code;

  optind = 0; /* full re-initialisation of the option parser */
  // The long_only variant accepts long names after a single dash and tries them before a letter
  // with attached text, so "-btm=4" sets the BTM level and is not read as -b with the file "tm=4".
  while ((code = getopt_long_only(argc, argv, zem_short_options, zem_long_options,
                                  &option_index)) != -1) {
    switch (code) {
      // Help also returns -1: the daemon does not start after printing it.
      case ZEM_OPT_HELP:
        zem_print_usage();
        return -1;

      case 'b':
        p_param->p_btsnoop = optarg;
        break;
      case 'd':
        p_param->p_uart_name = optarg;
        break;
      case 'u': {
        size_t len = strlen(optarg);
        // The path is a prefix for socket names, so "/tmp/" passes and "/tmp" is refused. The
        // length test must come first, because an empty string has no last character to index.
        if (len == 0 || optarg[len - 1] != '/') {
          APPL_TRACE_ERROR("UIPC path does not end with a / (slash) character");
          return -1;
        }
        p_param->p_uipc_path = optarg;
        break;
      }
      case 'p':
        p_param->p_patchfile = optarg;
        break;
      case 'r': {
        long value;
        /* Codes 0 (300) and 3 (2400) have no host line speed: the controller would switch
         * and the host could not follow. */
        if (!zem_parse_number(optarg, 0, ZEM_MAX_BAUD_CODE, &value) || value == 0 || value == 3) {
          APPL_TRACE_ERROR("ERROR: invalid baud rate code");
          return -1;
        }
        // Stored as text and converted again by ZIVO_Boot, where a NULL pointer means no dynamic
        // baud rate. The limit of 16 checked above is what lets that later cast to UINT8 keep the
        // value.
        p_param->p_baud_rate = optarg;
        break;
      }
      case 't': {
        long value;
        // The limits are in milliseconds, so the accepted range is 10 to 100 seconds.
        if (!zem_parse_number(optarg, ZEM_MIN_START_TIMEOUT, ZEM_MAX_START_TIMEOUT, &value)) {
          APPL_TRACE_ERROR("ERROR: invalid start timeout");
          return -1;
        }
        // Only remembered here; main converts it and passes it on once the whole command line has
        // been accepted.
        p_param->p_start_timeout = optarg;
        break;
      }
      case 'k':
        p_param->p_ble_local_key = optarg;
        break;
      case ZEM_OPT_3D:
        // Takes effect immediately instead of going through the boot record, and replaces the
        // "chip_id" type that main sets before parsing. A nonzero result means the type was
        // refused.
        if (zivo_sv_dm_set_3d_type(optarg) != 0) {
          APPL_TRACE_ERROR("ERROR: invalid 3d type option [%s]", optarg);
          return -1;
        }
        break;

      case ZEM_OPT_ALL: {
        UINT8 level;
        if (!zem_get_level("all", optarg, &level)) {
          return -1;
        }
        // Overwrites the levels set by earlier options, so order matters: "-all=0 -hci=5" leaves
        // HCI at 5, while "-hci=5 -all=0" ends with everything at 0.
        ZEM_SetAllTrace(level, &p_param->zivo_trace_level);
        zem_trace_level_cmd("all", optarg);
        APPL_TRACE_DEBUG("[ %s ] trace level = %d", "all", level);
        break;
      }

      case ZEM_OPT_HCI:
      case ZEM_OPT_L2C:
      case ZEM_OPT_SDP:
      case ZEM_OPT_RFC:
      case ZEM_OPT_APP:
      case ZEM_OPT_BTM:
      case ZEM_OPT_GAP:
      case ZEM_OPT_OBX:
      case ZEM_OPT_GOEP:
      case ZEM_OPT_BIP:
      case ZEM_OPT_OPP:
      case ZEM_OPT_FTP:
      case ZEM_OPT_A2D:
      case ZEM_OPT_AVDT:
      case ZEM_OPT_AVCT:
      case ZEM_OPT_AVRC:
      case ZEM_OPT_DIAG:
      case ZEM_OPT_MCA:
      case ZEM_OPT_GATT:
      case ZEM_OPT_SPP:
      case ZEM_OPT_BPP:
      case ZEM_OPT_TCS:
      case ZEM_OPT_ICP:
      case ZEM_OPT_CTP: {
        // option_index is set only when a long name matches, which holds here because these codes
        // occur in the long table alone. The name is the full one from the table even if the user
        // shortened it: "-gat=3" is reported as "gatt".
        const char *p_name = zem_long_options[option_index].name;
        UINT8 level;
        if (!zem_get_level(p_name, optarg, &level)) {
          return -1;
        }
        UINT8 *p_target = zem_level_target(code, &p_param->zivo_trace_level);
        // An absent layer does not stop the start. Its level has been checked by now, though, so
        // "-spp=9" is still refused while "-spp=3" is merely reported.
        if (p_target == NULL) {
          zem_trace_level_cmd(p_name, optarg);
          APPL_TRACE_ERROR("[ %s ] is not compiled in application", p_name);
          break;
        }
        *p_target = level;
        if (code == ZEM_OPT_APP) {
          /* The parser's own messages follow the application level from here on. */
          appl_trace_level = level;
        }
        // A preceding "-all=0" has switched tracing off globally; a layer that asks for a nonzero
        // level has to lift that, or its own level would have no effect. "-hci=0" leaves the
        // switch as it is.
        if (level != BT_TRACE_LEVEL_NONE || optarg == NULL) {
          global_trace_disable = FALSE;
        }
        zem_trace_level_cmd(p_name, optarg);
        APPL_TRACE_DEBUG("[ %s ] trace level = %d", p_name, level);
        break;
      }

      // Reported but not refused, so the start goes on. The arguments of flash and pp are still
      // consumed by the parser and do not end up as stray parameters.
      case ZEM_OPT_LPM:
      case ZEM_OPT_FLASH:
      case ZEM_OPT_PP:
        APPL_TRACE_ERROR("[ %s ] is not compiled in application",
                         zem_long_options[option_index].name);
        break;

      default:
        /* -f, -g and options the parser does not know (it has complained already). */
        zem_invalid_param(code);
        return -1;
    }
  }

  // The GNU parser moves arguments that are not options behind the options, so a stray word is
  // found here even if it stood in the middle of the line. Only the first one is named.
  if (optind < argc) {
    APPL_TRACE_ERROR("Unknown parameter %s", argv[optind]);
    return -1;
  }
  return 0;
}
