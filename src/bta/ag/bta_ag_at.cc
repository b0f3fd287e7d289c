/* Audio gateway AT parser: assembles command lines from the peer's bytes and matches each
 * command against the table of the connected service. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Gathers received bytes in a line buffer that lives across calls, so a command may arrive in
// several pieces. A CR or LF ends the line, which is then looked up in p_at_tbl; p_cmd_cback gets
// an accepted command and p_err_cback a refused one. bta_ag_at_init drops the buffer pointer
// without freeing it and so belongs before the first parse, while bta_ag_at_reinit frees the
// buffer and the next parse allocates another.
#define BTA_AG_CHAR_CR 13
#define BTA_AG_CHAR_LF 10
#define BTA_AG_CHAR_ESC 27
#define BTA_AG_CHAR_CTRLZ 26

void bta_ag_at_init(tBTA_AG_AT_CB *p_cb) {
  p_cb->p_cmd_buf = NULL;
  p_cb->cmd_pos = 0;
}

void bta_ag_at_reinit(tBTA_AG_AT_CB *p_cb) {
  utl_freebuf((void **)&p_cb->p_cmd_buf);
  p_cb->cmd_pos = 0;
}

/* Parses one command (the text after "AT", terminated). */
static void bta_ag_process_at(tBTA_AG_AT_CB *p_cb) {
  char *p_cmd = p_cb->p_cmd_buf + 2;
  const tBTA_AG_AT_CMD *p_tbl = p_cb->p_at_tbl;
  UINT16 idx = 0;
  // The first matching name wins and the argument is taken to start right behind it, so a name
  // that begins another name must stand after the longer one. An empty name ends the table.
  while (p_tbl[idx].p_cmd[0] != 0 && utl_strucmp(p_tbl[idx].p_cmd, p_cmd) != 0)
    idx++;
  if (p_tbl[idx].p_cmd[0] == 0) {
    p_cb->p_err_cback(p_cb->p_user, TRUE, p_cmd);
    return;
  }
  char *p_arg = p_cmd + strlen(p_tbl[idx].p_cmd);
  UINT8 arg_type;
  if (p_arg[0] == 0) {
    arg_type = BTA_AG_AT_NONE;
  } else if (p_arg[0] == '?') {
    arg_type = p_arg[1] == 0 ? BTA_AG_AT_READ : BTA_AG_AT_FREE;
  } else if (p_arg[0] == '=') {
    // "=?" alone is a test; "=?1" has more text and counts as a set.
    if (p_arg[1] == '?' && p_arg[2] == 0)
      arg_type = BTA_AG_AT_TEST;
    else if (p_arg[1] == 0)
      arg_type = BTA_AG_AT_FREE;
    else
      arg_type = BTA_AG_AT_SET;
  } else {
    arg_type = BTA_AG_AT_FREE;
  }

  if (arg_type == BTA_AG_AT_SET) {
    char *p_val = p_arg + 1;
    if (!(p_tbl[idx].arg_type & BTA_AG_AT_SET)) {
      p_cb->p_err_cback(p_cb->p_user, FALSE, NULL);
      return;
    }
    INT16 int_arg = 0;
    if (p_tbl[idx].fmt == BTA_AG_AT_INT) {
      int_arg = utl_str2int(p_val);
      if (int_arg < (INT16)p_tbl[idx].min || int_arg > p_tbl[idx].max) {
        p_cb->p_err_cback(p_cb->p_user, FALSE, NULL);
        return;
      }
    }
    p_cb->p_cmd_cback(p_cb->p_user, idx, arg_type, p_val, int_arg);
  } else if (p_tbl[idx].arg_type & arg_type) {
    p_cb->p_cmd_cback(p_cb->p_user, idx, arg_type, p_arg, 0);
  } else {
    p_cb->p_err_cback(p_cb->p_user, FALSE, NULL);
  }
}

void bta_ag_at_parse(tBTA_AG_AT_CB *p_cb, char *p_buf, UINT16 len) {
  if (p_cb->cmd_max_len < 2)
    return;
  if (p_cb->p_cmd_buf == NULL) {
    p_cb->p_cmd_buf = (char *)GKI_getbuf(p_cb->cmd_max_len);
    if (p_cb->p_cmd_buf == NULL) {
      APPL_TRACE_ERROR("bta_ag_at_parse: no line buffer, %d bytes dropped", len);
      return;
    }
    p_cb->cmd_pos = 0;
  }
  char *line = p_cb->p_cmd_buf;
  for (UINT16 i = 0; i < len; i++) {
    char c = p_buf[i];
    if (c == 0 && p_cb->cmd_pos == 0)
      continue;
    line[p_cb->cmd_pos] = c;
    if (c == BTA_AG_CHAR_CR || c == BTA_AG_CHAR_LF) {
      line[p_cb->cmd_pos] = 0;
      // The LF of a CR LF pair arrives with cmd_pos 0 and so starts no second command.
      if (p_cb->cmd_pos >= 3 && (line[0] == 'A' || line[0] == 'a') &&
          (line[1] == 'T' || line[1] == 't'))
        bta_ag_process_at(p_cb);
      p_cb->cmd_pos = 0;
      continue;
    }
    p_cb->cmd_pos++;
    // These two characters end the input without a line end; the whole line goes out as unknown.
    // The terminator fits because cmd_pos is reset before it can pass cmd_max_len - 1.
    if (c == BTA_AG_CHAR_ESC || c == BTA_AG_CHAR_CTRLZ) {
      line[p_cb->cmd_pos] = 0;
      p_cb->p_err_cback(p_cb->p_user, TRUE, line);
      p_cb->cmd_pos = 0;
    } else if (p_cb->cmd_pos >= p_cb->cmd_max_len - 1) {
      APPL_TRACE_ERROR("bta_ag_at_parse: %d characters without a line end discarded",
                       p_cb->cmd_pos);
      p_cb->cmd_pos = 0;
    }
  }
}
