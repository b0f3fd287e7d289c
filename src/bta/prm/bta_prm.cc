/* Patch RAM download of the application layer (module 42): reads the patch file through the
 * file-system call-outs and feeds it piece by piece to the device manager's patch download, or
 * lets that download use the built-in patch when no file is named.
 *
 * A ".hcd" file is a sequence of records {opcode UINT16, length UINT8, parameters}; any other
 * file is raw data written from the default RAM address. Because the patch is launched in the
 * controller as it stands, a ".hcd" file is checked whole before the controller is put into
 * download mode: only Write RAM and Launch RAM records, complete, with lengths that fit their
 * command, nothing after a Launch RAM. A broken file is refused and nothing is downloaded. */
#include <stdio.h>
#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/prm/bta_prm_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/qlmr/qlmr_int.h"

// The high byte of each event, 0x2A, is 42, this module's number, so that bta_sys can route these
// messages to bta_prm_hdl_event. The low byte tells the events apart.
#define BTA_PRM_API_START_PRM_EVT 0x2A00
#define BTA_PRM_CI_OPEN_EVT 0x2A01
#define BTA_PRM_CI_READ_HEADER_EVT 0x2A02
#define BTA_PRM_CI_READ_EVT 0x2A03
#define BTA_PRM_LL_CONTINUE_EVT 0x2A04
#define BTA_PRM_LL_SUCCESS_EVT 0x2A05
#define BTA_PRM_LL_FAIL_EVT 0x2A06
/* Header reads of the check pass over a ".hcd" file. */
#define BTA_PRM_CI_CHECK_HEADER_EVT 0x2A07

// Idle has to stay 0, because bta_prm_clear() resets the state by zeroing the block. A ".hcd" file
// goes through opening, checking and downloading; a raw file skips checking, and the built-in
// patch starts at downloading. While a file goes down, the state alternates between ready-to-read
// and downloading, piece by piece.
#define BTA_PRM_IDLE_ST 0
#define BTA_PRM_FILE_OPENING_ST 1
#define BTA_PRM_READY_TO_READ_ST 2
#define BTA_PRM_DOWNLOADING_ST 3
#define BTA_PRM_CHECKING_ST 4

// Holds one whole record: 3 header bytes plus at most 255, the largest value of the one-byte
// length, make 258.
#define BTA_PRM_HCD_BUF_SIZE 260
#define BTA_PRM_RAW_PIECE 250
#define BTA_PRM_HCD_HDR_LEN 3
#define BTA_PRM_WRITE_RAM_MAX_LEN (4 + 250)

typedef struct {
  BT_HDR hdr;
  tBTA_PRM_CBACK *p_cback;
  // Heap copy of the name, or NULL for the built-in patch. The message owns it until
  // bta_prm_start() frees it.
  char *p_name;
  UINT8 fs_app_id;
  UINT32 address;
} tBTA_PRM_API_START_PRM;

typedef struct {
  tBTA_PRM_CBACK *p_cback;
  UINT32 file_length;
  // Bytes read by the download pass, record headers included; the check pass counts in
  // check_offset instead.
  UINT32 read_length;
  UINT32 address;
  int fd;
  UINT8 *p_patch_data;
  // Size of the buffer behind p_patch_data, not the number of valid bytes in it.
  UINT16 patch_data_len;
  UINT8 state;
  UINT8 app_id;
  BOOLEAN internal_patch;
  UINT8 format_type;
  /* Check pass over a ".hcd" file. */
  UINT32 check_offset;
  UINT16 check_records;
  BOOLEAN check_launch_seen;
} tBTA_PRM_CB;

/* No file open before the first request: descriptor 0 is not ours to close. */
static tBTA_PRM_CB bta_prm_cb = {NULL, 0, 0, 0, -1};

static BOOLEAN bta_prm_hdl_event(BT_HDR *p_msg);
static const tBTA_SYS_REG bta_prm_reg = {bta_prm_hdl_event, NULL};

// Drops the buffer pointer and descriptor without releasing them, so bta_prm_free_data() and
// bta_prm_close_file() must run first. The descriptor is set to -1 because 0 would count as an
// open file.
static void bta_prm_clear(void) {
  memset(&bta_prm_cb, 0, sizeof(bta_prm_cb));
  bta_prm_cb.fd = -1;
}

// Can be called repeatedly, since the descriptor is reset after closing. It needs app_id, so it
// has to run before the block is cleared.
static void bta_prm_close_file(void) {
  if (bta_prm_cb.fd >= 0) {
    bta_fs_co_close(bta_prm_cb.fd, bta_prm_cb.app_id);
    bta_prm_cb.fd = -1;
  }
}

static void bta_prm_free_data(void) {
  if (bta_prm_cb.p_patch_data) {
    GKI_freebuf(bta_prm_cb.p_patch_data);
    bta_prm_cb.p_patch_data = NULL;
  }
}

/* Ends the request with a failure: file closed, piece freed, caller told, block cleared. */
static void bta_prm_fail(void) {
  // Copied first, as bta_prm_clear() wipes the stored pointer.
  tBTA_PRM_CBACK *p_cback = bta_prm_cb.p_cback;
  bta_prm_close_file();
  bta_prm_free_data();
  bta_prm_clear();
  if (p_cback)
    p_cback(BTA_PRM_FAIL);
}

// Turns a status of the lower download layer into an event for this module, so the next step runs
// from bta_prm_hdl_event() and not inside the lower layer's call. Statuses other than the three
// below cause no event.
void bta_lower_level_prm_cback(tQLMR_PRM_STATUS status) {
  APPL_TRACE_DEBUG("bta_lower_level_prm_cback status 0x%x", status);
  UINT16 event;
  switch (status) {
    case QLMR_PRM_STS_CONTINUE:
      event = BTA_PRM_LL_CONTINUE_EVT;
      break;
    case QLMR_PRM_STS_COMPLETE:
      event = BTA_PRM_LL_SUCCESS_EVT;
      break;
    case QLMR_PRM_STS_ABORT:
      event = BTA_PRM_LL_FAIL_EVT;
      break;
    default:
      return;
  }
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->event = event;
  bta_sys_sendmsg(p_msg);
}

// Only queues the request; the work begins when bta_prm_start() handles the message. The result
// comes through p_cback, which is called directly from here if no buffer can be had.
void BTA_PatchRam(tBTA_PRM_CBACK *p_cback, const char *p_name, UINT8 fs_app_id, UINT32 address) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_PRM, &bta_prm_reg);
  GKI_sched_unlock();
  tBTA_PRM_API_START_PRM *p_msg =
      (tBTA_PRM_API_START_PRM *)GKI_getbuf(sizeof(tBTA_PRM_API_START_PRM));
  char *p_copy = NULL;
  if (p_msg != NULL && p_name != NULL) {
    size_t len = strlen(p_name) + 1;
    // The size, terminator included, is cast to UINT16 for the allocation. Without this limit a
    // size of 65536 would become 0 and the copy would overrun the buffer.
    if (len <= 0xFFFF)
      p_copy = (char *)GKI_getbuf((UINT16)len);
    if (p_copy == NULL) {
      GKI_freebuf(p_msg);
      p_msg = NULL;
    } else {
      memcpy(p_copy, p_name, len);
    }
  }
  if (p_msg == NULL) {
    /* Without a buffer the request cannot start: say so, so that the start-up goes on. */
    APPL_TRACE_ERROR("BTA_PatchRam: no buffer");
    if (p_cback)
      p_cback(BTA_PRM_FAIL);
    return;
  }
  memset(&p_msg->hdr, 0, sizeof(p_msg->hdr));
  p_msg->hdr.event = BTA_PRM_API_START_PRM_EVT;
  p_msg->p_cback = p_cback;
  p_msg->p_name = p_copy;
  p_msg->fs_app_id = fs_app_id;
  p_msg->address = address;
  bta_sys_sendmsg(p_msg);
}

// Compares the last four characters, case included: for "patch.hcd", length 9, the comparison
// starts at index 5. "patch.HCD" counts as raw data.
static BOOLEAN bta_prm_is_hcd(const char *p_name) {
  size_t len = strlen(p_name);
  return len >= 4 && strcmp(p_name + len - 4, ".hcd") == 0;
}

static void bta_prm_start(tBTA_PRM_API_START_PRM *p_start) {
  // Whatever an earlier request still holds is released before the block is reused, in this order
  // because clearing forgets the descriptor and the buffer.
  bta_prm_close_file();
  bta_prm_free_data();
  bta_prm_clear();
  bta_prm_cb.app_id = p_start->fs_app_id;
  bta_prm_cb.address = p_start->address;
  bta_prm_cb.p_cback = p_start->p_cback;
  if (p_start->p_name == NULL) {
    bta_prm_cb.internal_patch = TRUE;
    bta_prm_cb.state = BTA_PRM_DOWNLOADING_ST;
    QLMR_PrmInit(bta_lower_level_prm_cback, TRUE, bta_prm_cb.address, 0);
    return;
  }
  bta_prm_cb.state = BTA_PRM_FILE_OPENING_ST;
  if (bta_prm_is_hcd(p_start->p_name)) {
    bta_prm_cb.format_type = QLMR_PRM_FORMAT_HCD;
    bta_prm_cb.patch_data_len = BTA_PRM_HCD_BUF_SIZE;
  } else {
    bta_prm_cb.format_type = 0;
    bta_prm_cb.patch_data_len = BTA_PRM_RAW_PIECE;
  }
  // A failed allocation is noticed in bta_prm_file_opened(), once the descriptor is known and can
  // be closed.
  bta_prm_cb.p_patch_data = (UINT8 *)GKI_getbuf(bta_prm_cb.patch_data_len);
  bta_fs_co_open(p_start->p_name, BTA_FS_O_RDONLY, 0, BTA_PRM_CI_OPEN_EVT, bta_prm_cb.app_id);
  GKI_freebuf(p_start->p_name);
  p_start->p_name = NULL;
}

/* Puts the controller into download mode for the opened file. */
static void bta_prm_begin_download(void) {
  bta_prm_cb.state = BTA_PRM_DOWNLOADING_ST;
  QLMR_PrmInit(bta_lower_level_prm_cback, FALSE, bta_prm_cb.address, bta_prm_cb.format_type);
}

static void bta_prm_check_next_header(void) {
  bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_patch_data, BTA_PRM_HCD_HDR_LEN,
                 BTA_PRM_CI_CHECK_HEADER_EVT, 0, bta_prm_cb.app_id);
}

static void bta_prm_refuse_file(const char *p_why) {
  APPL_TRACE_ERROR("ERROR: patch file refused (%s at offset %u), no download", p_why,
                   (unsigned)bta_prm_cb.check_offset);
  bta_prm_fail();
}

/* One header of the check pass. */
static void bta_prm_check_header(const tBTA_FS_CI_READ_EVT *p_read) {
  if (p_read->num_read == 0 && p_read->status == BTA_FS_CO_EOF) {
    if (bta_prm_cb.check_records == 0) {
      bta_prm_refuse_file("no record");
      return;
    }
    if (bta_prm_cb.check_offset != bta_prm_cb.file_length) {
      bta_prm_refuse_file("length mismatch");
      return;
    }
    // The check leaves the file position at the end; the download pass reads from the current
    // position and so needs the file rewound.
    bta_fs_co_seek(bta_prm_cb.fd, 0, SEEK_SET, bta_prm_cb.app_id);
    bta_prm_begin_download();
    return;
  }
  if (p_read->num_read != BTA_PRM_HCD_HDR_LEN) {
    bta_prm_refuse_file("incomplete record header");
    return;
  }
  const UINT8 *h = bta_prm_cb.p_patch_data;
  // The opcode is stored low byte first: bytes 0x34 0x12 give 0x1234.
  UINT16 opcode = (UINT16)(h[0] | (h[1] << 8));
  UINT8 len = h[2];
  if (bta_prm_cb.check_launch_seen) {
    bta_prm_refuse_file("record after Launch RAM");
    return;
  }
  if (opcode == HCI_VSC_WRITE_RAM) {
    // Four bytes come before the data, so 5 is the shortest record that writes anything and 254
    // the longest allowed.
    if (len < 5 || len > BTA_PRM_WRITE_RAM_MAX_LEN) {
      bta_prm_refuse_file("bad Write RAM length");
      return;
    }
  } else if (opcode == HCI_VSC_LAUNCH_RAM) {
    if (len != 4) {
      bta_prm_refuse_file("bad Launch RAM length");
      return;
    }
    bta_prm_cb.check_launch_seen = TRUE;
  } else {
    bta_prm_refuse_file("unexpected command");
    return;
  }
  // With check_offset 13 and a length of 4, end is 13 + 3 + 4 = 20; a file of 19 bytes is refused
  // here.
  UINT32 end = bta_prm_cb.check_offset + BTA_PRM_HCD_HDR_LEN + len;
  if (end > bta_prm_cb.file_length) {
    bta_prm_refuse_file("record cut short");
    return;
  }
  bta_prm_cb.check_offset = end;
  bta_prm_cb.check_records++;
  // Reading the header already moved the position by 3, so skipping len bytes lands on the new
  // check_offset.
  bta_fs_co_seek(bta_prm_cb.fd, len, SEEK_CUR, bta_prm_cb.app_id);
  bta_prm_check_next_header();
}

static void bta_prm_file_opened(const tBTA_FS_CI_OPEN_EVT *p_open) {
  if (p_open->status != BTA_FS_CO_OK) {
    bta_prm_fail();
    return;
  }
  bta_prm_cb.file_length = p_open->file_size;
  // Stored before the buffer check, so that bta_prm_fail() can close the file.
  bta_prm_cb.fd = p_open->fd;
  if (bta_prm_cb.p_patch_data == NULL) {
    bta_prm_fail();
    return;
  }
  if (bta_prm_cb.format_type == QLMR_PRM_FORMAT_HCD) {
    bta_prm_cb.state = BTA_PRM_CHECKING_ST;
    bta_prm_check_next_header();
    return;
  }
  if (bta_prm_cb.file_length == 0) {
    APPL_TRACE_ERROR("ERROR: patch file refused (empty), no download");
    bta_prm_fail();
    return;
  }
  bta_prm_begin_download();
}

// Fetches the next piece each time the lower layer reports CONTINUE, or launches once the whole
// file has been read. A raw file of 600 bytes goes down as 250, 250 and 100; the next CONTINUE
// finds read_length at 600 and launches.
static void bta_prm_continue(void) {
  memset(bta_prm_cb.p_patch_data, 0, bta_prm_cb.patch_data_len);
  bta_prm_cb.state = BTA_PRM_READY_TO_READ_ST;
  if (bta_prm_cb.read_length >= bta_prm_cb.file_length) {
    bta_prm_cb.state = BTA_PRM_DOWNLOADING_ST;
    bta_prm_close_file();
    QLMR_PrmLaunchRam();
    return;
  }
  if (bta_prm_cb.format_type == QLMR_PRM_FORMAT_HCD)
    bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_patch_data, BTA_PRM_HCD_HDR_LEN,
                   BTA_PRM_CI_READ_HEADER_EVT, 0, bta_prm_cb.app_id);
  else
    bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_patch_data, bta_prm_cb.patch_data_len,
                   BTA_PRM_CI_READ_EVT, 0, bta_prm_cb.app_id);
}

static void bta_prm_header_read(const tBTA_FS_CI_READ_EVT *p_read) {
  bta_prm_cb.read_length += p_read->num_read;
  if (p_read->num_read != BTA_PRM_HCD_HDR_LEN) {
    bta_prm_fail();
    return;
  }
  // The body length is only known from the third header byte, hence the second read. The body
  // lands right behind the header, leaving the complete record in the buffer.
  bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_patch_data + BTA_PRM_HCD_HDR_LEN,
                 bta_prm_cb.p_patch_data[2], BTA_PRM_CI_READ_EVT, 0, bta_prm_cb.app_id);
}

// Passes a piece down and then waits for the next CONTINUE. For a record with a 10-byte body,
// num_read is 10 and 13 bytes are loaded.
static void bta_prm_data_read(const tBTA_FS_CI_READ_EVT *p_read) {
  bta_prm_cb.read_length += p_read->num_read;
  bta_prm_cb.state = BTA_PRM_DOWNLOADING_ST;
  if (p_read->num_read != 0) {
    UINT16 n = p_read->num_read;
    if (bta_prm_cb.format_type == QLMR_PRM_FORMAT_HCD)
      n = (UINT16)(n + BTA_PRM_HCD_HDR_LEN); /* the header and body go down as one piece */
    QLMR_PrmLoadData(bta_prm_cb.p_patch_data, n);
    return;
  }
  if (p_read->status == BTA_FS_CO_EOF) {
    bta_prm_close_file();
    QLMR_PrmLaunchRam();
  } else if (p_read->status == BTA_FS_CO_FAIL) {
    bta_prm_fail();
  }
}

static BOOLEAN bta_prm_hdl_event(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("PRM state  0x%x, event 0x%x", bta_prm_cb.state, p_msg->event);
  switch (p_msg->event) {
    case BTA_PRM_API_START_PRM_EVT:
      bta_prm_start((tBTA_PRM_API_START_PRM *)p_msg);
      break;
    case BTA_PRM_CI_OPEN_EVT:
      bta_prm_file_opened((tBTA_FS_CI_OPEN_EVT *)p_msg);
      break;
    case BTA_PRM_CI_CHECK_HEADER_EVT:
      // A header answer that arrives after the check has ended, for instance after a refusal
      // cleared the block, is ignored.
      if (bta_prm_cb.state == BTA_PRM_CHECKING_ST)
        bta_prm_check_header((tBTA_FS_CI_READ_EVT *)p_msg);
      break;
    case BTA_PRM_LL_CONTINUE_EVT:
      // The built-in patch has no buffer, so there is nothing to feed and CONTINUE needs no answer
      // from here.
      if (bta_prm_cb.p_patch_data)
        bta_prm_continue();
      break;
    case BTA_PRM_CI_READ_HEADER_EVT:
      bta_prm_header_read((tBTA_FS_CI_READ_EVT *)p_msg);
      break;
    case BTA_PRM_CI_READ_EVT:
      bta_prm_data_read((tBTA_FS_CI_READ_EVT *)p_msg);
      break;
    case BTA_PRM_LL_SUCCESS_EVT: {
      tBTA_PRM_CBACK *p_cback = bta_prm_cb.p_cback;
      bta_prm_free_data();
      bta_prm_close_file();
      bta_prm_clear();
      if (p_cback)
        p_cback(BTA_PRM_SUCCESS);
      break;
    }
    case BTA_PRM_LL_FAIL_EVT:
      bta_prm_fail();
      break;
    default:
      break;
  }
  // TRUE lets bta_sys free the message, so the handlers must not free or keep p_msg.
  return TRUE;
}
