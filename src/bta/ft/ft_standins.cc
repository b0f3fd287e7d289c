/* Stand-ins for the phonebook client record of the file transfer client until phonebook access
 * lands: no record is made. */
#include "bta/ft/bta_ftc_int.h"

void bta_ftc_sdp_register(tBTA_FTC_CB *p_cb) {
  p_cb->sdp_handle = 0;
}

void bta_ftc_sdp_deregister(tBTA_FTC_CB *p_cb) {
  p_cb->sdp_handle = 0;
}
