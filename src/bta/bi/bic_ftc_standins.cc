/* Stand-ins for the imaging client calls of the file transfer client until the imaging client
 * lands: registration fails (so an imaging open ends with its close), nothing is sent, and
 * every image format is taken. */
#include <string.h>

#include "bta/bi/bta_bi_api.h"
#include "gki/gki.h"

void BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id) {
  tBTA_BIC data;
  memset(&data, 0, sizeof(data));
  data.reg.app_id = app_id;
  data.reg.status = BTA_BIC_NO_RESOURCES;
  data.reg.bi_hdl = BTA_BIC_INVALID_HANDLE;
  if (p_cback != NULL)
    p_cback(BTA_BIC_REGISTER_EVT, BTA_BIC_INVALID_HANDLE, &data);
}
void BTA_BicDeRegister(UINT8 handle) {}
void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn) {}
void BTA_BicImagingCapabilities(UINT8 handle) {}
void BTA_BicPutImage(UINT8 handle, const char *p_name, tBIP_IMAGE_DESC *p_param) {}
void BTA_BicPutThumbnail(UINT8 handle, const char *p_name, const UINT8 *img_hdl) {}
BOOLEAN BTA_BicCheckImageFormat(tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc) {
  return p_desc != NULL;
}
void BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid) {}
void BTA_BicAbort(UINT8 handle) {}
void BTA_BicFreeXmlData(UINT8 event, tBTA_BI_XML **pp_xml) {
  if (pp_xml != NULL && *pp_xml != NULL) {
    if (event == BTA_BIC_CAPS_EVT && (*pp_xml)->caps.fmts != NULL)
      GKI_freebuf((*pp_xml)->caps.fmts);
    GKI_freebuf(*pp_xml);
    *pp_xml = NULL;
  }
}
